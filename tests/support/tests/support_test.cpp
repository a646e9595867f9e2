// The shared fixtures against the real programs they stand for: the
// OpenSSH client logs in to the throwaway servers, and what the fixtures
// start or make is gone when they go.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "test_support/dropbear.hpp"
#include "test_support/fault_relay.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/ssh_agent.hpp"
#include "test_support/ssh_client.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"
#include "test_support/sshd_chain.hpp"
#include "test_support/wait.hpp"
#include "test_support/xvfb.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Signal 0 only asks whether the process can be signalled. A zombie still counts as alive, so
// callers that wait for an end also look at its state in /proc.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Runs `argv`, its output kept in `dir`/out; the exit status and output.
std::pair<bool, std::string> output_of(const fs::path& dir, const std::vector<std::string>& argv) {
  const fs::path out = dir / "out";
  std::error_code ec;
  // Output left by an earlier call in the same folder must not pass for this one's.
  fs::remove(out, ec);
  const bool ok = run(argv, &out);
  return {ok, read_file(out)};
}

TEST(ScratchDir, RemovesEverythingEvenWherePermissionsWereTakenAway) {
  fs::path kept;
  {
    ScratchDir dir;
    // Alive at the same time as the first, so equal paths would mean two tests sharing a folder.
    ScratchDir other;
    kept = dir.path();
    EXPECT_NE(dir.path(), other.path());
    EXPECT_TRUE(dir.path().filename().string().starts_with("varnhelm-test-support-tests-"));
    EXPECT_EQ(file_mode(dir.path()), 0700u);

    write_file(dir / "a/b/c.txt", "one\ntwo\n");
    write_file(dir / "a/b/c.txt", "three\nfour");  // replaces, never appends
    EXPECT_EQ(read_lines(dir / "a/b/c.txt"), (std::vector<std::string>{"three", "four"}));
    // The modes are taken away from the inside out, since a locked parent would bar the way to its
    // children. Without root, the destructor has to give itself access again before it can delete
    // anything here.
    write_file(dir / "locked/inner/file", "x");
    ::chmod((dir / "locked/inner/file").c_str(), 0400);
    ::chmod((dir / "locked/inner").c_str(), 0500);
    ::chmod((dir / "locked").c_str(), 0);
    EXPECT_EQ(file_mode(dir / "locked"), 0u);
  }
  EXPECT_FALSE(fs::exists(kept));
  // A missing file reads as empty rather than as an error, which the helpers that read logs and
  // pid files rely on.
  EXPECT_EQ(read_file(kept / "a/b/c.txt"), "");
}

TEST(SmallDisk, FillsForRealAndFreesAgainAndGoesWithItsMount) {
  // Mounting may not be possible on this machine; that skips the test with the reason instead of
  // failing it.
  auto disk = SmallDisk::make(256 * 1024);
  if (!disk) GTEST_SKIP() << disk.error();
  const fs::path where = (*disk)->path();
  (*disk)->fill();
  const int fd = ::open(((**disk) / "data").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(8192, 'x');
  // A full disk may give a short count or -1, and both are below 8192.
  EXPECT_LT(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  (*disk)->free_space();
  // Half of the 256 KiB asked for, which leaves room for what the file system itself uses.
  EXPECT_GE((*disk)->free_bytes(), 128u * 1024);
  EXPECT_EQ(::write(fd, block.data(), block.size()), static_cast<ssize_t>(block.size()));
  ::close(fd);
  // Destroys the disk while the test still runs, so that the missing mount folder can be checked.
  disk->reset();
  EXPECT_FALSE(fs::exists(where));
}

TEST(Ports, AFreePortIsClosedAndASilentListenerIsOpen) {
  const std::uint16_t tcp = free_port();
  const std::uint16_t udp = free_port(SOCK_DGRAM);
  EXPECT_NE(tcp, 0);
  EXPECT_NE(udp, 0);
  // free_port() only finds a number and leaves nothing listening on it.
  EXPECT_FALSE(tcp_open(tcp));
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  EXPECT_TRUE(tcp_open(listener.port()));
}

// The holder of a listening port is told from another process, which only
// reaches the port.
TEST(Ports, ListensTellsTheProcessThatHoldsThePort) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  EXPECT_TRUE(listens(::getpid(), listener.port()));
  EXPECT_FALSE(listens(::getpid(), free_port()));
  Process other({"sleep", "300"});
  ASSERT_TRUE(other.running());
  // The port is open to everyone on loopback, but the sleep process does not hold its socket, so a
  // plain connection check could not tell the two apart.
  EXPECT_FALSE(listens(other.pid(), listener.port()));

  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays zero, so the kernel picks one at bind and getsockname below reads it back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::uint16_t udp_port = ntohs(a.sin_port);
  EXPECT_TRUE(listens(::getpid(), udp_port, SOCK_DGRAM));
  // The same number under the other protocol does not count: the UDP port is not a TCP listener,
  // nor the TCP port a UDP one.
  EXPECT_FALSE(listens(::getpid(), udp_port));
  EXPECT_FALSE(listens(::getpid(), listener.port(), SOCK_DGRAM));
  ::close(udp);
}

// An echo server behind the relay: what the client sends comes back, until
// the relay breaks the link.
TEST(FaultRelay, RelaysStallsAndCutsWhereItIsTold) {
  std::uint16_t echo_port = 0;
  // Fills in echo_port, which the relay below needs as its target.
  const int listener = listen_loopback(echo_port);
  ASSERT_GE(listener, 0);
  std::thread echo([listener] {
    for (;;) {
      const int fd = ::accept(listener, nullptr, nullptr);
      // The shutdown at the end of the test makes accept fail, and that ends this thread.
      if (fd < 0) return;
      std::thread([fd] {
        char b[4096];
        for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) {
          if (::write(fd, b, static_cast<std::size_t>(n)) != n) break;
        }
        ::close(fd);
      }).detach();
    }
  });
  {
    FaultRelay relay(echo_port);
    // Sends the text and reads until as many bytes have come back, since the echo may arrive in
    // pieces. If the link ends first, the result is what came so far plus "<closed>".
    auto round_trip = [&](int fd, const std::string& text) {
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return std::string("write failed");
      std::string got;
      char b[256];
      while (got.size() < text.size()) {
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n <= 0) return got + "<closed>";
        got.append(b, static_cast<std::size_t>(n));
      }
      return got;
    };
    const int a = connect_loopback(relay.port());
    EXPECT_EQ(round_trip(a, "hello"), "hello");
    relay.stall(true);
    // The write succeeds although the relay is stalled, because the socket buffers take the bytes;
    // the echo can be read once the stall is lifted.
    ASSERT_EQ(::write(a, "held", 4), 4);
    relay.stall(false);
    char b[16];
    EXPECT_EQ(::read(a, b, sizeof b), 4);
    relay.cut();
    // A cut link may show as end of file (0) or as a reset (-1).
    EXPECT_LE(::read(a, b, sizeof b), 0);
    ::close(a);

    const int c = connect_loopback(relay.port());
    EXPECT_EQ(round_trip(c, "again"), "again");
    // The count starts at this call: "again" has already sent five bytes over this connection, yet
    // three more still pass.
    relay.cut_after_up(3);
    EXPECT_EQ(round_trip(c, "0123456789"), "<closed>");  // the echo of 012 finds the link gone
    ::close(c);
    EXPECT_EQ(relay.connections(), 2);
    // 5 for "hello", 4 for "held", 5 for "again" and the 3 let through before the cut; the other
    // seven digits are not counted.
    EXPECT_EQ(relay.bytes_up(), 17u);
  }
  ::shutdown(listener, SHUT_RDWR);
  // Returns only because the shutdown above woke the blocked accept; closing the listener waits
  // until the thread no longer uses it.
  echo.join();
  ::close(listener);
}

TEST(Process, StopReachesProcessesThatLeftTheGroupAndFrozenOnes) {
  ScratchDir dir;
  const fs::path pid_file = dir / "pid";
  std::optional<Process> p;
  // setsid moves the sleep into a session of its own, out of reach of a signal to the shell's
  // process group. The shell notes its id and waits, so both are running when the stop comes.
  p.emplace(std::vector<std::string>{"sh", "-c", "setsid sleep 300 & echo $! > " + pid_file.string() + "; wait"});
  ASSERT_TRUE(p->running());
  // The shell creates the file before it writes the id, so the wait is for content; std::stoi
  // would throw on an empty string.
  ASSERT_TRUE(eventually([&] { return trimmed(read_file(pid_file)).size() > 0; }));
  const pid_t escaped = std::stoi(trimmed(read_file(pid_file)));
  ASSERT_TRUE(alive(escaped));
  // A stopped process does not act on SIGTERM until it is continued, so the stop has to cope with
  // that as well.
  p->freeze(true);
  p.reset();
  // The orphan is reaped by init; it must at least be on its way out.
  EXPECT_TRUE(eventually([&] { return !alive(escaped) || read_file("/proc/" + std::to_string(escaped) + "/stat")
                                                                   .find(") Z") != std::string::npos; }));
}

TEST(Process, TellsTheProgramsIdAndHowItEnded) {
  Process sleeper({"sleep", "300"});
  ASSERT_TRUE(sleeper.running());
  // The name shows that pid() is the program itself and not a helper process around it.
  EXPECT_EQ(trimmed(read_file("/proc/" + std::to_string(sleeper.pid()) + "/comm")), "sleep");
  Process code({"sh", "-c", "exit 3"});
  ASSERT_TRUE(eventually([&] { return code.exited(); }));
  // wait_status() is in the form waitpid gives, so it needs the W macros: an exit code of 3 is not
  // stored as a plain 3.
  EXPECT_TRUE(WIFEXITED(code.wait_status()) && WEXITSTATUS(code.wait_status()) == 3) << code.wait_status();
  Process killed({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(eventually([&] { return killed.exited(); }));
  EXPECT_TRUE(WIFSIGNALED(killed.wait_status()) && WTERMSIG(killed.wait_status()) == SIGTERM) << killed.wait_status();
  // A program that cannot be executed is already known as not running when the constructor
  // returns.
  EXPECT_FALSE(Process({"varnhelm-no-such-program"}).running());
  EXPECT_TRUE(run({"true"}));
  EXPECT_FALSE(run({"false"}));
  EXPECT_FALSE(run({"varnhelm-no-such-program"}));
}

TEST(Process, AnInheritedDescriptorClosesWithTheProgramsCopy) {
  // Inherited as a test's open listeners are: once the program closes its
  // copy, nothing else holds the pipe open, though the program runs on.
  int ends[2];
  // Plain pipe, without close-on-exec, so that the program inherits the write end.
  ASSERT_EQ(::pipe(ends), 0);
  Process p({"bash", "-c", "exec " + std::to_string(ends[1]) + ">&-; exec sleep 300"});
  ::close(ends[1]);
  ASSERT_TRUE(p.running());
  pollfd end{ends[0], POLLIN, 0};
  // The minute allowed here is shorter than the 300-second sleep, so the pipe's end cannot come
  // from the program finishing.
  EXPECT_EQ(::poll(&end, 1, 60'000), 1);
  char c = 0;
  // Zero is end of file: every copy of the write end is closed, including any that the start
  // itself might have kept.
  EXPECT_EQ(::read(ends[0], &c, 1), 0);
  ::close(ends[0]);
}

// A descriptor given to the program under the number that the start's own
// report pipe has here still reaches it, and the start still succeeds.
TEST(Process, AGivenDescriptorMayTakeANumberTheStartUsesHere) {
  Process({"true"});  // the keepers' life line exists from now on
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  // The two lowest free numbers, which the start's report pipe takes.
  const int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Opened together with a, so the two get different numbers; closing both makes them the next
  // ones handed out.
  const int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(a);
  ::close(b);
  Launch launch;
  launch.argv = {"sh", "-c", "echo given >&" + std::to_string(b) + "; exec sleep 300"};
  // First the number the program sees, then the descriptor open here. The pipe end is
  // close-on-exec under its own number, so the program can have it only through this entry.
  launch.fds = {{b, ends[1]}};
  Process p(launch);
  ::close(ends[1]);
  ASSERT_TRUE(p.running());
  pollfd in{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&in, 1, 60'000), 1);
  char text[16] = {};
  // "given" and its newline make six bytes; the array's last zero ends the string for the
  // comparison below.
  EXPECT_EQ(::read(ends[0], text, sizeof text - 1), 6);
  EXPECT_STREQ(text, "given\n");
  ::close(ends[0]);
}

// X servers started side by side each take a display of their own.
TEST(Xvfb, ServersSideBySideTakeDisplaysOfTheirOwn) {
  Xvfb one;
  Xvfb two;
  ASSERT_TRUE(one.start(64, 48));
  ASSERT_TRUE(two.start(64, 48));
  EXPECT_NE(one.display(), two.display());
  for (const Xvfb* x : {&one, &two}) {
    // The display has the form ":5"; without its colon it gives the socket name X5, which must
    // exist by the time start() returns.
    EXPECT_TRUE(run({"sh", "-c", "[ -S /tmp/.X11-unix/X" + x->display().substr(1) + " ]"})) << x->display();
  }
}

// Whatever a program left running, in a session of its own too, ends with
// it; and everything a test started ends with the test, killed as it may be.
TEST(ProcessDeathTest, NothingOutlivesTheProgramOrTheTest) {
  // In this style the child executes the test binary anew instead of going on from a fork, which
  // matters where threads are already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it finds the parent's
  // folder in the environment.
  constexpr const char* kShared = "VARNHELM_SUPPORT_TEST_KILL_DIR";
  // Stays empty in the child, which works in the parent's folder and must not own it.
  std::optional<ScratchDir> own;
  fs::path base;
  if (const char* shared = std::getenv(kShared)) {
    base = shared;
  } else {
    own.emplace("pkill");
    base = own->path();
    ::setenv(kShared, base.c_str(), 1);
  }
  // The inner shell writes its id to a temporary name and renames it, so the file never appears
  // without its content. The exec keeps that id for the sleep, and setsid takes it out of the
  // caller's session.
  auto escaped = [](const fs::path& file) {
    return "setsid sh -c 'echo $$ > " + (file.string() + ".tmp") + "; mv " + file.string() + ".tmp " +
           file.string() + "; exec sleep 300' &";
  };
  auto gone = [](const fs::path& file) {
    const pid_t pid = std::stoi(trimmed(read_file(file)));
    return eventually([&] {
      // A zombie has ended and only waits to be reaped, so it counts as gone.
      return !alive(pid) || read_file("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos;
    });
  };

  // SIGKILL ends the child without running a destructor, so the orphan's end cannot be the work of
  // Process's own cleanup.
  EXPECT_EXIT(
      {
        Process p({"sh", "-c", escaped(base / "orphan") + " wait"});
        while (!fs::exists(base / "orphan")) std::this_thread::yield();
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  ASSERT_TRUE(fs::exists(base / "orphan"));
  EXPECT_TRUE(gone(base / "orphan"));

  // The shell leaves by itself once the file is there, with the sleep still running behind it.
  // Here run() returning normally, not a kill, has to bring the end.
  ASSERT_TRUE(run({"sh", "-c", escaped(base / "left") + " until [ -e " + (base / "left").string() + " ]; do sleep 0.01; done"}));
  EXPECT_TRUE(gone(base / "left"));
  if (own) ::unsetenv(kShared);
}

TEST(ScopedEnv, RestoresTheValueOrItsAbsence) {
  ::setenv("TEST_SUPPORT_VAR", "before", 1);
  ::unsetenv("TEST_SUPPORT_UNSET");
  {
    ScopedEnv set("TEST_SUPPORT_VAR", "during");
    ScopedEnv unset("TEST_SUPPORT_UNSET", "during");
    EXPECT_STREQ(std::getenv("TEST_SUPPORT_VAR"), "during");
    // An empty value removes the variable. The scopes end in reverse order, so this one puts back
    // "during" and the first then puts back "before".
    ScopedEnv gone("TEST_SUPPORT_VAR", std::nullopt);
    EXPECT_EQ(std::getenv("TEST_SUPPORT_VAR"), nullptr);
  }
  EXPECT_STREQ(std::getenv("TEST_SUPPORT_VAR"), "before");
  EXPECT_EQ(std::getenv("TEST_SUPPORT_UNSET"), nullptr);
}

// Gives each test a fresh folder, a key in it and a client for the current user. The order of the
// members matters: the key is written into dir, and the client takes both, so each must be built
// after what it uses.
class SshPeers : public ::testing::Test {
 protected:
  ScratchDir dir;
  KeyPair key = make_key(dir.path(), "id", "ed25519");
  SshClient client{dir.path(), key, current_user()};
};

TEST_F(SshPeers, TheClientLogsInWithAnAuthorizedKeyAndTheLogTellsSo) {
  ASSERT_FALSE(key.public_line.empty());
  Sshd sshd;
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start()) << sshd.log();
  client.trust(sshd);
  // No local shell sees the arithmetic, so 42 in the output shows that the remote shell ran the
  // command.
  const auto [ok, out] = output_of(dir.path(), client.argv(sshd, {"echo", "in", "$((6*7))"}));
  EXPECT_TRUE(ok) << out << sshd.log();
  EXPECT_EQ(out, "in 42\n");
  EXPECT_TRUE(sshd.wait_for_log("Accepted publickey for " + current_user())) << sshd.log();

  // The wire blob is the one in the public key line: its type string leads.
  const auto blob = sshd.host_key_blob();
  // The blob opens with a four-byte length and then the type; "ssh-ed25519" has 11 characters, so
  // it fills bytes 4 to 14.
  ASSERT_GT(blob.size(), 15u);
  EXPECT_EQ(std::string(blob.begin() + 4, blob.begin() + 15), "ssh-ed25519");

  // A new host key after a restart is no longer the trusted one.
  const std::uint16_t first_port = sshd.port();
  // The running server is left alone here; start() below stops it and launches one that reads the
  // new key.
  sshd.regenerate_host_key();
  ASSERT_TRUE(sshd.start()) << sshd.log();
  EXPECT_NE(sshd.host_key_blob(), blob);
  // The old port must be closed, unless the restarted server happened to be given the same number.
  EXPECT_FALSE(tcp_open(first_port) && first_port != sshd.port());
  client.trust(sshd);
  EXPECT_TRUE(output_of(dir.path(), client.argv(sshd, {"true"})).first);
}

TEST_F(SshPeers, AFrozenServerNoLongerAnswersUntilResumed) {
  Sshd sshd;
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start()) << sshd.log();
  client.trust(sshd);
  sshd.freeze(true);
  // The kernel still accepts the TCP connection for a stopped listener, so the client's one-second
  // limit runs out while it waits for the server's greeting.
  const auto [frozen_ok, frozen_out] =
      output_of(dir.path(), client.argv(sshd, {"-o", "ConnectTimeout=1", "true"}));
  EXPECT_FALSE(frozen_ok);
  EXPECT_NE(frozen_out.find("timed out"), std::string::npos) << frozen_out;
  sshd.freeze(false);
  EXPECT_TRUE(output_of(dir.path(), client.argv(sshd, {"true"})).first) << sshd.log();
}

TEST_F(SshPeers, CertificatesLogInOnlyForTheirPrincipalsAndValidity) {
  UserCa ca(dir.path());
  ASSERT_FALSE(ca.key().public_line.empty());
  Sshd sshd(SshdOptions{.extra = {ca.sshd_line()}});  // no authorized keys at all
  ASSERT_TRUE(sshd.start()) << sshd.log();
  client.trust(sshd);

  struct Case {
    const char* name;
    CertOptions cert;
    bool logs_in;
  };
  // sshd refuses a certificate without principals when the CA is trusted through
  // TrustedUserCAKeys, so the second case must fail. The last one ran out in January 2020.
  const Case cases[] = {
      {"principal", {.identity = "cert-ok", .principals = {current_user()}}, true},
      {"no principals", {.identity = "cert-any"}, false},
      {"other principal", {.identity = "cert-other", .principals = {"somebody-else"}}, false},
      {"expired", {.identity = "cert-old", .validity = "20200101:20200102"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case signs the same key, so its certificate overwrites the one before, and ssh looks
    // for it beside the identity file.
    const auto cert = ca.sign(key, c.cert);
    ASSERT_TRUE(cert) << read_file(dir / "user_ca.log");
    EXPECT_TRUE(fs::exists(*cert));
    const auto [ok, out] = output_of(dir.path(), client.argv(sshd, {"true"}));
    EXPECT_EQ(ok, c.logs_in) << out << sshd.log();
    if (c.logs_in) {
      // The server logs the certificate's identity, which shows that the login came from this
      // certificate.
      EXPECT_TRUE(sshd.wait_for_log("ID " + c.cert.identity)) << sshd.log();
    }
  }
}

TEST_F(SshPeers, AnAgentServesTheKeysAddedToIt) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  // ssh-add finds the agent through this variable. Declared after the agent, it is restored before
  // the agent goes.
  ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().string());
  EXPECT_FALSE(run({"ssh-add", "-l"}));  // no identities yet
  ASSERT_TRUE(agent.add(key));
  const auto [ok, listed] = output_of(dir.path(), {"ssh-add", "-L"});
  EXPECT_TRUE(ok);
  // ssh-add -L prints the whole public line, comment included, so it matches the .pub file's text.
  EXPECT_EQ(trimmed(listed), key.public_line);
}

TEST_F(SshPeers, DropbearLogsInTheTestUserAndStopsWithItsSessions) {
  if (test_user() == nullptr) GTEST_SKIP() << "needs root for the test user";
  // Kept outside the block, to probe the port after the server is destroyed.
  std::uint16_t port = 0;
  {
    Dropbear dropbear;
    ASSERT_TRUE(dropbear.authorize(key.public_line));
    ASSERT_TRUE(dropbear.start()) << dropbear.log();
    port = dropbear.port();
    const auto blob = dropbear.host_key_blob();
    ASSERT_GT(blob.size(), 15u);
    EXPECT_EQ(std::string(blob.begin() + 4, blob.begin() + 15), "ssh-ed25519");
    // Entries for a port other than 22 need the bracketed form, or ssh would not find the key for
    // this server.
    write_file(client.known_hosts(), "[127.0.0.1]:" + std::to_string(port) + " " + dropbear.host_key_line() + "\n");
    const auto [ok, out] = output_of(dir.path(), {"ssh", "-F", client.config().string(), "-o",
                                                  "User=" + test_user()->name, "-p", std::to_string(port),
                                                  "127.0.0.1", "id", "-un"});
    EXPECT_TRUE(ok) << out << dropbear.log();
    // The remote id names the account, which the exit status alone would not show.
    EXPECT_EQ(out, test_user()->name + "\n");
    EXPECT_TRUE(dropbear.wait_for_log("Pubkey auth succeeded for '" + test_user()->name + "'")) << dropbear.log();
  }
  EXPECT_FALSE(tcp_open(port));
}

TEST(SshdChain, EveryHopForwardsToTheNext) {
  // Three servers: hops 0 and 1 form the jump list, and hop 2 is the target.
  SshdChain chain(3);
  ASSERT_TRUE(chain.start()) << chain.hop(0).log();
  ScratchDir dir;
  const auto [ok, out] = output_of(dir.path(), chain.client().argv(chain.target(), {"-J", chain.jump_list(), "echo", "end"}));
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out, "end\n");
  // Stops before the target, which forwards nothing: hop 0 must name hop 1's port in its log, and
  // hop 1 that of hop 2.
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(chain.hop(i).wait_for_log(chain.forwarded(i))) << chain.hop(i).log();
  }
  EXPECT_TRUE(chain.target().wait_for_log("Accepted publickey")) << chain.target().log();
}

}  // namespace
}  // namespace test_support
