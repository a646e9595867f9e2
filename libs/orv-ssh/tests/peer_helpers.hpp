// Building server entries, accounts and options for tests against real peers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_store/servers.hpp"
#include "orv_vault/types.hpp"
#include "test_env.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/dropbear.hpp"
#include "test_support/scratch.hpp"
#include "test_support/ssh_agent.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace orv_ssh::testing {

// The real OpenSSH peers, the scratch folders and ports come from the
// shared test support.
using TempDir = test_support::ScratchDir;
using test_support::Agent;
using test_support::current_user;
using test_support::Dropbear;
using test_support::DropbearOptions;
using test_support::free_port;
using test_support::KeyPair;
using test_support::make_key;
using test_support::run;
using test_support::ScopedEnv;
using test_support::SilentListener;
using test_support::Sshd;
using test_support::SshdOptions;
using test_support::test_user;
using test_support::TestUser;

// Builds a server entry by way of its JSON form. Values that are not given leave their keys out
// instead of writing null, so a test can tell an absent setting from a set one. The id follows
// from the name, "srv" giving "id-srv", so two entries in one test need different names to have
// different ids.
inline orv_store::servers::ServerEntry server(std::uint16_t port, std::optional<std::string> user,
                                              std::optional<std::string> method = std::nullopt,
                                              std::vector<std::string> steps = {},
                                              std::string name = "srv") {
  orv_core::Json j = orv_core::Json::object();
  j["id"] = "id-" + name;
  j["name"] = name;
  j["host"] = "127.0.0.1";
  j["port"] = port;
  if (user) j["username"] = *user;
  if (method) j["authMethod"] = *method;
  // An empty list means no authSteps key at all, which is not the same as an entry that holds an
  // empty list.
  if (!steps.empty()) j["authSteps"] = steps;
  return orv_store::servers::ServerEntry(std::move(j));
}

inline records::ConnectOptions options(std::string conn_id = "c1") {
  records::ConnectOptions o;
  o.conn_id = std::move(conn_id);
  o.time_limit_secs = 10;
  return o;
}

inline orv_vault::types::CredentialSecret password_account(const std::string& user,
                                                          const std::string& password) {
  orv_vault::types::CredentialSecret a;
  a.label = "acct";
  a.username = user;
  a.kind = orv_vault::types::VaultKind::Password;
  a.password = orv_vault::SecretString(password);
  return a;
}

// The account holds the path of the private key, not its contents, so the file must still exist
// when the account is used. The passphrase stays unset, and a test with an encrypted key adds it
// or answers the prompt.
inline orv_vault::types::CredentialSecret key_account(const std::string& user, const KeyPair& key) {
  orv_vault::types::CredentialSecret a;
  a.label = "keyacct";
  a.username = user;
  a.kind = orv_vault::types::VaultKind::Key;
  a.key_path = key.private_path.string();
  return a;
}

// An environment that already trusts the server's host key.
template <class Server>
std::shared_ptr<TestEnv> trusting_env(const Server& peer) {
  // Call this once the peer's port is settled. The host text has to match the one that server()
  // writes, or the lookup of the known key would miss.
  auto env = std::make_shared<TestEnv>();
  env->known[orv_store::known_hosts::host_id("127.0.0.1", peer.port())] = peer.host_key_blob();
  return env;
}

}  // namespace orv_ssh::testing
