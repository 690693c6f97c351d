#pragma once
// The multi-threaded asynchronous runtime that runs commands, the worker and the
// local MCP server. Tasks are Asio C++20 coroutines.
#include <asio.hpp>

#include <thread>
#include <vector>

namespace mokuren {

template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: one per core, 2 to 4
  ~Runtime();                              // stops and joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a detached task; an exception that escapes it is swallowed.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(io_, std::forward<Awaitable>(task), [](std::exception_ptr) {});
  }

  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace mokuren
