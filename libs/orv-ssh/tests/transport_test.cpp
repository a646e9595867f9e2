/*
 * Opens SSH connections over different routes and with different credentials, and checks the
 * outcome, the error text and the audit trail. A typical test creates an `Sshd`, adds a fresh
 * public key to its authorized keys, starts it, and hands `open_client` an environment that
 * already knows the host key. Failures are mostly compared with messages rendered from the same
 * translation keys, so the language must be set first. Jump chains are built from the outside in:
 * each opened connection becomes the parent of the next.
 */
#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

using connect::open_client;

// For messages without arguments; those with placeholders are built in place with `arg`.
std::string text(std::string_view key) { return orv_i18n::Msg(key).render(); }

class Transport : public ::testing::Test {
 protected:
  // The language is shared state that an earlier test may have changed, and one test below
  // compares with literal English words.
  void SetUp() override {
    orv_i18n::set_language("en");
    me = current_user();
  }
  std::string me;
};

TEST_F(Transport, ProxyCommandCarriesTheConnection) {
  Sshd sshd;
  KeyPair key = make_key(sshd.dir(), "id", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  auto env = trusting_env(sshd);
  auto account = key_account(me, key);
  // A parent in the same options is not used: the command wins (this parent
  // is closed and could carry nothing).
  auto closed = open_client(options("p"), server(sshd.port(), me), &account, env);
  ASSERT_TRUE(closed);
  closed->connection->close();
  auto o = options();
  o.proxy_command = "nc %h %p";
  o.parent = closed->connection;
  auto opened = open_client(o, server(sshd.port(), me), &account, env);
  ASSERT_TRUE(opened) << opened.error().message();
  auto out = opened->connection->exec_run("echo through", std::nullopt, 100, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, "through\n");
  // The echo shows that the connection works; this event shows that it was the command that
  // carried it.
  auto names = env->audit_sink.names();
  EXPECT_NE(std::find(names.begin(), names.end(), "ssh.proxyCommand.start"), names.end());
}

// Covers three ways a proxy command can fail: it exits with an error text, exits silently, or
// cannot be parsed. No server or account is needed, because the attempt ends before any SSH
// exchange.
TEST_F(Transport, ProxyCommandThatEndsEarlyIsReported) {
  auto env = std::make_shared<TestEnv>();
  auto o = options();
  o.proxy_command = "sh -c 'echo no route to bastion >&2; exit 1'";
  auto failed = open_client(o, server(22, "u"), nullptr, env);
  ASSERT_FALSE(failed);
  // `rfind(x, 0) == 0` tests for a prefix, leaving room for whatever follows the message. The line
  // the command wrote to stderr must be quoted in it.
  EXPECT_EQ(failed.error().message().rfind(
                orv_i18n::Msg("be.ssh.connect.proxyFailed").arg("output", "no route to bastion").render(), 0),
            0u)
      << failed.error().message();

  // Exits with code 0 and no output, so there is nothing to quote and a different message applies.
  o.proxy_command = "true";
  auto silent = open_client(o, server(22, "u"), nullptr, env);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().message().starts_with(text("be.ssh.connect.proxyEnded")));

  o.proxy_command = "'unclosed";
  auto bad = open_client(o, server(22, "u"), nullptr, env);
  ASSERT_FALSE(bad);
  // Searched for anywhere in the text, since the quoting error may be wrapped in a wider message.
  EXPECT_NE(bad.error().message().find(text("be.ssh.proxy.singleQuoteOpen")), std::string::npos);
}

// Opens a jump host, then the target through it, and checks the chain's
// messages when the jump host refuses to forward.
TEST_F(Transport, JumpHostChain) {
  Sshd jump;
  Sshd target;
  KeyPair key = make_key(jump.dir(), "id", "ed25519");
  jump.authorize(key.public_line);
  target.authorize(key.public_line);
  ASSERT_TRUE(jump.start());
  ASSERT_TRUE(target.start());
  auto env = std::make_shared<TestEnv>();
  // Both servers share one address and differ just by port, so each needs an entry of its own;
  // otherwise the second key would not be known.
  env->known[orv_store::known_hosts::host_id("127.0.0.1", jump.port())] = jump.host_key_blob();
  env->known[orv_store::known_hosts::host_id("127.0.0.1", target.port())] = target.host_key_blob();
  auto account = key_account(me, key);

  auto jo = options("j");
  jo.chain.chain_for = "id-target";
  jo.chain.total = 2;
  auto hop = open_client(jo, server(jump.port(), me, std::nullopt, {}, "jump"), &account, env);
  ASSERT_TRUE(hop) << hop.error().message();

  auto to = options("t");
  to.parent = hop->connection;
  // Describes the hops already passed, for messages and audit. The connection itself travels
  // through `parent`.
  to.chain.hops = {audit_fields::ViaRef{"id-jump", "jump", "127.0.0.1", jump.port()}};
  to.chain.step = 2;
  to.chain.total = 2;
  auto opened = open_client(to, server(target.port(), me, std::nullopt, {}, "target"), &account, env);
  ASSERT_TRUE(opened) << opened.error().message();
  opened->connection->set_parent("jump", hop->connection);
  auto out = opened->connection->exec_run("echo far", std::nullopt, 100, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, "far\n");
  // The last event is taken on purpose: `find("ssh.connect.ok")` would return the jump host's own
  // event, which came first. This relies on `exec_run` adding no audit event after it.
  auto ok = env->audit_sink.events().back();
  EXPECT_EQ(ok.name, "ssh.connect.ok");
  EXPECT_EQ((*ok.fields.detail)["via"][0]["name"], "jump");

  // Losing the jump host ends the target and names the jump host.
  hop->connection->close();
  // The loss reaches the target asynchronously, so wait for the close before reading its cause.
  EXPECT_TRUE(opened->connection->wait_closed_for(std::chrono::seconds(5)));
  auto cause = opened->connection->close_cause();
  ASSERT_TRUE(cause);
  EXPECT_EQ(cause->text(), orv_i18n::Msg("be.ssh.jump.lost").arg("name", "jump").render());
}

TEST_F(Transport, ThreeHopChainNamesTheFirstLostHop) {
  Sshd j1, j2, target;
  KeyPair key = make_key(j1.dir(), "id", "ed25519");
  for (Sshd* s : {&j1, &j2, &target}) {
    s->authorize(key.public_line);
    ASSERT_TRUE(s->start());
  }
  auto env = std::make_shared<TestEnv>();
  for (Sshd* s : {&j1, &j2, &target}) {
    env->known[orv_store::known_hosts::host_id("127.0.0.1", s->port())] = s->host_key_blob();
  }
  auto account = key_account(me, key);
  std::vector<audit_fields::ViaRef> hops;
  std::shared_ptr<session::SshConnection> parent;
  std::vector<std::shared_ptr<session::SshConnection>> conns;
  const std::vector<std::pair<Sshd*, std::string>> chain = {{&j1, "j1"}, {&j2, "j2"}, {&target, "t"}};
  // `parent` and `hops` grow with each round, so every connection sees just the hops before it.
  // For the target, i = 2: its parent is j2, `hops` holds j1 and j2, and it is step 3 of 3.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto o = options(chain[i].second);
    o.parent = parent;
    o.chain.hops = hops;
    o.chain.step = static_cast<std::uint32_t>(i + 1);
    o.chain.total = 3;
    auto opened = open_client(o, server(chain[i].first->port(), me, std::nullopt, {}, chain[i].second),
                              &account, env);
    ASSERT_TRUE(opened) << opened.error().message();
    // Has to come before the `push_back` below, while `hops.back()` is still the previous hop. At
    // i = 1 that is j1; after the push it would be j2, the connection itself.
    if (parent) opened->connection->set_parent(hops.back().name, parent);
    parent = opened->connection;
    conns.push_back(parent);
    hops.push_back({"id-" + chain[i].second, chain[i].second, "127.0.0.1", chain[i].first->port()});
  }
  auto out = conns[2]->exec_run("echo deep", std::nullopt, 100, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, "deep\n");
  // Empty while the whole chain is up, so the values checked below come from the loss.
  EXPECT_FALSE(conns[2]->lost_jump());

  conns[0]->close();
  // The loss travels from j1 through j2 to the target, so waiting for the far end covers both. The
  // target must then name j1, where the break began, and not j2, its direct parent.
  EXPECT_TRUE(conns[2]->wait_closed_for(std::chrono::seconds(5)));
  EXPECT_EQ(conns[1]->lost_jump(), "j1");
  EXPECT_EQ(conns[2]->lost_jump(), "j1") << "j2 closed: " << conns[1]->is_closed() << " cause: "
                                         << (conns[2]->close_cause() ? conns[2]->close_cause()->text() : "none");
}

TEST_F(Transport, JumpHostThatRefusesForwarding) {
  Sshd jump(SshdOptions{.tcp_forwarding = false});
  KeyPair key = make_key(jump.dir(), "id", "ed25519");
  jump.authorize(key.public_line);
  ASSERT_TRUE(jump.start());
  auto env = trusting_env(jump);
  auto account = key_account(me, key);
  auto hop = open_client(options("j"), server(jump.port(), me, std::nullopt, {}, "jump"), &account, env);
  ASSERT_TRUE(hop) << hop.error().message();

  auto to = options("t");
  to.parent = hop->connection;
  // The first entry is never contacted: the connection goes straight through `jump`. It is there
  // so that the failure is reported as step 3 of 3 and the blame falls on the last hop of the
  // list, not the first.
  to.chain.hops = {audit_fields::ViaRef{"id-a", "first", "127.0.0.1", 1},
                   audit_fields::ViaRef{"id-jump", "jump", "127.0.0.1", jump.port()}};
  to.chain.step = 3;
  to.chain.total = 3;
  // Nothing has to listen on the target port, since the jump host refuses the forwarding before
  // any connection to it is made.
  auto failed = open_client(to, server(22, me, std::nullopt, {}, "target"), &account, env);
  ASSERT_FALSE(failed);
  const std::string blocked = orv_i18n::Msg("be.ssh.jump.forwardingBlockedNamed").arg("jump", "jump").render();
  // The message is nested: the refusal naming the jump host, then account and user, all wrapped in
  // the suffix with server and step.
  EXPECT_EQ(failed.error().message(), orv_i18n::Msg("be.ssh.connect.hopSuffix")
                                          .arg("text", blocked + " (Account: keyacct / User: " + me + ")")
                                          .arg("server", "target")
                                          .arg("step", 3)
                                          .arg("total", 3)
                                          .render());

  // The same refusal without the connect layer, where it must arrive as a distinct error value and
  // not as text.
  auto tunnel = hop->connection->open_tunnel("127.0.0.1", 22);
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error(), session::TunnelOpenError::Prohibited);
}

TEST_F(Transport, AgentStepOffersTheAgentsKeys) {
  Sshd sshd;
  KeyPair key = make_key(sshd.dir(), "id_agent", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  Agent agent;
  ASSERT_TRUE(agent.start());
  auto o = options();
  // Points at this agent's socket explicitly, so the keys of an agent already running for the user
  // play no part.
  o.agent_source.value = plan::AgentPath{agent.socket().string()};
  auto entry = server(sshd.port(), me, "agent");
  {
    // The agent is running but holds no key yet. This must give its own message that names the
    // socket, not a general authentication failure.
    auto env = trusting_env(sshd);
    auto failed = open_client(o, entry, nullptr, env);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              orv_i18n::Msg("be.ssh.agent.noKeys").arg("source", agent.socket().string()).render() +
                  " (User: " + me + ")");
  }
  // Same agent, same options: only the added key differs, so the keys must be read afresh for each
  // connection.
  ASSERT_TRUE(agent.add(key));
  auto env = trusting_env(sshd);
  auto opened = open_client(o, entry, nullptr, env);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->method, "agent");
}

TEST_F(Transport, UserCertificateLogin) {
  TempDir ca_dir;
  KeyPair ca = make_key(ca_dir.path(), "ca", "ed25519");
  // The option holds the path of the CA's public half, which is why the CA key is made before the
  // server.
  Sshd sshd(SshdOptions{.extra = {"TrustedUserCAKeys " + ca.private_path.string() + ".pub"}});
  // Neither key is passed to `authorize`, so the plain key cannot log in and success proves that
  // the certificate was used.
  KeyPair key = make_key(sshd.dir(), "id_cert", "ed25519");
  KeyPair other = make_key(sshd.dir(), "id_other", "ed25519");
  // Signs the public key with the CA. The principal after `-n` has to be the login user, and `-V
  // +1h` limits the validity to an hour. ssh-keygen writes the result beside the key as
  // `id_cert-cert.pub`, the path used below.
  ASSERT_TRUE(run({"ssh-keygen", "-q", "-s", ca.private_path.string(), "-I", "test", "-n", me, "-V", "+1h",
                   key.private_path.string() + ".pub"}));
  ASSERT_TRUE(sshd.start());
  auto account = key_account(me, key);
  account.cert_path = key.private_path.string() + "-cert.pub";
  auto env = trusting_env(sshd);
  auto opened = open_client(options(), server(sshd.port(), me), &account, env);
  ASSERT_TRUE(opened) << opened.error().message() << sshd.log();
  EXPECT_TRUE(opened->cert_used);
  EXPECT_EQ((*env->audit_sink.find("ssh.connect.ok")->fields.detail)["cert"], true);

  // The certificate of another key is refused before connecting.
  auto wrong = key_account(me, other);
  wrong.cert_path = account.cert_path;
  auto refused = open_client(options(), server(sshd.port(), me), &wrong, trusting_env(sshd));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), text("be.ssh.cert.notForKey"));
  // Same key, but a path where no file exists: the message must quote that path instead of
  // reporting a mismatch.
  wrong.cert_path = (sshd.dir() / "missing-cert.pub").string();
  auto unreadable = open_client(options(), server(sshd.port(), me), &wrong, trusting_env(sshd));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(),
            orv_i18n::Msg("be.ssh.connect.certUnreadable").arg("path", *wrong.cert_path).render());
}

TEST_F(Transport, AgentWithTooManyKeysForTheServer) {
  Sshd sshd(SshdOptions{.extra = {"MaxAuthTries 2"}});
  ASSERT_TRUE(sshd.start());
  auto o = options();
  auto entry = server(sshd.port(), me, "agent");
  struct Case {
    int keys;
    std::string message;
  };
  // No key is authorized, so every offer is turned down and both cases exceed the two tries. With
  // 6 keys the message blames their number, with 3 it just says that the server closed the
  // connection; the dividing line lies somewhere between.
  for (const Case& c : {Case{6, text("be.ssh.agent.tooManyKeys")}, Case{3, text("be.ssh.connect.closedByServer")}}) {
    SCOPED_TRACE(c.keys);
    // A new agent per case, so the keys of the first do not add to the second.
    Agent agent;
    ASSERT_TRUE(agent.start());
    for (int i = 0; i < c.keys; ++i) {
      // Both cases share the server's folder, so the key count is part of the file name: k6_0 and
      // k3_0 do not collide.
      ASSERT_TRUE(agent.add(make_key(sshd.dir(), "k" + std::to_string(c.keys) + "_" + std::to_string(i), "ed25519")));
    }
    o.agent_source.value = plan::AgentPath{agent.socket().string()};
    auto failed = open_client(o, entry, nullptr, trusting_env(sshd));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with(c.message)) << failed.error().message();
  }
}

TEST_F(Transport, LegacyProfileAfterANegotiationFailure) {
  Sshd sshd(SshdOptions{.extra = {"KexAlgorithms diffie-hellman-group14-sha1"}});
  KeyPair key = make_key(sshd.dir(), "id", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  auto env = trusting_env(sshd);
  auto account = key_account(me, key);
  auto opened = open_client(options(), server(sshd.port(), me), &account, env);
  ASSERT_TRUE(opened) << opened.error().message() << sshd.log();
  EXPECT_EQ(opened->profile, config::AlgorithmProfile::Legacy);
  // The caller asked for no particular profile. The event shows that the legacy one was reached by
  // a second attempt and gives the reason.
  auto retry = env->audit_sink.find("ssh.connect.retry");
  ASSERT_TRUE(retry);
  EXPECT_EQ((*retry->fields.detail)["reason"], "legacy-algorithms");

  // Starting with the legacy profile never retries; a server with nothing in
  // common fails with the negotiation message.
  Sshd odd(SshdOptions{.extra = {"KexAlgorithms sntrup761x25519-sha512@openssh.com"}});
  ASSERT_TRUE(odd.start());
  auto env2 = trusting_env(odd);
  auto failed = open_client(options(), server(odd.port(), me), &account, env2);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("No encryption method is compatible"))
      << failed.error().message();
  auto names = env2->audit_sink.names();
  // Exactly one: the first attempt fails, the legacy one fails too, and there is no further
  // profile to fall back on.
  EXPECT_EQ(std::count(names.begin(), names.end(), "ssh.connect.retry"), 1);

  auto legacy = options();
  legacy.profile = config::AlgorithmProfile::Legacy;
  auto env3 = trusting_env(odd);
  ASSERT_FALSE(open_client(legacy, server(odd.port(), me), &account, env3));
  names = env3->audit_sink.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "ssh.connect.retry"), 0);
}

TEST_F(Transport, LegacyOnlyServersOfEachKind) {
  struct Case {
    std::vector<std::string> extra;
    config::AlgorithmProfile profile;
  };
  // Each row narrows the server to one old algorithm and names the profile that must end up
  // connected. The MAC rows also pin a CTR cipher, because ciphers such as AES-GCM authenticate by
  // themselves and the MAC setting would then have no effect.
  const Case cases[] = {
      {{"KexAlgorithms ecdh-sha2-nistp256"}, config::AlgorithmProfile::Legacy},
      {{"KexAlgorithms diffie-hellman-group1-sha1"}, config::AlgorithmProfile::Legacy},
      {{"KexAlgorithms diffie-hellman-group-exchange-sha1"}, config::AlgorithmProfile::Legacy},
      {{"Ciphers aes128-cbc"}, config::AlgorithmProfile::Legacy},
      {{"Ciphers 3des-cbc"}, config::AlgorithmProfile::Legacy},
      {{"Ciphers aes128-gcm@openssh.com"}, config::AlgorithmProfile::Legacy},
      {{"Ciphers aes128-ctr", "MACs hmac-sha1"}, config::AlgorithmProfile::Legacy},
      {{"Ciphers aes128-ctr", "MACs hmac-sha1-etm@openssh.com"}, config::AlgorithmProfile::Legacy},
      // A SHA-1 RSA host key is in both profiles.
      {{"HostKeyAlgorithms ssh-rsa"}, config::AlgorithmProfile::Modern},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.back());
    // Derived from the profile because the single Modern row is the one that needs an RSA host
    // key. A further Modern row would get RSA keys as well, so it would need a field of its own.
    const bool rsa = c.profile == config::AlgorithmProfile::Modern;
    Sshd sshd(SshdOptions{.host_key_type = rsa ? "rsa" : "ed25519", .extra = c.extra});
    KeyPair key = make_key(sshd.dir(), "id", rsa ? "rsa" : "ed25519");
    sshd.authorize(key.public_line);
    ASSERT_TRUE(sshd.start()) << sshd.log();
    auto env = trusting_env(sshd);
    auto account = key_account(me, key);
    auto opened = open_client(options(), server(sshd.port(), me), &account, env);
    ASSERT_TRUE(opened) << opened.error().message() << sshd.log();
    EXPECT_EQ(opened->profile, c.profile);
    auto names = env->audit_sink.names();
    // A legacy row must take one retry, while the RSA row must connect at the first attempt.
    EXPECT_EQ(std::count(names.begin(), names.end(), "ssh.connect.retry"),
              c.profile == config::AlgorithmProfile::Legacy ? 1 : 0);
    opened->connection->close();
  }
}

}  // namespace
}  // namespace orv_ssh::testing
