// Connection tests of the server editor against real sshd: the report of a
// direct login, cancellation by id and by a declined host key, typed
// passwords, and the hop list of a chain that fails at a hop or the target.
#include <gtest/gtest.h>

#include <future>

#include "ssh/live_fixture.hpp"
#include "test_support/sshd_chain.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;

class SshConnTest : public SshLive {
 protected:
  Json test_object(Json server, std::optional<std::string> id = std::nullopt) {
    Json t{{"server", std::move(server)}};
    if (id) t["testId"] = *id;
    return t;
  }
  // Kept until after TearDown: a test left waiting by a failed check ends
  // with the service's shutdown instead of blocking the test body.
  std::shared_future<Json> run_async(Json test) {
    pending.push_back(std::async(std::launch::async, [this, test] { return call("ssh:test", {test}); }).share());
    return pending.back();
  }
  // The request ids of the host-key questions asked so far.
  std::vector<std::string> host_key_questions() {
    std::vector<std::string> out;
    for (const auto& e : sink->named("ssh:hostKeyPrompt")) {
      if (!e.args.at(0).contains("withdraw")) out.push_back(e.args.at(0).at("requestId"));
    }
    return out;
  }
  bool registered(const std::string& id) {
    std::lock_guard lock(state->tests_mu);
    return state->tests.contains(id);
  }
  Json cancelled(const char* message_key) {
    return Json{{"ok", false},
                {"cancelled", true},
                {"steps", Json::array()},
                {"message", orv_i18n::Msg(message_key).render()},
                {"durationMs", 0}};
  }

  std::vector<std::shared_future<Json>> pending;
};

TEST_F(SshConnTest, BadInputFailsBeforeAnythingStarts) {
  start();
  const std::string server_required = orv_i18n::Msg("be.api.ssh.testNeedsServer").render();
  struct Case {
    Json arg;
    std::string code;
    std::string text;  // part of the message
  };
  const std::vector<Case> cases = {
      {Json("x"), "bad_args", "Argument 1 must be an object"},
      {Json::object(), "bad_args", server_required},
      {Json{{"server", "s"}}, "bad_args", server_required},
      {Json{{"server", {{"host", "  "}, {"port", 22}}}}, "failed", "Enter an address."},
      {Json{{"server", {{"port", 22}}}}, "failed", "Enter an address."},
  };
  for (const auto& c : cases) {
    std::vector<Json> args{c.arg};
    auto reply = state->test_channel("main", orv_api::Args("ssh:test", args));
    ASSERT_FALSE(reply) << c.arg.dump();
    EXPECT_EQ(reply.error().code, c.code) << c.arg.dump();
    EXPECT_NE(reply.error().message.find(c.text), std::string::npos) << reply.error().message;
  }
  // Nothing of a test started (the set-up's own vault status may be heard).
  for (const auto& e : sink->events()) EXPECT_FALSE(e.name.starts_with("ssh:")) << e.name;
  EXPECT_TRUE(audit->named("ssh.test").empty());
  // Cancelling what is not running does nothing.
  EXPECT_EQ(call("ssh:testCancel", {"nothing"}), Json(nullptr));
}

TEST_F(SshConnTest, ADirectLoginReportsItsStagesWithoutHops) {
  start();
  Json record = entry("s").json();
  record.erase("name");
  const Json report = call("ssh:test", {test_object(record, "t1")});
  EXPECT_EQ(report.at("ok"), true) << report.dump();
  EXPECT_EQ(report.at("method"), "key");
  EXPECT_TRUE(report.at("fingerprint").get<std::string>().starts_with("SHA256:"));
  EXPECT_EQ(report.at("steps").size(), 4u);
  EXPECT_FALSE(report.contains("hops"));
  EXPECT_FALSE(registered("t1"));
}

TEST_F(SshConnTest, CancelStopsTheTestAndADeclinedHostKeyStopsItToo) {
  start();
  // "localhost" is not among the known hosts: the test waits for the user.
  Json record = entry("s").json();
  record["host"] = "localhost";

  auto running = run_async(test_object(record, "t1"));
  ASSERT_TRUE(test_support::eventually([&] { return host_key_questions().size() == 1 && registered("t1"); }, 20s));
  EXPECT_EQ(call("ssh:testCancel", {"t1"}), Json(nullptr));
  EXPECT_EQ(running.get(), cancelled("be.api.ssh.testCanceled"));
  EXPECT_FALSE(registered("t1"));

  // Declined: the engine reports the untrusted key at its stage. Without an
  // id the test is not registered.
  auto declined = run_async(test_object(record));
  ASSERT_TRUE(test_support::eventually([&] { return host_key_questions().size() == 2; }, 20s));
  {
    std::lock_guard lock(state->tests_mu);
    EXPECT_TRUE(state->tests.empty());
  }
  core()->prompts.answer(host_key_questions()[1], Json(false));
  const Json report = declined.get();
  EXPECT_EQ(report.at("ok"), false) << report.dump();
  EXPECT_EQ(report.at("steps")[2].at("state"), "fail") << report.dump();
}

TEST_F(SshConnTest, ASecondTestUnderTheSameIdTakesTheCancel) {
  start();
  Json record = entry("s").json();
  record["host"] = "localhost";
  auto first = run_async(test_object(record, "dup"));
  ASSERT_TRUE(test_support::eventually([&] { return host_key_questions().size() == 1 && registered("dup"); }, 20s));
  auto second = run_async(test_object(record, "dup"));
  ASSERT_TRUE(test_support::eventually([&] { return host_key_questions().size() == 2; }, 20s));

  call("ssh:testCancel", {"dup"});
  EXPECT_EQ(second.get(), cancelled("be.api.ssh.testCanceled"));
  EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);
  // The id is gone now: a cancel reaches neither.
  call("ssh:testCancel", {"dup"});
  EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);
  core()->prompts.answer(host_key_questions()[0], Json(false));
  EXPECT_FALSE(first.get().contains("cancelled"));
}

TEST_F(SshConnTest, ATypedPasswordServesOnlyPasswordLogins) {
  const auto* login = test_support::test_user();
  if (!login) GTEST_SKIP() << "needs root for the password user";
  start({.password = true});
  Json record = entry("s").json();
  record["username"] = login->name;
  record["authMethod"] = "password";
  Json test = test_object(record);
  test["password"] = login->password;
  const Json ok = call("ssh:test", {test});
  EXPECT_EQ(ok.at("ok"), true) << ok.dump();
  EXPECT_EQ(ok.at("method"), "password");

  // With a key method the typed password is not used; the vault has nothing
  // for this user, so the login fails.
  test["server"]["authMethod"] = "key";
  const Json refused = call("ssh:test", {test});
  EXPECT_EQ(refused.at("ok"), false) << refused.dump();
}

class SshConnTestChain : public SshConnTest {
 protected:
  // h0 -> h1 -> t on three sshd, and the same chain with "h1bad" or "tbad"
  // signing in with a key none of the servers accepts.
  void start_chain() {
    ASSERT_TRUE(chain.start());
    user = test_support::current_user();
    const auto wrong = test_support::make_key(keys.path(), "wrong", "ed25519");
    Json list = Json::array();
    auto add = [&](const std::string& id, std::size_t hop, std::optional<std::string> via_id) {
      Json extra{{"username", user}, {"authMethod", "key"}};
      if (via_id) extra["via"] = Json{{"serverId", *via_id}};
      list.push_back(server(id, "127.0.0.1", chain.hop(hop).port(), extra));
    };
    add("h0", 0, std::nullopt);
    add("h1", 1, "h0");
    add("t", 2, "h1");
    add("h1bad", 1, "h0");
    add("t1bad", 2, "h1bad");
    add("tbad", 2, "h1");
    open(list);
    for (const char* id : {"h0", "h1", "t"}) {
      account(id, user, orv_vault::types::VaultKind::Key, std::nullopt, chain.key().private_path.string());
    }
    for (const char* id : {"h1bad", "tbad"}) {
      account(id, user, orv_vault::types::VaultKind::Key, std::nullopt, wrong.private_path.string());
    }
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", chain.hop(i).port(), chain.hop(i).host_key_blob()));
    }
    state = std::make_shared<orv_api::ssh::ServiceState>(core(), orv_api::ssh::ServiceOptions{});
  }
  std::vector<std::string> states(const Json& report) {
    std::vector<std::string> out;
    for (const auto& h : report.at("hops")) out.push_back(h.at("state"));
    return out;
  }

  test_support::SshdChain chain{3};
};

TEST_F(SshConnTestChain, HopListsShowWhereTheChainFailed) {
  start_chain();
  const Json ok = call("ssh:test", {test_object(entry("t").json())});
  EXPECT_EQ(ok.at("ok"), true) << ok.dump();
  EXPECT_EQ(states(ok), (std::vector<std::string>{"ok", "ok", "ok"}));
  EXPECT_EQ(ok.at("hops")[0].at("name"), "n-h0");
  EXPECT_FALSE(ok.at("hops")[2].contains("detail"));

  // The second hop refuses the login: the target is not tried.
  const Json at_hop = call("ssh:test", {test_object(entry("t1bad").json())});
  EXPECT_EQ(at_hop.at("ok"), false);
  EXPECT_EQ(states(at_hop), (std::vector<std::string>{"ok", "fail", "skip"}));
  EXPECT_EQ(at_hop.at("hops")[1].at("detail"), at_hop.at("message"));
  EXPECT_NE(at_hop.at("message").get<std::string>().find("n-h1bad"), std::string::npos) << at_hop.dump();
  EXPECT_EQ(at_hop.at("durationMs"), 0);
  EXPECT_FALSE(at_hop.at("steps").empty());
  EXPECT_FALSE(at_hop.contains("method"));

  // Only the target refuses: the hops are fine.
  const Json at_target = call("ssh:test", {test_object(entry("tbad").json())});
  EXPECT_EQ(at_target.at("ok"), false);
  EXPECT_EQ(states(at_target), (std::vector<std::string>{"ok", "ok", "fail"}));
  EXPECT_EQ(at_target.at("hops")[2].at("detail"), at_target.at("message"));
}

}  // namespace

namespace {

TEST(SshConnTestHops, TheHopSuffixNamesTheFailingStep) {
  using orv_ssh::records::Hop;
  struct Case {
    std::string text;
    std::optional<Hop> hop;
  };
  const std::vector<Case> cases = {
      {"Authentication failed (jump, step 2 of 3)", Hop{2, 3}},
      {"인증에 실패했습니다 (jump, 2/3단계)", Hop{2, 3}},
      {"refused (a, step 1 of 2) (b, step +2 of 4)", Hop{2, 4}},
      {"refused (jump, step two of 3)", std::nullopt},
      {"x (a, 1/2단계) (jump, step two of 3)", std::nullopt},  // the Korean form is not tried
      {"refused (jump, step + of 3)", std::nullopt},
      {"2/3단계)", std::nullopt},  // no text before the step
      {"Connection refused", std::nullopt},
      {"refused (jump, step 1 of 99999999999)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(orv_api::ssh::failed_hop_of(c.text), c.hop) << c.text;
}

}  // namespace
