/*
 * Carries one automatic reply from choosing a thread to a sent or queued draft. The settings are
 * copied at the start and govern the whole run, even if the owner changes them meanwhile. The
 * state lock is taken in short separate blocks, to copy, to pick, to mark and to queue, and is
 * free during the network and model calls between them. Generated text has to pass validate_draft
 * before the thread is marked or anything is sent.
 */
#include "automation/auto_graze.h"

// GCC 12 takes Asio's recycling allocator of coroutine frames for a
// mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <limits>
#include <utility>

#include "automation/local_ai.h"
#include "core/activity_log.h"
#include "core/publishing.h"
#include "core/safety.h"
#include "core/secrets.h"
#include "core/text.h"
#include "core/thread_digest.h"

namespace mokuren {

namespace {

// Leaves room for the reply itself, which adds one post. A thread grazed at 7 posts gets mark 8: a
// listing of 8 is passed over and one of 9 qualifies again. At the largest value the count stays
// put, as adding one would wrap to 0 and make the thread look ungrazed.
std::uint32_t graze_mark(std::uint32_t post_count) {
  return post_count == std::numeric_limits<std::uint32_t>::max() ? post_count : post_count + 1;
}

}  // namespace

std::optional<ThreadSummary> pick_graze_thread(const AppState& state, const std::vector<ThreadSummary>& threads) {
  for (const auto& thread : threads) {
    if (thread.post_count > kGrazeMaxPostCount) continue;
    auto mark = state.grazed_threads.find(thread.id);
    // A thread without a mark counts as 0, so its first post is enough to qualify, while one
    // listed with 0 posts is skipped.
    if ((mark == state.grazed_threads.end() ? 0 : mark->second) >= thread.post_count) continue;
    bool waiting = false;
    for (const auto& draft : state.pending_drafts) {
      // Drafts of every origin count here, so an outbox draft waiting for the same thread also
      // holds back a graze.
      if (draft.thread_id == thread.id) {
        waiting = true;
        break;
      }
    }
    if (!waiting) return thread;
  }
  return std::nullopt;
}

Task<void> run_auto_graze(OptionalAppHandle app, SharedStatePtr state) {
  AppConfig config;
  bool stopped = false;
  {
    auto guard = co_await state->lock.lock();
    config = state->inner.config;
    stopped = state->inner.emergency_stopped;
  }
  if (stopped || !config.ai_auto_graze_enabled) co_return;
  std::optional<std::string> token = read_secret(kMcpTokenKey);
  if (!token || !state->mcp_http || !state->ai_http) co_return;
  if (!co_await check_post_limits(state)) co_return;

  // Just one board is visited per run: the first allowed one, or the default board when the list
  // is empty.
  const std::string board = config.ai_allowed_boards.empty() ? config.default_board_id : config.ai_allowed_boards[0];
  auto list = co_await mcp_list_threads(*state->mcp_http, config.mcp_endpoint, *token, board, kGrazeListLimit);
  if (!list) co_return;
  std::optional<ThreadSummary> chosen;
  {
    auto guard = co_await state->lock.lock();
    // The result is a copy, so chosen stays valid after the lock is released and the list is gone.
    chosen = pick_graze_thread(state->inner, list->threads);
  }
  if (!chosen) co_return;
  auto detail =
      co_await mcp_read_thread(*state->mcp_http, config.mcp_endpoint, *token, board, chosen->id, kGrazeReadLimit);
  if (!detail) co_return;

  // Unlike the token above, a missing key does not end the run; the empty optional is handed on to
  // the generator.
  std::optional<std::string> api_key = read_secret(kLlmApiKeyKey);
  auto reply = co_await generate_reply_draft(*state->ai_http, config, std::move(*detail), std::move(api_key),
                                             std::nullopt);
  if (!reply) {
    co_await add_log(*state, app, "warn", "local_ai", "マイAI自動放牧生成エラー: " + reply.error());
    co_return;
  }
  SafetyReport report = validate_draft("create_post", board, chosen->id, std::nullopt, *reply);
  if (!report.ok) {
    co_await add_log(*state, app, "warn", "safety",
                     "マイAI生成案が安全チェックでブロックされました: " + join(report.blocked_reasons, " / "));
    co_return;
  }

  Draft draft;
  draft.id = new_uuid_v4();
  draft.origin = "local_ai";
  draft.action_type = "create_post";
  draft.board_id = board;
  draft.thread_id = chosen->id;
  draft.thread_title = chosen->title;
  draft.body = std::move(*reply);
  draft.safety = std::move(report);
  draft.created_at = local_time_hms();
  {
    auto guard = co_await state->lock.lock();
    // Set only after the safety check, so a failed or blocked generation leaves the thread open to
    // the next run. It comes before sending, so a refused send still counts as a graze.
    state->inner.grazed_threads[chosen->id] = graze_mark(chosen->post_count);
  }
  if (!config.require_approval) {
    // The draft is passed without a move because a refused send still needs it for the queue
    // below.
    auto sent = co_await publish_draft(app, state, draft);
    if (sent) co_return;
    co_await add_log(*state, app, "warn", "local_ai", "マイAI自動投稿保留 → 承認キューへ: " + sent.error());
  }
  {
    auto guard = co_await state->lock.lock();
    insert_pending_draft(state->inner, std::move(draft));
  }
  co_await add_log(*state, app, "info", "local_ai",
                   "マイAI「" + config.ai_persona_name + "」がスレ #" + std::to_string(chosen->id) +
                       " への返信案を作成し承認キューへ追加しました");
}

}  // namespace mokuren
