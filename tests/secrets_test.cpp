/*
 * Exercises reading, writing and reporting of secrets against an in-memory credential store
 * wrapped by a probe that counts calls and can be told to fail. The functions under test reach the
 * store through the probe, which set_credential_store installs before each fixture test, while the
 * tests plant and inspect raw entries through memory_ directly. Both token variables start out
 * unset, so a test that wants the environment to matter must set them itself. The last test needs
 * no fixture, because it converts text without touching store or environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/secrets.h"
#include "platform/credentials.h"
#include "support/probe_store.h"
#include "support/test_env.h"

namespace mokuren {
namespace {

using test::ProbeStore;

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = make_memory_credential_store();
    probe_ = std::make_shared<ProbeStore>(memory_);
    set_credential_store(probe_);
    env_.set("MCP_MKR_TOKEN", nullptr);
    env_.set("MCP_TOKEN", nullptr);
  }
  void TearDown() override { set_credential_store(nullptr); }

  // Puts the bytes straight into the store, past the trimming and UTF-16 encoding of write_secret,
  // so malformed blobs can be planted.
  void store_raw(const std::string& target, std::string bytes) {
    GenericCredential c;
    c.target_name = target;
    c.user_name = "x";
    c.blob.assign(bytes.begin(), bytes.end());
    ASSERT_TRUE(memory_->write(c).ok());
  }

  std::shared_ptr<CredentialStore> memory_;
  std::shared_ptr<ProbeStore> probe_;
  test::ScopedEnv env_;
};

// MCP_MKR_TOKEN is looked at first and, if it is valid UTF-8, decides alone: a blank value sends
// the lookup to the store. An invalid one passes the turn to MCP_TOKEN, so "\xff" with " " ends at
// the stored "st".
TEST_F(Secrets, ServiceTokenEnvironmentPrecedence) {
  struct Case {
    const char* mkr;     // MCP_MKR_TOKEN, nullptr = unset
    const char* plain;   // MCP_TOKEN
    const char* stored;  // in the store, nullptr = none
    std::optional<std::string> expected;
    bool store_read;
  };
  const Case cases[] = {
      {"env-a", "env-b", "st", "env-a", false},
      {nullptr, "  env-b \t", "st", "env-b", false},
      {"\u3000 ", "env-b", "st", "st", true},        // blank: to the store, MCP_TOKEN not tried
      {"", "env-b", nullptr, std::nullopt, true},
      {"\xff\xfe", "env-b", "st", "env-b", false},   // not valid UTF-8: as if unset
      {"\xff", " ", "st", "st", true},
      {nullptr, nullptr, "st", "st", true},
      {nullptr, nullptr, nullptr, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mkr ? c.mkr : "(unset)") + " / " + (c.plain ? c.plain : "(unset)"));
    env_.set("MCP_MKR_TOKEN", c.mkr);
    env_.set("MCP_TOKEN", c.plain);
    // An empty value deletes the entry, so a row without a stored secret does not see "st" left by
    // the row before it.
    ASSERT_TRUE(write_secret("mcp_token", c.stored ? c.stored : "").ok());
    // Zeroed after the write and checked before secrets_status, so the count covers read_secret
    // alone.
    probe_->reads = 0;
    EXPECT_EQ(read_secret("mcp_token"), c.expected);
    EXPECT_EQ(probe_->reads > 0, c.store_read);
    EXPECT_EQ(secrets_status().has_mcp_token, c.expected.has_value());
  }
}

TEST_F(Secrets, OnlyTheServiceTokenLooksAtTheEnvironment) {
  env_.set("MCP_MKR_TOKEN", "env");
  env_.set("MCP_TOKEN", "env");
  EXPECT_FALSE(read_secret("llm_api_key"));
  EXPECT_FALSE(read_secret("local_mcp_token"));
  EXPECT_EQ(serialize_secrets_status(secrets_status()), R"({"has_mcp_token":true,"has_llm_api_key":false})");
}

TEST_F(Secrets, WriteStoresTheTrimmedTextInTheCredentialLayout) {
  ASSERT_TRUE(write_secret("mcp_token", " \u3000sk-é😀\t").ok());
  auto stored = memory_->read("mcp_token.app.mokuren.aiclient");
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->has_value());
  const GenericCredential& c = **stored;
  EXPECT_EQ(c.user_name, "mcp_token");
  EXPECT_FALSE(c.comment.empty());
  EXPECT_LE(c.comment.size(), 256u);
  // UTF-16LE without a terminator: "sk-" 3 units, é 1, 😀 a surrogate pair.
  const std::vector<std::uint8_t> expected{'s', 0, 'k', 0, '-', 0, 0xe9, 0, 0x3d, 0xd8, 0x00, 0xde};
  // U+1F600 splits into 0xD83D and 0xDE00, each stored low byte first as 3d d8 00 de; six units
  // make 12 bytes.
  EXPECT_EQ(c.blob, expected);
  EXPECT_EQ(read_secret("mcp_token"), "sk-é😀");
  EXPECT_EQ(secrets_status().has_mcp_token, true);
}

TEST_F(Secrets, StoredBlobsThatAreNotASecretReadAsAbsent) {
  struct Case {
    std::string bytes;
    std::optional<std::string> expected;
  };
  // Lengths are passed explicitly because the literals contain zero bytes and would otherwise end
  // at the first. The bytes 00 d8 41 00 are the units 0xD800 and 0x0041, a high surrogate followed
  // by a letter.
  const Case cases[] = {
      {std::string("a\0b", 3), std::nullopt},                   // odd length
      {std::string("\x00\xd8\x41\x00", 4), std::nullopt},       // lone high surrogate
      {std::string("\x00\xdc", 2), std::nullopt},               // lone low surrogate
      {std::string(" \0 \0\x00\x30", 6), std::nullopt},         // only white space (U+3000 too)
      {std::string(" \0k\0 \0", 6), " k "},                     // kept as stored
      {std::string(), std::nullopt},
  };
  for (const auto& c : cases) {
    store_raw("llm_api_key.app.mokuren.aiclient", c.bytes);
    EXPECT_EQ(read_secret("llm_api_key"), c.expected) << c.bytes.size();
  }
  // The status must agree with read_secret: an entry that exists but holds two spaces counts as no
  // key.
  store_raw("llm_api_key.app.mokuren.aiclient", std::string(" \0 \0", 4));
  EXPECT_FALSE(secrets_status().has_llm_api_key);
}

TEST_F(Secrets, BlankValueDeletesAndDeletingNothingSucceeds) {
  ASSERT_TRUE(write_secret("llm_api_key", "key").ok());
  ASSERT_TRUE(read_secret("llm_api_key"));
  EXPECT_TRUE(write_secret("llm_api_key", "   ").ok());
  EXPECT_FALSE(read_secret("llm_api_key"));
  EXPECT_FALSE(memory_->read("llm_api_key.app.mokuren.aiclient")->has_value());
  EXPECT_TRUE(write_secret("llm_api_key", "").ok());
  probe_->fail_io = true;  // a refused deletion is ignored too
  EXPECT_TRUE(write_secret("llm_api_key", "\u3000").ok());
  // Three blank writes, three removal attempts: the second is made although nothing is stored, the
  // third although the store refuses.
  EXPECT_GE(probe_->removes, 3);
}

TEST_F(Secrets, LengthLimitsGiveTheSaveErrorAndKeepTheOldSecret) {
  ASSERT_TRUE(write_secret("llm_api_key", "old").ok());
  EXPECT_TRUE(write_secret("llm_api_key", std::string(1280, 'k')).ok());
  EXPECT_EQ(read_secret("llm_api_key")->size(), 1280u);
  // Puts a known short value back, so the refused write below has something to leave untouched.
  ASSERT_TRUE(write_secret("llm_api_key", "old").ok());

  const std::string too_long(1281, 'k');
  auto r = write_secret("llm_api_key", too_long);
  ASSERT_FALSE(r.ok());
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(r.error().rfind("Windows資格情報マネージャーへの保存失敗: ", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("kkkk"), std::string::npos);  // the secret is never in the text
  EXPECT_EQ(read_secret("llm_api_key"), "old");

  // 640 emoji are 1280 UTF-16 units: the limit counts units, not characters.
  std::string emoji;
  for (int i = 0; i < 641; ++i) emoji += "😀";
  EXPECT_FALSE(write_secret("llm_api_key", emoji).ok());
  // 641 emoji are 1282 units and too many; cutting the last one's four UTF-8 bytes leaves 640,
  // exactly at the limit.
  emoji.resize(emoji.size() - 4);
  EXPECT_TRUE(write_secret("llm_api_key", emoji).ok());

  auto long_key = open_credential_entry(std::string(514, 'u'));
  ASSERT_FALSE(long_key.ok());
  EXPECT_EQ(long_key.error().rfind("資格情報ストア初期化失敗: ", 0), 0u);
  EXPECT_TRUE(open_credential_entry(std::string(513, 'u')).ok());
}

TEST_F(Secrets, AnUnavailableOrRefusingStoreGivesTheErrorTexts) {
  // Stored while the probe still works, so the empty reads below come from the failure and not
  // from a missing entry.
  ASSERT_TRUE(write_secret("mcp_token", "tok").ok());
  probe_->fail_open = true;
  EXPECT_FALSE(read_secret("mcp_token"));
  auto w = write_secret("mcp_token", "secret-value");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "資格情報ストア初期化失敗: bus unavailable");
  EXPECT_EQ(serialize_secrets_status(secrets_status()), R"({"has_mcp_token":false,"has_llm_api_key":false})");

  // Opening must succeed again for the write to get as far as the refusal, which has its own error
  // prefix.
  probe_->fail_open = false;
  probe_->fail_io = true;
  EXPECT_FALSE(read_secret("mcp_token"));
  w = write_secret("mcp_token", "secret-value");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error(), "Windows資格情報マネージャーへの保存失敗: write refused");
}

TEST(SecretText, Utf16RoundTrip) {
  for (std::string s : {"", "abc", "日本語", "😀x😀", "\u3000"}) {
    EXPECT_EQ(utf16le_to_utf8(utf8_to_utf16le(s)), s);
  }
}

}  // namespace
}  // namespace mokuren
