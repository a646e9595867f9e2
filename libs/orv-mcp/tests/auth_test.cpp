/*
 * Checks the decisions taken before a client is let in: how long the wait after failures lasts,
 * which client ids are accepted, and what verdict a lookup and a proof give together. Time is
 * passed in as an argument and lookups are built by hand, so the tests need neither sleep nor
 * socket. The verdict test makes proofs from two secrets over one message and sets them against
 * lookups that hold the derived keys.
 */
#include "orv_mcp/auth.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace orv_mcp;
using namespace std::chrono_literals;
using auth::Clock;

TEST(McpBackoff, DoublesUpToTheMaximumOnAFixedClock) {
  auth::Backoff b(1s, 60s);
  const Clock::time_point t0{};
  EXPECT_FALSE(b.remaining(t0));
  // The nth failure waits the base times 2^(n-1), capped at the maximum: the seventh would give 64
  // s and is cut to 60 s, and the eighth shows that the cap holds.
  const std::chrono::seconds want[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (auto w : want) {
    b.fail(t0);
    EXPECT_EQ(b.remaining(t0), Clock::duration(w));
  }
  EXPECT_FALSE(b.remaining(t0 + 60s));  // nothing left is no waiting period
  EXPECT_EQ(b.remaining(t0 + 59s), Clock::duration(1s));
  // A reset must forget the count as well as the wait, so the next failure starts again at 1 s and
  // not at 60 s.
  b.reset();
  EXPECT_FALSE(b.remaining(t0));
  b.fail(t0);
  EXPECT_EQ(b.remaining(t0), Clock::duration(1s));
}

TEST(McpBackoff, HugeCountsNeitherOverflowNorWrap) {
  // From half the clock's maximum one doubling still fits and the next would overflow. Forty
  // failures would also shift a 32-bit value out of range.
  auth::Backoff b(Clock::duration::max() / 2, Clock::duration::max());
  for (int i = 0; i < 40; ++i) b.fail(Clock::time_point{});
  EXPECT_EQ(b.failures(), 40u);
  EXPECT_TRUE(b.remaining(Clock::time_point{}));
}

TEST(McpAuth, ClientIds) {
  EXPECT_TRUE(auth::valid_client_id("c-0123456789ab"));
  EXPECT_TRUE(auth::valid_client_id(std::string(64, 'a')));
  EXPECT_FALSE(auth::valid_client_id(std::string(65, 'a')));
  EXPECT_FALSE(auth::valid_client_id(""));
  EXPECT_FALSE(auth::valid_client_id("c 1"));
  EXPECT_FALSE(auth::valid_client_id("c.1"));
  // These two bytes are one accented letter in UTF-8; bytes outside ASCII are refused.
  EXPECT_FALSE(auth::valid_client_id("\xc3\xa9"));
}

TEST(McpAuth, VerdictByLookup) {
  const std::vector<std::uint8_t> secret(32, 9), pending(32, 8);
  const auto stored = wire::stored_key_of(wire::client_key_of(secret));
  const auto pending_key = wire::stored_key_of(wire::client_key_of(pending));
  const auto msg = wire::auth_msg(1, "c-1", std::vector<std::uint8_t>(16, 1), std::vector<std::uint8_t>(16, 2));
  const auto proof = wire::make_proof(secret, msg);
  const auto pending_proof = wire::make_proof(pending, msg);
  using namespace backend;

  // Holds both keys and a new secret, so one lookup serves the match on the current key and the
  // match on the pending one.
  lookup::Found found{orv_core::SecretString("new"), 12, stored, pending_key};
  auto ok = auth::authenticate(found, "c-1", proof, msg);
  ASSERT_TRUE(std::holds_alternative<auth::AuthSuccess>(ok));
  EXPECT_EQ(std::get<auth::AuthSuccess>(ok).expires_in_days, 12u);
  EXPECT_FALSE(std::get<auth::AuthSuccess>(ok).pending_matched);
  EXPECT_EQ(std::get<auth::AuthSuccess>(ok).rotate_secret->view(), "new");

  auto by_pending = auth::authenticate(found, "c-1", pending_proof, msg);
  ASSERT_TRUE(std::holds_alternative<auth::AuthSuccess>(by_pending));
  EXPECT_TRUE(std::get<auth::AuthSuccess>(by_pending).pending_matched);
  // A client that proves the pending key already has the new secret, so it is not sent again.
  EXPECT_FALSE(std::get<auth::AuthSuccess>(by_pending).rotate_secret);

  struct Case {
    ClientLookup lookup;
    wire::ErrorCode code;
    AuthFail fail;
    bool counts;
  } cases[] = {
      {lookup::Found{std::nullopt, 1, std::nullopt, std::nullopt}, wire::ErrorCode::BadProof, AuthFail::BadProof, true},
      {lookup::Found{std::nullopt, 1, pending_key, std::nullopt}, wire::ErrorCode::BadProof, AuthFail::BadProof, true},
      {lookup::Unknown{}, wire::ErrorCode::BadProof, AuthFail::Unknown, true},
      {lookup::Revoked{}, wire::ErrorCode::Revoked, AuthFail::Revoked, false},
      {lookup::Expired{}, wire::ErrorCode::Expired, AuthFail::Expired, false},
      {lookup::ClockRolledBack{}, wire::ErrorCode::Expired, AuthFail::Clock, false},
      {lookup::Policy{}, wire::ErrorCode::Policy, AuthFail::Disabled, false},
      {lookup::Disabled{}, wire::ErrorCode::Disabled, AuthFail::Disabled, false},
  };
  // The proof is the right one for `secret`. The first two rows fail because no key, or another
  // key, is stored; the later rows fail by the lookup alone. An unknown id gets the same code as a
  // bad proof, so the answer does not tell which ids exist.
  for (const auto& c : cases) {
    auto out = auth::authenticate(c.lookup, "c-1", proof, msg);
    ASSERT_TRUE(std::holds_alternative<auth::AuthFailure>(out));
    const auto& f = std::get<auth::AuthFailure>(out);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.fail, c.fail);
    EXPECT_EQ(f.counts, c.counts);
    EXPECT_EQ(f.client_id, "c-1");
  }
}

}  // namespace
