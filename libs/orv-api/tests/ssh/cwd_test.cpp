// The working folder and foreground processes of a live terminal, asked over
// exec channels of its real connection.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>

#include "ssh/live_fixture.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;

class SshCwd : public SshLive {};

// Whether thread `tid` sleeps in the kernel on the lock at `word`: a blocked
// std::mutex waits on the futex at its own address.
bool waits_on(pid_t tid, const void* word) {
  if (tid == 0) return false;
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string first;
  if (!(in >> number >> first) || number != SYS_futex) return false;
  return std::stoull(first, nullptr, 16) == reinterpret_cast<std::uintptr_t>(word);
}

TEST_F(SshCwd, FollowsTheShellAndRemembersItsTerminal) {
  start();
  auto session = add_session("a", connect());
  auto shell = session->live.lock()->shell;
  ASSERT_TRUE(shell);
  shell->write("cd /tmp\r");
  Json answer;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        answer = call("ssh:cwd", {"a", true});
        return answer.value("path", Json()) == Json("/tmp");
      },
      20s))
      << answer.dump();
  // The only login shell's terminal is remembered from the first answer on.
  const auto hint = session->live.lock()->detect_hint;
  ASSERT_TRUE(hint);
  EXPECT_TRUE(hint->starts_with("pts/")) << *hint;

  const Json detailed = call("ssh:cwd", {"a", true});
  EXPECT_EQ(detailed, (Json{{"path", "/tmp"}, {"climbed", false}, {"source", "proc"}, {"kind", "shell"}}));
  const auto records = audit->named("ssh.exec");
  ASSERT_FALSE(records.empty());
  const auto& last = records.back();
  EXPECT_EQ(last.fields.conn_id, "a");
  EXPECT_EQ(last.fields.server, session->server_ref);
  const Json& d = *last.fields.detail;
  EXPECT_EQ(d.at("purpose"), "cwd");
  EXPECT_EQ(d.at("ok"), true);
  EXPECT_FALSE(d.contains("reason"));
  EXPECT_TRUE(d.at("durationMs").is_number_unsigned());

  // A remembered terminal that no longer leads to a folder fails once and is
  // forgotten; the next query finds the shell again.
  session->live.lock()->detect_hint = "pts/9999";
  EXPECT_EQ(call("ssh:cwd", {"a", true}), (Json{{"path", nullptr}, {"reason", "no-shell"}}));
  EXPECT_EQ(audit->named("ssh.exec").back().fields.detail->at("reason"), "no-shell");
  EXPECT_FALSE(session->live.lock()->detect_hint);
  EXPECT_EQ(call("ssh:cwd", {"a"}), Json("/tmp"));
  EXPECT_EQ(session->live.lock()->detect_hint, hint);
}

TEST_F(SshCwd, RequestsWaitingForOneDetectionShareIt) {
  start();
  auto session = add_session("a", connect());
  ASSERT_EQ(call("ssh:cwd", {"a"}).is_string(), true);
  const std::size_t before = audits("ssh.exec", "cwd");

  // Both arrive while the folder lock is taken: the first detection after
  // its release started after both arrived and answers both.
  auto lock = session->live.lock()->cwd_lock;
  std::future<Json> plain, detailed;
  {
    std::lock_guard held(*lock);
    std::atomic<pid_t> plain_tid{0}, detailed_tid{0};
    plain = std::async(std::launch::async, [&] {
      plain_tid = ::gettid();
      return call("ssh:cwd", {"a"});
    });
    detailed = std::async(std::launch::async, [&] {
      detailed_tid = ::gettid();
      return call("ssh:cwd", {"a", true});
    });
    ASSERT_TRUE(test_support::eventually(
        [&] { return waits_on(plain_tid, lock.get()) && waits_on(detailed_tid, lock.get()); }, 60s));
  }
  const Json path = plain.get();
  const Json object = detailed.get();
  ASSERT_TRUE(path.is_string());
  EXPECT_EQ(object.at("path"), path);
  EXPECT_EQ(audits("ssh.exec", "cwd"), before + 1);

  // A request that arrives later detects again.
  EXPECT_EQ(call("ssh:cwd", {"a"}), path);
  EXPECT_EQ(audits("ssh.exec", "cwd"), before + 2);
}

TEST_F(SshCwd, UnusableSessionsAnswerNullAndWindowsHostsAReason) {
  start();
  // Still connecting, unknown, and a connection that has ended.
  add_session("connecting", nullptr);
  auto conn = connect();
  add_session("live", conn);
  auto gone = connect();
  add_session("ended", gone);
  gone->close();
  for (const char* id : {"connecting", "nobody", "ended"}) {
    EXPECT_EQ(call("ssh:cwd", {id, true}), Json(nullptr)) << id;
    EXPECT_EQ(call("ssh:foreground", {id, true}), Json(nullptr)) << id;
  }

  // A Windows server is never asked.
  conn->note_sftp_home("/C:/Users/me");
  ASSERT_TRUE(conn->is_windows_host());
  EXPECT_EQ(call("ssh:cwd", {"live", true}), (Json{{"path", nullptr}, {"reason", "windows"}}));
  EXPECT_EQ(call("ssh:cwd", {"live"}), Json(nullptr));
  EXPECT_EQ(call("ssh:foreground", {"live"}), Json(nullptr));
  EXPECT_TRUE(audit->named("ssh.exec").empty());

  // A first argument that is not a text is the argument error.
  std::vector<Json> bad{Json(5)};
  auto reply = state->cwd_channel("main", orv_api::Args("ssh:cwd", bad));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, "bad_args");
}

TEST_F(SshCwd, AServerThatRefusesExecIsAuditedOnce) {
  // The shell takes the only session the server allows on the connection.
  start({.extra = {"MaxSessions 1"}});
  add_session("a", connect());
  EXPECT_EQ(call("ssh:cwd", {"a", true}), (Json{{"path", nullptr}, {"reason", "exec-refused"}}));
  EXPECT_EQ(call("ssh:cwd", {"a", true}), (Json{{"path", nullptr}, {"reason", "exec-refused"}}));
  ASSERT_EQ(audits("ssh.exec", "cwd"), 1u);
  EXPECT_EQ(audit->named("ssh.exec").front().fields.detail->at("reason"), "exec-refused");
}

TEST_F(SshCwd, ForegroundListsWhatRunsAndAuditsRepeatedDisconnectChecksOnce) {
  start();
  auto session = add_session("a", connect());
  session->live.lock()->shell->write("exec sleep 321\r");
  Json found;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        found = call("ssh:foreground", {"a"});
        return found.is_array() && found.size() == 1 && found[0].at("command").get<std::string>().find("sleep 321") != std::string::npos;
      },
      20s))
      << found.dump();
  const std::vector<std::string> fields{"tty", "stat", "elapsed", "command"};
  std::vector<std::string> got;
  for (auto& [k, _] : found[0].items()) got.push_back(k);
  EXPECT_EQ(got, fields);

  const std::size_t close_checks = audits("ssh.exec", "close-check");
  call("ssh:foreground", {"a"});
  EXPECT_EQ(audits("ssh.exec", "close-check"), close_checks + 1);

  call("ssh:foreground", {"a", true});
  call("ssh:foreground", {"a", true});
  ASSERT_EQ(audits("ssh.exec", "disconnect-check"), 1u);
  EXPECT_EQ(session->live.lock()->disconnect_summary, "true:1");
  const auto last = audit->named("ssh.exec").back();
  EXPECT_EQ(*last.fields.detail,
            (Json{{"purpose", "disconnect-check"}, {"ok", true}, {"count", 1}, {"durationMs", last.fields.detail->at("durationMs")}}));
  // Only the boolean true counts as a disconnect check.
  call("ssh:foreground", {"a", "true"});
  EXPECT_EQ(audits("ssh.exec", "close-check"), close_checks + 2);
}

}  // namespace
