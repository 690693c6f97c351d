/*
 * Keeps named secrets as credential records and converts them between UTF-8 in memory and UTF-16LE
 * in the record's blob. A caller goes through read_secret or write_secret, which open an entry for
 * the key; opening checks the name lengths and then the store itself, before any record is
 * touched. Reads fold every failure into an absent value, while writes return an error text whose
 * prefix tells whether opening or saving failed. No secret is held here between calls, so a
 * changed environment variable or record shows at the next read.
 */
#include "core/secrets.h"

#include <cstdlib>
#include <utility>

#include "core/text.h"
#include "platform/credentials.h"

namespace mokuren {
namespace {

constexpr const char* kOpenErrorPrefix = "資格情報ストア初期化失敗: ";
constexpr const char* kSaveErrorPrefix = "Windows資格情報マネージャーへの保存失敗: ";
// Never read back; tells the owner which program wrote the entry.
constexpr const char* kCredentialComment = "Mokuren AI Client";

// Counts in the unit the name limits use. A character above U+FFFF needs a surrogate pair, so "a"
// followed by U+1F600 counts 3, though it is 5 bytes of UTF-8.
std::size_t utf16_units(std::string_view utf8) {
  std::size_t n = 0;
  for (char32_t c : decode_utf8(utf8)) n += c >= 0x10000 ? 2 : 1;
  return n;
}

// The first variable that is set and valid UTF-8 decides. If it is blank the result is absent
// without a look at the second one, and read_secret goes on to the store.
std::optional<std::string> service_token_from_environment() {
  auto candidate = environment_text("MCP_MKR_TOKEN");
  if (!candidate) candidate = environment_text("MCP_TOKEN");
  if (!candidate) return std::nullopt;
  std::string trimmed = trim_unicode(*candidate);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Writes the low byte of each unit first, whatever the machine's byte order. U+1F600 less 0x10000
// is 0xF600, which splits into 0xD83D and 0xDE00 and is stored as 3D D8 00 DE.
std::string utf8_to_utf16le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  auto put = [&](char16_t u) {
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (char32_t c : decode_utf8(utf8)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3ff)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) {
    // The casts to unsigned char matter where char is signed: a byte of 0x80 or more would
    // otherwise sign-extend and overwrite the high half of the unit.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t u = unit(i);
    char32_t c = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // Both i and the size are even, so passing this test means both bytes of the low surrogate
      // exist.
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char16_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    }
    out += encode_utf8(c);
  }
  return out;
}

// target_ is built from key_, not from the moved-from parameter, so key_ must stay declared before
// target_ in the class.
CredentialEntry::CredentialEntry(std::shared_ptr<CredentialStore> store, std::string key)
    : store_(std::move(store)), key_(std::move(key)), target_(key_ + "." + std::string(kSecretServiceName)) {}

std::optional<std::string> CredentialEntry::get_secret() const {
  auto read = store_->read(target_);
  if (!read || !*read) return std::nullopt;
  const auto& blob = (*read)->blob;
  return utf16le_to_utf8(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
}

Status CredentialEntry::set_secret(std::string_view value) const {
  if (!is_valid_utf8(value)) return fail("秘密情報が正しいUTF-8ではありません");
  const std::string bytes = utf8_to_utf16le(value);
  // The limit applies to the converted bytes, not to the UTF-8 length: 2560 bytes hold 1280 units,
  // so an ASCII secret of 1281 characters (2562 bytes) is refused before the store is called.
  if (bytes.size() > kMaxCredentialBlobBytes) {
    return fail("秘密情報が長すぎます（UTF-16で" + std::to_string(bytes.size()) + "バイト、上限" +
                std::to_string(kMaxCredentialBlobBytes) + "バイト）");
  }
  GenericCredential credential;
  credential.target_name = target_;
  credential.user_name = key_;
  credential.comment = kCredentialComment;
  credential.blob.assign(bytes.begin(), bytes.end());
  return store_->write(credential);
}

Status CredentialEntry::delete_credential() const { return store_->remove(target_); }

Result<CredentialEntry> open_credential_entry(std::string_view key) {
  if (!is_valid_utf8(key)) return fail(std::string(kOpenErrorPrefix) + "キーが正しいUTF-8ではありません");
  auto store = credential_store();
  CredentialEntry entry(store, std::string(key));
  const std::size_t user_units = utf16_units(entry.key());
  const std::size_t target_units = utf16_units(entry.target_name());
  if (user_units > kMaxCredentialUserName) {
    return fail(std::string(kOpenErrorPrefix) + "ユーザー名が長すぎます（" + std::to_string(user_units) + "文字、上限" +
                std::to_string(kMaxCredentialUserName) + "文字）");
  }
  if (target_units < 1 || target_units > kMaxCredentialTargetName) {
    return fail(std::string(kOpenErrorPrefix) + "ターゲット名の長さが範囲外です（" + std::to_string(target_units) +
                "文字、1〜" + std::to_string(kMaxCredentialTargetName) + "文字）");
  }
  static_assert(std::char_traits<char>::length(kCredentialComment) <= kMaxCredentialComment);
  // Comes after the length checks, so an unusable key is reported as such even when the store
  // cannot be opened.
  auto opened = store->open();
  if (!opened) return fail(std::string(kOpenErrorPrefix) + opened.error());
  return entry;
}

// The environment can override the service token but no other key, and its value arrives trimmed,
// unlike a stored one.
std::optional<std::string> read_secret(std::string_view key) {
  if (key == kMcpTokenKey) {
    if (auto token = service_token_from_environment()) return token;
  }
  auto entry = open_credential_entry(key);
  if (!entry) return std::nullopt;
  auto text = entry->get_secret();
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

Status write_secret(std::string_view key, std::string_view value) {
  // Opening comes first even for a blank value, so clearing a secret still reports an error when
  // the store cannot be opened.
  auto entry = open_credential_entry(key);
  if (!entry) return fail(entry.error());
  const std::string trimmed = trim_unicode(value);
  if (trimmed.empty()) {
    (void)entry->delete_credential();  // a missing or stubborn entry is not an error
    return success();
  }
  auto stored = entry->set_secret(trimmed);
  if (!stored) return fail(std::string(kSaveErrorPrefix) + stored.error());
  return success();
}

SecretsStatus secrets_status() {
  SecretsStatus status;
  // Goes through read_secret, so a token that comes from the environment counts as present, and a
  // store failure shows as false.
  status.has_mcp_token = read_secret(kMcpTokenKey).has_value();
  status.has_llm_api_key = read_secret(kLlmApiKeyKey).has_value();
  return status;
}

}  // namespace mokuren
