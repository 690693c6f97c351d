// Generic credentials in the desktop's secret service. One item per target
// name, found by its attribute "target" and also carrying "user" and
// "comment"; the label is the target name (what the keyring manager lists) and
// the secret value holds the blob's bytes unchanged.
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/credentials.h"

namespace mokuren {
namespace {

// The schema is static because callers keep using the pointer after the return. Its name takes
// part in matching, so changing it would hide the credentials already stored.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "app.mokuren.aiclient.GenericCredential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// Releases the list nodes and the reference held on each item. An empty GList is a null pointer,
// for which unique_ptr never calls this.
struct ItemListDeleter {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

// The fallback covers both a missing error and an error without a message.
std::string error_text(const ErrorPtr& error, const char* fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// Builds the attribute set for a lookup or a store. Without full it holds the target alone and so
// matches an item whatever its user and comment are; with full it describes one exact item.
HashTablePtr attributes(std::string_view target, const GenericCredential* full = nullptr) {
  // The table frees its keys and values with g_free, so both must be heap copies; inserting a
  // literal would make it free static memory.
  HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  // A string_view need not end in a zero byte, hence the copy by length.
  g_hash_table_insert(table.get(), g_strdup("target"), g_strndup(target.data(), target.size()));
  if (full) {
    g_hash_table_insert(table.get(), g_strdup("user"), g_strdup(full->user_name.c_str()));
    g_hash_table_insert(table.get(), g_strdup("comment"), g_strdup(full->comment.c_str()));
  }
  return table;
}

// Returns a copy, since the looked-up pointer dies with the table. An absent attribute and an
// empty one both give "".
std::string attribute(SecretItem* item, const char* name) {
  HashTablePtr attrs(secret_item_get_attributes(item));
  if (!attrs) return {};
  auto* v = static_cast<const char*>(g_hash_table_lookup(attrs.get(), name));
  return v ? std::string(v) : std::string();
}

// Each public call takes the mutex, obtains the service through connect and then works on items
// found by their attributes. No connection or item is kept in the object between calls.
class LibsecretCredentialStore final : public CredentialStore {
 public:
  Status open() override {
    std::lock_guard g(m_);
    auto service = connect();
    if (!service) return fail(service.error());
    return success();
  }

  Result<std::optional<GenericCredential>> read(std::string_view target_name) override {
    std::lock_guard g(m_);
    auto service = connect();
    if (!service) return fail(service.error());
    // The secrets are loaded together with the search, so secret_item_get_secret below needs no
    // further request.
    auto items = search(service->get(), target_name, true);
    if (!items) return fail(items.error());
    if (!items->get()) return std::optional<GenericCredential>{};
    // The first match is used. The pointer is borrowed from the list, so items must stay alive
    // until the end of the function.
    auto* item = static_cast<SecretItem*>(items->get()->data);
    ValuePtr value(secret_item_get_secret(item));
    // An item whose secret was not loaded yields null here; it is reported as an error, not as a
    // missing credential.
    if (!value) return fail("シークレットサービスの項目がロックされています");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    GenericCredential out;
    out.target_name = std::string(target_name);
    out.user_name = attribute(item, "user");
    out.comment = attribute(item, "comment");
    // The bytes belong to value and are copied by length, so zero bytes inside the blob survive.
    out.blob.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                    reinterpret_cast<const std::uint8_t*>(bytes) + length);
    return std::optional<GenericCredential>{std::move(out)};
  }

  // Stores the new item first and removes outdated ones afterwards, so a failed store leaves the
  // old credential in place.
  Status write(const GenericCredential& credential) override {
    std::lock_guard g(m_);
    auto service = connect();
    if (!service) return fail(service.error());
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(credential.blob.data()),
                                    static_cast<gssize>(credential.blob.size()), "application/octet-stream"));
    auto attrs = attributes(credential.target_name, &credential);
    GError* raw = nullptr;
    // An item with the same attributes is replaced by the service itself.
    const gboolean stored = secret_service_store_sync(service->get(), credential_schema(), attrs.get(),
                                                      SECRET_COLLECTION_DEFAULT, credential.target_name.c_str(),
                                                      value.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (!stored) return fail(error_text(error, "シークレットサービスへの保存に失敗しました"));
    // One credential per target name: drop items of that target saved with
    // other attributes.
    auto items = search(service->get(), credential.target_name, false);
    if (items) {
      for (GList* l = items->get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        // Storing replaces only an item whose attributes all match. Saving target "a" with user
        // "x" and then with user "y" would leave two items; this test picks out the "x" one and
        // spares the new one.
        if (attribute(item, "user") != credential.user_name || attribute(item, "comment") != credential.comment) {
          secret_item_delete_sync(item, nullptr, nullptr);
        }
      }
    }
    return success();
  }

  Status remove(std::string_view target_name) override {
    std::lock_guard g(m_);
    auto service = connect();
    if (!service) return fail(service.error());
    auto attrs = attributes(target_name);
    GError* raw = nullptr;
    // The call returns false both when nothing matched and when it failed, so the outcome is
    // judged by the error alone. With only the target given, items of that name go whatever their
    // user or comment.
    secret_service_clear_sync(service->get(), credential_schema(), attrs.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error) return fail(error_text(error, "シークレットサービスからの削除に失敗しました"));
    return success();  // nothing to remove is not an error
  }

 private:
  // Asks for an open session as well, which is needed to transfer secrets. The caller gets its own
  // reference to the service, released by ServicePtr.
  static Result<ServicePtr> connect() {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) return fail("シークレットサービスに接続できません: " + error_text(error, "不明なエラー"));
    return ServicePtr(service);
  }

  // An empty result is a success holding a null list, so callers test for an error first and for
  // null second.
  static Result<ItemListPtr> search(SecretService* service, std::string_view target_name, bool load_secrets) {
    auto attrs = attributes(target_name);
    // Without SECRET_SEARCH_ALL only one match would come back, and write could not find the
    // leftovers. SECRET_SEARCH_UNLOCK may prompt the user and block until answered.
    const auto flags = static_cast<SecretSearchFlags>(
        SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(service, credential_schema(), attrs.get(), flags, nullptr, &raw);
    ErrorPtr error(raw);
    if (error) {
      g_list_free_full(items, g_object_unref);
      return fail(error_text(error, "シークレットサービスの検索に失敗しました"));
    }
    return ItemListPtr(items);
  }

  // Held through a whole public call, so the store, search and delete steps of one write are not
  // mixed with another thread's call on this object.
  std::mutex m_;
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() {
  return std::make_shared<LibsecretCredentialStore>();
}

}  // namespace mokuren
