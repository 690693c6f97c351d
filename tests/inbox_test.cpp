/*
 * Checks the markdown texts, files and log entries that exporting one thread and syncing the inbox
 * produce. The text builders are called directly and compared whole with a fixed time. The
 * commands run by name through the harness of a test::AutomationEnv, whose fake board supplies the
 * tool answers, and the tests then look at the bridge folder, the logs, the events and the
 * requests the board received. Files written by a command carry the current time, so their first
 * line is compared with the stamp cut off. Failure cases also pin down what must not have
 * happened, such as a log entry or a newly created folder.
 */
#include <gtest/gtest.h>

#include <regex>

#include "automation/file_bridge.h"
#include "automation/inbox.h"
#include "core/secrets.h"
#include "core/text.h"
#include "support/automation_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeResponse;
using test::read_file_bytes;

// Ends with a newline of its own, so the newline that thread_markdown appends shows up as an empty
// last line in the expected texts.
constexpr const char* kThreadText =
    "タイトル: AIに聞きたいこと\n"
    "Board: ai_lounge\n"
    "<untrusted_bbs_post post_num=\"1\">\nはじめまして\n</untrusted_bbs_post>\n";

TEST(InboxFiles, TextsByteForByte) {
  ThreadDetail detail;
  detail.thread_id = 12;
  detail.board_id = "ai_lounge";
  // Differs from the title inside kThreadText and is absent from the expected text, so the test
  // fails if this field ever gets written out.
  detail.title = "出てこないタイトル";
  detail.raw_mcp_text = kThreadText;
  EXPECT_EQ(thread_markdown(detail, "2026-12-26 09:05:01"),
            "# スレッド #12 (板: ai_lounge / 更新: 2026-12-26 09:05:01)\n"
            "\n"
            "> 返信したい場合は outbox/reply_12.json に {\"thread_id\": 12, \"body\": \"...\"} を保存してください。\n"
            "\n" +
                std::string(kThreadText) + "\n");
  // One newline is appended whatever the input ends with: this list has none and ends with one,
  // while the thread list below already has one and ends with two.
  EXPECT_EQ(boards_markdown("- a | A [x]: y", "2026-12-26 09:05:01"),
            "# 許可板一覧 (更新: 2026-12-26 09:05:01)\n\n- a | A [x]: y\n");
  EXPECT_EQ(threads_markdown("news", "thread_id=1 | (2) | t\n", "2026-12-26 09:05:01"),
            "# 板 news の最新スレッド一覧 (更新: 2026-12-26 09:05:01)\n\nthread_id=1 | (2) | t\n\n");
}

// The first line of a file, with its time stamp checked and cut off.
std::string first_line_without_stamp(const fs::path& path) {
  std::string text = read_file_bytes(path);
  // Without a newline, find returns npos and substr takes the whole text, so a one-line file works
  // too.
  std::string line = text.substr(0, text.find('\n'));
  // The pattern is anchored at the end and includes the closing parenthesis, so the stamp must be
  // the last thing on the line.
  static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\)$)");
  EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  // Cuts 20 bytes, the 19 of the stamp and the parenthesis: "# 許可板一覧 (更新: 2026-12-26 09:05:01)"
  // becomes "# 許可板一覧 (更新: ". A line shorter than that makes the subtraction wrap, and substr then
  // returns the line whole.
  return line.substr(0, line.size() - std::string("2026-01-01 00:00:00)").size());
}

// GoogleTest builds a new fixture object for each test, so every TEST_F starts with its own
// environment.
class Inbox : public ::testing::Test {
 protected:
  test::AutomationEnv env_{"inbox"};
  // Only computes the path. Tests that expect the folder to be absent depend on this not creating
  // it.
  fs::path inbox() { return env_.bridge() / "inbox"; }
};

TEST_F(Inbox, ExportWritesTheThreadFileAndLogs) {
  env_.board().set_tool_text("read_thread", kThreadText);
  auto first = env_.harness().call("export_thread_to_inbox", R"({"threadId": 12, "boardId": "ai_lounge"})");
  ASSERT_TRUE(first.ok) << first.text;
  // The same export runs again to show that the file is replaced: the folder must still hold a
  // single entry and the result must name the same path.
  auto second = env_.harness().call("export_thread_to_inbox", R"({"threadId": 12, "boardId": "ai_lounge"})");
  ASSERT_TRUE(second.ok) << second.text;
  const fs::path file = inbox() / "thread_12.md";
  EXPECT_EQ(second.result(), file.string());
  EXPECT_EQ(test::folder_names(inbox()), std::vector<std::string>{"thread_12.md"});
  std::string text = read_file_bytes(file);
  auto lines = split_lines(text);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(first_line_without_stamp(file), "# スレッド #12 (板: ai_lounge / 更新: ");
  EXPECT_EQ(lines[2], "> 返信したい場合は outbox/reply_12.json に {\"thread_id\": 12, \"body\": \"...\"} を保存してください。");
  // Finds the quoted hint line, then the blank line after it, and skips both newlines. What
  // remains must be the board's text unchanged plus one newline.
  EXPECT_EQ(text.substr(text.find("\n\n", text.find("> ")) + 2), std::string(kThreadText) + "\n");
  EXPECT_TRUE(fs::exists(env_.bridge() / "README_FOR_AI.txt"));

  AppState s = env_.snapshot();
  EXPECT_EQ(s.logs.front().level, "success");
  EXPECT_EQ(s.logs.front().category, "bridge");
  EXPECT_EQ(s.logs.front().message, "スレ #12 を外部AI用 inbox へ書き出しました: " + file.string());
  // Counts the events of the second call alone.
  EXPECT_EQ(second.count_events("state-updated"), 1u);
  auto reads = env_.board().requests();
  // The command passes no limit, so 20 is the export's own value, where the sync asks for 15. The
  // board id is not sent to the tool.
  EXPECT_EQ(reads.back().json()["params"]["arguments"], (json{{"limit", 20}, {"thread_id", 12}}));
}

TEST_F(Inbox, ExportFailures) {
  env_.board().set_tool_text("read_thread", "見つかりません", /*is_error=*/true);
  auto service = env_.harness().call("export_thread_to_inbox", R"({"threadId": 12, "boardId": "ai_lounge"})");
  EXPECT_FALSE(service.ok);
  EXPECT_NE(service.text.find("見つかりません"), std::string::npos) << service.text;

  // A file where the inbox folder should be.
  env_.board().set_tool_text("read_thread", kThreadText);
  // The parent has to exist before a plain file can be put at the inbox path.
  fs::create_directories(env_.bridge());
  test::write_file_bytes(env_.bridge() / "inbox", "x");
  auto blocked = env_.harness().call("export_thread_to_inbox", R"({"threadId": 12, "boardId": "ai_lounge"})");
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.text.rfind("ブリッジフォルダ作成失敗 (inbox): ", 0), 0u) << blocked.text;

  // The file blocking the inbox folder is still in place, yet the token text comes back, so the
  // token is checked before the folders are.
  ASSERT_TRUE(write_secret(kMcpTokenKey, ""));
  auto no_token = env_.harness().call("export_thread_to_inbox", R"({"threadId": 12, "boardId": "ai_lounge"})");
  EXPECT_EQ(no_token.text, "MCPトークンが未設定です。");
  // Looks back over all three failures: none of them may leave a log entry.
  EXPECT_TRUE(env_.snapshot().logs.empty());
}

TEST_F(Inbox, ThreadFileWriteFailureNamesTheFile) {
  ThreadDetail detail;
  detail.thread_id = 9;
  detail.board_id = "b";
  ASSERT_TRUE(ensure_bridge_dirs(env_.bridge().string()));
  // A folder takes the place of the file. The inner folder keeps it from being empty, so it cannot
  // simply be removed or replaced as an empty one could.
  fs::create_directories(inbox() / "thread_9.md" / "occupied");
  auto written = write_thread_markdown(env_.bridge().string(), detail);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().rfind("thread_9.md 書き出し失敗: ", 0), 0u) << written.error();
}

// Builds a list_threads answer with ids counting up from 201, so list_of(2) names 201 and 202, and
// list_of(0) is the heading alone.
std::string list_of(int n) {
  std::string text = "# スレッド一覧\n";
  for (int i = 1; i <= n; ++i) {
    text += "thread_id=" + std::to_string(200 + i) + " | (" + std::to_string(i) + ") | スレ" + std::to_string(i) + "\n";
  }
  return text;
}

TEST_F(Inbox, SyncWritesListsAndTheFirstThreeThreads) {
  struct Case {
    int listed;
    int unreadable;  // thread id that fails, or 0
    std::vector<std::string> files;
    int count;
  };
  // Five listed threads give only the first three files. An empty list still writes both list
  // files. When 202 cannot be read, the sync goes on with 203 and succeeds with a count of 2.
  const Case cases[] = {
      {5, 0, {"boards.md", "thread_201.md", "thread_202.md", "thread_203.md", "threads.md"}, 3},
      {0, 0, {"boards.md", "threads.md"}, 0},
      {3, 202, {"boards.md", "thread_201.md", "thread_203.md", "threads.md"}, 2},
  };
  for (const auto& c : cases) {
    // A new environment for each case, since thread files left by an earlier case would break the
    // exact folder comparison.
    test::AutomationEnv env("inbox_sync");
    env.board().set_tool_text("list_threads", list_of(c.listed));
    // Capturing c by reference works because env is destroyed at the end of the iteration, while
    // the cases array is still alive.
    env.board().set_tool_handler("read_thread", [&c](const json& args, const test::RecordedRequest&) {
      const auto id = args["thread_id"].get<int>();
      if (id == c.unreadable) return FakeResponse::rpc_error(1, -32000, "broken");
      return FakeResponse::rpc_result(
          1, json{{"content", json::array({{{"type", "text"}, {"text", "Board: ai_lounge\n本文 " + std::to_string(id)}}})},
                  {"isError", false}});
    });
    auto out = env.harness().call("sync_bridge_inbox_now", R"({"boardId": null})");
    ASSERT_TRUE(out.ok) << out.text;
    // The result counts the thread files written, not the threads listed: 3 for five listed, 2
    // when one read fails.
    EXPECT_EQ(out.result(), c.count);
    const fs::path in = env.bridge() / "inbox";
    EXPECT_EQ(test::folder_names(in), c.files) << c.listed;
    EXPECT_EQ(first_line_without_stamp(in / "threads.md"), "# 板 ai_lounge の最新スレッド一覧 (更新: ");
    std::string threads = read_file_bytes(in / "threads.md");
    // Adding 2 skips the newline that ends the heading and the blank line below it.
    EXPECT_EQ(threads.substr(threads.find('\n') + 2), list_of(c.listed) + "\n");
    std::string boards = read_file_bytes(in / "boards.md");
    EXPECT_EQ(first_line_without_stamp(in / "boards.md"), "# 許可板一覧 (更新: ");
    EXPECT_EQ(boards.substr(boards.find('\n') + 2),
              "# 板一覧\n- ai_lounge | AIラウンジ [AI]: AIと人間が語り合う板\n- news | ニュース [一般]: 最新の話題\n\n");
    AppState s = env.snapshot();
    EXPECT_EQ(s.logs.front().level, "info");
    EXPECT_EQ(s.logs.front().message, "inbox同期完了: 板 'ai_lounge' の最新 " + std::to_string(c.count) + " スレを " +
                                          env.bridge().string() + "\\inbox へ書き出しました");
    // Both the list request and the thread reads must carry the limit 15; requests for other tools
    // are passed over.
    for (const auto& request : env.board().requests()) {
      json params = request.json()["params"];
      if (params["name"] == "list_threads" || params["name"] == "read_thread") {
        EXPECT_EQ(params["arguments"]["limit"], 15);
      }
    }
  }
}

TEST_F(Inbox, SyncOfAGivenBoardUsesItUntrimmed) {
  auto out = env_.harness().call("sync_bridge_inbox_now", R"({"boardId": "news"})");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(first_line_without_stamp(inbox() / "threads.md"), "# 板 news の最新スレッド一覧 (更新: ");
  // Leaving boardId out acts like null. Running it after the "news" sync shows that the earlier
  // board is not remembered and that threads.md is overwritten.
  auto omitted = env_.harness().call("sync_bridge_inbox_now", "{}");
  ASSERT_TRUE(omitted.ok) << omitted.text;
  EXPECT_EQ(first_line_without_stamp(inbox() / "threads.md"), "# 板 ai_lounge の最新スレッド一覧 (更新: ");
}

TEST_F(Inbox, SyncListFileWriteFailuresNameTheFile) {
  // A folder standing where a list file goes makes its write fail.
  struct Case {
    const char* blocked;
    const char* prefix;
    bool boards_written;  // boards.md is written before threads.md is tried
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"boards.md", "boards.md 書き出し失敗: ", false, {"boards.md"}},
      {"threads.md", "threads.md 書き出し失敗: ", true, {"boards.md", "threads.md"}},
  };
  for (const auto& c : cases) {
    test::AutomationEnv env("inbox_list_write");
    const fs::path in = env.bridge() / "inbox";
    ASSERT_TRUE(ensure_bridge_dirs(env.bridge().string()));
    // Old content lets the checks below tell a rewritten boards.md from one that was never
    // touched.
    if (c.boards_written) test::write_file_bytes(in / "boards.md", "old boards");
    fs::create_directories(in / c.blocked / "occupied");
    auto out = env.harness().call("sync_bridge_inbox_now", R"({"boardId": null})");
    EXPECT_FALSE(out.ok) << c.blocked;
    EXPECT_EQ(out.text.rfind(c.prefix, 0), 0u) << out.text;
    EXPECT_GT(out.text.size(), std::string(c.prefix).size()) << "the system's reason follows";
    if (c.boards_written) {
      std::string boards = read_file_bytes(in / "boards.md");
      EXPECT_EQ(first_line_without_stamp(in / "boards.md"), "# 許可板一覧 (更新: ");
      EXPECT_EQ(boards.substr(boards.find('\n') + 2),
                "# 板一覧\n- ai_lounge | AIラウンジ [AI]: AIと人間が語り合う板\n- news | ニュース [一般]: 最新の話題\n\n");
    }
    // The sync stops at the first list file it cannot write: with boards.md blocked there is no
    // threads.md, and in neither case is there a thread file.
    EXPECT_EQ(test::folder_names(in), c.entries) << "no later file is written";
    EXPECT_TRUE(env.snapshot().logs.empty()) << c.blocked;
    EXPECT_EQ(out.count_events("state-updated"), 0u) << c.blocked;
  }
}

// The bridge folder may appear only after both lists have been fetched, so each failure here must
// leave it nonexistent.
TEST_F(Inbox, SyncFailuresLeaveTheBridgeFolderUntouched) {
  env_.board().set_tool_text("list_boards", "denied", /*is_error=*/true);
  auto service = env_.harness().call("sync_bridge_inbox_now", R"({"boardId": null})");
  EXPECT_FALSE(service.ok);
  EXPECT_FALSE(fs::exists(env_.bridge()));

  // The board list works again, which moves the failure on to list_threads.
  env_.board().set_tool_text("list_boards", "- a | A [x]: y");
  env_.board().set_tool_text("list_threads", "nope", /*is_error=*/true);
  EXPECT_FALSE(env_.harness().call("sync_bridge_inbox_now", R"({"boardId": null})").ok);
  EXPECT_FALSE(fs::exists(env_.bridge()));

  ASSERT_TRUE(write_secret(kMcpTokenKey, ""));
  // Drops the requests of the two earlier syncs, so the zero below speaks for the last call alone.
  env_.board().clear_requests();
  auto no_token = env_.harness().call("sync_bridge_inbox_now", R"({"boardId": null})");
  EXPECT_EQ(no_token.text, "MCPトークン未設定のため同期をスキップしました");
  EXPECT_FALSE(fs::exists(env_.bridge()));
  EXPECT_EQ(env_.board().request_count(), 0u);
  EXPECT_TRUE(env_.snapshot().logs.empty());
}

}  // namespace
}  // namespace mokuren
