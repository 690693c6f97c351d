#pragma once
// Calls page commands by name with raw JSON argument text, as the shell would,
// and records the events they send. The commands run for real on a private
// runtime against the given shared state.
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren::test {

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

struct DispatchOutcome {
  bool recognised = false;  // false: the shell answered its not-found text
  bool answered = false;    // false: no answer within the wait
  bool ok = false;          // true: `text` is the result JSON, else the error text
  std::string text;
  std::vector<RecordedEvent> events;  // sent between the call and its answer

  nlohmann::json result() const { return nlohmann::json::parse(text); }
  std::size_t count_events(std::string_view name) const;
};

// A call started but not yet waited for (for calls started together).
class PendingCall {
 public:
  DispatchOutcome wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  friend class DispatchHarness;
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string text;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  class DispatchHarness* harness_ = nullptr;
  std::size_t first_event_ = 0;
  bool recognised_ = false;
  std::string command_;
};

class DispatchHarness {
 public:
  // A fresh state with default-constructed settings and no HTTP clients.
  DispatchHarness();
  explicit DispatchHarness(SharedStatePtr state);
  DispatchHarness(SharedStatePtr state, std::vector<CommandSpec> table);
  ~DispatchHarness();

  // `raw_args` is JSON text parsed as the shell would (an empty text is {}).
  DispatchOutcome call(const std::string& command, std::string_view raw_args = "{}",
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
  PendingCall start(const std::string& command, std::string_view raw_args = "{}");

  SharedStatePtr state() const { return state_; }
  Runtime& runtime() { return *runtime_; }
  AppHandle app();
  std::vector<RecordedEvent> events() const;
  std::size_t count_events(std::string_view name) const;

 private:
  friend class PendingCall;
  std::vector<RecordedEvent> events_since(std::size_t first) const;

  SharedStatePtr state_;
  std::unique_ptr<Runtime> runtime_;
  InvokeHandler handler_;
  mutable std::mutex events_m_;
  std::vector<RecordedEvent> events_;
};

// A SharedState for tests: the given settings, today's posting day, no clients.
SharedStatePtr make_test_state(AppConfig config = {});

}  // namespace mokuren::test
