#pragma once
// Known folders and the running executable's path. Linux backend:
// linux/folders_xdg.cpp (XDG base and user directories).
#include <filesystem>
#include <optional>

namespace mokuren {

// Roaming application data ($XDG_CONFIG_HOME, default ~/.config).
std::optional<std::filesystem::path> roaming_app_data_dir();
// Documents (XDG_DOCUMENTS_DIR of user-dirs.dirs, read afresh on every call).
std::optional<std::filesystem::path> documents_dir();
// The user profile ($HOME).
std::optional<std::filesystem::path> user_profile_dir();
// The running executable's full path.
std::optional<std::filesystem::path> executable_path();

}  // namespace mokuren
