// Admission of MCP tool calls through the service: stops, the client's
// record and scope, the policy and the limits, each refusal audited with its
// reason word. The SSH side is absent, so the server list is empty.
#include <gtest/gtest.h>

#include "orv_api/mcp/backend.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_api/mcp/tools.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using namespace orv_api::mcp;
using apitest::j;
using orv_core::Json;
namespace be = orv_mcp::backend;

// Exactly 20,000 days in milliseconds plus one second, so the tests begin just after a day
// boundary and a step of 60,000 stays within the same day.
constexpr std::uint64_t kStart = 20'000ull * 86'400'000 + 1'000;

// Calls go straight into handle_call with connection records placed by hand, so no bridge or
// socket takes part. Each test sees the results in three places: the reply text, the audit records
// and the events in the sink.
class McpCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    // The setting is saved before the service is created, so the service finds MCP enabled from
    // its start.
    ASSERT_TRUE(api->core()->settings.save(j(R"({"ai":{"mcp":{"enabled":true}}})")));
    service = McpService::create(api->core(), nullptr);
    // With the clock fixed, no time passes between calls; rate windows and rests move on only when
    // a test sets the clock again.
    service->set_clock(kStart);
  }
  // The service is built on the api's core, so it is shut down first, while the core is still
  // running.
  void TearDown() override {
    service->shutdown();
    api->shutdown();
  }

  // Gives back an empty id when the registry refuses the client. The check is an EXPECT because an
  // ASSERT cannot be used in a function that returns a value.
  std::string add_client(const std::string& label, const char* scope) {
    registry::NewClient c;
    c.label = label;
    c.display_name = label;
    c.claimed_kind = "codex";
    c.scope = j(scope);
    c.valid_days = 30;
    c.limit = 8;
    auto added = service->registry().add(c);
    EXPECT_TRUE(added);
    return added ? added->client_id : "";
  }

  // Writes the connection record directly into the shared state under the lock, with no pairing or
  // handshake. Using a conn_id again replaces the old record, its request count and end reason
  // included.
  be::SessionCtx connect(const std::string& conn_id, const std::string& client_id) {
    auto held = service->lock();
    Conn conn;
    conn.client_id = client_id;
    service->state().conns.insert_or_assign(conn_id, std::move(conn));
    return {conn_id, client_id, {}};
  }

  be::ToolReply call(const be::SessionCtx& s, const std::string& tool, Json args = Json::object()) {
    return service->handle_call(s, tool, args, be::CallCx{"k-1", {}, {}});
  }

  // Replies are compared with the text built for a reason word, so the tests pin the word and
  // leave the wording free to change.
  static std::string refusal(std::string_view word) { return tools::rejected_text(word); }

  // A record without detail becomes a null entry instead of being skipped, so the size equals the
  // number of refusals audited.
  std::vector<Json> rejected() const {
    std::vector<Json> out;
    for (const auto& r : audit->named("mcp.tool.rejected")) out.push_back(r.fields.detail.value_or(Json()));
    return out;
  }

  // A client without a limits record also counts as 0, so a refusal that never reached the limits
  // and one that left an empty record look the same here.
  std::uint64_t requests_of(const std::string& client_id) {
    auto held = service->lock();
    const auto* c = service->state().limits.client(client_id);
    return c ? c->requests.size() : 0;
  }

  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<McpService> service;
};

constexpr const char* kAll = R"({"servers":"openTabs","tools":{"read":true,"run":true,"screen":true}})";

TEST_F(McpCalls, ListServersAnswersTheServerListCountedByRateNotByCap) {
  const std::string id = add_client("desk", kAll);
  const auto s = connect("k1", id);
  const auto reply = call(s, "list_servers");
  EXPECT_FALSE(reply.is_error);
  EXPECT_EQ(reply.text, R"({"servers":[]})");
  EXPECT_TRUE(rejected().empty());
  auto held = service->lock();
  // The call counts for the connection and the client, but opens no per-connection record in the
  // limits. That record holds the command cap, which list_servers does not use up.
  EXPECT_EQ(service->state().conns.at("k1").requests, 1u);
  EXPECT_EQ(service->state().calls.at(id), 1u);
  EXPECT_EQ(service->state().limits.connection("k1"), nullptr);
}

TEST_F(McpCalls, EveryAdmittedCallUpdatesTheClientListsRequestCount) {
  const std::string id = add_client("desk", kAll);
  const auto s = connect("k1", id);
  // Walks through all events so far and lets later ones overwrite earlier ones, so the result is
  // the newest count sent for this client. With no matching event it stays null, which equals no
  // number and fails the check.
  auto last_count = [&]() -> Json {
    Json count;
    for (const auto& e : sink->named("mcp:event")) {
      const Json& ev = e.args.at(0);
      if (ev.value("type", "") != "clients") continue;
      for (const Json& c : ev.at("clients"))
        if (c.value("clientId", "") == id) count = c.at("requests");
    }
    return count;
  };
  // The count is read after each call, not once at the end, so an event that is delayed or merged
  // with the next one is caught.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_FALSE(call(s, "list_servers").is_error);
    EXPECT_EQ(last_count(), i);
  }
}

TEST_F(McpCalls, ToolsOfferedFollowTheScopeAndTheDefaultPolicy) {
  // With no policy file, writing is allowed and the terminal screen is not.
  const std::vector<std::string> reads{"list_servers", "system_facts", "list_dir", "read_file", "search_text"};
  std::vector<std::string> reads_and_run = reads;
  reads_and_run.push_back("run_command");
  struct Case {
    const char* scope;
    std::vector<std::string> names;
  };
  // Screen permission adds nothing in the third and last case because the policy withholds it, and
  // list_servers remains even when reading is off. The vectors are compared in order, so the order
  // of the tools counts too.
  const std::vector<Case> cases = {
      {R"({"servers":"openTabs","tools":{"read":true}})", reads},
      {R"({"servers":"openTabs","tools":{"read":false}})", {"list_servers"}},
      {R"({"servers":"openTabs","tools":{"read":false,"screen":true}})", {"list_servers"}},
      {R"({"servers":"openTabs","tools":{"read":true,"run":true}})", reads_and_run},
      {kAll, reads_and_run},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case gets its own label, since all these clients stay registered together.
    const std::string id = add_client("desk-" + std::to_string(++n), c.scope);
    std::vector<std::string> names;
    for (const auto& def : service->tools_for(id)) names.push_back(def.name);
    EXPECT_EQ(names, c.names) << c.scope;
  }
  // An id that is not registered is offered nothing, not even list_servers.
  EXPECT_TRUE(service->tools_for("nobody").empty());
}

TEST_F(McpCalls, RefusalsInAdmissionOrder) {
  const std::string id = add_client("desk", kAll);
  const std::string reader = add_client("reader", R"({"servers":"openTabs","tools":{"read":false}})");
  const auto s = connect("k1", id);

  // Neither the connection nor the client exists here, and the answer is the same word as for a
  // revoked client.
  EXPECT_EQ(call({"k9", "nobody", {}}, "list_servers").text, refusal("revoked"));
  EXPECT_EQ(call(s, "format_disk").text, refusal("unknownTool"));
  // The policy keeps the terminal screen from every client.
  EXPECT_EQ(call(s, "get_session_output").text, refusal("policy"));
  // Here the client's own scope withholds reading, yet the reason word is the one used when the
  // policy withholds a tool.
  EXPECT_EQ(call(connect("k2", reader), "read_file", j(R"({"path":"/etc/hosts"})")).text, refusal("policy"));
  // These refusals come before the limits, so they use up none of the client's rate.
  EXPECT_EQ(requests_of(id), 0u);
  EXPECT_EQ(requests_of(reader), 0u);

  const auto audited = rejected();
  // One record for each of the four refused calls. It must stop the test on failure because
  // audited[1] is read next.
  ASSERT_EQ(audited.size(), 4u);
  EXPECT_EQ(audited[1].dump(), R"({"reason":"unknownTool","tool":"format_disk","clientId":")" + id +
                                   R"(","connectionId":"k1"})");
  for (const Json& d : audited) EXPECT_TRUE(d.contains("reason"));

  {
    auto held = service->lock();
    // An end reason on the record refuses further calls even though the connection is still
    // listed. "appClosing" reaches the client as userStop, while "revoked" below keeps its own
    // word. The block releases the lock before the next call.
    service->state().conns.at("k1").end_reason = "appClosing";
  }
  EXPECT_EQ(call(s, "list_servers").text, refusal("userStop"));
  {
    auto held = service->lock();
    service->state().conns.at("k1").end_reason = "revoked";
  }
  EXPECT_EQ(call(s, "list_servers").text, refusal("revoked"));

  // The connection was still marked revoked, yet the answer is now stopAll, so the global stop
  // takes precedence over the connection's own reason.
  service->stop_all();
  const auto stopped = call(s, "list_servers");
  EXPECT_TRUE(stopped.is_error);
  EXPECT_EQ(stopped.text, refusal("stopAll"));
}

TEST_F(McpCalls, RateAndCooldownRefuseWithANoticeEachTime) {
  const std::string id = add_client("desk", kAll);
  const auto s = connect("k1", id);
  // All ten calls fall on the same instant, so none can age out of the window before the eleventh
  // is refused.
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(call(s, "list_servers").is_error) << i;
  EXPECT_EQ(call(s, "list_servers").text, refusal("rateLimited"));
  // The refused eleventh call is not recorded, so repeated attempts while limited do not lengthen
  // the wait.
  EXPECT_EQ(requests_of(id), 10u);
  service->set_clock(kStart + 60'000);
  EXPECT_FALSE(call(s, "list_servers").is_error);

  {
    auto held = service->lock();
    // Starts the client's rest at the current test time. The call just before it was admitted, so
    // the refusals below come from the rest and not from the rate.
    service->state().limits.rest(id, kStart + 60'000);
  }
  auto notices = [&] {
    std::size_t n = 0;
    for (const auto& ev : sink->named("mcp:event")) {
      const Json& p = ev.args.at(0);
      if (p["type"] == "notice" && p["kind"] == "coolingDown") ++n;
    }
    return n;
  };
  EXPECT_EQ(call(s, "list_servers").text, refusal("coolingDown"));
  EXPECT_EQ(call(s, "list_servers").text, refusal("coolingDown"));
  // Two refusals give two notices: they are not merged or held back.
  EXPECT_EQ(notices(), 2u);
}

TEST_F(McpCalls, CommandCapCountsOnlyLiveConnections) {
  const std::string id = add_client("desk", kAll);
  const auto s = connect("k1", id);
  {
    auto held = service->lock();
    // Books 200 commands directly in the limits, which reaches the cap for k1 without sending any
    // call. The rate window stays empty, so the refusal below can only be about the cap.
    for (int i = 0; i < 200; ++i) (void)service->state().limits.connection_command("k1");
  }
  EXPECT_EQ(call(s, "read_file", j(R"({"path":"/etc/hosts"})")).text, refusal("limit"));
  // The same connection may still list servers, because that tool is not held to the command cap.
  EXPECT_FALSE(call(s, "list_servers").is_error);

  // A call whose connection already closed leaves no record behind.
  (void)call({"k-gone", id, {}}, "read_file", j(R"({"path":"/etc/hosts"})"));
  auto held = service->lock();
  EXPECT_EQ(service->state().limits.connection("k-gone"), nullptr);
}

TEST_F(McpCalls, ClosingAConnectionDropsItsCounters) {
  const std::string id = add_client("desk", kAll);
  const auto s = connect("k1", id);
  (void)call(s, "read_file", j(R"({"path":"/etc/hosts"})"));
  {
    auto held = service->lock();
    // Makes sure read_file really created a record; without this the final check would pass even
    // if closing dropped nothing.
    ASSERT_NE(service->state().limits.connection("k1"), nullptr);
  }
  // Closing goes through Backend, the side the MCP core talks to, and is called with the lock
  // released.
  backend::Backend(service).closed(s, be::close_why::Closed{});
  auto held = service->lock();
  EXPECT_EQ(service->state().limits.connection("k1"), nullptr);
}

}  // namespace
