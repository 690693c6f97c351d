#pragma once
// An asynchronous, non-re-entrant lock that serves its waiters first come,
// first served. Waiting suspends the coroutine, never a thread.
#include <asio.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace mokuren {

class AsyncLock {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncLock* lock) : lock_(lock) {}
    Guard(Guard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        lock_ = std::exchange(o.lock_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (lock_) std::exchange(lock_, nullptr)->unlock();
    }
    bool owns() const { return lock_ != nullptr; }

   private:
    AsyncLock* lock_ = nullptr;
  };

  // co_await lock.lock() -> Guard; the lock is released when the guard goes.
  asio::awaitable<Guard> lock() {
    auto ex = co_await asio::this_coro::executor;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, ex](auto handler) mutable {
          std::unique_lock g(m_);
          if (!held_) {
            held_ = true;
            g.unlock();
            asio::post(ex, std::move(handler));
            return;
          }
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          waiters_.push_back([shared, ex]() mutable { asio::post(ex, std::move(*shared)); });
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

  // For code outside the runtime (start-up, tests): blocks the calling thread.
  Guard lock_blocking() {
    std::unique_lock g(m_);
    if (!held_) {
      held_ = true;
      return Guard(this);
    }
    bool granted = false;
    std::condition_variable cv;
    waiters_.push_back([&] {
      std::lock_guard g2(m_);
      granted = true;
      cv.notify_one();
    });
    cv.wait(g, [&] { return granted; });
    return Guard(this);
  }

  // True while someone holds the lock (for tests and assertions).
  bool is_held() const {
    std::lock_guard g(m_);
    return held_;
  }

 private:
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard g(m_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
      // held_ stays true: ownership passes straight to the next waiter.
    }
    next();
  }

  mutable std::mutex m_;
  bool held_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace mokuren
