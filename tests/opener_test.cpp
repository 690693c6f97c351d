// Opening folders and addresses through the desktop's default handlers. The
// handlers here are desktop entries of the test's own, which record the
// argument they were started with, so what the handler receives is checked for
// real.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/opener.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;

// GIO reads the XDG folders once, so they are set before any test runs.
const fs::path& handler_home() {
  static const fs::path home = [] {
    fs::path dir = test::fresh_temp_dir("opener");
    fs::create_directories(dir / "data" / "applications");
    fs::create_directories(dir / "config");
    fs::path recorder = dir / "record.sh";
    std::ofstream(recorder) << "#!/bin/sh\nprintf '%s' \"$1\" > \"" << (dir / "received.tmp").string() << "\"\n"
                            << "mv \"" << (dir / "received.tmp").string() << "\" \"" << (dir / "received").string()
                            << "\"\n";
    fs::permissions(recorder, fs::perms::owner_all);
    std::ofstream(dir / "data" / "applications" / "mokuren-test-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;inode/directory;\n";
    std::ofstream(dir / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=mokuren-test-recorder.desktop\n"
        << "x-scheme-handler/https=mokuren-test-recorder.desktop\ninode/directory=mokuren-test-recorder.desktop\n";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir / "config").c_str(), 1);
    return dir;
  }();
  return home;
}
const bool kHomeReady = !handler_home().empty();

std::string wait_for_received() {
  const fs::path file = handler_home() / "received";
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

TEST(Opener, AddressReachesTheHandlerWhole) {
  ASSERT_TRUE(kHomeReady);
  for (const std::string url : {"https://bbs.mokuren.example/ai_lounge/12?a=1&b=2|3^4%205\"q'", "http://127.0.0.1:8/x"}) {
    ASSERT_TRUE(open_url_in_browser(url).ok()) << url;
    EXPECT_EQ(wait_for_received(), url);
  }
}

TEST(Opener, OnlyWebAddressesGoToTheBrowser) {
  for (const char* url : {"file:///etc/passwd", "ftp://example.com/", "HTTPS://example.com/", "/home/user", "",
                          "javascript:alert(1)", "mailto:a@example.com"}) {
    auto status = open_url_in_browser(url);
    ASSERT_FALSE(status.ok()) << url;
    EXPECT_EQ(status.error(), "http/https 以外のURLは開けません");
  }
}

TEST(Opener, FolderGoesAsFileAddress) {
  ASSERT_TRUE(kHomeReady);
  const fs::path folder = test::fresh_temp_dir("opener folder & | ;");
  ASSERT_TRUE(open_folder_in_file_manager(folder).ok());
  // GIO hands a handler a local file as its path, else as a file:// address.
  const std::string received = wait_for_received();
  const bool as_path = received == folder.string();
  const bool as_uri = received.rfind("file:///", 0) == 0 &&
                      received.find("opener%20folder%20%26%20%7C%20%3B") != std::string::npos;
  EXPECT_TRUE(as_path || as_uri) << received;
}

}  // namespace
}  // namespace mokuren
