#include "orv_store/portability/crypto.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "orv_core/jsjson.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/base64.hpp"
#include "header.hpp"

namespace orv_store::portability::crypto {
namespace {

using orv_core::Json;
using orv_vault::SecretBytes;
using Kind = PortError::Kind;

constexpr std::uint8_t kMagic[4] = {'O', 'R', 'B', 'K'};
constexpr std::size_t kPrefix = 8;
constexpr std::size_t kTag = orv_vault::crypto::kTagLen;
constexpr std::size_t kStep = 32 * 1024;

PortError decrypt_error() { return PortError(Kind::Decrypt); }

std::string zlib_error(const z_stream& z, int rc) {
  return std::string("gzip: ") + (z.msg != nullptr ? z.msg : zError(rc));
}

std::expected<SecretBytes, PortError> gzip(Bytes plaintext) {
  z_stream z{};
  int rc = deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return std::unexpected(PortError::other(zlib_error(z, rc)));
  SecretBytes out(deflateBound(&z, static_cast<uLong>(plaintext.size())));
  z.next_in = const_cast<Bytef*>(plaintext.data());
  z.avail_in = static_cast<uInt>(plaintext.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&z, Z_FINISH);
  const std::size_t written = z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(PortError::other(zlib_error(z, rc)));
  out.truncate(written);
  return out;
}

}  // namespace

bool is_container(Bytes bytes) {
  return bytes.size() >= 4 && std::equal(kMagic, kMagic + 4, bytes.begin());
}

std::expected<SecretBytes, PortError> derive_key(std::string_view password, Bytes salt, const KdfCosts& costs) {
  const orv_vault::SecretString normalised = orv_vault::crypto::nfc(password);
  auto key = orv_vault::crypto::argon2id_raw(normalised.span(), salt, costs);
  if (!key) return std::unexpected(PortError::other(key.error().display()));
  return std::move(*key);
}

std::expected<std::vector<std::uint8_t>, PortError> encrypt(Bytes plaintext, std::string_view password,
                                                            const KdfCosts& costs) {
  std::array<std::uint8_t, 16> salt;
  std::array<std::uint8_t, 12> nonce;
  orv_vault::crypto::random_bytes(salt);
  orv_vault::crypto::random_bytes(nonce);
  return encrypt_with(plaintext, password, costs, salt, nonce);
}

std::expected<std::vector<std::uint8_t>, PortError> encrypt_with(Bytes plaintext, std::string_view password,
                                                                 const KdfCosts& costs,
                                                                 const std::array<std::uint8_t, 16>& salt,
                                                                 const std::array<std::uint8_t, 12>& nonce) {
  if (!header::costs_in_bounds(costs)) return std::unexpected(decrypt_error());
  Json kdf = Json::object();
  kdf["alg"] = "argon2id";
  kdf["m"] = costs.m;
  kdf["t"] = costs.t;
  kdf["p"] = costs.p;
  kdf["salt"] = orv_core::base64::encode(salt);
  Json header = Json::object();
  header["formatVersion"] = 1;
  header["kdf"] = std::move(kdf);
  header["cipher"] = "aes-256-gcm";
  header["nonce"] = orv_core::base64::encode(nonce);
  const std::string text = orv_core::jsjson::to_js_compact(header);

  std::vector<std::uint8_t> out;
  out.reserve(text.size() + plaintext.size() / 2 + 72);
  out.resize(kPrefix + text.size());
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  const auto h = static_cast<std::uint32_t>(text.size());
  for (std::size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(h >> (8 * i));
  std::memcpy(out.data() + kPrefix, text.data(), text.size());
  // A copy: sealing appends to `out`, which may move it.
  const std::vector<std::uint8_t> aad = out;

  auto key = derive_key(password, salt, costs);
  if (!key) return std::unexpected(std::move(key.error()));
  auto packed = gzip(plaintext);
  if (!packed) return std::unexpected(std::move(packed.error()));
  if (!orv_vault::crypto::gcm_seal(key->span(), nonce, aad, packed->span(), out)) {
    return std::unexpected(
        PortError::other(orv_i18n::Msg("be.store.port.encryptFailed").render_in(orv_i18n::language())));
  }
  if (out.size() > kMaxContainer) return std::unexpected(PortError(Kind::TooLarge));
  return out;
}

std::expected<SecretBytes, PortError> decrypt(Bytes bytes, std::string_view password) {
  if (bytes.size() > kMaxContainer) return std::unexpected(PortError(Kind::TooLarge));
  if (bytes.size() < kPrefix || !is_container(bytes)) return std::unexpected(decrypt_error());
  const std::size_t h = static_cast<std::size_t>(bytes[4]) | static_cast<std::size_t>(bytes[5]) << 8 |
                        static_cast<std::size_t>(bytes[6]) << 16 | static_cast<std::size_t>(bytes[7]) << 24;
  if (h < 1 || h > kMaxHeader || bytes.size() < kPrefix + h + kTag) return std::unexpected(decrypt_error());
  const auto header_bytes = bytes.subspan(kPrefix, h);
  const auto header =
      header::read(std::string_view(reinterpret_cast<const char*>(header_bytes.data()), header_bytes.size()));
  if (!header) return std::unexpected(decrypt_error());
  if (header->version >= 2) return std::unexpected(PortError(Kind::NewerVersion));
  if (header->version != 1) return std::unexpected(decrypt_error());
  if (header->alg != "argon2id" || header->cipher != "aes-256-gcm" || !header::costs_in_bounds(header->costs)) {
    return std::unexpected(decrypt_error());
  }
  const auto salt = orv_core::base64::decode(header->salt);
  if (!salt || salt->size() < 8 || salt->size() > 64) return std::unexpected(decrypt_error());
  const auto nonce = orv_core::base64::decode(header->nonce);
  if (!nonce || nonce->size() != 12) return std::unexpected(decrypt_error());

  const auto key = derive_key(password, salt->span(), header->costs);
  if (!key) return std::unexpected(decrypt_error());
  const auto packed = orv_vault::crypto::gcm_open(key->span(), nonce->span(), bytes.first(kPrefix + h),
                                                  bytes.subspan(kPrefix + h));
  if (!packed) return std::unexpected(decrypt_error());
  return gunzip_limited(packed->span(), kMaxUnpacked);
}

std::expected<SecretBytes, PortError> gunzip_limited(Bytes bytes, std::size_t limit) {
  z_stream z{};
  int rc = inflateInit2(&z, 16 + MAX_WBITS);
  if (rc != Z_OK) return std::unexpected(decrypt_error());
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
  SecretBytes out;
  // Sized once from the trailer's length, which bounds nothing: it is capped
  // by the limit and by deflate's largest ratio, and growth still follows
  // the data.
  if (bytes.size() >= 4) {
    const auto* t = bytes.data() + bytes.size() - 4;
    const std::size_t stated = static_cast<std::size_t>(t[0]) | static_cast<std::size_t>(t[1]) << 8 |
                               static_cast<std::size_t>(t[2]) << 16 | static_cast<std::size_t>(t[3]) << 24;
    constexpr std::size_t kMaxRatio = 1032;
    out = SecretBytes(std::min({stated, limit, bytes.size() * kMaxRatio}));
    out.truncate(0);
  }
  SecretBytes step(kStep);
  do {
    z.next_out = step.data();
    z.avail_out = static_cast<uInt>(step.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t got = step.size() - z.avail_out;
    // Refused before it is kept: a buffer is never grown past the limit.
    if (got > limit - out.size()) {
      inflateEnd(&z);
      return std::unexpected(PortError(Kind::TooLarge));
    }
    out.append(step.span().first(got));
    if (rc == Z_OK && got == 0 && z.avail_in == 0) break;  // the input ended inside the stream
  } while (rc != Z_STREAM_END);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(decrypt_error());
  return out;
}

}  // namespace orv_store::portability::crypto
