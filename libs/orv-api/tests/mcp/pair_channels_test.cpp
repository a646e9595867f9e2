// Pairing as the user finishes it in the window: the code typed from the
// agent's terminal, allowing with a name and a scope, denying, and what the
// waiting bridge is told. The code itself never leaves the bridge's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "orv_api/mcp/backend.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using namespace orv_api::mcp;
using apitest::j;
using orv_core::Json;
namespace be = orv_mcp::backend;

// Twenty thousand whole days plus one second, in milliseconds, so the clock starts just past a day
// boundary and the two minutes used below stay within that day.
constexpr std::uint64_t kStart = 20'000ull * 86'400'000 + 1'000;

// The service under test is made on the core of an opened back end, so it shares its settings,
// sink and audit, but it is called directly and runs on a clock the tests set.
class McpPairChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    service = McpService::create(api->core(), nullptr);
    // The clock is fixed before a request opens, so waiting times and expiry come out exact.
    service->set_clock(kStart);
    // An empty hook takes the notifications, so a test run has no effect on the desktop.
    service->set_notify_hook([](std::string_view, std::string_view, std::string_view) {});
    backend = std::make_shared<backend::Backend>(service);
  }
  // The service goes first because it works on the core that api shuts down.
  void TearDown() override {
    service->shutdown();
    api->shutdown();
  }

  // The result has two layers: the outer one fails on an error, the inner one is empty when the
  // arguments were not accepted. Both must be filled here; an {"ok":false} answer still passes and
  // is checked by the test.
  Json call(std::string_view channel, std::vector<Json> values = {}) {
    auto r = service->call("main", channel, orv_api::Args(channel, values));
    EXPECT_TRUE(r && *r) << channel;
    if (!r || !*r) return Json();
    return **r;
  }

  // Returns the events in the order they were sent, so a test can tell the first card from its
  // later updates.
  std::vector<Json> mcp_events(std::string_view type) const {
    std::vector<Json> out;
    for (const auto& e : sink->named("mcp:event")) {
      if (e.args.at(0)["type"] == type) out.push_back(e.args.at(0));
    }
    return out;
  }

  // Registers a client without pairing. The label is what a new request is matched against for
  // replacement, while the name is what must be unique, so the two are given separately.
  std::string add_client(std::string label, std::string name) {
    registry::NewClient c;
    c.label = std::move(label);
    c.display_name = std::move(name);
    c.claimed_kind = "codex";
    c.scope = j(R"({"servers":"openTabs"})");
    c.valid_days = 30;
    c.limit = 8;
    auto added = service->registry().add(c);
    EXPECT_TRUE(added);
    return added ? added->client_id : "";
  }

  // Opens a request as the bridge would, with MCP switched on first. If the service refuses,
  // std::get throws and ends the test. The default label "desk" matters to the test in which an
  // older client with that label is replaced.
  be::PairStarted start(std::string label = "desk") {
    enable();
    const be::Hello hello{std::move(label), "1.0.6", {"codex", "Codex", "0.167.1"}, std::nullopt, 1};
    auto started = service->pair_start(hello, be::PeerInfo{41, "/usr/bin/node", std::nullopt, {}});
    EXPECT_TRUE(std::holds_alternative<be::PairStarted>(started));
    return std::get<be::PairStarted>(started);
  }

  void enable() { ASSERT_TRUE(api->core()->settings.save(j(R"({"ai":{"mcp":{"enabled":true}}})"))); }

  std::future<be::PairResult> wait_result(const std::string& pair_id) {
    // The callback shares the promise, so it lives on after this helper returns. Tests register it
    // before the decision and can see both that the bridge is still waiting and what it is told.
    auto promise = std::make_shared<std::promise<be::PairResult>>();
    auto future = promise->get_future();
    backend->pair_result(pair_id, [promise](be::PairResult r) { promise->set_value(std::move(r)); });
    return future;
  }

  // Builds what the window sends on allowing. The default scope names no servers, which is enough
  // where the scope is not what is tested.
  static Json allow(const std::string& pair_id, std::string name, Json scope = j(R"({"servers":"picked"})")) {
    Json a = Json::object();
    a["pairId"] = pair_id;
    a["displayName"] = std::move(name);
    a["scope"] = std::move(scope);
    return a;
  }

  // Everything the windows and the audit log ever received.
  std::string everything_sent() const {
    // Joins all events and audit details into one text, so one search shows whether the code
    // turned up in some field.
    std::string out;
    for (const auto& e : sink->events()) out += orv_core::Json(e.args).dump();
    for (const auto& r : audit->records()) out += r.fields.detail.value_or(Json()).dump();
    return out;
  }

  // Destruction runs upwards from backend to dir, so the service goes before the back end it is
  // built on.
  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<McpService> service;
  std::shared_ptr<backend::Backend> backend;
};

TEST_F(McpPairChannels, CodeThenAllowHandsTheSecretToTheBridge) {
  // It carries the label that start() uses, so the request announces that it replaces an existing
  // client.
  const std::string old = add_client("desk", "Old desk");
  const auto started = start();
  EXPECT_EQ(mcp_events("pair").at(0)["request"]["replacesExisting"], true);
  auto result = wait_result(started.pair_id);

  // Allowing before the code was typed changes nothing.
  Json early = call("mcp:pairAllow", {allow(started.pair_id, "Laptop")});
  EXPECT_EQ(early["error"]["code"], "codeNotAccepted");
  EXPECT_EQ(early["error"]["message"], "Enter the code first.");

  // The code is typed in two groups, 123456 as "123 456", and the space must not count against the
  // user.
  const std::string typed = started.code.substr(0, 3) + " " + started.code.substr(3);
  EXPECT_EQ(call("mcp:pairSubmitCode", {started.pair_id, typed}), j(R"({"ok":true})"));
  const auto shown = mcp_events("pair");
  // Opening the request sent the first card; accepting the code sent the updated one.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1]["request"]["codeAccepted"], true);

  struct Refusal {
    Json request;
    const char* code;
    const char* message;
  };
  // This client has another label, so it is not the one being replaced and its name stays taken.
  add_client("other", "Work Laptop");
  // A missing scope is refused like a wrong one, a name of spaces like one of 41 characters. "work
  // LAPTOP" collides with "Work Laptop", as case and the number of inner spaces do not make a name
  // different.
  const Refusal refusals[] = {
      {allow(started.pair_id, "Laptop", j(R"({"servers":"all"})")), "badScope", "The allowed scope is not valid."},
      {[&] {
         Json a = allow(started.pair_id, "Laptop");
         a.erase("scope");
         return a;
       }(),
       "badScope", "The allowed scope is not valid."},
      {allow(started.pair_id, "   "), "badName", "The name is not valid."},
      {allow(started.pair_id, std::string(41, 'x')), "badName", "The name is not valid."},
      {allow(started.pair_id, "work   LAPTOP"), "nameTaken", "This name is already in use."},
      {allow("p-000000000000", "Laptop"), "unknown", "Unknown or expired request."},
  };
  for (const auto& r : refusals) {
    Json answer = call("mcp:pairAllow", {r.request});
    EXPECT_EQ(answer["ok"], false) << r.request.dump();
    EXPECT_EQ(answer["error"]["code"], r.code) << r.request.dump();
    EXPECT_EQ(answer["error"]["message"], r.message) << r.request.dump();
  }
  // None of the refusals ended the request: the bridge has no answer yet, and the user may correct
  // the entry and allow again.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // The name of the client being replaced is free to take.
  service->set_clock(kStart + 119'000);
  // The tools name run alone. The stored scope gets read as true and screen as false.
  const Json picked = j(R"({"servers":"picked","serverIds":["a","b"],"tools":{"run":true}})");
  Json answer = call("mcp:pairAllow", {allow(started.pair_id, "  old DESK ", picked)});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json client = answer["client"];
  // The outer spaces are gone but the typed case is kept, though the name was compared without
  // regard to case.
  EXPECT_EQ(client["displayName"], "old DESK");
  EXPECT_EQ(client["claimedKind"], "codex");
  EXPECT_EQ(client["scope"]["tools"], j(R"({"read":true,"run":true,"screen":false})"));
  // The old client is removed as the new one takes its place, so one label does not leave two
  // clients.
  EXPECT_FALSE(service->registry().get(old).has_value());

  const auto closed = mcp_events("pairClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["reason"], "allowed");
  EXPECT_EQ(call("mcp:inbox")["pairing"], nullptr);

  // The answer may arrive from another thread, so the test waits for up to ten seconds instead of
  // expecting it at once.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto granted = std::get<be::PairGranted>(result.get());
  EXPECT_EQ(granted.client_id, client["clientId"]);
  // The bridge gets the expiry in seconds, the window in milliseconds.
  EXPECT_EQ(granted.expires_at * 1000, client["expiresAt"]);
  const auto stored = service->registry().lookup(granted.client_id);
  // The registry holds a key derived from the secret, so the secret given to the bridge is checked
  // by deriving the key again.
  EXPECT_EQ(stored.stored_key, *registry::stored_key_of_b64(granted.secret.view()));

  const auto decisions = audit->named("mcp.pair.decision");
  ASSERT_EQ(decisions.size(), 1u);
  const Json d = *decisions[0].fields.detail;
  EXPECT_EQ(d["decision"], "approved");
  EXPECT_EQ(d["waitedMs"], 119'000);
  // The audit record has the number of picked servers, 2, and not their ids "a" and "b". It also
  // shows the parts of the scope that the request left out.
  EXPECT_EQ(d["scope"], j(R"({"servers":2,"openTabs":false,"maxGrade":"stage",)"
                          R"("tools":{"read":true,"run":true,"screen":false}})"));
  EXPECT_EQ(everything_sent().find(started.code), std::string::npos);
}

TEST_F(McpPairChannels, WrongCodesCountAndTheThirdClosesTheRequest) {
  const auto started = start();
  auto result = wait_result(started.pair_id);
  // A guess that differs from the real code even if that happens to be all zeros.
  const std::string wrong = started.code == "000000" ? "111111" : "000000";
  // Five and seven digits cannot match a six-digit code, yet each uses up an attempt just as a
  // wrong code of the right length does.
  const char* const typed[] = {"12345", "1234567"};
  for (std::uint32_t n = 1; n <= 2; ++n) {
    Json answer = call("mcp:pairSubmitCode", {started.pair_id, typed[n - 1]});
    EXPECT_EQ(answer["error"]["code"], "wrongCode");
    EXPECT_EQ(answer["error"]["message"], "The code does not match.");
    EXPECT_EQ(answer["error"]["wrongCount"], n);
    EXPECT_EQ(mcp_events("pair").back()["request"]["wrongCount"], n);
  }
  // The third miss is answered under another code and with closed set, which tells the window that
  // the request is over.
  Json third = call("mcp:pairSubmitCode", {started.pair_id, wrong});
  EXPECT_EQ(third, j(R"({"ok":false,"error":{"code":"tooManyWrong",)"
                     R"("message":"The pairing request was closed after three wrong codes.",)"
                     R"("wrongCount":3,"closed":true}})"));
  ASSERT_EQ(mcp_events("pairClosed").size(), 1u);
  EXPECT_EQ(mcp_events("pairClosed")[0]["reason"], "tooManyWrong");
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(std::get<be::PairDenial>(result.get()), be::PairDenial::TooManyWrong);
  EXPECT_EQ((*audit->named("mcp.pair.decision").at(0).fields.detail)["why"], "tooManyWrong");

  // Even the right code comes too late: the request is gone, so it is answered like an id that was
  // not there.
  EXPECT_EQ(call("mcp:pairSubmitCode", {started.pair_id, started.code})["error"]["code"], "unknown");
  EXPECT_EQ(call("mcp:pairSubmitCode", {"p-nothing", "1"})["error"]["message"], "Unknown request.");
}

TEST_F(McpPairChannels, ExpiredRequestAnswersTimedOut) {
  const auto started = start();
  // The clock stands exactly on the end of the validity, which already counts as expired, and the
  // right code does not save the request.
  service->set_clock(kStart + pairing::kValidMs);
  EXPECT_EQ(call("mcp:pairSubmitCode", {started.pair_id, started.code}),
            j(R"({"ok":false,"error":{"code":"expired","message":"The request timed out.","closed":true}})"));
}

TEST_F(McpPairChannels, DenyEndsTheRequestAndIgnoresStrangers) {
  const auto started = start();
  auto result = wait_result(started.pair_id);
  EXPECT_EQ(call("mcp:status")["pending"], 1);
  // Denying an unknown id gives the same null answer as a real denial, so the events and not the
  // answer show that the open request was left alone.
  EXPECT_EQ(call("mcp:pairDeny", {"p-someone-else"}), nullptr);
  EXPECT_TRUE(mcp_events("pairClosed").empty());
  EXPECT_EQ(call("mcp:pairDeny", {started.pair_id}), nullptr);
  EXPECT_EQ(mcp_events("pairClosed").at(0)["reason"], "denied");
  EXPECT_EQ(call("mcp:status")["pending"], 0);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(std::get<be::PairDenial>(result.get()), be::PairDenial::Denied);
  // The whole detail is compared, so a denial by the user must carry no further field, such as the
  // why of a request closed by wrong codes.
  EXPECT_EQ(*audit->named("mcp.pair.decision").at(0).fields.detail,
            j(R"({"pairId":")" + started.pair_id + R"(","decision":"denied"})"));
}

TEST_F(McpPairChannels, RegistryRefusalAfterAllowDeniesTheBridge) {
  const auto started = start();
  auto result = wait_result(started.pair_id);
  ASSERT_EQ(call("mcp:pairSubmitCode", {started.pair_id, started.code})["ok"], true);
  // The limit is reached while the user reads the card.
  for (int i = 0; i < 8; ++i) add_client("l" + std::to_string(i), "n" + std::to_string(i));
  Json answer = call("mcp:pairAllow", {allow(started.pair_id, "Laptop")});
  EXPECT_EQ(answer["error"]["code"], "maxClients");
  EXPECT_EQ(answer["error"]["message"], "Too many agents are registered.");
  // Unlike a bad name or scope, this refusal ends the request, since no other entry by the user
  // would help. The bridge is told it was denied, and no decision goes into the audit log.
  EXPECT_EQ(mcp_events("pairClosed").at(0)["reason"], "denied");
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(std::get<be::PairDenial>(result.get()), be::PairDenial::Denied);
  EXPECT_TRUE(audit->named("mcp.pair.decision").empty());
}

TEST_F(McpPairChannels, WithoutAPolicyEightClientsMayPair) {
  EXPECT_EQ(service->max_clients(), 8u);
  for (int i = 0; i < 7; ++i) add_client("l" + std::to_string(i), "n" + std::to_string(i));
  // The assertion is inside start(): with seven clients registered the eighth request must still
  // open.
  start();
}

TEST_F(McpPairChannels, AllowIsNotStoppedByTheUsersOwnSwitches) {
  const auto started = start();
  ASSERT_EQ(call("mcp:pairSubmitCode", {started.pair_id, started.code})["ok"], true);
  // MCP switched off and all agents stopped after the request opened.
  ASSERT_TRUE(api->core()->settings.save(j(R"({"ai":{"mcp":{"enabled":false}}})")));
  // Both switches are off by now. The user's approval in the window still completes the request
  // that was already open.
  service->stop_all();
  EXPECT_EQ(call("mcp:pairAllow", {allow(started.pair_id, "Laptop")})["ok"], true);
}

TEST_F(McpPairChannels, ArgumentsAreCheckedBeforeTheHandlers) {
  // One case each for a missing code, a number in place of the code text, a text in place of the
  // request object and no arguments at all.
  for (const auto& [channel, values] : std::vector<std::pair<std::string, std::vector<Json>>>{
           {"mcp:pairSubmitCode", {"p-1"}},
           {"mcp:pairSubmitCode", {"p-1", 123456}},
           {"mcp:pairAllow", {"p-1"}},
           {"mcp:pairDeny", {}},
       }) {
    // The helper call() would fail the test on an empty inner result, which is just what is
    // expected here: no error, but no answer from a handler either.
    auto r = service->call("main", channel, orv_api::Args(channel, values));
    ASSERT_TRUE(r) << channel;
    EXPECT_FALSE(*r) << channel;
  }
}

}  // namespace
