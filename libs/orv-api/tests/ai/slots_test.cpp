// The connection slots shared by agent runs and MCP tool calls, and the
// stream emitter of one request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "orv_api/ai/emitter.hpp"
#include "orv_api/ai/slots.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using orv_api::ai::slots::ConnSlots;
using orv_api::ai::slots::SlotGuard;

TEST(AiConnSlots, WaitersTakeTurnsInTheOrderTheyAsked) {
  auto slots = ConnSlots::create();
  int asked = 0;
  auto first = slots->acquire("s1", [&] {
    ++asked;
    return true;  // a free slot is taken all the same
  });
  ASSERT_TRUE(first);
  EXPECT_EQ(asked, 0);
  auto other = slots->acquire("s2", [] { return true; });  // another key never waits
  EXPECT_TRUE(other);

  std::mutex mu;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  std::atomic<int> waiting{0};
  for (int i = 0; i < 3; ++i) {
    // Each one joins the line only once the one before it is in it.
    ASSERT_TRUE(test_support::eventually([&] { return waiting.load() == i; }));
    waiters.emplace_back([&, i] {
      // Asked only while waiting: this one is in the line now.
      auto guard = slots->acquire("s1", [&] {
        waiting.store(std::max(waiting.load(), i + 1));
        return false;
      });
      std::lock_guard lock(mu);
      order.push_back(i);
    });
  }
  ASSERT_TRUE(test_support::eventually([&] { return waiting.load() == 3; }));
  first.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  other.reset();
  EXPECT_EQ(slots->lines(), 0u);
}

TEST(AiConnSlots, AStoppedWaiterLeavesTheLine) {
  auto slots = ConnSlots::create();
  auto held = slots->acquire("s1", [] { return false; });
  std::atomic<bool> stop{false};
  std::atomic<bool> gave_up{false};
  std::thread waiter([&] {
    auto none = slots->acquire("s1", [&] { return stop.load(); });
    gave_up = !none.has_value();
  });
  std::this_thread::yield();
  const auto t0 = std::chrono::steady_clock::now();
  stop = true;
  waiter.join();
  EXPECT_TRUE(gave_up);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  held.reset();
  EXPECT_EQ(slots->lines(), 0u);

  // The only waiter of a free key that stops leaves no line behind either.
  auto a = slots->acquire("s3", [] { return false; });
  std::thread b([&] { EXPECT_FALSE(slots->acquire("s3", [] { return true; })); });
  b.join();
  a.reset();
  EXPECT_EQ(slots->lines(), 0u);
}

TEST(AiConnSlots, AWaiterIsToldOnceThatTheSlotIsTaken) {
  auto slots = ConnSlots::create();
  int told_free = 0;
  auto held = slots->acquire("s1", [] { return false; }, [&] { ++told_free; });
  ASSERT_TRUE(held);
  EXPECT_EQ(told_free, 0);
  std::atomic<int> told{0};
  std::atomic<bool> got{false};
  std::thread waiter([&] { got = slots->acquire("s1", [] { return false; }, [&] { ++told; }).has_value(); });
  ASSERT_TRUE(test_support::eventually([&] { return told.load() == 1; }));
  held.reset();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(told.load(), 1);
}

TEST(AiEmitter, ChunksMergeByKindAndNeverOvertakeEvents) {
  auto sink = std::make_shared<apitest::MemorySink>();
  orv_api::ai::run::Emitter emitter(sink, "w2", "rq_1", "c1");
  emitter.push(false, "a");
  emitter.push(false, "b");
  emitter.push(true, "t");
  emitter.push(false, "c");
  emitter.flush_due();  // not 50 ms yet
  EXPECT_TRUE(sink->events().empty());
  emitter.event("done", orv_core::Json{{"status", "ok"}});
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 4u);
  const char* kinds[] = {"text", "thinking", "text", "done"};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].window, "w2");
    EXPECT_EQ(events[i].name, "ai:stream");
    const auto& e = events[i].args.at(0);
    EXPECT_EQ(e["seq"], i);
    EXPECT_EQ(e["kind"], kinds[i]);
    EXPECT_EQ(e["requestId"], "rq_1");
  }
  EXPECT_EQ(events[0].args[0]["text"], "ab");
  EXPECT_EQ(events[3].args[0].dump(), R"({"requestId":"rq_1","conversationId":"c1","seq":3,"kind":"done","status":"ok"})");

  emitter.push(false, "late");
  ASSERT_TRUE(test_support::eventually([&] {
    emitter.flush_due();
    return sink->events().size() == 5;
  }));
  EXPECT_EQ(sink->events().back().args[0]["seq"], 4);
}

}  // namespace
