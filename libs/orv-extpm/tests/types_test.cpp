/*
 * Pins down the JSON forms of the records that the password manager support stores or hands on,
 * along with its id rule, error texts and provider policy. Records that are read back go through
 * deserialize and serialize, and the written text is compared byte for byte, so key order and
 * left-out keys are part of the contract. The refusal tables hold input that must fail as a whole
 * instead of being repaired.
 */
#include "orv_extpm/types.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"

namespace {

using namespace orv_extpm::types;
using orv_core::Json;

std::string compact(const Json& v) { return orv_core::jsjson::to_js_compact(v); }

TEST(ExtPmTypes, ProfileReadsBothFormsAndWritesOnlyWhatItHas) {
  const char* id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // A null cliPath counts as absent and the unknown key is dropped. createdAt falls back to 0 and
  // is written even then, while empty optional members are left out.
  auto bare = ExtPmProfile::deserialize(
      Json::parse(std::string(R"({"id":")") + id + R"(","provider":"bitwarden","name":"Work",)"
                  R"("cliPath":null,"extra":[1,2]})"));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->created_at, 0);
  EXPECT_FALSE(bare->cli_path);
  EXPECT_EQ(compact(bare->serialize()),
            std::string(R"({"id":")") + id + R"(","provider":"bitwarden","name":"Work","createdAt":0})");

  // By position, with the kind as a one-member object; trailing members may go.
  auto by_position = ExtPmProfile::deserialize(
      Json::parse(std::string(R"([")") + id + R"(",{"1password":null},"Home",null,null,"my"])"));
  ASSERT_TRUE(by_position) << by_position.error().message;
  EXPECT_EQ(by_position->provider, ProviderKind::OnePassword);
  // The list form follows the order id, provider, name, cliPath, serverUrl, account, createdAt, so
  // the sixth entry is the account and the seventh is left off here.
  EXPECT_EQ(by_position->account, "my");

  // Every member is set, and the time is negative, so a member lost or changed on the way out or
  // back breaks the comparison.
  ExtPmProfile full{id, ProviderKind::OnePassword, "n", "/usr/bin/op", "https://x", "acc", -5};
  auto again = ExtPmProfile::deserialize(full.serialize());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, full);
  EXPECT_EQ(compact(full.serialize()),
            std::string(R"({"id":")") + id +
                R"(","provider":"1password","name":"n","cliPath":"/usr/bin/op","serverUrl":"https://x","account":"acc","createdAt":-5})");
}

TEST(ExtPmTypes, ProfileRefusals) {
  struct Case {
    const char* json;
    const char* says;
  };
  // Kind names are matched with their case, and the object form of a kind must carry null. As a
  // list, two entries stop at the missing name and eight are one more than the record has members.
  const Case cases[] = {
      {R"({"provider":"bitwarden","name":"a"})", "missing field `id`"},
      {R"({"id":"x","name":"a"})", "missing field `provider`"},
      {R"({"id":"x","provider":"bitwarden"})", "missing field `name`"},
      {R"({"id":"x","provider":"Bitwarden","name":"a"})", "expected `bitwarden` or `1password`"},
      {R"({"id":"x","provider":"bitwarden","name":1})", "invalid type"},
      {R"({"id":"x","provider":"bitwarden","name":"a","createdAt":"1"})", "invalid type"},
      {R"({"id":"x","provider":{"bitwarden":1},"name":"a"})", "invalid type"},
      {R"(["x","bitwarden"])", "missing field `name`"},
      {R"(["x","bitwarden","a",null,null,null,0,9])", "invalid length 8"},
      {R"("profile")", "struct ExtPmProfile"},
  };
  for (const auto& c : cases) {
    auto p = ExtPmProfile::deserialize(Json::parse(c.json));
    ASSERT_FALSE(p) << c.json;
    // Only a part of the message is compared, so the wording around it may change.
    EXPECT_NE(p.error().message.find(c.says), std::string::npos) << c.json << ": " << p.error().message;
  }
}

TEST(ExtPmTypes, LinkTextReadsStrictlyAndWritesItsFixedForm) {
  const std::string minimal = R"({"profileId":"p","itemId":"i"})";
  auto ref = ExternalRef::deserialize(minimal);
  ASSERT_TRUE(ref);
  EXPECT_FALSE(ref->vault_id || ref->field || ref->display);
  EXPECT_EQ(ref->serialize(), minimal);

  // Keys may come in any order with blanks around the text, and the unknown one is dropped.
  // Writing puts them into the fixed order and adds checkedAt as 0.
  auto full = ExternalRef::deserialize(
      R"( {"display":{"itemName":"db","username":"root"},"field":"password","itemId":"i","profileId":"p","vaultId":"v","other":1} )");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->display->checked_at, 0);
  EXPECT_EQ(full->serialize(),
            R"({"profileId":"p","itemId":"i","vaultId":"v","field":"password","display":{"itemName":"db","username":"root","checkedAt":0}})");

  // A repeated key and text after the value are refused here, and so is a display without its
  // itemName. The list of six is one longer than the record's five members.
  const char* bad[] = {
      R"({"profileId":"p"})",
      R"({"profileId":"p","itemId":"i","display":{"username":"u"}})",
      R"({"profileId":"p","itemId":"i","itemId":"j"})",
      R"({"profileId":"p","itemId":"i"} x)",
      R"({"profileId":"p","itemId":5})",
      R"(["p","i",null,null,null,null])",
      "[1]",
  };
  for (const char* text : bad) EXPECT_FALSE(ExternalRef::deserialize(text)) << text;
  // A value of the wrong kind is reported with the name of the record that was expected.
  auto not_struct = ExternalRef::deserialize("true");
  ASSERT_FALSE(not_struct);
  EXPECT_NE(not_struct.error().message.find("struct ExternalRef"), std::string::npos);
  auto display = RefDisplay::deserialize("7");
  ASSERT_FALSE(display);
  EXPECT_NE(display.error().message.find("struct RefDisplay"), std::string::npos);
}

TEST(ExtPmTypes, WrittenOnlyRecordsKeepEveryKey) {
  // Unlike a profile, this record writes null for an empty member instead of leaving the key out.
  ItemSummary hit{"i", "n", std::nullopt, {}, std::nullopt, std::nullopt};
  EXPECT_EQ(compact(hit.serialize()),
            R"({"id":"i","name":"n","username":null,"uris":[],"vaultId":null,"vaultName":null})");
  struct Case {
    ProviderState state;
    const char* json;
  };
  // Exit details add a key only where they are set. Signal 11 has a name and 200 has none, so
  // signalName is missing there. The program's name is held in ProgramExit but not written, while
  // said comes out as toolMessage.
  const Case states[] = {
      {ProviderState::of(ProviderState::Kind::NoCli), R"({"state":"noCli"})"},
      {ProviderState::of(ProviderState::Kind::NotInstalled), R"({"state":"notInstalled"})"},
      {ProviderState::too_old("2023.1.0"), R"({"state":"tooOld","version":"2023.1.0"})"},
      {ProviderState::of(ProviderState::Kind::LoggedOut), R"({"state":"loggedOut"})"},
      {ProviderState::of(ProviderState::Kind::Locked), R"({"state":"locked"})"},
      {ProviderState::of(ProviderState::Kind::Unlocked), R"({"state":"unlocked"})"},
      {ProviderState::of(ProviderState::Kind::PolicyBlocked), R"({"state":"policyBlocked"})"},
      {ProviderState::error("notFound"), R"({"state":"error","code":"notFound"})"},
      {ProviderState::error("failed", ProgramExit{.status = 3}), R"({"state":"error","code":"failed","exitStatus":3})"},
      {ProviderState::error("failed", ProgramExit{.signal = 11}),
       R"({"state":"error","code":"failed","signal":11,"signalName":"SIGSEGV"})"},
      {ProviderState::error("failed", ProgramExit{.signal = 200}), R"({"state":"error","code":"failed","signal":200})"},
      {ProviderState::error("unsafeCli", ProgramExit{.start_error = EACCES, .program = "bw"}),
       R"({"state":"error","code":"unsafeCli","startError":"EACCES"})"},
      {ProviderState::error("failed", ProgramExit{.status = 3, .program = "bw", .said = "Vault \"x\" is gone"}),
       R"({"state":"error","code":"failed","exitStatus":3,"toolMessage":"Vault \"x\" is gone"})"},
  };
  for (const auto& c : states) EXPECT_EQ(compact(c.state.serialize()), c.json);
  ProfileStatus status{"p", ProviderKind::Bitwarden, "n", ProviderState::of(ProviderState::Kind::Locked),
                       std::nullopt, true};
  EXPECT_EQ(compact(status.serialize()),
            R"({"profileId":"p","provider":"bitwarden","name":"n","state":{"state":"locked"},"version":null,"cliPathLocked":true})");
  // A step of 0 ms is left out, so timings without a single step give an empty object.
  EXPECT_EQ(compact(StepTimings{}.to_json()), "{}");
  EXPECT_EQ(compact(StepTimings{0, 0, 120, 0}.to_json()), R"({"getMs":120})");
  EXPECT_EQ(compact(StepTimings{1, 2, 3, 4}.to_json()),
            R"({"versionMs":1,"unlockMs":2,"getMs":3,"syncMs":4})");
}

TEST(ExtPmTypes, StampReadsBothFormsAndRefusesWhatDoesNotFit) {
  // The last-write time may be negative, for a file dated before the epoch, but a negative size is
  // refused below.
  const CliStamp s{123, -4};
  EXPECT_EQ(compact(s.serialize()), R"({"size":123,"mtimeNs":-4})");
  EXPECT_EQ(CliStamp::deserialize(s.serialize()), s);
  EXPECT_EQ(CliStamp::deserialize(Json::parse("[123,-4]")), s);
  for (const char* bad : {R"({"size":1})", R"({"size":-1,"mtimeNs":0})", R"({"mtimeNs":0})", "[1,2,3]"})
    EXPECT_FALSE(CliStamp::deserialize(Json::parse(bad))) << bad;
}

// An id is accepted in one spelling only: small hex digits, hyphens in place, no braces or blanks
// around it, and version digit 4. That is why the otherwise well-formed id with 169f in its third
// group fails.
TEST(ExtPmTypes, ProfileIdRule) {
  const std::string good = "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_TRUE(is_valid_profile_id(good));
  EXPECT_TRUE(is_valid_profile_id("0f8fad5b-d9cb-469f-0165-70867728950e"));  // variant bits 00
  for (const std::string& bad :
       {std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), "{" + good + "}",
        std::string("0f8fad5bd9cb469fa16570867728950e"), " " + good,
        std::string("0f8fad5b-d9cb-169f-a165-70867728950e"), std::string(""),
        std::string("0f8fad5b-d9cb-469f-a165-70867728950g")})
    EXPECT_FALSE(is_valid_profile_id(bad)) << bad;
  // New ids are held to more than the reader asks: index 19 starts the fourth group and must carry
  // the variant bits 10, giving 8, 9, a or b. A generator that left this digit to chance would
  // pass one round in four, hence the fifty rounds.
  for (int i = 0; i < 50; ++i) {
    auto id = new_profile_id();
    ASSERT_TRUE(id);
    EXPECT_TRUE(is_valid_profile_id(*id)) << *id;
    EXPECT_TRUE(std::string("89ab").find((*id)[19]) != std::string::npos) << *id;
  }
}

// Checks the code names that callers see, the message keys, and the rendered texts in both
// languages.
TEST(ExtPmTypes, ErrorsHaveTheirCodeNamesAndMessages) {
  using C = ExtPmError::Code;
  EXPECT_EQ(ExtPmError(C::NeedLogin).code_name(), "needLogin");
  EXPECT_EQ(ExtPmError::two_factor({0, 1}).code_name(), "twoFactorRequired");
  EXPECT_EQ(ExtPmError::two_factor({0, 1}).msg().key(), "be.vault.extpm.twoFactor");
  EXPECT_EQ(ExtPmError(C::UnsafeCli).msg().key(), "be.vault.extpm.unsafeCli");
  EXPECT_EQ(ExtPmError::failed("badUrl").msg().render_in("en"),
            "The external password manager operation failed (badUrl).");
  EXPECT_EQ(ExtPmError(C::Cancelled).msg().render_in("en"), "Canceled.");
  // A failure the user can act on says what to do, in words rather than its reason word.
  for (const char* reason : {"parse", "version", "tooOld", "accountRequired"}) {
    const ExtPmError e = ExtPmError::failed(reason);
    const std::string en = e.msg().render_in("en");
    EXPECT_EQ(en.find("(" + std::string(reason) + ")"), std::string::npos) << en;
    EXPECT_NE(en.find("password manager settings."), std::string::npos) << reason;
    EXPECT_NE(e.msg().render_in("ko").find("비밀번호 관리자 설정에서"), std::string::npos) << reason;
  }
  // Every key has a Korean text of its own.
  for (int c = 0; c <= static_cast<int>(C::Failed); ++c) {
    const ExtPmError e = c == static_cast<int>(C::Failed) ? ExtPmError::failed("x")
                                                          : ExtPmError(static_cast<C>(c));
    // A Korean text equal to the English one or to the bare key would mean that no translation was
    // found.
    EXPECT_NE(e.msg().render_in("ko"), e.msg().render_in("en")) << e.code_name();
    EXPECT_NE(e.msg().render_in("ko"), e.msg().key()) << e.code_name();
  }
}

TEST(ExtPmTypes, PolicyAllowsListedKindsOrAllWithoutAList) {
  // With no list set at all, every kind is allowed; once a list is set, a kind has to be in it.
  ExtPmPolicy open;
  EXPECT_TRUE(open.allows(ProviderKind::OnePassword));
  ExtPmPolicy only_bw;
  only_bw.allowed_providers = std::vector{ProviderKind::Bitwarden};
  EXPECT_TRUE(only_bw.allows(ProviderKind::Bitwarden));
  EXPECT_FALSE(only_bw.allows(ProviderKind::OnePassword));
}

}  // namespace

namespace {

TEST(ExtPmTypes, ProfilesFileDefaultsOrderAndOtherKeys) {
  // Settings that are absent get their defaults. A file without cacheDefaultMigrated reads as
  // false while fresh() starts with true, so the two can be told apart.
  auto old = ProfilesFile::deserialize(Json::parse(R"({"zeta":1,"profiles":[],"alpha":{"b":2}})"));
  ASSERT_TRUE(old) << old.error().message;
  EXPECT_EQ(old->version, 1u);
  EXPECT_EQ(old->idle_lock_minutes, 30u);
  EXPECT_EQ(old->cache_seconds, 300u);
  EXPECT_FALSE(old->lock_with_vault);
  EXPECT_FALSE(old->cache_default_migrated);
  EXPECT_TRUE(ProfilesFile::fresh().cache_default_migrated);
  // Top-level keys that the record does not know are kept, in the order they were read and after
  // the known ones, so rewriting the file does not lose them.
  EXPECT_EQ(compact(old->serialize()),
            R"({"version":1,"profiles":[],"idleLockMinutes":30,"cacheSeconds":300,"lockWithVault":false,"cacheDefaultMigrated":false,"zeta":1,"alpha":{"b":2}})");

  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // 4294967295 is the largest value that fits cacheSeconds; one more is refused below. The unknown
  // x inside the profile is dropped, unlike unknown keys at the top level.
  auto full = ProfilesFile::deserialize(Json::parse(
      R"({"version":1,"profiles":[{"id":")" + id + R"(","provider":"bitwarden","name":"W","x":1}],)"
      R"("idleLockMinutes":5,"cacheSeconds":4294967295,"lockWithVault":true,"cacheDefaultMigrated":true,)"
      R"("writeOfferMuted":{"b":["i2"],"a":["i1"]},"cliStamps":{")" + id + R"(":{"size":1,"mtimeNs":-2}}})"));
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->cache_seconds, 4294967295u);
  EXPECT_EQ(full->cli_stamps.at(id), (CliStamp{1, -2}));
  // The maps are written ordered by key, after the plain members.
  EXPECT_EQ(compact(full->serialize()),
            R"({"version":1,"profiles":[{"id":")" + id +
                R"(","provider":"bitwarden","name":"W","createdAt":0}],"idleLockMinutes":5,"cacheSeconds":4294967295,"lockWithVault":true,"cacheDefaultMigrated":true,"cliStamps":{")" +
                id + R"(":{"size":1,"mtimeNs":-2}},"writeOfferMuted":{"a":["i1"],"b":["i2"]}})");

  // One bad entry within profiles, cliStamps or writeOfferMuted refuses the whole file; it is not
  // skipped, since a later write would then lose it.
  const char* bad[] = {
      "[]",
      R"({"version":-1})",
      R"({"cacheSeconds":4294967296})",
      R"({"lockWithVault":1})",
      R"({"profiles":{}})",
      R"({"profiles":[{"id":"x","provider":"Bitwarden","name":"n"}]})",
      R"({"cliStamps":{"p":{"size":1}}})",
      R"({"writeOfferMuted":{"p":"i"}})",
      R"({"writeOfferMuted":{"p":[1]}})",
  };
  for (const char* text : bad) EXPECT_FALSE(ProfilesFile::deserialize(Json::parse(text))) << text;
}

}  // namespace
