#pragma once
// Runs a coroutine on a Runtime and waits for its value on the calling thread.
#include <exception>
#include <future>
#include <utility>

#include "core/runtime.h"

namespace mokuren::test {

namespace detail {
template <class T>
Task<void> deliver_to(Task<T> task, std::promise<T>* promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}
}  // namespace detail

// Starts `task` on the runtime and blocks until it ends (rethrows what it threw).
template <class T>
T run_task(Runtime& runtime, Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(runtime.context(), detail::deliver_to(std::move(task), &promise), asio::detached);
  return future.get();
}

}  // namespace mokuren::test
