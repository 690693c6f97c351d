/*
 * Exercises HttpClient against a fake service on this machine. The send tests build an
 * HttpRequest, let a Runtime drive send() and look at the outcome, which holds either an
 * HttpResponse or an HttpError. Any complete answer is a response, 302 and 404 included. An
 * error's kind tells how far the call got: Send when no answer arrived, Read when the status was
 * known but the body did not come through. The later tests use delayed answers to check time
 * limits, parallel calls and destruction during a call.
 */
#include "core/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "support/fake_board_service.h"
#include "support/run_task.h"

namespace mokuren {
namespace {

using namespace std::chrono_literals;
using test::FakeBoardService;
using test::FakeResponse;
using test::run_task;

// The 5 seconds exceed the 1.5 second delay of the parallel test, so its calls can finish. The
// timeout test sets its own shorter limit.
HttpClientOptions quick_options() {
  HttpClientOptions o;
  o.timeout = 5s;
  o.user_agent = "test-agent/1";
  return o;
}

// A code without a known phrase keeps its number and gets a fixed placeholder, so the text is
// never empty, not even for 0.
TEST(HttpStatusText, StandardPhrasesAndUnknownCodes) {
  struct Case {
    long code;
    const char* text;
  };
  for (Case c : {Case{200, "200 OK"}, Case{201, "201 Created"}, Case{204, "204 No Content"},
                 Case{302, "302 Found"}, Case{307, "307 Temporary Redirect"}, Case{400, "400 Bad Request"},
                 Case{401, "401 Unauthorized"}, Case{404, "404 Not Found"}, Case{418, "418 I'm a teapot"},
                 Case{429, "429 Too Many Requests"}, Case{500, "500 Internal Server Error"},
                 Case{502, "502 Bad Gateway"}, Case{503, "503 Service Unavailable"}, Case{504, "504 Gateway Timeout"},
                 Case{299, "299 <unknown status code>"}, Case{599, "599 <unknown status code>"},
                 Case{0, "0 <unknown status code>"}})
    EXPECT_EQ(http_status_text(c.code), c.text);
}

TEST(HttpHeaderCheck, RefusesControlCharactersButTab) {
  struct Case {
    std::string name, value;
    bool ok;
  };
  // A tab, an empty value and UTF-8 bytes pass; other control characters and DEL do not. The NUL
  // case gives its length of 3 explicitly, since the literal alone would end after "a". A name may
  // not be empty or contain a space, colon or newline.
  std::vector<Case> cases = {
      {"Authorization", "Bearer abc", true},
      {"X-Tab", "a\tb", true},
      {"X-Empty", "", true},
      {"X-Utf8", "日本語", true},
      {"Authorization", "Bearer a\nb", false},
      {"Authorization", "Bearer a\rb", false},
      {"Authorization", std::string("a\0b", 3), false},
      {"Authorization", "a\x1f", false},
      {"Authorization", "a\x7f", false},
      {"", "x", false},
      {"Bad Name", "x", false},
      {"Bad:Name", "x", false},
      {"Bad\nName", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(invalid_header_reason(c.name, c.value).empty(), c.ok) << c.name;
  // The reason must not quote the value, because header values can hold credentials and the reason
  // may be shown.
  EXPECT_EQ(invalid_header_reason("Authorization", "secret\n").find("secret"), std::string::npos);
}

TEST(HttpClientSend, GetAndPostReachTheServerAsBuilt) {
  Runtime runtime(2);
  FakeBoardService service;
  // The route "/api/" also serves longer paths such as /api/threads/7. Echoing the target shows
  // that path and query arrived together.
  service.route("GET", "/api/", [](const test::RecordedRequest& r) {
    auto res = FakeResponse::text("got " + r.target);
    res.headers.emplace_back("X-Answer", "yes");
    return res;
  });
  service.route("PUT", "/put", [](const test::RecordedRequest& r) { return FakeResponse::text(r.body, 201); });
  HttpClient client(quick_options());

  HttpRequest get;
  get.url = service.base_url() + "/api/threads/7?x=1";
  get.headers = {{"Accept", "application/json"}, {"X-Custom", ""}};
  auto outcome = run_task(runtime, client.send(get));
  auto* got = std::get_if<HttpResponse>(&outcome);
  ASSERT_NE(got, nullptr) << std::get<HttpError>(outcome).message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "got /api/threads/7?x=1");
  bool seen = false;
  // Other headers may be in the answer as well, so the loop looks for this pair and ignores order.
  for (const auto& [n, v] : got->headers) seen |= (n == "X-Answer" && v == "yes");
  EXPECT_TRUE(seen);

  // Requests are recorded in order of arrival: 0 is this GET, 1 the PUT and 2 the POST. A new send
  // placed between them would shift the later indexes.
  auto recorded = service.requests().at(0);
  EXPECT_EQ(recorded.method, "GET");
  EXPECT_EQ(recorded.path, "/api/threads/7");
  EXPECT_EQ(recorded.query, "x=1");
  EXPECT_EQ(recorded.header("Accept"), "application/json");
  EXPECT_EQ(recorded.header("X-Custom"), "");
  EXPECT_EQ(recorded.header("User-Agent"), "test-agent/1");

  // A large body goes out in one go: no "Expect: 100-continue", no invented content type.
  HttpRequest put;
  put.method = "PUT";
  put.url = service.base_url() + "/put";
  // 200000 bytes, so that sending a large body is covered. The service echoes it, and the size
  // check shows that it went both ways in full.
  put.body = std::string(200000, 'z');
  auto put_outcome = run_task(runtime, client.send(put));
  auto* put_answer = std::get_if<HttpResponse>(&put_outcome);
  ASSERT_NE(put_answer, nullptr);
  EXPECT_EQ(put_answer->status, 201);
  EXPECT_EQ(put_answer->body.size(), 200000u);
  auto put_recorded = service.requests().at(1);
  EXPECT_EQ(put_recorded.method, "PUT");
  EXPECT_FALSE(put_recorded.has_header("Expect"));
  EXPECT_FALSE(put_recorded.has_header("Content-Type"));

  // An empty POST must still state its length as 0, or a server could wait for a body. No route
  // matches /post, and the service's answer to that still counts as a response.
  HttpRequest empty_post;
  empty_post.method = "POST";
  empty_post.url = service.base_url() + "/post";
  auto post_outcome = run_task(runtime, client.send(empty_post));
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(post_outcome));
  auto post_recorded = service.requests().at(2);
  EXPECT_EQ(post_recorded.method, "POST");
  EXPECT_EQ(post_recorded.header("Content-Length"), "0");
  EXPECT_FALSE(post_recorded.has_header("Content-Type"));
}

TEST(HttpClientSend, BadHeaderValueSendsNothing) {
  Runtime runtime(2);
  FakeBoardService service;
  HttpClient client(quick_options());
  HttpRequest r;
  r.url = service.base_url() + "/x";
  // Sent as it stands, this value would end its line and add a second header. The request is
  // refused before anything reaches the service, hence the count of 0.
  r.headers = {{"X-Key", "line1\r\nInjected: yes"}};
  auto outcome = run_task(runtime, client.send(r));
  auto* error = std::get_if<HttpError>(&outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, HttpError::Kind::Send);
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(HttpClientSend, OnlyHttpAndHttpsAreUsed) {
  Runtime runtime(2);
  HttpClient client(quick_options());
  // The first three URLs use other schemes. The last two are http, but hold a line break or a
  // space, which would spoil the request line.
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/",
                          "http://127.0.0.1:9/a\r\nX-Injected: 1", "http://127.0.0.1:9/a b"}) {
    HttpRequest r;
    r.url = url;
    auto outcome = run_task(runtime, client.send(r));
    auto* error = std::get_if<HttpError>(&outcome);
    ASSERT_NE(error, nullptr) << url;
    EXPECT_EQ(error->kind, HttpError::Kind::Send) << url;
  }
}

TEST(HttpClientSend, WithoutRedirectsA3xxIsTheAnswer) {
  Runtime runtime(2);
  FakeBoardService service;
  service.route("GET", "/old", [](const test::RecordedRequest&) { return FakeResponse::redirect("/new", 302); });
  HttpClientOptions options = quick_options();
  // The answer is then the 302 itself, and the request count of 1 shows that /new was never
  // fetched.
  options.follow_redirects = false;
  HttpClient client(options);
  HttpRequest r;
  r.url = service.base_url() + "/old";
  auto outcome = run_task(runtime, client.send(r));
  auto* answer = std::get_if<HttpResponse>(&outcome);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(HttpClientSend, WholeRequestTimeoutCoversTheBody) {
  Runtime runtime(2);
  FakeBoardService service;
  FakeResponse trickle = FakeResponse::text(std::string(100, 'a'));
  // The headers come at once and the body 2 seconds later. The 300 ms limit runs out between them,
  // so the error is of kind Read and already carries status 200.
  trickle.delay_body = 2s;
  service.route("GET", "/slow", [trickle](const test::RecordedRequest&) { return trickle; });
  HttpClientOptions options = quick_options();
  options.timeout = 300ms;
  HttpClient client(options);
  HttpRequest r;
  r.url = service.base_url() + "/slow";
  auto start = std::chrono::steady_clock::now();
  auto outcome = run_task(runtime, client.send(r));
  auto elapsed = std::chrono::steady_clock::now() - start;
  auto* error = std::get_if<HttpError>(&outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, HttpError::Kind::Read);
  EXPECT_EQ(error->status, 200);
  // Well under the 2 second delay, so the call was ended by its own limit and did not wait for the
  // body.
  EXPECT_LT(elapsed, 1500ms);
}

// Twenty calls are held for 1.5 seconds each while a timer and another request run on the same
// Runtime. If a waiting call occupied a runtime thread, the timer and the fast request would have
// to wait as well.
TEST(HttpClientSend, SlowCallsNeverHoldUpTheRuntime) {
  Runtime runtime(2);
  FakeBoardService service;
  FakeResponse slow = FakeResponse::text("slow");
  slow.delay_headers = 1500ms;
  service.route("GET", "/slow", [slow](const test::RecordedRequest&) { return slow; });
  HttpClient client(quick_options());

  constexpr int kSlow = 20;
  // The spawned tasks use these locals by reference, so the test waits for all_done before it
  // returns.
  std::atomic<int> finished{0};
  std::promise<void> all_done;
  for (int i = 0; i < kSlow; ++i) {
    runtime.spawn([&]() -> Task<void> {
      HttpRequest r;
      r.url = service.base_url() + "/slow";
      auto outcome = co_await client.send(r);
      // Only successful calls count. The atomic increment gives each task its own number, so
      // exactly one sees 20 and the promise is set once; setting it twice would throw.
      if (std::holds_alternative<HttpResponse>(outcome) && ++finished == kSlow) all_done.set_value();
    });
  }
  ASSERT_TRUE(service.wait_for_requests(kSlow, 5s)) << "all slow calls are in flight at once";

  // Meanwhile the runtime still answers: a timer and a fast request of the same client.
  auto start = std::chrono::steady_clock::now();
  run_task(runtime, []() -> Task<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }());
  HttpRequest fast;
  fast.url = service.base_url() + "/fast";
  auto fast_outcome = run_task(runtime, client.send(fast));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(fast_outcome));
  // There is no route for /fast, so the service answers 404 without delay, which is all that is
  // needed here.
  EXPECT_EQ(std::get<HttpResponse>(fast_outcome).status, 404);
  // 700 ms is less than half of the slow delay. Together with the next check it shows that the
  // fast work was done while slow calls were still waiting.
  EXPECT_LT(elapsed, 700ms);
  EXPECT_LT(finished.load(), kSlow);

  // The future may be fetched after the promise has been set; the result is kept until then.
  auto done = all_done.get_future();
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(finished.load(), kSlow);
}

// The same server is called with and without the test root certificate, so the configured trust is
// the only difference between success and failure.
TEST(HttpClientSend, HttpsTrustsOnlyTheConfiguredRoots) {
  Runtime runtime(2);
  FakeBoardService secure({.tls = true});
  secure.route("GET", "/hello", [](const test::RecordedRequest&) { return FakeResponse::text("hello over tls"); });
  HttpRequest r;
  r.url = secure.base_url() + "/hello";

  HttpClientOptions trusting = quick_options();
  trusting.test_ca_pem = FakeBoardService::ca_pem();
  HttpClient client(trusting);
  auto outcome = run_task(runtime, client.send(r));
  auto* answer = std::get_if<HttpResponse>(&outcome);
  ASSERT_NE(answer, nullptr) << std::get<HttpError>(outcome).message;
  EXPECT_EQ(answer->body, "hello over tls");

  // localhost is in the certificate too.
  r.url = "https://localhost:" + std::to_string(secure.port()) + "/hello";
  outcome = run_task(runtime, client.send(r));
  EXPECT_TRUE(std::holds_alternative<HttpResponse>(outcome));

  // This client has no test root. The TLS handshake fails before any HTTP answer, so the error is
  // of kind Send.
  HttpClient builtin(quick_options());
  r.url = secure.base_url() + "/hello";
  outcome = run_task(runtime, builtin.send(r));
  auto* error = std::get_if<HttpError>(&outcome);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, HttpError::Kind::Send);
}

TEST(HttpClientSend, RuntimeGoingFirstLeavesTheClientSafeToDestroy) {
  FakeBoardService service;
  FakeResponse slow = FakeResponse::text("slow");
  slow.delay_headers = 3s;
  service.route("GET", "/slow", [slow](const test::RecordedRequest&) { return slow; });
  // Shared ownership: the running task holds one reference and the test another, so the client
  // outlives the Runtime.
  auto client = std::make_shared<HttpClient>(quick_options());
  {
    Runtime runtime(2);
    runtime.spawn([c = client, url = service.base_url() + "/slow"]() -> Task<void> {
      HttpRequest r;
      r.url = url;
      co_await c->send(r);
    });
    // The block may end only once the request has arrived, otherwise the Runtime could go before a
    // transfer exists. The answer is 3 seconds away, so the call is still open at that point.
    ASSERT_TRUE(service.wait_for_requests(1, 5s));
  }  // the program closes during the call
  client.reset();  // ends the transfer; nothing may touch the runtime that is gone
  // Nothing is left to compare. Getting here without a crash or a hang is the result.
  SUCCEED();
}

}  // namespace
}  // namespace mokuren
