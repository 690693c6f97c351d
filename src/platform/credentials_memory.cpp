/*
 * Keeps credentials in a map keyed by target name, so they last only as long as the store object.
 * One mutex guards the map, and read hands out a copy that later writes do not touch.
 */
#include <map>
#include <mutex>

#include "platform/credentials.h"

namespace mokuren {
namespace {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Status open() override { return success(); }

  Result<std::optional<GenericCredential>> read(std::string_view target_name) override {
    std::lock_guard g(m_);
    auto it = entries_.find(std::string(target_name));
    if (it == entries_.end()) return std::optional<GenericCredential>{};
    return std::optional<GenericCredential>{it->second};
  }

  Status write(const GenericCredential& credential) override {
    std::lock_guard g(m_);
    // Adds the entry or overwrites all its fields, so two writes for "a" leave one entry holding
    // the second.
    entries_[credential.target_name] = credential;
    return success();
  }

  Status remove(std::string_view target_name) override {
    std::lock_guard g(m_);
    entries_.erase(std::string(target_name));
    return success();
  }

 private:
  std::mutex m_;
  std::map<std::string, GenericCredential> entries_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_memory_credential_store() {
  return std::make_shared<MemoryCredentialStore>();
}

}  // namespace mokuren
