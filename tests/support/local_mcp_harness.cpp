#include "support/local_mcp_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/secrets.h"
#include "platform/credentials.h"

namespace mokuren::test {

PrivateCredentials::PrivateCredentials() {
  if (const char* v = std::getenv("LOCAL_MCP_MKR_TOKEN")) saved_env_ = v;
  ::unsetenv("LOCAL_MCP_MKR_TOKEN");
  set_credential_store(make_memory_credential_store());
}

PrivateCredentials::~PrivateCredentials() {
  set_credential_store(nullptr);
  if (saved_env_)
    ::setenv("LOCAL_MCP_MKR_TOKEN", saved_env_->c_str(), 1);
  else
    ::unsetenv("LOCAL_MCP_MKR_TOKEN");
}

LocalMcpServerHarness::LocalMcpServerHarness(SharedStatePtr state, LocalMcpServerTimings timings, unsigned threads)
    : state_(std::move(state)),
      runtime_(std::make_unique<Runtime>(threads)),
      events_(std::make_shared<std::size_t>(0)),
      events_m_(std::make_shared<std::mutex>()) {
  // The server task never ends while it listens; watch the recorded outcome.
  runtime_->spawn(run_local_mcp_server(state_, OptionalAppHandle(app()), timings));
  for (int i = 0; i < 500; ++i) {
    {
      auto guard = state_->lock.lock_blocking();
      if (state_->inner.local_mcp_running || state_->inner.local_mcp_last_error) break;
      if (!state_->inner.config.local_mcp_enabled && i > 5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

LocalMcpServerHarness::~LocalMcpServerHarness() { runtime_->stop(); }

AppHandle LocalMcpServerHarness::app() {
  auto count = events_;
  auto m = events_m_;
  return AppHandle{[count, m](const std::string&, const nlohmann::json&) {
    std::lock_guard g(*m);
    ++*count;
  }};
}

std::size_t LocalMcpServerHarness::event_count() const {
  std::lock_guard g(*events_m_);
  return *events_;
}

bool LocalMcpServerHarness::running() {
  auto guard = state_->lock.lock_blocking();
  return state_->inner.local_mcp_running;
}

std::uint16_t LocalMcpServerHarness::port() {
  auto guard = state_->lock.lock_blocking();
  return state_->inner.local_mcp_listen_port;
}

RawExchange raw_exchange(std::uint16_t port, const std::vector<RawPiece>& pieces, bool shut_sending_side,
                         std::chrono::milliseconds wait) {
  RawExchange out;
  const auto start = std::chrono::steady_clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect");
  }
  for (const auto& piece : pieces) {
    std::size_t sent = 0;
    while (sent < piece.bytes.size()) {
      auto n = ::send(fd, piece.bytes.data() + sent, piece.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (piece.pause_after.count() > 0) std::this_thread::sleep_for(piece.pause_after);
  }
  if (shut_sending_side) ::shutdown(fd, SHUT_WR);
  const auto until = start + wait;
  char buf[4096];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.received.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return out;
}

RawExchange raw_exchange(std::uint16_t port, std::string_view request) {
  return raw_exchange(port, {RawPiece{std::string(request)}});
}

std::optional<HttpReply> parse_raw_reply(std::string_view received) {
  auto end = received.find("\r\n\r\n");
  if (end == std::string_view::npos || !received.starts_with("HTTP/1.1 ")) return std::nullopt;
  HttpReply reply;
  reply.status = std::atoi(std::string(received.substr(9, 3)).c_str());
  auto ct = received.find("Content-Type: ");
  if (ct != std::string_view::npos && ct < end) {
    auto line_end = received.find("\r\n", ct);
    reply.content_type = std::string(received.substr(ct + 14, line_end - ct - 14));
  }
  reply.body = std::string(received.substr(end + 4));
  return reply;
}

std::string mcp_post_request(std::string_view body, std::string_view token) {
  std::string out = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!token.empty()) out += "Authorization: Bearer " + std::string(token) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

}  // namespace mokuren::test
