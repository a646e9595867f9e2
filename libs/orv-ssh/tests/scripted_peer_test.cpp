// Protocol corners that only a scripted server can produce.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "orv_ssh/shell.hpp"
#include "peer_helpers.hpp"
#include "scripted_server.hpp"

namespace orv_ssh::testing {
namespace {

using connect::open_client;
using namespace std::chrono_literals;

std::string text(std::string_view key) { return orv_i18n::Msg(key).render(); }

// Registers the server's host key as known, so that logins do not stop at the host key check. Call
// it after start(), which sets both the port and the key.
std::shared_ptr<TestEnv> trusting_env(const ScriptedServer& server) {
  auto env = std::make_shared<TestEnv>();
  env->known[orv_store::known_hosts::host_id("127.0.0.1", server.port())] = server.host_key_blob();
  return env;
}

class ScriptedPeer : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(ScriptedPeer, KeyboardInteractiveStopsAfterEightQuestionRounds) {
  // The server answers each reply with the same question and never accepts, so only the client's
  // own limit can end this.
  ScriptedServer peer(Script{.endless_keyboard = true});
  ASSERT_TRUE(peer.start());
  auto env = trusting_env(peer);
  // Twelve answers are more than the eight rounds allowed, so the stop cannot come from running
  // out of them.
  for (int i = 0; i < 12; ++i) env->passwords.emplace_back("123456");
  // The password step after it must not run: the cut-off leaves no method.
  auto entry = server(peer.port(), "u", std::nullopt, {"keyboard-interactive", "password"});
  auto failed = open_client(options(), entry, nullptr, env);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(text("be.ssh.connect.authFailed")))
      << failed.error().message();
  EXPECT_EQ(env->password_prompts.size(), 8u);
  // The server sends the question with a trailing space, which the prompt no longer has.
  EXPECT_EQ(env->password_prompts.front().message, "Verification code:");
  EXPECT_EQ(peer.keyboard_answer_sets(), 8);
  EXPECT_EQ(peer.password_attempts(), 0);
}

TEST_F(ScriptedPeer, UnansweredTerminalRequestEndsWithNoReply) {
  // Login works, but channel requests are received and left without any reply.
  ScriptedServer peer(Script{.accept_password = true, .silent_channel_requests = true});
  ASSERT_TRUE(peer.start());
  auto account = password_account("u", "pw");
  auto opened = open_client(options(), server(peer.port(), "u", "password"), &account, trusting_env(peer));
  ASSERT_TRUE(opened) << opened.error().message();
  shell::ShellParams p;
  // The lower bound below shows that the full limit is waited out, the upper one that no longer
  // timeout takes over.
  p.reply_limit = 300ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto shell = opened->connection->open_shell(p);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(shell);
  EXPECT_EQ(shell.error(), "The server did not respond.");
  EXPECT_EQ(peer.channel_requests(), 1);  // the pseudo-terminal request, never answered
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  // The connection itself is still usable.
  EXPECT_FALSE(opened->connection->is_closed());
  opened->connection->close();
}

TEST_F(ScriptedPeer, AgentChannelsBeyondSixteenAreRefused) {
  Agent agent;
  ASSERT_TRUE(agent.start());
  // Two more channels than the limit. The server keeps the accepted ones open, so all of them
  // count at the same time.
  ScriptedServer peer(Script{.accept_password = true, .accept_channel_requests = true, .agent_channels = 18});
  ASSERT_TRUE(peer.start());
  auto o = options();
  o.forward_agent = true;
  o.agent_source.value = plan::AgentPath{agent.socket().string()};
  auto account = password_account("u", "pw");
  auto opened = open_client(o, server(peer.port(), "u", "password"), &account, trusting_env(peer));
  ASSERT_TRUE(opened) << opened.error().message();
  shell::ShellParams p;
  p.agent_forward = true;
  auto shell = opened->connection->open_shell(p);
  ASSERT_TRUE(shell) << shell.error();
  EXPECT_EQ(shell->second, shell::AgentForwardOutcome::Accepted);
  // The server opens the channels only after it has accepted the shell, on its own thread, so
  // open_shell can return before they are counted. The loop ends when all 18 have an outcome, or
  // after 30 seconds.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (peer.agent_channels_opened() + peer.agent_channels_refused() < 18 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(peer.agent_channels_opened(), 16);
  EXPECT_EQ(peer.agent_channels_refused(), 2);
  opened->connection->close();
}

}  // namespace
}  // namespace orv_ssh::testing
