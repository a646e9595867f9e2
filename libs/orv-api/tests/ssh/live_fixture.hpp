// A terminal service over the API core with one real sshd whose server "s"
// logs in by key as the current user, and live terminal sessions made
// directly (connection, shell, record) without the connect task.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orv_api/ssh/service.hpp"
#include "orv_ssh/audit_fields.hpp"
#include "ssh/fixture.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace sshtest {

// Brings up an sshd, a catalogue and a ServiceState in one step, then lets a test join the parts
// of a terminal session itself. start() must run first, because the other methods use the
// catalogue, vault account and state it sets up. connect() takes a server id through secret
// lookup, prepare and open_client to a connection, and add_session() puts a shell on that
// connection into a registered session. call() sends requests to the same state, and audits()
// counts what was recorded on the way.
class SshLive : public SshApi {
 protected:
  // `fields`: more members of server "s"; `servers`: more catalogue servers.
  void start(test_support::SshdOptions options = {}, Json fields = Json::object(),
             std::optional<Json> settings = std::nullopt, Json servers = Json::array()) {
    sshd = std::make_unique<test_support::Sshd>(std::move(options));
    key = test_support::make_key(keys.path(), "client", "ed25519");
    ASSERT_FALSE(key.public_line.empty());
    sshd->authorize(key.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();
    user = test_support::current_user();
    Json extra{{"username", user}, {"authMethod", "key"}};
    // Later values win, so `fields` can replace the defaults as well as add to them:
    // {"authMethod": "password"} would overwrite "key".
    for (auto& [k, v] : fields.items()) extra[k] = v;
    Json list = Json::array();
    list.push_back(server("s", "127.0.0.1", sshd->port(), extra));
    for (auto& s : servers) list.push_back(s);
    open(list, std::move(settings));
    // The account carries the same server id and user name as the catalogue entry, the pair by
    // which the vault finds it.
    account("s", user, orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
    // Made last, over a core that already holds the server, its account and its trusted host key.
    state = std::make_shared<orv_api::ssh::ServiceState>(core(), orv_api::ssh::ServiceOptions{});
  }
  void TearDown() override {
    // A failed ASSERT in start() leaves that method early with `state` still null, so this must
    // allow for it.
    if (state) state->shutdown("app-exit");
    state.reset();
    SshApi::TearDown();
  }

  // A logged-in connection to catalogue server `id`.
  std::shared_ptr<orv_api::ssh::Connection> connect(const std::string& id = "s") {
    const auto e = entry(id);
    auto plan = orv_api::ssh::secret_for(*core(), e);
    EXPECT_TRUE(plan);
    // EXPECT records the failure but does not leave the function, so the plan has to be checked
    // again before it is dereferenced.
    if (!plan) return nullptr;
    auto prepared = state->prepare(e, *plan, orv_ssh::records::Purpose::Shell, "conn-" + id, std::nullopt, "main");
    EXPECT_TRUE(prepared) << (prepared ? "" : prepared.error());
    if (!prepared) return nullptr;
    // The credential can point into `plan`, which therefore has to outlive this call. Moving the
    // options out leaves `prepared->env` usable.
    auto opened = orv_ssh::connect::open_client(std::move(prepared->options), e, orv_api::ssh::credential_of(*plan),
                                                prepared->env);
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    return opened ? opened->connection : nullptr;
  }

  // A registered session `id` of server `server`; with a connection it gets
  // a shell on it, without one it is still connecting.
  std::shared_ptr<orv_api::ssh::Session> add_session(const std::string& id,
                                                     std::shared_ptr<orv_api::ssh::Connection> conn,
                                                     const std::string& server_id = "s") {
    const auto e = entry(server_id);
    auto session = std::make_shared<orv_api::ssh::Session>(
        e, "main", std::nullopt, std::nullopt, orv_api::ssh::PlanNone{}, orv_ssh::audit_fields::server_ref(e),
        orv_ssh::audit_fields::user_ref(e, nullptr), std::chrono::seconds(30));
    if (conn) {
      auto shell = conn->open_shell(orv_ssh::shell::ShellParams{});
      EXPECT_TRUE(shell) << (shell ? "" : shell.error());
      // The guard is held to the end of the block, so the id, connection and shell are set under
      // one lock.
      auto live = session->live.lock();
      live->conn_id = id;
      live->conn = conn;
      if (shell) live->shell = std::make_shared<orv_api::ssh::Shell>(std::move(shell->first));
    }
    // Registered after it is filled in, so nobody finds a half-built session through the state.
    state->insert_session(id, session);
    return session;
  }

  // A channel other than the three named here goes to the cancel handler, which takes no window. A
  // failed reply fails the test and comes back as a null value.
  Json call(const std::string& channel, std::vector<Json> args, std::string_view window = "main") {
    orv_api::Args a(channel, args);
    orv_api::Reply r = channel == "ssh:cwd"          ? state->cwd_channel(window, a)
                       : channel == "ssh:foreground" ? state->foreground_channel(window, a)
                       : channel == "ssh:test"       ? state->test_channel(window, a)
                                                     : state->test_cancel_channel(a);
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }

  std::size_t audits(std::string_view event, std::string_view purpose = {}) {
    std::size_t n = 0;
    for (const auto& r : audit->named(event)) {
      // An empty purpose counts every record of the event. Otherwise a record without detail, or
      // without a purpose in it, does not count.
      if (purpose.empty() || (r.fields.detail && r.fields.detail->value("purpose", "") == purpose)) ++n;
    }
    return n;
  }

  apitest::TempDir keys{"ssh-keys"};
  std::unique_ptr<test_support::Sshd> sshd;
  test_support::KeyPair key;
  std::string user;
  std::shared_ptr<orv_api::ssh::ServiceState> state;
};

}  // namespace sshtest
