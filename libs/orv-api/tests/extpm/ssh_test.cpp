// Terminal sessions to a real sshd that logs in by password, whose account
// is linked to an item of the fake Bitwarden tool.
#include <gtest/gtest.h>

#include "orv-extpm/tests/fake_tool.hpp"
#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "ssh/fixture.hpp"
#include "test_support/sshd.hpp"
#include "test_support/wait.hpp"

namespace {

using orv_core::Json;
using Fake = extpm_test::FakeJson;

// Runs SSH logins whose password comes from a linked vault item, and checks the states, prompts
// and audit records they leave. SetUp() starts sshd, saves and unlocks a profile through a login,
// links the item to server "s", and then creates the SSH service. Session channels go to that
// service and the remaining ones to the API. Results arrive as events, so the helpers poll the
// shared sink and audit log instead of reading them once. The fake tool's state is the lever: a
// test edits it or locks the profile before it connects.
constexpr const char* kMaster = "master-pw";

// The given password becomes the one stored in item "db-1". A test makes sshd refuse it by editing
// this field to another text, because sshd checks the real test account.
Fake state_with(const std::string& password) {
  return {{"version", "2024.6.0"},
          {"server", nullptr},
          {"email", nullptr},
          {"token", nullptr},
          {"accounts", {{"me@example.org", {{"password", kMaster}}}}},
          {"items",
           {{{"id", "db-1"},
             {"name", "Database"},
             {"type", 1},
             {"organizationId", nullptr},
             {"revisionDate", "2025-05-05T00:00:00.000Z"},
             {"login", {{"username", "root"}, {"password", password}, {"uris", Fake::array()}}},
             {"fields", Fake::array()}}}}};
}

class ExtPmSsh : public sshtest::SshApi {
 protected:
  // The order matters. The port is known once sshd has started, and both the server entry and the
  // trusted host key need it. The profile must exist before it gets a tool path, and it must be
  // logged in before the item is linked.
  void SetUp() override {
    user = test_support::test_user();
    // Without the test account there is no password login to test, so the test is skipped instead
    // of failed.
    if (user == nullptr) GTEST_SKIP() << "needs the password test account (root)";
    test_support::SshdOptions options;
    options.password = true;
    sshd = std::make_unique<test_support::Sshd>(std::move(options));
    ASSERT_TRUE(sshd->start()) << sshd->log();
    open(Json::array({sshtest::server("s", "127.0.0.1", sshd->port(),
                             Json{{"username", user->name}, {"authSteps", Json::array({"password"})}})}));
    // The key is stored under the same address and port that server "s" uses, so the host is
    // already known when the session connects.
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
    const auto saved = api->call_from("main", "extpm:saveProfile", {Json{{"provider", "bitwarden"}, {"name", "Work"}}});
    ASSERT_TRUE(saved) << saved.error().message;
    profile = (*saved)["id"];
    ASSERT_TRUE(core()->extpm->set_cli_path(profile, tool.path()));
    ASSERT_TRUE(api->call_from("main", "extpm:login", {profile, Json{{"email", "me@example.org"}, {"password", kMaster}}}));
    const auto linked = api->call_from(
        "main", "vault:linkExternal",
        {Json{{"ref", {{"profileId", profile}, {"itemId", "db-1"}}}, {"serverId", "s"}, {"username", user->name}}});
    ASSERT_TRUE(linked) << linked.error().message;
    ref = orv_extpm::types::ExternalRef{profile, "db-1", std::nullopt, std::nullopt, std::nullopt};
    service = std::make_shared<orv_api::ssh::SshService>(core(), orv_api::ssh::ServiceOptions{});
    // Setup has already run the tool for the login. Clearing the log here makes tool_calls() count
    // just what the test itself causes.
    tool.forget_calls();
  }
  // gtest runs this even when SetUp() skipped or stopped early, so service may still be null. It
  // is shut down and released before the base class takes down the API whose core it was built on.
  void TearDown() override {
    if (service) service->shutdown();
    service.reset();
    SshApi::TearDown();
  }

  // The SSH service is asked first, and an empty answer sends the call on to the API. The values
  // are moved in the last line and not earlier, because the service must see them intact and the
  // API needs them if the service declines.
  orv_api::Reply call(std::string_view channel, std::vector<Json> values) {
    orv_api::Args args(channel, values);
    if (auto answer = service->call("main", channel, args)) return std::move(*answer);
    return api->call_from("main", channel, std::move(values));
  }
  // Opens an 80 by 24 terminal on server "s". The returned id says nothing about the login, which
  // goes on in the background; use reached() to wait for its outcome.
  std::string connect() {
    auto id = call("ssh:connect", {"s", 80, 24});
    EXPECT_TRUE(id && id->is_string());
    return id && id->is_string() ? id->get<std::string>() : std::string();
  }
  // Searches all state events recorded so far, so it tells whether the session has ever been in
  // that state, not whether it is in it now. Gives up after 40 seconds and returns false.
  bool reached(const std::string& id, std::string_view want) const {
    return test_support::eventually(
        [&] {
          // A state event carries the session id first and the state second. Both sizes are
          // checked before the elements are read.
          for (const auto& e : sink->named(orv_api::ssh::kStateEvent))
            if (!e.args.empty() && e.args[0] == id && e.args.size() > 1 && e.args[1] == want) return true;
          return false;
        },
        std::chrono::seconds(40));
  }
  // The call drops the session before it answers; only a server's end is
  // reported as "closed".
  void close(const std::string& id) { ASSERT_TRUE(call("ssh:close", {id})); }
  std::vector<apitest::Record> resolves() const { return audit->named("vault.external.resolve"); }
  // Counts runs of the tool by their first argument, so "get" covers every kind of get command
  // since forget_calls().
  std::size_t tool_calls(std::string_view first) const {
    std::size_t n = 0;
    for (const auto& c : tool.calls())
      if (!c["argv"].empty() && c["argv"][0] == first) ++n;
    return n;
  }
  // The nth question of that event, once it is there.
  std::optional<Json> question(std::string_view event, std::size_t nth = 0) const {
    // Stays empty when the wait runs out, so callers assert on it before they read the prompt.
    std::optional<Json> found;
    test_support::eventually(
        [&] {
          std::size_t seen = 0;
          for (const auto& e : sink->named(event)) {
            // The same event also carries messages that withdraw an earlier question. They are
            // passed over, so nth counts real questions only, starting at 0.
            if (e.args.empty() || e.args[0].contains("withdraw")) continue;
            // The sink keeps old events, so a repeated question is found by its position: with nth
            // = 1 the first match raises seen to 1 and the second one is returned.
            if (seen++ == nth) {
              found = e.args[0];
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(40));
    return found;
  }
  // The answer must carry the requestId of the prompt it belongs to, so the prompt has to be
  // fetched with question() first.
  void answer_unlock(const Json& prompt, const char* password) {
    ASSERT_TRUE(api->call_from("main", "ssh:extpmAnswer",
                               {prompt["requestId"], Json{{"answer", "unlock"}, {"password", password}}}));
  }

  const test_support::TestUser* user = nullptr;
  std::unique_ptr<test_support::Sshd> sshd;
  // Members are built before SetUp() can skip, so a missing test account has to be handled here as
  // well. The item then gets an empty password, and no test body runs with it.
  extpm_test::FakeTool tool{"bw", "bw", state_with(test_support::test_user() ? test_support::test_user()->password : "")};
  std::string profile;
  // Names the same profile and item as the link made in SetUp(), so tests can ask the core
  // directly about the password cache and the remembered password.
  orv_extpm::types::ExternalRef ref;
  std::shared_ptr<orv_api::ssh::SshService> service;
};

// The first login runs the tool and the second is served from the cache. Both leave a resolve
// record, so the audit shows two uses of the password although the tool was asked once.
TEST_F(ExtPmSsh, ThePasswordComesFromTheToolOnceThenFromTheCache) {
  const std::string first = connect();
  ASSERT_TRUE(reached(first, "connected"));
  close(first);
  const std::string second = connect();
  ASSERT_TRUE(reached(second, "connected"));
  EXPECT_EQ(tool_calls("get"), 1u);
  const auto r = resolves();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ((*r[0].fields.detail)["cached"], false);
  EXPECT_EQ((*r[1].fields.detail)["cached"], true);
  EXPECT_EQ((*r[1].fields.detail)["serverId"], "s");
  // The record is tied to the session that used the password, even when no tool ran for it.
  EXPECT_EQ(r[1].fields.conn_id, second);
}

TEST_F(ExtPmSsh, AFailedFetchIsRecordedWithWhatTheToolSaid) {
  // The fake tool now answers "get item" with this error text and exit code 1, while its other
  // commands keep working.
  tool.edit([](Fake& s) { s["fail"]["get item"] = {{"stderr", "Item storage is damaged."}, {"code", 1}}; });
  connect();
  // The id from connect() is not needed, because the login cannot use the vault here. The audit
  // record is the sign that the fetch has ended.
  ASSERT_TRUE(test_support::eventually([&] { return !resolves().empty(); }, std::chrono::seconds(40)));
  const auto r = resolves();
  const Json& detail = *r.front().fields.detail;
  EXPECT_EQ(detail["ok"], false);
  EXPECT_EQ(detail["error"], "failed");
  EXPECT_NE(detail.value("message", "").find("Item storage is damaged."), std::string::npos) << detail.dump();
}

// A cached password can be out of date, so a refusal by the server must lead to one more try with
// a fresh fetch. The cache is filled with "stale" first, and the vault is then corrected behind
// its back.
TEST_F(ExtPmSsh, ARefusedCachedPasswordIsFetchedAfreshOnTheRetry) {
  tool.edit([](Fake& s) { s["items"][0]["login"]["password"] = "stale"; });
  // Fills the cache without a session. This direct call adds no resolve record, which is why the
  // login below accounts for both records.
  ASSERT_TRUE(core()->extpm->resolve_with(ref, false, {}));
  tool.edit([this](Fake& s) { s["items"][0]["login"]["password"] = user->password; });
  const std::string id = connect();
  ASSERT_TRUE(reached(id, "connected"));
  const auto r = resolves();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ((*r[0].fields.detail)["cached"], true);
  EXPECT_EQ((*r[1].fields.detail)["cached"], false);
  // The retry also syncs the vault, as a plain fetch could return the tool's own old copy.
  EXPECT_GE(tool_calls("sync"), 1u);
  // The fresh password has replaced the stale one in the cache, so the next login does not repeat
  // the refusal.
  EXPECT_TRUE(core()->extpm->cached_password_is(ref, user->password));
}

// Locking the profile makes the login stop and ask. The attempt is held open meanwhile: once the
// prompt is answered, the same session id goes on to "connected".
TEST_F(ExtPmSsh, ALockedProfileIsUnlockedFromThePrompt) {
  ASSERT_TRUE(api->call_from("main", "extpm:lock", {profile}));
  const std::string id = connect();
  const auto prompt = question("ssh:extpmPrompt");
  ASSERT_TRUE(prompt);
  EXPECT_EQ((*prompt)["profileId"], profile);
  EXPECT_EQ((*prompt)["reason"], "locked");
  EXPECT_EQ((*prompt)["provider"], "bitwarden");
  EXPECT_EQ((*prompt)["manualAllowed"], true) << "no policy forbids typing the password";
  answer_unlock(*prompt, kMaster);
  ASSERT_TRUE(reached(id, "connected"));
  EXPECT_EQ(audit->named("vault.external.unlock").size(), 1u);
}

TEST_F(ExtPmSsh, ThreeWrongMasterPasswordsEndInTheTypedPasswordPrompt) {
  ASSERT_TRUE(api->call_from("main", "extpm:lock", {profile}));
  const std::string id = connect();
  // The prompts are told apart by position. The first has no error, and the second and third
  // report "badPassword" for the answer before them. After the third wrong answer no fourth unlock
  // is tried.
  for (std::size_t n = 0; n < 3; ++n) {
    const auto prompt = question("ssh:extpmPrompt", n);
    ASSERT_TRUE(prompt) << n;
    EXPECT_EQ(prompt->value("error", ""), n == 0 ? "" : "badPassword");
    answer_unlock(*prompt, "wrong");
  }
  // The policy allows a typed password: the engine asks for it.
  const auto asked = question("ssh:passwordPrompt");
  ASSERT_TRUE(asked);
  ASSERT_TRUE(api->call_from("main", "ssh:passwordAnswer", {(*asked)["requestId"], user->password}));
  ASSERT_TRUE(reached(id, "connected"));
  const auto unlocks = audit->named("vault.external.unlock");
  ASSERT_EQ(unlocks.size(), 3u);
  for (const auto& u : unlocks) EXPECT_EQ((*u.fields.detail)["error"], "badPassword");
  // A lower bound, because this event name also covers withdrawals, which question() leaves out.
  EXPECT_TRUE(sink->named("ssh:extpmPrompt").size() >= 3u);
}

// The unlock runs but the tool fails in its own way: the typed-password
// prompt says how it ended and what it said, once; the dialog adds the fact
// that the manager could not give the password.
TEST_F(ExtPmSsh, AnUnlockTheToolFailsLeadsToTheTypedPasswordWithTheToolsOwnWords) {
  ASSERT_TRUE(api->call_from("main", "extpm:lock", {profile}));
  // Exit code 3 with its own text is not a wrong password, so a single failed unlock leads on to
  // the typed password.
  tool.edit([](Fake& s) { s["fail"]["unlock"] = {{"stderr", "Unlock refused: account suspended"}, {"code", 3}}; });
  const std::string id = connect();
  const auto prompt = question("ssh:extpmPrompt");
  ASSERT_TRUE(prompt);
  answer_unlock(*prompt, kMaster);
  const auto asked = question("ssh:passwordPrompt");
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["reason"], "externalFailed");
  const std::string text = (*asked)["prompt"].get<std::string>();
  // Position 0 means that the prompt opens with the tool's message and not with an introduction.
  EXPECT_EQ(text.find("bw ended with exit status 3. It said: \u201cUnlock refused: account suspended\u201d"), 0u) << text;
  EXPECT_EQ(text.find("Couldn't get the password"), std::string::npos) << text;
  // The first and the last match are at the same place, so the tool's words appear exactly once.
  EXPECT_EQ(text.find("account suspended"), text.rfind("account suspended")) << text;
  EXPECT_NE(text.find("Enter the password for " + user->name + "@"), std::string::npos) << text;
  ASSERT_TRUE(api->call_from("main", "ssh:passwordAnswer", {(*asked)["requestId"], user->password}));
  ASSERT_TRUE(reached(id, "connected"));
}

TEST_F(ExtPmSsh, CancellingTheEarlyPromptEndsTheAttempt) {
  ASSERT_TRUE(api->call_from("main", "extpm:lock", {profile}));
  const std::string id = connect();
  const auto prompt = question("ssh:extpmPrompt");
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(api->call_from("main", "ssh:extpmAnswer", {(*prompt)["requestId"], Json{{"answer", "cancel"}}}));
  // Either end state is accepted; what matters is that the attempt does not hang or fall through
  // to another prompt.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        for (const auto& e : sink->named(orv_api::ssh::kStateEvent))
          if (e.args.size() > 1 && e.args[0] == id && (e.args[1] == "closed" || e.args[1] == "error")) return true;
        return false;
      },
      std::chrono::seconds(40)));
  // The cancel came before any password was requested from the vault, so there is no resolve to
  // record.
  EXPECT_TRUE(resolves().empty());
}

// Follows a typed password back into the vault. The server refuses "outdated", the user types the
// right one, and the offer to save it comes after the login has worked. Saving must change the
// item in the tool's own state, not just report success.
TEST_F(ExtPmSsh, ATypedPasswordIsOfferedForWritingAndRememberedUntilTheNextUnlock) {
  // The item's password is wrong and the policy lets the user type one.
  tool.edit([](Fake& s) { s["items"][0]["login"]["password"] = "outdated"; });
  const std::string id = connect();
  const auto asked = question("ssh:passwordPrompt");
  ASSERT_TRUE(asked);
  ASSERT_TRUE(api->call_from("main", "ssh:passwordAnswer", {(*asked)["requestId"], user->password}));
  ASSERT_TRUE(reached(id, "connected"));

  const auto offer = question("extpm:writePrompt");
  ASSERT_TRUE(offer);
  // The offer shows the linked item's id here, although the vault's name for the item is
  // "Database".
  EXPECT_EQ((*offer)["itemName"], "db-1");
  EXPECT_EQ((*offer)["profileName"], "Work");
  ASSERT_TRUE(api->call_from("main", "extpm:writeAnswer", {(*offer)["requestId"], Json{{"answer", "save"}}}));
  ASSERT_TRUE(test_support::eventually([&] { return !sink->named("extpm:writeResult").empty(); },
                                       std::chrono::seconds(40)));
  const Json result = sink->named("extpm:writeResult")[0].args[0];
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(tool.state()["items"][0]["login"]["password"], user->password);
  // Writing an item takes two tool commands: encode prepares the changed item and edit stores it.
  EXPECT_GE(tool_calls("encode"), 1u);
  EXPECT_GE(tool_calls("edit"), 1u);
  const auto written = audit->named("vault.external.write");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ((*written[0].fields.detail)["ok"], true);
}

// The answer "never" has to do two things: store a mute for this profile and item, and leave the
// vault alone. The missing writeResult shows that no write was reported.
TEST_F(ExtPmSsh, NeverMutesTheOfferForTheItem) {
  tool.edit([](Fake& s) { s["items"][0]["login"]["password"] = "outdated"; });
  const std::string id = connect();
  const auto asked = question("ssh:passwordPrompt");
  ASSERT_TRUE(asked);
  ASSERT_TRUE(api->call_from("main", "ssh:passwordAnswer", {(*asked)["requestId"], user->password}));
  ASSERT_TRUE(reached(id, "connected"));
  const auto offer = question("extpm:writePrompt");
  ASSERT_TRUE(offer);
  ASSERT_TRUE(api->call_from("main", "extpm:writeAnswer", {(*offer)["requestId"], Json{{"answer", "never"}}}));
  // The mute is written first, then audited.
  ASSERT_TRUE(test_support::eventually([&] {
    const auto records = audit->named("vault.external.profile");
    return !records.empty() && (*records.back().fields.detail)["action"] == "muteWriteOffer";
  }));
  EXPECT_TRUE(core()->extpm->write_offer_muted(profile, "db-1"));
  // The mute is recorded under the general profile event, so the last record is read and its
  // action tells what it was.
  EXPECT_EQ((*audit->named("vault.external.profile").back().fields.detail)["itemId"], "db-1");
  EXPECT_TRUE(sink->named("extpm:writeResult").empty());
}

// The vault keeps its wrong password here, as the write offer is left unanswered. The second login
// can therefore succeed without a prompt only through the password remembered from the first.
TEST_F(ExtPmSsh, ATypedPasswordIsRememberedUntilTheGenerationChanges) {
  tool.edit([](Fake& s) { s["items"][0]["login"]["password"] = "outdated"; });
  const std::string first = connect();
  const auto asked = question("ssh:passwordPrompt");
  ASSERT_TRUE(asked);
  ASSERT_TRUE(api->call_from("main", "ssh:passwordAnswer", {(*asked)["requestId"], user->password}));
  ASSERT_TRUE(reached(first, "connected"));
  close(first);
  // The password is remembered in the background, so the second login has to wait until it is
  // there. Without the wait it could ask the user again.
  ASSERT_TRUE(test_support::eventually([&] { return core()->extpm->remembered_password(ref, "s").has_value(); }));

  const std::string second = connect();
  ASSERT_TRUE(reached(second, "connected"));
  // The last record belongs to the second login. Its source "typed" sets it apart from a password
  // that the vault gave.
  EXPECT_EQ(resolves().back().fields.detail->value("source", ""), "typed");
  close(second);

  // An unlock starts a new generation: the typed password is gone.
  ASSERT_TRUE(api->call_from("main", "extpm:unlock", {profile, kMaster}));
  EXPECT_FALSE(core()->extpm->remembered_password(ref, "s"));
}

}  // namespace
