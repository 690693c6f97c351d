#include "support/test_env.h"

#include <atomic>
#include <string>
#include <unistd.h>

namespace mokuren::test {

std::filesystem::path source_dir() { return MOKUREN_TEST_SOURCE_DIR; }
std::filesystem::path binary_dir() { return MOKUREN_TEST_BINARY_DIR; }
std::filesystem::path executable_path() { return MOKUREN_EXECUTABLE; }

std::filesystem::path fresh_temp_dir(const char* tag) {
  static std::atomic<int> counter{0};
  auto dir = binary_dir() / "tmp" /
             (std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace mokuren::test
