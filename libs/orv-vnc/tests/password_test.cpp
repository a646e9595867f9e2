// The VNC password forms against TigerVNC's own vncpasswd.
#include <gtest/gtest.h>

#include <array>
#include <string>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include "orv_vnc/auth.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What `vncpasswd -f` writes for `password` (given twice on its input).
std::string vncpasswd_file(const std::string& password) {
  test_support::ScratchDir dir;
  test_support::write_file(dir / "in", password + "\n");
  const auto out = dir / "out";
  const std::string cmd = "vncpasswd -f < '" + (dir / "in").string() + "' > '" + out.string() + "' 2>/dev/null";
  EXPECT_TRUE(test_support::run({"sh", "-c", cmd}));
  return test_support::read_file(out);
}

TEST(VncPassword, MatchesVncpasswdFile) {
  for (const std::string pw : {"secret", "exactly8", "longer than eight", "pässwörd"}) {
    const auto ours = orv_vnc::auth::obfuscate_password(bytes(pw));
    const std::string theirs = vncpasswd_file(pw);
    ASSERT_EQ(theirs.size(), 8u) << pw;
    EXPECT_EQ(std::string(ours.begin(), ours.end()), theirs) << pw;
  }
}

TEST(VncPassword, EmptyAndLongPasswords) {
  // Eight zero bytes under the key; an equal 8-byte prefix gives equal files.
  const auto empty = orv_vnc::auth::obfuscate_password({});
  const auto zeros = orv_vnc::auth::obfuscate_password(bytes(std::string(8, '\0')));
  EXPECT_EQ(empty, zeros);
  EXPECT_EQ(orv_vnc::auth::obfuscate_password(bytes("abcdefgh1")),
            orv_vnc::auth::obfuscate_password(bytes("abcdefgh2")));
  EXPECT_NE(orv_vnc::auth::obfuscate_password(bytes("abcdefg1")),
            orv_vnc::auth::obfuscate_password(bytes("abcdefg2")));
}

TEST(VncPassword, DecodesBackWithTheViewersKey) {
  // The key in plain DES bit order, as a viewer that reads the file holds it.
  DES_cblock key = {0xE8, 0x4A, 0xD6, 0x60, 0xC4, 0x72, 0x1A, 0xE0};
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  const auto file = orv_vnc::auth::obfuscate_password(bytes("hunter2"));
  DES_cblock in, out;
  std::copy(file.begin(), file.end(), in);
  DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), std::string("hunter2\0", 8));
}

TEST(VncPassword, ChallengeResponse) {
  std::array<std::uint8_t, 16> challenge{};
  for (std::size_t i = 0; i < 16; ++i) challenge[i] = static_cast<std::uint8_t>(i * 17);
  const auto a = orv_vnc::auth::response(challenge, bytes("password1"));
  EXPECT_EQ(a, orv_vnc::auth::response(challenge, bytes("password2")));
  EXPECT_NE(a, orv_vnc::auth::response(challenge, bytes("passwore")));
  // Both halves are enciphered separately: equal halves give equal output.
  std::array<std::uint8_t, 16> twice{};
  for (std::size_t i = 0; i < 16; ++i) twice[i] = static_cast<std::uint8_t>(i % 8);
  const auto b = orv_vnc::auth::response(twice, {});
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 8, b.begin() + 8));
  EXPECT_EQ(b, orv_vnc::auth::response(twice, bytes(std::string(8, '\0'))));
}

}  // namespace
