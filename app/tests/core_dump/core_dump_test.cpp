// A real core of a process that unlocked the vault and logged in to an SSH
// server with a password: the kernel writes it when the process aborts, and
// the test searches it for both secrets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "test_support/scratch.hpp"
#include "test_support/sshd.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

std::string random_text(std::string_view prefix) {
  unsigned char bytes[12];
  EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
  std::string out(prefix);
  for (const unsigned char b : bytes) out += "0123456789abcdef"[b >> 4], out += "0123456789abcdef"[b & 15];
  return out;
}

// The text as the UTF-16 code units ICU works in.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) out += c, out += '\0';
  return out;
}

// Why the kernel cannot leave a core where the test finds it, if it cannot.
std::optional<std::string> no_core_here() {
  const std::string pattern = test_support::read_file("/proc/sys/kernel/core_pattern");
  if (pattern.starts_with('|')) return "cores go to a program: " + pattern;
  if (pattern.find('/') != std::string::npos) return "cores go to a fixed folder: " + pattern;
  rlimit limit{};
  if (::getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0) return std::string("the core size limit is 0");
  return std::nullopt;
}

struct Crash {
  int status = 0;
  std::string out;
  std::string err;
  std::optional<std::string> core;  // the core's bytes, when one was written
};

// Runs the probe in an empty folder of its own, with the core size limit
// raised, feeding it `input`; the kernel's core lands in that folder.
Crash crash_probe(std::uint16_t port, const std::string& user, const std::string& input, bool development) {
  ScratchDir work("core-dump");
  const fs::path cwd = work / "cwd";
  const fs::path vault = work / "vault";
  fs::create_directories(cwd);
  fs::create_directories(vault);
  const std::string out_path = (work / "out").string();
  const std::string err_path = (work / "err").string();

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("VARNHELM_DEV=") || entry.starts_with("ORNIVALE_DEV=") || entry.starts_with("QUORBEL_DEV=")) {
      continue;
    }
    env_text.emplace_back(entry);
  }
  if (development) env_text.emplace_back("VARNHELM_DEV=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args_text{VARNHELM_CORE_DUMP_PROBE, vault.string(), std::to_string(port), user};
  std::vector<char*> argv;
  for (auto& a : args_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    rlimit limit{};
    ::getrlimit(RLIMIT_CORE, &limit);
    limit.rlim_cur = limit.rlim_max;
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || ::setrlimit(RLIMIT_CORE, &limit) != 0 || ::chdir(cwd.c_str()) != 0 ||
        ::dup2(in[0], STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
      ::_exit(120);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(121);
  }
  ::close(in[0]);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);

  Crash crash;
  while (::waitpid(pid, &crash.status, 0) < 0 && errno == EINTR) {
  }
  crash.out = test_support::read_file(out_path);
  crash.err = test_support::read_file(err_path);
  for (const auto& entry : fs::directory_iterator(cwd)) {
    if (entry.is_regular_file()) crash.core = test_support::read_file(entry.path());
  }
  return crash;
}

bool holds(const std::string& core, const std::string& needle) { return core.find(needle) != std::string::npos; }

class CoreDumpFault : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = no_core_here()) GTEST_SKIP() << *why;
    user_ = test_support::test_user();
    if (user_ == nullptr) GTEST_SKIP() << "needs root for the test user";
    ASSERT_TRUE(sshd_.start()) << sshd_.log();
    master_ = random_text("master-");
    marker_ = random_text("marker-");
  }

  Crash crash(bool development) {
    return crash_probe(sshd_.port(), user_->name, master_ + "\n" + user_->password + "\n" + marker_ + "\n", development);
  }

  const test_support::TestUser* user_ = nullptr;
  test_support::Sshd sshd_{test_support::SshdOptions{.password = true, .publickey = false}};
  std::string master_;
  std::string marker_;
};

TEST_F(CoreDumpFault, CrashAfterUnlockAndPasswordLoginLeavesNoSecretInACore) {
  const Crash crash = this->crash(false);
  ASSERT_NE(crash.out.find("logged in"), std::string::npos) << crash.err << sshd_.log();
  ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.status;
  EXPECT_EQ(WTERMSIG(crash.status), SIGABRT);
  // Undumpable: the kernel writes nothing; should a core appear all the same,
  // it must not hold either secret.
  EXPECT_FALSE(WCOREDUMP(crash.status));
  EXPECT_FALSE(crash.core.has_value());
  if (crash.core) {
    EXPECT_FALSE(holds(*crash.core, master_));
    EXPECT_FALSE(holds(*crash.core, user_->password));
  }
}

TEST_F(CoreDumpFault, DevelopmentOverridesWriteACoreWithoutTheMarkedSecrets) {
  const Crash crash = this->crash(true);
  ASSERT_NE(crash.out.find("logged in"), std::string::npos) << crash.err << sshd_.log();
  ASSERT_TRUE(WIFSIGNALED(crash.status)) << crash.status;
  EXPECT_EQ(WTERMSIG(crash.status), SIGABRT);
  EXPECT_TRUE(WCOREDUMP(crash.status));
  ASSERT_TRUE(crash.core.has_value());
  // The marker lived in ordinary memory: finding it shows the search sees
  // what the core holds.
  EXPECT_TRUE(holds(*crash.core, marker_));
  EXPECT_FALSE(holds(*crash.core, master_));
  EXPECT_FALSE(holds(*crash.core, utf16le(master_)));
  EXPECT_FALSE(holds(*crash.core, user_->password));
}

}  // namespace
