#pragma once
// Paths of the build and source trees as seen from tests.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mokuren::test {

std::filesystem::path source_dir();      // tests/
std::filesystem::path binary_dir();      // build/tests/
std::filesystem::path executable_path(); // the built program
// A fresh empty folder under the build tree, unique per call.
std::filesystem::path fresh_temp_dir(const char* tag);

// The base64 of the SHA-256 of the bytes, as a Content-Security-Policy hash.
std::string base64_sha256(std::string_view data);

// Sets or unsets environment variables for one test and restores them after.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();
  void set(const char* name, const char* value);  // nullptr unsets

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace mokuren::test
