/*
 * Checks how a login attempt is reported as four steps: dns, tcp, hostkey and auth. The first test
 * needs no server: it renders failure messages, maps each back to its stage and builds the step
 * rows from that. The second logs in to a real sshd and then tries a port without a listener,
 * comparing the rows, the JSON and the audit event.
 */
#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "orv_ssh/test_login.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

using test_login::failed_stage;
using test_login::steps_for_failure;

// Gives "id=state" per row, with "*" if the row has a detail. A space follows each row, so
// expected strings end in one.
std::string states(const std::vector<test_login::TestStep>& rows) {
  std::string out;
  for (const auto& r : rows) out += r.id + "=" + r.state + (r.detail ? "*" : "") + " ";
  return out;
}

TEST(TestLogin, StagesOfFailureTexts) {
  orv_i18n::set_language("en");
  struct Case {
    std::string text;
    std::string stage;
    bool recognised;
  };
  const auto msg = [](std::string_view key) { return orv_i18n::Msg(key).render(); };
  // The refused text carries a suffix, so recognition has to tolerate trailing words. An unknown
  // text falls back to auth with `recognised` false.
  const std::vector<Case> cases = {
      {msg("be.ssh.connect.hostNotFound"), "dns", true},
      {msg("be.ssh.connect.refused") + " (User: u)", "tcp", true},
      {msg("be.ssh.connect.timeout"), "tcp", true},
      {msg("be.ssh.connect.hostKeyRejected"), "hostkey", true},
      {orv_i18n::Msg("be.ssh.connect.negotiation").arg("detail", "kex").render(), "hostkey", true},
      {msg("be.ssh.connect.authFailed"), "auth", true},
      {"something else entirely", "auth", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [stage, recognised] = failed_stage(c.text);
    EXPECT_EQ(stage, c.stage);
    EXPECT_EQ(recognised, c.recognised);
  }
  // Rendered in Korean but classified under English: recognition must not hang on the current
  // language.
  orv_i18n::set_language("ko");
  const std::string korean = orv_i18n::Msg("be.ssh.connect.refused").render();
  orv_i18n::set_language("en");
  EXPECT_EQ(failed_stage(korean).first, "tcp");

  // A recognised stage proves the earlier steps passed; an unrecognised one leaves them as
  // skipped.
  EXPECT_EQ(states(steps_for_failure("tcp", true, "x")), "dns=ok tcp=fail* hostkey=skip auth=skip ");
  EXPECT_EQ(states(steps_for_failure("auth", false, "x")), "dns=skip tcp=skip hostkey=skip auth=fail* ");
}

TEST(TestLogin, ReportsOfARealServer) {
  orv_i18n::set_language("en");
  Sshd sshd;
  const std::string me = current_user();
  KeyPair key = make_key(sshd.dir(), "id", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  auto env = trusting_env(sshd);
  auto account = key_account(me, key);
  auto o = options();
  o.purpose = records::Purpose::Test;
  auto ok = test_login::test_login(o, server(sshd.port(), me), &account, env);
  ASSERT_TRUE(ok);
  const orv_core::Json j = ok->to_json();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["method"], "key");
  EXPECT_EQ(j["fingerprint"], orv_store::known_hosts::fingerprint(sshd.host_key_blob()));
  EXPECT_FALSE(j.contains("hops"));
  EXPECT_EQ(j["message"], orv_i18n::Msg("be.ssh.test.success").arg("ms", ok->duration_ms).render());
  EXPECT_EQ(states(ok->steps), "dns=ok tcp=ok hostkey=ok* auth=ok* ");
  EXPECT_EQ(j["steps"][0].contains("detail"), false);
  auto ev = env->audit_sink.find("ssh.test");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev->fields.detail)["result"], "ok");

  auto refused_env = std::make_shared<TestEnv>();
  // `free_port` has released the port, so the connect is refused.
  auto refused = test_login::test_login(o, server(free_port(), me), &account, refused_env);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(states(refused->steps), "dns=ok tcp=fail* hostkey=skip auth=skip ");
  const orv_core::Json rj = refused->to_json();
  EXPECT_FALSE(rj.contains("method"));
  EXPECT_FALSE(rj.contains("fingerprint"));
  // On failure the result names the stage.
  EXPECT_EQ((*refused_env->audit_sink.find("ssh.test")->fields.detail)["result"], "tcp");
}

}  // namespace
}  // namespace orv_ssh::testing
