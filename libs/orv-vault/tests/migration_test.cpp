/*
 * Runs migrate_v1 on version 1 vault files in a scratch folder and inspects what it leaves on
 * disk. One test seals a secret under a random data key, converts the file and reads the secret
 * back through a real vault. The other gives it records that can't be converted and expects a
 * parse error, with the original file unchanged and no backup beside it.
 */
#include "orv_vault/migration.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/base64.hpp"
#include "orv_vault/crypto.hpp"
#include "orv_vault/vault.hpp"

namespace {

using namespace orv_vault;
using types::Json;

TEST(MigrationV1, CredentialsBecomeAccountsThatStillOpen) {
  orv_i18n::set_language("en");
  fixtures::Dir dir;
  const auto data_key = crypto::random_key();
  const auto weak = fixtures::unavailable_store();
  // The data key stands in the file as plain base64 with osWrapped false, so the vault can open it
  // later although its store is unavailable. The secret is bound to the old id through
  // "cred-7:secret".
  const Json v1 = {
      {"version", 1},
      {"wrappedKey", orv_core::base64::encode(data_key.span())},
      {"osWrapped", false},
      {"master", nullptr},
      {"credentials", Json::array({Json{{"id", "cred-7"},
                                        {"serverId", "srv"},
                                        {"username", "root"},
                                        {"kind", "password"},
                                        {"createdAt", 1},
                                        {"updatedAt", 2},
                                        {"secret", crypto::seal(data_key.span(), "old pw", "cred-7:secret")}}})},
      {"keep", "me"},
  };
  const auto text = v1.dump();
  fixtures::write(dir / "vault.json", text);

  const auto migrated = migration::migrate_v1(dir / "vault.json");
  ASSERT_TRUE(migrated) << migrated.error().display();
  EXPECT_EQ(*migrated, std::optional<std::size_t>(1));
  // The backup must match the original byte for byte, which is why the dumped text was kept.
  EXPECT_EQ(fixtures::read(dir / "vault.v1.bak.json"), text);
  struct stat st{};
  ASSERT_EQ(::stat((dir / "vault.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto v2 = *orv_core::json::parse(fixtures::read(dir / "vault.json"));
  EXPECT_EQ(v2["version"], 2);
  EXPECT_EQ(v2["keep"], "me");
  EXPECT_FALSE(v2.contains("credentials"));
  // The account gets a new id, but its secret was sealed with the old one as associated data. The
  // old id therefore has to survive in "aad", or the secret would no longer open.
  EXPECT_EQ(v2["accounts"][0]["aad"], "cred-7");
  EXPECT_NE(v2["accounts"][0]["id"], "cred-7");

  auto v = fixtures::make_vault(dir.path(), weak, /*require_master=*/false);
  ASSERT_TRUE(v->load().unlocked);
  EXPECT_EQ(v->get_secret(v2["accounts"][0]["id"].get<std::string>())->password->view(), "old pw");

  // An empty optional means there was nothing to convert, which is not an error; a missing file
  // counts the same way.
  EXPECT_EQ(*migration::migrate_v1(dir / "vault.json"), std::nullopt);  // already version 2
  EXPECT_EQ(*migration::migrate_v1(dir / "missing.json"), std::nullopt);
}

TEST(MigrationV1, AFileThatDoesNotConvertIsLeftAlone) {
  fixtures::Dir dir;
  const std::string text = R"({"version":1,"wrappedKey":"AAAA","osWrapped":false,"credentials":[{"id":5}]})";
  fixtures::write(dir / "vault.json", text);
  const auto migrated = migration::migrate_v1(dir / "vault.json");
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().display(), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(fixtures::read(dir / "vault.json"), text);
  EXPECT_FALSE(std::filesystem::exists(dir / "vault.v1.bak.json"));

  // With a valid id the parser gets as far as the next required field.
  fixtures::write(dir / "vault.json", R"({"version":1,"wrappedKey":"AAAA","osWrapped":false,"credentials":[{"id":"c"}]})");
  EXPECT_EQ(migration::migrate_v1(dir / "vault.json").error().display(), "missing field `username`");
}

}  // namespace
