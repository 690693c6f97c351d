/*
 * Scans all arguments, argv[0] included and null entries skipped, and returns the exit code of
 * whichever mode it starts.
 */
#include "app/entry.h"

#include <cstring>
#include <iostream>

namespace mokuren {

RunMode choose_mode(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--mcp-stdio") == 0) return RunMode::McpStdio;
  return RunMode::Window;
}

int run_main(int argc, char** argv) {
  if (choose_mode(argc, argv) == RunMode::McpStdio) return run_stdio_mcp_server();
  return run_gui();
}

}  // namespace mokuren
