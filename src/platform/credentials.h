#pragma once
// The credential store: generic credentials found by their target name, each
// holding a user name, a comment and the secret as raw bytes. Backends:
// linux/credentials_libsecret.cpp (the desktop's secret service) and
// credentials_memory.cpp (in memory, for tests). Calls are synchronous and may
// block on the store; never make them on the UI thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mokuren {

struct GenericCredential {
  std::string target_name;
  std::string user_name;
  std::string comment;
  std::vector<std::uint8_t> blob;

  bool operator==(const GenericCredential&) const = default;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Succeeds when the store can be used at all (for example the service is
  // reachable); the error is the store's own text.
  virtual Status open() = 0;
  // The credential of that target name, or nullopt when there is none.
  virtual Result<std::optional<GenericCredential>> read(std::string_view target_name) = 0;
  // Creates the credential or replaces the one of the same target name.
  virtual Status write(const GenericCredential& credential) = 0;
  // Removes it; removing one that does not exist succeeds.
  virtual Status remove(std::string_view target_name) = 0;
};

// The system's own store (on Linux the desktop's secret service, libsecret).
std::shared_ptr<CredentialStore> make_system_credential_store();
// A store in memory, empty at first.
std::shared_ptr<CredentialStore> make_memory_credential_store();

// The process-wide store: the system store unless a test swapped it.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the process-wide store; nullptr restores the default.
void set_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace mokuren
