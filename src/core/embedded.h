#pragma once
// Files compiled into the executable at build time (page files, root certificates).
#include <cstddef>
#include <span>
#include <string_view>

namespace mokuren {

struct EmbeddedFile {
  std::string_view key;     // exact lookup key, e.g. "/index.html"
  std::string_view data;    // the file's bytes
  std::string_view sha256;  // base64 of the SHA-256 digest of data
};

// Finds a file by exact key; nullptr when absent.
const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view key);

}  // namespace mokuren
