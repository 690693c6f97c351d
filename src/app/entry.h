#pragma once
#include <string_view>

#include "core/state.h"

namespace mokuren {

enum class RunMode { Window, McpStdio };

// The first argument equal to "--mcp-stdio" byte for byte picks the stdio mode.
RunMode choose_mode(int argc, const char* const* argv);

// The log's first entry in the window mode.
LogEntry startup_log_entry();

int run_main(int argc, char** argv);
int run_gui();
int run_stdio_mcp_server();

}  // namespace mokuren
