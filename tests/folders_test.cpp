/*
 * Checks how the config, home and documents folders follow from HOME, XDG_CONFIG_HOME and the
 * user-dirs.dirs file, and that executable_path names the running program. The fixture points both
 * variables into a temp folder, and the tests then change the variables or rewrite the file
 * between calls, so no answer may be remembered from an earlier call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/folders.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

class KnownFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::fresh_temp_dir("folders");
    env_.set("HOME", (root_ / "home").c_str());
    env_.set("XDG_CONFIG_HOME", (root_ / "cfg").c_str());
    // Only cfg is created, because a file stream cannot make its parent folder. "home" is never
    // made: the functions return paths without requiring them to exist.
    std::filesystem::create_directories(root_ / "cfg");
  }
  void write_user_dirs(const std::string& text) { std::ofstream(root_ / "cfg" / "user-dirs.dirs") << text; }

  std::filesystem::path root_;
  test::ScopedEnv env_;
};

// The steps build on each other. XDG_CONFIG_HOME is already unset when HOME goes, so no source for
// a folder is left at the end.
TEST_F(KnownFolders, ConfigHomeAndProfileFollowTheEnvironment) {
  EXPECT_EQ(roaming_app_data_dir(), root_ / "cfg");
  EXPECT_EQ(user_profile_dir(), root_ / "home");
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(roaming_app_data_dir(), root_ / "home" / ".config");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(roaming_app_data_dir(), root_ / "home" / ".config");
  ::unsetenv("HOME");
  EXPECT_FALSE(roaming_app_data_dir());
  EXPECT_FALSE(user_profile_dir());
  EXPECT_FALSE(documents_dir());
}

TEST_F(KnownFolders, DocumentsComesFromUserDirsReadAfreshEachCall) {
  EXPECT_FALSE(documents_dir());  // no file
  struct Case {
    std::string file;
    std::optional<std::filesystem::path> expected;  // relative to HOME when not absolute
  };
  // Quotes are required, an escaped quote is unescaped, the key must match in full, and the last
  // of two entries wins. A relative value gives no folder.
  const Case cases[] = {
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/文書\"\n", "文書"},
      {"XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "My \"Docs\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", ""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "b"},
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOCUMENTS_DIRX=\"$HOME/x\"\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_user_dirs(c.file);
    std::optional<std::filesystem::path> expected;
    // The empty case is separate because appending an empty path adds a trailing slash, and
    // "home/" does not compare equal to "home".
    if (c.expected) expected = c.expected->is_absolute() ? *c.expected
                               : c.expected->empty()     ? root_ / "home"
                                                         : root_ / "home" / *c.expected;
    EXPECT_EQ(documents_dir(), expected) << c.file;
  }
}

TEST(ExecutablePath, IsThisTestProgram) {
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  // Holds only while the test binary is built under this name.
  EXPECT_EQ(exe->filename(), "folders_test");
}

}  // namespace
}  // namespace mokuren
