#include "core/activity_log.h"

#include <utility>

namespace mokuren {

Task<void> add_log(SharedState& shared, OptionalAppHandle app, std::string level, std::string category,
                   std::string message, std::optional<std::string> url) {
  // Id and time are fixed at the call, before waiting for the lock.
  LogEntry entry = make_log_entry(std::move(level), std::move(category), std::move(message), std::move(url));
  {
    auto guard = co_await shared.lock.lock();
    push_log_entry(shared.inner, std::move(entry));
  }
  if (app) emit_state_updated(*app);
}

void push_log_entry(AppState& state, LogEntry entry) {
  state.logs.push_front(std::move(entry));
  while (state.logs.size() > kMaxLogEntries) state.logs.pop_back();
}

void emit_state_updated(const AppHandle& app) {
  if (!app.emit) return;
  try {
    app.emit(kStateUpdatedEvent, nullptr);
  } catch (...) {
    // The window may be closing; the entry stays in the log either way.
  }
}

}  // namespace mokuren
