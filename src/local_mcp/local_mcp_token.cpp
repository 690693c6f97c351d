/*
 * Supplies the token that guards the local MCP endpoint and the client setup texts that go with
 * it. A token from the environment takes precedence over the stored secret; ensure_local_mcp_token
 * creates one only when neither is found, while regeneration writes a new one unconditionally.
 * Both setup calls take the port from the shared state first and then pass port and token to
 * build_local_mcp_setup. Creation and replacement store the secret under one process-wide mutex.
 */
#include "local_mcp/local_mcp_token.h"

#include <cstddef>
#include <mutex>
#include <span>

#include "core/activity_log.h"
#include "core/secrets.h"
#include "core/text.h"
#include "platform/folders.h"
#include "platform/system.h"

namespace mokuren {
namespace {

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (auto b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
}

// Two first-time callers at once would each store a token of their own, and
// one of them would go on with a token that is no longer stored.
std::mutex& token_creation_guard() {
  static std::mutex guard;
  return guard;
}

Task<std::uint16_t> current_local_mcp_port(SharedState& state) {
  auto guard = co_await state.lock.lock();
  // While the server runs, the port it actually bound counts; it can differ from the configured
  // one, for instance when that is 0 or was edited after the start.
  co_return state.inner.local_mcp_running ? state.inner.local_mcp_listen_port : state.inner.config.local_mcp_port;
}

std::string pretty(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced instead of making dump() throw, and non-ASCII text stays unescaped.
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> read_local_mcp_token() {
  if (auto value = environment_text(kLocalMcpTokenEnv)) {
    // A variable holding only white space counts as unset and falls through to the stored secret.
    std::string trimmed = trim_unicode(*value);
    if (!trimmed.empty()) return trimmed;
  }
  return read_secret(kLocalMcpTokenSecretKey);
}

// Shapes the 32 bytes as two version 4 UUIDs without dashes. A byte 0xff becomes 0x4f at offsets 6
// and 22, and 0xbf at offsets 8 and 24. The result is the 9-character prefix plus 64 hex digits,
// 73 characters in all.
std::string local_mcp_token_from_bytes(std::array<std::uint8_t, 32> bytes) {
  for (std::size_t uuid = 0; uuid < 2; ++uuid) {
    auto* u = bytes.data() + uuid * 16;
    u[6] = static_cast<std::uint8_t>((u[6] & 0x0f) | 0x40);  // version 4
    u[8] = static_cast<std::uint8_t>((u[8] & 0x3f) | 0x80);  // RFC variant
  }
  std::string token = "mkrlocal_";
  append_hex(token, bytes);
  return token;
}

std::string new_local_mcp_token() {
  std::array<std::uint8_t, 32> bytes{};
  fill_secure_random(std::as_writable_bytes(std::span(bytes)));
  return local_mcp_token_from_bytes(bytes);
}

Result<std::string> ensure_local_mcp_token() {
  // Lookup and store form one step under the lock, so a second caller waits and then looks again
  // before creating anything.
  std::lock_guard guard(token_creation_guard());
  if (auto token = read_local_mcp_token()) return *token;
  std::string token = new_local_mcp_token();
  // A token that could not be stored is not handed out; the caller gets the storage error.
  if (auto stored = write_secret(kLocalMcpTokenSecretKey, token); !stored) return fail(stored.error());
  return token;
}

LocalMcpSetupInfo build_local_mcp_setup(std::uint16_t port, const std::string& token) {
  return build_local_mcp_setup(port, token, executable_path());
}

LocalMcpSetupInfo build_local_mcp_setup(std::uint16_t port, const std::string& token,
                                        const std::optional<std::filesystem::path>& exe_path) {
  using nlohmann::json;
  LocalMcpSetupInfo info;
  info.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  info.port = port;
  info.local_token = token;
  info.exe_path = exe_path ? to_valid_utf8(exe_path->string()) : std::string(kFallbackExecutableName);
  // The stdio entry starts the executable and carries no token; the HTTP entry and the command
  // line below contain it in plain text.
  info.claude_desktop_json = pretty(
      {{"mcpServers", {{"mokuren", {{"args", json::array({"--mcp-stdio"})}, {"command", info.exe_path}}}}}});
  info.streamable_http_json = pretty(
      {{"mcpServers",
        {{"mokuren", {{"headers", {{"Authorization", "Bearer " + token}}}, {"url", info.endpoint}}}}}});
  info.cli_hint = "claude mcp add --transport http mokuren " + info.endpoint + " --header \"Authorization: Bearer " +
                  token + "\"";
  return info;
}

nlohmann::ordered_json local_mcp_setup_info_to_json(const LocalMcpSetupInfo& info) {
  // ordered_json keeps the insertion order, where plain json would sort the members by name.
  nlohmann::ordered_json out;
  out["endpoint"] = info.endpoint;
  out["port"] = info.port;
  out["local_token"] = info.local_token;
  out["exe_path"] = info.exe_path;
  out["claude_desktop_json"] = info.claude_desktop_json;
  out["streamable_http_json"] = info.streamable_http_json;
  out["cli_hint"] = info.cli_hint;
  return out;
}

std::string serialize_local_mcp_setup_info(const LocalMcpSetupInfo& info) {
  return local_mcp_setup_info_to_json(info).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Task<Result<LocalMcpSetupInfo>> get_local_mcp_setup_info(SharedStatePtr state) {
  const std::uint16_t port = co_await current_local_mcp_port(*state);
  auto token = ensure_local_mcp_token();
  if (!token) co_return fail(token.error());
  co_return build_local_mcp_setup(port, *token);
}

Task<Result<LocalMcpSetupInfo>> regenerate_local_mcp_token(SharedStatePtr state, OptionalAppHandle app) {
  const std::uint16_t port = co_await current_local_mcp_port(*state);
  std::string token = new_local_mcp_token();
  {
    // The block ends before the co_await below: a std::mutex must be unlocked by the thread that
    // locked it, and a coroutine may resume on another one.
    std::lock_guard guard(token_creation_guard());
    if (auto stored = write_secret(kLocalMcpTokenSecretKey, token); !stored) co_return fail(stored.error());
  }
  co_await add_log(*state, std::move(app), "warn", "security",
                   "ローカルMCP専用認証トークンを再生成しました（既存のHTTP接続先は新しいトークンへ更新してください）");
  co_return build_local_mcp_setup(port, token);
}

}  // namespace mokuren
