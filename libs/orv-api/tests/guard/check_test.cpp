// One command check: the server context, the decision's offers, the paste
// pre-approval, the session's own server and the audit records.
#include <gtest/gtest.h>

#include "guard/fixture.hpp"
#include "orv_guard/mask.hpp"

namespace {

using guardtest::GuardApi;
using guardtest::server;
using orv_api::guard::GuardRequest;
using orv_core::Json;
using orv_guard::model::Action;
using orv_guard::model::Grade;
using orv_guard::model::Source;

// Asks the guard about single commands and checks the action, what the user is offered and what is
// audited. A request names a command, a server and a session; the guard finds the grade, matches
// its rules and returns a decision with a check id. Policies, where a test needs one, are written
// before open_guard(), and session probes are set after it but before the check they affect. Audit
// records are read through this helper, which returns null for a record without detail.
const Json* detail_of(const apitest::Record& r) { return r.fields.detail ? &*r.fields.detail : nullptr; }

// "DB" and "db" count as the same name, so the host is added: "DB (a.test)". "solo" has no double
// and stays as it is. Without the host, typing the name would not show which of the two servers
// was meant.
TEST_F(GuardApi, TypedTargetAddsTheHostOnlyWhenNamesClash) {
  open_guard(Json::array({server("a", "DB", {{"environment", "prod"}}), server("b", "db", {{"environment", "dev"}}),
                          server("c", "solo", {{"environment", "prod"}})}));
  auto on_a = guard->check(request("mkfs.ext4 /dev/sdb1", "a"));
  EXPECT_EQ(on_a.verdict.action, Action::TypeName);
  EXPECT_EQ(on_a.typed_target, "DB (a.test)");
  EXPECT_EQ(guard->check(request("mkfs.ext4 /dev/sdb1", "c")).typed_target, "solo");
  // Only typeName asks for a name.
  EXPECT_EQ(guard->check(request("mkfs.ext4 /dev/sdb1", "b")).typed_target, std::nullopt);
}

TEST_F(GuardApi, SnoozeAndExceptionOffers) {
  open_guard();
  // The last two fields are the expected offers. In these rows a snooze needs a confirm, a
  // session, a non-prod server and a command from the terminal or a paste. An exception needs a
  // confirm or typeName whose hit is not critical, and a source other than the agent.
  struct Case {
    const char* command;
    std::optional<std::string> server;
    std::optional<std::string> session;
    Source source;
    Action action;
    bool snooze;
    bool exception;
  };
  const Case cases[] = {
      // danger on dev: warn, nothing to offer.
      {"systemctl stop sshd", "web", "tab-1", Source::Terminal, Action::Warn, false, false},
      // critical on dev: confirm, but a critical hit has no exception.
      {"mkfs.ext4 /dev/sdb1", "web", "tab-1", Source::Terminal, Action::Confirm, true, false},
      // danger on an unset grade: confirm with both offers.
      {"systemctl stop sshd", "bare", "tab-1", Source::Terminal, Action::Confirm, true, true},
      {"systemctl stop sshd", "bare", "tab-1", Source::Paste, Action::Confirm, true, true},
      {"systemctl stop sshd", "bare", "tab-1", Source::AiInsert, Action::Confirm, false, true},
      {"systemctl stop sshd", "bare", std::nullopt, Source::Terminal, Action::Confirm, false, true},
      {"systemctl stop sshd", "bare", std::nullopt, Source::Agent, Action::Confirm, false, false},
      // prod: never a snooze.
      {"rm -rf /etc/nginx", "api", "tab-1", Source::Terminal, Action::Confirm, false, true},
      {"systemctl stop sshd", "api", "tab-1", Source::Terminal, Action::TypeName, false, true},
  };
  for (const auto& c : cases) {
    // The server is optional in the type, but each row sets one, and the messages below read it
    // without a check.
    auto r = request(c.command, c.server, c.session);
    r.context.source = c.source;
    const auto d = guard->check(r);
    EXPECT_EQ(d.verdict.action, c.action) << c.command << " on " << *c.server;
    EXPECT_EQ(d.allow_snooze, c.snooze) << c.command << " on " << *c.server;
    EXPECT_EQ(d.allow_exception, c.exception) << c.command << " on " << *c.server;
    // A person is needed for exactly two actions, so the warn row must come out false.
    EXPECT_EQ(d.needs_human, c.action == Action::Confirm || c.action == Action::TypeName);
  }
}

// The answer has three states. True and false both mean that a grade may be suggested, and tell
// whether the name looks like production. No value means no suggestion, as for a server that has a
// grade or a command without a server.
TEST_F(GuardApi, SuggestGradeOnlyForASavedServerWithoutGrade) {
  open_guard(Json::array({server("p", "API-Production"), server("w", "web-1"),
                          server("g", "graded-prod", {{"environment", "dev"}})}));
  EXPECT_EQ(guard->check(request("systemctl stop sshd", "p")).name_looks_prod, true);
  EXPECT_EQ(guard->check(request("systemctl stop sshd", "w")).name_looks_prod, false);
  EXPECT_EQ(guard->check(request("systemctl stop sshd", "g")).name_looks_prod, std::nullopt);
  EXPECT_EQ(guard->check(request("systemctl stop sshd", std::nullopt)).name_looks_prod, std::nullopt);
  // A caution hit suggests nothing.
  EXPECT_EQ(guard->check(request("rm -rf /etc/nginx", "p")).name_looks_prod, std::nullopt);
  const Json json = guard->check(request("systemctl stop sshd", "p")).to_json();
  EXPECT_EQ(json["suggestGrade"], (Json{{"nameLooksProd", true}}));
}

// The paste holds the same line twice, so its approval covers that line twice. The third check
// finds nothing left and asks a person again.
TEST_F(GuardApi, AnApprovedPastePreApprovesEachOfItsLinesOnce) {
  open_guard();
  auto paste = request("systemctl stop sshd\nsystemctl stop sshd\n", "bare");
  paste.context.source = Source::Paste;
  const auto block = guard->check(paste);
  ASSERT_EQ(block.verdict.action, Action::Confirm);
  // The approval has to come before the lines are checked; they draw on this approved paste.
  ASSERT_TRUE(guard->resolve(block.check_id, false, std::nullopt));
  auto line = request("systemctl stop sshd", "bare");
  // The line is tied to the paste by its check id. Without it, the same command is judged on its
  // own.
  line.context.paste_check_id = block.check_id;
  const auto first = guard->check(line);
  EXPECT_TRUE(first.pre_approved);
  EXPECT_FALSE(first.needs_human);
  EXPECT_EQ(first.to_json()["preApproved"], true);
  EXPECT_TRUE(guard->check(line).pre_approved);
  const auto third = guard->check(line);
  EXPECT_FALSE(third.pre_approved);
  EXPECT_TRUE(third.needs_human);
  EXPECT_FALSE(third.to_json().contains("preApproved"));
  // Another tab or another server gets nothing from this paste.
  auto elsewhere = line;
  elsewhere.context.session_id = "tab-2";
  EXPECT_FALSE(guard->check(elsewhere).pre_approved);
  elsewhere = line;
  elsewhere.server_id = "web";
  EXPECT_FALSE(guard->check(elsewhere).pre_approved);
}

// Callers get a check id as usual, and the ticket is Approved at once without a call to resolve().
// Code that goes on to use the ticket needs no special case for a disabled guard.
TEST_F(GuardApi, GuardOffStillIssuesAnApprovedTicketAndAuditsNothing) {
  open_guard(guardtest::standard_servers(), Json{{"guard", {{"enabled", false}}}});
  const auto d = guard->check(request("mkfs.ext4 /dev/sdb1", "api"));
  EXPECT_EQ(d.verdict.action, Action::Allow);
  EXPECT_TRUE(d.verdict.hits.empty());
  EXPECT_FALSE(d.check_id.empty());
  EXPECT_EQ(guard->ticket_state(d.check_id), orv_guard::ticket::TicketState::Approved);
  EXPECT_TRUE(audit->named("guard.check").empty());
}

// The switch on the server itself outweighs its prod grade: a command that would need a typed name
// is allowed and leaves no record.
TEST_F(GuardApi, AServerWithTheGuardOffIsNotChecked) {
  open_guard(Json::array({server("off", "quiet", {{"environment", "prod"}, {"guard", "off"}})}));
  const auto d = guard->check(request("mkfs.ext4 /dev/sdb1", "off"));
  EXPECT_EQ(d.verdict.action, Action::Allow);
  EXPECT_TRUE(audit->named("guard.check").empty());
}

// A tab whose page still names another server must be checked as the
// session's own: a production session is not checked as a dev one.
TEST_F(GuardApi, ALiveSessionsOwnServerWinsOverThePages) {
  open_guard();
  // The probe's nested optional has three meanings. An empty outer value is a session it does not
  // know, an empty inner one is a live session without a saved server, and a text is the id of its
  // server.
  guard->set_session_server_probe([](std::string_view id) -> std::optional<std::optional<std::string>> {
    if (id == "tab-prod") return std::optional<std::string>("api");
    if (id == "tab-adhoc") return std::optional<std::string>();
    return std::nullopt;
  });
  // The request says "web", a dev server, but the session belongs to "api", so the check uses prod
  // and asks for the name.
  const auto stale = guard->check(request("mkfs.ext4 /dev/sdb1", "web", "tab-prod"));
  EXPECT_EQ(stale.verdict.grade, Grade::Prod);
  EXPECT_EQ(stale.verdict.action, Action::TypeName);
  // A live session without a saved server must not borrow the page's dev grade, so it is judged as
  // ungraded.
  const auto adhoc = guard->check(request("mkfs.ext4 /dev/sdb1", "web", "tab-adhoc"));
  EXPECT_EQ(adhoc.verdict.grade, Grade::Unset);
  // An unknown session keeps the page's server.
  EXPECT_EQ(guard->check(request("mkfs.ext4 /dev/sdb1", "web", "tab-x")).verdict.grade, Grade::Dev);
}

// A local shell has no server to take a grade from, so a kubectl command is graded by the current
// kube context. "prod-eu" raises it to prod, while "dev-eu" leaves it local.
TEST_F(GuardApi, LocalShellsAreLocalAndCarryTheKubeContext) {
  apitest::TempDir kube("guard-kube");
  apitest::write_file(kube.path() / "config", "current-context: prod-eu\n");
  ::setenv("KUBECONFIG", (kube.path() / "config").c_str(), 1);
  open_guard();
  // Marks "local-1" as a local shell. The grade and the server name "Local shell" both depend on
  // it, as the request names no server.
  guard->set_local_session_probe([](std::string_view id) { return id == "local-1"; });
  const auto local = guard->check(request("kubectl delete deployment web", std::nullopt, "local-1"));
  EXPECT_EQ(local.server_name, "Local shell");
  EXPECT_EQ(local.verdict.grade, Grade::Prod);  // the context looks like production
  // The file changes while the guard stays open, and the next check must follow it. A context kept
  // from startup would still give prod here.
  apitest::write_file(kube.path() / "config", "current-context: dev-eu\n");
  EXPECT_EQ(guard->check(request("kubectl delete deployment web", std::nullopt, "local-1")).verdict.grade,
            Grade::Local);
  apitest::write_file(kube.path() / "config", "current-context: prod-eu\n");
  // On an SSH server the local context does not count.
  EXPECT_EQ(guard->check(request("kubectl delete deployment web", "web", "tab-1")).verdict.grade, Grade::Dev);
  ::unsetenv("KUBECONFIG");
}

// Three checks leave two records: the warning at Info level and the block at Warn level, while the
// allowed command leaves none. A block also writes a guard.block record of its own.
TEST_F(GuardApi, CheckAndBlockAuditRecords) {
  write_policy(Json{{"version", 1}, {"guard", {{"blockProd", true}}}});
  open_guard();
  guard->check(request("rm -rf /etc/nginx", "bare"));  // warn
  const auto blocked = guard->check(request("systemctl stop sshd\nreboot\n", "api"));
  ASSERT_EQ(blocked.verdict.action, Action::Block);
  guard->check(request("ls", "api"));  // allow: nothing
  const auto checks = audit->named("guard.check");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].level, orv_core::audit::Level::Info);
  // The line count is written for commands of several lines, so a single line has no such field.
  EXPECT_FALSE(detail_of(checks[0])->contains("lines"));
  EXPECT_EQ(checks[1].level, orv_core::audit::Level::Warn);
  const Json& d = *detail_of(checks[1]);
  EXPECT_EQ(d["checkId"], blocked.check_id);
  EXPECT_EQ(d["source"], "terminal");
  EXPECT_EQ(d["actor"], (Json{{"kind", "user"}}));
  EXPECT_EQ(d["reason"], "prodBlock");
  // The closing line break does not start a third line.
  EXPECT_EQ(d["lines"], 2);
  // The hash covers the whole text as it was sent, both line breaks included.
  EXPECT_EQ(d["commandSha256"], orv_guard::mask::sha256_hex(orv_guard::mask::command_sha256("systemctl stop sshd\nreboot\n")));
  EXPECT_EQ(d["command"], "systemctl stop sshd\nreboot\n");
  EXPECT_EQ(checks[1].fields.conn_id, "tab-1");
  EXPECT_EQ((*checks[1].fields.server)["id"], "api");
  const auto blocks = audit->named("guard.block");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ((*detail_of(blocks[0]))["reason"], "prodBlock");
  // The two commands in the text hit a rule each, and the record lists both.
  EXPECT_EQ((*detail_of(blocks[0]))["ruleIds"].size(), 2u);
}

// With this policy the record still has the hash, so a known command can be matched to it, but the
// text is left out.
TEST_F(GuardApi, HashOnlyAuditKeepsNoCommandText) {
  write_policy(Json{{"version", 1}, {"guard", {{"auditCommandText", "hash"}}}});
  open_guard();
  guard->check(request("systemctl stop sshd", "bare"));
  const auto checks = audit->named("guard.check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(detail_of(checks[0])->contains("commandSha256"));
  EXPECT_FALSE(detail_of(checks[0])->contains("command"));
}

// The summary reduces the hits to one level: a danger hit gives "high", a caution hit gives
// "caution", and no hit gives "none" with an empty list.
TEST_F(GuardApi, RiskSummaryOfADecision) {
  open_guard();
  const auto risk = guard->check(request("systemctl stop sshd", "bare")).risk_hits();
  EXPECT_EQ(risk.level, "high");
  ASSERT_EQ(risk.hits.size(), 1u);
  EXPECT_EQ(risk.hits[0].group, "sys");
  EXPECT_EQ(guard->check(request("rm -rf /etc/nginx", "bare")).risk_hits().level, "caution");
  EXPECT_EQ(guard->check(request("ls", "bare")).risk_hits().to_json(),
            Json::parse(R"({"level":"none","unparseable":false,"hits":[]})"));
}

}  // namespace

namespace {

// Both commands go to "web", a dev server, so the block comes from the text itself and not from
// the grade. The user cannot choose to proceed either.
TEST_F(GuardApi, LinesTheEngineCannotReadSafelyAreBlocked) {
  open_guard();
  // The length of 11 is given because the text has a zero byte after "ls". Without it the string
  // would end there, and a harmless "ls" would be checked.
  const auto nul = guard->check(request(std::string("ls\0rm -rf /", 11), "web"));
  EXPECT_EQ(nul.verdict.action, Action::Block);
  EXPECT_FALSE(nul.allow_proceed);
  // One byte more than 1 MiB, that is 1,048,577 characters.
  const auto huge = guard->check(request(std::string(1024 * 1024 + 1, 'a'), "web"));
  EXPECT_EQ(huge.verdict.action, Action::Block);
  // The text kept for display is cut to at most 600 bytes, however long the command was.
  EXPECT_LE(huge.command_masked.size(), 200u * 3);
  // Session, server and command all match the check, so the refusal is due to the blocked ticket
  // alone.
  auto run = guard->consume(huge.check_id, "tab-1", "web", std::string(1024 * 1024 + 1, 'a'));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, "blocked");
}

}  // namespace
