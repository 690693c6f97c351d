// The settings record as a command argument, read by the settings file's rules.
#include "app/dispatcher.h"

namespace mokuren {

Result<AppConfig> read_app_config_arg(const nlohmann::json& args, std::string_view command, std::string_view name) {
  const std::string missing = shell_argument_error_text(std::string(command), std::string(name));
  if (!args.is_object()) return fail(missing);
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return fail(missing);
  auto config = app_config_from_json(*it);
  if (!config) return fail(missing + ": " + config.error());
  return config;
}

}  // namespace mokuren
