#include <chrono>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources.hpp"
#include "orv_store/servers/validate.hpp"
#include "orv_store/text.hpp"
#include "orv_store/uuid.hpp"

namespace orv_store::portability::sources {

namespace {

using orv_core::ascii::iequal;


std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : ms;
}

std::uint16_t port_of(const Json& record) {
  const auto it = record.find("port");
  if (it != record.end() && it->is_number_unsigned() && it->get<std::uint64_t>() <= 65535) {
    return static_cast<std::uint16_t>(it->get<std::uint64_t>());
  }
  if (it != record.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
      it->get<std::int64_t>() <= 65535) {
    return static_cast<std::uint16_t>(it->get<std::int64_t>());
  }
  return 22;
}

std::string text_of(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::uint64_t Builder::take_order(const std::optional<std::string>& parent) {
  return next_order_[parent.value_or(std::string())]++;
}

std::optional<std::string> Builder::ensure_group(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    const std::string_view trimmed = orv_core::utf8::trim_white_space(name);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  if (kept.empty()) return std::nullopt;
  // Every prefix of a known path is known: one lookup for servers of a group
  // seen before, however deep.
  if (const auto it = group_ids_.find(kept); it != group_ids_.end()) return it->second;
  std::optional<std::string> parent;
  std::vector<std::string> prefix;
  for (const std::string& name : kept) {
    prefix.push_back(name);
    if (const auto it = group_ids_.find(prefix); it != group_ids_.end()) {
      parent = it->second;
      continue;
    }
    Json record = Json::object();
    std::string id = orv_store::uuid::new_v4();
    record["id"] = id;
    record["name"] = name;
    record["parentId"] = parent ? Json(*parent) : Json(nullptr);
    record["order"] = take_order(parent);
    groups_.push_back(std::move(record));
    group_ids_.emplace(prefix, id);
    parent = std::move(id);
  }
  return parent;
}

std::optional<PortableServerRef> Builder::add_server(const NewServer& s) {
  const std::optional<std::string> group = ensure_group(s.group);
  const std::string id = orv_store::uuid::new_v4();
  Json record = Json::object();
  record["id"] = id;
  record["name"] = s.name;
  record["host"] = s.host;
  record["port"] = s.port.value_or(22);
  record["groupId"] = group ? Json(*group) : Json(nullptr);
  record["order"] = take_order(group);
  if (s.username) record["username"] = *s.username;
  if (s.auth_method) record["authMethod"] = *s.auth_method;
  if (s.notes && !orv_core::utf8::is_blank(*s.notes)) record["notes"] = *s.notes;
  if (s.environment) record["environment"] = *s.environment;
  if (!s.tags.empty()) record["tags"] = s.tags;
  if (s.protocol) record["protocol"] = *s.protocol;
  if (s.serial) record["serial"] = *s.serial;

  auto valid = servers::validate_server_with(record, nullptr);
  if (!valid) {
    warnings.push_back(orv_i18n::Msg("be.store.import.serverSkipped")
                           .arg("name", s.name.empty() ? s.host : s.name)
                           .arg("error", valid.error().display())
                           .render());
    return std::nullopt;
  }
  const Json& kept = valid->json();
  PortableServerRef ref{id, text_of(kept, "name"), text_of(kept, "host"), port_of(kept)};
  server_index_.emplace(id, servers_.size());
  servers_.push_back(std::move(*valid));
  return ref;
}

std::optional<std::string> Builder::find_server(std::string_view host, std::uint16_t port,
                                                std::optional<std::string_view> username) const {
  for (const servers::ServerEntry& entry : servers_) {
    const Json& r = entry.json();
    const auto h = r.find("host");
    if (h == r.end() || !h->is_string() || !iequal(h->get_ref<const std::string&>(), host)) continue;
    if (port_of(r) != port) continue;
    if (username) {
      const auto u = r.find("username");
      if (u == r.end() || !u->is_string() || u->get_ref<const std::string&>() != *username) continue;
    }
    return text_of(r, "id");
  }
  return std::nullopt;
}

void Builder::push_account(const PortableServerRef& server, std::string username, PortableKind kind,
                           std::optional<std::string> key_path) {
  PortableAccount account;
  account.id = orv_store::uuid::new_v4();
  account.server = server;
  account.username = std::move(username);
  account.kind = kind;
  account.key_path = std::move(key_path);
  account.created_at = now_ms();
  account.updated_at = account.created_at;
  accounts_.push_back(std::move(account));
}

void Builder::add_key_account(const PortableServerRef& server, std::string username,
                              std::string key_path) {
  push_account(server, std::move(username), PortableKind::Key, std::move(key_path));
}

void Builder::add_key_account_unplaced(const PortableServerRef& server, std::string username,
                                       std::string note) {
  push_account(server, std::move(username), PortableKind::Key, std::nullopt);
  accounts_.back().note = std::move(note);
}

void Builder::add_password_account(const PortableServerRef& server, std::string username,
                                   orv_vault::SecretString secret) {
  push_account(server, std::move(username), PortableKind::Password, std::nullopt);
  accounts_.back().secret = std::move(secret);
}

void Builder::skip(const std::string& reason, std::uint64_t count) {
  if (count == 0) return;
  skipped_[reason] += count;
}

void Builder::patch_server(std::string_view id, const std::function<void(Json&)>& change) {
  // Ids are fresh and never changed, so the first record with one is the
  // only one.
  const auto it = server_index_.find(std::string(id));
  if (it != server_index_.end()) change(servers_[it->second].json());
}

const servers::ServerEntry* Builder::server(std::string_view id) const {
  const auto it = server_index_.find(std::string(id));
  return it == server_index_.end() ? nullptr : &servers_[it->second];
}

ParsedSource Builder::finish() && {
  ParsedSource out;
  out.warnings = std::move(warnings);
  if (!groups_.empty() || !servers_.empty()) {
    ServersSection section;
    section.groups = std::move(groups_);
    for (servers::ServerEntry& entry : servers_) section.servers.push_back(std::move(entry.json()));
    out.data.servers = std::move(section);
  }
  if (!accounts_.empty()) {
    VaultSection vault;
    vault.accounts = std::move(accounts_);
    out.data.vault = std::move(vault);
  }
  out.skipped = std::move(skipped_);
  return out;
}

}  // namespace orv_store::portability::sources
