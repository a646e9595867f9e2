/*
 * Holds the paired clients and the ids of revoked ones in memory, backed by one JSON file. open()
 * loads the file or sets a damaged one aside; after that, changes are made to the vectors under
 * mu_ and save() writes the whole state again. Secrets are not kept, just keys derived from them,
 * so a secret can be handed out when it is made and not afterwards. Clients marked as tab live in
 * memory alone. Names are unique after normalize_name(), while lookups go by client id.
 */
#include "orv_api/mcp/registry.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "orv_api/prompts.hpp"
#include "orv_core/base64.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/wire.hpp"
#include "orv_store/text.hpp"

namespace orv_api::mcp::registry {
namespace fs = std::filesystem;

namespace {

// Counted in characters, not bytes, by checked_name().
constexpr std::size_t kMaxName = 40;

// Accepts whole numbers that fit a signed 64-bit value. An unsigned value above INT64_MAX would
// turn negative in the cast, so it is refused, and so are fractions such as 1.0.
std::optional<std::int64_t> integer(const Json& v) {
  if (v.is_number_integer() && v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::string text_or_empty(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> text_at(const Json& obj, const char* outer, const char* inner) {
  auto o = obj.find(outer);
  if (o == obj.end() || !o->is_object()) return std::nullopt;
  auto i = o->find(inner);
  if (i == o->end() || !i->is_string()) return std::nullopt;
  return i->get<std::string>();
}

// Reads one saved client. Ids, names, the stored key and both dates must be present and well
// formed, otherwise the client is refused; the remaining fields fall back to empty values. There
// is no tab field to read, because save() skips those clients.
std::optional<Client> client_from(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  Client c;
  auto req_text = [&](const char* key, std::string& out) {
    auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!req_text("clientId", c.client_id) || !req_text("label", c.label) || !req_text("displayName", c.display_name)) {
    return std::nullopt;
  }
  c.claimed_kind = text_or_empty(v, "claimedKind");
  c.claimed_name = text_or_empty(v, "claimedName");
  c.claimed_version = text_or_empty(v, "claimedVersion");
  auto key = v.find("storedKey");
  if (key == v.end() || !key->is_string()) return std::nullopt;
  auto stored = unhex(key->get_ref<const std::string&>());
  if (!stored) return std::nullopt;
  c.stored_key = *stored;
  auto pk = v.find("pendingKey");
  auto pd = v.find("pendingDeadline");
  // A pending key counts only together with a valid deadline. If either half is bad, the rotation
  // is dropped and the client keeps its stored key.
  if (pk != v.end() && pk->is_string() && pd != v.end()) {
    auto pending = unhex(pk->get_ref<const std::string&>());
    auto deadline = integer(*pd);
    if (pending && deadline) c.pending = PendingKey{*pending, *deadline};
  }
  c.scope = v.contains("scope") ? v["scope"] : Json();
  auto created = v.find("createdAt");
  auto expires = v.find("expiresAt");
  if (created == v.end() || expires == v.end()) return std::nullopt;
  auto created_at = integer(*created);
  auto expires_at = integer(*expires);
  if (!created_at || !expires_at) return std::nullopt;
  c.created_at = *created_at;
  c.expires_at = *expires_at;
  // to_json() writes null for a client that was not used yet, and integer() turns that back into
  // an empty optional.
  if (auto used = v.find("lastUsedAt"); used != v.end()) c.last_used_at = integer(*used);
  if (auto seen = v.find("lastSeenClock"); seen != v.end()) c.last_seen_clock = integer(*seen).value_or(0);
  c.exe_hash = text_at(v, "lastLocation", "exeHash");
  c.parent_exe = text_at(v, "lastLocation", "parentExe");
  if (auto r = v.find("renamed"); r != v.end() && r->is_boolean()) c.renamed = r->get<bool>();
  return c;
}

// The clients and revoked ids of a readable file, else nothing.
std::optional<std::pair<std::vector<Client>, std::vector<std::string>>> read_file(std::string_view text) {
  auto parsed = orv_core::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& root = *parsed;
  auto version = root.find("version");
  if (version == root.end() || !version->is_number_integer() || integer(*version) != 1) return std::nullopt;
  auto list = root.find("clients");
  if (list == root.end() || !list->is_array()) return std::nullopt;
  std::pair<std::vector<Client>, std::vector<std::string>> out;
  for (const Json& item : *list) {
    auto c = client_from(item);
    // One bad client refuses the whole file, so that open() sets it aside instead of losing that
    // client silently at the next save. Revoked ids are treated more mildly: entries that are not
    // strings are skipped.
    if (!c) return std::nullopt;
    out.first.push_back(std::move(*c));
  }
  if (auto revoked = root.find("revoked"); revoked != root.end() && revoked->is_array()) {
    for (const Json& id : *revoked) {
      if (id.is_string()) out.second.push_back(id.get<std::string>());
    }
  }
  return out;
}

}  // namespace

// Just the Io kind carries a message. The last return serves a value outside the enum.
std::string RegError::text() const {
  switch (kind) {
    case RegErrorKind::NameTaken: return "NameTaken";
    case RegErrorKind::BadName: return "BadName";
    case RegErrorKind::MaxClients: return "MaxClients";
    case RegErrorKind::Unknown: return "Unknown";
    case RegErrorKind::Io: return "Io(\"" + message + "\")";
  }
  return "Io";
}

// With no bytes to read, the registry starts empty and without a notice. A damaged file is renamed
// with the current time in its name, the registry starts empty, and notice() holds a text for the
// user.
std::unique_ptr<Registry> Registry::open(const fs::path& data_dir, Now now) {
  auto reg = std::make_unique<Registry>(data_dir / "mcp-clients.json", std::move(now));
  auto bytes = orv_core::fsjson::read_bytes(reg->path_);
  if (!bytes) return reg;
  // Text that is not UTF-8 is damage like any other: the next save must not
  // replace it unseen.
  if (auto read = orv_core::utf8::is_valid(*bytes) ? read_file(*bytes) : std::nullopt) {
    reg->clients_ = std::move(read->first);
    reg->revoked_ = std::move(read->second);
    return reg;
  }
  std::error_code ec;
  fs::rename(reg->path_, fs::path(reg->path_.string() + ".bad-" + std::to_string(reg->now_())), ec);
  reg->notice_ = orv_i18n::Msg("be.api.mcp.registryReset").render();
  return reg;
}

// Writes the complete state, not a change to it. The caller must hold mu_, because this reads both
// vectors without locking. The atomic write means a failure partway does not leave a half-written
// registry.
std::expected<void, std::string> Registry::save() {
  Json root = Json::object();
  root["version"] = 1;
  Json list = Json::array();
  for (const Client& c : clients_) {
    if (!c.tab) list.push_back(to_json(c));
  }
  root["clients"] = std::move(list);
  root["revoked"] = revoked_;
  auto written = orv_core::fsjson::write_json_atomic(path_, root, orv_core::fsjson::kPrivate);
  if (!written) return std::unexpected(written.error().display());
  return {};
}

// Registers a client and returns a copy of it. A saved client with the same label is replaced and
// its id revoked, so pairing again from the same place does not pile up entries. A tab client
// neither replaces others nor is replaced. Nothing is changed until the name and limit checks have
// passed.
std::expected<Client, RegError> Registry::add(const NewClient& n) {
  auto name = checked_name(n.display_name);
  if (!name) return std::unexpected(RegError{RegErrorKind::BadName, {}});
  const std::int64_t now = now_();
  std::lock_guard lock(mu_);
  std::vector<std::string> replaced;
  if (!n.tab) {
    for (const Client& c : clients_) {
      if (!c.tab && c.label == n.label) replaced.push_back(c.client_id);
    }
  }
  auto is_replaced = [&](const Client& c) {
    return std::find(replaced.begin(), replaced.end(), c.client_id) != replaced.end();
  };
  const std::string wanted = normalize_name(*name);
  for (const Client& c : clients_) {
    // Clients about to be replaced do not block the name, so the new entry can take over the old
    // one's.
    if (!is_replaced(c) && normalize_name(c.display_name) == wanted) {
      return std::unexpected(RegError{RegErrorKind::NameTaken, {}});
    }
  }
  // Replaced clients give up their places first: with a limit of 5, five clients and one replaced,
  // 4 remain and the new one fits. Tab clients count towards the limit too.
  if (clients_.size() - replaced.size() >= n.limit) return std::unexpected(RegError{RegErrorKind::MaxClients, {}});

  // Undone whole when the file cannot take the new state.
  auto clients_before = clients_;
  auto revoked_before = revoked_;
  for (const std::string& id : replaced) {
    std::erase_if(clients_, [&](const Client& c) { return c.client_id == id; });
    push_revoked(revoked_, id);
  }
  Client c;
  c.client_id = new_client_id();
  c.label = n.label;
  c.display_name = *name;
  c.claimed_kind = n.claimed_kind;
  c.claimed_name = n.claimed_name;
  c.claimed_version = n.claimed_version;
  c.stored_key = n.stored_key;
  c.scope = n.scope;
  c.created_at = now;
  c.last_seen_clock = now;
  // The lifetime is held between 1 and 365 days: 0 becomes 1, 30 stays 30 and 400 becomes 365.
  const std::int64_t days = n.valid_days == 0 ? 1 : std::min<std::int64_t>(n.valid_days, 365);
  c.expires_at = now + days * kDay;
  c.tab = n.tab;
  clients_.push_back(c);
  if (auto saved = save(); !saved) {
    clients_ = std::move(clients_before);
    revoked_ = std::move(revoked_before);
    return std::unexpected(RegError{RegErrorKind::Io, saved.error()});
  }
  return c;
}

// Returns a copy, so the result stays valid after the lock is released but does not follow later
// changes. list() works the same way.
std::optional<Client> Registry::get(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const Client& c : clients_) {
    if (c.client_id == id) return c;
  }
  return std::nullopt;
}

std::vector<Client> Registry::list() const {
  std::lock_guard lock(mu_);
  return clients_;
}

std::size_t Registry::count() const {
  std::lock_guard lock(mu_);
  return clients_.size();
}

// Records a use of the client and reports what differs from before. An unknown id returns an empty
// result and changes nothing.
Touched Registry::touch(const std::string& id, const std::string& declared_name, const std::string& exe_hash,
                        const std::optional<std::string>& parent) {
  const std::int64_t now = now_();
  std::lock_guard lock(mu_);
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.client_id == id; });
  if (it == clients_.end()) return {};
  Touched out;
  // claimed_name is not updated here, so the comparison stays with the name given at registration.
  // The renamed mark is never cleared here.
  if (!declared_name.empty() && !it->claimed_name.empty() && declared_name != it->claimed_name) {
    it->renamed = true;
    out.renamed_now = true;
  }
  // Compared before the fields below are overwritten. A client without a recorded location reports
  // no change on its first use. A parent that was known and is now absent counts as a new
  // location.
  if (it->exe_hash) {
    out.new_location = *it->exe_hash != exe_hash;
  }
  if (!out.new_location && it->parent_exe) out.new_location = !parent || *parent != *it->parent_exe;
  it->last_used_at = now;
  it->exe_hash = exe_hash;
  it->parent_exe = parent;
  (void)save();
  return out;
}

// Gives the state of an id and, for a known client, the keys it may prove. The clock is tested
// before the expiry, because setting it back would otherwise bring an expired client to life
// again.
Lookup Registry::lookup(const std::string& id) {
  const std::int64_t now = now_();
  std::lock_guard lock(mu_);
  Lookup out;
  for (Client& c : clients_) {
    if (c.client_id != id) continue;
    if (now < c.last_seen_clock) {
      out.state = Lookup::State::ClockRolledBack;
    } else if (now >= c.expires_at) {
      out.state = Lookup::State::Expired;
    } else {
      // The highest time seen so far, against which later calls detect a clock set back. It
      // reaches the file with the next save().
      c.last_seen_clock = now;
      // During a rotation both keys are returned, so a client that still has the old secret is not
      // locked out. After the deadline the pending key is cleared and the stored key stays in
      // force.
      if (c.pending && now < c.pending->deadline) {
        out.pending_key = c.pending->key;
      } else {
        c.pending.reset();
      }
      out.state = Lookup::State::Known;
      out.stored_key = c.stored_key;
      // Whole days, rounded down: a day and a half left gives 1, less than a day gives 0.
      out.days_left = static_cast<std::uint32_t>(std::min<std::int64_t>((c.expires_at - now) / kDay, UINT32_MAX));
    }
    return out;
  }
  // Reached when no client has the id. The revoked list lets a withdrawn client be told apart from
  // one that was never known.
  const bool was_revoked = std::find(revoked_.begin(), revoked_.end(), id) != revoked_.end();
  out.state = was_revoked ? Lookup::State::Revoked : Lookup::State::Unknown;
  return out;
}

std::expected<void, RegError> Registry::rename(const std::string& id, const std::string& name) {
  auto checked = checked_name(name);
  if (!checked) return std::unexpected(RegError{RegErrorKind::BadName, {}});
  std::lock_guard lock(mu_);
  const std::string wanted = normalize_name(*checked);
  for (const Client& c : clients_) {
    // The client's own entry is skipped, so changing just the case or spacing of its name is not
    // refused as a duplicate.
    if (c.client_id != id && normalize_name(c.display_name) == wanted) {
      return std::unexpected(RegError{RegErrorKind::NameTaken, {}});
    }
  }
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.client_id == id; });
  if (it == clients_.end()) return std::unexpected(RegError{RegErrorKind::Unknown, {}});
  it->display_name = *checked;
  if (auto saved = save(); !saved) return std::unexpected(RegError{RegErrorKind::Io, saved.error()});
  return {};
}

// Returns false for an id that is not registered, and then leaves the revoked list alone.
bool Registry::revoke(const std::string& id) {
  std::lock_guard lock(mu_);
  if (std::erase_if(clients_, [&](const Client& c) { return c.client_id == id; }) == 0) return false;
  push_revoked(revoked_, id);
  (void)save();
  return true;
}

std::vector<std::string> Registry::revoke_all() {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  // The ids are collected before the list is cleared, since they are needed both for the revoked
  // list and for the caller. Tab clients are included.
  for (const Client& c : clients_) ids.push_back(c.client_id);
  clients_.clear();
  for (const std::string& id : ids) push_revoked(revoked_, id);
  (void)save();
  return ids;
}

std::expected<void, RegError> Registry::set_scope(const std::string& id, Json scope) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.client_id == id; });
  if (it == clients_.end()) return std::unexpected(RegError{RegErrorKind::Unknown, {}});
  it->scope = std::move(scope);
  if (auto saved = save(); !saved) return std::unexpected(RegError{RegErrorKind::Io, saved.error()});
  return {};
}

// Starts a key change: the new key waits beside the old one, which stays valid until
// rotate_confirm(). A second call replaces the waiting key, so the secret from the first no longer
// leads anywhere.
std::expected<orv_core::SecretString, RegError> Registry::rotate_begin(const std::string& id) {
  const std::int64_t now = now_();
  orv_core::SecretString secret = new_secret();
  // Dereferenced without a check because new_secret() has just produced this text with the
  // matching encoder.
  const Key key = *stored_key_of_b64(secret.view());
  std::lock_guard lock(mu_);
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.client_id == id; });
  if (it == clients_.end()) return std::unexpected(RegError{RegErrorKind::Unknown, {}});
  // A day, whether or not the client is connected: a bridge that misses the
  // hand-off can still prove the new key on its next connection.
  it->pending = PendingKey{key, now + kDay};
  if (auto saved = save(); !saved) return std::unexpected(RegError{RegErrorKind::Io, saved.error()});
  return secret;
}

// Makes the waiting key the stored one, which ends the use of the old secret. Returns false when
// the id is unknown or no rotation is open, so repeating the call does no harm.
bool Registry::rotate_confirm(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.client_id == id; });
  if (it == clients_.end() || !it->pending) return false;
  it->stored_key = it->pending->key;
  it->pending.reset();
  (void)save();
  return true;
}

std::vector<std::string> Registry::revoked() const {
  std::lock_guard lock(mu_);
  return revoked_;
}

std::optional<std::string> Registry::notice() const {
  std::lock_guard lock(mu_);
  return notice_;
}

orv_core::SecretString new_secret() {
  orv_core::SecretBytes bytes(32);
  // Without random bytes the secret would be predictable, so the process stops instead of going
  // on.
  if (RAND_bytes(bytes.data(), 32) != 1) {
    std::fputs("system randomness\n", stderr);
    std::abort();
  }
  return orv_core::SecretString(orv_core::base64::encode_url(bytes.span()));
}

std::string new_client_id() {
  std::string hex_digits;
  for (char ch : prompts::new_id()) {
    if (ch != '-') hex_digits += ch;
  }
  return "c-" + hex_digits.substr(0, 12);
}

// Derives the key in two steps, secret to client key to stored key. The middle value is wiped, as
// only the last one is meant to be kept.
Key stored_key_of(std::span<const std::uint8_t> secret) {
  auto client_key = orv_mcp::wire::client_key_of(secret);
  const Key stored = orv_mcp::wire::stored_key_of(client_key);
  OPENSSL_cleanse(client_key.data(), client_key.size());
  return stored;
}

// Gives nothing when the text does not decode, which pair_allow() reports as a failed secret.
std::optional<Key> stored_key_of_b64(std::string_view secret) {
  auto bytes = orv_core::base64::decode_url(secret);
  if (!bytes) return std::nullopt;
  return stored_key_of(bytes->span());
}

// The form in which names are compared, not shown. Runs of white space become one space, the ends
// are trimmed and letters are lowered, so "  My   Agent " and "my agent" are the same name.
std::string normalize_name(std::string_view name) {
  std::string joined;
  std::size_t i = 0;
  bool pending_space = false;
  while (i < name.size()) {
    std::size_t len = 0;
    const char32_t cp = orv_core::utf8::decode_at(name, i, len);
    // A decoder length of 0 would keep the loop in place, so it moves on by at least one byte.
    if (len == 0) len = 1;
    if (orv_core::utf8::is_white_space(cp)) {
      // A space is noted here and written when the next visible character arrives. Leading spaces
      // are dropped because joined is still empty, trailing ones because nothing follows.
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined += ' ';
      pending_space = false;
      joined.append(name.substr(i, len));
    }
    i += len;
  }
  return orv_store::text::to_lower(joined);
}

// An id already listed keeps its place. At most one id is added per call, so removing one from the
// front, the oldest, is enough to hold the limit. A dropped id is reported by lookup() as Unknown
// instead of Revoked.
void push_revoked(std::vector<std::string>& revoked, const std::string& id) {
  if (std::find(revoked.begin(), revoked.end(), id) == revoked.end()) revoked.push_back(id);
  if (revoked.size() > kMaxRevoked) revoked.erase(revoked.begin());
}

// Must stay in step with client_from(), which reads these keys back; a client it refuses makes the
// whole file count as damaged. Absent optional values are written as null, except the pending
// pair, which is left out.
Json to_json(const Client& c) {
  Json o = Json::object();
  o["clientId"] = c.client_id;
  o["label"] = c.label;
  o["displayName"] = c.display_name;
  o["claimedKind"] = c.claimed_kind;
  o["claimedName"] = c.claimed_name;
  o["claimedVersion"] = c.claimed_version;
  o["storedKey"] = orv_core::hex::encode(c.stored_key);
  if (c.pending) {
    o["pendingKey"] = orv_core::hex::encode(c.pending->key);
    o["pendingDeadline"] = c.pending->deadline;
  }
  o["scope"] = c.scope;
  o["createdAt"] = c.created_at;
  o["lastUsedAt"] = c.last_used_at ? Json(*c.last_used_at) : Json();
  o["expiresAt"] = c.expires_at;
  o["lastSeenClock"] = c.last_seen_clock;
  Json loc = Json::object();
  loc["exeHash"] = c.exe_hash ? Json(*c.exe_hash) : Json();
  loc["parentExe"] = c.parent_exe ? Json(*c.parent_exe) : Json();
  o["lastLocation"] = std::move(loc);
  o["renamed"] = c.renamed;
  return o;
}


// Takes exactly 64 hex digits in either case, two for each of the 32 key bytes. The pair "1f"
// gives 1 * 16 + 15 = 31.
std::optional<Key> unhex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  Key out{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = digit(text[2 * i]);
    const int lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// Returns the trimmed name, or nothing if it is empty, longer than kMaxName or holds a control
// character. A newline at the end is trimmed away, one in the middle is refused. Case and inner
// spaces stay as typed.
std::optional<std::string> checked_name(std::string_view name) {
  const std::string_view trimmed = orv_core::utf8::trim_white_space(name);
  if (trimmed.empty() || orv_core::utf8::count_chars(trimmed) > kMaxName) return std::nullopt;
  for (char32_t cp : orv_core::utf8::code_points(trimmed)) {
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return std::nullopt;
  }
  return std::string(trimmed);
}

}  // namespace orv_api::mcp::registry
