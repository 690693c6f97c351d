/*
 * Runs the bridge folder set-up, the whole-file writer and the record of failed moves against real
 * files in temp folders. The helpers work in binary mode and sort their listings, so contents
 * compare byte for byte and a folder can be compared as one exact list. ensure_bridge_dirs makes
 * its folders one after another and writes the guides last, so a failure part way leaves a known
 * set of names. Exact listings also reveal leftover temporary files, whose names begin with a dot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "automation/file_bridge.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", the same as an empty one. Where the difference
// matters, check that the file exists as well.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes in place and follows links, unlike write_text_file, which the tests below expect to
// replace the name itself. The stream closes on return, so the text can be read back at once.
void put_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Hidden names are listed too, and a missing folder throws.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BridgeFolder, MakesFourFoldersAndBothGuidesByteForByte) {
  // Neither "deep" nor "bridge" exists yet, so missing parents have to be created as well.
  auto root = test::fresh_temp_dir("bridge") / "deep" / "bridge";
  auto made = ensure_bridge_dirs(root.string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, root.string());
  for (const char* sub : {"inbox", "outbox", "sent", "rejected"}) EXPECT_TRUE(fs::is_directory(root / sub)) << sub;

  const std::string expected = read_file(test::source_dir() / "fixtures" / "bridge_guide.txt");
  // Checks the fixture itself first, so a fixture cut short or with changed lines is reported here
  // and not as a wrong guide.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 37);
  EXPECT_EQ(bridge_guide_text(), expected);
  EXPECT_EQ(read_file(root / "README_FOR_AI.txt"), expected);
  EXPECT_EQ(read_file(root / "README_FOR_MUSE.txt"), expected);
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"README_FOR_AI.txt", "README_FOR_MUSE.txt", "inbox", "outbox",
                                                       "rejected", "sent"}))
      << "no temporary files are left behind";

  // Edits and deletions of the guides do not last.
  put_file(root / "README_FOR_AI.txt", "changed");
  // One guide is changed and the other removed, so the second call has to both overwrite and
  // recreate.
  fs::remove(root / "README_FOR_MUSE.txt");
  ASSERT_TRUE(ensure_bridge_dirs(root.string()));
  EXPECT_EQ(read_file(root / "README_FOR_AI.txt"), expected);
  EXPECT_EQ(read_file(root / "README_FOR_MUSE.txt"), expected);
}

TEST(BridgeFolder, FileWhereAFolderShouldBeStopsBeforeTouchingAnythingElse) {
  struct Case {
    const char* blocked;
    std::vector<const char*> made_before;
  };
  // The folders are made in the order inbox, outbox, sent, rejected. With "sent" blocked, the
  // first two already exist and "rejected" must not appear; with "inbox" blocked, nothing is made.
  const Case cases[] = {{"inbox", {}}, {"sent", {"inbox", "outbox"}}};
  for (const auto& c : cases) {
    auto root = test::fresh_temp_dir("bridge-blocked");
    put_file(root / c.blocked, "not a folder");
    auto made = ensure_bridge_dirs(root.string());
    ASSERT_FALSE(made) << c.blocked;
    const std::string prefix = std::string("ブリッジフォルダ作成失敗 (") + c.blocked + "): ";
    EXPECT_EQ(made.error().rfind(prefix, 0), 0u) << made.error();
    EXPECT_GT(made.error().size(), prefix.size()) << "the system's error text follows";
    EXPECT_EQ(read_file(root / c.blocked), "not a folder");
    std::vector<std::string> expected_names(c.made_before.begin(), c.made_before.end());
    expected_names.push_back(c.blocked);
    // names_in returns sorted names, so the expected list needs the same order.
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names_in(root), expected_names) << "no later folder and no guide file";
  }
}

TEST(BridgeFolder, LinkPlantedAtAGuideNameIsReplacedNotFollowed) {
  auto base = test::fresh_temp_dir("bridge-link");
  auto root = base / "bridge";
  fs::create_directories(root);
  auto target = base / "precious.txt";
  put_file(target, "owner's data");
  // Writing through this link would overwrite precious.txt, and writing through the dangling one
  // below would create missing.txt. Both targets are checked afterwards.
  fs::create_symlink(target, root / "README_FOR_AI.txt");
  fs::create_symlink(base / "missing.txt", root / "README_FOR_MUSE.txt");  // dangling

  ASSERT_TRUE(ensure_bridge_dirs(root.string()));
  EXPECT_EQ(read_file(target), "owner's data");
  EXPECT_FALSE(fs::exists(base / "missing.txt"));
  for (const char* name : {"README_FOR_AI.txt", "README_FOR_MUSE.txt"}) {
    // is_symlink looks at the name itself and does not follow it, so this proves that the link is
    // gone and not merely that its target reads correctly.
    EXPECT_FALSE(fs::is_symlink(root / name)) << name;
    EXPECT_EQ(read_file(root / name), bridge_guide_text()) << name;
  }
}

// Replacing links applies to the guide names inside the folder. The bridge folder itself is
// followed, so everything lands in the real folder behind it.
TEST(BridgeFolder, BridgeFolderItselfMayBeALink) {
  auto base = test::fresh_temp_dir("bridge-root-link");
  fs::create_directories(base / "real");
  fs::create_directory_symlink(base / "real", base / "bridge");
  ASSERT_TRUE(ensure_bridge_dirs((base / "bridge").string()));
  EXPECT_TRUE(fs::is_directory(base / "real" / "outbox"));
  EXPECT_EQ(read_file(base / "real" / "README_FOR_AI.txt"), bridge_guide_text());
}

TEST(WriteTextFile, ReplacesWholeFilesAndLeavesNoTemporaryFiles) {
  auto dir = test::fresh_temp_dir("write-text");
  ASSERT_TRUE(write_text_file(dir / "a.md", "first version, rather long\n"));
  // The second text is shorter than the first; overwriting without cutting the file would leave
  // the tail of the old text.
  ASSERT_TRUE(write_text_file(dir / "a.md", "短い\n"));
  EXPECT_EQ(read_file(dir / "a.md"), "短い\n");
  ASSERT_TRUE(write_text_file(dir / "empty.md", ""));
  EXPECT_EQ(read_file(dir / "empty.md"), "");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.md", "empty.md"}));

  // Failures report the system's text and leave nothing behind.
  fs::create_directories(dir / "folder.md");
  // A folder with something in it cannot be replaced by a file, so the last step of the write
  // fails. The listing below shows that the temporary file was then removed.
  put_file(dir / "folder.md" / "inside", "x");
  auto onto_folder = write_text_file(dir / "folder.md", "text");
  EXPECT_FALSE(onto_folder);
  EXPECT_FALSE(onto_folder.error().empty());
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"a.md", "empty.md", "folder.md"}));
  auto no_parent = write_text_file(dir / "missing" / "x.md", "text");
  EXPECT_FALSE(no_parent);
  EXPECT_FALSE(no_parent.error().empty());
}

TEST(WriteTextFile, RemovesLeftoversOfUnfinishedWritesOnly) {
  auto dir = test::fresh_temp_dir("write-leftovers");
  // A temporary name is a dot, the target's name, a varying part and ".tmp". Against the stale
  // file, "fresh" differs in age and "other" in target name, so each one tests a single condition
  // of the clean-up.
  const fs::path stale = dir / ".threads.md.0123abcd-7.tmp";
  const fs::path fresh = dir / ".threads.md.4567ef01-2.tmp";
  const fs::path other = dir / ".boards.md.0123abcd-8.tmp";
  for (const auto& p : {stale, fresh, other}) put_file(p, "half");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(stale, old);
  fs::last_write_time(other, old);
  ASSERT_TRUE(write_text_file(dir / "threads.md", "# threads\n"));
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh)) << "may belong to a write under way";
  EXPECT_TRUE(fs::exists(other)) << "belongs to another file";
  EXPECT_EQ(read_file(dir / "threads.md"), "# threads\n");
}

// The first record of a file returns true and repeats return false, so a caller that retries can
// log the failure once. What is remembered belongs to the file's state, not to the path alone.
TEST(FailedBridgeMoves, RememberedWhileTheFileIsUnchanged) {
  auto dir = test::fresh_temp_dir("failed-move");
  auto file = dir / "reply_1.json";
  put_file(file, R"({"thread_id":1,"body":"hello"})");
  EXPECT_FALSE(is_failed_bridge_move(file));
  EXPECT_TRUE(record_failed_bridge_move(file)) << "first failure: to be logged";
  EXPECT_FALSE(record_failed_bridge_move(file)) << "same file again: logged once only";
  EXPECT_TRUE(is_failed_bridge_move(file));
  EXPECT_FALSE(is_failed_bridge_move(dir / "other.json"));

  // A new file at the same path (another size) is a new draft.
  put_file(file, R"({"thread_id":1,"body":"a different reply"})");
  // The new text is longer, so the change shows in the size even if both writes get the same
  // timestamp. The old record no longer matches, and the next failure counts as a first one again.
  EXPECT_FALSE(is_failed_bridge_move(file));
  EXPECT_TRUE(record_failed_bridge_move(file));
  EXPECT_TRUE(is_failed_bridge_move(file));
}

}  // namespace
}  // namespace mokuren
