/*
 * Checks how draft files dropped into the bridge's outbox folder become drafts. The OutboxText
 * tests hand texts and names straight to the cleaning, parsing and name functions. The
 * OutboxIntake tests put real files in the folder, run worker ticks and look at the folders, the
 * state and the board's requests. A file that parses and passes the safety check is queued, or
 * sent at once when approval is off; a refused one moves to the rejected folder with a note. A
 * queued file stays in the outbox, so the state has to remember its path to keep later ticks from
 * queuing it again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "automation/background_worker.h"
#include "automation/file_bridge.h"
#include "core/secrets.h"
#include "support/automation_env.h"
#include "support/run_task.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file_bytes;
using test::write_file_bytes;

// Repeated byte-order marks are dropped at the front only, and outer white space goes too,
// including the ideographic space U+3000. The opening fence goes with its language tag, the
// closing one only if its line is exactly three backticks: from "```\nbody\n````" the last line
// stays.
TEST(OutboxText, Cleaning) {
  struct Case {
    const char* text;
    const char* cleaned;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF\xEF\xBB\xBF  {\"a\":1} \n", "{\"a\":1}"},
      {"```json\n{\"thread_id\": 5}\n```", "{\"thread_id\": 5}"},
      {"```json\r\n{\"thread_id\": 5}\r\n  ```  \r\n", "{\"thread_id\": 5}"},
      {"```\nfirst\n```\nsecond\n```", "first\n```\nsecond"},
      {"```\nbody\n````", "body\n````"},
      {"\u3000text\u3000", "text"},
      {"a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_outbox_text(c.text), c.cleaned) << c.text;
}

// An empty optional means the field was absent or null, which differs from an empty string: a
// title of "" is kept as a title.
struct Expected {
  const char* action_type;
  std::optional<std::string> board_id;
  std::optional<std::uint64_t> thread_id;
  std::optional<std::string> title;
  const char* body;
};

// An action other than null wins over action_type, and case is ignored. A title without a thread
// number makes a create_thread, even if the action says create_post or the title is empty. In the
// array form the last four places are board, thread, title and body. In plain text the first
// thread_id line counts; the body is what follows "---", or without one the text with the marker
// cut out, so "thread_id: 3\nthread_id: 4\n本文 --- 後半" gives thread 3 and body "後半".
TEST(OutboxText, AcceptedDrafts) {
  struct Case {
    const char* name;
    const char* text;
    Expected expected;
  };
  const Case cases[] = {
      {"reply_5.json", R"({"thread_id": 5, "body": "  参考になります。具体例を挙げます。 "})",
       {"create_post", std::nullopt, 5, std::nullopt, "参考になります。具体例を挙げます。"}},
      {"a.json", R"({"threadId": 6, "content": "本文です"})", {"create_post", std::nullopt, 6, std::nullopt, "本文です"}},
      {"a.json", R"({"message": "本文", "thread_id": 18446744073709551615, "extra": {"body": 1, "x": [1, {}]}})",
       {"create_post", std::nullopt, 18446744073709551615ull, std::nullopt, "本文"}},
      {"a.json", R"([null, null, " ai_lounge ", null, " 新スレ ", " 本文 "])",
       {"create_thread", "ai_lounge", std::nullopt, "新スレ", "本文"}},
      {"a.json", R"({"action": "CREATE_THREAD", "board_id": "b", "thread_id": 3, "title": "t", "body": "x"})",
       {"create_thread", "b", 3, "t", "x"}},
      {"a.json", R"({"action": "create_post", "title": "題", "body": "x"})",
       {"create_thread", std::nullopt, std::nullopt, "題", "x"}},
      {"a.json", R"({"title": "", "body": "x"})", {"create_thread", std::nullopt, std::nullopt, "", "x"}},
      {"a.json", R"({"action": "reply", "action_type": "create_thread", "thread_id": 2, "body": "x"})",
       {"create_post", std::nullopt, 2, std::nullopt, "x"}},
      {"a.json", R"({"action": null, "action_type": "Create_Thread", "thread_id": 2, "body": "x"})",
       {"create_thread", std::nullopt, 2, std::nullopt, "x"}},
      {"a.json", R"({"thread_id": 2})", {"create_post", std::nullopt, 2, std::nullopt, ""}},
      {"mcp_stdio_20261226_120000.json",
       "{\n  \"action\": \"create_post\",\n  \"board_id\": null,\n  \"body\": \"標準入出力から\",\n"
       "  \"thread_id\": 12,\n  \"title\": null\n}",
       {"create_post", std::nullopt, 12, std::nullopt, "標準入出力から"}},
      {"note.md", R"({"thread_id": 8, "body": "md holding JSON"})",
       {"create_post", std::nullopt, 8, std::nullopt, "md holding JSON"}},
      {"x.txt", "THREAD_ID：42\n---\n返信の本文です", {"create_post", std::nullopt, 42, std::nullopt, "返信の本文です"}},
      {"x.md", "thread_id: 42\n二行目が本文", {"create_post", std::nullopt, 42, std::nullopt, "二行目が本文"}},
      {"x.MD", "前文\n\n  Thread_Id :\n 7 の続き\n本文",
       {"create_post", std::nullopt, 7, std::nullopt, "前文\n の続き\n本文"}},
      {"x.txt", "thread_id: 3\nthread_id: 4\n本文 --- 後半", {"create_post", std::nullopt, 3, std::nullopt, "後半"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_outbox_draft(c.name, c.text);
    // Must end the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->action_type, c.expected.action_type) << c.text;
    EXPECT_EQ(parsed->board_id, c.expected.board_id) << c.text;
    EXPECT_EQ(parsed->thread_id, c.expected.thread_id) << c.text;
    EXPECT_EQ(parsed->title, c.expected.title) << c.text;
    EXPECT_EQ(parsed->body, c.expected.body) << c.text;
  }
}

// Aliases count as one field, so thread_id with threadId is a duplicate even if the first is null.
// A JSON thread number must be an unsigned 64-bit integer: 18446744073709551615 is accepted above,
// one more is refused, as are "5", 5.0 and -1. A .json file never falls back to the text form, nor
// does a .md file that opens with a brace. The text marker must start its line and use ASCII
// digits.
TEST(OutboxText, RefusedDrafts) {
  const std::string text_refusal = "Markdown/テキスト形式に 'thread_id: <数字>' が見つかりません";
  struct Case {
    const char* name;
    const char* text;
    std::string reason_part;  // the reason starts with "JSON解析エラー: " and holds this, or equals it
  };
  const Case cases[] = {
      {"a.json", R"({"thread_id": 1, "body": "x", "message": "y"})", "duplicate field `body` at line 1 column"},
      {"a.json", R"({"thread_id": null, "threadId": 1, "body": "x"})", "duplicate field `thread_id`"},
      {"a.json", R"({"thread_id": 1, "thread_id": 1})", "duplicate field `thread_id`"},
      {"a.json", R"({"thread_id": "5", "body": "x"})", "expected u64"},
      {"a.json", R"({"thread_id": 5.0, "body": "x"})", "expected u64"},
      {"a.json", R"({"thread_id": -1, "body": "x"})", "expected u64"},
      {"a.json", R"({"thread_id": 18446744073709551616, "body": "x"})", "expected u64"},
      {"a.json", R"({"thread_id": 1, "body": ["x"]})", "expected a string"},
      {"a.json", R"({"thread_id": 1, "title": true})", "expected a string"},
      {"a.json", R"([null, null, "ai_lounge", null, "title"])", "invalid length 5"},
      {"a.json", R"([null, null, null, 1, null, "b", null])", "expected struct OutboxJsonPayload with 6 elements"},
      {"a.json", R"([null, null, null, "1", null, "b"])", "expected u64"},
      {"a.json", "42", "expected struct OutboxJsonPayload"},
      {"a.json", "", "line 1"},
      {"a.json", "thread_id: 4\nbody", "line 1"},
      {"a.json", "{\"thread_id\": 1}\n x", "line 2"},
      {"a.md", "{\"thread_id\": 1,}", "line 1"},
      {"a.md", "本文だけ", text_refusal},
      {"a.txt", "thread_id: 123456789012345678901\n本文", text_refusal},
      {"a.txt", "thread_id: ４２\n本文", text_refusal},
      {"a.txt", "see thread_id: 42", text_refusal},
  };
  for (const auto& c : cases) {
    auto parsed = parse_outbox_draft(c.name, c.text);
    ASSERT_FALSE(parsed) << c.text;
    // Text refusals must match in full, while JSON ones are checked by prefix, by a telling part
    // and by naming a column.
    if (c.reason_part == text_refusal) {
      EXPECT_EQ(parsed.error(), text_refusal) << c.text;
    } else {
      EXPECT_EQ(parsed.error().rfind("JSON解析エラー: ", 0), 0u) << parsed.error();
      EXPECT_NE(parsed.error().find(c.reason_part), std::string::npos) << c.text << " -> " << parsed.error();
      EXPECT_NE(parsed.error().find("column"), std::string::npos) << parsed.error();
    }
  }
}

TEST(OutboxText, DeeplyNestedUnknownMemberIsSkipped) {
  // Recursing once per bracket could exhaust the stack at this depth, so an unknown member has to
  // be skipped without that.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  auto parsed = parse_outbox_draft("deep.json", R"({"x": )" + nested + R"(, "thread_id": 1, "body": "ok"})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->thread_id, 1u);
  // Input that ends inside the nesting must come back as an error rather than crash; its wording
  // is left open.
  auto unclosed = parse_outbox_draft("deep.json", R"({"x": )" + std::string(100000, '['));
  EXPECT_FALSE(unclosed);
}

// Only the last extension counts, in any case, and a leading dot rules a name out. Writers can
// therefore use a name such as .reply.json.1234.tmp until the file is complete.
TEST(OutboxText, DraftFileNames) {
  const std::pair<const char*, bool> cases[] = {
      {"reply.json", true}, {"B.JSON", true},       {"n.Md", true},         {"n.txt", true},
      {".draft.json", false}, {".reply.json.1234.tmp", false}, {"notes.pdf", false}, {"json", false},
      {"a.json.bak", false},
  };
  for (const auto& [name, taken] : cases) EXPECT_EQ(is_outbox_draft_name(name), taken) << name;
}

// Gives each test its own bridge folders and state, with helpers to drop a file, run one worker
// tick and count posts.
class OutboxIntake : public ::testing::Test {
 protected:
  test::AutomationEnv env_{"outbox"};
  std::uint64_t counter_ = 0;

  void SetUp() override {
    // The folders must exist before a test drops files there; if this fails, the test body does
    // not run.
    ASSERT_TRUE(ensure_bridge_dirs(env_.bridge().string()));
    env_.board().set_tool_text("create_post", "投稿しました (post_number=5) url=/thread/ai_lounge/5#5");
  }
  fs::path outbox() { return env_.bridge() / "outbox"; }
  void put(const std::string& name, const std::string& bytes) { write_file_bytes(outbox() / name, bytes); }
  // Runs the tick to its end before returning, so a test can check files and state right after it.
  // The counter lasts for the whole test.
  void tick() { test::run_task(env_.harness().runtime(), background_worker_tick(env_.state(), env_.app(), counter_)); }
  std::size_t posts_sent() {
    std::size_t n = 0;
    // Counts create_post calls only, so other board requests do not disturb the number; each
    // comparison adds 0 or 1.
    for (const auto& r : env_.board().requests()) n += r.json()["params"]["name"] == "create_post";
    return n;
  }
};

// Holds nothing the safety check objects to. It always names thread 5, whatever number the file
// name carries.
const char* kReply5 = R"({"thread_id": 5, "body": "朝の水やりは根腐れを防ぎます。夕方より効果的です。"})";

TEST_F(OutboxIntake, ApprovalOnQueuesOnceAndLeavesTheFile) {
  put("reply_5.json", kReply5);
  put("reply_6.json", "\xEF\xBB\xBF\xEF\xBB\xBF```json\n" + std::string(kReply5) + "\n```\n");
  tick();
  // Both files are still in the outbox now. The second tick must recognise their recorded paths
  // and add neither drafts nor log entries.
  tick();
  AppState s = env_.snapshot();
  ASSERT_EQ(s.pending_drafts.size(), 2u);
  const Draft& d = s.pending_drafts[1];  // the first file, queued first
  EXPECT_EQ(d.origin, "muse_file");
  EXPECT_EQ(d.action_type, "create_post");
  EXPECT_EQ(d.thread_id, 5u);
  EXPECT_EQ(d.body, "朝の水やりは根腐れを防ぎます。夕方より効果的です。");
  EXPECT_EQ(d.file_name, "reply_5.json");
  EXPECT_EQ(d.source_path, (outbox() / "reply_5.json").string());
  EXPECT_FALSE(d.thread_title.has_value());
  EXPECT_TRUE(d.safety.ok);
  EXPECT_EQ(s.pending_drafts[0].body, d.body) << "the fenced file with two byte-order marks reads the same";
  // Full paths are stored, not bare names.
  EXPECT_EQ(s.queued_outbox_files,
            (std::set<std::string>{(outbox() / "reply_5.json").string(), (outbox() / "reply_6.json").string()}));
  EXPECT_TRUE(fs::exists(outbox() / "reply_5.json"));
  EXPECT_EQ(s.logs.front().level, "info");
  EXPECT_EQ(s.logs.front().category, "bridge");
  EXPECT_EQ(s.logs.front().message, "Dara/外部AI の下書き 'reply_6.json' を検知し、承認キューに追加しました");
  EXPECT_EQ(s.logs.size(), 2u);
  EXPECT_EQ(posts_sent(), 0u);
}

TEST_F(OutboxIntake, RefusedFilesMoveToRejectedWithTheirReason) {
  put("bad.md", "本文だけ");
  // Parses well but holds a mail address, so it gets past the parser and is stopped by the safety
  // check.
  put("leak.json", R"({"thread_id": 5, "body": "連絡は owner.name@example.com までお願いします"})");
  tick();
  EXPECT_TRUE(test::folder_names(outbox()).empty());
  auto rejected = test::folder_names(env_.bridge() / "rejected");
  // Two files make four entries: each is joined by a .reason.txt note.
  ASSERT_EQ(rejected.size(), 4u);
  std::string bad_note, leak_note;
  for (const auto& name : rejected) {
    // The moved names carry a prefix that is not fixed here, so only their ends are compared.
    if (name.ends_with("_bad.md.reason.txt")) bad_note = read_file_bytes(env_.bridge() / "rejected" / name);
    if (name.ends_with("_leak.json.reason.txt")) leak_note = read_file_bytes(env_.bridge() / "rejected" / name);
  }
  EXPECT_EQ(bad_note, "Markdown/テキスト形式に 'thread_id: <数字>' が見つかりません\n");
  ASSERT_FALSE(leak_note.empty());
  AppState s = env_.snapshot();
  EXPECT_TRUE(s.pending_drafts.empty());
  // Newest first: bad.md sorts before leak.json and is handled first, so its entry is at index 1.
  // A parse failure is a "warn", a safety block an "error".
  ASSERT_EQ(s.logs.size(), 2u);
  EXPECT_EQ(s.logs[1].level, "warn");
  EXPECT_EQ(s.logs[1].message,
            "outbox解析エラーで却下 (bad.md): Markdown/テキスト形式に 'thread_id: <数字>' が見つかりません");
  EXPECT_EQ(s.logs[0].level, "error");
  EXPECT_EQ(s.logs[0].category, "safety");
  // The note is the reason plus a line break, which is cut off to compare it with the log.
  EXPECT_EQ(s.logs[0].message, "安全ブロック (leak.json): " + leak_note.substr(0, leak_note.size() - 1));
  EXPECT_NE(leak_note.find("機密・個人情報保護ブロック"), std::string::npos);
}

TEST_F(OutboxIntake, ApprovalOffSendsOrHoldsBack) {
  // With approval off the same intake tries to post at once and queues only when it may not or
  // cannot send.
  env_.edit([](AppState& s) { s.config.require_approval = false; });
  put("reply_5.json", kReply5);
  tick();
  EXPECT_EQ(posts_sent(), 1u);
  EXPECT_TRUE(test::folder_names(outbox()).empty());
  // One sent draft leaves two entries in this folder.
  EXPECT_EQ(test::folder_names(env_.bridge() / "sent").size(), 2u);
  {
    // The send logs itself; the intake adds no entry of its own.
    AppState sent = env_.snapshot();
    EXPECT_TRUE(sent.pending_drafts.empty());
    EXPECT_TRUE(sent.queued_outbox_files.empty());
    ASSERT_EQ(sent.logs.size(), 1u);
    EXPECT_EQ(sent.logs[0].level, "success");
    EXPECT_EQ(sent.logs[0].category, "post");
    EXPECT_EQ(sent.logs[0].message.rfind("[muse_file] 投稿完了: ", 0), 0u) << sent.logs[0].message;
  }

  // Emergency stop: queued without a send attempt.
  env_.edit([](AppState& s) { s.emergency_stopped = true; });
  put("reply_7.json", kReply5);
  tick();
  // Still the one post from reply_5.json, so the stop held this one back.
  EXPECT_EQ(posts_sent(), 1u);
  EXPECT_EQ(env_.snapshot().pending_drafts.size(), 1u);

  // No service token: the send fails and the draft is held back into the queue.
  env_.edit([](AppState& s) { s.emergency_stopped = false; });
  // Blanking the token makes the send fail before any create_post reaches the board.
  ASSERT_TRUE(write_secret(kMcpTokenKey, ""));
  put("reply_8.json", kReply5);
  tick();
  AppState s = env_.snapshot();
  // reply_7.json is still queued and still in the outbox, but is not taken in a second time now
  // that the stop is lifted.
  ASSERT_EQ(s.pending_drafts.size(), 2u);
  EXPECT_EQ(s.pending_drafts[0].file_name, "reply_8.json");
  EXPECT_EQ(s.logs[0].message, "Dara/外部AI の下書き 'reply_8.json' を検知し、承認キューに追加しました");
  // The reason for holding back is logged before the usual queue entry, so it is the older of the
  // two.
  EXPECT_EQ(s.logs[1].level, "warn");
  EXPECT_EQ(s.logs[1].message.rfind("自動送信保留 → 承認キューへ移動 (reply_8.json): MCPトークン", 0), 0u)
      << s.logs[1].message;
  EXPECT_TRUE(fs::exists(outbox() / "reply_8.json"));
  EXPECT_EQ(posts_sent(), 1u);
}

TEST_F(OutboxIntake, WhatIsIgnoredAndTheOrder) {
  put(".draft.json", kReply5);
  put(".reply_9.json.1a2b.tmp", kReply5);
  put("notes.pdf", kReply5);
  // A folder with a draft-like name is neither taken as a draft nor searched.
  fs::create_directories(outbox() / "sub.json");
  write_file_bytes(outbox() / "sub.json" / "inner.json", kReply5);
  put("B.json", R"({"thread_id": 1, "body": "大文字の名前"})");
  put("a.json", R"({"thread_id": 2, "body": "小文字の名前"})");
  put("reply_10.json", R"({"thread_id": 10, "body": "十番への返信"})");
  put("reply_9.json", R"({"thread_id": 9, "body": "九番への返信"})");
  write_file_bytes(env_.home() / "linked.json", R"({"thread_id": 11, "body": "リンク先の返信"})");
  // A link to a regular file outside the outbox is listed under the link's own name.
  fs::create_symlink(env_.home() / "linked.json", outbox() / "link.json");

  auto listed = scan_outbox(env_.bridge().string());
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& f : *listed) names.push_back(f.name);
  // Names sort by byte value: capitals come before small letters, and reply_10 before reply_9
  // because "1" is less than "9".
  EXPECT_EQ(names, (std::vector<std::string>{"B.json", "a.json", "link.json", "reply_10.json", "reply_9.json"}));

  tick();
  AppState s = env_.snapshot();
  ASSERT_EQ(s.pending_drafts.size(), 5u);
  // Drafts are added in front, so the list is the scan order reversed: the first file ends up
  // last.
  EXPECT_EQ(s.pending_drafts.back().file_name, "B.json");
  EXPECT_EQ(s.pending_drafts.front().file_name, "reply_9.json");
  for (const char* kept : {".draft.json", ".reply_9.json.1a2b.tmp", "notes.pdf", "sub.json"}) {
    EXPECT_TRUE(fs::exists(outbox() / kept)) << kept;
  }
}

TEST_F(OutboxIntake, UnreadableAndUnmovableFilesAreLeftAlone) {
  // The second line is not valid UTF-8. Such a file is not refused, even though its thread_id line
  // is readable; it stays where it is.
  put("sjis.txt", "thread_id: 5\n\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd");
  put("stuck.json", kReply5);
  // A file whose earlier move out of the outbox failed is never taken in again.
  ASSERT_TRUE(record_failed_bridge_move(outbox() / "stuck.json"));
  // Several ticks show that the files are passed over quietly each time, without a log entry
  // piling up per tick.
  for (int i = 0; i < 3; ++i) tick();
  AppState s = env_.snapshot();
  EXPECT_TRUE(s.pending_drafts.empty());
  EXPECT_TRUE(s.logs.empty());
  EXPECT_EQ(test::folder_names(outbox()), (std::vector<std::string>{"sjis.txt", "stuck.json"}));
  EXPECT_TRUE(test::folder_names(env_.bridge() / "rejected").empty());

  // Once replaced by a new file, the path is read again.
  fs::remove(outbox() / "stuck.json");
  // Differs from the old file in content and length, and the old one was removed first, so the
  // record of the failed move no longer applies.
  put("stuck.json", R"({"thread_id": 6, "body": "新しく置かれた別の返信です"})");
  tick();
  // Only the replaced file is queued; sjis.txt is still passed over.
  EXPECT_EQ(env_.snapshot().pending_drafts.size(), 1u);
}

}  // namespace
}  // namespace mokuren
