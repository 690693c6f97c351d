#pragma once
// Runs the real loopback MCP server on a free port against a test state, and
// talks to it over raw sockets.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime.h"
#include "core/state.h"
#include "local_mcp/local_mcp_server.h"
#include "platform/credentials.h"
#include "platform/shell.h"

namespace mokuren::test {

// Swaps the process-wide credential store for an empty one in memory and
// clears LOCAL_MCP_MKR_TOKEN; restores both when it goes.
class PrivateCredentials {
 public:
  PrivateCredentials();
  ~PrivateCredentials();

 private:
  std::optional<std::string> saved_env_;
};

// A credential store that can be read (it holds nothing) but refuses every write.
class ReadOnlyCredentialStore : public CredentialStore {
 public:
  Status open() override { return success(); }
  Result<std::optional<GenericCredential>> read(std::string_view) override {
    return std::optional<GenericCredential>();
  }
  Status write(const GenericCredential&) override { return fail("store is read-only"); }
  Status remove(std::string_view) override { return success(); }
};

class LocalMcpServerHarness {
 public:
  // Starts run_local_mcp_server with the state's settings (port 0 = a free
  // port) and waits until it has recorded its outcome.
  // `threads` 0: as many runtime threads as the window mode uses.
  explicit LocalMcpServerHarness(SharedStatePtr state, LocalMcpServerTimings timings = {}, unsigned threads = 4);
  ~LocalMcpServerHarness();

  SharedStatePtr state() const { return state_; }
  Runtime& runtime() { return *runtime_; }
  AppHandle app();
  bool running();
  std::uint16_t port();
  std::size_t event_count() const;

  // Runs a task on the harness's runtime and waits for its value.
  template <class T>
  T run(Task<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(runtime_->context(), deliver(std::move(task), promise), asio::detached);
    return future.get();
  }

 private:
  template <class T>
  static Task<void> deliver(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
    try {
      promise->set_value(co_await std::move(task));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }

  SharedStatePtr state_;
  std::unique_ptr<Runtime> runtime_;
  std::shared_ptr<std::size_t> events_;
  std::shared_ptr<std::mutex> events_m_;
};

struct RawPiece {
  std::string bytes;
  std::chrono::milliseconds pause_after{0};
};

struct RawExchange {
  std::string received;  // everything until the server closed
  bool closed = false;   // false: the wait ran out first
  std::chrono::milliseconds elapsed{0};
};

// Connects to 127.0.0.1:port, sends the pieces (pausing after each), shuts the
// sending side when asked, and reads until the server closes or `wait` passes.
RawExchange raw_exchange(std::uint16_t port, const std::vector<RawPiece>& pieces, bool shut_sending_side = false,
                         std::chrono::milliseconds wait = std::chrono::seconds(10));
RawExchange raw_exchange(std::uint16_t port, std::string_view request);

// A POST of a JSON-RPC body to /mcp with the token; the answer's body, parsed.
struct HttpReply {
  int status = 0;
  std::string content_type;
  std::string body;
};
std::optional<HttpReply> parse_raw_reply(std::string_view received);
std::string mcp_post_request(std::string_view body, std::string_view token);

}  // namespace mokuren::test

