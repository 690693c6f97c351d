#include "support/dispatch_harness.h"

#include <ctime>

namespace mokuren::test {

namespace {

std::string today_ymd() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::size_t count_named(const std::vector<RecordedEvent>& events, std::string_view name) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.name == name ? 1 : 0;
  return n;
}

}  // namespace

std::size_t DispatchOutcome::count_events(std::string_view name) const { return count_named(events, name); }

SharedStatePtr make_test_state(AppConfig config) {
  auto state = std::make_shared<SharedState>();
  state->inner.config = std::move(config);
  state->inner.posts_sent_date = today_ymd();
  state->inner.local_mcp_listen_port = state->inner.config.local_mcp_port;
  return state;
}

DispatchHarness::DispatchHarness() : DispatchHarness(make_test_state()) {}

DispatchHarness::DispatchHarness(SharedStatePtr state) : DispatchHarness(state, all_commands()) {}

DispatchHarness::DispatchHarness(SharedStatePtr state, std::vector<CommandSpec> table)
    : state_(std::move(state)), runtime_(std::make_unique<Runtime>(4)) {
  handler_ = make_invoke_handler(state_, *runtime_, std::move(table));
}

DispatchHarness::~DispatchHarness() { runtime_->stop(); }

AppHandle DispatchHarness::app() {
  return AppHandle{[this](const std::string& event, const nlohmann::json& payload) {
    std::lock_guard g(events_m_);
    events_.push_back(RecordedEvent{event, payload});
  }};
}

std::vector<RecordedEvent> DispatchHarness::events() const {
  std::lock_guard g(events_m_);
  return events_;
}

std::size_t DispatchHarness::count_events(std::string_view name) const { return count_named(events(), name); }

std::vector<RecordedEvent> DispatchHarness::events_since(std::size_t first) const {
  std::lock_guard g(events_m_);
  if (first >= events_.size()) return {};
  return {events_.begin() + static_cast<std::ptrdiff_t>(first), events_.end()};
}

PendingCall DispatchHarness::start(const std::string& command, std::string_view raw_args) {
  PendingCall call;
  call.harness_ = this;
  call.command_ = command;
  {
    std::lock_guard g(events_m_);
    call.first_event_ = events_.size();
  }
  nlohmann::json args = raw_args.empty() ? nlohmann::json::object() : nlohmann::json::parse(raw_args);
  auto shared = call.shared_;
  PageReply reply([shared](bool ok, const std::string& text) {
    std::lock_guard g(shared->m);
    shared->done = true;
    shared->ok = ok;
    shared->text = text;
    shared->cv.notify_all();
  });
  call.recognised_ = handler_(command, args, reply, app());
  return call;
}

DispatchOutcome DispatchHarness::call(const std::string& command, std::string_view raw_args,
                                      std::chrono::milliseconds timeout) {
  return start(command, raw_args).wait(timeout);
}

DispatchOutcome PendingCall::wait(std::chrono::milliseconds timeout) {
  DispatchOutcome out;
  out.recognised = recognised_;
  if (!recognised_) {
    // What the shell itself answers for a name the handler did not take.
    out.answered = true;
    out.text = shell_not_found_text(command_);
    return out;
  }
  {
    std::unique_lock g(shared_->m);
    shared_->cv.wait_for(g, timeout, [&] { return shared_->done; });
    out.answered = shared_->done;
    out.ok = shared_->ok;
    out.text = shared_->text;
  }
  out.events = harness_->events_since(first_event_);
  return out;
}

}  // namespace mokuren::test
