/*
 * Supplies the update keys and checks Ed25519 signatures against them. update_keys turns the
 * built-in table into PEM text with a channel list, find_key picks one by id, ed25519_raw reduces
 * the PEM to its 32 raw bytes, and ed25519_verify passes those to OpenSSL. Failures come back as
 * an empty optional or false, with no reason attached.
 */
#include "orv_update/keys.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "built_in.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/base64.hpp"

namespace orv_update::keys {

namespace {

constexpr std::uint8_t kSpkiHeader[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

std::vector<std::string> split_channels(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    // Empty parts are dropped, so "stable,beta,," gives two names.
    if (auto one = orv_core::ascii::trim(list.substr(0, comma)); !one.empty()) out.emplace_back(one);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

bool UpdateKey::valid_for(std::string_view channel) const {
  // An empty list means no restriction, so a key with no channels listed is valid for each
  // channel.
  return channels.empty() || std::ranges::find(channels, channel) != channels.end();
}

std::vector<UpdateKey> update_keys() {
  std::vector<UpdateKey> out;
  for (const auto& k : built_in::kKeys) {
    out.push_back(UpdateKey{std::string(k.id),
                            "-----BEGIN PUBLIC KEY-----\n" + std::string(k.base64) + "\n-----END PUBLIC KEY-----",
                            split_channels(k.channels), k.production});
  }
  return out;
}

std::optional<UpdateKey> find_key(const std::vector<UpdateKey>& keys, std::string_view id, bool allow_test) {
  for (const auto& k : keys) {
    // A key not marked for production is found only with allow_test. A match refused for that
    // reason does not end the search.
    if (k.id == id && (allow_test || k.production)) return k;
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 32>> ed25519_raw(std::string_view pem) {
  std::string body;
  while (!pem.empty()) {
    const auto nl = pem.find('\n');
    std::string_view line = pem.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Marker lines are skipped and the rest joined, so the base64 text may be wrapped over several
    // lines, with or without carriage returns.
    if (!line.starts_with("-----")) body += orv_core::ascii::trim(line);
    if (nl == std::string_view::npos) break;
    pem.remove_prefix(nl + 1);
  }
  auto der = orv_core::base64::decode(body);
  // 12 header bytes and 32 key bytes make 44. The size is tested first, so the comparison and the
  // copy stay within the decoded data.
  if (!der || der->size() != 44 || std::memcmp(der->data(), kSpkiHeader, 12) != 0) return std::nullopt;
  std::array<std::uint8_t, 32> raw{};
  std::copy(der->data() + 12, der->data() + der->size(), raw.begin());
  return raw;
}

namespace {

// These deleters let unique_ptr free the OpenSSL objects on each early return in ed25519_verify.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool ed25519_verify(const std::array<std::uint8_t, 32>& raw, std::span<const std::uint8_t> signature,
                    std::string_view message) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // Ed25519 signs the message itself: no digest is named.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // OpenSSL returns 1 only for a matching signature; zero and negative results both count as a
  // failed check.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace orv_update::keys
