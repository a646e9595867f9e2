// The AI key file and the key channels: sealed keys bound to their profile
// and kind, kept across vault upkeep, gone with a vault reset.
#include <sys/stat.h>

#include "fixture.hpp"
#include "orv_vault/vault.hpp"

namespace aitest {
namespace {

using orv_api::ai::keys::KeyFile;

class AiKeyFile : public ::testing::Test {
 protected:
  Json doc() const { return Json::parse(apitest::read_file(path)); }
  std::set<std::string> live{"p_aaaaaa"};
  apitest::TempDir dir{"ai-keyfile"};
  fs::path path = dir.path() / "vault-ai.json";
  KeyFile file{path};
};

TEST_F(AiKeyFile, StoringKeepsOneEntryPerKindAndDropsDeadProfiles) {
  ASSERT_TRUE(file.put("p_aaaaaa", "apiKey", "s1", 1000, live));
  EXPECT_EQ(doc(), j(R"({"version":1,"keys":[{"profileId":"p_aaaaaa","kind":"apiKey","secret":"s1",
                        "createdAt":1000,"updatedAt":1000}]})"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(file.put("p_aaaaaa", "proxyPassword", "s2", 2000, live));
  ASSERT_TRUE(file.put("p_aaaaaa", "apiKey", "s3", 3000, live));
  Json keys = doc()["keys"];
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1], j(R"({"profileId":"p_aaaaaa","kind":"apiKey","secret":"s3","createdAt":1000,"updatedAt":3000})"));

  apitest::write_file(path, R"({"version":7,"mine":{"a":1},"keys":[7,{"kind":"apiKey"},
      {"profileId":"p_gone00","kind":"apiKey","secret":"x"},
      {"profileId":"p_bbbbbb","kind":"token","secret":5},
      {"profileId":"p_bbbbbb","kind":"apiKey","secret":5},
      {"profileId":"p_bbbbbb","kind":"apiKey","secret":"later"}]})");
  EXPECT_EQ(file.count(), 6u);
  EXPECT_EQ(file.sealed("p_bbbbbb", "apiKey"), std::nullopt);  // the first match holds no text
  EXPECT_EQ(file.status("p_bbbbbb"), j(R"({"apiKey":true})"));
  ASSERT_TRUE(file.put("p_aaaaaa", "apiKey", "s4", 4000, {"p_aaaaaa", "p_bbbbbb"}));
  Json after = doc();
  EXPECT_EQ(after["version"], 1);
  EXPECT_EQ(after["mine"], j(R"({"a":1})"));
  ASSERT_EQ(after["keys"].size(), 4u);
  EXPECT_EQ(after["keys"][0]["kind"], "token");
  EXPECT_EQ(after["keys"][3]["secret"], "s4");
}

TEST_F(AiKeyFile, RemovingWritesOnlyWhenSomethingWent) {
  apitest::write_file(path, R"({"keys":["odd",{"profileId":"p_aaaaaa","kind":"apiKey","secret":"a"},
      {"profileId":"p_aaaaaa","secret":"b"},{"profileId":"p_cccccc","kind":"apiKey","secret":"c"}]})");
  const auto before = fs::last_write_time(path);
  EXPECT_EQ(file.remove("p_aaaaaa", "awsAccessKey"), false);
  EXPECT_EQ(fs::last_write_time(path), before);
  EXPECT_EQ(file.remove("p_aaaaaa", "apiKey"), true);
  EXPECT_EQ(doc()["keys"].size(), 3u);
  EXPECT_EQ(file.remove("p_aaaaaa", std::nullopt), true);
  EXPECT_EQ(doc()["keys"], j(R"(["odd",{"profileId":"p_cccccc","kind":"apiKey","secret":"c"}])"));
}

TEST_F(AiKeyFile, ACorruptFileIsKeptAsideAndAnUnreadableOneIsNeverReplaced) {
  apitest::write_file(path, "{not json");
  EXPECT_EQ(file.count(), 0u);
  EXPECT_EQ(file.status("p_aaaaaa"), Json::object());
  ASSERT_TRUE(file.put("p_aaaaaa", "apiKey", "s1", 1000, live));
  EXPECT_EQ(doc()["keys"].size(), 1u);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("vault-ai.json.corrupt-")) aside.push_back(e.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(apitest::read_file(aside[0]), "{not json");
  EXPECT_EQ(fs::status(aside[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A file that cannot be read for another reason (here a link loop) reads
  // as empty but is left alone by every write.
  fs::remove(path);
  fs::create_symlink(path.filename(), path);
  EXPECT_EQ(file.count(), 0u);
  EXPECT_FALSE(file.put("p_aaaaaa", "apiKey", "s2", 2000, live));
  EXPECT_FALSE(file.remove("p_aaaaaa", std::nullopt));
  EXPECT_TRUE(fs::is_symlink(path));
}

using AiKeys = AiApi;

TEST_F(AiKeys, KeysAreCheckedSealedAndNeverWrittenInClear) {
  open();
  const std::string id = save(j(R"({"provider":"openai"})"));
  set_master();
  struct Case {
    std::string profile;
    std::string kind;
    std::string text;
    const char* code;
    const char* message;
  };
  const std::string at_limit(16384, 'k');
  for (const Case& c : {
           Case{id, "ApiKey", "sk", "invalid", "The key type is not valid."},
           Case{"p_orphan1", "apiKey", "sk", "invalid", "There is no such provider."},
           Case{id, "apiKey", "  \n ", "invalid", "The key is empty or contains characters that are not allowed."},
           Case{id, "apiKey", "sk\tx", "invalid", "The key is empty or contains characters that are not allowed."},
           Case{id, "apiKey", "sk\xc2\x85x", "invalid", "The key is empty or contains characters that are not allowed."},
           Case{id, "apiKey", at_limit + "k", "invalid", "The key is empty or contains characters that are not allowed."},
       }) {
    Json r = ok("ai:setKey", {c.profile, c.kind, c.text});
    EXPECT_EQ(r["ok"], false) << c.kind << c.text.size();
    EXPECT_EQ(r["error"], (Json{{"code", c.code}, {"message", c.message}})) << c.text.size();
  }
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_EQ(ok("ai:setKey", {id, "apiKey", "\n " + at_limit + " \n"}), j(R"({"ok":true,"keys":{"apiKey":true}})"));
  EXPECT_EQ(ok("ai:setKey", {id, "apiKey", " sk-live-4711 "}), j(R"({"ok":true,"keys":{"apiKey":true}})"));
  EXPECT_EQ(details("ai.key.set").back(), (Json{{"profileId", id}, {"kind", "apiKey"}}));
  EXPECT_EQ(apitest::read_file(key_file()).find("sk-live-4711"), std::string::npos);
  EXPECT_EQ(apitest::read_file(data.path() / "settings.json").find("sk-live-4711"), std::string::npos);

  auto profile = ai().find_profile(id, {});
  ASSERT_TRUE(profile);
  auto loaded = ai().load_secrets(*profile);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->secrets.api_key->view(), "sk-live-4711");

  // A sealed key copied to another profile does not open there.
  const std::string other = save(j(R"({"provider":"openai"})"));
  Json file = Json::parse(apitest::read_file(key_file()));
  Json copy = file["keys"][0];
  copy["profileId"] = other;
  file["keys"].push_back(copy);
  apitest::write_file(key_file(), file.dump());
  auto stolen = ai().load_secrets(*ai().find_profile(other, {}));
  ASSERT_FALSE(stolen);
  EXPECT_EQ(stolen.error().code, orv_ai::ErrorCode::NoKey);
  EXPECT_EQ(stolen.error().message, "The saved key can't be opened. Save the key again.");

  // Locked: storing fails and leaves the file; clearing still works.
  const std::string before = apitest::read_file(key_file());
  ok("vault:lock");
  EXPECT_EQ(ok("ai:setKey", {id, "apiKey", "sk-2"})["error"],
            (Json{{"code", "vaultLocked"}, {"message", "The vault is locked. Unlock it and try again."}}));
  EXPECT_EQ(apitest::read_file(key_file()), before);
  EXPECT_EQ(ai().load_secrets(*profile).error().code, orv_ai::ErrorCode::VaultLocked);
  EXPECT_EQ(error_of("ai:clearKey", {id, "ApiKey"}), "The key type is not valid.");
  EXPECT_EQ(ok("ai:clearKey", {"p_orphan1", "apiKey"}), Json::object());
  EXPECT_EQ(ok("ai:clearKey", {other, "apiKey"}), Json::object());
  EXPECT_EQ(details("ai.key.clear").size(), 1u);
  EXPECT_EQ(ok("ai:clearKey", {id, "apiKey"}), Json::object());
  EXPECT_EQ(ai().state()->key_file.count(), 0u);
}

TEST_F(AiKeys, WhichKeysAProfileLoads) {
  open();
  set_master();
  const std::string bedrock = save(j(R"({"provider":"bedrock","bedrock":{"authMode":"sigv4"}})"));
  const std::string compat = save(j(R"({"provider":"openaiCompatible","baseUrl":"https://llm.test/v1",
      "proxy":{"mode":"url","url":"http://proxy.test:3128"}})"));
  ok("ai:setKey", {bedrock, "awsAccessKey", "AKIAEXAMPLE"});
  auto partial = ai().load_secrets(*ai().find_profile(bedrock, {}));
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, "No key is saved for this provider. Enter the key in Settings.");
  ok("ai:setKey", {bedrock, "awsSecretKey", "secret"});
  auto both = ai().load_secrets(*ai().find_profile(bedrock, {}));
  ASSERT_TRUE(both);
  EXPECT_FALSE(both->secrets.session_token);
  EXPECT_EQ(both->secrets.secret_key->view(), "secret");

  // No user name: the stored proxy password is never opened.
  ok("ai:setKey", {compat, "proxyPassword", "pw"});
  ok("vault:lock");
  auto none = ai().load_secrets(*ai().find_profile(compat, {}));
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->proxy_password);
  EXPECT_FALSE(none->secrets.api_key);
}

TEST_F(AiKeys, KeysFollowTheVaultThroughRotationUnlockAndReset) {
  open();
  set_master();
  const std::string id = save(j(R"({"provider":"openai"})"));
  ok("ai:setKey", {id, "apiKey", "sk-rotate"});
  const std::string sealed = *ai().state()->key_file.sealed(id, "apiKey");

  auto rotated = call("vault:rotateKey", {std::string(kMaster)});
  ASSERT_TRUE(rotated) << rotated.error().message;
  EXPECT_FALSE(api->core()->vault->rotation_pending());
  const std::string resealed = *ai().state()->key_file.sealed(id, "apiKey");
  EXPECT_NE(resealed, sealed);
  EXPECT_EQ(ai().load_secrets(*ai().find_profile(id, {}))->secrets.api_key->view(), "sk-rotate");

  ok("vault:lock");
  ok("vault:unlock", {std::string(kMaster)});
  EXPECT_NE(*ai().state()->key_file.sealed(id, "apiKey"), resealed);
  EXPECT_EQ(ai().load_secrets(*ai().find_profile(id, {}))->secrets.api_key->view(), "sk-rotate");

  const auto states = sink->named("ai:state").size();
  ok("vault:reset", {true});
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_EQ(ok("ai:profiles")[0]["keys"], Json::object());
  // Nothing changed in the status, so no state event; the hook ran without a file.
  EXPECT_EQ(sink->named("ai:state").size(), states);
  ai().on_vault_reset();
}

}  // namespace
}  // namespace aitest
