#pragma once
// Replacing a file's whole content so that readers and crashes see either the
// old content or the new, never a mix or a truncated file. Linux backend:
// linux/atomic_file_posix.cpp.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mokuren {

// Writes `bytes` to a new hidden file in the target's folder (its name begins
// with "."), flushes it to disk and renames it over `target`. On failure the
// temporary file is removed and the error is the system's own text.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace mokuren
