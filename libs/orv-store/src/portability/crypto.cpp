/*
 * Seals plain bytes under a password into a container and opens it again. A container is four
 * magic bytes, the header's length, a JSON header and then gzipped text under AES-256-GCM with its
 * tag; everything ahead of the sealed text is associated data. encrypt draws a salt and nonce,
 * derives the key and ends in seal_with_key, which gzips twice: once to count, once to encrypt a
 * window at a time. decrypt and open_with_key go back through read_sealed, open_sealed and
 * gunzip_limited, so the header is checked before a key is used and gcm_open must succeed before
 * anything is unpacked.
 */
#include "orv_store/portability/crypto.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "orv_core/jsjson.hpp"
#include "orv_core/json.hpp"
#include "orv_core/wiped_json.hpp"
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
constexpr std::size_t kStep = 32 * 1024;  // the least a growing buffer gains
constexpr std::size_t kWindow = 64 * 1024;

PortError decrypt_error() { return PortError(Kind::Decrypt); }

PortError seal_error() {
  return PortError::other(orv_i18n::Msg("be.store.port.encryptFailed").render_in(orv_i18n::language()));
}

std::string zlib_error(const z_stream& z, int rc) {
  return std::string("gzip: ") + (z.msg != nullptr ? z.msg : zError(rc));
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// zlib's window and tables hold the plain text: they are wiped before they
// go back. Each block keeps its size in front of it.
constexpr std::size_t kBlockHead = alignof(std::max_align_t);

// The byte count goes into the head because zlib gives wiping_free only the address. The head is
// as long as the strictest alignment, so the address past it is still aligned for whatever zlib
// puts there. The division tests for overflow with the head included; zlib takes Z_NULL as out of
// memory.
void* wiping_alloc(void*, uInt items, uInt size) {
  if (size != 0 && items > (std::numeric_limits<std::size_t>::max() - kBlockHead) / size) return Z_NULL;
  const std::size_t n = static_cast<std::size_t>(items) * size;
  auto* block = static_cast<unsigned char*>(::operator new(kBlockHead + n, std::nothrow));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &n, sizeof n);
  return block + kBlockHead;
}

void wiping_free(void*, void* address) {
  if (address == nullptr) return;
  auto* block = static_cast<unsigned char*>(address) - kBlockHead;
  std::size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  orv_core::wiped::wipe(address, n);
  ::operator delete(block);
}

z_stream wiping_stream() {
  z_stream z{};
  z.zalloc = wiping_alloc;
  z.zfree = wiping_free;
  return z;
}

// zlib's state points back at its z_stream, so this object must stay where it was built. z comes
// before rc because rc's initialiser uses it, and the destructor ends only a stream that was
// started. Window bits 31 are 15, the largest window, plus 16 for the gzip wrapper.
struct Deflater {
  z_stream z = wiping_stream();
  int rc = deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  ~Deflater() {
    if (rc == Z_OK) deflateEnd(&z);
  }
};

// Gzips `plaintext` a window at a time, handing each window of compressed
// text to `take` as it is made: the compressed whole is never held.
template <class Take>
std::expected<void, PortError> gzip_windows(Bytes plaintext, Take&& take) {
  Deflater deflater;
  if (deflater.rc != Z_OK) return std::unexpected(PortError::other(zlib_error(deflater.z, deflater.rc)));
  z_stream& z = deflater.z;
  SecretBytes window(kWindow);
  z.next_in = const_cast<Bytef*>(plaintext.data());
  int rc = Z_OK;
  std::size_t left = plaintext.size();
  do {
    // zlib counts in 32 bits: very large input goes in by parts.
    if (z.avail_in == 0 && left > 0) {
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(left, std::numeric_limits<uInt>::max()));
      left -= z.avail_in;
    }
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(window.size());
    // Z_FINISH begins once the last part has been offered and stays in force, since left never
    // rises again. Empty plaintext gets it on the first call and still yields a complete gzip
    // stream.
    rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only says that this call could make no progress; the next turn brings a fresh
    // window, so it doesn't end the loop.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return std::unexpected(PortError::other(zlib_error(z, rc)));
    const std::size_t made = window.size() - z.avail_out;
    if (made == 0) continue;
    if (auto taken = take(Bytes(window.data(), made)); !taken) return taken;
  } while (rc != Z_STREAM_END);
  return {};
}

// The length of `plaintext` gzipped, which the header records before the
// sealed text follows it; deflate makes the same bytes both times.
std::expected<std::size_t, PortError> gzip_length(Bytes plaintext) {
  std::size_t n = 0;
  auto counted = gzip_windows(plaintext, [&](Bytes w) -> std::expected<void, PortError> {
    n += w.size();
    return {};
  });
  if (!counted) return std::unexpected(std::move(counted.error()));
  return n;
}

// Gzips `plaintext` and seals it behind `out`'s prefix, which is the
// associated data.
std::expected<void, PortError> gzip_sealed(Bytes plaintext, Bytes key, Bytes nonce, std::vector<std::uint8_t>& out) {
  // EVP_EncryptInit_ex gets the key and nonce as bare pointers, so a short one would be read past
  // its end. The prefix is passed with an int length and must fit in one.
  if (key.size() != orv_vault::crypto::kKeyLen || nonce.size() != orv_vault::crypto::kNonceLen ||
      out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(seal_error());
  }
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // A null output buffer marks the input as associated data, authenticated but not encrypted. GCM
  // takes it ahead of the text, so out must hold just the prefix at this point.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), static_cast<int>(out.size())) != 1) {
    return std::unexpected(seal_error());
  }
  auto packed = gzip_windows(plaintext, [&](Bytes w) -> std::expected<void, PortError> {
    // GCM's ciphertext is as long as its input, so out grows by exactly the window's size. resize
    // may move the buffer, hence an offset and not a kept pointer.
    const std::size_t at = out.size();
    out.resize(at + w.size());
    if (EVP_EncryptUpdate(ctx.get(), out.data() + at, &len, w.data(), static_cast<int>(w.size())) != 1) {
      return std::unexpected(seal_error());
    }
    return {};
  });
  if (!packed) return packed;
  const std::size_t at = out.size();
  out.resize(at + kTag);
  // The tag can be fetched only after the final call, which adds no bytes in GCM. It lands right
  // behind the ciphertext, because open_sealed passes the two on as one span.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + at, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTag), out.data() + at) != 1) {
    return std::unexpected(seal_error());
  }
  return {};
}

struct Inflater {
  z_stream z = wiping_stream();
  int rc = inflateInit2(&z, 16 + MAX_WBITS);
  ~Inflater() {
    if (rc == Z_OK) inflateEnd(&z);
  }
};

// A container's fields once its header has passed every check.
struct Sealed {
  KdfCosts costs;
  SecretBytes salt;
  SecretBytes nonce;
  std::size_t prefix = 0;  // magic, length and header: the associated data
};

// The order of the checks decides which error is reported. A wrong start is Decrypt, a container
// cut short is Damaged, and the version is judged before the algorithm names, so a newer format
// that names others still reads as NewerVersion. The costs are bounded here, before decrypt spends
// them on a key.
std::expected<Sealed, PortError> read_sealed(Bytes bytes) {
  if (bytes.size() > kMaxContainer) return std::unexpected(PortError(Kind::TooLarge));
  if (bytes.size() < kPrefix || !is_container(bytes)) return std::unexpected(decrypt_error());
  // Lowest byte first: 2C 01 00 00 gives 44 + 1 * 256 = 300. Each byte is widened before its
  // shift, since it would otherwise be promoted to int, where a shift by 24 can reach the sign
  // bit.
  const std::size_t h = static_cast<std::size_t>(bytes[4]) | static_cast<std::size_t>(bytes[5]) << 8 |
                        static_cast<std::size_t>(bytes[6]) << 16 | static_cast<std::size_t>(bytes[7]) << 24;
  if (h < 1 || h > kMaxHeader) return std::unexpected(decrypt_error());
  // Shorter than its own header and tag: cut off, whatever the password.
  if (bytes.size() < kPrefix + h + kTag) return std::unexpected(PortError(Kind::Damaged));
  const auto header_bytes = bytes.subspan(kPrefix, h);
  const auto header =
      header::read(std::string_view(reinterpret_cast<const char*>(header_bytes.data()), header_bytes.size()));
  if (!header) return std::unexpected(decrypt_error());
  if (header->version >= 2) return std::unexpected(PortError(Kind::NewerVersion));
  if (header->version != 1) return std::unexpected(decrypt_error());
  // The recorded length covers the ciphertext and tag: with h = 200, a container of 1224 bytes
  // must state 1224 - 8 - 200 = 1016. A header without the field skips this test, and a cut is
  // then left for the tag to show.
  if (header->length && *header->length != bytes.size() - kPrefix - h) return std::unexpected(PortError(Kind::Damaged));
  if (header->alg != "argon2id" || header->cipher != "aes-256-gcm" || !header::costs_in_bounds(header->costs)) {
    return std::unexpected(decrypt_error());
  }
  auto salt = orv_core::base64::decode(header->salt);
  if (!salt || salt->size() < 8 || salt->size() > 64) return std::unexpected(decrypt_error());
  auto nonce = orv_core::base64::decode(header->nonce);
  if (!nonce || nonce->size() != 12) return std::unexpected(decrypt_error());
  return Sealed{header->costs, std::move(*salt), std::move(*nonce), kPrefix + h};
}

// The prefix takes part as associated data, so a changed header byte fails here just as a wrong
// key does, and both give the same error.
std::expected<SecretBytes, PortError> open_sealed(Bytes bytes, const Sealed& sealed, Bytes key) {
  const auto packed = orv_vault::crypto::gcm_open(key, sealed.nonce.span(), bytes.first(sealed.prefix),
                                                  bytes.subspan(sealed.prefix));
  if (!packed) return std::unexpected(decrypt_error());
  return gunzip_limited(packed->span(), kMaxUnpacked);
}

}  // namespace

bool is_container(Bytes bytes) {
  return bytes.size() >= 4 && std::equal(kMagic, kMagic + 4, bytes.begin());
}

std::expected<void, PortError> check(Bytes bytes) {
  const auto sealed = read_sealed(bytes);
  if (sealed) return {};
  // No password took part: a header that can't be read is damage, not a wrong password.
  if (sealed.error().kind() == Kind::Decrypt) return std::unexpected(PortError(Kind::Damaged));
  return std::unexpected(sealed.error());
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

// Costs are refused before the slow derivation. read_sealed applies the same bounds, so no
// container is made that it would turn away for its costs.
std::expected<std::vector<std::uint8_t>, PortError> encrypt_with(Bytes plaintext, std::string_view password,
                                                                 const KdfCosts& costs,
                                                                 const std::array<std::uint8_t, 16>& salt,
                                                                 const std::array<std::uint8_t, 12>& nonce) {
  if (!header::costs_in_bounds(costs)) return std::unexpected(decrypt_error());
  auto key = derive_key(password, salt, costs);
  if (!key) return std::unexpected(std::move(key.error()));
  return seal_with_key(plaintext, key->span(), costs, salt, nonce);
}

// The key must be the one derived from this salt and these costs, or decrypt can't open the
// result: they are only recorded here, not used. The same key must not meet the same nonce twice,
// which would break GCM's protection.
std::expected<std::vector<std::uint8_t>, PortError> seal_with_key(Bytes plaintext, Bytes key, const KdfCosts& costs,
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
  const auto packed = gzip_length(plaintext);
  if (!packed) return std::unexpected(std::move(packed.error()));
  if (*packed > kMaxContainer) return std::unexpected(PortError(Kind::TooLarge));
  // The length has to be known before the header is turned into text, because the header is
  // authenticated ahead of the first sealed byte. That is why gzip_length runs first, at the price
  // of compressing twice.
  header["length"] = *packed + kTag;
  const std::string text = orv_core::jsjson::to_js_compact(header);

  std::vector<std::uint8_t> out;
  // Room for a text that packs to an eighth, as backups of many like records
  // do; more is grown into.
  out.reserve(kPrefix + text.size() + plaintext.size() / 8 + kTag);
  out.resize(kPrefix + text.size());
  std::memcpy(out.data(), kMagic, sizeof kMagic);
  const auto h = static_cast<std::uint32_t>(text.size());
  for (std::size_t i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(h >> (8 * i));
  std::memcpy(out.data() + kPrefix, text.data(), text.size());
  if (auto sealed = gzip_sealed(plaintext, key, nonce, out); !sealed) return std::unexpected(std::move(sealed.error()));
  // The earlier test saw the packed text alone; this one counts the prefix and tag too, as
  // read_sealed does when it limits the whole container.
  if (out.size() > kMaxContainer) return std::unexpected(PortError(Kind::TooLarge));
  return out;
}

std::expected<SecretBytes, PortError> decrypt(Bytes bytes, std::string_view password) {
  const auto sealed = read_sealed(bytes);
  if (!sealed) return std::unexpected(sealed.error());
  const auto key = derive_key(password, sealed->salt.span(), sealed->costs);
  if (!key) return std::unexpected(decrypt_error());
  return open_sealed(bytes, *sealed, key->span());
}

std::expected<SecretBytes, PortError> open_with_key(Bytes bytes, Bytes key) {
  const auto sealed = read_sealed(bytes);
  if (!sealed) return std::unexpected(sealed.error());
  return open_sealed(bytes, *sealed, key);
}

std::expected<SecretBytes, PortError> gunzip_limited(Bytes bytes, std::size_t limit) {
  Inflater inflater;
  if (inflater.rc != Z_OK) return std::unexpected(decrypt_error());
  z_stream& z = inflater.z;
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
  // One byte past the limit is room enough to tell that the content is over it.
  const std::size_t cap = std::min(limit, std::numeric_limits<std::size_t>::max() - 1) + 1;
  // Sized once from the trailer's length, which bounds nothing: it is capped
  // by the limit and by deflate's largest ratio, and growth still follows
  // the data. The byte beyond lets the stream end without growing.
  std::size_t first = 0;
  if (bytes.size() >= 4) {
    const auto* t = bytes.data() + bytes.size() - 4;
    const std::size_t stated = static_cast<std::size_t>(t[0]) | static_cast<std::size_t>(t[1]) << 8 |
                               static_cast<std::size_t>(t[2]) << 16 | static_cast<std::size_t>(t[3]) << 24;
    constexpr std::size_t kMaxRatio = 1032;
    // An input of 100 bytes stating 1000 starts at min(1001, cap, 103200) = 1001 bytes. A figure
    // that is too small costs only some growth.
    first = std::min({stated + 1, cap, bytes.size() * kMaxRatio});
  }
  // Inflated straight into the buffer handed back; a larger one takes the
  // bytes over and the old one is wiped as it goes.
  SecretBytes out(first);
  std::size_t got = 0;
  int rc = Z_OK;
  do {
    if (got == out.size()) {
      // A full buffer of 1001 bytes becomes 2 * 1001 + 32768 = 34770, or cap if that is less. This
      // always gains room, since a full buffer of cap bytes has already been refused as TooLarge.
      // Input shorter than four bytes starts with no buffer and gets its first one here.
      SecretBytes larger(std::min(cap, out.size() * 2 + kStep));
      if (got > 0) std::memcpy(larger.data(), out.data(), got);
      out = std::move(larger);
    }
    z.next_out = out.data() + got;
    z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - got, std::numeric_limits<uInt>::max()));
    const uInt room = z.avail_out;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t made = room - z.avail_out;
    got += made;
    if (got > limit) return std::unexpected(PortError(Kind::TooLarge));
    if (rc == Z_OK && made == 0 && z.avail_in == 0) break;  // the input ended inside the stream
  } while (rc != Z_STREAM_END);
  // What was unpacked is dropped unless zlib reached the end of the stream, where it also checks
  // the trailer's checksum and length.
  if (rc != Z_STREAM_END) return std::unexpected(decrypt_error());
  out.truncate(got);
  return out;
}

}  // namespace orv_store::portability::crypto
