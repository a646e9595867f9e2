// A real sshd for the agent's execution tests and a connection to it, direct
// or through a socat relay the test can kill. sshd sends signal requests on
// only for sessions that run apart from its privileged monitor, which it
// does not for root: run as root, the tests log in as the test user.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "orv-ssh/tests/peer_helpers.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/session.hpp"
#include "test_support/ports.hpp"
#include "test_support/wait.hpp"

namespace agenttest {

namespace fs = std::filesystem;
using orv_ssh::session::SshConnection;

class AgentPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    if (::getuid() == 0) {
      user_ = test_support::test_user();
      if (user_ == nullptr) GTEST_SKIP() << "needs the test user";
    }
    // Written by the login user, read by the test.
    ::chmod(shared_.path().c_str(), 0777);
  }

  // A server with extra configuration lines; nullptr (and a failure) when it
  // did not come up.
  std::unique_ptr<test_support::Sshd> server(std::vector<std::string> extra = {}) {
    auto sshd = std::make_unique<test_support::Sshd>(
        test_support::SshdOptions{.extra = std::move(extra), .password = user_ != nullptr});
    sshd->authorize(key_.public_line);
    if (!sshd->start()) {
      ADD_FAILURE() << sshd->log();
      return nullptr;
    }
    return sshd;
  }

  // A connection to `sshd`, through `port` when given (a relay in front of it).
  std::shared_ptr<SshConnection> open(const test_support::Sshd& sshd, std::optional<std::uint16_t> port = {}) {
    const std::uint16_t to = port.value_or(sshd.port());
    auto env = std::make_shared<orv_ssh::testing::TestEnv>();
    env->known[orv_store::known_hosts::host_id("127.0.0.1", to)] = sshd.host_key_blob();
    const std::string login = user_ != nullptr ? user_->name : test_support::current_user();
    auto account = user_ != nullptr ? orv_ssh::testing::password_account(user_->name, user_->password)
                                    : orv_ssh::testing::key_account(login, key_);
    auto opened = orv_ssh::connect::open_client(orv_ssh::testing::options(), orv_ssh::testing::server(to, login),
                                                &account, env);
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    return opened ? opened->connection : nullptr;
  }

  // A socat relay to `sshd` on a free port, stopped with the returned process.
  test_support::Process relay(const test_support::Sshd& sshd, std::uint16_t& port) {
    port = test_support::free_port();
    test_support::Process p({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                             "TCP:127.0.0.1:" + std::to_string(sshd.port())});
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(test_support::eventually([&] { return test_support::tcp_open(port); }));
    return p;
  }

  // A folder of links to the given programs, for a login PATH without the rest.
  std::string tool_dir(const std::vector<std::string>& programs) {
    const fs::path bin = shared_.path() / "bin";
    fs::create_directories(bin);
    for (const auto& name : programs) {
      for (const char* dir : {"/usr/bin/", "/bin/"}) {
        if (fs::exists(std::string(dir) + name)) {
          fs::create_symlink(std::string(dir) + name, bin / name);
          break;
        }
      }
    }
    ::chmod(bin.c_str(), 0755);
    return bin.string();
  }

  fs::path canary() const { return shared_.path() / "canary"; }
  std::string canary_text() const {
    std::ifstream in(canary());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  const test_support::TestUser* user_ = nullptr;
  test_support::ScratchDir shared_{"agent-peer"};
  test_support::ScratchDir keys_{"agent-keys"};
  test_support::KeyPair key_ = test_support::make_key(keys_.path(), "id", "ed25519");
};

}  // namespace agenttest
