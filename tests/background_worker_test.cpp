/*
 * Tests the worker's timing rule on plain numbers, then single wakes driven by hand, then the real
 * loop against the clock. The counter lives in the fixture and a tick adds 2 to it, so a test sets
 * it to 2 below the wake it wants instead of waiting. Jobs are judged by their traces: files in
 * the bridge folder, log messages, requests to the fake services and pending drafts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "automation/background_worker.h"
#include "support/automation_env.h"
#include "support/run_task.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;

// The rule is a plain multiple test after intervals below 60, 0 included, are raised to 60: 120
// with 59 is due since 120 is a multiple of 60, and 30 with 30 is not.
TEST(WorkerTiming, IntervalsComeDueAtWholeMultiples) {
  struct Case {
    std::uint64_t counter;
    std::uint64_t interval;
    bool due;
  };
  const Case cases[] = {
      {2, 180, false},  {180, 180, true}, {360, 180, true}, {60, 60, true},   {60, 0, true},
      {60, 30, true},   {30, 30, false},  {120, 59, true},  {122, 61, true},
      {244, 61, true},  {120, 61, false}, {60, 61, false},  {2, 2, false},    {600, 600, true},
  };
  for (const auto& c : cases) EXPECT_EQ(interval_due(c.counter, c.interval), c.due) << c.counter << "/" << c.interval;
  EXPECT_EQ(effective_interval_secs(0), 60u);
  EXPECT_EQ(effective_interval_secs(60), 60u);
  EXPECT_EQ(effective_interval_secs(61), 61u);
}

class WorkerTick : public ::testing::Test {
 protected:
  test::AutomationEnv env_{"worker"};
  std::uint64_t counter_ = 0;
  // Runs one wake to its end on the harness runtime, so its effects can be checked as soon as this
  // returns.
  void tick() { test::run_task(env_.harness().runtime(), background_worker_tick(env_.state(), env_.app(), counter_)); }
  bool inbox_synced() { return fs::exists(env_.bridge() / "inbox" / "boards.md"); }
};

TEST_F(WorkerTick, CountsWakesAndRefreshesTheInboxWhenDue) {
  env_.edit([](AppState& s) { s.config.bridge_sync_interval_secs = 60; });
  tick();
  EXPECT_EQ(counter_, 2u);
  EXPECT_TRUE(fs::exists(env_.bridge() / "README_FOR_AI.txt")) << "the outbox stage ensures the folders";
  EXPECT_FALSE(inbox_synced()) << "nothing at start-up";
  // Two ticks from here give 58 and 60; only the second is a multiple of the interval.
  counter_ = 56;
  tick();
  EXPECT_FALSE(inbox_synced());
  tick();
  EXPECT_EQ(counter_, 60u);
  EXPECT_TRUE(inbox_synced()) << "every 30th wake with an interval of 60";
  EXPECT_EQ(env_.snapshot().logs.front().message.rfind("inbox同期完了: 板 'ai_lounge'", 0), 0u);
}

// A counter that starts even stays even, so an interval of 61 is first met at 122, twice its
// length, and not at 61.
TEST_F(WorkerTick, OddIntervalComesDueAtEvenMultiples) {
  env_.edit([](AppState& s) { s.config.bridge_sync_interval_secs = 61; });
  counter_ = 118;
  tick();  // 120
  EXPECT_FALSE(inbox_synced());
  tick();  // 122
  EXPECT_TRUE(inbox_synced());
}

TEST_F(WorkerTick, WatchOffTouchesNoBridgeAndFailedRefreshLeavesNoTrace) {
  env_.edit([](AppState& s) {
    s.config.bridge_watch_enabled = false;
    s.config.bridge_sync_interval_secs = 60;
  });
  counter_ = 58;
  // This wake lands on 60 and is due, so only the switch can explain the missing folder and the
  // absence of requests.
  tick();
  EXPECT_FALSE(fs::exists(env_.bridge()));
  EXPECT_EQ(env_.board().request_count(), 0u);

  env_.edit([](AppState& s) { s.config.bridge_watch_enabled = true; });
  env_.board().set_tool_text("list_boards", "denied", /*is_error=*/true);
  counter_ = 58;
  tick();
  EXPECT_FALSE(inbox_synced());
  EXPECT_TRUE(env_.snapshot().logs.empty());
}

TEST_F(WorkerTick, AutoGrazeRunsOnlyWhenDueAndSwitchedOn) {
  env_.board().set_tool_text("list_threads", "thread_id=101 | (3) | 雑談\n");
  env_.llm().set_reply("植え替えは春先が向いています。根鉢を崩しすぎないのがコツです。");
  env_.edit([](AppState& s) { s.config.ai_graze_interval_secs = 120; });
  counter_ = 118;
  tick();  // 120, switch off
  EXPECT_EQ(env_.llm().request_count(), 0u);
  env_.edit([](AppState& s) { s.config.ai_auto_graze_enabled = true; });
  counter_ = 120;
  tick();  // 122, not due
  EXPECT_EQ(env_.llm().request_count(), 0u);
  counter_ = 238;
  tick();  // 240
  EXPECT_EQ(env_.llm().request_count(), 1u);
  EXPECT_EQ(env_.snapshot().pending_drafts.size(), 1u);
}

TEST_F(WorkerTick, RefreshRunsBeforeAutoGrazeInTheSameTick) {
  env_.board().set_tool_text("list_threads", "thread_id=101 | (3) | 雑談\n");
  env_.llm().set_reply("植え替えは春先が向いています。根鉢を崩しすぎないのがコツです。");
  env_.edit([](AppState& s) {
    s.config.bridge_sync_interval_secs = 180;
    s.config.ai_graze_interval_secs = 180;
    s.config.ai_auto_graze_enabled = true;
  });
  counter_ = 178;
  tick();  // 180: both due
  const auto messages = env_.log_messages();  // newest first
  // Each job logs once, so with the newest first the refresh must stand at index 1.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].rfind("inbox同期完了: ", 0), 0u) << messages[1];
  EXPECT_EQ(messages[0].rfind("マイAI「", 0), 0u) << messages[0];
  EXPECT_EQ(env_.snapshot().pending_drafts.size(), 1u);
}

TEST(BackgroundWorker, FirstWakeTakesInTheOutboxAfterTwoSeconds) {
  test::AutomationEnv env("worker_loop");
  ASSERT_TRUE(fs::create_directories(env.bridge() / "outbox"));
  test::write_file_bytes(env.bridge() / "outbox" / "reply_5.json",
                         R"({"thread_id": 5, "body": "朝の水やりは根腐れを防ぎます。"})");
  const auto start = std::chrono::steady_clock::now();
  env.harness().runtime().spawn(run_background_worker(env.state(), env.app()));
  // Half a second short of the first wake: an outbox read at start-up would show here as an early
  // draft.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(env.snapshot().pending_drafts.empty());
  // Polls until 6 seconds after the start, which lets a slow machine finish late without failing
  // the test.
  while (env.snapshot().pending_drafts.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(6)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(env.snapshot().pending_drafts.size(), 1u);
}

}  // namespace
}  // namespace mokuren
