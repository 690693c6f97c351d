/*
 * Sends the owner's commands as JSON through a dispatch harness and compares the reply text with
 * what is left behind: the in-memory state, the settings on disk, the credential store and the
 * log. The fixture builds a private world for a test out of a temporary folder, a memory
 * credential store and a bridge folder, and tests read the state back as a copy taken under its
 * lock. The environment and the store have to be in place before the harness is built. URL
 * filtering is also checked directly, without a harness.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/owner_commands.h"
#include "core/config.h"
#include "core/secrets.h"
#include "platform/credentials.h"
#include "support/dispatch_harness.h"
#include "support/probe_store.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ExternalUrl, OnlyLowerCaseHttpAndHttpsPrefixesAfterTrimming) {
  struct Case {
    const char* url;
    std::optional<std::string> opened;
  };
  // The second row leads with spaces, a newline and U+3000, the ideographic space, so trimming has
  // to know more than ASCII blanks. The "&" and "|" inside the URL must come through unchanged.
  const Case cases[] = {
      {"https://bbs.mokuren.example/thread/ai_lounge/12", "https://bbs.mokuren.example/thread/ai_lounge/12"},
      {"  \n\u3000http://example.com/a?x=1&y=2|3  ", "http://example.com/a?x=1&y=2|3"},
      {"http://", "http://"},
      {"HTTPS://example.com", std::nullopt},
      {"Http://example.com", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"/home/owner/bridge", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"https:/example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = external_url_to_open(c.url);
    if (c.opened) {
      ASSERT_TRUE(r) << c.url;
      EXPECT_EQ(*r, *c.opened);
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_EQ(r.error(), "http/https 以外のURLは開けません");
    }
  }
}

class OwnerCommands : public ::testing::Test {
 protected:
  // Token variables from the developer's own shell are cleared first, because a token in the
  // environment also counts as present and would turn has_mcp_token true in tests that expect
  // false.
  void SetUp() override {
    unsetenv("MCP_MKR_TOKEN");
    unsetenv("MCP_TOKEN");
    home_ = test::fresh_temp_dir("owner");
    // Settings are looked up below this folder, so saves and load_config() stay inside the test's
    // directory instead of reaching the real user's settings.
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    set_credential_store(make_memory_credential_store());
    AppConfig config = app_config_default();
    config.bridge_dir = (home_ / "bridge").string();
    harness_ = std::make_unique<test::DispatchHarness>(test::make_test_state(config));
  }
  // The harness goes first, so no command handler is still alive when the test's credential store
  // is withdrawn.
  void TearDown() override {
    harness_.reset();
    set_credential_store(nullptr);
  }
  // The copy is made while the guard is held, so it is one consistent moment. It does not follow
  // later changes: call it again after another command. Tests that take the lock themselves close
  // that block before coming here.
  AppState snapshot() {
    auto g = harness_->state()->lock.lock_blocking();
    return harness_->state()->inner;
  }
  // Raw bytes of the settings file, for checking the written form without the loader in between. A
  // file that cannot be opened gives an empty string, which makes a later search fail instead of
  // crashing.
  std::string settings_file() {
    std::ifstream in(settings_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path home_;
  std::unique_ptr<test::DispatchHarness> harness_;
};

TEST_F(OwnerCommands, SaveAppConfigStoresTheNormalisedRecord) {
  json config = json::parse(serialize_app_config(app_config_default()));
  // Five seconds is sent and 30 must come back, in the reply, in memory and on disk, so what is
  // stored is the normalised value, not the one the caller supplied.
  config["post_cooldown_secs"] = 5;
  // An empty board list is a valid setting and must survive normalisation as empty.
  config["ai_allowed_boards"] = json::array();
  config["bridge_dir"] = (home_ / "other-bridge").string();
  // The unknown member "extra" is ignored and does not make the call fail.
  auto out = harness_->call("save_app_config", json{{"newConfig", config}, {"extra", true}}.dump());
  ASSERT_TRUE(out.ok) << out.text;
  auto saved = out.result();
  EXPECT_EQ(saved["post_cooldown_secs"], 30);
  EXPECT_EQ(saved["ai_allowed_boards"], json::array());
  const AppState s = snapshot();
  EXPECT_EQ(s.config.post_cooldown_secs, 30u);
  EXPECT_TRUE(s.config.ai_allowed_boards.empty());
  // The reply is the stored record's serialisation byte for byte, so the page can take it over as
  // the current settings.
  EXPECT_EQ(out.text, serialize_app_config(s.config));
  // Saving a new bridge path also creates its folders, without waiting for the folder to be
  // opened.
  EXPECT_TRUE(fs::is_directory(home_ / "other-bridge" / "outbox"));
  EXPECT_EQ(load_config(), s.config);
  ASSERT_EQ(s.logs.size(), 1u);
  EXPECT_EQ(s.logs[0].category, "config");
  EXPECT_EQ(s.logs[0].message, "アプリ設定を保存しました");
  EXPECT_EQ(out.count_events("state-updated"), 1u);

  auto missing = harness_->call("save_app_config", "{}");
  EXPECT_EQ(missing.text, shell_argument_error_text("save_app_config", "newConfig"));
  auto unreadable = harness_->call("save_app_config", R"({"newConfig":"x"})");
  EXPECT_FALSE(unreadable.ok);
  // rfind with position 0 is a starts-with test. A missing argument gives exactly the standard
  // text, while an unreadable one may have details after it.
  EXPECT_EQ(unreadable.text.rfind(shell_argument_error_text("save_app_config", "newConfig"), 0), 0u);
  EXPECT_EQ(snapshot().logs.size(), 1u);
}

// Null or absent leaves a secret alone, a blank string deletes it, and other text is trimmed and
// stored, so " sk-new " is read back as "sk-new". The reply says only whether each secret exists,
// never its value.
TEST_F(OwnerCommands, SaveSecretsWritesOnlyWhatWasGiven) {
  ASSERT_TRUE(write_secret(kMcpTokenKey, "stored-token"));
  auto key_only = harness_->call("save_secrets", R"({"mcpToken":null,"llmApiKey":" sk-new "})");
  ASSERT_TRUE(key_only.ok) << key_only.text;
  EXPECT_EQ(key_only.text, R"({"has_mcp_token":true,"has_llm_api_key":true})");
  EXPECT_EQ(read_secret(kMcpTokenKey), "stored-token");
  EXPECT_EQ(read_secret(kLlmApiKeyKey), "sk-new");

  auto nothing = harness_->call("save_secrets", "{}");
  ASSERT_TRUE(nothing.ok);
  EXPECT_EQ(nothing.text, R"({"has_mcp_token":true,"has_llm_api_key":true})");

  auto blank = harness_->call("save_secrets", R"({"mcpToken":"   "})");
  ASSERT_TRUE(blank.ok);
  EXPECT_EQ(blank.text, R"({"has_mcp_token":false,"has_llm_api_key":true})");

  const AppState s = snapshot();
  // Three successful calls give three entries, including the call that supplied nothing.
  ASSERT_EQ(s.logs.size(), 3u);
  for (const auto& e : s.logs) {
    EXPECT_EQ(e.level, "success");
    EXPECT_EQ(e.category, "security");
    EXPECT_EQ(e.message, "認証情報を Windows 資格情報マネージャーへ安全に保存しました");
    EXPECT_EQ(e.message.find("sk-new"), std::string::npos);
  }

  // Arguments are checked before the first write, so a token of the wrong type also keeps the
  // valid key beside it from being stored.
  auto wrong = harness_->call("save_secrets", R"({"mcpToken":5,"llmApiKey":"sk-other"})");
  EXPECT_EQ(wrong.text, shell_argument_error_text("save_secrets", "mcpToken"));
  EXPECT_EQ(read_secret(kLlmApiKeyKey), "sk-new") << "nothing written after an argument error";
}

TEST_F(OwnerCommands, SaveSecretsStopsAtTheFirstStoreFailureAndLogsNothing) {
  // The store's entries are named key, dot, service. The probe compares and records these full
  // names, so the expected writes are spelled the same way.
  const std::string token_target = std::string(kMcpTokenKey) + "." + std::string(kSecretServiceName);
  const std::string key_target = std::string(kLlmApiKeyKey) + "." + std::string(kSecretServiceName);
  struct Case {
    const char* name;
    std::function<void(test::ProbeStore&)> arrange;
    std::string error;
    std::vector<std::string> writes;  // attempted, in order
    std::string token_after;
    std::string key_after;
  };
  // The token is written before the key, and a later failure does not roll back an earlier write:
  // when the key is refused, the new token stays beside the old key. When the token fails, the key
  // is not attempted.
  const Case cases[] = {
      {"store unavailable", [](test::ProbeStore& p) { p.fail_open = true; },
       "資格情報ストア初期化失敗: bus unavailable", {}, "old-token", "sk-old"},
      {"token refused", [&](test::ProbeStore& p) { p.fail_writes_to = token_target; },
       "Windows資格情報マネージャーへの保存失敗: write refused", {token_target}, "old-token", "sk-old"},
      {"key refused", [&](test::ProbeStore& p) { p.fail_writes_to = key_target; },
       "Windows資格情報マネージャーへの保存失敗: write refused", {token_target, key_target}, "new-token", "sk-old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = make_memory_credential_store();
    set_credential_store(memory);
    // The old values are written before the probe is installed, so its counters hold nothing but
    // the command's own traffic.
    ASSERT_TRUE(write_secret(kMcpTokenKey, "old-token"));
    ASSERT_TRUE(write_secret(kLlmApiKeyKey, "sk-old"));
    auto probe = std::make_shared<test::ProbeStore>(memory);
    c.arrange(*probe);
    set_credential_store(probe);

    auto out = harness_->call("save_secrets", R"({"mcpToken":" new-token ","llmApiKey":"sk-new"})");
    ASSERT_TRUE(out.answered);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, c.error);
    EXPECT_EQ(probe->writes, c.writes);
    if (c.writes.empty()) {
      EXPECT_EQ(probe->opens, 1) << "the key's store is not even opened";
    }

    // Reading goes back to the plain memory store, because the probe is still set to fail.
    set_credential_store(memory);
    EXPECT_EQ(read_secret(kMcpTokenKey), c.token_after);
    EXPECT_EQ(read_secret(kLlmApiKeyKey), c.key_after);
    EXPECT_TRUE(snapshot().logs.empty());
    EXPECT_EQ(out.events.size(), 0u);
  }
}

TEST_F(OwnerCommands, BlankTokenDeletesTheStoredOneButTheEnvironmentTokenStillCounts) {
  auto memory = make_memory_credential_store();
  set_credential_store(memory);
  ASSERT_TRUE(write_secret(kMcpTokenKey, "stored-token"));
  test::ScopedEnv env;
  env.set("MCP_MKR_TOKEN", "env-token");

  auto out = harness_->call("save_secrets", R"({"mcpToken":"  "})");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(out.text, R"({"has_mcp_token":true,"has_llm_api_key":false})");
  // The store is read directly, since the status reply cannot tell a stored token from one
  // supplied by the environment.
  auto stored = memory->read(std::string(kMcpTokenKey) + "." + std::string(kSecretServiceName));
  ASSERT_TRUE(stored.ok());
  EXPECT_FALSE(stored->has_value()) << "the stored token is gone all the same";

  auto snap = harness_->call("get_runtime_snapshot");
  ASSERT_TRUE(snap.ok) << snap.text;
  EXPECT_EQ(snap.result()["secrets"], json::parse(R"({"has_mcp_token":true,"has_llm_api_key":false})"));

  // With the variable gone nothing else supplies a token, so the status drops to false and
  // confirms the deletion.
  env.set("MCP_MKR_TOKEN", nullptr);
  EXPECT_FALSE(secrets_status().has_mcp_token);
}

TEST_F(OwnerCommands, EmergencyStopTurnsAutoGrazeOffAndReleaseLeavesItOff) {
  {
    // The flag is set straight in memory. The braces release the lock before the command, which
    // needs the state itself, is called.
    auto g = harness_->state()->lock.lock_blocking();
    harness_->state()->inner.config.ai_auto_graze_enabled = true;
  }
  auto stop = harness_->call("set_emergency_stop", R"({"stopped":true})");
  ASSERT_TRUE(stop.ok) << stop.text;
  EXPECT_EQ(stop.text, "true");
  EXPECT_TRUE(snapshot().emergency_stopped);
  EXPECT_FALSE(snapshot().config.ai_auto_graze_enabled);
  EXPECT_FALSE(load_config().ai_auto_graze_enabled);
  // This matches the serialised text literally, including the one space after the colon, so a
  // change of JSON layout would show up here.
  EXPECT_NE(settings_file().find("\"ai_auto_graze_enabled\": false"), std::string::npos);

  // Stopping again while already stopped succeeds and is logged again, which accounts for two
  // warnings and one release below.
  ASSERT_TRUE(harness_->call("set_emergency_stop", R"({"stopped":true})").ok);
  auto release = harness_->call("set_emergency_stop", R"({"stopped":false})");
  EXPECT_EQ(release.text, "false");
  EXPECT_FALSE(snapshot().emergency_stopped);
  EXPECT_FALSE(snapshot().config.ai_auto_graze_enabled);

  // The number 1 is not accepted as true, and the refused call leaves both the stop flag and the
  // log as they were.
  auto wrong = harness_->call("set_emergency_stop", R"({"stopped":1})");
  EXPECT_EQ(wrong.text, shell_argument_error_text("set_emergency_stop", "stopped"));
  EXPECT_FALSE(snapshot().emergency_stopped);

  const AppState s = snapshot();
  ASSERT_EQ(s.logs.size(), 3u);
  // The log is newest first: the release is at index 0, the two stops at 1 and 2.
  EXPECT_EQ(s.logs[0].level, "info");
  EXPECT_EQ(s.logs[0].message, "緊急停止を解除しました");
  for (int i : {1, 2}) {
    EXPECT_EQ(s.logs[i].level, "warn");
    EXPECT_EQ(s.logs[i].category, "security");
    EXPECT_EQ(s.logs[i].message, "【緊急停止ON】すべての自動投稿・自動放牧を即時停止しました");
  }
}

TEST_F(OwnerCommands, UnwritableSettingsFailTheSaveButNotTheStop) {
  // A file where the settings folder should be.
  std::ofstream(home_ / "config") << "not a folder";
  const AppConfig before = snapshot().config;
  json config = json::parse(serialize_app_config(before));
  config["max_posts_per_day"] = 3;
  // A failed save must leave memory as it was, otherwise the running settings would differ from
  // those on disk.
  auto saved = harness_->call("save_app_config", json{{"newConfig", config}}.dump());
  EXPECT_FALSE(saved.ok);
  EXPECT_FALSE(saved.text.empty());
  EXPECT_EQ(snapshot().config, before);
  EXPECT_TRUE(snapshot().logs.empty());

  {
    auto g = harness_->state()->lock.lock_blocking();
    harness_->state()->inner.config.ai_auto_graze_enabled = true;
  }
  // The stop takes the opposite course: it takes effect in memory, is logged and answers normally
  // even though the settings cannot be written.
  auto stop = harness_->call("set_emergency_stop", R"({"stopped":true})");
  EXPECT_EQ(stop.text, "true");
  EXPECT_TRUE(snapshot().emergency_stopped);
  EXPECT_FALSE(snapshot().config.ai_auto_graze_enabled);
  EXPECT_EQ(snapshot().logs.size(), 1u);
}

TEST_F(OwnerCommands, OpenExternalUrlRefusesOtherSchemesWithoutTouchingState) {
  for (const char* url : {"ftp://x", "FILE:///x", "C:\\Users"}) {
    auto out = harness_->call("open_external_url", json{{"url", url}}.dump());
    EXPECT_EQ(out.text, "http/https 以外のURLは開けません") << url;
  }
  // A null URL is an argument error, reported before the scheme is looked at.
  EXPECT_EQ(harness_->call("open_external_url", R"({"url":null})").text,
            shell_argument_error_text("open_external_url", "url"));
  EXPECT_TRUE(snapshot().logs.empty());
}

TEST_F(OwnerCommands, OpenBridgeFolderReportsAFolderThatCannotBeMade) {
  fs::create_directories(home_ / "bridge");
  // An ordinary file holds the name "inbox", so that directory cannot be created and the error has
  // to name the subfolder that failed.
  std::ofstream(home_ / "bridge" / "inbox") << "file";
  auto out = harness_->call("open_bridge_folder");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text.rfind("ブリッジフォルダ作成失敗 (inbox): ", 0), 0u) << out.text;
}

}  // namespace
}  // namespace mokuren
