/*
 * Tests BitwardenProvider against a fake bw program that takes its behaviour from a JSON state
 * file and records the arguments, environment, working folder, descriptors and standard input of
 * its calls. The fixture holds the fake, a clock moved by hand and helpers that build a provider,
 * a login request or a provider already unlocked. A test edits the state to set up an account, an
 * item or a failing command, calls the provider, then compares the answer and often the exact list
 * of commands run. The login lives in the fake's state file while the session token lives in the
 * provider, so a second provider on the same fake sees the login but starts locked. Calls are
 * forgotten just before the step under test, so that the list holds that step alone.
 */
#include "orv_extpm/bitwarden.hpp"

#include <sys/stat.h>

#include <csignal>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tool.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orv_extpm::bitwarden;
using extpm_test::FakeJson;
using Code = ExtPmError::Code;
using Kind = ProviderState::Kind;
using orv_extpm::types::ProgramExit;

// Used both in the references from link() and as the last part of app_folder(), so the two belong
// to the same profile.
const char* kProfile = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Values that must not show up in the arguments of a recorded call; expect_clean_calls searches
// for each. They have to match the password and client secret in fresh_state(), or the search
// proves nothing.
const char* kSecrets[] = {"master-pw", "client-secret-1"};

// Leaves the field unset, which resolve and write_password take as the password. ResolveRules sets
// another field to see it refused.
ExternalRef link(std::string item) {
  ExternalRef r;
  r.profile_id = kProfile;
  r.item_id = std::move(item);
  return r;
}

// Builds one vault entry as the tool would print it. The fixed revisionDate is the baseline
// WriteBackRoads passes as read_rev, so the two must stay equal. The custom field "keep" is there
// so that a write can be shown to leave unrelated data alone. Type 1 is returned by a search,
// while the type 3 entry in SearchMapsFiltersAndCaps is left out.
FakeJson item(const std::string& id, const std::string& name, const char* password = "pw-of-item",
              int type = 1) {
  return {{"id", id},
          {"name", name},
          {"type", type},
          {"organizationId", nullptr},
          {"revisionDate", "2025-05-05T00:00:00.000Z"},
          {"login", {{"username", "root"}, {"password", password}, {"uris", {{{"uri", "ssh://" + id}}}}}},
          {"fields", {{{"name", "keep"}, {"value", "me"}}}}};
}

// A null email means nobody is logged in, and a null server stands for the default one. The order
// of the items matters: the write tests reach db-1 as items[0].
FakeJson fresh_state() {
  return {{"version", "2024.6.0"},
          {"server", nullptr},
          {"email", nullptr},
          {"token", nullptr},
          {"accounts", {{"me@example.org", {{"password", "master-pw"}}}}},
          {"apikeys", {{"user.cid", "client-secret-1"}}},
          {"apikeyEmail", "me@example.org"},
          {"items", {item("db-1", "Database"), item("web-1", "Web")}}};
}

// GoogleTest builds a new fixture for each test, so state edits, recorded calls and clock moves do
// not carry over from one test to the next. Within a test they do, which is why table loops reset
// what they depend on.
class Bitwarden : public ::testing::Test {
 protected:
  Bitwarden() : tool("bw", "bw", fresh_state()) {}

  // The provider's clock reads this fixture's clock through the captured pointer, so a provider
  // must not outlive the fixture. A different program can be given while the data and app folders
  // stay the same.
  std::unique_ptr<BitwardenProvider> make(std::optional<std::string> server = std::nullopt,
                                          const std::filesystem::path* program = nullptr) {
    return std::make_unique<BitwardenProvider>(
        std::make_shared<orv_extpm::runner::CliSpec>(program ? *program : tool.path()), app_folder(),
        tool.data(), std::move(server), [this] { return clock.now; });
  }
  // The fixture does not create this folder; LoginFailuresTwoStepAndApiKey checks the mode it has
  // after a login.
  std::filesystem::path app_folder() const { return tool.data() / "extpm" / kProfile; }

  // The defaults match the one account in fresh_state(), so request() with no arguments logs in
  // successfully there.
  LoginRequest request(std::string email = "me@example.org", std::string password = "master-pw") {
    LoginRequest r;
    r.email = std::move(email);
    r.password = SecretString(password);
    return r;
  }

  // Logged in and unlocked, with the calls so far forgotten.
  std::unique_ptr<BitwardenProvider> unlocked() {
    auto bw = make();
    // EXPECT rather than ASSERT, because ASSERT macros can only be used in functions that return
    // void. The login also makes the provider read the tool's version, so --version does not
    // appear in the commands a test sees afterwards.
    EXPECT_TRUE(bw->login(request()));
    tool.forget_calls();
    return bw;
  }

  // fresh_state() has no "syncs" entry, so a missing one counts as zero.
  int syncs() const { return tool.state().value("syncs", 0); }

  extpm_test::FakeTool tool;
  extpm_test::FakeClock clock;
};

// What every call must look like, whatever it does.
void expect_clean_calls(const extpm_test::FakeTool& tool, const std::filesystem::path& app) {
  // Checks each recorded call for secrets in its arguments, for variables outside a fixed list,
  // and for the working folder and open descriptors. Only calls since the last forget_calls are
  // seen, so run it before forgetting them.
  for (const auto& call : tool.calls()) {
    const std::string argv = call["argv"].dump();
    for (const char* secret : kSecrets) EXPECT_EQ(argv.find(secret), std::string::npos) << argv;
    EXPECT_EQ(argv.find("token-"), std::string::npos) << argv;
    // The environment is recorded as an ordered list of name and value pairs, so the position of a
    // variable can be checked as well as its presence.
    const auto& env = call["env"];
    // The provider's own variables start right after the runner's fixed one.
    std::size_t fixed = 0;
    while (fixed < env.size() && env[fixed][0] != "BW_NOINTERACTION") ++fixed;
    // Covers two cases at once: BW_NOINTERACTION missing, where fixed equals the size, and present
    // but last, where nothing follows it. Without this the next two lines would index past the
    // end. A failure leaves this helper only; the calling test carries on.
    ASSERT_LT(fixed + 1, env.size()) << argv;
    EXPECT_EQ(env[fixed + 1][0], "BITWARDENCLI_APPDATA_DIR") << argv;
    EXPECT_EQ(env[fixed + 1][1], app.string());
    // A call without arguments gets an empty first word, which matches none of the commands below.
    const std::string first = call["argv"].empty() ? "" : call["argv"][0].get<std::string>();
    // The commands that may carry BW_SESSION. login, unlock, logout, config and --version are not
    // among them, so a session variable on one of those is an error.
    const bool session_call = first == "status" || first == "sync" || first == "list" ||
                              first == "get" || first == "lock" || first == "encode" || first == "edit";
    bool has_session = false, has_password = false;
    for (const auto& kv : env) {
      const std::string name = kv[0];
      has_session |= name == "BW_SESSION";
      has_password |= name == "VARNHELM_BW_PW";
      // A closed list: a variable that leaks in from the test's own environment under another name
      // fails here and is printed by name. A new variable passed on by the runner or the provider
      // has to be added.
      EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "TMP" || name == "TEMP" || name == "LANG" ||
                  name == "XDG_RUNTIME_DIR" || name == "DBUS_SESSION_BUS_ADDRESS" || name == "DISPLAY" ||
                  name == "WAYLAND_DISPLAY" || name == "USERPROFILE" || name == "APPDATA" ||
                  name == "LOCALAPPDATA" || name == "SystemRoot" || name == "SYSTEMROOT" ||
                  name == "BW_NOINTERACTION" || name == "BITWARDENCLI_APPDATA_DIR" || name == "BW_SESSION" ||
                  name == "VARNHELM_BW_PW" || name == "BW_CLIENTID" || name == "BW_CLIENTSECRET")
          << name;
    }
    // Checked in one direction only, since status also runs before there is a session, for
    // instance as the second command of a login.
    if (has_session) {
      EXPECT_TRUE(session_call) << argv;
    }
    // Checked in both directions: the password variable must be present for unlock and for a
    // password login, and absent everywhere else. A login with --apikey does not need it, because
    // the master password is used only by the unlock that follows.
    EXPECT_EQ(has_password, first == "unlock" || (first == "login" && argv.find("--apikey") == std::string::npos))
        << argv;
    // canonical() resolves symbolic links, so the comparison also holds where the scratch folder
    // is reached through one.
    EXPECT_EQ(call["cwd"], std::filesystem::canonical(tool.data()).string());
    // The list must match exactly, so a further descriptor inherited from the test process would
    // fail the check.
    EXPECT_EQ(call["fds"], (FakeJson{0, 1, 2, 3})) << argv;
  }
}

TEST_F(Bitwarden, ErrorTextsAreClassifiedInOrderWhateverTheirCase) {
  struct Case {
    const char* text;
    ExtPmError want;
  };
  // Some rows pin the order of the rules. "Item Not Found; ECONNREFUSED" matches two of them and
  // must give NotFound, so that rule comes before the network one. "getaddrinfo ENOTFOUND" has no
  // space between the words, so it is not taken for "not found" and gives Network. Text without a
  // known phrase, and empty text, both fall through to failed("cli").
  const Case cases[] = {
      {"Two-Step login code is required.", ExtPmError::two_factor({0, 1})},
      {"New Device verification required", ExtPmError::two_factor({0, 1})},
      {"Invalid Master Password.", ExtPmError(Code::BadPassword)},
      {"Username or password is incorrect. Try again.", ExtPmError(Code::BadPassword)},
      {"You are NOT LOGGED IN.", ExtPmError(Code::NeedLogin)},
      {"Vault is locked.", ExtPmError(Code::Locked)},
      {"Session key is invalid.", ExtPmError(Code::Locked)},
      {"Not found.", ExtPmError(Code::NotFound)},
      {"FetchError: getaddrinfo ENOTFOUND vault.example", ExtPmError(Code::Network)},
      {"Item Not Found; ECONNREFUSED", ExtPmError(Code::NotFound)},
      {"connect ECONNREFUSED 127.0.0.1:9", ExtPmError(Code::Network)},
      {"fetch failed", ExtPmError(Code::Network)},
      {"You are already logged in as a@b.", ExtPmError::failed("alreadyLoggedIn")},
      {"Something else", ExtPmError::failed("cli")},
      {"", ExtPmError::failed("cli")},
  };
  // Only the error text and a non-zero exit code are filled in, so the result rests on the wording
  // alone.
  for (const auto& c : cases) {
    RunOutput out;
    out.err.append(std::string_view(c.text));
    out.code = 1;
    EXPECT_EQ(classify(out), c.want) << c.text;
  }
}

// An unlock that fails in a way no error word names tells the user how the
// run ended, what the tool said (never the password) and what to try.
TEST_F(Bitwarden, AFailedUnlockSaysHowTheToolEndedWhatItSaidAndWhatToTry) {
  struct Case {
    const char* what;
    std::function<void(extpm_test::FakeTool&)> setup;
    Code code;
    const char* en;
    const char* ko;
  };
  // In the first row the tool prints the master password itself, and the expected text has an
  // ellipsis in its place: "Unlock refused for master-pw" becomes "Unlock refused for …". The
  // crash row has no quoted message because the tool printed none. The last row takes the execute
  // permission away, so the program cannot start and the code is UnsafeCli instead of Failed.
  const Case cases[] = {
      {"exit 3 with a message",
       [](auto& t) {
         t.edit([](FakeJson& s) { s["fail"]["unlock"] = {{"stderr", "Unlock refused for master-pw: account suspended"}, {"code", 3}}; });
       },
       Code::Failed,
       "bw ended with exit status 3. It said: "
       "\u201cUnlock refused for \u2026: account suspended\u201d Try the same step with bw in a terminal to see more; if it "
       "keeps failing, update or reinstall it and choose it again in the password manager settings.",
       "bw 프로그램이 오류로 끝났습니다(종료 상태 3). 프로그램 메시지: "
       "\u201cUnlock refused for \u2026: account suspended\u201d 터미널에서 bw 프로그램으로 같은 작업을 해 보면 자세한 내용을 볼 수 "
       "있습니다. 계속 실패하면 프로그램을 업데이트하거나 다시 설치한 다음 비밀번호 관리자 설정에서 다시 고르세요."},
      {"a crash",
       [](auto& t) { t.edit([](FakeJson& s) { s["fail"]["unlock"] = {{"signal", SIGSEGV}}; }); },
       Code::Failed,
       "bw was ended by signal 11 (SIGSEGV): it crashed or "
       "something stopped it. If it crashes in a terminal too, reinstall or update it, then choose it again in the "
       "password manager settings.",
       "bw 프로그램이 신호 11 (SIGSEGV)에 의해 종료되었습니다. 비정상 종료했거나 "
       "외부에서 중지되었습니다. 터미널에서도 비정상 종료하면 프로그램을 다시 설치하거나 업데이트한 다음 비밀번호 관리자 설정에서 "
       "다시 고르세요."},
      {"a file that may not be run", [](auto& t) { ::chmod(t.path().c_str(), 0644); }, Code::UnsafeCli,
       "The CLI file is not safe or changed after it was set. Choose the path again. bw could not be started: the "
       "file may not be run (it is not executable, or access is denied). Make the file executable (chmod +x), or "
       "choose the right program in the password manager settings.",
       "CLI 파일이 안전하지 않거나 설정한 뒤에 바뀌었습니다. 경로를 다시 선택하세요. bw 프로그램을 시작하지 못했습니다. 실행할 "
       "수 없는 파일이거나 접근이 거부되었습니다. 파일에 실행 권한을 주거나(chmod +x) 비밀번호 관리자 설정에서 올바른 "
       "프로그램을 고르세요."},
  };
  // The language is shared state that message() reads, so the one in use is copied here and set
  // again after the loop.
  const std::string was(orv_i18n::language());
  for (const auto& c : cases) {
    // Each row gets its own fake, since a setup may damage the program file itself, as the chmod
    // row does.
    extpm_test::FakeTool fresh("bw", "bw", fresh_state());
    // An email without a token is the logged-in but locked state, the one from which an unlock is
    // meant to succeed, so the failure seen comes from the row's setup.
    fresh.edit([](FakeJson& s) { s["email"] = "me@example.org"; });
    c.setup(fresh);
    BitwardenProvider bw(std::make_shared<orv_extpm::runner::CliSpec>(fresh.path()), fresh.data() / "p",
                         fresh.data(), std::nullopt);
    auto answer = bw.unlock(SecretString("master-pw"));
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error().code(), c.code) << c.what;
    // One error object is read in both languages, which holds only if the text is chosen when
    // message() is called and not when the error is made.
    orv_i18n::set_language("en");
    EXPECT_EQ(answer.error().message(), c.en) << c.what;
    orv_i18n::set_language("ko");
    EXPECT_EQ(answer.error().message(), c.ko) << c.what;
  }
  orv_i18n::set_language(was);
}

TEST_F(Bitwarden, StatusTable) {
  struct Case {
    const char* what;
    std::function<void(extpm_test::FakeTool&)> setup;
    ProviderState state;
    // Empty when the version could not be read. It is independent of the state: a failing status
    // command still reports the version that was read before it.
    std::optional<std::string> version;
  };
  // The rows separate failures that look alike. A status that exits 0 with broken JSON gives a
  // bare "failed", while one that exits 1 or crashes also carries how the program ended and what
  // it said. A deleted program is NotInstalled, but a folder in its place is unsafeCli. "bw
  // 2024.6.0" contains a good version yet is not accepted, because the whole output has to be one.
  const Case cases[] = {
      {"fresh app folder", [](auto&) {}, ProviderState::of(Kind::LoggedOut), "2024.6.0"},
      {"logged in, no session",
       [](auto& t) { t.edit([](FakeJson& s) { s["email"] = "me@example.org"; }); },
       ProviderState::of(Kind::Locked), "2024.6.0"},
      {"too old", [](auto& t) { t.edit([](FakeJson& s) { s["version"] = "2023.12.1"; }); },
       ProviderState::too_old("2023.12.1"), "2023.12.1"},
      {"version not a number", [](auto& t) { t.edit([](FakeJson& s) { s["version"] = "bw 2024.6.0"; }); },
       ProviderState::error("failed"), std::nullopt},
      {"status unreadable",
       [](auto& t) { t.edit([](FakeJson& s) { s["fail"]["status"] = {{"stdout", "{"}, {"code", 0}}; }); },
       ProviderState::error("failed"), "2024.6.0"},
      {"status fails", [](auto& t) { t.edit([](FakeJson& s) { s["fail"]["status"] = {{"stderr", "boom"}}; }); },
       ProviderState::error("failed", ProgramExit{.status = 1, .program = "bw", .said = "boom"}), "2024.6.0"},
      {"status crashes", [](auto& t) { t.edit([](FakeJson& s) { s["fail"]["status"] = {{"signal", SIGSEGV}}; }); },
       ProviderState::error("failed", ProgramExit{.signal = SIGSEGV, .program = "bw"}), "2024.6.0"},
      {"version exits 3", [](auto& t) { t.edit([](FakeJson& s) { s["fail"]["--version"] = {{"code", 3}}; }); },
       ProviderState::error("failed", ProgramExit{.status = 3, .program = "bw"}), std::nullopt},
      {"program gone", [](auto& t) { std::filesystem::remove(t.path()); }, ProviderState::of(Kind::NotInstalled),
       std::nullopt},
      {"program not a file",
       [](auto& t) {
         // The file has to go first, because create_directory cannot make a folder where a regular
         // file already has that name.
         std::filesystem::remove(t.path());
         std::filesystem::create_directory(t.path());
       },
       ProviderState::error("unsafeCli"), std::nullopt},
  };
  for (const auto& c : cases) {
    extpm_test::FakeTool fresh("bw", "bw", fresh_state());
    c.setup(fresh);
    BitwardenProvider bw(std::make_shared<orv_extpm::runner::CliSpec>(fresh.path()), fresh.data() / "p",
                         fresh.data(), std::nullopt);
    auto answer = bw.status();
    EXPECT_EQ(answer.state, c.state) << c.what;
    EXPECT_EQ(answer.version, c.version) << c.what;
  }
  // A too-old tool is refused for use as well.
  tool.edit([](FakeJson& s) { s["version"] = "2023.12.1"; });
  // Made after the edit, so the old version is what this provider reads on its first call.
  auto bw = make();
  EXPECT_EQ(bw->unlock(SecretString("master-pw")).error(), ExtPmError::failed("tooOld"));
  // A version that did not read is not kept: the next call asks again.
  tool.edit([](FakeJson& s) { s["version"] = "v"; });
  // A separate provider, because one that has read a version keeps it and would not ask the tool
  // again.
  auto other = make();
  EXPECT_EQ(other->unlock(std::nullopt).error(), ExtPmError::failed("version"));
  tool.edit([](FakeJson& s) { s["version"] = "2024.12.0"; });
  // Locked shows that the version was asked for again and accepted this time: the call got past
  // that check and stopped only for want of a password and a session.
  EXPECT_EQ(other->unlock(std::nullopt).error(), ExtPmError(Code::Locked));
  EXPECT_EQ(other->status().version, "2024.12.0");
}

// Checks which commands a login needs, given who is logged in to the tool and which server it is
// set to.
TEST_F(Bitwarden, LoginRoads) {
  struct Case {
    const char* what;
    std::optional<std::string> profile_server;
    FakeJson logged_in_email;  // null: nobody
    FakeJson tool_server;
    std::string email;
    std::vector<std::string> commands;  // after --version and status
  };
  // The arguments name the variable that holds the password, never the password. The "--" ends the
  // options, so an email that starts with a dash remains an email.
  const std::string login = "login --passwordenv VARNHELM_BW_PW --raw -- me@example.org";
  const std::string unlock = "unlock --raw --passwordenv VARNHELM_BW_PW";
  const Case cases[] = {
      {"nobody, default server", std::nullopt, nullptr, nullptr, "me@example.org", {login}},
      {"same account in other case", std::nullopt, "me@example.org", nullptr, " ME@Example.org ", {unlock}},
      {"same server written differently", "https://Vault.Example.org//", "me@example.org",
       " https://vault.example.org", "me@example.org", {unlock}},
      {"other server, logged in", "https://vault.example.org/", "me@example.org", nullptr, "me@example.org",
       {"logout", "config server https://vault.example.org/", login}},
      {"other server, nobody", "https://vault.example.org", nullptr, "https://old.example.org",
       "me@example.org", {"config server https://vault.example.org", login}},
      {"back to the default server", std::nullopt, nullptr, "https://old.example.org", "me@example.org",
       {"config server " + std::string(kDefaultServer), login}},
      {"other account", std::nullopt, "someone@example.org", nullptr, "me@example.org", {"logout", login}},
  };
  for (const auto& c : cases) {
    // The rows share one fake, and each successful login changes its state, so the email, server
    // and token are put back before each row.
    tool.edit([&](FakeJson& s) {
      s["email"] = c.logged_in_email;
      s["server"] = c.tool_server;
      s["token"] = nullptr;
      s["accounts"]["someone@example.org"] = {{"password", "x"}};
    });
    tool.forget_calls();
    // A new provider for each row has not read the version yet, which is why --version is expected
    // first each time.
    auto bw = make(c.profile_server);
    auto in = bw->login(request(c.email));
    ASSERT_TRUE(in) << c.what << ": " << in.error().code_name() << " " << in.error().reason();
    EXPECT_TRUE(bw->is_unlocked()) << c.what;
    auto commands = tool.commands();
    // Guards the two index reads and the begin() + 2 below, which would be invalid on a shorter
    // list.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0], "--version");
    EXPECT_EQ(commands[1], "status");
    EXPECT_EQ(std::vector(commands.begin() + 2, commands.end()), c.commands) << c.what;
    expect_clean_calls(tool, app_folder());
    // Asked last because it runs a command of its own; the list compared above was copied before
    // it.
    EXPECT_EQ(bw->status().state, ProviderState::of(Kind::Unlocked)) << c.what;
  }
}

TEST_F(Bitwarden, LoginFailuresTwoStepAndApiKey) {
  auto bw = make();
  EXPECT_EQ(bw->login(request("me@example.org", "wrong")).error(), ExtPmError(Code::BadPassword));
  EXPECT_FALSE(bw->is_unlocked());

  tool.edit([](FakeJson& s) {
    s["accounts"]["me@example.org"]["twoStep"] = true;
    s["accounts"]["me@example.org"]["code"] = "654321";
  });
  EXPECT_EQ(bw->login(request()).error(), ExtPmError::two_factor({0, 1}));
  tool.forget_calls();
  auto with_code = request();
  with_code.method = 1;
  with_code.code = SecretString("654321");
  ASSERT_TRUE(bw->login(std::move(with_code)));
  // The code is joined to its option with "=", so a code that starts with a dash is still read as
  // the value of --code.
  EXPECT_EQ(tool.commands().back(),
            "login --passwordenv VARNHELM_BW_PW --raw --method 1 --code=654321 -- me@example.org");

  // A method without a code adds neither.
  tool.edit([](FakeJson& s) { s["email"] = nullptr; });
  // The email was set back to null first. The login above left the account logged in, and a
  // logged-in account is only unlocked, so no login command would have run.
  auto method_only = request();
  method_only.method = 0;
  EXPECT_EQ(bw->login(std::move(method_only)).error(), ExtPmError::two_factor({0, 1}));
  EXPECT_EQ(tool.commands().back(), "login --passwordenv VARNHELM_BW_PW --raw -- me@example.org");

  tool.edit([](FakeJson& s) { s["email"] = nullptr; });
  tool.forget_calls();
  // An API key login needs no email, but the master password is still required for the unlock that
  // follows it.
  auto key = request("", "master-pw");
  key.api_key = orv_extpm::provider::ApiKey{"user.cid", SecretString("client-secret-1")};
  ASSERT_TRUE(bw->login(std::move(key)));
  // No --version here: this provider read it at its first login and keeps it, while status is
  // asked again for each login.
  EXPECT_EQ(tool.commands(), (std::vector<std::string>{"status", "login --apikey",
                                                       "unlock --raw --passwordenv VARNHELM_BW_PW"}));
  const auto calls = tool.calls();
  // Index 1 is the login --apikey call, after status at 0. The key pair travels in the
  // environment, and expect_clean_calls below checks that the client secret is not in the
  // arguments.
  const std::string env = calls[1]["env"].dump();
  EXPECT_NE(env.find(R"(["BW_CLIENTID","user.cid"])"), std::string::npos);
  EXPECT_NE(env.find(R"(["BW_CLIENTSECRET","client-secret-1"])"), std::string::npos);
  expect_clean_calls(tool, app_folder());
  EXPECT_EQ(test_support::file_mode(app_folder()), 0700u);

  // An unlock that exits 0 without printing a token.
  tool.edit([](FakeJson& s) { s["fail"]["unlock"] = {{"stdout", "  \n"}, {"code", 0}}; });
  EXPECT_EQ(bw->login(request()).error(), ExtPmError::failed("noSession"));
}

TEST_F(Bitwarden, AnEmailOrCodeThatLooksLikeAnOptionIsNotReadAsOne) {
  tool.edit([](FakeJson& s) {
    s["accounts"]["me@example.org"]["twoStep"] = true;
    s["accounts"]["me@example.org"]["code"] = "654321";
  });
  struct Case {
    const char* email;
    const char* code;
    ExtPmError want;
  };
  // The expected errors are those of an ordinary refusal. An unknown email gives text that
  // classify() does not recognise, hence "cli", and a wrong code gives the same two-step error as
  // a missing one. A value taken for an option would end differently.
  const Case cases[] = {
      {"-v", nullptr, ExtPmError::failed("cli")},
      {"--apikey", nullptr, ExtPmError::failed("cli")},
      {"me@example.org", "-v", ExtPmError::two_factor({0, 1})},
      {"me@example.org", "--version", ExtPmError::two_factor({0, 1})},
  };
  for (const auto& c : cases) {
    auto bw = make();
    auto r = request(c.email);
    // Without a code the method stays unset too, so the first two rows test the email alone.
    if (c.code) {
      r.method = 0;
      r.code = SecretString(c.code);
    }
    auto in = bw->login(std::move(r));
    ASSERT_FALSE(in) << c.email << " " << (c.code ? c.code : "");
    EXPECT_EQ(in.error(), c.want) << c.email << " " << (c.code ? c.code : "");
    EXPECT_FALSE(bw->is_unlocked());
  }
}

TEST_F(Bitwarden, UnlockLockAndADroppedSession) {
  auto bw = make();
  // Without a password, unlock succeeds only when a session is already held, as the call after the
  // real unlock below shows.
  EXPECT_EQ(bw->unlock(std::nullopt).error(), ExtPmError(Code::Locked));
  tool.forget_calls();
  ASSERT_TRUE(bw->lock());
  EXPECT_EQ(tool.commands(), std::vector<std::string>{});  // no token: nothing runs

  tool.edit([](FakeJson& s) { s["email"] = "me@example.org"; });
  ASSERT_TRUE(bw->unlock(SecretString("master-pw")));
  EXPECT_TRUE(bw->unlock(std::nullopt));
  EXPECT_EQ(bw->unlock(SecretString("nope")).error(), ExtPmError(Code::BadPassword));

  // A lock call that fails still leaves the provider locked.
  tool.edit([](FakeJson& s) { s["fail"]["lock"] = {{"stderr", "oops"}, {"code", 2}}; });
  tool.forget_calls();
  ASSERT_TRUE(bw->lock());
  EXPECT_FALSE(bw->is_unlocked());
  // With no token lock() runs nothing, so this call also proves that the failed unlock with "nope"
  // left the earlier session in place.
  EXPECT_EQ(tool.commands(), std::vector<std::string>{"lock"});
  EXPECT_EQ(tool.calls()[0]["env"].dump().find("BW_SESSION") != std::string::npos, true);

  // The tool saying the vault is locked drops the token.
  tool.edit([](FakeJson& s) { s["fail"].erase("lock"); });
  ASSERT_TRUE(bw->unlock(SecretString("master-pw")));
  // The session is new, so the next search synchronises first and meets this error. Unlike a
  // network failure, which a search tolerates, a locked vault ends the search and drops the token.
  tool.edit([](FakeJson& s) { s["fail"]["sync"] = {{"stderr", "VAULT IS LOCKED."}}; });
  EXPECT_EQ(bw->search("db").error(), ExtPmError(Code::Locked));
  EXPECT_FALSE(bw->is_unlocked());
  // The token is gone by now, so the provider answers Locked from its own state.
  EXPECT_EQ(bw->search("db").error(), ExtPmError(Code::Locked));

  tool.forget_calls();
  bw->logout();
  // logout runs the tool even though no session is held, unlike lock().
  EXPECT_EQ(tool.commands(), std::vector<std::string>{"logout"});
  expect_clean_calls(tool, app_folder());
}

TEST_F(Bitwarden, SynchronisationFreshness) {
  auto bw = unlocked();
  ASSERT_TRUE(bw->search(""));
  ASSERT_TRUE(bw->search("db"));
  EXPECT_EQ(syncs(), 1);
  // Pins the limit at 60 seconds: an age of 59 s is still fresh, and one more second, exactly 60
  // s, makes the next search synchronise.
  clock.advance(59s);
  ASSERT_TRUE(bw->search("db"));
  EXPECT_EQ(syncs(), 1);
  clock.advance(1s);
  ASSERT_TRUE(bw->search("db"));
  EXPECT_EQ(syncs(), 2);
  // A clock that went back counts as fresh.
  clock.advance(-10min);
  ASSERT_TRUE(bw->search("db"));
  EXPECT_EQ(syncs(), 2);
  clock.advance(20min);
  // A new session synchronises on its first read.
  ASSERT_TRUE(bw->unlock(SecretString("master-pw")));
  ASSERT_TRUE(bw->search("db"));
  EXPECT_EQ(syncs(), 3);

  // No server reachable: the local copy serves a search, not a fresh read.
  clock.advance(2min);
  // This text is classified as Network. The clock has moved two minutes past the last sync, so the
  // search does try one, fails and reads the local copy.
  tool.edit([](FakeJson& s) { s["fail"]["sync"] = {{"stderr", "FetchError: request failed, reason: getaddrinfo EAI_AGAIN"}}; });
  EXPECT_TRUE(bw->search("db"));
  // A caller that asks for a fresh read must not get possibly old data, so here the sync failure
  // is the answer.
  EXPECT_EQ(bw->resolve(link("db-1"), true).error(), ExtPmError(Code::Network));
  EXPECT_TRUE(bw->resolve(link("db-1"), false));
  // Reads and syncs took time; taking the timings restarts them.
  const auto t = bw->take_timings();
  EXPECT_GT(t.get_ms, 0u);
  EXPECT_GT(t.sync_ms, 0u);
  // The version was read only once, during the login in unlocked(). It still counts because
  // timings add up until they are taken.
  EXPECT_GT(t.version_ms, 0u);
  EXPECT_EQ(bw->take_timings(), StepTimings{});
}

TEST_F(Bitwarden, SearchMapsFiltersAndCaps) {
  tool.edit([](FakeJson& s) {
    FakeJson items = FakeJson::array();
    items.push_back(item("card", "Some card", "x", 3));
    // An entry without a type is kept, unlike the card before it, and its missing name becomes an
    // empty string. It also has no login, so there is no username and no address.
    FakeJson untyped = {{"id", "untyped"}, {"organizationId", "org-1"}};
    items.push_back(untyped);
    for (int i = 0; i < 300; ++i) items.push_back(item("srv-" + std::to_string(i), "Server " + std::to_string(i)));
    s["items"] = items;
  });
  auto bw = unlocked();
  auto hits = bw->search("");
  ASSERT_TRUE(hits);
  // 302 entries go in. The card is dropped and the list stops at 200: the untyped entry plus srv-0
  // to srv-198. The cap therefore applies after filtering, or the last one would be srv-197.
  ASSERT_EQ(hits->size(), 200u);
  EXPECT_EQ((*hits)[0], (ItemSummary{"untyped", "", std::nullopt, {}, "org-1", std::nullopt}));
  EXPECT_EQ((*hits)[1], (ItemSummary{"srv-0", "Server 0", "root", {"ssh://srv-0"}, std::nullopt, std::nullopt}));
  EXPECT_EQ(hits->back().id, "srv-198");

  // A name that is a number, and no id, make the whole answer unreadable; the entry is not skipped
  // quietly.
  tool.edit([](FakeJson& s) { s["fail"]["list items"] = {{"stdout", "[{\"name\":1}]"}, {"code", 0}}; });
  EXPECT_EQ(bw->search("x").error(), ExtPmError::failed("parse"));

  // A script program must not get shell characters; another program may.
  tool.edit([](FakeJson& s) { s["fail"].erase("list items"); });
  // The upper-case extension checks that a script is recognised whatever the case. The copy sits
  // in the same folder as the original, so it shares its state file and its record of calls.
  const auto script = tool.dir() / "bw.CMD";
  std::filesystem::copy_file(tool.path(), script);
  EXPECT_TRUE(bw->search("a&b"));
  EXPECT_EQ(tool.commands().back(), "list items --search=a&b");
  auto cmd = make(std::nullopt, &script);
  ASSERT_TRUE(cmd->login(request()));
  tool.forget_calls();
  // Refused before the program is started, as the empty call list shows. The same query ran with
  // the plain bw program a few lines above.
  EXPECT_EQ(cmd->search("a&b").error(), ExtPmError::failed("badQuery"));
  EXPECT_TRUE(tool.calls().empty());
  EXPECT_TRUE(cmd->search("db01 prod"));
}

TEST_F(Bitwarden, AQueryThatLooksLikeAnOptionOfTheToolIsSearchedFor) {
  // The name contains all four queries, so each must find this one entry, which also shows that
  // the words arrived as search text.
  tool.edit([](FakeJson& s) { s["items"].push_back(item("opt-1", "--version -v --quiet --session")); });
  auto bw = unlocked();
  for (const char* query : {"--version", "-v", "--quiet", "--session"}) {
    auto hits = bw->search(query);
    ASSERT_TRUE(hits) << query << ": " << hits.error().code_name() << " " << hits.error().reason();
    ASSERT_EQ(hits->size(), 1u) << query;
    EXPECT_EQ(hits->front().id, "opt-1");
  }
}

TEST_F(Bitwarden, ResolveRules) {
  auto bw = unlocked();
  // Ids that cannot be valid: a space, a slash, 129 characters and none at all. They are answered
  // with NotFound before the tool is run.
  for (const std::string& id : {std::string("a b"), std::string("a/b"), std::string(129, 'a'), std::string()}) {
    EXPECT_EQ(bw->resolve(link(id), false).error(), ExtPmError(Code::NotFound)) << id;
  }
  EXPECT_TRUE(tool.calls().empty());
  ExternalRef username_field = link("db-1");
  username_field.field = "username";
  EXPECT_EQ(bw->resolve(username_field, false).error(), ExtPmError::failed("unsupportedField"));

  int progress = 0;
  auto count = [&] { ++progress; };
  // Found at the first read, so no sync is made and progress is not reported. The vault has not
  // been synchronised since the unlock at this point.
  auto got = bw->resolve_with(link("db-1"), false, count);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->secret.view(), "pw-of-item");
  EXPECT_EQ(got->username, "root");
  EXPECT_FALSE(got->from_cache);
  EXPECT_EQ(progress, 0);
  // The revision is remembered from the read just made. It is what a caller later hands to
  // write_password as the baseline.
  EXPECT_EQ(bw->item_revision(link("db-1")), "2025-05-05T00:00:00.000Z");

  // Not found at first: one progress call, a sync when stale, a second read.
  tool.forget_calls();
  // No sync has run since the unlock, so the local copy counts as stale and the miss leads to get,
  // sync, get. The progress call marks the slower road once, not once per command.
  auto missing = bw->resolve_with(link("new-1"), false, count);
  EXPECT_EQ(missing.error(), ExtPmError(Code::NotFound));
  EXPECT_EQ(progress, 1);
  EXPECT_EQ(tool.commands(), (std::vector<std::string>{"get item new-1", "sync", "get item new-1"}));
  tool.forget_calls();
  tool.edit([](FakeJson& s) { s["items"].push_back(item("new-1", "New")); });
  EXPECT_TRUE(bw->resolve_with(link("new-1"), false, count));
  EXPECT_EQ(progress, 1);
  tool.edit([](FakeJson& s) { s["items"].push_back(item("new-2", "Newer")); });
  tool.forget_calls();
  tool.edit([](FakeJson& s) { s["fail"]["get item"] = {{"stderr", "Not found."}}; });
  // The clock has not moved since the sync for new-1, so the copy is still fresh: the retry reads
  // again without a sync, yet progress is still reported.
  EXPECT_FALSE(bw->resolve_with(link("new-2"), false, count));
  EXPECT_EQ(progress, 2);
  EXPECT_EQ(tool.commands(), (std::vector<std::string>{"get item new-2", "get item new-2"}));  // still fresh
  tool.edit([](FakeJson& s) { s["fail"].erase("get item"); });

  // Fresh: a sync even right after one.
  tool.forget_calls();
  // Asking for a fresh read ignores the 60-second rule and synchronises before the first read, so
  // the order is sync, then get.
  ASSERT_TRUE(bw->resolve_with(link("db-1"), true, count));
  EXPECT_EQ(progress, 3);
  EXPECT_EQ(tool.commands(), (std::vector<std::string>{"sync", "get item db-1"}));

  // Three ways to lack a usable password. An empty one and an entry without a login both count as
  // NotFound, while a password that is the number 7 is malformed data and gives "parse".
  tool.edit([](FakeJson& s) {
    s["items"].push_back(item("empty", "Empty", ""));
    FakeJson nologin = {{"id", "nologin"}, {"revisionDate", "r"}};
    s["items"].push_back(nologin);
    s["items"].push_back(item("garbled", "G"));
    s["items"].back()["login"]["password"] = 7;
  });
  EXPECT_EQ(bw->resolve(link("empty"), false).error(), ExtPmError(Code::NotFound));
  EXPECT_EQ(bw->resolve(link("nologin"), false).error(), ExtPmError(Code::NotFound));
  EXPECT_EQ(bw->resolve(link("garbled"), false).error(), ExtPmError::failed("parse"));
  bw->lock();
  EXPECT_EQ(bw->resolve(link("db-1"), false).error(), ExtPmError(Code::Locked));
  expect_clean_calls(tool, app_folder());
}

TEST_F(Bitwarden, WriteBackRoads) {
  const ExternalRef ref = link("db-1");
  const std::string read_rev = "2025-05-05T00:00:00.000Z";
  {
    auto bw = unlocked();
    // This call has both an empty password and no baseline, so its answer shows that the password
    // is checked first.
    EXPECT_EQ(bw->write_password(ref, SecretString(""), std::nullopt).error(), ExtPmError::failed("emptyPassword"));
    EXPECT_EQ(bw->write_password(ref, SecretString("new"), std::nullopt).error(), ExtPmError(Code::NoBaseline));
    EXPECT_EQ(bw->write_password(link("a b"), SecretString("new"), read_rev).error(),
              ExtPmError(Code::NotFound));
    EXPECT_EQ(make()->write_password(ref, SecretString("new"), read_rev).error(), ExtPmError(Code::Locked));
    // The four refusals above are decided by the provider alone. Not even --version was run,
    // although one of them came from a brand-new provider.
    EXPECT_EQ(tool.commands(), std::vector<std::string>{});
  }

  const std::vector<std::string> read_only = {"sync", "get item db-1"};
  // The first sync makes the revision check compare with the server's current entry, and encode
  // prepares the changed entry for edit. The last sync follows the change.
  const std::vector<std::string> all = {"sync", "get item db-1", "encode", "edit item db-1", "sync"};
  struct Case {
    const char* what;
    std::function<void(FakeJson&)> setup;
    const char* password;
    // Empty means that the write must succeed.
    std::optional<ExtPmError> want;
    std::vector<std::string> commands;
  };
  // A password equal to the stored one succeeds without an edit. A changed or missing revision is
  // a Conflict and stops before encode. A Network error in the first sync ends the write, unlike
  // in a search. An edit that fails for an unknown reason is "writeEdit", but "out of date" and
  // "locked" keep their own codes. In the last row "skip": 1 lets the first sync pass and fails
  // the second; the password is already written by then, so the result is still success.
  const Case cases[] = {
      {"same password", [](FakeJson&) {}, "pw-of-item", std::nullopt, read_only},
      {"changed elsewhere", [](FakeJson& s) { s["items"][0]["revisionDate"] = "later"; }, "new",
       ExtPmError(Code::Conflict), read_only},
      {"no revision", [](FakeJson& s) { s["items"][0].erase("revisionDate"); }, "new", ExtPmError(Code::Conflict),
       read_only},
      {"no login", [](FakeJson& s) { s["items"][0]["login"] = "x"; }, "new", ExtPmError::failed("noLogin"),
       read_only},
      {"read fails", [](FakeJson& s) { s["fail"]["get item"] = {{"stderr", "weird"}}; }, "new",
       ExtPmError::failed("writeGet"), read_only},
      {"read unreadable", [](FakeJson& s) { s["fail"]["get item"] = {{"stdout", "{x"}, {"code", 0}}; }, "new",
       ExtPmError::failed("parse"), read_only},
      {"item gone", [](FakeJson& s) { s["fail"]["get item"] = {{"stderr", "Not found."}}; }, "new",
       ExtPmError(Code::NotFound), read_only},
      {"sync fails", [](FakeJson& s) { s["fail"]["sync"] = {{"stderr", "ECONNRESET"}}; }, "new",
       ExtPmError(Code::Network), {"sync"}},
      {"encode fails", [](FakeJson& s) { s["fail"]["encode"] = {{"stderr", "boom"}}; }, "new",
       ExtPmError::failed("writeEncode"), {"sync", "get item db-1", "encode"}},
      {"encode prints nothing", [](FakeJson& s) { s["fail"]["encode"] = {{"stdout", "\n"}, {"code", 0}}; }, "new",
       ExtPmError::failed("writeEncode"), {"sync", "get item db-1", "encode"}},
      {"edit out of date", [](FakeJson& s) { s["fail"]["edit item"] = {{"stderr", "Cipher is Out Of Date."}}; },
       "new", ExtPmError(Code::Conflict), {"sync", "get item db-1", "encode", "edit item db-1"}},
      {"edit fails", [](FakeJson& s) { s["fail"]["edit item"] = {{"stderr", "boom"}}; }, "new",
       ExtPmError::failed("writeEdit"), {"sync", "get item db-1", "encode", "edit item db-1"}},
      {"edit locked", [](FakeJson& s) { s["fail"]["edit item"] = {{"stderr", "Vault is locked."}}; }, "new",
       ExtPmError(Code::Locked), {"sync", "get item db-1", "encode", "edit item db-1"}},
      {"written", [](FakeJson&) {}, "brand \"new\"", std::nullopt, all},
      {"written where the login had no password", [](FakeJson& s) { s["items"][0]["login"].erase("password"); },
       "brand-new", std::nullopt, all},
      {"sync after the edit fails", [](FakeJson& s) { s["fail"]["sync"] = {{"stderr", "boom"}, {"skip", 1}}; },
       "after-sync-pw", std::nullopt, all},
  };
  for (const auto& c : cases) {
    // A full reset, which also clears the "fail" entries and item changes of the previous row.
    tool.set_state(fresh_state());
    auto bw = unlocked();
    // Applied after the login, so that a failing sync or a changed entry affects only the write.
    tool.edit(c.setup);
    // Taken after the setup, so the row's own changes are part of the starting point and only what
    // the write does can differ.
    const FakeJson before = tool.state()["items"][0];
    auto wrote = bw->write_password(ref, SecretString(c.password), read_rev);
    if (c.want) {
      ASSERT_FALSE(wrote) << c.what;
      EXPECT_EQ(wrote.error(), *c.want) << c.what << ": " << wrote.error().code_name() << " "
                                        << wrote.error().reason();
      EXPECT_EQ(tool.state()["items"][0], before) << c.what;
    } else {
      ASSERT_TRUE(wrote) << c.what << ": " << wrote.error().code_name() << " " << wrote.error().reason();
    }
    EXPECT_EQ(tool.commands(), c.commands) << c.what;
    expect_clean_calls(tool, app_folder());
    // Leaves out the "same password" row, which succeeds without changing the entry.
    if (!c.want && c.commands == all) {
      const FakeJson after = tool.state()["items"][0];
      EXPECT_EQ(after["login"]["password"], c.password);
      // The edit replaces the entry as a whole, so the custom field survives only if the provider
      // sends back everything it read.
      EXPECT_EQ(after["fields"], before["fields"]) << c.what;
      // The remembered revision must move on with the write, or the next write based on it would
      // be reported as a Conflict.
      EXPECT_EQ(bw->item_revision(ref), after["revisionDate"].get<std::string>());
      // The item went to the tool on standard input only.
      const auto calls = tool.calls();
      // Index 2 is encode, after sync and get item, as listed in "all".
      EXPECT_NE(calls[2]["stdin"].get<std::string>().find("\"password\":"), std::string::npos);
      for (const auto& call : calls) EXPECT_EQ(call["argv"].dump().find(c.password), std::string::npos);
    }
  }
}

TEST_F(Bitwarden, AnOperationCanBeStoppedAndTheQuickAnswersDoNotWaitForIt) {
  auto bw = unlocked();
  (void)bw->take_timings();
  tool.edit([](FakeJson& s) { s["slow"]["status"] = 300; });
  // Declared before the futures on purpose. A future from std::async waits for its task when
  // destroyed, and locals are destroyed in reverse order, so the stop source outlives the thread
  // that uses its token.
  std::stop_source stop;
  auto running = std::async(std::launch::async, [&] { return bw->status(stop.get_token()); });
  // A recorded call means the tool has really started, so the stop below interrupts a running
  // program and not a call that has yet to begin.
  ASSERT_TRUE(test_support::eventually([&] { return !tool.commands().empty(); }));
  // Run on another thread so that a blocked answer shows up as a timeout below. No entry has been
  // read, so there is no revision, and the timings are zero because they were taken just before
  // and the running status has not finished.
  auto quick = std::async(std::launch::async, [&] {
    return bw->is_unlocked() && !bw->item_revision(link("db-1")) && bw->take_timings() == StepTimings{0, 0, 0, 0};
  });
  ASSERT_EQ(quick.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(quick.get());
  stop.request_stop();
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(running.get().state, ProviderState::error("cancelled"));
  // The lock was given back.
  tool.edit([](FakeJson& s) { s.erase("slow"); });
  // Unlocked also shows that the cancelled call did not cost the provider its session.
  EXPECT_EQ(bw->status().state, ProviderState::of(Kind::Unlocked));
}

}  // namespace
