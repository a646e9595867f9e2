// Signing keys made by the tests: an Ed25519 pair held in memory, its public
// half as SPKI PEM, and detached base64 signatures of exact bytes.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orv_update/keys.hpp"

namespace orv_update::testing {

// A type without state as deleter, which unique_ptr calls for non-null keys.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

inline std::string b64(std::string_view bytes) {
  // Four characters for each three bytes begun, plus one for the NUL that EVP_EncodeBlock writes.
  // For 64 bytes that is 4 * 22 + 1 = 89; the call returns 88 and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Owns one key pair, made on construction, so two signers don't verify each other's signatures.
// The unique_ptr makes it movable but not copyable.
class Signer {
 public:
  Signer() {
    // Starts as null so that EVP_PKEY_keygen allocates the key; key_ then takes ownership.
    EVP_PKEY* k = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &k);
    key_.reset(k);
  }

  std::string public_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), key_.get());
    char* data = nullptr;
    // data points into the memory of the BIO, so the string must be copied out before bio is freed
    // on return.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  }

  std::string private_pem() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    // The null cipher leaves the PEM unencrypted, so the openssl tool can read it without a
    // passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
  }

  // Raw 64 signature bytes.
  std::string sign_raw(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest argument stays null: Ed25519 takes the whole message in one call and does its own
    // hashing.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    // In: the room in the buffer. Out: the bytes written.
    std::size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(len);
    return sig;
  }
  std::string sign(std::string_view message) const { return b64(sign_raw(message)); }

  // By default a production key without channel limits.
  keys::UpdateKey key(std::string id, std::vector<std::string> channels = {}, bool production = true) const {
    return keys::UpdateKey{std::move(id), public_pem(), std::move(channels), production};
  }

 private:
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
};

// The PEM of a raw 32-byte Ed25519 public key.
inline std::string pem_of_raw(std::string_view raw) {
  // The length 12 is given because the prefix ends in a zero byte, at which a plain C string would
  // stop. With the 32 key bytes it makes 44, or 60 base64 characters, which fit on one PEM line.
  const std::string der = std::string("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12) + std::string(raw);
  return "-----BEGIN PUBLIC KEY-----\n" + b64(der) + "\n-----END PUBLIC KEY-----\n";
}

}  // namespace orv_update::testing
