// Bulk data through exec channels: large inputs, and both directions at once
// through the socket relays of a jump chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>

#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"
#include "test_support/wait.hpp"

namespace orv_ssh::testing {
namespace {

using session::ChannelMsg;
using session::SshConnection;

constexpr std::size_t kMiB = 1024 * 1024;

// One sshd for the suite; a jump chain hops through that same server.
class Throughput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new Sshd();
    key_ = new KeyPair(make_key(sshd_->dir(), "id", "ed25519"));
    sshd_->authorize(key_->public_line);
    ASSERT_TRUE(sshd_->start()) << sshd_->log();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete key_;
  }

  // The server reached through `hops` jump hosts; the result holds the hops.
  std::shared_ptr<SshConnection> open(int hops = 0) {
    auto env = trusting_env(*sshd_);
    auto account = key_account(current_user(), *key_);
    std::shared_ptr<SshConnection> parent;
    for (int i = 0; i <= hops; ++i) {
      auto o = options("hop" + std::to_string(i));
      o.parent = parent;
      auto opened = connect::open_client(std::move(o), server(sshd_->port(), current_user()), &account, env);
      EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
      if (!opened) return nullptr;
      if (parent) opened->connection->set_parent("hop" + std::to_string(i - 1), parent);
      parent = opened->connection;
    }
    return parent;
  }

  static Sshd* sshd_;
  static KeyPair* key_;
};
Sshd* Throughput::sshd_ = nullptr;
KeyPair* Throughput::key_ = nullptr;

// Every 8-byte block spells its own offset, so a lost, repeated or reordered
// piece shows at the first offset that differs.
std::string numbered(std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(size, '\n');
  for (std::size_t at = 0, block = 0; at < size; at += 8, ++block) {
    for (std::size_t i = 0; i < 7 && at + i < size; ++i) s[at + i] = kHex[(block >> (4 * (6 - i))) & 0xf];
  }
  return s;
}

std::size_t first_difference(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

TEST_F(Throughput, LargeInputReachesTheCommandWhole) {
  auto c = open();
  ASSERT_TRUE(c);
  constexpr std::size_t kSize = 128 * kMiB;
  auto out = c->exec_run("wc -c", numbered(kSize), 64, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0u);
  EXPECT_EQ(std::strtoull(out->stdout_bytes.c_str(), nullptr, 10), kSize) << out->stdout_bytes;
}

// A command that stops reading for a while, past the time a held-back upload
// waits for the server's next adjust, still gets all of its input, in order.
TEST_F(Throughput, InputPausedByTheCommandArrivesWhole) {
  auto c = open();
  ASSERT_TRUE(c);
  constexpr std::size_t kSize = 32 * kMiB;
  auto out = c->exec_run("(dd bs=1M count=8 iflag=fullblock status=none; sleep 0.3; cat) | sha256sum", numbered(kSize),
                         128, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0u);
  auto sum = c->exec_run("sha256sum", numbered(kSize), 128, false);
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(out->stdout_bytes, sum->stdout_bytes);
}

// The input is sent from the caller's bytes: a call that ends before the
// command has read them all (the command exits, or the caller stops) leaves
// nothing that reads them afterwards, and the connection goes on working.
TEST_F(Throughput, UnreadInputIsLetGoWhenTheCallEnds) {
  auto c = open();
  ASSERT_TRUE(c);
  TempDir dir("unread-input");
  const auto started = dir.path() / "started";
  for (const bool stop_early : {false, true}) {
    SCOPED_TRACE(stop_early ? "stopped by the caller" : "the command exits");
    std::string input = numbered(64 * kMiB);
    std::stop_source stop;
    std::jthread stopper;
    std::string command = "head -c 8";
    if (stop_early) {
      command = "touch '" + started.string() + "'; sleep 60";
      stopper = std::jthread([&] {
        if (test_support::eventually([&] { return std::filesystem::exists(started); })) stop.request_stop();
      });
    }
    auto out = c->exec_run(command, input, 64, false, stop.get_token());
    if (stop_early) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), "cancelled");
    } else {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->stdout_bytes, "0000000\n");
    }
    // Overwritten and freed at once: a late read would send these bytes.
    input.assign(input.size(), 'x');
    input = std::string();
    auto next = c->exec_run("cat", std::string("after"), 64, false);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->stdout_bytes, "after");
  }
}

// Input written in pieces of uneven sizes comes back from `cat` in order, while
// output and input share the channel's windows and each relay's buffers.
TEST_F(Throughput, EchoKeepsOrderDirectAndThroughJumpHosts) {
  for (const int hops : {0, 2}) {
    SCOPED_TRACE("jump hosts: " + std::to_string(hops));
    auto c = open(hops);
    ASSERT_TRUE(c);
    auto channel = c->open_channel();
    ASSERT_TRUE(channel) << channel.error().text;
    channel->request_exec("cat");

    const std::string input = numbered(32 * kMiB);
    // 1 byte up to past the channel's chunk and the relay's buffer.
    constexpr std::size_t kPieces[] = {1, 7, 4096, 32767, 32768, 32769, 100000, 300000, 1 * kMiB};
    std::size_t at = 0;
    for (std::size_t i = 0; at < input.size(); ++i) {
      const std::size_t n = std::min(kPieces[i % std::size(kPieces)], input.size() - at);
      channel->write(input.substr(at, n));
      at += n;
    }
    channel->send_eof();

    std::string output;
    output.reserve(input.size());
    std::optional<std::uint32_t> status;
    while (auto m = channel->next()) {
      if (m->kind == ChannelMsg::Kind::Data) output += m->bytes;
      if (m->kind == ChannelMsg::Kind::ExitStatus) status = m->status;
      if (m->kind == ChannelMsg::Kind::Close) break;
    }
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(output.size(), input.size());
    EXPECT_TRUE(output == input) << "first difference at " << first_difference(output, input);
  }
}

// A writer feeding a stream waits for the queue to fall between pieces: its
// input arrives whole and in order, and once the command has gone the wait
// lets it go instead of holding it, or taking on more, for ever.
TEST_F(Throughput, ABoundedWriterStreamsInOrderAndIsLetGoWhenTheCommandEnds) {
  auto c = open();
  ASSERT_TRUE(c);
  const std::string input = numbered(32 * kMiB);
  {
    auto channel = c->open_channel();
    ASSERT_TRUE(channel) << channel.error().text;
    channel->request_exec("cat");
    for (std::size_t at = 0; at < input.size(); at += 300000) {
      ASSERT_TRUE(channel->wait_queued(kMiB));
      channel->write(input.substr(at, 300000));
    }
    channel->send_eof();
    std::string output;
    while (auto m = channel->next()) {
      if (m->kind == ChannelMsg::Kind::Data) output += m->bytes;
      if (m->kind == ChannelMsg::Kind::Close) break;
    }
    ASSERT_EQ(output.size(), input.size());
    EXPECT_TRUE(output == input) << "first difference at " << first_difference(output, input);
  }
  auto channel = c->open_channel();
  ASSERT_TRUE(channel) << channel.error().text;
  channel->request_exec("head -c 8");
  // Unbounded, the loop would queue all of it at once.
  constexpr std::size_t kCap = 256;
  std::size_t pieces = 0;
  while (pieces < kCap && channel->wait_queued(kMiB)) {
    channel->write(std::string(kMiB, 'x'));
    ++pieces;
  }
  EXPECT_LT(pieces, kCap);
  auto next = c->exec_run("cat", std::string("after"), 64, false);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->stdout_bytes, "after");
}

// Across a long link a bulk transfer goes only as fast as the bytes the
// server may send ahead of what the client has read. A subsystem writes
// 16 MiB in 64 KiB blocks, counting each one its pipe took, to a client that
// reads none: it gets several MiB out, where libssh's own 1.25 MB window
// (with the buffers on the way) lets about 1.3 MiB through.
TEST(ThroughputWindow, ASubsystemLetsTheServerSendFarAhead) {
  TempDir dir("wide-window");
  const auto count = dir / "count";
  test_support::write_file(dir / "emit.sh", "i=0\n"
                                            "while [ $i -lt 256 ]; do\n"
                                            "  head -c 65536 /dev/zero || exit 1\n"
                                            "  i=$((i+1))\n"
                                            "  echo $i > " + count.string() + ".new && mv " + count.string() +
                                                ".new " + count.string() + "\n"
                                            "done\n");
  Sshd sshd(SshdOptions{.sftp_subsystem = "/bin/sh " + (dir / "emit.sh").string()});
  KeyPair key = make_key(dir.path(), "id", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start()) << sshd.log();
  auto account = key_account(current_user(), key);
  auto opened = connect::open_client(options(), server(sshd.port(), current_user()), &account, trusting_env(sshd));
  ASSERT_TRUE(opened) << opened.error().message();
  auto stream = opened->connection->open_subsystem("sftp", std::chrono::seconds(20));
  ASSERT_TRUE(stream) << stream.error().text;

  const auto blocks = [&] { return std::atoi(test_support::read_file(count).c_str()); };
  EXPECT_TRUE(test_support::eventually([&] { return blocks() * 65536 >= 3 * 1024 * 1024; }))
      << blocks() << " blocks of 64 KiB sent";
}

}  // namespace
}  // namespace orv_ssh::testing
