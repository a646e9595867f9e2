#include "orv_core/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/scratch.hpp"

namespace {

using namespace std::chrono_literals;
namespace spawn = orv_core::spawn;

// The file's text once it exists; the child writes it by a rename.
std::string wait_for_file(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return test_support::read_file(file);
}

// Gone, or a zombie nobody reaps (a container's init may not).
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  const auto close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

TEST(Spawn, DetachedChildLeadsItsOwnSessionWithNullStreamsAndNoOtherDescriptors) {
  test_support::ScratchDir dir;
  const auto out = dir / "out";
  // A descriptor of ours without close-on-exec must not reach the child.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = ::dup2(opened, 77);
  ::close(opened);
  ASSERT_EQ(leaked, 77);
  // Everything is read before the shell opens its own output file.
  const std::string script =
      "s=$(cut -d' ' -f6 /proc/$$/stat); l=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
      " if [ -e /proc/$$/fd/77 ]; then f=inherited; else f=closed; fi; printf '%s\\n' $$ \"$s\" \"$l\" \"$f\" > '" +
      (dir / "tmp").string() + "' && mv '" + (dir / "tmp").string() + "' '" + out.string() + "'";
  auto pid = spawn::spawn_detached({"sh", "-c", script});
  ::close(leaked);
  ASSERT_TRUE(pid) << pid.error().text;
  std::istringstream lines(wait_for_file(out));
  std::string self, session, in, o, e, fds;
  std::getline(lines, self);
  std::getline(lines, session);
  std::getline(lines, in);
  std::getline(lines, o);
  std::getline(lines, e);
  std::getline(lines, fds);
  EXPECT_EQ(self, std::to_string(*pid));
  EXPECT_EQ(session, self);
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(o, "/dev/null");
  EXPECT_EQ(e, "/dev/null");
  EXPECT_EQ(fds, "closed");
}

TEST(Spawn, FailuresCarryTheirErrno) {
  test_support::ScratchDir dir;
  const auto plain = dir / "not-executable";
  test_support::write_file(plain, "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    int code;
  };
  const Case cases[] = {
      {{(dir / "missing").string()}, ENOENT},
      {{"varnhelm-no-such-program"}, ENOENT},
      {{plain.string()}, EACCES},
      {{}, EINVAL},
      {{"true", std::string("a\0b", 3)}, EINVAL},
  };
  for (const auto& c : cases) {
    auto started = spawn::spawn_detached(c.argv);
    ASSERT_FALSE(started) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(started.error().code, c.code) << started.error().text;
    EXPECT_FALSE(started.error().text.empty());
    auto ran = spawn::run_capture(c.argv, 5s, 1024);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().code, c.code);
  }
}

TEST(Spawn, CaptureKeepsOutputAndExitCodeUpToTheCap) {
  auto ran = spawn::run_capture({"sh", "-c", "printf 'a b\\n'; echo err >&2; exit 3"}, 60s, 1024);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->out, "a b\n");
  EXPECT_EQ(ran->exit_code, 3);
  EXPECT_FALSE(ran->timed_out);

  // The rest is read and dropped, so a talkative child still ends normally.
  auto big = spawn::run_capture({"sh", "-c", "head -c 300000 /dev/zero"}, 60s, 1000);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->out.size(), 1000u);
  EXPECT_EQ(big->exit_code, 0);
  EXPECT_FALSE(big->timed_out);
}

TEST(Spawn, CaptureWaitsForAChildThatClosedItsOutputUntilTheLimit) {
  auto quick = spawn::run_capture({"sh", "-c", "echo hi; exec >&-; sleep 0.3; exit 4"}, 60s, 1024);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->out, "hi\n");
  EXPECT_EQ(quick->exit_code, 4);
  EXPECT_FALSE(quick->timed_out);

  const auto start = std::chrono::steady_clock::now();
  auto slow = spawn::run_capture({"sh", "-c", "exec >&-; sleep 300"}, 1s, 1024);
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->exit_code, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Spawn, CaptureTimeOutEndsTheWholeGroup) {
  test_support::ScratchDir dir;
  const auto pidfile = dir / "pid";
  const std::string script = "sleep 300 & echo $! > '" + (dir / "tmp").string() + "'; mv '" +
                             (dir / "tmp").string() + "' '" + pidfile.string() + "'; wait";
  // The grandchild must exist before the time-out: a busy machine that has not
  // started it by then gets another try with a longer limit.
  for (const auto limit : {3s, 10s, 30s}) {
    auto ran = spawn::run_capture({"sh", "-c", script}, limit, 1024);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(ran->timed_out);
    EXPECT_EQ(ran->exit_code, -1);
    if (std::filesystem::exists(pidfile)) break;
  }
  if (!std::filesystem::exists(pidfile)) GTEST_SKIP() << "the machine never started the grandchild within 30 s";
  const std::string text = test_support::read_file(pidfile);
  ASSERT_FALSE(text.empty());
  const pid_t grandchild = std::stoi(text);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!process_ended(grandchild) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(process_ended(grandchild));
}

}  // namespace

namespace {

// Everything the child wrote to one pipe, until it closes.
std::string drain(int fd) {
  std::string all;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EAGAIN) continue;
    if (got <= 0) break;
    all.append(buf, static_cast<std::size_t>(got));
  }
  return all;
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Spawn, PipesGiveExactlyTheEnvironmentFolderAndGroupAsked) {
  test_support::ScratchDir dir;
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = ::dup2(opened, 77);
  ::close(opened);
  const std::string one = "ONE=1", two = "TWO=two words";
  const std::vector<const char*> env = {one.c_str(), two.c_str()};
  auto child = spawn::spawn_pipes(
      "/bin/sh",
      {"sh", "-c",
       "env | sort; pwd; cut -d' ' -f5 /proc/$$/stat; echo $$; [ -e /proc/$$/fd/77 ] && echo open;"
       " read line; echo \"in:$line\"; echo oops >&2; exit 4"},
      env, dir.path().string(), true);
  ::close(leaked);
  ASSERT_TRUE(child) << child.error().text;
  const std::string input = "hello\n";
  ASSERT_EQ(::write(child->stdin_fd.get(), input.data(), input.size()),
            static_cast<ssize_t>(input.size()));
  child->stdin_fd.reset();
  const std::string out = drain(child->stdout_fd.get());
  const std::string err = drain(child->stderr_fd.get());
  EXPECT_EQ(reap(child->pid), 4);
  const std::string pid = std::to_string(child->pid);
  // sh adds PWD (and may add SHLVL/_) of its own; nothing else comes through.
  std::istringstream lines(out);
  std::vector<std::string> env_lines;
  for (std::string l; std::getline(lines, l);) env_lines.push_back(l);
  EXPECT_NE(std::find(env_lines.begin(), env_lines.end(), "ONE=1"), env_lines.end());
  EXPECT_NE(std::find(env_lines.begin(), env_lines.end(), "TWO=two words"), env_lines.end());
  for (const auto& l : env_lines) EXPECT_EQ(l.rfind("PATH=", 0), std::string::npos) << l;
  EXPECT_NE(out.find(std::filesystem::canonical(dir.path()).string() + "\n" + pid + "\n" + pid +
                     "\nin:hello\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(err, "oops\n");

  auto missing = spawn::spawn_pipes((dir / "none").string(), {"none"}, {}, dir.path().string(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

namespace {

TEST(Spawn, WithVarSetsOneVariableAndTheFolderAndLeavesTheChildToItsParent) {
  test_support::ScratchDir dir;
  const auto out = dir / "out";
  ::setenv("ORV_SPAWN_TEST_KEEP", "kept", 1);
  ::setenv("ORV_SPAWN_TEST_SET", "old", 1);
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = ::dup2(opened, 77);
  ::close(opened);
  const std::string script =
      "o=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
      " { printf '%s|%s|' \"$ORV_SPAWN_TEST_KEEP\" \"$ORV_SPAWN_TEST_SET\"; env | grep -c '^ORV_SPAWN_TEST_SET=';"
      " pwd; echo \"$o\"; [ -e /proc/$$/fd/77 ] && echo open; } > '" +
      (dir / "tmp").string() + "'; mv '" + (dir / "tmp").string() + "' '" + out.string() + "'; exit 5";
  auto pid = spawn::spawn_with_var("/bin/sh", {"sh", "-c", script}, "ORV_SPAWN_TEST_SET", "new value",
                                   dir.path().string());
  ::close(leaked);
  ::unsetenv("ORV_SPAWN_TEST_KEEP");
  ::unsetenv("ORV_SPAWN_TEST_SET");
  ASSERT_TRUE(pid) << pid.error().text;
  // Unreaped: the exit code is ours to read.
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_EQ(test_support::read_file(out), "kept|new value|1\n" + std::filesystem::canonical(dir.path()).string() +
                                              "\n/dev/null\n/dev/null\n/dev/null\n");

  for (const auto& bad : {std::string("A=B"), std::string()}) {
    auto refused = spawn::spawn_with_var("/bin/true", {"true"}, bad, "x", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, EINVAL);
  }
  auto missing = spawn::spawn_with_var((dir / "none").string(), {"none"}, "X", "y", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  auto bad_dir = spawn::spawn_with_var("/bin/true", {"true"}, "X", "y", (dir / "no-folder").string());
  ASSERT_FALSE(bad_dir);
  EXPECT_EQ(bad_dir.error().code, ENOENT);
}

}  // namespace
