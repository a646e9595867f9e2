/*
 * Tests the time limit of a connection attempt and the audit record of a cancelled one. The first
 * three tests move a fake clock by hand, so a minute of waiting costs no real time; the fourth
 * runs on the real clock. The CancelGuard test logs into an in-memory sink and reads back what was
 * written when the guard went out of scope.
 */
#include "orv_ssh/budget.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orv_ssh::budget {
namespace {

using namespace std::chrono_literals;

// The function from now() reads t through `this`, so a budget that holds it sees each change of t
// at once. The clock must therefore outlive the budget and stay at its address.
struct FakeClock {
  Clock::time_point t = Clock::time_point() + 1000h;
  Now now() {
    return [this] { return t; };
  }
};

struct Event {
  orv_core::audit::Level level;
  std::string name;
  orv_core::audit::AuditFields fields;
};

// Has no lock, so log() and the reads of events must stay on one thread.
struct RecordingAudit : orv_core::audit::Audit {
  std::vector<Event> events;
  void log(orv_core::audit::Level level, std::string_view event,
           orv_core::audit::AuditFields fields) override {
    events.push_back({level, std::string(event), std::move(fields)});
  }
};

TEST(Budget, QuestionTimeDoesNotCount) {
  FakeClock clock;
  auto budget = Budget::create(10s, clock.now());
  clock.t += 2s;
  {
    auto guard = Budget::open_question(budget);
    clock.t += 60s;
    // While the question is open the loop only looks again every 200 ms.
    EXPECT_EQ(budget->next_wait(), Clock::duration(kQuestionPoll));
  }
  // The limit of 10 s plus the 60 s the question was open gives 70 s after the start. The clock
  // stands at 62 s, which leaves 8 s.
  EXPECT_EQ(budget->deadline(), budget->started() + 70s);
  EXPECT_EQ(budget->next_wait(), Clock::duration(8s));  // the rest of the limit
}

TEST(Budget, OverlappingQuestionsFormOnePeriod) {
  FakeClock clock;
  auto budget = Budget::create(10s, clock.now());
  // Held in an optional so that reset() can end the first question while the second, in the inner
  // scope, is still open.
  auto first = std::make_optional(Budget::open_question(budget));
  clock.t += 5s;
  {
    auto second = Budget::open_question(budget);
    clock.t += 5s;
    first.reset();  // the first ends while the second is open
    EXPECT_EQ(budget->open_questions(), 1u);
    clock.t += 5s;
  }
  EXPECT_EQ(budget->open_questions(), 0u);
  // The first question covers 0 to 10 s and the second 5 to 15 s. Added up they would be 20 s, but
  // as one period they are 15 s, so the deadline is 10 + 15 = 25 s.
  EXPECT_EQ(budget->deadline(), budget->started() + 25s);
}

TEST(Budget, WithinRunsUntilTheAttemptFinishesOrTheBudgetExpires) {
  // An attempt that needs `needed` of network time and first waits 60 s for
  // the user; the limit is 10 s.
  const auto run = [](Clock::duration needed) {
    FakeClock clock;
    auto budget = Budget::create(10s, clock.now());
    Clock::duration network{};
    bool asked = false;
    // The first call only asks the user and returns false, so within() has to come round again
    // with the 60 s credited. After that, needs of 4 s and 9 s fit into the 10 s limit, while 12 s
    // stops after 10 s of network time.
    return budget->within([&](Clock::duration wait) {
      if (!asked) {
        asked = true;
        Budget::prompt(budget, [&] {
          clock.t += 60s;
          return 0;
        });
        return false;
      }
      const Clock::duration step = std::min(wait, needed - network);
      clock.t += step;
      network += step;
      return network >= needed;
    });
  };
  EXPECT_TRUE(run(4s));
  EXPECT_TRUE(run(9s));
  EXPECT_FALSE(run(12s));
}

TEST(Budget, RealClockExpiresOnItsOwn) {
  // The deadline counts from the budget's creation.
  const auto start = Clock::now();
  auto budget = Budget::create(20ms);
  EXPECT_FALSE(budget->within([](Clock::duration wait) {
    // Sleeps through the whole wait it is given and never reports success, so only the deadline
    // can end within().
    std::this_thread::sleep_for(wait);
    return false;
  }));
  EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(CancelGuard, WritesOneCancellationOnlyWhenArmed) {
  RecordingAudit audit;
  audit_fields::AuditBase base;
  base.conn_id = "c9";
  base.duplicate_of = "c1";
  {
    // Left armed, so the end of this scope writes the cancellation.
    CancelGuard guard(base, [&]() -> orv_core::audit::Audit& { return audit; },
                      records::Purpose::Tunnel, "agent", Clock::now());
  }
  ASSERT_EQ(audit.events.size(), 1u);
  const Event& e = audit.events[0];
  EXPECT_EQ(e.name, "ssh.connect.cancel");
  EXPECT_EQ(e.level, orv_core::audit::Level::Info);
  EXPECT_EQ(e.fields.conn_id, "c9");
  std::vector<std::string> keys;
  for (const auto& item : e.fields.detail->items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"purpose", "method", "reason", "reasonKey", "durationMs", "duplicateOf"}));
  EXPECT_EQ((*e.fields.detail)["purpose"], "tunnel");
  EXPECT_EQ((*e.fields.detail)["reason"], orv_i18n::Msg("be.ssh.connect.cancelled").render_in("ko"));

  {
    CancelGuard guard(base, [&]() -> orv_core::audit::Audit& { return audit; },
                      records::Purpose::Shell, "key", Clock::now());
    guard.disarm();
  }
  EXPECT_EQ(audit.events.size(), 1u);
}

}  // namespace
}  // namespace orv_ssh::budget
