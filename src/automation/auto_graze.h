#pragma once
// Auto graze: at the worker's graze interval the owner's own model replies to
// the first listed thread of at most 19 posts that has grown since its last
// graze and has no draft waiting; the reply is queued or, with approval off,
// sent.
#include <cstdint>
#include <optional>
#include <vector>

#include "core/mcp_client.h"
#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

inline constexpr std::uint32_t kGrazeListLimit = 10;
inline constexpr std::uint32_t kGrazeReadLimit = 15;
inline constexpr std::uint32_t kGrazeMaxPostCount = 19;

// The first listed thread that qualifies. Call with the lock held.
std::optional<ThreadSummary> pick_graze_thread(const AppState& state, const std::vector<ThreadSummary>& threads);

// One run; every failure ends it, some with a log entry.
Task<void> run_auto_graze(OptionalAppHandle app, SharedStatePtr state);

}  // namespace mokuren
