#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "automation/file_bridge.h"
#include "core/build_settings.h"
#include "core/http_client.h"
#include "core/publishing.h"
#include "core/secrets.h"
#include "platform/credentials.h"
#include "support/dispatch_harness.h"
#include "support/fake_board_service.h"
#include "support/run_task.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

std::string cooldown_text(long long secs) {
  return "連続投稿クールダウン中です（あと " + std::to_string(secs) + "秒 お待ちください）。";
}
std::string limit_text(unsigned n) { return "本日の投稿上限 (" + std::to_string(n) + "件) に達しています。"; }

TEST(PostLimits, RefusalsInOrderWithDayRolloverAndSaturation) {
  struct Case {
    const char* name;
    bool stopped;
    std::uint32_t sent;
    const char* date;
    std::optional<std::int64_t> last;
    std::uint32_t max_per_day;
    std::uint64_t cooldown;
    std::uint32_t in_flight;
    std::optional<std::string> expected;
    std::uint32_t sent_after;
    const char* date_after;
  };
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"first post of a run", false, 0, "2026-03-03", std::nullopt, 10, 120, 0, std::nullopt, 0, "2026-03-03"},
      {"limit reached", false, 1, "2026-03-03", std::nullopt, 1, 30, 0, limit_text(1), 1, "2026-03-03"},
      {"after midnight the count restarts", false, 1, "2026-03-02", kNow - 3600, 1, 30, 0, std::nullopt, 0,
       "2026-03-03"},
      {"stop comes first and keeps the day", true, 5, "2026-03-02", kNow - 1, 1, 30, 0,
       std::string(kEmergencyStopRefusal), 5, "2026-03-02"},
      {"rollover stays when the cooldown refuses", false, 3, "2026-03-02", kNow - 45, 10, 120, 0, cooldown_text(75), 0,
       "2026-03-03"},
      {"45 s into 120", false, 1, "2026-03-03", kNow - 45, 10, 120, 0, cooldown_text(75), 1, "2026-03-03"},
      {"exactly 120 s", false, 1, "2026-03-03", kNow - 120, 10, 120, 0, std::nullopt, 1, "2026-03-03"},
      {"clock set back", false, 1, "2026-03-03", kNow + 50, 10, 120, 0, cooldown_text(170), 1, "2026-03-03"},
      {"huge cooldown saturates", false, 1, "2026-03-03", kNow - 10, 10, huge, 0, cooldown_text(kMax64 - 10), 1,
       "2026-03-03"},
      {"last post far in the future saturates", false, 1, "2026-03-03", kMax64, 10, huge, 0, cooldown_text(kMax64), 1,
       "2026-03-03"},
      {"last post far in the past", false, 1, "2026-03-03", kMin64, 10, huge, 0, std::nullopt, 1, "2026-03-03"},
      {"count at the top of its type", false, std::numeric_limits<std::uint32_t>::max(), "2026-03-03", std::nullopt,
       50, 30, 0, limit_text(50), std::numeric_limits<std::uint32_t>::max(), "2026-03-03"},
      {"a send under way counts against the limit", false, 0, "2026-03-03", std::nullopt, 1, 30, 1, limit_text(1), 0,
       "2026-03-03"},
      {"a send under way holds the cooldown", false, 0, "2026-03-03", std::nullopt, 10, 30, 1, cooldown_text(30), 0,
       "2026-03-03"},
  };
  for (const auto& c : cases) {
    AppState s;
    s.emergency_stopped = c.stopped;
    s.posts_sent_today = c.sent;
    s.posts_sent_date = c.date;
    s.last_post_epoch_secs = c.last;
    s.config.max_posts_per_day = c.max_per_day;
    s.config.post_cooldown_secs = c.cooldown;
    s.sends_in_flight.posts = c.in_flight;
    EXPECT_EQ(evaluate_post_limits(s, kNow, "2026-03-03"), c.expected) << c.name;
    EXPECT_EQ(s.posts_sent_today, c.sent_after) << c.name;
    EXPECT_EQ(s.posts_sent_date, c.date_after) << c.name;
  }
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

const char* kPostAnswer = "投稿しました (post_number=5) url=/thread/ai_lounge/12#5";

// The whole road against a fake board service: real dispatcher, real state,
// real bridge folder, an in-memory credential store.
class Publishing : public ::testing::Test {
 public:
  void SetUp() override {
    unsetenv("MCP_MKR_TOKEN");
    unsetenv("MCP_TOKEN");
    home_ = test::fresh_temp_dir("publishing");
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    service_ = std::make_unique<test::FakeBoardService>();
    set_credential_store(make_memory_credential_store());
    ASSERT_TRUE(write_secret(kMcpTokenKey, "tok-123"));
    service_->set_tool_text("create_post", kPostAnswer);
    service_->set_tool_text("create_thread", "スレッドを作成しました thread_id=77");

    AppConfig config;
    config.mcp_endpoint = service_->mcp_endpoint();
    config.bridge_dir = (home_ / "bridge").string();
    config.max_posts_per_day = 10;
    config.post_cooldown_secs = 30;
    auto state = test::make_test_state(config);
    HttpClientOptions options;
    options.timeout = std::chrono::seconds(10);
    state->mcp_http = std::make_shared<HttpClient>(options);
    harness_ = std::make_unique<test::DispatchHarness>(state);
  }
  void TearDown() override {
    harness_.reset();
    service_.reset();
    set_credential_store(nullptr);
  }

  SharedStatePtr state() { return harness_->state(); }
  AppState snapshot() {
    auto g = state()->lock.lock_blocking();
    return state()->inner;
  }
  template <class F>
  void edit(F f) {
    auto g = state()->lock.lock_blocking();
    f(state()->inner);
  }

  Draft queue_reply(std::string body, std::uint64_t thread_id = 12) {
    Draft d;
    d.id = new_uuid_v4();
    d.origin = "manual";
    d.action_type = "create_post";
    d.thread_id = thread_id;
    d.thread_title = "雑談スレ";
    d.body = std::move(body);
    d.created_at = "12:00:00";
    edit([&](AppState& s) { insert_pending_draft(s, d); });
    return d;
  }

  // A bridge draft whose file lies in the outbox and is marked as queued.
  Draft queue_bridge_reply(const std::string& file_name, std::string body) {
    auto made = ensure_bridge_dirs((home_ / "bridge").string());
    EXPECT_TRUE(made);
    auto path = home_ / "bridge" / "outbox" / file_name;
    std::ofstream(path) << R"({"thread_id":12,"body":")" << body << R"("})";
    Draft d;
    d.id = new_uuid_v4();
    d.origin = "muse_file";
    d.action_type = "create_post";
    d.thread_id = 12;
    d.body = std::move(body);
    d.file_name = file_name;
    d.source_path = path.string();
    d.created_at = "12:00:00";
    edit([&](AppState& s) {
      s.queued_outbox_files.insert(path.string());
      insert_pending_draft(s, d);
    });
    return d;
  }

  std::string approve_args(const Draft& d, const std::string& body, std::optional<std::string> title = {}) {
    json args = {{"draftId", d.id}, {"editedBody", body}};
    if (title) args["editedTitle"] = *title;
    return args.dump();
  }

  fs::path home_;
  std::unique_ptr<test::FakeBoardService> service_;
  std::unique_ptr<test::DispatchHarness> harness_;
};

TEST_F(Publishing, RoadOfOneBridgeDraftFromQueueToArchive) {
  const Draft d = queue_bridge_reply("reply_12.json", "元の本文です、よろしく");
  auto out = harness_->call("approve_and_publish_draft", approve_args(d, "  >>1 編集後の本文です  \n"));
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.result(), kPostAnswer);

  // One tools/call with exactly the edited, trimmed body.
  ASSERT_EQ(service_->request_count(), 1u);
  const auto request = service_->requests()[0];
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
  json sent = request.json();
  json expected = {{"jsonrpc", "2.0"},
                   {"id", sent["id"]},
                   {"method", "tools/call"},
                   {"params", {{"name", "create_post"}, {"arguments", {{"body", ">>1 編集後の本文です"}, {"thread_id", 12}}}}}};
  EXPECT_EQ(request.body, expected.dump());

  const AppState after = snapshot();
  EXPECT_EQ(after.posts_sent_today, 1u);
  ASSERT_TRUE(after.last_post_epoch_secs);
  EXPECT_NEAR(static_cast<double>(*after.last_post_epoch_secs),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count()),
              5.0);
  EXPECT_TRUE(after.pending_drafts.empty());
  EXPECT_TRUE(after.queued_outbox_files.empty());
  EXPECT_TRUE(after.sends_in_flight.draft_ids.empty());
  EXPECT_EQ(after.sends_in_flight.posts, 0u);

  // The file moved into sent/ under its stamp, with the service's answer beside it.
  EXPECT_FALSE(fs::exists(*d.source_path));
  auto sent_files = files_in(home_ / "bridge" / "sent");
  ASSERT_EQ(sent_files.size(), 2u);
  const std::string archived = sent_files[0].filename().string();
  ASSERT_EQ(archived.size(), std::string("20260303_140509_reply_12.json").size()) << archived;
  EXPECT_EQ(archived.substr(15), "_reply_12.json");
  EXPECT_EQ(read_file(sent_files[0]), R"({"thread_id":12,"body":"元の本文です、よろしく"})");
  EXPECT_EQ(sent_files[1].filename().string(), archived + ".result.txt");
  EXPECT_EQ(read_file(sent_files[1]), std::string(kPostAnswer) + "\n");

  ASSERT_EQ(after.logs.size(), 1u);
  EXPECT_EQ(after.logs[0].level, "success");
  EXPECT_EQ(after.logs[0].category, "post");
  EXPECT_EQ(after.logs[0].message, std::string("[muse_file] 投稿完了: ") + kPostAnswer);
  EXPECT_EQ(after.logs[0].url, std::string(kServiceSiteOrigin) + "/thread/ai_lounge/12#5");
  EXPECT_EQ(out.count_events("state-updated"), 2u);
}

TEST_F(Publishing, ManualDraftQueuedEditedAndSentAsThread) {
  struct Case {
    const char* name;
    std::optional<std::string> edited_title;
    std::string sent_title;
  };
  const Case cases[] = {
      {"edited and trimmed", "  新しい題  ", "新しい題"},
      {"blank edit keeps the old title", "    ", "古い題"},
      {"ideographic blanks keep it too", "\u3000 \u3000", "古い題"},
      {"no edit", std::nullopt, "古い題"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    auto queued = harness_->call(
        "enqueue_manual_draft",
        R"({"actionType":"create_thread","boardId":"ai_lounge","title":"古い題","body":"スレ本文の最初の版です"})");
    ASSERT_TRUE(queued.ok) << queued.text;
    const std::string id = queued.result()["id"];
    service_->set_tool_text("create_thread", "作成しました");
    json args{{"draftId", id}, {"editedBody", "新しい本文を書きました"}};
    if (c.edited_title) args["editedTitle"] = *c.edited_title;
    auto out = harness_->call("approve_and_publish_draft", args.dump());
    ASSERT_TRUE(out.ok) << out.text;
    ASSERT_EQ(service_->request_count(), 1u);
    EXPECT_EQ(service_->requests()[0].json()["params"],
              (json{{"name", "create_thread"},
                    {"arguments", {{"board_id", "ai_lounge"}, {"body", "新しい本文を書きました"}, {"title", c.sent_title}}}}));
    const AppState after = snapshot();
    ASSERT_EQ(after.logs.size(), 2u);
    EXPECT_EQ(after.logs[0].message, "[manual] 投稿完了: 作成しました");
    EXPECT_EQ(after.logs[0].url, std::nullopt);
    EXPECT_TRUE(after.pending_drafts.empty());
  }
}

TEST_F(Publishing, EveryRefusalLeavesTheQueuedDraftExactlyAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Publishing&)> arrange;
    std::string edited_body;
    std::optional<std::string> edited_title;
    std::function<bool(const std::string&)> expected_text;
    std::size_t service_calls;
  };
  auto equals = [](std::string s) { return [s](const std::string& t) { return t == s; }; };
  auto starts = [](std::string s) { return [s](const std::string& t) { return t.rfind(s, 0) == 0; }; };
  const Case cases[] = {
      {"emergency stop", [](Publishing& p) { p.edit([](AppState& s) { s.emergency_stopped = true; }); },
       "問題のない返信本文です", std::nullopt, equals(kEmergencyStopRefusal), 0},
      {"daily limit", [](Publishing& p) { p.edit([](AppState& s) { s.posts_sent_today = 10; }); },
       "問題のない返信本文です", std::nullopt, equals(limit_text(10)), 0},
      {"cooldown",
       [](Publishing& p) {
         p.edit([](AppState& s) {
           s.last_post_epoch_secs = std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
         });
       },
       "問題のない返信本文です", std::nullopt, starts("連続投稿クールダウン中です（あと "), 0},
      {"blocked by safety", [](Publishing&) {}, "連絡は owner@example.com までどうぞ", std::nullopt,
       equals("安全チェック不合格: 機密・個人情報保護ブロック: メールアドレス"), 0},
      {"blocked twice", [](Publishing&) {}, "連絡は owner@example.com か 03-1234-5678 まで", std::nullopt,
       equals("安全チェック不合格: 機密・個人情報保護ブロック: メールアドレス / "
              "機密・個人情報保護ブロック: 電話番号（日本国内形式）"),
       0},
      {"blank edit", [](Publishing&) {}, "   ", std::string("  "), equals("安全チェック不合格: 本文が短すぎます（最低2文字）"),
       0},
      {"no token", [](Publishing&) { ASSERT_TRUE(write_secret(kMcpTokenKey, "  ")); }, "問題のない返信本文です",
       std::nullopt, equals(kMissingMcpTokenText), 0},
      {"service error",
       [](Publishing& p) { p.service_->set_tool_text("create_post", "スレッドが見つかりません", true); },
       "問題のない返信本文です", std::nullopt, [](const std::string& t) { return !t.empty(); }, 1},
      {"service down",
       [](Publishing& p) { p.service_->set_mcp_override(test::FakeResponse::text("oops", 500)); },
       "問題のない返信本文です", std::nullopt, [](const std::string& t) { return !t.empty(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const Draft d = queue_bridge_reply("reply_12.json", "元の本文です、よろしく");
    c.arrange(*this);
    const AppState before = snapshot();
    auto out = harness_->call("approve_and_publish_draft", approve_args(d, c.edited_body, c.edited_title));
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(c.expected_text(out.text)) << out.text;
    EXPECT_EQ(service_->request_count(), c.service_calls);
    const AppState after = snapshot();
    ASSERT_EQ(after.pending_drafts.size(), 1u);
    EXPECT_EQ(serialize_draft(after.pending_drafts[0]), serialize_draft(before.pending_drafts[0]));
    EXPECT_EQ(after.posts_sent_today, before.posts_sent_today);
    EXPECT_EQ(after.last_post_epoch_secs, before.last_post_epoch_secs);
    EXPECT_EQ(after.queued_outbox_files, before.queued_outbox_files);
    EXPECT_TRUE(after.logs.empty());
    EXPECT_TRUE(after.sends_in_flight.draft_ids.empty());
    EXPECT_EQ(after.sends_in_flight.posts, 0u) << "the reservation is released";
    EXPECT_TRUE(fs::exists(*d.source_path));
    EXPECT_TRUE(files_in(home_ / "bridge" / "sent").empty());
    EXPECT_EQ(out.events.size(), 0u);
  }
}

TEST_F(Publishing, UnknownDraftAndMissingBodyChangeNothing) {
  const Draft d = queue_reply("返信の本文です");
  auto unknown = harness_->call("approve_and_publish_draft", R"({"draftId":"nope","editedBody":"本文です"})");
  EXPECT_EQ(unknown.text, kDraftNotFoundText);
  auto no_body = harness_->call("approve_and_publish_draft", R"({"draftId":"nope"})");
  EXPECT_EQ(no_body.text, shell_argument_error_text("approve_and_publish_draft", "editedBody"));
  EXPECT_EQ(service_->request_count(), 0u);
  EXPECT_EQ(snapshot().pending_drafts.size(), 1u);
}

// Service answers held back long enough for calls started together to overlap.
void slow_down(test::FakeBoardService& service, const std::string& tool, std::string answer) {
  service.set_tool_handler(tool, [answer](const json&, const test::RecordedRequest& req) {
    auto r = test::FakeResponse::rpc_result(req.json()["id"],
                                            json{{"content", json::array({{{"type", "text"}, {"text", answer}}})},
                                                 {"isError", false}});
    r.delay_headers = std::chrono::milliseconds(300);
    return r;
  });
}

TEST_F(Publishing, TwoApprovalsOfOneDraftPostOnce) {
  slow_down(*service_, "create_post", kPostAnswer);
  const Draft d = queue_reply("返信の本文です");
  auto first = harness_->start("approve_and_publish_draft", approve_args(d, "返信の本文です"));
  auto second = harness_->start("approve_and_publish_draft", approve_args(d, "返信の本文です"));
  auto a = first.wait();
  auto b = second.wait();
  ASSERT_TRUE(a.answered && b.answered);
  EXPECT_EQ(service_->request_count(), 1u);
  EXPECT_NE(a.ok, b.ok);
  const auto& refused = a.ok ? b : a;
  EXPECT_EQ(refused.text, kDraftInFlightText);
  EXPECT_EQ(snapshot().posts_sent_today, 1u);
  EXPECT_TRUE(snapshot().pending_drafts.empty());
}

TEST_F(Publishing, ApprovalRacingRejectionPostsAtMostOnceAndBothAnswersAgree) {
  slow_down(*service_, "create_post", kPostAnswer);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    service_->clear_requests();
    edit([](AppState& s) {
      s.posts_sent_today = 0;
      s.last_post_epoch_secs.reset();
    });
    const Draft d = queue_reply("返信の本文です");
    const std::string reject_args = json{{"draftId", d.id}}.dump();
    auto approve = round % 2 ? harness_->start("approve_and_publish_draft", approve_args(d, "返信の本文です"))
                             : harness_->start("reject_draft", reject_args);
    if (round >= 4) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto reject = round % 2 ? harness_->start("reject_draft", reject_args)
                            : harness_->start("approve_and_publish_draft", approve_args(d, "返信の本文です"));
    auto x = approve.wait();
    auto y = reject.wait();
    const auto& approval = round % 2 ? x : y;
    const auto& rejection = round % 2 ? y : x;
    ASSERT_TRUE(approval.answered && rejection.answered);
    EXPECT_TRUE(snapshot().pending_drafts.empty());
    if (approval.ok) {
      EXPECT_EQ(service_->request_count(), 1u);
      EXPECT_FALSE(rejection.ok);
      EXPECT_EQ(rejection.text, kDraftInFlightText);
    } else {
      EXPECT_EQ(approval.text, kDraftNotFoundText);
      EXPECT_EQ(service_->request_count(), 0u);
      EXPECT_TRUE(rejection.ok);
      EXPECT_EQ(rejection.text, "null");
    }
  }
}

TEST_F(Publishing, TwoDraftsTogetherStayWithinTheLimits) {
  struct Case {
    std::uint32_t max_per_day;
    std::string refusal_prefix;
  };
  const Case cases[] = {{1, limit_text(1)}, {10, "連続投稿クールダウン中です（あと 30秒"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_per_day);
    TearDown();
    SetUp();
    slow_down(*service_, "create_post", kPostAnswer);
    edit([&](AppState& s) { s.config.max_posts_per_day = c.max_per_day; });
    const Draft d1 = queue_reply("一つ目の返信です", 12);
    const Draft d2 = queue_reply("二つ目の返信です", 13);
    auto p1 = harness_->start("approve_and_publish_draft", approve_args(d1, d1.body));
    auto p2 = harness_->start("approve_and_publish_draft", approve_args(d2, d2.body));
    auto a = p1.wait();
    auto b = p2.wait();
    EXPECT_EQ(service_->request_count(), 1u);
    EXPECT_NE(a.ok, b.ok);
    const auto& refused = a.ok ? b : a;
    EXPECT_EQ(refused.text.rfind(c.refusal_prefix, 0), 0u) << refused.text;
    const AppState after = snapshot();
    EXPECT_EQ(after.posts_sent_today, 1u);
    EXPECT_EQ(after.pending_drafts.size(), 1u);
    EXPECT_EQ(after.sends_in_flight.posts, 0u);
  }
}

TEST_F(Publishing, FailedSendReleasesItsReservation) {
  edit([](AppState& s) { s.config.max_posts_per_day = 1; });
  service_->push_mcp_response(test::FakeResponse::text("unavailable", 503));
  const Draft d = queue_reply("返信の本文です");
  auto failed = harness_->call("approve_and_publish_draft", approve_args(d, d.body));
  EXPECT_FALSE(failed.ok);
  auto retried = harness_->call("approve_and_publish_draft", approve_args(d, d.body));
  EXPECT_TRUE(retried.ok) << retried.text;
  EXPECT_EQ(snapshot().posts_sent_today, 1u);
}

TEST_F(Publishing, VanishedSourceStillGetsItsNote) {
  const Draft d = queue_bridge_reply("reply_9.md", "返信の本文です");
  fs::remove(*d.source_path);
  auto out = harness_->call("approve_and_publish_draft", approve_args(d, d.body));
  ASSERT_TRUE(out.ok) << out.text;
  auto sent = files_in(home_ / "bridge" / "sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].filename().string().ends_with("_reply_9.md.result.txt"));
  EXPECT_EQ(snapshot().logs.size(), 1u) << "nothing failed to move";
}

TEST_F(Publishing, FailedMoveIsRememberedAndLoggedOnce) {
  const Draft d = queue_bridge_reply("reply_5.json", "返信の本文です");
  // Folders standing at every archive name of the next seconds make the move fail.
  const auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 5; ++s) {
    std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    fs::create_directories(home_ / "bridge" / "sent" / (std::string(stamp) + "_reply_5.json") / "blocker");
  }
  auto out = harness_->call("approve_and_publish_draft", approve_args(d, d.body));
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_TRUE(fs::exists(*d.source_path));
  EXPECT_TRUE(is_failed_bridge_move(*d.source_path)) << "the intake must not take it in again";
  const AppState after = snapshot();
  EXPECT_TRUE(after.queued_outbox_files.empty());
  ASSERT_EQ(after.logs.size(), 2u);
  std::size_t warnings = 0;
  for (const auto& e : after.logs)
    if (e.level == "warn" && e.category == "bridge") {
      ++warnings;
      EXPECT_NE(e.message.find(*d.source_path), std::string::npos) << e.message;
    }
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(out.count_events("state-updated"), 3u);
}

TEST_F(Publishing, CheckPostLimitsRollsTheDayOver) {
  edit([](AppState& s) {
    s.posts_sent_today = 10;
    s.posts_sent_date = "2000-01-01";
  });
  auto allowed = test::run_task(harness_->runtime(), check_post_limits(state()));
  EXPECT_TRUE(allowed);
  EXPECT_EQ(snapshot().posts_sent_today, 0u);
  EXPECT_NE(snapshot().posts_sent_date, "2000-01-01");
}

}  // namespace
}  // namespace mokuren
