#pragma once
// JSON-RPC 2.0 dispatch of the local MCP server, independent of the transport:
// the HTTP server hands it a parsed document and writes back what it returns.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

inline constexpr std::size_t kMaxJsonNesting = 128;
inline constexpr const char* kMcpProtocolVersion = "2025-03-26";

// Strict JSON (white space around it allowed, nothing else, no byte-order
// mark), nested at most 128 levels; nothing when the text is not such a document.
std::optional<nlohmann::json> parse_json_document(std::string_view text);

// An HTTP status and the document to send; no document for a notification.
struct LocalMcpAnswer {
  std::uint16_t status = 200;
  std::optional<nlohmann::json> body;
};

// Runs one tool for tools/call: the tool name and its arguments in, the tool
// result ({"content":[...],"isError":...}) out.
using LocalMcpToolRunner = std::function<Task<nlohmann::json>(std::string name, nlohmann::json arguments)>;

// The method table; tools/call is handed to `run_tool`.
Task<LocalMcpAnswer> dispatch_local_mcp_rpc(nlohmann::json request, LocalMcpToolRunner run_tool);

// The window mode's dispatcher: dispatch_local_mcp_rpc with the five tools
// running against the shared state. Never fails; every problem is an answer.
Task<LocalMcpAnswer> handle_local_mcp_rpc(SharedStatePtr state, OptionalAppHandle app, nlohmann::json request);

// One tools/call of the window mode (local_mcp_tool_calls.cpp).
Task<nlohmann::json> run_local_mcp_tool(SharedStatePtr state, OptionalAppHandle app, std::string name,
                                        nlohmann::json arguments);

nlohmann::json jsonrpc_success(nlohmann::json id, nlohmann::json result);
nlohmann::json jsonrpc_error(nlohmann::json id, int code, std::string message);
nlohmann::json local_mcp_initialize_result();

}  // namespace mokuren
