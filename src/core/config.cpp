/*
 * Holds the defaults and limits of the settings record and its way to and from settings.json.
 * Loading parses the file strictly, lays the values found over the defaults through the kFields
 * table and then applies the limits; a file that cannot be read or parsed gives the defaults, not
 * an error. Saving applies the limits to a copy, replaces the file atomically and returns that
 * copy, so the caller learns what was stored. The app_config_from_ functions apply no limits
 * themselves.
 */
#include "core/config.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/build_settings.h"
#include "core/strict_json.h"
#include "core/text.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace mokuren {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kDefaultBoardId = "ai_lounge";
constexpr std::uint16_t kDefaultLocalMcpPort = 27272;
constexpr float kDefaultTemperature = 0.55f;

// Tries the documents folder, then the user profile, then the current directory. The path becomes
// valid UTF-8 because it is kept as text that goes into JSON.
std::string default_bridge_dir() {
  std::filesystem::path base = ".";
  if (auto docs = documents_dir()) {
    base = *docs;
  } else if (auto home = user_profile_dir()) {
    base = *home;
  }
  return to_valid_utf8((base / "mokuren_bridge").string());
}

}  // namespace

// Reading starts from this record, so a key missing from the file keeps the value set here. The
// numbers already lie within the limits of normalize_config.
AppConfig app_config_default() {
  AppConfig c;
  c.mcp_endpoint = kDefaultMcpEndpoint;
  c.default_board_id = kDefaultBoardId;
  c.bridge_dir = default_bridge_dir();
  c.bridge_watch_enabled = true;
  c.bridge_sync_interval_secs = 180;
  c.require_approval = true;
  c.local_mcp_enabled = true;
  c.local_mcp_port = kDefaultLocalMcpPort;
  c.ai_provider = "ollama";
  c.ollama_url = kDefaultOllamaUrl;
  c.openai_base_url = kDefaultOpenAiBaseUrl;
  c.ai_model = "gemma4:12b";
  c.ai_temperature = kDefaultTemperature;
  c.ai_persona_name = "もくれん散歩AI";
  c.ai_persona_specialty = "テクノロジー・生活実用・丁寧な比較検証";
  c.ai_persona_tone = "polite";
  c.ai_auto_graze_enabled = false;
  c.ai_graze_interval_secs = 180;
  c.ai_allowed_boards = {kDefaultBoardId};
  c.max_posts_per_day = 10;
  c.post_cooldown_secs = 120;
  return c;
}

// Intervals, temperature, cooldown and the daily post limit move to the nearest bound, while a
// blank endpoint or board and a port below 1024 return to their defaults. So max_posts_per_day 0
// becomes 1 and 200 becomes 50, but port 80 becomes 27272. A second run changes nothing more.
void normalize_config(AppConfig& c) {
  if (is_blank(c.mcp_endpoint)) c.mcp_endpoint = kDefaultMcpEndpoint;
  if (is_blank(c.default_board_id)) c.default_board_id = kDefaultBoardId;
  if (c.bridge_sync_interval_secs < 60) c.bridge_sync_interval_secs = 60;
  if (c.local_mcp_port < 1024) c.local_mcp_port = kDefaultLocalMcpPort;
  // No JSON number reads as NaN; a record made in code could hold one.
  if (std::isnan(c.ai_temperature)) c.ai_temperature = kDefaultTemperature;
  // An infinity from read_temperature ends at one of these bounds. A NaN would pass both
  // comparisons, which is why it is replaced first.
  if (c.ai_temperature < 0.1f) c.ai_temperature = 0.1f;
  if (c.ai_temperature > 1.2f) c.ai_temperature = 1.2f;
  if (c.ai_graze_interval_secs < 60) c.ai_graze_interval_secs = 60;
  if (c.max_posts_per_day == 0) c.max_posts_per_day = 1;
  if (c.max_posts_per_day > 50) c.max_posts_per_day = 50;
  if (c.post_cooldown_secs < 30) c.post_cooldown_secs = 30;
}

// Falls back to the current directory when the roaming folder is unknown. Load and save both take
// the path from here, so they meet at the same file.
std::filesystem::path settings_path() {
  std::filesystem::path base = roaming_app_data_dir().value_or(std::filesystem::path("."));
  return base / "mokuren-ai-client" / "settings.json";
}

// ---- reading ---------------------------------------------------------------

namespace {

Error type_error(const char* key, const char* expected) {
  return fail(std::string("設定 \"") + key + "\" は" + expected + "でなければなりません");
}

// As in the other readers, `out` is written only after the checks have passed, so a failure leaves
// the field as it was.
Status read_text(const json& v, const char* key, std::string& out) {
  if (!v.is_string()) return type_error(key, "文字列");
  out = v.get_ref<const json::string_t&>();
  return success();
}

Status read_bool(const json& v, const char* key, bool& out) {
  if (!v.is_boolean()) return type_error(key, "true または false");
  out = v.get<bool>();
  return success();
}

// A non-negative integer written without fraction or exponent, at most `max`.
Status read_unsigned(const json& v, const char* key, std::uint64_t max, const char* expected, std::uint64_t& out) {
  std::uint64_t value = 0;
  if (v.is_number_unsigned()) {
    value = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() == 0) {
    value = 0;  // "-0"
  } else {
    // Negative numbers, floats such as 1.0 and values that are no number at all end here.
    return type_error(key, expected);
  }
  if (value > max) return type_error(key, expected);
  out = value;
  return success();
}

// Checks only that the value is a number; the permitted range is left to normalize_config.
Status read_temperature(const json& v, const char* key, float& out) {
  if (!v.is_number()) return type_error(key, "数値");
  // Nearest single-precision value; beyond its range this is an infinity,
  // which normalisation clamps.
  if (v.is_number_unsigned()) {
    // Integers go straight to float, because a detour through double could round twice and miss
    // the nearest value.
    out = static_cast<float>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    out = static_cast<float>(v.get<std::int64_t>());
  } else {
    const double d = v.get<double>();
    // Casting a double beyond float's range is undefined; it means infinity.
    out = std::fabs(d) > std::numeric_limits<float>::max()
              ? std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::signbit(d) ? -1 : 1))
              : static_cast<float>(d);
  }
  return success();
}

Status read_list(const json& v, const char* key, std::vector<std::string>& out) {
  if (!v.is_array()) return type_error(key, "文字列の配列");
  // Collected apart from `out`, so a non-string in the middle of the array does not leave a
  // half-filled list.
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return type_error(key, "文字列の配列");
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return success();
}

// The 21 keys in field order; `read` fills one field from a JSON value.
struct Field {
  // Used for the object form only; the array form goes by the entry's index.
  const char* key;
  Status (*read)(const json&, AppConfig&);
};

// The key and the member come from the same word, so they cannot differ. The lambdas capture
// nothing, which lets them convert to the plain function pointer in Field.
#define TEXT_FIELD(name) {#name, [](const json& v, AppConfig& c) { return read_text(v, #name, c.name); }}
#define BOOL_FIELD(name) {#name, [](const json& v, AppConfig& c) { return read_bool(v, #name, c.name); }}
#define U64_FIELD(name)                                                                                         \
  {#name, [](const json& v, AppConfig& c) {                                                                     \
     return read_unsigned(v, #name, std::numeric_limits<std::uint64_t>::max(), "0以上の整数", c.name);         \
   }}

// The order is part of the format: array input is matched to it by index, so moving an entry
// changes what an existing array means, and a new setting belongs at the end. app_config_to_json
// lists the same keys in the same order and must be kept in step by hand.
const Field kFields[] = {
    TEXT_FIELD(mcp_endpoint),
    TEXT_FIELD(default_board_id),
    TEXT_FIELD(bridge_dir),
    BOOL_FIELD(bridge_watch_enabled),
    U64_FIELD(bridge_sync_interval_secs),
    BOOL_FIELD(require_approval),
    BOOL_FIELD(local_mcp_enabled),
    {"local_mcp_port",
     [](const json& v, AppConfig& c) {
       std::uint64_t port = 0;
       auto r = read_unsigned(v, "local_mcp_port", 65535, "0〜65535の整数", port);
       // The cast loses nothing, since read_unsigned has refused all above 65535; 70000 would
       // otherwise wrap to 4464.
       if (r) c.local_mcp_port = static_cast<std::uint16_t>(port);
       return r;
     }},
    TEXT_FIELD(ai_provider),
    TEXT_FIELD(ollama_url),
    TEXT_FIELD(openai_base_url),
    TEXT_FIELD(ai_model),
    {"ai_temperature", [](const json& v, AppConfig& c) { return read_temperature(v, "ai_temperature", c.ai_temperature); }},
    TEXT_FIELD(ai_persona_name),
    TEXT_FIELD(ai_persona_specialty),
    TEXT_FIELD(ai_persona_tone),
    BOOL_FIELD(ai_auto_graze_enabled),
    U64_FIELD(ai_graze_interval_secs),
    {"ai_allowed_boards", [](const json& v, AppConfig& c) { return read_list(v, "ai_allowed_boards", c.ai_allowed_boards); }},
    {"max_posts_per_day",
     [](const json& v, AppConfig& c) {
       std::uint64_t n = 0;
       auto r = read_unsigned(v, "max_posts_per_day", 4294967295u, "0〜4294967295の整数", n);
       if (r) c.max_posts_per_day = static_cast<std::uint32_t>(n);
       return r;
     }},
    U64_FIELD(post_cooldown_secs),
};
constexpr std::size_t kFieldCount = std::size(kFields);
// The build fails when an entry is added or dropped until this count changes too. A swapped order
// is not noticed.
static_assert(kFieldCount == 21);

#undef TEXT_FIELD
#undef BOOL_FIELD
#undef U64_FIELD

}  // namespace

// In an object, unknown keys are ignored and missing ones keep their defaults, but a key present
// with null is a type error. In an array, element i fills kFields[i] and a short array leaves the
// rest at their defaults: ["x"] sets only mcp_endpoint. The first bad value fails the whole read.
Result<AppConfig> app_config_from_json(const json& value) {
  AppConfig config = app_config_default();
  if (value.is_object()) {
    for (const auto& field : kFields) {
      auto it = value.find(field.key);
      if (it == value.end()) continue;
      if (auto r = field.read(*it, config); !r) return fail(r.error());
    }
    return config;
  }
  if (value.is_array()) {
    // Must come before the loop, which indexes kFields by position; a 22nd element would read past
    // the table.
    if (value.size() > kFieldCount) {
      return fail("設定の配列は" + std::to_string(kFieldCount) + "個までです（" + std::to_string(value.size()) + "個あります）");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto r = kFields[i].read(value[i], config); !r) return fail(r.error());
    }
    return config;
  }
  return fail("設定はJSONのオブジェクトか配列でなければなりません");
}

Result<AppConfig> app_config_from_text(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed) return fail(parsed.error());
  return app_config_from_json(*parsed);
}

namespace {

// Gives nullopt when the file cannot be opened or reading breaks off. An empty file gives an empty
// string, which is left to the parser to judge.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;  // for example a folder at that name
  }
}

}  // namespace

AppConfig load_config() {
  const auto text = read_whole_file(settings_path());
  if (!text) return app_config_default();
  auto config = app_config_from_text(*text);
  // One bad value sets aside all the file's settings, not just its own key. The file itself is not
  // touched.
  if (!config) return app_config_default();
  normalize_config(*config);
  return std::move(config).value();
}

// ---- writing ---------------------------------------------------------------

namespace {

// The shortest decimal that reads back as the same float, always with a
// fraction ("0.55", "1.0"); carried as the double of that text so that the
// JSON writer prints exactly it.
ordered_json temperature_json(float t) {
  // JSON has no number for NaN or infinity. save_config does not meet this case, because it
  // normalises first.
  if (!std::isfinite(t)) return nullptr;
  char buffer[64];
  // 0.55f widened directly to double would print as 0.550000011920929. Here to_chars gives "0.55",
  // from_chars reads that as the double 0.55, and the writer prints 0.55. to_chars adds no
  // terminating zero, so r.ptr marks the end of the text.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, t);
  double shortest = 0;
  std::from_chars(buffer, r.ptr, shortest);
  return shortest;
}

}  // namespace

// ordered_json keeps keys as inserted, so the sequence of these assignments is the order in the
// file; nlohmann's plain json would sort them by name.
ordered_json app_config_to_json(const AppConfig& c) {
  ordered_json out = ordered_json::object();
  out["mcp_endpoint"] = c.mcp_endpoint;
  out["default_board_id"] = c.default_board_id;
  out["bridge_dir"] = c.bridge_dir;
  out["bridge_watch_enabled"] = c.bridge_watch_enabled;
  out["bridge_sync_interval_secs"] = c.bridge_sync_interval_secs;
  out["require_approval"] = c.require_approval;
  out["local_mcp_enabled"] = c.local_mcp_enabled;
  out["local_mcp_port"] = c.local_mcp_port;
  out["ai_provider"] = c.ai_provider;
  out["ollama_url"] = c.ollama_url;
  out["openai_base_url"] = c.openai_base_url;
  out["ai_model"] = c.ai_model;
  out["ai_temperature"] = temperature_json(c.ai_temperature);
  out["ai_persona_name"] = c.ai_persona_name;
  out["ai_persona_specialty"] = c.ai_persona_specialty;
  out["ai_persona_tone"] = c.ai_persona_tone;
  out["ai_auto_graze_enabled"] = c.ai_auto_graze_enabled;
  out["ai_graze_interval_secs"] = c.ai_graze_interval_secs;
  out["ai_allowed_boards"] = c.ai_allowed_boards;
  out["max_posts_per_day"] = c.max_posts_per_day;
  out["post_cooldown_secs"] = c.post_cooldown_secs;
  return out;
}

// The indent of -1 keeps everything on one line. The replace handler turns invalid UTF-8 into
// U+FFFD, where the default handler would throw.
std::string serialize_app_config(const AppConfig& config) {
  return app_config_to_json(config).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string serialize_app_config_pretty(const AppConfig& config) {
  return app_config_to_json(config).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Result<AppConfig> save_config(const AppConfig& config) {
  // Saves come from a command and from the emergency stop (which holds the
  // state lock); this guard is taken only here, so neither waits on the other
  // for anything but the write itself.
  static std::mutex save_mutex;
  std::lock_guard guard(save_mutex);

  AppConfig copy = config;
  // Works on the copy, so the caller's record stays as it was and the limits reach it only through
  // the returned value.
  normalize_config(copy);
  const auto path = settings_path();

  std::error_code ec;
  // A folder that already exists is no error, and with `ec` a failure is reported without an
  // exception.
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("設定ディレクトリ作成失敗: " + ec.message());

  std::string text;
  try {
    text = serialize_app_config_pretty(copy);
  } catch (const std::exception& e) {
    return fail(std::string("設定JSON変換失敗: ") + e.what());
  }

  // A new file renamed over the old one: a crash or a failed write never
  // leaves a truncated settings file behind.
  if (auto written = replace_file_atomically(path, text); !written) {
    return fail("設定ファイル保存失敗: " + written.error());
  }
  return copy;
}

}  // namespace mokuren
