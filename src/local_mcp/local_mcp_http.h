#pragma once
// The loopback server's HTTP rules as plain functions: the request-head parser,
// the admission rules (Host, Origin, path, token), the declared body length and
// the exact bytes of a response. The socket loop (local_mcp_server.cpp) only
// reads, limits and writes around them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mokuren {

inline constexpr std::size_t kLocalMcpReadChunk = 2048;
inline constexpr std::size_t kLocalMcpHeadReserve = 4096;
inline constexpr std::size_t kLocalMcpMaxHead = 16384;
inline constexpr std::size_t kLocalMcpMaxBody = 131072;

// Header names lower case, one value per name (the later line wins).
using HttpHeaderTable = std::map<std::string, std::string>;

struct HttpRequestHead {
  std::string method;  // upper-case ASCII letters; empty when the line holds no word
  std::string path;    // target up to its first "?"
  HttpHeaderTable headers;
};

struct HttpAnswer {
  std::uint16_t status = 200;
  std::string content_type;
  std::string body;
  bool operator==(const HttpAnswer&) const = default;
};

// Position of the first CR LF CR LF in the buffer, searching from its start.
std::optional<std::size_t> find_head_end(std::string_view buffer);

// Parses everything before CR LF CR LF. Never fails: a malformed head gives
// empty or default fields that the admission rules then judge.
HttpRequestHead parse_http_request_head(std::string_view head);

bool is_loopback_host(std::string_view host_value);
bool is_loopback_origin(std::string_view origin_value);
bool is_local_mcp_path(std::string_view path);

// The Host, Origin and path rules in that order: the refusal of the first that
// refuses, or nothing when all three pass.
std::optional<HttpAnswer> check_loopback_rules(const HttpRequestHead& head);

// Whether the request carries the configured token (bearer or x-local-mcp-token).
// The comparison takes the same time whatever bytes differ.
bool check_local_mcp_auth(const HttpHeaderTable& headers, std::string_view configured_token);

// Whether the Accept header lists text/event-stream (a client asking for a stream).
bool accepts_event_stream(const HttpHeaderTable& headers);

// The declared body length: unsigned decimal with an optional "+"; anything
// else, a missing header included, is 0.
std::uint64_t declared_content_length(const HttpHeaderTable& headers);

// {"error":T}
std::string http_error_body(std::string_view text);
HttpAnswer http_error_answer(std::uint16_t status, std::string_view text);

std::string_view http_reason_phrase(std::uint16_t status);
// The whole response: status line, the four headers, a blank line, the body.
std::string format_http_response(std::uint16_t status, std::string_view content_type, std::string_view body);

// Fixed answers of the transport.
inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kJsonUtf8ContentType = "application/json; charset=utf-8";
HttpAnswer local_mcp_unauthorized_answer();
HttpAnswer local_mcp_parse_error_answer();
HttpAnswer local_mcp_description_answer();
// The JSON-RPC error bodies of the transport, members in the order jsonrpc, id, error.
std::string local_mcp_unauthorized_body();
std::string local_mcp_parse_error_body();

}  // namespace mokuren
