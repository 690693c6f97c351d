#pragma once
// The three secrets kept outside settings.json, one generic credential each in
// the credential store: target "<key>.app.mokuren.aiclient", user name <key>,
// the secret as UTF-16LE bytes without a terminator. The service token may be
// overridden from the environment. Nothing here caches, logs or prints a secret.
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/state.h"

namespace mokuren {

class CredentialStore;  // platform/credentials.h

inline constexpr std::string_view kMcpTokenKey = "mcp_token";
inline constexpr std::string_view kLlmApiKeyKey = "llm_api_key";
inline constexpr std::string_view kLocalMcpTokenKey = "local_mcp_token";
inline constexpr std::string_view kSecretServiceName = "app.mokuren.aiclient";

// Limits of one credential record, in UTF-16 code units (blob: in bytes).
inline constexpr std::size_t kMaxCredentialUserName = 513;
inline constexpr std::size_t kMaxCredentialTargetName = 32767;
inline constexpr std::size_t kMaxCredentialComment = 256;
inline constexpr std::size_t kMaxCredentialBlobBytes = 2560;

// A handle on the credential of one key in the process-wide store.
class CredentialEntry {
 public:
  CredentialEntry(std::shared_ptr<CredentialStore> store, std::string key);

  const std::string& key() const { return key_; }
  const std::string& target_name() const { return target_; }

  // The stored text, untrimmed; absent when missing, unreadable, of odd byte
  // length or not valid UTF-16.
  std::optional<std::string> get_secret() const;
  // Stores the text as given; the error is the store's own text (no prefix).
  Status set_secret(std::string_view value) const;
  Status delete_credential() const;

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string key_;
  std::string target_;
};

// Fails with "資格情報ストア初期化失敗: " and the store's text.
Result<CredentialEntry> open_credential_entry(std::string_view key);

// Never fails: every failure reads as absent. A stored text that is blank
// reads as absent; otherwise it is returned as stored.
std::optional<std::string> read_secret(std::string_view key);
// Stores the trimmed value, or deletes the credential when it is blank.
Status write_secret(std::string_view key, std::string_view value);
SecretsStatus secrets_status();

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> environment_text(const char* name);

// The UTF-16LE form of a secret as stored, and back (absent when the bytes are
// not valid UTF-16LE or of odd length).
std::string utf8_to_utf16le(std::string_view utf8);
std::optional<std::string> utf16le_to_utf8(std::string_view bytes);

}  // namespace mokuren
