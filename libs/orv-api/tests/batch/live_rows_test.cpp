// Rows of batch runs against real servers that refuse, change or withhold
// something: each ends with the status, skip reason and message of its case.
#include <gtest/gtest.h>

#include "live.hpp"
#include "test_support/fault_relay.hpp"
#include "test_support/scratch.hpp"
#include "test_support/sshd_chain.hpp"

namespace {

using orv_core::Json;
using test_support::Sshd;
using test_support::SshdOptions;

// Adds further servers, trusted host keys and saved accounts to the live fixture, so that a test
// can leave out or falsify exactly one of them and see how the row ends.
class BatchLiveRows : public batchtest::BatchLive {
 protected:
  // A second server; the fixture's key is authorized once start() made it.
  std::unique_ptr<Sshd> peer(SshdOptions options) {
    auto d = std::make_unique<Sshd>(std::move(options));
    // An ASSERT would need a function returning void, so a failed start is recorded here and the
    // test carries on.
    EXPECT_TRUE(d->start()) << d->log();
    return d;
  }
  // Trust is stored by host and port, so a server reached through another port needs an entry for
  // that port.
  void trust(const std::string& host, const Sshd& d) {
    ASSERT_TRUE(core()->known_hosts.lock()->trust(host, d.port(), d.host_key_blob()));
  }
  // The secret is the account's own password. The login password is a separate value, used here
  // for key accounts whose server asks for a password after the key. Leaving either out is how
  // tests play a missing one.
  void save_account(const std::string& server, const std::string& name, orv_vault::types::VaultKind kind,
                    std::optional<std::string> password, std::optional<std::string> login_password = {}) {
    orv_vault::types::VaultAccountInput in;
    in.server_id = server;
    in.username = name;
    in.kind = kind;
    if (password) in.secret = orv_vault::SecretString(*password);
    if (login_password) in.login_password = orv_vault::SecretString(*login_password);
    if (kind == orv_vault::types::VaultKind::Key) in.key_path = key.private_path.string();
    auto saved = core()->vault->save(std::move(in));
    ASSERT_TRUE(saved) << saved.error().display();
  }
  static Json on(std::vector<std::string> ids, std::string command, Json extra = Json::object()) {
    Json r = request(std::move(command), std::move(extra));
    // Replaces the single server "s" that request() puts in. Result rows follow the order of these
    // ids, which is what the row indexes in the tests rely on.
    r["serverIds"] = ids;
    return r;
  }
  // Refers into the job that is passed in. With a temporary job the reference ends with the
  // statement, so copy the row to keep it longer.
  static const Json& row(const Json& job, std::size_t i) { return job["results"][i]; }
};

TEST_F(BatchLiveRows, ServersThatRefuseTheTerminalOrEverySession) {
  SshdOptions no_tty;
  no_tty.extra.push_back("PermitTTY no");
  // With MaxSessions 0, sshd still lets the user log in but refuses to open a session, so the
  // failure comes after authentication.
  auto none = peer(SshdOptions{.extra = {"MaxSessions 0"}});
  const Json key_login{{"username", test_support::current_user()}, {"authMethod", "key"}};
  start(std::move(no_tty), Json::object(), std::nullopt,
        Json::array({sshtest::server("m", "127.0.0.1", none->port(), key_login)}));
  none->authorize(key.public_line);
  account("m", user, orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
  trust("127.0.0.1", *none);

  const Json job = run(on({"s", "m"}, "echo hi", Json{{"pty", true}}));
  // A refused terminal fails the row rather than running the command without one. The exit code
  // stays null because the command did not run.
  EXPECT_EQ(row(job, 0)["status"], "failed");
  EXPECT_EQ(row(job, 0)["error"], "The server refused the terminal (PTY) request.");
  EXPECT_EQ(row(job, 0)["exitCode"], nullptr);
  EXPECT_EQ(row(job, 1)["status"], "failed");
  // Just the fixed beginning is compared, because the part in parentheses varies with the cause.
  EXPECT_TRUE(row(job, 1)["error"].get<std::string>().starts_with("Couldn't run the command. (")) << row(job, 1);
  // The skip reason is empty: the server was reached and the run failed there, so the row is not a
  // skipped one.
  EXPECT_EQ(row(job, 1)["skip"], nullptr);
  // Without a terminal the first server runs the command.
  EXPECT_EQ(row(run(on({"s"}, "echo hi")), 0)["stdout"], "hi\n");
}

TEST_F(BatchLiveRows, AChangedHostKeyIsSkippedAndStaysUntrusted) {
  // This server lends its host key and is not the target of a run.
  auto other = peer({});
  start({}, Json::object(), std::nullopt,
        Json::array({sshtest::server("u", "localhost", 0, Json{{"username", "x"}, {"authMethod", "key"}})}));
  account("u", "x", orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
  // Server "s" presents its own key where another one is trusted.
  ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), other->host_key_blob()));
  // The command would leave a file in the login folder, so the missing file at the end proves that
  // it did not run on "s".
  const Json job = run(on({"s", "u"}, "touch canary"));
  EXPECT_EQ(row(job, 0)["status"], "skipped");
  EXPECT_EQ(row(job, 0)["skip"], "hostKeyChanged");
  EXPECT_NE(row(job, 0)["durationMs"], nullptr);  // it did connect
  EXPECT_EQ(row(job, 1)["status"], "skipped");
  EXPECT_EQ(row(job, 1)["skip"], "hostKeyUnknown");
  EXPECT_EQ(row(job, 1)["durationMs"], nullptr);  // never reached
  // The stored key must still be the other server's: had the run accepted the new key, this check
  // would no longer say Changed.
  const auto check = core()->known_hosts.lock()->check("127.0.0.1", sshd->port(), sshd->host_key_blob());
  EXPECT_EQ(check.outcome, orv_store::known_hosts::HostKeyCheck::Outcome::Changed);
  EXPECT_FALSE(std::filesystem::exists(sshd->home() / "canary"));
}

TEST_F(BatchLiveRows, PasswordsThatAreWrongMissingOrASecondStep) {
  const auto* pw_user = test_support::test_user();
  if (pw_user == nullptr) GTEST_SKIP() << "needs the password test account (root)";
  auto by_password = peer(SshdOptions{.password = true, .publickey = false});
  // sshd demands both methods in this order, so a correct key alone does not finish the login.
  auto both = peer(SshdOptions{.password = true, .authentication_methods = "publickey,password"});
  const std::string name = pw_user->name;
  const Json password{{"username", name}, {"authMethod", "password"}};
  const Json key_login{{"username", name}, {"authMethod", "key"}};
  const Json two_steps{{"username", name}, {"authSteps", Json::array({"publickey", "password"})}};
  // Seven logins over two servers, with one thing varied at a time. "unsaved" deliberately gets no
  // account below.
  start({}, Json::object(), std::nullopt,
        Json::array({sshtest::server("right", "127.0.0.1", by_password->port(), password),
                     sshtest::server("wrong", "127.0.0.1", by_password->port(), password),
                     sshtest::server("unsaved", "127.0.0.1", by_password->port(), password),
                     sshtest::server("asks", "127.0.0.1", by_password->port(), password),
                     sshtest::server("both", "127.0.0.1", both->port(), two_steps),
                     sshtest::server("half", "127.0.0.1", both->port(), two_steps),
                     sshtest::server("keyonly", "127.0.0.1", both->port(), key_login)}));
  // The other server takes no keys, so authorizing the key there would change nothing.
  both->authorize(key.public_line);
  trust("127.0.0.1", *by_password);
  trust("127.0.0.1", *both);
  using orv_vault::types::VaultKind;
  save_account("right", name, VaultKind::Password, pw_user->password);
  save_account("wrong", name, VaultKind::Password, "not-" + pw_user->password);
  save_account("asks", name, VaultKind::Key, std::nullopt);
  save_account("both", name, VaultKind::Key, std::nullopt, pw_user->password);
  // "half" and "keyonly" have the same kind of account on the same server, with no login password.
  // The difference is the server entry: "half" names the password step in authSteps and ends as
  // needsSecondFactor, while "keyonly" knows of the key alone and ends as noPassword.
  save_account("half", name, VaultKind::Key, std::nullopt);
  save_account("keyonly", name, VaultKind::Key, std::nullopt);

  const Json job = run(on({"right", "wrong", "unsaved", "asks", "both", "half", "keyonly"}, "echo in"));
  struct Want {
    const char* status;
    // Held as Json so that nullptr compares equal to a JSON null, meaning the field must be empty.
    Json skip;
    Json error;
  };
  // In the order of the ids in the request; a server added to one list must be added to the other
  // at the same place.
  const Want want[] = {
      {"ok", nullptr, nullptr},
      {"failed", nullptr, "The saved password is incorrect. (User: " + name + ")"},
      {"skipped", "noPassword", nullptr},       // seen before connecting
      {"skipped", "noPassword", nullptr},       // a key account: the engine asked for one
      {"ok", nullptr, nullptr},
      {"skipped", "needsSecondFactor", nullptr},
      {"skipped", "noPassword", nullptr},       // the server asked after the key
  };
  // Stops the test on a wrong count, before the loop indexes rows that do not exist.
  ASSERT_EQ(job["results"].size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(row(job, i)["status"], want[i].status) << i << ": " << row(job, i);
    EXPECT_EQ(row(job, i)["skip"], want[i].skip) << i;
    EXPECT_EQ(row(job, i)["error"], want[i].error) << i;
  }
  EXPECT_EQ(row(job, 0)["stdout"], "in\n");
  EXPECT_EQ(row(job, 4)["stdout"], "in\n");
}

TEST_F(BatchLiveRows, AStoppedJumpHostFailsTheRowAtItsStep) {
  test_support::SshdChain chain(2);
  ASSERT_TRUE(chain.start());
  const std::string me = test_support::current_user();
  Json jump{{"username", me}, {"authMethod", "key"}};
  Json behind = jump;
  // The target is reached through "j", which makes the jump host step 1 and the target step 2.
  behind["via"] = Json{{"serverId", "j"}};
  start({}, Json::object(), std::nullopt,
        Json::array({sshtest::server("j", "127.0.0.1", chain.hop(0).port(), jump),
                     sshtest::server("t", "127.0.0.1", chain.target().port(), behind)}));
  for (const char* id : {"j", "t"}) {
    account(id, me, orv_vault::types::VaultKind::Key, std::nullopt, chain.key().private_path.string());
  }
  trust("127.0.0.1", chain.hop(0));
  trust("127.0.0.1", chain.target());
  // Stopped once accounts and host keys are in place, so the dead connection is the one thing left
  // to go wrong.
  chain.hop(0).stop();
  const Json job = run(on({"t"}, "echo through"));
  EXPECT_EQ(row(job, 0)["status"], "failed");
  // A jump failure sets both fields: the status is failed, not skipped, and the skip field still
  // names the reason.
  EXPECT_EQ(row(job, 0)["skip"], "jumpFailed");
  EXPECT_TRUE(row(job, 0)["error"].get<std::string>().ends_with("(n-j, step 1 of 2)")) << row(job, 0);
}

TEST_F(BatchLiveRows, WorkingFoldersAreTakenLiterally) {
  start();
  const auto home = sshd->home();
  // Quote, dollar sign, blank and tilde in one name: if part of it reached the shell unquoted, the
  // folder would not be found.
  const std::string odd = "it's $HOME ~x";
  std::filesystem::create_directories(home / odd);
  const std::string absolute = (home / odd).string();
  struct Case {
    std::string cwd;
    Json status;
    std::string out;
  };
  // Blanks around the folder are dropped, and a leading ~ or ~/ means the home folder. "$HOME" and
  // "~x" are taken as plain names, so cd fails, the && keeps pwd from running and stdout stays
  // empty.
  const Case cases[] = {
      {absolute, "ok", absolute + "\n"},
      {"~/" + odd, "ok", absolute + "\n"},
      {"  ~  ", "ok", home.string() + "\n"},
      {"$HOME", "failed", ""},  // a folder named "$HOME", which is not there
      {"~x", "failed", ""},
  };
  for (const auto& c : cases) {
    // Copied, because the job it comes from is a temporary.
    const Json r = row(run(on({"s"}, "pwd", Json{{"cwd", c.cwd}})), 0);
    EXPECT_EQ(r["status"], c.status) << c.cwd << ": " << r;
    EXPECT_EQ(r["stdout"], c.out) << c.cwd;
  }
}

// Adds nothing but a suite name of its own, by which a test filter can select or leave out the
// relay test.
class BatchLiveRowsFault : public BatchLiveRows {};

TEST_F(BatchLiveRowsFault, AConnectionCutMidCommandSaysItWasLost) {
  auto far = peer({});
  test_support::FaultRelay relay(far->port());
  const Json key_login{{"username", test_support::current_user()}, {"authMethod", "key"}};
  start({}, Json::object(), std::nullopt,
        Json::array({sshtest::server("r", "127.0.0.1", relay.port(), key_login)}));
  far->authorize(key.public_line);
  account("r", user, orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
  // The entry pairs the relay's port with the far server's key: the client dials the relay but is
  // shown the key of the server behind it.
  ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", relay.port(), far->host_key_blob()));
  test_support::ScratchDir scratch;
  const auto began = scratch / "began";

  // Called directly instead of through run(), which would wait for the end and leave no moment to
  // cut the connection. The echo comes before the touch, so once the file exists the output has
  // been written, and the sleep outlasts the 30 seconds allowed for seeing that file.
  const Json started = call("batch:run", {on({"r"}, "echo started; touch '" + began.string() + "'; sleep 60")});
  const std::string id = started.value("jobId", "");
  ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(began); }, std::chrono::seconds(30)));
  relay.cut();
  Json job;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        job = call("batch:get", {id});
        return job.is_object() && job["done"].get<bool>();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(row(job, 0)["status"], "failed");
  EXPECT_EQ(row(job, 0)["error"], "The connection to the server was lost while the command was running.");
  // Output that arrived before the cut is kept, though the row failed and there is no exit code.
  EXPECT_EQ(row(job, 0)["stdout"], "started\n");
  EXPECT_EQ(row(job, 0)["exitCode"], nullptr);
  // The audit log counts the run as failed, too.
  ASSERT_TRUE(test_support::eventually([&] { return !audit->named("batch.end").empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(orv_core::json::to_ordered((*audit->named("batch.end")[0].fields.detail)["counts"]), R"({"failed":1})");
  EXPECT_EQ((*audit->named("batch.server")[0].fields.detail)["status"], "failed");
}

}  // namespace
