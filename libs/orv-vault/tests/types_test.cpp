/*
 * Checks how vault records are read from JSON and written back. Small helpers build the documents,
 * from_json turns them into records or an error text, and the tests compare fields, exact error
 * wording or the text from to_js_compact, where member order counts too. Account inputs are only
 * read here, and account summaries and status only written, so their tests cover one direction.
 */
#include "orv_vault/types.hpp"

#include <gtest/gtest.h>

#include "orv_core/jsjson.hpp"

namespace {

using namespace orv_vault::types;

// The result is dereferenced unchecked, so the text passed in must be valid JSON.
Json parse(std::string_view text) { return *orv_core::json::parse(text); }

// Members of extra replace defaults of the same name or are added, so a test states only what
// differs. The defaults have no serverId, which lets tests see how a missing one is handled.
Json minimal_account(Json extra = Json::object()) {
  Json a = {{"id", "a1"}, {"username", "root"}, {"kind", "password"}, {"createdAt", 1}, {"updatedAt", 2}};
  for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
  return a;
}

// The account is not checked here, so a plain string or an incomplete object can be wrapped to
// provoke reader errors.
Json file_with(Json account) {
  return {{"version", 2}, {"wrappedKey", "AAAA"}, {"osWrapped", true}, {"accounts", Json::array({std::move(account)})}};
}

TEST(VaultFile, MinimalFileReadsAndWritesBackWithNullMaster) {
  const auto file = VaultFileV2::from_json(parse(R"({"version":2,"wrappedKey":"AAAA","osWrapped":true,"accounts":[]})"));
  ASSERT_TRUE(file) << file.error();
  EXPECT_FALSE(file->master);
  EXPECT_FALSE(file->recovery);
  EXPECT_FALSE(file->key_rotated_at);
  // An unset master is still written, as null, while unset recovery and key_rotated_at are left
  // out.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(file->to_json()),
            R"({"version":2,"wrappedKey":"AAAA","osWrapped":true,"master":null,"accounts":[]})");
}

TEST(VaultFile, AccountsKeepUnknownKeysAndDropNulls) {
  // Mixes nulls for known members, an unknown object and a key made of digits, since each is
  // treated differently on the way out.
  Json top = file_with(minimal_account({{"note", nullptr}, {"later", {{"x", 1}}}, {"0", "first"}, {"lastUsedAt", nullptr}}));
  top["future"] = {{"nested", true}};
  top["prevKey"] = nullptr;
  const auto file = VaultFileV2::from_json(top);
  ASSERT_TRUE(file) << file.error();
  const auto& a = file->accounts[0];
  EXPECT_FALSE(a.server_id);
  EXPECT_FALSE(a.note);
  EXPECT_FALSE(a.last_used_at);
  // With no aad member the prefix falls back to the account's id.
  EXPECT_EQ(a.prefix(), "a1");
  // The digit key comes first, as JavaScript orders integer-like keys ahead of others. The missing
  // serverId is written as null, yet note and lastUsedAt vanish, and the unknown member follows
  // the known ones.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(a.to_json()),
            R"({"0":"first","id":"a1","serverId":null,"username":"root","kind":"password",)"
            R"("createdAt":1,"updatedAt":2,"later":{"x":1}})");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(file->to_json()).substr(0, 40),
            R"({"version":2,"wrappedKey":"AAAA","osWrap)");
  // The unknown top-level member is written last, after accounts.
  EXPECT_TRUE(file->to_json().back() == Json({{"nested", true}}));
  EXPECT_FALSE(file->to_json().contains("prevKey"));
}

TEST(VaultFile, AlternativeFormsOfRecordsRead) {
  Json top = file_with(minimal_account({{"kind", {{"key", nullptr}}}, {"keyPath", "/k"}, {"aad", "old-id"}}));
  // Arrays are read by position: master is salt, N, r, p, and recovery is id, creation time, salt,
  // N, r, p, wrapped key.
  top["master"] = Json::array({"c2FsdA==", 131072, 8, 1});
  top["recovery"] = Json::array({"ABCDE", 5, "c2FsdA==", 16384, 8, 1, "d3JhcA=="});
  const auto file = VaultFileV2::from_json(top);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->accounts[0].kind, VaultKind::Key);
  EXPECT_EQ(file->accounts[0].prefix(), "old-id");
  EXPECT_EQ(file->master->N, 131072u);
  EXPECT_EQ(file->recovery->kdf().N, 16384u);
  // Writing uses the object form and the plain kind name, whichever form was read.
  const auto written = file->to_json();
  EXPECT_EQ(written["master"], parse(R"({"salt":"c2FsdA==","N":131072,"r":8,"p":1})"));
  EXPECT_EQ(written["recovery"]["wrappedKey"], "d3JhcA==");
  EXPECT_EQ(written["accounts"][0]["kind"], "key");

  // Unknown members of master and recovery are dropped.
  top["master"] = {{"salt", "c2FsdA=="}, {"N", 3}, {"r", 8}, {"p", 1}, {"algo", "x"}};
  const auto loose = VaultFileV2::from_json(top);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->master->N, 3u);  // bounds are checked when deriving
  EXPECT_FALSE(loose->to_json()["master"].contains("algo"));
}

TEST(VaultFile, ReaderNamesTheFirstProblem) {
  // The exact text matters, since reading stops at the first problem. The account holding only an
  // id lacks more than username, but only username is named, and N of -1 is reported before the
  // missing r and p. The value 1.7e12 is whole but held as floating point, so it is refused for an
  // i64.
  struct Case {
    Json file;
    std::string message;
  } cases[] = {
      {file_with(minimal_account({{"createdAt", 1.7e12}})),
       "invalid type: floating point `1700000000000.0`, expected i64"},
      {file_with(minimal_account({{"kind", "Password"}})),
       "unknown variant `Password`, expected `password` or `key`"},
      {file_with(minimal_account({{"kind", {{"password", 1}}}})), "invalid type: integer `1`, expected unit variant"},
      {file_with(minimal_account({{"serverId", 5}})), "invalid type: integer `5`, expected a string"},
      {file_with(Json("x")), "invalid type: string \"x\", expected struct StoredAccount"},
      {file_with(Json{{"id", "a"}}), "missing field `username`"},
      {{{"version", 2}, {"wrappedKey", "A"}, {"accounts", Json::array()}}, "missing field `osWrapped`"},
      {{{"version", 2}, {"wrappedKey", "A"}, {"osWrapped", 1}, {"accounts", Json::array()}},
       "invalid type: integer `1`, expected a boolean"},
      {{{"version", 2}, {"wrappedKey", "A"}, {"osWrapped", true}, {"accounts", Json::object()}},
       "invalid type: map, expected a sequence"},
      {{{"version", 2}, {"wrappedKey", "A"}, {"osWrapped", true}, {"accounts", Json::array()}, {"master", Json::array({"s", 1})}},
       "invalid length 2, expected struct KdfParams with 4 elements"},
      {{{"version", 2}, {"wrappedKey", "A"}, {"osWrapped", true}, {"accounts", Json::array()}, {"master", {{"salt", "s"}, {"N", -1}}}},
       "invalid value: integer `-1`, expected u32"},
      {{{"version", 2}, {"wrappedKey", "A"}, {"osWrapped", true}, {"accounts", Json::array()}, {"recovery", {{"id", "x"}}}},
       "missing field `createdAt`"},
  };
  for (const auto& c : cases) {
    const auto file = VaultFileV2::from_json(c.file);
    ASSERT_FALSE(file) << c.file.dump();
    EXPECT_EQ(file.error(), c.message);
  }
}

TEST(AccountInput, ReadsObjectsAndArrays) {
  const auto object = VaultAccountInput::from_json(
      parse(R"({"id":null,"serverId":"s","username":"u","kind":"password","secret":null,"extra":1})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_FALSE(object->id);
  EXPECT_FALSE(object->secret);  // null keeps the stored secret
  EXPECT_EQ(object->server_id, "s");

  // Trailing elements may be left out: four are enough here, while three fail below with a length
  // error because kind is missing.
  const auto array = VaultAccountInput::from_json(parse(R"([null,"s","u","password"])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->username, "u");
  EXPECT_EQ(array->kind, VaultKind::Password);

  // All ten positions are filled; the ninth is the certificate path and the tenth the login
  // password.
  const auto full = VaultAccountInput::from_json(parse(R"(["i","s","u","key","p","k","/path","n","/c","l"])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->login_password->view(), "l");
  EXPECT_EQ(full->cert_path, "/c");

  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"serverId":"s"})", "missing field `username`"},
      {R"({"username":null})", "invalid type: null, expected a string"},
      {R"({"username":"u","kind":"Key"})", "unknown variant `Key`, expected `password` or `key`"},
      {R"({"username":"u","note":7})", "invalid type: integer `7`, expected a string"},
      {R"([null,"s","u"])", "invalid length 3, expected struct VaultAccountInput with 10 elements"},
      {R"(["i","s","u","key","p","k","/path","n","/c","l","x"])",
       "invalid length 11, expected fewer elements in array"},
      {R"("u")", "invalid type: string \"u\", expected struct VaultAccountInput"},
  };
  for (const auto& c : cases) {
    const auto in = VaultAccountInput::from_json(parse(c.json));
    ASSERT_FALSE(in) << c.json;
    EXPECT_EQ(in.error(), c.message) << c.json;
  }
}

TEST(AccountInfo, SummaryShowsWhatTheAccountHolds) {
  StoredAccount a;
  a.id = "a";
  a.username = "u";
  a.kind = VaultKind::Key;
  // A path alone makes has_certificate true; no certificate text is needed.
  a.cert_path = "/c";
  a.source = "sync";  // only "external" is shown
  a.key_meta = Json{{"type", "ed25519"}, {"passphraseStored", true}, {"fingerprint", "SHA256:x"}};
  auto info = VaultAccountInfo::from_account(a);
  EXPECT_TRUE(info.has_certificate);
  EXPECT_FALSE(info.source);
  // The stored passphraseStored is dropped because the account has no secret: the flag is worked
  // out from secret, not taken from key_meta.
  EXPECT_EQ(info.key->dump(), R"({"type":"ed25519","fingerprint":"SHA256:x"})");
  EXPECT_EQ(orv_core::jsjson::to_js_compact(info.to_json()),
            R"({"id":"a","serverId":null,"username":"u","kind":"key","hasPrivateKey":false,)"
            R"("hasSecret":false,"createdAt":0,"updatedAt":0,"key":{"type":"ed25519","fingerprint":"SHA256:x"},)"
            R"("hasCertificate":true})");

  a.secret = "sealed";
  a.key_meta = Json{{"passphraseStored", false}, {"type", "rsa"}};
  // With a secret present the flag becomes true even though false was stored, and it moves behind
  // the other members.
  EXPECT_EQ(VaultAccountInfo::from_account(a).key->dump(), R"({"type":"rsa","passphraseStored":true})");
  a.key_meta = Json("opaque");
  // Metadata that is not an object is passed through unchanged.
  EXPECT_EQ(VaultAccountInfo::from_account(a).key, Json("opaque"));
}

TEST(Status, JsonLeavesOutUnsetMembers) {
  VaultStatus st;
  st.os_backend = "unavailable";
  st.os_storage_weak = true;
  // The flags initialized, unlocked and masterPasswordEnabled are written even when false, whereas
  // recovery, rotatedOnUnlock and recoveryPolicy appear only once set.
  EXPECT_EQ(orv_core::jsjson::to_js_compact(st.to_json()),
            R"({"initialized":false,"unlocked":false,"masterPasswordEnabled":false,)"
            R"("osBackend":"unavailable","osStorageWeak":true})");
  st.recovery = RecoveryInfo{"ABCDE", 7};
  st.rotated_on_unlock = true;
  st.recovery_policy = "optional";
  EXPECT_TRUE(orv_core::jsjson::to_js_compact(st.to_json())
                  .ends_with(R"("osStorageWeak":true,"recovery":{"id":"ABCDE","createdAt":7},)"
                             R"("rotatedOnUnlock":true,"recoveryPolicy":"optional"})"));
}

}  // namespace
