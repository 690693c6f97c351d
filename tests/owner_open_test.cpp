// The two opening commands end to end: the desktop's default handler is a
// recorder of the test's own, so what would reach the browser or the file
// manager is checked for real.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "automation/file_bridge.h"
#include "platform/opener.h"
#include "support/dispatch_harness.h"
#include "support/recording_opener.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(OwnerOpen, ExternalUrlIsTrimmedAndHandedOverWhole) {
  // Stops the test before a URL is handed over if the recorder is not set up.
  ASSERT_FALSE(test::recording_opener_home().empty());
  test::DispatchHarness h;
  // The "&" and "|" would split the address if a shell interpreted it, so receiving it whole shows
  // that it travels as one argument.
  auto out = h.call("open_external_url", json{{"url", " \t https://bbs.mokuren.example/t?a=1&b=2|3 \n"}}.dump());
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "null");
  EXPECT_EQ(test::wait_for_opened(), "https://bbs.mokuren.example/t?a=1&b=2|3");
  EXPECT_EQ(out.events.size(), 0u);
}

TEST(OwnerOpen, ABrowserThatCannotStartGivesTheSystemsReason) {
  ASSERT_FALSE(test::recording_opener_home().empty());
  test::DispatchHarness h;
  {
    // The broken opener lives only for this block, around the one call that has to fail.
    test::BrokenOpener broken;
    auto out = h.call("open_external_url", json{{"url", "https://bbs.mokuren.example/thread/ai_lounge/12"}}.dump());
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.ok);
    const std::string prefix = "ブラウザ起動失敗: ";
    ASSERT_EQ(out.text.rfind(prefix, 0), 0u) << out.text;
    // Strictly longer than the prefix, so an error that drops the system's reason fails here.
    EXPECT_GT(out.text.size(), prefix.size()) << "the system's text follows";
    EXPECT_EQ(out.events.size(), 0u);
  }
  // The state is read directly, so the lock is taken first. A failed launch writes no log entry.
  auto g = h.state()->lock.lock_blocking();
  EXPECT_TRUE(h.state()->inner.logs.empty());
}

TEST(OwnerOpen, BridgeFolderIsMadeBeforeTheFileManagerOpens) {
  ASSERT_FALSE(test::recording_opener_home().empty());
  // The last path component does not exist yet, so finding the folders afterwards proves that the
  // command made them.
  const fs::path bridge = test::fresh_temp_dir("owner-open-bridge") / "not-yet";
  AppConfig config;
  config.bridge_dir = bridge.string();
  test::DispatchHarness h(test::make_test_state(config));
  auto out = h.call("open_bridge_folder");
  ASSERT_TRUE(out.ok) << out.text;
  const std::string received = test::wait_for_opened();
  // Desktops differ in what they hand the file manager. A plain path must match in full, while a
  // file URI is recognised by its prefix.
  EXPECT_TRUE(received == bridge.string() || received.rfind("file:///", 0) == 0) << received;
  for (const char* sub : {"inbox", "outbox", "sent", "rejected"}) EXPECT_TRUE(fs::is_directory(bridge / sub));
  for (const char* guide : {"README_FOR_AI.txt", "README_FOR_MUSE.txt"})
    EXPECT_TRUE(fs::is_regular_file(bridge / guide));
}

TEST(OwnerOpen, FileManagerThatCannotStartIsReportedWithTheDesktopsReason) {
  ASSERT_FALSE(test::recording_opener_home().empty());
  const fs::path bridge = test::fresh_temp_dir("owner-open-fails") / "bridge";
  AppConfig config;
  config.bridge_dir = bridge.string();
  test::DispatchHarness h(test::make_test_state(config));
  // Stays alive to the end of the test, because the direct call below has to fail in the same way
  // as the command did.
  test::BrokenOpener broken;
  auto out = h.call("open_bridge_folder");
  // The desktop's reason is GIO's wording (and translated), so it is taken
  // from the opener itself; the command must pass it on whole.
  const Status direct = open_folder_in_file_manager(bridge);
  ASSERT_FALSE(direct.ok());
  // An empty reason would reduce the comparison below to the fixed prefix and prove nothing about
  // passing the text on.
  ASSERT_FALSE(direct.error().empty());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "エクスプローラー起動失敗: " + direct.error());
  // Folders and guide files are written before the launch and stay in place when it fails.
  EXPECT_TRUE(fs::is_regular_file(bridge / "README_FOR_AI.txt")) << "the folders come first";
  EXPECT_EQ(out.events.size(), 0u);
  auto guard = h.state()->lock.lock_blocking();
  EXPECT_TRUE(h.state()->inner.logs.empty());
}

}  // namespace
}  // namespace mokuren
