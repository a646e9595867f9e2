// libssh's own log lines in the diagnostic log. Each case runs in a child
// process of its own (the log is process-wide) whose standard error, where an
// environment filter echoes the log, goes to a file that the child reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

class LibsshLog : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Starts the log with `filter`, echoed into a file; returns the file.
std::filesystem::path log_to_file(const TempDir& tmp, const char* filter) {
  const auto path = tmp.path() / "stderr.txt";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  ::setenv("VARNHELM_LOG", filter, 1);
  orv_diag::init_early();
  orv_i18n::set_language("en");
  return path;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `scenario` with a temporary folder in the child and ends the child
// with its verdict; the folder and the scenario's peers are gone by then, and
// exit handlers run.
template <class F>
[[noreturn]] void child(F scenario) {
  bool ok = false;
  {
    TempDir tmp;
    ok = scenario(tmp);
  }
  std::exit(ok ? 0 : 1);
}

TEST_F(LibsshLog, WarningsPassTheCapAndProtocolDetailWaitsForTrace) {
  EXPECT_EXIT(child([&](const TempDir& tmp) {
                const auto file = log_to_file(tmp, "info");
                Sshd odd(SshdOptions{.extra = {"KexAlgorithms sntrup761x25519-sha512@openssh.com"}});
                if (!odd.start()) return false;
                auto o = options();
                o.profile = config::AlgorithmProfile::Legacy;
                if (connect::open_client(o, server(odd.port(), "u"), nullptr, trusting_env(odd))) return false;
                const std::string log = read_all(file);
                return log.find("WARN  [libssh] kex error : no match for method kex algos") != std::string::npos &&
                       log.find("function=ssh_kex_select_methods") != std::string::npos &&
                       log.find("[libssh] Analyzing banner") == std::string::npos &&  // debug: capped
                       log.find("known_hosts") == std::string::npos;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LibsshLog, TracingShowsTheProtocolButNoSecret) {
  if (!test_user()) GTEST_SKIP() << "needs root for the test user";
  EXPECT_EXIT(child([&](const TempDir& tmp) {
                const TestUser* user = test_user();
                const auto file = log_to_file(tmp, "trace");
                Sshd sshd(SshdOptions{.password = true, .publickey = false});
                if (!sshd.start()) return false;
                auto account = password_account(user->name, user->password);
                auto opened = connect::open_client(options(), server(sshd.port(), user->name, "password"),
                                                   &account, trusting_env(sshd));
                if (!opened || !opened->connection->exec_query("true", 1024, std::chrono::seconds(5))) return false;
                opened->connection->close();
                const std::string log = read_all(file);
                return log.find("DEBUG [libssh] Analyzing banner") != std::string::npos &&
                       log.find("TRACE [libssh]") == std::string::npos &&  // capped at debug
                       log.find(user->password) == std::string::npos;
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(LibsshLog, AnsweredKeepAliveProbesLeaveNoWarning) {
  EXPECT_EXIT(child([&](const TempDir& tmp) {
                const auto file = log_to_file(tmp, "info");
                Sshd sshd;
                const KeyPair key = make_key(tmp.path(), "id", "ed25519");
                sshd.authorize(key.public_line);
                if (!sshd.start()) return false;
                auto account = key_account(current_user(), key);
                auto opened = connect::open_client(options(), server(sshd.port(), current_user()), &account,
                                                   trusting_env(sshd));
                if (!opened) return false;
                const auto& c = opened->connection;
                // The server refuses each probe; the exchanges after it see that answer read.
                for (int i = 0; i < 3; ++i) {
                  if (!c->keep_alive(std::chrono::seconds(10))) return false;
                  if (!c->exec_query("true", 1024, std::chrono::seconds(5))) return false;
                }
                c->close();
                const std::string log = read_all(file);
                return log.find("cancel-tcpip-forward") == std::string::npos;
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orv_ssh::testing
