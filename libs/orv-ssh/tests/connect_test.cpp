/*
 * Runs open_client end to end, mostly against an SSH server started on the local machine, and
 * checks the login result, the prompts shown and the audit trail. Each test prepares server,
 * account and environment first: answers to expected questions are queued in a TestEnv, which also
 * records prompts, notices, stages and audit events for reading after the call. Keys are
 * authorised and certificates put in place before the server starts. Tests that log in with a
 * password need the special test user and are skipped without it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "orv_diag/conn.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

using connect::open_client;
using namespace std::chrono_literals;

// Renders in whatever language is current, so expected texts follow the same setting as the
// messages under test.
std::string text(std::string_view key) { return orv_i18n::Msg(key).render(); }

class OpenClient : public ::testing::Test {
 protected:
  // Fixed to English because some checks look for literal words such as "1 attempt left".
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(OpenClient, PasswordLoginRunsACommandAndAudits) {
  const TestUser* user = test_user();
  if (!user) GTEST_SKIP() << "needs root for the test user";
  // With public keys switched off, a successful login can only have come through the password.
  Sshd sshd(SshdOptions{.password = true, .publickey = false});
  ASSERT_TRUE(sshd.start()) << sshd.log();
  auto env = trusting_env(sshd);
  auto entry = server(sshd.port(), user->name);
  auto account = password_account(user->name, user->password);
  auto opened = open_client(options(), entry, &account, env);
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << sshd.log();
  EXPECT_EQ(opened->method, "password");
  EXPECT_EQ(opened->user, user->name);
  EXPECT_EQ(opened->steps, std::vector<std::string>{"password"});
  ASSERT_TRUE(opened->host_key);
  EXPECT_EQ(opened->host_key->status, "trusted");
  EXPECT_FALSE(opened->typed_password);

  // One command exercises three separate results: standard output, standard error and a non-zero
  // exit code, none of which may be mixed up or turned into a call failure.
  auto out = opened->connection->exec_run("echo hi; echo err >&2; exit 3", std::nullopt, 1024, false);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_bytes, "hi\n");
  EXPECT_EQ(out->stderr_bytes, "err\n");
  EXPECT_EQ(out->exit_code, 3u);

  // The exact list also shows that a host key trusted beforehand adds no host key events between
  // start and ok.
  EXPECT_EQ(env->audit_sink.names(), (std::vector<std::string>{"ssh.connect.start", "ssh.connect.ok"}));
  auto ok = env->audit_sink.find("ssh.connect.ok");
  ASSERT_TRUE(ok && ok->fields.detail);
  EXPECT_EQ((*ok->fields.detail)["method"], "password");
  EXPECT_EQ((*ok->fields.detail)["purpose"], "shell");
  EXPECT_TRUE(ok->fields.detail->contains("durationMs"));
  // A plain password login leaves the step list out of the audit detail, while the
  // keyboard-interactive login further down records it.
  EXPECT_FALSE(ok->fields.detail->contains("steps"));
  EXPECT_EQ(ok->fields.conn_id, "c1");
  EXPECT_EQ((*ok->fields.user)["credential"], "acct");
}

// The server accepts all three keys, but each account carries just one, so a failed round points
// to a single key type. The trace names the key file in use.
TEST_F(OpenClient, PublicKeyOfEachType) {
  Sshd sshd;
  const std::string me = current_user();
  std::vector<KeyPair> keys;
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    keys.push_back(make_key(sshd.dir(), std::string("id_") + type, type));
    sshd.authorize(keys.back().public_line);
  }
  ASSERT_TRUE(sshd.start()) << sshd.log();
  for (const auto& key : keys) {
    SCOPED_TRACE(key.private_path.string());
    auto env = trusting_env(sshd);
    auto account = key_account(me, key);
    auto opened = open_client(options(), server(sshd.port(), me), &account, env);
    ASSERT_TRUE(opened) << opened.error().message() << "\n" << sshd.log();
    EXPECT_EQ(opened->method, "key");
    EXPECT_EQ(opened->steps, std::vector<std::string>{"publickey"});
    // Asking the server for the user name proves that the session really runs as the expected
    // account, beyond the login being reported as successful.
    auto out = opened->connection->exec_run("id -un", std::nullopt, 100, false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_bytes, me + "\n");
  }
}

TEST_F(OpenClient, EncryptedKeyAsksForThePassphraseUntilRight) {
  Sshd sshd;
  const std::string me = current_user();
  KeyPair key = make_key(sshd.dir(), "id_enc", "ed25519", "right horse");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  auto env = trusting_env(sshd);
  MemoryPassphrases host;
  env->passphrase_host = &host;
  // Answers are taken in order: "wrong" fails to unlock the key, which leads to a second question
  // that "right horse" settles. That makes two prompts and an attempts value of 2 in the audit
  // event.
  env->passphrases_given = {std::string("wrong"), std::string("right horse")};
  auto account = key_account(me, key);
  auto opened = open_client(options(), server(sshd.port(), me), &account, env);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(env->passphrase_prompts.size(), 2u);
  // The first question carries no reason because nothing has failed yet; the second says why it is
  // asked again.
  EXPECT_FALSE(env->passphrase_prompts[0].reason);
  EXPECT_EQ(env->passphrase_prompts[1].reason, "wrong");
  EXPECT_EQ(env->passphrase_prompts[1].attempt, 2u);
  auto ev = env->audit_sink.find("key.passphrase");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev->fields.detail)["source"], "prompt");
  EXPECT_EQ((*ev->fields.detail)["attempts"], 2);
}

// Covers both outcomes of a remembered passphrase using one key: a correct entry avoids the
// question, and an outdated one is removed and replaced by asking. The cache lives in the host
// object, which both environments share.
TEST_F(OpenClient, CachedPassphraseIsUsedAndAStaleOneForgotten) {
  Sshd sshd;
  const std::string me = current_user();
  KeyPair key = make_key(sshd.dir(), "id_enc", "ed25519", "right horse");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  std::ifstream in(key.private_path);
  // The cache id is derived from the text of the key file, so the test computes it from the same
  // content. If the two ids differed, the first login would have to ask.
  const std::string id = keys::load::cache_id(std::string(std::istreambuf_iterator<char>(in), {}));
  MemoryPassphrases host;
  host.cache().put(id, orv_vault::SecretString("right horse"));
  auto account = key_account(me, key);

  auto env = trusting_env(sshd);
  env->passphrase_host = &host;
  auto opened = open_client(options(), server(sshd.port(), me), &account, env);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(env->passphrase_prompts.empty());
  EXPECT_EQ((*env->audit_sink.find("key.passphrase")->fields.detail)["source"], "cache");

  // Written under the same id, this replaces the good passphrase, so the next login starts from an
  // entry that cannot unlock the key.
  host.cache().put(id, orv_vault::SecretString("stale"));
  // A second environment starts with empty prompt records, so the count of 1 below belongs to this
  // login alone.
  auto asked = trusting_env(sshd);
  asked->passphrase_host = &host;
  asked->passphrases_given = {std::string("right horse")};
  auto again = open_client(options(), server(sshd.port(), me), &account, asked);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(asked->passphrase_prompts.size(), 1u);
  EXPECT_FALSE(host.cache().get(id));  // answered for this once only
}

// No passphrase is queued, so the question comes back without an answer. That has to end as a
// cancellation, with a cancel event and no fail event. The key is not authorised on the server,
// which makes no difference because the login stops before the key can be used.
TEST_F(OpenClient, ClosedPassphraseQuestionCancels) {
  Sshd sshd;
  const std::string me = current_user();
  KeyPair key = make_key(sshd.dir(), "id_enc", "ed25519", "pw");
  ASSERT_TRUE(sshd.start());
  auto env = trusting_env(sshd);
  MemoryPassphrases host;
  env->passphrase_host = &host;
  auto account = key_account(me, key);
  auto opened = open_client(options(), server(sshd.port(), me), &account, env);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is_cancelled());
  EXPECT_EQ(env->audit_sink.names(), (std::vector<std::string>{"ssh.connect.start", "ssh.connect.cancel"}));
}

TEST_F(OpenClient, KeyFilesOverOneMebibyteAreNotRead) {
  TempDir dir;
  const auto path = dir.path() / "huge";
  {
    std::ofstream f(path, std::ios::binary);
    // 1048577 bytes is one more than 1024 x 1024, the smallest size that is over the limit.
    f << std::string(1048577, 'k');
  }
  orv_vault::types::CredentialSecret account;
  account.username = "u";
  account.kind = orv_vault::types::VaultKind::Key;
  account.key_path = path.string();
  auto env = std::make_shared<TestEnv>();
  // No server is started here, so the key file has to be judged before a working connection is
  // needed.
  auto opened = open_client(options(), server(22, "u", "key"), &account, env);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), text("be.ssh.key.fileTooLarge"));
  // The directory exists but the file does not, which must give a different message that names the
  // path.
  account.key_path = (dir.path() / "absent").string();
  auto absent = open_client(options(), server(22, "u", "key"), &account, env);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(),
            orv_i18n::Msg("be.ssh.key.fileUnreadable").arg("path", *account.key_path).render());
}

TEST_F(OpenClient, KeyboardInteractiveAsksTheUser) {
  const TestUser* user = test_user();
  if (!user) GTEST_SKIP() << "needs root for the test user";
  Sshd sshd(SshdOptions{.keyboard_interactive = true, .publickey = false});
  ASSERT_TRUE(sshd.start()) << sshd.log();
  auto env = trusting_env(sshd);
  env->passwords = {user->password};
  // The step list is given explicitly, and no account is passed, so the server's question can only
  // be answered by asking the user.
  auto entry = server(sshd.port(), user->name, std::nullopt, {"keyboard-interactive"});
  auto opened = open_client(options(), entry, nullptr, env);
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << sshd.log();
  EXPECT_EQ(opened->method, "keyboard-interactive");
  ASSERT_EQ(env->password_prompts.size(), 1u);
  // The wording comes from the server side, so the search leaves out the first letter and matches
  // either capitalisation.
  EXPECT_NE(env->password_prompts[0].message.find("assword"), std::string::npos);
  auto ok = env->audit_sink.find("ssh.connect.ok");
  EXPECT_EQ((*ok->fields.detail)["steps"], orv_core::Json::array({"keyboard-interactive"}));

  // A known password answers the server's password question without asking.
  auto quiet = trusting_env(sshd);
  // This environment has no password queued; a question would go unanswered, so success depends on
  // the stored password being used.
  auto account = password_account(user->name, user->password);
  auto known = open_client(options(), entry, &account, quiet);
  ASSERT_TRUE(known) << known.error().message();
  EXPECT_TRUE(quiet->password_prompts.empty());
}

TEST_F(OpenClient, KeyThenPasswordAsksForTheSecondFactor) {
  const TestUser* user = test_user();
  if (!user) GTEST_SKIP() << "needs root for the test user";
  // The server demands both methods in this order: the key alone is only a partial success, and
  // the password must follow on the same connection.
  Sshd sshd(SshdOptions{.password = true, .authentication_methods = "publickey,password"});
  KeyPair key = make_key(sshd.dir(), "id_2fa", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start()) << sshd.log();
  auto env = trusting_env(sshd);
  env->passwords = {user->password};
  auto account = key_account(user->name, key);
  // No step list is given and the account holds only a key, so the password step has to be added
  // once the server asks for more.
  auto opened = open_client(options(), server(sshd.port(), user->name), &account, env);
  ASSERT_TRUE(opened) << opened.error().message() << "\n" << sshd.log();
  EXPECT_EQ(opened->steps, (std::vector<std::string>{"publickey", "password"}));
  // The reported method stays that of the account, although two steps were needed; the full
  // sequence is in steps.
  EXPECT_EQ(opened->method, "key");
  ASSERT_EQ(env->password_prompts.size(), 1u);
  EXPECT_EQ(env->password_prompts[0].message,
            orv_i18n::Msg("be.ssh.prompt.passwordAfterKey").arg("user", user->name).arg("host", "127.0.0.1").render());
  ASSERT_EQ(env->notices.size(), 1u);
  EXPECT_EQ(env->notices[0].first, records::NoticeKind::SecondFactorNeeded);
  // The typed password is handed back to the caller, unlike in the stored-password login, where
  // this field stays empty.
  ASSERT_TRUE(opened->typed_password);
  EXPECT_EQ(opened->typed_password->view(), user->password);

  // The same server with its own explicit step list adds no password step.
  auto env2 = trusting_env(sshd);
  auto explicit_entry = server(sshd.port(), user->name, std::nullopt, {"publickey"});
  auto failed = open_client(options(), explicit_entry, &account, env2);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(env2->password_prompts.empty());
  EXPECT_TRUE(env2->notices.empty());
  // The failure text includes the account and user, which shows that the ordinary authentication
  // error is reported when the explicit list runs out.
  EXPECT_EQ(failed.error().message(), failure::describe_error(failure::ConnectError(failure::Kind::AuthFailed),
                                                              "Account: keyacct / User: " + user->name));
}

TEST_F(OpenClient, WrongTypedPasswordsAreRetriedTwiceThenFail) {
  const TestUser* user = test_user();
  if (!user) GTEST_SKIP() << "needs root for the test user";
  Sshd sshd(SshdOptions{.password = true, .publickey = false});
  ASSERT_TRUE(sshd.start());
  auto entry = server(sshd.port(), user->name);
  {
    auto env = trusting_env(sshd);
    // Three wrong answers match one first try plus two retries. After "a" the prompt says 2
    // attempts are left, after "b" it says 1, and after "c" the login fails without a fourth
    // question.
    env->passwords = {std::string("a"), std::string("b"), std::string("c")};
    auto opened = open_client(options(), entry, nullptr, env);
    ASSERT_FALSE(opened);
    ASSERT_EQ(env->password_prompts.size(), 3u);
    EXPECT_EQ(env->password_prompts[1].message,
              orv_i18n::Msg("be.ssh.prompt.passwordRetry").arg("left", 2).arg("user", user->name).arg("host", "127.0.0.1").render());
    EXPECT_NE(env->password_prompts[2].message.find("1 attempt left"), std::string::npos);
    EXPECT_TRUE(opened.error().message().starts_with(text("be.ssh.connect.authFailed")));
    auto fail = env->audit_sink.find("ssh.connect.fail");
    ASSERT_TRUE(fail);
    EXPECT_EQ(fail->level, orv_core::audit::Level::Error);
    // This detail tells a rejected login apart from a failure to reach the server, which is
    // recorded with a different stage or code.
    EXPECT_EQ((*fail->fields.detail)["level"], "client-authentication");
  }
  {
    auto env = trusting_env(sshd);
    // Two answers are queued although a connection test asks once; a retry would find the second
    // and raise the prompt count to 2.
    env->passwords = {std::string("a"), std::string("b")};
    auto o = options();
    o.purpose = records::Purpose::Test;
    auto opened = open_client(o, entry, nullptr, env);
    ASSERT_FALSE(opened);
    EXPECT_EQ(env->password_prompts.size(), 1u);
  }
}

TEST_F(OpenClient, RejectedStoredPasswordIsOfferedOnce) {
  const TestUser* user = test_user();
  if (!user) GTEST_SKIP() << "needs root for the test user";
  Sshd sshd(SshdOptions{.password = true, .publickey = false});
  ASSERT_TRUE(sshd.start());
  auto entry = server(sshd.port(), user->name);
  // The stored password is wrong on purpose, while the right one is queued only in the first
  // block.
  auto account = password_account(user->name, "stale");
  {
    auto env = trusting_env(sshd);
    env->passwords = {user->password};
    auto opened = open_client(options(), entry, &account, env);
    ASSERT_TRUE(opened) << opened.error().message();
    // A single prompt that names the stored password as rejected shows that the user is asked
    // after the stored one has been tried, not before.
    ASSERT_EQ(env->password_prompts.size(), 1u);
    EXPECT_EQ(env->password_prompts[0].message,
              orv_i18n::Msg("be.ssh.prompt.storedRejected").arg("user", user->name).arg("host", "127.0.0.1").render());
    ASSERT_TRUE(opened->typed_password);
    EXPECT_EQ(opened->typed_password->view(), user->password);
    // Falling back to the user is audited as a retry with its reason, so the log explains why a
    // login with a stored password needed typing.
    auto retry = env->audit_sink.find("ssh.connect.retry");
    ASSERT_TRUE(retry);
    EXPECT_EQ((*retry->fields.detail)["reason"], "stored-password-rejected");
  }
  {
    // A closed question cancels; a connection test never asks.
    auto env = trusting_env(sshd);
    // No answer is queued in this environment, so the question that follows the rejection counts
    // as closed by the user.
    auto opened = open_client(options(), entry, &account, env);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().is_cancelled());
    auto test_env = trusting_env(sshd);
    auto o = options();
    // With a stored password the test purpose shows no prompt, and the result is a plain failure
    // rather than a cancellation. Without an account it does ask once, as the test above shows.
    o.purpose = records::Purpose::Test;
    auto tested = open_client(o, entry, &account, test_env);
    ASSERT_FALSE(tested);
    EXPECT_FALSE(tested.error().is_cancelled());
    EXPECT_TRUE(test_env->password_prompts.empty());
  }
}

// Passwords here come from an outside manager, played by FakeDeferred. The three blocks cover an
// accepted answer, a rejected one with no way out, and a rejected one that the user may replace by
// typing.
TEST_F(OpenClient, ExternalPasswordAndItsRejection) {
  const TestUser* user = test_user();
  if (!user) GTEST_SKIP() << "needs root for the test user";
  Sshd sshd(SshdOptions{.password = true, .publickey = false});
  ASSERT_TRUE(sshd.start());
  auto entry = server(sshd.port(), user->name);
  {
    auto env = trusting_env(sshd);
    auto pm = std::make_shared<FakeDeferred>();
    pm->answers = {std::string(user->password)};
    auto o = options();
    o.deferred = pm;
    auto opened = open_client(o, entry, nullptr, env);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->method, "externalPassword");
    EXPECT_TRUE(opened->external_used);
    EXPECT_EQ((*env->audit_sink.find("ssh.connect.start")->fields.detail)["method"], "externalPassword");
    // Fetching the password is shown as its own progress stage, and it must be announced just
    // once.
    EXPECT_EQ(std::count(env->stages.begin(), env->stages.end(), records::ProgressStage::External), 1);
  }
  {
    // The same wrong password again: no second send, the manager is told once.
    auto env = trusting_env(sshd);
    auto pm = std::make_shared<FakeDeferred>();
    // Two equal answers imitate a manager that still returns the same value when asked again.
    // Repeating it cannot help, so the login ends and the rejection count stays at 1.
    pm->answers = {std::string("nope"), std::string("nope")};
    auto o = options();
    o.deferred = pm;
    auto opened = open_client(o, entry, nullptr, env);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message().starts_with(text("be.ssh.connect.externalRejected")));
    EXPECT_EQ(pm->rejected_calls.load(), 1);
  }
  {
    // Manual entry allowed: the user types the right one, and the manager hears of it.
    auto env = trusting_env(sshd);
    env->passwords = {user->password};
    auto pm = std::make_shared<FakeDeferred>();
    pm->answers = {std::string("nope"), std::string("nope")};
    // This flag is what separates the block from the one before: with the same two bad answers,
    // the user now gets a question instead of an immediate failure.
    pm->manual = true;
    auto o = options();
    o.deferred = pm;
    auto opened = open_client(o, entry, nullptr, env);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(opened->typed_after_rejection);
    ASSERT_EQ(env->password_prompts.size(), 1u);
    EXPECT_EQ(env->password_prompts[0].reason, "externalRejected");
    // The manager receives the password that worked, so the expected list holds the user's real
    // password and not "nope".
    EXPECT_EQ(pm->typed, std::vector<std::string>{user->password});
  }
}

// Follows one host through its whole life: unknown and accepted, then recognised, then presenting
// another key. One environment is used throughout because its record of known hosts has to carry
// over between the three logins.
TEST_F(OpenClient, HostKeyUnknownTrustedThenKnown) {
  Sshd sshd;
  const std::string me = current_user();
  KeyPair key = make_key(sshd.dir(), "id", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  auto env = std::make_shared<TestEnv>();
  auto account = key_account(me, key);
  auto entry = server(sshd.port(), me);
  auto first = open_client(options(), entry, &account, env);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->host_key->status, "new");
  EXPECT_EQ(first->host_key->algorithm, "ssh-ed25519");
  EXPECT_EQ(first->host_key->fingerprint, orv_store::known_hosts::fingerprint(sshd.host_key_blob()));
  // The order matters: the key is reported as unknown, then trusted, and only after that does the
  // login complete.
  EXPECT_EQ(env->audit_sink.names(),
            (std::vector<std::string>{"ssh.connect.start", "hostkey.unknown", "hostkey.trust", "ssh.connect.ok"}));
  ASSERT_EQ(env->host_key_prompts.size(), 1u);
  EXPECT_FALSE(env->host_key_prompts[0].hop);
  EXPECT_FALSE(env->host_key_prompts[0].previous_fingerprint);

  // Only the connection id differs from the first call. The prompt count stays at 1 because the
  // key saved earlier is found again.
  auto second = open_client(options("c2"), entry, &account, env);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->host_key->status, "trusted");
  EXPECT_EQ(env->host_key_prompts.size(), 1u);

  // The key changes: asked again with the stored fingerprint.
  const auto old_fp = orv_store::known_hosts::fingerprint(sshd.host_key_blob());
  sshd.stop();
  sshd.regenerate_host_key();
  ASSERT_TRUE(sshd.start());
  // The entry is built again after the restart so that it uses the port the server has now.
  auto changed_entry = server(sshd.port(), me);
  // Known hosts are filed by address and port. Copying the single saved key to the id for the
  // current port makes the host count as known with an old key; if the port had moved, it would
  // otherwise be reported as "new".
  env->known[orv_store::known_hosts::host_id("127.0.0.1", sshd.port())] = env->known.begin()->second;
  auto third = open_client(options("c3"), changed_entry, &account, env);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->host_key->status, "changed");
  auto ev = env->audit_sink.find("hostkey.changed");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev->fields.detail)["previousFingerprint"], old_fp);
}

TEST_F(OpenClient, ServerWithAHostCertificateIsKnownByItsPlainKey) {
  TempDir ca_dir;
  KeyPair ca = make_key(ca_dir.path(), "ca", "ed25519");
  const std::filesystem::path cert = ca_dir.path() / "host-cert.pub";
  // The configuration names the certificate before it exists. The server object has to come first
  // because its directory holds the host key that gets signed, so the final path is chosen in the
  // other directory.
  Sshd sshd(SshdOptions{.extra = {"HostCertificate " + cert.string()}});
  // The -h option makes a host certificate, and -n limits it to the address the client connects
  // to. ssh-keygen writes the result beside the public key with "-cert" in its name, and it is
  // then copied to the configured path before the server starts.
  ASSERT_TRUE(run({"ssh-keygen", "-q", "-s", ca.private_path.string(), "-I", "host", "-h", "-n", "127.0.0.1",
                   (sshd.dir() / "host_key.pub").string()}));
  std::filesystem::copy_file(sshd.dir() / "host_key-cert.pub", cert);
  const std::string me = current_user();
  KeyPair key = make_key(sshd.dir(), "id", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start()) << sshd.log();
  auto env = trusting_env(sshd);
  auto account = key_account(me, key);
  auto opened = open_client(options(), server(sshd.port(), me), &account, env);
  ASSERT_TRUE(opened) << opened.error().message() << sshd.log();
  EXPECT_EQ(opened->host_key->status, "trusted");
  // Both the algorithm and the fingerprint must be those of the plain key. If the certificate were
  // compared instead, the stored key would not match and a question would appear.
  EXPECT_EQ(opened->host_key->algorithm, "ssh-ed25519");
  EXPECT_EQ(opened->host_key->fingerprint, orv_store::known_hosts::fingerprint(sshd.host_key_blob()));
  EXPECT_TRUE(env->host_key_prompts.empty());
}

TEST_F(OpenClient, RefusedHostKeyFailsAsHostKey) {
  Sshd sshd;
  const std::string me = current_user();
  ASSERT_TRUE(sshd.start());
  auto env = std::make_shared<TestEnv>();
  // Every host key question is answered with no, so the connection has to end before any login is
  // tried; no account is needed.
  env->host_key_answer = [](const auto&) { return false; };
  env->trust_fails = true;
  auto opened = open_client(options(), server(sshd.port(), me), nullptr, env);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().message().starts_with(text("be.ssh.connect.hostKeyRejected")));
  // There is no trust event in the list, so a refused key is not even offered for saving, and the
  // known hosts stay empty.
  EXPECT_EQ(env->audit_sink.names(),
            (std::vector<std::string>{"ssh.connect.start", "hostkey.unknown", "hostkey.reject", "ssh.connect.fail"}));
  EXPECT_TRUE(env->known.empty());
}

// The user has accepted the key, so a failure to save it must not cost them the connection. The
// problem is kept in the trust event instead, raised to a warning with the saving error in its
// detail.
TEST_F(OpenClient, TrustStoreFailureStillConnects) {
  Sshd sshd;
  const std::string me = current_user();
  KeyPair key = make_key(sshd.dir(), "id", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  auto env = std::make_shared<TestEnv>();
  env->trust_fails = true;
  auto account = key_account(me, key);
  auto opened = open_client(options(), server(sshd.port(), me), &account, env);
  ASSERT_TRUE(opened) << opened.error().message();
  auto ev = env->audit_sink.find("hostkey.trust");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->level, orv_core::audit::Level::Warn);
  EXPECT_EQ((*ev->fields.detail)["saved"], false);
  EXPECT_EQ((*ev->fields.detail)["error"], "disk full");
}

TEST_F(OpenClient, TransportFailures) {
  auto env = std::make_shared<TestEnv>();
  // Nothing listens on a port just released.
  auto refused = open_client(options(), server(free_port(), "u"), nullptr, env);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with(text("be.ssh.connect.refused")));
  auto fail = env->audit_sink.find("ssh.connect.fail");
  EXPECT_EQ((*fail->fields.detail)["code"], "ECONNREFUSED");
  // Connection records are shared by the whole process, so earlier tests may have added some. Only
  // the last one is checked, which belongs to the attempt just made.
  const auto recorded = orv_diag::conn::records().snapshot();
  ASSERT_FALSE(recorded.empty());
  EXPECT_EQ(recorded.back().stage, "tcp");
  EXPECT_EQ(recorded.back().protocol, "ssh");
  EXPECT_EQ(recorded.back().user, "u");

  orv_core::Json j = server(22, "u").json();
  // The helper's entry points at the local machine, so the host is replaced in its JSON. The
  // .invalid ending is reserved and is not meant to resolve anywhere.
  j["host"] = "no-such-host.invalid";
  auto missing = open_client(options(), orv_store::servers::ServerEntry(j), nullptr, env);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(text("be.ssh.connect.hostNotFound")));

  SilentListener silent;
  auto o = options();
  o.time_limit_secs = 0;  // counts as 1 second
  const auto t0 = std::chrono::steady_clock::now();
  auto timed = open_client(o, server(silent.port(), "u"), nullptr, env);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(timed);
  EXPECT_TRUE(timed.error().message().starts_with(text("be.ssh.connect.timeout")));
  // The lower bound leaves a little slack below the one second in force, and the upper one shows
  // that zero means neither unlimited time nor a long default.
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
}

TEST_F(OpenClient, MissingUserFailsAtOnce) {
  auto env = std::make_shared<TestEnv>();
  // A missing user is found before the network matters, so port 22 needs no listener. The attempt
  // still gets both a start and a fail event, keeping the audit trail complete.
  auto opened = open_client(options(), server(22, std::nullopt), nullptr, env);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), text("be.ssh.connect.noUser"));
  EXPECT_EQ(env->audit_sink.names(), (std::vector<std::string>{"ssh.connect.start", "ssh.connect.fail"}));
}

TEST_F(OpenClient, StopWhileTheHostKeyQuestionIsOpenCancels) {
  Sshd sshd;
  ASSERT_TRUE(sshd.start());
  // An environment whose host-key question never gets an answer.
  class Waiting : public TestEnv {
   public:
    std::future<bool> ask_host_key(records::HostKeyPrompt) override {
      // Signals the stopper thread that the question is open. A promise can be fulfilled only
      // once, so this environment serves a single host key question.
      asked.set_value();
      return pending.get_future();
    }
    std::promise<void> asked;
    // Kept as a member so that it lives as long as the environment: destroying an unfulfilled
    // promise would make its future ready with an error, and the question would no longer be
    // pending.
    std::promise<bool> pending;
  };
  auto env = std::make_shared<Waiting>();
  std::stop_source stop;
  // Stops once the question is open (or, should it never come, after a while).
  std::thread stopper([&, asked = env->asked.get_future()] {
    asked.wait_for(60s);
    stop.request_stop();
  });
  auto o = options();
  o.time_limit_secs = 1;  // a question pauses the budget: no time-out meanwhile
  auto opened = open_client(o, server(sshd.port(), "u"), nullptr, env, stop.get_token());
  // Joined before the first assertion, because a failing ASSERT leaves the function and destroying
  // a thread that is still joinable ends the program.
  stopper.join();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().is_cancelled());
  auto names = env->audit_sink.names();
  // Cancel has to be the closing event and appear once, even though the stop request comes from
  // another thread while the question is waiting.
  EXPECT_EQ(names.back(), "ssh.connect.cancel");
  EXPECT_EQ(std::count(names.begin(), names.end(), "ssh.connect.cancel"), 1);
}

TEST_F(OpenClient, HostKeyQuestionDoesNotCountAgainstTheBudget) {
  Sshd sshd;
  const std::string me = current_user();
  KeyPair key = make_key(sshd.dir(), "id", "ed25519");
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  // The answer takes longer than the whole budget, which leaves the rest of
  // the connection time enough on a busy machine.
  class Slow : public TestEnv {
   public:
    std::future<bool> ask_host_key(records::HostKeyPrompt) override {
      // The wait runs on its own thread, so the call returns a pending future at once and the
      // connection code is the one that has to wait for the answer.
      return std::async(std::launch::async, [] {
        std::this_thread::sleep_for(5500ms);
        return true;
      });
    }
  };
  auto slow = std::make_shared<Slow>();
  auto o = options();
  // The answer takes 5.5 seconds against a budget of 5. If the waiting time counted, the limit
  // would pass before the answer came, so success means the clock stands still during the
  // question.
  o.time_limit_secs = 5;
  auto account = key_account(me, key);
  auto opened = open_client(o, server(sshd.port(), me), &account, slow);
  ASSERT_TRUE(opened) << opened.error().message();
}

}  // namespace
}  // namespace orv_ssh::testing
