/*
 * Checks how forwarded agent traffic is counted and limited. The first test feeds framed agent
 * messages to a FrameCounter, cut at awkward places, and compares its running total of sign
 * requests. The others open channels on an AgentBridge aimed at an agent socket: the bridge must
 * be armed before it accepts, keeps at most sixteen channels live, and hands out its totals once
 * through take_report().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orv_ssh/agent.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

using namespace std::string_literals;
using agent::AgentBridge;
using agent::FrameCounter;

// The length goes in front as four big-endian bytes, as the agent protocol frames its messages: a
// body of 3 bytes starts with 00 00 00 03.
std::string frame(std::string_view body) {
  const auto n = static_cast<std::uint32_t>(body.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         std::string(body);
}

TEST(AgentFrameCounter, CountsSignRequestsAcrossReads) {
  const std::string sign = frame("\x0d" "keyblob-and-data"s);
  const std::string list = frame("\x0b");
  struct Case {
    std::string name;
    std::vector<std::string> reads;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"header in two reads, type in a third", {sign.substr(0, 2), sign.substr(2, 2), sign.substr(4, 1), sign.substr(5)}, 1},
      {"two in one read", {sign + sign}, 2},
      {"identities request", {list}, 0},
      {"type byte inside a payload", {frame("\x0b\x0d\x0d"), frame("\x0c" "\x0d")}, 0},
      {"zero-length frame skipped", {std::string(4, '\0') + sign}, 1},
      {"zero-length frame at the end", {sign + std::string(4, '\0'), list}, 1},
      {"payload split over reads", {sign.substr(0, 9), sign.substr(9) + list + sign}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameCounter counter;
    std::uint64_t last = 0;
    // feed() returns the total so far, not what this read added, so the last result alone is
    // compared.
    for (const auto& r : c.reads) last = counter.feed(r);
    EXPECT_EQ(last, c.count);
    // The same bytes one at a time.
    FrameCounter bytewise;
    std::string all;
    for (const auto& r : c.reads) all += r;
    // Single bytes cut the stream at every possible place, so the total must not depend on how
    // reads fall.
    for (char ch : all) last = bytewise.feed(std::string_view(&ch, 1));
    EXPECT_EQ(last, c.count);
  }
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(running_.start()); }
  std::vector<agent::Target> live_agent() const {
    return {{agent::Target::Kind::Path, running_.socket().string()}};
  }
  const plan::AgentSource auto_{plan::AgentSourceName::Auto};
  Agent running_;
};

TEST_F(Bridge, RefusesUntilArmedThenServesSixteenAtATime) {
  AgentBridge bridge(auto_, live_agent());
  EXPECT_FALSE(bridge.accept_channel());
  EXPECT_EQ(bridge.live(), 0u);
  // The result tells whether the bridge was armed before the call: false the first time, true the
  // second.
  EXPECT_FALSE(bridge.arm());
  EXPECT_TRUE(bridge.arm());
  EXPECT_TRUE(bridge.is_armed());

  std::vector<agent::AgentStream> open;
  for (int i = 0; i < 16; ++i) {
    auto s = bridge.accept_channel();
    ASSERT_TRUE(s) << i;
    EXPECT_EQ(s->label(), running_.socket().string());
    open.push_back(*std::move(s));
  }
  EXPECT_FALSE(bridge.accept_channel());
  EXPECT_EQ(bridge.live(), 16u);
  // The sixteen streams in `open` are still held here; it is this call that frees a place, not the
  // end of a stream.
  bridge.channel_ended();
  EXPECT_TRUE(bridge.accept_channel());
  // 16 + 1 accepted: channels() never goes down, and the refused opens are not in it.
  EXPECT_EQ(bridge.channels(), 17u);
}

TEST_F(Bridge, ConcurrentOpensNeverPassTheLimit) {
  AgentBridge bridge(auto_, live_agent());
  bridge.arm();
  std::atomic<int> accepted{0};
  {
    // The inner block joins all forty threads before the counts are read. Each accepted stream is
    // dropped at once, but its place stays taken because no thread calls channel_ended(), so
    // exactly 16 get through.
    std::vector<std::jthread> openers;
    for (int i = 0; i < 40; ++i) {
      openers.emplace_back([&] {
        if (bridge.accept_channel()) ++accepted;
      });
    }
  }
  EXPECT_EQ(accepted.load(), 16);
  EXPECT_EQ(bridge.live(), 16u);
  EXPECT_EQ(bridge.channels(), 16u);
}

TEST_F(Bridge, UnreachableAgentRefusesAndCountsNothing) {
  TempDir dir;
  AgentBridge bridge(auto_, {{agent::Target::Kind::Path, (dir.path() / "gone.sock").string()}});
  bridge.arm();
  EXPECT_FALSE(bridge.accept_channel());
  EXPECT_FALSE(bridge.accept_channel());
  EXPECT_EQ(bridge.channels(), 0u);
  // A failed connection must leave no place taken, or repeated failures would use up the limit.
  EXPECT_EQ(bridge.live(), 0u);
}

TEST_F(Bridge, ReportsOnceAndOnlyWhenArmed) {
  AgentBridge never(auto_, live_agent());
  EXPECT_EQ(never.take_report(), std::nullopt);

  AgentBridge bridge(auto_, live_agent());
  EXPECT_EQ(bridge.take_report(), std::nullopt);  // not armed: nothing taken
  bridge.arm();
  FrameCounter counter;
  // The literal is split because a hex escape swallows every hex digit after it, and `a` is one.
  bridge.server_bytes(counter, frame("\x0d" "a"s) + frame("\x0b"));
  // These four bytes are the header alone; the type byte comes with the next read, so the counter
  // has to remember where it is.
  bridge.server_bytes(counter, frame("\x0d" "b"s).substr(0, 4));
  bridge.server_bytes(counter, "\x0d" "b"s);
  ASSERT_TRUE(bridge.accept_channel());
  // One channel and two sign requests; the identities request is not counted.
  EXPECT_EQ(bridge.take_report(), (AgentBridge::Report{1, 2}));
  EXPECT_EQ(bridge.take_report(), std::nullopt);
  // Reported bridges still serve.
  EXPECT_TRUE(bridge.accept_channel());
}

}  // namespace
}  // namespace orv_ssh::testing
