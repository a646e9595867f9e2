/*
 * Exercises a ticket store from issue through answer to use, with time driven by hand so that
 * deadlines can be crossed without waiting. Each test gets a fresh store and clock from the
 * fixture, issues tickets against a binding of session, server and digest, then answers them with
 * resolve and spends them with consume or is_pre_approved. A Confirm or TypeName ticket has to be
 * resolved before it can be spent, while an Allow ticket can be consumed at once. Moving the clock
 * affects the tickets already issued, so the order of the advances matters within a test.
 */
#include "orv_guard/ticket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orv_guard::ticket {
namespace {

using model::Action;

// The time is atomic because the racing test calls the store, and through it possibly this clock,
// from several threads.
class FakeClock : public Clock {
 public:
  std::uint64_t now_ms() const override { return now.load(); }
  std::atomic<std::uint64_t> now{1'000'000};
};

// Digests differ in their first byte alone, so digest(1) and digest(2) are unequal and equal
// arguments give equal digests.
model::Digest digest(std::uint8_t b) {
  model::Digest d{};
  d[0] = b;
  return d;
}

class Tickets : public ::testing::Test {
 protected:
  // Declared before the store, whose initialiser reads it; members are initialised in declaration
  // order.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  TicketStore store{clock};

  Binding terminal(std::uint8_t cmd = 1) {
    Binding b;
    b.session = "s1";
    b.server_id = "srv";
    b.digest = digest(cmd);
    // The repeated digest is deliberate: 7 may be admitted twice and 8 once.
    b.covered = {digest(7), digest(7), digest(8)};
    return b;
  }
  void advance(std::uint64_t ms) { clock->now += ms; }
};

TEST_F(Tickets, AnswersMustComeInTime) {
  TicketMeta meta;
  meta.server_name = "db-1";
  const std::string early = store.issue(terminal(), Action::Confirm, std::nullopt, meta);
  const std::string late = store.issue(terminal(), Action::Confirm, std::nullopt, {});
  EXPECT_EQ(store.expires_at(early), clock->now + kAnswerMs);
  advance(299'000);
  EXPECT_EQ(store.resolve(early, false, std::nullopt), meta);
  EXPECT_EQ(store.state(early), TicketState::Approved);
  // Approval replaces the answer deadline with a use deadline counted from the moment of the
  // answer, not of the issue.
  EXPECT_EQ(store.expires_at(early), clock->now + kUseMs);
  // The second ticket is now 301,000 ms old, past its answer time. The late answer fails but
  // leaves the state Pending.
  advance(2'000);
  EXPECT_EQ(store.resolve(late, false, std::nullopt), std::unexpected(TicketError::Expired));
  EXPECT_EQ(store.state(late), TicketState::Pending);
  EXPECT_EQ(store.resolve("nope", false, std::nullopt), std::unexpected(TicketError::Unknown));
}

TEST_F(Tickets, TheTypedNameIgnoresCaseAndBlanksAndFiveWrongTextsDeny) {
  const std::string id = store.issue(terminal(), Action::TypeName, "db-prod-1", {});
  // A missing text counts as a wrong one: this call and the three in the loop make four, and the
  // ticket is still pending.
  EXPECT_EQ(store.resolve(id, false, std::nullopt), std::unexpected(TicketError::TypedMismatch));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(store.resolve(id, false, "db-prod-2"), std::unexpected(TicketError::TypedMismatch));
  }
  EXPECT_EQ(store.state(id), TicketState::Pending);
  const std::string ok = store.issue(terminal(), Action::TypeName, "db-prod-1", {});
  EXPECT_TRUE(store.resolve(ok, false, "  DB-Prod-1 ").has_value());
  EXPECT_TRUE(same(" \u00c9TAPE ", "étape"));
  // The fifth wrong text still reports a mismatch, but the state turns to Denied, so even the
  // right name is refused afterwards. The success on the other ticket did not reset this count.
  EXPECT_EQ(store.resolve(id, false, "x"), std::unexpected(TicketError::TypedMismatch));
  EXPECT_EQ(store.state(id), TicketState::Denied);
  EXPECT_EQ(store.resolve(id, false, "db-prod-1"), std::unexpected(TicketError::NotPending));
}

TEST_F(Tickets, ATicketNeverLetsAnotherCommandThrough) {
  const std::string id = store.issue(terminal(1), Action::Confirm, std::nullopt, {});
  ASSERT_TRUE(store.resolve(id, false, std::nullopt).has_value());
  const std::optional<std::string> s1 = "s1", s2 = "s2", srv = "srv", other = "other";
  // Each call differs from the binding in one part, and a mismatch does not spend the ticket, so
  // the exact match below still succeeds.
  EXPECT_EQ(store.consume(id, s1, srv, digest(2)), std::unexpected(TicketError::Mismatch));
  EXPECT_EQ(store.consume(id, s2, srv, digest(1)), std::unexpected(TicketError::Mismatch));
  EXPECT_EQ(store.consume(id, s1, other, digest(1)), std::unexpected(TicketError::Mismatch));
  EXPECT_EQ(store.consume(id, std::nullopt, srv, digest(1)), std::unexpected(TicketError::Mismatch));
  EXPECT_TRUE(store.consume(id, s1, srv, digest(1)).has_value());
  EXPECT_EQ(store.consume(id, s1, srv, digest(1)), std::unexpected(TicketError::Consumed));
  EXPECT_FALSE(store.deny_any(id));
  EXPECT_EQ(store.state(id), TicketState::Consumed);

  const std::string slow = store.issue(terminal(1), Action::Confirm, std::nullopt, {});
  ASSERT_TRUE(store.resolve(slow, false, std::nullopt).has_value());
  advance(121'000);
  EXPECT_EQ(store.consume(slow, s1, srv, digest(1)), std::unexpected(TicketError::Expired));

  // With no session or server set, the binding matches a caller that passes neither.
  Binding batch;
  batch.digest = digest(9);
  const std::string allowed = store.issue(batch, Action::Allow, std::nullopt, {});
  EXPECT_TRUE(store.consume(allowed, std::nullopt, std::nullopt, digest(9)).has_value());
  const std::string blocked = store.issue(batch, Action::Block, std::nullopt, {});
  EXPECT_EQ(store.consume(blocked, std::nullopt, std::nullopt, digest(9)),
            std::unexpected(TicketError::Blocked));
  const std::string pending = store.issue(batch, Action::Confirm, std::nullopt, {});
  EXPECT_EQ(store.consume(pending, std::nullopt, std::nullopt, digest(9)),
            std::unexpected(TicketError::NotPending));
}

TEST_F(Tickets, EachConfirmedLineIsAdmittedOncePerOccurrence) {
  const std::string id = store.issue(terminal(), Action::Confirm, std::nullopt, {});
  const std::optional<std::string> s1 = "s1", srv = "srv";
  EXPECT_FALSE(store.is_pre_approved(id, s1, srv, digest(7)));  // still pending
  ASSERT_TRUE(store.resolve(id, false, std::nullopt).has_value());
  // A refusal for the wrong session uses up no occurrence: both admissions of digest 7 remain for
  // the calls below.
  EXPECT_FALSE(store.is_pre_approved(id, "s2", srv, digest(7)));
  EXPECT_TRUE(store.is_pre_approved(id, s1, srv, digest(7)));
  EXPECT_TRUE(store.is_pre_approved(id, s1, srv, digest(7)));
  EXPECT_FALSE(store.is_pre_approved(id, s1, srv, digest(7)));
  advance(121'000);
  // Digest 8 has not been used yet, so this refusal comes from the elapsed time and not from the
  // count.
  EXPECT_FALSE(store.is_pre_approved(id, s1, srv, digest(8)));
}

TEST_F(Tickets, AFullStoreDropsWhatIsSpentThenTheOldest) {
  std::vector<std::string> ids;
  for (std::size_t k = 0; k < kMaxTickets; ++k) {
    ids.push_back(store.issue(terminal(), Action::Confirm, std::nullopt, {}));
    // Gives each ticket its own issue time, so that which one is oldest is unambiguous.
    advance(1);
  }
  store.issue(terminal(), Action::Confirm, std::nullopt, {});
  EXPECT_FALSE(store.state(ids[0]));
  EXPECT_TRUE(store.state(ids[1]));

  // Ten tickets are denied while the store is full. The next issue removes ids[5], which is not
  // the oldest, and keeps the pending ids[11], so denied tickets go before live ones.
  for (std::size_t k = 1; k < 11; ++k) store.deny_any(ids[k]);
  const std::string next = store.issue(terminal(), Action::Confirm, std::nullopt, {});
  EXPECT_FALSE(store.state(ids[5]));
  EXPECT_TRUE(store.state(ids[11]));
  EXPECT_TRUE(store.state(next));
}

TEST_F(Tickets, OneOfManyRacingConsumersWins) {
  // Allow needs no answer, so the threads compete on consume alone; checking and spending must be
  // one step for a single win.
  const std::string id = store.issue(terminal(), Action::Allow, std::nullopt, {});
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&] {
      if (store.consume(id, "s1", "srv", digest(1))) ++wins;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
}

}  // namespace
}  // namespace orv_guard::ticket
