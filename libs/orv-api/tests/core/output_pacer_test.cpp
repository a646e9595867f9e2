// The pacing of terminal output across the terminals of one window: the
// shared budget, turns in asking order, a keystroke's lead, and what lets a
// waiting pump go on.
#include "orv_api/output_pacer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "test_support/wait.hpp"

namespace {

using orv_api::OutputPacer;
using namespace std::chrono_literals;

const auto kLater = [] { return OutputPacer::Clock::now() + 60s; };

class Pacing : public ::testing::Test {
 protected:
  // A pump of `session` asking for `units` in window "w"; its name is
  // recorded once it may send.
  std::future<void> ask(const std::string& session, std::uint64_t units, const std::string& name,
                        std::string window = "w") {
    const std::size_t before = pacer.waiting(window);
    auto f = std::async(std::launch::async, [=, this] {
      pacer.acquire(window, session, units, kLater());
      std::lock_guard lock(mu);
      order.push_back(name);
    });
    // Queued before the next one asks, so that the asking order is known.
    EXPECT_TRUE(test_support::eventually([&] {
      return pacer.waiting(window) > before || f.wait_for(0s) == std::future_status::ready;
    }));
    return f;
  }
  std::vector<std::string> sent() {
    std::lock_guard lock(mu);
    return order;
  }

  OutputPacer pacer{100, 60s};
  std::mutex mu;
  std::vector<std::string> order;
};

TEST_F(Pacing, WaitingTerminalsTakeTurnsWhileTheWindowIsBelowItsBudget) {
  // Below the budget a batch goes, and may take the window past it.
  pacer.acquire("w", "a", 60, kLater());
  pacer.acquire("w", "a", 60, kLater());
  EXPECT_EQ(pacer.outstanding("w"), 120u);
  auto b = ask("b", 60, "b");
  auto c = ask("c", 10, "c");
  EXPECT_EQ(pacer.waiting("w"), 2u);
  // Another window has a budget of its own.
  pacer.acquire("v", "d", 100, kLater());
  EXPECT_EQ(pacer.outstanding("v"), 100u);

  pacer.release("w", "a", 20);  // at the budget: nobody goes yet
  EXPECT_TRUE(sent().empty());
  pacer.release("w", "a", 1);
  b.get();
  // b took the window to 159: c, which asked after b, waits on.
  EXPECT_EQ(pacer.outstanding("w"), 159u);
  EXPECT_EQ(sent(), (std::vector<std::string>{"b"}));
  // Units of another session or window are not a's to give back; more than
  // a has gives back what it has.
  pacer.release("w", "x", 100);
  pacer.release("v", "a", 100);
  EXPECT_EQ(pacer.outstanding("w"), 159u);
  pacer.release("w", "a", 500);
  c.get();
  EXPECT_EQ(sent(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(pacer.outstanding("w"), 70u);
}

TEST_F(Pacing, AKeystrokeLetsItsTerminalsNextBatchGoFirst) {
  pacer.acquire("w", "busy", 100, kLater());
  auto other = ask("other", 100, "other");
  pacer.typed("typed");
  // The echo goes at once, past the full budget and the waiting pump.
  pacer.acquire("w", "typed", 5, kLater());
  EXPECT_EQ(pacer.outstanding("w"), 105u);
  // The lead was for one batch: the next one waits its turn.
  auto again = ask("typed", 5, "typed again");
  pacer.release("w", "busy", 100);
  other.get();
  pacer.release("w", "other", 100);
  again.get();
  EXPECT_EQ(sent(), (std::vector<std::string>{"other", "typed again"}));

  // A keystroke while its pump waits lets that pump go.
  pacer.acquire("w", "busy", 100, kLater());
  auto waiter = ask("other", 100, "other waited");
  pacer.typed("other");
  waiter.get();
}

TEST_F(Pacing, AForgottenSessionGivesBackItsUnitsAndItsPumpGoesOn) {
  pacer.acquire("w", "gone", 100, kLater());
  auto waiter = ask("gone", 100, "gone");
  auto next = ask("next", 60, "next");
  pacer.forget("gone");
  // Forgotten while waiting, it goes on; the units it took then count
  // until they are acknowledged.
  waiter.get();
  EXPECT_EQ(pacer.outstanding("w"), 100u);
  pacer.release("w", "gone", 100);
  next.get();
  EXPECT_EQ(sent(), (std::vector<std::string>{"gone", "next"}));
  EXPECT_EQ(pacer.outstanding("w"), 60u);
}

TEST_F(Pacing, APageThatStopsAcknowledgingHoldsAPumpOnlyUntilTheDeadline) {
  pacer.acquire("w", "a", 100, kLater());
  pacer.acquire("w", "b", 10, OutputPacer::Clock::now() + 20ms);
  EXPECT_EQ(pacer.outstanding("w"), 110u);
  EXPECT_EQ(pacer.waiting("w"), 0u);
}

}  // namespace
