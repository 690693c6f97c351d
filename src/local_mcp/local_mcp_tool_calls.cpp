// The five tools of the window mode's local MCP server: reads go through the
// board service client, writes become safety-checked drafts in the queue.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/activity_log.h"
#include "core/mcp_client.h"
#include "core/publishing.h"
#include "core/safety.h"
#include "core/secrets.h"
#include "core/text.h"
#include "core/thread_digest.h"
#include "local_mcp/local_mcp_rpc.h"
#include "local_mcp/local_mcp_tools.h"

namespace mokuren {
namespace {

using nlohmann::json;

// Stands in for `limit` in list_threads and read_thread whenever limit_argument finds no usable
// number.
constexpr std::uint32_t kDefaultReadLimit = 15;

// What every tools/call copies from the state under one hold of the lock.
struct CallSnapshot {
  std::string endpoint;
  std::string default_board_id;
  // When false, run_write_tool tries to publish at once; when true, each draft that passes the
  // checks waits in the queue.
  bool require_approval = true;
  // Stops the two write tools before they look at their arguments; the read tools do not test it.
  bool emergency_stopped = false;
};

// The pointer leads into `arguments` itself, so it holds only while that document lives unchanged.
// Null stands both for a missing member and for arguments that are not an object, which spares the
// callers a type check.
const json* argument(const json& arguments, const char* name) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(name);
  return it == arguments.end() ? nullptr : &*it;
}

// A value of another type counts as missing: a board_id of 5 gives nothing, not the text "5".
std::optional<std::string> string_argument(const json& arguments, const char* name) {
  const json* value = argument(arguments, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer that is not negative (fractions and strings are not).
std::optional<std::uint64_t> count_argument(const json& arguments, const char* name) {
  const json* value = argument(arguments, name);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // The JSON parser stores non-negative integers as unsigned, so this branch serves signed values
  // built in code: a signed 7 gives 7, and -1 falls through to nothing. The sign test must come
  // before the cast, which would turn -1 into a huge count.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// A limit that is missing, negative, fractional or a string becomes 15 here instead of an error.
// The maximum of the tool's schema is not applied at this point; a limit of 40 is handed on as 40.
std::uint32_t limit_argument(const json& arguments) {
  auto limit = count_argument(arguments, "limit");
  return limit ? static_cast<std::uint32_t>(*limit & 0xffffffffu) : kDefaultReadLimit;
}

std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const auto& r : reasons) {
    if (!out.empty()) out += " / ";
    out += r;
  }
  return out;
}

// The lock is held only while the four values are copied, not during the network calls that
// follow. A tool call therefore works from one consistent set of settings, even if they are
// changed while it waits.
Task<CallSnapshot> take_call_snapshot(SharedState& state) {
  auto guard = co_await state.lock.lock();
  co_return CallSnapshot{state.inner.config.mcp_endpoint, state.inner.config.default_board_id,
                         state.inner.config.require_approval, state.inner.emergency_stopped};
}

// `name`, `arguments` and `snapshot` are references into the frame of run_local_mcp_tool, which
// awaits this task directly and so keeps them alive. A caller that started the task without
// awaiting it would leave them dangling.
Task<json> run_read_tool(SharedStatePtr state, OptionalAppHandle app, const std::string& name,
                         const json& arguments, const CallSnapshot& snapshot) {
  // This is the board service's token, not the local one that agents present. Without it all three
  // read tools end here, before a request is sent.
  auto token = read_secret("mcp_token");
  if (!token)
    co_return mcp_error_text("エラー: もくれんAI専ブラの「設定・認証」タブで Mokuren MCP トークンを保存してください。");
  HttpClient& client = *state->mcp_http;

  if (name == "list_boards") {
    auto text = co_await call_tool(client, snapshot.endpoint, *token, "list_boards", json::object());
    if (!text) co_return mcp_error_text("エラー: " + text.error());
    co_await add_log(*state, app, "info", "local_mcp", "ローカルMCP経由: list_boards 実行");
    co_return mcp_text_result(std::move(text.value()), false);
  }

  if (name == "list_threads") {
    std::string board = trim_unicode(string_argument(arguments, "board_id").value_or(std::string()));
    // A board_id that is missing, not a string or only blanks selects the default board.
    if (board.empty()) board = snapshot.default_board_id;
    auto list = co_await mcp_list_threads(client, snapshot.endpoint, *token, board, limit_argument(arguments));
    if (!list) co_return mcp_error_text("エラー: " + list.error());
    co_await add_log(*state, app, "info", "local_mcp", "ローカルMCP経由: list_threads (board=" + board + ")");
    co_return mcp_text_result(std::move(list->raw_text), false);
  }

  // read_thread
  const auto thread_id = count_argument(arguments, "thread_id");
  // Id 0, the string "12" and the number 1.0 all end here, because count_argument accepts JSON
  // integers only.
  if (!thread_id || *thread_id == 0) co_return mcp_error_text("エラー: thread_id を正の整数で指定してください。");
  // Unlike in list_threads, the text is passed on untrimmed, and a missing board becomes the empty
  // text, not the default board.
  const std::string board = string_argument(arguments, "board_id").value_or(std::string());
  auto detail =
      co_await mcp_read_thread(client, snapshot.endpoint, *token, board, *thread_id, limit_argument(arguments));
  if (!detail) co_return mcp_error_text("エラー: " + detail.error());
  const std::string number = std::to_string(*thread_id);
  // Warnings change only the log entry; the agent receives the same raw text in both cases.
  if (detail->injection_warning_count > 0) {
    co_await add_log(*state, app, "warn", "safety",
                     "ローカルMCP読取: スレ #" + number + " にインジェクション疑い " +
                         std::to_string(detail->injection_warning_count) + "件を検知（未信頼タグ隔離済み）");
  } else {
    co_await add_log(*state, app, "info", "local_mcp", "ローカルMCP経由: read_thread (#" + number + ")");
  }
  co_return mcp_text_result(std::move(detail->raw_mcp_text), false);
}

Task<json> queue_draft(SharedStatePtr state, OptionalAppHandle app, Draft draft) {
  // The id and action are copied now because the draft is moved into the queue below, while the
  // log entry and the answer still need them.
  const std::string id = draft.id;
  const std::string action = draft.action_type;
  {
    // The inner block ends the hold on the lock before add_log is awaited with the same state.
    auto guard = co_await state->lock.lock();
    insert_pending_draft(state->inner, std::move(draft));
  }
  co_await add_log(*state, app, "info", "local_mcp",
                   "ローカルMCP経由の書き込み案 (" + action + ") を承認キューに追加しました");
  co_return mcp_text_result("安全チェックを通過し、もくれんAI専ブラの「承認キュー」へ登録しました (draft_id=" + id +
                                ")。アプリ画面で飼い主が承認すると自宅回線経由で Mokuren へ投稿されます。",
                            false);
}

Task<json> run_write_tool(SharedStatePtr state, OptionalAppHandle app, const std::string& name,
                          const json& arguments, const CallSnapshot& snapshot) {
  if (snapshot.emergency_stopped)
    co_return mcp_error_text(
        "エラー: もくれんAI専ブラで緊急停止（キルスイッチ）が有効になっているため書き込みは停止中です。");

  std::optional<std::string> board;
  // A blank board_id is treated as not given, so `board` is either unset or has text. The default
  // board is not filled in for writes.
  if (auto value = string_argument(arguments, "board_id")) {
    std::string trimmed = trim_unicode(*value);
    if (!trimmed.empty()) board = std::move(trimmed);
  }
  std::optional<std::uint64_t> thread_id;
  // A thread_id sent along with create_thread is dropped and reaches neither the check nor the
  // draft.
  if (name == "create_post") thread_id = count_argument(arguments, "thread_id");
  std::optional<std::string> title;
  // A title of only blanks stays set, as the empty text, so validate_draft can tell it from a
  // missing one.
  if (auto value = string_argument(arguments, "title")) title = trim_unicode(*value);
  const std::string body = trim_unicode(string_argument(arguments, "body").value_or(std::string()));

  SafetyReport report = validate_draft(name, board, thread_id, title, body);
  // A blocked write ends before a Draft exists: it leaves a log entry and an error result with the
  // joined reasons, and nothing in the queue.
  if (!report.ok) {
    const std::string reasons = join_reasons(report.blocked_reasons);
    co_await add_log(*state, app, "error", "safety", "ローカルMCP書き込みブロック (" + name + "): " + reasons);
    co_return mcp_text_result("安全チェックによりブロックされました: " + reasons, true);
  }

  Draft draft;
  draft.id = new_uuid_v4();
  draft.origin = "local_mcp";
  draft.action_type = name;
  // The draft takes the same trimmed values that validate_draft has just seen. Any change to them
  // between the check and this point would put unchecked text into the queue or the post.
  draft.board_id = board;
  draft.thread_id = thread_id;
  draft.title = title;
  draft.body = body;
  draft.safety = std::move(report);
  draft.created_at = local_time_hms();

  // publish_draft is given `draft` without a move because a failure still needs it. In that case
  // the reason is logged and control falls through to queue_draft, so the agent gets a normal
  // result with a draft_id, not an error.
  if (!snapshot.require_approval) {
    auto published = co_await publish_draft(app, state, draft);
    if (published) co_return mcp_text_result(std::move(published.value()), false);
    co_await add_log(*state, app, "warn", "local_mcp", "ローカルMCP自動投稿保留 → 承認キューへ退避: " + published.error());
  }
  co_return co_await queue_draft(std::move(state), std::move(app), std::move(draft));
}

}  // namespace

// `name` and `arguments` are taken by value so that they live in this coroutine's frame for as
// long as the tool runs; the runners below only refer to them.
Task<json> run_local_mcp_tool(SharedStatePtr state, OptionalAppHandle app, std::string name, json arguments) {
  const CallSnapshot snapshot = co_await take_call_snapshot(*state);
  if (name == "list_boards" || name == "list_threads" || name == "read_thread")
    co_return co_await run_read_tool(std::move(state), std::move(app), name, arguments, snapshot);
  if (name == "create_post" || name == "create_thread")
    co_return co_await run_write_tool(std::move(state), std::move(app), name, arguments, snapshot);
  co_return mcp_error_text("エラー: 未知のツール '" + name + "' です。");
}

Task<LocalMcpAnswer> handle_local_mcp_rpc(SharedStatePtr state, OptionalAppHandle app, json request) {
  // A named runner: GCC 12 destroys a lambda temporary inside a co_await expression twice.
  LocalMcpToolRunner runner = [state, app](std::string name, json arguments) -> Task<json> {
    // The lambda is not a coroutine itself. It copies the captured state and app into the
    // parameters of run_local_mcp_tool, so the returned task does not depend on the lambda staying
    // alive.
    return run_local_mcp_tool(state, app, std::move(name), std::move(arguments));
  };
  LocalMcpAnswer answer = co_await dispatch_local_mcp_rpc(std::move(request), std::move(runner));
  co_return answer;
}

}  // namespace mokuren
