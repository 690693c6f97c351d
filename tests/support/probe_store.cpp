#include "support/probe_store.h"

namespace mokuren::test {

Status ProbeStore::open() {
  ++opens;
  if (fail_open) return fail("bus unavailable");
  return inner_->open();
}

Result<std::optional<GenericCredential>> ProbeStore::read(std::string_view target_name) {
  ++reads;
  if (fail_io) return fail("read refused");
  return inner_->read(target_name);
}

Status ProbeStore::write(const GenericCredential& credential) {
  writes.push_back(credential.target_name);
  if (fail_io || credential.target_name == fail_writes_to) return fail("write refused");
  return inner_->write(credential);
}

Status ProbeStore::remove(std::string_view target_name) {
  ++removes;
  if (fail_io) return fail("delete refused");
  return inner_->remove(target_name);
}

}  // namespace mokuren::test
