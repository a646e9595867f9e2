#include "pem_keys.hpp"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "evp_key.hpp"

namespace orv_ssh::pem {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void free_bio(BIO* b) { BIO_free(b); }

using Bio = Owned<BIO, free_bio>;
using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using Sig = Owned<X509_SIG, X509_SIG_free>;
using P8 = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Pbe2 = Owned<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2 = Owned<PBKDF2PARAM, PBKDF2PARAM_free>;
using Cipher = Owned<EVP_CIPHER, EVP_CIPHER_free>;

std::unexpected<PemError> fail(PemError e) { return std::unexpected(e); }

// The armour's label, headers and DER, held in OpenSSL's secure heap and
// cleansed when released.
struct Armour {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long length = 0;  // as read; decryption in place may shorten the content

  Armour() = default;
  Armour(const Armour&) = delete;
  Armour& operator=(const Armour&) = delete;
  ~Armour() {
    OPENSSL_secure_free(name);
    OPENSSL_secure_free(header);
    if (der != nullptr) OPENSSL_secure_clear_free(der, static_cast<std::size_t>(length));
  }
};

int give_passphrase(char* buf, int size, int, void* user) {
  const auto* passphrase = static_cast<const std::string_view*>(user);
  if (passphrase->size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buf, passphrase->data(), passphrase->size());
  return static_cast<int>(passphrase->size());
}

std::expected<keys::KeyPair, PemError> from_pkey(const Pkey& key, PemError otherwise) {
  if (!key) return fail(otherwise);
  auto pair = evp::to_key_pair(key.get());
  if (pair) return std::move(*pair);
  switch (pair.error()) {
    case evp::EvpKeyError::ExplicitCurve:
      return fail(PemError::ExplicitCurve);
    case evp::EvpKeyError::Dsa:
      return fail(PemError::Dsa);
    case evp::EvpKeyError::Unsupported:
      return fail(PemError::UnsupportedKey);
    case evp::EvpKeyError::Invalid:
      break;
  }
  return fail(PemError::Invalid);
}

// PBES2 with PBKDF2 (at a bounded cost) or scrypt (OpenSSL bounds its
// memory) and a cipher the default provider has.
std::expected<void, PemError> check_scheme(const X509_SIG* sig) {
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig, &alg, nullptr);
  if (alg == nullptr || OBJ_obj2nid(alg->algorithm) != NID_pbes2) return fail(PemError::UnsupportedScheme);
  const Pbe2 pbe2(static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr) return fail(PemError::Invalid);
  const int kdf = OBJ_obj2nid(pbe2->keyfunc->algorithm);
  if (kdf == NID_id_pbkdf2) {
    const Pbkdf2 params(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
    std::uint64_t iterations = 0;
    if (!params || params->iter == nullptr || ASN1_INTEGER_get_uint64(&iterations, params->iter) != 1 ||
        iterations == 0)
      return fail(PemError::Invalid);
    if (iterations > kMaxPbkdf2Iterations) return fail(PemError::CostTooHigh);
  } else if (kdf != NID_id_scrypt) {
    return fail(PemError::UnsupportedScheme);
  }
  const int cipher_nid = OBJ_obj2nid(pbe2->encryption->algorithm);
  const char* cipher_name = cipher_nid == NID_undef ? nullptr : OBJ_nid2sn(cipher_nid);
  const Cipher cipher(cipher_name == nullptr ? nullptr : EVP_CIPHER_fetch(nullptr, cipher_name, nullptr));
  if (!cipher) return fail(PemError::UnsupportedScheme);
  return {};
}

std::expected<keys::KeyPair, PemError> pkcs8_encrypted(const Armour& a, std::optional<std::string_view> passphrase) {
  const unsigned char* p = a.der;
  const Sig sig(d2i_X509_SIG(nullptr, &p, a.length));
  if (!sig || p != a.der + a.length) return fail(PemError::Invalid);
  if (auto scheme = check_scheme(sig.get()); !scheme) return std::unexpected(scheme.error());
  if (!passphrase || passphrase->size() > INT_MAX) return fail(PemError::NeedsPassphrase);
  const P8 info(PKCS8_decrypt(sig.get(), passphrase->data(), static_cast<int>(passphrase->size())));
  if (!info) return fail(PemError::WrongPassphrase);
  return from_pkey(Pkey(EVP_PKCS82PKEY(info.get())), PemError::WrongPassphrase);
}

std::expected<keys::KeyPair, PemError> pkcs8_plain(const Armour& a) {
  const unsigned char* p = a.der;
  const P8 info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, a.length));
  if (!info || p != a.der + a.length) return fail(PemError::Invalid);
  return from_pkey(Pkey(EVP_PKCS82PKEY(info.get())), PemError::Invalid);
}

// PKCS#1 and SEC1, with the legacy header encryption where present.
std::expected<keys::KeyPair, PemError> legacy(Armour& a, int type, std::optional<std::string_view> passphrase) {
  EVP_CIPHER_INFO cipher;
  if (PEM_get_EVP_CIPHER_INFO(a.header, &cipher) != 1) {
    const bool unknown = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_UNSUPPORTED_ENCRYPTION;
    return fail(unknown ? PemError::UnsupportedScheme : PemError::Invalid);
  }
  const bool encrypted = cipher.cipher != nullptr;
  long length = a.length;
  if (encrypted) {
    if (!passphrase) return fail(PemError::NeedsPassphrase);
    std::string_view pass = *passphrase;
    if (PEM_do_header(&cipher, a.der, &length, give_passphrase, &pass) != 1) return fail(PemError::WrongPassphrase);
  }
  const unsigned char* p = a.der;
  Pkey key(d2i_PrivateKey(type, nullptr, &p, length));
  if (key && p != a.der + length) key.reset();
  return from_pkey(key, encrypted ? PemError::WrongPassphrase : PemError::Invalid);
}

std::expected<keys::KeyPair, PemError> decode(std::string_view text, std::optional<std::string_view> passphrase) {
  if (text.size() > INT_MAX) return fail(PemError::Invalid);
  const Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  Armour a;
  if (!bio || PEM_read_bio_ex(bio.get(), &a.name, &a.header, &a.der, &a.length,
                              PEM_FLAG_SECURE | PEM_FLAG_EAY_COMPATIBLE) != 1 ||
      a.length <= 0)
    return fail(PemError::Invalid);
  const std::string_view label = a.name;
  if (label == "ENCRYPTED PRIVATE KEY") return pkcs8_encrypted(a, passphrase);
  if (label == "PRIVATE KEY") return pkcs8_plain(a);
  if (label == "RSA PRIVATE KEY") return legacy(a, EVP_PKEY_RSA, passphrase);
  if (label == "EC PRIVATE KEY") return legacy(a, EVP_PKEY_EC, passphrase);
  return fail(PemError::Invalid);
}

}  // namespace

std::expected<keys::KeyPair, PemError> read(std::string_view text, std::optional<std::string_view> passphrase) {
  if (passphrase && passphrase->empty()) passphrase.reset();
  auto out = decode(text, passphrase);
  ERR_clear_error();  // what failed is in the result; leave no queue behind for this thread
  return out;
}

}  // namespace orv_ssh::pem
