/*
 * Encrypts and decrypts secrets with AES-256-GCM and derives keys with scrypt or Argon2id. seal()
 * is encrypt() plus base64, and open() reverses it through open_bytes() and decrypt(); both sides
 * must pass the same associated data. derive_key() normalises a password with nfc() before
 * derive_key_raw() checks the costs and runs scrypt, while argon2id_raw() takes its bytes as they
 * are. gcm_seal() and gcm_open() take the nonce from the caller and use another byte layout, so
 * the two pairs cannot read each other's output. Malformed data comes back as an error, but a
 * failing random source ends the process.
 */
#include "orv_vault/crypto.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "orv_i18n/message.hpp"
#include "orv_core/base64.hpp"
#include "text.hpp"

namespace orv_vault::crypto {
namespace {

using error::VaultError;

// Ends the process, so random_bytes() and encrypt() need no error result and cannot hand back a
// half-filled buffer. `what` is printed to standard error; callers pass fixed text.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "orv-vault: %s failed\n", what);
  std::abort();
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Argon2's blocks on a mapping of their own, aligned so that the kernel can
// back it with huge pages: the passes read blocks all over the area, and on
// small pages nearly every block costs a page fault on first touch and a TLB
// miss after. Where huge pages are off, the advice is ignored.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192. map_blocks() and
// unmap_blocks() both use it, so the length released equals the length kept.
std::size_t page_rounded(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) / page * page;
}

int map_blocks(std::uint8_t** memory, std::size_t bytes) {
  *memory = nullptr;
  const std::size_t length = page_rounded(bytes);
  // The extra 2 MiB guarantees that `length` bytes starting on a 2 MiB boundary fit wherever the
  // kernel places the mapping.
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return ARGON2_MEMORY_ALLOCATION_ERROR;
  // Keep the aligned part alone; the mapping's ends go back at once.
  auto* const start = static_cast<std::uint8_t*>(mapped);
  // Rounds the start up to the next 2 MiB boundary. A mapping at 0x201000 gives 0x400000: 0x1ff000
  // bytes are released before it and 0x1000 after the kept part, together the extra 2 MiB.
  auto* const aligned = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1));
  if (aligned != start) ::munmap(start, static_cast<std::size_t>(aligned - start));
  const std::size_t tail = static_cast<std::size_t>(start + length + kHugePage - (aligned + length));
  if (tail != 0) ::munmap(aligned + length, tail);
  ::madvise(aligned, length, MADV_HUGEPAGE);
  // The blocks are derived from the secret: kept out of core dumps.
  ::madvise(aligned, length, MADV_DONTDUMP);
  *memory = aligned;
  return ARGON2_OK;
}

// Argon2 has wiped the blocks before it hands them back.
void unmap_blocks(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, page_rounded(bytes)); }

Ctx new_ctx() {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) fatal("EVP_CIPHER_CTX_new");
  return ctx;
}

// OpenSSL takes these lengths as int, so a larger size would be changed by the cast.
int as_int(std::size_t n) {
  if (n > static_cast<std::size_t>(INT32_MAX)) fatal("AES-GCM input size");
  return static_cast<int>(n);
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Takes the earliest queued error and empties the rest, so that a later failure is not reported
// with a reason left over from this one.
std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

VaultError bad_scrypt_with(std::string reason) {
  return VaultError::msg(
      orv_i18n::Msg("be.vault.crypto.badScryptWith").arg("error", reason).render());
}

}  // namespace

void random_bytes(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), as_int(out.size())) != 1) fatal("RAND_bytes");
}

SecretBytes random_key() {
  SecretBytes key(kKeyLen);
  random_bytes(std::span(key.data(), key.size()));
  return key;
}

// Returns nonce, tag and ciphertext in one buffer, the order decrypt() expects. An empty plaintext
// is allowed: the result is then kOverhead bytes, and its tag still covers `aad`.
std::vector<std::uint8_t> encrypt(Key key, std::span<const std::uint8_t> plaintext,
                                  std::string_view aad) {
  if (key.size() != kKeyLen) fatal("AES-256-GCM key size");
  std::vector<std::uint8_t> out(kOverhead + plaintext.size());
  // Each call needs a fresh nonce, because repeating one under the same key breaks GCM. It is
  // stored at the front of `out`, where EVP_EncryptInit_ex reads it below.
  random_bytes(std::span(out.data(), kNonceLen));
  auto ctx = new_ctx();
  int len = 0;
  // The order is fixed: associated data first (a null output pointer marks it), then plaintext,
  // then the final step, and only then can the tag be read. In GCM the final step writes no bytes,
  // so its pointer to the end of the buffer is harmless.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1 ||
      (!aad.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), as_int(aad.size())) != 1) ||
      (!plaintext.empty() &&
       EVP_EncryptUpdate(ctx.get(), out.data() + kOverhead, &len, plaintext.data(),
                         as_int(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + kOverhead + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                          out.data() + kNonceLen) != 1) {
    fatal("AES-256-GCM encryption");
  }
  return out;
}

std::expected<SecretBytes, VaultError> decrypt(Key key, std::span<const std::uint8_t> data,
                                               std::string_view aad) {
  // Must precede the subspan calls, whose offsets may not pass the end of the data. Exactly
  // kOverhead bytes is valid and can open to an empty plaintext.
  if (data.size() < kOverhead) return std::unexpected(VaultError::msg("bad ciphertext"));
  if (key.size() != kKeyLen) fatal("AES-256-GCM key size");
  const auto nonce = data.subspan(0, kNonceLen);
  const auto tag = data.subspan(kNonceLen, kTagLen);
  const auto body = data.subspan(kOverhead);
  SecretBytes plain(body.size());
  auto ctx = new_ctx();
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) {
    fatal("AES-256-GCM set-up");
  }
  // The tag is only read here; OpenSSL's interface takes a mutable pointer.
  unsigned char tag_copy[kTagLen];
  std::copy(tag.begin(), tag.end(), tag_copy);
  const bool ok =
      (aad.empty() ||
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(aad), as_int(aad.size())) == 1) &&
      (body.empty() ||
       EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body.data(), as_int(body.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag_copy) ==
          1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + body.size(), &len) == 1;
  // Plaintext is already in `plain` before the tag is checked, so it may be returned only once
  // EVP_DecryptFinal_ex has succeeded. A wrong key, different `aad` or a changed byte all give
  // this same error. Clearing the queue keeps the failure out of a later openssl_reason().
  if (!ok) {
    ERR_clear_error();
    return std::unexpected(VaultError::msg("Unsupported state or unable to authenticate data"));
  }
  return plain;
}

std::string seal(Key key, std::span<const std::uint8_t> plaintext, std::string_view aad) {
  return orv_core::base64::encode(encrypt(key, plaintext, aad));
}

std::string seal(Key key, std::string_view plaintext, std::string_view aad) {
  return seal(key, std::span(bytes_of(plaintext), plaintext.size()), aad);
}

std::expected<SecretBytes, VaultError> open_bytes(Key key, std::string_view text,
                                                  std::string_view aad) {
  auto data = orv_core::base64::decode(text);
  if (!data) return std::unexpected(VaultError::msg("bad base64: " + data.error()));
  return decrypt(key, data->span(), aad);
}

// For text: the opened bytes pass through text::lossy_utf8, whereas open_bytes() returns them
// unchanged.
std::expected<SecretString, VaultError> open(Key key, std::string_view text, std::string_view aad) {
  auto plain = open_bytes(key, text, aad);
  if (!plain) return std::unexpected(std::move(plain.error()));
  return text::lossy_utf8(plain->view());
}

// Checks the costs before any large allocation, then derives kKeyLen bytes. For N = 131072, r = 8
// and p = 1 the memory limit given to OpenSSL is 1024 * 131074 + 1024 = 134220800 bytes, slightly
// over 128 MiB.
std::expected<SecretBytes, VaultError> derive_key_raw(std::span<const std::uint8_t> secret,
                                                      const types::KdfParams& params) {
  auto salt = orv_core::base64::decode(params.salt);
  if (!salt) return std::unexpected(VaultError::msg("bad kdf salt: " + salt.error()));
  // Widened from 32 bits so that r * p cannot wrap.
  const std::uint64_t n = params.N, r = params.r, p = params.p;
  // Later steps rely on this: the division needs a non-zero r, and countr_zero equals log2(N) only
  // for a power of two, such as 17 for 131072.
  if (n < 2 || !std::has_single_bit(n) || r == 0 || p == 0) {
    return std::unexpected(VaultError::msg(error::render("be.vault.crypto.badScrypt")));
  }
  // Divide instead of multiplying: N × r can exceed 64 bits.
  if (n > kMaxScryptBytes / 128 / r) {
    return std::unexpected(VaultError::msg(error::render("be.vault.crypto.scryptTooBig")));
  }
  const auto log_n = static_cast<std::uint64_t>(std::countr_zero(n));
  // With r = 1 the largest N that passes is 2^15.
  if (log_n >= 16 * r) return std::unexpected(bad_scrypt_with("log2(N) must be below 16 * r"));
  if (r * p >= (std::uint64_t{1} << 30)) {
    return std::unexpected(bad_scrypt_with("r * p must be below 2^30"));
  }
  // OpenSSL refuses more than 32 MiB unless told otherwise: allow exactly what
  // these costs need (the V array and the p blocks).
  const std::uint64_t maxmem = 128 * r * (n + 2) + 128 * r * p;
  SecretBytes out(kKeyLen);
  // An empty buffer may have a null data pointer; this gives OpenSSL a valid address while the
  // length stays 0.
  static const unsigned char kEmpty = 0;
  const auto* pass = secret.empty() ? &kEmpty : secret.data();
  const auto* salt_bytes = salt->empty() ? &kEmpty : salt->data();
  if (EVP_PBE_scrypt(reinterpret_cast<const char*>(pass), secret.size(), salt_bytes, salt->size(),
                     n, r, p, maxmem, out.data(), out.size()) != 1) {
    return std::unexpected(VaultError::msg("scrypt: " + openssl_reason()));
  }
  return out;
}

// Appends ciphertext and then the tag to `out`, leaving what was there in place. The nonce is not
// stored, so the caller must keep it for gcm_open() and never use it twice with one key.
// `plaintext` must not point into `out`, because the resize can move that buffer.
std::expected<void, VaultError> gcm_seal(Key key, std::span<const std::uint8_t> nonce,
                                         std::span<const std::uint8_t> aad,
                                         std::span<const std::uint8_t> plaintext,
                                         std::vector<std::uint8_t>& out) {
  if (key.size() != kKeyLen || nonce.size() != kNonceLen) {
    return std::unexpected(VaultError::msg("AES-256-GCM: bad key or nonce size"));
  }
  if (aad.size() > static_cast<std::size_t>(INT32_MAX) || plaintext.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(VaultError::msg("AES-256-GCM: input too large"));
  }
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kTagLen);
  auto ctx = new_ctx();
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() &&
       EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1) ||
      (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data() + start, &len, plaintext.data(),
                                               static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + start + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen),
                          out.data() + start + plaintext.size()) != 1) {
    // Drops the partial output, so on failure `out` has its earlier contents again.
    out.resize(start);
    return std::unexpected(VaultError::msg("AES-256-GCM: " + openssl_reason()));
  }
  return {};
}

std::expected<SecretBytes, VaultError> gcm_open(Key key, std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> sealed) {
  if (key.size() != kKeyLen || nonce.size() != kNonceLen || sealed.size() < kTagLen) {
    return std::unexpected(VaultError::msg("bad ciphertext"));
  }
  if (aad.size() > static_cast<std::size_t>(INT32_MAX) || sealed.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::unexpected(VaultError::msg("AES-256-GCM: input too large"));
  }
  // The tag is the last kTagLen bytes, as gcm_seal() wrote it; the size check above keeps this
  // subtraction from wrapping.
  const auto body = sealed.first(sealed.size() - kTagLen);
  unsigned char tag[kTagLen];
  std::copy(sealed.end() - kTagLen, sealed.end(), tag);
  SecretBytes plain(body.size());
  auto ctx = new_ctx();
  int len = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      (aad.empty() ||
       EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
      (body.empty() ||
       EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body.data(), static_cast<int>(body.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + body.size(), &len) == 1;
  if (!ok) {
    ERR_clear_error();
    return std::unexpected(VaultError::msg("Unsupported state or unable to authenticate data"));
  }
  return plain;
}

// Lanes and salt length are checked here; time and memory costs out of range are refused by
// argon2_ctx and come back as its error text.
std::expected<SecretBytes, VaultError> argon2id_raw(std::span<const std::uint8_t> secret,
                                                    std::span<const std::uint8_t> salt,
                                                    const ArgonCosts& costs) {
  if (costs.p == 0 || costs.p > kArgonMaxLanes) {
    return std::unexpected(VaultError::msg("argon2id: lanes must be 1 to 8"));
  }
  if (salt.size() < kArgonMinSalt || salt.size() > kArgonMaxSalt) {
    return std::unexpected(VaultError::msg("argon2id: the salt must be 8 to 64 bytes"));
  }
  SecretBytes out(kKeyLen);
  static std::uint8_t kEmpty = 0;
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // The cast is sound because the default flags do not ask Argon2 to wipe the password buffer.
  context.pwd = secret.empty() ? &kEmpty : const_cast<std::uint8_t*>(secret.data());  // read only
  context.pwdlen = static_cast<std::uint32_t>(secret.size());
  context.salt = const_cast<std::uint8_t*>(salt.data());
  context.saltlen = static_cast<std::uint32_t>(salt.size());
  context.t_cost = costs.t;
  context.m_cost = costs.m;
  context.lanes = costs.p;
  // One thread for each lane. The lane count changes the derived key, the thread count only the
  // speed.
  context.threads = costs.p;
  context.version = ARGON2_VERSION_13;
  // These two must be set as a pair: memory from map_blocks() has to go back through munmap, not
  // free.
  context.allocate_cbk = map_blocks;
  context.free_cbk = unmap_blocks;
  context.flags = ARGON2_DEFAULT_FLAGS;
  const int rc = argon2_ctx(&context, Argon2_id);
  if (rc != ARGON2_OK) return std::unexpected(VaultError::msg(std::string("argon2id: ") + argon2_error_message(rc)));
  return out;
}

// Normalising first gives the same key whether an accented letter was typed as one code point or
// as a letter and a combining mark.
std::expected<SecretBytes, VaultError> derive_key(std::string_view password,
                                                  const types::KdfParams& params) {
  const SecretString normalised = nfc(password);
  return derive_key_raw(normalised.span(), params);
}

// Converts UTF-8 to UTF-16, composes it and converts back. For "e" followed by U+0301, 3 bytes
// become 2 units, then the single unit U+00E9, then 2 bytes.
SecretString nfc(std::string_view text) {
  const SecretString repaired = text::lossy_utf8(text);
  const std::string_view src = repaired.view();
  if (src.empty()) return SecretString();
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* norm = unorm2_getNFCInstance(&status);
  if (U_FAILURE(status)) fatal("ICU NFC instance");

  // UTF-16 buffers live in SecretBytes so that they are wiped too.
  const auto units = [](SecretBytes& b) { return reinterpret_cast<UChar*>(b.data()); };
  const auto cap = [](std::size_t n) { return static_cast<int32_t>(n); };

  // A UTF-8 byte never yields more than one UTF-16 unit, so the byte count is enough; the extra
  // unit leaves room for a terminator.
  SecretBytes utf16((src.size() + 1) * sizeof(UChar));
  int32_t utf16_len = 0;
  u_strFromUTF8WithSub(units(utf16), cap(src.size() + 1), &utf16_len, src.data(), cap(src.size()),
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) fatal("ICU UTF-8 conversion");

  status = U_ZERO_ERROR;
  // A first pass without a buffer only measures the result. ICU reports U_BUFFER_OVERFLOW_ERROR
  // for it, which is expected here, and `status` must be reset afterwards because ICU calls do
  // nothing while it holds a failure.
  const int32_t need = unorm2_normalize(norm, units(utf16), utf16_len, nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) fatal("ICU normalisation");
  SecretBytes normal((static_cast<std::size_t>(need) + 1) * sizeof(UChar));
  status = U_ZERO_ERROR;
  const int32_t normal_len =
      unorm2_normalize(norm, units(utf16), utf16_len, units(normal), need + 1, &status);
  if (U_FAILURE(status)) fatal("ICU normalisation");

  // At most three UTF-8 bytes for each UTF-16 unit.
  SecretBytes utf8(static_cast<std::size_t>(normal_len) * 3 + 1);
  int32_t utf8_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(reinterpret_cast<char*>(utf8.data()), cap(utf8.size()), &utf8_len, units(normal),
              normal_len, &status);
  if (U_FAILURE(status)) fatal("ICU UTF-8 conversion");
  // Cuts the worst-case buffer to the text: in the example above, from 4 bytes to 2.
  utf8.truncate(static_cast<std::size_t>(utf8_len));
  return SecretString(std::move(utf8));
}

}  // namespace orv_vault::crypto
