// The password-manager channels through the API's dispatcher, with the fake
// Bitwarden tool.
#include <gtest/gtest.h>

#include <fstream>

#include "extpm/fixture.hpp"
#include "orv_vault/types.hpp"
#include "test_support/wait.hpp"

namespace {

using extpmtest::ExtPmApi;
using extpmtest::Json;

// Judges the profile, login, search, lock, option and link calls by their answers, their error
// codes and the audit records they leave. A test opens the API, after writing a policy if it needs
// one, then creates a profile whose id the later calls take. Tool failures are staged through the
// fake's state or by altering its program file. This constant is a well-formed id that no profile
// has, so calls using it end in notFound and not in bad_args.
constexpr const char* kUnknown = "0b6f2b64-5e4e-4c1a-9b5d-1f3a2c4d5e6f";

TEST_F(ExtPmApi, ProfilesAreAddedListedUpdatedAndRemoved) {
  open();
  struct Bad {
    const char* what;
    Json arg;
  };
  // Each entry is malformed in one way, so a case that gets through points at the check that let
  // it pass.
  const Bad bad[] = {
      {"not an object", "x"},
      {"provider in capitals", Json{{"provider", "Bitwarden"}, {"name", "n"}}},
      {"no name", Json{{"provider", "bitwarden"}}},
      {"url of the wrong type", Json{{"provider", "bitwarden"}, {"name", "n"}, {"serverUrl", 7}}},
      {"an id that is no profile id", Json{{"provider", "bitwarden"}, {"name", "n"}, {"id", "ABC"}}},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    auto r = call("extpm:saveProfile", {b.arg});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "bad_args");
    EXPECT_NE(r.error().message.find("The arguments are not valid."), std::string::npos) << r.error().message;
  }
  // These two are well formed and pass the argument check. The first fails because the profile
  // does not exist, the second because a name of 65 characters is too long, which gives the
  // general code "failed".
  EXPECT_EQ(code("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", "n"}, {"id", kUnknown}}}),
            "notFound");
  EXPECT_EQ(code("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", std::string(65, 'n')}}}), "failed");

  const Json added = ok("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", " Work "}}});
  const std::string id = added["id"];
  // The blanks around " Work " are trimmed before the name is stored.
  EXPECT_EQ(added["name"], "Work");
  EXPECT_EQ(added["status"]["state"], (Json{{"state", "noCli"}}));
  // Sending the id of an existing profile renames it in place, so the list below still holds one
  // entry.
  ok("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", "Home"}, {"id", id}}});
  const Json listed = ok("extpm:list");
  ASSERT_EQ(listed["profiles"].size(), 1u);
  EXPECT_EQ(listed["profiles"][0]["name"], "Home");
  EXPECT_EQ(listed["cacheMaxSeconds"], 600);
  EXPECT_TRUE(listed.contains("policy"));

  // Removing counts the accounts linked to the profile; they keep their link.
  ok("vault:setMaster", {nullptr, "correct horse battery"});
  ok("vault:linkExternal", {Json{{"ref", {{"profileId", id}, {"itemId", "db-1"}}}, {"serverId", "s"}, {"username", "u"}}});
  EXPECT_EQ(ok("extpm:removeProfile", {id}), (Json{{"ok", true}, {"unlinkedAccounts", 1}}));
  EXPECT_TRUE(ok("extpm:list")["profiles"].empty());
  // The exact list also shows that the refused saves above left no record: only the add, the
  // rename and the removal appear.
  std::vector<std::string> actions;
  for (const auto& r : records("vault.external.profile")) actions.push_back((*r.fields.detail)["action"]);
  EXPECT_EQ(actions, (std::vector<std::string>{"add", "update", "remove"}));
  // The event may arrive after the call has returned, so the test waits for it.
  EXPECT_TRUE(test_support::eventually([&] { return !sink->named("extpm:changed").empty(); }));
}

TEST_F(ExtPmApi, LoginUnlockSearchAndLockDriveTheTool) {
  open();
  const std::string id = bitwarden();
  // A missing password is an argument error, while a wrong one reaches the tool and comes back as
  // badPassword.
  EXPECT_EQ(code("extpm:login", {id, Json{{"email", extpmtest::kEmail}}}), "bad_args");
  EXPECT_EQ(code("extpm:login", {id, Json{{"email", extpmtest::kEmail}, {"password", "wrong"}}}), "badPassword");
  login(id);
  const auto logins = records("vault.external.profile");
  // Stops the test here if records are missing, since the indexes below would run past the end.
  // Index 1 is the wrong password and index 2 the login that worked.
  ASSERT_GE(logins.size(), 3u);
  EXPECT_EQ((*logins[1].fields.detail)["ok"], false);
  EXPECT_EQ((*logins[1].fields.detail)["error"], "badPassword");
  EXPECT_EQ((*logins[2].fields.detail)["ok"], true);

  EXPECT_EQ(ok("extpm:status", {id, true})[0]["state"]["state"], "unlocked");
  const Json found = ok("extpm:search", {id, "data"});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], "db-1");
  // 201 characters is over the limit for a query. The refusal counts as an argument error and
  // leaves no search record, as the next check confirms.
  EXPECT_EQ(code("extpm:search", {id, std::string(201, 'x')}), "bad_args");
  EXPECT_TRUE(records("vault.external.search").empty()) << "a search that works is not recorded";
  // A search the tool fails is recorded with what it said, its token masked.
  tool.edit([](extpm_test::FakeJson& s) { s["fail"]["list items"] = {{"stderr", "sync failed: token=ab12cd"}, {"code", 2}}; });
  EXPECT_EQ(code("extpm:search", {id, "data"}), "failed");
  const auto searches = records("vault.external.search");
  ASSERT_EQ(searches.size(), 1u);
  const Json& failed = *searches[0].fields.detail;
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"], "failed");
  // The escape is an ellipsis: "token=ab12cd" has to be recorded as "token=…", keeping the label
  // and losing the value.
  EXPECT_NE(failed["message"].get<std::string>().find("token=\u2026"), std::string::npos) << failed.dump();
  EXPECT_EQ(failed.dump().find("ab12cd"), std::string::npos);
  // The whole record is searched as text, so the query may not turn up in any field, the tool's
  // message included.
  EXPECT_EQ(failed.dump().find("data"), std::string::npos) << "the query is not recorded";
  // Clears the staged failure so that the lock and unlock steps run against a tool that works
  // normally.
  tool.edit([](extpm_test::FakeJson& s) { s.erase("fail"); });

  ok("extpm:lock", {id});
  ASSERT_EQ(records("vault.external.lock").size(), 1u);
  EXPECT_EQ(*records("vault.external.lock")[0].fields.detail,
            (Json{{"profileId", id}, {"provider", "bitwarden"}, {"reason", "user"}}));
  EXPECT_EQ(code("extpm:unlock", {id, "wrong"}), "badPassword");
  ok("extpm:unlock", {id, extpmtest::kMaster});
  const auto unlocks = records("vault.external.unlock");
  // One record for the wrong password, at warning level, and one for the unlock that worked.
  ASSERT_EQ(unlocks.size(), 2u);
  EXPECT_EQ(unlocks[0].level, orv_core::audit::Level::Warn);
  EXPECT_EQ((*unlocks[1].fields.detail)["ok"], true);
  EXPECT_TRUE((*unlocks[1].fields.detail)["steps"].is_object());
  EXPECT_EQ(code("extpm:unlock", {kUnknown}), "notFound");
}

TEST_F(ExtPmApi, AFailedUnlockRecordsWhatTheToolSaidWithoutTheSecret) {
  open();
  const std::string id = bitwarden();
  login(id);
  ok("extpm:lock", {id});
  // The staged error puts the master password in the middle of the sentence, so masking has to cut
  // it out and still keep the reason that follows it.
  tool.edit([](extpm_test::FakeJson& s) {
    s["fail"]["unlock"] = {{"stderr", std::string("Unlock refused for ") + extpmtest::kMaster + ": account suspended"}, {"code", 3}};
  });
  EXPECT_EQ(code("extpm:unlock", {id, extpmtest::kMaster}), "failed");
  const auto unlocks = records("vault.external.unlock");
  // back() on an empty vector is undefined, so the test must stop here if nothing was recorded.
  ASSERT_FALSE(unlocks.empty());
  const Json& detail = *unlocks.back().fields.detail;
  EXPECT_EQ(detail["error"], "failed");
  // A missing message becomes an empty string, which fails the search below with a readable result
  // and throws nothing.
  const std::string message = detail.value("message", "");
  EXPECT_NE(message.find("account suspended"), std::string::npos) << message;
  EXPECT_EQ(message.find(extpmtest::kMaster), std::string::npos) << message;
}

TEST_F(ExtPmApi, AFailedProviderLockIsRecordedAsFailed) {
  open();
  const std::string id = bitwarden();
  login(id);
  // A program replaced since it was chosen is never started: the lock fails.
  std::ofstream(tool.path(), std::ios::app) << "# replaced\n";
  // Null takes the place of a profile id, and the logged-in profile is still tried. The call
  // itself answers without an error although the tool could not be run, so the failure has to be
  // read from the audit record.
  ok("extpm:lock", {nullptr});
  const auto locks = records("vault.external.lock");
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].level, orv_core::audit::Level::Warn);
  EXPECT_EQ((*locks[0].fields.detail)["ok"], false);
  EXPECT_EQ((*locks[0].fields.detail)["reason"], "user");
}

TEST_F(ExtPmApi, OptionsAreClampedByThePolicy) {
  write_policy(Json{{"version", 1}, {"externalPm", {{"cacheMaxSeconds", 120}}}});
  open();
  // Values that are too large are lowered, not refused: 99999 minutes become 1440, which is one
  // day, and 5000000000 seconds, more than 32 bits can hold, become the policy's 120. The omitted
  // lockWithVault is answered as false.
  EXPECT_EQ(ok("extpm:setOptions", {Json{{"idleLockMinutes", 99999}, {"cacheSeconds", 5000000000}}}),
            (Json{{"idleLockMinutes", 1440}, {"cacheSeconds", 120}, {"lockWithVault", false}}));
  // A negative number, a fraction and a missing field are refused outright, unlike the oversized
  // values above.
  for (const Json& arg : {Json{{"idleLockMinutes", -1}, {"cacheSeconds", 1}}, Json{{"idleLockMinutes", 1.5}, {"cacheSeconds", 1}},
                          Json{{"cacheSeconds", 1}}})
    EXPECT_EQ(code("extpm:setOptions", {arg}), "bad_args") << arg.dump();
  // A bad lockWithVault is refused after the numbers were stored.
  EXPECT_EQ(code("extpm:setOptions", {Json{{"idleLockMinutes", 5}, {"cacheSeconds", 6}, {"lockWithVault", "yes"}}}),
            "bad_args");
  // Read from the stored settings, because the refused call returns only an error.
  EXPECT_EQ(core()->extpm->file().idle_lock_minutes, 5u);
  EXPECT_EQ(ok("extpm:setOptions", {Json{{"idleLockMinutes", 5}, {"cacheSeconds", 6}, {"lockWithVault", true}}})["lockWithVault"],
            true);
}

TEST_F(ExtPmApi, PolicyDecidesProvidersAndTheChooser) {
  // Provider names in the policy are compared with their case: "Bitwarden" does not admit
  // "bitwarden", while "1password" matches exactly. The path set for 1password also fixes its
  // program, which is why the chooser is refused below.
  write_policy(Json{{"version", 1},
                    {"externalPm", {{"allowedProviders", {"Bitwarden", "1password"}}, {"cliPaths", {{"1password", "/opt/op"}}}}}});
  open();
  EXPECT_EQ(code("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", "n"}}}), "policyBlocked");
  const std::string op = ok("extpm:saveProfile", {Json{{"provider", "1password"}, {"name", "n"}}})["id"];
  // The refusal comes from the start step, so no dialog would be shown for a choice the policy has
  // already made.
  auto chooser = api->extpm_choose_cli_start(Json(op));
  ASSERT_FALSE(chooser);
  EXPECT_EQ(chooser.error().code, "policyBlocked");
  EXPECT_EQ(code("extpm:chooseCli", {"nope"}), "bad_args");
  EXPECT_EQ(ok("extpm:list")["profiles"][0]["status"]["cliPathLocked"], true);
}

TEST_F(ExtPmApi, TheChooserPinsTheProgramWhereThereIsADialog) {
  open();
  const std::string id = ok("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", "n"}}})["id"];
  // Choosing takes two steps: start checks the profile and returns what the dialog needs, then
  // finish receives the picked path, or no value if nothing was picked.
  auto start = api->extpm_choose_cli_start(Json(id));
  ASSERT_TRUE(start) << start.error().message;
  EXPECT_EQ(start->profile_id, id);
  // Finishing without a path answers null and changes nothing: the one record counted next is the
  // profile's creation.
  EXPECT_EQ(api->extpm_choose_cli_finish(id, std::nullopt).value(), Json(nullptr));
  EXPECT_TRUE(records("vault.external.profile").size() == 1u);
  auto status = api->extpm_choose_cli_finish(id, tool.path());
  ASSERT_TRUE(status) << status.error().message;
  // With a program set, the profile can report a login state in place of noCli.
  EXPECT_EQ((*status)["state"]["state"], "loggedOut");
  EXPECT_EQ((*records("vault.external.profile").back().fields.detail)["action"], "cli");
  // The plain channel has no dialog to open in this setup, so it fails with a message meant for
  // the user.
  auto hooked = call("extpm:chooseCli", {id});
  ASSERT_FALSE(hooked);
  EXPECT_EQ(hooked.error().message, "A file picker can't be opened in this environment.");
}

TEST_F(ExtPmApi, LinksNameTheirProfileAndAreAudited) {
  open(Json::array({Json{{"id", "s"}, {"name", "web"}, {"host", "web.test"}, {"port", 22}}}));
  ok("vault:setMaster", {nullptr, "correct horse battery"});
  const std::string id = ok("extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", "Work"}}})["id"];
  // The 300-character item name is there to be cut: the linked account below shows 200 characters
  // of it.
  const Json ref{{"profileId", id}, {"itemId", "db-1"}, {"display", {{"itemName", std::string(300, 'x')}}}};
  struct Bad {
    const char* what;
    Json arg;
  };
  const Bad bad[] = {
      {"item id of 257 bytes", Json{{"ref", {{"profileId", id}, {"itemId", std::string(257, 'i')}}}, {"serverId", "s"}, {"username", "u"}}},
      {"tab in the item id", Json{{"ref", {{"profileId", id}, {"itemId", "a\tb"}}}, {"serverId", "s"}, {"username", "u"}}},
      {"field username", Json{{"ref", {{"profileId", id}, {"itemId", "i"}, {"field", "username"}}}, {"serverId", "s"}, {"username", "u"}}},
      {"blank user", Json{{"ref", {{"profileId", id}, {"itemId", "i"}}}, {"accountId", ""}, {"serverId", "s"}, {"username", "  "}}},
      {"no ref", Json{{"serverId", "s"}, {"username", "u"}}},
  };
  for (const auto& b : bad) EXPECT_EQ(code("vault:linkExternal", {b.arg}), "bad_args") << b.what;
  // The reference is well formed but names no existing profile, so the code differs from the cases
  // above.
  EXPECT_EQ(code("vault:linkExternal", {Json{{"ref", {{"profileId", kUnknown}, {"itemId", "i"}}}, {"serverId", "s"}, {"username", "u"}}}),
            "notFound");

  // clearLocal is a string here, not a boolean, and the link still succeeds.
  const Json linked = ok("vault:linkExternal", {Json{{"ref", ref}, {"serverId", "s"}, {"username", "u"}, {"clearLocal", "x"}}});
  EXPECT_EQ(linked["external"]["provider"], "bitwarden");
  EXPECT_EQ(linked["external"]["profileName"], "Work");
  EXPECT_EQ(linked["external"]["itemName"].get<std::string>().size(), 200u);
  const auto link = records("vault.external.link");
  // Exactly one record means that the refused links above were not recorded as links.
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ((*link[0].fields.server)["name"], "web");
  EXPECT_EQ((*link[0].fields.detail)["itemId"], "db-1");

  // A key account is never linked by its id.
  orv_vault::types::VaultAccountInput key;
  key.server_id = "s";
  key.username = "k";
  key.kind = orv_vault::types::VaultKind::Key;
  key.key_path = "/tmp/key";
  const auto saved = core()->vault->save(std::move(key));
  ASSERT_TRUE(saved);
  auto refused = call("vault:linkExternal", {Json{{"ref", ref}, {"accountId", saved->id}}});
  ASSERT_FALSE(refused);
  // The arguments are valid, so this is not bad_args: the refusal comes from the kind of the saved
  // account.
  EXPECT_EQ(refused.error().code, "failed");

  const Json unlinked = ok("vault:unlinkExternal", {linked["id"]});
  EXPECT_FALSE(unlinked.contains("external"));
  // The answer no longer carries the link, yet the record still names the profile the account was
  // linked to.
  EXPECT_EQ((*records("vault.external.unlink")[0].fields.detail)["profileId"], id);
}

TEST(ExtPmArgs, SecretArgumentsAreWipedAndNeverInTheAnswer) {
  // The channel prefix does not settle the matter: "ssh:extpmAnswer" holds secrets, while
  // "extpm:list" does not.
  for (const char* channel : {"extpm:login", "extpm:unlock", "ssh:extpmAnswer"})
    EXPECT_TRUE(orv_api::extpm::holds_secrets(channel)) << channel;
  EXPECT_FALSE(orv_api::extpm::holds_secrets("extpm:list"));
  // One secret sits inside an object and the other is a bare string, so wiping has to reach both
  // forms. Dumping the whole list afterwards finds a leftover at any depth.
  std::vector<Json> args{"id", Json{{"email", "e"}, {"password", "hunter2-secret"}}, "master-secret"};
  orv_api::extpm::wipe_args(args);
  const std::string after = Json(args).dump();
  EXPECT_EQ(after.find("hunter2-secret"), std::string::npos) << after;
  EXPECT_EQ(after.find("master-secret"), std::string::npos) << after;
}

}  // namespace
