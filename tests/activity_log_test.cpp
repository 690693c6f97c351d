/*
 * Checks add_log and AsyncLock against a real SharedState and asio contexts. The log tests write
 * entries through run_to_end or a Runtime, then read shared.inner directly, which needs no lock
 * because the writers have finished by then. Entries sit newest first, so front() is the latest
 * one. The lock tests take the lock up front to make waiters queue, then release it and watch who
 * gets it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "core/activity_log.h"
#include "core/runtime.h"

namespace mokuren {
namespace {

// An exception in the task leaves io.run() through the completion handler and so fails the test.
void run_to_end(asio::io_context& io, Task<void> task) {
  asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  // run() leaves the context stopped once it has no work; restart() makes it usable for another
  // run.
  io.restart();
}

TEST(ActivityLog, KeepsTheNewest200NewestFirst) {
  SharedState shared;
  asio::io_context io;
  // The closure is a temporary that lives until run_to_end returns, so its reference captures stay
  // valid while the coroutine runs.
  run_to_end(io, [&]() -> Task<void> {
    for (int i = 0; i < 201; ++i) co_await add_log(shared, std::nullopt, "info", "queue", "m" + std::to_string(i));
  }());
  ASSERT_EQ(shared.inner.logs.size(), kMaxLogEntries);
  EXPECT_EQ(shared.inner.logs.front().message, "m200");
  EXPECT_EQ(shared.inner.logs.back().message, "m1");  // m0, the oldest, is gone
  std::set<std::string> ids;
  for (const auto& e : shared.inner.logs) ids.insert(e.id);
  EXPECT_EQ(ids.size(), kMaxLogEntries);
  EXPECT_FALSE(shared.lock.is_held());
}

TEST(ActivityLog, WritesTheEntryAsGiven) {
  SharedState shared;
  asio::io_context io;
  run_to_end(io, add_log(shared, std::nullopt, "success", "post", "送信しました", "https://bbs.example/t/1"));
  ASSERT_EQ(shared.inner.logs.size(), 1u);
  const auto& e = shared.inner.logs.front();
  EXPECT_EQ(e.level, "success");
  EXPECT_EQ(e.category, "post");
  EXPECT_EQ(e.message, "送信しました");
  EXPECT_EQ(e.url, "https://bbs.example/t/1");
  EXPECT_EQ(e.id.size(), 36u);
  EXPECT_EQ(e.timestamp.size(), 8u);
}

// The event must come after the lock is released: the handler takes the lock
// itself, which would block forever if add_log still held it.
TEST(ActivityLog, SendsOneEventPerEntryAfterReleasingTheLock) {
  SharedState shared;
  std::vector<std::string> seen_front;
  int events = 0;
  AppHandle app{[&](const std::string& event, const nlohmann::json& payload) {
    ++events;
    EXPECT_EQ(event, "state-updated");
    EXPECT_TRUE(payload.is_null());
    // A failed assertion returns from the handler before lock_blocking(), so the test reports the
    // error instead of hanging.
    ASSERT_FALSE(shared.lock.is_held());
    auto guard = shared.lock.lock_blocking();
    seen_front.push_back(shared.inner.logs.front().message);
  }};
  asio::io_context io;
  run_to_end(io, [&]() -> Task<void> {
    co_await add_log(shared, app, "info", "config", "one");
    co_await add_log(shared, app, "warn", "security", "two");
    co_await add_log(shared, std::nullopt, "info", "bridge", "silent");
  }());
  EXPECT_EQ(events, 2);
  EXPECT_EQ(seen_front, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(shared.inner.logs.size(), 3u);
}

TEST(ActivityLog, AFailingShellDoesNotLoseTheEntry) {
  SharedState shared;
  // run_to_end would rethrow this exception, so the test also shows that add_log keeps it to
  // itself.
  AppHandle app{[](const std::string&, const nlohmann::json&) { throw std::runtime_error("window closing"); }};
  asio::io_context io;
  run_to_end(io, add_log(shared, app, "info", "queue", "kept"));
  ASSERT_EQ(shared.inner.logs.size(), 1u);
  EXPECT_EQ(shared.inner.logs.front().message, "kept");
  emit_state_updated(AppHandle{});  // an empty handle is a no-op
}

TEST(ActivityLog, ConcurrentWritersAreAllCountedAndBounded) {
  SharedState shared;
  std::atomic<int> events{0};
  AppHandle app{[&](const std::string&, const nlohmann::json&) { ++events; }};
  constexpr int kWriters = 600;
  std::atomic<int> done{0};
  {
    Runtime runtime(8);
    for (int i = 0; i < kWriters; ++i) {
      // The handler counts a writer even when it ends with an exception, so the wait below does
      // not hang on such a failure.
      asio::co_spawn(runtime.context(), add_log(shared, app, "info", "local_mcp", std::to_string(i)),
                     [&](std::exception_ptr) { ++done; });
    }
    while (done.load() < kWriters) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(events.load(), kWriters);
  EXPECT_EQ(shared.inner.logs.size(), kMaxLogEntries);
  EXPECT_FALSE(shared.lock.is_held());
}

TEST(AsyncLock, ServesWaitersFirstComeFirstServed) {
  AsyncLock lock;
  asio::io_context io;
  std::vector<int> order;
  auto holder = lock.lock_blocking();
  for (int i = 0; i < 5; ++i) {
    // The lambda is passed uncalled, so co_spawn keeps it, and its copy of i, alive for as long as
    // the coroutine runs.
    asio::co_spawn(io, [&, i]() -> Task<void> {
      auto g = co_await lock.lock();
      order.push_back(i);
      // Yield while holding it: later arrivals must still wait their turn.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }, asio::detached);
    io.poll();  // let each one reach the queue before the next is spawned
  }
  EXPECT_TRUE(order.empty());
  // Each guard is released as its coroutine ends, which passes the lock to the next in the queue.
  holder.release();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(lock.is_held());
}

TEST(AsyncLock, HandsOverToABlockedThreadInTurn) {
  AsyncLock lock;
  auto holder = lock.lock_blocking();
  std::atomic<bool> got{false};
  std::thread t([&] {
    auto g = lock.lock_blocking();
    got = true;
  });
  // A thread that starts late only weakens the check below; it cannot make it fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  holder.release();
  t.join();
  EXPECT_TRUE(got.load());
  EXPECT_FALSE(lock.is_held());
}

}  // namespace
}  // namespace mokuren
