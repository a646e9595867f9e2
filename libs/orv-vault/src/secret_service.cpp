// The wrapping key as one item of the Secret Service, through libsecret. The
// key's 32 raw bytes are stored as a binary secret value.
//
// Nothing here unlocks or creates a collection: either would open the
// desktop's password prompt, which takes the keyboard from whatever the user
// is doing. A locked keyring, or no default keyring to store into, is a
// failure, and the store then counts as unavailable.
#include <libsecret/secret.h>

#include <memory>

#include "orv_vault/os.hpp"

namespace orv_vault::os {
namespace {

// With SECRET_SCHEMA_NONE the schema name takes part in matching along with the attributes, so
// renaming it would hide items stored before. The struct is static because callers keep using the
// returned pointer.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.varnhelm.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

// Each GLib type here has its own release function, so each gets its own deleter. unique_ptr skips
// the deleter for a null pointer, which is why none of them tests for it.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// Owns the list and one reference to each item in it. An item that has to outlive the list needs a
// reference of its own, and the struct must not be copied, or both copies would release the same
// items.
struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Takes over the error and frees it, so a caller must not touch it afterwards. Null is allowed and
// gives "keyring: unknown error".
std::string keyring_error(GError* error) {
  const std::unique_ptr<GError, ErrorFree> owned(error);
  return std::string("keyring: ") + (error != nullptr ? error->message : "unknown error");
}

std::expected<std::unique_ptr<SecretService, ObjectUnref>, std::string> service() {
  GError* error = nullptr;
  std::unique_ptr<SecretService, ObjectUnref> svc(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  // A missing service without an error is a failure too, which keyring_error() can word.
  if (error != nullptr || !svc) return std::unexpected(keyring_error(error));
  return svc;
}

// The program's item: the first unlocked match, else a locked one (whose
// secret is not loaded), else none.
std::expected<std::unique_ptr<SecretItem, ObjectUnref>, std::string> find_item(SecretService* svc,
                                                                              const std::string& service_name,
                                                                              const std::string& user) {
  const std::unique_ptr<GHashTable, TableUnref> attributes(
      secret_attributes_build(schema(), "service", service_name.c_str(), "username", user.c_str(), nullptr));
  GError* error = nullptr;
  // SECRET_SEARCH_ALL is needed because the search otherwise stops at one match, and a locked item
  // could then hide an unlocked one. Loading the secrets here lets get() read the value without a
  // further request. The unlock flag is left out on purpose, as it could open a prompt.
  ItemList found{secret_service_search_sync(svc, schema(), attributes.get(),
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &error)};
  if (error != nullptr) return std::unexpected(keyring_error(error));
  // Starting from the first match means that a locked item is still returned when no unlocked one
  // turns up. With no match this stays null.
  GList* chosen = found.items;
  for (GList* l = found.items; l != nullptr; l = l->next) {
    if (!secret_item_get_locked(static_cast<SecretItem*>(l->data))) {
      chosen = l;
      break;
    }
  }
  // An empty pointer in a successful result means that there is no such item, which callers must
  // tell apart from an error.
  if (chosen == nullptr) return std::unique_ptr<SecretItem, ObjectUnref>();
  // The list drops its references on return, so the chosen item gets one more for the caller.
  return std::unique_ptr<SecretItem, ObjectUnref>(static_cast<SecretItem*>(g_object_ref(chosen->data)));
}

// The default collection when it exists and is unlocked.
std::expected<std::unique_ptr<SecretCollection, ObjectUnref>, std::string> writable_default(SecretService* svc) {
  GError* error = nullptr;
  std::unique_ptr<SecretCollection, ObjectUnref> collection(
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  // A missing default collection comes back as null without an error, so the two cases are tested
  // one after the other.
  if (error != nullptr) return std::unexpected(keyring_error(error));
  if (!collection) return std::unexpected(std::string("keyring: there is no default keyring"));
  if (secret_collection_get_locked(collection.get())) {
    return std::unexpected(std::string("keyring: the default keyring is locked"));
  }
  return collection;
}

constexpr std::string_view kLocked = "keyring: the keyring that holds the key is locked";

}  // namespace

std::unique_ptr<SystemKeyring> SystemKeyring::with_names(std::string service, std::string user) {
  return std::unique_ptr<SystemKeyring>(new SystemKeyring(std::move(service), std::move(user)));
}

std::string SystemKeyring::label() const { return "secret_service"; }

// Has three outcomes that callers rely on: an error when the keyring cannot be used, an empty
// optional when it can but holds no key, and otherwise the key. FallbackBackend moves on to its
// second keyring only for the empty one.
std::expected<std::optional<SecretBytes>, std::string> SystemKeyring::get() const {
  auto svc = service();
  if (!svc) return std::unexpected(std::move(svc.error()));
  auto item = find_item(svc->get(), service_, user_);
  if (!item) return std::unexpected(std::move(item.error()));
  if (!*item) {
    // Nothing stored yet: usable only when a first key could be stored.
    if (auto target = writable_default(svc->get()); !target) return std::unexpected(std::move(target.error()));
    return std::optional<SecretBytes>();
  }
  // Tested before the secret is read, so that the message names the lock and not a missing secret.
  if (secret_item_get_locked(item->get())) return std::unexpected(std::string(kLocked));
  const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item->get()));
  if (!value) return std::unexpected(std::string("keyring: the item has no secret"));
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Built with an explicit length because raw key bytes may contain zeros, which would cut a C
  // string short.
  return std::optional<SecretBytes>(SecretBytes(std::string_view(bytes, length)));
}

std::expected<void, std::string> SystemKeyring::set(std::span<const std::uint8_t> secret) const {
  auto svc = service();
  if (!svc) return std::unexpected(std::move(svc.error()));
  // libsecret copies the bytes into the value, so the span only has to last for this call.
  const std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                       static_cast<gssize>(secret.size()), "application/octet-stream"));
  auto item = find_item(svc->get(), service_, user_);
  if (!item) return std::unexpected(std::move(item.error()));
  GError* error = nullptr;
  // An existing item is changed where it is, so it keeps its collection, and the state of the
  // default keyring does not matter.
  if (*item) {
    if (secret_item_get_locked(item->get())) return std::unexpected(std::string(kLocked));
    if (!secret_item_set_secret_sync(item->get(), value.get(), nullptr, &error)) {
      return std::unexpected(keyring_error(error));
    }
    return {};
  }
  auto collection = writable_default(svc->get());
  if (!collection) return std::unexpected(std::move(collection.error()));
  // These must be the same attributes that find_item() searches for, or the next get() would not
  // find the new item.
  const std::unique_ptr<GHashTable, TableUnref> attributes(
      secret_attributes_build(schema(), "service", service_.c_str(), "username", user_.c_str(), nullptr));
  // The label is what keyring tools display; lookups go by the attributes.
  const std::string label = service_ + " " + user_;
  // Should a matching item have appeared since the search, SECRET_ITEM_CREATE_REPLACE overwrites
  // it and adds no second one.
  const std::unique_ptr<SecretItem, ObjectUnref> created(
      secret_item_create_sync(collection->get(), schema(), attributes.get(), label.c_str(), value.get(),
                              SECRET_ITEM_CREATE_REPLACE, nullptr, &error));
  if (error != nullptr || !created) return std::unexpected(keyring_error(error));
  return {};
}

}  // namespace orv_vault::os
