// The loopback server over real sockets: request bytes in, response bytes out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/secrets.h"
#include "local_mcp/local_mcp_http.h"
#include "local_mcp/local_mcp_token.h"
#include "support/dispatch_harness.h"
#include "support/local_mcp_harness.h"

namespace mokuren {
namespace {

using namespace std::chrono_literals;
using test::raw_exchange;
using test::RawPiece;

// Sends raw request bytes to a running server and compares the complete response, so the order of
// checks, the read limits and the timeouts are tested as a client meets them. The helpers build
// expected responses, and the fixture starts a server on a port of its own for each test and keeps
// the token that a request must carry. Requests are sent whole or in timed pieces, which decides
// how the server's reads are split. The last test starts servers under differing settings and
// inspects the shared state, log, event count and token store that a start leaves behind.
std::string response(std::uint16_t status, std::string_view type, std::string_view body) {
  return format_http_response(status, type, body);
}
// Refusals made before the JSON-RPC layer carry application/json without a charset, whereas that
// layer's answers name utf-8. A comparison of whole responses fails if the two are mixed up.
std::string refusal(std::uint16_t status, std::string_view text) {
  return response(status, "application/json", http_error_body(text));
}

// Written out byte for byte and not built with response(), so a mistake in the formatter cannot
// hide by appearing on both sides of the comparison. The length 99 counts the JSON text alone.
const std::string kDescription =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 99\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
    R"x({"name":"mokuren-local-safe-mcp","protocol":"MCP Streamable HTTP (JSON-RPC 2.0)","version":"1.1.1"})x";
// The keys start with jsonrpc, unlike the sorted keys of dispatched answers, because the
// comparison is with the exact text of a fixed body.
const std::string kUnauthorized =
    "HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 129\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32001,"message":"Unauthorized: Authorization: Bearer <local_mcp_token> is required"}})";
const std::string kParseError =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 89\r\n"
    "Cache-Control: no-store\r\nConnection: close\r\n\r\n"
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: invalid JSON"}})";
const std::string kPing = R"({"jsonrpc":"2.0","method":"ping","id":1})";
const std::string kPong =
    response(200, "application/json; charset=utf-8", R"({"id":1,"jsonrpc":"2.0","result":{}})");

// Gives each test a running server, its state and its token. The members' order matters: the
// credentials are constructed before SetUp starts the server and destroyed after it, since the
// server reads its token while it handles requests.
class LocalMcpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConfig config;
    // Port 0 lets the system choose a free port, so tests do not collide with each other or with a
    // running application. Clients ask the harness for the real number.
    config.local_mcp_port = 0;
    LocalMcpServerTimings timings;
    // Short enough that the idle connections end quickly, yet well above the pauses between pieces
    // in these tests, which add up to 100 ms at most in one request. Longer pauses could make the
    // server hang up in the middle of a request.
    timings.read_deadline = 400ms;
    server_ = std::make_unique<test::LocalMcpServerHarness>(test::make_test_state(config), timings);
    // Nothing after this can work without a listening server, so the setup stops here.
    ASSERT_TRUE(server_->running());
    token_ = read_local_mcp_token().value_or("");
    // An absent token was turned into an empty string above, so this check also reports a start
    // that stored none.
    ASSERT_EQ(token_.size(), 73u);
  }
  // The configuration is shared with the running server, so it is changed under the state's lock.
  // The guard is released on return, before the test sends its next request.
  void set_enabled(bool on) {
    auto guard = server_->state()->lock.lock_blocking();
    server_->state()->inner.config.local_mcp_enabled = on;
  }
  std::string exchange(std::string_view request) { return raw_exchange(server_->port(), request).received; }
  // The line brings its own line break, so a caller adds one more to end the head.
  std::string auth() const { return "Authorization: Bearer " + token_ + "\r\n"; }

  test::PrivateCredentials credentials_;
  std::unique_ptr<test::LocalMcpServerHarness> server_;
  std::string token_;
};

TEST_F(LocalMcpServerTest, AnswersByTheRulesInOrder) {
  struct Case {
    std::string name;
    std::string request;
    std::string expected;
  };
  const std::string host_refusal = refusal(403, "Forbidden Host header (loopback only)");
  const std::string origin_refusal =
      refusal(403, "Forbidden Origin header (browser cross-origin requests are blocked)");
  // Rows that break several rules show the order: host, origin, path, token, then method and body.
  // A wrong path without a token gives 404, and OPTIONS gives 401 without the token but 405 with
  // it. A missing or negative Content-Length counts as 0, so the ping after the head is not read
  // and the empty body is a parse error. In the last row the request line is empty, which yields
  // an empty method and the path "/", so the request gets as far as the method check.
  const std::vector<Case> cases = {
      {"description", "GET /mcp HTTP/1.1\r\nHost: 127.0.0.1:27272\r\n" + auth() + "\r\n", kDescription},
      {"root path", "GET / HTTP/1.1\r\n" + auth() + "\r\n", kDescription},
      {"query ignored", "GET /mcp?a=b HTTP/1.1\r\n" + auth() + "\r\n", kDescription},
      {"lower-case method", "get /mcp HTTP/1.1\r\nhost: LOCALHOST\r\n" + auth() + "\r\n", kDescription},
      {"header names any case", "GET /mcp HTTP/1.1\r\nAUTHORIZATION: bearer " + token_ + "\r\n\r\n", kDescription},
      {"x-local-mcp-token", "GET /mcp HTTP/1.1\r\nX-Local-Mcp-Token: " + token_ + "\r\n\r\n", kDescription},
      {"later authorization wins",
       "GET /mcp HTTP/1.1\r\nAuthorization: Bearer wrong\r\n" + auth() + "\r\n", kDescription},
      {"earlier authorization replaced",
       "GET /mcp HTTP/1.1\r\n" + auth() + "Authorization: Bearer wrong\r\n\r\n", kUnauthorized},
      {"capital scheme refused", "GET /mcp HTTP/1.1\r\nAuthorization: BEARER " + token_ + "\r\n\r\n",
       kUnauthorized},
      {"no token", "GET /mcp HTTP/1.1\r\nHost: localhost\r\n\r\n", kUnauthorized},
      {"foreign host first", "GET /nope HTTP/1.1\r\nHost: evil.example\r\n\r\n", host_refusal},
      {"host ::1 without brackets", "GET /mcp HTTP/1.1\r\nHost: ::1\r\n" + auth() + "\r\n", host_refusal},
      {"origin refused with token", "GET /mcp HTTP/1.1\r\nOrigin: null\r\n" + auth() + "\r\n", origin_refusal},
      {"https origin refused", "POST /mcp HTTP/1.1\r\nOrigin: https://localhost\r\n" + auth() + "\r\n",
       origin_refusal},
      {"loopback origin passes", "GET /mcp HTTP/1.1\r\nOrigin: http://localhost:5173\r\n" + auth() + "\r\n",
       kDescription},
      {"wrong path before token", "GET /mcp/ HTTP/1.1\r\n\r\n", refusal(404, "Not Found")},
      {"options without token", "OPTIONS /mcp HTTP/1.1\r\n\r\n", kUnauthorized},
      {"options with token", "OPTIONS /mcp HTTP/1.1\r\n" + auth() + "\r\n", refusal(405, "Method Not Allowed")},
      {"head method", "HEAD /mcp HTTP/1.1\r\n" + auth() + "\r\n", refusal(405, "Method Not Allowed")},
      {"stream asked without token", "GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\n\r\n", kUnauthorized},
      {"stream asked with token", "GET /mcp HTTP/1.1\r\nAccept: text/event-stream\r\n" + auth() + "\r\n",
       refusal(405, "Method Not Allowed")},
      {"ping", test::mcp_post_request(kPing, token_), kPong},
      {"notification", test::mcp_post_request(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", token_),
       response(202, "text/plain", "")},
      {"batch refused",
       test::mcp_post_request(R"([{"jsonrpc":"2.0","method":"ping","id":1}])", token_),
       response(400, "application/json; charset=utf-8",
                R"({"error":{"code":-32600,"message":"Invalid JSON-RPC 2.0 Request"},"id":null,"jsonrpc":"2.0"})")},
      {"no content-length", "POST /mcp HTTP/1.1\r\n" + auth() + "\r\n" + kPing, kParseError},
      {"negative length", "POST /mcp HTTP/1.1\r\nContent-Length: -5\r\n" + auth() + "\r\n" + kPing, kParseError},
      {"plus sign", "POST /mcp HTTP/1.1\r\nContent-Length: +" + std::to_string(kPing.size()) + "\r\n" + auth() +
                        "\r\n" + kPing,
       kPong},
      {"bytes after the body ignored",
       test::mcp_post_request(kPing, token_) + "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", kPong},
      {"declared too large", "POST /mcp HTTP/1.1\r\nContent-Length: 131073\r\n" + auth() + "\r\n",
       refusal(413, "Payload too large")},
      {"not json", test::mcp_post_request("{\"jsonrpc\":", token_), kParseError},
      {"too deep", test::mcp_post_request(std::string(129, '[') + std::string(129, ']'), token_), kParseError},
      {"empty request line", "\r\n" + auth() + "\r\n", refusal(405, "Method Not Allowed")},
  };
  // Each row opens a connection of its own, because the server closes after one answer.
  for (const auto& c : cases) EXPECT_EQ(exchange(c.request), c.expected) << c.name;
}

TEST_F(LocalMcpServerTest, SwitchedOffAfterPathBeforeToken) {
  set_enabled(false);
  const std::string off = refusal(503, "Local MCP is disabled in settings");
  // No token is sent, yet the answer is 503 and not 401, so the switch is looked at before the
  // token. The 404 and 403 below show that path and host still come earlier.
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\n\r\n"), off);
  EXPECT_EQ(exchange("POST /mcp HTTP/1.1\r\n" + auth() + "\r\n"), off);
  EXPECT_EQ(exchange("GET /other HTTP/1.1\r\n\r\n"), refusal(404, "Not Found"));
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\nHost: example.com\r\n\r\n"),
            refusal(403, "Forbidden Host header (loopback only)"));
  set_enabled(true);
  // Switching back on works on the same server, without a restart.
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\n" + auth() + "\r\n"), kDescription);
}

TEST_F(LocalMcpServerTest, BodyLimits) {
  // Exactly the limit is read and parsed: a ping padded with white space.
  std::string padded = kPing + std::string(kLocalMcpMaxBody - kPing.size(), ' ');
  // Spaces after the JSON text are legal, so the body can be filled to exactly the limit and still
  // be a valid ping.
  EXPECT_EQ(exchange(test::mcp_post_request(padded, token_)), kPong);
  // A body cut short by the client's close of its sending side is parsed as far as it came.
  const std::string declared = "POST /mcp HTTP/1.1\r\nContent-Length: 500\r\n" + auth() + "\r\n";
  // The final argument closes the client's sending side. Of the 500 bytes declared 20 arrive, and
  // they are the beginning of a JSON text, hence a parse error and not a silent close.
  EXPECT_EQ(raw_exchange(server_->port(), {RawPiece{declared + kPing.substr(0, 20)}}, true).received, kParseError);
  // The 40 bytes of the ping are complete JSON, so the request is answered although the declared
  // length was never reached.
  EXPECT_EQ(raw_exchange(server_->port(), {RawPiece{declared + kPing}}, true).received, kPong);
  // A body that arrives complete in later reads.
  auto later = raw_exchange(server_->port(), {RawPiece{"POST /mcp HTTP/1.1\r\nContent-Length: " +
                                                           std::to_string(kPing.size()) + "\r\n" + auth() + "\r\n",
                                                       50ms},
                                              RawPiece{kPing.substr(0, 10), 50ms}, RawPiece{kPing.substr(10)}});
  // The pauses make the head, the first 10 bytes and the rest arrive separately, so the server has
  // to keep collecting until the declared length is there.
  EXPECT_EQ(later.received, kPong);
  // The answer to a body declared too large reaches the client although it keeps sending.
  auto big = raw_exchange(server_->port(), {RawPiece{"POST /mcp HTTP/1.1\r\nContent-Length: 200000\r\n" + auth() +
                                                     "\r\n" + std::string(200000, 'x')}});
  // Closing a TCP socket while received bytes are still unread can reset the connection and
  // destroy an answer on its way. Getting the full 413 here shows that the server deals with the
  // remaining input before it closes.
  EXPECT_EQ(big.received, refusal(413, "Payload too large"));
}

TEST_F(LocalMcpServerTest, HeadReading) {
  // A head split across reads.
  auto split = raw_exchange(server_->port(), {RawPiece{"GET /mcp HTTP/1.1\r", 30ms},
                                              RawPiece{"\n" + auth() + "\r", 30ms}, RawPiece{"\n"}});
  // The cuts fall inside the line break pairs, so the blank line is complete only when the last
  // byte arrives. A search confined to the newest piece would miss it.
  EXPECT_EQ(split.received, kDescription);
  // More than 16384 bytes without an end of head.
  auto over = raw_exchange(server_->port(), "GET /mcp HTTP/1.1\r\nX: " + std::string(16385, 'a'));
  // The request line and "X: " add 22 bytes to the 16385 of padding, which makes 16407 bytes with
  // no blank line among them.
  EXPECT_EQ(over.received, refusal(431, "Headers too large"));
  // An end of head that arrives in the read crossing 16384 bytes is accepted.
  std::string head = "GET /mcp HTTP/1.1\r\n" + auth() + "X-Pad: ";
  // Pads the head to exactly 16380 bytes, whatever the length of the token line.
  head += std::string(16380 - head.size(), 'p');
  // The pause lets the server take in the 16380 bytes first. The next 8 bytes bring the total to
  // 16388, past the limit, but they contain the blank line, so it has to be looked for before the
  // size is judged.
  auto crossing = raw_exchange(server_->port(), {RawPiece{head, 100ms}, RawPiece{"pppp\r\n\r\n"}});
  EXPECT_EQ(crossing.received, kDescription);
}

TEST_F(LocalMcpServerTest, ClosesWithoutAnswer) {
  // Idle from the start, idle in the middle of the head, and idle in the body.
  for (const std::vector<RawPiece>& pieces :
       {std::vector<RawPiece>{}, std::vector<RawPiece>{RawPiece{"GET /mcp HTTP/1.1\r\n"}},
        std::vector<RawPiece>{RawPiece{"POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n" + auth() + "\r\n{"}}}) {
    // The client keeps its sending side open and is willing to wait 5 s, so an end within 3 s has
    // to come from the server's 400 ms deadline.
    auto idle = raw_exchange(server_->port(), pieces, false, 5s);
    EXPECT_TRUE(idle.closed);
    EXPECT_EQ(idle.received, "");
    EXPECT_LT(idle.elapsed, 3s);
  }
  // The end of the stream before the head is complete.
  auto ended = raw_exchange(server_->port(), {RawPiece{"GET /mcp HTTP/1.1\r\n" + auth()}}, true);
  EXPECT_TRUE(ended.closed);
  EXPECT_EQ(ended.received, "");
}

TEST_F(LocalMcpServerTest, TokenIsReadForEveryRequest) {
  const std::string old_token = token_;
  auto info = server_->run(regenerate_local_mcp_token(server_->state(), server_->app()));
  // The new token is read through info further down, so a failed renewal has to stop the test
  // here.
  ASSERT_TRUE(info.ok());
  // auth() still uses the token from SetUp, which the renewal has just made invalid. The member is
  // replaced on the next line, and the same call then succeeds.
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\n" + auth() + "\r\n"), kUnauthorized);
  token_ = info->local_token;
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\n" + auth() + "\r\n"), kDescription);
  // The environment's token wins while it is set.
  ::setenv("LOCAL_MCP_MKR_TOKEN", "  from-env  ", 1);
  // The stored token is valid but is not consulted while the variable is set. The variable belongs
  // to the whole process, so it has to be removed again before the checks that follow.
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\n" + auth() + "\r\n"), kUnauthorized);
  // The value was set with spaces around it and matches without them, so it is trimmed when read.
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\nx-local-mcp-token: from-env\r\n\r\n"), kDescription);
  ::unsetenv("LOCAL_MCP_MKR_TOKEN");
  // Without any token nothing is admitted.
  ASSERT_TRUE(write_secret("local_mcp_token", "").ok());
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\n" + auth() + "\r\n"), kUnauthorized);
  // An empty header equals the empty stored token, and it must still be refused.
  EXPECT_EQ(exchange("GET /mcp HTTP/1.1\r\nx-local-mcp-token: \r\n\r\n"), kUnauthorized);
  (void)old_token;
}

TEST_F(LocalMcpServerTest, ServesConnectionsInParallel) {
  // A client that holds its connection open does not hold up the others.
  std::thread slow([&] { raw_exchange(server_->port(), {RawPiece{"GET /mcp HTTP/1.1\r\n"}}, false, 2s); });
  std::vector<std::thread> clients;
  // The clients run on threads of their own, so they count successes in an atomic and leave the
  // check to the main thread after the joins.
  std::atomic<int> good{0};
  for (int i = 0; i < 16; ++i)
    clients.emplace_back([&] {
      if (raw_exchange(server_->port(), test::mcp_post_request(kPing, token_)).received == kPong) ++good;
    });
  // The count is final only after these joins. The slow thread has to be joined as well, since
  // destroying a joinable std::thread ends the program.
  for (auto& t : clients) t.join();
  slow.join();
  EXPECT_EQ(good.load(), 16);
}

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  // The address was zeroed, so the port is 0 and the system assigns one during the bind.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), size), 0);
  // Writes the assigned port back into addr; without it the function would return 0.
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Tells whether something listens on the loopback port by trying a real connection. A port without
// a listener refuses at once, so the check does not wait for a timeout.
bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

TEST(LocalMcpServerStart, RecordsEachOutcome) {
  test::PrivateCredentials credentials;
  // Listening: running, the port recorded, a "success" entry, a token created.
  AppConfig config;
  config.local_mcp_port = 0;
  test::LocalMcpServerHarness first(test::make_test_state(config));
  ASSERT_TRUE(first.running());
  // This server stays up until the test ends, so its port serves as the occupied one in the "port
  // taken" case.
  const auto port = first.port();
  {
    // The inner block releases the lock before the later checks.
    auto guard = first.state()->lock.lock_blocking();
    // Guards the call to front(), which must not be made on an empty log.
    ASSERT_EQ(first.state()->inner.logs.size(), 1u);
    const auto& entry = first.state()->inner.logs.front();
    EXPECT_EQ(entry.level, "success");
    EXPECT_EQ(entry.category, "local_mcp");
    // The message has to name the port actually bound, not the configured 0.
    EXPECT_EQ(entry.message, "ローカルMCPサーバーを http://127.0.0.1:" + std::to_string(port) +
                                 "/mcp で起動しました（127.0.0.1専用・Bearer認証有効）");
    EXPECT_FALSE(first.state()->inner.local_mcp_last_error);
  }
  // The one log entry is matched by one event to the application; the loop below checks the same
  // pairing for starts that fail.
  EXPECT_EQ(first.event_count(), 1u);
  EXPECT_EQ(read_secret("local_mcp_token").value_or("").size(), 73u);

  // The outcomes that do not listen, each with a store of its own.
  const auto read_only = std::make_shared<test::ReadOnlyCredentialStore>();
  set_credential_store(read_only);
  // Provokes the store's own error and keeps its text, so the expected message follows the store's
  // wording.
  const std::string store_refusal = write_secret("local_mcp_token", "x").error();
  const std::uint16_t idle_port = free_port();
  // One way for a start not to listen, with the traces it should leave. An empty error means that
  // nothing went wrong, as when the server is switched off.
  struct Case {
    std::string name;
    bool enabled;
    std::uint16_t port;
    std::shared_ptr<CredentialStore> store;
    std::optional<std::string> error;
    bool warn_logged;  // the error also as a "warn" entry
    bool token_stored;
  };
  // A token failure is recorded as the last error but not logged, while a failed bind is both. The
  // occupied port still leaves a stored token, so the token is made before the bind is tried. The
  // system's own message for EADDRINUSE is used because its wording depends on the platform.
  const std::vector<Case> cases = {
      {"switched off", false, idle_port, make_memory_credential_store(), std::nullopt, false, false},
      {"token cannot be stored", true, idle_port, read_only, "ローカル認証トークン初期化失敗: " + store_refusal, false,
       false},
      {"port taken", true, port, make_memory_credential_store(),
       "ローカルMCP待受失敗 (127.0.0.1:" + std::to_string(port) +
           "): " + std::error_code(EADDRINUSE, std::system_category()).message(),
       true, true},
  };
  for (const auto& c : cases) {
    // The store is installed before the server starts, since the start is what creates the token.
    // The rows use separate stores, so a token from one cannot pass for another's.
    set_credential_store(c.store);
    AppConfig settings;
    settings.local_mcp_enabled = c.enabled;
    settings.local_mcp_port = c.port;
    test::LocalMcpServerHarness server(test::make_test_state(settings));
    // These rows expect nothing to be running, which cannot be waited for, so the start is given a
    // moment to show any late effect.
    std::this_thread::sleep_for(50ms);
    {
      auto guard = server.state()->lock.lock_blocking();
      const auto& inner = server.state()->inner;
      EXPECT_FALSE(inner.local_mcp_running) << c.name;
      EXPECT_EQ(inner.local_mcp_last_error, c.error) << c.name;
      // The log count is checked before front() is used, and it also shows that no success entry
      // was written.
      ASSERT_EQ(inner.logs.size(), c.warn_logged ? 1u : 0u) << c.name;
      if (c.warn_logged) {
        EXPECT_EQ(inner.logs.front().level, "warn") << c.name;
        EXPECT_EQ(inner.logs.front().category, "local_mcp") << c.name;
        EXPECT_EQ(inner.logs.front().message, c.error) << c.name;
      }
    }
    EXPECT_EQ(server.event_count(), c.warn_logged ? 1u : 0u) << c.name;
    EXPECT_EQ(read_secret("local_mcp_token").has_value(), c.token_stored) << c.name;
    // The occupied port is left out, because the first server is still accepting connections
    // there.
    if (c.port == idle_port) {
      EXPECT_FALSE(accepts_connections(idle_port)) << c.name;
    }
  }
}

}  // namespace
}  // namespace mokuren
