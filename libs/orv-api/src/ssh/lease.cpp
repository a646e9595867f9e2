// Leases on jump-host connections and the save offer after a login.
#include <thread>

#include "orv_api/core.hpp"
#include "orv_api/ssh/inner.hpp"
#include "orv_ssh/audit_fields.hpp"

namespace orv_api::ssh {

using orv_ssh::failure::OpenError;
using orv_ssh::records::Purpose;
using orv_store::servers::ServerEntry;

namespace {

// What hops[index] is dialled as: host, port and user of it and of every hop
// before it. A catalogue edit of any of them makes a pooled connection stale.
std::string identity_of(std::span<const ServerEntry> hops, std::size_t index) {
  // One line per hop up to index: for index 1 it is the endpoint of hops[0], '@', its user and a
  // newline, then the same for hops[1]. The pool compares this text under the hop's id, so a hop
  // behind a changed predecessor is dialled again although its own entry is the same. A missing
  // username counts as empty.
  std::string out;
  for (std::size_t i = 0; i <= index; ++i) {
    out += endpoint_key(hops[i]);
    out += '@';
    out += hops[i].username().value_or("");
    out += '\n';
  }
  return out;
}

}  // namespace

// Prefers a connection supplied by tab_connection_; otherwise the pool hands out a live one or
// dials through connect_hop, which calls back here for the hop before. With nothing open yet,
// index 2 leads down to index 0, and the logins finish in the order 0, 1, 2.
std::expected<jump::JumpLease, OpenError> Inner::lease_hop(std::span<const ServerEntry> hops, std::size_t index,
                                                           std::size_t logins, std::string_view requesting_conn,
                                                           std::optional<std::string> window,
                                                           std::shared_ptr<orv_ssh::connect::ConnectEnv> env_override,
                                                           Purpose purpose, std::stop_token stop) {
  const ServerEntry& hop = hops[index];
  const std::string key = hop.id();
  if (tab_connection_) {
    // A borrowed lease has no pool, so dropping it changes no count and starts no linger: the
    // connection stays its tab's to close.
    if (auto conn = tab_connection_(key)) return jump::JumpPool::borrow(key, std::move(conn));
  }
  // The dial captures by reference, which holds because acquire calls it before returning and
  // doesn't store it.
  return pool_.acquire(
      key, identity_of(hops, index),
      [&] { return connect_hop(hops, index, logins, requesting_conn, window, env_override, purpose, stop); }, stop);
}

std::expected<std::shared_ptr<orv_ssh::session::SshConnection>, OpenError> Inner::connect_hop(
    std::span<const ServerEntry> hops, std::size_t index, std::size_t logins, std::string_view requesting_conn,
    const std::optional<std::string>& window, const std::shared_ptr<orv_ssh::connect::ConnectEnv>& env_override,
    Purpose purpose, std::stop_token stop) {
  const ServerEntry& hop = hops[index];
  auto plan = secret_for_with(*core_, hop, true);
  if (!plan) return std::unexpected(OpenError::failed(plan.error().message));
  auto prepared = prepare(hop, *plan, purpose, prompts::new_id(), std::nullopt, window, stop);
  if (!prepared) return std::unexpected(OpenError::failed(std::move(prepared.error())));
  auto& options = prepared->options;
  // With index 1 and logins 3 the chain has one earlier hop and reads step 2 of 3.
  options.chain.hops = via_refs(hops.first(index));
  options.chain.chain_for = std::string(requesting_conn);
  options.chain.step = static_cast<std::uint32_t>(index + 1);
  options.chain.total = static_cast<std::uint32_t>(logins);

  // Declared out here so that the lease spans the login below. If that login fails, the lease is
  // released on return.
  std::optional<jump::JumpLease> parent;
  if (index > 0) {
    auto lease = lease_hop(hops, index - 1, logins, requesting_conn, window, env_override, Purpose::Tunnel, stop);
    if (!lease) return std::unexpected(std::move(lease.error()));
    options.parent = lease->connection();
    parent.emplace(std::move(*lease));
  } else {
    // Only the first hop gets a proxy command; later hops run through their parent.
    auto proxy = proxy_command_for(hop, options.conn_id);
    if (!proxy) return std::unexpected(OpenError::failed(std::move(proxy.error())));
    options.proxy_command = std::move(*proxy);
  }

  // An override replaces the prepared env for this login and also turns off the save offer below.
  std::shared_ptr<orv_ssh::connect::ConnectEnv> env = env_override;
  if (!env) env = prepared->env;
  auto opened = orv_ssh::connect::open_client(std::move(options), hop, credential_of(*plan), env, stop);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (opened->profile == orv_ssh::config::AlgorithmProfile::Legacy) note_legacy(prepared->endpoint_key);
  if (!env_override) offer_save(hop, *opened, window, *plan);
  if (parent) {
    // Taken first because the next statement moves from *parent. The new connection is given the
    // lease itself, so the parent stays leased for as long as the child keeps it.
    auto previous = parent->connection();
    opened->connection->set_parent(hops[index - 1].name(), std::move(previous),
                                   std::make_shared<jump::JumpLease>(std::move(*parent)));
  }
  // The typed password (held for the offer, which took its own copy) goes now.
  opened->typed_password.reset();
  return std::move(opened->connection);
}

void Inner::offer_save(const ServerEntry& entry, orv_ssh::records::OpenedClient& facts,
                       std::optional<std::string> window, const SecretPlan& plan) const {
  // A password typed for a linked account is offered to its password
  // manager, never to the vault.
  if (const auto* external = std::get_if<PlanExternal>(&plan)) {
    if (!facts.typed_password) return;
    auto ref = orv_extpm::types::ExternalRef::deserialize(external->reference.view());
    if (!ref) return;
    core_->extpm_offer_write(window.value_or("main"), std::move(*ref), orv_ssh::audit_fields::server_ref(entry),
                             orv_vault::SecretString(facts.typed_password->view()));
    return;
  }
  if (facts.external_used || !facts.typed_password) return;
  auto env = std::make_shared<ApiEnv>(std::move(window), core_);
  // The question waits up to 120 seconds: on a thread of its own, never on a
  // network worker.
  std::thread([env, entry, typed = orv_vault::SecretString(facts.typed_password->view()), user = facts.user] {
    // The thread works on copies, since entry and facts belong to the caller and may be gone while
    // the question is open; env keeps the core alive until then.
    orv_ssh::save_offer::offer_save_password(*env, entry, user, typed.view());
  }).detach();
}

}  // namespace orv_api::ssh
