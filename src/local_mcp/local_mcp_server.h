#pragma once
// The window mode's loopback MCP server: 127.0.0.1 only, one request per
// connection, each connection served by a detached task of its own.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

struct LocalMcpServerTimings {
  std::chrono::milliseconds read_deadline{10000};  // each read of a request
  std::chrono::milliseconds accept_error_pause{50};
  // After the answer: how long unread input is drained before the close, so
  // the close does not reset the connection under the client's feet.
  std::chrono::milliseconds linger{1000};
};

// Listens on 127.0.0.1 at the configured port until the program ends; ends at
// once when local MCP is switched off, the token cannot be had or binding
// fails, recording the outcome in the state. (A configured port of 0 takes a
// free port, which is then the recorded listen port.)
Task<void> run_local_mcp_server(SharedStatePtr state, AppHandle app);
Task<void> run_local_mcp_server(SharedStatePtr state, OptionalAppHandle app, LocalMcpServerTimings timings);

// Reads one request, writes at most one answer, closes the connection.
Task<void> handle_local_mcp_connection(asio::ip::tcp::socket socket, OptionalAppHandle app, SharedStatePtr state,
                                       LocalMcpServerTimings timings = {});

// Writes the whole response; a failed write is not reported.
Task<void> write_http_response(asio::ip::tcp::socket& socket, std::uint16_t status, std::string_view content_type,
                               std::string_view body);

}  // namespace mokuren
