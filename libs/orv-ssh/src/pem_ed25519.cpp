#include "pem_ed25519.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "orv_vault/base64.hpp"
#include "text.hpp"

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

void put_u32(SecretBytes& out, std::uint32_t v) {
  const std::array<std::uint8_t, 4> b{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                      static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.append(b);
}

void put_string(SecretBytes& out, std::span<const std::uint8_t> bytes) {
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

void put_string(SecretBytes& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// The unencrypted "openssh-key-v1" container of one Ed25519 key pair.
SecretBytes container(std::span<const std::uint8_t> seed, std::span<const std::uint8_t> pub) {
  SecretBytes public_blob;
  put_string(public_blob, kType);
  put_string(public_blob, pub);

  std::uint32_t check = 0;
  (void)RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  SecretBytes secret;
  put_u32(secret, check);
  put_u32(secret, check);
  put_string(secret, kType);
  put_string(secret, pub);
  SecretBytes both(seed);
  both.append(pub);
  put_string(secret, both.span());
  put_string(secret, std::string_view());  // comment
  for (std::uint8_t pad = 1; secret.size() % 8 != 0; ++pad) secret.append(std::span(&pad, 1));

  SecretBytes out(std::string_view("openssh-key-v1\0", 15));
  put_string(out, std::string_view("none"));
  put_string(out, std::string_view("none"));
  put_string(out, std::string_view());
  put_u32(out, 1);
  put_string(out, public_blob.span());
  put_string(out, secret.span());
  return out;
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
  const SecretBytes raw = container(seed.span(), pub);
  std::string body = orv_vault::base64::encode(raw.span());
  SecretBytes out(std::string_view("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
  for (std::size_t i = 0; i < body.size(); i += 70) {
    out.append(std::string_view(body).substr(i, 70));
    out.append(std::string_view("\n"));
  }
  OPENSSL_cleanse(body.data(), body.size());
  out.append(std::string_view("-----END OPENSSH PRIVATE KEY-----\n"));
  return out;
}

}  // namespace orv_ssh
