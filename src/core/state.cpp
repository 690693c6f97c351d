/*
 * Creates the records of the application state and writes them as compact JSON. The *_to_json
 * functions build ordered values, with larger records calling the functions of the smaller ones
 * they contain, and the serialize_* functions send such a value through one shared writer. Log
 * entries and the initial state take their ids and times from the helpers at the end. Nothing here
 * takes the state's lock, so a caller that passes in part of a shared state must already hold it.
 */
#include "core/state.h"

#include <array>
#include <cstddef>
#include <ctime>
#include <utility>

#include "platform/system.h"

namespace mokuren {

using nlohmann::ordered_json;

void insert_pending_draft(AppState& state, Draft draft) {
  // Inserting at the front shifts the whole queue and invalidates references and iterators into
  // it, so don't hold on to a draft across this call.
  state.pending_drafts.insert(state.pending_drafts.begin(), std::move(draft));
}

LogEntry make_log_entry(std::string level, std::string category, std::string message,
                        std::optional<std::string> url) {
  LogEntry entry;
  entry.id = new_uuid_v4();
  entry.timestamp = local_time_hms();
  entry.level = std::move(level);
  entry.category = std::move(category);
  entry.message = std::move(message);
  entry.url = std::move(url);
  return entry;
}

AppState make_initial_app_state(AppConfig config, LogEntry startup_entry) {
  AppState state;
  // The port is copied before config is moved from on the next line; keep this order.
  state.local_mcp_listen_port = config.local_mcp_port;
  state.config = std::move(config);
  state.posts_sent_date = local_date_ymd();
  state.logs.push_back(std::move(startup_entry));
  return state;
}

namespace {

template <class T>
ordered_json optional_to_json(const std::optional<T>& value) {
  // An absent value still produces its key, with null, so a reader finds the same set of fields in
  // each record.
  if (!value) return nullptr;
  return ordered_json(*value);
}

// Records only hold valid UTF-8 in practice; should a stray byte slip in,
// it is written as U+FFFD rather than making the writer throw.
std::string dump_compact(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

ordered_json safety_report_to_json(const SafetyReport& report) {
  ordered_json out = ordered_json::object();
  out["ok"] = report.ok;
  out["blocked_reasons"] = report.blocked_reasons;
  out["warnings"] = report.warnings;
  return out;
}

ordered_json draft_to_json(const Draft& draft) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // fields in the output.
  ordered_json out = ordered_json::object();
  out["id"] = draft.id;
  out["origin"] = draft.origin;
  out["action_type"] = draft.action_type;
  out["board_id"] = optional_to_json(draft.board_id);
  out["thread_id"] = optional_to_json(draft.thread_id);
  out["thread_title"] = optional_to_json(draft.thread_title);
  out["title"] = optional_to_json(draft.title);
  out["body"] = draft.body;
  out["file_name"] = optional_to_json(draft.file_name);
  out["source_path"] = optional_to_json(draft.source_path);
  out["safety"] = safety_report_to_json(draft.safety);
  out["created_at"] = draft.created_at;
  return out;
}

ordered_json log_entry_to_json(const LogEntry& entry) {
  ordered_json out = ordered_json::object();
  out["id"] = entry.id;
  out["timestamp"] = entry.timestamp;
  out["level"] = entry.level;
  out["category"] = entry.category;
  out["message"] = entry.message;
  out["url"] = optional_to_json(entry.url);
  return out;
}

ordered_json secrets_status_to_json(const SecretsStatus& status) {
  ordered_json out = ordered_json::object();
  out["has_mcp_token"] = status.has_mcp_token;
  out["has_llm_api_key"] = status.has_llm_api_key;
  return out;
}

ordered_json logs_to_json(const std::deque<LogEntry>& logs) {
  ordered_json out = ordered_json::array();
  // get_ref throws if the value is not an array, so it relies on the line above having made it
  // one.
  out.get_ref<ordered_json::array_t&>().reserve(logs.size());
  for (const auto& entry : logs) out.push_back(log_entry_to_json(entry));
  return out;
}

std::string serialize_draft(const Draft& draft) { return dump_compact(draft_to_json(draft)); }
std::string serialize_safety_report(const SafetyReport& report) {
  return dump_compact(safety_report_to_json(report));
}
std::string serialize_secrets_status(const SecretsStatus& status) {
  return dump_compact(secrets_status_to_json(status));
}

std::string new_uuid_v4() {
  std::array<std::byte, 16> bytes;
  fill_secure_random(bytes);
  // Keeps the low four random bits and sets the high four: 0xAB becomes 0x4B, so the third group
  // starts with "4". The next line makes the fourth group start with 8, 9, a or b. The other 122
  // bits stay random.
  bytes[6] = (bytes[6] & std::byte{0x0f}) | std::byte{0x40};  // version 4
  bytes[8] = (bytes[8] & std::byte{0x3f}) | std::byte{0x80};  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    const auto b = std::to_integer<unsigned>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0f]);
  }
  return out;
}

std::string local_time_text(const char* strftime_format) {
  const std::tm now = local_broken_down_time(std::time(nullptr));
  char buffer[128];
  const std::size_t n = std::strftime(buffer, sizeof buffer, strftime_format, &now);
  // strftime returns 0 when the text does not fit in the buffer, whose content is then
  // unspecified; using n as the length turns that into an empty string.
  return std::string(buffer, n);
}

std::string local_time_hms() { return local_time_text("%H:%M:%S"); }
std::string local_date_ymd() { return local_time_text("%Y-%m-%d"); }

}  // namespace mokuren
