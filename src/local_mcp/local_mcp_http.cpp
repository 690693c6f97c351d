#include "local_mcp/local_mcp_http.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

#include <array>
#include <vector>

#include "core/build_settings.h"
#include "core/text.h"

namespace mokuren {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Words of a line separated by runs of Unicode white space.
std::vector<std::string> split_at_white_space(std::string_view line) {
  std::vector<std::string> words;
  std::string current;
  for (char32_t c : decode_utf8(line)) {
    if (is_unicode_white_space(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current += encode_utf8(c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::vector<std::string_view> split_at_crlf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find("\r\n", start);
    if (pos == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, pos - start));
    start = pos + 2;
  }
}

const std::string* find_header(const HttpHeaderTable& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? nullptr : &it->second;
}

bool same_bytes(std::string_view a, std::string_view b) {
  // A token of another length is refused at once; equal lengths are compared
  // without an early exit so the time does not tell how much of it matched.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::size_t> find_head_end(std::string_view buffer) {
  if (buffer.size() < 4) return std::nullopt;
  auto pos = buffer.find("\r\n\r\n");
  if (pos == std::string_view::npos) return std::nullopt;
  return pos;
}

HttpRequestHead parse_http_request_head(std::string_view head_bytes) {
  HttpRequestHead head;
  const std::string text = to_valid_utf8(head_bytes);
  const auto lines = split_at_crlf(text);

  const auto words = split_at_white_space(lines.front());
  if (!words.empty()) {
    head.method = words[0];
    for (char& c : head.method) c = ascii_upper(c);
  }
  const std::string target = words.size() >= 2 ? words[1] : std::string("/");
  head.path = target.substr(0, target.find('?'));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = lines[i];
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lowercase(trim_unicode_view(line.substr(0, colon)));
    head.headers[std::move(name)] = trim_unicode(line.substr(colon + 1));
  }
  return head;
}

bool is_loopback_host(std::string_view host_value) {
  const std::string value = ascii_lowercase(host_value);
  std::string_view host = value;
  if (host.starts_with('[')) {
    host = host.substr(0, host.find(']'));
    while (host.starts_with('[')) host.remove_prefix(1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

bool is_loopback_origin(std::string_view origin_value) {
  static constexpr std::array<std::string_view, 3> kOrigins = {"http://127.0.0.1", "http://localhost",
                                                                "http://[::1]"};
  const std::string value = ascii_lowercase(origin_value);
  for (auto origin : kOrigins) {
    if (!std::string_view(value).starts_with(origin)) continue;
    std::string_view rest = std::string_view(value).substr(origin.size());
    if (rest.empty()) return true;
    if (rest.front() != ':' || rest.size() < 2) return false;
    rest.remove_prefix(1);
    for (char c : rest)
      if (!is_ascii_digit(c)) return false;
    return true;
  }
  return false;
}

bool is_local_mcp_path(std::string_view path) { return path == "/" || path == "/mcp"; }

std::optional<HttpAnswer> check_loopback_rules(const HttpRequestHead& head) {
  if (const auto* host = find_header(head.headers, "host"); host && !is_loopback_host(*host))
    return http_error_answer(403, "Forbidden Host header (loopback only)");
  if (const auto* origin = find_header(head.headers, "origin"); origin && !is_loopback_origin(*origin))
    return http_error_answer(403, "Forbidden Origin header (browser cross-origin requests are blocked)");
  if (!is_local_mcp_path(head.path)) return http_error_answer(404, "Not Found");
  return std::nullopt;
}

bool check_local_mcp_auth(const HttpHeaderTable& headers, std::string_view configured_token) {
  if (trim_unicode_view(configured_token).empty()) return false;
  if (headers.empty()) return false;
  if (const auto* auth = find_header(headers, "authorization")) {
    const std::string_view value = trim_unicode_view(*auth);
    if (value.size() >= 7 && (value.starts_with("Bearer ") || value.starts_with("bearer ")) &&
        same_bytes(trim_unicode_view(value.substr(7)), configured_token))
      return true;
  }
  if (const auto* token = find_header(headers, "x-local-mcp-token"))
    return same_bytes(*token, configured_token);
  return false;
}

bool accepts_event_stream(const HttpHeaderTable& headers) {
  const auto* accept = find_header(headers, "accept");
  if (!accept) return false;
  std::string_view rest = *accept;
  while (true) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    item = item.substr(0, item.find(';'));
    if (ascii_lowercase(trim_unicode_view(item)) == "text/event-stream") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

std::uint64_t declared_content_length(const HttpHeaderTable& headers) {
  const auto* header = find_header(headers, "content-length");
  if (!header) return 0;
  std::string_view digits = *header;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return 0;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

std::string http_error_body(std::string_view text) {
  nlohmann::json body = {{"error", std::string(text)}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

HttpAnswer http_error_answer(std::uint16_t status, std::string_view text) {
  return HttpAnswer{status, std::string(kJsonContentType), http_error_body(text)};
}

std::string_view http_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string format_http_response(std::uint16_t status, std::string_view content_type, std::string_view body) {
  std::string out;
  out.reserve(160 + content_type.size() + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += http_reason_phrase(status);
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::string local_mcp_unauthorized_body() {
  return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Unauthorized: Authorization: Bearer <local_mcp_token> is required"}})";
}

std::string local_mcp_parse_error_body() {
  return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid JSON"}})";
}

HttpAnswer local_mcp_unauthorized_answer() {
  return HttpAnswer{401, std::string(kJsonContentType), local_mcp_unauthorized_body()};
}

HttpAnswer local_mcp_parse_error_answer() {
  return HttpAnswer{400, std::string(kJsonUtf8ContentType), local_mcp_parse_error_body()};
}

HttpAnswer local_mcp_description_answer() {
  std::string body = R"x({"name":"mokuren-local-safe-mcp","protocol":"MCP Streamable HTTP (JSON-RPC 2.0)","version":")x";
  body += kProductVersion;
  body += "\"}";
  return HttpAnswer{200, std::string(kJsonUtf8ContentType), std::move(body)};
}

}  // namespace mokuren
