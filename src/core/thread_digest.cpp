#include "core/thread_digest.h"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "core/build_settings.h"
#include "core/mcp_client.h"
#include "core/regex.h"
#include "core/safety.h"
#include "core/text.h"

namespace mokuren {

namespace {

// The four digest patterns, compiled once per process on first use.
const Regex& title_line_pattern() {
  static const Regex re = Regex::fixed(R"((?m)(?:スレッドタイトル|Title|タイトル)[:：]\s*(.+)$)");
  return re;
}
const Regex& board_header_pattern() {
  static const Regex re = Regex::fixed(R"((?m)^Board:\s*([a-zA-Z0-9_\-]+))");
  return re;
}
const Regex& untrusted_post_pattern() {
  static const Regex re = Regex::fixed(R"((?s)<untrusted_bbs_post([^>]*)>(.*?)</untrusted_bbs_post>)");
  return re;
}
const Regex& reply_anchor_pattern() {
  static const Regex re = Regex::fixed(R"((?:>>|#|^)\s*(\d+))");
  return re;
}

constexpr const char* kDefaultName = "名無しさん";

// A match error counts as no match here: the text falls back as if the line
// did not have the form.
std::optional<RegexMatch> first_match(const Regex& re, std::string_view text) {
  RegexFind found = re.first(text);
  if (!found.found()) return std::nullopt;
  return std::move(found.match);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

// Unsigned 32-bit decimal: an optional "+", then ASCII digits only.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string label_from_origin(const std::optional<std::string>& origin) {
  if (!origin) return "unknown";
  std::string o = ascii_lower(*origin);
  if (o == "0" || o == "human") return "human";
  if (o == "1" || o == "ai" || o == "resident_ai") return "ai";
  if (o == "2" || o == "bot") return "bot";
  if (o == "3" || o == "mcp" || o == "external_ai") return "external_ai";
  return "unknown";
}

std::string label_from_header(std::string_view header) {
  auto has = [&](std::string_view word) { return header.find(word) != std::string_view::npos; };
  if (has("外部AI") || has("MCP")) return "external_ai";
  if (has("BOT")) return "bot";
  if (has("AI")) return "ai";
  if (has("人間")) return "human";
  return "unknown";
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

Post attribute_post(std::string_view attributes, std::string_view content, std::size_t index,
                    const std::optional<std::string>& post_num_text, const std::optional<std::string>& origin) {
  Post post;
  std::optional<std::uint32_t> number = post_num_text ? parse_u32(*post_num_text) : std::nullopt;
  post.post_num = number ? *number : static_cast<std::uint32_t>(index + 1);
  post.name = read_post_attribute(attributes, "name").value_or("");
  if (post.name.empty()) post.name = kDefaultName;
  post.trip = read_post_attribute(attributes, "trip").value_or("");
  post.mail = read_post_attribute(attributes, "mail").value_or("");
  post.posted_at = read_post_attribute(attributes, "posted_at").value_or("");
  post.user_id = read_post_attribute(attributes, "user_id").value_or("");
  post.body = std::string(content);
  post.is_ai_label = label_from_origin(origin);
  post.header = build_post_header(post.post_num, post.name, post.trip, post.posted_at, post.user_id);
  return post;
}

Post legacy_post(std::string_view content, std::size_t index) {
  Post post;
  std::vector<std::string_view> lines = split_lines(content);
  std::string first = lines.empty() ? std::string() : trim_unicode(lines.front());
  std::string rest = trim_unicode(join_lines(lines, 1));
  if (!rest.empty()) {
    post.header = std::move(first);
    post.body = std::move(rest);
  } else {
    post.header = "#" + std::to_string(index + 1);
    post.body = std::move(first);
  }
  std::optional<std::uint32_t> number;
  if (auto anchor = first_match(reply_anchor_pattern(), post.header)) number = parse_u32(anchor->group(1));
  post.post_num = number ? *number : static_cast<std::uint32_t>(index + 1);
  post.name = post.header;
  post.is_ai_label = label_from_header(post.header);
  return post;
}

Post block_post(std::string_view attributes, std::string_view content, std::size_t index) {
  auto post_num = read_post_attribute(attributes, "post_num");
  auto origin = read_post_attribute(attributes, "origin");
  bool attribute_form = (post_num && parse_u32(*post_num)) || origin || read_post_attribute(attributes, "name") ||
                        read_post_attribute(attributes, "user_id") || read_post_attribute(attributes, "posted_at");
  return attribute_form ? attribute_post(attributes, content, index, post_num, origin) : legacy_post(content, index);
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

Task<Result<ThreadDetail>> mcp_read_thread(HttpClient& client, const std::string& endpoint, const std::string& token,
                                           const std::string& board_id, std::uint64_t thread_id, std::uint32_t limit) {
  const std::uint32_t clamped = limit == 0 ? 1 : (limit > 20 ? 20 : limit);
  // The service takes the thread by its number alone; the board id is not sent.
  nlohmann::json arguments = {{"limit", clamped}, {"thread_id", thread_id}};
  Result<std::string> text = co_await call_tool(client, endpoint, token, "read_thread", arguments);
  if (!text) co_return fail(text.error());
  co_return parse_thread_digest(*text, board_id, thread_id, endpoint);
}

std::optional<std::string> read_post_attribute(std::string_view attributes, std::string_view key) {
  // The seven keys the parser reads are compiled once each; any other key is
  // compiled for the call.
  static constexpr std::array<std::string_view, 7> kKnown = {"post_num", "origin", "name", "user_id",
                                                             "posted_at", "trip", "mail"};
  auto pattern_for = [](std::string_view k) {
    return "(?:^|\\s)" + regex_escape(k) + R"re(\s*=\s*"([^"]*)")re";
  };
  static const std::array<std::optional<Regex>, 7> known = [&] {
    std::array<std::optional<Regex>, 7> out;
    for (std::size_t i = 0; i < kKnown.size(); ++i) {
      auto compiled = Regex::compile(pattern_for(kKnown[i]));
      if (compiled) out[i] = std::move(compiled).value();
    }
    return out;
  }();

  std::optional<Regex> adhoc;
  const Regex* regex = nullptr;
  for (std::size_t i = 0; i < kKnown.size(); ++i) {
    if (kKnown[i] == key && known[i]) regex = &*known[i];
  }
  if (!regex) {
    auto compiled = Regex::compile(pattern_for(key));
    if (!compiled) return std::nullopt;  // cannot happen for escaped keys; absent
    adhoc = std::move(compiled).value();
    regex = &*adhoc;
  }

  auto match = first_match(*regex, attributes);
  if (!match) return std::nullopt;
  std::string value(match->group(1));
  // Once each, in this order: "&amp;lt;" ends as "&lt;", not "<".
  replace_all(value, "&quot;", "\"");
  replace_all(value, "&#039;", "'");
  replace_all(value, "&#39;", "'");
  replace_all(value, "&lt;", "<");
  replace_all(value, "&gt;", ">");
  replace_all(value, "&amp;", "&");
  return trim_unicode(value);
}

std::string build_post_header(std::uint32_t post_num, std::string_view name, std::string_view trip,
                              std::string_view posted_at, std::string_view user_id) {
  std::string header = std::to_string(post_num);
  const std::string_view separator = " ：";
  std::string_view shown_name = trim_unicode_view(name);
  header += separator;
  header += shown_name.empty() ? std::string_view(kDefaultName) : shown_name;
  std::string_view shown_trip = trim_unicode_view(trip);
  if (!shown_trip.empty()) {
    header += ' ';
    header += shown_trip;
  }
  for (std::string_view part : {trim_unicode_view(posted_at), trim_unicode_view(user_id)}) {
    if (part.empty()) continue;
    header += separator;
    header += part;
  }
  return header;
}

std::optional<std::string> web_base_url(std::string_view endpoint) {
  std::string text = trim_unicode(endpoint);
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || text.empty()) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  std::string lower_scheme = ascii_lower(*scheme);
  if (lower_scheme != "http" && lower_scheme != "https") return std::nullopt;
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  std::string base = lower_scheme + "://" + ascii_lower(*host);
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    std::string_view default_port = lower_scheme == "https" ? "443" : "80";
    if (*port != default_port) base += ":" + *port;
  }
  return base;
}

ThreadDetail parse_thread_digest(std::string_view text, const std::string& board_id, std::uint64_t thread_id,
                                 const std::string& endpoint) {
  ThreadDetail detail;
  detail.thread_id = thread_id;
  detail.raw_mcp_text = std::string(text);
  detail.display_source = "mcp_digest";

  if (auto title = first_match(title_line_pattern(), text)) {
    detail.title = trim_unicode(title->group(1));
  } else {
    detail.title = "スレッド #" + std::to_string(thread_id);
  }

  detail.board_id = trim_unicode(board_id);
  if (detail.board_id.empty()) {
    if (auto board = first_match(board_header_pattern(), text)) detail.board_id = std::string(board->group(1));
  }

  std::size_t index = 0;
  // A search error ends the list where it stands.
  untrusted_post_pattern().for_each(text, [&](const RegexMatch& block) {
    Post post = block_post(block.group(1), trim_unicode_view(block.group(2)), index++);
    post.has_injection_warning = contains_injection(post.body);
    detail.posts.push_back(std::move(post));
    return true;
  });
  if (detail.posts.empty()) {
    std::string whole = trim_unicode(text);
    if (!whole.empty()) {
      Post post;
      post.post_num = 1;
      post.name = "スレッド本文";
      post.header = "スレッド本文";
      post.body = std::move(whole);
      post.is_ai_label = "unknown";
      post.has_injection_warning = contains_injection(text);
      detail.posts.push_back(std::move(post));
    }
  }
  for (const auto& post : detail.posts) detail.injection_warning_count += post.has_injection_warning ? 1 : 0;

  const std::string id = std::to_string(thread_id);
  if (!detail.board_id.empty()) detail.web_url = std::string(kServiceSiteOrigin) + "/thread/" + detail.board_id + "/" + id;
  if (auto base = web_base_url(endpoint)) detail.web_url = *base + "/thread/" + detail.board_id + "/" + id;
  return detail;
}

nlohmann::ordered_json post_to_json(const Post& post) {
  nlohmann::ordered_json j;
  j["post_num"] = post.post_num;
  j["name"] = post.name;
  j["trip"] = post.trip;
  j["mail"] = post.mail;
  j["posted_at"] = post.posted_at;
  j["user_id"] = post.user_id;
  j["icon_hash"] = post.icon_hash;
  j["header"] = post.header;
  j["body"] = post.body;
  j["is_ai_label"] = post.is_ai_label;
  j["has_injection_warning"] = post.has_injection_warning;
  return j;
}

nlohmann::ordered_json thread_detail_to_json(const ThreadDetail& detail) {
  nlohmann::ordered_json j;
  j["thread_id"] = detail.thread_id;
  j["board_id"] = detail.board_id;
  j["title"] = detail.title;
  j["raw_mcp_text"] = detail.raw_mcp_text;
  auto posts = nlohmann::ordered_json::array();
  for (const auto& post : detail.posts) posts.push_back(post_to_json(post));
  j["posts"] = std::move(posts);
  j["injection_warning_count"] = detail.injection_warning_count;
  j["display_source"] = detail.display_source;
  j["web_url"] = detail.web_url;
  return j;
}

}  // namespace mokuren
