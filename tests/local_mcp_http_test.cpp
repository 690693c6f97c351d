// The loopback server's HTTP rules, without sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_mcp/local_mcp_http.h"

namespace mokuren {
namespace {

// Runs the server's request parsing, admission rules and answer formatting on literal strings, so
// a failing row points at one function and not at socket timing. The functions build on each other
// in the order a request meets them: the head is located, parsed into a method, a path and a
// header table, and that result is checked for loopback use, token, stream request and body
// length. Most tests are a table of cases looped over with EXPECT, so one bad row does not hide
// the others. The expected answers are exact values, because clients see these bytes.
TEST(LocalMcpHead, FindsTheFirstBlankLine) {
  struct Case {
    std::string buffer;
    std::optional<std::size_t> expected;
  };
  // The result is the offset where the blank line's four bytes begin, so it is also the head's
  // length: "GET / HTTP/1.1" has 14 characters and gives 14. Adding a line break and "Host: a"
  // gives 14 + 2 + 7 = 23, and the second blank line in that body is not considered. An offset of
  // 0 is a found, empty head, which differs from nullopt.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"\r\n\r", std::nullopt},
      {"\r\n\r\n", 0},
      {"GET / HTTP/1.1\r\n\r\n", 14},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody\r\n\r\n", 23},
      {"GET / HTTP/1.1\n\nHost: a\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_head_end(c.buffer), c.expected) << c.buffer;
}

TEST(LocalMcpHead, ParsesRequestLine) {
  struct Case {
    std::string head;
    std::string method;
    std::string path;
  };
  // Words are split on runs of white space and anything after the path is ignored, so a missing
  // version does no harm. A missing path becomes "/", but "?only" is a path word whose query is
  // cut away, which leaves "" and not "/".
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1", "GET", "/"},
      {"post /mcp HTTP/1.1", "POST", "/mcp"},
      {"pOsT /mcp", "POST", "/mcp"},
      {"GET", "GET", "/"},
      {"", "", "/"},
      {"   ", "", "/"},
      {"GET /mcp?x=1&y=?2 HTTP/1.1", "GET", "/mcp"},
      {"GET ?only HTTP/1.1", "GET", ""},
      {"  GET \t  /mcp   HTTP/1.1  extra", "GET", "/mcp"},
      // Unicode white space (ideographic space, no-break space) separates words too.
      {"GET\u3000/mcp\u00a0HTTP/1.1", "GET", "/mcp"},
      // Only ASCII letters change case.
      {"g\u00e9t /", "G\u00e9T", "/"},
      // Invalid bytes become U+FFFD.
      {"GET /\xff HTTP/1.1", "GET", "/\xEF\xBF\xBD"},
      // A line feed alone does not end the request line.
      {"GET /mcp\nHost: x", "GET", "/mcp"},
  };
  for (const auto& c : cases) {
    auto head = parse_http_request_head(c.head);
    EXPECT_EQ(head.method, c.method) << c.head;
    EXPECT_EQ(head.path, c.path) << c.head;
  }
}

TEST(LocalMcpHead, ParsesHeaderLines) {
  // The input has no closing blank line, because the parser is given the head without its end
  // marker.
  auto head = parse_http_request_head(
      "POST /mcp HTTP/1.1\r\n"
      "HOST:  127.0.0.1:27272 \r\n"
      "no colon here\r\n"
      "Authorization: Bearer first\r\n"
      "authorization: Bearer second\r\n"
      "  X-Local-MCP-Token : a:b:c\r\n"
      "Empty:\r\n"
      ": nameless\r\n"
      "Folded: one\ntwo");
  // Comparing the whole table also proves that the line without a colon leaves no entry. Names are
  // trimmed and lower-cased, and the split is at the first colon, so "a:b:c" stays whole. Of two
  // equal names the later value stays.
  const HttpHeaderTable expected = {
      {"host", "127.0.0.1:27272"},
      {"authorization", "Bearer second"},
      {"x-local-mcp-token", "a:b:c"},
      {"empty", ""},
      {"", "nameless"},
      {"folded", "one\ntwo"},
  };
  EXPECT_EQ(head.headers, expected);
}

TEST(LocalMcpAdmission, HostRule) {
  struct Case {
    std::string value;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},        {"127.0.0.1:80", true},        {"localhost", true},
      {"LOCALHOST:27272", true},  {"LocalHost", true},           {"[::1]:27272", true},
      {"[::1]", true},            {"[[::1]", true},              {"[::1", true},
      {"::1", false},             {"", false},                   {"example.com", false},
      {"localhost.evil", false},  {"127.0.0.10", false},         {"127.0.0.1.nip.io", false},
      {"[::2]:80", false},        {"localhostx:1", false},       {"0.0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.value), c.passes) << c.value;
}

TEST(LocalMcpAdmission, OriginRule) {
  struct Case {
    std::string value;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1", true},
      {"http://localhost:3000", true},
      {"HTTP://LOCALHOST:3000", true},
      {"http://[::1]", true},
      {"http://[::1]:8080", true},
      {"https://localhost", false},
      {"https://127.0.0.1:443", false},
      {"null", false},
      {"", false},
      {"http://localhost:", false},
      {"http://localhost:80a", false},
      {"http://localhost/", false},
      {"http://localhost:80/path", false},
      {"http://localhost.evil.com", false},
      {"http://127.0.0.1.nip.io", false},
      {"http://127.0.0.10", false},
      {"http://[::1]x", false},
      {"http://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_origin(c.value), c.passes) << c.value;
}

TEST(LocalMcpAdmission, RulesApplyInOrder) {
  const auto host = http_error_answer(403, "Forbidden Host header (loopback only)");
  const auto origin =
      http_error_answer(403, "Forbidden Origin header (browser cross-origin requests are blocked)");
  const auto not_found = http_error_answer(404, "Not Found");
  struct Case {
    std::string head;
    std::optional<HttpAnswer> expected;
  };
  // The first three rows start with three broken rules and mend one at a time, so the answer moves
  // from host to origin to path. Absent Host and Origin headers pass, as "GET /mcp" shows. The
  // path is compared exactly, so "/MCP" and "/mcp/" are not found. A nullopt means that no rule
  // refused.
  const std::vector<Case> cases = {
      {"GET /nope\r\nHost: evil.com\r\nOrigin: null", host},
      {"GET /nope\r\nHost: localhost\r\nOrigin: null", origin},
      {"GET /nope\r\nHost: localhost\r\nOrigin: http://localhost", not_found},
      {"GET /mcp/\r\nHost: localhost", not_found},
      {"GET /MCP", not_found},
      {"GET /mcp", std::nullopt},
      {"GET /", std::nullopt},
      {"POST /mcp?session=1\r\nHost: [::1]:1\r\nOrigin: http://[::1]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_loopback_rules(parse_http_request_head(c.head)), c.expected) << c.head;
}

TEST(LocalMcpAdmission, TokenRule) {
  const std::string token = "mkrlocal_secret";
  struct Case {
    HttpHeaderTable headers;
    std::string configured;
    bool admitted;
  };
  // The scheme is accepted in two spellings, "Bearer" and "bearer", and spaces around the token
  // are dropped. The x-local-mcp-token header carries the bare token, so a "Bearer " prefix there
  // makes it a wrong value. Names are in lower case because that is how the parser stores them.
  const std::vector<Case> cases = {
      {{{"authorization", "Bearer mkrlocal_secret"}}, token, true},
      {{{"authorization", "bearer mkrlocal_secret"}}, token, true},
      {{{"authorization", "Bearer    mkrlocal_secret  "}}, token, true},
      {{{"authorization", "BEARER mkrlocal_secret"}}, token, false},
      {{{"authorization", "Basic mkrlocal_secret"}}, token, false},
      {{{"authorization", "Bearer mkrlocal_secreT"}}, token, false},
      {{{"authorization", "Bearer mkrlocal_secret2"}}, token, false},
      {{{"authorization", "Bearer"}}, token, false},
      {{{"authorization", "mkrlocal_secret"}}, token, false},
      {{{"x-local-mcp-token", "mkrlocal_secret"}}, token, true},
      {{{"x-local-mcp-token", "Bearer mkrlocal_secret"}}, token, false},
      // A wrong scheme still passes with a correct second header.
      {{{"authorization", "BEARER mkrlocal_secret"}, {"x-local-mcp-token", "mkrlocal_secret"}}, token, true},
      {{{"authorization", "Bearer wrong"}, {"x-local-mcp-token", "mkrlocal_secret"}}, token, true},
      {{{"host", "localhost"}}, token, false},
      {{}, token, false},
      // Without a configured token nothing is admitted, an empty header included.
      {{{"authorization", "Bearer "}}, "", false},
      {{{"x-local-mcp-token", ""}}, "", false},
      {{{"x-local-mcp-token", "  "}}, "  ", false},
  };
  for (const auto& c : cases) {
    // The header table is flattened to text so that a failure message tells which row broke.
    std::string shown;
    for (const auto& [k, v] : c.headers) shown += k + "=" + v + "; ";
    EXPECT_EQ(check_local_mcp_auth(c.headers, c.configured), c.admitted) << shown << " token=" << c.configured;
  }
}

TEST(LocalMcpAdmission, EventStreamAccept) {
  struct Case {
    std::string accept;
    bool stream;
  };
  // The list is split at commas, parameters such as ";q=0.9" are ignored and letter case does not
  // count. A wildcard is not taken as a request for a stream.
  const std::vector<Case> cases = {
      {"text/event-stream", true},
      {"application/json, text/event-stream", true},
      {"TEXT/Event-Stream;q=0.9", true},
      {"application/json", false},
      {"*/*", false},
      {"text/event-streams", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_event_stream({{"accept", c.accept}}), c.stream) << c.accept;
  EXPECT_FALSE(accepts_event_stream({}));
}

TEST(LocalMcpBody, DeclaredLength) {
  struct Case {
    std::string value;
    std::uint64_t length;
  };
  // One leading plus sign and leading zeros are allowed. The largest 64-bit value is read exactly,
  // while one more overflows and gives 0, the same result as malformed text. A caller therefore
  // cannot tell a bad length from an empty body.
  const std::vector<Case> cases = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"0042", 42},
      {"131073", 131073},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 0},
      {"-5", 0},
      {"", 0},
      {"+", 0},
      {"++1", 0},
      {"12a", 0},
      {"1 2", 0},
      {"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(declared_content_length({{"content-length", c.value}}), c.length) << c.value;
  EXPECT_EQ(declared_content_length({}), 0u);
}

TEST(LocalMcpResponse, ExactBytes) {
  // The 21 is the byte count of the JSON body: 9 for the opening brace, key and colon, 11 for the
  // quoted text and 1 for the closing brace.
  EXPECT_EQ(format_http_response(404, "application/json", http_error_body("Not Found")),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"Not Found\"}");
  // An empty body still gets a Content-Length line, so the client knows that nothing follows.
  EXPECT_EQ(format_http_response(202, "text/plain", ""),
            "HTTP/1.1 202 Accepted\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  // Lengths count bytes.
  EXPECT_NE(format_http_response(200, "x", "\u3042").find("Content-Length: 3\r\n"), std::string::npos);
}

TEST(LocalMcpResponse, ReasonPhrases) {
  // Statuses outside the known list share the phrase "Error", as 500 and 204 show.
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {200, "OK"},           {202, "Accepted"},           {400, "Bad Request"},
      {401, "Unauthorized"}, {403, "Forbidden"},          {404, "Not Found"},
      {405, "Method Not Allowed"}, {413, "Payload Too Large"}, {431, "Request Header Fields Too Large"},
      {503, "Service Unavailable"}, {500, "Error"},       {204, "Error"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(http_reason_phrase(status), phrase) << status;
}

TEST(LocalMcpResponse, FixedBodies) {
  // These sizes appear again as literal Content-Length values in the socket tests, so a change of
  // wording has to be made in both places.
  EXPECT_EQ(http_error_body("Not Found").size(), 21u);
  EXPECT_EQ(local_mcp_unauthorized_body().size(), 129u);
  EXPECT_EQ(local_mcp_parse_error_body().size(), 89u);
  // The raw string needs the delimiter x because the text itself contains a closing parenthesis
  // followed by a quote, which would otherwise end the literal.
  EXPECT_EQ(local_mcp_description_answer().body,
            R"x({"name":"mokuren-local-safe-mcp","protocol":"MCP Streamable HTTP (JSON-RPC 2.0)","version":"1.1.1"})x");
  // The two error answers differ in content type: the parse error names a charset and the token
  // refusal does not.
  EXPECT_EQ(local_mcp_unauthorized_answer().content_type, "application/json");
  EXPECT_EQ(local_mcp_parse_error_answer().content_type, "application/json; charset=utf-8");
}

}  // namespace
}  // namespace mokuren
