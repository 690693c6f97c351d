// The local MCP token, its setup information and the two page commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "core/secrets.h"
#include "local_mcp/local_mcp_token.h"
#include "platform/credentials.h"
#include "support/dispatch_harness.h"
#include "support/local_mcp_harness.h"

namespace mokuren {
namespace {

// A generated token has 73 characters: the 9-character prefix and 64 lower-case hex digits. The
// digits are two groups of 32, starting at 9 and 41, each laid out like a version 4 UUID without
// hyphens. The length is checked first, so the fixed positions below stay in range.
bool is_generated_form(const std::string& token) {
  if (token.size() != 73 || !token.starts_with("mkrlocal_")) return false;
  for (char c : token.substr(9))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  for (std::size_t group : {9u, 41u}) {
    // Digit 12 of a group holds the UUID version and digit 16 the variant, whose two top bits are
    // 10, which leaves 8, 9, a or b. For the second group these are positions 53 and 57 of the
    // token.
    if (token[group + 12] != '4') return false;
    if (std::string("89ab").find(token[group + 16]) == std::string::npos) return false;
  }
  return true;
}

TEST(LocalMcpToken, GeneratedForm) {
  // All-zero input shows which bits are forced on: the seventh byte of each half becomes 40 and
  // the ninth becomes 80.
  std::array<std::uint8_t, 32> zeros{};
  EXPECT_EQ(local_mcp_token_from_bytes(zeros),
            "mkrlocal_00000000000040008000000000000000"
            "00000000000040008000000000000000");
  // All-one input shows which bits are forced off: in each half the seventh byte ff becomes 4f and
  // the ninth becomes bf. The other bytes must come through unchanged.
  std::array<std::uint8_t, 32> ones;
  ones.fill(0xff);
  EXPECT_EQ(local_mcp_token_from_bytes(ones),
            "mkrlocal_ffffffffffff4fffbfffffffffffffff"
            "ffffffffffff4fffbfffffffffffffff");
  // The set drops duplicates, so its size reaches 50 only if no two tokens were equal.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto token = new_local_mcp_token();
    EXPECT_TRUE(is_generated_form(token)) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(LocalMcpToken, ReadingOrder) {
  test::PrivateCredentials credentials;
  EXPECT_FALSE(read_local_mcp_token());
  ASSERT_TRUE(write_secret("local_mcp_token", "stored-token").ok());
  EXPECT_EQ(read_local_mcp_token(), "stored-token");
  struct Case {
    const char* env;
    std::string expected;
  };
  // The variable wins over the stored token once it is trimmed, and trimming covers the
  // ideographic space U+3000 too. A value that is empty or blank after trimming counts as unset,
  // so the stored token is returned.
  for (const Case& c : {Case{"  env-token \t", "env-token"}, Case{"\u3000env\u3000", "env"}, Case{"", "stored-token"},
                        Case{" \u3000 ", "stored-token"}}) {
    ::setenv(kLocalMcpTokenEnv, c.env, 1);
    EXPECT_EQ(read_local_mcp_token(), c.expected) << c.env;
  }
  // A blank variable with nothing stored: ensure creates and stores one, the variable stays.
  ASSERT_TRUE(write_secret("local_mcp_token", "").ok());
  ::setenv(kLocalMcpTokenEnv, "  ", 1);
  auto created = ensure_local_mcp_token();
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(is_generated_form(*created));
  EXPECT_EQ(read_secret("local_mcp_token"), *created);
  EXPECT_STREQ(std::getenv(kLocalMcpTokenEnv), "  ");
  ::unsetenv(kLocalMcpTokenEnv);
}

TEST(LocalMcpToken, EnsureCreatesOnce) {
  test::PrivateCredentials credentials;
  auto first = ensure_local_mcp_token();
  ASSERT_TRUE(first.ok());
  // The variable is not set here, so the second call can return the same token only by reading
  // back what the first one stored.
  auto second = ensure_local_mcp_token();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  // With the environment's token nothing is read from or written to the store.
  ASSERT_TRUE(write_secret("local_mcp_token", "").ok());
  ::setenv(kLocalMcpTokenEnv, "agent-token", 1);
  EXPECT_EQ(ensure_local_mcp_token().value(), "agent-token");
  EXPECT_FALSE(read_secret("local_mcp_token"));
  ::unsetenv(kLocalMcpTokenEnv);
  // A store that refuses the write: the error of write_secret, nothing kept.
  set_credential_store(std::make_shared<test::ReadOnlyCredentialStore>());
  // The variable has to be unset by now. With a token in the environment, ensure would return it
  // without touching the store and the refusal would not show.
  auto refused = ensure_local_mcp_token();
  ASSERT_FALSE(refused.ok());
  // The expected text comes from making the same write against the same store, so the test does
  // not fix the wording.
  EXPECT_EQ(refused.error(), write_secret("local_mcp_token", "x").error());
}

TEST(LocalMcpSetup, Snippets) {
  // The C++ literal holds single backslashes. They stay single in exe_path and are doubled by the
  // JSON escaping inside the desktop snippet. The token goes into the HTTP snippet and the command
  // line, but not into the desktop snippet, which starts the program with --mcp-stdio.
  auto info = build_local_mcp_setup(27272, "mkrlocal_abc", std::filesystem::path("C:\\Program Files\\もくれん\\app.exe"));
  EXPECT_EQ(info.endpoint, "http://127.0.0.1:27272/mcp");
  EXPECT_EQ(info.port, 27272);
  EXPECT_EQ(info.local_token, "mkrlocal_abc");
  EXPECT_EQ(info.exe_path, "C:\\Program Files\\もくれん\\app.exe");
  EXPECT_EQ(info.claude_desktop_json,
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"mokuren\": {\n"
            "      \"args\": [\n"
            "        \"--mcp-stdio\"\n"
            "      ],\n"
            "      \"command\": \"C:\\\\Program Files\\\\もくれん\\\\app.exe\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(info.streamable_http_json,
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"mokuren\": {\n"
            "      \"headers\": {\n"
            "        \"Authorization\": \"Bearer mkrlocal_abc\"\n"
            "      },\n"
            "      \"url\": \"http://127.0.0.1:27272/mcp\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(info.cli_hint,
            "claude mcp add --transport http mokuren http://127.0.0.1:27272/mcp --header \"Authorization: Bearer "
            "mkrlocal_abc\"");
  // The keys follow a fixed order, not the alphabetical one of a default nlohmann object. The two
  // snippets travel as JSON strings, so dump() here adds their quotes and escapes their line
  // breaks.
  EXPECT_EQ(serialize_local_mcp_setup_info(info),
            R"({"endpoint":"http://127.0.0.1:27272/mcp","port":27272,"local_token":"mkrlocal_abc","exe_path":"C:\\Program Files\\もくれん\\app.exe","claude_desktop_json":)" +
                nlohmann::json(info.claude_desktop_json).dump() + R"(,"streamable_http_json":)" +
                nlohmann::json(info.streamable_http_json).dump() + R"(,"cli_hint":)" +
                nlohmann::json(info.cli_hint).dump() + "}");

  // Unknown executable path; a path with bytes that are not UTF-8.
  EXPECT_EQ(build_local_mcp_setup(1024, "t", std::nullopt).exe_path, "mokuren_ai_client.exe");
  EXPECT_NE(build_local_mcp_setup(1024, "t", std::nullopt).claude_desktop_json.find("\"mokuren_ai_client.exe\""),
            std::string::npos);
  // The byte ff cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD, so the path
  // can still be put into JSON.
  EXPECT_EQ(build_local_mcp_setup(1024, "t", std::filesystem::path("/opt/a\xff")).exe_path, "/opt/a\xEF\xBF\xBD");
  // The running program's own path by default.
  EXPECT_FALSE(build_local_mcp_setup(1, "t").exe_path.empty());
}

TEST(LocalMcpCommands, SetupInfoAndRegeneration) {
  test::PrivateCredentials credentials;
  AppConfig config;
  config.local_mcp_port = 28000;
  test::DispatchHarness page(test::make_test_state(config));

  auto first = page.call("get_local_mcp_setup_info");
  ASSERT_TRUE(first.ok) << first.text;
  const auto info = first.result();
  EXPECT_EQ(info["port"], 28000);
  EXPECT_EQ(info["endpoint"], "http://127.0.0.1:28000/mcp");
  const std::string token = info["local_token"];
  EXPECT_TRUE(is_generated_form(token));
  // Getting the same token again shows that the first call stored the one it created.
  EXPECT_EQ(page.call("get_local_mcp_setup_info").result()["local_token"], token);
  EXPECT_EQ(first.events.size(), 0u);

  // While the server listens, the listener's port counts, not a newly saved one.
  {
    auto guard = page.state()->lock.lock_blocking();
    // Three different ports are now in play: 28000 at the start, 27999 for the listener and 30000
    // as the new setting. The endpoint therefore tells which one was used.
    page.state()->inner.local_mcp_running = true;
    page.state()->inner.local_mcp_listen_port = 27999;
    page.state()->inner.config.local_mcp_port = 30000;
  }
  EXPECT_EQ(page.call("get_local_mcp_setup_info").result()["endpoint"], "http://127.0.0.1:27999/mcp");

  auto regenerated = page.call("regenerate_local_mcp_token");
  ASSERT_TRUE(regenerated.ok) << regenerated.text;
  const std::string fresh = regenerated.result()["local_token"];
  EXPECT_TRUE(is_generated_form(fresh));
  EXPECT_NE(fresh, token);
  EXPECT_EQ(read_secret("local_mcp_token"), fresh);
  EXPECT_EQ(regenerated.count_events("state-updated"), 1u);
  {
    auto guard = page.state()->lock.lock_blocking();
    const auto& entry = page.state()->inner.logs.front();
    EXPECT_EQ(entry.level, "warn");
    EXPECT_EQ(entry.category, "security");
    EXPECT_EQ(entry.message,
              "ローカルMCP専用認証トークンを再生成しました（既存のHTTP接続先は新しいトークンへ更新してください）");
  }

  // The environment's token is shown and nothing is created; regeneration still stores.
  ::setenv(kLocalMcpTokenEnv, " from-env ", 1);
  EXPECT_EQ(page.call("get_local_mcp_setup_info").result()["local_token"], "from-env");
  auto again = page.call("regenerate_local_mcp_token");
  // Regeneration ignores the variable and replaces the stored token, although the setup
  // information goes on showing the environment's token while the variable is set.
  EXPECT_NE(again.result()["local_token"], "from-env");
  EXPECT_EQ(read_secret("local_mcp_token"), again.result()["local_token"].get<std::string>());
  ::unsetenv(kLocalMcpTokenEnv);

  // A store that refuses writes: both commands fail with its text and log nothing.
  set_credential_store(std::make_shared<test::ReadOnlyCredentialStore>());
  std::size_t logs_before;
  {
    auto guard = page.state()->lock.lock_blocking();
    logs_before = page.state()->inner.logs.size();
  }
  // Taken after the store was swapped, so this is the text of the store that the two commands will
  // meet. The variable is unset as well; otherwise the first command would succeed with the
  // environment's token.
  const std::string refusal = write_secret("local_mcp_token", "x").error();
  auto get_failed = page.call("get_local_mcp_setup_info");
  EXPECT_FALSE(get_failed.ok);
  EXPECT_EQ(get_failed.text, refusal);
  auto regen_failed = page.call("regenerate_local_mcp_token");
  EXPECT_FALSE(regen_failed.ok);
  EXPECT_EQ(regen_failed.text, refusal);
  EXPECT_EQ(regen_failed.events.size(), 0u);
  auto guard = page.state()->lock.lock_blocking();
  EXPECT_EQ(page.state()->inner.logs.size(), logs_before);
}

}  // namespace
}  // namespace mokuren
