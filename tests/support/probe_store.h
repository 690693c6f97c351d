#pragma once
// A credential store wrapped to count the calls made on it, or to fail them on
// demand, so callers' handling of a store that is down or refuses is tested.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials.h"

namespace mokuren::test {

class ProbeStore final : public CredentialStore {
 public:
  explicit ProbeStore(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}
  Status open() override;
  Result<std::optional<GenericCredential>> read(std::string_view target_name) override;
  Status write(const GenericCredential& credential) override;
  Status remove(std::string_view target_name) override;

  int opens = 0, reads = 0, removes = 0;
  std::vector<std::string> writes;  // target names, in the order attempted
  bool fail_open = false;           // "bus unavailable"
  bool fail_io = false;             // every read, write and remove refused
  std::string fail_writes_to;       // refuse writes of this one target name only

 private:
  std::shared_ptr<CredentialStore> inner_;
};

}  // namespace mokuren::test
