#pragma once
// The only road by which a draft reaches the board service: the posting
// limits (emergency stop, daily limit, cooldown), the send itself, counting,
// archiving the draft's bridge file and the log entry.
//
// The limits hold for every caller together: a send reserves its post and its
// cooldown slot in the same lock hold in which the limits are checked, and the
// reservation is released when the send fails, so two drafts published at the
// same time never exceed the daily limit or the cooldown.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

inline constexpr const char* kEmergencyStopRefusal =
    "緊急停止中（キルスイッチON）のため投稿できません。解除後に再試行してください。";
inline constexpr const char* kDraftInFlightText = "この下書きは送信処理中です。完了してから操作してください。";
inline constexpr const char* kDraftNotFoundText = "対象の下書きが見つかりませんでした";
inline constexpr const char* kMissingMcpTokenText = "MCPトークンが未設定です。「設定」タブで保存してください。";

// The posting limits at one moment: `now_epoch_secs` is Unix seconds and
// `today` the local date "%Y-%m-%d". Rolls the day's count over when the date
// differs (even when a later step refuses). Returns the refusal text, or
// nothing when a post is allowed now. Call with the lock held.
std::optional<std::string> evaluate_post_limits(AppState& state, std::int64_t now_epoch_secs,
                                                const std::string& today);

// The limits now, under one hold of the state lock; an error holds the
// refusal text. Reserves nothing (auto graze asks before it drafts).
Task<Status> check_post_limits(SharedStatePtr state);

// Sends one draft: limits, a fresh safety check, the service token, the
// service call, then counts, archives a bridge file into sent/, logs
// ("success", "post") and returns the service's text unchanged. Any failure
// before the service accepted the post changes nothing (but a day rollover)
// and sends no event.
Task<Result<std::string>> publish_draft(OptionalAppHandle app, SharedStatePtr state, Draft draft);

// The page command's body: publishes a queued draft with the owner's edits;
// on success removes it from the queue and sends "state-updated" once more.
// While its send is in flight the draft can be neither approved nor rejected
// (kDraftInFlightText).
Task<Result<std::string>> approve_and_publish_draft(OptionalAppHandle app, SharedStatePtr state,
                                                    std::string draft_id, std::optional<std::string> edited_title,
                                                    std::string edited_body);

// True while a send of the queued draft `draft_id` is in flight. Call with
// the lock held.
bool draft_send_in_flight(const AppState& state, const std::string& draft_id);

// Moves the draft's source file into bridge_dir/sub_folder under the name
// "<%Y%m%d_%H%M%S>_<file_name>" and writes the note beside it (".result.txt"
// in sent, ".reason.txt" elsewhere). Never fails. When the source file exists
// but cannot be moved, it is remembered (see is_failed_bridge_move in
// automation/file_bridge.h) and the text to log is returned, once per file;
// archive_bridge_file_and_log archives, then (not before: the outbox intake
// must never see the file unqueued while it still lies in the outbox) removes
// the source path from `queued_outbox_files`, and writes that entry ("warn",
// "bridge").
std::optional<std::string> archive_bridge_file(const std::string& bridge_dir,
                                               const std::optional<std::string>& source_path,
                                               const std::string& file_name, const std::string& sub_folder,
                                               const std::string& note);
Task<void> archive_bridge_file_and_log(OptionalAppHandle app, SharedStatePtr state, std::string bridge_dir,
                                       std::optional<std::string> source_path, std::string file_name,
                                       std::string sub_folder, std::string note);

// Removes one source path from `queued_outbox_files` (exact text; a missing
// entry is no error). Call with the lock held.
void remove_queued_outbox_file(AppState& state, const std::optional<std::string>& source_path);

}  // namespace mokuren
