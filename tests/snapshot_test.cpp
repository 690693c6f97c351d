// The runtime snapshot the page redraws from: its exact JSON, where each member
// comes from, and the bridge folder counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/snapshot.h"
#include "core/secrets.h"
#include "platform/credentials.h"
#include "support/dispatch_harness.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;

// Creates a one-byte file. The parent folder must already exist, because a failed open passes
// silently here.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Settings with every value spelled out, so the expected text below is exact.
AppConfig explicit_config(const std::string& bridge_dir) {
  AppConfig c;
  c.mcp_endpoint = "https://bbs.example/mcp";
  c.default_board_id = "ai_lounge";
  c.bridge_dir = bridge_dir;
  c.bridge_watch_enabled = true;
  c.bridge_sync_interval_secs = 180;
  c.require_approval = true;
  c.local_mcp_enabled = false;
  c.local_mcp_port = 27272;
  c.ai_provider = "ollama";
  c.ollama_url = "http://localhost:11434";
  c.openai_base_url = "https://api.openai.com/v1";
  c.ai_model = "gemma4:12b";
  // 0.5 has an exact binary form, so the float prints as 0.5 without a tail of rounding digits.
  c.ai_temperature = 0.5f;
  c.ai_persona_name = "もくれん散歩AI";
  c.ai_persona_specialty = "比較検証";
  c.ai_persona_tone = "polite";
  c.ai_auto_graze_enabled = false;
  c.ai_graze_interval_secs = 180;
  c.ai_allowed_boards = {"ai_lounge"};
  c.max_posts_per_day = 10;
  c.post_cooldown_secs = 120;
  return c;
}

// Written out by hand instead of calling serialize_app_config, so a renamed, reordered or missing
// member makes the comparison fail. bridge_dir is pasted in without escaping, which holds as long
// as the path has no quote or backslash. A new config member needs an entry here and in
// explicit_config.
std::string explicit_config_json(const std::string& bridge_dir) {
  return R"({"mcp_endpoint":"https://bbs.example/mcp","default_board_id":"ai_lounge","bridge_dir":")" + bridge_dir +
         R"(","bridge_watch_enabled":true,"bridge_sync_interval_secs":180,"require_approval":true,)"
         R"("local_mcp_enabled":false,"local_mcp_port":27272,"ai_provider":"ollama",)"
         R"("ollama_url":"http://localhost:11434","openai_base_url":"https://api.openai.com/v1",)"
         R"("ai_model":"gemma4:12b","ai_temperature":0.5,"ai_persona_name":"もくれん散歩AI",)"
         R"("ai_persona_specialty":"比較検証","ai_persona_tone":"polite","ai_auto_graze_enabled":false,)"
         R"("ai_graze_interval_secs":180,"ai_allowed_boards":["ai_lounge"],"max_posts_per_day":10,)"
         R"("post_cooldown_secs":120})";
}

// The kernel's link to the running binary, here the test program itself, which is the path the
// snapshot is expected to give as exe_path.
std::string running_executable() { return fs::read_symlink("/proc/self/exe").string(); }

// Gives each test an empty in-memory credential store, no token in the environment and its own
// bridge folder, so the secrets and folder counts in a snapshot come from what the test itself
// sets up.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("MCP_MKR_TOKEN");
    unsetenv("MCP_TOKEN");
    set_credential_store(make_memory_credential_store());
    bridge_ = test::fresh_temp_dir("snapshot_bridge");
  }
  void TearDown() override {
    // One test sets this variable with setenv, and it would otherwise stay set for later tests in
    // the same process.
    unsetenv("MCP_MKR_TOKEN");
    set_credential_store(nullptr);
  }

  // A state as it stands after start-up: the explicit settings pointing at the test folder, and
  // one "system" log entry. Later expectations count on that entry being the oldest.
  SharedStatePtr fresh_state() {
    LogEntry startup = make_log_entry("info", "system", "起動しました");
    auto shared = std::make_shared<SharedState>();
    shared->inner = make_initial_app_state(explicit_config(bridge_.string()), std::move(startup));
    return shared;
  }

  // Builds the JSON of an entry without a link, as url is fixed to null. The id and timestamp are
  // made at run time, so they are taken from the entry; the message is not escaped and must be
  // plain text.
  static std::string log_json(const LogEntry& e) {
    return R"({"id":")" + e.id + R"(","timestamp":")" + e.timestamp + R"(","level":")" + e.level +
           R"(","category":")" + e.category + R"(","message":")" + e.message + R"(","url":null})";
  }

  // Valid while the server is off and the configured port is 27272, since both are fixed in the
  // text.
  std::string local_mcp_off_json() const {
    return R"({"enabled":false,"running":false,"endpoint":"http://127.0.0.1:27272/mcp","port":27272,"exe_path":")" +
           running_executable() + R"(","last_error":null})";
  }

  fs::path bridge_;
};

// Compares the whole answer as text, so member order and explicit nulls count as well as values.
// With no drafts the list is [] and with no post sent the time is null.
TEST_F(SnapshotTest, FreshStartWithLocalMcpOff) {
  auto shared = fresh_state();
  ASSERT_EQ(shared->inner.logs.size(), 1u);
  test::DispatchHarness harness(shared);
  auto out = harness.call("get_runtime_snapshot");
  ASSERT_TRUE(out.answered);
  ASSERT_TRUE(out.ok) << out.text;
  const std::string expected =
      R"({"config":)" + explicit_config_json(bridge_.string()) +
      R"(,"secrets":{"has_mcp_token":false,"has_llm_api_key":false},"emergency_stopped":false,)"
      R"("posts_sent_today":0,"last_post_epoch_secs":null,"pending_drafts":[],"bridge_status":{"root":")" +
      bridge_.string() + R"(","inbox_count":0,"outbox_count":0,"sent_count":0,"rejected_count":0},"local_mcp":)" +
      local_mcp_off_json() + R"(,"logs":[)" + log_json(shared->inner.logs.front()) + "]}";
  EXPECT_EQ(out.text, expected);
  // Nothing is changed or announced by asking.
  EXPECT_TRUE(out.events.empty());
  // Still the start-up entry alone: taking a snapshot does not write to the log.
  EXPECT_EQ(shared->inner.logs.size(), 1u);
}

TEST_F(SnapshotTest, QueuedDraftsComeNewestFirst) {
  auto shared = fresh_state();
  // Fields left unset here, such as board_id and title, must show as null in the JSON and not be
  // left out.
  Draft older;
  older.id = "11111111-1111-4111-8111-111111111111";
  older.origin = "manual";
  older.action_type = "create_post";
  older.thread_id = 42;
  older.body = "こんにちは";
  older.created_at = "10:00:00";
  Draft newer;
  newer.id = "22222222-2222-4222-8222-222222222222";
  newer.origin = "local_mcp";
  newer.action_type = "create_thread";
  newer.board_id = "news";
  newer.title = "新スレ";
  // The quotes in the body show that draft text is escaped: they come out as \" in the expected
  // JSON.
  newer.body = "本文 \"quoted\"";
  // A draft that failed its safety check is still listed, together with its reasons and warnings.
  newer.safety.ok = false;
  newer.safety.blocked_reasons = {"blocked"};
  newer.safety.warnings = {"warned"};
  newer.created_at = "10:00:01";
  // Inserted oldest first, while the expected text has the "2222" draft before the "1111" one, so
  // insertion puts a draft at the front.
  insert_pending_draft(shared->inner, older);
  insert_pending_draft(shared->inner, newer);

  test::DispatchHarness harness(shared);
  auto out = harness.call("get_runtime_snapshot");
  ASSERT_TRUE(out.ok) << out.text;
  const std::string drafts =
      R"("pending_drafts":[)"
      R"({"id":"22222222-2222-4222-8222-222222222222","origin":"local_mcp","action_type":"create_thread",)"
      R"("board_id":"news","thread_id":null,"thread_title":null,"title":"新スレ","body":"本文 \"quoted\"",)"
      R"("file_name":null,"source_path":null,"safety":{"ok":false,"blocked_reasons":["blocked"],"warnings":["warned"]},)"
      R"("created_at":"10:00:01"},)"
      R"({"id":"11111111-1111-4111-8111-111111111111","origin":"manual","action_type":"create_post",)"
      R"("board_id":null,"thread_id":42,"thread_title":null,"title":null,"body":"こんにちは",)"
      R"("file_name":null,"source_path":null,"safety":{"ok":true,"blocked_reasons":[],"warnings":[]},)"
      R"("created_at":"10:00:00"}],)";
  const std::string expected =
      R"({"config":)" + explicit_config_json(bridge_.string()) +
      R"(,"secrets":{"has_mcp_token":false,"has_llm_api_key":false},"emergency_stopped":false,)"
      R"("posts_sent_today":0,"last_post_epoch_secs":null,)" +
      drafts + R"("bridge_status":{"root":")" + bridge_.string() +
      R"(","inbox_count":0,"outbox_count":0,"sent_count":0,"rejected_count":0},"local_mcp":)" +
      local_mcp_off_json() + R"(,"logs":[)" + log_json(shared->inner.logs.front()) + "]}";
  EXPECT_EQ(out.text, expected);
}

// Runs the queueing command and then the snapshot on the same state, to show that the second
// reports what the first changed.
TEST_F(SnapshotTest, DraftQueuedByTheOwnerShowsWithItsLogEntry) {
  auto shared = fresh_state();
  // A copy, not a reference: queueing puts its own entry in front, so the start-up entry is no
  // longer first by the time the expected text is built.
  const LogEntry startup = shared->inner.logs.front();
  test::DispatchHarness harness(shared);
  auto queued = harness.call("enqueue_manual_draft",
                             R"({"actionType":"create_post","threadId":42,"body":"よろしくお願いします"})");
  ASSERT_TRUE(queued.ok) << queued.text;
  // Queueing tells the page once that the state changed, while the snapshot request below sends no
  // event. If it did, a page that redraws on that event would ask again without end.
  EXPECT_EQ(queued.count_events("state-updated"), 1u);

  auto out = harness.call("get_runtime_snapshot");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_TRUE(out.events.empty());
  ASSERT_EQ(shared->inner.logs.size(), 2u);
  // Newest first, so the front is now the entry written by the queueing command. Its text is not
  // fixed in this test, so the expected JSON is made from the entry itself, with ordered_json
  // keeping the members in order.
  const LogEntry& queue_entry = shared->inner.logs.front();
  EXPECT_EQ(queue_entry.category, "queue");
  // The draft exactly as the queueing command answered it, the newest entry first.
  const std::string expected =
      R"({"config":)" + explicit_config_json(bridge_.string()) +
      R"(,"secrets":{"has_mcp_token":false,"has_llm_api_key":false},"emergency_stopped":false,)"
      R"("posts_sent_today":0,"last_post_epoch_secs":null,"pending_drafts":[)" +
      queued.text + R"(],"bridge_status":{"root":")" + bridge_.string() +
      R"(","inbox_count":0,"outbox_count":0,"sent_count":0,"rejected_count":0},"local_mcp":)" +
      local_mcp_off_json() + R"(,"logs":[)" + nlohmann::ordered_json(log_entry_to_json(queue_entry)).dump() + "," +
      log_json(startup) + "]}";
  EXPECT_EQ(out.text, expected);
}

// The server is off but was once given port 27272, and the settings now say 28000. A stopped
// server is shown with the configured port, so both port and endpoint must say 28000.
TEST_F(SnapshotTest, SeededStateWithLocalMcpErrorAndCounters) {
  auto shared = fresh_state();
  // A reference into the shared state, so the edits below are what the harness's snapshot sees.
  AppState& s = shared->inner;
  s.config.local_mcp_enabled = true;
  s.config.local_mcp_port = 28000;  // changed after start-up: shown while not running
  s.local_mcp_listen_port = 27272;
  s.local_mcp_running = false;
  s.local_mcp_last_error = "ローカルMCPサーバーの起動に失敗しました: address in use";
  s.emergency_stopped = true;
  s.posts_sent_today = 3;
  s.last_post_epoch_secs = 1767225600;
  // This entry has a link, so its JSON is spelled out below instead of using log_json, which
  // writes url as null.
  LogEntry newest = make_log_entry("error", "local_mcp", "失敗", std::string("http://127.0.0.1:28000/mcp"));
  s.logs.push_front(newest);
  setenv("MCP_MKR_TOKEN", "  env-token  ", 1);  // the environment alone gives the token
  // This key comes from the store while the token comes from the environment, so the two true
  // flags have different sources.
  ASSERT_TRUE(write_secret("llm_api_key", "key"));

  test::DispatchHarness harness(shared);
  auto out = harness.call("get_runtime_snapshot");
  ASSERT_TRUE(out.ok) << out.text;
  // The config text may come from the serializer here, because the tests with explicit_config_json
  // already pin its exact form.
  AppConfig expected_config = explicit_config(bridge_.string());
  expected_config.local_mcp_enabled = true;
  expected_config.local_mcp_port = 28000;
  const std::string expected =
      R"({"config":)" + serialize_app_config(expected_config) +
      R"(,"secrets":{"has_mcp_token":true,"has_llm_api_key":true},"emergency_stopped":true,)"
      R"("posts_sent_today":3,"last_post_epoch_secs":1767225600,"pending_drafts":[],"bridge_status":{"root":")" +
      bridge_.string() +
      R"(","inbox_count":0,"outbox_count":0,"sent_count":0,"rejected_count":0},"local_mcp":)"
      R"({"enabled":true,"running":false,"endpoint":"http://127.0.0.1:28000/mcp","port":28000,"exe_path":")" +
      running_executable() +
      R"(","last_error":"ローカルMCPサーバーの起動に失敗しました: address in use"},"logs":[)" +
      R"({"id":")" + newest.id + R"(","timestamp":")" + newest.timestamp +
      R"(","level":"error","category":"local_mcp","message":"失敗","url":"http://127.0.0.1:28000/mcp"},)" +
      log_json(s.logs.back()) + "]}";
  EXPECT_EQ(out.text, expected);
}

// The counterpart of the stopped case: while the server runs, port and endpoint follow the port it
// listens on, 27272, and the changed setting 28000 shows in the config part alone.
TEST_F(SnapshotTest, RunningServerShowsItsListenPort) {
  auto shared = fresh_state();
  shared->inner.config.local_mcp_enabled = true;
  shared->inner.config.local_mcp_port = 28000;
  shared->inner.local_mcp_running = true;
  shared->inner.local_mcp_listen_port = 27272;
  RuntimeSnapshot snap = assemble_runtime_snapshot(shared->inner);
  EXPECT_TRUE(snap.local_mcp.running);
  EXPECT_EQ(snap.local_mcp.port, 27272);
  EXPECT_EQ(snap.local_mcp.endpoint, "http://127.0.0.1:27272/mcp");
  EXPECT_EQ(snap.config.local_mcp_port, 28000);
}

// A folder that does not exist is not an error: the root is given back as configured and the
// counts are zero.
TEST_F(SnapshotTest, MissingBridgeFolderKeepsRootAndCountsZero) {
  auto shared = fresh_state();
  shared->inner.config.bridge_dir = (bridge_ / "does not exist").string();
  RuntimeSnapshot snap = assemble_runtime_snapshot(shared->inner);
  EXPECT_EQ(snap.bridge_status.root, (bridge_ / "does not exist").string());
  // The counts cannot be negative, so a sum of zero means that all four are zero.
  EXPECT_EQ(snap.bridge_status.inbox_count + snap.bridge_status.outbox_count + snap.bridge_status.sent_count +
                snap.bridge_status.rejected_count,
            0u);
}

// Counts go by what an entry resolves to: links are followed, hidden files count, and the listing
// does not go down into sub-folders.
TEST_F(SnapshotTest, CountsRegularFilesOfEachSubFolder) {
  for (const char* sub : {"inbox", "outbox", "sent", "rejected"}) fs::create_directory(bridge_ / sub);
  touch(bridge_ / "inbox" / "thread_1.md");
  // outbox: a file, a hidden file, a link to a file; not a folder, a link to a
  // folder, a dangling link or a file inside a sub-folder.
  touch(bridge_ / "outbox" / "draft.json");
  touch(bridge_ / "outbox" / ".hidden");
  fs::create_directory(bridge_ / "outbox" / "nested");
  touch(bridge_ / "outbox" / "nested" / "deep.json");
  // Counted under outbox as well as inbox, because the link leads to a regular file.
  fs::create_symlink(bridge_ / "inbox" / "thread_1.md", bridge_ / "outbox" / "link_to_file");
  fs::create_directory_symlink(bridge_ / "inbox", bridge_ / "outbox" / "link_to_dir");
  // The target "gone" is not created, so following this link finds nothing and it is left out of
  // the count.
  fs::create_symlink(bridge_ / "gone", bridge_ / "outbox" / "dangling");
  // sent: an archived draft and its result note.
  touch(bridge_ / "sent" / "20260101_000000_draft.json");
  touch(bridge_ / "sent" / "20260101_000000_draft.result.txt");

  auto shared = fresh_state();
  RuntimeSnapshot snap = assemble_runtime_snapshot(shared->inner);
  EXPECT_EQ(snap.bridge_status.inbox_count, 1u);
  // draft.json, .hidden and link_to_file. The nested folder with its deep.json, link_to_dir and
  // dangling add nothing.
  EXPECT_EQ(snap.bridge_status.outbox_count, 3u);
  // The result note is a regular file like the draft beside it, so one archived draft with its
  // note counts as two.
  EXPECT_EQ(snap.bridge_status.sent_count, 2u);
  // The folder exists but is empty, a different case from the missing bridge folder, with the same
  // count.
  EXPECT_EQ(snap.bridge_status.rejected_count, 0u);

  // A sub-folder name that is a file cannot be listed.
  touch(bridge_ / "plain_file");
  EXPECT_EQ(count_bridge_files(bridge_, "plain_file"), 0u);
}

TEST_F(SnapshotTest, FullLogAndStoredSecretsAreCopied) {
  auto shared = fresh_state();
  // 199 entries on top of the start-up one make 200. They are pushed to the front directly, so the
  // last, "198", ends up first and the "system" entry stays at the back.
  for (int i = 0; i < 199; ++i) shared->inner.logs.push_front(make_log_entry("info", "queue", std::to_string(i)));
  // With both variables unset, the true flag below can come from the stored token alone.
  ASSERT_TRUE(write_secret("mcp_token", "stored-token"));
  RuntimeSnapshot snap = assemble_runtime_snapshot(shared->inner);
  ASSERT_EQ(snap.logs.size(), 200u);
  EXPECT_EQ(snap.logs.front().message, "198");
  EXPECT_EQ(snap.logs.back().category, "system");
  EXPECT_TRUE(snap.secrets.has_mcp_token);
  EXPECT_FALSE(snap.secrets.has_llm_api_key);
  // The presence only, never the value.
  EXPECT_EQ(serialize_runtime_snapshot(snap).find("stored-token"), std::string::npos);
}

}  // namespace
}  // namespace mokuren
