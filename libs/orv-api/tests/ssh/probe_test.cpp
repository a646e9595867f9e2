// The facts of a login and the OS probe: when it runs, what it records with
// the server and what it audits, against an sshd whose forced command plays
// the server's part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ssh/live_fixture.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;
using orv_api::ssh::ProbeRun;

// Runs the OS probe over a live connection whose commands go to a script that takes its answer
// from a mode file. The outcome is checked in three places: the probe's future, the server's
// "lastOs" record and the audit. start_probing() must come first, as it writes the script, starts
// the sshd and logs in. After that mode() and set_last_os() prepare a case, start_probe() decides
// whether to run, and probe() waits for the end, so that one probe cannot disturb the next case.
// The last test needs no sshd and turns made-up logins into facts.
class SshProbe : public SshLive {
 protected:
  // The forced command answers as `mode()` says: "os" runs the probe, "junk"
  // prints something else, "big" prints more than the probe keeps, "slow"
  // outlasts its time limit.
  void start_probing() {
    script = keys.path() / "answer.sh";
    {
      // The inner block closes the stream, so the script is complete on disk before its
      // permissions are set and the sshd can run it.
      std::ofstream out(script);
      // The mode file is read on every run, so a test can change the answer without restarting the
      // sshd. In "os" mode the script runs the client's own command, which sshd passes in
      // SSH_ORIGINAL_COMMAND when a forced command is set.
      out << "#!/bin/sh\ncase \"$(cat " << (keys.path() / "mode").string() << ")\" in\n"
          << "os) exec sh -c \"$SSH_ORIGINAL_COMMAND\";;\n"
          << "junk) echo hello;;\n"
          << "big) head -c 10000 /dev/zero | tr '\\0' a;;\n"
          << "slow) sleep 5;;\n"
          << "esac\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // Written before the sshd starts, so the script finds a mode from its first run.
    mode("os");
    start({.extra = {"ForceCommand " + script.string()}});
    conn = connect();
    ASSERT_TRUE(conn);
  }
  // The temporary stream is closed at the end of the statement, so the new mode is on disk when
  // this returns.
  void mode(const std::string& m) { std::ofstream(keys.path() / "mode") << m; }

  // The session is never registered with the state. The terminal settings go into a local entry,
  // so the catalogue's server stays as it is.
  std::shared_ptr<orv_api::ssh::Session> session_with(Json terminal = Json::object()) {
    auto e = entry("s");
    if (!terminal.empty()) e.json()["terminal"] = terminal;
    return std::make_shared<orv_api::ssh::Session>(e, "main", std::nullopt, std::nullopt, orv_api::ssh::PlanNone{},
                                                   orv_ssh::audit_fields::server_ref(e),
                                                   orv_ssh::audit_fields::user_ref(e, nullptr), 30s);
  }
  void set_last_os(const std::optional<Json>& value) {
    // A null pointer stands for no record, which puts the server back to never having been probed.
    auto done = core()->servers.lock()->set_last_os("s", value ? &*value : nullptr);
    ASSERT_TRUE(done);
  }
  std::optional<Json> last_os() {
    // The lock is held until the value is copied out, because `v` points into the server list.
    auto servers = core()->servers.lock();
    const Json* v = servers->get_server("s")->get("lastOs");
    return v ? std::optional<Json>(*v) : std::nullopt;
  }
  std::optional<Json> probe(const std::optional<ProbeRun>& run) {
    EXPECT_TRUE(run);
    if (!run) return std::nullopt;
    // The limit leaves room for the slow answer, which sleeps for 5 seconds.
    EXPECT_EQ(run->result.wait_for(20s), std::future_status::ready);
    return run->result.get();
  }

  std::filesystem::path script;
  std::shared_ptr<orv_api::ssh::Connection> conn;
};

// The facts as a terminal is shown them, without the "checkedAt" that the stored record adds.
const Json kDebian{{"sys", "Linux"}, {"name", "Debian"}, {"version", "12"}, {"kernel", "6.1.0"}, {"arch", "x86_64"}};

TEST_F(SshProbe, RunsOnlyWhenTheBannerShowsTheSystem) {
  start_probing();
  Json stored = kDebian;
  stored["checkedAt"] = "2026-01-01T00:00:00.000Z";
  struct Case {
    Json terminal;
    std::optional<Json> last_os;
    bool probes;
    // Whether the run asks for a wait, which here goes with a server that has no record at all.
    bool waits;
    std::optional<Json> shown_stored;
  };
  // A splash that is off rules out the probe even with the OS badge chosen, while the badge alone
  // is reason enough when the OS line is off. An unknown record stops probing. Any other record
  // lets the probe run without a wait, and is shown if it names a system: the Debian one is, the
  // one holding just a time is not.
  const std::vector<Case> cases = {
      {{{"splash", "off"}}, std::nullopt, false, false, std::nullopt},
      {{{"splash", "off"}, {"splashLogo", "osBadge"}}, std::nullopt, false, false, std::nullopt},
      {{{"splashProbe", false}}, std::nullopt, false, false, std::nullopt},
      {{{"splashOs", false}, {"splashLogo", "app"}}, std::nullopt, false, false, std::nullopt},
      {{{"splashOs", false}, {"splashLogo", "osBadge"}}, std::nullopt, true, true, std::nullopt},
      {Json::object(), Json{{"unknown", true}, {"checkedAt", "x"}}, false, false, std::nullopt},
      {Json::object(), std::nullopt, true, true, std::nullopt},
      {Json::object(), stored, true, false, kDebian},
      {Json::object(), Json{{"checkedAt", "x"}}, true, false, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Set again for each case, because a probe that ran in an earlier one may have written its own
    // record.
    set_last_os(c.last_os);
    auto run = state->start_probe("p", session_with(c.terminal), conn);
    ASSERT_EQ(run.has_value(), c.probes) << i;
    if (!run) continue;
    EXPECT_EQ(run->wait.has_value(), c.waits) << i;
    if (run->wait) {
      EXPECT_EQ(*run->wait, 700ms);
    }
    EXPECT_EQ(run->stored, c.shown_stored) << i;
    // Waits for the end, so that a late result cannot overwrite the record of the next case.
    probe(run);
  }
}

TEST_F(SshProbe, RecordsTheSystemOnceAndAuditsEachProbe) {
  start_probing();
  set_last_os(std::nullopt);
  auto shown = probe(state->start_probe("p", session_with(), conn));
  ASSERT_TRUE(shown);
  std::vector<std::string> names;
  for (auto& [k, _] : shown->items()) names.push_back(k);
  // Compares the names in order, which also shows that the time of the check is not among the
  // facts handed out.
  EXPECT_EQ(names, (std::vector<std::string>{"sys", "name", "version", "kernel", "arch"}));
  EXPECT_EQ(shown->at("sys"), "Linux");
  auto recorded = last_os();
  ASSERT_TRUE(recorded);
  Json expected = *shown;
  // The time cannot be known beforehand, so it is taken from the record, and everything else has
  // to match what was shown.
  expected["checkedAt"] = recorded->at("checkedAt");
  EXPECT_EQ(*recorded, expected);
  EXPECT_EQ(state->stored_os(entry("s")), shown);

  auto records = audit->named("session.probe");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fields.conn_id, "p");
  EXPECT_EQ(records[0].fields.detail->at("result"), "ok");
  EXPECT_TRUE(records[0].fields.detail->at("durationMs").is_number_unsigned());

  // The same system again: only the time would change, so nothing is written.
  auto again = state->start_probe("p", session_with(), conn);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->wait);
  EXPECT_EQ(again->stored, shown);
  EXPECT_EQ(probe(again), shown);
  // Equal including "checkedAt", so the second probe did not even refresh the time.
  EXPECT_EQ(last_os(), recorded);
  // The audit counts runs, not changes, so the second probe adds a record although the server's
  // was left alone.
  EXPECT_EQ(audit->named("session.probe").size(), 2u);
}

TEST_F(SshProbe, CutShortProbesKeepTheRecordAndUnrecognisedOnesStopProbing) {
  start_probing();
  Json stored = kDebian;
  stored["checkedAt"] = "2026-01-01T00:00:00.000Z";
  // One answer is 10000 bytes long and the other takes 5 seconds. Both end as "failed", which says
  // nothing about the system, so the Debian record must survive with its old time.
  for (const char* m : {"big", "slow"}) {
    set_last_os(stored);
    mode(m);
    EXPECT_EQ(probe(state->start_probe("p", session_with(), conn)), std::nullopt) << m;
    EXPECT_EQ(last_os(), stored) << m;
    EXPECT_EQ(audit->named("session.probe").back().fields.detail->at("result"), "failed") << m;
  }

  // The Debian record is still in place here. An answer that arrives whole but names no system
  // replaces it, unlike the failures above.
  mode("junk");
  EXPECT_EQ(probe(state->start_probe("p", session_with(), conn)), std::nullopt);
  auto recorded = last_os();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->at("unknown"), true);
  EXPECT_TRUE(recorded->at("checkedAt").is_string());
  // Just the mark and the time, so nothing of the old Debian facts is left behind.
  EXPECT_EQ(recorded->size(), 2u);
  EXPECT_EQ(audit->named("session.probe").back().fields.detail->at("result"), "unknown");
  // No run is returned, because the unknown mark written by the probe before now blocks it.
  EXPECT_FALSE(state->start_probe("p", session_with(), conn));
  EXPECT_EQ(state->stored_os(entry("s")), std::nullopt);
}

// Builds login results by hand and checks how the method, the secret plan and the typed or
// external password together decide what is reported.
TEST(SshProbeFacts, AuthKindHostKeyAndSystem) {
  using orv_api::ssh::PlanNone;
  using orv_api::ssh::PlanStored;
  using orv_vault::types::CredentialSecret;
  CredentialSecret password;
  password.password = orv_vault::SecretString("pw");
  CredentialSecret file_key;
  file_key.kind = orv_vault::types::VaultKind::Key;
  file_key.key_path = "/keys/id";
  CredentialSecret vault_key;
  vault_key.kind = orv_vault::types::VaultKind::Key;
  vault_key.private_key = orv_vault::SecretString("k");

  struct Case {
    std::string method;
    orv_api::ssh::SecretPlan plan;
    bool external;
    bool typed;
    Json auth;
  };
  // For a password login, an external one is named first, then a typed one, and the stored one
  // last: the same stored plan gives three different kinds here. A key from a file reports its
  // path, while a key held in the vault reports just that it is one.
  const std::vector<Case> cases = {
      {"password", PlanStored{password}, true, false, Json{{"kind", "externalPassword"}}},
      {"agent", PlanNone{}, false, false, Json{{"kind", "agent"}}},
      {"keyboard-interactive", PlanNone{}, false, false, Json{{"kind", "keyboard"}}},
      {"key", PlanStored{file_key}, false, false, Json{{"kind", "key"}, {"keyPath", "/keys/id"}}},
      {"key", PlanStored{vault_key}, false, false, Json{{"kind", "key"}, {"vaultKey", true}}},
      {"password", PlanStored{password}, false, false, Json{{"kind", "vaultPassword"}}},
      {"password", PlanStored{password}, false, true, Json{{"kind", "typedPassword"}}},
      {"password", PlanNone{}, false, true, Json{{"kind", "typedPassword"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    orv_ssh::records::OpenedClient client;
    client.method = cases[i].method;
    client.external_used = cases[i].external;
    if (cases[i].typed) client.typed_password = orv_vault::SecretString("typed");
    const Json facts = orv_api::ssh::session_facts(client, &cases[i].plan, std::nullopt);
    // Without a host key or a system the members are still there, as nulls.
    EXPECT_EQ(facts, (Json{{"auth", cases[i].auth}, {"hostKey", nullptr}, {"os", nullptr}})) << i;
  }

  orv_ssh::records::OpenedClient client;
  client.method = "agent";
  client.host_key = orv_ssh::records::HostKeyFact{"ssh-ed25519", "SHA256:abc", "new"};
  // An agent login needs no plan, so a null pointer is accepted here.
  const Json facts = orv_api::ssh::session_facts(client, nullptr, kDebian);
  // Comparing the text also pins down the order of the members, with the result ahead of the
  // algorithm and fingerprint.
  EXPECT_EQ(facts.dump(),
            Json({{"auth", {{"kind", "agent"}}},
                  {"hostKey", {{"result", "new"}, {"algorithm", "ssh-ed25519"}, {"fingerprint", "SHA256:abc"}}},
                  {"os", kDebian}})
                .dump());
}

}  // namespace
