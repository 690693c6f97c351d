#pragma once
// The local MCP token (the shared secret outside agents present to the
// loopback server) and the setup information the page shows for it.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/runtime.h"
#include "core/state.h"
#include "platform/shell.h"

namespace mokuren {

inline constexpr const char* kLocalMcpTokenEnv = "LOCAL_MCP_MKR_TOKEN";
inline constexpr const char* kLocalMcpTokenSecretKey = "local_mcp_token";
inline constexpr const char* kFallbackExecutableName = "mokuren_ai_client.exe";

struct LocalMcpSetupInfo {
  std::string endpoint;
  std::uint16_t port = 0;
  std::string local_token;
  std::string exe_path;
  std::string claude_desktop_json;
  std::string streamable_http_json;
  std::string cli_hint;
};

// The environment's token (trimmed) when set and not blank, else the stored one.
std::optional<std::string> read_local_mcp_token();
// "mkrlocal_" and the 32 bytes of two fresh UUIDs version 4, in hex. Stores nothing.
std::string new_local_mcp_token();
// The same form from given random bytes (the version and variant bits are set here).
std::string local_mcp_token_from_bytes(std::array<std::uint8_t, 32> bytes);
// The token, created and stored when there is none; or the store's error text.
Result<std::string> ensure_local_mcp_token();

LocalMcpSetupInfo build_local_mcp_setup(std::uint16_t port, const std::string& token);
// The same with a given executable path (nothing: the path is unknown).
LocalMcpSetupInfo build_local_mcp_setup(std::uint16_t port, const std::string& token,
                                        const std::optional<std::filesystem::path>& exe_path);
nlohmann::ordered_json local_mcp_setup_info_to_json(const LocalMcpSetupInfo& info);
std::string serialize_local_mcp_setup_info(const LocalMcpSetupInfo& info);

// Page commands.
Task<Result<LocalMcpSetupInfo>> get_local_mcp_setup_info(SharedStatePtr state);
Task<Result<LocalMcpSetupInfo>> regenerate_local_mcp_token(SharedStatePtr state, OptionalAppHandle app);

}  // namespace mokuren
