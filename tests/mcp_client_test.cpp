/*
 * Sends tool calls to a board service over JSON-RPC and checks both the exact request and the way
 * each answer is turned into text or an error. A call first has its token and endpoint judged,
 * then goes through the HTTP client, and the answer is read as JSON before its error member, its
 * status and its isError flag are weighed. The line parsers turn the successful text into boards
 * and threads. Most tests run against a fake service that records requests, so a refusal can be
 * proved by the absence of a request. The last ones check record serialization and the settings of
 * the two real clients.
 */
#include "core/mcp_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/build_settings.h"
#include "core/text.h"
#include "support/fake_board_service.h"
#include "support/run_task.h"

namespace mokuren {
namespace {

using namespace std::chrono_literals;
using test::FakeBoardService;
using test::FakeResponse;
using test::run_task;

constexpr const char* kNoToken =
    "MCPトークンが設定されていません。「設定」タブでMokurenのMCPトークンを保存してください。";

nlohmann::json J(const char* text) { return nlohmann::json::parse(text); }

// Uses the redirect rules and user agent that BoardClients expects of the MCP client, but with 5
// seconds instead of 30 so that a hanging test ends sooner.
HttpClientOptions board_options(std::chrono::milliseconds timeout = 5s) {
  HttpClientOptions o;
  o.timeout = timeout;
  o.follow_redirects = true;
  o.max_redirects = 10;
  o.user_agent = product_user_agent();
  return o;
}

class CallToolTest : public ::testing::Test {
 protected:
  Result<std::string> call(const std::string& token = "secret-token", const std::string& tool = "list_boards",
                           const nlohmann::json& args = nlohmann::json::object()) {
    // call_tool works on a reference to the client. run_task hands back the finished result, so
    // the client only has to live until this line returns.
    return run_task(runtime, call_tool(*client, service.mcp_endpoint(), token, tool, args));
  }
  // Folds both outcomes into one string for the tables. The "(ok) " mark is needed because a
  // failure can have an empty text: isError without content gives "", while an empty success gives
  // "(ok) ".
  std::string error_of(const Result<std::string>& r) { return r.ok() ? "(ok) " + r.value() : r.error(); }

  Runtime runtime{2};
  FakeBoardService service;
  // Held by pointer so that a test can put in a client with other options, as the timeout test
  // does.
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>(board_options());
};

TEST_F(CallToolTest, SendsCompactSortedBodyAndHeadersInOrder) {
  service.set_tool_text("list_threads", "thread_id=1 | (2) | t");
  // The keys are given out of order at both levels, to show that the body is sorted all the way
  // down. The spaces in " news " must survive, since arguments are passed on untrimmed.
  nlohmann::json args = {{"z", 1}, {"board_id", " news "}, {"a", {{"y", 2}, {"b", "ニュース"}}}};
  // The request id is the current time in milliseconds, so it cannot be fixed in advance. The two
  // clock readings enclose it.
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The token is trimmed before use, including the ideographic space in front and the tab at the
  // end.
  auto r = call(" \u3000secret-token\t", "list_threads", args);
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "thread_id=1 | (2) | t");

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/mcp");
  auto id = req.json().at("id");
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_GE(id.get<std::int64_t>(), before);
  EXPECT_LE(id.get<std::int64_t>(), after);
  EXPECT_EQ(req.body, "{\"id\":" + std::to_string(id.get<std::int64_t>()) +
                          ",\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":"
                          "{\"a\":{\"b\":\"ニュース\",\"y\":2},\"board_id\":\" news \",\"z\":1},"
                          "\"name\":\"list_threads\"}}");

  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("Authorization"), "Bearer secret-token");
  EXPECT_EQ(req.header("User-Agent"), std::string("MokurenAIClient/1.1 (+") + kServiceSiteOrigin + ")");
  // An Expect header would make the client wait for the server's go-ahead before sending the body.
  EXPECT_FALSE(req.has_header("Expect"));
  // The three headers go out in this order.
  std::vector<std::string> order;
  // Other headers, such as Host, are skipped, so where the client places them does not matter.
  for (const auto& [name, value] : req.headers)
    if (name == "Content-Type" || name == "Accept" || name == "Authorization") order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"Content-Type", "Accept", "Authorization"}));
}

TEST_F(CallToolTest, WrongTokenIsTheServiceRefusal) {
  service.require_token("right");
  EXPECT_EQ(error_of(call("wrong")), "MCPエラー (401 Unauthorized): Unauthorized");
  // The service requires "right" exactly, so this passes only because the spaces are removed
  // before sending.
  EXPECT_TRUE(call(" right ").ok());
}

TEST_F(CallToolTest, BlankTokenSendsNothing) {
  // Blank is meant in the Unicode sense: the ideographic space and the line separator U+2028 count
  // as well as tab and newline.
  for (const char* token : {"", "   ", "\u3000\t\n", "\u2028"}) {
    auto r = call(token);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kNoToken);
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(CallToolTest, JudgesEveryKindOfAnswer) {
  // The page mixes one-byte and three-byte characters around the cut. 12 + 50 + 6 characters come
  // before the y's, so 160 characters keep 92 of them, whereas 160 bytes would keep 80.
  const std::string long_page = "<html><body>" + std::string(50, 'x') + std::string("ゲートウェイ") +
                                std::string(200, 'y') + "</body></html>";
  struct Case {
    const char* name;
    FakeResponse response;
    std::string expected;  // error text, or "(ok) " + success text
  };
  // The answer is judged in a fixed order. A body that is not JSON is reported first, whatever the
  // status. Then an error member decides, even when it is null, stands beside a result or comes
  // with status 200. Next comes a status outside success, which wins over isError. Last, isError
  // with the boolean true turns the collected text into the error. What remains is a success,
  // possibly with empty text.
  std::vector<Case> cases = {
      {"error member with message on 200", FakeResponse::rpc_error(1, -32000, "M"), "MCPエラー (200 OK): M"},
      {"error member null", FakeResponse::json(J(R"({"jsonrpc":"2.0","id":1,"error":null})")),
       "MCPエラー (200 OK): 不明なJSON-RPCエラー"},
      {"error member without message",
       FakeResponse::json(J(R"({"error":{"code":1},"result":{"content":[{"text":"x"}]}})")),
       "MCPエラー (200 OK): 不明なJSON-RPCエラー"},
      {"error message not a string", FakeResponse::json(J(R"({"error":{"message":5}})")),
       "MCPエラー (200 OK): 不明なJSON-RPCエラー"},
      {"error member on 401", FakeResponse::rpc_error(1, -32001, "Unauthorized", 401),
       "MCPエラー (401 Unauthorized): Unauthorized"},
      {"500 with JSON, no error", FakeResponse::json(J(R"({"result":null})"), 500), "HTTP 500 Internal Server Error エラー"},
      {"unknown status code", FakeResponse::json(nlohmann::json::object(), 599), "HTTP 599 <unknown status code> エラー"},
      {"502 HTML page", FakeResponse::text(long_page, 502, "text/html"),
       "HTTP 502 Bad Gateway: JSON以外の応答を受信 (" + take_scalars(long_page, 160) + ")"},
      {"200 not JSON", FakeResponse::text("hello", 200), "HTTP 200 OK: JSON以外の応答を受信 (hello)"},
      {"invalid UTF-8 is replaced", FakeResponse::text("a\xff" "b", 200),
       "HTTP 200 OK: JSON以外の応答を受信 (a\xEF\xBF\xBD" "b)"},
      {"empty body", FakeResponse::text("", 204), "HTTP 204 No Content: JSON以外の応答を受信 ()"},
      {"trailing garbage after JSON", FakeResponse::text("{} x", 200), "HTTP 200 OK: JSON以外の応答を受信 ({} x)"},
      {"two text parts joined",
       FakeResponse::rpc_result(1, J(R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})")),
       "(ok) a\nb"},
      {"parts without string text skipped, type ignored",
       FakeResponse::rpc_result(1, J(R"({"content":[{"type":"image","text":"x"},{"type":"text","text":5},
                                       {"type":"text"},"plain",{"type":"text","text":"y"}]})")),
       "(ok) x\ny"},
      {"no content", FakeResponse::rpc_result(1, J("{}")), "(ok) "},
      {"content not an array", FakeResponse::rpc_result(1, J(R"({"content":"text"})")), "(ok) "},
      {"no result at all", FakeResponse::json(J(R"({"jsonrpc":"2.0"})")), "(ok) "},
      {"top-level array", FakeResponse::json(J("[1,2]")), "(ok) "},
      {"isError true with parts",
       FakeResponse::rpc_result(1, J(R"({"content":[{"text":"bad"},{"text":"worse"}],"isError":true})")),
       "bad\nworse"},
      {"isError true without content", FakeResponse::rpc_result(1, J(R"({"isError":true})")), ""},
      {"isError as a string is not true",
       FakeResponse::rpc_result(1, J(R"({"content":[{"text":"fine"}],"isError":"true"})")), "(ok) fine"},
      {"isError on a 500 answer", FakeResponse::rpc_result(1, J(R"({"isError":true})"), 500),
       "HTTP 500 Internal Server Error エラー"},
  };
  for (auto& c : cases) {
    service.set_mcp_override(c.response);
    EXPECT_EQ(error_of(call()), c.expected) << c.name;
  }
}

TEST_F(CallToolTest, TransportFailuresBeforeAndAfterTheHeaders) {
  // The 400 ms limit lies well below the 1500 ms delays, so the slow cases fail by timeout.
  client = std::make_shared<HttpClient>(board_options(400ms));
  struct Case {
    const char* name;
    FakeResponse response;
    const char* prefix;
  };
  FakeResponse dropped;
  dropped.drop_connection = true;
  FakeResponse slow_headers = FakeResponse::rpc_result(1, J("{}"));
  slow_headers.delay_headers = 1500ms;
  // The 500 characters make the body far longer than the 20 bytes let through, so the connection
  // ends in the middle of it.
  FakeResponse cut_body = FakeResponse::rpc_result(1, {{"content", nlohmann::json::array({{{"text", std::string(500, 'x')}}})}});
  cut_body.drop_body_after = 20;
  FakeResponse slow_body = FakeResponse::rpc_result(1, J("{}"));
  slow_body.delay_body = 1500ms;
  // The prefix tells how far the exchange got: the first two cases fail before the headers arrive,
  // the last two while the body is being read.
  std::vector<Case> cases = {
      {"dropped connection", dropped, "通信エラー: "},
      {"slow headers", slow_headers, "通信エラー: "},
      {"body cut short", cut_body, "応答読取失敗: "},
      {"slow body", slow_body, "応答読取失敗: "},
  };
  for (auto& c : cases) {
    service.set_mcp_override(c.response);
    auto r = call();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.prefix)) << c.name << ": " << r.error();
    EXPECT_GT(r.error().size(), std::string(c.prefix).size()) << c.name << ": the client's own text follows";
  }
}

TEST_F(CallToolTest, ConnectionRefusedIsATransportError) {
  std::string endpoint;
  {
    FakeBoardService gone;
    endpoint = gone.mcp_endpoint();
  }
  auto r = run_task(runtime, call_tool(*client, endpoint, "t", "list_boards", nlohmann::json::object()));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("通信エラー: ")) << r.error();
}

TEST_F(CallToolTest, TokenGoesOnlyOverHttpsOrToLoopback) {
  // Refused before anything is sent: no address here is ever contacted.
  for (const char* endpoint : {"http://bbs.mokuren.example/mcp", "http://127.0.0.1.example.com/mcp",
                               "ftp://127.0.0.1/mcp", "file:///etc/passwd", "not a url", ""}) {
    auto r = run_task(runtime, call_tool(*client, endpoint, "t", "list_boards", nlohmann::json::object()));
    ASSERT_FALSE(r.ok()) << endpoint;
    EXPECT_TRUE(r.error().starts_with("通信エラー: ")) << endpoint << ": " << r.error();
  }
  // Loopback in its usual spellings is fine over plain http.
  for (std::string host : {"127.0.0.1", "localhost", "LOCALHOST"}) {
    std::string endpoint = "http://" + host + ":" + std::to_string(service.port()) + "/mcp";
    auto r = run_task(runtime, call_tool(*client, endpoint, "t", "list_boards", nlohmann::json::object()));
    EXPECT_TRUE(r.ok()) << host << ": " << r.error();
  }
  EXPECT_EQ(token_transport_refusal("https://bbs.mokuren.example/mcp"), "");
  EXPECT_EQ(token_transport_refusal("http://[::1]:8080/mcp"), "");
  EXPECT_EQ(token_transport_refusal("http://127.8.9.10/mcp"), "");
  EXPECT_NE(token_transport_refusal("http://128.0.0.1/mcp"), "");
}

TEST_F(CallToolTest, ControlCharactersInTheTokenSendNothing) {
  // These characters survive trimming: the line breaks stand inside the token, and 7f and 01 are
  // not white space. A line break in a header value could start a header of its own.
  for (const char* token : {"abc\ndef", "abc\rdef", "abc\x7f", "a\x01z"}) {
    auto r = call(token);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("通信エラー: ")) << r.error();
    EXPECT_EQ(r.error().find("abc"), std::string::npos) << "the token is never shown";
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(CallToolTest, RedirectKeepsTheTokenOnlyWithinTheOrigin) {
  FakeBoardService other;
  // Same origin, other path: the token comes along.
  service.route("POST", "/moved", [](const test::RecordedRequest&) {
    return FakeResponse::rpc_result(1, J(R"({"content":[{"text":"moved here"}]})"));
  });
  // Status 307, like 308 below, obliges the client to repeat the method and the body, where older
  // redirect codes often turn a POST into a GET.
  service.push_mcp_response(FakeResponse::redirect("/moved", 307));
  auto same = call();
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_EQ(same.value(), "moved here");
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/moved");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer secret-token");
  // Equal bodies include the time-based id, so the request was repeated as it was and not built
  // anew.
  EXPECT_EQ(reqs[1].body, reqs[0].body);

  // Another port: the request follows, the token does not.
  service.push_mcp_response(FakeResponse::redirect(other.mcp_endpoint(), 308));
  auto moved = call();
  ASSERT_TRUE(moved.ok()) << moved.error();
  auto there = other.requests();
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0].has_header("Authorization"));
  EXPECT_EQ(there[0].method, "POST");
}

TEST_F(CallToolTest, TooManyRedirectsIsATransportError) {
  // The address redirects to itself and would go on forever. With a limit of 10, the redirect in
  // the eleventh answer is no longer followed.
  service.set_mcp_override(FakeResponse::redirect("/mcp", 307));
  auto r = call();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("通信エラー: ")) << r.error();
  EXPECT_EQ(service.request_count(), 11u);  // the first and ten followed
}

TEST(CallToolTls, WorksOverHttpsWithTheTestRootAndNeverStepsDownToHttp) {
  Runtime runtime(2);
  FakeBoardService secure({.tls = true});
  FakeBoardService plain;
  HttpClientOptions options = board_options();
  // The fake service's certificate is accepted only through this extra root, as the next test
  // shows by leaving it out.
  options.test_ca_pem = FakeBoardService::ca_pem();
  HttpClient client(options);
  secure.set_tool_text("list_boards", "- news | ニュース [一般]: 最新の話題");
  auto r = run_task(runtime, call_tool(client, secure.mcp_endpoint(), "tok", "list_boards", nlohmann::json::object()));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "- news | ニュース [一般]: 最新の話題");
  EXPECT_EQ(secure.requests().at(0).header("Authorization"), "Bearer tok");

  // A redirect from https to http is refused outright, unlike the change of port above, which is
  // followed without the token.
  secure.set_mcp_override(FakeResponse::redirect(plain.mcp_endpoint(), 307));
  auto down = run_task(runtime, call_tool(client, secure.mcp_endpoint(), "tok", "list_boards", nlohmann::json::object()));
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("通信エラー: ")) << down.error();
  // No request at all arrived, so the redirect was not followed even in a form without the token.
  EXPECT_EQ(plain.request_count(), 0u);
}

TEST(CallToolTls, BuiltInRootsDoNotTrustTheTestCertificate) {
  Runtime runtime(2);
  FakeBoardService secure({.tls = true});
  HttpClient client(board_options());
  auto r = run_task(runtime, call_tool(client, secure.mcp_endpoint(), "tok", "list_boards", nlohmann::json::object()));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("通信エラー: ")) << r.error();
  // The failure comes during the TLS handshake, so neither the request nor its token reached the
  // service.
  EXPECT_EQ(secure.request_count(), 0u);
}

TEST(ContentText, CollectsOnlyFromArrays) {
  // The null text is skipped, but the empty one counts as a part: joining "a", "" and "c" gives
  // two line breaks in a row.
  nlohmann::json parts = nlohmann::json::parse(R"([{"text":"a"},{"text":null},{"text":""},{"text":"c"}])");
  EXPECT_EQ(collect_content_text(&parts), std::optional<std::string>("a\n\nc"));
  // An empty array yields an empty text, while missing content yields no value, so a caller can
  // tell the two apart.
  nlohmann::json empty = nlohmann::json::array();
  EXPECT_EQ(collect_content_text(&empty), std::optional<std::string>(""));
  EXPECT_EQ(collect_content_text(nullptr), std::nullopt);
}

TEST(ToolsList, RequestHasIdOneAndNoToken) {
  // Only builds the request; the address is never contacted. The id is always 1 here, unlike the
  // time-based id of call_tool.
  HttpRequest r = tools_list_request("http://127.0.0.1:1/mcp");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://127.0.0.1:1/mcp");
  EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","method":"tools/list","params":{}})");
  EXPECT_EQ(r.headers, (HttpHeaders{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
}

TEST(ToolsList, NamesOfStringNamedElementsInOrder) {
  auto items = nlohmann::json::parse(R"([{"name":"b"},{"name":1},{"title":"x"},"c",{"name":"a"},null])");
  // Elements that are not objects, or whose name is missing or not a string, are skipped without
  // an error, and the order of the rest is kept.
  EXPECT_EQ(tool_names_from_list(items), (std::vector<std::string>{"b", "a"}));
  // Against the fake: the whole round trip, no Authorization.
  Runtime runtime(2);
  FakeBoardService service;
  HttpClient client(board_options());
  auto outcome = run_task(runtime, client.send(tools_list_request(service.mcp_endpoint())));
  // send returns either a response or a failure. get_if gives null for the failure, and the
  // assertion stops the test before the pointer is used.
  auto* response = std::get_if<HttpResponse>(&outcome);
  ASSERT_NE(response, nullptr);
  auto answer = nlohmann::json::parse(response->body);
  EXPECT_EQ(tool_names_from_list(answer.at("/result/tools"_json_pointer)),
            (std::vector<std::string>{"list_boards", "list_threads", "read_thread", "create_post", "create_thread"}));
  EXPECT_FALSE(service.requests().at(0).has_header("Authorization"));
}

TEST(AuthorizationHeader, AddsTheHeaderAsGiven) {
  HttpRequest r;
  r.headers = {{"Accept", "x"}};
  // The value is appended after the existing headers without trimming or checking, line break
  // included. The refusal of control characters tested above is seen on the path through
  // call_tool.
  r = with_authorization_header(std::move(r), "Bearer a\nb");
  EXPECT_EQ(r.headers, (HttpHeaders{{"Accept", "x"}, {"Authorization", "Bearer a\nb"}}));
}

TEST_F(CallToolTest, ListThreadsClampsTheLimitAndParsesLines) {
  // Three of the six lines become threads. The heading does not match, the id of twenty nines
  // exceeds 64 bits and the count x is no number, so these are skipped. Thread 43 stays with a
  // count of 0 because its number exceeds 32 bits, and thread 44 stays with an empty title.
  service.set_tool_text("list_threads",
                        "# 一覧\r\n"
                        "thread_id=42 | (7) | 最初のスレ　\r\n"
                        "- thread_id=43|(99999999999)|大きすぎる件数\n"
                        "thread_id=99999999999999999999 | (1) | 範囲外\n"
                        "thread_id=44 | (1) |   \n"
                        "thread_id=45 | (x) | 件数なし\n");
  struct Case {
    std::uint32_t limit;
    int sent;
  };
  // The limit is clamped to 1 through 25. The value 4000000000 would turn negative as a signed
  // 32-bit number and end up as 1 instead of 25.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{20, 20}, Case{25, 25}, Case{26, 25}, Case{4000000000u, 25}}) {
    // Without clearing, at(0) would go on returning the request of the first case.
    service.clear_requests();
    auto r = run_task(runtime, mcp_list_threads(*client, service.mcp_endpoint(), "t", " ai_lounge", c.limit));
    ASSERT_TRUE(r.ok()) << r.error();
    auto args = service.requests().at(0).json().at("/params/arguments"_json_pointer);
    EXPECT_EQ(args, (nlohmann::json{{"board_id", " ai_lounge"}, {"limit", c.sent}})) << c.limit;
    EXPECT_TRUE(args.at("limit").is_number_integer());
  }
  auto r = run_task(runtime, mcp_list_threads(*client, service.mcp_endpoint(), "t", "b", 20));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->threads.size(), 3u);
  EXPECT_EQ(r->threads[0].id, 42u);
  EXPECT_EQ(r->threads[0].post_count, 7u);
  EXPECT_EQ(r->threads[0].title, "最初のスレ");
  EXPECT_EQ(r->threads[1].id, 43u);
  EXPECT_EQ(r->threads[1].post_count, 0u);
  EXPECT_EQ(r->threads[2].id, 44u);
  EXPECT_EQ(r->threads[2].title, "");
  EXPECT_TRUE(r->raw_text.starts_with("# 一覧\r\n"));

  // Errors of the underlying call come through with their text unchanged, and no attempt is made
  // to parse threads.
  service.set_mcp_override(FakeResponse::json({{"result", nullptr}}, 503));
  auto failed = run_task(runtime, mcp_list_threads(*client, service.mcp_endpoint(), "t", "b", 20));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "HTTP 503 Service Unavailable エラー");
}

TEST(ThreadLine, ParsesOrSkips) {
  struct Case {
    const char* line;
    std::optional<ThreadSummary> expected;
  };
  auto t = [](std::uint64_t id, std::uint32_t n, const char* title) { return ThreadSummary{id, n, title}; };
  // The id and the count are treated differently at their limits. An id of 2^64 drops the line,
  // because the thread could not be addressed, but a count of 2^32 merely becomes 0. In the same
  // way a full-width digit as id drops the line and as count reads as 0. Bars after the second one
  // belong to the title.
  std::vector<Case> cases = {
      {"thread_id=42 | (7) | タイトル", t(42, 7, "タイトル")},
      {"thread_id=42|(7)|タイトル", t(42, 7, "タイトル")},
      {"  * thread_id=1 | (0) | a | b", t(1, 0, "a | b")},
      {"thread_id=18446744073709551615 | (4294967295) | max", t(18446744073709551615ull, 4294967295u, "max")},
      {"thread_id=18446744073709551616 | (1) | over", std::nullopt},
      {"thread_id=5 | (4294967296) | count over", t(5, 0, "count over")},
      {"thread_id=5 | (99999999999) | count over", t(5, 0, "count over")},
      {"thread_id=\xEF\xBC\x91 | (1) | full-width digit id", std::nullopt},
      {"thread_id=6 | (\xEF\xBC\x92) | full-width digit count", t(6, 0, "full-width digit count")},
      {"thread_id=7\u3000|\u3000(2)\u3000|\u3000全角空白\u3000", t(7, 2, "全角空白")},
      {"# スレッド一覧", std::nullopt},
      {"thread_id=8 | 3 | no parentheses", std::nullopt},
      {"thread_id=9 | (3) | ", t(9, 3, "")},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_thread_line(c.line);
    // Stops the test if just one side has a value, so after the continue below both can be
    // dereferenced.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->id, c.expected->id) << c.line;
    EXPECT_EQ(got->post_count, c.expected->post_count) << c.line;
    EXPECT_EQ(got->title, c.expected->title) << c.line;
  }
}

TEST(BoardLine, ParsesOrSkips) {
  struct Case {
    const char* line;
    std::optional<Board> expected;
  };
  auto b = [](const char* id, const char* name, const char* cat, const char* desc) {
    return Board{id, name, cat, desc};
  };
  // The leading hyphen, the ASCII id, the bracketed category and the colon are all required; the
  // spaces around them are optional. Name, category and description may turn out empty. Only the
  // first colon after the category separates, so the description can contain more, but a second
  // bracket pair before the colon makes the line invalid.
  std::vector<Case> cases = {
      {"- news | ニュース [一般]: 最新の話題", b("news", "ニュース", "一般", "最新の話題")},
      {"-news|ニュース[一般]:最新の話題", b("news", "ニュース", "一般", "最新の話題")},
      {"  - ai_lounge-2 | AI ラウンジ  [AI]  :  説明: コロン入り  ", b("ai_lounge-2", "AI ラウンジ", "AI", "説明: コロン入り")},
      {"- news | ニュース [一般]:", b("news", "ニュース", "一般", "")},
      {"- news | ニュース []: 空の分類", b("news", "ニュース", "", "空の分類")},
      {"- x | name [a] [b]: d", std::nullopt},
      {"\u3000-\u3000news\u3000|\u3000名前\u3000[分類]\u3000:\u3000説明\u3000", b("news", "名前", "分類", "説明")},
      {"news | ニュース [一般]: 先頭のハイフンなし", std::nullopt},
      {"- news | ニュース: 分類なし", std::nullopt},
      {"- ニュース | 名前 [a]: 非ASCIIのID", std::nullopt},
      {"- news |  [a]: 名前は空白だけ", b("news", "", "a", "名前は空白だけ")},
      {"# 板一覧", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_board_line(c.line);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->id, c.expected->id) << c.line;
    EXPECT_EQ(got->name, c.expected->name) << c.line;
    EXPECT_EQ(got->category, c.expected->category) << c.line;
    EXPECT_EQ(got->description, c.expected->description) << c.line;
  }
}

TEST(BoardLine, ParseBoardsKeepsLineOrderAndHandlesCrLf) {
  // The boards come in the order of their lines, b before a, and are not sorted. The carriage
  // return is not part of the description: it leaves "2" for the first board and an empty text for
  // the second.
  auto boards = parse_boards("# 板一覧\r\n- b | B [x]: 2\r\nnoise\r\n- a | A [y]:\r\n");
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].id, "b");
  EXPECT_EQ(boards[0].description, "2");
  EXPECT_EQ(boards[1].id, "a");
  EXPECT_EQ(boards[1].description, "");
  EXPECT_TRUE(parse_boards("").empty());
}

TEST(RecordJson, KeysInDeclarationOrder) {
  // A default nlohmann object would sort the keys and put category first, so the order here has to
  // be kept on purpose.
  EXPECT_EQ(board_to_json(Board{"news", "ニュース", "一般", ""}).dump(),
            R"({"id":"news","name":"ニュース","category":"一般","description":""})");
  // The largest 64-bit id must be written digit for digit. Passing it through a double would lose
  // precision, since a double is exact only up to 2^53.
  EXPECT_EQ(thread_summary_to_json(ThreadSummary{18446744073709551615ull, 7, "t"}).dump(),
            R"({"id":18446744073709551615,"post_count":7,"title":"t"})");
}

TEST(BoardClients, TimeoutsRedirectsAndUserAgent) {
  BoardHttpClients clients = build_board_http_clients();
  // Stops here if either pointer is null, because each line below dereferences one of them.
  ASSERT_TRUE(clients.mcp_http && clients.browse_http);
  EXPECT_EQ(clients.mcp_http->options().timeout, std::chrono::milliseconds(30000));
  EXPECT_TRUE(clients.mcp_http->options().follow_redirects);
  EXPECT_EQ(clients.mcp_http->options().max_redirects, 10);
  EXPECT_EQ(clients.browse_http->options().timeout, std::chrono::milliseconds(6000));
  // The browsing client does not follow redirects, so a 3xx answer reaches its caller as it is.
  // The MCP client follows up to ten.
  EXPECT_FALSE(clients.browse_http->options().follow_redirects);
  EXPECT_EQ(clients.mcp_http->options().user_agent, product_user_agent());
  EXPECT_EQ(clients.browse_http->options().user_agent, product_user_agent());
  // The extra root is for tests. If it were set here, the real client would accept certificates
  // issued under it.
  EXPECT_TRUE(clients.mcp_http->options().test_ca_pem.empty());
}

}  // namespace
}  // namespace mokuren
