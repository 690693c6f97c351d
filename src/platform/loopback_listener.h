#pragma once
// Socket options of the local MCP server's listener, set between open and bind.
// Linux backend: linux/loopback_listener_linux.cpp.
//
// The rule every backend keeps: no other program may bind the same address
// and port while the listener holds it. On Linux SO_REUSEADDR keeps that rule
// (a second listener is refused) and lets a restarted window rebind at once
// despite connections of the previous run in TIME_WAIT. On Windows
// SO_REUSEADDR would let another program take the port over; that backend must
// set SO_EXCLUSIVEADDRUSE instead, and never SO_REUSEADDR.
#include <asio.hpp>

namespace mokuren {

void set_loopback_listener_options(asio::ip::tcp::acceptor& acceptor, asio::error_code& ec);

}  // namespace mokuren
