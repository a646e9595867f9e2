// A backup export killed with SIGKILL on its way, in a process of its own
// running the real export over a data folder with an earlier backup at the
// same name: that name holds one whole backup afterwards, never a part of
// one. And a backup file that was cut off is reported damaged.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "test_support/process.hpp"
#include "test_support/wait.hpp"

namespace porttest {
namespace {

using namespace std::chrono_literals;

class BackupFault : public Portability {
 protected:
  void SetUp() override {
    Portability::SetUp();
    seed();
    open();
    target = fs::canonical(out) / "nightly.orbackup";
    export_file(target, Json{{"sections", Json::array({"servers", "settings"})}, {"encrypt", true},
                             {"password", kPassword}});
    earlier = test_support::read_file(target);
    ASSERT_FALSE(earlier.empty());
    // The next export differs: one more server.
    Json servers = j(kServers);
    servers["servers"].push_back(j(R"({"id":"s4","name":"late","host":"late.test","port":22,"protocol":"ssh",
                                       "groupId":null,"order":3})"));
    apitest::write_file(data / "servers.json", servers.dump());
    // The child opens the data folder on its own.
    api->shutdown();
    api.reset();
  }

  // The export child, under `wrap` (a program and its options) when given;
  // its "exporting" line is waited for. Ended and reaped when `kill_now`.
  int run_child(std::vector<std::string> wrap, bool kill_now) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    std::vector<std::string> argv = std::move(wrap);
    for (const std::string& arg : {std::string(VARNHELM_EXPORT_CHILD), data.string(), target.string(),
                                   std::string(kPassword)}) {
      argv.push_back(arg);
    }
    const fs::path log = dir.path() / "child.log";
    test_support::Launch launch{argv, &log, {{1, pipe_fds[1]}}, std::nullopt};
    test_support::Process child(launch);
    ::close(pipe_fds[1]);
    EXPECT_TRUE(child.running());
    std::string said;
    pollfd p{pipe_fds[0], POLLIN, 0};
    while (said.find("exporting") == std::string::npos && ::poll(&p, 1, 60000) > 0) {
      char buf[64];
      const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, std::size_t(n));
    }
    EXPECT_NE(said.find("exporting"), std::string::npos) << test_support::read_file(log);
    if (kill_now) ::kill(child.pid(), SIGKILL);
    EXPECT_TRUE(test_support::eventually([&] { return child.exited(); }, 120s)) << test_support::read_file(log);
    ::close(pipe_fds[0]);
    return child.wait_status();
  }

  // The server ids of the backup at the target, opened as an import does.
  std::vector<std::string> servers_in_target() {
    if (!api) open();
    const Json answer = preview(target);
    EXPECT_EQ(answer["kind"], "preview") << answer.dump();
    const auto bytes = test_support::read_file(target);
    auto opened = orv_store::portability::format::open_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), kPassword);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().display());
    std::vector<std::string> ids;
    if (opened && opened->file.data.servers) {
      for (const auto& s : opened->file.data.servers->servers) ids.push_back(s.value("id", ""));
    }
    return ids;
  }
  // Everything in the folder besides the backup is a temporary of a writer
  // that died, under a name of its own.
  void only_the_backup_and_temporaries() {
    for (const auto& e : fs::directory_iterator(out)) {
      const std::string name = e.path().filename().string();
      if (name == target.filename().string()) continue;
      EXPECT_TRUE(name.starts_with(target.filename().string() + ".") && name.ends_with(".tmp")) << name;
    }
  }

  fs::path target;
  std::string earlier;
  const std::vector<std::string> old_ids{"s1", "s2", "s3"};
  const std::vector<std::string> new_ids{"s1", "s2", "s3", "s4"};
};

bool strace_can_inject() {
  return test_support::run({"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=getppid:error=EPERM", "true"});
}

// Killed at the very rename that would put the new file in place (the
// export's is the child's first): the whole new file lies beside it under a
// temporary name, and the backup's name still holds the earlier backup.
TEST_F(BackupFault, KilledAtTheRenameKeepsTheEarlierBackupWhole) {
  if (!strace_can_inject()) GTEST_SKIP() << "strace can't trace here";
  const int status = run_child({"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                "inject=rename,renameat,renameat2:signal=KILL:when=1", "--"},
                               false);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(test_support::read_file(target), earlier);
  EXPECT_EQ(servers_in_target(), old_ids);
  only_the_backup_and_temporaries();
  std::vector<fs::path> temporaries;
  for (const auto& e : fs::directory_iterator(out)) {
    if (e.path() != target) temporaries.push_back(e.path());
  }
  ASSERT_EQ(temporaries.size(), 1u);
  const auto whole = test_support::read_file(temporaries[0]);
  auto opened = orv_store::portability::format::open_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()), kPassword);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->file.data.servers->servers.size(), new_ids.size());

  // The next export over the same name succeeds and replaces it.
  api->shutdown();
  api.reset();
  const int again = run_child({}, false);
  ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << again;
  EXPECT_EQ(servers_in_target(), new_ids);
}

// Killed as soon as the export starts, wherever that lands (key derivation,
// sealing, writing): the name holds one whole backup, the earlier one unless
// the new one was complete.
TEST_F(BackupFault, KilledMidwayLeavesOneWholeBackup) {
  const int status = run_child({}, true);
  const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << status;
  const auto ids = servers_in_target();
  if (test_support::read_file(target) == earlier) {
    EXPECT_EQ(ids, old_ids);
  } else {
    EXPECT_EQ(ids, new_ids);
  }
  only_the_backup_and_temporaries();
}

// A backup cut off short: where the cut shows, without asking a password;
// where it can't be told from a wrong password, the message says both.
TEST_F(BackupFault, ACutOffBackupIsDamagedNotAWrongPassword) {
  open();
  const fs::path cut = out / "cut.orbackup";
  const std::size_t header_end = 8 + (static_cast<unsigned char>(earlier[4]) | static_cast<unsigned char>(earlier[5]) << 8);
  const std::string damaged = orv_i18n::Msg("be.store.port.damaged").render_in("en");
  for (const std::size_t keep : {std::size_t(6), header_end - 10, header_end + 10}) {
    SCOPED_TRACE(keep);
    apitest::write_file(cut, earlier.substr(0, keep));
    for (const std::optional<std::string>& password : {std::optional<std::string>(), std::optional<std::string>(kPassword)}) {
      std::vector<Json> args{Json{{"kind", "orbackup"}, {"path", cut.string()}}};
      if (password) args.push_back(*password);
      const auto answer = call("backup:preview", std::move(args));
      ASSERT_FALSE(answer) << answer->dump();
      EXPECT_EQ(answer.error().message, damaged);
    }
  }
  // Cut inside the sealed part: the header records the length, so this too
  // is told before any password.
  apitest::write_file(cut, earlier.substr(0, earlier.size() / 2 + header_end / 2));
  const auto asked = call("backup:preview", {Json{{"kind", "orbackup"}, {"path", cut.string()}}});
  ASSERT_FALSE(asked) << asked->dump();
  EXPECT_EQ(asked.error().message, damaged);
}

}  // namespace
}  // namespace porttest
