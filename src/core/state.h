#pragma once
// The application state and the records that travel between the native side
// and the page. One SharedState per window-mode process.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/async_lock.h"
#include "core/config.h"

namespace mokuren {

class HttpClient;  // core/http_client.h

struct SafetyReport {
  bool ok = true;
  std::vector<std::string> blocked_reasons;
  std::vector<std::string> warnings;
};

struct Draft {
  std::string id;
  std::string origin;       // "manual", "local_ai", "muse_file", "local_mcp"
  std::string action_type;  // "create_post" or "create_thread"
  std::optional<std::string> board_id;
  std::optional<std::uint64_t> thread_id;
  std::optional<std::string> thread_title;
  std::optional<std::string> title;
  std::string body;
  std::optional<std::string> file_name;
  std::optional<std::string> source_path;
  SafetyReport safety;
  std::string created_at;  // local "%H:%M:%S"
};

struct LogEntry {
  std::string id;
  std::string timestamp;  // local "%H:%M:%S"
  std::string level;
  std::string category;
  std::string message;
  std::optional<std::string> url;
};

struct SecretsStatus {
  bool has_mcp_token = false;
  bool has_llm_api_key = false;
};

inline constexpr std::size_t kMaxLogEntries = 200;

// Sends under way (core/publishing.cpp), kept apart from Draft so that its
// JSON form stays exactly its fields.
struct SendsInFlight {
  std::set<std::string> draft_ids;  // queued drafts being approved
  std::uint32_t posts = 0;          // posts reserved against the limits
};

struct AppState {
  AppConfig config;
  bool emergency_stopped = false;
  std::uint32_t posts_sent_today = 0;
  std::string posts_sent_date;  // local "%Y-%m-%d"
  std::optional<std::int64_t> last_post_epoch_secs;
  std::vector<Draft> pending_drafts;  // newest first
  std::deque<LogEntry> logs;          // newest first, at most kMaxLogEntries
  std::set<std::string> queued_outbox_files;
  std::map<std::uint64_t, std::uint32_t> grazed_threads;
  bool local_mcp_running = false;
  std::uint16_t local_mcp_listen_port = 0;
  std::optional<std::string> local_mcp_last_error;
  SendsInFlight sends_in_flight;
};

struct SharedState {
  std::shared_ptr<HttpClient> mcp_http;     // board service, 30 s
  std::shared_ptr<HttpClient> browse_http;  // browsing, 6 s, no redirects
  std::shared_ptr<HttpClient> ai_http;      // language model, 180 s
  AsyncLock lock;                           // guards `inner`
  AppState inner;
};
using SharedStatePtr = std::shared_ptr<SharedState>;

// Puts the draft at the front of the queue. Call with the lock held.
void insert_pending_draft(AppState& state, Draft draft);

// Compact JSON forms, fields in declaration order, absent optionals as null.
nlohmann::ordered_json draft_to_json(const Draft& draft);
nlohmann::ordered_json safety_report_to_json(const SafetyReport& report);
nlohmann::ordered_json log_entry_to_json(const LogEntry& entry);
nlohmann::ordered_json secrets_status_to_json(const SecretsStatus& status);
nlohmann::ordered_json logs_to_json(const std::deque<LogEntry>& logs);
std::string serialize_draft(const Draft& draft);
std::string serialize_safety_report(const SafetyReport& report);
std::string serialize_secrets_status(const SecretsStatus& status);

// A log entry with a fresh id and the local time of day now.
LogEntry make_log_entry(std::string level, std::string category, std::string message,
                        std::optional<std::string> url = std::nullopt);
// The state at window-mode start-up: the loaded settings, today's date, an
// empty queue and a log holding only `startup_entry` (placed without an event).
AppState make_initial_app_state(AppConfig config, LogEntry startup_entry);

// Fresh UUID version 4, hyphenated lower case.
std::string new_uuid_v4();
// Local time texts.
std::string local_time_hms();            // "%H:%M:%S"
std::string local_date_ymd();            // "%Y-%m-%d"
std::string local_time_text(const char* strftime_format);

}  // namespace mokuren
