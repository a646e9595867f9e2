// The MCP service as the server core sees it through the back end: refused
// connections and their notices, key lookups and renewals, pairing outcomes,
// sessions opening and closing, the gate and the tools offered.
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

// Clock steps in these tests are written in milliseconds; one day is 24 * 60 * 60 * 1000.
constexpr std::uint64_t kDayMs = 86'400'000;
// One second into day 20,000, or 1,728,000,001,000 ms. Adding kDayMs therefore lands at the same
// offset in the following day, and small steps such as 1,500 ms stay inside the starting day.
constexpr std::uint64_t kStart = 20'000 * kDayMs + 1'000;

// Owns its strings, because the notify hook is handed string views that need not outlive the call.
struct Notified {
  std::string title, body, tag;
};

// Runs a real Api on a temporary directory, with the sink and the audit log held in memory so that
// tests can read back what was emitted. Tests mostly act through the back end and look at three
// outputs: sink events, audit records and desktop notifications. Some reach into service->state()
// to set up or check a stage, and take service->lock() first.
class McpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole English messages, so the language must be fixed before anything
    // produces text.
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    // No SSH service is given, so no terminal tab can be open here and server lists stay empty.
    service = McpService::create(api->core(), nullptr);
    // The service runs on this fixed time until a test sets another, which lets deadlines be
    // crossed without waiting.
    service->set_clock(kStart);
    service->set_notify_hook([this](std::string_view title, std::string_view body, std::string_view tag) {
      std::lock_guard lock(mu);
      notified.push_back({std::string(title), std::string(body), std::string(tag)});
    });
    backend = std::make_shared<backend::Backend>(service);
  }
  void TearDown() override {
    // The service goes first because it works on the core that belongs to the api.
    service->shutdown();
    api->shutdown();
  }

  // MCP starts switched off in this fixture; tests that need pairing or an open gate call this
  // first. Saving goes through the settings object of the running core, so the service sees the
  // change without a restart.
  void enable() { ASSERT_TRUE(api->core()->settings.save(j(R"({"ai":{"mcp":{"enabled":true}}})"))); }

  // Registers a client directly, without going through pairing. A refusal by the registry fails
  // the test but does not stop it: the caller then gets an empty id.
  std::string add_client(std::string label, Json scope = j(R"({"servers":"openTabs"})")) {
    registry::NewClient c;
    c.label = label;
    c.display_name = label;
    c.claimed_kind = "codex";
    c.claimed_name = "Codex";
    c.claimed_version = "1";
    c.scope = std::move(scope);
    c.valid_days = 30;
    c.limit = 8;
    auto added = service->registry().add(c);
    EXPECT_TRUE(added);
    return added ? added->client_id : "";
  }

  // The different event types share the one channel "mcp:event" and are told apart by "type" in
  // the first argument. The result keeps the order of emission, so index 1 is the second event of
  // that type.
  std::vector<Json> mcp_events(std::string_view type) const {
    std::vector<Json> out;
    for (const auto& e : sink->named("mcp:event")) {
      if (e.args.at(0)["type"] == type) out.push_back(e.args.at(0));
    }
    return out;
  }

  be::SessionCtx session(std::string conn, std::string client) {
    return be::SessionCtx{std::move(conn), std::move(client), be::PeerInfo{77, "/usr/bin/node", "bash", {}}};
  }

  // Turns a back end call that answers through a callback into a plain return value. The promise
  // is shared so that the callback can be copied and keeps the promise alive for as long as it
  // exists. The callback may run on another thread, but at most once: a second set_value would
  // throw.
  template <class T, class F>
  T await(F start) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    start([promise](T value) { promise->set_value(std::move(value)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  // Members are destroyed in reverse order, so the directory declared first outlives the api,
  // service and back end that use it.
  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<McpService> service;
  std::shared_ptr<backend::Backend> backend;
  std::mutex mu;
  std::vector<Notified> notified;
};

TEST_F(McpServiceTest, RevokedClientIsNoticedOnceADay) {
  // The clock does not move between the three refusals, so they fall in the same day for the
  // notice and in the same window for the audit record.
  for (int i = 0; i < 3; ++i) backend->auth_failed(be::AuthFail::Revoked, "c-1", std::nullopt, std::nullopt);
  auto notices = mcp_events("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].dump(),
            R"({"type":"notice","kind":"revokedTried","message":"A revoked or expired agent tried to connect.",)"
            R"("clientId":"c-1","seq":1})");
  EXPECT_EQ(audit->named("mcp.client.notice").size(), 1u);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].tag, "mcp-revoked");
  EXPECT_EQ(notified[0].body, "A revoked agent tried to connect");
  // One record for the three refusals within five minutes.
  auto fails = audit->named("mcp.auth.fail");
  ASSERT_EQ(fails.size(), 1u);
  // The record is written at the first refusal, so it counts 1. The two that follow are held back
  // and show up in the next record.
  EXPECT_EQ((*fails[0].fields.detail)["count"], 1);

  // Exactly one day later both the daily notice and the audit window are open again.
  service->set_clock(kStart + kDayMs);
  backend->auth_failed(be::AuthFail::Revoked, "c-1", std::nullopt, std::nullopt);
  EXPECT_EQ(mcp_events("notice").size(), 2u);
  fails = audit->named("mcp.auth.fail");
  ASSERT_EQ(fails.size(), 2u);
  // The two refusals held back yesterday plus the new one make 3.
  EXPECT_EQ((*fails[1].fields.detail)["count"], 3);
}

TEST_F(McpServiceTest, ClockAndAnonymousRefusals) {
  backend->auth_failed(be::AuthFail::Clock, "c-2", std::nullopt, std::nullopt);
  auto notices = mcp_events("notice");
  ASSERT_EQ(notices.size(), 1u);
  // The event names the clock as the cause, while the desktop notification below uses the same
  // wording as for a revoked client.
  EXPECT_EQ(notices[0]["kind"], "clockRolledBack");
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].body, "A revoked agent tried to connect");

  // With no client id there is nobody to name, so no second notice goes out. The refusal is still
  // audited in its own record, although it comes at the same instant as the clock refusal.
  backend->auth_failed(be::AuthFail::Revoked, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(mcp_events("notice").size(), 1u);
  EXPECT_EQ(audit->named("mcp.auth.fail").size(), 2u);  // "clock" and "revoked"
}

TEST_F(McpServiceTest, BridgeMismatchIsAuditedAndNoticedButNotCounted) {
  // Neither the peer nor a digest is known here. The audit record keeps its keys and holds null
  // for them, whereas the notice leaves "clientId" out altogether.
  backend->auth_failed(be::AuthFail::ExeHash, std::nullopt, std::nullopt, std::nullopt);
  auto mismatch = audit->named("mcp.bridge.mismatch");
  ASSERT_EQ(mismatch.size(), 1u);
  EXPECT_EQ(mismatch[0].fields.detail->dump(), R"({"exe":null,"expected":null,"actual":null,"refused":true})");
  auto notices = mcp_events("notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices[0].contains("clientId"));
  EXPECT_TRUE(audit->named("mcp.auth.fail").empty());

  // The path must be cut down to the file name, and each digest to its first six bytes, which
  // gives twelve hex digits. Byte 0 set to 0xab shows as "ab0000000000"; byte 5 is the last one
  // still visible, so 0x01 there shows as "000000000001".
  be::PeerInfo peer{9, "C:\\Tools\\varnhelm-mcp.exe", std::nullopt, {}};
  peer.sha256[0] = 0xab;
  be::Digest expected{};
  expected[5] = 0x01;
  backend->auth_failed(be::AuthFail::ExeHash, std::nullopt, peer, expected);
  // Index 1 is the second mismatch. It has its own record even though the clock has not moved
  // since the first.
  EXPECT_EQ(audit->named("mcp.bridge.mismatch")[1].fields.detail->dump(),
            R"({"exe":"varnhelm-mcp.exe","expected":"000000000001","actual":"ab0000000000","refused":true})");
}

TEST_F(McpServiceTest, AProgramThatCouldNotBeInspectedIsCountedNotCalledAnotherBridge) {
  // Failing to inspect a program proves nothing about which program it is, so this reason goes the
  // way of the counted refusals instead of the mismatch path.
  backend->auth_failed(be::AuthFail::Inspect, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_TRUE(audit->named("mcp.bridge.mismatch").empty());
  EXPECT_TRUE(mcp_events("notice").empty());
  auto fails = audit->named("mcp.auth.fail");
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0].fields.detail->dump(), R"({"reason":"inspect","count":1})");
}

TEST_F(McpServiceTest, RenewalSecretTravelsUntilItsKeyRunsOut) {
  const std::string id = add_client("laptop");
  // Starts a renewal, which leaves a pending key in the registry next to the current one. The test
  // then files the plain secret under the client id in the service state, where the lookup picks
  // it up.
  auto secret = service->registry().rotate_begin(id);
  ASSERT_TRUE(secret);
  {
    auto held = service->lock();
    // The inner scope gives the lock back before the lookup below, which reads the same state.
    service->state().rotations.emplace(id, *secret);
  }
  auto found = std::get<be::lookup::Found>(
      await<be::ClientLookup>([&](auto reply) { backend->client_key(id, std::move(reply)); }));
  // While the renewal is open, the answer carries both halves: the secret to pass on and the
  // pending key that belongs to it.
  ASSERT_TRUE(found.rotate_secret);
  EXPECT_EQ(*found.rotate_secret, *secret);
  EXPECT_TRUE(found.pending_key);

  // Past the renewal's deadline the registry drops the pending key, and the
  // secret that went with it is dropped too.
  service->set_clock(kStart + 2 * kDayMs);
  found = std::get<be::lookup::Found>(
      await<be::ClientLookup>([&](auto reply) { backend->client_key(id, std::move(reply)); }));
  EXPECT_FALSE(found.rotate_secret);
  EXPECT_FALSE(found.pending_key);
  auto held = service->lock();
  // The entry itself must be gone from the state, not just left out of the answer.
  EXPECT_FALSE(service->state().rotations.contains(id));
}

// A revoked client stays distinguishable from one that never existed, which lets the refusal give
// the right reason.
TEST_F(McpServiceTest, LookupOfUnknownAndRevokedClients) {
  auto unknown = await<be::ClientLookup>([&](auto reply) { backend->client_key("c-none", std::move(reply)); });
  EXPECT_TRUE(std::holds_alternative<be::lookup::Unknown>(unknown));
  const std::string id = add_client("desk");
  service->registry().revoke(id);
  auto revoked = await<be::ClientLookup>([&](auto reply) { backend->client_key(id, std::move(reply)); });
  EXPECT_TRUE(std::holds_alternative<be::lookup::Revoked>(revoked));
}

TEST_F(McpServiceTest, GrantedSecretIsHandedOutOnce) {
  {
    auto held = service->lock();
    // Sets up the stage after a pairing was approved: client id, secret and expiry wait under the
    // pairing id to be collected.
    service->state().pair_out["p-1"] = PairOut{"c-9", orv_core::SecretString("s3cret"), 1234};
  }
  auto result = await<be::PairResult>([&](auto reply) { backend->pair_result("p-1", std::move(reply)); });
  // std::get throws if the result holds another alternative, so a denial here fails the test.
  auto& granted = std::get<be::PairGranted>(result);
  EXPECT_EQ(granted.client_id, "c-9");
  EXPECT_EQ(granted.secret.view(), "s3cret");
  EXPECT_EQ(granted.expires_at, 1234);
  {
    // Collecting the result empties the secret but keeps the entry with its client id. That id is
    // still needed in case the pairing is aborted before the other side confirms that it stored
    // the secret.
    auto held = service->lock();
    auto& out = service->state().pair_out.at("p-1");
    EXPECT_EQ(out.client_id, "c-9");
    EXPECT_FALSE(out.secret);
  }
  // The confirmation ends the pairing: the entry is removed and one audit record is written.
  backend->pair_stored("p-1");
  auto held = service->lock();
  EXPECT_FALSE(service->state().pair_out.contains("p-1"));
  EXPECT_EQ(audit->named("mcp.pair.stored").size(), 1u);
}

// Walks one request through its stages in order: refused while MCP is off, shown to the user,
// blocking a second request, and finally running out.
TEST_F(McpServiceTest, PairingRequestThatRunsOutIsDeniedAsExpired) {
  // The claimed name has 80 characters on purpose; the event further down must carry it cut to 60.
  const be::Hello hello{"laptop", "1.0.6", {"claude-code", std::string(80, 'n'), "2"}, std::nullopt, 1};
  const be::PeerInfo peer{77, "/usr/bin/node", "bash", {}};
  auto refused = await<be::PairStart>([&](auto reply) { backend->pair_request(hello, peer, std::move(reply)); });
  EXPECT_EQ(std::get<be::PairRefusal>(refused), be::PairRefusal::Disabled);
  EXPECT_EQ((*audit->named("mcp.pair.refused").at(0).fields.detail)["reason"], "disabled");

  enable();
  auto start = await<be::PairStart>([&](auto reply) { backend->pair_request(hello, peer, std::move(reply)); });
  const auto started = std::get<be::PairStarted>(start);
  EXPECT_EQ(started.code.size(), 6u);
  EXPECT_EQ(started.valid_sec, 120u);
  auto shown = mcp_events("pair");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["request"]["pairId"], started.pair_id);
  EXPECT_EQ(shown[0]["request"]["claimedName"], std::string(60, 'n'));
  EXPECT_EQ(shown[0]["request"]["os"]["parentExe"], "bash");
  EXPECT_EQ(notified.at(0).tag, "mcp-pair");

  // The first request is still undecided, and a second one is refused instead of replacing it.
  auto again = await<be::PairStart>([&](auto reply) { backend->pair_request(hello, peer, std::move(reply)); });
  EXPECT_EQ(std::get<be::PairRefusal>(again), be::PairRefusal::InProgress);

  // The request was made at kStart, so the clock now stands exactly on the deadline, and that
  // instant already counts as expired.
  service->set_clock(kStart + pairing::kValidMs);
  auto result = await<be::PairResult>([&](auto reply) { backend->pair_result(started.pair_id, std::move(reply)); });
  EXPECT_EQ(std::get<be::PairDenial>(result), be::PairDenial::Expired);
  // Running out must also tell the interface to close the request it is showing.
  auto closed = mcp_events("pairClosed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]["reason"], "expired");
}

TEST_F(McpServiceTest, WaitingResultSeesTheRequestEndLater) {
  enable();
  const be::Hello hello{"desk", "1.0.6", {"codex", "Codex", "1"}, std::nullopt, 1};
  auto start = await<be::PairStart>(
      [&](auto reply) { backend->pair_request(hello, be::PeerInfo{1, "/bin/x", std::nullopt, {}}, std::move(reply)); });
  const auto started = std::get<be::PairStarted>(start);
  // await() cannot be used here, because it would block until an answer that comes only after the
  // denial below.
  auto promise = std::make_shared<std::promise<be::PairResult>>();
  auto future = promise->get_future();
  backend->pair_result(started.pair_id, [promise](be::PairResult r) { promise->set_value(std::move(r)); });
  // Still pending after 250 ms: an undecided request gives no answer yet instead of an early
  // denial.
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(250)), std::future_status::timeout);
  {
    auto held = service->lock();
    // The denial is made on the state alone and the test makes no further call, so the waiting
    // result has to find out by itself.
    ASSERT_TRUE(service->state().pairing.deny(started.pair_id));
  }
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(std::get<be::PairDenial>(future.get()), be::PairDenial::Denied);
}

TEST_F(McpServiceTest, AbortedPairingRevokesTheClientMadeForIt) {
  const std::string id = add_client("phone");
  {
    auto held = service->lock();
    // The stage after the secret was collected: the entry has a client id but no secret. The
    // pairing in the inbox is set as well, so that there is a shown request to close.
    service->state().pair_out["p-2"] = PairOut{id, std::nullopt, 0};
    service->state().inbox.pairing = j(R"({"pairId":"p-2"})");
  }
  backend->pair_aborted("p-2");
  auto revoked = await<be::ClientLookup>([&](auto reply) { backend->client_key(id, std::move(reply)); });
  EXPECT_TRUE(std::holds_alternative<be::lookup::Revoked>(revoked));
  ASSERT_EQ(mcp_events("pairClosed").size(), 1u);
  // The bridge ended the request; its code had not run out.
  EXPECT_EQ(mcp_events("pairClosed")[0]["reason"], "gaveUp");
  const auto lists = mcp_events("clients");
  ASSERT_EQ(lists.size(), 1u);
  // A revoked client disappears from the list sent to the interface, although a lookup still knows
  // it as revoked.
  EXPECT_TRUE(lists[0]["clients"].empty());
  // Nothing to undo: only the status is looked at again.
  backend->pair_aborted("p-unknown");
  EXPECT_EQ(mcp_events("pairClosed").size(), 1u);
}

// Covers two sessions of one client plus one that was never opened, and checks that events, audit
// records and the connection count agree.
TEST_F(McpServiceTest, SessionsAreRecordedAndTheirEndsAudited) {
  const std::string id = add_client("laptop");
  backend->opened(session("k-1", id), be::Claimed{"codex", "Codex", "1.2"});
  backend->opened(session("k-2", id), be::Claimed{"codex", "Codex", "1.2"});
  auto lists = mcp_events("clients");
  ASSERT_EQ(lists.size(), 2u);
  // The second list is sent after the second opening, so it counts both connections of the same
  // client.
  EXPECT_EQ(lists[1]["clients"][0]["connections"], 2);
  EXPECT_EQ(lists[1]["clients"][0]["flags"]["newLocation"], false);
  auto open = audit->named("mcp.session.open");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[0].fields.detail->dump(),
            R"({"clientId":")" + id +
                R"(","connectionId":"k-1","claimedName":"Codex","claimedVersion":"1.2","newLocation":false})");
  EXPECT_EQ(sink->named("mcp:state").back().args[0]["connections"], 2);

  {
    auto held = service->lock();
    // Both connections get the same end reason in advance, so that the two kinds of closing below
    // show when it is used.
    service->state().conns.at("k-1").end_reason = "stopAll";
    service->state().conns.at("k-2").end_reason = "stopAll";
  }
  service->set_clock(kStart + 1500);
  // An orderly close takes the reason stored on the connection, here "stopAll". The transport
  // error on k-2 is reported as "client" in spite of the stored reason.
  backend->closed(session("k-1", id), be::close_why::Closed{});
  backend->closed(session("k-2", id), be::close_why::Transport{"reset"});
  // k-3 was never opened, so there is nothing to audit. The client list is sent all the same.
  backend->closed(session("k-3", id), be::close_why::EndOfStream{});
  auto closes = audit->named("mcp.session.close");
  ASSERT_EQ(closes.size(), 2u);
  // The session opened at kStart and closed at kStart + 1500, hence openMs 1500.
  EXPECT_EQ(closes[0].fields.detail->dump(), R"({"clientId":")" + id +
                                                 R"(","connectionId":"k-1","openMs":1500,"requests":0,)"
                                                 R"("approved":0,"denied":0,"why":"stopAll"})");
  EXPECT_EQ((*closes[1].fields.detail)["why"], "client");
  // Two openings and three closings, the unknown k-3 included, send one list each.
  EXPECT_EQ(mcp_events("clients").size(), 5u);
  EXPECT_EQ(sink->named("mcp:state").back().args[0]["connections"], 0);

  // Every numbered event follows the one before.
  std::uint64_t seq = 0;
  for (const auto& e : sink->named("mcp:event")) EXPECT_EQ(e.args[0]["seq"], ++seq);
}

TEST_F(McpServiceTest, GateFollowsTheSwitchAndTheLatchOfNothingElse) {
  // A Gate holding a text is closed for that reason; an empty one is open.
  EXPECT_EQ(backend->gate(), be::Gate(std::optional<std::string>("disabled")));
  auto block = service->block();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->reason, "disabled");
  enable();
  EXPECT_EQ(backend->gate(), be::Gate());
  ASSERT_TRUE(api->core()->settings.save(j(R"({"ai":{"enabled":false,"mcp":{"enabled":true}}})")));
  // With AI off as a whole, block() names the real cause, while the gate still answers just
  // "disabled".
  EXPECT_EQ(service->block()->reason, "aiOff");
  EXPECT_EQ(backend->gate(), be::Gate(std::optional<std::string>("disabled")));
}

TEST_F(McpServiceTest, ToolsFollowTheClientsScope) {
  // The connection k-1 is never opened in this test, so the list depends on the client's scope in
  // the registry and not on a live session.
  auto names = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& t : backend->tools(session("k-1", id))) out.push_back(t.name);
    return out;
  };
  EXPECT_TRUE(names("c-none").empty());
  const std::string reader = add_client("a");
  // A scope that does not mention tools gets the reading set and no run_command.
  EXPECT_EQ(names(reader),
            (std::vector<std::string>{"list_servers", "system_facts", "list_dir", "read_file", "search_text"}));
  // Terminal output stays closed while the policy keeps terminal context off.
  const std::string runner =
      add_client("b", j(R"({"servers":"openTabs","tools":{"read":false,"run":true,"screen":true}})"));
  EXPECT_EQ(names(runner), (std::vector<std::string>{"list_servers", "run_command"}));
}

TEST_F(McpServiceTest, ToolCallsAreAnsweredOffTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  auto promise = std::make_shared<std::promise<std::pair<be::ToolReply, std::thread::id>>>();
  auto future = promise->get_future();
  // The callback notes the thread it runs on. An answer given inside call_tool itself would carry
  // the caller's id and fail the last check.
  backend->call_tool(session("k-1", "c-1"), "list_servers", Json::object(), be::CallCx{"k-1-1", {}, {}},
                     [promise](be::ToolReply r) { promise->set_value({std::move(r), std::this_thread::get_id()}); });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [reply, thread] = future.get();
  EXPECT_TRUE(reply.is_error);
  // MCP is switched off in this fixture.
  EXPECT_EQ(reply.text, "[rejected: policy] An administrator policy does not allow this.");
  EXPECT_NE(thread, caller);
}

TEST_F(McpServiceTest, ServersOfAnUnknownClientOrConnection) {
  // Three cases with the same empty answer: an unknown client, a known client without a
  // connection, and an open connection with no tabs behind it.
  EXPECT_EQ(backend->servers_resource(session("k-1", "c-none")).dump(), R"({"servers":[]})");
  const std::string id = add_client("a");
  EXPECT_EQ(backend->servers_resource(session("k-1", id)).dump(), R"({"servers":[]})");
  backend->opened(session("k-1", id), be::Claimed{"codex", "Codex", "1"});
  EXPECT_EQ(backend->servers_resource(session("k-1", id)).dump(), R"({"servers":[]})");
}

TEST_F(McpServiceTest, StatusWaitsForAChange) {
  // Nothing differs from the state the service began with, so no event is sent.
  service->emit_state();
  EXPECT_TRUE(sink->named("mcp:state").empty());
  enable();
  service->emit_state();
  auto states = sink->named("mcp:state");
  ASSERT_EQ(states.size(), 1u);
  const Json& st = states[0].args[0];
  EXPECT_EQ(st["enabled"], true);
  // "reason" is present only while something blocks MCP; when it is on, the key is missing and not
  // null.
  EXPECT_FALSE(st.contains("reason"));
  EXPECT_EQ(st["noticeNeeded"], true);
  EXPECT_EQ(st["policy"]["maxClients"], 8);
  // A repeated call with the same state adds no event, so emit_state can be called freely after
  // any step that might have changed something.
  service->emit_state();
  EXPECT_EQ(sink->named("mcp:state").size(), 1u);
}

}  // namespace
