/*
 * Gathers servers, groups, accounts and warnings for an import and turns them into one
 * ParsedSource. add_server finds or makes the groups, takes an id and an order number, and stores
 * a record, built directly when the input is simple and through the validator otherwise; the
 * PortableServerRef it returns is what the account methods attach to. servers_ and server_ids_ run
 * in parallel, and find_id depends on that to turn an id into a record through a hash table filled
 * on demand. Work can be split with part and joined again with append. finish moves the results
 * out and ends the Builder's use.
 */
#include <chrono>
#include <cstring>
#include <iterator>

#include "host.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"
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

// A non-negative number may be stored as signed or unsigned depending on how the record was built,
// so both forms are read. A port that is absent, negative, above 65535 or not an integer becomes
// 22; a stored 0 stays 0.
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

// One system call per id would cost an import of a million servers seconds.
constexpr std::size_t kRandomBatch = 16 * 256;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of an id text exactly as uuid::v4_text writes it.
std::optional<std::array<unsigned char, 16>> id_bytes(std::string_view text) {
  // Thirty-two digits and four dashes make 36, so this one test keeps the reads below in bounds.
  if (text.size() != 36) return std::nullopt;
  std::array<unsigned char, 16> raw{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      if (text[at++] != '-') return std::nullopt;
    }
    const int hi = hex_value(text[at++]);
    const int lo = hex_value(text[at++]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return raw;
}

// Bytes 6 and 8 carry the version and variant bits, which would crowd the
// table; these eight are random throughout.
std::size_t slot_hash(const std::array<unsigned char, 16>& raw) {
  std::uint64_t h = 0;
  for (const std::size_t i : {0, 1, 2, 3, 12, 13, 14, 15}) h = h << 8 | raw[i];
  return static_cast<std::size_t>(h);
}

// A host the validator keeps as given: printable ASCII without spaces (so
// neither trimmed nor refused for white space) that names a machine.
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (c <= ' ' || c >= 0x7F) return false;
  }
  // The name before :: is looked up among namespaces and types, so the parameter called host does
  // not hide the namespace.
  return host::is_address(host);
}

}  // namespace

// Ids are cut from a buffer of random bytes that is refilled when fewer than 16 are left; one fill
// of 4096 bytes serves 256 ids. raw must agree with the returned text, because add_server stores
// raw and find_id compares it with bytes read back from the text.
std::string Builder::fresh_id(RawId& raw) {
  if (random_.size() - random_at_ < raw.size()) {
    random_.resize(kRandomBatch);
    random_at_ = 0;
    if (!orv_store::uuid::kernel_random(random_.data(), random_.size())) {
      // The kernel refused: one id from the catalogue's own generator.
      random_.clear();
      // The buffer size and random_at_ are both zero now, so the next call tries the kernel again.
      const std::string text = orv_store::uuid::new_v4();
      raw = *id_bytes(text);
      return text;
    }
  }
  std::memcpy(raw.data(), random_.data() + random_at_, raw.size());
  random_at_ += raw.size();
  return orv_store::uuid::v4_text(raw);
}

// Fills an open-addressing table in which a slot holds a position in server_ids_ plus one, and 0
// means free. It enters just the ids added since the last call, which relies on server_ids_
// growing only at its end. Though const, it writes members, so lookups on one Builder must not run
// at the same time.
void Builder::index_ids() const {
  if (indexed_ == server_ids_.size()) return;
  // The table stays at most half full, so a probe for an absent id meets a free slot and stops.
  // Sizes are powers of two for the mask: with 33 ids, 66 is more than 64, so the table becomes
  // 128 and is filled again from the start.
  if (server_ids_.size() * 2 > id_slots_.size()) {
    std::size_t size = 64;
    while (size < server_ids_.size() * 2) size *= 2;
    id_slots_.assign(size, 0);
    indexed_ = 0;
  }
  const std::size_t mask = id_slots_.size() - 1;
  for (; indexed_ < server_ids_.size(); ++indexed_) {
    std::size_t i = slot_hash(server_ids_[indexed_]) & mask;
    while (id_slots_[i] != 0) i = (i + 1) & mask;
    id_slots_[i] = indexed_ + 1;
  }
}

void Builder::reserve(std::size_t servers) {
  servers_.reserve(servers_.size() + servers);
  server_ids_.reserve(server_ids_.size() + servers);
}

// Sets aside count order numbers at the top level. If the next number is 5 and count is 10, the
// part hands out 5 to 14 and this Builder goes on with 15, so the part must not take more than
// count. A part starts without groups and append carries none over, so it suits servers without a
// group.
Builder Builder::part(std::size_t count) {
  Builder part;
  std::uint64_t& next = next_order_[std::string()];
  part.next_order_[std::string()] = next;
  next += count;
  return part;
}

void Builder::append(Builder&& part) {
  auto take = [](auto& to, auto& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  take(warnings, part.warnings);
  take(servers_, part.servers_);
  // Must go along with servers_ so that positions still match; the id table catches up at the next
  // lookup.
  take(server_ids_, part.server_ids_);
  take(accounts_, part.accounts_);
  for (const auto& [reason, count] : part.skipped_) skipped_[reason] += count;
}

std::optional<std::size_t> Builder::find_id(std::string_view id) const {
  const auto raw = id_bytes(id);
  if (!raw) return std::nullopt;
  index_ids();
  // With no servers there is no table, and the mask would wrap around to the largest value.
  if (id_slots_.empty()) return std::nullopt;
  const std::size_t mask = id_slots_.size() - 1;
  for (std::size_t i = slot_hash(*raw) & mask; id_slots_[i] != 0; i = (i + 1) & mask) {
    if (server_ids_[id_slots_[i] - 1] == *raw) return id_slots_[i] - 1;
  }
  return std::nullopt;
}

// Builds the record without the validator, or returns nothing to send the server down the
// validated path in add_server. The shortcut holds only while the rules here agree with what
// validate_server_with would keep.
std::optional<Json> Builder::plain_record(const NewServer& s, const std::string& id,
                                          const std::optional<std::string>& group,
                                          std::uint64_t order) const {
  // Up to 2^53 a double holds each integer exactly; order values from there on are left to the
  // validator.
  constexpr std::uint64_t kExactDouble = std::uint64_t{1} << 53;
  const std::uint16_t port = s.port.value_or(22);
  if (s.protocol || s.serial || port == 0 || order >= kExactDouble || !plain_host(s.host)) return std::nullopt;
  if (s.auth_method && *s.auth_method != "key" && *s.auth_method != "agent" && *s.auth_method != "password") {
    return std::nullopt;
  }
  const std::string_view name = orv_store::jsx::js_trim(s.name);
  if (orv_store::jsx::utf16_len(name) > 256) return std::nullopt;

  Json record = Json::object();
  auto& members = record.get_ref<Json::object_t&>();
  members.reserve(6 + std::size_t{s.username.has_value()} + std::size_t{s.auth_method.has_value()} +
                  std::size_t{s.notes.has_value()} + std::size_t{s.environment.has_value()} +
                  std::size_t{!s.tags.empty()});
  members.emplace_back("id", id);
  members.emplace_back("name", name.empty() ? s.host : std::string(name));
  members.emplace_back("host", s.host);
  members.emplace_back("port", static_cast<std::uint64_t>(port));
  members.emplace_back("groupId", group ? Json(*group) : Json(nullptr));
  members.emplace_back("order", order);
  if (s.username) {
    if (const std::string_view user = orv_store::jsx::js_trim(*s.username); !user.empty()) {
      members.emplace_back("username", std::string(user));
    }
  }
  if (s.auth_method) members.emplace_back("authMethod", *s.auth_method);
  if (s.notes && !orv_core::utf8::is_blank(*s.notes)) members.emplace_back("notes", *s.notes);
  if (s.environment &&
      (*s.environment == "prod" || *s.environment == "stage" || *s.environment == "dev" || *s.environment == "test")) {
    members.emplace_back("environment", *s.environment);
  }
  if (!s.tags.empty()) {
    const Json given = s.tags;
    if (auto tags = servers::sanitize_tags(&given)) members.emplace_back("tags", Json(*tags));
  }
  return record;
}

// Groups and servers below one parent draw from the same counter, which starts at 0; the empty
// string stands for the top level.
std::uint64_t Builder::take_order(const std::optional<std::string>& parent) {
  return next_order_[parent.value_or(std::string())]++;
}

// Returns the id of the innermost group and creates what is missing on the way. After {"eu",
// "db"}, the path {"eu", " ", "web"} loses its blank name, finds "eu" and creates "web" alone.
// Parents land in groups_ before their children.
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
    RawId raw;
    std::string id = fresh_id(raw);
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
  RawId raw;
  std::string id = fresh_id(raw);
  // Taken before the record is checked, so a refused server leaves a gap in the numbers, and
  // groups made for it remain.
  const std::uint64_t order = take_order(group);
  if (std::optional<Json> plain = plain_record(s, id, group, order)) {
    PortableServerRef ref{std::move(id), text_of(*plain, "name"), s.host, s.port.value_or(22)};
    // The id bytes are stored on success only, here and below, which keeps both lists the same
    // length.
    server_ids_.push_back(raw);
    servers_.emplace_back(std::move(*plain));
    return ref;
  }

  Json record = Json::object();
  record["id"] = id;
  record["name"] = s.name;
  record["host"] = s.host;
  record["port"] = s.port.value_or(22);
  record["groupId"] = group ? Json(*group) : Json(nullptr);
  record["order"] = order;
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
  // kept refers into valid, so ref must be complete before the move below. It carries name, host
  // and port as the validator left them.
  PortableServerRef ref{std::move(id), text_of(kept, "name"), text_of(kept, "host"), port_of(kept)};
  server_ids_.push_back(raw);
  servers_.push_back(std::move(*valid));
  return ref;
}

// Walks the servers in order and returns the first match, so the cost grows with their number. The
// host is compared without regard to ASCII case, the username exactly; if no username is given,
// host and port decide.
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
  RawId raw;
  account.id = fresh_id(raw);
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
  // A zero count must not create an entry for the reason in skipped_.
  if (count == 0) return;
  skipped_[reason] += count;
}

// change works on the stored record itself and nothing validates it again here, so it must leave a
// valid server and keep the id, which server_ids_ holds separately. An unknown id is ignored.
void Builder::patch_server(std::string_view id, const std::function<void(Json&)>& change) {
  // Ids are fresh and never changed, so the first record with one is the
  // only one.
  if (const auto at = find_id(id)) change(servers_[*at].json());
}

// The pointer leads into servers_ and may dangle once a server is added or a part appended.
const servers::ServerEntry* Builder::server(std::string_view id) const {
  const auto at = find_id(id);
  return at ? &servers_[*at] : nullptr;
}

ParsedSource Builder::finish() && {
  ParsedSource out;
  out.warnings = std::move(warnings);
  // Groups without servers still make a section; with neither, out.data.servers is not assigned.
  if (!groups_.empty() || !servers_.empty()) {
    ServersSection section;
    section.groups = std::move(groups_);
    section.servers.reserve(servers_.size());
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
