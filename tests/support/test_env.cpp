#include "support/test_env.h"

#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>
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

std::string base64_sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char out[64] = {};
  int n = EVP_EncodeBlock(out, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n));
}

void ScopedEnv::set(const char* name, const char* value) {
  bool known = false;
  for (auto& s : saved_) known = known || s.first == name;
  if (!known) {
    const char* v = std::getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace mokuren::test
