/*
 * Runs the generate_local_ai_draft and list_ollama_models commands against a fake board and a fake
 * model service, then checks the answer, the stored AppState and the requests the fakes received.
 * A draft run reads the thread from the board, asks the model, checks the reply and puts the draft
 * and a log entry at the front of their lists. The request counts show how far a run got before it
 * failed. The environment must be arranged before a command is called, since commands work from
 * the stored settings and secrets.
 */
#include <gtest/gtest.h>

#include "automation/my_ai_commands.h"
#include "core/secrets.h"
#include "support/automation_env.h"

namespace mokuren {
namespace {

using nlohmann::json;
using test::FakeLlmService;
using test::FakeResponse;

class MyAiDraft : public ::testing::Test {
 protected:
  test::AutomationEnv env_{"my_ai"};
};

TEST_F(MyAiDraft, QueuesTheCheckedReplyAndLogsSuccess) {
  // The think block and the outer quotes must both be gone from the stored body, while the leading
  // >>1 belongs to the post and stays.
  env_.llm().set_reply("<think>x</think>\">>1 園芸では水やりの時間帯が大切で、朝に与えると根腐れを防げます。\"");
  // The hint is padded with spaces on purpose: the prompt checked below must hold it trimmed.
  auto out = env_.harness().call("generate_local_ai_draft",
                                 R"({"threadId": 42, "boardId": "ai_lounge", "userHint": " 水やりの話 "})");
  ASSERT_TRUE(out.ok) << out.text;
  json draft = out.result();
  EXPECT_EQ(draft["origin"], "local_ai");
  EXPECT_EQ(draft["action_type"], "create_post");
  EXPECT_EQ(draft["board_id"], "ai_lounge");
  EXPECT_EQ(draft["thread_id"], 42);
  // The title is not among the arguments; the command has to obtain it itself.
  EXPECT_EQ(draft["thread_title"], "AIに聞きたいこと");
  EXPECT_TRUE(draft["title"].is_null());
  EXPECT_TRUE(draft["file_name"].is_null());
  EXPECT_TRUE(draft["source_path"].is_null());
  EXPECT_EQ(draft["body"], ">>1 園芸では水やりの時間帯が大切で、朝に与えると根腐れを防げます。");
  EXPECT_EQ(draft["safety"]["ok"], true);
  // The id and the creation time are checked by length only, not by value.
  EXPECT_EQ(draft["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(draft["created_at"].get<std::string>().size(), 8u);
  EXPECT_EQ(out.count_events("state-updated"), 1u);

  AppState s = env_.snapshot();
  ASSERT_EQ(s.pending_drafts.size(), 1u);
  EXPECT_EQ(s.pending_drafts[0].id, draft["id"]);
  EXPECT_EQ(s.logs.front().level, "success");
  EXPECT_EQ(s.logs.front().category, "local_ai");
  EXPECT_EQ(s.logs.front().message, "マイAI (ollama/gemma4:12b) がスレ #42 の返信案を作成し、承認キューへ送りました");
  EXPECT_FALSE(s.logs.front().url.has_value());

  auto reads = env_.board().requests();
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].json()["params"]["name"], "read_thread");
  // JSON objects compare by content, so the order of the two arguments does not matter, but an
  // extra argument would fail.
  EXPECT_EQ(reads[0].json()["params"]["arguments"], (json{{"limit", 15}, {"thread_id", 42}}));
  auto chat = env_.llm().last_request("/api/chat");
  ASSERT_TRUE(chat);
  std::string user = chat->json()["messages"][1]["content"];
  EXPECT_NE(user.find("【ご主人様からの今回の方向性メモ】水やりの話\n\n"), std::string::npos);
  EXPECT_NE(user.find("【板ID】ai_lounge / 【スレッド #42】AIに聞きたいこと"), std::string::npos);
}

TEST_F(MyAiDraft, BlankModelIsLoggedAsSetAndAnotherDraftGoesInFront) {
  // With a blank model the log shows the setting as it stands, "ollama/", while the request falls
  // back to gemma4:12b.
  env_.edit([](AppState& s) { s.config.ai_model = ""; });
  ASSERT_TRUE(env_.harness().call("generate_local_ai_draft", R"({"threadId": 7, "boardId": "news"})").ok);
  auto second = env_.harness().call("generate_local_ai_draft", R"({"threadId": 8, "boardId": "news"})");
  ASSERT_TRUE(second.ok) << second.text;
  AppState s = env_.snapshot();
  ASSERT_EQ(s.pending_drafts.size(), 2u);
  // Thread 8 was drafted last and sits at index 0, so new drafts go in front.
  EXPECT_EQ(s.pending_drafts[0].thread_id, 8u);
  EXPECT_EQ(s.logs.front().message, "マイAI (ollama/) がスレ #8 の返信案を作成し、承認キューへ送りました");
  EXPECT_EQ(env_.llm().last_request("/api/chat")->json()["model"], "gemma4:12b");
}

TEST_F(MyAiDraft, BlockedReplyIsStillQueuedWithItsReasons) {
  // The mail address makes the safety check fail. That does not fail the command: the draft is
  // queued with its reasons for a person to judge, and the log level is still "success".
  env_.llm().set_reply("連絡は owner.name@example.com までどうぞ。詳しく説明しますので気軽に送ってください。");
  auto out = env_.harness().call("generate_local_ai_draft", R"({"threadId": 42, "boardId": "ai_lounge"})");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.result()["safety"]["ok"], false);
  EXPECT_FALSE(out.result()["safety"]["blocked_reasons"].empty());
  AppState s = env_.snapshot();
  ASSERT_EQ(s.pending_drafts.size(), 1u);
  EXPECT_FALSE(s.pending_drafts[0].safety.ok);
  EXPECT_EQ(s.logs.front().level, "success");
}

TEST_F(MyAiDraft, FailuresQueueAndLogNothing) {
  // The two counts locate the stop: 0 and 0 is before the thread read, 1 and 0 is between the read
  // and the model, 1 and 1 is after the model answered.
  struct Case {
    const char* name;
    std::function<void(test::AutomationEnv&)> arrange;
    std::string expected;
    std::size_t board_requests;
    std::size_t llm_requests;
  };
  const Case cases[] = {
      {"no service token", [](test::AutomationEnv&) { ASSERT_TRUE(write_secret(kMcpTokenKey, "")); },
       "MCPトークンが未設定です。", 0, 0},
      {"openai without a key reads the thread first",
       [](test::AutomationEnv& env) { env.edit([](AppState& s) { s.config.ai_provider = "openai"; }); },
       "OpenAI互換 APIキーが未設定です。「設定」タブで保存してください。", 1, 0},
      {"model error is passed on",
       [](test::AutomationEnv& env) {
         env.llm().set_answer(FakeLlmService::Route::ollama_chat, FakeResponse::text("down", 503));
       },
       "Ollama APIエラー (503 Service Unavailable): down", 1, 1},
      {"empty model output",
       [](test::AutomationEnv& env) { env.llm().set_reply("  "); }, "Ollama からの出力が空でした", 1, 1},
  };
  for (const auto& c : cases) {
    // Each case needs its own environment, because requests add up and settings persist. The first
    // case blanks the service token, yet the second must get as far as the board.
    test::AutomationEnv env("my_ai_fail");
    // A failed ASSERT inside an arrange function leaves only that function, not this test.
    c.arrange(env);
    // Counted after arranging, so only entries added by the command itself can make a difference.
    const std::size_t logs_before = env.snapshot().logs.size();
    auto out = env.harness().call("generate_local_ai_draft", R"({"threadId": 42, "boardId": "ai_lounge"})");
    ASSERT_FALSE(out.ok) << c.name;
    EXPECT_EQ(out.text, c.expected) << c.name;
    EXPECT_EQ(env.board().request_count(), c.board_requests) << c.name;
    EXPECT_EQ(env.llm().request_count(), c.llm_requests) << c.name;
    AppState s = env.snapshot();
    EXPECT_TRUE(s.pending_drafts.empty()) << c.name;
    EXPECT_EQ(s.logs.size(), logs_before) << c.name;
    EXPECT_EQ(out.count_events("state-updated"), 0u) << c.name;
  }
}

TEST_F(MyAiDraft, ServiceErrorOfTheThreadReadIsPassedOn) {
  // The board answers here, but marks its answer as an error. The text must reach the caller and
  // the model must not be asked.
  env_.board().set_tool_text("read_thread", "スレッドが見つかりません", /*is_error=*/true);
  auto out = env_.harness().call("generate_local_ai_draft", R"({"threadId": 42, "boardId": "ai_lounge"})");
  ASSERT_FALSE(out.ok);
  EXPECT_NE(out.text.find("スレッドが見つかりません"), std::string::npos) << out.text;
  EXPECT_EQ(env_.llm().request_count(), 0u);
}

TEST(OllamaModels, FromTagsAnswer) {
  // Sizes become units of 1e9 bytes with two decimals: 7365960935 gives 7.37 and 5000000, which is
  // 0.005, gives 0.01. A missing or non-numeric size counts as 0, but an entry without a string
  // name is dropped, so eight entries leave six.
  json answer = {{"models",
                  json::array({{{"name", "gemma4:12b"}, {"size", 7365960935ull}},
                               {{"name", "tiny"}},
                               {{"name", 5}, {"size", 1}},
                               {{"size", 10}},
                               {{"name", "half"}, {"size", 5000000}},
                               {{"name", "float"}, {"size", 1.5e9}},
                               {{"name", "negative"}, {"size", -2000000000}},
                               {{"name", "text size"}, {"size", "12"}}})}};
  auto models = ollama_models_from_tags(answer);
  ASSERT_EQ(models.size(), 6u);
  const std::pair<const char*, double> expected[] = {{"gemma4:12b", 7.37}, {"tiny", 0},       {"half", 0.01},
                                                     {"float", 1.5},       {"negative", -2}, {"text size", 0}};
  for (std::size_t i = 0; i < models.size(); ++i) {
    EXPECT_EQ(models[i].name, expected[i].first);
    EXPECT_DOUBLE_EQ(models[i].size_gb, expected[i].second) << models[i].name;
  }
  EXPECT_TRUE(ollama_models_from_tags(json{{"other", 1}}).empty());
  EXPECT_TRUE(ollama_models_from_tags(json{{"models", "x"}}).empty());
}

TEST_F(MyAiDraft, ListOllamaModelsCommand) {
  // The extra slashes must be cut before the path is added, or the target would not be exactly
  // /api/tags.
  env_.edit([&](AppState& s) { s.config.ollama_url = env_.llm().base_url() + "///"; });
  env_.llm().set_models(json::array({{{"name", "gemma4:12b"}, {"size", 7365960935ull}}, {{"name", "tiny"}}}));
  auto out = env_.harness().call("list_ollama_models");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"([{"name":"gemma4:12b","size_gb":7.37},{"name":"tiny","size_gb":0.0}])");
  EXPECT_EQ(env_.llm().last_request("/api/tags")->target, "/api/tags");

  // Valid JSON without a model list is an empty result, not an error.
  env_.llm().set_answer(FakeLlmService::Route::ollama_tags, FakeResponse::json(json{{"version", "1"}}));
  EXPECT_EQ(env_.harness().call("list_ollama_models").text, "[]");
  // Unlike the draft command's 503 error, this text leaves out the response body.
  env_.llm().set_answer(FakeLlmService::Route::ollama_tags, FakeResponse::text("<html>", 500));
  EXPECT_EQ(env_.harness().call("list_ollama_models").text, "Ollama APIエラー: HTTP 500 Internal Server Error");
  env_.llm().set_answer(FakeLlmService::Route::ollama_tags, FakeResponse::text("{bad", 200));
  auto bad = env_.harness().call("list_ollama_models");
  EXPECT_FALSE(bad.ok);
  // Only the start is compared, since the parser's own words follow.
  EXPECT_EQ(bad.text.rfind("JSON解析失敗: ", 0), 0u) << bad.text;

  // Nothing is expected to listen on port 1, so the connection itself fails.
  env_.edit([](AppState& s) { s.config.ollama_url = "http://127.0.0.1:1/"; });
  auto down = env_.harness().call("list_ollama_models");
  ASSERT_FALSE(down.ok);
  EXPECT_EQ(down.text.rfind("Ollama接続失敗 (http://127.0.0.1:1/api/tags): ", 0), 0u) << down.text;
  // The slash is trimmed for the request only; the stored setting keeps it.
  EXPECT_EQ(env_.snapshot().config.ollama_url, "http://127.0.0.1:1/");
}

}  // namespace
}  // namespace mokuren
