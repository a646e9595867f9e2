// SecureCRT sessions into servers: SSH and serial sessions in order, then,
// once every session has its server, jump hosts named as "session:" firewalls.
#include "orv_store/portability/sources/securecrt.hpp"

#include <algorithm>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jump.hpp"
#include "orv_store/portability/sources/chain.hpp"
#include "orv_store/text.hpp"
#include "orv_store/uuid.hpp"

namespace orv_store::portability::sources::securecrt {

namespace {

using orv_core::ascii::iequal;

constexpr std::string_view kTool = "SecureCRT";

// Null means the value is absent, which callers tell apart from present but empty. The pointer
// goes into the session's own map, so it must not outlive the Raw.
const std::string* string_value(const Raw& r, const char* name) {
  const auto it = r.strings.find(name);
  return it == r.strings.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> dword_value(const Raw& r, const char* name) {
  const auto it = r.dwords.find(name);
  return it == r.dwords.end() ? std::nullopt : std::optional(it->second);
}

// The rest after `prefix` compared ASCII case-blind, or nothing.
std::optional<std::string_view> strip_prefix_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size() || !iequal(text.substr(0, prefix.size()), prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

// Decimal 0 to 65535, an optional "+".
std::optional<std::uint16_t> port_piece(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // The limit check after each digit keeps v at 65535 or less before the next multiplication, so
    // a long run of digits can't overflow.
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

// Folders and name joined by "/", as in "Work/Lab/gate". link_jump_hosts brings its targets into
// this same form before looking them up, so the two must change together.
std::string label_of(const Raw& r) {
  std::string label;
  for (const std::string& folder : r.path) label += folder + "/";
  return label + r.name;
}

std::string joined(const std::vector<std::string>& notes) {
  std::string out;
  for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? "\n" : "") + notes[i];
  return out;
}

// For text kept in the server's notes: it is rendered in the stored language, while the warnings
// use plain render().
std::string stored(orv_i18n::Msg msg) { return msg.render_in(orv_i18n::stored_language()); }

// Collects the non-blank string values whose name contains "Script", case-sensitively. However
// many there are, they give one note listing them and one warning.
void script_notes(Builder& b, const Raw& r, const std::string& label, std::vector<std::string>& notes) {
  std::vector<std::string> scripts;
  for (const auto& [name, text] : r.strings) {
    if (name.find("Script") == std::string::npos) continue;
    if (std::string t(orv_core::utf8::trim_white_space(text)); !t.empty()) scripts.push_back(std::move(t));
  }
  if (scripts.empty()) return;
  // Sorted by their text, so the note doesn't depend on the order of the value names.
  std::sort(scripts.begin(), scripts.end());
  std::string names;
  for (std::size_t i = 0; i < scripts.size(); ++i) names += (i ? ", " : "") + scripts[i];
  notes.push_back(stored(orv_i18n::Msg("be.store.import.noteScriptsNotRun").arg("names", names)));
  b.warnings.push_back(orv_i18n::Msg("be.store.import.scriptActionSkipped").arg("label", label).render());
}

// An SSH server whose firewall text waits for link_jump_hosts, because the session it names may
// come later in the list.
struct Pending {
  std::string server_id, label, firewall;
};

// What the sessions leave behind for the linking step: servers by full label and by bare name, and
// whether a .ppk key was seen.
struct State {
  std::vector<Pending> pending;
  std::map<std::string, std::string> labels;
  std::map<std::string, std::optional<std::string>> names;  // nothing: ambiguous
  bool ppk = false;

  void added(const Raw& r, const std::string& label, const std::string& id) {
    labels[label] = id;
    const auto [it, fresh] = names.emplace(r.name, id);
    // The second session of a name clears the entry but leaves it in the map, so a third can't
    // claim the name again. With "a/gate" and "b/gate", a bare "gate" then finds no server, while
    // the full labels still work.
    if (!fresh) it->second.reset();
  }
};

void ssh_server(Builder& b, const Raw& r, const std::string& label, std::vector<std::string> notes, State& st) {
  const std::string* host_value = string_value(r, "Hostname");
  const std::string host = host_value ? std::string(orv_core::utf8::trim_white_space(*host_value)) : std::string();
  // A blank host yields a warning and no server, so the session can't become a jump target either.
  if (host.empty()) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.hostnameMissing").arg("label", label).render());
    return;
  }
  NewServer server;
  // A port of 0 or above 65535 is treated like a missing one: server.port stays unset and no
  // warning is given.
  if (const auto port = dword_value(r, "[SSH2] Port"); port && *port >= 1 && *port <= 65535) {
    server.port = static_cast<std::uint16_t>(*port);
  }
  const std::string* user_value = string_value(r, "Username");
  const std::string user = user_value ? std::string(orv_core::utf8::trim_white_space(*user_value)) : std::string();
  const std::string* key_value = string_value(r, "Identity Filename V2");
  // The older name is consulted only when the V2 value is absent. A V2 value that is present but
  // blank still wins and means no key.
  if (!key_value) key_value = string_value(r, "Identity Filename");
  const std::string key_path = key_value ? std::string(orv_core::utf8::trim_white_space(*key_value)) : std::string();
  const std::string* fw_value = string_value(r, "Firewall Name");
  const std::string firewall = fw_value ? std::string(orv_core::utf8::trim_white_space(*fw_value)) : std::string();
  // Firewalls of the "session:" form are left for link_jump_hosts. Other names except "none" can't
  // be linked, so they survive as a note and a warning.
  if (!firewall.empty() && !iequal(firewall, "none") && !strip_prefix_ci(firewall, "session:")) {
    notes.push_back(stored(orv_i18n::Msg("be.store.import.noteFirewall").arg("fw", firewall)));
    b.warnings.push_back(
        orv_i18n::Msg("be.store.import.securecrtFirewall").arg("label", label).arg("fw", firewall).render());
  }
  script_notes(b, r, label, notes);
  std::vector<Json> forwards;
  if (const auto table = r.multis.find("Port Forward Table V2"); table != r.multis.end()) {
    Json rules = Json::array();
    std::uint64_t bad = 0;
    for (const std::string& line : table->second) {
      if (auto rule = forward_rule(line)) {
        rules.push_back(std::move(*rule));
      } else {
        ++bad;
      }
    }
    // The bad count covers lines that forward_rule refused. Rules that sanitize_forwards removes
    // afterwards are not part of it.
    forwards = orv_store::jump::sanitize_forwards(&rules);
    if (bad) {
      notes.push_back(stored(orv_i18n::Msg("be.store.import.noteForwardsUnparsed").arg("bad", bad)));
      b.warnings.push_back(orv_i18n::Msg("be.store.import.forwardingUnparsed").arg("label", label).arg("bad", bad).render());
    }
  }
  server.name = r.name;
  server.host = host;
  server.group = r.path;
  if (!user.empty()) server.username = user;
  // The notes are joined here, after the firewall, script and forwarding steps have added theirs;
  // a note pushed later would be lost.
  server.notes = joined(notes);
  if (!key_path.empty()) server.auth_method = "key";
  // The key account, the forwards and the jump link below all need the reference from this call,
  // so when no server is made they are skipped together.
  const auto ref = b.add_server(server);
  if (!ref) return;
  if (!key_path.empty()) {
    if (orv_store::text::to_lower(key_path).ends_with(".ppk")) st.ppk = true;
    b.add_key_account(*ref, user, key_path);
  }
  if (!forwards.empty()) {
    b.patch_server(ref->id, [&](Json& record) { record["forwards"] = Json(forwards); });
  }
  // Queued whatever the firewall text is; link_jump_hosts passes over entries without the
  // "session:" prefix.
  st.pending.push_back(Pending{ref->id, label, firewall});
  st.added(r, label, ref->id);
}

void serial_server(Builder& b, const Raw& r, const std::string& label, std::vector<std::string> notes, State& st) {
  const std::string* port_value = string_value(r, "Com Port");
  const std::string port = port_value ? std::string(orv_core::utf8::trim_white_space(*port_value)) : std::string();
  if (port.empty()) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.comPortMissing").arg("label", label).render());
    return;
  }
  Json serial = Json::object();
  serial["port"] = port;
  // Settings that are absent, or out of range where a range is checked, are left out of the JSON
  // rather than filled with a default here.
  if (const auto v = dword_value(r, "Baud Rate")) serial["baud"] = *v;
  if (const auto v = dword_value(r, "Data Bits")) serial["dataBits"] = *v;
  // The bound matches the five entries of kParity, so the value can index the table directly: 2
  // gives "even".
  if (const auto v = dword_value(r, "Parity"); v && *v <= 4) {
    static constexpr const char* kParity[] = {"none", "odd", "even", "mark", "space"};
    serial["parity"] = kParity[*v];
  }
  if (const auto v = dword_value(r, "Stop Bits"); v && *v <= 2) {
    // 0 and 1 both become one stop bit. 1 also gets a warning because the setting is changed by
    // the import.
    serial["stopBits"] = *v == 2 ? 2 : 1;
    if (*v == 1) b.warnings.push_back(orv_i18n::Msg("be.store.import.stopBits15").arg("label", label).render());
  }
  if (const auto v = dword_value(r, "Flow Control"); v && *v <= 4) {
    // 0 and 1 give "none", 2 gives "rtscts", and 3 and 4 give "xonxoff"; 1 is warned about since
    // its setting is lost.
    serial["flow"] = *v <= 1 ? "none" : *v == 2 ? "rtscts" : "xonxoff";
    if (*v == 1) b.warnings.push_back(orv_i18n::Msg("be.store.import.flowDtrDsr").arg("label", label).render());
  }
  script_notes(b, r, label, notes);
  NewServer server;
  server.name = r.name;
  server.group = r.path;
  server.notes = joined(notes);
  server.serial = std::move(serial);
  server.protocol = "serial";
  // Serial servers join the label and name maps, so they also take part in name clashes, but they
  // are not queued for a jump link of their own.
  if (const auto ref = b.add_server(server)) st.added(r, label, ref->id);
}

// Runs after the sessions have become servers, so a jump host may stand before or after the
// session that uses it.
void link_jump_hosts(Builder& b, const State& st) {
  for (const Pending& p : st.pending) {
    const auto rest = strip_prefix_ci(p.firewall, "session:");
    if (!rest) continue;
    std::string target(orv_core::utf8::trim_white_space(*rest));
    // Backslashes become "/" and outer slashes go, so "session:\Work\gate" looks up "Work/gate",
    // the form label_of builds.
    std::replace(target.begin(), target.end(), '\\', '/');
    const std::size_t first = target.find_first_not_of('/');
    target = first == std::string::npos ? std::string() : target.substr(first, target.find_last_not_of('/') - first + 1);
    std::optional<std::string> found;
    // The full label is tried before the bare name, so a top-level "gate" is found even when
    // another "gate" in a folder makes the bare name ambiguous.
    if (const auto it = st.labels.find(target); it != st.labels.end()) {
      found = it->second;
    } else if (const auto n = st.names.find(target); n != st.names.end()) {
      // An ambiguous name copies an empty optional here and ends in the same warning as an unknown
      // one.
      found = n->second;
    }
    if (found) {
      chain::set_via(b, p.server_id, *found, p.label);
    } else {
      b.warnings.push_back(
          orv_i18n::Msg("be.store.import.securecrtViaMissing").arg("name", p.label).arg("target", target).render());
    }
  }
}

}  // namespace

std::optional<Json> forward_rule(std::string_view line) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = line.find_first_of(",:\t", start);
    std::string_view piece = orv_core::utf8::trim_white_space(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    while (piece.starts_with('"')) piece.remove_prefix(1);
    while (piece.ends_with('"')) piece.remove_suffix(1);
    // Empty pieces are dropped before counting, so doubled separators don't shift the positions.
    if (!piece.empty()) pieces.emplace_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  const std::size_t n = pieces.size();
  if (n < 3) return std::nullopt;
  const auto target_port = port_piece(pieces[n - 1]);
  const auto bind_port = port_piece(pieces[n - 3]);
  const std::string& target_host = pieces[n - 2];
  // A host that itself reads as a port number means the pieces are not in the expected places, so
  // "1,2,3" is refused.
  if (!target_port || !bind_port || port_piece(target_host)) return std::nullopt;
  Json rule = Json::object();
  rule["id"] = orv_store::uuid::new_v4();
  rule["kind"] = "local";
  if (n >= 4) rule["name"] = pieces[0];
  rule["bindPort"] = *bind_port;
  rule["targetHost"] = target_host;
  rule["targetPort"] = *target_port;
  rule["autoStart"] = false;
  return rule;
}

// Works in two passes: each session is turned into a server or counted as skipped, and the jump
// links follow once the lookup maps are complete.
void build(Builder& b, std::vector<Raw> sessions) {
  State st;
  for (const Raw& r : sessions) {
    const std::string* protocol_value = string_value(r, "Protocol Name");
    const std::string protocol = protocol_value ? std::string(orv_core::utf8::trim_white_space(*protocol_value)) : std::string();
    const std::string key = orv_store::text::to_upper(protocol);
    const std::string label = label_of(r);
    std::vector<std::string> notes{imported_tag(kTool)};
    // A session without a protocol counts as SSH if it has a host value at all. A blank one still
    // goes this way, so that ssh_server can warn about it.
    if ((key.empty() && string_value(r, "Hostname")) || key == "SSH2") {
      ssh_server(b, r, label, std::move(notes), st);
    } else if (key == "SERIAL") {
      serial_server(b, r, label, std::move(notes), st);
    } else if (key.empty()) {
      b.skip(orv_i18n::Msg("be.store.import.typeNone").render(), 1);
    } else if (key == "TELNET") {
      b.skip(orv_i18n::Msg("be.store.import.typeTelnet").render(), 1);
    } else if (key == "SSH1" || key == "TAPI" || key == "RDP") {
      b.skip(key, 1);
    } else if (key == "RLOGIN") {
      b.skip("rlogin", 1);
    } else {
      // The protocol's own spelling is reported here; the upper-case key serves for comparison.
      b.skip(protocol, 1);
    }
  }
  link_jump_hosts(b, st);
  // Must come after the links are set, since it works on the finished chains.
  chain::drop_bad_chains(b);
  // Raised once for the import, however many sessions use such a key.
  if (st.ppk) b.warnings.push_back(orv_i18n::Msg("be.store.import.ppkKey").render());
}

}  // namespace orv_store::portability::sources::securecrt
