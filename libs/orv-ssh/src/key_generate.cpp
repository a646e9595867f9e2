// New key pairs: OpenSSL makes the key from the system's secure random
// source, and it leaves through the same key form and OpenSSH writer as an
// imported key.
#include "orv_ssh/key_generate.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "evp_key.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "text.hpp"

namespace orv_ssh::keys::generate {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct Named {
  std::string_view name;
  KeyGenKind kind;
};
constexpr std::array<Named, 6> kKinds{{
    {"ed25519", KeyGenKind::Ed25519},
    {"rsa3072", KeyGenKind::Rsa3072},
    {"rsa4096", KeyGenKind::Rsa4096},
    {"ecdsa256", KeyGenKind::Ecdsa256},
    {"ecdsa384", KeyGenKind::Ecdsa384},
    {"ecdsa521", KeyGenKind::Ecdsa521},
}};

EVP_PKEY* make(KeyGenKind kind) {
  switch (kind) {
    case KeyGenKind::Rsa3072:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{3072});
    case KeyGenKind::Rsa4096:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{4096});
    case KeyGenKind::Ecdsa256:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    case KeyGenKind::Ecdsa384:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    case KeyGenKind::Ecdsa521:
      return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521");
    case KeyGenKind::Ed25519:
      break;
  }
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");  // also any kind out of range
}

}  // namespace

std::optional<KeyGenKind> kind_from_name(std::string_view name) {
  for (const Named& n : kKinds)
    if (n.name == name) return n.kind;
  return std::nullopt;
}

format::KeyError fail() { return format::KeyError::invalid(orv_i18n::Msg("be.ssh.key.generateFailed").render()); }

std::expected<Generated, format::KeyError> generate_blocking(KeyGenKind kind, std::string_view comment,
                                                             std::optional<std::string_view> passphrase) {
  const std::unique_ptr<EVP_PKEY, PkeyFree> made(make(kind));
  auto pair = evp::to_key_pair(made.get());
  ERR_clear_error();
  if (!pair) return std::unexpected(fail());
  pair->comment = std::string(orv_core::utf8::trim_white_space(comment));
  const bool encrypted = passphrase && !passphrase->empty();
  auto text = format::to_openssh_text(*pair, encrypted ? passphrase : std::nullopt);
  if (!text) return std::unexpected(fail());
  Generated out;
  out.private_text = std::move(*text);
  out.public_line = public_line(pair->public_blob, pair->comment);
  out.key_meta = meta::from_public(pair->public_blob, pair->comment, encrypted);
  return out;
}

}  // namespace orv_ssh::keys::generate
