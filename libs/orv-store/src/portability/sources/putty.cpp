// PuTTY sessions into servers: SSH and serial sessions in order, then, once
// every session has its server, jump hosts from local proxy commands and
// forward rules.
#include "orv_store/portability/sources/putty.hpp"

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jump.hpp"
#include "orv_store/portability/sources/chain.hpp"
#include "orv_store/portability/sources/ssh_config.hpp"
#include "orv_store/text.hpp"
#include "orv_store/uuid.hpp"

namespace orv_store::portability::sources::putty {

namespace {

constexpr std::string_view kTool = "PuTTY";

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

// A missing value and a blank one both come back empty, so callers need a single empty() test.
std::string trimmed(const std::map<std::string, std::string>& values, const char* name) {
  const auto it = values.find(name);
  return it == values.end() ? std::string() : std::string(orv_core::utf8::trim_white_space(it->second));
}

// Trimmed, an optional "+", ASCII digits within 32 bits.
std::optional<std::uint32_t> unsigned_value(const std::map<std::string, std::string>& values, const char* name) {
  const std::string text = trimmed(values, name);
  std::string_view t = text;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so v is at most 0xFFFFFFFF before the next multiplication and can't
    // overflow 64 bits, however many digits follow.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Accepts 1 to 65535 with an optional "+" in front. The limit of five digits keeps the sum at
// 99999 or below, so it fits before the range test; "000022" is refused for its length.
std::optional<std::uint16_t> port_text(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Takes the brackets off an IPv6 address: "[::1]" becomes "::1". Each side is checked by itself.
std::string strip_brackets(std::string_view s) {
  if (s.starts_with('[')) s.remove_prefix(1);
  if (s.ends_with(']')) s.remove_suffix(1);
  return std::string(s);
}

// What is left to do for a server already added: its proxy command and forward rules wait here
// until every session has been seen. An empty optional means that step is skipped.
struct Wire {
  std::string server_id;
  std::string name;
  std::optional<std::string> proxy_command;
  std::optional<std::string> forwardings;
};

using NameMap = std::map<std::string, std::string>;

// Looks a session name up without regard to case and gives its server id. It relies on build()
// storing the keys through the same to_lower.
std::optional<std::string> proxy_target(const NameMap& names, std::string_view text) {
  const auto it = names.find(orv_store::text::to_lower(text));
  return it == names.end() ? std::nullopt : std::optional(it->second);
}

// Fallback for a proxy command that can't become a jump host: the command is kept in the server's
// notes and a warning is raised. The caller must make sure proxy_command is set, as it is
// dereferenced unchecked.
void no_chain(Builder& b, const Wire& w) {
  const std::string note =
      imported_tag(kTool) + " " +
      orv_i18n::Msg("be.store.import.noteProxyCommand").arg("cmd", *w.proxy_command).render_in(orv_i18n::stored_language());
  b.patch_server(w.server_id, [&](Json& r) {
    // Existing notes, for example one about a remote command, are extended on a new line and not
    // overwritten.
    const auto notes = r.find("notes");
    if (notes != r.end() && notes->is_string()) {
      *notes = notes->get<std::string>() + "\n" + note;
    } else {
      r["notes"] = note;
    }
  });
  b.warnings.push_back(orv_i18n::Msg("be.store.import.puttyProxyCommand").arg("name", w.name).render());
}

// What a proxy command reaches: a session's server, a jump text, or nothing.
struct Target {
  // At most one of the two is set. With both empty, wire_proxy() falls back to no_chain().
  std::optional<std::string> server;
  std::optional<std::string> jump;
};

// Reads the command as a call of ssh or of a plink-like program that passes the connection on to
// the target. Whatever it doesn't fully understand yields an empty Target, so a wrong jump host
// isn't made from a half-read command.
Target proxy_command_target(const NameMap& names, const std::string& command) {
  std::string copy = command;
  for (const auto& [from, to] : {std::pair{"%host", "%h"}, std::pair{"%port", "%p"}}) {
    // Rewrites the placeholders to ssh's tokens, so "%host:%port" becomes "%h:%p". Both names are
    // five characters long, hence the 5, and the search resumes after the two characters just
    // written.
    for (auto at = copy.find(from); at != std::string::npos; at = copy.find(from, at + 2)) copy.replace(at, 5, to);
  }
  const auto words = ssh_config::command_words(copy);
  if (!words || words->empty()) return {};
  std::string_view first = (*words)[0];
  // Reduces the program to its bare name, with either kind of slash as separator: a word
  // "C:\Tools\PLINK.EXE" ends up as "plink" after lower-casing and the cut of ".exe".
  if (const std::size_t cut = first.find_last_of("/\\"); cut != std::string_view::npos) first.remove_prefix(cut + 1);
  std::string program = ascii_lower(first);
  if (program.size() >= 4 && program.ends_with(".exe")) program.resize(program.size() - 4);
  if (program.empty()) return {};
  if (program == "ssh") {
    auto jump = ssh_config::ssh_w_jump(copy);
    if (!jump) return {};
    // The jump text may be the name of an imported session; that session's server wins over
    // reading the text as an address.
    if (auto server = proxy_target(names, *jump)) return {std::move(server), std::nullopt};
    return {std::nullopt, std::move(jump)};
  }
  if (program != "plink" && program != "putty" && program != "kitty" && program != "klink") return {};
  std::optional<std::string> port, user, load, host;
  bool nc = false;
  for (std::size_t i = 1; i < words->size(); ++i) {
    const std::string& w = (*words)[i];
    // These options take the next word as their value, so the index moves on and that word isn't
    // mistaken for the host. An option at the very end without its value makes the command
    // unreadable.
    if (w == "-P" || w == "-l" || w == "-load" || w == "-nc") {
      if (i + 1 >= words->size()) return {};
      const std::string& value = (*words)[++i];
      if (w == "-P") port = value;
      else if (w == "-l") user = value;
      else if (w == "-load") load = value;
      else nc = true;
    } else if (w == "-A" || w == "-x" || w == "-T" || w == "-v" || w == "-4" || w == "-6" || w == "-ssh" ||
               w == "-batch" || w == "-agent") {
    } else if (w.starts_with('-')) {
      // An unknown option might take a value. Ignoring "-i" in "-i key.ppk gate", say, would make
      // "key.ppk" the host, so the whole command is given up.
      return {};
    } else {
      // A second bare word leaves it open which one is the host.
      if (host) return {};
      host = w;
    }
  }
  // Without -nc the command isn't a plain relay to the target, so it is no jump.
  if (!nc) return {};
  // A loaded session decides alone: host, user and port from the command line are not looked at,
  // and an unknown session name gives an empty Target.
  if (load) return {proxy_target(names, *load), std::nullopt};
  if (!host) return {};
  if (auto server = proxy_target(names, *host)) return {std::move(server), std::nullopt};
  std::string jump = *host;
  // A user inside the host word wins over -l.
  if (user && jump.find('@') == std::string::npos) jump = *user + "@" + jump;
  if (port) {
    const std::size_t at = jump.rfind('@');
    // Only the part after the last "@" is searched for a colon, so one in the user name doesn't
    // count as a port. Host "gate" with -l ann and -P 2222 gives "ann@gate:2222", while "gate:22"
    // keeps its port 22.
    if (std::string_view(jump).substr(at == std::string::npos ? 0 : at + 1).find(':') == std::string_view::npos) {
      jump += ":" + *port;
    }
  }
  return {std::nullopt, std::move(jump)};
}

// Tries three ways in turn: the server of a named session, a server already in the builder with
// the same host, port and user, and last a new server for the hop. Only if none works does the
// command end up as a note. Needs proxy_command to be set.
void wire_proxy(Builder& b, const NameMap& names, const Wire& w) {
  const Target target = proxy_command_target(names, *w.proxy_command);
  if (target.server) {
    chain::set_via(b, w.server_id, *target.server, w.name);
    return;
  }
  if (!target.jump) return no_chain(b, w);
  const auto hop = ssh_config::parse_jump(*target.jump);
  if (!hop) return no_chain(b, w);
  // A view into hop, which stays alive to the end of the function.
  const std::optional<std::string_view> user = hop->user ? std::optional<std::string_view>(*hop->user) : std::nullopt;
  if (auto found = b.find_server(hop->host, hop->port.value_or(22), user)) {
    chain::set_via(b, w.server_id, *found, w.name);
    return;
  }
  // The hop has no session behind it, so it is named after its host and put in no group; the note
  // tells where it came from.
  NewServer s;
  s.name = hop->host;
  s.host = hop->host;
  s.port = hop->port.value_or(22);
  s.username = hop->user;
  s.notes = note_with_tag(kTool, "be.store.import.noteProxyJumpServer");
  const auto added = b.add_server(s);
  // If the builder doesn't take the server there is no id to point at, so the command is kept as a
  // note.
  if (!added) return no_chain(b, w);
  chain::set_via(b, w.server_id, added->id, w.name);
}

// Parses the comma-separated rules and stores the good ones on the server. "L8080=web:80,D1080"
// gives a local rule from port 8080 to web port 80 and a dynamic one on 1080. Needs forwardings to
// be set.
void wire_forwards(Builder& b, const Wire& w) {
  Json rules = Json::array();
  std::uint64_t unreadable = 0;
  std::string_view rest = *w.forwardings;
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view entry = orv_core::utf8::trim_white_space(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const bool last = comma == std::string_view::npos;
    // Empty entries, as left by a trailing comma, are passed over without being counted as
    // unreadable.
    if (!entry.empty()) {
      // Reads one entry, consuming it from the front; nullopt means unreadable. Leading 4 or 6
      // digits, which choose the IP version, are dropped first, so "4L8080=web:80" reads like
      // "L8080=web:80".
      auto rule = [&]() -> std::optional<Json> {
        while (!entry.empty() && (entry.front() == '4' || entry.front() == '6')) entry.remove_prefix(1);
        if (entry.empty()) return std::nullopt;
        const char kind_char = entry.front();
        const char* kind = kind_char == 'L' ? "local" : kind_char == 'R' ? "remote" : kind_char == 'D' ? "dynamic" : nullptr;
        if (!kind) return std::nullopt;
        entry.remove_prefix(1);
        const std::size_t eq = entry.find('=');
        const std::string_view listen = entry.substr(0, eq);
        const std::optional<std::string_view> target =
            eq == std::string_view::npos ? std::nullopt : std::optional(entry.substr(eq + 1));
        std::optional<std::string> bind_host;
        std::string_view listen_port = listen;
        // The last colon separates the bind address from the port, since an IPv6 address holds
        // colons itself: "[::1]:8080" splits into "::1" and 8080. Without a colon the whole text
        // is the port.
        if (const std::size_t colon = listen.rfind(':'); colon != std::string_view::npos) {
          bind_host = strip_brackets(listen.substr(0, colon));
          listen_port = listen.substr(colon + 1);
        }
        const auto bind_port = port_text(listen_port);
        if (!bind_port) return std::nullopt;
        Json r = Json::object();
        r["id"] = orv_store::uuid::new_v4();
        r["kind"] = kind;
        const std::string_view loopback = kind_char == 'R' ? "localhost" : "127.0.0.1";
        // bindHost is written only for a specific address. An empty one, a wildcard, or the
        // loopback name usual for this kind leaves the field out.
        if (bind_host && !bind_host->empty() && *bind_host != "*" && *bind_host != "::" && *bind_host != "0.0.0.0" &&
            *bind_host != loopback) {
          r["bindHost"] = *bind_host;
        }
        r["bindPort"] = *bind_port;
        // A dynamic rule has no fixed target, so one given with it is ignored. The other kinds
        // need both a host and a valid port: "L8080" and "L8080=:80" are unreadable.
        if (kind_char != 'D') {
          if (!target) return std::nullopt;
          const std::size_t colon = target->rfind(':');
          if (colon == std::string_view::npos || colon == 0) return std::nullopt;
          const auto target_port = port_text(target->substr(colon + 1));
          if (!target_port) return std::nullopt;
          r["targetHost"] = strip_brackets(target->substr(0, colon));
          r["targetPort"] = *target_port;
        }
        r["autoStart"] = false;
        return r;
      }();
      if (rule) rules.push_back(std::move(*rule)); else ++unreadable;
    }
    if (last) break;
  }
  if (unreadable) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.forwardsUnparsed").arg("name", w.name).arg("count", unreadable).render());
  }
  // A second filter on rules that parsed. What it removes is reported as invalid, apart from the
  // entries counted as unreadable above.
  const std::vector<Json> kept = jump::sanitize_forwards(&rules);
  if (kept.size() < rules.size()) {
    b.warnings.push_back(
        orv_i18n::Msg("be.store.import.forwardsInvalid").arg("name", w.name).arg("count", rules.size() - kept.size()).render());
  }
  // The field is written only if a rule is left, so a server without rules gets no empty list.
  if (!kept.empty()) b.patch_server(w.server_id, [&](Json& r) { r["forwards"] = kept; });
}

// Adds a serial session. Its id isn't recorded among the names, so a proxy command that loads this
// session finds no server. Settings that are missing or not numeric are left out of the record.
void add_serial(Builder& b, const Sess& s) {
  const std::string line = trimmed(s.values, "SerialLine");
  if (line.empty()) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.serialLineMissing").arg("name", s.name).render());
    return;
  }
  Json serial = Json::object();
  serial["port"] = line;
  if (const auto v = unsigned_value(s.values, "SerialSpeed")) serial["baud"] = *v;
  if (const auto v = unsigned_value(s.values, "SerialDataBits")) serial["dataBits"] = *v;
  // The value counts half bits: 2 is one stop bit, 4 is two. 3 stands for one and a half, which is
  // stored as 1 with a warning; other values leave stopBits unset.
  if (const auto v = unsigned_value(s.values, "SerialStopHalfbits")) {
    if (*v == 2 || *v == 3) serial["stopBits"] = 1;
    if (*v == 4) serial["stopBits"] = 2;
    if (*v == 3) b.warnings.push_back(orv_i18n::Msg("be.store.import.stopBits15").arg("label", s.name).render());
  }
  // The upper limit keeps the index inside the five-entry table.
  if (const auto v = unsigned_value(s.values, "SerialParity"); v && *v <= 4) {
    static constexpr const char* kParity[] = {"none", "odd", "even", "mark", "space"};
    serial["parity"] = kParity[*v];
  }
  if (const auto v = unsigned_value(s.values, "SerialFlowControl")) {
    if (*v == 1) serial["flow"] = "xonxoff";
    if (*v == 2) serial["flow"] = "rtscts";
    // This mode has no counterpart in the record, so flow control is turned off explicitly and the
    // user is told.
    if (*v == 3) {
      serial["flow"] = "none";
      b.warnings.push_back(orv_i18n::Msg("be.store.import.flowDsrDtr").arg("name", s.name).render());
    }
  }
  NewServer server;
  server.name = s.name;
  server.group = s.folder;
  server.serial = std::move(serial);
  server.protocol = "serial";
  b.add_server(server);
}

}  // namespace

// Works in two passes. The first adds a server for each usable session and collects names and
// pending work; the second connects proxies and forwards. Both passes keep the order of the
// sessions.
ParsedSource build(std::vector<Sess> sessions) {
  Builder b;
  NameMap names;
  std::vector<Wire> pending;
  std::map<std::string, std::uint64_t> skipped;
  bool ppk = false;
  for (const Sess& s : sessions) {
    // The entry under this name holds the defaults for new sessions and isn't a connection.
    if (s.name == "Default Settings") continue;
    const std::string protocol = ascii_lower(trimmed(s.values, "Protocol"));
    if (protocol == "serial") {
      add_serial(b, s);
      continue;
    }
    // A session without a Protocol value is treated as SSH.
    if (!protocol.empty() && protocol != "ssh") {
      const std::string label = protocol == "raw"      ? "Raw"
                                : protocol == "telnet" ? orv_i18n::Msg("be.store.import.typeTelnet").render()
                                : protocol == "rlogin" ? "Rlogin"
                                                       : protocol;
      ++skipped[label];
      continue;
    }
    std::string host = trimmed(s.values, "HostName");
    std::string user = trimmed(s.values, "UserName");
    // With no separate user name, a host of "ann@web" is split at the first "@" into user "ann"
    // and host "web".
    if (user.empty()) {
      if (const std::size_t at = host.find('@'); at != std::string::npos) {
        user = host.substr(0, at);
        host = host.substr(at + 1);
      }
    }
    // Trimmed again because the split can leave a space in front, as in "ann@ web".
    host = std::string(orv_core::utf8::trim_white_space(host));
    if (host.empty()) {
      b.warnings.push_back(orv_i18n::Msg("be.store.import.hostNameMissing").arg("name", s.name).render());
      continue;
    }
    NewServer server;
    server.name = s.name;
    server.host = host;
    server.group = s.folder;
    if (!user.empty()) server.username = user;
    // A port outside 1 to 65535 leaves the field unset; the range test also makes the narrowing
    // cast lossless.
    if (const auto port = unsigned_value(s.values, "PortNumber"); port && *port >= 1 && *port <= 65535) {
      server.port = static_cast<std::uint16_t>(*port);
    }
    const std::string key = trimmed(s.values, "PublicKeyFile");
    if (!key.empty()) server.auth_method = "key";
    std::optional<std::string> proxy;
    const auto method = unsigned_value(s.values, "ProxyMethod");
    // Comparing the optional directly is fine without a value: it is then simply unequal to 5. Of
    // the methods, this one alone keeps a command for the second pass; other non-zero ones get a
    // warning.
    if (method == 5u) {
      if (std::string command = trimmed(s.values, "ProxyTelnetCommand"); !command.empty()) proxy = std::move(command);
    } else if (method && *method != 0) {
      b.warnings.push_back(orv_i18n::Msg("be.store.import.puttyProxySkipped").arg("name", s.name).render());
    }
    std::vector<std::string> notes;
    if (const std::string remote = trimmed(s.values, "RemoteCommand"); !remote.empty()) {
      notes.push_back(orv_i18n::Msg("be.store.import.noteRemoteCommand").arg("remote", remote).render_in(orv_i18n::stored_language()));
      b.warnings.push_back(orv_i18n::Msg("be.store.import.puttyRemoteCommand").arg("name", s.name).render());
    }
    if (!notes.empty()) {
      std::string joined = imported_tag(kTool) + " ";
      for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? "\n" : "") + notes[i];
      server.notes = std::move(joined);
    }
    const auto ref = b.add_server(server);
    // Without an id there is nothing to attach an account, a name or pending work to.
    if (!ref) continue;
    if (!key.empty()) {
      b.push_account(*ref, user, PortableKind::Key, key);
      // Once set, the flag stays set, so many such keys still give one warning at the end.
      ppk = ppk || orv_store::text::to_lower(key).ends_with(".ppk");
    }
    // If two names differ only in case, the later session takes the entry and proxy commands lead
    // to it.
    names[orv_store::text::to_lower(s.name)] = ref->id;
    Wire w{ref->id, s.name, std::move(proxy), std::nullopt};
    if (std::string fw = trimmed(s.values, "PortForwardings"); !fw.empty()) w.forwardings = std::move(fw);
    pending.push_back(std::move(w));
  }
  // Runs after the loop because a proxy command may name a session that comes later in the list.
  for (const Wire& w : pending) {
    if (w.proxy_command) wire_proxy(b, names, w);
    if (w.forwardings) wire_forwards(b, w);
  }
  // Comes after the last set_via, when the chains are complete and can be judged as a whole.
  chain::drop_bad_chains(b);
  std::uint64_t total = 0;
  for (const auto& [label, count] : skipped) {
    // Skips are recorded for each protocol label, but the user gets one warning with the total.
    b.skip(label, count);
    total += count;
  }
  if (total > 0) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.puttySkippedNonSsh").arg("skipped_n", total).render());
  }
  if (ppk) b.warnings.push_back(orv_i18n::Msg("be.store.import.ppkKey").render());
  return std::move(b).finish();
}

}  // namespace orv_store::portability::sources::putty
