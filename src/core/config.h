#pragma once
// The owner's 21 settings (settings.json), defaults and normalisation.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace mokuren {

struct AppConfig {
  std::string mcp_endpoint;
  std::string default_board_id;
  std::string bridge_dir;
  bool bridge_watch_enabled = true;
  std::uint64_t bridge_sync_interval_secs = 180;
  bool require_approval = true;
  bool local_mcp_enabled = true;
  std::uint16_t local_mcp_port = 27272;
  std::string ai_provider;
  std::string ollama_url;
  std::string openai_base_url;
  std::string ai_model;
  float ai_temperature = 0.55f;
  std::string ai_persona_name;
  std::string ai_persona_specialty;
  std::string ai_persona_tone;
  bool ai_auto_graze_enabled = false;
  std::uint64_t ai_graze_interval_secs = 180;
  std::vector<std::string> ai_allowed_boards;
  std::uint32_t max_posts_per_day = 10;
  std::uint64_t post_cooldown_secs = 120;

  bool operator==(const AppConfig&) const = default;
};

AppConfig app_config_default();
void normalize_config(AppConfig& config);
std::filesystem::path settings_path();
AppConfig load_config();
Result<AppConfig> save_config(const AppConfig& config);

// Reading by the file's rules (object or positional form, strict types).
Result<AppConfig> app_config_from_text(std::string_view text);
Result<AppConfig> app_config_from_json(const nlohmann::json& value);
// The record as JSON, keys in field order; the temperature carried so that it
// prints as its shortest single-precision text (0.55, 1.0). For embedding
// (the snapshot's `config` member).
nlohmann::ordered_json app_config_to_json(const AppConfig& config);
// Compact JSON (keys in field order) and the pretty file form.
std::string serialize_app_config(const AppConfig& config);
std::string serialize_app_config_pretty(const AppConfig& config);

}  // namespace mokuren
