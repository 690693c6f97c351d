/*
 * Adapts the page's draft commands to the functions in core: each body reads its arguments one by
 * one, stops at the first refused one, then makes a single call and turns its result into JSON.
 * Nothing is queued, published or rejected until every argument has been read. The queueing,
 * approving and rejecting bodies are coroutines because they await core; the preview only computes
 * a report and runs directly in the dispatcher.
 */
#include "app/draft_commands.h"

#include "core/draft_queue.h"
#include "core/publishing.h"
#include "core/safety.h"

namespace mokuren {

namespace {

// The reading order decides which error the page sees: with both actionType and body missing, only
// actionType is named.
Task<CommandOutcome> enqueue_manual_draft_command(CommandContext ctx) {
  auto action_type = ctx.text("actionType");
  if (!action_type) co_return fail(action_type.error());
  auto board_id = ctx.optional_text("boardId");
  if (!board_id) co_return fail(board_id.error());
  auto thread_id = ctx.optional_u64("threadId");
  if (!thread_id) co_return fail(thread_id.error());
  auto thread_title = ctx.optional_text("threadTitle");
  if (!thread_title) co_return fail(thread_title.error());
  auto title = ctx.optional_text("title");
  if (!title) co_return fail(title.error());
  auto body = ctx.text("body");
  if (!body) co_return fail(body.error());
  // The call gives a plain Draft, not a Result, so there is no failure branch. Each dereference
  // unwraps only the Result; boardId, threadId and the titles are still optionals when passed on.
  Draft draft = co_await enqueue_manual_draft(ctx.app, ctx.state, std::move(*action_type), std::move(*board_id),
                                              *thread_id, std::move(*thread_title), std::move(*title),
                                              std::move(*body));
  co_return JsonText{serialize_draft(draft)};
}

// The edited body is required, while an absent or null editedTitle is passed on as an empty
// optional, which differs from an empty string.
Task<CommandOutcome> approve_and_publish_draft_command(CommandContext ctx) {
  auto draft_id = ctx.text("draftId");
  if (!draft_id) co_return fail(draft_id.error());
  auto edited_title = ctx.optional_text("editedTitle");
  if (!edited_title) co_return fail(edited_title.error());
  auto edited_body = ctx.text("editedBody");
  if (!edited_body) co_return fail(edited_body.error());
  auto result = co_await approve_and_publish_draft(ctx.app, ctx.state, std::move(*draft_id),
                                                   std::move(*edited_title), std::move(*edited_body));
  if (!result) co_return fail(result.error());
  co_return json_text(nlohmann::json(*result));
}

Task<CommandOutcome> reject_draft_command(CommandContext ctx) {
  auto draft_id = ctx.text("draftId");
  if (!draft_id) co_return fail(draft_id.error());
  auto reason = ctx.optional_text("reason");
  if (!reason) co_return fail(reason.error());
  auto done = co_await reject_draft(ctx.app, ctx.state, std::move(*draft_id), std::move(*reason));
  if (!done) co_return fail(done.error());
  // Success carries no data, so the page gets JSON null.
  co_return json_null();
}

// A rejection from this command means a refused argument; whatever validate_draft finds comes back
// inside a resolved report. It doesn't read threadTitle, so sending one has no effect.
CommandOutcome validate_draft_preview_command(const CommandContext& ctx) {
  auto action_type = ctx.text("actionType");
  if (!action_type) return fail(action_type.error());
  auto board_id = ctx.optional_text("boardId");
  if (!board_id) return fail(board_id.error());
  auto thread_id = ctx.optional_u64("threadId");
  if (!thread_id) return fail(thread_id.error());
  auto title = ctx.optional_text("title");
  if (!title) return fail(title.error());
  auto body = ctx.text("body");
  if (!body) return fail(body.error());
  return JsonText{serialize_safety_report(validate_draft(*action_type, *board_id, *thread_id, *title, *body))};
}

}  // namespace

std::vector<CommandSpec> draft_commands() {
  std::vector<CommandSpec> commands;
  commands.push_back(async_command("enqueue_manual_draft", enqueue_manual_draft_command));
  commands.push_back(async_command("approve_and_publish_draft", approve_and_publish_draft_command));
  commands.push_back(async_command("reject_draft", reject_draft_command));
  // Registered as sync, so validate_draft must neither block nor take the state lock.
  commands.push_back(sync_command("validate_draft_preview", validate_draft_preview_command));
  return commands;
}

}  // namespace mokuren
