/*
 * Calls tools on a JSON-RPC endpoint over HTTP and turns the line-based text they answer with into
 * boards and threads. call_tool() is the centre: it checks the token and the address, sends one
 * POST, and reduces transport, HTTP, protocol and tool failures to a single error text.
 * mcp_list_threads() builds on it and parses the answer line by line, skipping lines that do not
 * fit. Around them are helpers that set up the two HTTP clients, form requests and convert results
 * to JSON.
 */
#include "core/mcp_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "core/build_settings.h"
#include "core/regex.h"
#include "core/text.h"

namespace mokuren {

namespace {

constexpr const char* kNoTokenMessage =
    "MCPトークンが設定されていません。「設定」タブでMokurenのMCPトークンを保存してください。";

std::int64_t utc_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Judges the text of the host alone, without a name lookup, so a name other than "localhost" is
// not loopback whatever it resolves to. Brackets are removed first because inet_pton accepts "::1"
// but not "[::1]".
bool is_loopback_host(std::string host) {
  host = lower_ascii(std::move(host));
  if (host == "localhost") return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Compact JSON; a text that is not valid UTF-8 is written with U+FFFD rather than failing.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The groups are id, name, category and description: "- tech | Tech talk [General]: News" gives
// "tech", "Tech talk", "General" and "News". The name cannot contain "[", and the description may
// be empty.
const Regex& board_line_pattern() {
  static const Regex pattern =
      Regex::fixed(R"(^\s*-\s*([a-zA-Z0-9_\-]+)\s*\|\s*([^\[]+?)\s*\[([^\]]*)\]\s*:\s*(.*)$)");
  return pattern;
}

// Not anchored at the start, so a list mark may come before it. "thread_id=42 | (7) | A | B" gives
// 42, 7 and "A | B", since the title runs to the end of the line.
const Regex& thread_line_pattern() {
  static const Regex pattern = Regex::fixed(R"(thread_id=(\d+)\s*\|\s*\((\d+)\)\s*\|\s*(.+)$)");
  return pattern;
}

// ASCII decimal digits only, the whole text, within the type's range.
template <class T>
std::optional<T> parse_decimal(std::string_view digits) {
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports no error for "12a" but stops after the 2, hence the check on end. For a
  // 32-bit type 4294967296 is one too large and comes back as an error.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string product_user_agent() { return std::string("MokurenAIClient/1.1 (+") + kServiceSiteOrigin + ")"; }

// The first client waits up to 30 seconds and follows redirects; the second gives up after 6 and
// hands a 3xx answer back as it is. A failed construction ends the process, so a caller that gets
// the struct back has both clients.
BoardHttpClients build_board_http_clients() {
  BoardHttpClients clients;
  try {
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(30);
    options.follow_redirects = true;
    options.max_redirects = 10;
    options.user_agent = product_user_agent();
    clients.mcp_http = std::make_shared<HttpClient>(options);
  } catch (const std::exception&) {
    std::cerr << "HTTPクライアントの初期化に失敗しました" << std::endl;
    std::exit(1);
  }
  try {
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(6);
    options.follow_redirects = false;
    options.max_redirects = 0;
    options.user_agent = product_user_agent();
    clients.browse_http = std::make_shared<HttpClient>(options);
  } catch (const std::exception&) {
    std::cerr << "閲覧用HTTPクライアントの初期化に失敗しました" << std::endl;
    std::exit(1);
  }
  return clients;
}

// Appends without looking for an existing Authorization header, so call it once per request.
HttpRequest with_authorization_header(HttpRequest request, std::string value) {
  request.headers.emplace_back("Authorization", std::move(value));
  return request;
}

// nullopt means there was no array; an empty string means an array without any text. Parts that
// lack a text string are skipped, so the texts "a" and "b" with an image between them give "a\nb".
std::optional<std::string> collect_content_text(const nlohmann::json* content) {
  if (!content || !content->is_array()) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const auto& part : *content) {
    if (!part.is_object()) continue;
    auto text = part.find("text");
    if (text == part.end() || !text->is_string()) continue;
    // A flag rather than a test for an empty result, so an empty first text still gets its line
    // break.
    if (!first) joined += '\n';
    joined += text->get_ref<const std::string&>();
    first = false;
  }
  return joined;
}

// Carries no token; a caller that needs one adds it with with_authorization_header().
HttpRequest tools_list_request(const std::string& endpoint) {
  nlohmann::json body = {{"id", 1}, {"jsonrpc", "2.0"}, {"method", "tools/list"}, {"params", nlohmann::json::object()}};
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = compact(body);
  return request;
}

std::string token_transport_refusal(const std::string& endpoint) {
  CURLU* url = curl_url();
  if (!url) return "URLを解釈できません";
  std::string refusal;
  // Both start as null because a failed parse leaves them unset, and curl_free() accepts null.
  char* scheme = nullptr;
  char* host = nullptr;
  // With flags 0 libcurl does not guess a scheme, so an address without one is refused here.
  if (curl_url_set(url, CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK ||
      curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    refusal = "MCPエンドポイントのURLを解釈できません";
  } else {
    std::string s = lower_ascii(scheme);
    if (s == "https") {
      // allowed
    } else if (s == "http") {
      // Over plain http the token would be readable on the network, so only a loopback host may
      // receive it that way.
      if (!is_loopback_host(host))
        refusal = "MCPトークンは https でのみ送信します (http はこのコンピューター内の宛先に限ります)";
    } else {
      refusal = "MCPエンドポイントは http または https のURLにしてください";
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(url);
  return refusal;
}

// The parameters are references and the coroutine suspends while sending, so the caller must keep
// them alive until the task has finished.
Task<Result<std::string>> call_tool(HttpClient& client, const std::string& endpoint, const std::string& token,
                                    const std::string& tool_name, const nlohmann::json& arguments) {
  std::string trimmed = trim_unicode(token);
  if (trimmed.empty()) co_return fail(kNoTokenMessage);
  if (std::string refusal = token_transport_refusal(endpoint); !refusal.empty())
    co_return fail("通信エラー: " + refusal);

  // The time serves as the request id. Two calls in one millisecond may share it; the id in the
  // answer is not compared, as each call has its own HTTP exchange.
  nlohmann::json body = {{"id", utc_now_ms()},
                         {"jsonrpc", "2.0"},
                         {"method", "tools/call"},
                         {"params", {{"arguments", arguments}, {"name", tool_name}}}};
  HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request = with_authorization_header(std::move(request), "Bearer " + trimmed);
  request.body = compact(body);

  HttpOutcome outcome = co_await client.send(std::move(request));
  if (auto* error = std::get_if<HttpError>(&outcome)) {
    if (error->kind == HttpError::Kind::Read) co_return fail("応答読取失敗: " + error->message);
    co_return fail("通信エラー: " + error->message);
  }
  auto& response = std::get<HttpResponse>(outcome);
  const std::string status = http_status_text(response.status);
  const std::string text = to_valid_utf8(response.body);

  // With exceptions turned off, bad JSON yields a discarded value instead of a throw. An HTML
  // error page ends here too, with its status and first 160 characters in the message.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded())
    co_return fail("HTTP " + status + ": JSON以外の応答を受信 (" + take_scalars(text, 160) + ")");

  if (value.is_object()) {
    // Checked before the HTTP status so that the server's own message wins: a 401 with an error
    // object gives "MCPエラー (401 Unauthorized): " and that message. The default text stays when the
    // message is missing or not a string.
    if (auto error = value.find("error"); error != value.end()) {
      std::string message = "不明なJSON-RPCエラー";
      if (error->is_object()) {
        auto m = error->find("message");
        if (m != error->end() && m->is_string()) message = m->get<std::string>();
      }
      co_return fail("MCPエラー (" + status + "): " + message);
    }
  }
  if (response.status < 200 || response.status > 299) co_return fail("HTTP " + status + " エラー");

  // Both pointers refer into value, which must stay unchanged until they have been used.
  const nlohmann::json* content = nullptr;
  const nlohmann::json* is_error = nullptr;
  if (value.is_object()) {
    if (auto result = value.find("result"); result != value.end() && result->is_object()) {
      if (auto c = result->find("content"); c != result->end() && c->is_array()) content = &*c;
      if (auto e = result->find("isError"); e != result->end()) is_error = &*e;
    }
  }
  std::string collected = collect_content_text(content).value_or(std::string());
  // A tool can fail although HTTP and JSON-RPC succeeded; its text then becomes the error. An
  // isError that is not a boolean is ignored, and an answer without content is a success with
  // empty text.
  if (is_error && is_error->is_boolean() && is_error->get<bool>()) co_return fail(std::move(collected));
  co_return collected;
}

Task<Result<ThreadList>> mcp_list_threads(HttpClient& client, const std::string& endpoint, const std::string& token,
                                          const std::string& board_id, std::uint32_t limit) {
  // A limit of 0 becomes 1 and 100 becomes 25, so an out-of-range request is adjusted, not
  // refused.
  const std::uint32_t clamped = std::clamp<std::uint32_t>(limit, 1, 25);
  nlohmann::json arguments = {{"board_id", board_id}, {"limit", clamped}};
  Result<std::string> text = co_await call_tool(client, endpoint, token, "list_threads", arguments);
  if (!text) co_return fail(text.error());
  ThreadList list;
  for (std::string_view line : split_lines(*text))
    if (auto thread = parse_thread_line(line)) list.threads.push_back(std::move(*thread));
  // Moved only after the loop, because the lines are views into this text.
  list.raw_text = std::move(*text);
  co_return list;
}

std::optional<Board> parse_board_line(std::string_view line) {
  RegexFind found = board_line_pattern().first(line);
  if (!found.found()) return std::nullopt;  // an engine error counts as no match
  const RegexMatch& m = found.match;
  return Board{trim_unicode(m[1]), trim_unicode(m[2]), trim_unicode(m[3]), trim_unicode(m[4])};
}

// Headings, blank lines and others that do not match are dropped without an error; order and
// duplicates are kept.
std::vector<Board> parse_boards(std::string_view text) {
  std::vector<Board> boards;
  for (std::string_view line : split_lines(text))
    if (auto board = parse_board_line(line)) boards.push_back(std::move(*board));
  return boards;
}

// The id is required, so one too large for 64 bits drops the line. The count is not: 5000000000
// exceeds 32 bits and becomes 0, and the thread is kept.
std::optional<ThreadSummary> parse_thread_line(std::string_view line) {
  RegexFind found = thread_line_pattern().first(line);
  if (!found.found()) return std::nullopt;
  const RegexMatch& m = found.match;
  auto id = parse_decimal<std::uint64_t>(m[1]);
  if (!id) return std::nullopt;
  ThreadSummary thread;
  thread.id = *id;
  thread.post_count = parse_decimal<std::uint32_t>(m[2]).value_or(0);
  thread.title = trim_unicode(m[3]);
  return thread;
}

// Anything but an array gives an empty list, and entries without a string name are left out.
std::vector<std::string> tool_names_from_list(const nlohmann::json& items) {
  std::vector<std::string> names;
  if (!items.is_array()) return names;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    auto name = item.find("name");
    if (name != item.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

// ordered_json writes keys in the order they are set here, where plain json would sort them.
nlohmann::ordered_json board_to_json(const Board& board) {
  nlohmann::ordered_json j;
  j["id"] = board.id;
  j["name"] = board.name;
  j["category"] = board.category;
  j["description"] = board.description;
  return j;
}

nlohmann::ordered_json thread_summary_to_json(const ThreadSummary& thread) {
  nlohmann::ordered_json j;
  j["id"] = thread.id;
  j["post_count"] = thread.post_count;
  j["title"] = thread.title;
  return j;
}

}  // namespace mokuren
