#include "orv_ssh/audit_fields.hpp"

#include "orv_i18n/message.hpp"

namespace orv_ssh::audit_fields {
namespace {

Json ref(std::string id, std::string name, std::string host, std::uint16_t port) {
  Json out = Json::object();
  out["id"] = std::move(id);
  out["name"] = std::move(name);
  out["host"] = std::move(host);
  out["port"] = port;
  return out;
}

std::string login_user(const orv_store::servers::ServerEntry& entry,
                       const orv_vault::types::CredentialSecret* account) {
  if (account) return account->username;
  return entry.username().value_or("");
}

}  // namespace

std::optional<std::string> ChainInfo::via_text() const {
  if (hops.empty()) return std::nullopt;
  std::string out;
  for (const ViaRef& hop : hops) {
    if (!out.empty()) out += " \u2192 ";
    out += hop.name;
  }
  return out;
}

std::optional<Json> ChainInfo::audit_via() const {
  if (hops.empty()) return std::nullopt;
  Json out = Json::array();
  for (const ViaRef& hop : hops) out.push_back(ref(hop.id, hop.name, hop.host, hop.port));
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ChainInfo::hop() const {
  if (total < 2) return std::nullopt;
  return std::pair{step, total};
}

Json server_ref(const orv_store::servers::ServerEntry& entry) {
  return ref(entry.id(), entry.name(), entry.host(), entry.port());
}

Json user_ref(const orv_store::servers::ServerEntry& entry,
              const orv_vault::types::CredentialSecret* account) {
  Json out = Json::object();
  out["username"] = login_user(entry, account);
  if (account) out["credential"] = account->label;
  return out;
}

std::string account_text(const orv_store::servers::ServerEntry& entry,
                         const orv_vault::types::CredentialSecret* account) {
  const std::string user = login_user(entry, account);
  if (account && !account->label.empty() && account->label != user) {
    return orv_i18n::Msg("be.ssh.connect.accountWithLabel")
        .arg("label", account->label)
        .arg("user", user)
        .render();
  }
  return orv_i18n::Msg("be.ssh.connect.accountUser").arg("user", user).render();
}

orv_core::audit::AuditFields AuditBase::fields(Json detail) const {
  if (detail.is_object()) {
    // operator[] keeps an existing key in its place and appends a new one.
    if (duplicate_of) detail["duplicateOf"] = *duplicate_of;
    if (via) detail["via"] = *via;
    if (chain_for) detail["chainFor"] = *chain_for;
  }
  orv_core::audit::AuditFields out;
  out.conn_id = conn_id;
  out.server = server;
  out.user = user;
  out.detail = std::move(detail);
  return out;
}

}  // namespace orv_ssh::audit_fields
