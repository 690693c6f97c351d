/*
 * Sends raw JSON argument text to the queue commands through a DispatchHarness and checks three
 * results of a call: the answer text, the events it raised and the AppState it left. The fixture
 * builds a new harness for each test, so drafts, logs and events start out empty. Within one test
 * the state carries over from call to call, and several checks depend on that. State is read from
 * a copy taken under the lock. The bridge test also follows the draft's file on disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "automation/file_bridge.h"
#include "core/draft_queue.h"
#include "support/dispatch_harness.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class DraftQueue : public ::testing::Test {
 protected:
  // bridge_dir lies inside a new temp folder, so files moved by a rejection stay there. The bridge
  // folders themselves are not created here; a test that needs them calls ensure_bridge_dirs
  // first.
  void SetUp() override {
    home_ = test::fresh_temp_dir("draft-queue");
    AppConfig config;
    config.bridge_dir = (home_ / "bridge").string();
    harness_ = std::make_unique<test::DispatchHarness>(test::make_test_state(config));
  }
  // The copy is complete before g releases the lock, so a caller can look through it without
  // holding anything. A copy does not follow later changes: call this again after each command,
  // and keep one copy when several fields must belong to the same moment.
  AppState snapshot() {
    auto g = harness_->state()->lock.lock_blocking();
    return harness_->state()->inner;
  }
  fs::path home_;
  std::unique_ptr<test::DispatchHarness> harness_;
};

// The body starts with ASCII blanks, a newline and a full-width space (U+3000), so trimming has to
// know more than ASCII whitespace. The two titles keep their outer spaces, and the unknown key is
// ignored instead of failing the call.
TEST_F(DraftQueue, ManualDraftIsQueuedWhateverItsReportWithTrimmedBody) {
  auto out = harness_->call("enqueue_manual_draft", R"({"actionType":"create_post","boardId":"ai_lounge","threadId":12,
      "threadTitle":" 雑談 ","title":"  題  ","body":"  \n　連絡は owner@example.com へ\n  ","unknownKey":1})");
  ASSERT_TRUE(out.ok) << out.text;
  const AppState s = snapshot();
  ASSERT_EQ(s.pending_drafts.size(), 1u);
  const Draft& d = s.pending_drafts[0];
  EXPECT_EQ(out.text, serialize_draft(d)) << "the answer is the queued draft";
  EXPECT_EQ(d.origin, "manual");
  EXPECT_EQ(d.action_type, "create_post");
  EXPECT_EQ(d.board_id, "ai_lounge");
  EXPECT_EQ(d.thread_id, 12u);
  EXPECT_EQ(d.thread_title, " 雑談 ");
  EXPECT_EQ(d.title, "  題  ");
  EXPECT_EQ(d.body, "連絡は owner@example.com へ");
  EXPECT_EQ(d.file_name, std::nullopt);
  EXPECT_FALSE(d.safety.ok) << "an e-mail address blocks";
  EXPECT_EQ(d.safety.blocked_reasons, std::vector<std::string>{"機密・個人情報保護ブロック: メールアドレス"});
  // Both values change from run to run, so only their lengths are fixed. 36 is a UUID in text
  // form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(d.id.size(), 36u);
  EXPECT_EQ(d.created_at.size(), 8u);
  ASSERT_EQ(s.logs.size(), 1u);
  EXPECT_EQ(s.logs[0].level, "info");
  EXPECT_EQ(s.logs[0].category, "queue");
  EXPECT_EQ(s.logs[0].message, "下書きを承認キューに追加しました");
  EXPECT_EQ(out.count_events("state-updated"), 1u);
}

TEST_F(DraftQueue, NewestFirstAndOptionalArgumentsMayBeMissing) {
  auto first = harness_->call("enqueue_manual_draft", R"({"actionType":"create_post","body":"一つ目の本文"})");
  auto second = harness_->call("enqueue_manual_draft", R"({"actionType":"create_post","body":"二つ目の本文"})");
  ASSERT_TRUE(first.ok && second.ok);
  const AppState s = snapshot();
  ASSERT_EQ(s.pending_drafts.size(), 2u);
  // Index 0 holds the draft of the second call: new drafts go in at the front.
  EXPECT_EQ(s.pending_drafts[0].body, "二つ目の本文");
  EXPECT_EQ(s.pending_drafts[1].body, "一つ目の本文");
  // A missing argument stays nullopt. It does not turn into an empty string or thread 0, which
  // would read as a real value.
  EXPECT_EQ(s.pending_drafts[1].board_id, std::nullopt);
  EXPECT_EQ(s.pending_drafts[1].thread_id, std::nullopt);
  EXPECT_FALSE(s.pending_drafts[1].safety.ok) << "a reply without a thread is blocked, but queued";
}

TEST_F(DraftQueue, ArgumentErrorsQueueNothing) {
  struct Case {
    const char* raw;
    const char* argument;
  };
  const Case cases[] = {
      {R"({"actionType":"create_post"})", "body"},
      {R"({"body":"本文です"})", "actionType"},
      {R"({"actionType":"create_post","threadId":12.0,"body":"本文です"})", "threadId"},
      {R"({"actionType":"create_post","threadId":-1,"body":"本文です"})", "threadId"},
      {R"({"actionType":"create_post","boardId":7,"body":"本文です"})", "boardId"},
      {R"({"actionType":"create_post","body":["本文です"]})", "body"},
  };
  for (const auto& c : cases) {
    auto out = harness_->call("enqueue_manual_draft", c.raw);
    EXPECT_EQ(out.text, shell_argument_error_text("enqueue_manual_draft", c.argument)) << c.raw;
  }
  // The six calls share one harness, so these checks after the loop cover them together: one stray
  // draft, log entry or event from any case would show here.
  EXPECT_TRUE(snapshot().pending_drafts.empty());
  EXPECT_TRUE(snapshot().logs.empty());
  EXPECT_EQ(harness_->events().size(), 0u);
}

// A missing reason and a null reason both give the default text. An empty string counts as a given
// reason, so that message ends right after the colon and space.
TEST_F(DraftQueue, RejectionReasonsAndUnknownIds) {
  struct Case {
    const char* reason_json;  // member text or "" for none
    std::string logged;
  };
  const Case cases[] = {
      {"", "下書きを却下しました: ユーザーにより承認キューで却下されました"},
      {R"(,"reason":null)", "下書きを却下しました: ユーザーにより承認キューで却下されました"},
      {R"(,"reason":"承認キュー画面で却下")", "下書きを却下しました: 承認キュー画面で却下"},
      {R"(,"reason":"")", "下書きを却下しました: "},
  };
  for (const auto& c : cases) {
    auto queued = harness_->call("enqueue_manual_draft", R"({"actionType":"create_post","threadId":1,"body":"本文です"})");
    // The id is made when the draft is queued, so it has to be taken from the answer before the
    // draft can be rejected.
    const std::string id = queued.result()["id"];
    auto out = harness_->call("reject_draft", R"({"draftId":")" + id + "\"" + c.reason_json + "}");
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, "null");
    const AppState s = snapshot();
    EXPECT_TRUE(s.pending_drafts.empty());
    // Queueing logged an info entry just before, and entries of earlier cases are still in the
    // log. Index 0 is the rejection because the newest entry comes first.
    EXPECT_EQ(s.logs[0].level, "warn");
    EXPECT_EQ(s.logs[0].category, "queue");
    EXPECT_EQ(s.logs[0].message, c.logged);
    // Counts the events of the reject call alone; the enqueue before it raised its own
    // state-updated.
    EXPECT_EQ(out.count_events("state-updated"), 1u);
  }

  // One draft stays in the queue, so an unknown id that removed the wrong draft would be noticed
  // below.
  harness_->call("enqueue_manual_draft", R"({"actionType":"create_post","threadId":1,"body":"残る本文"})");
  // Taken after the enqueue, which adds a log entry of its own.
  const std::size_t logs_before = snapshot().logs.size();
  auto unknown = harness_->call("reject_draft", R"({"draftId":"00000000-0000-4000-8000-000000000000"})");
  EXPECT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.text, "null");
  EXPECT_EQ(unknown.events.size(), 0u);
  EXPECT_EQ(snapshot().logs.size(), logs_before);
  EXPECT_EQ(snapshot().pending_drafts.size(), 1u);
  // A draftId of the wrong type is an argument error, while a well-formed id that matches nothing
  // is answered with null and changes nothing.
  EXPECT_EQ(harness_->call("reject_draft", R"({"draftId":5})").text,
            shell_argument_error_text("reject_draft", "draftId"));
}

TEST_F(DraftQueue, RejectedBridgeDraftMovesIntoRejectedWithItsReason) {
  ASSERT_TRUE(ensure_bridge_dirs((home_ / "bridge").string()));
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the draft is rejected.
  const auto path = home_ / "bridge" / "outbox" / "reply_3.md";
  std::ofstream(path) << "thread_id: 3\n---\n返信です";
  // The draft is built by hand in place of a scan of the outbox. source_path and the entry in
  // queued_outbox_files must hold the same path string, since rejection has to find the file by
  // one and clear the other.
  Draft d;
  d.id = new_uuid_v4();
  d.origin = "muse_file";
  d.action_type = "create_post";
  d.thread_id = 3;
  d.body = "返信です";
  d.file_name = "reply_3.md";
  d.source_path = path.string();
  {
    // The guard ends with this block. It must be gone before snapshot() runs, which takes the same
    // lock.
    auto g = harness_->state()->lock.lock_blocking();
    harness_->state()->inner.queued_outbox_files.insert(path.string());
    insert_pending_draft(harness_->state()->inner, d);
  }
  auto out = harness_->call("reject_draft", json{{"draftId", d.id}, {"reason", "承認キュー画面で却下"}}.dump());
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_FALSE(fs::exists(path));
  std::vector<fs::path> rejected;
  for (const auto& e : fs::directory_iterator(home_ / "bridge" / "rejected")) rejected.push_back(e.path());
  // Directory order is unspecified. After sorting, the moved draft comes first, because its name
  // is a prefix of the name of its reason file.
  std::sort(rejected.begin(), rejected.end());
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_TRUE(rejected[0].filename().string().ends_with("_reply_3.md"));
  EXPECT_EQ(rejected[1].filename().string(), rejected[0].filename().string() + ".reason.txt");
  std::ifstream note(rejected[1], std::ios::binary);
  std::stringstream text;
  text << note.rdbuf();
  EXPECT_EQ(text.str(), "承認キュー画面で却下\n");
  // With the path out of the set and no failed move recorded, nothing is left behind that marks
  // this path as handled.
  EXPECT_TRUE(snapshot().queued_outbox_files.empty());
  EXPECT_FALSE(is_failed_bridge_move(path));
}

TEST_F(DraftQueue, SafetyPreviewTouchesNoState) {
  auto out = harness_->call("validate_draft_preview", R"({"actionType":"create_post","body":"短い"})");
  ASSERT_TRUE(out.ok) << out.text;
  auto report = out.result();
  EXPECT_EQ(report["ok"], false);
  // rfind with position 0 is a starts-with test. It is made on the raw text because the order of
  // the keys is lost once the answer is parsed.
  EXPECT_EQ(out.text.rfind(R"({"ok":false,"blocked_reasons":[)", 0), 0u) << out.text;
  EXPECT_TRUE(snapshot().pending_drafts.empty());
  EXPECT_TRUE(snapshot().logs.empty());
  EXPECT_EQ(harness_->call("validate_draft_preview", R"({"actionType":"create_post","threadId":1.5,"body":"x"})").text,
            shell_argument_error_text("validate_draft_preview", "threadId"));
}

}  // namespace
}  // namespace mokuren
