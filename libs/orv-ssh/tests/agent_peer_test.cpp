// The agent against a real sshd: the login step's order, and the forwarding
// bridge serving programs on the server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>

#include "agent_protocol.hpp"
#include "orv_i18n/message.hpp"
#include "orv_core/base64.hpp"
#include "orv_ssh/agent.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "peer_helpers.hpp"
#include "test_support/wait.hpp"

namespace orv_ssh::testing {
namespace {

using namespace std::chrono_literals;
using connect::open_client;

// An agent that lists one key and then sits on the first signature request
// until it goes, like an agent waiting for the user's approval.
class HoldingAgent {
 public:
  // Takes the key's blob from the second field of its public line, since that is what an agent
  // lists. The socket listens before the thread starts, so a login can connect as soon as the
  // constructor returns.
  HoldingAgent(const std::filesystem::path& dir, const KeyPair& key) : path_((dir / "holding.sock").string()) {
    std::istringstream line(key.public_line);
    std::string type, b64;
    line >> type >> b64;
    const std::string blob(orv_core::base64::decode(b64)->view());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::jthread([this, blob] {
      using agent::protocol::Clock;
      // Connections are served one after another; a new one is accepted once the current one has
      // closed.
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Published so the destructor can reach this connection: the reads below have no deadline
        // and would otherwise hold the thread.
        conn_ = c;
        // The loop ends when read_frame() yields nothing more, as after the client's close or the
        // destructor's shutdown.
        while (auto req = agent::protocol::read_frame(c, Clock::time_point::max())) {
          // The first byte of a frame is its type. Any request other than a signature is answered
          // with the list of one key.
          if (req->front() == agent::protocol::kSignRequest) {
            sign_seen_ = true;
            continue;  // never answered
          }
          (void)agent::protocol::write_frame(c, agent::protocol::identities_answer({{blob, "held"}}),
                                             Clock::time_point::max());
        }
        // Cleared before the close, because the descriptor's number may be given to something else
        // afterwards.
        conn_ = -1;
        ::close(c);
      }
    });
  }
  // The open connection is shut down to end a pending read, then the listening socket to end
  // accept(). Without both, joining the thread could wait forever.
  ~HoldingAgent() {
    if (const int c = conn_.load(); c >= 0) ::shutdown(c, SHUT_RDWR);
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  const std::string& path() const { return path_; }
  bool sign_seen() const { return sign_seen_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> sign_seen_{false};
  // -1 while no connection is being served.
  std::atomic<int> conn_{-1};
  // Last member, so it is joined before the atomics it writes are destroyed.
  std::jthread thread_;
};

class AgentPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    ASSERT_TRUE(agent_.start());
  }
  records::ConnectOptions agent_options() const {
    auto o = options();
    // An explicit path ties the login to this fixture's agent, whatever SSH_AUTH_SOCK holds.
    o.agent_source.value = plan::AgentPath{agent_.socket().string()};
    return o;
  }

  const std::string me_ = current_user();
  Agent agent_;
  TempDir keys_;
};

TEST_F(AgentPeer, LoginOffersTheCertificateFirst) {
  test_support::UserCa ca(keys_.path());
  // Two refusals end the session: in the agent's order the certificate, last
  // of four, would never be reached.
  Sshd sshd(SshdOptions{.extra = {ca.sshd_line(), "MaxAuthTries 2"}});
  ASSERT_TRUE(sshd.start());
  // Neither plain key is authorized on the server, so each one offered costs one of the two tries.
  for (const char* name : {"plain1", "plain2"}) ASSERT_TRUE(agent_.add(make_key(keys_.path(), name, "ed25519")));
  const KeyPair certified = make_key(keys_.path(), "certified", "ed25519");
  // sshd accepts a user certificate only if its principals include the login name.
  ASSERT_TRUE(ca.sign(certified, {.identity = "agent-cert", .principals = {me_}}));
  ASSERT_TRUE(agent_.add(certified));  // the key, then its certificate

  auto opened = open_client(agent_options(), server(sshd.port(), me_, "agent"), nullptr, trusting_env(sshd));
  ASSERT_TRUE(opened) << opened.error().message() << sshd.log();
  EXPECT_EQ(opened->method, "agent");
  // The method "agent" would be the same for a plain key; the server's log shows that the
  // certificate was the one accepted.
  EXPECT_TRUE(sshd.wait_for_log("Accepted certificate ID \"agent-cert\"")) << sshd.log();
  opened->connection->close();
}

TEST_F(AgentPeer, CancellingDoesNotWaitForAnAgentThatHoldsASignature) {
  Sshd sshd;
  const KeyPair key = make_key(sshd.dir(), "id_held", "ed25519");
  // The key is authorized so that the server takes the offer and the client goes on to ask the
  // agent for a signature.
  sshd.authorize(key.public_line);
  ASSERT_TRUE(sshd.start());
  // Declared before the agent, so a login that fails to stop is let go by the
  // agent's end before the test waits for it.
  std::future<connect::OpenResult> login;
  HoldingAgent holding(keys_.path(), key);
  auto o = options();
  // Longer than the 30 s the test waits below, so a login that ends in time was ended by the stop
  // request and not by its own limit.
  o.time_limit_secs = 60;
  o.agent_source.value = plan::AgentPath{holding.path()};
  std::stop_source stop;
  // Everything is captured by value, so the task does not depend on locals of the test that may go
  // before it.
  login = std::async(std::launch::async, [o, env = trusting_env(sshd), entry = server(sshd.port(), me_, "agent"),
                                          token = stop.get_token()] {
    return open_client(o, entry, nullptr, env, token);
  });
  // The stop must come while the signature is pending; sooner, it would only show that an earlier
  // step can be cancelled.
  ASSERT_TRUE(test_support::eventually([&] { return holding.sign_seen(); }));
  stop.request_stop();
  ASSERT_EQ(login.wait_for(30s), std::future_status::ready);
  auto r = login.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().message();
}

TEST_F(AgentPeer, ForwardedChannelsAndSignaturesAreCounted) {
  Sshd sshd(SshdOptions{.extra = {"PermitTTY yes"}});
  // The login has a key of its own, and the agent holds only the signer, so the two uses do not
  // mix.
  const KeyPair login = make_key(sshd.dir(), "id_login", "ed25519");
  sshd.authorize(login.public_line);
  ASSERT_TRUE(sshd.start());
  const KeyPair signer = make_key(keys_.path(), "id_signer", "ed25519");
  ASSERT_TRUE(agent_.add(signer));
  test_support::write_file(keys_.path() / "message", "to be signed\n");

  auto o = agent_options();
  o.forward_agent = true;
  auto account = key_account(me_, login);
  auto opened = open_client(o, server(sshd.port(), me_), &account, trusting_env(sshd));
  ASSERT_TRUE(opened) << opened.error().message();
  const auto& bridge = opened->connection->agent_bridge();
  ASSERT_TRUE(bridge);
  // Allowing forwarding in the options creates the bridge, but logging in does not arm it; that
  // comes with a shell that asks for forwarding.
  EXPECT_FALSE(bridge->is_armed());

  // Each program opens one agent channel; ssh-keygen signs once through it.
  shell::ShellParams p;
  p.agent_forward = true;
  // ssh-keygen is given the public key file and finds the matching key in the agent. The && chain
  // prints SIGNED only if both programs succeeded.
  p.command = "ssh-add -l && ssh-keygen -q -Y sign -n test -f " + signer.private_path.string() + ".pub " +
              (keys_.path() / "message").string() + " && echo SIGNED";
  auto shell = opened->connection->open_shell(p);
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_EQ(shell->second, shell::AgentForwardOutcome::Accepted);
  std::string all;
  while (auto batch = shell->first.flow()->next_batch()) all += *batch;
  EXPECT_NE(all.find("id_signer"), std::string::npos) << all;
  EXPECT_NE(all.find("SIGNED"), std::string::npos) << all;
  EXPECT_TRUE(std::filesystem::exists(keys_.path() / "message.sig"));

  // The shell's output can end before the bridge has noticed that the last agent channel closed,
  // so the count is waited for and not read at once.
  ASSERT_TRUE(test_support::eventually([&] { return bridge->live() == 0; }));
  EXPECT_EQ(bridge->take_report(), (agent::AgentBridge::Report{2, 1}));
  EXPECT_EQ(bridge->take_report(), std::nullopt);
  opened->connection->close();
}

}  // namespace
}  // namespace orv_ssh::testing
