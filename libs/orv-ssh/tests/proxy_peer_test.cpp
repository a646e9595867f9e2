// Proxy commands against real peers: the usual relay programs carry a login
// to a fixture sshd, and a relay that fails at once shows its error output.
#include <gtest/gtest.h>

#include <fstream>

#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/proxy_command.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"
#include "test_support/ssh_client.hpp"

namespace orv_ssh::testing {
namespace {

using connect::open_client;
using orv_core::audit::Level;
using test_support::SshClient;

// An OpenSSH relay through `jump` to the proxy command's host and port.
std::string relay_via(const SshClient& client, const Sshd& jump) { return client.command(jump, {"-W", "%h:%p"}); }

class ProxyPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    me = current_user();
  }
  std::string me;
};

TEST_F(ProxyPeer, RelayProgramsCarryALogin) {
  Sshd target;
  Sshd jump;
  KeyPair key = make_key(target.dir(), "id", "ed25519");
  target.authorize(key.public_line);
  jump.authorize(key.public_line);
  ASSERT_TRUE(target.start()) << target.log();
  ASSERT_TRUE(jump.start()) << jump.log();
  TempDir dir;
  const SshClient client(dir.path(), key, me);
  client.trust(jump);
  const std::string via_jump = relay_via(client, jump);

  struct Case {
    std::string command;
    std::string program;
  };
  const Case cases[] = {
      {"nc %h %p", "nc"},
      {"socat - TCP:%h:%p", "socat"},
      {via_jump, "ssh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto env = trusting_env(target);
    auto account = key_account(me, key);
    auto o = options();
    o.proxy_command = c.command;
    auto opened = open_client(o, server(target.port(), me), &account, env);
    ASSERT_TRUE(opened) << opened.error().message() << "\njump: " << jump.log();
    auto out = opened->connection->exec_run("echo through $((6*7))", std::nullopt, 100, false);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->stdout_bytes, "through 42\n");
    // Enough both ways to fill the socket pair's and the relay's buffers.
    std::string bulk(256 * 1024, '\0');
    for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>('a' + i % 23);
    auto echoed = opened->connection->exec_run("cat", bulk, bulk.size() + 1, false);
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_TRUE(echoed->stdout_bytes == bulk) << echoed->stdout_bytes.size() << " bytes back";

    auto start = env->audit_sink.find("ssh.proxyCommand.start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->fields.detail->at("program"), c.program);
    EXPECT_EQ(start->fields.detail->at("commandHash"), proxy_command::audit_summary(c.command).command_hash);
    // Only the program's name is audited, never the command text.
    EXPECT_EQ(start->fields.detail->dump().find("%h"), std::string::npos);

    // Closing the connection stops the program; its end is audited.
    opened->connection->close();
    opened->connection.reset();
    auto exit = env->audit_sink.find("ssh.proxyCommand.exit");
    ASSERT_TRUE(exit) << "the program outlived its connection";
    EXPECT_TRUE(exit->fields.detail->at("exitCode").is_number());
  }
}

// A relay that fails at once: its error output is the failure the user sees,
// and its exit is audited as a warning with the program's code.
TEST_F(ProxyPeer, RelayThatFailsAtOnceShowsItsErrorOutput) {
  Sshd jump;
  KeyPair known = make_key(jump.dir(), "known", "ed25519");
  KeyPair stranger = make_key(jump.dir(), "stranger", "ed25519");
  jump.authorize(known.public_line);
  ASSERT_TRUE(jump.start()) << jump.log();
  TempDir dir;
  const SshClient stranger_client(dir / "stranger", stranger, me);
  stranger_client.trust(jump);
  const SshClient trusting_nobody(dir / "known", known, me);
  const std::uint16_t closed = free_port();

  struct Case {
    std::string command;
    std::string output;  // a piece of the relay's error output
  };
  const Case cases[] = {
      {"sh -c 'echo no route to bastion >&2; exit 3'", "no route to bastion"},
      {"socat - TCP:%h:%p", "Connection refused"},
      {relay_via(stranger_client, jump), "Permission denied (publickey"},
      {relay_via(trusting_nobody, jump), "Host key verification failed."},
  };
  const std::string prefix = orv_i18n::Msg("be.ssh.connect.proxyFailed").arg("output", "").render();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto env = std::make_shared<TestEnv>();
    auto o = options();
    o.proxy_command = c.command;
    const auto began = std::chrono::steady_clock::now();
    auto failed = open_client(o, server(closed, me), nullptr, env);
    ASSERT_FALSE(failed);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));  // not the 10-second budget
    const std::string message(failed.error().message());
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_NE(message.find(c.output), std::string::npos) << message;

    EXPECT_TRUE(env->audit_sink.find("ssh.connect.fail"));
    auto exit = env->audit_sink.find("ssh.proxyCommand.exit");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->level, Level::Warn);
    EXPECT_NE(exit->fields.detail->at("exitCode"), 0);
  }

  // A relay that ends without a word.
  auto env = std::make_shared<TestEnv>();
  auto o = options();
  o.proxy_command = "nc %h %p";
  auto silent = open_client(o, server(closed, me), nullptr, env);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().message().starts_with(orv_i18n::Msg("be.ssh.connect.proxyEnded").render()))
      << silent.error().message();
}

}  // namespace
}  // namespace orv_ssh::testing
