// The connection against Dropbear, a server other than the one the rest of
// the suites use: its windows are small and it adjusts them at its own
// sizes, so every transfer leans on the owner loop noticing each change.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "forward_fixture.hpp"
#include "orv_ssh/session.hpp"
#include "orv_ssh/sftp.hpp"

namespace orv_ssh::testing {
namespace {

using session::SshConnection;
using sftp::SftpClient;
namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

constexpr std::size_t kMiB = 1024 * 1024;

// The cast drops the fraction, so 3999.9 ms counts as 3999. The steady clock keeps a change of the
// wall clock from bending the time limits that the tests below check.
Ms since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - t0);
}

// The fixed seed gives the same bytes on every run, so a mismatch can be repeated. Each draw of
// the generator keeps its low eight bits, which means zero bytes, newlines and non-ASCII values
// turn up in the data too.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A Dropbear with the default window and one with a large one, and a folder
// the test user owns for files.
class DropbearPeer : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share both servers, the key and the folder. Without a
  // test user it returns before creating anything, and the null small_ is what SetUp later takes
  // as the sign to skip.
  static void SetUpTestSuite() {
    if (test_user() == nullptr) return;
    small_ = new Dropbear();
    large_ = new Dropbear(DropbearOptions{.receive_window = 4 * kMiB});
    // The key pair is written into the folder of small_, so that server object has to exist first.
    key_ = new KeyPair(make_key(small_->dir(), "id", "ed25519"));
    ASSERT_TRUE(small_->authorize(key_->public_line));
    ASSERT_TRUE(small_->start()) << small_->log();
    ASSERT_TRUE(large_->start()) << large_->log();
    files_ = new TempDir("dropbear-files");
    const passwd* pw = ::getpwnam(test_user()->name.c_str());
    ASSERT_NE(pw, nullptr);
    // The SFTP tests log in as the test user and create files here, which the folder's first
    // owner, the user running the tests, would otherwise keep them from doing.
    ASSERT_EQ(::chown(files_->path().c_str(), pw->pw_uid, pw->pw_gid), 0);
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works after a setup that returned early.
    delete small_;
    delete large_;
    delete key_;
    delete files_;
    small_ = large_ = nullptr;
  }
  void SetUp() override {
    if (small_ == nullptr) GTEST_SKIP() << "needs root for the test user";
  }

  // Logs in to the peer as the test user with the shared key; a parent makes that connection the
  // hop this one runs through. A failure is recorded with EXPECT, since ASSERT can't be used in a
  // function that returns a value, and the caller gets null. Callers therefore have to check the
  // result before using it.
  static std::shared_ptr<SshConnection> open(const Dropbear& peer,
                                             std::shared_ptr<SshConnection> parent = nullptr) {
    auto account = key_account(test_user()->name, *key_);
    auto o = options();
    o.parent = std::move(parent);
    auto opened = connect::open_client(std::move(o), server(peer.port(), test_user()->name), &account,
                                       trusting_env(peer));
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message())) << peer.log();
    return opened ? opened->connection : nullptr;
  }

  // Opens the channel first and then starts the SFTP client on it, which takes the stream over by
  // move. Either step can fail; the test is then marked failed and nullopt comes back, with the
  // reason in the output.
  static std::optional<SftpClient> sftp_on(SshConnection& c) {
    auto stream = c.open_subsystem("sftp", std::chrono::seconds(20));
    EXPECT_TRUE(stream) << (stream ? "" : stream.error().text);
    if (!stream) return std::nullopt;
    auto client = SftpClient::open(std::move(*stream));
    EXPECT_TRUE(client) << (client ? "" : client.error().display());
    if (!client) return std::nullopt;
    return std::move(*client);
  }

  static Dropbear* small_;
  static Dropbear* large_;
  static KeyPair* key_;
  static TempDir* files_;
};
Dropbear* DropbearPeer::small_ = nullptr;
Dropbear* DropbearPeer::large_ = nullptr;
KeyPair* DropbearPeer::key_ = nullptr;
TempDir* DropbearPeer::files_ = nullptr;

// A window adjust that libssh takes in after the channel's writes stopped
// for want of window (while the loop reads or looks for server messages)
// is announced by no later socket event: only the loop can go on writing.
TEST_F(DropbearPeer, CommandInputNeverWaitsOutTheLoopsIdlePoll) {
  const std::string input(kMiB, 'x');
  for (const Dropbear* peer : {small_, large_}) {
    SCOPED_TRACE(peer == small_ ? "default window" : "large window");
    auto c = open(*peer);
    ASSERT_TRUE(c);
    // A stall is a whole second of the loop's idle poll; eight runs take a
    // fraction of that each.
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; ++i) {
      // The remote cat ends when it sees the end of its input, and the echo runs after that.
      // Getting "done" back thus shows that the whole input and its end reached the server.
      auto out = c->exec_run("cat > /dev/null; echo done", input, 100, false);
      ASSERT_TRUE(out) << out.error();
      ASSERT_EQ(out->stdout_bytes, "done\n");
    }
    // The clock starts after the login, and the limit covers the eight runs together: four stalls
    // of a second each would break it, while a single one may still pass.
    EXPECT_LT(since(t0), Ms(4000));
  }
}

TEST_F(DropbearPeer, CommandInputAndOutputKeepEveryByte) {
  auto c = open(*small_);
  ASSERT_TRUE(c);
  // The 17 extra bytes keep the size off any round block, so a short last piece is sent as well.
  // The output limit passed below equals the input size, which checks that output of exactly the
  // limit isn't reported as truncated.
  const std::string input = random_bytes(3 * kMiB + 17, 3);
  auto echoed = c->exec_run("cat", input, input.size(), false);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->exit_code, 0u);
  EXPECT_FALSE(echoed->stdout_truncated);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes of binary,
  // on a mismatch.
  EXPECT_TRUE(echoed->stdout_bytes == input);

  // With the last argument true the command gets a terminal: tty succeeds only on one, and the
  // terminal's output processing turns "\n" into "\r\n".
  auto tty = c->exec_run("tty >/dev/null && echo yes", std::nullopt, 100, true);
  ASSERT_TRUE(tty) << tty.error();
  EXPECT_EQ(tty->stdout_bytes, "yes\r\n");
}

TEST_F(DropbearPeer, SftpUploadsAndDownloadsByteForByte) {
  auto c = open(*small_);
  ASSERT_TRUE(c);
  auto s = sftp_on(*c);
  ASSERT_TRUE(s);
  const std::string content = random_bytes(8 * kMiB + 12345, 11);
  const std::string remote = (files_->path() / "up.bin").string();
  // Every round writes the same path, so the first creates the file and the later two must replace
  // content that is already there.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto t0 = std::chrono::steady_clock::now();
    auto w = s->create_write(remote, sftp::kCreat | sftp::kTrunc, {});
    ASSERT_TRUE(w) << w.error().display();
    for (std::size_t at = 0; at < content.size(); at += kMiB) {
      // substr shortens the last piece: eight writes carry 1 MiB each and the ninth, at offset
      // 8388608, carries the remaining 12345 bytes.
      ASSERT_TRUE(w->write(std::string_view(content).substr(at, kMiB)));
    }
    ASSERT_TRUE(w->close());
    // The server runs on this machine, so the file is read straight from disk. This checks the
    // upload without relying on the download that follows.
    EXPECT_TRUE(test_support::read_file(remote) == content);

    auto r = s->open_read(remote);
    ASSERT_TRUE(r);
    std::string back;
    for (;;) {
      auto chunk = r->read();
      ASSERT_TRUE(chunk) << chunk.error().display();
      // An empty chunk marks the end of the file; an error arrives as a failed result instead and
      // is caught by the assertion above.
      if (chunk->empty()) break;
      back += *chunk;
    }
    ASSERT_TRUE(r->close());
    EXPECT_TRUE(back == content);
    EXPECT_LT(since(t0), Ms(3000));
  }
}

TEST_F(DropbearPeer, LocalForwardRelaysBothWays) {
  // With this address socat writes what it receives into a pipe and reads it back, so the target
  // echoes every byte.
  SocatTarget echo("PIPE");
  ASSERT_TRUE(echo.ready());
  NetContext net;
  forward::ConnectionWriter cell{open(*small_)};
  auto observer = std::make_shared<RecordingObserver>();
  forward::LocalListener::Params p;
  p.bind_host = "127.0.0.1";
  p.target = forward::Target{"127.0.0.1", echo.port()};
  p.connection = cell.reader();
  p.observer = observer;
  p.counters = std::make_shared<forward::Counters>();
  auto l = forward::LocalListener::start(net.io, std::move(p));
  ASSERT_TRUE(l) << l.error().text;
  const std::string payload = random_bytes(2 * kMiB, 5);
  RawClient client((*l)->port());
  ASSERT_TRUE(client.connected());
  // Sending and reading have to overlap. The echo comes back while the payload is still going out,
  // and if nobody read it the buffers along the way could fill and leave send blocked for good.
  std::thread writer([&] { client.send(payload); });
  const std::string back = client.read(payload.size());
  writer.join();
  EXPECT_TRUE(back == payload);
  // The report may come in after the last byte has been read, so the test waits for it before it
  // looks at the first entry.
  ASSERT_TRUE(observer->wait_reports(1));
  EXPECT_TRUE(observer->reports()[0].ok);
  (*l)->stop();
}

// One hop through Dropbear to sshd, and one through sshd to Dropbear.
TEST_F(DropbearPeer, JumpHopsEitherWay) {
  Sshd sshd;
  KeyPair own = make_key(sshd.dir(), "own", "ed25519");
  sshd.authorize(own.public_line);
  ASSERT_TRUE(sshd.start()) << sshd.log();
  auto own_account = key_account(current_user(), own);
  auto to_sshd = [&](std::shared_ptr<SshConnection> parent) -> std::shared_ptr<SshConnection> {
    auto o = options("to-sshd");
    o.parent = std::move(parent);
    auto opened = connect::open_client(std::move(o), server(sshd.port(), current_user()), &own_account,
                                       trusting_env(sshd));
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    return opened ? opened->connection : nullptr;
  };

  // The same data is echoed over both routes, so Dropbear handles it once as the middle hop,
  // passing on a connection it can't read, and once as the far end that runs the command.
  const std::string input = random_bytes(2 * kMiB, 9);
  auto via_dropbear = open(*small_);
  ASSERT_TRUE(via_dropbear);
  auto far_sshd = to_sshd(via_dropbear);
  ASSERT_TRUE(far_sshd);
  auto via_sshd = to_sshd(nullptr);
  ASSERT_TRUE(via_sshd);
  // The connection through sshd is passed as parent, so Dropbear is reached from the sshd side and
  // not directly.
  auto far_dropbear = open(*small_, via_sshd);
  ASSERT_TRUE(far_dropbear);
  for (const auto& [name, far] : {std::pair{"through Dropbear to sshd", far_sshd},
                                  std::pair{"through sshd to Dropbear", far_dropbear}}) {
    SCOPED_TRACE(name);
    auto out = far->exec_run("cat", input, input.size(), false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->stdout_bytes == input);
  }
}

}  // namespace
}  // namespace orv_ssh::testing
