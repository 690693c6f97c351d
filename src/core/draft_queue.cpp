/*
 * Puts hand-written drafts into the approval queue and takes rejected ones out of it. Both
 * coroutines change the shared state in one short locked block and leave logging, and for a
 * rejection archiving, until the guard is gone, because add_log takes the same non-re-entrant
 * lock. A rejected draft is therefore moved into a local, and the later steps work on that.
 */
#include "core/draft_queue.h"

#include <algorithm>

#include "core/activity_log.h"
#include "core/publishing.h"
#include "core/safety.h"
#include "core/text.h"

namespace mokuren {

Task<Draft> enqueue_manual_draft(OptionalAppHandle app, SharedStatePtr state, std::string action_type,
                                 std::optional<std::string> board_id, std::optional<std::uint64_t> thread_id,
                                 std::optional<std::string> thread_title, std::optional<std::string> title,
                                 std::string body) {
  Draft draft;
  // Has to come before the moves below, which give away the action type, board and title it reads.
  draft.safety = validate_draft(action_type, board_id, thread_id, title, body);
  draft.id = new_uuid_v4();
  draft.origin = "manual";
  draft.action_type = std::move(action_type);
  draft.board_id = std::move(board_id);
  draft.thread_id = thread_id;
  draft.thread_title = std::move(thread_title);
  draft.title = std::move(title);
  draft.body = trim_unicode(body);
  draft.created_at = local_time_hms();
  {
    auto guard = co_await state->lock.lock();
    insert_pending_draft(state->inner, draft);
  }
  co_await add_log(*state, app, "info", "queue", "下書きを承認キューに追加しました");
  co_return draft;
}

Task<Status> reject_draft(OptionalAppHandle app, SharedStatePtr state, std::string draft_id,
                          std::optional<std::string> reason) {
  Draft rejected;
  std::string bridge_dir;
  {
    auto guard = co_await state->lock.lock();
    auto& inner = state->inner;
    auto it = std::find_if(inner.pending_drafts.begin(), inner.pending_drafts.end(),
                           [&](const Draft& d) { return d.id == draft_id; });
    // An id that is not queued counts as success, so a second rejection of the same draft ends
    // quietly, without archiving or a log entry.
    if (it == inner.pending_drafts.end()) co_return success();
    // Tested before the move and the erase, so a refusal leaves the draft whole in the queue.
    if (draft_send_in_flight(inner, draft_id)) co_return fail(kDraftInFlightText);
    // Taken out before erase invalidates `it`; the path and file name are still needed after the
    // lock is released.
    rejected = std::move(*it);
    inner.pending_drafts.erase(it);
    bridge_dir = inner.config.bridge_dir;
    // A file without a name to archive it under stays queued no longer.
    if (!rejected.file_name) remove_queued_outbox_file(inner, rejected.source_path);
  }
  // Only an absent reason gets the default text; an empty string is kept as given.
  const std::string why = reason.value_or(kDefaultRejectReason);
  if (rejected.file_name) {
    // Archives first and only then lets the intake see the path again.
    co_await archive_bridge_file_and_log(app, state, bridge_dir, rejected.source_path, *rejected.file_name,
                                         "rejected", why);
  }
  co_await add_log(*state, app, "warn", "queue", "下書きを却下しました: " + why);
  co_return success();
}

}  // namespace mokuren
