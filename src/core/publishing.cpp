/*
 * Carries a draft from the posting limits through the board service call to the counts, the bridge
 * file and the log. Shared state is touched in short lock holds, and no hold spans the network
 * call; in between, sends_in_flight stands for the unfinished work. publish_draft reserves a post,
 * sends it, then either gives the reservation back or turns it into a counted post.
 * approve_and_publish_draft wraps that for a queued draft and marks its id, so the same draft
 * can't be sent twice at once. The archive functions run after a successful send of a draft that
 * has a file name.
 */
#include "core/publishing.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "automation/file_bridge.h"
#include "core/activity_log.h"
#include "core/build_settings.h"
#include "core/mcp_client.h"
#include "core/regex.h"
#include "core/safety.h"
#include "core/secrets.h"
#include "core/text.h"

namespace mokuren {

namespace {

using Clock = std::chrono::system_clock;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t now_epoch_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

// Settings and clocks can hold any value: the limit arithmetic saturates.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  // The bounds are moved to the other side so that the test itself can't overflow: kInt64Max + b
  // with a negative b stays in range, and so does kInt64Min + b with a positive b.
  if (b < 0 && a > kInt64Max + b) return kInt64Max;
  if (b > 0 && a < kInt64Min + b) return kInt64Min;
  return a - b;
}

// A cooldown setting above the signed range becomes the largest signed value instead of turning
// negative, which would read as no cooldown.
std::int64_t saturating_i64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(v);
}

// Stays at the maximum, since wrapping to 0 would open the daily limit again.
std::uint32_t saturating_increment(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

std::string cooldown_refusal(std::int64_t remaining) {
  return "連続投稿クールダウン中です（あと " + std::to_string(remaining) + "秒 お待ちください）。";
}

// The site address of the thread (and post) the service's answer names.
std::optional<std::string> posted_address(const std::string& result_text) {
  // Compiled once, on the first call. For "ok url=/thread/news/42#7" group 1 is
  // "/thread/news/42#7", without the "url=" part, and goes straight behind the site origin. The
  // "#7" is optional.
  static const Regex pattern = Regex::fixed(R"(url=(/thread/[a-zA-Z0-9_\-]+/\d+(?:#\d+)?))");
  auto found = pattern.first(result_text);
  if (!found.found()) return std::nullopt;
  return std::string(kServiceSiteOrigin) + std::string(found.match.group(1));
}

// Takes the state lock itself, so call it with no guard held. The test for zero keeps the counter
// from going below it.
Task<void> release_reservation(SharedStatePtr state) {
  auto guard = co_await state->lock.lock();
  auto& posts = state->inner.sends_in_flight.posts;
  if (posts > 0) --posts;
}

// The service call; a thrown exception is turned into a failure here so the
// reservation is always settled by the caller.
Task<Result<std::string>> send_to_service(SharedStatePtr state, const Draft& draft, std::string endpoint,
                                          std::string token) {
  nlohmann::json arguments;
  std::string tool;
  if (draft.action_type == "create_thread") {
    tool = "create_thread";
    arguments = {{"board_id", draft.board_id.value_or("")}, {"title", draft.title.value_or("")}, {"body", draft.body}};
  } else {
    tool = "create_post";
    arguments = {{"thread_id", draft.thread_id.value_or(0)}, {"body", draft.body}};
  }
  if (!state->mcp_http) co_return fail("ボードサービスへの接続が準備されていません");
  try {
    // The await has to stand inside the try: call_tool's exceptions surface here, when its task is
    // awaited.
    co_return co_await call_tool(*state->mcp_http, endpoint, token, tool, arguments);
  } catch (const std::exception& e) {
    co_return fail(e.what());
  }
}

}  // namespace

std::optional<std::string> evaluate_post_limits(AppState& state, std::int64_t now, const std::string& today) {
  if (state.emergency_stopped) return std::string(kEmergencyStopRefusal);
  // Comes after the emergency stop, so a stopped program leaves the date and count as they are.
  if (today != state.posts_sent_date) {
    state.posts_sent_date = today;
    state.posts_sent_today = 0;
  }
  // Widened to 64 bits before adding, so the sum can't wrap. With a limit of 10, 9 posts sent and
  // 1 in flight make 10, and the next is refused.
  const std::uint64_t counted =
      static_cast<std::uint64_t>(state.posts_sent_today) + static_cast<std::uint64_t>(state.sends_in_flight.posts);
  if (counted >= state.config.max_posts_per_day)
    return "本日の投稿上限 (" + std::to_string(state.config.max_posts_per_day) + "件) に達しています。";
  const std::int64_t cooldown = saturating_i64(state.config.post_cooldown_secs);
  // A post under way counts as the latest one: the next may follow a whole
  // cooldown after it at the earliest.
  if (state.sends_in_flight.posts > 0 && cooldown > 0) return cooldown_refusal(cooldown);
  // With a cooldown of 300, a last post at 1000 and now at 1100, 100 seconds have elapsed and 200
  // remain. If the clock was set back, elapsed is negative and the wait grows longer than the
  // cooldown. Without a last post there is nothing to wait for.
  if (state.last_post_epoch_secs) {
    const std::int64_t elapsed = saturating_sub(now, *state.last_post_epoch_secs);
    const std::int64_t remaining = saturating_sub(cooldown, elapsed);
    if (remaining > 0) return cooldown_refusal(remaining);
  }
  return std::nullopt;
}

Task<Status> check_post_limits(SharedStatePtr state) {
  auto guard = co_await state->lock.lock();
  if (auto refusal = evaluate_post_limits(state->inner, now_epoch_secs(), local_date_ymd())) co_return fail(*refusal);
  co_return success();
}

bool draft_send_in_flight(const AppState& state, const std::string& draft_id) {
  return state.sends_in_flight.draft_ids.count(draft_id) > 0;
}

void remove_queued_outbox_file(AppState& state, const std::optional<std::string>& source_path) {
  if (source_path) state.queued_outbox_files.erase(*source_path);
}

Task<Result<std::string>> publish_draft(OptionalAppHandle app, SharedStatePtr state, Draft draft) {
  // The checks are pure; their verdict is given only after the limits'.
  const SafetyReport report = validate_draft(draft.action_type, draft.board_id, draft.thread_id, draft.title, draft.body);
  std::string endpoint;
  std::string bridge_dir;
  {
    auto guard = co_await state->lock.lock();
    if (auto refusal = evaluate_post_limits(state->inner, now_epoch_secs(), local_date_ymd()))
      co_return fail(*refusal);
    if (!report.ok) co_return fail("安全チェック不合格: " + join(report.blocked_reasons, " / "));
    // From here each way out must settle this reservation, or the count stays too high and blocks
    // later posts. Endpoint and folder are copied in the same hold, so a settings change during
    // the send doesn't affect it.
    state->inner.sends_in_flight.posts += 1;
    endpoint = state->inner.config.mcp_endpoint;
    bridge_dir = state->inner.config.bridge_dir;
  }

  std::optional<std::string> token;
  // A read that throws ends like a missing token: the reservation is released and the caller gets
  // the same text.
  try {
    token = read_secret(kMcpTokenKey);
  } catch (...) {
    token.reset();
  }
  if (!token) {
    co_await release_reservation(state);
    co_return fail(kMissingMcpTokenText);
  }

  // The draft goes by reference; it lives in this coroutine's frame, which stays until the awaited
  // send has finished.
  auto sent = co_await send_to_service(state, draft, std::move(endpoint), std::move(*token));
  if (!sent) {
    co_await release_reservation(state);
    co_return fail(sent.error());
  }
  const std::string result_text = std::move(sent.value());

  {
    auto guard = co_await state->lock.lock();
    auto& inner = state->inner;
    // The reservation goes and the post is counted in one hold. Done in two, another caller could
    // slip in between and see neither.
    if (inner.sends_in_flight.posts > 0) --inner.sends_in_flight.posts;
    const std::string today = local_date_ymd();
    // The send may have crossed midnight since the limits were checked. The old day's count is
    // then dropped and this post is the first of the new day.
    if (today != inner.posts_sent_date) {
      inner.posts_sent_date = today;
      inner.posts_sent_today = 1;
    } else {
      inner.posts_sent_today = saturating_increment(inner.posts_sent_today);
    }
    inner.last_post_epoch_secs = now_epoch_secs();
  }

  // The guard above is gone by now, which matters because archive_bridge_file_and_log takes the
  // same lock.
  if (draft.file_name) {
    co_await archive_bridge_file_and_log(app, state, bridge_dir, draft.source_path, *draft.file_name, "sent",
                                         result_text);
  }

  co_await add_log(*state, app, "success", "post", "[" + draft.origin + "] 投稿完了: " + result_text,
                   posted_address(result_text));
  co_return result_text;
}

Task<Result<std::string>> approve_and_publish_draft(OptionalAppHandle app, SharedStatePtr state,
                                                    std::string draft_id, std::optional<std::string> edited_title,
                                                    std::string edited_body) {
  // The edits go into this copy. If the send fails, the queued draft still has its earlier title
  // and body.
  Draft draft;
  {
    auto guard = co_await state->lock.lock();
    auto& inner = state->inner;
    auto it = std::find_if(inner.pending_drafts.begin(), inner.pending_drafts.end(),
                           [&](const Draft& d) { return d.id == draft_id; });
    if (it == inner.pending_drafts.end()) co_return fail(kDraftNotFoundText);
    // Test and mark share one hold, so of two approvals arriving together the second finds the
    // mark and is refused.
    if (draft_send_in_flight(inner, draft_id)) co_return fail(kDraftInFlightText);
    inner.sends_in_flight.draft_ids.insert(draft_id);
    draft = *it;
  }

  // A title that is blank after trimming leaves the queued one in place. The body has no such
  // fallback: an emptied body goes on to publish_draft as it is.
  if (edited_title) {
    std::string trimmed = trim_unicode(*edited_title);
    if (!trimmed.empty()) draft.title = std::move(trimmed);
  }
  draft.body = trim_unicode(edited_body);

  std::optional<Result<std::string>> published;
  // The exception is kept rather than handled in the catch block, because C++ allows no co_await
  // there and clearing the mark needs the lock.
  std::exception_ptr thrown;
  try {
    published.emplace(co_await publish_draft(app, state, std::move(draft)));
  } catch (...) {
    thrown = std::current_exception();
  }

  // The mark goes in the same hold that removes a sent draft, so a rejection
  // that comes after finds nothing to reject.
  {
    auto guard = co_await state->lock.lock();
    auto& inner = state->inner;
    inner.sends_in_flight.draft_ids.erase(draft_id);
    if (published && published->ok())
      std::erase_if(inner.pending_drafts, [&](const Draft& d) { return d.id == draft_id; });
  }
  // Only now, with the mark cleared, may the exception go on. Past this line published holds a
  // value.
  if (thrown) std::rethrow_exception(thrown);
  if (published->ok() && app) emit_state_updated(*app);
  co_return std::move(*published);
}

std::optional<std::string> archive_bridge_file(const std::string& bridge_dir,
                                               const std::optional<std::string>& source_path,
                                               const std::string& file_name, const std::string& sub_folder,
                                               const std::string& note) {
  namespace fs = std::filesystem;
  // Without the folders nothing is moved, no note is written and no text is returned.
  if (!ensure_bridge_dirs(bridge_dir)) return std::nullopt;
  const std::string archived_name = local_time_text("%Y%m%d_%H%M%S") + "_" + file_name;
  const fs::path target = bridge_path(bridge_dir) / bridge_path(sub_folder) / bridge_path(archived_name);

  std::optional<std::string> failed_move;
  if (source_path) {
    const fs::path source = bridge_path(*source_path);
    std::error_code ec;
    const auto st = fs::status(source, ec);
    // A source that is already gone is no failure: the move is skipped and the note is still
    // written.
    if (!ec && fs::exists(st)) {
      fs::rename(source, target, ec);
      // Left in the outbox, the file would be taken in (and maybe sent) again.
      if (ec && record_failed_bridge_move(source))
        failed_move = "ブリッジファイルを " + sub_folder + " へ移動できませんでした。再取り込みを防ぐため、このファイルは今後読み込みません (" +
                      *source_path + "): " + ec.message();
    }
  }

  // The suffix is appended to the whole name, so "a.json" gets the note "a.json.result.txt". The
  // note is written even when the move failed.
  const std::string note_suffix = sub_folder == "sent" ? ".result.txt" : ".reason.txt";
  fs::path note_path = target;
  note_path += note_suffix;
  (void)write_text_file(note_path, note + "\n");
  return failed_move;
}

Task<void> archive_bridge_file_and_log(OptionalAppHandle app, SharedStatePtr state, std::string bridge_dir,
                                       std::optional<std::string> source_path, std::string file_name,
                                       std::string sub_folder, std::string note) {
  auto failed_move = archive_bridge_file(bridge_dir, source_path, file_name, sub_folder, note);
  {
    auto guard = co_await state->lock.lock();
    remove_queued_outbox_file(state->inner, source_path);
  }
  if (failed_move) co_await add_log(*state, app, "warn", "bridge", std::move(*failed_move));
}

}  // namespace mokuren
