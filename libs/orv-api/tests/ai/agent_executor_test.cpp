// The tool pipeline through a test host on a real sshd: a canary file on the
// server shows what ran. Refusals, guard blocks, denials, expiry, failed
// ticket redemption and digest mismatches never run anything; an approval
// runs once; an edit runs the edited command once and the original never.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "agent_peer.hpp"
#include "orv_ai/context.hpp"
#include "orv_api/ai/agent/executor.hpp"
#include "orv_api/ai/agent/tools.hpp"

namespace agenttest {
namespace {

using namespace std::chrono_literals;
namespace ex = orv_api::ai::agent::executor;
namespace prepare = orv_api::ai::agent::prepare;
using orv_core::Json;
using orv_core::audit::Level;

struct Audited {
  Level level;
  std::string name;
  Json fields;
};

class TestHost : public ex::ToolHost {
 public:
  std::shared_ptr<SshConnection> conn;
  bool timeout_program = false;
  std::deque<ex::Decision> decisions;  // answered in turn; Expire when none is left
  std::optional<std::string> consume_error;
  orv_guard::model::Action action = orv_guard::model::Action::Allow;
  std::vector<orv_guard::model::Hit> hits;
  std::vector<std::string> secrets;
  std::optional<std::string> stop_reason;
  bool stop_on_first_chunk = false;
  std::function<void()> on_first_chunk;

  // What the pipeline did.
  std::vector<std::string> guarded;    // commands checked
  std::vector<std::string> discarded;  // check ids
  std::vector<std::pair<std::string, std::string>> consumed;  // (check id, command)
  std::vector<ex::Proposal> presented;
  std::vector<std::string> closed;
  std::vector<Audited> audits;
  std::vector<std::pair<std::string, Json>> events;
  std::string live;

  std::expected<ex::ExecServer, prepare::Rejection> server(std::string_view alias) override {
    if (alias != "s1") return std::unexpected(prepare::Rejection{"There is no such server.", std::nullopt, "unknownServer"});
    return ex::ExecServer{"s1", "sess-1", "srv-1", "web", "dev"};
  }
  std::expected<orv_api::ai::slots::SlotGuard, std::string> slot(const ex::ExecServer& s) override {
    auto held = slots_->acquire(s.session_id, [] { return false; });
    if (!held) return std::unexpected(std::string("userStop"));
    return std::move(*held);
  }
  orv_api::guard::GuardDecision guard_check(const ex::ExecServer&, std::string_view command, std::string_view) override {
    guarded.emplace_back(command);
    orv_api::guard::GuardDecision d;
    d.check_id = "chk-" + std::to_string(guarded.size());
    d.verdict.action = action;
    d.verdict.hits = hits;
    return d;
  }
  void guard_discard(const std::string& check_id) override { discarded.push_back(check_id); }
  void present(const ex::Proposal& p) override { presented.push_back(p); }
  ex::Decision wait_decision(std::chrono::milliseconds) override {
    if (decisions.empty()) return ex::decision::Expire{};
    ex::Decision d = std::move(decisions.front());
    decisions.pop_front();
    return d;
  }
  void close_card(std::string_view, std::string_view state) override { closed.emplace_back(state); }
  std::expected<void, std::string> consume(const std::string& check_id, const ex::ExecServer&,
                                           std::string_view command) override {
    consumed.emplace_back(check_id, std::string(command));
    if (consume_error) return std::unexpected(*consume_error);
    return {};
  }
  std::shared_ptr<SshConnection> connection(const ex::ExecServer&) override { return conn; }
  bool has_timeout(const ex::ExecServer&, const std::shared_ptr<SshConnection>&) override { return timeout_program; }
  ex::HostLimits limits() override { return ex::HostLimits{30, 64, 5s}; }
  ex::SensitivePolicy policy_sensitive() override { return {}; }
  std::vector<orv_core::SecretString> vault_secrets(const ex::ExecServer&) override {
    std::vector<orv_core::SecretString> out;
    for (const auto& s : secrets) out.emplace_back(s);
    return out;
  }
  void exec_started(std::string_view, std::stop_source stop) override { stop_ = stop; }
  void exec_ended(std::string_view) override {}
  std::optional<std::string> stopped() override { return stop_reason; }
  void exec_chunk(std::string_view, bool, std::string_view bytes) override {
    const bool first = live.empty();
    live.append(bytes);
    if (!first) return;
    if (stop_on_first_chunk) {
      stop_reason = "userStop";
      stop_.request_stop();
    }
    if (on_first_chunk) on_first_chunk();
  }
  void event(std::string_view name, const Json& payload) override { events.emplace_back(std::string(name), payload); }
  void audit(Level level, std::string_view name, const ex::ExecServer&, Json fields) override {
    audits.push_back({level, std::string(name), std::move(fields)});
  }
  std::string envelope_id() override { return "env123"; }
  orv_ai::Lang lang() override { return orv_ai::Lang::en(); }

  std::vector<std::string> audit_names() const {
    std::vector<std::string> out;
    for (const auto& a : audits) out.push_back(a.name);
    return out;
  }

 private:
  std::shared_ptr<orv_api::ai::slots::ConnSlots> slots_ = orv_api::ai::slots::ConnSlots::create();
  std::stop_source stop_;
};

ex::decision::Approve approve_of(const ex::Proposal& p) { return ex::decision::Approve{p.command_sha256, p.script_sha256}; }

class AgentExecutor : public AgentPeer {
 protected:
  void SetUp() override {
    AgentPeer::SetUp();
    if (IsSkipped()) return;
    sshd_ = server();
    ASSERT_TRUE(sshd_);
    host.conn = open(*sshd_);
    ASSERT_TRUE(host.conn);
  }
  ex::ToolCall write_call(const std::string& word, const std::string& id = "call-12345678-x") {
    return ex::ToolCall{id, "run_command", Json{{"command", "echo " + word + " >> " + canary().string()}, {"server", "s1"}}};
  }
  ex::ToolOutcome run(ex::ToolCall call) { return executor.run_tool(host, std::move(call)); }

  std::unique_ptr<test_support::Sshd> sshd_;
  TestHost host;
  ex::ToolExecutor executor{ex::external_specs()};
};

TEST_F(AgentExecutor, TheReducedToolList) {
  const auto specs = ex::external_specs();
  std::vector<std::string> names;
  for (const auto& s : specs) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"system_facts", "list_dir", "read_file", "search_text", "run_command"}));
  EXPECT_EQ(specs[4].parameters.dump(),
            R"({"type":"object","properties":{"command":{"type":"string"},)"
            R"("cwd":{"type":"string","description":"Folder to run in"},)"
            R"("server":{"type":"string","description":"Server alias such as s1"}},"required":["command","server"],)"
            R"("additionalProperties":false})");
  for (const auto& s : specs) EXPECT_EQ(std::prev(s.parameters.end()).key(), "additionalProperties") << s.name;
  const auto refused = run(ex::ToolCall{"c1", "ask_user", Json{{"question", "?"}}});
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Refused>(refused));
  EXPECT_EQ(std::get<ex::outcome::Refused>(refused).rejection.text,
            "There is no tool named that. Available: system_facts, list_dir, read_file, search_text, run_command");
}

TEST_F(AgentExecutor, RefusalsBeforeAnyCardRunNothing) {
  struct Row {
    ex::ToolCall call;
    std::string code;
  };
  const std::string c = canary().string();
  const std::vector<Row> rows = {
      {{"c1", "run_command", Json{{"command", "echo x >> " + c}, {"server", "s1"}, {"reason", "r"}}}, "schema"},
      {{"c2", "run_command", Json{{"command", "echo x >> " + c}, {"server", "s9"}}}, "unknownServer"},
      {{"c3", "run_command", Json{{"command", "sudo touch " + c}, {"server", "s1"}}}, "sudo"},
      {{"c4", "run_command", Json{{"command", "top"}, {"server", "s1"}}}, "interactive"},
      {{"c5", "read_file", Json{{"path", "/a\nb"}, {"server", "s1"}}}, "schema"},
      {{"c6", "rm_rf", Json::object()}, "unknownTool"},
  };
  for (const Row& row : rows) {
    const auto out = run(row.call);
    ASSERT_TRUE(std::holds_alternative<ex::outcome::Refused>(out)) << row.call.id;
    EXPECT_EQ(std::get<ex::outcome::Refused>(out).rejection.code, row.code) << row.call.id;
  }
  EXPECT_TRUE(host.guarded.empty());
  EXPECT_TRUE(host.presented.empty());
  EXPECT_FALSE(fs::exists(canary()));
}

TEST_F(AgentExecutor, AGuardBlockIsDiscardedAndNeverShown) {
  host.action = orv_guard::model::Action::Block;
  orv_guard::model::Hit hit;
  hit.rule_id = "user.no-echo";
  hit.name = "No echo";
  hit.source = orv_guard::model::RuleSource::User;
  hit.message = "echo is not allowed here";
  host.hits = {hit};
  const auto out = run(write_call("blocked"));
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Blocked>(out));
  const auto& b = std::get<ex::outcome::Blocked>(out);
  EXPECT_EQ(b.rejection.code, "guardBlock");
  EXPECT_EQ(b.rule_id, "user.no-echo");
  EXPECT_EQ(b.rejection.text, "The guardrail blocked this command (user.no-echo): echo is not allowed here. Do not try to get around it.");
  EXPECT_EQ(host.discarded, (std::vector<std::string>{"chk-1"}));
  EXPECT_TRUE(host.presented.empty());

  host.hits.clear();
  const auto bare = run(write_call("blocked"));
  EXPECT_EQ(std::get<ex::outcome::Blocked>(bare).rejection.text,
            "The guardrail blocked this command (): blocked by the guardrail. Do not try to get around it.");
  EXPECT_FALSE(fs::exists(canary()));
}

TEST_F(AgentExecutor, DecisionsThatRunNothing) {
  struct Row {
    std::function<void(TestHost&)> setup;  // fills the decisions once the first card is known
    std::string closed;
    std::string outcome;
  };
  const std::vector<Row> rows = {
      {[](TestHost& h) { h.decisions.push_back(ex::decision::Deny{"not now"}); }, "denied", "denied"},
      {[](TestHost& h) { h.decisions.push_back(ex::decision::Expire{}); }, "expired", "expired"},
      {[](TestHost& h) { h.decisions.push_back(ex::decision::Cancel{}); }, "cancelled", "cancelled"},
      {[](TestHost& h) { h.decisions.push_back(ex::decision::Stop{}); }, "stopped", "stopped"},
      {[](TestHost& h) { h.decisions.push_back(ex::decision::Approve{std::string(64, '0'), std::string(64, '0')}); },
       "mismatch", "refused"},
  };
  for (const Row& row : rows) {
    TestHost& h = host;
    h.decisions.clear();
    h.closed.clear();
    h.discarded.clear();
    h.consume_error.reset();
    row.setup(h);
    const auto out = run(write_call("never"));
    EXPECT_EQ(h.closed, (std::vector<std::string>{row.closed})) << row.closed;
    EXPECT_EQ(h.discarded.size(), 1u) << row.closed;
    EXPECT_TRUE(h.consumed.empty()) << row.closed;
    const std::string kind = std::visit(
        [](const auto& o) -> std::string {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, ex::outcome::Denied>) return "denied";
          if constexpr (std::is_same_v<T, ex::outcome::Expired>) return "expired";
          if constexpr (std::is_same_v<T, ex::outcome::Cancelled>) return "cancelled";
          if constexpr (std::is_same_v<T, ex::outcome::Stopped>) return "stopped";
          if constexpr (std::is_same_v<T, ex::outcome::Refused>) return "refused";
          return "other";
        },
        out);
    EXPECT_EQ(kind, row.outcome) << row.closed;
  }
  EXPECT_FALSE(fs::exists(canary()));
}

TEST_F(AgentExecutor, AFailedRedemptionRunsNothing) {
  host.consume_error = "expired";
  auto call = write_call("never");
  const auto checked = prepare::prepare_command("run_command", call.args, prepare::PrepareContext{});
  ASSERT_TRUE(checked);
  const std::string digest = orv_ai::context::sha256_hex(checked->command);
  host.decisions.push_back(ex::decision::Approve{digest, digest});
  const auto out = run(call);
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Refused>(out));
  EXPECT_EQ(std::get<ex::outcome::Refused>(out).rejection.code, "approvalExpired");
  EXPECT_EQ(std::get<ex::outcome::Refused>(out).rejection.text, "The approval ticket expired. Ask again.");
  EXPECT_EQ(host.consumed, (std::vector<std::pair<std::string, std::string>>{{"chk-1", checked->command}}));
  EXPECT_EQ(host.closed, (std::vector<std::string>{"ticket"}));
  EXPECT_EQ(host.audit_names(), (std::vector<std::string>{"approval", "tool.rejected"}));
  EXPECT_EQ(host.audits[1].fields.dump(), R"({"reason":"ticket","code":"expired","toolCallId":"call-12345678-x"})");
  EXPECT_FALSE(fs::exists(canary()));
}

TEST_F(AgentExecutor, AnApprovalRunsOnce) {
  auto call = write_call("approved");
  const auto checked = prepare::prepare_command("run_command", call.args, prepare::PrepareContext{});
  const std::string digest = orv_ai::context::sha256_hex(checked->command);
  host.decisions.push_back(ex::decision::Approve{digest, digest});
  const auto out = run(call);
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Ran>(out));
  const auto& ran = std::get<ex::outcome::Ran>(out);
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_FALSE(ran.error || ran.timed_out || ran.cancelled || ran.withheld);
  EXPECT_EQ(canary_text(), "approved\n");
  EXPECT_EQ(host.closed, (std::vector<std::string>{"approved"}));
  EXPECT_EQ(host.consumed.size(), 1u);
  EXPECT_TRUE(host.discarded.empty());
  ASSERT_EQ(host.presented.size(), 1u);
  EXPECT_EQ(host.presented[0].kind, "write");
  EXPECT_EQ(host.presented[0].server.alias, "s1");
  EXPECT_EQ(host.presented[0].script_sha256, digest);
  EXPECT_EQ(host.audit_names(), (std::vector<std::string>{"approval", "exec.start", "exec.end"}));
  EXPECT_EQ(host.audits[1].fields["killAfterSec"], nullptr);
  EXPECT_EQ(host.audits[1].fields["scriptSha256"], nullptr);
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events[0].second["actualCommand"], nullptr);
  EXPECT_EQ(host.events[0].first, "execStart");
  EXPECT_EQ(host.events[1].first, "execEnd");
  std::vector<std::string> keys;
  for (auto it = host.events[1].second.begin(); it != host.events[1].second.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"toolCallId", "exitCode", "timedOut", "truncated", "redacted", "sentChars"}));
  EXPECT_EQ(host.events[1].second["exitCode"], 0);
  EXPECT_TRUE(ran.text.starts_with("<tool_output id=\"env123-call-123\" server=\"s1\" exit=\"0\"")) << ran.text;
  EXPECT_NE(ran.text.find("(no output)"), std::string::npos);
}

TEST_F(AgentExecutor, AnEditRunsTheEditOnceAndTheOriginalNever) {
  auto call = write_call("original");
  auto edited_args = Json{{"command", "echo edited >> " + canary().string()}, {"server", "s1"}};
  const auto edited = prepare::prepare_command("run_command", edited_args, prepare::PrepareContext{});
  ASSERT_TRUE(edited);
  ex::Proposal next;
  next.tool_call_id = call.id;
  next.tool = "run_command";
  next.server = ex::ExecServer{"s1", "sess-1", "srv-1", "web", "dev"};
  next.command = edited->command;
  next.command_sha256 = orv_ai::context::sha256_hex(edited->command);
  next.script_sha256 = next.command_sha256;
  next.guard.check_id = "chk-edit";
  next.args = edited_args;
  next.kind = "write";
  host.decisions.push_back(ex::decision::Edit{next});
  // An approval of the first card's digests after the edit no longer matches.
  const auto first = prepare::prepare_command("run_command", call.args, prepare::PrepareContext{});
  const std::string old_digest = orv_ai::context::sha256_hex(first->command);
  host.decisions.push_back(ex::decision::Approve{old_digest, old_digest});
  auto mismatch = run(call);
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Refused>(mismatch));
  EXPECT_EQ(std::get<ex::outcome::Refused>(mismatch).rejection.code, "approvalMismatch");
  EXPECT_FALSE(fs::exists(canary()));
  EXPECT_EQ(host.discarded, (std::vector<std::string>{"chk-1", "chk-edit"}));

  host.discarded.clear();
  host.consumed.clear();
  host.presented.clear();
  host.audits.clear();
  host.decisions.push_back(ex::decision::Edit{next});
  host.decisions.push_back(approve_of(next));
  const auto out = run(call);
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Ran>(out));
  EXPECT_EQ(canary_text(), "edited\n");
  EXPECT_EQ(host.presented.size(), 2u);
  EXPECT_EQ(host.discarded, (std::vector<std::string>{"chk-2"}));
  EXPECT_EQ(host.consumed, (std::vector<std::pair<std::string, std::string>>{{"chk-edit", edited->command}}));
  EXPECT_EQ(host.audits[0].name, "approval");
  EXPECT_EQ(host.audits[0].level, Level::Warn);
  EXPECT_EQ(host.audits[0].fields["decision"], "edit");
}

TEST_F(AgentExecutor, AStopBeforeOrDuringTheRunGivesNoOutput) {
  auto call = write_call("late");
  const auto checked = prepare::prepare_command("run_command", call.args, prepare::PrepareContext{});
  const std::string digest = orv_ai::context::sha256_hex(checked->command);
  host.stop_reason = "stopAll";
  host.decisions.push_back(ex::decision::Approve{digest, digest});
  const auto before = run(call);
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Stopped>(before));
  EXPECT_EQ(std::get<ex::outcome::Stopped>(before).reason, "stopAll");
  EXPECT_FALSE(fs::exists(canary()));

  host.stop_reason.reset();
  host.stop_on_first_chunk = true;
  ex::ToolCall slow{"call-2", "run_command", Json{{"command", "echo started; sleep 60"}, {"server", "s1"}}};
  const auto slow_cmd = prepare::prepare_command("run_command", slow.args, prepare::PrepareContext{});
  const std::string slow_digest = orv_ai::context::sha256_hex(slow_cmd->command);
  host.decisions.push_back(ex::decision::Approve{slow_digest, slow_digest});
  const auto t0 = std::chrono::steady_clock::now();
  const auto during = run(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Stopped>(during));
  EXPECT_EQ(std::get<ex::outcome::Stopped>(during).reason, "userStop");
  EXPECT_EQ(host.audits.back().name, "exec.end");
  EXPECT_EQ(host.audits.back().fields["cancelled"], true);
}

// Runs `command` on s1 once approved with its own digests.
ex::ToolOutcome approved(TestHost& host, const ex::ToolExecutor& executor, const std::string& command,
                         const std::string& id = "call-run") {
  ex::ToolCall call{id, "run_command", Json{{"command", command}, {"server", "s1"}}};
  const auto prepared = prepare::prepare_command("run_command", call.args, prepare::PrepareContext{});
  EXPECT_TRUE(prepared);
  const std::string digest = orv_ai::context::sha256_hex(prepared ? prepared->command : "");
  host.decisions.push_back(ex::decision::Approve{digest, digest});
  return executor.run_tool(host, std::move(call));
}

TEST_F(AgentExecutor, SecretsInTheOutputNeverReachTheModel) {
  constexpr std::string_view kVault = "Vault-Pw-Planted-42";
  constexpr std::string_view kToken = "ghp_R4nd0mT0k3nV4lu3F0rT3st1ngPurp0s3s";
  host.secrets = {std::string(kVault)};
  const std::string key_file = (shared_.path() / "leaked.key").string();
  const std::string pem = [&] {
    std::ifstream in(key_.private_path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  std::ofstream(key_file) << pem;
  ::chmod(key_file.c_str(), 0644);
  const std::string command = "echo 'db password=hunter2'; cat " + key_file + "; echo 'export GH=" + std::string(kToken) +
                              "'; echo '" + std::string(kVault) + "' >&2";
  const auto out = approved(host, executor, command);
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Ran>(out));
  const auto& ran = std::get<ex::outcome::Ran>(out);
  const std::string body = pem.substr(pem.find('\n') + 1, 40);
  for (const std::string& secret : {std::string("hunter2"), std::string(kToken), std::string(kVault), body}) {
    EXPECT_EQ(ran.text.find(secret), std::string::npos) << secret << "\n" << ran.text;
  }
  EXPECT_GE(ran.masked, 4u);
  EXPECT_NE(host.live.find("hunter2"), std::string::npos);  // the live view is the user's own screen
  EXPECT_EQ(host.audits.back().fields["redacted"], ran.masked);
}

TEST_F(AgentExecutor, AMaskingThatGivesUpWithholdsTheOutput) {
  // A key block without its end line, walked a hyphen at a time.
  const auto out = approved(host, executor,
                            "echo 'password=hunter2'; printf -- '-----BEGIN RSA PRIVATE KEY-----\\n'; "
                            "yes -- -a | head -n 120000 | tr -d '\\n'");
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Ran>(out));
  const auto& ran = std::get<ex::outcome::Ran>(out);
  EXPECT_TRUE(ran.withheld);
  EXPECT_EQ(ran.text.find("hunter2"), std::string::npos);
  EXPECT_NE(ran.text.find("[output not sent because redaction failed]"), std::string::npos) << ran.text.substr(0, 300);
}

TEST_F(AgentExecutor, TheServersTimeoutCountsAsATimeoutAtTheLimit) {
  host.timeout_program = true;
  // A 30 s limit is long; the server's own wrapper is asked for 2 s here.
  class Short : public TestHost {
   public:
    ex::HostLimits limits() override { return ex::HostLimits{2, 64, 5s}; }
  };
  Short short_host;
  short_host.conn = host.conn;
  short_host.timeout_program = true;
  const auto out = approved(short_host, executor, "sleep 60");
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Ran>(out));
  const auto& ran = std::get<ex::outcome::Ran>(out);
  EXPECT_EQ(ran.exit_code, 124);
  EXPECT_TRUE(ran.timed_out);
  EXPECT_FALSE(ran.cancelled);
  EXPECT_EQ(short_host.events[0].second["actualCommand"], "exec timeout -k 5 2 \"${SHELL:-/bin/sh}\" -c 'sleep 60'");
  EXPECT_EQ(short_host.audits[1].fields["killAfterSec"], 5);
  EXPECT_EQ(short_host.audits.back().fields["remoteTimeout"], true);
  EXPECT_NE(ran.text.find("[note] the command timed out"), std::string::npos);

  // An exit of 124 well inside the limit is the command's own.
  const auto own = approved(host, executor, "exit 124");
  EXPECT_FALSE(std::get<ex::outcome::Ran>(own).timed_out);
}

TEST_F(AgentExecutor, ALostConnectionMayLeaveTheCommandRunning) {
  std::uint16_t port = 0;
  auto socat = relay(*sshd_, port);
  host.conn = open(*sshd_, port);
  ASSERT_TRUE(host.conn);
  host.on_first_chunk = [&] { socat.stop(); };
  const auto out = approved(host, executor, "echo started; sleep 30");
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Ran>(out));
  const auto& ran = std::get<ex::outcome::Ran>(out);
  EXPECT_TRUE(ran.error);
  EXPECT_FALSE(ran.exit_code);
  EXPECT_NE(ran.text.find("[error] connectionLost: The connection was lost while the command ran.\n"), std::string::npos)
      << ran.text;
  EXPECT_NE(ran.text.find("[note] the command was stopped on this side but may still be running on the server\n"),
            std::string::npos);
  EXPECT_EQ(host.audits.back().level, Level::Warn);
  EXPECT_EQ(host.audits.back().fields["error"], "connectionLost");

  // Nothing more runs on it.
  const auto after = approved(host, executor, "true", "call-after");
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Refused>(after));
  EXPECT_EQ(std::get<ex::outcome::Refused>(after).rejection.code, "serverDisabled");
  EXPECT_EQ(std::get<ex::outcome::Refused>(after).rejection.text,
            "Server s1 is not available: The connection of this server was lost.");
}

TEST_F(AgentExecutor, ReadToolsRunTheirGuardedLine) {
  // With one server the alias is s1 without a "server" argument.
  const ex::ToolExecutor single{orv_api::ai::agent::tools::specs(true, false)};
  std::filesystem::create_directories(shared_.path() / ".ssh");
  std::ofstream(shared_.path() / ".ssh" / "id") << "PRIVATE\n";
  std::filesystem::create_symlink(shared_.path() / ".ssh" / "id", shared_.path() / "notes.txt");
  ::chmod((shared_.path() / ".ssh").c_str(), 0755);
  ::chmod((shared_.path() / ".ssh" / "id").c_str(), 0644);
  ex::ToolCall call{"call-read", "read_file", Json{{"path", (shared_.path() / "notes.txt").string()}}};
  const auto prepared = prepare::prepare_command("read_file", call.args, prepare::PrepareContext{orv_ai::Lang::en(), {}, false});
  ASSERT_TRUE(prepared && prepared->script);
  host.decisions.push_back(ex::decision::Approve{orv_ai::context::sha256_hex(prepared->command),
                                                 orv_ai::context::sha256_hex(*prepared->script)});
  const auto out = single.run_tool(host, call);
  ASSERT_TRUE(std::holds_alternative<ex::outcome::Ran>(out));
  const auto& ran = std::get<ex::outcome::Ran>(out);
  EXPECT_EQ(ran.exit_code, 77);
  EXPECT_EQ(ran.text.find("PRIVATE"), std::string::npos);
  EXPECT_NE(ran.text.find("Not read: this is a sensitive path"), std::string::npos) << ran.text;
  EXPECT_EQ(host.presented[0].kind, "read");
  EXPECT_EQ(host.presented[0].server.alias, "s1");
}

}  // namespace
}  // namespace agenttest
