#pragma once
// The window-less MCP server for one agent application (--mcp-stdio): one
// JSON-RPC message per line on standard input, one compact JSON answer per
// line on standard output. Tool calls go to the running window's loopback
// server first; only when no JSON answer comes back does this process run the
// tool itself: reads from the board service, writes as outbox draft files.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/http_client.h"
#include "core/result.h"
#include "core/runtime.h"

namespace mokuren {

// How long a forwarded tool call may take (connection, sending and answer together).
inline constexpr std::chrono::milliseconds kStdioRelayTimeout{25000};
// Tests shorten the limit through this variable (milliseconds, 1 to 25000);
// any other value leaves it at 25 seconds.
inline constexpr const char* kStdioRelayTimeoutEnv = "MOKUREN_STDIO_RELAY_TIMEOUT_MS";
std::chrono::milliseconds stdio_relay_timeout();

// What the mode makes once at start and keeps for its whole life.
struct StdioContext {
  AppConfig config;
  std::string local_endpoint;
  std::string local_token;  // empty: tool calls are never forwarded
  std::shared_ptr<HttpClient> relay;
  std::shared_ptr<HttpClient> board;
};

// "http://127.0.0.1:<port>/mcp"
std::string stdio_local_endpoint(std::uint16_t port);
// An HTTP client with only a whole-request timeout (no User-Agent).
std::shared_ptr<HttpClient> make_stdio_relay_client(std::chrono::milliseconds timeout);

nlohmann::json stdio_initialize_result();

// One line as read (its line end included or not): the answer line without its
// line feed, or nothing (a blank line, notifications/initialized).
Task<std::optional<std::string>> answer_stdio_line(const StdioContext& context, std::string_view line);
// One parsed message: the answer document, or nothing.
Task<std::optional<nlohmann::json>> answer_stdio_message(const StdioContext& context, nlohmann::json message);

// Reads, answers and writes line after line until the input ends, a read
// fails or a line is not valid UTF-8.
Task<void> run_stdio_loop(const StdioContext& context, std::istream& in, std::ostream& out);

// One tools/call: forwarded when a local token is held, else (or when no JSON
// answer arrives) run here. Returns the whole answer document.
Task<nlohmann::json> handle_stdio_tool_call(HttpClient& relay, HttpClient& board, const AppConfig& config,
                                            const std::string& local_endpoint, const std::string& local_token,
                                            const nlohmann::json& request, const nlohmann::json& id);

// The window's JSON answer to the forwarded request, or nothing when it could
// not be had (not running, timeout, a body that is not JSON).
Task<std::optional<nlohmann::json>> relay_tool_call(HttpClient& relay, const std::string& local_endpoint,
                                                    const std::string& local_token, const nlohmann::json& request);

// Runs one tool in this process; returns the tool result ({content, isError}).
Task<nlohmann::json> run_stdio_tool(HttpClient& board, const AppConfig& config, const std::string& name,
                                    const nlohmann::json& arguments);

// The outbox draft file this mode writes: pretty JSON, keys ascending, no
// line end after the closing brace.
std::string outbox_draft_text(const std::string& action, const std::optional<std::string>& board_id,
                              std::optional<std::uint64_t> thread_id, const std::optional<std::string>& title,
                              const std::string& body);

// Saves a draft as "mcp_stdio_<time>.json" in the outbox folder without
// replacing an existing file: when that name is taken, the first free of
// "mcp_stdio_<time>_2.json", "_3" and so on. Returns the file name used, or
// the system's error text.
Result<std::string> save_outbox_draft(const std::filesystem::path& outbox, const std::string& time_text,
                                      const std::string& content);

}  // namespace mokuren
