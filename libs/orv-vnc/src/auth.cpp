#include "orv_vnc/auth.hpp"

#include <algorithm>

// Single DES is gone from OpenSSL 3's default provider; the low-level block
// call still serves this fixed legacy format.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

namespace orv_vnc::auth {
namespace {

std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | ((b >> i) & 1) << (7 - i));
  return r;
}

// The password-file key in the VNC convention (bit-reversed before use).
constexpr std::array<std::uint8_t, 8> kFileKey = {23, 82, 107, 6, 35, 78, 88, 7};

class Des {
 public:
  // `key` in VNC bit order.
  explicit Des(std::span<const std::uint8_t, 8> key) {
    DES_cblock block;
    for (std::size_t i = 0; i < 8; ++i) block[i] = reversed(key[i]);
    DES_set_key_unchecked(&block, &schedule_);
    OPENSSL_cleanse(block, sizeof block);
  }
  ~Des() { OPENSSL_cleanse(&schedule_, sizeof schedule_); }
  Des(const Des&) = delete;
  Des& operator=(const Des&) = delete;

  void encrypt(const std::uint8_t* in, std::uint8_t* out) {
    DES_cblock i, o;
    std::copy_n(in, 8, i);
    DES_ecb_encrypt(&i, &o, &schedule_, DES_ENCRYPT);
    std::copy_n(o, 8, out);
    OPENSSL_cleanse(i, sizeof i);
  }

 private:
  DES_key_schedule schedule_;
};

// The first 8 bytes, zero-padded.
std::array<std::uint8_t, 8> block_of(std::span<const std::uint8_t> password) {
  std::array<std::uint8_t, 8> b{};
  std::copy_n(password.begin(), std::min<std::size_t>(8, password.size()), b.begin());
  return b;
}

}  // namespace

std::array<std::uint8_t, 16> response(std::span<const std::uint8_t, 16> challenge,
                                      std::span<const std::uint8_t> password) {
  auto key = block_of(password);
  Des des(key);
  OPENSSL_cleanse(key.data(), key.size());
  std::array<std::uint8_t, 16> out{};
  des.encrypt(challenge.data(), out.data());
  des.encrypt(challenge.data() + 8, out.data() + 8);
  return out;
}

std::array<std::uint8_t, 8> obfuscate_password(std::span<const std::uint8_t> password) {
  auto block = block_of(password);
  Des des(kFileKey);
  std::array<std::uint8_t, 8> out{};
  des.encrypt(block.data(), out.data());
  OPENSSL_cleanse(block.data(), block.size());
  return out;
}

}  // namespace orv_vnc::auth
