/*
 * Turns the shared state into the one JSON text that the page receives. The command handler awaits
 * a RuntimeSnapshot built while the state lock is held, then writes the text from that copy once
 * the lock is free, so slow serialization does not hold up other users of the state. Values that
 * the state does not hold, such as the folder counts, the secrets' status and the executable's
 * path, are looked up during assembly.
 */
#include "app/snapshot.h"

#include <system_error>

#include "core/secrets.h"
#include "core/text.h"
#include "platform/folders.h"

namespace mokuren {
namespace {

using nlohmann::ordered_json;

// Indent -1 keeps the text on one line, and the false leaves non-ASCII characters as UTF-8 instead
// of escaping them.
std::string dump_compact(const ordered_json& value) {
  // Stored texts should be valid UTF-8; a stray byte must not make the page lose its picture.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// ctx is taken by value so that it lives in the coroutine frame across the co_await.
Task<CommandOutcome> run_get_runtime_snapshot(CommandContext ctx) {
  RuntimeSnapshot snapshot = co_await get_runtime_snapshot(*ctx.state);
  co_return JsonText{serialize_runtime_snapshot(snapshot)};
}

}  // namespace

std::vector<CommandSpec> snapshot_commands() {
  return {async_command("get_runtime_snapshot", run_get_runtime_snapshot)};
}

Task<RuntimeSnapshot> get_runtime_snapshot(SharedState& shared) {
  auto guard = co_await shared.lock.lock();
  RuntimeSnapshot snapshot = assemble_runtime_snapshot(shared.inner);
  // The snapshot owns its data by now, so nothing after this point reads the shared state.
  guard.release();
  co_return snapshot;
}

RuntimeSnapshot assemble_runtime_snapshot(const AppState& state) {
  RuntimeSnapshot s;
  // A running server keeps the port it was started on even if the setting has changed since.
  // Listening on 8000 with 9000 configured shows 8000 here; once it stops, 9000 is shown. The port
  // field and the endpoint text both use this value, so they agree.
  const std::uint16_t port = state.local_mcp_running ? state.local_mcp_listen_port : state.config.local_mcp_port;
  s.local_mcp.port = port;
  s.local_mcp.exe_path = executable_path_text();
  s.config = state.config;
  s.secrets = secrets_status();
  s.pending_drafts = state.pending_drafts;
  s.emergency_stopped = state.emergency_stopped;
  s.posts_sent_today = state.posts_sent_today;
  s.last_post_epoch_secs = state.last_post_epoch_secs;
  s.bridge_status.root = state.config.bridge_dir;
  const std::filesystem::path root(state.config.bridge_dir);
  s.bridge_status.inbox_count = count_bridge_files(root, "inbox");
  s.bridge_status.outbox_count = count_bridge_files(root, "outbox");
  s.bridge_status.sent_count = count_bridge_files(root, "sent");
  s.bridge_status.rejected_count = count_bridge_files(root, "rejected");
  s.local_mcp.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
  s.local_mcp.last_error = state.local_mcp_last_error;
  s.local_mcp.enabled = state.config.local_mcp_enabled;
  s.local_mcp.running = state.local_mcp_running;
  s.logs = state.logs;
  return s;
}

// The outer object is joined by hand because serialize_app_config already returns finished JSON
// text, which is spliced in as it stands. A new member needs its own leading comma and a value
// that is complete JSON.
std::string serialize_runtime_snapshot(const RuntimeSnapshot& snapshot) {
  ordered_json drafts = ordered_json::array();
  for (const Draft& draft : snapshot.pending_drafts) drafts.push_back(draft_to_json(draft));
  ordered_json logs = ordered_json::array();
  for (const LogEntry& entry : snapshot.logs) logs.push_back(log_entry_to_json(entry));

  std::string out;
  // A size estimate to save reallocations, not a limit: 3 drafts and 20 log entries reserve 1024 +
  // 512 * 23 = 12800 bytes, and longer text still fits.
  out.reserve(1024 + 512 * (snapshot.pending_drafts.size() + snapshot.logs.size()));
  out += "{\"config\":";
  out += serialize_app_config(snapshot.config);
  out += ",\"secrets\":";
  out += dump_compact(secrets_status_to_json(snapshot.secrets));
  out += ",\"emergency_stopped\":";
  out += snapshot.emergency_stopped ? "true" : "false";
  out += ",\"posts_sent_today\":";
  out += std::to_string(snapshot.posts_sent_today);
  out += ",\"last_post_epoch_secs\":";
  out += snapshot.last_post_epoch_secs ? std::to_string(*snapshot.last_post_epoch_secs) : "null";
  out += ",\"pending_drafts\":";
  out += dump_compact(drafts);
  out += ",\"bridge_status\":";
  out += dump_compact(bridge_status_to_json(snapshot.bridge_status));
  out += ",\"local_mcp\":";
  out += dump_compact(local_mcp_status_to_json(snapshot.local_mcp));
  out += ",\"logs\":";
  out += dump_compact(logs);
  out += "}";
  return out;
}

ordered_json bridge_status_to_json(const BridgeStatus& status) {
  ordered_json j = ordered_json::object();
  j["root"] = status.root;
  j["inbox_count"] = status.inbox_count;
  j["outbox_count"] = status.outbox_count;
  j["sent_count"] = status.sent_count;
  j["rejected_count"] = status.rejected_count;
  return j;
}

ordered_json local_mcp_status_to_json(const LocalMcpStatus& status) {
  ordered_json j = ordered_json::object();
  j["enabled"] = status.enabled;
  j["running"] = status.running;
  j["endpoint"] = status.endpoint;
  j["port"] = status.port;
  j["exe_path"] = status.exe_path;
  // The key is written even without an error, with null as its value, so a reader finds the same
  // members each time.
  j["last_error"] = status.last_error ? ordered_json(*status.last_error) : ordered_json(nullptr);
  return j;
}

std::uint64_t count_bridge_files(const std::filesystem::path& bridge_dir, std::string_view sub_folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // With ec passed in, a missing or unreadable folder is reported through it instead of by an
  // exception, which would cost the whole snapshot.
  fs::directory_iterator it(bridge_dir / fs::path(std::string(sub_folder)), ec);
  if (ec) return 0;
  std::uint64_t count = 0;
  // If a step through the folder fails, the loop ends and the files counted so far are returned,
  // so the number can then be too low.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    // status() follows links: a link to a file counts, a dangling one does not.
    if (fs::is_regular_file(it->path(), kind_ec) && !kind_ec) ++count;
  }
  return count;
}

std::string executable_path_text() {
  std::optional<std::filesystem::path> path = executable_path();
  // An empty path is treated like no path at all.
  if (!path || path->empty()) return "mokuren_ai_client.exe";
  return to_valid_utf8(path->string());
}

}  // namespace mokuren
