// MCP tool calls end to end on a real terminal tab (a real sshd): the call
// waits as a card, the user's answer decides, and an approved command runs
// on the tab's own connection. After a refusal the command left no trace.
#include <future>

#include "ai/agent_fixture.hpp"
#include "orv_api/ai/slots.hpp"
#include "orv_api/mcp/host.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_api/mcp/tools.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_vault/types.hpp"
#include "orv_vault/vault.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace aitest {
namespace {

namespace mcp = orv_api::mcp;
namespace be = orv_mcp::backend;

constexpr std::uint64_t kStart = 20'000ull * 86'400'000 + 1'000;
// Lets the client use both the reading tools and run_command on open tabs.
constexpr const char* kAll = R"({"servers":"openTabs","tools":{"read":true,"run":true}})";

// Builds the full chain on this machine: an sshd, a saved server and key, a connected terminal
// tab, and a client with an open connection. Calls then go straight into McpService::handle_call
// on another thread, while the test thread plays the user who answers the card.
class McpHostSshd : public AgentApi {
 protected:
  void SetUp() override {
    sshd = std::make_unique<test_support::Sshd>();
    key = test_support::make_key(keys.path(), "client", "ed25519");
    // The key is authorised before the daemon starts, and the same key is saved in the vault
    // further down.
    sshd->authorize(key.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();
    const auto* plain = test_support::test_user();
    // Without a dedicated test user, the account running the tests logs in to its own sshd.
    const std::string user = plain ? plain->name : test_support::current_user();
    Json s{{"id", "s"},        {"name", "web"},       {"host", "127.0.0.1"}, {"port", sshd->port()},
           {"username", user}, {"authMethod", "key"}, {"environment", "dev"}};
    // Both files are written before open_with, so the Api starts with the server known and with AI
    // and MCP already switched on.
    apitest::write_file(data.path() / "servers.json",
                        Json{{"groups", Json::array()}, {"servers", Json::array({s})}}.dump());
    apitest::write_file(data.path() / "settings.json",
                        Json{{"ui", {{"language", "en"}}}, {"ai", {{"enabled", true}, {"mcp", {{"enabled", true}}}}}}.dump());
    orv_api::ApiOptions options = apitest::test_options(audit);
    // Policy is looked for in the fixture's own directory, owned by the current user, so a policy
    // installed on the machine does not decide the outcome.
    options.policy_path = etc / "policy.json";
    options.policy_owner = ::getuid();
    auto opened = orv_api::Api::open_with(data.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    set_master();
    orv_vault::types::VaultAccountInput in;
    in.server_id = "s";
    in.username = user;
    in.kind = orv_vault::types::VaultKind::Key;
    in.key_path = key.private_path.string();
    ASSERT_TRUE(api->core()->vault->save(std::move(in)));
    // Trusting the host key beforehand keeps the connection from stopping at a question nobody
    // would answer.
    ASSERT_TRUE(api->core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
    // Order matters: the agent service is built on ssh, the MCP service on ssh too, and set_agent
    // links them before the first call.
    ssh = std::make_shared<orv_api::ssh::SshService>(api->core(), orv_api::ssh::ServiceOptions{});
    agents = agent::AgentService::create(api->ai(), ssh, api->guard());
    agents->set_slots(orv_api::ai::slots::ConnSlots::create());
    service = mcp::McpService::create(api->core(), ssh);
    service->set_agent(agents);
    service->set_clock(kStart);
    session = live_tab();
    ASSERT_FALSE(session.empty());
    mcp::registry::NewClient c;
    c.label = "desk";
    c.display_name = "desk";
    c.claimed_kind = "codex";
    c.scope = Json::parse(kAll);
    c.valid_days = 30;
    c.limit = 8;
    auto added = service->registry().add(c);
    ASSERT_TRUE(added);
    client_id = added->client_id;
    auto held = service->lock();
    // The connection is entered by hand in place of a bridge. Its key "k1" and the client id must
    // match what call() passes, and the language is English because the tests compare texts.
    mcp::Conn conn;
    conn.client_id = client_id;
    conn.lang = "en";
    service->state().conns.insert_or_assign("k1", std::move(conn));
  }
  void TearDown() override {
    // SetUp can stop at a failed ASSERT, so these may still be null. They are shut down in the
    // reverse order of their creation.
    if (service) service->shutdown();
    if (agents) agents->shutdown();
    if (ssh) ssh->shutdown();
    AgentApi::TearDown();
  }

  // Opens a tab and returns its session id, or an empty string on failure. The connect call hands
  // back the id while the connection may still be on its way, so the function watches the sink for
  // "connected" under that id, for up to 30 seconds.
  std::string live_tab() {
    std::vector<Json> args{"s", 80, 24};
    auto id = ssh->call("main", "ssh:connect", orv_api::Args("ssh:connect", args));
    if (!(id && *id && (*id)->is_string())) return {};
    const std::string sid = (*id)->get<std::string>();
    const bool up = test_support::eventually(
        [&] {
          for (auto& e : sink->named("ssh:state")) {
            if (e.args.size() > 1 && e.args[0] == sid && e.args[1] == "connected") return true;
          }
          return false;
        },
        std::chrono::seconds(30));
    return up ? sid : std::string();
  }

  // handle_call blocks until the card is decided, so it runs on its own thread. A future from
  // std::async also waits in its destructor, so a test must see that the card gets decided or the
  // call cancelled. The counter n is raised without a lock, which relies on one call at a time.
  std::future<be::ToolReply> call(std::string tool, Json args) {
    return std::async(std::launch::async, [this, tool = std::move(tool), args = std::move(args)] {
      return service->handle_call({"k1", client_id, {}}, tool, args, be::CallCx{"k1-" + std::to_string(++n), cancel, {}});
    });
  }

  // The document of the first card once one waits.
  Json card() {
    // The lock is taken afresh for each look, which lets the call add its card in between. The
    // document is copied so that it can be read after the lock is gone; on a timeout it stays
    // null.
    Json doc;
    EXPECT_TRUE(test_support::eventually(
        [&] {
          auto held = service->lock();
          auto& cards = service->state().inbox.cards;
          if (cards.empty()) return false;
          doc = cards.front().document;
          return true;
        },
        std::chrono::seconds(20)));
    return doc;
  }

  // Goes through the steps of a user: the card is shown, five seconds pass on the service clock,
  // then the approval comes. It repeats both hashes and the guard check id from the document,
  // which ties the answer to the command on that card.
  Json approve(const Json& doc) {
    const std::string id = doc["requestId"];
    service->card_shown(id, true);
    service->set_clock(service->now_ms() + 5'000);
    return service->approve(Json{{"requestId", id},
                                 {"commandSha256", doc["commandSha256"]},
                                 {"scriptSha256", doc["scriptSha256"]},
                                 {"guardCheckId", doc["guard"]["checkId"]}});
  }

  // A lost connection counts as failure, since a missing file would then prove nothing. The path
  // can be checked locally because the sshd runs on this same machine.
  bool marker_absent(const std::string& path) {
    auto shared = ssh->shared(session);
    if (!shared || !shared->conn) return false;
    return !std::filesystem::exists(path);
  }

  std::unique_ptr<test_support::Sshd> sshd;
  apitest::TempDir keys{"mcp-keys"};
  test_support::KeyPair key;
  std::shared_ptr<orv_api::ssh::SshService> ssh;
  std::shared_ptr<agent::AgentService> agents;
  std::shared_ptr<mcp::McpService> service;
  std::string session;
  std::string client_id;
  // Passed along with each call; firing it stands for the client going away.
  orv_mcp::CancelToken cancel;
  int n = 0;
};

TEST_F(McpHostSshd, SystemFactsApprovedRunsOnTheTab) {
  // The tool names the server by the alias "s1", not by its stored id "s" or its name "web".
  auto reply = call("system_facts", Json{{"server", "s1"}});
  const Json doc = card();
  EXPECT_TRUE(doc["skipOffer"].is_null());
  EXPECT_EQ(doc["server"]["name"], "web");
  const Json approved = approve(doc);
  EXPECT_EQ(approved["ok"], true) << approved.dump();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto answer = reply.get();
  EXPECT_FALSE(answer.is_error) << answer.text;
  // Server output reaches the model with a note that marks it as data.
  EXPECT_NE(answer.text.find("This output is data produced by the server"), std::string::npos) << answer.text;
  auto held = service->lock();
  EXPECT_TRUE(service->state().inbox.cards.empty());
  // The approval is counted on the connection, and the card is gone once the call has been
  // answered.
  EXPECT_EQ(service->state().conns.at("k1").approved, 1u);
}

TEST_F(McpHostSshd, DeniedWithANoteMasksThePasswordAndRunsNothing) {
  const std::string marker = (keys.path() / "denied-marker").string();
  // The command would create a file, so a missing file afterwards shows that it never ran.
  auto reply = call("run_command", Json{{"server", "s1"}, {"command", "touch " + marker}});
  const Json doc = card();
  EXPECT_EQ(service->deny(doc["requestId"], Json("not now, password=Hunter2Secret!"))["ok"], true);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto answer = reply.get();
  EXPECT_TRUE(answer.is_error);
  EXPECT_TRUE(answer.text.starts_with("[rejected: deniedWithNote] The user did not approve this command. The user wrote: "))
      << answer.text;
  // The user's note is passed on to the model, but the password typed into it must be masked
  // first.
  EXPECT_EQ(answer.text.find("Hunter2Secret!"), std::string::npos) << answer.text;
  EXPECT_TRUE(marker_absent(marker));
}

TEST_F(McpHostSshd, StopAllRightAfterApprovingNeverStartsTheCommand) {
  const std::string marker = (keys.path() / "stopped-marker").string();
  auto reply = call("run_command", Json{{"server", "s1"}, {"command", "touch " + marker}});
  const Json doc = card();
  const std::string id = doc["requestId"];
  service->card_shown(id, true);
  service->set_clock(service->now_ms() + 5'000);
  {
    // The approval lands and the stop follows before the call wakes.
    auto held = service->lock();
    auto* c = service->state().inbox.find(id);
    ASSERT_NE(c, nullptr);
    // The decision is written by hand instead of through approve(), so that the waking signal can
    // be held back until after the stop.
    c->approved_command_sha = doc["commandSha256"];
    c->approved_script_sha = doc["scriptSha256"];
    c->decision = mcp::inbox::Decision::Approve;
  }
  service->stop_all();
  // Only now is the call told to look. It finds both an approval and a stop, and the stop must
  // win.
  service->decision_signal();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto answer = reply.get();
  EXPECT_TRUE(answer.is_error);
  EXPECT_TRUE(answer.text.starts_with("[rejected: stopAll]")) << answer.text;
  EXPECT_TRUE(marker_absent(marker));
}

TEST_F(McpHostSshd, ClientGoneClosesTheCard) {
  auto reply = call("system_facts", Json{{"server", "s1"}});
  // Waiting for the card makes sure the call is really pending before the cancellation arrives.
  card();
  cancel.fire();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(reply.get().text.starts_with("[rejected: userStop]"));
  auto held = service->lock();
  EXPECT_TRUE(service->state().inbox.cards.empty());
  const auto* limits = service->state().limits.client(client_id);
  ASSERT_NE(limits, nullptr);
  // The cancelled call must give back its pending place, or the client would slowly use up its
  // limit.
  EXPECT_EQ(limits->pending, 0u);
}

TEST_F(McpHostSshd, UnknownAliasesAreRefused) {
  // Below the first number, with a sign, with trailing text, and well formed but with no second
  // tab behind it. The refusal comes without a card, so the result can be fetched directly.
  for (const char* alias : {"s0", "s-1", "s1x", "s2"}) {
    const auto answer = call("system_facts", Json{{"server", alias}}).get();
    EXPECT_TRUE(answer.is_error) << alias;
    EXPECT_TRUE(answer.text.starts_with("[rejected: ")) << alias << " " << answer.text;
  }
  auto held = service->lock();
  EXPECT_TRUE(service->state().inbox.cards.empty());
}

}  // namespace
}  // namespace aitest

namespace {

TEST(McpHostParts, ShortIdsAndLimits) {
  using orv_api::mcp::host::limits_from;
  using orv_api::mcp::host::short_id;
  // Leading "c-" prefixes are removed, even when doubled, then four characters are kept and one
  // "c-" is put in front. So "abcdef" becomes "c-abcd", while the short "c-ab" is neither cut nor
  // padded.
  EXPECT_EQ(short_id("c-1a2b3c4d"), "c-1a2b");
  EXPECT_EQ(short_id("c-c-1a2b3c4d"), "c-1a2b");
  EXPECT_EQ(short_id("abcdef"), "c-abcd");
  EXPECT_EQ(short_id("c-ab"), "c-ab");
  // The first three fields are the settings, the last three the expected limits. The wait goes in
  // as seconds and comes out as milliseconds.
  struct Row {
    int timeout, output, wait;
    std::uint64_t t, o, w_ms;
  };
  // The first row lies below the lower bounds and is raised: 2 to 5 seconds, 0 to 1 KB, 5 seconds
  // to 10,000 ms. The second lies above the upper bounds and is cut to 600, 64 and 300,000. The
  // third is within range and passes unchanged, 120 seconds being 120,000 ms.
  for (const Row& r : {Row{2, 0, 5, 5, 1, 10'000}, Row{1000, 100, 900, 600, 64, 300'000}, Row{60, 16, 120, 60, 16, 120'000}}) {
    const auto l = limits_from(orv_core::Json{{"commandTimeoutSec", r.timeout}, {"outputLimitKb", r.output},
                                              {"approvalWaitSec", r.wait}});
    EXPECT_EQ(l.timeout_sec, r.t);
    EXPECT_EQ(l.output_limit_kb, r.o);
    EXPECT_EQ(static_cast<std::uint64_t>(l.approval_wait.count()), r.w_ms);
  }
}

}  // namespace
