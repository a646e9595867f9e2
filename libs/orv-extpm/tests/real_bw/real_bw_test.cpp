// The Bitwarden provider and the fake `bw` against npm's real tool, which the
// bootstrap installs under tests/tools/bw. Everything here is offline: a
// fresh data folder per case, and a loopback port that refuses connections
// wherever the tool would reach a server. Each start of the tool costs about
// a second, so a case groups the calls that can share one data folder and
// the cases run side by side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_tool.hpp"
#include "orv_extpm/bitwarden.hpp"
#include "orv_extpm/runner.hpp"

namespace orv_extpm::types {
void PrintTo(const ExtPmError& e, std::ostream* os) {
  *os << e.code_name() << (e.reason().empty() ? "" : " ") << e.reason();
}
}  // namespace orv_extpm::types

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orv_extpm::bitwarden;
using orv_extpm::runner::CliSpec;
using orv_extpm::runner::Env;
using orv_extpm::runner::SecretBytes;
using extpm_test::FakeJson;
using Code = ExtPmError::Code;
using Kind = ProviderState::Kind;

const fs::path kInstall = fs::path(VARNHELM_SOURCE_DIR) / "tests/tools/bw/node_modules";
const fs::path kLink = kInstall / ".bin/bw";
const char* kProfile = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// A loopback port bound but not listening: every connection is refused, and
// no other program can take the port while the test holds it.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class RealBw : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kLink))
      GTEST_SKIP() << "the Bitwarden tool is not installed under tests/tools/bw (scripts/bootstrap installs it)";
  }

  // A provider of one profile, its app folder under the scratch folder.
  std::unique_ptr<BitwardenProvider> provider(std::shared_ptr<CliSpec> cli,
                                              std::optional<std::string> server = std::nullopt) {
    return std::make_unique<BitwardenProvider>(std::move(cli), app_folder(), scratch.path(), std::move(server));
  }
  fs::path app_folder() const { return scratch / "extpm" / kProfile; }

  test_support::ScratchDir scratch;
};

LoginRequest request() {
  LoginRequest r;
  r.email = "me@example.org";
  r.password = SecretString(std::string_view("master-pw"));
  return r;
}

// One call as the providers make it: the tool's data folder first in the
// environment, then the given pairs.
struct Call {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;  // written to standard input when not empty
};

orv_extpm::runner::RunOutput call(const CliSpec& spec, const fs::path& app, const fs::path& cwd,
                                  const Call& c) {
  Env env;
  env.push_back({"BITWARDENCLI_APPDATA_DIR", SecretString(app.native())});
  for (const auto& [name, value] : c.env) env.push_back({name, SecretString(value)});
  EXPECT_TRUE(orv_extpm::runner::ensure_private_dir(app));
  auto out = c.input.empty()
                 ? orv_extpm::runner::run(spec, c.args, std::move(env), 60s, cwd)
                 : orv_extpm::runner::run_with_stdin(spec, c.args, std::move(env), 60s, cwd,
                                                     SecretBytes(std::string_view(c.input)));
  EXPECT_TRUE(out) << c.args.front() << ": " << (out ? "" : out.error().code_name());
  return out ? std::move(*out) : orv_extpm::runner::RunOutput{};
}

std::string describe(const Call& c) {
  std::string s;
  for (const auto& a : c.args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// The same calls against the real tool and the fake, one data folder each,
// in order: exit codes, error texts (the first start's notice included) and
// what the provider reads from standard output must agree.
void expect_same_answers(const fs::path& scratch, const std::vector<Call>& calls) {
  CliSpec real(kLink);
  // The fake says the installed tool's version.
  const std::string version =
      FakeJson::parse(test_support::read_file(kInstall / "@bitwarden/cli/package.json"))["version"];
  extpm_test::FakeTool fake("bw", "bw",
                            {{"version", version}, {"server", nullptr}, {"email", nullptr}, {"token", nullptr},
                             {"accounts", {{"me@example.org", {{"password", "master-pw"}}}}}});
  CliSpec fake_spec(fake.path());
  const fs::path app = scratch / "app";
  const fs::path fake_app = fake.data() / "app";
  for (const auto& c : calls) {
    SCOPED_TRACE(describe(c));
    auto r = call(real, app, scratch, c);
    auto f = call(fake_spec, fake_app, fake.data(), c);
    EXPECT_EQ(r.code, f.code);
    std::string real_err = trimmed(r.err.view()), fake_err = trimmed(f.err.view());
    // The notice names the data folder, which differs between the two.
    auto pos = fake_err.find(fake_app.string());
    if (pos != std::string::npos) fake_err.replace(pos, fake_app.string().size(), app.string());
    EXPECT_EQ(real_err, fake_err);
    EXPECT_EQ(classify(r), classify(f));
    const std::string real_out = trimmed(r.out.view()), fake_out = trimmed(f.out.view());
    auto real_json = FakeJson::parse(real_out, nullptr, false);
    if (!real_json.is_discarded() && !real_json.is_number()) {
      EXPECT_EQ(real_json, FakeJson::parse(fake_out, nullptr, false)) << real_out;
    } else {
      EXPECT_EQ(real_out, fake_out);
    }
  }
}

const std::pair<std::string, std::string> kSession{"BW_SESSION", "bm90LWEtc2Vzc2lvbg=="};

TEST_F(RealBw, LoggedOutCallsAnswerAsTheFakeDoes) {
  expect_same_answers(scratch.path(),
                      {
                          {{"status"}, {}, {}},  // the first start in the folder
                          {{"status"}, {kSession}, {}},
                          {{"unlock", "--raw", "--passwordenv", "VARNHELM_BW_PW"}, {{"VARNHELM_BW_PW", "master-pw"}}, {}},
                          {{"encode"}, {}, "{\"id\":\"db-1\",\"login\":{\"password\":\"p\xc3\xa4ss word\"}}\n"},
                      });
}

TEST_F(RealBw, LoggedOutSessionCallsAnswerAsTheFakeDoes) {
  expect_same_answers(scratch.path(), {
                                          {{"list", "items", "--search=db"}, {kSession}, {}},
                                          {{"get", "item", "db-1"}, {kSession}, {}},
                                          {{"sync"}, {kSession}, {}},
                                          {{"lock"}, {kSession}, {}},
                                      });
}

TEST_F(RealBw, TheServerSettingIsStoredAsTheFakeStoresIt) {
  expect_same_answers(scratch.path(), {
                                          {{"config", "server", "https://127.0.0.1:9/"}, {}, {}},
                                          {{"status"}, {}, {}},
                                          {{"config", "server", "127.0.0.1:9"}, {}, {}},
                                          {{"status"}, {}, {}},
                                      });
}

// A query that is one of the tool's own options holds only when joined to
// "--search": as a word of its own the tool takes it as that option.
TEST_F(RealBw, AnOptionLikeQueryHoldsOnlyJoinedToItsOption) {
  expect_same_answers(scratch.path(), {
                                          {{"list", "items", "--search", "--version"}, {kSession}, {}},
                                          {{"list", "items", "--search", "--quiet"}, {kSession}, {}},
                                          {{"list", "items", "--search=--version"}, {kSession}, {}},
                                      });
}

// Through npm's link the pin is the stamp of the file it reaches, and the
// provider reads a fresh folder as logged out.
TEST_F(RealBw, TheProviderPinsTheFileBehindNpmsLinkAndReadsAFreshFolder) {
  ASSERT_TRUE(fs::is_symlink(kLink));
  auto cli = std::make_shared<CliSpec>(kLink);
  auto bw = provider(cli);
  StatusAnswer s = bw->status();
  EXPECT_EQ(s.state, ProviderState::of(Kind::LoggedOut));
  ASSERT_TRUE(s.version);
  EXPECT_TRUE(orv_extpm::runner::version_at_least(*s.version, 2024, 6, 0)) << *s.version;
  const fs::path file = fs::canonical(kLink);
  ASSERT_TRUE(cli->pinned());
  EXPECT_EQ(cli->pinned()->size, fs::file_size(file));
  EXPECT_EQ(cli->pinned(), orv_extpm::runner::check_cli(file).value());
  EXPECT_EQ(bw->unlock(SecretString(std::string_view("master-pw"))), std::unexpected(ExtPmError(Code::NeedLogin)));
  EXPECT_FALSE(bw->is_unlocked());
}

// npm's layout in a scratch folder: the packages linked, the tool's own file a
// copy behind a relative `.bin/bw` link, so a reinstall can be played.
fs::path copy_of_install(const fs::path& root) {
  const fs::path modules = root / "node_modules";
  const fs::path cli = modules / "@bitwarden/cli";
  fs::create_directories(cli / "build");
  fs::create_directories(modules / ".bin");
  for (const auto& entry : fs::directory_iterator(kInstall)) {
    const auto name = entry.path().filename();
    if (name != ".bin" && name != "@bitwarden" && name != ".package-lock.json")
      fs::create_directory_symlink(entry.path(), modules / name);
  }
  fs::copy_file(kInstall / "@bitwarden/cli/package.json", cli / "package.json");
  for (const auto& entry : fs::directory_iterator(kInstall / "@bitwarden/cli/build")) {
    if (entry.path().filename() == "bw.js") continue;
    fs::create_symlink(entry.path(), cli / "build" / entry.path().filename());
  }
  fs::copy_file(kInstall / "@bitwarden/cli/build/bw.js", cli / "build/bw.js");
  fs::create_symlink("../@bitwarden/cli/build/bw.js", modules / ".bin/bw");
  return modules / ".bin/bw";
}

TEST_F(RealBw, AReinstallBehindTheLinkIsRefused) {
  const fs::path link = copy_of_install(scratch / "install");
  auto cli = std::make_shared<CliSpec>(link);
  auto bw = provider(cli);
  ASSERT_EQ(bw->status().state, ProviderState::of(Kind::LoggedOut));
  const auto pin = cli->pinned();
  ASSERT_TRUE(pin);

  // What npm does: the old file removed, the same bytes written anew.
  const fs::path file = fs::canonical(link);
  fs::remove(file);
  fs::copy_file(kInstall / "@bitwarden/cli/build/bw.js", file);
  EXPECT_EQ(bw->status().state, ProviderState::error("unsafeCli"));
  Env env;
  env.push_back({"BITWARDENCLI_APPDATA_DIR", SecretString(app_folder().native())});
  auto direct = orv_extpm::runner::run(*cli, {"--version"}, std::move(env), 60s, scratch.path());
  EXPECT_EQ(direct, std::unexpected(ExtPmError(Code::UnsafeCli)));
  EXPECT_EQ(cli->pinned(), pin);
}

// The login forms the provider uses are the tool's own, and it takes the
// e-mail and the two-step code only as arguments.
TEST_F(RealBw, LoginHelpListsTheFormsTheProviderUses) {
  CliSpec cli(kLink);
  auto out = call(cli, app_folder(), scratch.path(), {{"login", "--help"}, {}, {}});
  ASSERT_EQ(out.code, 0);
  const std::string help(out.out.view());
  EXPECT_NE(help.find("login [options] [email] [password]"), std::string::npos) << help;
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const std::string t = trimmed(line);
    if (t.rfind("--", 0) == 0 || t.rfind("-h, --", 0) == 0) options.insert(t.substr(0, t.find(' ')));
  }
  EXPECT_EQ(options, (std::set<std::string>{"--method", "--code", "--sso", "--apikey", "--passwordenv",
                                            "--passwordfile", "--check", "-h,"}))
      << help;
}

// Logins against a server that refuses connections: the tool's network error
// texts are classified as network failures, whichever login form.
struct LoginCase {
  const char* name;
  const char* scheme;
  const char* email;
  bool api_key;
  const char* code;  // with method 0; none when null
  ExtPmError want;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class RealBwLogin : public RealBw, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(RealBwLogin, AgainstAClosedPort) {
  ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const LoginCase& c = GetParam();
  auto bw = provider(std::make_shared<CliSpec>(kLink),
                     std::string(c.scheme) + "://127.0.0.1:" + std::to_string(closed.port()));
  LoginRequest r = request();
  r.email = c.email;
  if (c.api_key) r.api_key = orv_extpm::provider::ApiKey{"user.cid", SecretString(std::string_view("secret"))};
  if (c.code) {
    r.method = 0;
    r.code = SecretString(std::string_view(c.code));
  }
  auto in = bw->login(std::move(r));
  ASSERT_FALSE(in) << "logged in with the token " << (bw->is_unlocked() ? "held" : "none");
  EXPECT_EQ(in.error(), c.want);
  EXPECT_FALSE(bw->is_unlocked());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RealBwLogin,
    ::testing::Values(
        LoginCase{"Password", "https", "me@example.org", false, nullptr, ExtPmError(Code::Network)},
        LoginCase{"PasswordAndTwoStepCode", "https", "me@example.org", false, "123456", ExtPmError(Code::Network)},
        LoginCase{"ApiKey", "https", "me@example.org", true, nullptr, ExtPmError(Code::Network)},
        // Words of the user that the tool would read as its "-v" option, and
        // so print its version where a token is expected.
        LoginCase{"EmailLikeAnOption", "https", "-v", false, nullptr, ExtPmError::failed("cli")},
        LoginCase{"CodeLikeAnOption", "https", "me@example.org", false, "-v", ExtPmError(Code::Network)},
        // This tool refuses plain http even on loopback, with a text no list
        // names.
        LoginCase{"PlainHttp", "http", "me@example.org", false, nullptr, ExtPmError::failed("cli")}),
    [](const auto& tp) { return std::string(tp.param.name); });

}  // namespace
