#pragma once
// Creating a file that must not exist yet: never opens an existing file and
// never follows a link at that name. Linux backend: linux/exclusive_file_posix.cpp.
#include <cstdio>
#include <filesystem>

namespace mokuren {

// Opened for binary writing, or nullptr with errno set.
std::FILE* create_new_file(const std::filesystem::path& path);

}  // namespace mokuren
