#include <gtest/gtest.h>

#include <vector>

#include "app/entry.h"

namespace mokuren {
namespace {

TEST(ModeChoice, StdioSwitchAnywhereWholeArgumentOnly) {
  struct Case {
    std::vector<const char*> args;
    RunMode expected;
  };
  const Case cases[] = {
      {{"prog"}, RunMode::Window},
      {{"prog", "--mcp-stdio"}, RunMode::McpStdio},
      {{"prog", "x", "--mcp-stdio", "y"}, RunMode::McpStdio},
      {{"--mcp-stdio"}, RunMode::McpStdio},  // the program path counts too
      {{"prog", "--MCP-STDIO"}, RunMode::Window},
      {{"prog", "--mcp-stdio=1"}, RunMode::Window},
      {{"prog", " --mcp-stdio"}, RunMode::Window},
      {{"prog", "--other", "--verbose"}, RunMode::Window},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_mode(static_cast<int>(c.args.size()), c.args.data()), c.expected) << c.args.back();
}

}  // namespace
}  // namespace mokuren
