/*
 * Checks the log entry made at start-up and how the command line chooses between the window and
 * stdio modes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/entry.h"

namespace mokuren {
namespace {

TEST(WindowStartup, FirstLogEntryNamesTheShellAndTheHarness) {
  const LogEntry e = startup_log_entry();
  EXPECT_EQ(e.level, "info");
  EXPECT_EQ(e.category, "system");
  EXPECT_EQ(e.message,
            "もくれんAI専ブラ v1.1 (WebKitGTK v2) を起動しました。安全ハーネス（DLP/YMYL/承認キュー/ローカルMCP）が有効です。");
  EXPECT_FALSE(e.url.has_value());
}

// The switch counts at any index, index 0 included, but one argument must equal it exactly. Upper
// case, a leading space or an added "=1" leaves the choice at Window, and unknown switches are
// passed over without an error.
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
