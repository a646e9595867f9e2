// "keys:installPublic" through a connection to a real sshd whose SFTP server
// works in a scratch home folder, lent to the keys service by a terminal
// lookup as the terminal service does.
#include <filesystem>
#include <future>

#include "keys/fixture.hpp"
#include "orv_api/keys.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "test_support/sshd.hpp"

namespace {

using keystest::KeysApi;
using orv_core::Json;
namespace fs = std::filesystem;

// Trusts exactly the fixture server's host key and asks nothing.
class TrustingEnv final : public orv_ssh::connect::ConnectEnv {
 public:
  explicit TrustingEnv(std::vector<std::uint8_t> host_key) : host_key_(std::move(host_key)) {}
  orv_store::known_hosts::HostKeyCheck check_host(std::string_view, std::uint16_t,
                                                  std::span<const std::uint8_t> key) override {
    using Outcome = orv_store::known_hosts::HostKeyCheck::Outcome;
    // The form with four iterators compares lengths too, so a key that is only the beginning of
    // the other doesn't match.
    const bool same = std::equal(key.begin(), key.end(), host_key_.begin(), host_key_.end());
    return {same ? Outcome::Match : Outcome::Changed, {}, {}};
  }
  std::expected<void, std::string> trust_host(std::string_view, std::uint16_t,
                                              std::span<const std::uint8_t>) override {
    // check_host answers only Match or Changed, so there is no new host to be trusted and a call
    // here counts as a failure.
    return std::unexpected(std::string("not here"));
  }
  // The questions are answered by futures that are already fulfilled, so a caller waiting on one
  // goes on at once with a no or an empty answer.
  std::future<bool> ask_host_key(orv_ssh::records::HostKeyPrompt) override { return ready(false); }
  std::future<std::optional<orv_vault::SecretString>> ask_password(orv_ssh::records::PasswordPrompt) override {
    return ready(std::optional<orv_vault::SecretString>());
  }
  std::future<std::optional<orv_ssh::keys::passphrase::PassphraseAnswer>> ask_passphrase(
      orv_ssh::keys::passphrase::PassphrasePrompt) override {
    return ready(std::optional<orv_ssh::keys::passphrase::PassphraseAnswer>());
  }
  // No host for passphrases is offered; the login key is made without one.
  orv_ssh::keys::passphrase::PassphraseHost* passphrases() override { return nullptr; }
  void notice(std::string_view, orv_ssh::records::NoticeKind, std::optional<std::string>) override {}
  void progress(std::string_view, orv_ssh::records::ProgressStage, std::optional<std::string>) override {}
  orv_core::audit::Audit& audit() override { return audit_; }

 private:
  template <class T>
  static std::future<T> ready(T value) {
    std::promise<T> p;
    // The value is set before the promise goes out of scope, and the future keeps the shared state
    // alive after that.
    p.set_value(std::move(value));
    return p.get_future();
  }
  std::vector<std::uint8_t> host_key_;
  apitest::MemoryAudit audit_;
};

// Logs in once with a login key of its own and lends that connection to the keys service under the
// id "tab-1". Installed keys go into the scratch home that the SFTP server starts in, apart from
// the login key, which is authorized through sshd itself.
class KeysInstall : public KeysApi {
 protected:
  void SetUp() override {
    KeysApi::SetUp();
    // Has to exist before a connection starts the SFTP server, which is told to begin in it.
    fs::create_directories(home());
    sshd = std::make_unique<test_support::Sshd>(
        test_support::SshdOptions{.sftp_subsystem = "/usr/lib/openssh/sftp-server -d " + home().string()});
    login = key("login");
    // Authorized before the server starts, so the first login already finds the key.
    sshd->authorize(login.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();

    Json entry = Json{{"id", "srv1"}, {"name", "web"}, {"host", "127.0.0.1"}, {"port", sshd->port()},
                      {"username", test_support::current_user()}};
    server = orv_store::servers::ServerEntry(entry);
    orv_vault::types::CredentialSecret account;
    account.label = "login";
    account.username = test_support::current_user();
    account.kind = orv_vault::types::VaultKind::Key;
    account.key_path = login.private_path.string();
    orv_ssh::records::ConnectOptions options;
    // The same id that the lookup below answers to and that the requests send as sessionId.
    options.conn_id = "tab-1";
    options.time_limit_secs = 30;
    auto opened = orv_ssh::connect::open_client(options, server, &account,
                                                std::make_shared<TrustingEnv>(sshd->host_key_blob()));
    ASSERT_TRUE(opened) << opened.error().message();
    conn = opened->connection;
    // The terminal slot belongs to the SSH service; a file browser's serves as well.
    api->keys()->browser_connections.set([this](std::string_view id) -> std::optional<orv_api::keys::OpenConnection> {
      if (id != "tab-1") return std::nullopt;
      // The connection is handed out as a shared pointer together with its server entry. The
      // fixture keeps its own copy and remains the one to close it.
      return orv_api::keys::OpenConnection{conn, server};
    });
  }
  void TearDown() override {
    // Null when SetUp stopped early. Closed before the base fixture ends, since the registered
    // lookup refers to this object.
    if (conn) conn->close();
    KeysApi::TearDown();
  }
  fs::path home() const { return data.path() / "remote-home"; }
  fs::path authorized() const { return home() / ".ssh" / "authorized_keys"; }

  std::unique_ptr<test_support::Sshd> sshd;
  test_support::KeyPair login;
  orv_store::servers::ServerEntry server;
  std::shared_ptr<orv_ssh::session::SshConnection> conn;
};

TEST_F(KeysInstall, AddsThenFindsTheKeyAndAudits) {
  // The account "deploy" need not be the user who logged in: the key is written into the home that
  // the connection leads to.
  const Json made = ok("keys:generate", {Json{{"serverId", "srv1"}, {"username", "deploy"}, {"algorithm", "ed25519"}}});
  const Json in = Json{{"sessionId", "tab-1"}, {"accountId", made["account"]["id"]}};
  const std::string line = made["publicKey"]["line"];

  EXPECT_EQ(ok("keys:installPublic", {in}),
            (Json{{"ok", true}, {"result", "added"}, {"path", "~/.ssh/authorized_keys"}}));
  // Neither the folder .ssh nor the file was there before, so the file must hold the one line and
  // its newline and nothing else.
  EXPECT_EQ(apitest::read_file(authorized()), line + "\n");
  EXPECT_EQ(test_support::file_mode(authorized()), 0600u);
  // A key already in the file is reported and not appended again; the comparison of the whole file
  // below would show a second line.
  EXPECT_EQ(ok("keys:installPublic", {in})["result"], "present");
  EXPECT_EQ(apitest::read_file(authorized()), line + "\n");

  const auto records = audit->named("key.install");
  // Both outcomes are audited, the one that changed nothing included.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fields.user, (Json{{"username", "deploy"}}));
  EXPECT_EQ(records[0].fields.detail, (Json{{"serverId", "srv1"},
                                            {"accountId", made["account"]["id"]},
                                            {"type", "ssh-ed25519"},
                                            {"fingerprint", made["publicKey"]["fingerprint"]},
                                            {"result", "added"},
                                            {"path", "~/.ssh/authorized_keys"}}));
  EXPECT_EQ(records[1].fields.detail.value()["result"], "present");
  EXPECT_FALSE(conn->is_closed()) << "the borrowed connection stays open";

  // A connection already known to lead to a Windows server is refused
  // before any SFTP request.
  conn->note_sftp_home("/C:/Users/deploy");
  const Json windows = ok("keys:installPublic", {in});
  // The server is still the same sshd. Only the noted home path, with its drive letter, leads to
  // this answer.
  EXPECT_EQ(windows["code"], "unsupported");
  EXPECT_TRUE(windows["message"].get<std::string>().starts_with(
      "The public key can't be installed automatically on a Windows OpenSSH server yet."))
      << windows.dump();

  // A connection that has ended is no open connection.
  conn->close();
  // The lookup still returns the closed connection, so the service itself has to notice that it
  // has ended.
  EXPECT_EQ(ok("keys:installPublic", {in})["code"], "notFound");
  // Still the two records from above: neither refusal adds one.
  EXPECT_EQ(audit->named("key.install").size(), 2u);
}

}  // namespace
