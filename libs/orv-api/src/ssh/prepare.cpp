// Catalogue look-ups and the preparation of one connection.
#include <algorithm>
#include <cctype>

#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_api/ssh/env.hpp"
#include "orv_api/ssh/inner.hpp"
#include "orv_ssh/audit_fields.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/config.hpp"
#include "orv_ssh/plan.hpp"
#include "orv_store/jump.hpp"

namespace orv_api::ssh {

using orv_core::Json;
using orv_store::servers::ServerEntry;

namespace {

// The id a server being edited stands under while its chain is resolved.
const std::string kUnsavedId("\0unsaved", 8);

// The lambda takes each byte as unsigned char because std::tolower is undefined for negative
// values, which a plain char holding a non-ASCII byte may have.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The server's agent source, else the settings'; none when neither reads.
std::optional<orv_ssh::plan::AgentSource> agent_source_of(Core& core, const ServerEntry& entry) {
  std::optional<Json> value = entry.agent_source();
  // The settings are asked only when the server has no source of its own. A source that is present
  // but does not parse gives none.
  if (!value) {
    auto loaded = core.settings.load();
    if (loaded && loaded->auth) value = loaded->auth->agent_source;
  }
  if (!value) return std::nullopt;
  auto source = orv_ssh::plan::agent_source_from_json(*value);
  if (!source) return std::nullopt;
  return std::move(*source);
}

// "ssh.jump.blocked" of one refused connection.
void audit_blocked(Core& core, std::string_view conn_id, const ServerEntry& entry, Json detail) {
  core.audit->warn("ssh.jump.blocked",
                   orv_core::audit::AuditFields{std::string(conn_id), orv_ssh::audit_fields::server_ref(entry),
                                                std::nullopt, std::move(detail)});
}

}  // namespace

// Builds the key under which note_legacy() and is_legacy() know an endpoint. The host is lowered
// so that spelling does not split one server in two: "Example.COM" with port 22 gives
// "example.com:22".
std::string endpoint_key(const ServerEntry& entry) {
  return lower(entry.host()) + ":" + std::to_string(entry.port());
}

Inner::Inner(std::shared_ptr<Core> core, jump::JumpPool pool, TabConnection tab_connection)
    : core_(std::move(core)), pool_(std::move(pool)), tab_connection_(std::move(tab_connection)) {}

// Answers a copy, so the caller can go on using the entry after the catalogue lock is released. An
// entry that has the id but is not an SSH server counts as not found.
std::optional<ServerEntry> Inner::server_entry(std::string_view id) const {
  auto servers = core_->servers.lock();
  for (const auto& server : servers->servers()) {
    if (server.id() != id) continue;
    if (!server.is_ssh()) return std::nullopt;
    return server;
  }
  return std::nullopt;
}

// Resolves the jump servers in front of an entry. An empty list means a direct connection, and the
// error is a message ready to show. The entry need not be saved: it is placed in a copy of the
// catalogue first, so unsaved edits take part in the resolution.
std::expected<std::vector<ServerEntry>, std::string> Inner::hops_for(const ServerEntry& entry,
                                                                     std::string_view conn_id) const {
  if (!entry.via_id()) return std::vector<ServerEntry>{};
  std::vector<ServerEntry> snapshot;
  {
    // The lock is held only for the copy, and the chain is resolved on the snapshot. The catalogue
    // itself never sees the changes made below.
    auto servers = core_->servers.lock();
    snapshot = servers->servers();
  }
  ServerEntry self = entry;
  // An entry without an id gets a placeholder, since the chain is resolved from an id. Its leading
  // NUL byte keeps it apart from ordinary ids.
  if (self.id().empty()) self.json()["id"] = kUnsavedId;
  const std::string id = self.id();
  auto same = std::ranges::find_if(snapshot, [&](const ServerEntry& s) { return s.id() == id; });
  // The passed entry replaces its saved version, so its current "via" decides and the id does not
  // stand in the list twice.
  if (same != snapshot.end()) {
    *same = std::move(self);
  } else {
    snapshot.push_back(std::move(self));
  }
  auto chain = orv_store::jump::resolve_chain(snapshot, id, kMaxJumpDepth);
  if (!chain) return std::unexpected(chain.error().message());
  if (chain->empty()) return std::move(*chain);
  std::vector<std::string> hosts;
  Json via = Json::array();
  for (const auto& hop : *chain) {
    hosts.push_back(hop.host());
    via.push_back(hop.name());
  }
  // The policy judges the hosts of the whole chain at once. The audit record names the hops, while
  // the caller gets only the message.
  if (auto refused = core_->policy->ssh_rules().chain_refusal(hosts)) {
    audit_blocked(*core_, conn_id, entry, Json{{"rule", refused->key}, {"via", std::move(via)}});
    return std::unexpected(std::move(refused->message));
  }
  return std::move(*chain);
}

// Has three outcomes: an empty optional when the entry has no proxy command, the command when it
// may run, and an error when it may not. A caller must not take the error for "no proxy" and
// connect directly.
std::expected<std::optional<std::string>, std::string> Inner::proxy_command_for(
    const ServerEntry& entry, std::string_view conn_id) const {
  auto proxy = entry.proxy_command();
  if (!proxy) return std::optional<std::string>{};
  auto loaded = core_->settings.load();
  // Settings that cannot be loaded count as switched off, so a failed read never lets the command
  // through.
  if (!loaded || !loaded->ssh_proxy_command_enabled()) {
    return std::unexpected(orv_i18n::Msg("be.api.ssh.proxyCommandOff").render());
  }
  if (auto refused = core_->policy->ssh_rules().proxy_command_refusal()) {
    audit_blocked(*core_, conn_id, entry, Json{{"rule", refused->key}});
    return std::unexpected(std::move(refused->message));
  }
  // Checked last, so a switched-off setting or a policy refusal is reported before the user is
  // told about the review.
  if (!proxy->reviewed) return std::unexpected(orv_i18n::Msg("be.api.ssh.proxyCommandNotReviewed").render());
  return std::optional<std::string>(std::move(proxy->command));
}

// Turns an entry and its secret plan into the options and the environment of one connection,
// without connecting. Errors come back as rendered messages. A forbidden agent path ends the
// preparation only if the login would use the agent; forbidden forwarding is merely dropped, with
// an audit record and a notice.
std::expected<Prepared, std::string> Inner::prepare(const ServerEntry& entry, const SecretPlan& plan,
                                                    orv_ssh::records::Purpose purpose, std::string conn_id,
                                                    std::optional<std::string> duplicate_of,
                                                    std::optional<std::string> window,
                                                    std::stop_token stop) const {
  std::optional<orv_extpm::types::ExternalRef> external_ref;
  if (const auto* external = std::get_if<PlanExternal>(&plan)) {
    // The password manager hands the password in through the deferred
    // secret when the login needs it.
    auto ref = orv_extpm::types::ExternalRef::deserialize(external->reference.view());
    if (!ref) return std::unexpected(orv_i18n::Msg("be.api.ssh.extRefInvalid").render());
    external_ref = std::move(*ref);
  }
  const auto terminal = effective_terminal(*core_, entry);
  Prepared out;
  out.endpoint_key = endpoint_key(entry);
  auto& options = out.options;
  options.conn_id = std::move(conn_id);
  options.duplicate_of = std::move(duplicate_of);
  const auto auth = core_->policy->auth_rules();
  auto source = agent_source_of(*core_, entry);
  // Must be read before the next line moves the source away.
  const bool path_source = source && source->is_path();
  if (source) options.agent_source = std::move(*source);
  // Points into the plan, or is null when the plan holds no credential, so it is valid only as
  // long as the plan.
  const auto* credential = credential_of(plan);
  const auto steps = orv_ssh::failure::login_steps(entry, credential).steps;
  const bool path_forbidden = auth.allow_custom_agent_path == false && path_source;
  // A password-only login with a forbidden agent path passes here, as it has no agent step, but it
  // still loses forwarding below.
  if (path_forbidden && std::ranges::find(steps, orv_ssh::plan::AuthStep::Agent) != steps.end()) {
    return std::unexpected(orv_i18n::Msg("be.api.ssh.agentPolicy").render());
  }
  // Only a terminal forwards the agent, and only where the policy lets it.
  options.forward_agent = entry.agent_forward() && purpose == orv_ssh::records::Purpose::Shell;
  // A forbidden path blocks forwarding too, as the forwarded agent would be the one at that path.
  // When both rules apply, the reason given is "policy".
  if (options.forward_agent && (auth.allow_agent_forwarding == false || path_forbidden)) {
    options.forward_agent = false;
    Json detail{{"serverId", entry.id()},
                {"reason", auth.allow_agent_forwarding == false ? "policy" : "customAgentPath"}};
    core_->audit->warn("agent.forward.blocked",
                       orv_core::audit::AuditFields{options.conn_id, orv_ssh::audit_fields::server_ref(entry),
                                                    orv_ssh::audit_fields::user_ref(entry, credential),
                                                    std::move(detail)});
    emit_notice(*core_, window, options.conn_id, orv_ssh::records::NoticeKind::AgentForwardBlocked, std::nullopt);
  }
  options.keepalive_secs = terminal.keepalive_sec;
  options.keepalive_count = terminal.keepalive_count_max;
  options.time_limit_secs = terminal.connect_timeout_sec;
  // An endpoint recorded through note_legacy() gets the legacy algorithms from its next
  // preparation on; any other gets the modern ones.
  options.profile = is_legacy(out.endpoint_key) ? orv_ssh::config::AlgorithmProfile::Legacy
                                                : orv_ssh::config::AlgorithmProfile::Modern;
  options.purpose = purpose;
  if (external_ref) {
    // Takes a copy of the window, which is moved into the environment only afterwards.
    options.deferred = std::make_shared<extpm::ExtDeferred>(
        core_, std::move(*external_ref), options.conn_id, window, orv_ssh::audit_fields::server_ref(entry),
        orv_ssh::audit_fields::user_ref(entry, credential));
  }
  out.env = std::make_shared<ApiEnv>(std::move(window), core_, std::move(stop));
  return out;
}

// The key must have the form endpoint_key() gives, or is_legacy() will not find it. Noting the
// same key twice changes nothing.
void Inner::note_legacy(std::string key) {
  std::lock_guard lock(legacy_mu_);
  legacy_hosts_.insert(std::move(key));
}

// Takes the same mutex as note_legacy(), as connections may be prepared on several threads.
bool Inner::is_legacy(std::string_view key) const {
  std::lock_guard lock(legacy_mu_);
  return legacy_hosts_.contains(key);
}

}  // namespace orv_api::ssh
