// OpenSSL key objects in OpenSSH's terms: the public blob and private fields
// of an RSA, ECDSA (P-256, P-384, P-521) or Ed25519 key, so that keys read
// from PEM files and keys made here take one road into the OpenSSH writer.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <expected>

#include "orv_ssh/key_format.hpp"

namespace orv_ssh::evp {

enum class EvpKeyError : std::uint8_t {
  ExplicitCurve,  // an EC key whose curve is given by its numbers, not by name
  Dsa,
  Unsupported,  // another algorithm or curve, or an RSA key of more than two primes
  Invalid,      // numbers missing or out of shape
};

// The key pair with an empty comment. Secret numbers pass only through wiped
// buffers.
std::expected<keys::KeyPair, EvpKeyError> to_key_pair(const EVP_PKEY* key);

}  // namespace orv_ssh::evp
