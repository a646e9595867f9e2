// New keys of every kind, judged by ssh-keygen and read back by the
// library's own parser.
#include "orv_ssh/key_generate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "key_tools.hpp"
#include "openssh_container.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"

namespace orv_ssh::keys::generate {
namespace {

namespace fs = std::filesystem;
using orv_ssh::testing::first_two_fields;
using orv_ssh::testing::keygen_fingerprint;
using orv_ssh::testing::keygen_public;
using orv_ssh::testing::keygen_signs;
using orv_ssh::testing::write_key_file;

class KeyGenerate : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  test_support::ScratchDir dir_{"key-generate"};
};

TEST_F(KeyGenerate, EveryKindMakesAKeySshKeygenReadsAndSignsWith) {
  struct Case {
    std::string name;
    std::string type;
    std::optional<std::uint32_t> bits;
  };
  const std::vector<Case> cases = {
      {"ed25519", "ssh-ed25519", std::nullopt},       {"rsa3072", "ssh-rsa", 3072},
      {"rsa4096", "ssh-rsa", 4096},                   {"ecdsa256", "ecdsa-sha2-nistp256", 256},
      {"ecdsa384", "ecdsa-sha2-nistp384", 384},       {"ecdsa521", "ecdsa-sha2-nistp521", 521},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kind = kind_from_name(c.name);
    ASSERT_TRUE(kind.has_value());
    auto made = generate_blocking(*kind, "  ops laptop  ", std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_EQ(made->key_meta.type, c.type);
    EXPECT_EQ(made->key_meta.bits, c.bits);
    EXPECT_EQ(made->key_meta.comment, "ops laptop");
    EXPECT_FALSE(made->key_meta.encrypted);
    EXPECT_FALSE(made->key_meta.passphrase_stored);
    EXPECT_TRUE(made->public_line.starts_with(c.type + " "));
    EXPECT_TRUE(made->public_line.ends_with(" ops laptop"));
    EXPECT_TRUE(made->private_text.view().starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_EQ(made->private_text.view().find('\r'), std::string_view::npos);

    const fs::path file = write_key_file(dir_ / c.name, made->private_text.view());
    EXPECT_EQ(keygen_public(file), first_two_fields(made->public_line));
    EXPECT_EQ(keygen_fingerprint(file), made->key_meta.fingerprint);
    EXPECT_TRUE(keygen_signs(file, made->public_line));

    const auto parsed = format::parse(made->private_text.view(), std::nullopt);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->format, format::KeyFormat::OpenSsh);
    EXPECT_EQ(parsed->key.comment, "ops laptop");
    EXPECT_EQ(meta::from_public(parsed->key.public_blob, "", false).fingerprint, made->key_meta.fingerprint);
  }
}

TEST_F(KeyGenerate, APassphraseSealsTheKeyUnderAes256Ctr) {
  auto made = generate_blocking(KeyGenKind::Ecdsa256, "c", "s3cret words");
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(made->key_meta.encrypted);
  const auto container = openssh::decode(made->private_text.view());
  ASSERT_TRUE(container.has_value());
  EXPECT_EQ(container->cipher, "aes256-ctr");
  EXPECT_EQ(container->kdf, "bcrypt");

  const auto opened = format::parse(made->private_text.view(), "s3cret words");
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->encrypted);
  EXPECT_EQ(format::parse(made->private_text.view(), "other").error().kind(),
            format::KeyError::Kind::WrongPassphrase);
  EXPECT_EQ(format::parse(made->private_text.view(), std::nullopt).error().kind(),
            format::KeyError::Kind::NeedsPassphrase);
  const fs::path file = write_key_file(dir_ / "sealed", made->private_text.view());
  EXPECT_EQ(keygen_public(file, "s3cret words"), first_two_fields(made->public_line));

  auto plain = generate_blocking(KeyGenKind::Ed25519, "c", "");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->key_meta.encrypted);
  EXPECT_EQ(openssh::decode(plain->private_text.view())->cipher, "none");
}

TEST_F(KeyGenerate, AnEmptyCommentLeavesTwoFieldsAndNoComment) {
  for (const std::string_view comment : {"", " \t "}) {
    auto made = generate_blocking(KeyGenKind::Ed25519, comment, std::nullopt);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->public_line, first_two_fields(made->public_line));
    EXPECT_FALSE(made->key_meta.comment.has_value());
    EXPECT_EQ(format::parse(made->private_text.view(), std::nullopt)->key.comment, "");
  }
}

TEST_F(KeyGenerate, KindsAreNamedExactlyAndOthersMakeEd25519) {
  EXPECT_EQ(kind_from_name("ecdsa521"), KeyGenKind::Ecdsa521);
  EXPECT_EQ(kind_from_name("rsa3072"), KeyGenKind::Rsa3072);
  for (const std::string_view name : {"", "ED25519", "rsa", "dsa", "ecdsa256 ", "rsa2048"})
    EXPECT_FALSE(kind_from_name(name).has_value()) << name;
  auto made = generate_blocking(static_cast<KeyGenKind>(9), "", std::nullopt);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->key_meta.type, "ssh-ed25519");
  EXPECT_EQ(fail().kind(), format::KeyError::Kind::Invalid);
  EXPECT_EQ(fail().message(), "Couldn't generate the key.");
}

}  // namespace
}  // namespace orv_ssh::keys::generate
