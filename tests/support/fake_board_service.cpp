/*
 * Runs an HTTP/1.1 server on a loopback port inside the test process, using coroutines on one
 * io_context that two threads drive. accept_loop hands a connection to serve_tls or serve_plain;
 * both use serve, which parses one request, records it, gets a response from answer and passes it
 * to deliver. answer tries the added routes, then the queued and overriding MCP responses, then
 * the JSON-RPC code in answer_mcp, then the fallback. Tests may change these tables while the
 * server runs, so they and the request record are guarded by one mutex.
 */
#include "support/fake_board_service.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/http_client.h"

namespace mokuren::test {

namespace {

using asio::ip::tcp;

// The casts matter because std::tolower is undefined for a negative char, such as a byte of UTF-8
// text where char is signed.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

struct Credentials {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed certificate for 127.0.0.1, ::1 and localhost, made once per process.
const Credentials& credentials() {
  // The static is built by the first caller while other threads wait, so ca_pem() and the TLS
  // servers share one certificate and key. If the lambda throws, the next call tries again.
  static const Credentials made = [] {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make the test certificate");
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // The start lies one hour back, so a slightly slow clock does not find the certificate not yet
    // valid. The end is 7 * 24 * 3600 = 604800 seconds ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600);
    // The key must be in place before the extensions are made, because the "hash" key identifier
    // is computed from it.
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is passed as both issuer and subject, as fits a self-signed one; "hash"
    // reads the subject from this context.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // CA:TRUE with keyCertSign lets a client use the certificate as its own trust root. Clients
    // that connect by address need the IP entries, since a DNS entry is not matched against an
    // address.
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_subject_key_identifier, "hash"},
        {NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
    };
    for (const auto& [nid, value] : extensions) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (!ext) throw std::runtime_error("cannot make the test certificate extension");
      // X509_add_ext stores a copy, so ext is still owned here and has to be freed. The -1 appends
      // it at the end.
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // The signature covers the fields set above, so a change made after this point would
    // invalidate it. X509_sign returns 0 on failure.
    if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("cannot sign the test certificate");
    auto to_text = [](auto write) {
      BIO* bio = BIO_new(BIO_s_mem());
      write(bio);
      char* data = nullptr;
      // data points into memory owned by the BIO, so the text is copied out before BIO_free.
      long n = BIO_get_mem_data(bio, &data);
      std::string out(data, static_cast<std::size_t>(n));
      BIO_free(bio);
      return out;
    };
    Credentials c;
    c.cert_pem = to_text([&](BIO* b) { PEM_write_bio_X509(b, cert); });
    // With no cipher given the key is written unencrypted, so the TLS context can load it without
    // a password callback.
    c.key_pem = to_text([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return c;
  }();
  return made;
}

// Takes what follows the first space: "404 Not Found" gives "Not Found". Without a space, npos + 1
// wraps to 0 and the whole text is kept.
std::string reason_for(int status) {
  std::string text = http_status_text(status);  // "404 Not Found"
  auto space = text.find(' ');
  std::string phrase = text.substr(space + 1);
  return phrase == "<unknown status code>" ? "Status" : phrase;
}

// The text "ok" gives {"content":[{"type":"text","text":"ok"}],"isError":false}. A failure flagged
// this way is still a JSON-RPC result, unlike the answer of rpc_error.
nlohmann::json text_result(const std::string& text, bool is_error) {
  return {{"content", nlohmann::json::array({{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

// The false turns off parse exceptions, so a malformed body gives a discarded value that callers
// test with is_discarded().
nlohmann::json RecordedRequest::json() const { return nlohmann::json::parse(body, nullptr, false); }

FakeResponse FakeResponse::json(const nlohmann::json& value, int status) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = value.dump();
  return r;
}

FakeResponse FakeResponse::text(std::string body, int status, std::string content_type) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
  FakeResponse r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}

// The tool fixtures pass a null id here, which answer_mcp later replaces with the id of the
// request.
FakeResponse FakeResponse::rpc_result(const nlohmann::json& id, const nlohmann::json& result, int status) {
  return json({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}, status);
}

// code goes into the body and status onto the status line, so by default a JSON-RPC error travels
// with HTTP 200.
FakeResponse FakeResponse::rpc_error(const nlohmann::json& id, int code, const std::string& message, int status) {
  return json({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}, status);
}

struct FakeBoardService::Impl {
  using ToolHandler = std::function<FakeResponse(const nlohmann::json&, const RecordedRequest&)>;
  // The prefix is compared as plain text, so "/api" also matches "/apix", and an empty prefix
  // matches any path.
  struct Route {
    std::string method;
    std::string prefix;
    FakeHandler handler;
  };

  Options options;
  // Declared before the io_context so that connections (whose streams use it)
  // are destroyed with the io_context first.
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::vector<std::thread> threads;

  // Guards the fields below; options and port are set before the threads start and need no lock.
  // The mutex is not recursive, so a test's handler must run without it: one that calls a setter
  // or requests() would otherwise deadlock.
  mutable std::mutex m;
  mutable std::condition_variable recorded;
  std::vector<RecordedRequest> requests;
  std::map<std::string, ToolHandler> tools;
  nlohmann::json tools_list = default_tools();
  std::optional<std::string> token;
  std::optional<FakeResponse> mcp_override;
  std::deque<FakeResponse> mcp_queue;
  std::vector<Route> routes;
  FakeHandler fallback;

  // The socket is already listening when the constructor returns, so a client may connect at once;
  // the system queues it until accept_loop takes it.
  explicit Impl(Options o) : options(std::move(o)) {
    if (options.tls) {
      tls.emplace(asio::ssl::context::tls_server);
      const auto& c = credentials();
      tls->use_certificate_chain(asio::buffer(c.cert_pem));
      tls->use_private_key(asio::buffer(c.key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, which is read back after bind, so several servers
    // can run side by side.
    tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(where.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(where);
    acceptor.listen(128);
    port = acceptor.local_endpoint().port();
    // Spawned before the threads start, because io.run() returns at once when the io_context has
    // no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }

  // stop() makes run() return once the handler in progress ends, so join() waits for a test
  // handler that is still busy. Suspended connections are destroyed later, with the io_context.
  ~Impl() {
    io.stop();
    for (auto& t : threads) t.join();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      if (tls) {
        asio::co_spawn(io, serve_tls(std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(io, serve_plain(std::move(socket)), asio::detached);
      }
    }
  }

  // The socket is taken by value so that the coroutine frame owns it; this coroutine is detached
  // and outlives the loop pass that started it.
  asio::awaitable<void> serve_tls(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    try {
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
    } catch (const std::exception&) {
      // A failed handshake, for example from a client that rejects the certificate, ends here, so
      // no request is recorded.
      co_return;
    }
    co_await serve(stream);
    asio::error_code ignored;
    stream.lowest_layer().close(ignored);
  }

  asio::awaitable<void> serve_plain(tcp::socket socket) {
    co_await serve(socket);
    asio::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    try {
      std::string buffer;
      // head_end counts the bytes up to and including the blank line. The buffer may already hold
      // the start of the body behind them.
      std::size_t head_end =
          co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::use_awaitable);
      RecordedRequest request;
      std::string_view head(buffer.data(), head_end);
      std::size_t line_end = head.find("\r\n");
      std::string_view request_line = head.substr(0, line_end);
      auto s1 = request_line.find(' ');
      // "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10, which gives the target "/a?b=1", the
      // path "/a" and the query "b=1".
      auto s2 = request_line.find(' ', s1 + 1);
      if (s1 == std::string_view::npos || s2 == std::string_view::npos) co_return;
      request.method = std::string(request_line.substr(0, s1));
      request.target = std::string(request_line.substr(s1 + 1, s2 - s1 - 1));
      auto q = request.target.find('?');
      request.path = request.target.substr(0, q);
      request.query = q == std::string::npos ? "" : request.target.substr(q + 1);
      std::size_t pos = line_end + 2;
      std::size_t content_length = 0;
      bool chunked = false;
      // The last two bytes of the head are the blank line. For "GET / HTTP/1.1", "A: b" and the
      // blank line, head_end is 24 and pos goes from 16 to 22, where the loop stops.
      while (pos < head_end - 2) {
        std::size_t next = head.find("\r\n", pos);
        std::string_view line = head.substr(pos, next - pos);
        pos = next + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(trim_ows(line.substr(0, colon)));
        std::string value(trim_ows(line.substr(colon + 1)));
        // std::stoul throws on a value that is not a number; the catch below then ends the
        // connection, with nothing recorded or answered.
        if (iequals(name, "content-length")) content_length = std::stoul(value);
        if (iequals(name, "transfer-encoding") && value.find("chunked") != std::string::npos) chunked = true;
        request.headers.emplace_back(std::move(name), std::move(value));
      }
      // head, request_line and line are views into buffer and dangle after this, so the parts
      // needed later were copied into request first.
      buffer.erase(0, head_end);
      if (chunked) {
        request.body = co_await read_chunked(stream, buffer);
      } else {
        // Reads just the missing bytes. Without the test the unsigned subtraction would wrap when
        // the buffer already holds more than the body. With no Content-Length the body is empty.
        if (buffer.size() < content_length)
          co_await asio::async_read(stream, asio::dynamic_buffer(buffer),
                                    asio::transfer_exactly(content_length - buffer.size()), asio::use_awaitable);
        request.body = buffer.substr(0, content_length);
      }
      {
        std::lock_guard g(m);
        // Recorded before the answer is made, so a test that has received the answer finds its
        // request here, and a dropped connection still counts.
        requests.push_back(request);
      }
      recorded.notify_all();
      // Runs on a server thread, so a handler that blocks holds up one of the two. A
      // std::exception it throws reaches the catch below and the client gets no answer.
      FakeResponse response = answer(request);
      co_await deliver(stream, response);
    } catch (const std::exception&) {
      // A client that went away; nothing to answer.
    }
  }

  // Decodes a chunked body, starting with bytes already in buffer. "5", "hello", "0" and an empty
  // line, with a CRLF after each, give "hello".
  template <class Stream>
  asio::awaitable<std::string> read_chunked(Stream& stream, std::string& buffer) {
    std::string body;
    for (;;) {
      std::size_t n = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n", asio::use_awaitable);
      // n includes the CRLF, so n - 2 characters hold the hexadecimal size: "1a" means 26. Parsing
      // stops at the first other character, which skips an extension after ";".
      std::size_t size = std::stoul(buffer.substr(0, n - 2), nullptr, 16);
      buffer.erase(0, n);
      // The + 2 covers the CRLF behind the data; left in the buffer, it would be read as the next
      // size line.
      if (buffer.size() < size + 2)
        co_await asio::async_read(stream, asio::dynamic_buffer(buffer), asio::transfer_exactly(size + 2 - buffer.size()),
                                  asio::use_awaitable);
      body += buffer.substr(0, size);
      buffer.erase(0, size + 2);
      if (size == 0) co_return body;
    }
  }

  // response is a reference into the frame of serve, which awaits this coroutine, so it stays
  // valid across the waits. The delays suspend the coroutine and leave the thread free for other
  // connections.
  template <class Stream>
  asio::awaitable<void> deliver(Stream& stream, const FakeResponse& response) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    if (response.drop_connection) co_return;
    if (response.delay_headers.count() > 0) {
      timer.expires_after(response.delay_headers);
      co_await timer.async_wait(asio::use_awaitable);
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       (response.reason.empty() ? reason_for(response.status) : response.reason) + "\r\n";
    for (const auto& [n, v] : response.headers) head += n + ": " + v + "\r\n";
    // States the full body size even when drop_body_after cuts the body. With 10 bytes and a cut
    // at 4, the client is promised 10, gets 4 and then sees the connection close.
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    // The head is written on its own, so the client can already have the status and headers while
    // delay_body runs.
    co_await asio::async_write(stream, asio::buffer(head), asio::use_awaitable);
    if (response.delay_body.count() > 0) {
      timer.expires_after(response.delay_body);
      co_await timer.async_wait(asio::use_awaitable);
    }
    std::string_view body = response.body;
    if (response.drop_body_after) body = body.substr(0, std::min(*response.drop_body_after, body.size()));
    if (!body.empty()) co_await asio::async_write(stream, asio::buffer(body.data(), body.size()), asio::use_awaitable);
  }

  // Picks a handler under the lock but calls it after release. Queue and override are reached only
  // if no route matched, whatever the request's method.
  FakeResponse answer(const RecordedRequest& request) {
    FakeHandler handler;
    {
      std::lock_guard g(m);
      // Walks backwards so that the latest matching registration wins, even over an earlier one
      // with a longer prefix.
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((it->method.empty() || it->method == request.method) && request.path.starts_with(it->prefix)) {
          handler = it->handler;
          break;
        }
      }
      if (!handler && request.path == options.mcp_path) {
        if (!mcp_queue.empty()) {
          FakeResponse r = std::move(mcp_queue.front());
          mcp_queue.pop_front();
          return r;
        }
        if (mcp_override) return *mcp_override;
      }
    }
    if (handler) return handler(request);
    if (request.path == options.mcp_path) return answer_mcp(request);
    {
      std::lock_guard g(m);
      handler = fallback;
    }
    if (handler) return handler(request);
    return FakeResponse::text("not found", 404);
  }

  // Speaks the small part of MCP the tests need: initialize, tools/list and tools/call. The token
  // is checked for tools/call alone, so the other two answer without one.
  FakeResponse answer_mcp(const RecordedRequest& request) {
    if (request.method != "POST") return FakeResponse::text("method not allowed", 405);
    nlohmann::json message = request.json();
    // A JSON array is refused here too, so batches are not supported.
    if (message.is_discarded() || !message.is_object()) return FakeResponse::rpc_error(nullptr, -32700, "Parse error");
    nlohmann::json id = message.contains("id") ? message["id"] : nlohmann::json(nullptr);
    std::string method = message.value("method", std::string());
    if (method == "tools/list") {
      std::lock_guard g(m);
      return FakeResponse::rpc_result(id, {{"tools", tools_list}});
    }
    if (method == "initialize")
      return FakeResponse::rpc_result(id, {{"protocolVersion", "2025-03-26"},
                                           {"capabilities", {{"tools", nlohmann::json::object()}}},
                                           {"serverInfo", {{"name", "fake-board-service"}, {"version", "1"}}}});
    if (method != "tools/call") return FakeResponse::rpc_error(id, -32601, "Method not found: " + method);

    ToolHandler handler;
    nlohmann::json params = message.value("params", nlohmann::json::object());
    std::string name = params.is_object() ? params.value("name", std::string()) : std::string();
    nlohmann::json arguments =
        params.is_object() && params.contains("arguments") ? params["arguments"] : nlohmann::json::object();
    {
      std::lock_guard g(m);
      // A missing header is an empty optional, which differs from any string, so it is refused
      // like a wrong token. This comes before the tool lookup, so an unknown tool also gives 401.
      if (token && request.header("Authorization") != "Bearer " + *token)
        return FakeResponse::rpc_error(id, -32001, "Unauthorized", 401);
      auto it = tools.find(name);
      if (it != tools.end()) handler = it->second;
    }
    if (!handler) return FakeResponse::rpc_error(id, -32602, "Unknown tool: " + name);
    FakeResponse r = handler(arguments, request);
    // Fixtures answer with a null id; give them the request's.
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    // A null id becomes the request's, say 7; an id the handler set itself stays, as does a body
    // that is not a JSON object. Status, headers and delivery faults are kept, and deliver
    // computes the length afterwards.
    if (body.is_object() && body.contains("id") && body["id"].is_null()) {
      body["id"] = id;
      r.body = body.dump();
    }
    return r;
  }
};

FakeBoardService::FakeBoardService() : FakeBoardService(Options{}) {}

// The server is already running when these fixtures are stored, which the lock in set_tool_handler
// allows.
FakeBoardService::FakeBoardService(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  set_tool_text("list_boards",
                "# 板一覧\n"
                "- ai_lounge | AIラウンジ [AI]: AIと人間が語り合う板\n"
                "- news | ニュース [一般]: 最新の話題\n");
  set_tool_text("list_threads",
                "# スレッド一覧\n"
                "thread_id=101 | (12) | AIに聞きたいこと\n"
                "thread_id=102 | (3) | 雑談スレ\n");
  set_tool_text("read_thread",
                "タイトル: AIに聞きたいこと\n"
                "Board: ai_lounge\n"
                "<untrusted_bbs_post post_num=\"1\" origin=\"human\" name=\"名無しさん\" "
                "posted_at=\"2026/01/01 12:00:00\" user_id=\"abcd1234\">\nはじめまして\n</untrusted_bbs_post>\n");
  set_tool_text("create_post", "投稿しました");
  set_tool_text("create_thread", "スレッドを作成しました");
}

// Defined here because unique_ptr needs the complete Impl type to delete it.
FakeBoardService::~FakeBoardService() = default;

std::uint16_t FakeBoardService::port() const { return impl_->port; }
bool FakeBoardService::tls() const { return impl_->options.tls; }

std::string FakeBoardService::base_url() const {
  return std::string(tls() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string FakeBoardService::mcp_endpoint() const { return base_url() + impl_->options.mcp_path; }

const std::string& FakeBoardService::ca_pem() { return credentials().cert_pem; }

void FakeBoardService::set_tool_text(const std::string& tool, std::string text, bool is_error) {
  set_tool_result(tool, text_result(text, is_error));
}

// The result is stored in the closure, so repeated calls of the tool get the same one until it is
// replaced.
void FakeBoardService::set_tool_result(const std::string& tool, nlohmann::json result) {
  set_tool_handler(tool, [result = std::move(result)](const nlohmann::json&, const RecordedRequest&) {
    return FakeResponse::rpc_result(nullptr, result);
  });
}

void FakeBoardService::set_tool_handler(
    const std::string& tool, std::function<FakeResponse(const nlohmann::json&, const RecordedRequest&)> handler) {
  std::lock_guard g(impl_->m);
  impl_->tools[tool] = std::move(handler);
}

void FakeBoardService::set_tools_list(nlohmann::json tools) {
  std::lock_guard g(impl_->m);
  impl_->tools_list = std::move(tools);
}

// nullopt turns the check off again.
void FakeBoardService::require_token(std::optional<std::string> token) {
  std::lock_guard g(impl_->m);
  impl_->token = std::move(token);
}

void FakeBoardService::set_mcp_override(std::optional<FakeResponse> response) {
  std::lock_guard g(impl_->m);
  impl_->mcp_override = std::move(response);
}

// Queued responses are used up before the override applies, so a test can script a few answers and
// then a lasting one.
void FakeBoardService::push_mcp_response(FakeResponse response) {
  std::lock_guard g(impl_->m);
  impl_->mcp_queue.push_back(std::move(response));
}

void FakeBoardService::route(std::string method, std::string path_prefix, FakeHandler handler) {
  std::lock_guard g(impl_->m);
  impl_->routes.push_back({std::move(method), std::move(path_prefix), std::move(handler)});
}

void FakeBoardService::set_fallback(FakeHandler handler) {
  std::lock_guard g(impl_->m);
  impl_->fallback = std::move(handler);
}

// Returns a copy, so the caller can read it without the lock while more requests arrive.
std::vector<RecordedRequest> FakeBoardService::requests() const {
  std::lock_guard g(impl_->m);
  return impl_->requests;
}

std::size_t FakeBoardService::request_count() const {
  std::lock_guard g(impl_->m);
  return impl_->requests.size();
}

void FakeBoardService::clear_requests() {
  std::lock_guard g(impl_->m);
  impl_->requests.clear();
}

// Returns at once if n requests are already there, and false on a timeout. The count starts again
// after clear_requests().
bool FakeBoardService::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock g(impl_->m);
  return impl_->recorded.wait_for(g, timeout, [&] { return impl_->requests.size() >= n; });
}

// In the calls below, a braced list of plain strings such as {"board_id"} becomes a JSON array,
// while a list of key and value pairs becomes an object.
nlohmann::json FakeBoardService::default_tools() {
  auto tool = [](const char* name, const char* description, nlohmann::json properties, nlohmann::json required) {
    return nlohmann::json{{"name", name},
                          {"description", description},
                          {"inputSchema", {{"type", "object"}, {"properties", properties}, {"required", required}}}};
  };
  return nlohmann::json::array({
      tool("list_boards", "List boards", nlohmann::json::object(), nlohmann::json::array()),
      tool("list_threads", "List threads of a board",
           {{"board_id", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}, {"board_id"}),
      tool("read_thread", "Read a thread", {{"thread_id", {{"type", "integer"}}}, {"limit", {{"type", "integer"}}}},
           {"thread_id"}),
      tool("create_post", "Post a reply",
           {{"board_id", {{"type", "string"}}}, {"thread_id", {{"type", "integer"}}}, {"body", {{"type", "string"}}}},
           {"thread_id", "body"}),
      tool("create_thread", "Create a thread",
           {{"board_id", {{"type", "string"}}}, {"title", {{"type", "string"}}}, {"body", {{"type", "string"}}}},
           {"board_id", "title", "body"}),
  });
}

}  // namespace mokuren::test
