// Client scopes, server verdicts and aliases; pairing requests on a clock
// the test sets.
#include <gtest/gtest.h>

#include "orv_api/mcp/ipc.hpp"
#include "orv_api/mcp/pairing.hpp"
#include "orv_api/mcp/scope.hpp"

namespace {

using namespace orv_api::mcp;
using orv_core::Json;
using scope::ServerInfo;
using scope::Verdict;

// Covers which servers a client may reach, the short aliases it uses for them, and how a pairing
// request is settled. Scopes are read in two ways: from_json falls back for each bad field, while
// clean_scope may refuse the whole input. server_allowed then weighs the scope and the blocked
// grades against one server. Pairing holds one request at a time and takes the time as an
// argument, so expiry and rate limits are tested without waiting. The helper builds a server whose
// state flags stand in no one's way, so the cases alter only what they test.
ServerInfo server(std::string session, std::optional<std::string> id, std::string grade = "dev") {
  return ServerInfo{std::move(session), std::move(id), std::move(grade), true, false, false, {}, "unknown"};
}

TEST(McpScope, ReadingFallsBackFieldByField) {
  // JSON null yields the defaults: picked servers only, up to stage, reading allowed and running
  // not.
  auto none = scope::Scope::from_json(Json());
  EXPECT_FALSE(none.open_tabs);
  EXPECT_EQ(none.max_grade, "stage");
  EXPECT_TRUE(none.read);
  EXPECT_FALSE(none.run);
  // A field of the wrong type costs only itself: 7 as the grade gives stage, "yes" for run gives
  // false, and the number among the ids is skipped while "a" and "b" stay.
  auto s = scope::Scope::from_json(Json::parse(
      R"({"servers":"openTabs","serverIds":["a",1,"b"],"maxGrade":7,"tools":{"run":"yes","screen":true},"allowSkip":true})"));
  EXPECT_TRUE(s.open_tabs);
  EXPECT_EQ(s.server_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.max_grade, "stage");
  EXPECT_TRUE(s.read);
  EXPECT_FALSE(s.run);
  EXPECT_TRUE(s.screen);
  EXPECT_TRUE(s.allow_skip);
}

TEST(McpScope, CleaningGivesOneStoredForm) {
  // The result is compared as text, so the order of the keys is part of the stored form.
  const char* kPickedDefault =
      R"({"servers":"picked","serverIds":[],"showNameFor":[],"maxGrade":"stage","tools":{"read":true,"run":false,"screen":false},"allowSkip":false})";
  // "servers" is required and must be a known word. A grade, tools or allowSkip of the wrong type
  // falls back to its default, but an unknown grade word or a bad id list refuses the input.
  // Unknown keys are dropped, while empty and repeated ids are kept as given.
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {R"({"servers":"picked"})", kPickedDefault},
      {R"({"servers":"openTabs","maxGrade":3,"tools":"all","allowSkip":"yes","extra":1})",
       R"({"servers":"openTabs","serverIds":[],"showNameFor":[],"maxGrade":"stage","tools":{"read":true,"run":false,"screen":false},"allowSkip":false})"},
      {R"({"servers":"picked","tools":{"run":true},"serverIds":["b","","b"],"maxGrade":"prod","allowSkip":true})",
       R"({"servers":"picked","serverIds":["b","","b"],"showNameFor":[],"maxGrade":"prod","tools":{"read":true,"run":true,"screen":false},"allowSkip":true})"},
      {R"({"servers":"all"})", nullptr},
      {R"({"maxGrade":"dev"})", nullptr},
      {R"({"servers":"picked","serverIds":"a"})", nullptr},
      {R"({"servers":"picked","serverIds":[1]})", nullptr},
      {R"({"servers":"picked","showNameFor":[null]})", nullptr},
      {R"({"servers":"picked","maxGrade":"Prod"})", nullptr},
      {R"([{"servers":"picked"}])", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    auto out = ipc::clean_scope(Json::parse(c.in));
    if (c.want == nullptr) {
      EXPECT_FALSE(out) << c.in;
    } else {
      ASSERT_TRUE(out) << c.in;
      EXPECT_EQ(orv_core::json::to_ordered(*out), c.want) << c.in;
    }
  }
}

TEST(McpScope, VerdictsInTheirOrder) {
  // The limit "dev" lets test through and stops stage, so the grades are ranked and not matched by
  // equality.
  const auto picked = scope::Scope::from_json(Json::parse(R"({"servers":"picked","serverIds":["a"],"maxGrade":"dev"})"));
  const auto open = scope::Scope::from_json(Json::parse(R"({"servers":"openTabs","maxGrade":"prod"})"));
  const auto empty = scope::Scope::from_json(Json::parse(R"({"servers":"picked","serverIds":[]})"));
  const std::vector<std::string> none;
  // Blocking prod also bars a server whose grade is "unset", even for a scope that reaches up to
  // prod.
  const std::vector<std::string> prod{"prod"};
  auto with = [](ServerInfo s, bool connected, bool blocked, bool paused) {
    s.connected = connected;
    s.blocked = blocked;
    s.paused = paused;
    return s;
  };
  // Rows with two reasons at once pin the order. Server b is blocked but not picked, so it is out
  // of scope; server a, blocked and not connected, is reported as disabled. A client thus learns
  // no state of a server outside its scope.
  struct Case {
    const scope::Scope* scope;
    const std::vector<std::string>* blocked;
    ServerInfo server;
    Verdict want;
  } cases[] = {
      {&empty, &none, server("1", "a"), Verdict::OutOfScope},
      {&picked, &none, server("1", std::nullopt), Verdict::OutOfScope},
      {&open, &none, server("1", std::nullopt), Verdict::Allowed},
      {&picked, &none, server("1", "a", "stage"), Verdict::OutOfScope},
      {&picked, &none, server("1", "a", "test"), Verdict::Allowed},
      {&open, &prod, server("1", "a", "unset"), Verdict::OutOfScope},
      {&open, &prod, server("1", "a", "prod"), Verdict::OutOfScope},
      {&picked, &none, with(server("1", "b"), true, true, false), Verdict::OutOfScope},
      {&picked, &none, with(server("1", "a"), false, true, false), Verdict::ServerDisabled},
      {&picked, &none, with(server("1", "a"), true, true, false), Verdict::ServerBlocked},
      {&picked, &none, with(server("1", "a"), true, false, true), Verdict::ServerPaused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scope::server_allowed(*c.scope, *c.blocked, c.server), c.want) << c.server.session_id << " " << c.server.grade;
  }
  EXPECT_EQ(scope::word(Verdict::ServerPaused), "serverPaused");
}

TEST(McpScope, AliasesNeverChangeMeaning) {
  scope::Aliases aliases;
  // Numbers follow the server id, not the session or the list order: y has id "a" and becomes s1,
  // x has id "b" and becomes s2.
  std::vector<ServerInfo> first{server("x", "b"), server("y", "a")};
  aliases.assign(first);
  EXPECT_EQ(aliases.session_of("s1"), "y");
  EXPECT_EQ(aliases.session_of("s2"), "x");
  // An id that would sort first still gets the next free number, s3, and x keeps s2 after leaving
  // the list. Otherwise a client holding an old alias would reach another server.
  std::vector<ServerInfo> later{server("z", "0"), server("y", "a")};
  aliases.assign(later);
  EXPECT_EQ(aliases.alias_of("z"), "s3");
  EXPECT_EQ(aliases.alias_of("x"), "s2");
  // The number may carry leading zeros and one plus sign, so these spellings name the same alias.
  EXPECT_EQ(aliases.session_of("s01"), "y");
  EXPECT_EQ(aliases.session_of("s+2"), "x");
  EXPECT_EQ(aliases.session_of("s+001"), "y");
  // s4 is well formed but not handed out yet. The long number is 2^64 + 1, which would wrap round
  // to 1 in 64 bits and pass as s1.
  for (const char* bad : {"s0", "s", "S1", "sx", "s4", "s+", "s++1", "s+-1", "s-1", "s1 ", "s18446744073709551617"}) {
    EXPECT_FALSE(aliases.session_of(bad)) << bad;
  }
  EXPECT_FALSE(aliases.alias_of("nope"));
}

// Pairing counts time in milliseconds.
constexpr std::uint64_t kMinute = 60'000;

pairing::Request req(std::string id) {
  pairing::Request r;
  r.pair_id = std::move(id);
  r.label = "codex";
  return r;
}

TEST(McpPairing, RateLimitAndOneAtATime) {
  pairing::Pairing p;
  const orv_core::SecretString code("123456");
  // Each request is denied at once to free the single slot, so the fourth can only fail on the
  // rate.
  for (int i = 0; i < 3; ++i) {
    auto r = p.request(i * kMinute, req("p-" + std::to_string(i)), code);
    ASSERT_TRUE(std::holds_alternative<pairing::Request>(r)) << i;
    EXPECT_TRUE(p.deny("p-" + std::to_string(i)));
  }
  auto fourth = p.request(3 * kMinute, req("p-4"), code);
  ASSERT_TRUE(std::holds_alternative<pairing::Refused>(fourth));
  EXPECT_TRUE(std::get<pairing::Refused>(fourth).rate);
  // Refused attempts count too: one a minute stays refused.
  EXPECT_TRUE(std::holds_alternative<pairing::Refused>(p.request(4 * kMinute, req("p-5"), code)));
  // By minute 30 the attempts from minutes 0 to 4 no longer count.
  EXPECT_TRUE(std::holds_alternative<pairing::Request>(p.request(30 * kMinute, req("p-6"), code)));
  // Pending beats the rate limit as the reason.
  for (int i = 0; i < 3; ++i) {
    // p-6 was neither allowed nor denied, so it still holds the slot.
    auto busy = p.request(30 * kMinute + 1, req("p-busy"), code);
    ASSERT_TRUE(std::holds_alternative<pairing::Refused>(busy));
    EXPECT_FALSE(std::get<pairing::Refused>(busy).rate);
  }
}

TEST(McpPairing, CodesWrongCountsAndEndings) {
  pairing::Pairing p;
  ASSERT_TRUE(std::holds_alternative<pairing::Request>(p.request(0, req("p-1"), orv_core::SecretString("012345"))));
  ASSERT_TRUE(p.current());
  EXPECT_EQ(p.current()->expires_at, pairing::kValidMs);
  // Permission needs an accepted code first; until then allow returns the reason as text in place
  // of the request.
  EXPECT_EQ(std::get<std::string_view>(p.allow(1, "p-1")), "codeNotAccepted");
  EXPECT_EQ(p.submit_code(1, "p-1", "01234").first, pairing::CodeOutcome::Wrong);
  // The whole code must match: a missing or extra digit is wrong, and the number returned is the
  // count of wrong tries so far.
  EXPECT_EQ(p.submit_code(1, "p-1", "0123456"), std::pair(pairing::CodeOutcome::Wrong, 2u));
  // Blanks and dashes are ignored, so a code typed in groups is accepted.
  EXPECT_EQ(p.submit_code(1, "p-1", "012 - 345").first, pairing::CodeOutcome::Accepted);
  // Acceptance neither resets the count nor stops it: two wrong tries came before, so this one is
  // the third and closes the request.
  EXPECT_EQ(p.submit_code(1, "p-1", "999999"), std::pair(pairing::CodeOutcome::Closed, 3u));
  EXPECT_EQ(p.take_end(2, "p-1"), pairing::End::TooManyWrong);
  // The ending is handed out once; a second call finds nothing.
  EXPECT_FALSE(p.take_end(2, "p-1"));

  ASSERT_TRUE(std::holds_alternative<pairing::Request>(p.request(10, req("p-2"), orv_core::SecretString("111111"))));
  // The deadline itself is already too late, even for the right code. Once the ending has been
  // taken, the id is unknown.
  EXPECT_EQ(p.submit_code(10 + pairing::kValidMs, "p-2", "111111").first, pairing::CodeOutcome::Expired);
  EXPECT_EQ(p.take_end(10 + pairing::kValidMs, "p-2"), pairing::End::Expired);
  EXPECT_EQ(p.submit_code(10 + pairing::kValidMs, "p-2", "111111").first, pairing::CodeOutcome::Unknown);

  ASSERT_TRUE(std::holds_alternative<pairing::Request>(p.request(20, req("p-3"), orv_core::SecretString("222222"))));
  EXPECT_TRUE(p.deny("p-3"));  // no deadline check: denied even when overdue
  EXPECT_EQ(p.take_end(1'000'000, "p-3"), pairing::End::Denied);

  // The first object has had three requests within the rate window and would refuse a fourth, so a
  // new one is needed.
  pairing::Pairing q;
  ASSERT_TRUE(std::holds_alternative<pairing::Request>(q.request(0, req("p-4"), orv_core::SecretString("333333"))));
  EXPECT_EQ(q.submit_code(1, "p-4", "333333").first, pairing::CodeOutcome::Accepted);
  auto allowed = q.allow(2, "p-4");
  ASSERT_TRUE(std::holds_alternative<pairing::Request>(allowed));
  EXPECT_EQ(q.take_end(3, "p-4"), pairing::End::Allowed);
  // With nothing pending there is nothing to close. With a request pending, the call returns its
  // id and ends it as denied.
  EXPECT_FALSE(q.policy_closed());
  ASSERT_TRUE(std::holds_alternative<pairing::Request>(q.request(4, req("p-5"), orv_core::SecretString("444444"))));
  EXPECT_EQ(q.policy_closed(), "p-5");
  EXPECT_EQ(q.take_end(5, "p-5"), pairing::End::Denied);
}

TEST(McpPairing, IdsAndCodes) {
  EXPECT_EQ(pairing::code_of(42).view(), "000042");
  // Only the last six digits count, padded with zeros: 1,000,042 modulo 1,000,000 is 42.
  EXPECT_EQ(pairing::code_of(1'000'042).view(), "000042");
  EXPECT_EQ(pairing::new_code().size(), 6u);
  const std::string id = pairing::new_pair_id();
  EXPECT_EQ(id.size(), 14u);
  EXPECT_EQ(id.rfind("p-", 0), 0u);
}

}  // namespace
