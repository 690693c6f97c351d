/*
 * Checks how an automatic graze run picks a thread, drafts a reply with the model and then queues
 * or sends it. The table test calls pick_graze_thread directly; the others drive run_auto_graze
 * against a fake board and a fake model and inspect the resulting state, log and recorded
 * requests. State carries over between runs in one environment, so a second run sees the drafts
 * and grazed_threads of the first. Drafts and logs are newest first.
 */
#include <gtest/gtest.h>

#include "automation/auto_graze.h"
#include "core/secrets.h"
#include "support/automation_env.h"
#include "support/run_task.h"

namespace mokuren {
namespace {

using nlohmann::json;
using test::FakeLlmService;
using test::FakeResponse;

ThreadSummary listed(std::uint64_t id, std::uint32_t posts) { return ThreadSummary{id, posts, "スレ" + std::to_string(id)}; }

TEST(GrazeChoice, FirstQualifyingThreadInListOrder) {
  // grazed maps a thread id to the post count on record, counting the reply itself: a thread
  // grazed at 5 posts is stored as 6. A thread qualifies with 1 to 19 posts, more than its record,
  // and no pending draft; so with that record 6 posts are passed over and 7 qualify.
  struct Case {
    const char* name;
    std::vector<ThreadSummary> threads;
    std::map<std::uint64_t, std::uint32_t> grazed;
    std::vector<std::uint64_t> queued_for;
    std::optional<std::uint64_t> chosen;
  };
  const Case cases[] = {
      {"19 posts qualify", {listed(1, 19)}, {}, {}, 1},
      {"20 posts never", {listed(1, 20), listed(2, 25)}, {}, {}, std::nullopt},
      {"list order, not id order", {listed(9, 3), listed(2, 3)}, {}, {}, 9},
      {"grazed at 5: passed over at 5 and 6", {listed(1, 6), listed(2, 1)}, {{1, 6}}, {}, 2},
      {"grazed at 5: again at 7", {listed(1, 7)}, {{1, 6}}, {}, 1},
      {"record above the count (posts deleted)", {listed(1, 3)}, {{1, 9}}, {}, std::nullopt},
      {"a queued draft of any origin skips the thread", {listed(1, 4), listed(2, 4)}, {}, {1}, 2},
      {"no posts listed", {listed(1, 0)}, {}, {}, std::nullopt},
      {"empty list", {}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    AppState s;
    s.grazed_threads = c.grazed;
    for (auto id : c.queued_for) {
      Draft d;
      // Graze runs mark their own drafts "local_ai"; a different origin here shows that the choice
      // does not depend on it.
      d.origin = "manual";
      d.thread_id = id;
      s.pending_drafts.push_back(d);
    }
    auto chosen = pick_graze_thread(s, c.threads);
    EXPECT_EQ(chosen ? std::optional<std::uint64_t>(chosen->id) : std::nullopt, c.chosen) << c.name;
  }
}

const char* kGoodReply = "植え替えは春先が向いています。根鉢を崩しすぎないのがコツです。";

class AutoGraze : public ::testing::Test {
 protected:
  test::AutomationEnv env_{"graze"};

  void SetUp() override {
    // The board lists three threads: 301 is too long with 25 posts, 302 with 5 is the first
    // choice, and 303 with 2 is the next one.
    env_.board().set_tool_text("list_threads",
                               "thread_id=301 | (25) | 長いスレ\nthread_id=302 | (5) | 園芸スレ\nthread_id=303 | (2) | 雑談\n");
    env_.board().set_tool_text("create_post", "投稿しました (post_number=6) url=/thread/ai_lounge/302#6");
    env_.llm().set_reply(kGoodReply);
    env_.edit([](AppState& s) { s.config.ai_auto_graze_enabled = true; });
  }
  void run() { test::run_task(env_.harness().runtime(), run_auto_graze(env_.app(), env_.state())); }
  // Board requests in order, reduced to their params, so a test can check both which tools ran and
  // their sequence.
  std::vector<json> tool_calls() {
    std::vector<json> calls;
    for (const auto& r : env_.board().requests()) calls.push_back(r.json()["params"]);
    return calls;
  }
};

TEST_F(AutoGraze, QueuesAReplyToTheChosenThreadAndRecordsIt) {
  // The first allowed board is used with its spaces intact; the second is not tried.
  env_.edit([](AppState& s) { s.config.ai_allowed_boards = {" news ", "ai_lounge"}; });
  run();
  AppState s = env_.snapshot();
  ASSERT_EQ(s.pending_drafts.size(), 1u);
  const Draft& d = s.pending_drafts[0];
  EXPECT_EQ(d.origin, "local_ai");
  EXPECT_EQ(d.action_type, "create_post");
  EXPECT_EQ(d.board_id, " news ");
  EXPECT_EQ(d.thread_id, 302u);
  EXPECT_EQ(d.thread_title, "園芸スレ");
  EXPECT_EQ(d.body, kGoodReply);
  EXPECT_FALSE(d.title || d.file_name || d.source_path);
  // 5 listed posts plus the reply give 6, recorded although the draft is still waiting for
  // approval.
  EXPECT_EQ(s.grazed_threads, (std::map<std::uint64_t, std::uint32_t>{{302, 6}}));
  EXPECT_EQ(s.logs.front().level, "info");
  EXPECT_EQ(s.logs.front().category, "local_ai");
  EXPECT_EQ(s.logs.front().message, "マイAI「もくれん」がスレ #302 への返信案を作成し承認キューへ追加しました");

  auto calls = tool_calls();
  // Listing and reading are the only calls: a queued draft must not reach create_post.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["name"], "list_threads");
  EXPECT_EQ(calls[0]["arguments"]["board_id"], " news ");
  EXPECT_EQ(calls[0]["arguments"]["limit"], 10);
  EXPECT_EQ(calls[1]["name"], "read_thread");
  EXPECT_EQ(calls[1]["arguments"]["limit"], 15);
  EXPECT_EQ(calls[1]["arguments"]["thread_id"], 302);
  auto chat = env_.llm().last_request("/api/chat");
  ASSERT_TRUE(chat);
  EXPECT_EQ(std::string(chat->json()["messages"][1]["content"]).find("方向性メモ"), std::string::npos);

  // The queued draft keeps the thread out of the next run; 303 is next.
  run();
  EXPECT_EQ(env_.snapshot().pending_drafts.front().thread_id, 303u);
}

TEST_F(AutoGraze, DefaultBoardWhenNoBoardIsAllowed) {
  run();
  EXPECT_EQ(tool_calls()[0]["arguments"]["board_id"], "ai_lounge");
}

TEST_F(AutoGraze, ApprovalOffSendsOrHoldsBack) {
  env_.edit([](AppState& s) { s.config.require_approval = false; });
  run();
  AppState sent = env_.snapshot();
  EXPECT_TRUE(sent.pending_drafts.empty());
  EXPECT_EQ(sent.posts_sent_today, 1u);
  EXPECT_EQ(sent.logs.size(), 1u);
  EXPECT_EQ(sent.logs.front().category, "post");
  EXPECT_EQ(sent.grazed_threads.at(302), 6u);

  // The list still gives 302 five posts, below its record of 6, so the next run moves on to 303. A
  // refused post falls back to the queue, and the record still becomes 2 + 1 = 3.
  env_.board().set_tool_text("create_post", "書き込みが拒否されました", /*is_error=*/true);
  run();  // 303 now
  AppState held = env_.snapshot();
  ASSERT_EQ(held.pending_drafts.size(), 1u);
  EXPECT_EQ(held.pending_drafts[0].thread_id, 303u);
  EXPECT_EQ(held.grazed_threads.at(303), 3u);
  ASSERT_GE(held.logs.size(), 3u);
  // Newest first: the queue entry, then the reason the post was held, then the entry from the
  // first run.
  EXPECT_EQ(held.logs[0].message, "マイAI「もくれん」がスレ #303 への返信案を作成し承認キューへ追加しました");
  EXPECT_EQ(held.logs[1].level, "warn");
  EXPECT_EQ(held.logs[1].message.rfind("マイAI自動投稿保留 → 承認キューへ: ", 0), 0u) << held.logs[1].message;
}

TEST_F(AutoGraze, ModelErrorsAndBlockedRepliesLeaveNoRecord) {
  env_.llm().set_answer(FakeLlmService::Route::ollama_chat, FakeResponse::text("busy", 503));
  run();
  AppState failed = env_.snapshot();
  EXPECT_TRUE(failed.grazed_threads.empty());
  EXPECT_TRUE(failed.pending_drafts.empty());
  EXPECT_EQ(failed.logs.front().level, "warn");
  EXPECT_EQ(failed.logs.front().category, "local_ai");
  EXPECT_EQ(failed.logs.front().message, "マイAI自動放牧生成エラー: Ollama APIエラー (503 Service Unavailable): busy");

  // Clears the fixed 503 so that the replies set below reach the run again.
  env_.llm().set_answer(FakeLlmService::Route::ollama_chat, std::nullopt);
  // One character, under the two-character minimum named in the expected message.
  env_.llm().set_reply("x");
  run();
  AppState blocked = env_.snapshot();
  EXPECT_TRUE(blocked.grazed_threads.empty());
  EXPECT_TRUE(blocked.pending_drafts.empty());
  EXPECT_EQ(blocked.logs.front().category, "safety");
  EXPECT_EQ(blocked.logs.front().message, "マイAI生成案が安全チェックでブロックされました: 本文が短すぎます（最低2文字）");

  // The same thread is tried again.
  env_.llm().set_reply(kGoodReply);
  run();
  EXPECT_EQ(env_.snapshot().pending_drafts.front().thread_id, 302u);
}

TEST_F(AutoGraze, SilentStops) {
  struct Case {
    const char* name;
    std::function<void(test::AutomationEnv&)> arrange;
    // How far the run got: 0 stops before the board is contacted, 1 after list_threads, 2 after
    // read_thread. The model is not asked in any of these cases.
    std::size_t board_requests;
  };
  const Case cases[] = {
      {"emergency stop", [](test::AutomationEnv& e) { e.edit([](AppState& s) { s.emergency_stopped = true; }); }, 0},
      {"switch off", [](test::AutomationEnv& e) { e.edit([](AppState& s) { s.config.ai_auto_graze_enabled = false; }); },
       0},
      {"no token", [](test::AutomationEnv&) { ASSERT_TRUE(write_secret(kMcpTokenKey, "")); }, 0},
      {"daily limit reached even with approval on",
       [](test::AutomationEnv& e) {
         // One post of one is used up, which stops the run before drafting, although a queued
         // draft would not be sent yet.
         e.edit([](AppState& s) {
           s.config.max_posts_per_day = 1;
           s.posts_sent_today = 1;
         });
       },
       0},
      {"thread list fails",
       [](test::AutomationEnv& e) { e.board().set_tool_text("list_threads", "down", /*is_error=*/true); }, 1},
      {"no thread qualifies",
       [](test::AutomationEnv& e) { e.board().set_tool_text("list_threads", "thread_id=1 | (20) | 満員\n"); }, 1},
      {"thread read fails",
       [](test::AutomationEnv& e) { e.board().set_tool_text("read_thread", "gone", /*is_error=*/true); }, 2},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh environment, and arrange runs last so that it can override the thread
    // list and the switch set here.
    test::AutomationEnv env("graze_stop");
    env.board().set_tool_text("list_threads", "thread_id=302 | (5) | 園芸スレ\n");
    env.edit([](AppState& s) { s.config.ai_auto_graze_enabled = true; });
    c.arrange(env);
    test::run_task(env.harness().runtime(), run_auto_graze(env.app(), env.state()));
    AppState s = env.snapshot();
    EXPECT_EQ(env.board().request_count(), c.board_requests) << c.name;
    EXPECT_EQ(env.llm().request_count(), 0u) << c.name;
    EXPECT_TRUE(s.logs.empty()) << c.name;
    EXPECT_TRUE(s.pending_drafts.empty()) << c.name;
    EXPECT_TRUE(s.grazed_threads.empty()) << c.name;
  }
}

}  // namespace
}  // namespace mokuren
