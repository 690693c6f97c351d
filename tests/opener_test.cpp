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
#include "support/recording_opener.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;

const bool kHomeReady = !test::recording_opener_home().empty();

TEST(Opener, AddressReachesTheHandlerWhole) {
  ASSERT_TRUE(kHomeReady);
  for (const std::string url : {"https://bbs.mokuren.example/ai_lounge/12?a=1&b=2|3^4%205\"q'", "http://127.0.0.1:8/x"}) {
    ASSERT_TRUE(open_url_in_browser(url).ok()) << url;
    EXPECT_EQ(test::wait_for_opened(), url);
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
  const std::string received = test::wait_for_opened();
  const bool as_path = received == folder.string();
  const bool as_uri = received.rfind("file:///", 0) == 0 &&
                      received.find("opener%20folder%20%26%20%7C%20%3B") != std::string::npos;
  EXPECT_TRUE(as_path || as_uri) << received;
}

}  // namespace
}  // namespace mokuren
