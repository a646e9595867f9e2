// WinSCP sessions into servers. The INI file is first cut into the same
// named value maps the saved-sessions store gives, so both forms convert
// alike; tunnels are wired once every session has its server.
#include "orv_store/portability/sources/winscp.hpp"

#include <map>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources/chain.hpp"
#include "orv_store/portability/sources/putty.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::winscp {

namespace {

constexpr std::string_view kTool = "WinSCP";

using orv_core::utf8::trim_white_space;

// A missing key and a blank value both come back as an empty string, so callers need only one
// test.
std::string raw(const std::map<std::string, std::string>& values, const char* key) {
  const auto it = values.find(key);
  return it == values.end() ? std::string() : std::string(trim_white_space(it->second));
}

std::string decoded(const std::map<std::string, std::string>& values, const char* key) {
  return putty::percent_decode(raw(values, key));
}

// The label a protocol is skipped under, or nothing when it is imported.
std::optional<std::string> skipped_as(std::string_view protocol) {
  // An empty protocol is imported too, so a session that does not name one is kept.
  if (protocol.empty() || protocol == "0" || protocol == "1" || protocol == "2") return std::nullopt;
  if (protocol == "5") return "FTP";
  if (protocol == "6") return "WebDAV";
  if (protocol == "7") return "S3";
  return orv_i18n::Msg("be.store.import.typeOther").render();
}

// Byte-order marks count as white space at a line's ends here.
std::string_view clean_line(std::string_view line) {
  // Removing a mark can uncover white space and the other way round, so both steps repeat until a
  // round removes nothing. Each step only shortens the line, so comparing sizes is enough and the
  // loop ends.
  for (;;) {
    const std::string_view before = line;
    line = trim_white_space(line);
    while (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    while (line.ends_with("\xEF\xBB\xBF")) line.remove_suffix(3);
    if (line.size() == before.size()) return line;
  }
}

// A tunnel remembered until all sessions have been added. `server_id` is the server that needs the
// jump, `full` is its session path for the warnings, and the other fields describe the host to
// jump through.
struct Tunnel {
  std::string server_id;
  std::string full;
  std::string host;
  std::string key_file;
  std::optional<std::string> user;
  std::uint16_t port = 22;
};

}  // namespace

// Cuts the INI text into sessions. Values stay percent-encoded here; `parse_registry` decodes
// them, so both kinds of input reach it in the same form.
std::vector<registry::RegistrySession> read_ini(std::string_view text) {
  std::vector<registry::RegistrySession> sessions;
  registry::RegistrySession* current = nullptr;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    line = clean_line(line);
    if (line.empty()) continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // Any section header ends the session before it. Under a section of another kind `current`
      // stays null, and its lines are passed over.
      current = nullptr;
      if (line.size() >= 11 && line.starts_with("[Sessions\\")) {
        // The prefix is 10 bytes and the closing bracket one more: "[Sessions\web]" has 14 bytes,
        // so 3 are taken from position 10, giving "web".
        sessions.push_back(registry::RegistrySession{std::string(line.substr(10, line.size() - 11)), {}});
        // Growing the vector may move its elements, so the pointer is taken again after each
        // `push_back` and not kept across one.
        current = &sessions.back();
      }
      continue;
    }
    if (line.front() == ';' || !current) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Splits at the first "=", so a value may contain more of them. If a key appears twice in a
    // section, the later line wins.
    current->values[std::string(trim_white_space(line.substr(0, eq)))] = std::string(line.substr(eq + 1));
  }
  return sessions;
}

ParsedSource parse(std::string_view text) {
  const std::vector<registry::RegistrySession> sessions = read_ini(text);
  if (sessions.empty()) {
    Builder b;
    b.warnings.push_back(orv_i18n::Msg("be.store.import.winscpNone").render());
    return std::move(b).finish();
  }
  return parse_registry(sessions);
}

// Works in two passes. The first turns sessions into servers and only notes their tunnels; the
// second links them, because the jump host may be a session that comes later in the list.
ParsedSource parse_registry(const std::vector<registry::RegistrySession>& sessions) {
  Builder b;
  std::uint64_t without_host = 0;
  std::map<std::string, std::uint64_t> skipped;
  std::vector<Tunnel> tunnels;
  for (const registry::RegistrySession& session : sessions) {
    // Split first, decoded after, so an encoded slash stays inside its part.
    std::vector<std::string> parts;
    std::string full;
    std::string_view rest = session.name;
    for (;;) {
      const std::size_t cut = rest.find('/');
      parts.push_back(putty::percent_decode(rest.substr(0, cut)));
      // "work/db%2F1" gives the parts "work" and "db/1" and the full text "work/db/1". The
      // separator is added from the second part on, as the part has already been pushed when the
      // size is tested.
      full += (parts.size() > 1 ? "/" : "") + parts.back();
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    // The last part is the name; what remains in `parts` becomes the group. It has to be removed
    // before `parts` is moved into the server.
    std::string name = std::move(parts.back());
    parts.pop_back();
    // An empty name comes from a path that ends in a slash. Both cases are left out without being
    // counted or warned about.
    if (name.empty() || name == "Default Settings") continue;
    const std::map<std::string, std::string>& v = session.values;
    const std::string protocol = raw(v, "FSProtocol");
    if (const auto label = skipped_as(protocol)) {
      // Only counted here, so that the end of the import gives one warning for each label and not
      // one for each session.
      ++skipped[*label];
      continue;
    }
    const std::string host = decoded(v, "HostName");
    if (host.empty()) {
      ++without_host;
      continue;
    }
    const std::string user = decoded(v, "UserName");
    const std::string key_file = decoded(v, "PublicKeyFile");
    const PortText port = parse_port(decoded(v, "PortNumber"));
    // A bad port does not cost the session: it is warned about and `s.port` is left at the default
    // of `NewServer`.
    if (port.kind == PortText::Kind::Invalid) {
      b.warnings.push_back(orv_i18n::Msg("be.store.import.badPort22Full").arg("full", full).render());
    }
    NewServer s;
    s.name = name;
    s.host = host;
    s.group = std::move(parts);
    if (!user.empty()) s.username = user;
    if (protocol == "0") s.notes = note_with_tag(kTool, "be.store.import.noteScpSession");
    if (!key_file.empty()) s.auth_method = "key";
    if (port.kind == PortText::Kind::Port) s.port = port.port;
    const auto ref = b.add_server(s);
    // Without a server there is nothing to attach a key or a tunnel to, so the rest of the session
    // is skipped.
    if (!ref) continue;
    if (!key_file.empty()) b.add_key_account(*ref, user, key_file);
    if (decoded(v, "Tunnel") != "1") continue;
    std::string tunnel_host = decoded(v, "TunnelHostName");
    if (tunnel_host.empty()) {
      b.warnings.push_back(orv_i18n::Msg("be.store.import.winscpTunnelEmpty").arg("full", full).render());
      continue;
    }
    const PortText tunnel_port = parse_port(decoded(v, "TunnelPortNumber"));
    std::string tunnel_user = decoded(v, "TunnelUserName");
    // An empty user becomes no user at all, which the search for a matching server below treats as
    // a separate case. A tunnel port that is missing or unusable becomes 22.
    tunnels.push_back(Tunnel{ref->id, full, std::move(tunnel_host), decoded(v, "TunnelPublicKeyFile"),
                             tunnel_user.empty() ? std::nullopt : std::optional(std::move(tunnel_user)),
                             tunnel_port.kind == PortText::Kind::Port ? tunnel_port.port : std::uint16_t{22}});
  }

  for (const Tunnel& t : tunnels) {
    const std::optional<std::string_view> user = t.user ? std::optional<std::string_view>(*t.user) : std::nullopt;
    // A server already in the builder is used as the jump host if it fits; a new one is added only
    // when none does. Servers added by this loop are in the builder too, so later tunnels can
    // share them.
    if (const auto found = b.find_server(t.host, t.port, user)) {
      chain::set_via(b, t.server_id, *found, t.full);
      continue;
    }
    NewServer s;
    s.name = t.host;
    s.host = t.host;
    s.port = t.port;
    s.username = t.user;
    s.notes = note_with_tag(kTool, "be.store.import.noteTunnelServer");
    if (!t.key_file.empty()) s.auth_method = "key";
    const auto added = b.add_server(s);
    // If the jump server cannot be added, the session's own server stays, without a jump, and a
    // warning names it.
    if (!added) {
      b.warnings.push_back(orv_i18n::Msg("be.store.import.winscpNoJump").arg("name", t.full).render());
      continue;
    }
    if (!t.key_file.empty()) b.add_key_account(*added, t.user.value_or(""), t.key_file);
    chain::set_via(b, t.server_id, added->id, t.full);
  }

  // Has to follow the loop above, since a chain can be judged only when all its links are set.
  chain::drop_bad_chains(b);
  if (without_host > 0) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.winscpNoHost").arg("other", without_host).render());
  }
  for (const auto& [label, count] : skipped) {
    b.skip(label, count);
    b.warnings.push_back(orv_i18n::Msg("be.store.import.winscpSkippedKind").arg("label", label).arg("n", count).render());
  }
  return std::move(b).finish();
}

}  // namespace orv_store::portability::sources::winscp
