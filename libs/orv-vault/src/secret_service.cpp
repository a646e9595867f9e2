// The wrapping key as one item of the Secret Service, through libsecret. The
// key's 32 raw bytes are stored as a binary secret value.
#include <libsecret/secret.h>

#include <memory>

#include "orv_vault/os.hpp"

namespace orv_vault::os {
namespace {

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

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};

std::string keyring_error(GError* error) {
  const std::unique_ptr<GError, ErrorFree> owned(error);
  return std::string("keyring: ") + (error != nullptr ? error->message : "unknown error");
}

}  // namespace

std::unique_ptr<SystemKeyring> SystemKeyring::with_names(std::string service, std::string user) {
  return std::unique_ptr<SystemKeyring>(new SystemKeyring(std::move(service), std::move(user)));
}

std::string SystemKeyring::label() const { return "secret_service"; }

std::expected<std::optional<SecretBytes>, std::string> SystemKeyring::get() const {
  GError* error = nullptr;
  const std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      schema(), nullptr, &error, "service", service_.c_str(), "username", user_.c_str(), nullptr));
  if (error != nullptr) return std::unexpected(keyring_error(error));
  if (!value) return std::optional<SecretBytes>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::optional<SecretBytes>(SecretBytes(std::string_view(bytes, length)));
}

std::expected<void, std::string> SystemKeyring::set(std::span<const std::uint8_t> secret) const {
  const std::unique_ptr<SecretValue, ValueUnref> value(
      secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                       static_cast<gssize>(secret.size()), "application/octet-stream"));
  const std::string label = service_ + " " + user_;
  GError* error = nullptr;
  const gboolean ok = secret_password_store_binary_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error, "service",
      service_.c_str(), "username", user_.c_str(), nullptr);
  if (error != nullptr || !ok) return std::unexpected(keyring_error(error));
  return {};
}

}  // namespace orv_vault::os
