// The description of one connection that every one of its audit events
// carries (server, user, connection id, jump chain), and the connection's
// position in a chain of jump hosts for messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_store/servers.hpp"
#include "orv_vault/types.hpp"

namespace orv_ssh::audit_fields {

using orv_core::Json;

// One jump hop in front of a server.
struct ViaRef {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 22;

  bool operator==(const ViaRef&) const = default;
};

struct ChainInfo {
  std::vector<ViaRef> hops;              // in connection order; empty when direct
  std::optional<std::string> chain_for;  // this hop is opened for that server
  std::uint32_t step = 1;                // this server's position, from 1
  std::uint32_t total = 1;               // servers in the chain, this one included

  // The hops' display names joined by " → "; none without hops.
  std::optional<std::string> via_text() const;
  // [{"id", "name", "host", "port"}, ...]; none without hops.
  std::optional<Json> audit_via() const;
  // (step, total) when total is 2 or more: prompts and messages show it then.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hop() const;
};

// {"id", "name", "host", "port"} of a catalogue server.
Json server_ref(const orv_store::servers::ServerEntry& entry);

// {"username"} plus "credential" (the account's label) when an account is given;
// the username is the account's, else the entry's, else "".
Json user_ref(const orv_store::servers::ServerEntry& entry,
              const orv_vault::types::CredentialSecret* account);

// The account suffix of failure messages, in the interface language:
// "Account: {label} / User: {user}" or "User: {user}".
std::string account_text(const orv_store::servers::ServerEntry& entry,
                         const orv_vault::types::CredentialSecret* account);

// One per connection; copied into each attempt, the host verifier and the
// cancel guard.
struct AuditBase {
  std::string conn_id;
  std::optional<std::string> duplicate_of;
  std::optional<std::string> chain_for;
  Json server = Json::object();
  Json user = Json::object();
  std::optional<Json> via;

  // The connection's fields around `detail`; an object detail gets
  // "duplicateOf", "via" and "chainFor" (when held) set in that order.
  orv_core::audit::AuditFields fields(Json detail) const;
  AuditBase clone() const { return *this; }
};

}  // namespace orv_ssh::audit_fields
