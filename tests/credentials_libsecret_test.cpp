// Runs against the real secret service of the test session that scripts/test
// starts (private D-Bus session, unlocked gnome-keyring).
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/secrets.h"
#include "platform/credentials.h"

namespace mokuren {
namespace {

// A locked keyring waits for a password prompt forever; fail fast instead.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock g(m_);
          if (!cv_.wait_for(g, limit, [this] { return done_; })) {
            std::fprintf(stderr, "the secret service did not answer in time (locked keyring waiting for a prompt?)\n");
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard g(m_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// How many items of that target another client of the service lists.
int items_listed(const std::string& target) {
  const std::string cmd = "secret-tool search --all target '" + target + "' 2>/dev/null | grep -c '^label'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buffer[16] = {};
  const bool got = std::fgets(buffer, sizeof buffer, p) != nullptr;
  ::pclose(p);
  return got ? std::atoi(buffer) : -1;
}

class LibsecretStore : public ::testing::Test {
 protected:
  std::unique_ptr<Watchdog> watchdog_;

  void SetUp() override {
    if (!std::getenv("MOKUREN_IN_TEST_SESSION")) {
      GTEST_SKIP() << "not inside scripts/test's D-Bus session with an unlocked keyring; run scripts/test";
    }
    watchdog_ = std::make_unique<Watchdog>(std::chrono::seconds(30));
    store_ = make_system_credential_store();
    auto opened = store_->open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    set_credential_store(store_);
    ::unsetenv("MCP_MKR_TOKEN");
    ::unsetenv("MCP_TOKEN");
    // Test cases run in parallel against one keyring: each gets its own names.
    suffix_ = std::to_string(::getpid());
  }
  void TearDown() override { set_credential_store(nullptr); }

  std::string target(const std::string& base) const { return base + "-" + suffix_; }

  std::shared_ptr<CredentialStore> store_;
  std::string suffix_;
};

TEST_F(LibsecretStore, WritesReadsReplacesAndRemovesRawCredentials) {
  const std::string t = target("raw.app.mokuren.aiclient");
  EXPECT_FALSE(store_->read(t)->has_value());

  GenericCredential c{t, "raw", "コメント", {'a', 0, 0, 'b', 0xff}};  // NUL and high bytes survive
  ASSERT_TRUE(store_->write(c).ok());
  auto back = store_->read(t);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, c);

  c.blob = {'z', 0};
  ASSERT_TRUE(store_->write(c).ok());
  EXPECT_EQ((*store_->read(t))->blob, c.blob);

  // Same target under another user name or comment: still one credential.
  GenericCredential other{t, "raw2", "x", {'y', 0}};
  ASSERT_TRUE(store_->write(other).ok());
  EXPECT_EQ(**store_->read(t), other);
  other.comment = "y";
  ASSERT_TRUE(store_->write(other).ok());
  EXPECT_EQ(**store_->read(t), other);
  EXPECT_EQ(items_listed(t), 1);  // as another program sees the keyring

  ASSERT_TRUE(store_->remove(t).ok());
  EXPECT_FALSE(store_->read(t)->has_value());
  EXPECT_TRUE(store_->remove(t).ok());  // removing nothing succeeds
  EXPECT_EQ(items_listed(t), 0);
}

TEST_F(LibsecretStore, SecretsRoundTripThroughTheService) {
  const std::string key = target("llm_api_key");
  ASSERT_TRUE(write_secret(key, "  sk-テスト😀  ").ok());
  EXPECT_EQ(read_secret(key), "sk-テスト😀");
  auto raw = store_->read(key + ".app.mokuren.aiclient");
  ASSERT_TRUE(raw.ok() && raw->has_value());
  EXPECT_EQ((*raw)->user_name, key);
  EXPECT_EQ((*raw)->blob.size(), 2u * 8);

  EXPECT_FALSE(write_secret(key, std::string(1281, 'k')).ok());
  EXPECT_EQ(read_secret(key), "sk-テスト😀");

  ASSERT_TRUE(write_secret(key, "\u3000").ok());
  EXPECT_FALSE(read_secret(key));
  EXPECT_TRUE(write_secret(key, "").ok());
}

// An entry of the same layout written by another program (here secret-tool,
// feeding UTF-16LE bytes) is found and read.
TEST_F(LibsecretStore, ReadsAnEntryWrittenByAnotherProgram) {
  const std::string key = target("local_mcp_token");
  const std::string t = key + ".app.mokuren.aiclient";
  const std::string cmd = "printf 't\\000o\\000k\\000' | secret-tool store --label=other "
                          "xdg:schema app.mokuren.aiclient.GenericCredential target '" + t + "' user '" + key + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(read_secret(key), "tok");
  ASSERT_TRUE(write_secret(key, "").ok());
  EXPECT_FALSE(read_secret(key));
}

// Without a reachable secret service every operation gives its error text or
// reads as absent; nothing crashes or hangs. Run in a fresh process, since the
// service connection, once made, is kept for the process.
bool unavailable_service_gives_error_texts() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/mokuren-test-bus", 1);
  ::unsetenv("MCP_MKR_TOKEN");
  ::unsetenv("MCP_TOKEN");
  set_credential_store(make_system_credential_store());
  bool ok = !read_secret("llm_api_key") && !secrets_status().has_llm_api_key;
  auto w = write_secret("llm_api_key", "value");
  ok = ok && !w.ok() && w.error().rfind("資格情報ストア初期化失敗: ", 0) == 0 &&
       w.error().find("value") == std::string::npos;
  if (!w.ok()) std::fprintf(stderr, "%s\n", w.error().c_str());
  ok = ok && !open_credential_entry("llm_api_key").ok();
  return ok;
}

TEST(LibsecretUnavailable, GivesTheErrorTexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Watchdog watchdog(std::chrono::seconds(30));
        const bool ok = unavailable_service_gives_error_texts();
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "資格情報ストア初期化失敗: ");
}

}  // namespace
}  // namespace mokuren
