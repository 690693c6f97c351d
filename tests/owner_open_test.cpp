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
#include "support/dispatch_harness.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// GIO reads the XDG folders once, so they are set before anything opens.
const fs::path& recorder_home() {
  static const fs::path home = [] {
    fs::path dir = test::fresh_temp_dir("owner-open");
    fs::create_directories(dir / "data" / "applications");
    fs::create_directories(dir / "config");
    const fs::path received = dir / "received";
    const fs::path recorder = dir / "record.sh";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << received.string() << ".tmp\"\nmv \""
                            << received.string() << ".tmp\" \"" << received.string() << "\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(dir / "data" / "applications" / "mokuren-owner-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n";
    std::ofstream(dir / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=mokuren-owner-recorder.desktop\n"
        << "x-scheme-handler/https=mokuren-owner-recorder.desktop\ninode/directory=mokuren-owner-recorder.desktop\n";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
    return dir;
  }();
  return home;
}

std::string wait_for_received() {
  const fs::path file = recorder_home() / "received";
  for (int i = 0; i < 100; ++i) {
    if (fs::exists(file)) {
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      fs::remove(file);
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "<nothing received>";
}

TEST(OwnerOpen, ExternalUrlIsTrimmedAndHandedOverWhole) {
  ASSERT_FALSE(recorder_home().empty());
  test::DispatchHarness h;
  auto out = h.call("open_external_url", json{{"url", " \t https://bbs.mokuren.example/t?a=1&b=2|3 \n"}}.dump());
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, "null");
  EXPECT_EQ(wait_for_received(), "https://bbs.mokuren.example/t?a=1&b=2|3");
  EXPECT_EQ(out.events.size(), 0u);
}

TEST(OwnerOpen, BridgeFolderIsMadeBeforeTheFileManagerOpens) {
  ASSERT_FALSE(recorder_home().empty());
  const fs::path bridge = test::fresh_temp_dir("owner-open-bridge") / "not-yet";
  AppConfig config;
  config.bridge_dir = bridge.string();
  test::DispatchHarness h(test::make_test_state(config));
  auto out = h.call("open_bridge_folder");
  ASSERT_TRUE(out.ok) << out.text;
  const std::string received = wait_for_received();
  EXPECT_TRUE(received == bridge.string() || received.rfind("file:///", 0) == 0) << received;
  for (const char* sub : {"inbox", "outbox", "sent", "rejected"}) EXPECT_TRUE(fs::is_directory(bridge / sub));
  for (const char* guide : {"README_FOR_AI.txt", "README_FOR_MUSE.txt"})
    EXPECT_TRUE(fs::is_regular_file(bridge / guide));
}

}  // namespace
}  // namespace mokuren
