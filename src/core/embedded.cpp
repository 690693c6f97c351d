/*
 * Linear scan by exact key; the result points into the caller's own table.
 */
#include "core/embedded.h"

namespace mokuren {

const EmbeddedFile* find_embedded(std::span<const EmbeddedFile> table, std::string_view key) {
  for (const auto& file : table)
    if (file.key == key) return &file;
  return nullptr;
}

}  // namespace mokuren
