#pragma once
// The runtime snapshot: everything the page shows, assembled afresh on every
// request (at start-up and after every "state-updated" event).
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "core/config.h"
#include "core/runtime.h"
#include "core/state.h"

namespace mokuren {

struct BridgeStatus {
  std::string root;
  std::uint64_t inbox_count = 0;
  std::uint64_t outbox_count = 0;
  std::uint64_t sent_count = 0;
  std::uint64_t rejected_count = 0;
};

struct LocalMcpStatus {
  bool enabled = false;
  bool running = false;
  std::string endpoint;
  std::uint16_t port = 0;
  std::string exe_path;
  std::optional<std::string> last_error;
};

struct RuntimeSnapshot {
  AppConfig config;
  SecretsStatus secrets;
  bool emergency_stopped = false;
  std::uint32_t posts_sent_today = 0;
  std::optional<std::int64_t> last_post_epoch_secs;
  std::vector<Draft> pending_drafts;
  BridgeStatus bridge_status;
  LocalMcpStatus local_mcp;
  std::deque<LogEntry> logs;
};

// get_runtime_snapshot for the command table.
std::vector<CommandSpec> snapshot_commands();

// The command: takes the state lock, assembles, releases, and gives the snapshot.
Task<RuntimeSnapshot> get_runtime_snapshot(SharedState& shared);

// The assembly itself; call with the state lock held. Reads the secrets'
// presence, the executable's path and the four bridge folders.
RuntimeSnapshot assemble_runtime_snapshot(const AppState& state);

// Compact JSON, members in declaration order.
std::string serialize_runtime_snapshot(const RuntimeSnapshot& snapshot);
nlohmann::ordered_json bridge_status_to_json(const BridgeStatus& status);
nlohmann::ordered_json local_mcp_status_to_json(const LocalMcpStatus& status);

// Regular files (links followed) directly inside bridge_dir/sub_folder; 0 when
// the folder cannot be listed.
std::uint64_t count_bridge_files(const std::filesystem::path& bridge_dir, std::string_view sub_folder);

// The executable's path as text, "mokuren_ai_client.exe" when the system cannot tell.
std::string executable_path_text();

}  // namespace mokuren
