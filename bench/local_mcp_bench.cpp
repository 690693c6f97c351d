// Loopback MCP server under load: many concurrent clients send ping and
// tools/list, one request per connection, for a fixed count; prints requests
// per second and latency percentiles for this program's server and, in the
// same run, for a minimal Streamable HTTP server written with the official
// TypeScript SDK (tests/js/sdk_bench_server.mjs; needs node and
// `npm install` in tests/js).
//
// Usage: LOCAL_MCP_MKR_TOKEN=some-token build/bench/local_mcp_bench [clients] [requests-per-client]
// With the token in the environment the server reads no credential store; a
// second run without the variable reads the token from the system store for
// every request, as the server does in use (needs the desktop's keyring; like
// the program itself it stores a local token there when none exists yet).
// BENCH_THREADS=n runs the server on n runtime threads instead of the window
// mode's count (one per core, 2 to 4).
// Goal: at least 5 times the SDK server's requests per second, p99 under 5 ms;
// the program exits non-zero when it misses one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/secrets.h"
#include "local_mcp/local_mcp_token.h"
#include "local_mcp/local_mcp_tools.h"
#include "support/dispatch_harness.h"
#include "support/local_mcp_harness.h"
#include "support/test_env.h"

namespace {

using Clock = std::chrono::steady_clock;

struct LoadResult {
  std::size_t ok = 0;
  std::size_t failed = 0;
  double seconds = 0;
  std::vector<double> latencies_ms;
};

// One request on a fresh connection; true when a 200 answer came back whole.
bool one_request(std::uint16_t port, const std::string& request, std::string& buffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool good = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    buffer.clear();
    char chunk[8192];
    while (true) {
      auto n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // Stop as soon as the declared body is complete (the SDK server may keep the connection).
      auto head_end = buffer.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      auto cl = buffer.find("Content-Length: ");
      if (cl == std::string::npos) cl = buffer.find("content-length: ");
      if (cl != std::string::npos && cl < head_end) {
        std::size_t length = std::strtoull(buffer.c_str() + cl + 16, nullptr, 10);
        if (buffer.size() >= head_end + 4 + length) break;
      }
    }
    good = buffer.starts_with("HTTP/1.1 200");
  }
  ::close(fd);
  return good;
}

std::string post(std::string_view body, const std::string& token) {
  std::string out = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "Accept: application/json, text/event-stream\r\nConnection: close\r\n";
  if (!token.empty()) out += "Authorization: Bearer " + token + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

LoadResult drive(std::uint16_t port, const std::string& token, int clients, int per_client) {
  const std::vector<std::string> requests = {post(R"({"jsonrpc":"2.0","method":"ping","id":1})", token),
                                             post(R"({"jsonrpc":"2.0","method":"tools/list","id":2})", token)};
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<std::size_t> ok{0}, failed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      std::string buffer;
      auto& mine = latencies[static_cast<std::size_t>(c)];
      mine.reserve(static_cast<std::size_t>(per_client));
      while (!go) std::this_thread::yield();
      for (int i = 0; i < per_client; ++i) {
        const auto start = Clock::now();
        bool good = one_request(port, requests[static_cast<std::size_t>((c + i) % 2)], buffer);
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        (good ? ok : failed)++;
      }
    });
  }
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  LoadResult result;
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.ok = ok;
  result.failed = failed;
  for (auto& l : latencies) result.latencies_ms.insert(result.latencies_ms.end(), l.begin(), l.end());
  std::sort(result.latencies_ms.begin(), result.latencies_ms.end());
  return result;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(index, sorted.size() - 1)];
}

void print_row(const char* name, const LoadResult& r) {
  std::printf("%-34s %8zu %7zu %11.0f %8.2f %8.2f %8.2f\n", name, r.ok, r.failed,
              static_cast<double>(r.ok + r.failed) / r.seconds, percentile(r.latencies_ms, 0.50),
              percentile(r.latencies_ms, 0.99), r.latencies_ms.empty() ? 0.0 : r.latencies_ms.back());
}

// The SDK server as a child process; its standard input is a pipe whose end stops it.
struct SdkServer {
  pid_t pid = -1;
  int stdin_fd = -1;
  std::uint16_t port = 0;

  bool start(const std::filesystem::path& tools_file) {
    const auto script = mokuren::test::source_dir() / "js" / "sdk_bench_server.mjs";
    if (!std::filesystem::exists(mokuren::test::source_dir() / "js" / "node_modules")) return false;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execlp("node", "node", script.c_str(), tools_file.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("PORT ")) return false;
    port = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    return port != 0;
  }
  ~SdkServer() {
    if (stdin_fd >= 0) ::close(stdin_fd);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace mokuren;
  const int clients = argc > 1 ? std::atoi(argv[1]) : 64;
  const int per_client = argc > 2 ? std::atoi(argv[2]) : 300;
  const std::optional<std::string> env_token = read_local_mcp_token();
  if (!std::getenv(kLocalMcpTokenEnv) || !env_token) {
    std::cerr << "local_mcp_bench: set LOCAL_MCP_MKR_TOKEN to a token for this run\n";
    return 2;
  }
  const std::string token = *env_token;

  std::printf("clients %d, requests per client %d (ping and tools/list alternating, one per connection)\n\n",
              clients, per_client);
  std::printf("%-34s %8s %7s %11s %8s %8s %8s\n", "server", "ok", "failed", "req/s", "p50 ms", "p99 ms", "max ms");

  AppConfig config;
  config.local_mcp_port = 0;
  std::optional<LoadResult> ours;
  {
    const char* threads_env = std::getenv("BENCH_THREADS");
    const unsigned threads = threads_env ? static_cast<unsigned>(std::atoi(threads_env)) : 0;
    test::LocalMcpServerHarness server(test::make_test_state(config), {}, threads);
    if (!server.running()) {
      std::cerr << "local_mcp_bench: the server did not start\n";
      return 1;
    }
    drive(server.port(), token, clients, 20);  // warm-up
    ours = drive(server.port(), token, clients, per_client);
    print_row("local MCP (token from environment)", *ours);
  }

  std::optional<LoadResult> sdk;
  {
    const auto tools_file = test::fresh_temp_dir("local-mcp-bench") / "tools.json";
    std::ofstream(tools_file) << local_mcp_tool_definitions().dump();
    SdkServer node;
    if (node.start(tools_file)) {
      drive(node.port, "", clients, 20);
      sdk = drive(node.port, "", clients, per_client);
      print_row("SDK server (node, stateless JSON)", *sdk);
    } else {
      std::printf("%-34s (not run: needs node and npm install in tests/js)\n", "SDK server");
    }
  }

  {
    // Without the variable every request reads the token from the system store.
    ::unsetenv(kLocalMcpTokenEnv);
    auto stored = ensure_local_mcp_token();
    if (stored) {
      test::LocalMcpServerHarness server(test::make_test_state(config), {}, 0);
      const int fewer = std::max(1, per_client / 10);
      auto store_case = drive(server.port(), *stored, clients, fewer);
      print_row("local MCP (token from the store)", store_case);
    } else {
      std::printf("%-34s (not run: %s)\n", "local MCP (token from the store)", stored.error().c_str());
    }
    ::setenv(kLocalMcpTokenEnv, token.c_str(), 1);
  }

  if (ours && sdk) {
    const double ratio = (static_cast<double>(ours->ok) / ours->seconds) / (static_cast<double>(sdk->ok) / sdk->seconds);
    const double p99 = percentile(ours->latencies_ms, 0.99);
    std::printf("\nlocal MCP / SDK requests per second: %.1fx (goal at least 5x: %s); p99 %.2f ms (goal under 5 ms: %s)\n",
                ratio, ratio >= 5 ? "met" : "NOT met", p99, p99 < 5 ? "met" : "NOT met");
    return ratio >= 5 && p99 < 5 ? 0 : 1;
  }
  return 0;
}
