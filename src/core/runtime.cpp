#include "core/runtime.h"

#include <algorithm>

namespace mokuren {

Runtime::Runtime(unsigned threads) : work_(asio::make_work_guard(io_)) {
  // One shared scheduler: past a few threads, waking them costs more than
  // they add (measured with the loopback server under many clients).
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace mokuren
