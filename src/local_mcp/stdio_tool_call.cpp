// One tools/call of the stdio mode: forwarded to the window's loopback server,
// or run here when no JSON answer comes back.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "automation/file_bridge.h"
#include "core/mcp_client.h"
#include "core/safety.h"
#include "core/secrets.h"
#include "core/state.h"
#include "core/text.h"
#include "core/thread_digest.h"
#include "local_mcp/local_mcp_rpc.h"
#include "local_mcp/local_mcp_tools.h"
#include "local_mcp/stdio_mode.h"

namespace mokuren {
namespace {

using nlohmann::json;

// Used for both reading tools when limit_member finds no usable number.
constexpr std::uint32_t kDefaultReadLimit = 15;

// Returns a pointer into `value`, not a copy, so `value` must outlive its use. A non-object gives
// null as a missing member does, so malformed `params` need no separate test.
const json* member(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Lets callers tell a missing member from an empty text; a member of another type counts as
// missing.
std::optional<std::string> string_member(const json& value, const char* name) {
  const json* found = member(value, name);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A JSON integer that is not negative (fractions and strings are not).
std::optional<std::uint64_t> count_member(const json& value, const char* name) {
  const json* found = member(value, name);
  if (!found) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // Serves signed integers built in code, since parsed non-negative ones are stored as unsigned.
  // The sign is tested before the cast so that -1 gives nothing, not a huge count.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return std::nullopt;
}

// A missing, negative or fractional limit silently becomes 15. The maximum from the schema is not
// applied here.
std::uint32_t limit_member(const json& arguments) {
  auto limit = count_member(arguments, "limit");
  return limit ? static_cast<std::uint32_t>(*limit & 0xffffffffu) : kDefaultReadLimit;
}

std::string join_reasons(const std::vector<std::string>& reasons) {
  std::string out;
  for (const auto& reason : reasons) {
    if (!out.empty()) out += " / ";
    out += reason;
  }
  return out;
}

Task<json> run_read_tool(HttpClient& board, const AppConfig& config, const std::string& name,
                         const json& arguments) {
  // The token for the board service, separate from the local token used for forwarding. All three
  // read tools need it, so its absence is answered before a request is made.
  auto token = read_secret(kMcpTokenKey);
  if (!token) co_return mcp_error_text("エラー: もくれんAI専ブラで Mokuren MCP トークンを設定してください。");

  if (name == "list_boards") {
    auto text = co_await call_tool(board, config.mcp_endpoint, *token, "list_boards", json::object());
    if (!text) co_return mcp_error_text("エラー: " + text.error());
    // The board's text is passed on unchanged; a failure takes the other path and sets isError.
    co_return mcp_text_result(std::move(text.value()), false);
  }
  if (name == "list_threads") {
    // Unlike the window, an empty board id is sent as it is.
    const std::string board_id = string_member(arguments, "board_id").value_or(config.default_board_id);
    auto list = co_await mcp_list_threads(board, config.mcp_endpoint, *token, board_id, limit_member(arguments));
    if (!list) co_return mcp_error_text("エラー: " + list.error());
    co_return mcp_text_result(std::move(list->raw_text), false);
  }
  // read_thread: no thread-id test here; a missing id asks for thread 0.
  const std::uint64_t thread_id = count_member(arguments, "thread_id").value_or(0);
  const std::string board_id = string_member(arguments, "board_id").value_or(std::string());
  auto detail =
      co_await mcp_read_thread(board, config.mcp_endpoint, *token, board_id, thread_id, limit_member(arguments));
  if (!detail) co_return mcp_error_text("エラー: " + detail.error());
  co_return mcp_text_result(std::move(detail->raw_mcp_text), false);
}

// An ordinary function, not a coroutine: it contacts no server and only checks the draft and
// writes a file. Posting is left to the window once it has taken the file in.
json run_write_tool(const AppConfig& config, const std::string& name, const json& arguments) {
  // A blank board stays the empty text: the file then says so.
  std::optional<std::string> board_id;
  if (auto value = string_member(arguments, "board_id")) board_id = trim_unicode(*value);
  std::optional<std::uint64_t> thread_id;
  // For create_thread the id stays unset, whatever the agent sent, and the file then holds null.
  if (name == "create_post") thread_id = count_member(arguments, "thread_id");
  std::optional<std::string> title;
  if (auto value = string_member(arguments, "title")) title = trim_unicode(*value);
  const std::string body = trim_unicode(string_member(arguments, "body").value_or(std::string()));

  // Checking comes before any folder or file is made, so a blocked draft leaves nothing on disk.
  // The trimmed values checked here are the ones written below.
  const SafetyReport report = validate_draft(name, board_id, thread_id, title, body);
  if (!report.ok)
    return mcp_text_result("安全チェックによりブロックされました: " + join_reasons(report.blocked_reasons), true);

  // The returned root is the base of the outbox path, so this must succeed before the save.
  auto root = ensure_bridge_dirs(config.bridge_dir);
  if (!root) return mcp_error_text("エラー: " + root.error());
  // The time text has a resolution of one second. Two drafts within the same second get the same
  // base name, and save_outbox_draft gives the second one the ending "_2". The name really used
  // comes back in `saved` and is shown to the agent.
  auto saved = save_outbox_draft(bridge_path(root.value()) / "outbox", local_time_text("%Y%m%d_%H%M%S"),
                                 outbox_draft_text(name, board_id, thread_id, title, body));
  if (!saved) return mcp_error_text("エラー: outbox 保存失敗 (" + saved.error() + ")");
  return mcp_text_result("もくれんAI専ブラ GUI が未起動のため、安全チェック済みの下書きを outbox/" + saved.value() +
                             " に保存しました。専ブラを起動すると「承認キュー」に表示され、飼い主の承認後に投稿されます。",
                         false);
}

}  // namespace

// An empty return means only that no JSON answer was had, and the caller takes it as the signal to
// run the tool here.
Task<std::optional<json>> relay_tool_call(HttpClient& relay, const std::string& local_endpoint,
                                          const std::string& local_token, const json& request) {
  HttpRequest post;
  post.method = "POST";
  post.url = local_endpoint;
  post.headers = {{"Content-Type", "application/json"}};
  post = with_authorization_header(std::move(post), "Bearer " + local_token);
  // The whole request is forwarded, its id included, so the window's answer can go back to the
  // agent as it is. Invalid UTF-8 is replaced because dump would otherwise throw.
  post.body = request.dump(-1, ' ', false, json::error_handler_t::replace);
  HttpOutcome outcome = co_await relay.send(std::move(post));
  // Whatever the status: the window's refusals are answers for the agent too.
  const auto* response = std::get_if<HttpResponse>(&outcome);
  // The outcome holds something other than a response when the exchange itself failed, for example
  // on a timeout.
  if (!response) co_return std::nullopt;
  co_return parse_json_document(response->body);
}

// Works without the window: reads go to the board service, writes to the outbox. An unknown name
// gives a tool result with isError set, not a JSON-RPC error.
Task<json> run_stdio_tool(HttpClient& board, const AppConfig& config, const std::string& name,
                          const json& arguments) {
  if (name == "list_boards" || name == "list_threads" || name == "read_thread")
    co_return co_await run_read_tool(board, config, name, arguments);
  if (name == "create_post" || name == "create_thread") co_return run_write_tool(config, name, arguments);
  co_return mcp_error_text("エラー: 未知のツール '" + name + "' です。");
}

Task<json> handle_stdio_tool_call(HttpClient& relay, HttpClient& board, const AppConfig& config,
                                  const std::string& local_endpoint, const std::string& local_token,
                                  const json& request, const json& id) {
  // With an empty token no forwarding is tried, and the tool runs here straight away.
  if (!local_token.empty()) {
    std::optional<json> relayed = co_await relay_tool_call(relay, local_endpoint, local_token, request);
    // Any JSON answer is final, refusals included: a 401 with a JSON body goes to the agent and
    // the tool is not run here as well.
    if (relayed) co_return std::move(*relayed);
  }
  // A named object, because run_stdio_tool takes the arguments by reference and uses them across
  // its awaits; it must live until the result is there.
  const json empty = json::object();
  const json* params = member(request, "params");
  // A request without usable `params` gets the empty name, which run_stdio_tool answers as an
  // unknown tool.
  const std::string name = params ? string_member(*params, "name").value_or(std::string()) : std::string();
  const json* arguments = params ? member(*params, "arguments") : nullptr;
  json result = co_await run_stdio_tool(board, config, name, arguments ? *arguments : empty);
  // A failed tool is still a successful JSON-RPC answer; the failure shows only in isError inside
  // the result.
  co_return jsonrpc_success(id, std::move(result));
}

}  // namespace mokuren
