// Where the secret of one server login comes from, the terminal settings that
// apply to a server, and the small pieces of a jump chain that connections and
// their questions carry. No state: each call reads the stores it is given.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_ssh/audit_fields.hpp"
#include "orv_ssh/records.hpp"
#include "orv_store/servers.hpp"
#include "orv_store/terminal.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::ssh {

// The vault account's secret, read now.
struct PlanStored {
  orv_vault::types::CredentialSecret secret;
};

// A link to a password manager's item: the account's record without secrets
// and the item reference (JSON text), which the preparation parses.
struct PlanExternal {
  std::string lead;  // the stored secret's label, else the account's user name
  orv_vault::types::CredentialSecret account;
  orv_vault::SecretString reference;
};

// No stored secret: agent, key files, or the engine asks.
struct PlanNone {};

using SecretPlan = std::variant<PlanNone, PlanStored, PlanExternal>;

// The server's plan; with `mark_used` a read updates the account's last use.
// Vault errors are failures; a missing account or secret is PlanNone.
std::expected<SecretPlan, ApiError> secret_for_with(Core& core,
                                                    const orv_store::servers::ServerEntry& entry,
                                                    bool mark_used);
std::expected<SecretPlan, ApiError> secret_for(Core& core, const orv_store::servers::ServerEntry& entry);

// The credential handed to the connection entry, or null.
const orv_vault::types::CredentialSecret* credential_of(const SecretPlan& plan);

// Settings of now (the Linux defaults when they can't load), the server's
// overrides over them.
orv_store::terminal::TerminalSettings effective_terminal(Core& core,
                                                         const orv_store::servers::ServerEntry& entry);

std::vector<orv_ssh::audit_fields::ViaRef> via_refs(std::span<const orv_store::servers::ServerEntry> hops);

// Adds "via" and "hop" {"index", "total"} to a question's payload when given.
void add_hop(orv_core::Json& payload, const std::optional<std::string>& via,
             const std::optional<orv_ssh::records::Hop>& hop);

}  // namespace orv_api::ssh
