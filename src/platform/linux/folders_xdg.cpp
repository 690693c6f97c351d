// Known folders after the XDG base and user directory conventions.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/folders.h"

namespace mokuren {
namespace {

// A variable set to the empty string counts as unset, which also lets config_home read the first
// character without a check.
std::optional<std::string> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> config_home() {
  // A relative XDG_CONFIG_HOME is invalid by the convention and ignored.
  if (auto dir = env_path("XDG_CONFIG_HOME"); dir && (*dir)[0] == '/') return std::filesystem::path(*dir);
  auto home = user_profile_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

// The value of one `XDG_..._DIR="..."` line: "$HOME" may start it, a backslash
// escapes the next character; anything else than an absolute path is ignored.
std::optional<std::filesystem::path> parse_user_dir_value(std::string_view rest) {
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  rest.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // The escaped character is taken as it is, so \" adds a quote instead of ending the value. A
    // lone backslash at the very end is kept as an ordinary character.
    if (c == '\\' && i + 1 < rest.size()) {
      value.push_back(rest[++i]);
    } else if (c == '"') {
      closed = true;
      break;
    } else {
      value.push_back(c);
    }
  }
  // A line cut off before its closing quote is rejected, not used as a shortened path.
  if (!closed) return std::nullopt;
  // "$HOME" must be the whole first component: "$HOME" and "$HOME/Docs" match, while "$HOMEX/Docs"
  // has 'X' at index 5 and does not.
  if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
    auto home = user_profile_dir();
    if (!home) return std::nullopt;
    // For "$HOME/Docs" the tail is "/Docs". Its leading slashes have to go, because joining a path
    // with an absolute one discards the left side.
    std::string tail = value.substr(5);
    while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
    return tail.empty() ? *home : *home / tail;
  }
  if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() { return config_home(); }

// Returns nullopt when the file is missing or has no usable entry; no default folder is made up
// here.
std::optional<std::filesystem::path> documents_dir() {
  auto config = config_home();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::optional<std::filesystem::path> found;
  std::string line;
  static constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  while (std::getline(in, line)) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    // Comment lines and the other XDG_ keys fail this prefix test.
    if (view.substr(0, kKey.size()) != kKey) continue;
    view.remove_prefix(kKey.size());
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    // Requiring '=' next rejects longer keys: XDG_DOCUMENTS_DIR_OLD passes the prefix test but
    // continues with '_'.
    if (view.empty() || view.front() != '=') continue;
    view.remove_prefix(1);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    // An unusable later entry leaves an earlier good one standing.
    if (auto dir = parse_user_dir_value(view)) found = std::move(dir);  // the last entry wins
  }
  return found;
}

std::optional<std::filesystem::path> user_profile_dir() {
  auto home = env_path("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home);
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  // The kernel keeps this link pointing at the running binary, so neither argv[0] nor the working
  // directory matters.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace mokuren
