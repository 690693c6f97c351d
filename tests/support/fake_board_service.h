#pragma once
// A stand-in for the board service: a real HTTP/1.1 server on 127.0.0.1 (an
// ephemeral port, plain or TLS) that answers JSON-RPC 2.0 at /mcp like the
// service, with the five tools and tools/list served from fixtures. Every
// request is recorded. Tests can make any answer fail (status, body, JSON-RPC
// error, slow or dropped headers or body, redirects) and can add routes of
// their own (for example the web JSON API under /api).
//
//   mokuren::test::FakeBoardService service;                  // or ({.tls = true})
//   service.set_tool_text("list_boards", "- news | ニュース [一般]: 最新の話題");
//   call_tool(client, service.mcp_endpoint(), "token", ...);
//   service.requests()[0].header("Authorization")  // "Bearer token"
//
// Handlers run on the server's own two threads, one connection at a time each;
// a handler that touches test state must guard it. One request per connection
// (every answer says "Connection: close").
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mokuren::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // target without the query
  std::string query;   // after "?", or ""
  FakeHeaders headers;
  std::string body;

  // The first header of that name (case-insensitive), or nullopt.
  std::optional<std::string> header(const std::string& name) const;
  bool has_header(const std::string& name) const { return header(name).has_value(); }
  // The body parsed as JSON (discarded value when it does not parse).
  nlohmann::json json() const;
};

// One answer and how to deliver it.
struct FakeResponse {
  int status = 200;
  std::string reason;  // "" = the standard phrase (or "Status")
  FakeHeaders headers;  // Content-Length and Connection are added
  std::string body;

  // Delivery faults, applied in this order.
  bool drop_connection = false;                 // close without answering at all
  std::chrono::milliseconds delay_headers{0};   // wait before the status line
  std::chrono::milliseconds delay_body{0};      // wait after the headers, before the body
  std::optional<std::size_t> drop_body_after;   // send only this many body bytes, then close

  static FakeResponse json(const nlohmann::json& value, int status = 200);
  static FakeResponse text(std::string body, int status = 200, std::string content_type = "text/plain; charset=utf-8");
  static FakeResponse redirect(std::string location, int status = 307);
  // A JSON-RPC 2.0 answer with `result` / with `error` {code, message}.
  static FakeResponse rpc_result(const nlohmann::json& id, const nlohmann::json& result, int status = 200);
  static FakeResponse rpc_error(const nlohmann::json& id, int code, const std::string& message, int status = 200);
};

using FakeHandler = std::function<FakeResponse(const RecordedRequest&)>;

class FakeBoardService {
 public:
  struct Options {
    bool tls = false;
    std::string mcp_path = "/mcp";
  };

  FakeBoardService();
  explicit FakeBoardService(Options options);
  ~FakeBoardService();
  FakeBoardService(const FakeBoardService&) = delete;
  FakeBoardService& operator=(const FakeBoardService&) = delete;

  std::uint16_t port() const;
  bool tls() const;
  std::string base_url() const;      // "http://127.0.0.1:PORT" or "https://..."
  std::string mcp_endpoint() const;  // base_url() + "/mcp"

  // PEM of the self-signed certificate (for 127.0.0.1 and localhost) that every
  // TLS instance presents; pass it as HttpClientOptions::test_ca_pem.
  static const std::string& ca_pem();

  // Tool fixtures: tools/call of `tool` answers {content:[{type:text,text}], isError}.
  void set_tool_text(const std::string& tool, std::string text, bool is_error = false);
  // The whole `result` member of the answer, as given.
  void set_tool_result(const std::string& tool, nlohmann::json result);
  // Full control over one tool: gets the `arguments` object and the request.
  void set_tool_handler(const std::string& tool,
                        std::function<FakeResponse(const nlohmann::json& arguments, const RecordedRequest&)> handler);
  // The `tools` array of the tools/list answer (default: the five tools).
  void set_tools_list(nlohmann::json tools);
  // When set, tools/call requires "Authorization: Bearer <token>" (else 401 with a JSON-RPC error).
  void require_token(std::optional<std::string> token);

  // Every request to the MCP path gets this answer until cleared (failures, redirects).
  void set_mcp_override(std::optional<FakeResponse> response);
  // The next request to the MCP path gets this answer once; queued in order.
  void push_mcp_response(FakeResponse response);

  // Extra routes: the first handler whose method matches ("" = any) and whose
  // prefix starts the path answers; checked before the MCP path. Later
  // registrations win over earlier ones.
  void route(std::string method, std::string path_prefix, FakeHandler handler);
  // Answer for requests that nothing else handles (default 404).
  void set_fallback(FakeHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least n requests were recorded or the time ran out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

  // The five tool names the default tools/list serves.
  static nlohmann::json default_tools();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mokuren::test
