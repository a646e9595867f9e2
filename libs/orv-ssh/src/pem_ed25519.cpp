#include "pem_ed25519.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "openssh_container.hpp"
#include "text.hpp"
#include "wire.hpp"

namespace orv_ssh {
namespace {

using orv_vault::SecretBytes;

constexpr std::size_t kKeyLen = 32;
constexpr std::string_view kType = "ssh-ed25519";

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Hands OpenSSL the passphrase; without one, an encrypted key fails to open
// instead of asking on the terminal.
int give_passphrase(char* buf, int size, int, void* user) {
  const auto* passphrase = static_cast<const orv_vault::SecretString*>(user);
  if (passphrase == nullptr || passphrase->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, passphrase->view().data(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

}  // namespace

bool is_pkcs8_text(std::string_view text) {
  const std::string_view t = text::trim(text);
  return t.starts_with("-----BEGIN PRIVATE KEY-----") || t.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----");
}

std::optional<SecretBytes> pkcs8_ed25519_as_openssh(std::string_view text,
                                                    const orv_vault::SecretString* passphrase) {
  if (!is_pkcs8_text(text) || text.size() > INT_MAX) return std::nullopt;
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return std::nullopt;
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(
      bio.get(), nullptr, give_passphrase, const_cast<orv_vault::SecretString*>(passphrase)));
  if (!key) {
    ERR_clear_error();  // a wrong passphrase or another kind of key is no error here
    return std::nullopt;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) return std::nullopt;
  SecretBytes seed(kKeyLen);
  std::array<std::uint8_t, kKeyLen> pub{};
  std::size_t seed_len = seed.size();
  std::size_t pub_len = pub.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), seed.data(), &seed_len) != 1 || seed_len != kKeyLen ||
      EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &pub_len) != 1 || pub_len != kKeyLen) {
    return std::nullopt;
  }
  const std::string_view pub_view(reinterpret_cast<const char*>(pub.data()), pub.size());
  wire::Writer public_blob;
  public_blob.string(kType);
  public_blob.string(pub_view);
  // The key's fields after its type: the public key, then the seed followed
  // by the public key again.
  SecretBytes both(seed);
  both.append(pub);
  wire::Writer fields;
  fields.string(pub_view);
  fields.string(both.view());
  const openssh::PrivateKey parsed{std::string(kType), public_blob.data(), SecretBytes(fields.data()), ""};
  fields.wipe();
  auto out = openssh::encode(parsed, {});
  if (!out) return std::nullopt;
  return std::move(*out);
}

}  // namespace orv_ssh
