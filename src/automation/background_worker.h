#pragma once
// The window mode's background worker: every two seconds it takes in the
// drafts that outside agents left in the bridge folder's outbox, and at set
// intervals refreshes the inbox and runs auto graze. One wake is
// background_worker_tick, which tests drive directly.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

// One outbox draft file in its JSON form; null is the same as absent.
struct OutboxJsonPayload {
  std::optional<std::string> action;
  std::optional<std::string> action_type;
  std::optional<std::string> board_id;
  std::optional<std::uint64_t> thread_id;  // also accepted as "threadId"
  std::optional<std::string> title;
  std::optional<std::string> body;  // also accepted as "content" and "message"
};

// An object with the fields under any of their names (each at most once), or
// an array of exactly six values in field order. The error is the reader's
// description with its line and column.
Result<OutboxJsonPayload> parse_outbox_json(std::string_view text);

// What a draft file asks for, as the intake queues or sends it.
struct OutboxDraftFields {
  std::string action_type;  // "create_post" or "create_thread"
  std::optional<std::string> board_id;
  std::optional<std::uint64_t> thread_id;
  std::optional<std::string> title;
  std::string body;
};

inline constexpr const char* kOutboxTextFormRefusal = "Markdown/テキスト形式に 'thread_id: <数字>' が見つかりません";

// Leading U+FEFF characters removed, trimmed, and a fenced block unwrapped.
std::string clean_outbox_text(std::string_view text);
// The cleaned text read in the JSON form (a .json name, or text that begins
// with "{") or the text form; the error is the rejection reason.
Result<OutboxDraftFields> parse_outbox_draft(std::string_view file_name, std::string_view cleaned_text);

// A name the intake takes: not starting with ".", ending in .json, .md or .txt
// in any letter case.
bool is_outbox_draft_name(std::string_view name);

struct OutboxFile {
  std::filesystem::path path;
  std::string name;  // invalid Unicode replaced by U+FFFD
};

// Ensures the bridge folders, then lists the outbox's draft files sorted by
// the bytes of their names; nothing when the folders cannot be made or the
// outbox cannot be listed.
std::optional<std::vector<OutboxFile>> scan_outbox(const std::string& bridge_dir);

// The copies one tick's outbox stage works with.
struct OutboxStageSettings {
  std::string bridge_dir;
  bool require_approval = true;
  bool emergency_stopped = false;
};

Task<void> process_outbox_file(OptionalAppHandle app, SharedStatePtr state, OutboxStageSettings settings,
                               OutboxFile file);
Task<void> run_outbox_stage(OptionalAppHandle app, SharedStatePtr state, OutboxStageSettings settings);

// An interval below 61 counts as 60; the counter is due at whole multiples.
std::uint64_t effective_interval_secs(std::uint64_t interval);
bool interval_due(std::uint64_t seconds_counter, std::uint64_t interval);

inline constexpr std::uint64_t kWorkerTickSecs = 2;

// One wake of the worker (without its sleep): adds 2 to the counter, then the
// outbox stage, the inbox refresh and auto graze as they are due.
Task<void> background_worker_tick(SharedStatePtr state, OptionalAppHandle app, std::uint64_t& seconds_counter);

// Sleeps two seconds, then ticks, forever.
Task<void> run_background_worker(SharedStatePtr state, AppHandle app);

}  // namespace mokuren
