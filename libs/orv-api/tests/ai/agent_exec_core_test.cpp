// Remote execution on a real sshd: exit codes and signals, large output, the
// time limit with and without the server's `timeout`, a stop, a command that
// ignores TERM, a server with no session to spare, one that refuses exec
// requests, and a connection that has gone.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "agent_peer.hpp"
#include "orv-ssh/tests/scripted_server.hpp"
#include "orv_api/ai/agent/exec_core.hpp"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
namespace exec_core = orv_api::ai::agent::exec_core;
using Clock = std::chrono::steady_clock;

struct Trial {
  exec_core::RemoteRunResult result;
  std::string seen_out;  // what the sink received
  std::string seen_err;
  int attempts = 0;
  Clock::duration took{};
  Clock::duration after_attempts{};  // from the end of the last attempt to the return
};

Trial run(SshConnection& c, const std::string& command, std::chrono::seconds limit, std::stop_source stop = {},
        std::function<bool()> stop_query = [] { return false; }, std::function<void(Trial&)> on_chunk = {}) {
  Trial r;
  const auto t0 = Clock::now();
  Clock::time_point attempt_ended = t0;
  r.result = exec_core::run_remote(
      c, command, limit, stop.get_token(),
      [&](bool is_stderr, std::string_view bytes) {
        (is_stderr ? r.seen_err : r.seen_out).append(bytes);
        if (on_chunk) on_chunk(r);
      },
      [&] {
        ++r.attempts;
        attempt_ended = Clock::now();
      },
      stop_query);
  const auto returned = Clock::now();
  r.took = returned - t0;
  r.after_attempts = returned - attempt_ended;
  return r;
}

class AgentExecCore : public AgentPeer {};

TEST_F(AgentExecCore, ExitCodesSignalsAndLargeOutput) {
  auto sshd = server();
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  const auto three = run(*c, "echo out; echo err >&2; exit 3", 30s);
  ASSERT_TRUE(three.result.outcome);
  EXPECT_EQ(three.result.outcome->exit_code, 3u);
  EXPECT_EQ(three.result.outcome->stdout_bytes, "out\n");
  EXPECT_EQ(three.result.outcome->stderr_bytes, "err\n");
  EXPECT_EQ(three.seen_err, "err\n");
  EXPECT_FALSE(three.result.cancelled || three.result.timed_out || three.result.failure_text);
  EXPECT_EQ(three.attempts, 1);

  const auto killed = run(*c, "kill -9 $$", 30s);
  ASSERT_TRUE(killed.result.outcome);
  EXPECT_EQ(killed.result.outcome->signal, "KILL");
  EXPECT_FALSE(killed.result.outcome->exit_code);

  const auto big = run(*c, "head -c 300000 /dev/zero | tr '\\0' a", 30s);
  ASSERT_TRUE(big.result.outcome);
  EXPECT_EQ(big.seen_out.size(), 300000u);
  EXPECT_EQ(big.result.outcome->stdout_bytes, std::string(exec_core::kCapture, 'a'));
  EXPECT_TRUE(big.result.outcome->stdout_truncated);
  EXPECT_FALSE(big.result.outcome->stderr_truncated);
}

TEST_F(AgentExecCore, OutputFollowedByQuietGetsItsIdleTickWhileTheCommandRuns) {
  auto sshd = server();
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  // The command says more only once the first tick has come, so the tick
  // cannot be late for it however slowly the machine runs: without one while
  // it runs, it runs into its time limit.
  const fs::path ticked = shared_.path() / "ticked";
  const std::string command =
      "echo first; while [ ! -e '" + ticked.string() + "' ]; do sleep 0.05; done; echo second";
  // What the sink had taken at each idle tick, and when.
  std::vector<std::pair<std::string, Clock::time_point>> ticks;
  std::string seen;
  Clock::time_point first_taken;
  const auto ran = exec_core::run_remote(
      *c, command, 30s, {},
      [&](bool, std::string_view bytes) {
        if (seen.empty()) first_taken = Clock::now();
        seen.append(bytes);
      },
      [] {}, [] { return false; },
      [&] {
        ticks.emplace_back(seen, Clock::now());
        test_support::write_file(ticked, "");
      });
  ASSERT_TRUE(ran.outcome);
  EXPECT_FALSE(ran.cancelled || ran.timed_out);
  EXPECT_EQ(seen, "first\nsecond\n");
  // One tick for each quiet stretch after output, none while nothing new had come.
  ASSERT_GE(ticks.size(), 1u);
  EXPECT_LE(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].first, "first\n");
  EXPECT_GE(ticks[0].second - first_taken, exec_core::kIdleTick);
}

TEST_F(AgentExecCore, TheLimitSignalsTheCommandThenClosesItsChannel) {
  auto sshd = server();
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  const auto ended = run(*c, "sleep 60", 2s);
  ASSERT_TRUE(ended.result.outcome);
  EXPECT_TRUE(ended.result.cancelled);
  EXPECT_TRUE(ended.result.timed_out);
  EXPECT_EQ(ended.result.outcome->signal, "TERM");
  EXPECT_GE(ended.took, 2s);
  EXPECT_LT(ended.took, 4s);

  // A command that ignores TERM loses its channel two seconds later.
  const auto stubborn = run(*c, "trap '' TERM; sleep 60", 2s);
  ASSERT_TRUE(stubborn.result.outcome);
  EXPECT_TRUE(stubborn.result.cancelled && stubborn.result.timed_out);
  EXPECT_FALSE(stubborn.result.outcome->exit_code || stubborn.result.outcome->signal);
  EXPECT_GE(stubborn.took, 4s);
  EXPECT_LT(stubborn.took, 10s);
  // The connection carries on.
  EXPECT_EQ(run(*c, "echo ok", 30s).result.outcome->stdout_bytes, "ok\n");
}

TEST_F(AgentExecCore, AStopEndsTheCommandWithoutATimeout) {
  auto sshd = server();
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  std::stop_source stop;
  const auto stopped = run(*c, "echo started; sleep 60", 60s, stop, [] { return false; },
                           [&](Trial& r) {
                             if (r.seen_out.find("started") != std::string::npos) stop.request_stop();
                           });
  ASSERT_TRUE(stopped.result.outcome);
  EXPECT_TRUE(stopped.result.cancelled);
  EXPECT_FALSE(stopped.result.timed_out);
  EXPECT_LT(stopped.took, 10s);
}

// A stop of a command under the server's `timeout` ends the command itself,
// not only the login shell: `timeout` keeps a process group of its own.
TEST_F(AgentExecCore, AStopEndsAWrappedCommandOnTheServer) {
  auto sshd = server();
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  ASSERT_TRUE(exec_core::probe_timeout(*c));
  const std::string marker = (shared_.path() / "after-stop").string();
  const auto line = exec_core::command_line("echo started; sleep 30; touch " + marker, std::nullopt, true, 60);
  std::stop_source stop;
  const auto stopped = run(*c, line.sent, line.local_limit, stop, [] { return false; }, [&](Trial& r) {
    if (r.seen_out.find("started") != std::string::npos) stop.request_stop();
  });
  ASSERT_TRUE(stopped.result.outcome);
  EXPECT_TRUE(stopped.result.cancelled);
  // Gone from the server's process list, the command can no longer reach its
  // marker. The bracket keeps the shell that runs pgrep from matching itself.
  const std::string still_running = "pgrep -f '" + marker.substr(0, marker.size() - 1) + "[p]' >/dev/null";
  EXPECT_TRUE(test_support::eventually([&] { return std::system(still_running.c_str()) != 0; }, 20s));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(AgentExecCore, TheServersTimeoutEndsTheCommandFirst) {
  auto sshd = server();
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  ASSERT_TRUE(exec_core::probe_timeout(*c));
  const auto line = exec_core::command_line("sleep 60", std::nullopt, true, 2);
  EXPECT_EQ(line.sent, "exec timeout -k 5 2 \"${SHELL:-/bin/sh}\" -c 'sleep 60'");
  EXPECT_EQ(line.local_limit, 8s);
  const auto term = run(*c, line.sent, line.local_limit);
  ASSERT_TRUE(term.result.outcome);
  EXPECT_EQ(term.result.outcome->exit_code, 124u);
  EXPECT_FALSE(term.result.timed_out || term.result.cancelled);
  EXPECT_GE(term.took, 2s);

  const auto stubborn_line = exec_core::command_line("trap '' TERM; sleep 60", std::nullopt, true, 2);
  const auto kill = run(*c, stubborn_line.sent, stubborn_line.local_limit);
  ASSERT_TRUE(kill.result.outcome);
  // The wrapper is the session's process and goes with its own kill.
  EXPECT_FALSE(kill.result.outcome->exit_code);
  EXPECT_EQ(kill.result.outcome->signal, "KILL");
  EXPECT_TRUE(exec_core::remote_timeout(true, *kill.result.outcome, 2,
                                       std::chrono::duration_cast<std::chrono::milliseconds>(kill.took).count()));
  EXPECT_FALSE(kill.result.timed_out);
  EXPECT_GE(kill.took, 7s);

  const auto script = exec_core::command_line("cat x", std::string("echo 'hi'"), true, 30);
  EXPECT_EQ(script.sent, "exec timeout -k 5 30 sh -c 'echo '\\''hi'\\'''");
  EXPECT_EQ(run(*c, script.sent, script.local_limit).result.outcome->stdout_bytes, "hi\n");
  const auto plain = exec_core::command_line("cat x", std::nullopt, false, 30);
  EXPECT_EQ(plain.sent, "cat x");
  EXPECT_FALSE(plain.wrapped);
  EXPECT_EQ(plain.local_limit, 30s);
  EXPECT_EQ(exec_core::command_line("cat x", std::string("a b"), false, 30).sent, "sh -c 'a b'");
}

TEST_F(AgentExecCore, NoTimeoutProgramOnTheLoginPath) {
  auto sshd = server({"SetEnv PATH=" + tool_dir({"sh", "sleep", "cat"})});
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  EXPECT_FALSE(exec_core::probe_timeout(*c));
  EXPECT_EQ(run(*c, "command -v sleep", 30s).result.outcome->exit_code, 0u);
}

TEST_F(AgentExecCore, ABusyServerGetsOneMoreTryUnlessTheCallerStops) {
  auto sshd = server({"MaxSessions 1"});
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  auto shell = c->open_shell(orv_ssh::shell::ShellParams{});  // takes the one session
  ASSERT_TRUE(shell) << shell.error();
  const auto busy = run(*c, "true", 30s);
  EXPECT_FALSE(busy.result.outcome);
  EXPECT_EQ(busy.result.failure_code, "channelBusy");
  ASSERT_TRUE(busy.result.failure_text);
  EXPECT_TRUE(busy.result.failure_text->starts_with("The server did not open a command channel (")) << *busy.result.failure_text;
  EXPECT_EQ(busy.attempts, 2);
  EXPECT_GE(busy.took, 500ms);

  const auto stopping = run(*c, "true", 30s, {}, [] { return true; });
  EXPECT_EQ(stopping.result.failure_code, "channelBusy");
  EXPECT_EQ(stopping.attempts, 1);
  // No pause after the one try, however long the try itself took.
  EXPECT_LT(stopping.after_attempts, exec_core::kRetryPause);
}

TEST_F(AgentExecCore, RefusedExecAndALostConnectionEndAtOnce) {
  orv_ssh::testing::ScriptedServer peer(orv_ssh::testing::Script{.accept_password = true});
  ASSERT_TRUE(peer.start());
  auto env = std::make_shared<orv_ssh::testing::TestEnv>();
  env->known[orv_store::known_hosts::host_id("127.0.0.1", peer.port())] = peer.host_key_blob();
  auto account = orv_ssh::testing::password_account("u", "pw");
  auto opened = orv_ssh::connect::open_client(orv_ssh::testing::options(),
                                              orv_ssh::testing::server(peer.port(), "u", "password"), &account, env);
  ASSERT_TRUE(opened) << opened.error().message();
  const auto refused = run(*opened->connection, "true", 30s);
  EXPECT_EQ(refused.result.failure_code, "execRefused");
  EXPECT_EQ(refused.result.failure_text, "This server does not allow command execution channels.");
  EXPECT_EQ(refused.attempts, 1);
  opened->connection->close();

  auto sshd = server();
  ASSERT_TRUE(sshd);
  auto c = open(*sshd);
  ASSERT_TRUE(c);
  c->close();
  const auto lost = run(*c, "true", 30s);
  EXPECT_EQ(lost.result.failure_code, "connectionLost");
  EXPECT_EQ(lost.result.failure_text, "The connection was lost.");
  EXPECT_EQ(lost.attempts, 1);
}

}  // namespace
}  // namespace agenttest
