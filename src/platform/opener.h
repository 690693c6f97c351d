#pragma once
// Hands a folder to the file manager or an address to the default browser,
// without a command interpreter. Linux backend: linux/opener_gio.cpp.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace mokuren {

Status open_folder_in_file_manager(const std::filesystem::path& folder);
Status open_url_in_browser(const std::string& url);

}  // namespace mokuren
