/*
 * Keeps one credential store for the whole process behind a mutex, building the system store on
 * the first request and again after a null is set.
 */
#include "platform/credentials.h"

#include <mutex>

namespace mokuren {
namespace {

std::mutex g_current_mutex;
std::shared_ptr<CredentialStore> g_current;

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard g(g_current_mutex);
  if (!g_current) g_current = make_system_credential_store();
  return g_current;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard g(g_current_mutex);
  g_current = std::move(store);
}

}  // namespace mokuren
