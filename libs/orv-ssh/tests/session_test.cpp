/*
 * Runs SshConnection against real sshd processes on the loopback and checks what its callers rely
 * on: exec results, shells, tunnels, remote forwards, keep-alives and the way a connection ends.
 * The fixture owns an sshd and an authorized key, and open() logs in with them to give a test its
 * own connection. Tests that need other server settings, or that stop the server for good, start a
 * second sshd and call open_client themselves. Calls hand back either a value or an error, so a
 * test asserts success before it reads the value. Shell output travels from the flow through the
 * decoder to an acknowledgement, and the flood test holds that last step back to make the flow
 * pause.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <malloc.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

using namespace std::chrono_literals;
using session::SshConnection;

// One sshd and a key for the whole suite; each test opens its own connection.
class Session : public ::testing::Test {
 protected:
  // GoogleTest groups tests by the name given to TEST_F, so this runs once for Session and again
  // for SessionFault, each time with a new server and key. The server comes first because the key
  // is written into its directory, and the key is authorized before the server starts.
  static void SetUpTestSuite() {
    sshd_ = new Sshd(SshdOptions{.extra = {"PermitTTY yes"}});
    key_ = new KeyPair(make_key(sshd_->dir(), "id", "ed25519"));
    sshd_->authorize(key_->public_line);
    ASSERT_TRUE(sshd_->start());
  }
  // Runs at the end of each of the two suites; the next set-up overwrites both pointers before a
  // test uses them.
  static void TearDownTestSuite() {
    delete sshd_;
    delete key_;
  }
  // Some tests compare message texts, so the language is fixed before each one and does not depend
  // on the machine or on an earlier test.
  void SetUp() override { orv_i18n::set_language("en"); }

  // A failed login is recorded without ending the test, and null comes back. Callers therefore
  // assert on the pointer before they use it.
  std::shared_ptr<SshConnection> open(records::ConnectOptions o = options()) {
    auto env = trusting_env(*sshd_);
    auto account = key_account(current_user(), *key_);
    auto opened = connect::open_client(std::move(o), server(sshd_->port(), current_user()), &account, env);
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    return opened ? opened->connection : nullptr;
  }

  static Sshd* sshd_;
  static KeyPair* key_;
};
// The same fixture for its cases of a server or network that fails.
using SessionFault = Session;
Sshd* Session::sshd_ = nullptr;
KeyPair* Session::key_ = nullptr;

TEST_F(Session, ExecRunKeepsTheHeadOfEachStream) {
  auto c = open();
  ASSERT_TRUE(c);
  // The cap of 4 applies to each stream separately: ten bytes of standard output are cut to "0123"
  // and flagged, while the three bytes of standard error fit and are not.
  auto out = c->exec_run("printf 0123456789; printf abc >&2", std::nullopt, 4, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, "0123");
  EXPECT_TRUE(out->stdout_truncated);
  EXPECT_EQ(out->stderr_bytes, "abc");
  EXPECT_FALSE(out->stderr_truncated);
  EXPECT_EQ(out->exit_code, 0u);

  // A cap of 0 keeps nothing, yet the one byte written still counts as cut off. Standard error,
  // which wrote nothing, is not flagged.
  auto none = c->exec_run("printf x", std::nullopt, 0, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->stdout_bytes.empty());
  EXPECT_TRUE(none->stdout_truncated);
  EXPECT_FALSE(none->stderr_truncated);
}

TEST_F(Session, ExecRunFeedsInputWhileReadingOutput) {
  auto c = open();
  ASSERT_TRUE(c);
  // cat answers as it reads: with 4 MiB of input the remote window fills up
  // long before the input is written unless output is read meanwhile.
  std::string input(4 * 1024 * 1024, 'x');
  // The cap limits what is kept, not what is read: the 4,194,288 bytes past the first 16 must
  // still be taken off the channel for cat to finish.
  auto out = c->exec_run("cat", input, 16, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, std::string(16, 'x'));
  EXPECT_TRUE(out->stdout_truncated);
  // Without input the command still sees the end of its input.
  auto empty = c->exec_run("cat; echo done", std::nullopt, 100, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->stdout_bytes, "done\n");
}

TEST_F(Session, ExecRunReportsSignalsAndPty) {
  auto c = open();
  ASSERT_TRUE(c);
  // $$ is the remote shell's own process id, so the shell ends itself by a signal. The protocol
  // then reports a signal name without the SIG prefix in place of an exit status, which is why
  // exit_code stays empty.
  auto killed = c->exec_run("kill -TERM $$", std::nullopt, 100, false);
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(killed->signal, "TERM");
  EXPECT_FALSE(killed->exit_code);
  // tty succeeds only when standard input is a terminal, so "yes" proves that one was allocated.
  // The terminal also turns the line feed into "\r\n".
  auto tty = c->exec_run("tty >/dev/null && echo yes", std::nullopt, 100, true);
  ASSERT_TRUE(tty) << tty.error();
  EXPECT_EQ(tty->stdout_bytes, "yes\r\n");
}

// sshd serves signal requests only where the session runs apart from its
// privileged monitor, which it does not for root: as root the test logs in
// as the test user.
TEST_F(Session, SignalRequestsReachTheRemoteCommand) {
  // The pointer is null when the test does not run as root, and that choice decides the login
  // below: the suite's key for the current user, or a password for the test user.
  const TestUser* user = ::getuid() == 0 ? test_user() : nullptr;
  if (::getuid() == 0 && user == nullptr) GTEST_SKIP() << "needs the test user";
  Sshd own(SshdOptions{.password = user != nullptr});
  own.authorize(key_->public_line);
  ASSERT_TRUE(own.start()) << own.log();
  auto account = user ? password_account(user->name, user->password) : key_account(current_user(), *key_);
  auto opened = connect::open_client(options(), server(own.port(), user ? user->name : current_user()), &account,
                                     trusting_env(own));
  ASSERT_TRUE(opened) << opened.error().message();
  auto c = opened->connection;
  auto ch = c->open_channel();
  ASSERT_TRUE(ch) << ch.error().text;
  // "ready" is printed after the trap is set, so a signal sent on seeing it cannot arrive too
  // early. The shell runs a trap only between foreground commands, and the short sleeps keep that
  // wait to about 0.1 s.
  ch->request_exec("trap 'echo caught; exit 5' TERM; echo ready; while :; do sleep 0.1; done");
  ch->send_eof();
  using Kind = session::ChannelMsg::Kind;
  // One deadline covers the whole exchange, not each message.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::string out;
  std::optional<std::uint32_t> status;
  bool signalled = false;
  // Reads until Close and not until the exit status, so that output and status are both collected
  // in whatever order they come.
  for (;;) {
    auto m = ch->next(deadline);
    ASSERT_TRUE(m) << out << own.log();
    if (m->kind == Kind::Data) out += m->bytes;
    if (m->kind == Kind::ExitStatus) status = m->status;
    if (m->kind == Kind::Close) break;
    // Output may arrive split anywhere, so the marker is looked for in all the text so far; the
    // flag keeps the signal from being sent twice.
    if (!signalled && out.find("ready\n") != std::string::npos) {
      ch->signal("TERM");
      signalled = true;
    }
  }
  // "caught" and status 5 can only come from the trap, so the signal reached the command and did
  // not merely end the channel.
  EXPECT_EQ(out, "ready\ncaught\n");
  EXPECT_EQ(status, 5u);
}

TEST_F(Session, ExecCaptureLimitsTimeAndDecoding) {
  auto c = open();
  ASSERT_TRUE(c);
  // The limit is inclusive: five bytes pass a limit of 5 and six fail. Unlike exec_run,
  // exec_capture gives an error and no shortened output.
  auto exact = c->exec_capture("printf 12345", 5, 20s);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(*exact, "12345");
  auto over = c->exec_capture("printf 123456", 5, 20s);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "output too large");
  // The remote printf turns \377 into the byte 0xFF, which is never valid UTF-8, and the result
  // holds U+FFFD (EF BF BD) in its place. The expected literal is split so that the b is not read
  // as another digit of the hex escape.
  auto bad = c->exec_capture("printf 'a\\377b'", 100, 20s);
  ASSERT_TRUE(bad);
  EXPECT_EQ(*bad, "a\xEF\xBF\xBD" "b");
  const auto t0 = std::chrono::steady_clock::now();
  auto slow = c->exec_capture("sleep 5", 100, 300ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "timeout");
  // The bound lies below the command's 5 s, so the call must have returned on its own time limit
  // and not at the command's end.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
  // Neither an oversized output nor a timeout counts as the server refusing exec.
  EXPECT_FALSE(c->exec_refused());
}

TEST_F(Session, ExecQueryRunsOneAtATimeAndRefusesWindowsHosts) {
  auto c = open();
  ASSERT_TRUE(c);
  const auto t0 = std::chrono::steady_clock::now();
  // Both queries start together and take 0.3 s each. One after the other they need at least 600
  // ms; side by side they would end after about 300 ms.
  auto a = std::async(std::launch::async, [&] { return c->exec_query("sleep 0.3; echo a", 100, 20s); });
  auto b = std::async(std::launch::async, [&] { return c->exec_query("sleep 0.3; echo b", 100, 20s); });
  EXPECT_EQ(a.get().value_or(""), "a\n");
  EXPECT_EQ(b.get().value_or(""), "b\n");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 600ms);

  c->note_sftp_home("/home/me");
  EXPECT_FALSE(c->is_windows_host());
  // A home that starts with a drive letter marks the host as Windows, and the mark stays: the Unix
  // path noted next does not clear it.
  c->note_sftp_home("/C:/Users/me");
  EXPECT_TRUE(c->is_windows_host());
  c->note_sftp_home("/home/me");
  EXPECT_TRUE(c->is_windows_host());
  // The real server is not a Windows host, so these errors come from the mark alone.
  EXPECT_EQ(c->query_script("echo x").error(), "windows host");
  EXPECT_EQ(c->foreground_processes(false).error(), "windows host");
}

TEST_F(Session, ShellRunsWithFlowControlAndEnvironment) {
  auto c = open();
  ASSERT_TRUE(c);
  shell::ShellParams p;
  p.env = {{"ORV_ONE", "1"}, {"NOT_ACCEPTED", "x"}};
  p.command = std::nullopt;
  auto opened = c->open_shell(p);
  ASSERT_TRUE(opened) << opened.error();
  auto& [sh, agent] = *opened;
  EXPECT_EQ(agent, shell::AgentForwardOutcome::NotRequested);
  // The shell opens even though the server turned one variable down; the refused name is only
  // listed.
  EXPECT_EQ(sh.env_refused(), std::vector<std::string>{"NOT_ACCEPTED"});
  // The exit ends the remote shell, which ends the flow and with it the loop below.
  sh.write("echo marker-$ORV_ONE; exit\n");
  std::string all;
  while (auto batch = sh.flow()->next_batch()) {
    // Decoding and its bookkeeping happen under the decoder's mutex, in the order the batches
    // came, because a character may be split between two batches.
    std::lock_guard lock(sh.decoder_mutex());
    const std::string textual = sh.decoder().decode(*batch);
    // Two units are in play: mark_sent takes the text with its count of raw bytes, while ack
    // counts UTF-16 units. An "é" is two bytes but one unit.
    sh.mark_sent(textual, batch->size());
    sh.ack(ledger::utf16_units(textual));
    all += textual;
  }
  // The terminal echoes the typed line with $ORV_ONE unexpanded, so "marker-1" can only be the
  // command's output, with the variable set.
  EXPECT_NE(all.find("marker-1"), std::string::npos) << all;
  // Writing after the end is dropped quietly.
  sh.write("ignored\n");
  sh.resize(100, 30);
}

TEST_F(Session, ShellCommandAndItsRefusal) {
  auto c = open();
  ASSERT_TRUE(c);
  shell::ShellParams p;
  p.command = "echo from-command";
  auto opened = c->open_shell(p);
  ASSERT_TRUE(opened) << opened.error();
  std::string all;
  while (auto batch = opened->first.flow()->next_batch()) all += *batch;
  EXPECT_NE(all.find("from-command"), std::string::npos);
}

TEST_F(Session, AgentForwardingServesTheLocalAgent) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  // The name "id_fwd" is what the remote ssh-add -l is expected to list, which shows that the
  // answer came from this agent.
  KeyPair forwarded = make_key(sshd_->dir(), "id_fwd", "ed25519");
  ASSERT_TRUE(agent.add(forwarded));
  auto o = options();
  o.forward_agent = true;
  o.agent_source.value = plan::AgentPath{agent.socket().string()};
  auto c = open(o);
  ASSERT_TRUE(c);
  shell::ShellParams p;
  p.agent_forward = true;
  p.command = "ssh-add -l";
  auto opened = c->open_shell(p);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->second, shell::AgentForwardOutcome::Accepted);
  std::string all;
  while (auto batch = opened->first.flow()->next_batch()) all += *batch;
  EXPECT_NE(all.find("id_fwd"), std::string::npos) << all;

  // Without forwarding the request is not even sent.
  auto plain = open();
  ASSERT_TRUE(plain);
  // The parameters still ask for the agent, but this connection was opened without forward_agent.
  // Both are needed before a request goes out.
  auto again = plain->open_shell(p);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->second, shell::AgentForwardOutcome::NotRequested);
}

TEST_F(Session, RefusedPseudoTerminal) {
  Sshd own(SshdOptions{.extra = {"PermitTTY no"}});
  own.authorize(key_->public_line);
  ASSERT_TRUE(own.start());
  auto env = trusting_env(own);
  auto account = key_account(current_user(), *key_);
  auto opened = connect::open_client(options(), server(own.port(), current_user()), &account, env);
  ASSERT_TRUE(opened);
  auto c = opened->connection;
  // The command is not run without a terminal when one was asked for; the refusal is the result.
  auto out = c->exec_run("true", std::nullopt, 10, true);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "pty refused");
  auto sh = c->open_shell(shell::ShellParams{});
  ASSERT_FALSE(sh);
  EXPECT_EQ(sh.error(), orv_i18n::Msg("be.ssh.shell.ptyRefused").render());
}

TEST_F(Session, RefusedExecChannelMarksTheConnection) {
  Sshd own(SshdOptions{.extra = {"MaxSessions 1"}});
  own.authorize(key_->public_line);
  ASSERT_TRUE(own.start());
  auto env = trusting_env(own);
  auto account = key_account(current_user(), *key_);
  auto opened = connect::open_client(options(), server(own.port(), current_user()), &account, env);
  ASSERT_TRUE(opened);
  auto c = opened->connection;
  // The shell must stay in scope to the end of the test, since its channel is what uses up the
  // server's single session.
  auto sh = c->open_shell(shell::ShellParams{});  // takes the one session
  ASSERT_TRUE(sh) << sh.error();
  auto probe = c->exec_capture("true", 100, 5s);
  ASSERT_FALSE(probe);
  // The first refusal comes from the server, and its reason follows the colon. After that
  // query_script answers from the mark with the bare text, so the two strings tell a real attempt
  // from a remembered one.
  EXPECT_TRUE(probe.error().starts_with("exec refused: ")) << probe.error();
  EXPECT_TRUE(c->exec_refused());
  EXPECT_EQ(c->query_script("true").error(), "exec refused");
  // exec_run still asks the server.
  auto run = c->exec_run("true", std::nullopt, 10, false);
  ASSERT_FALSE(run);
  // The bare text would mean that the mark had answered; any other error shows that the server was
  // asked.
  EXPECT_NE(run.error(), "exec refused");
}

// Closed while the server still streams: what the server sent before it saw
// the close reaches a channel whose core has gone (a sanitiser build catches
// a late callback into it), and the connection carries on.
TEST_F(Session, ChannelClosedMidStreamLeavesTheConnectionWorking) {
  auto c = open();
  ASSERT_TRUE(c);
  for (int round = 0; round < 5; ++round) {
    {
      // The inner scope destroys the channel while yes is still writing, with no orderly end to
      // the command.
      auto ch = c->open_channel();
      ASSERT_TRUE(ch) << ch.error().text;
      ch->request_exec("yes");
      const auto deadline = std::chrono::steady_clock::now() + 20s;
      bool streaming = false;
      while (!streaming) {
        using Kind = session::ChannelMsg::Kind;
        auto m = ch->next(deadline);
        // The login shell's start files may write to standard error first.
        ASSERT_TRUE(m && (m->kind == Kind::Success || m->kind == Kind::Data || m->kind == Kind::ExtendedData));
        // Waiting for real output makes sure that data is on its way when the channel goes;
        // success replies and standard error do not count.
        streaming = m->kind == Kind::Data;
      }
    }
    auto out = c->exec_run("echo ok", std::nullopt, 100, false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_bytes, "ok\n");
  }
}

TEST_F(Session, CloseIsOrderlyAndFinal) {
  auto c = open();
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->is_closed());
  // A second thread may already be waiting when close() comes, or may start to wait after it; it
  // has to return in both cases.
  auto waiter = std::async(std::launch::async, [&] { c->wait_closed(); });
  c->close();
  EXPECT_TRUE(c->is_closed());
  EXPECT_EQ(waiter.wait_for(2s), std::future_status::ready);
  c->close();
  EXPECT_TRUE(c->wait_closed_for(0ms));
  // A close by the owner is no failure, so no cause is recorded.
  EXPECT_FALSE(c->close_cause());
  EXPECT_EQ(c->open_tunnel("127.0.0.1", 1).error(), session::TunnelOpenError::Gone);
  EXPECT_FALSE(c->exec_run("true", std::nullopt, 10, false));
}

TEST_F(Session, TunnelsAndTheirRefusals) {
  auto c = open();
  ASSERT_TRUE(c);
  // A target the server cannot reach.
  auto failed = c->open_tunnel("127.0.0.1", free_port());
  ASSERT_FALSE(failed);
  // Nothing is expected to listen on the free port, so the server reports a failed connect. That
  // is told apart from Gone, which means the connection itself has ended.
  EXPECT_EQ(failed.error(), session::TunnelOpenError::TargetFailed);

  // A tunnel to the server's own SSH port carries its greeting.
  auto stream = c->open_tunnel("127.0.0.1", sshd_->port());
  ASSERT_TRUE(stream);
  char buf[64] = {};
  // An SSH server sends its version line without waiting for the client, so the test reads without
  // writing first.
  const ssize_t n = ::recv(stream->fd(), buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(std::string_view(buf, static_cast<std::size_t>(n)).starts_with("SSH-2.0-"));
}

// Accepts each forwarded connection and sends its first chunk back. The reading is done on a
// detached thread that owns the stream, so incoming() returns without waiting for data; the stream
// ends with that thread.
class EchoRoute : public session::RemoteRoute {
 public:
  void incoming(session::PendingChannel channel) override {
    auto stream = channel.accept();
    if (!stream) return;
    std::thread([s = std::move(*stream)]() mutable {
      char buf[256];
      const ssize_t n = ::recv(s.fd(), buf, sizeof buf, 0);
      if (n > 0) ::send(s.fd(), buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    }).detach();
  }
};

TEST_F(Session, RemoteForwardRoutesIncomingConnections) {
  auto o = options();
  o.keepalive_secs = 1;  // probes share libssh's pending global request with the forward
  auto c = open(o);
  ASSERT_TRUE(c);
  // Port 0 lets the server choose a port, and the number it chose is the value returned. It is
  // needed both to connect and to cancel.
  auto bound = c->request_remote_forward("127.0.0.1", 0, std::make_shared<EchoRoute>());
  ASSERT_TRUE(bound) << bound.error().text;
  ASSERT_NE(*bound, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*bound);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::send(fd, "ping", 4, 0);
  char buf[8] = {};
  // The receive timeout turns a lost echo into a failed comparison after 5 s and not into a hang.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  EXPECT_EQ(std::string_view(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "ping");
  // Longer than the one-second probe interval, so at least one keep-alive falls due while the
  // forward is active and before it is cancelled.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(c->cancel_remote_forward("127.0.0.1", *bound));
  EXPECT_FALSE(c->is_closed());
}

TEST_F(SessionFault, KeepAliveIsTakenWithoutWaitingForTheServer) {
  auto c = open();
  ASSERT_TRUE(c);
  // A frozen server cannot answer, so success here shows that keep_alive returns without a reply.
  // The thaw comes before the checks because other tests share this server.
  sshd_->freeze(true);
  auto taken = c->keep_alive(10s);
  sshd_->freeze(false);
  EXPECT_TRUE(taken) << taken.error();
  EXPECT_TRUE(c->keep_alive(10s));  // again, while the first may still be in flight
  c->close();
  auto gone = c->keep_alive(10s);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Disconnected");
}

TEST_F(Session, ShellFactsOfAnOpenTerminal) {
  auto c = open();
  ASSERT_TRUE(c);
  shell::ShellParams p;
  auto opened = c->open_shell(p);
  ASSERT_TRUE(opened) << opened.error();
  opened->first.write("sleep 30\n");
  std::this_thread::sleep_for(300ms);
  // The scripts run under short time limits; a loaded machine may need
  // another try.
  auto retry = [](auto fn) {
    // Only a timeout is tried again, up to three more times; any other error is returned at once.
    auto r = fn();
    for (int i = 0; i < 3 && !r && r.error() == "timeout"; ++i) r = fn();
    return r;
  };
  auto shells = retry([&] { return c->shell_procs(); });
  ASSERT_TRUE(shells) << shells.error();
  ASSERT_EQ(shells->size(), 1u);
  EXPECT_TRUE((*shells)[0].tty.starts_with("pts/"));
  // The scripts' short time limits and the shell starting sleep may both
  // take a while on a busy machine: look again until it shows.
  bool saw_sleep = false;
  std::string last_error;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (!saw_sleep && std::chrono::steady_clock::now() < until) {
    auto fg = c->foreground_processes(false);
    if (fg) {
      // The flag is only ever raised, so later entries in the list cannot undo a match.
      for (const auto& f : *fg) saw_sleep = saw_sleep || f.command == "sleep 30";
    } else {
      last_error = fg.error();
    }
    if (!saw_sleep) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(saw_sleep) << last_error;
  auto script = retry([&] { return c->run_cwd_script(); });
  ASSERT_TRUE(script);
  auto cwd = facts::parse_cwd(*script, std::nullopt);
  ASSERT_TRUE(cwd) << cwd.error() << *script;
  EXPECT_TRUE(cwd->path.starts_with("/"));
}

TEST_F(Session, ShellFolderWithALineFeedIsNotReported) {
  char base[] = "/tmp/vh-cwd-XXXXXX";
  ASSERT_NE(::mkdtemp(base), nullptr);
  // The server runs on this machine, so the test can look at the remote shell's folder through the
  // local file system.
  const std::string folder = std::string(base) + "/logs\nx";
  auto c = open();
  ASSERT_TRUE(c);
  shell::ShellParams p;
  auto opened = c->open_shell(p);
  ASSERT_TRUE(opened) << opened.error();
  // The remote printf makes the line feed, and command substitution keeps it because it is not at
  // the end. The file "ready" appears only after cd has worked, which lets the test wait for the
  // shell to be in the folder.
  opened->first.write(std::string("d=\"$(printf '") + base + "/logs\\nx')\"; mkdir \"$d\" && cd \"$d\" && touch ready && sleep 30\n");
  for (int i = 0; i < 150 && ::access((folder + "/ready").c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::access((folder + "/ready").c_str(), F_OK), 0);
  // Starts out as an error so that the loop runs at least once; it makes four attempts at most.
  std::expected<std::string, std::string> script = std::unexpected(std::string("timeout"));
  for (int i = 0; i < 4 && !script; ++i) script = c->run_cwd_script();
  ASSERT_TRUE(script) << script.error();
  // Cut at the line feed, the folder would read as "<base>/logs".
  EXPECT_EQ(script->find(std::string(base) + "/logs"), std::string::npos) << *script;
  EXPECT_FALSE(facts::parse_cwd(*script, std::nullopt));
  std::filesystem::remove_all(base);
}

TEST_F(SessionFault, KeepAlivesEndASilentConnection) {
  Sshd own;
  own.authorize(key_->public_line);
  ASSERT_TRUE(own.start());
  auto env = trusting_env(own);
  auto account = key_account(current_user(), *key_);
  auto o = options();
  o.keepalive_secs = 1;
  o.keepalive_count = 0;  // counts as 1
  auto opened = connect::open_client(o, server(own.port(), current_user()), &account, env);
  ASSERT_TRUE(opened);
  auto c = opened->connection;
  // While the server answers probes the connection stays up.
  EXPECT_FALSE(c->wait_closed_for(2500ms));
  // With one probe a second and one miss allowed, the frozen server should be given up well within
  // the 5 s below.
  own.freeze(true);
  EXPECT_TRUE(c->wait_closed_for(5s));
  own.freeze(false);
  auto cause = c->close_cause();
  ASSERT_TRUE(cause);
  EXPECT_EQ(cause->kind(), failure::Kind::Timeout);
}

// What the process's heap holds in use, small and large blocks.
std::size_t heap_in_use() {
  // glibc serves large blocks by mmap and counts them in hblkhd, so uordblks alone would miss a
  // big buffer.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST_F(SessionFault, AFloodThePageIsBehindOnWaitsInTheServer) {
  // A probe a second: the unread socket of a waiting terminal is no silence.
  auto o = options();
  o.keepalive_secs = 1;
  o.keepalive_count = 1;
  auto c = open(o);
  ASSERT_TRUE(c);
  shell::ShellParams p;
  p.command = std::nullopt;
  auto opened = c->open_shell(p);
  ASSERT_TRUE(opened) << opened.error();
  auto& sh = opened->first;
  // Measured once the shell is open, so what the connection and shell need anyway is not counted
  // against the flood.
  const std::size_t heap_before = heap_in_use();
  sh.write("yes | head -c 12000000; echo; echo flood-end; exit\n");
  std::string tail;
  std::uint64_t unacked = 0;
  // Does what a page would for one batch except acknowledge it: it returns the units so that the
  // caller chooses when to do that.
  const auto take = [&](const std::string& batch) {
    std::lock_guard lock(sh.decoder_mutex());
    const std::string text = sh.decoder().decode(batch);
    sh.mark_sent(text, batch.size());
    // Keeps the last 64 bytes: a tail of 64 and a text of 10 make 74, so the first 10 are dropped;
    // 30 and 20 make 50 and nothing is.
    tail = (tail + text).substr(tail.size() + text.size() > 64 ? tail.size() + text.size() - 64 : 0);
    return ledger::utf16_units(text);
  };
  // The page falls behind: nothing acknowledged until the flow pauses.
  while (!sh.flow()->is_paused()) {
    auto batch = sh.flow()->next_batch();
    ASSERT_TRUE(batch) << "the flood ended before the flow paused";
    unacked += take(*batch);
  }
  // Time for libssh to take in a whole window, were it read, and for more
  // than one probe to go unanswered.
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(c->is_closed());
  // Acknowledges the whole backlog at once, which lets the paused flow run again; from here each
  // batch is acknowledged as it is taken.
  sh.ack(unacked);
  while (auto batch = sh.flow()->next_batch()) sh.ack(take(*batch));
  EXPECT_NE(tail.find("flood-end"), std::string::npos) << tail;
  // The flood left no window-sized buffer behind in the library.
  EXPECT_LT(heap_in_use(), heap_before + (512u << 10));
}

TEST_F(SessionFault, ServerEndingTheSessionIsNoticed) {
  Sshd own;
  own.authorize(key_->public_line);
  ASSERT_TRUE(own.start());
  auto env = trusting_env(own);
  auto account = key_account(current_user(), *key_);
  auto opened = connect::open_client(options(), server(own.port(), current_user()), &account, env);
  ASSERT_TRUE(opened);
  auto c = opened->connection;
  own.stop();  // sshd's session process ends with the listener's group
  EXPECT_TRUE(c->wait_closed_for(5s));
  EXPECT_TRUE(c->is_closed());
  // The transport's own account of the end, not the library's note that
  // no disconnect message came.
  auto cause = c->close_cause();
  ASSERT_TRUE(cause);
  // The kind decides the message shown to the user, so it is checked as well as the final text.
  EXPECT_EQ(cause->kind(), failure::Kind::ClosedByServer) << cause->text();
  EXPECT_EQ(failure::describe_loss(*cause), orv_i18n::Msg("be.ssh.session.lostClosed").render());
}

}  // namespace
}  // namespace orv_ssh::testing
