#include "evp_key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv_vault/secret.hpp"
#include "wire.hpp"

namespace orv_ssh::evp {
namespace {

using orv_vault::SecretBytes;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};

std::unexpected<EvpKeyError> fail(EvpKeyError e) { return std::unexpected(e); }

Bn bn_param(const EVP_PKEY* key, const char* name) {
  BIGNUM* b = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &b) != 1) return nullptr;
  return Bn(b);
}

// The big-endian magnitude of a positive number.
std::optional<SecretBytes> magnitude(const Bn& b) {
  if (!b || BN_is_negative(b.get()) || BN_is_zero(b.get())) return std::nullopt;
  SecretBytes out(static_cast<std::size_t>(BN_num_bytes(b.get())));
  BN_bn2bin(b.get(), out.data());
  return out;
}

keys::KeyPair finish(std::string_view type, wire::Writer& pub, wire::Writer& fields) {
  keys::KeyPair out;
  out.type = std::string(type);
  out.public_blob = pub.data();
  out.fields = SecretBytes(fields.data());
  fields.wipe();
  return out;
}

std::expected<keys::KeyPair, EvpKeyError> rsa(const EVP_PKEY* key) {
  // A third prime has no place in OpenSSH's RSA fields.
  if (bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR3)) return fail(EvpKeyError::Unsupported);
  const auto n = magnitude(bn_param(key, OSSL_PKEY_PARAM_RSA_N));
  const auto e = magnitude(bn_param(key, OSSL_PKEY_PARAM_RSA_E));
  const auto d = magnitude(bn_param(key, OSSL_PKEY_PARAM_RSA_D));
  const auto p = magnitude(bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR1));
  const auto q = magnitude(bn_param(key, OSSL_PKEY_PARAM_RSA_FACTOR2));
  const auto iqmp = magnitude(bn_param(key, OSSL_PKEY_PARAM_RSA_COEFFICIENT1));  // q^-1 mod p
  if (!n || !e || !d || !p || !q || !iqmp) return fail(EvpKeyError::Invalid);
  wire::Writer pub, fields;
  pub.string("ssh-rsa");
  pub.mpint(e->view());
  pub.mpint(n->view());
  for (const SecretBytes* f : {&*n, &*e, &*d, &*iqmp, &*p, &*q}) fields.mpint(f->view());
  return finish("ssh-rsa", pub, fields);
}

struct Curve {
  int nid;
  std::string_view name;  // OpenSSH's
};
constexpr std::array<Curve, 3> kCurves{{
    {NID_X9_62_prime256v1, "nistp256"},
    {NID_secp384r1, "nistp384"},
    {NID_secp521r1, "nistp521"},
}};

std::expected<keys::KeyPair, EvpKeyError> ecdsa(const EVP_PKEY* key) {
  std::array<char, 32> text{};
  std::size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_EC_ENCODING, text.data(), text.size(), &len) == 1 &&
      std::string_view(text.data(), len) == OSSL_PKEY_EC_ENCODING_EXPLICIT)
    return fail(EvpKeyError::ExplicitCurve);
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, text.data(), text.size(), &len) != 1)
    return fail(EvpKeyError::ExplicitCurve);  // no named curve
  const int nid = OBJ_txt2nid(text.data());
  const Curve* curve = nullptr;
  for (const Curve& c : kCurves)
    if (c.nid == nid) curve = &c;
  if (curve == nullptr) return fail(EvpKeyError::Unsupported);

  // The point as stored may be compressed; OpenSSH wants it uncompressed.
  std::array<unsigned char, 160> stored{};
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, stored.data(), stored.size(), &len) != 1)
    return fail(EvpKeyError::Invalid);
  const std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(nid));
  const std::unique_ptr<EC_POINT, PointFree> point(group ? EC_POINT_new(group.get()) : nullptr);
  std::array<unsigned char, 160> q{};
  if (!point || EC_POINT_oct2point(group.get(), point.get(), stored.data(), len, nullptr) != 1)
    return fail(EvpKeyError::Invalid);
  len = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, q.data(), q.size(), nullptr);
  const auto d = magnitude(bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY));
  if (len == 0 || !d) return fail(EvpKeyError::Invalid);

  const std::string type = "ecdsa-sha2-" + std::string(curve->name);
  const std::string_view q_view(reinterpret_cast<const char*>(q.data()), len);
  wire::Writer pub, fields;
  pub.string(type);
  pub.string(curve->name);
  pub.string(q_view);
  fields.string(curve->name);
  fields.string(q_view);
  fields.mpint(d->view());
  return finish(type, pub, fields);
}

std::expected<keys::KeyPair, EvpKeyError> ed25519(const EVP_PKEY* key) {
  constexpr std::size_t kLen = 32;
  SecretBytes both(2 * kLen);  // OpenSSH's secret half: the seed, then the public key
  std::size_t seed_len = kLen;
  std::size_t pub_len = kLen;
  if (EVP_PKEY_get_raw_private_key(key, both.data(), &seed_len) != 1 || seed_len != kLen ||
      EVP_PKEY_get_raw_public_key(key, both.data() + kLen, &pub_len) != 1 || pub_len != kLen)
    return fail(EvpKeyError::Invalid);
  const std::string_view pub_view = both.view().substr(kLen);
  wire::Writer pub, fields;
  pub.string("ssh-ed25519");
  pub.string(pub_view);
  fields.string(pub_view);
  fields.string(both.view());
  return finish("ssh-ed25519", pub, fields);
}

}  // namespace

std::expected<keys::KeyPair, EvpKeyError> to_key_pair(const EVP_PKEY* key) {
  if (key == nullptr) return fail(EvpKeyError::Invalid);
  if (EVP_PKEY_is_a(key, "RSA")) return rsa(key);
  if (EVP_PKEY_is_a(key, "EC")) return ecdsa(key);
  if (EVP_PKEY_is_a(key, "ED25519")) return ed25519(key);
  if (EVP_PKEY_is_a(key, "DSA")) return fail(EvpKeyError::Dsa);
  return fail(EvpKeyError::Unsupported);
}

}  // namespace orv_ssh::evp
