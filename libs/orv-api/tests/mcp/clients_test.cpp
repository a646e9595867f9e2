// Managing paired clients from the settings: stopping one for a minute,
// revoking one or all, changing a scope, and the inbox those operations
// reach into. Cards are put in by hand as the tool host would.
#include <gtest/gtest.h>

#include "orv_api/mcp/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using namespace orv_api::mcp;
using apitest::j;
using orv_core::Json;

// 20,000 days in milliseconds plus one second, so the clock stands just after the start of a UTC
// day. The ull suffix makes the product 64 bits wide.
constexpr std::uint64_t kStart = 20'000ull * 86'400'000 + 1'000;

class McpClients : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    service = McpService::create(api->core(), nullptr);
    // The clock is set by hand, which lets the tests check times and remaining seconds to the
    // millisecond.
    service->set_clock(kStart);
  }
  // The service was created from the api's core, so it is shut down first.
  void TearDown() override {
    service->shutdown();
    api->shutdown();
  }

  // Fails the test unless the channel is known and the call itself succeeds. An answer of
  // {"ok":false} is still a success at this level; a call refused for its arguments has to go to
  // the service directly. After a failure it returns null, which is also the normal answer of some
  // channels.
  Json call(std::string_view channel, std::vector<Json> values = {}) {
    auto r = service->call("main", channel, orv_api::Args(channel, values));
    EXPECT_TRUE(r && *r) << channel;
    if (!r || !*r) return Json();
    return **r;
  }

  // Puts a client straight into the registry, without any pairing steps. A failure is recorded but
  // gives "" as the id, and the test goes on.
  std::string add_client(std::string label) {
    registry::NewClient c;
    c.label = label;
    c.display_name = label;
    c.claimed_kind = "codex";
    c.scope = j(R"({"servers":"openTabs","tools":{"run":true}})");
    c.valid_days = 30;
    c.limit = 8;
    auto added = service->registry().add(c);
    EXPECT_TRUE(added);
    return added ? added->client_id : "";
  }

  // Adds a connection as if the client were connected. The lock goes when the function returns,
  // before the test calls the service.
  void connect(const std::string& conn_id, const std::string& client_id) {
    auto held = service->lock();
    Conn conn;
    conn.client_id = client_id;
    service->state().conns.insert_or_assign(conn_id, std::move(conn));
  }

  // Puts an undecided card into the inbox, open for 120 seconds from the start time. Its
  // connection is "k1" whichever client owns it. The lock is taken after the card is built and
  // covers just the insertion.
  void card(const std::string& id, const std::string& client_id, std::string tool, std::string session = "t1") {
    inbox::Card c;
    c.request_id = id;
    c.client_id = client_id;
    c.connection_id = "k1";
    c.tool = std::move(tool);
    c.session_id = std::move(session);
    c.client = inbox::client_ref(client_id, "n", "Codex", "k1");
    c.server = j(R"({"alias":"s1"})");
    c.document = j(R"({"requestId":")" + id + R"("})");
    c.created_at = kStart;
    c.expires_at = kStart + 120'000;
    auto held = service->lock();
    service->state().inbox.cards.push_back(std::move(c));
  }

  // The connection must exist, as at throws otherwise. An ended connection stays in the map with
  // its reason, and nullopt means it still runs.
  std::optional<std::string> end_reason(const std::string& conn_id) {
    auto held = service->lock();
    return service->state().conns.at(conn_id).end_reason;
  }
  // The card must be in the inbox, because find's result is used without a check. A stopped card
  // can still be found there.
  std::optional<std::string> stop_reason(const std::string& card_id) {
    auto held = service->lock();
    return service->state().inbox.find(card_id)->stop_reason;
  }

  // Asks through the channel, so it sees what the settings see. A client that is not listed gives
  // null.
  Json client_record(const std::string& id) {
    for (const Json& c : call("mcp:clients")) {
      if (c["clientId"] == id) return c;
    }
    return nullptr;
  }

  // A record without detail counts as null, so the size of the result is the number of events with
  // that name.
  std::vector<Json> details(std::string_view event) const {
    std::vector<Json> out;
    for (const auto& r : audit->named(event)) out.push_back(r.fields.detail.value_or(Json()));
    return out;
  }

  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<McpService> service;
};

TEST_F(McpClients, StopPausesTheClientForAMinute) {
  const std::string id = add_client("desk");
  const std::string other = add_client("lap");
  connect("k1", id);
  connect("k2", id);
  connect("k3", other);
  card("r-1", id, "read_file");
  // The count rises when waiting calls have to look at their cards again, so a higher value
  // afterwards shows that they were woken.
  const std::uint32_t woken = service->decision_count();
  const std::size_t audited = audit->records().size();

  EXPECT_EQ(call("mcp:stopClient", {id}), nullptr);
  EXPECT_EQ(end_reason("k1"), "userStop");
  EXPECT_EQ(end_reason("k2"), "userStop");
  EXPECT_EQ(end_reason("k3"), std::nullopt);
  EXPECT_EQ(stop_reason("r-1"), "cancelledByClient");
  EXPECT_GT(service->decision_count(), woken);
  // Stopping is a pause: the client keeps its registration, and no audit record is written, unlike
  // a revocation.
  EXPECT_TRUE(service->registry().get(id).has_value());
  EXPECT_EQ(audit->records().size(), audited);

  EXPECT_EQ(client_record(id)["flags"]["coolingDownSec"], 60);
  EXPECT_FALSE(client_record(other)["flags"].contains("coolingDownSec"));
  // 999 ms remain, and the rest is rounded up to a full second, so the settings do not show 0
  // while the pause lasts. At 60,000 ms the flag disappears instead of turning 0.
  service->set_clock(kStart + 59'001);
  EXPECT_EQ(client_record(id)["flags"]["coolingDownSec"], 1);
  service->set_clock(kStart + 60'000);
  EXPECT_FALSE(client_record(id)["flags"].contains("coolingDownSec"));
}

TEST_F(McpClients, RevocationsAuditEveryIdWithTheConnectionsEnded) {
  const std::string a = add_client("a");
  const std::string b = add_client("b");
  const std::string c = add_client("c");
  connect("k1", a);
  connect("k2", b);
  // The third client has a card but no connection entry; its card must be stopped all the same.
  card("r-1", c, "read_file");
  {
    auto held = service->lock();
    service->state().rotations.emplace(a, orv_core::SecretString("s"));
  }
  EXPECT_EQ(call("mcp:revokeAll"), nullptr);
  const auto revoked = details("mcp.client.revoke");
  ASSERT_EQ(revoked.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The records follow the order in which the clients were added.
    EXPECT_EQ(revoked[i]["clientId"], (std::array{a, b, c})[i]);
    EXPECT_EQ(revoked[i]["reason"], "revokeAll");
    // The number of connections ended by the whole operation, k1 and k2, repeated in each record.
    // Client c had none and shows 2 as well.
    EXPECT_EQ(revoked[i]["connections"], 2);
  }
  EXPECT_EQ(end_reason("k1"), "revoked");
  EXPECT_EQ(stop_reason("r-1"), "revoked");
  EXPECT_EQ(call("mcp:clients"), Json::array());
  {
    auto held = service->lock();
    EXPECT_TRUE(service->state().rotations.empty());
  }

  // An empty registry: nothing to audit.
  EXPECT_EQ(call("mcp:revokeAll"), nullptr);
  EXPECT_EQ(details("mcp.client.revoke").size(), 3u);

  // An id the registry never knew is still cleaned up and audited.
  EXPECT_EQ(call("mcp:revoke", {"c-unknown"}), nullptr);
  const auto one = details("mcp.client.revoke");
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[3], j(R"({"clientId":"c-unknown","reason":"user","connections":0})"));
}

TEST_F(McpClients, RecordCountsTheClientsCalls) {
  const std::string id = add_client("desk");
  EXPECT_EQ(client_record(id)["requests"], 0);
  // Scoped so that the lock is released before the channel is asked.
  EXPECT_EQ(client_record(id)["lastUsedAt"], nullptr);
  {
    auto held = service->lock();
    service->state().calls[id] = 4;
  }
  EXPECT_EQ(client_record(id)["requests"], 4);
}

TEST_F(McpClients, ScopeChangeStoresTheCleanedScopeAndCancelsCards) {
  const std::string id = add_client("desk");
  card("r-run", id, "run_command");
  card("r-read", id, "read_file");
  // "extra" is unknown and gets dropped, and every missing field is filled with its default. "run"
  // is false because the request says so, while "read" becomes true by default.
  Json answer = call("mcp:setScope", {id, j(R"({"servers":"picked","tools":{"run":false},"extra":1})")});
  EXPECT_EQ(answer, j(R"({"ok":true})"));
  EXPECT_EQ(service->registry().get(id)->scope,
            j(R"({"servers":"picked","serverIds":[],"showNameFor":[],"maxGrade":"stage",)"
              R"("tools":{"read":true,"run":false,"screen":false},"allowSkip":false})"));
  // Without an open terminal session no card keeps a server.
  EXPECT_EQ(stop_reason("r-run"), "scopeChanged");
  EXPECT_EQ(stop_reason("r-read"), "scopeChanged");
  // The record counts the servers picked, 0 here, rather than naming them.
  EXPECT_EQ(details("mcp.client.change").at(0),
            j(R"({"kind":"scope","clientId":")" + id + R"(","servers":0,"openTabs":false,"maxGrade":"stage"})"));
}

TEST_F(McpClients, ScopeChangeRefusals) {
  const std::string id = add_client("desk");
  const Json before = service->registry().get(id)->scope;
  // A wrong value for servers, ids that are not a list, ids that are not text, an unknown grade,
  // and two values that are no object. All get one and the same answer.
  for (const Json& bad : {j(R"({"servers":"all"})"), j(R"({"servers":"picked","serverIds":"a"})"),
                          j(R"({"servers":"picked","serverIds":[1]})"), j(R"({"servers":"picked","maxGrade":"x"})"),
                          j(R"([])"), Json(nullptr)}) {
    EXPECT_EQ(call("mcp:setScope", {id, bad}),
              j(R"({"ok":false,"error":{"code":"internal","message":"The allowed scope is not valid."}})"))
        << bad.dump();
  }
  // A missing scope is treated like null and is refused, so it cannot reset the scope to the
  // defaults.
  EXPECT_EQ(call("mcp:setScope", {id}), call("mcp:setScope", {id, Json(nullptr)}));
  EXPECT_EQ(service->registry().get(id)->scope, before);
  // The scope is valid here, so the refusal is about the client, with a code of its own.
  EXPECT_EQ(call("mcp:setScope", {"c-none", j(R"({"servers":"picked"})")}),
            j(R"({"ok":false,"error":{"code":"unknown","message":"Unknown"}})"));
  EXPECT_TRUE(audit->named("mcp.client.change").empty());
}

TEST_F(McpClients, InboxSnapshotOrdersCardsThenAgentProposals) {
  EXPECT_EQ(call("mcp:inbox"), j(R"({"seq":0,"items":[],"top":null,"pairing":null,"recentClosed":[]})"));
  const std::string id = add_client("desk");
  card("r-1", id, "read_file", "t1");
  card("r-2", id, "read_file", "t1");
  card("r-3", id, "read_file", "t2");
  // The agent's own proposal enters the inbox by an event and not as a card. It must be listed
  // after the clients' cards.
  service->builtin_event("proposal", j(R"({"runId":"run","proposal":{"toolCallId":"tc","expiresAt":9,)"
                                       R"("server":{"alias":"s1","name":"web"}}})"));
  Json snap = call("mcp:inbox");
  ASSERT_EQ(snap["items"].size(), 4u);
  // Positions count from 1. r-2 waits because r-1 is ahead of it in session t1; r-3 is third in
  // the queue but first in t2, so it does not wait.
  EXPECT_EQ(snap["items"][1]["queuePosition"], 2);
  EXPECT_EQ(snap["items"][1]["waitingPrevious"], true);
  EXPECT_EQ(snap["items"][2]["waitingPrevious"], false);
  // The id is put together as "b-", the run's id, "-" and the tool call's id. The expiry comes
  // from the proposal, the creation time from the service's clock, and server fields the proposal
  // lacks are null.
  EXPECT_EQ(snap["items"][3], j(R"({"requestId":"b-run-tc","source":"builtin","runId":"run","client":null,)"
                                R"("tool":"agentCommand","server":{"alias":"s1","sessionId":null,"serverId":null,)"
                                R"("name":"web","grade":null},"createdAt":)" + std::to_string(kStart) +
                                R"(,"expiresAt":9,"waitingPrevious":false,"queuePosition":4})"));
  EXPECT_EQ(snap["top"], j(R"({"requestId":"r-1"})"));
  // The status counts the three cards and the proposal together.
  EXPECT_EQ(call("mcp:status")["pending"], 4);

  // The inbox event carries its own number inside the snapshot.
  const auto events = sink->named("mcp:event");
  ASSERT_FALSE(events.empty());
  const Json ev = events.back().args.at(0);
  EXPECT_EQ(ev["type"], "inbox");
  EXPECT_EQ(ev["snapshot"]["seq"], ev["seq"]);

  // A decision for a call without a card sends nothing; the run's end clears it.
  const std::size_t sent = sink->named("mcp:event").size();
  // The number of events sent is compared before and after, since an event for a change that did
  // not happen would make the windows redraw for nothing.
  service->builtin_event("decision", j(R"({"runId":"run","toolCallId":"other"})"));
  EXPECT_EQ(sink->named("mcp:event").size(), sent);
  service->builtin_event("ended", j(R"({"runId":"run"})"));
  EXPECT_EQ(call("mcp:inbox")["items"].size(), 3u);
}

TEST_F(McpClients, ClosedCardsLeaveFiveNewestEntries) {
  // An inbox by itself, without the service, so nothing else adds or closes cards.
  inbox::Inbox box;
  for (int i = 0; i < 6; ++i) {
    inbox::Card c;
    c.request_id = "r-" + std::to_string(i);
    box.cards.push_back(c);
  }
  box.retop(5);
  EXPECT_EQ(box.cards[0].gate.top_at, 5u);
  // Closing an unknown id returns nothing and must not leave an entry among the closed ones.
  EXPECT_FALSE(box.close("r-x", "denied", 1).has_value());
  EXPECT_TRUE(box.recent_closed.empty());
  // Closed at times 10 to 15. Newest come first, so r-5 with time 15 leads, and r-0 is the sixth
  // and falls off the end.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(box.close("r-" + std::to_string(i), "done", 10 + i));
  ASSERT_EQ(box.recent_closed.size(), 5u);
  EXPECT_EQ(box.recent_closed.front()["requestId"], "r-5");
  EXPECT_EQ(box.recent_closed.front()["closed"], j(R"({"reason":"done","at":15})"));
  EXPECT_EQ(box.recent_closed.front()["queuePosition"], 0);
  EXPECT_EQ(box.recent_closed.back()["requestId"], "r-1");
}

TEST_F(McpClients, ShortClientIds) {
  // Leading "c-" parts are removed, repeated ones too, then at most four characters are kept
  // behind a single "c-". "c-c-9f8e7d" gives "c-9f8e", and "abc" is short enough to stay whole.
  EXPECT_EQ(inbox::client_ref("c-1a2b3c4d", "", "", "")["clientIdShort"], "c-1a2b");
  EXPECT_EQ(inbox::client_ref("c-c-9f8e7d", "", "", "")["clientIdShort"], "c-9f8e");
  EXPECT_EQ(inbox::client_ref("abc", "", "", "")["clientIdShort"], "c-abc");
}

TEST_F(McpClients, DenyAndVisibilityReachOnlyOpenCards) {
  const std::string id = add_client("desk");
  card("r-1", id, "run_command");
  EXPECT_EQ(call("mcp:cardShown", {"r-1", true}), nullptr);
  service->set_clock(kStart + 500);
  EXPECT_EQ(call("mcp:cardShown", {"r-1", true}), nullptr);
  {
    auto held = service->lock();
    // A second report that the card is visible keeps the first time; otherwise the time it has
    // been on screen would start over.
    EXPECT_EQ(service->state().inbox.find("r-1")->gate.shown_at, kStart);
  }
  // A value that is not true counts as hidden and clears the time. An unknown card is ignored with
  // the same null answer.
  EXPECT_EQ(call("mcp:cardShown", {"r-1", "yes"}), nullptr);
  EXPECT_EQ(call("mcp:cardShown", {"r-none", true}), nullptr);
  {
    auto held = service->lock();
    EXPECT_FALSE(service->state().inbox.find("r-1")->gate.shown_at.has_value());
  }
  // The note is cut to 200 characters rather than refused.
  EXPECT_EQ(call("mcp:deny", {"r-1", std::string(300, 'n')}), j(R"({"ok":true})"));
  // The card is still in the inbox, as the check below finds it, but it has been decided, so a
  // second denial is refused like an unknown id.
  EXPECT_EQ(call("mcp:deny", {"r-1"}),
            j(R"({"ok":false,"error":{"code":"unknown",)"
              R"("message":"The request was already handled or does not exist."}})"));
  {
    auto held = service->lock();
    const inbox::Card* c = service->state().inbox.find("r-1");
    EXPECT_EQ(c->note->size(), 200u);
    EXPECT_TRUE(c->denied_with_note);
  }
  card("r-2", id, "run_command");
  // A note that is not text is dropped, and the denial still goes through.
  EXPECT_EQ(call("mcp:deny", {"r-2", 5})["ok"], true);
  EXPECT_EQ(call("mcp:deny", {"r-none"})["error"]["code"], "unknown");
  auto held = service->lock();
  EXPECT_FALSE(service->state().inbox.find("r-2")->denied_with_note);
}

TEST_F(McpClients, CliPathChecks) {
  // Kinds must match exactly. The refusal is an error of the call itself, not an answer with
  // "ok":false, so the test goes past the call helper.
  const std::vector<Json> upper{"Codex", nullptr};
  auto bad = service->call("main", "mcp:cliSetPath", orv_api::Args("mcp:cliSetPath", upper));
  ASSERT_TRUE(bad);
  ASSERT_FALSE(*bad);
  EXPECT_EQ(bad->error().code, "bad_args");
  EXPECT_EQ(call("mcp:cliSetPath", {"codex", "relative/codex"}),
            j(R"({"ok":false,"error":{"code":"internal","message":"File not found."}})"));
  const auto folder = dir.path() / "tools" / "codex";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(call("mcp:cliSetPath", {"codex", folder.string()})["error"]["message"], "This file can't be run.");
  const auto named = dir.path() / "tools" / "assistant";
  apitest::write_file(named, "#!/bin/sh\n");
  EXPECT_EQ(call("mcp:cliSetPath", {"claude-code", named.string()})["error"]["message"],
            "The file name is not allowed (claude, codex, gemini).");

  const auto tool = dir.path() / "bin" / "gemini";
  // The script prints no version, yet the path is stored: setting it checks the file and not the
  // tool's output.
  apitest::write_file(tool, "#!/bin/sh\nsleep 1\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  EXPECT_EQ(call("mcp:cliSetPath", {"gemini", tool.string()}), j(R"({"ok":true})"));
  EXPECT_EQ(service->mcp_settings()["cliPaths"], j(R"({"gemini":")" + tool.string() + R"("})"));
  // A missing path clears the entry like null does, and clearing one that was not set is no error.
  EXPECT_EQ(call("mcp:cliSetPath", {"codex"}), j(R"({"ok":true})"));
  EXPECT_EQ(call("mcp:cliSetPath", {"gemini", nullptr}), j(R"({"ok":true})"));
  EXPECT_EQ(service->mcp_settings()["cliPaths"], Json::object());

  const Json records = call("mcp:cliDetect");
  // All three kinds are listed in this order whether or not the machine has the tool, so callers
  // can go by position.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["kind"], "claude-code");
  EXPECT_EQ(records[1]["kind"], "codex");
  EXPECT_EQ(records[2]["kind"], "gemini");
}

}  // namespace

namespace {

TEST_F(McpClients, PolicyReloadStopsCardsOfToolsThePolicyForbids) {
  // The policy view keeps terminal output from MCP clients and allows commands.
  const std::string id = add_client("desk");
  card("r-screen", id, "get_session_output");
  card("r-run", id, "run_command");
  card("r-decided", id, "get_session_output");
  {
    auto held = service->lock();
    // Decided before the reload. The policy change must leave this decision alone, although the
    // tool is one of those now forbidden.
    service->state().inbox.find("r-decided")->decision = inbox::Decision::Deny;
  }
  const std::uint32_t woken = service->decision_count();
  service->on_policy_reload();
  EXPECT_EQ(stop_reason("r-screen"), "policy");
  EXPECT_EQ(stop_reason("r-run"), std::nullopt);
  EXPECT_EQ(stop_reason("r-decided"), std::nullopt);
  auto held = service->lock();
  // The stop is stored as the card's decision besides its reason, so a waiting call sees the card
  // as settled.
  EXPECT_EQ(service->state().inbox.find("r-screen")->decision, inbox::Decision::Stop);
  EXPECT_EQ(service->state().inbox.find("r-decided")->decision, inbox::Decision::Deny);
  EXPECT_GT(service->decision_count(), woken);
}

}  // namespace
