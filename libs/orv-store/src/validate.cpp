/*
 * Turns a loosely typed server record into a clean ServerEntry by building a new object from the
 * members it knows. A few faults, such as a bad host, port or login method, stop with an error,
 * while most other unusable members are left out. The protocol is settled first, since it decides
 * which sections are read and which are dropped. The sanitize functions return nullopt when
 * nothing usable remains, and the caller then omits the member. Members outside this set survive
 * only if carry_unknown copies them from the stored record.
 */
#include "orv_store/servers/validate.hpp"

#include <cmath>

#include "orv_store/ai.hpp"
#include "orv_store/ainotes.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/jump.hpp"
#include "orv_store/local.hpp"
#include "orv_store/serial.hpp"
#include "orv_store/servers/desktop.hpp"
#include "orv_store/terminal.hpp"
#include "host.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::servers {
namespace {

using record::member;

enum class Proto { Ssh, Rdp, Vnc, Serial, Local };

// In UTF-16 units, as the editor counts them.
constexpr std::size_t kNameMax = 256;

// The match is exact, and a missing, non-text or unknown protocol counts as SSH, so "RDP" in
// capitals is treated as SSH.
Proto protocol_class(const Json& rec) {
  const std::string* p = record::text_member(rec, "protocol");
  if (!p) return Proto::Ssh;
  if (*p == "rdp") return Proto::Rdp;
  if (*p == "vnc") return Proto::Vnc;
  if (*p == "serial") return Proto::Serial;
  if (*p == "local") return Proto::Local;
  return Proto::Ssh;
}

std::string_view protocol_text(Proto p) {
  switch (p) {
    case Proto::Rdp:
      return "rdp";
    case Proto::Vnc:
      return "vnc";
    case Proto::Serial:
      return "serial";
    case Proto::Local:
      return "local";
    case Proto::Ssh:
      break;
  }
  return "ssh";
}

// Used when the record gives no port. Serial and local entries get 0, which is not range-checked
// because they have no network address.
double default_port(Proto p) {
  switch (p) {
    case Proto::Ssh:
      return 22;
    case Proto::Rdp:
      return 3389;
    case Proto::Vnc:
      return 5900;
    default:
      return 0;
  }
}

// Decodes whole code points, so wide spaces such as U+00A0 are found as well as ASCII ones.
bool has_js_ws(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (jsx::is_js_ws(text::decode_next(s, i))) return true;
  }
  return false;
}

// The member is converted to text, not rejected for its type. The copy is needed because js_trim
// returns a view into the local string.
std::string trimmed_text_of(const Json& rec, std::string_view key) {
  const std::string s = jsx::to_js_string(member(rec, key));
  return std::string(jsx::js_trim(s));
}

// The exact text when the member is one of `words`.
const std::string* word(const Json& rec, std::string_view key,
                        std::initializer_list<std::string_view> words) {
  const std::string* s = record::text_member(rec, key);
  if (!s) return nullptr;
  for (auto w : words) {
    if (*s == w) return s;
  }
  return nullptr;
}

// Keeps the later of the two times, so saving an older copy of a record cannot move it back: input
// at 1000 ms against a stored 2000 ms returns the stored value. An equal time, or a stored value
// that does not parse, lets the input win. Missing or unparsable input falls back to the stored
// value.
std::optional<Json> last_connected(const Json& rec, const Json* previous) {
  const Json* input = member(rec, "lastConnectedAt");
  if (input && input->is_string()) {
    const auto& text = input->get_ref<const std::string&>();
    if (auto at = jsx::parse_date_ms(text)) {
      if (previous && previous->is_string()) {
        auto prev_at = jsx::parse_date_ms(previous->get_ref<const std::string&>());
        if (prev_at && *prev_at > *at) return *previous;
      }
      return *input;
    }
  }
  if (previous) return *previous;
  return std::nullopt;
}

// Terminal overrides that are removed from serial and local entries. The array size is written
// out, so a new key needs the count raised as well.
constexpr std::array<std::string_view, 11> kSshOnlyTerminalKeys{
    "termType",         "keepaliveSec",  "keepaliveCountMax", "connectTimeoutSec",
    "splashOs",         "splashHostKey", "splashProbe",       "autoReconnectSec",
    "autoReconnectMax", "env",           "startDir"};

std::vector<std::string> split_js_ws(std::string_view s) {
  std::vector<std::string> pieces;
  std::string cur;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    const char32_t c = text::decode_next(s, i);
    if (jsx::is_js_ws(c)) {
      if (!cur.empty()) pieces.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before the next piece is
      // collected.
      cur.clear();
    } else {
      // Copies the original bytes of the character, not a re-encoded form, so the text of a piece
      // is unchanged.
      cur.append(s.substr(start, i - start));
    }
  }
  if (!cur.empty()) pieces.push_back(std::move(cur));
  return pieces;
}

Json strings_json(const std::vector<std::string>& v) {
  Json out = Json::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

}  // namespace

// Inner whitespace is reduced to single spaces, and duplicates are found without regard to case,
// with the first spelling kept: [" Web  Server ", "web server", 5] gives ["Web Server"].
std::optional<std::vector<std::string>> sanitize_tags(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> kept;
  std::vector<std::string> lowered;
  for (const Json& e : *value) {
    // The limit counts kept tags, so blank, overlong and duplicate ones do not use up the 20
    // places.
    if (kept.size() == 20) break;
    if (!e.is_string()) continue;
    std::string tag;
    for (const auto& piece : split_js_ws(e.get_ref<const std::string&>())) {
      if (!tag.empty()) tag.push_back(' ');
      tag += piece;
    }
    if (tag.empty() || jsx::utf16_len(tag) > 32) continue;
    std::string lower = text::to_lower(tag);
    bool dup = false;
    for (const auto& l : lowered) dup = dup || l == lower;
    if (dup) continue;
    lowered.push_back(std::move(lower));
    kept.push_back(std::move(tag));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Keeps the order of first appearance: ["password", "PASSWORD", "publickey", "password"] gives
// ["password", "publickey"]. Names must match exactly.
std::optional<std::vector<std::string>> sanitize_auth_steps(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& e : *value) {
    if (!e.is_string()) continue;
    const auto& s = e.get_ref<const std::string&>();
    const bool known =
        s == "publickey" || s == "password" || s == "keyboard-interactive" || s == "agent";
    if (!known) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == s;
    if (!seen) out.push_back(s);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Accepts either one of the fixed words or an object with a "path". From an object nothing but the
// path is carried over.
std::optional<Json> sanitize_agent_source(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const auto& s = value->get_ref<const std::string&>();
    if (s == "auto" || s == "env" || s == "pageant" || s == "openssh-win") return *value;
    return std::nullopt;
  }
  const std::string* path = record::text_member(*value, "path");
  if (!path) return std::nullopt;
  // Trimming serves only to detect a blank path. The path itself is stored untrimmed, since spaces
  // can be part of a file name.
  if (jsx::utf16_len(*path) > 1024 || jsx::js_trim(*path).empty() || text::has_control(*path)) {
    return std::nullopt;
  }
  Json out = Json::object();
  out["path"] = *path;
  return out;
}

// The id is limited to 128 bytes, not UTF-16 units. Whether a server with that id exists is not
// checked here.
std::optional<Json> sanitize_via(const Json* value) {
  const std::string* id = value ? record::text_member(*value, "serverId") : nullptr;
  if (!id || id->empty() || id->size() > 128 || text::has_control(*id)) return std::nullopt;
  Json out = Json::object();
  out["serverId"] = *id;
  return out;
}

// Members are judged one by one, so a bad one does not cost the others: {"enabled": true,
// "diskPath": "data"} gives {"enabled": true}, because the path must start with a slash.
std::optional<Json> sanitize_monitor_override(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  Json out = Json::object();
  if (const Json* e = member(*value, "enabled"); e && e->is_boolean()) out["enabled"] = *e;
  if (const std::string* p = record::text_member(*value, "diskPath");
      p && !p->empty() && p->size() <= 256 && p->front() == '/' && !text::has_control(*p)) {
    out["diskPath"] = *p;
  }
  if (auto i = serial::int_in(*value, "intervalSec", 2, 60)) out["intervalSec"] = *i;
  if (out.empty()) return std::nullopt;
  return out;
}

// Copies stored members that are not in `known` into `out`; `extra` is held back too when
// skip_extra is set. `known` must name the members the validator handles, or a value it dropped on
// purpose would come back from the stored record.
void carry_unknown(const Json& stored, Json& out, std::span<const std::string_view> known,
                   std::string_view extra, bool skip_extra) {
  if (!stored.is_object()) return;
  orv_core::json::ObjectWriter members(out);
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    const std::string& key = it.key();
    bool is_known = false;
    for (auto k : known) is_known = is_known || key == k;
    if (is_known || (skip_extra && key == extra)) continue;
    members[key] = it.value();
  }
}

std::expected<ServerEntry, error::Error> validate_server(const Json& record) {
  return validate_server_with(record, nullptr);
}

// `previous` is the stored lastConnectedAt value, not the whole stored record, and may be null.
// When a record has several faults, the order of the checks decides which one is reported.
std::expected<ServerEntry, error::Error> validate_server_with(const Json& rec,
                                                              const Json* previous) {
  if (!rec.is_object()) return std::unexpected(error::invalid_key("be.store.common.badRequest"));

  std::string name = trimmed_text_of(rec, "name");
  const std::string host = trimmed_text_of(rec, "host");
  const Proto proto = protocol_class(rec);
  const bool network = proto == Proto::Ssh || proto == Proto::Rdp || proto == Proto::Vnc;
  // SSH belongs to both groups: it has a network address and also a terminal.
  const bool terminal_entry =
      proto == Proto::Ssh || proto == Proto::Serial || proto == Proto::Local;
  const bool ssh = proto == Proto::Ssh;

  const Json* port_member = member(rec, "port");
  const double port =
      !port_member || port_member->is_null() ? default_port(proto) : jsx::to_number(port_member);

  std::optional<Json> serial_section;
  std::optional<Json> local_section;
  if (proto == Proto::Serial) {
    serial_section = serial::sanitize_serial_settings(member(rec, "serial"));
    // A serial entry is useless without a port, so this is an error. The early return also means
    // the section is set wherever the protocol is serial further down.
    if (!serial_section) {
      return std::unexpected(error::invalid_key("be.store.servers.serialPortRequired"));
    }
  } else if (proto == Proto::Local) {
    local_section = local::sanitize_local_settings(member(rec, "local"));
  }

  if (network) {
    if (host.empty()) return std::unexpected(error::invalid_key("be.store.servers.hostRequired"));
    // Checked ahead of the address test so that a space in the host gets its own message.
    if (has_js_ws(host)) return std::unexpected(error::invalid_key("be.store.servers.hostSpace"));
    if (!host::is_address(host)) {
      return std::unexpected(error::invalid_key("be.store.servers.hostInvalid"));
    }
    // Rejects 22.5, 0 and 65536 as well as NaN and infinity. The cast to an unsigned integer
    // further down relies on this.
    if (!std::isfinite(port) || std::trunc(port) != port || port < 1 || port > 65535) {
      return std::unexpected(error::invalid_key("be.store.common.portRange"));
    }
  }

  // Measured before the fallback name is filled in, so the limit applies to the name the record
  // gave, not to one derived from the host.
  if (jsx::utf16_len(name) > kNameMax) {
    return std::unexpected(error::invalid_key("be.store.servers.nameTooLong"));
  }

  if (const Json* auth = member(rec, "authMethod")) {
    // An empty or null login method passes as "not set". The check applies to all protocols,
    // although only SSH entries store the value.
    const bool ok = !record::truthy(auth) || word(rec, "authMethod", {"key", "agent", "password"});
    if (!ok) return std::unexpected(error::invalid_key("be.store.servers.unknownAuth"));
  }

  if (name.empty()) {
    if (proto == Proto::Serial) {
      name = (*serial_section)["port"].get<std::string>();
    } else if (proto == Proto::Local) {
      // Rendered in the stored language, because the text is saved in the record as an ordinary
      // name.
      name = orv_i18n::Msg("be.store.names.localShell").render_in(orv_i18n::stored_language());
    } else {
      name = host;
    }
  }

  Json out = Json::object();
  const Json* id = member(rec, "id");
  out["id"] = id && !id->is_null() ? *id : Json("");
  out["name"] = name;
  out["host"] = network ? host : std::string();
  // Serial and local entries get an empty host and port 0 whatever the record held, so values left
  // from another protocol do not linger.
  out["port"] = network ? static_cast<std::uint64_t>(port) : std::uint64_t{0};
  const Json* group = member(rec, "groupId");
  out["groupId"] = group ? *group : Json(nullptr);
  out["order"] = record::order_json(rec);
  if (network) {
    if (const std::string* u = record::text_member(rec, "username")) {
      const std::string_view t = jsx::js_trim(*u);
      if (!t.empty()) out["username"] = std::string(t);
    }
  }
  if (ssh) {
    if (const Json* auth = member(rec, "authMethod")) out["authMethod"] = *auth;
  }
  // Any other value is left out, so a missing member means that no such ban was set.
  if (word(rec, "savePassword", {"never"})) out["savePassword"] = "never";
  if (const Json* notes = member(rec, "notes"); record::truthy(notes)) out["notes"] = *notes;

  // Two layers: the outer one carries an error that stops the save, and the inner one is empty
  // when there is nothing to store.
  auto notes = ainotes::sanitize_ai_notes(member(rec, "aiNotes"));
  if (!notes) return std::unexpected(std::move(notes.error()));
  if (*notes) out["aiNotes"] = **notes;

  if (terminal_entry) {
    if (const std::string* r = word(rec, "recording", {"on", "off"})) out["recording"] = *r;
    if (const std::string* r = word(rec, "recordingInput", {"on", "off"})) {
      out["recordingInput"] = *r;
    }
  }
  if (proto != Proto::Local) {
    if (const std::string* e = word(rec, "environment", {"prod", "stage", "dev", "test"})) {
      out["environment"] = *e;
    }
  }
  if (auto tags = sanitize_tags(member(rec, "tags"))) out["tags"] = strings_json(*tags);
  // Only true is written; false and absent are stored the same way.
  if (const Json* f = member(rec, "favorite"); f && f->is_boolean() && f->get<bool>()) {
    out["favorite"] = true;
  }
  if (auto at = last_connected(rec, previous)) out["lastConnectedAt"] = std::move(*at);

  if (terminal_entry) {
    if (auto term = terminal::sanitize_terminal_overrides(member(rec, "terminal"))) {
      if (!ssh) {
        // Done before the emptiness test, so a serial entry whose overrides held only "env" ends
        // up with no "terminal" member at all.
        for (auto key : kSshOnlyTerminalKeys) record::swap_remove(*term, key);
      }
      if (!term->empty()) out["terminal"] = std::move(*term);
    }
    if (auto ai_block = ai::sanitize_server_ai(member(rec, "ai"))) out["ai"] = std::move(*ai_block);
    if (const std::string* g = word(rec, "guard", {"off", "strict"})) out["guard"] = *g;
  }

  // Worked out before the SSH part, which must know whether it clashes with a proxy command, and
  // written after it because RDP and VNC entries can have it too.
  const std::optional<Json> via = proto == Proto::Serial || proto == Proto::Local
                                      ? std::nullopt
                                      : sanitize_via(member(rec, "via"));
  if (ssh) {
    if (auto m = sanitize_monitor_override(member(rec, "monitor"))) out["monitor"] = std::move(*m);
    if (auto steps = sanitize_auth_steps(member(rec, "authSteps"))) {
      out["authSteps"] = strings_json(*steps);
    }
    if (auto a = sanitize_agent_source(member(rec, "agentSource"))) {
      out["agentSource"] = std::move(*a);
    }
    if (const Json* f = member(rec, "agentForward"); f && f->is_boolean() && f->get<bool>()) {
      out["agentForward"] = true;
    }
    if (auto pc = jump::sanitize_proxy_command(member(rec, "proxyCommand"))) {
      // The clash counts only when both values survive sanitizing; an unusable "via" beside a good
      // proxy command is no error.
      if (via) return std::unexpected(error::invalid_key("be.store.servers.viaAndProxy"));
      out["proxyCommand"] = std::move(*pc);
    }
    auto forwards = jump::sanitize_forwards(member(rec, "forwards"));
    if (!forwards.empty()) {
      Json list = Json::array();
      for (auto& f : forwards) list.push_back(std::move(f));
      out["forwards"] = std::move(list);
    }
  } else {
    // SSH entries carry no "protocol" member, which protocol_class reads back as SSH.
    out["protocol"] = std::string(protocol_text(proto));
  }
  if (via) out["via"] = *via;
  if (serial_section) out["serial"] = std::move(*serial_section);
  if (local_section) out["local"] = std::move(*local_section);
  if (proto == Proto::Vnc) {
    if (auto v = sanitize_vnc(member(rec, "vnc"))) out["vnc"] = std::move(*v);
  }
  if (proto == Proto::Rdp) {
    if (auto r = sanitize_rdp(member(rec, "rdp"))) out["rdp"] = std::move(*r);
  }
  return ServerEntry(std::move(out));
}

}  // namespace orv_store::servers
