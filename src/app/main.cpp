// Program entry: "--mcp-stdio" anywhere among the arguments picks the
// window-less MCP server; otherwise the window mode starts.
#include "app/entry.h"

int main(int argc, char** argv) { return mokuren::run_main(argc, argv); }
