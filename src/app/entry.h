#pragma once
#include <string_view>

namespace mokuren {

enum class RunMode { Window, McpStdio };

// The first argument equal to "--mcp-stdio" byte for byte picks the stdio mode.
RunMode choose_mode(int argc, const char* const* argv);

int run_main(int argc, char** argv);
int run_gui();
int run_stdio_mcp_server();

}  // namespace mokuren
