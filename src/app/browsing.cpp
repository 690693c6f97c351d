/*
 * Answers the page's browsing commands. Each command wrapper checks its arguments, awaits a fetch
 * function and turns the result into JSON text, passing an error on as its message. The board and
 * thread fetches first copy the endpoint under the state lock and read the token, then call the
 * MCP service. A thread's detail is then replaced, where possible, by the fuller answer of the web
 * JSON API; if that fails, the digest is returned and no error is shown.
 */
#include "app/browsing.h"

#include <cstdint>
#include <limits>
#include <utility>
#include <variant>

#include "core/safety.h"
#include "core/secrets.h"
#include "core/text.h"

namespace mokuren {
namespace {

using nlohmann::json;

// Holds its own copies of both strings, so a request can use them after the lock is gone and while
// the settings change.
struct ServiceAccess {
  std::string endpoint;
  std::string token;
};

// Copies the string and releases the lock before returning, so no caller holds the shared state
// while it waits for the network.
Task<std::string> copy_endpoint(SharedState& shared) {
  auto guard = co_await shared.lock.lock();
  std::string endpoint = shared.inner.config.mcp_endpoint;
  guard.release();
  co_return endpoint;
}

// The endpoint copied under the lock, then the token read outside it.
Task<Result<ServiceAccess>> service_access(SharedState& shared) {
  std::string endpoint = co_await copy_endpoint(shared);
  // A missing token ends the command here, before any request is sent.
  std::optional<std::string> token = read_secret("mcp_token");
  if (!token) co_return fail(std::string(kMissingTokenText));
  co_return ServiceAccess{std::move(endpoint), std::move(*token)};
}

// A string member trimmed; `fallback` when missing or not a string.
std::string trimmed_string_member(const json& object, const char* key, std::string_view fallback = {}) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::string(fallback);
  return trim_unicode(it->get_ref<const std::string&>());
}

// Falls back to the element's place in the list when post_num is missing, negative or not an
// integer: for the third post, -3, "7" and 7.0 all give 3. The unsigned test comes first because
// the JSON library also reports unsigned numbers as integers.
std::uint32_t web_post_number(const json& element, std::uint32_t position) {
  auto it = element.find("post_num");
  if (it == element.end()) return position;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer()) {
    std::int64_t n = it->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(n));
  }
  return position;
}

// Kept apart from the sending, so it judges a finished outcome without any network or state.
// Transport errors, statuses outside 200 to 299 and malformed JSON become failures with distinct
// prefixes.
Result<std::vector<std::string>> judge_tools_list(const HttpOutcome& outcome) {
  if (auto* err = std::get_if<HttpError>(&outcome)) {
    if (err->kind == HttpError::Kind::Read) return fail("応答読取失敗: " + err->message);
    return fail("通信エラー: " + err->message);
  }
  const auto& response = std::get<HttpResponse>(outcome);
  // Repaired before use, because both the error excerpt, cut to 180 characters, and the JSON
  // parser work on UTF-8 text.
  std::string body = to_valid_utf8(response.body);
  if (response.status < 200 || response.status > 299) {
    return fail("HTTP " + http_status_text(response.status) + ": " + take_scalars(body, 180));
  }
  json value;
  try {
    value = json::parse(body);
  } catch (const json::exception& e) {
    return fail(std::string("JSON解析エラー: ") + e.what());
  }
  const json* tools = nullptr;
  if (value.is_object()) {
    auto result = value.find("result");
    if (result != value.end() && result->is_object()) {
      auto it = result->find("tools");
      if (it != result->end() && it->is_array()) tools = &*it;
    }
  }
  // Well-formed JSON without a result.tools array, such as a JSON-RPC error object, gives an empty
  // list and not a failure.
  if (!tools) return std::vector<std::string>{};
  return tool_names_from_list(*tools);
}

Task<CommandOutcome> run_fetch_boards(CommandContext ctx) {
  auto boards = co_await fetch_boards(*ctx.state);
  if (!boards) co_return fail(boards.error());
  co_return json_text(boards_to_json(*boards));
}

Task<CommandOutcome> run_fetch_threads(CommandContext ctx) {
  auto board_id = ctx.text("boardId");
  if (!board_id) co_return fail(board_id.error());
  auto limit = ctx.optional_u32("limit");
  if (!limit) co_return fail(limit.error());
  // `limit` is an optional inside a Result. The star removes only the Result, so an absent limit
  // reaches fetch_threads as an empty optional and gets its default there.
  auto threads = co_await fetch_threads(*ctx.state, std::move(*board_id), *limit);
  if (!threads) co_return fail(threads.error());
  co_return json_text(thread_summaries_to_json(*threads));
}

// Arguments are read in order and the first bad one ends the command, so nothing is fetched on
// partly valid input.
Task<CommandOutcome> run_fetch_thread_detail(CommandContext ctx) {
  auto thread_id = ctx.u64("threadId");
  if (!thread_id) co_return fail(thread_id.error());
  auto board_id = ctx.text("boardId");
  if (!board_id) co_return fail(board_id.error());
  auto limit = ctx.optional_u32("limit");
  if (!limit) co_return fail(limit.error());
  auto detail = co_await fetch_thread_detail(*ctx.state, *thread_id, std::move(*board_id), *limit);
  if (!detail) co_return fail(detail.error());
  co_return json_text(thread_detail_to_json(*detail));
}

Task<CommandOutcome> run_test_mcp_connection(CommandContext ctx) {
  auto names = co_await test_mcp_connection(*ctx.state);
  if (!names) co_return fail(names.error());
  co_return json_text(json(*names));
}

}  // namespace

std::vector<CommandSpec> browsing_commands() {
  return {
      async_command("test_mcp_connection", run_test_mcp_connection),
      async_command("fetch_boards", run_fetch_boards),
      async_command("fetch_threads", run_fetch_threads),
      async_command("fetch_thread_detail", run_fetch_thread_detail),
  };
}

Task<Result<std::vector<Board>>> fetch_boards(SharedState& shared) {
  auto access = co_await service_access(shared);
  if (!access) co_return fail(access.error());
  auto text = co_await call_tool(*shared.mcp_http, access->endpoint, access->token, "list_boards", json::object());
  if (!text) co_return fail(text.error());
  co_return parse_boards(*text);
}

Task<Result<std::vector<ThreadSummary>>> fetch_threads(SharedState& shared, std::string board_id,
                                                       std::optional<std::uint32_t> limit) {
  auto access = co_await service_access(shared);
  if (!access) co_return fail(access.error());
  auto list = co_await mcp_list_threads(*shared.mcp_http, access->endpoint, access->token, board_id,
                                        limit.value_or(kDefaultBrowseLimit));
  if (!list) co_return fail(list.error());
  co_return std::move(list->threads);
}

Task<Result<ThreadDetail>> fetch_thread_detail(SharedState& shared, std::uint64_t thread_id, std::string board_id,
                                               std::optional<std::uint32_t> limit) {
  auto access = co_await service_access(shared);
  if (!access) co_return fail(access.error());
  auto detail = co_await mcp_read_thread(*shared.mcp_http, access->endpoint, access->token, board_id, thread_id,
                                         limit.value_or(kDefaultBrowseLimit));
  if (!detail) co_return fail(detail.error());
  std::optional<std::string> base = web_base_url(access->endpoint);
  // Without a web address derived from the endpoint there is nothing to overlay, and the digest
  // alone is the answer.
  if (!base) co_return std::move(*detail);
  // `base` is passed as a view, so the string has to live in this coroutine until the await
  // finishes.
  std::optional<json> web = co_await fetch_web_thread(*shared.browse_http, *base, thread_id);
  if (web) lay_web_thread_over(*detail, *web, *base);
  co_return std::move(*detail);
}

// Takes only the endpoint and skips service_access, so the test can run before a token has been
// stored.
Task<Result<std::vector<std::string>>> test_mcp_connection(SharedState& shared) {
  std::string endpoint = co_await copy_endpoint(shared);
  HttpRequest request = tools_list_request(endpoint);
  HttpOutcome outcome = co_await shared.mcp_http->send(std::move(request));
  co_return judge_tools_list(outcome);
}

// Gives the addresses in the order they are tried. For thread 42 they end in
// /api.php?action=thread&id=42 and /api/threads/42. The base is joined as it is, so it should not
// end in a slash.
std::vector<std::string> web_thread_addresses(std::string_view base, std::uint64_t thread_id) {
  std::string b(base);
  std::string id = std::to_string(thread_id);
  return {b + "/api.php?action=thread&id=" + id, b + "/api/threads/" + id};
}

// Asks one address at a time and stops at the first usable answer. A transport error, a bad status
// and an unusable body all lead to the next address, and nullopt means that none worked.
Task<std::optional<json>> fetch_web_thread(HttpClient& browse_http, std::string_view base, std::uint64_t thread_id) {
  for (std::string& url : web_thread_addresses(base, thread_id)) {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"Accept", "application/json"}};
    HttpOutcome outcome = co_await browse_http.send(std::move(request));
    if (auto accepted = accept_web_thread_answer(outcome)) co_return accepted;
  }
  co_return std::nullopt;
}

std::optional<json> accept_web_thread_answer(const HttpOutcome& outcome) {
  const auto* response = std::get_if<HttpResponse>(&outcome);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return parse_web_thread_body(response->body);
}

std::optional<json> parse_web_thread_body(std::string_view body) {
  // With exceptions off, malformed text yields a discarded value, which is not an object and is
  // refused by the next check.
  json value = json::parse(to_valid_utf8(body), nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  auto posts = value.find("posts");
  // An empty list is refused too, since the overlay would otherwise replace the digest's posts
  // with nothing.
  if (posts == value.end() || !posts->is_array() || posts->empty()) return std::nullopt;
  return value;
}

// Maps is_ai to a label: 2 gives "bot", -1 or 7 gives "unknown", and a missing field, true or "1"
// stays at 0 and gives "human".
std::string web_author_label(const json& element) {
  std::int64_t kind = 0;
  if (element.is_object()) {
    auto it = element.find("is_ai");
    // Fractions, exponents, texts and integers beyond the signed 64-bit range count as 0.
    if (it != element.end()) {
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        kind = it->get<std::int64_t>();
      } else if (it->is_number_unsigned()) {
        std::uint64_t u = it->get<std::uint64_t>();
        // Without this bound the cast could turn a huge value negative and label it "unknown" and
        // not "human".
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          kind = static_cast<std::int64_t>(u);
      }
    }
  }
  switch (kind) {
    case 0: return "human";
    case 1: return "ai";
    case 2: return "bot";
    case 3: return "external_ai";
    default: return "unknown";
  }
}

// Never fails: an element that is not an object still becomes a post with default values, so the
// positions of later posts do not shift.
Post web_post_from_json(const json& element, std::uint32_t position) {
  Post post;
  post.post_num = position;
  post.name = "名無しさん";
  post.is_ai_label = "human";
  if (element.is_object()) {
    post.post_num = web_post_number(element, position);
    // The default name applies only when the member is missing or not a string; a name of blanks
    // is trimmed to an empty one.
    post.name = trimmed_string_member(element, "name", "名無しさん");
    post.trip = trimmed_string_member(element, "trip");
    post.mail = trimmed_string_member(element, "mail");
    post.posted_at = trimmed_string_member(element, "posted_at");
    post.user_id = trimmed_string_member(element, "user_id");
    post.icon_hash = trimmed_string_member(element, "icon_hash");
    auto body = element.find("body");
    // Unlike the other texts the body is not trimmed, which keeps its leading spaces and line
    // breaks.
    if (body != element.end() && body->is_string()) post.body = body->get<std::string>();
    post.is_ai_label = web_author_label(element);
  }
  // The header and the warning are derived values, so they are computed after the fields they read
  // have their final content.
  post.header = build_post_header(post.post_num, post.name, post.trip, post.posted_at, post.user_id);
  post.has_injection_warning = contains_injection(post.body);
  return post;
}

// Changes `detail` in place. Title and board are replaced only by non-empty texts, while the posts
// are replaced as a whole. The answer must have passed parse_web_thread_body, because at() throws
// when "posts" is missing.
void lay_web_thread_over(ThreadDetail& detail, const json& answer, std::string_view base) {
  auto thread = answer.find("thread");
  if (thread != answer.end() && thread->is_object()) {
    std::string title = trimmed_string_member(*thread, "title");
    if (!title.empty()) detail.title = std::move(title);
    std::string board_id = trimmed_string_member(*thread, "board_id");
    if (!board_id.empty()) detail.board_id = std::move(board_id);
  }
  const json& posts = answer.at("posts");
  detail.posts.clear();
  detail.posts.reserve(posts.size());
  // Reset because the digest's count belongs to the posts just cleared; the loop counts again.
  detail.injection_warning_count = 0;
  std::uint32_t position = 0;
  for (const json& element : posts) {
    // Positions start at 1 and advance for every element, including those that carry their own
    // post_num.
    detail.posts.push_back(web_post_from_json(element, ++position));
    if (detail.posts.back().has_injection_warning) ++detail.injection_warning_count;
  }
  // Built after the board may have been replaced, so the link names the board that the web answer
  // gave.
  detail.web_url = std::string(base) + "/thread/" + detail.board_id + "/" + std::to_string(detail.thread_id);
  detail.display_source = "full_bbs";
}

nlohmann::ordered_json boards_to_json(const std::vector<Board>& boards) {
  // Starting from array() makes an empty list serialize as [] and not as null.
  auto out = nlohmann::ordered_json::array();
  for (const Board& board : boards) out.push_back(board_to_json(board));
  return out;
}

nlohmann::ordered_json thread_summaries_to_json(const std::vector<ThreadSummary>& threads) {
  auto out = nlohmann::ordered_json::array();
  for (const ThreadSummary& thread : threads) out.push_back(thread_summary_to_json(thread));
  return out;
}

}  // namespace mokuren
