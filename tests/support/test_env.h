#pragma once
// Paths of the build and source trees as seen from tests.
#include <filesystem>

namespace mokuren::test {

std::filesystem::path source_dir();      // tests/
std::filesystem::path binary_dir();      // build/tests/
std::filesystem::path executable_path(); // the built program
// A fresh empty folder under the build tree, unique per call.
std::filesystem::path fresh_temp_dir(const char* tag);

}  // namespace mokuren::test
