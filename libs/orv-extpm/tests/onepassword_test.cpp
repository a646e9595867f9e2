/*
 * Checks the 1Password provider by running it against a fake `op` program whose answers come from
 * a JSON state. Fixture tests start from a state with one account, change it with `tool.edit`, act
 * on a provider, and then compare the result, the reported status and often the exact command
 * lines the tool received. The state is read afresh by later runs, so an edit also reaches a
 * provider that already exists. Recorded calls pile up until `forget_calls`, so a test that counts
 * or compares commands clears them first. The record readers and the mapping from error to status
 * are checked without running a tool.
 */
#include "orv_extpm/onepassword.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tool.hpp"

namespace {

using namespace orv_extpm::onepassword;
using extpm_test::FakeJson;
using Code = ExtPmError::Code;
using Kind = orv_extpm::types::ProviderState::Kind;
using orv_extpm::types::ProgramExit;
using orv_extpm::types::ProviderState;

// Writes two lowercase digits per byte, high half first, so "\r\n" becomes "0d0a". The fake's
// secrets are kept in this form because JSON text must be UTF-8 and one case prints bytes that are
// not.
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: as a negative char, a byte of 0x80 or more would make `c >> 4`
  // index before the table.
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// The address is built from the id, which lets a search find "by-user" through "by-user.example"
// although ids themselves are not searched.
FakeJson op_item(const std::string& id, FakeJson title, FakeJson info = "root") {
  return {{"id", id},
          {"title", title},
          {"version", 3},
          {"vault", {{"id", "vault1"}, {"name", "Servers vault"}}},
          {"additional_information", info},
          {"urls", {{{"label", "website"}, {"primary", true}, {"href", "ssh://" + id + ".example"}}}}};
}

// The account has both ids but no shorthand, so a provider without a configured account settles on
// "ACC1". A secret is keyed by the full reference that `op read` is given; a reference with no
// entry here is answered as not found.
FakeJson one_account() {
  return {{"version", "2.30.0"},
          {"accounts", {{{"url", "my.example"}, {"email", "me@example.org"}, {"user_uuid", "USER1"},
                         {"account_uuid", "ACC1"}}}},
          {"items", {op_item("item1", "Database"), op_item("item2", "Web")}},
          {"secrets", {{"op://vault1/item1/password", hex("s3cret\r\n")}}}};
}

// Leaving `field` out makes the provider read "password". No value and an empty string differ: a
// missing vault gives "noVault", while an empty vault or field gives NotFound.
ExternalRef link(std::optional<std::string> vault, std::string item, std::optional<std::string> field = {}) {
  ExternalRef r;
  r.profile_id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  r.vault_id = std::move(vault);
  r.item_id = std::move(item);
  r.field = std::move(field);
  return r;
}

// GoogleTest builds a new fixture per test, so edits to the tool's state do not carry over between
// tests. Within one test they stay until changed back.
class OnePassword : public ::testing::Test {
 protected:
  OnePassword() : tool("op", "op", one_account()) {}
  // Builds a new CliSpec and provider each time, so a session or a discovered account from an
  // earlier provider is not carried over. The tool's state and its call record are shared by them
  // all.
  std::unique_ptr<OnePasswordProvider> make(std::optional<std::string> account = std::nullopt) {
    return std::make_unique<OnePasswordProvider>(std::make_shared<orv_extpm::runner::CliSpec>(tool.path()),
                                                 tool.data(), std::move(account));
  }
  // Drops the calls made while unlocking, so that `tool.commands()` starts with the test's own.
  // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<OnePasswordProvider> unlocked(std::optional<std::string> account = std::nullopt) {
    auto op = make(std::move(account));
    EXPECT_TRUE(op->unlock(std::nullopt));
    tool.forget_calls();
    return op;
  }
  extpm_test::FakeTool tool;
};

TEST(OnePasswordRecords, ListingForms) {
  // A record may be an object or an array read by position; in the array the user id comes second.
  // Unknown keys such as "x" are passed over, and null reads the same as a missing key.
  auto accounts = read_accounts(
      R"([{"shorthand":"my"},{"account_uuid":null,"user_uuid":null,"shorthand":null,"x":{}},["A","U","s"]])");
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 3u);
  EXPECT_EQ((*accounts)[0].shorthand, "my");
  EXPECT_FALSE((*accounts)[0].account_uuid || (*accounts)[0].user_uuid);
  EXPECT_FALSE((*accounts)[1].account_uuid || (*accounts)[1].user_uuid || (*accounts)[1].shorthand);
  EXPECT_EQ((*accounts)[2].user_uuid, "U");
  EXPECT_TRUE(read_accounts(" [] ")->empty());

  // In the array form an item's vault is the third element, and the vault and the addresses may be
  // arrays too: `["v",null]` is a vault with id "v", `["h"]` an address with href "h". Unknown
  // keys such as "tags" do no harm.
  auto items = read_items(
      R"([{"id":"a"},{"id":"b","urls":[]},{"id":"c","urls":[{"label":"x"},["h"]],"vault":["v",null],"tags":[1]},
          ["d","T",{"id":"v2"},"info",null]])");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 4u);
  // Absent and empty stay distinct: without "urls" there is no value, while `[]` gives an empty
  // list.
  EXPECT_FALSE((*items)[0].title || (*items)[0].vault || (*items)[0].additional_information || (*items)[0].urls);
  EXPECT_TRUE((*items)[1].urls && (*items)[1].urls->empty());
  EXPECT_FALSE((*items)[2].urls->at(0).href);
  EXPECT_EQ((*items)[2].urls->at(1).href, "h");
  EXPECT_EQ((*items)[2].vault->id, "v");
  EXPECT_EQ((*items)[3].vault->id, "v2");

  // One bad record refuses the whole listing, as the first text shows with a good item before the
  // bad one. Also refused are a null id, a value of the wrong type, a repeated key, an array that
  // is too short, text after the list, a top level that is not a list, and empty input.
  const char* bad[] = {
      R"([{"id":"a"},{"title":"no id"}])",
      R"([{"id":null}])",
      R"([{"id":"a","title":5}])",
      R"([{"id":"a","urls":[{"href":{}}]}])",
      R"([{"id":"a","id":"b"}])",
      R"([["a","t"]])",
      R"([{"id":"a"}] x)",
      R"({"id":"a"})",
      R"([1])",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(read_items(text)) << text;
  EXPECT_FALSE(read_accounts(R"([["only two","x"]])"));
}

TEST(OnePasswordRecords, StateOfAFailure) {
  struct Case {
    ExtPmError error;
    ProviderState state;
  };
  // A needed login and a missing tool have states of their own; the other errors here become an
  // error state named by their code. The reason is dropped on the way: "tooOld" comes out as plain
  // "failed", because this function is not what makes the too-old state.
  const Case cases[] = {
      {ExtPmError(Code::NeedLogin), ProviderState::of(Kind::LoggedOut)},
      {ExtPmError(Code::NoCli), ProviderState::of(Kind::NotInstalled)},
      {ExtPmError(Code::UnsafeCli), ProviderState::error("unsafeCli")},
      {ExtPmError(Code::TwoFactorRequired), ProviderState::error("twoFactorRequired")},
      {ExtPmError::failed("tooOld"), ProviderState::error("failed")},
  };
  for (const auto& c : cases) {
    auto answer = fail_status(c.error, "2.30.0");
    EXPECT_EQ(answer.state, c.state) << c.error.code_name();
    EXPECT_EQ(answer.version, "2.30.0");
  }
}

TEST_F(OnePassword, ConfiguredAccountRule) {
  // Refused are a leading dash, 129 characters, a space, the empty string and a slash. The name
  // becomes the word after "--account", where a leading dash could be read as an option.
  for (const std::string& bad : {std::string("-abc"), std::string(129, 'a'), std::string("my account"),
                                std::string(""), std::string("a/b")}) {
    auto op = make(bad);
    EXPECT_EQ(op->unlock(std::nullopt).error(), ExtPmError::failed("badAccount")) << bad;
  }
  for (const auto& c : tool.commands()) EXPECT_EQ(c, "--version");  // no account-bound call ran
  // Covers the punctuation that is allowed: dot, at sign, underscore, and a dash that is not in
  // front.
  const std::string good = "Team.1@my_org-x";
  tool.forget_calls();
  auto op = make(good);
  ASSERT_TRUE(op->unlock(std::nullopt));
  // A configured account goes straight to the sign-in; "account list" is not needed to find it.
  EXPECT_EQ(tool.commands(), (std::vector<std::string>{"--version", "signin --account " + good}));
  EXPECT_TRUE(op->is_unlocked());
}

TEST_F(OnePassword, AccountDiscoveryAndStatus) {
  struct Case {
    const char* what;
    FakeJson fail;  // of "account list"
    FakeJson accounts;
    Kind state;
  };
  // A null `fail` plants no failure and null `accounts` means an empty list. Blank output with
  // exit code 0 counts as no accounts, not as a parse error, and the "not configured" text is
  // matched whatever its letter case.
  const Case cases[] = {
      {"empty list", nullptr, FakeJson::array(), Kind::LoggedOut},
      {"nothing printed", {{"stdout", " \n"}, {"code", 0}}, nullptr, Kind::LoggedOut},
      {"not configured", {{"stderr", "[ERROR] account is NOT CONFIGURED"}}, nullptr, Kind::LoggedOut},
  };
  for (const auto& c : cases) {
    tool.edit([&](FakeJson& s) {
      s["accounts"] = c.accounts.is_null() ? FakeJson::array() : c.accounts;
      // Cleared first, since a failure planted for the previous case would still be in the state.
      // The key "account list" also covers the longer command line that ends in "--format json".
      s["fail"] = FakeJson::object();
      if (!c.fail.is_null()) s["fail"]["account list"] = c.fail;
    });
    auto op = make();
    auto status = op->status();
    EXPECT_EQ(status.state, ProviderState::of(c.state)) << c.what;
    EXPECT_EQ(status.version, "2.30.0") << c.what;
    EXPECT_EQ(op->unlock(std::nullopt).error(), ExtPmError(Code::NeedLogin)) << c.what;
  }

  tool.edit([](FakeJson& s) {
    s["fail"] = FakeJson::object();
    s["accounts"] = {{{"shorthand", "one"}}, {{"shorthand", "two"}, {"user_uuid", "U2"}}};
  });
  auto two = make();
  // With two accounts the status is still Locked, since there is something to unlock; only the
  // unlock itself fails for want of a choice.
  EXPECT_EQ(two->status().state, ProviderState::of(Kind::Locked));
  EXPECT_EQ(two->unlock(std::nullopt).error(), ExtPmError::failed("accountRequired"));
  // A configured account in another letter case is found; an unknown one is logged out.
  auto configured = make("u2");
  ASSERT_TRUE(configured->unlock(std::nullopt));
  EXPECT_EQ(configured->status().state, ProviderState::of(Kind::Unlocked));
  auto unknown = make("three");
  // The fake lets this sign-in through, so the unlock succeeds. It is the status call that looks
  // the name up in the listing, finds nothing and drops the session.
  ASSERT_TRUE(unknown->unlock(std::nullopt));
  EXPECT_EQ(unknown->status().state, ProviderState::of(Kind::LoggedOut));
  EXPECT_FALSE(unknown->is_unlocked());

  // Exit code 0 with a record of the wrong type: a plain failure without exit details, because the
  // program itself did not fail.
  tool.edit([](FakeJson& s) { s["fail"]["account list"] = {{"stdout", "[{\"shorthand\":5}]"}, {"code", 0}}; });
  EXPECT_EQ(make()->status().state, ProviderState::error("failed"));
  // With no "code" given, the fake fails with exit status 1, which the state carries along with
  // the printed text.
  tool.edit([](FakeJson& s) { s["fail"]["account list"] = {{"stderr", "connection reset"}}; });
  EXPECT_EQ(make()->status().state, ProviderState::error("network", ProgramExit{.status = 1, .program = "op", .said = "connection reset"}));

  // One account: its account id, then user id, then shorthand; a bad one is refused.
  struct Pick {
    FakeJson account;
    // No value means that the unlock must fail with "badAccount". That covers an entry with no id
    // at all and "-s", which breaks the same rule as a configured name.
    std::optional<std::string> id;
  };
  const Pick picks[] = {
      {{{"account_uuid", "A1"}, {"user_uuid", "U1"}, {"shorthand", "s"}}, "A1"},
      {{{"user_uuid", "U1"}, {"shorthand", "s"}}, "U1"},
      {{{"shorthand", "s"}}, "s"},
      {FakeJson::object(), std::nullopt},
      {{{"shorthand", "-s"}}, std::nullopt},
  };
  for (const auto& p : picks) {
    tool.edit([&](FakeJson& s) {
      s["fail"] = FakeJson::object();
      // `array()` is spelled out because braces around a single JSON value can be taken as a copy
      // of it instead of a list holding it.
      s["accounts"] = FakeJson::array({p.account});
    });
    tool.forget_calls();
    auto op = make();
    auto in = op->unlock(std::nullopt);
    if (p.id) {
      ASSERT_TRUE(in) << p.account.dump();
      EXPECT_EQ(tool.commands().back(), "signin --account " + *p.id);
      // Locking ends the session but keeps the account that was found, which the second unlock
      // relies on.
      ASSERT_TRUE(op->lock());
      ASSERT_TRUE(op->unlock(std::nullopt));
      // Found once: the listing is not asked again.
      const auto commands = tool.commands();
      EXPECT_EQ(std::count(commands.begin(), commands.end(), "account list --format json"), 1);
    } else {
      EXPECT_EQ(in.error(), ExtPmError::failed("badAccount")) << p.account.dump();
    }
  }
}

// Two accounts signed in: the tool refuses account-bound calls without
// "--account"; the profile picks one from the listing, by the id a single
// account would get, and every later call names it.
TEST_F(OnePassword, ChoosingOneOfTwoAccounts) {
  tool.edit([](FakeJson& s) {
    // The third entry has only the shorthand "-x", which cannot serve as an account name, so two
    // choices remain.
    s["accounts"] = {{{"url", "my.example"}, {"email", "me@example.org"}, {"user_uuid", "USER1"},
                      {"account_uuid", "ACC1"}},
                     {{"url", "team.example"}, {"email", "ops@team.example"}, {"user_uuid", "USER2"},
                      {"account_uuid", "ACC2"}, {"shorthand", "team"}},
                     {{"url", "broken.example"}, {"shorthand", "-x"}}};
  });
  auto none = make();
  EXPECT_EQ(none->unlock(std::nullopt).error(), ExtPmError::failed("accountRequired"));
  // Listing the accounts needs no unlock, so a choice can be offered right after the refusal
  // above.
  auto listed = none->accounts();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u) << "an entry without a usable id is left out";
  EXPECT_EQ((*listed)[0].id, "ACC1");
  EXPECT_EQ((*listed)[0].email, "me@example.org");
  EXPECT_EQ((*listed)[0].url, "my.example");
  EXPECT_FALSE((*listed)[0].shorthand);
  EXPECT_EQ((*listed)[1].id, "ACC2");
  EXPECT_EQ((*listed)[1].shorthand, "team");
  // The stand-in answers as the tool does when it is not told which account.
  tool.forget_calls();
  // Runs the tool directly, since the provider itself would not sign in without an account here.
  auto refused = orv_extpm::runner::run(orv_extpm::runner::CliSpec(tool.path()), {"signin"}, {}, std::chrono::seconds(20), tool.data(), {});
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->stderr_has({"account is required"}));

  tool.edit([](FakeJson& s) { s["secrets"]["op://vault1/item1/password"] = hex("team-pw"); });
  auto chosen = make("ACC2");
  tool.forget_calls();
  ASSERT_TRUE(chosen->unlock(std::nullopt));
  ASSERT_TRUE(chosen->search("data"));
  ASSERT_EQ(chosen->resolve(link("vault1", "item1"), false)->secret.view(), "team-pw");
  ASSERT_TRUE(chosen->lock());
  for (const auto& c : tool.commands())
    if (c != "--version") EXPECT_TRUE(c.ends_with("--account ACC2")) << c;
  // The five are the version check, sign-in, item list, read and sign-out. The version is asked
  // once, and no account listing is made because the account was given.
  EXPECT_EQ(tool.commands().size(), 5u);

}

TEST_F(OnePassword, VersionRule) {
  struct Case {
    const char* version;
    std::optional<ExtPmError> unlock;
    ProviderState state;
  };
  // 2.20.0 is accepted and 2.19.9, just below it, is not. "op 2.30.0" is refused although its
  // number is high enough, because the text is not a bare version. When too old, the unlock gives
  // the reason "tooOld", while the status has a state of its own that carries the version.
  const Case cases[] = {
      {"2.19.9", ExtPmError::failed("tooOld"), ProviderState::too_old("2.19.9")},
      {"2.20.0", std::nullopt, ProviderState::of(Kind::Unlocked)},
      {"op 2.30.0", ExtPmError::failed("version"), ProviderState::error("failed")},
  };
  for (const auto& c : cases) {
    tool.edit([&](FakeJson& s) { s["version"] = c.version; });
    auto op = make();
    auto in = op->unlock(std::nullopt);
    if (c.unlock) {
      EXPECT_EQ(in.error(), *c.unlock) << c.version;
    } else {
      EXPECT_TRUE(in) << c.version;
    }
    EXPECT_EQ(op->status().state, c.state) << c.version;
  }
}

TEST_F(OnePassword, AFailedRunKeepsItsExitStatusInTheState) {
  tool.edit([](FakeJson& s) { s["fail"]["account list"] = {{"stderr", "boom"}, {"code", 3}}; });
  EXPECT_EQ(make()->status().state, ProviderState::error("failed", ProgramExit{.status = 3, .program = "op", .said = "boom"}));
  // The listing failure with code 3 is still planted, yet the state shows 2: the version check
  // runs first and ends the status call. Nothing was printed, so `said` stays empty.
  tool.edit([](FakeJson& s) { s["fail"]["--version"] = {{"code", 2}}; });
  EXPECT_EQ(make()->status().state, ProviderState::error("failed", ProgramExit{.status = 2, .program = "op"}));
}

TEST_F(OnePassword, UnlockLockAndALostSession) {
  auto op = make();
  EXPECT_EQ(op->search("").error(), ExtPmError(Code::Locked));
  EXPECT_EQ(op->resolve(link("vault1", "item1"), false).error(), ExtPmError(Code::Locked));
  ASSERT_TRUE(op->lock());  // never unlocked: nothing runs
  // Also covers the refused search and resolve above: a locked provider answers them without
  // starting the tool.
  EXPECT_TRUE(tool.calls().empty());

  ASSERT_TRUE(op->unlock(orv_vault::SecretString("typed, never used")));
  // Searches the whole recorded call, arguments and environment included, so a password passed
  // either way would be found.
  for (const auto& call : tool.calls()) EXPECT_EQ(call.dump().find("typed, never used"), std::string::npos);
  EXPECT_TRUE(op->search(""));
  // Ends the session behind the provider's back. It learns of this only from the next call, which
  // must both answer Locked and clear its own unlocked flag.
  tool.edit([](FakeJson& s) { s["signedIn"] = FakeJson::array(); });
  EXPECT_EQ(op->search("").error(), ExtPmError(Code::Locked));
  EXPECT_FALSE(op->is_unlocked());

  ASSERT_TRUE(op->unlock(std::nullopt));
  tool.forget_calls();
  ASSERT_TRUE(op->lock());
  EXPECT_EQ(tool.commands(), std::vector<std::string>{"signout --account ACC1"});
  EXPECT_FALSE(op->is_unlocked());

  // From here to the last check on the calls, each operation is either refused as unsupported or
  // does nothing, and none may start the tool.
  tool.forget_calls();
  orv_extpm::provider::LoginRequest request;
  request.password = orv_vault::SecretString("pw");
  EXPECT_EQ(op->login(std::move(request)).error(), ExtPmError::failed("unsupported"));
  EXPECT_EQ(op->write_password(link("vault1", "item1"), orv_vault::SecretString("new"), "rev").error(),
            ExtPmError::failed("unsupported"));
  op->logout();
  op->warm();
  EXPECT_FALSE(op->item_revision(link("vault1", "item1")));
  EXPECT_EQ(op->take_timings(), orv_extpm::types::StepTimings{});
  EXPECT_TRUE(tool.calls().empty());

  // Kept for the end, because the fake program is gone afterwards.
  std::filesystem::remove(tool.path());
  EXPECT_EQ(make()->status().state, ProviderState::of(Kind::NotInstalled));
}

TEST_F(OnePassword, ErrorTextsOfAFailedRun) {
  struct Case {
    const char* text;
    ExtPmError want;
    // Of these texts only the expired session clears the unlocked flag; after a dismissed prompt
    // or a network failure the session is kept.
    bool still_unlocked;
  };
  // Matching ignores letter case, as "EXPIRED" shows, and a text that fits no known pattern falls
  // back to the reason "cli".
  const Case cases[] = {
      {"[ERROR] authorization prompt dismissed, please try again", ExtPmError(Code::Cancelled), true},
      {"Session EXPIRED", ExtPmError(Code::Locked), false},
      {"\"x\" isn't a vault in this account", ExtPmError(Code::NotFound), true},
      {"You don't have access to this vault", ExtPmError(Code::Denied), true},
      {"dial tcp: lookup my.example: no such host", ExtPmError(Code::Network), true},
      {"something odd", ExtPmError::failed("cli"), true},
  };
  for (const auto& c : cases) {
    tool.edit([](FakeJson& s) { s["fail"] = FakeJson::object(); });
    // A new provider for each case, since one of them loses its session, and unlocked before the
    // failure is planted.
    auto op = unlocked();
    tool.edit([&](FakeJson& s) { s["fail"]["item list"] = {{"stderr", c.text}}; });
    EXPECT_EQ(op->search("").error(), c.want) << c.text;
    EXPECT_EQ(op->is_unlocked(), c.still_unlocked) << c.text;
  }
}

// A sign-in the tool refused tells what the tool said: neither "locked" (what
// signing in was to mend) nor a server that was never asked.
TEST_F(OnePassword, AFailedSignInSaysWhatTheToolSaid) {
  struct Case {
    const char* stderr_text;
    int code;
    const char* en;
    const char* ko;
  };
  // The second text contains "connection reset", which counted as a network failure for the
  // account listing; here it concerns the desktop app and must read as a plain failure with its
  // exit status. The third, a failed host lookup, still counts as a network failure and names no
  // exit status.
  const Case cases[] = {
      {"[ERROR] 2026/01/01 00:00:00 could not sign in: account suspended", 3,
       "op ended with exit status 3. It said: \u201c[ERROR] 2026/01/01 00:00:00 could not sign in: account "
       "suspended\u201d Try the same step with op in a terminal to see more; if it keeps failing, update or "
       "reinstall it and choose it again in the password manager settings.",
       "op 프로그램이 오류로 끝났습니다(종료 상태 3). 프로그램 메시지: \u201c[ERROR] 2026/01/01 00:00:00 could not "
       "sign in: account suspended\u201d 터미널에서 op 프로그램으로 같은 작업을 해 보면 자세한 내용을 볼 수 "
       "있습니다. 계속 실패하면 프로그램을 업데이트하거나 다시 설치한 다음 비밀번호 관리자 설정에서 다시 고르세요."},
      {"[ERROR] 2026/01/01 00:00:00 connecting to desktop app: read: connection reset by peer", 1,
       "op ended with exit status 1. It said: \u201c[ERROR] 2026/01/01 00:00:00 connecting to desktop app: read: "
       "connection reset by peer\u201d Try the same step with op in a terminal to see more; if it keeps failing, "
       "update or reinstall it and choose it again in the password manager settings.",
       "op 프로그램이 오류로 끝났습니다(종료 상태 1). 프로그램 메시지: \u201c[ERROR] 2026/01/01 00:00:00 connecting "
       "to desktop app: read: connection reset by peer\u201d 터미널에서 op 프로그램으로 같은 작업을 해 보면 자세한 "
       "내용을 볼 수 있습니다. 계속 실패하면 프로그램을 업데이트하거나 다시 설치한 다음 비밀번호 관리자 설정에서 다시 "
       "고르세요."},
      {"[ERROR] 2026/01/01 00:00:00 dial tcp: lookup my.example: no such host", 1,
       "Couldn't connect to the external password manager server. It said: \u201c[ERROR] 2026/01/01 00:00:00 dial "
       "tcp: lookup my.example: no such host\u201d",
       "외부 비밀번호 관리자 서버에 연결하지 못했습니다. 프로그램 메시지: \u201c[ERROR] 2026/01/01 00:00:00 dial tcp: "
       "lookup my.example: no such host\u201d"},
  };
  // The language is shared by the whole process, so it is copied here and put back after the loop.
  const std::string was(orv_i18n::language());
  for (const auto& c : cases) {
    tool.edit([&](FakeJson& s) { s["fail"]["signin --account"] = {{"stderr", c.stderr_text}, {"code", c.code}}; });
    auto op = make();
    auto answer = op->unlock(std::nullopt);
    ASSERT_FALSE(answer) << c.stderr_text;
    EXPECT_FALSE(op->is_unlocked());
    // One error object is worded in both languages, which holds only if `message()` picks the
    // language when called and not when the error is made.
    orv_i18n::set_language("en");
    EXPECT_EQ(answer.error().message(), c.en);
    orv_i18n::set_language("ko");
    EXPECT_EQ(answer.error().message(), c.ko);
  }
  orv_i18n::set_language(was);
}

TEST_F(OnePassword, SearchMapsAndFilters) {
  tool.edit([](FakeJson& s) {
    // Three special items come first, followed by 250 nodes, so the listing is longer than the 200
    // results a search returns.
    FakeJson items = FakeJson::array();
    items.push_back({{"id", "bare"}});
    items.push_back(op_item("empty-info", "Ärger Host", ""));
    items.push_back(op_item("by-user", "Other", "Deploy-User"));
    for (int i = 0; i < 250; ++i) items.push_back(op_item("n" + std::to_string(i), "Node " + std::to_string(i)));
    s["items"] = items;
  });
  auto op = unlocked();
  // A query of blanks is trimmed to nothing and matches everything.
  auto all = op->search("  ");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 200u);
  // A missing title becomes an empty string, while the other missing values stay unset. In the
  // next item an empty additional information is likewise turned into no value.
  EXPECT_EQ((*all)[0], (ItemSummary{"bare", "", std::nullopt, {}, std::nullopt, std::nullopt}));
  EXPECT_EQ((*all)[1], (ItemSummary{"empty-info", "Ärger Host", std::nullopt, {"ssh://empty-info.example"}, "vault1",
                                    "Servers vault"}));
  // Index 199 less the three special items in front gives n196.
  EXPECT_EQ(all->back().id, "n196");
  EXPECT_EQ(tool.commands().back(),
            "item list --categories Login,Password,Server --format json --account ACC1");

  struct Query {
    const char* text;
    std::vector<std::string> ids;
  };
  // Queries are trimmed and compared without regard to case, also beyond ASCII ("ärger" finds
  // "Ärger"), against title, additional information and addresses. "node 24" finds n240 to n249,
  // which lie past the 200th item, so the limit applies to the hits and not to the listing. Hits
  // keep the listing's order.
  const Query queries[] = {
      {" ärger ", {"empty-info"}},
      {"DEPLOY-user", {"by-user"}},
      {"BY-USER.EXAMPLE", {"by-user"}},
      {"bare", {}},           // the id is not searched
      {"servers vault", {}},  // nor the vault
      {"node 24", {"n24", "n240", "n241", "n242", "n243", "n244", "n245", "n246", "n247", "n248", "n249"}},
  };
  for (const auto& q : queries) {
    auto hits = op->search(q.text);
    ASSERT_TRUE(hits) << q.text;
    std::vector<std::string> ids;
    for (const auto& h : *hits) ids.push_back(h.id);
    EXPECT_EQ(ids, q.ids) << q.text;
  }
  // Unlike the account listing, an item listing that prints nothing is a parse error even with
  // exit code 0.
  tool.edit([](FakeJson& s) { s["fail"]["item list"] = {{"stdout", ""}, {"code", 0}}; });
  EXPECT_EQ(op->search("").error(), ExtPmError::failed("parse"));
}

TEST_F(OnePassword, ResolveRulesAndOutputTrimming) {
  auto op = unlocked();
  EXPECT_EQ(op->resolve(link(std::nullopt, "item1"), false).error(), ExtPmError::failed("noVault"));
  for (const auto& bad : {link("vault1", "item1", "pass word"), link(std::string(129, 'v'), "item1"),
                          link("vault1", "it/em"), link("", "item1"), link("vault1", "item1", "")})
    EXPECT_EQ(op->resolve(bad, false).error(), ExtPmError(Code::NotFound));
  EXPECT_TRUE(tool.calls().empty());

  struct Case {
    std::string printed;
    // Each case sets either `secret` or `error`, and the loop branches on which one it is.
    std::optional<std::string> secret;
    std::optional<ExtPmError> error;
  };
  // Exactly one line end is taken off, "\n" or "\r\n": "\r\n\r\n" leaves "\r\n", and blanks are
  // kept as part of the secret. If nothing is left the answer is NotFound, and bytes that are not
  // UTF-8 are a failure.
  const Case cases[] = {
      {"s3cret\r\n", "s3cret", std::nullopt},
      {"s3cret\n\n", "s3cret\n", std::nullopt},
      {"  spaced  ", "  spaced  ", std::nullopt},
      {"\r\n\r\n", "\r\n", std::nullopt},
      {"", std::nullopt, ExtPmError(Code::NotFound)},
      {"\n", std::nullopt, ExtPmError(Code::NotFound)},
      {"\xff\xfe\n", std::nullopt, ExtPmError::failed("utf8")},
  };
  for (const auto& c : cases) {
    tool.edit([&](FakeJson& s) { s["secrets"]["op://vault1/item1/password"] = hex(c.printed); });
    // The callback fails the test if it is called. Even with `true` passed here, the answer must
    // not be marked as coming from a cache.
    auto got = op->resolve_with(link("vault1", "item1"), true, [] { FAIL() << "no progress is reported"; });
    if (c.secret) {
      ASSERT_TRUE(got) << hex(c.printed);
      EXPECT_EQ(got->secret.view(), *c.secret);
      EXPECT_FALSE(got->username);
      EXPECT_FALSE(got->from_cache);
    } else {
      EXPECT_EQ(got.error(), *c.error) << hex(c.printed);
    }
  }
  EXPECT_EQ(tool.commands().back(), "read op://vault1/item1/password --account ACC1");
  // A field given in the link replaces "password" in the reference, and the state has no secret
  // under that name.
  EXPECT_EQ(op->resolve(link("vault1", "missing", "otp"), false).error(), ExtPmError(Code::NotFound));
  EXPECT_EQ(tool.commands().back(), "read op://vault1/missing/otp --account ACC1");
  // Nothing of ours reaches the tool but the allow-listed variables and the fixed one.
  for (const auto& call : tool.calls()) {
    for (const auto& kv : call["env"]) {
      const std::string name = kv[0];
      // Both names belong to the Bitwarden provider's tool and have no business in a run of `op`.
      EXPECT_TRUE(name != "BW_SESSION" && name != "BITWARDENCLI_APPDATA_DIR") << name;
    }
    // An exact list, so one more descriptor inherited from the test process would fail here.
    EXPECT_EQ(call["fds"], (FakeJson{0, 1, 2, 3}));
  }
}

}  // namespace
