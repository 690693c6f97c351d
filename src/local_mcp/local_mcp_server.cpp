/*
 * Accepts loopback TCP connections and serves one HTTP request on each. run_local_mcp_server
 * records its outcome in the shared state and then starts a detached coroutine per accepted
 * socket. That coroutine reads until the head is complete, applies the admission checks, collects
 * a POST body of the declared length, hands the document to the RPC dispatcher, writes the answer
 * and drains the socket. Reads run against a deadline, and the state lock is taken here only for
 * short field accesses, not across socket I/O.
 */
#include "local_mcp/local_mcp_server.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "core/activity_log.h"
#include "local_mcp/local_mcp_http.h"
#include "local_mcp/local_mcp_rpc.h"
#include "local_mcp/local_mcp_token.h"
#include "platform/loopback_listener.h"

// GCC 12 takes Asio's recycling allocator for coroutine frames (aligned_new
// paired with its own operator delete) for a mismatch; the pairing is Asio's own.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace mokuren {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Delivers the error code as the first tuple element instead of throwing, so accept and write
// failures are handled in line.
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
constexpr int kListenBacklog = 128;

enum class ReadKind { Data, End, Failed };
// End is kept apart from Failed because the body loop may still answer a client that has only
// finished sending.
struct ReadOutcome {
  ReadKind kind = ReadKind::Failed;
  std::size_t size = 0;
};

// One read raced against its own deadline; the loser is cancelled.
Task<ReadOutcome> read_some_within(tcp::socket& socket, asio::mutable_buffer buffer,
                                   std::chrono::milliseconds deadline) {
  asio::steady_timer timer(socket.get_executor(), deadline);
  auto [order, read_ec, size, timer_ec] =
      co_await asio::experimental::make_parallel_group(
          socket.async_read_some(buffer, asio::experimental::deferred),
          timer.async_wait(asio::experimental::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_ec;
  // order[0] is the index of the operation that finished first: 0 for the read, 1 for the timer.
  // When the timer wins, the read counts as failed even if it completed as well, and its bytes are
  // not used.
  if (order[0] != 0) co_return ReadOutcome{ReadKind::Failed, 0};
  if (read_ec == asio::error::eof) co_return ReadOutcome{ReadKind::End, 0};
  if (read_ec) co_return ReadOutcome{ReadKind::Failed, 0};
  co_return ReadOutcome{ReadKind::Data, size};
}

// Closing a socket with unread input makes the system reset the connection,
// and the client may then lose the answer it has not read yet. So the sending
// side is shut first and what still arrives is discarded for a short while.
Task<void> close_after_answer(tcp::socket& socket, std::chrono::milliseconds linger) {
  asio::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    std::array<char, kLocalMcpReadChunk> sink;
    // The linger time is one budget for the whole drain, not a limit per read. With 1000 ms and
    // data arriving after 300 ms, the next read gets about 700 ms, so a client that keeps sending
    // cannot hold the socket open.
    const auto until = Clock::now() + linger;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      auto outcome = co_await read_some_within(socket, asio::buffer(sink), left);
      if (outcome.kind != ReadKind::Data) break;
    }
  }
  socket.close(ec);
}

// Holds references to the locals and parameters of handle_local_mcp_connection. Copies may be
// passed to coroutines which that function awaits, but must not go into a detached task that could
// outlive its frame.
struct Connection {
  tcp::socket& socket;
  const OptionalAppHandle& app;
  const SharedStatePtr& state;
  const LocalMcpServerTimings& timings;
};

// dump() throws on strings that are not valid UTF-8; the client then gets an empty object with the
// status already chosen.
std::string dump_answer(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

// The body of a POST that passed admission, and its answer; nothing when the
// connection is to be closed without one.
Task<std::optional<HttpAnswer>> serve_post(Connection c, const HttpRequestHead& head, std::string body) {
  const std::uint64_t declared = declared_content_length(head.headers);
  // Decided from the header alone, before more input is read. A declared length of exactly 131072
  // is still accepted.
  if (declared > kLocalMcpMaxBody) co_return http_error_answer(413, "Payload too large");
  const auto length = static_cast<std::size_t>(declared);

  std::array<char, kLocalMcpReadChunk> chunk;
  // The body starts with whatever arrived behind the head. With 5000 bytes declared and 1000
  // already here, full reads ask for 2048 and then 1952 bytes.
  while (body.size() < length) {
    // Never ask for more than the declared rest: what follows it is not read.
    const std::size_t want = std::min(chunk.size(), length - body.size());
    auto outcome = co_await read_some_within(c.socket, asio::buffer(chunk.data(), want), c.timings.read_deadline);
    if (outcome.kind == ReadKind::Failed) co_return std::nullopt;
    // An early end of input still gets an answer: the shorter body goes to the parser, which
    // refuses it if the JSON is cut off.
    if (outcome.kind == ReadKind::End) break;
    body.append(chunk.data(), outcome.size);
    if (body.size() > kLocalMcpMaxBody) co_return http_error_answer(413, "Payload too large");
  }
  // Cuts surplus bytes that came in together with the head. Without a usable Content-Length the
  // length is 0, so the body becomes empty and ends in the parse error answer.
  if (body.size() > length) body.resize(length);

  auto document = parse_json_document(body);
  if (!document) co_return local_mcp_parse_error_answer();
  LocalMcpAnswer answer = co_await handle_local_mcp_rpc(c.state, c.app, std::move(*document));
  if (!answer.body) co_return HttpAnswer{answer.status, "text/plain", ""};
  co_return HttpAnswer{answer.status, std::string(kJsonUtf8ContentType), dump_answer(*answer.body)};
}

Task<std::optional<HttpAnswer>> answer_request(Connection c, const HttpRequestHead& head, std::string rest) {
  // The order decides which refusal a client sees: Host, Origin and path first, then the setting,
  // then the token, and the HTTP method last.
  if (auto refusal = check_loopback_rules(head)) co_return refusal;

  // Looked up for each request, so switching the setting off takes effect at once although the
  // listener stays open.
  bool enabled = false;
  {
    auto guard = co_await c.state->lock.lock();
    enabled = c.state->inner.config.local_mcp_enabled;
  }
  if (!enabled) co_return http_error_answer(503, "Local MCP is disabled in settings");

  // Fetched again for each request, so a regenerated token applies to the next one without a
  // restart.
  const std::string token = read_local_mcp_token().value_or(std::string());
  if (!check_local_mcp_auth(head.headers, token)) co_return local_mcp_unauthorized_answer();

  if (head.method == "GET") {
    // The streamable-HTTP transport asks a server without a stream for 405
    // here; a client would otherwise keep polling for one.
    if (accepts_event_stream(head.headers)) co_return http_error_answer(405, "Method Not Allowed");
    co_return local_mcp_description_answer();
  }
  if (head.method == "POST") co_return co_await serve_post(c, head, std::move(rest));
  co_return http_error_answer(405, "Method Not Allowed");
}

}  // namespace

Task<void> write_http_response(tcp::socket& socket, std::uint16_t status, std::string_view content_type,
                               std::string_view body) {
  // The buffer given to async_write does not own its bytes; this local keeps them alive in the
  // coroutine frame until the write completes.
  const std::string bytes = format_http_response(status, content_type, body);
  auto [ec, written] = co_await asio::async_write(socket, asio::buffer(bytes), kAwait);
  (void)ec;
  (void)written;
}

// The parameters are taken by value because the task is detached: the frame must own the socket
// and its own copies of the handles and timings.
Task<void> handle_local_mcp_connection(tcp::socket socket, OptionalAppHandle app, SharedStatePtr state,
                                       LocalMcpServerTimings timings) {
  try {
    Connection c{socket, app, state, timings};
    std::string request;
    request.reserve(kLocalMcpHeadReserve);
    std::array<char, kLocalMcpReadChunk> chunk;
    std::optional<std::size_t> head_end;
    std::size_t searched = 0;
    std::optional<HttpAnswer> answer;
    while (true) {
      auto outcome = co_await read_some_within(socket, asio::buffer(chunk), timings.read_deadline);
      // A timeout, an error or an end of input before the head is complete closes the connection
      // without an answer.
      if (outcome.kind != ReadKind::Data) {
        asio::error_code ec;
        socket.close(ec);
        co_return;
      }
      request.append(chunk.data(), outcome.size);
      // Only the last three old bytes can start a CR LF CR LF that the new bytes complete.
      const std::size_t from = searched >= 3 ? searched - 3 : 0;
      if (auto found = find_head_end(std::string_view(request).substr(from))) {
        // The position found is relative to the searched tail. After 2048 searched bytes the tail
        // starts at 2045, so a hit at 1 means 2046 in the request.
        head_end = from + *found;
        break;
      }
      searched = request.size();
      // Tested only after the search failed, so a head completed by the chunk that crosses the
      // limit is still served. The buffer can thus reach 16384 + 2048 = 18432 bytes.
      if (request.size() > kLocalMcpMaxHead) {
        answer = http_error_answer(431, "Headers too large");
        break;
      }
    }
    if (head_end) {
      const HttpRequestHead head = parse_http_request_head(std::string_view(request).substr(0, *head_end));
      // The 4 skips the CR LF CR LF itself; what follows is the beginning of the body.
      std::string rest = request.substr(*head_end + 4);
      // head and rest own their text, so the raw buffer can be released before the possibly long
      // body read and tool call.
      request = std::string();
      answer = co_await answer_request(c, head, std::move(rest));
    }
    // Empty only when a body read failed or timed out, as every other path has set an answer.
    if (!answer) {
      asio::error_code ec;
      socket.close(ec);
      co_return;
    }
    co_await write_http_response(socket, answer->status, answer->content_type, answer->body);
    co_await close_after_answer(socket, timings.linger);
  } catch (const std::exception&) {
    // Nothing of a connection may reach the server task; the socket closes with the frame.
  }
}

Task<void> run_local_mcp_server(SharedStatePtr state, AppHandle app) {
  co_await run_local_mcp_server(std::move(state), OptionalAppHandle(std::move(app)), LocalMcpServerTimings{});
}

Task<void> run_local_mcp_server(SharedStatePtr state, OptionalAppHandle app, LocalMcpServerTimings timings) {
  // Port and setting are copied once under the lock; a port changed later does not move a listener
  // that is already open.
  std::uint16_t port = 0;
  bool enabled = false;
  {
    auto guard = co_await state->lock.lock();
    port = state->inner.config.local_mcp_port;
    enabled = state->inner.config.local_mcp_enabled;
  }
  if (!enabled) {
    auto guard = co_await state->lock.lock();
    state->inner.local_mcp_running = false;
    state->inner.local_mcp_last_error.reset();
    co_return;
  }

  // The token is obtained before the port is opened, so a failure here leaves nothing listening.
  auto token = ensure_local_mcp_token();
  if (!token) {
    auto guard = co_await state->lock.lock();
    state->inner.local_mcp_running = false;
    state->inner.local_mcp_last_error = "ローカル認証トークン初期化失敗: " + token.error();
    co_return;
  }

  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  asio::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  // Each step runs only while ec is clear, so the first error is the one reported. Listener
  // options are set between open and bind because they must be in place before the address is
  // claimed.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) set_loopback_listener_options(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  // Asks the socket for its real port, which differs from the configured one when that is 0.
  if (!ec) port = acceptor.local_endpoint(ec).port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  if (ec) {
    std::string message = "ローカルMCP待受失敗 (" + address + "): " + ec.message();
    {
      auto guard = co_await state->lock.lock();
      state->inner.local_mcp_running = false;
      state->inner.local_mcp_last_error = message;
    }
    co_await add_log(*state, app, "warn", "local_mcp", std::move(message));
    co_return;
  }
  {
    // Published only after listen succeeded, with the flag and the port under one lock, so a
    // reader cannot see the running flag with an outdated port.
    auto guard = co_await state->lock.lock();
    state->inner.local_mcp_running = true;
    state->inner.local_mcp_listen_port = port;
    state->inner.local_mcp_last_error.reset();
  }
  co_await add_log(*state, app, "success", "local_mcp",
                   "ローカルMCPサーバーを http://" + address + "/mcp で起動しました（127.0.0.1専用・Bearer認証有効）");

  while (true) {
    auto [accept_ec, socket] = co_await acceptor.async_accept(kAwait);
    if (accept_ec) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      asio::steady_timer pause(executor, timings.accept_error_pause);
      co_await pause.async_wait(kAwait);
      continue;
    }
    // Detached, so a slow client does not delay the next accept.
    asio::co_spawn(executor, handle_local_mcp_connection(std::move(socket), app, state, timings), asio::detached);
  }
}

}  // namespace mokuren
