#pragma once
// The activity log: the owner's in-memory audit trail, newest first, at most
// kMaxLogEntries entries. Every entry but the start-up one goes through add_log,
// which tells the page with the one event "state-updated".
#include <optional>
#include <string>

#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

inline constexpr const char* kStateUpdatedEvent = "state-updated";

// Adds an entry and then sends "state-updated" when `app` is given. The caller
// must not hold the state lock: add_log takes it itself and sends the event
// only after releasing it.
Task<void> add_log(SharedState& shared, OptionalAppHandle app, std::string level, std::string category,
                   std::string message, std::optional<std::string> url = std::nullopt);

// Puts an entry at the front of the ring and drops the oldest beyond the limit.
// Call with the lock held.
void push_log_entry(AppState& state, LogEntry entry);

// Sends "state-updated" with a null payload. A failure to deliver is ignored.
void emit_state_updated(const AppHandle& app);

}  // namespace mokuren
