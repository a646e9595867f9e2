// Installing a public key: the line rules, and the install itself against
// OpenSSH's sftp-server (started in a scratch home folder) and a scripted
// server for what a real one cannot show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/key_install.hpp"
#include "peer_helpers.hpp"
#include "sftp_fake_server.hpp"

namespace orv_ssh::testing {
namespace {

using namespace std::chrono_literals;
using keys::install::InstallError;
using keys::install::InstallOutcome;
namespace install = keys::install;
namespace fs = std::filesystem;

constexpr const char* kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKeyDataForTests me@laptop";

TEST(KeyInstall, KeyTokensOfALine) {
  struct Case {
    const char* line;
    const char* type;  // null: no key
    const char* data;
  };
  const std::vector<Case> cases = {
      {kKey, "ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIKeyDataForTests"},
      {"  from=\"10.0.0.1\",no-pty ssh-rsa AAAB other comment  ", "ssh-rsa", "AAAB"},
      {"ecdsa-sha2-nistp256 AAAE", "ecdsa-sha2-nistp256", "AAAE"},
      {"sk-ssh-ed25519@openssh.com AAAS", "sk-ssh-ed25519@openssh.com", "AAAS"},
      {"sk-ecdsa-sha2-nistp256@openssh.com\tAAAK", "sk-ecdsa-sha2-nistp256@openssh.com", "AAAK"},
      {"ssh- X", "ssh-", "X"},
      {"rsa-sha2-256 AAAB", nullptr, nullptr},
      {"ecdsa-sha2 AAAB", nullptr, nullptr},
      {"sk-ssh- AAAB", "sk-ssh-", "AAAB"},
      {"sk-ecdsa AAAB", nullptr, nullptr},
      {"# ssh-ed25519 AAAA", nullptr, nullptr},
      {"ssh-ed25519", nullptr, nullptr},
      {"   ", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto k = install::key_blob(c.line);
    if (!c.type) {
      EXPECT_FALSE(k);
      continue;
    }
    ASSERT_TRUE(k);
    EXPECT_EQ(k->type, c.type);
    EXPECT_EQ(k->data, c.data);
  }
}

TEST(KeyInstall, ContainsKeyComparesTypeAndDataOnly) {
  const std::string data = "AAAAC3NzaC1lZDI1NTE5AAAAIKeyDataForTests";
  struct Case {
    std::string file;
    bool present;
  };
  const std::vector<Case> cases = {
      {"no-pty,command=\"x\" ssh-ed25519 " + data + " other@host\n", true},
      {"ssh-rsa AAAB a\r\nssh-ed25519 " + data + "\r\n", true},
      {"ssh-ed25519 " + data, true},
      {"#ssh-ed25519 " + data + "\n", false},
      {"ssh-rsa " + data + "\n", false},
      {"ssh-ed25519 " + data + "x\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(install::contains_key(c.file, kKey), c.present);
  }
  EXPECT_FALSE(install::contains_key("ssh-ed25519 x\n", "not a key"));
}

// The scripted server: answers realpath with `home`, records every request,
// and fails everything else.
struct Scripted {
  FakeServer server;
  std::optional<sftp::SftpClient> client;
  std::mutex mu;
  std::vector<FakeRequest> seen;

  explicit Scripted(std::string home) {
    auto opening = std::async(std::launch::async, [&] { return sftp::SftpClient::open(server.take_stream()); });
    EXPECT_TRUE(server.handshake());
    auto c = opening.get();
    EXPECT_TRUE(c);
    if (c) client = std::move(*c);
    server.serve([this, home](const FakeRequest& q) -> std::vector<std::string> {
      {
        std::lock_guard lock(mu);
        seen.push_back(q);
      }
      if (q.type == sftp::codec::kRealpath) return {FakeServer::name(q.id, {home})};
      return {FakeServer::status(q.id, sftp::Status::Failure, "scripted failure")};
    });
  }
  std::vector<FakeRequest> requests() {
    std::lock_guard lock(mu);
    return seen;
  }
};

TEST(KeyInstall, RefusalsBeforeTouchingTheServer) {
  orv_i18n::set_language("en");
  {
    Scripted s("/home/u");
    ASSERT_TRUE(s.client);
    auto r = install::install_public_key(*s.client, std::string(kKey) + "\nssh-rsa AAAB x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InstallError::Kind::BadKey);
    EXPECT_EQ(r.error().message(), "The public key format is not valid.");
    r = install::install_public_key(*s.client, "rsa-sha2-256 AAAB");
    EXPECT_EQ(r.error().kind, InstallError::Kind::BadKey);
    EXPECT_TRUE(s.requests().empty());
  }
  for (const char* home : {"/C:/Users/u", "/d:"}) {
    SCOPED_TRACE(home);
    Scripted s(home);
    ASSERT_TRUE(s.client);
    auto r = install::install_public_key(*s.client, kKey);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InstallError::Kind::WindowsServer);
    EXPECT_NE(r.error().message().find("Windows OpenSSH"), std::string::npos);
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, sftp::codec::kRealpath);
    EXPECT_EQ(seen[0].first_string(), ".");
  }
  {
    // A home with trailing slashes gives one slash before .ssh; a failure
    // carries the server's text.
    Scripted s("/home/u//");
    ASSERT_TRUE(s.client);
    auto r = install::install_public_key(*s.client, kKey);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InstallError::Kind::Sftp);
    EXPECT_EQ(r.error().message(), "Couldn't install the public key on the server: scripted failure");
    auto seen = s.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].type, sftp::codec::kStat);
    EXPECT_EQ(seen[1].first_string(), "/home/u/.ssh");
  }
}

class KeyInstallPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new TempDir("key-install");
    fs::create_directories(home());
    sshd_ = new Sshd(SshdOptions{
        .sftp_subsystem = "/usr/lib/openssh/sftp-server -d " + home().string()});
    key_ = new KeyPair(make_key(sshd_->dir(), "id", "ed25519"));
    sshd_->authorize(key_->public_line);
    ASSERT_TRUE(sshd_->start()) << sshd_->log();
    auto account = key_account(current_user(), *key_);
    auto opened = connect::open_client(options(), server(sshd_->port(), current_user()), &account,
                                       trusting_env(*sshd_));
    ASSERT_TRUE(opened) << opened.error().message();
    conn_ = new std::shared_ptr<session::SshConnection>(opened->connection);
  }
  static void TearDownTestSuite() {
    delete conn_;
    delete sshd_;
    delete key_;
    delete root_;
  }
  void SetUp() override { orv_i18n::set_language("en"); }

  static fs::path home() { return root_->path() / "home"; }
  static fs::path folder() { return home() / ".ssh"; }
  static fs::path file() { return folder() / "authorized_keys"; }

  static TempDir* root_;
  static Sshd* sshd_;
  static KeyPair* key_;
  static std::shared_ptr<session::SshConnection>* conn_;
};
TempDir* KeyInstallPeer::root_ = nullptr;
Sshd* KeyInstallPeer::sshd_ = nullptr;
KeyPair* KeyInstallPeer::key_ = nullptr;
std::shared_ptr<session::SshConnection>* KeyInstallPeer::conn_ = nullptr;

TEST_F(KeyInstallPeer, InstallsByTheFileItFinds) {
  const std::string data = "AAAAC3NzaC1lZDI1NTE5AAAAIKeyDataForTests";
  struct Case {
    const char* what;
    std::optional<unsigned> folder_mode;  // none: no .ssh folder
    std::optional<std::string> before;    // none: no authorized_keys
    std::string key_text;
    InstallOutcome outcome;
    std::string after;
    unsigned expect_folder_mode;
  };
  const std::string line = kKey;
  const std::vector<Case> cases = {
      {"present with options and another comment", 0755u,
       "ssh-rsa AAAB a\nno-pty ssh-ed25519 " + data + " old@host\n", line, InstallOutcome::Present,
       "ssh-rsa AAAB a\nno-pty ssh-ed25519 " + data + " old@host\n", 0755u},
      {"commented-out copy", 0700u, "# " + line + "\n", line, InstallOutcome::Added,
       "# " + line + "\n" + line + "\n", 0700u},
      {"missing final line feed", 0700u, "ssh-rsa AAAB a", line, InstallOutcome::Added,
       "ssh-rsa AAAB a\n" + line + "\n", 0700u},
      {"carriage return and line feed end", 0700u, "ssh-rsa AAAB a\r\n", line, InstallOutcome::Added,
       "ssh-rsa AAAB a\r\n" + line + "\n", 0700u},
      {"absent file, surrounding blank lines", 0711u, std::nullopt, "\n\n  " + line + "  \n\n",
       InstallOutcome::Added, line + "\n", 0711u},
      {"absent folder", std::nullopt, std::nullopt, line, InstallOutcome::Added, line + "\n", 0700u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder());
    if (c.folder_mode) {
      fs::create_directories(folder());
      ::chmod(folder().c_str(), *c.folder_mode);
    }
    if (c.before) {
      test_support::write_file(file(), *c.before);
      ::chmod(file().c_str(), 0644);
    }
    auto r = install::install_public(**conn_, c.key_text);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->outcome, c.outcome);
    EXPECT_EQ(r->path, "~/.ssh/authorized_keys");
    EXPECT_EQ(test_support::read_file(file()), c.after);
    EXPECT_EQ(test_support::file_mode(file()), 0600u);
    EXPECT_EQ(test_support::file_mode(folder()), c.expect_folder_mode);
  }
  // Installing again finds the key.
  auto again = install::install_public(**conn_, kKey);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outcome, InstallOutcome::Present);
  EXPECT_EQ(test_support::read_file(file()), line + "\n");
  EXPECT_FALSE((*conn_)->is_closed());
}

TEST_F(KeyInstallPeer, FailuresCarryTheLayerTheyCameFrom) {
  // A subsystem that ends at once: the channel opens, the SFTP session does not.
  Sshd broken(SshdOptions{.sftp_subsystem = "/bin/true"});
  broken.authorize(key_->public_line);
  ASSERT_TRUE(broken.start()) << broken.log();
  auto account = key_account(current_user(), *key_);
  auto opened = connect::open_client(options(), server(broken.port(), current_user()), &account,
                                     trusting_env(broken));
  ASSERT_TRUE(opened) << opened.error().message();
  auto r = install::install_public(*opened->connection, kKey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, InstallError::Kind::Sftp);
  // How the ended subsystem is seen depends on timing: the channel's close,
  // a write into it once gone, or the server dropping the connection with
  // its last channel. Whichever, the SFTP layer is the one that failed.
  EXPECT_TRUE(r.error().detail.starts_with("sftp: I/O: ") || r.error().detail == "ssh: Disconnected")
      << r.error().detail;

  // A connection that has ended: the channel cannot open.
  opened->connection->close();
  r = install::install_public(*opened->connection, kKey);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().detail.starts_with("ssh: ")) << r.error().detail;
  EXPECT_TRUE(r.error().message().starts_with("Couldn't install the public key on the server: ssh: "));
}

}  // namespace
}  // namespace orv_ssh::testing
