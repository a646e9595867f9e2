// OpenSSH hosts into servers: one per alias, then jump chains, proxy
// commands and forward rules once every alias has its server.
#include "orv_store/portability/sources/ssh_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jump.hpp"
#include "orv_store/portability/sources/chain.hpp"
#include "orv_store/text.hpp"
#include "orv_store/uuid.hpp"

namespace orv_store::portability::sources::ssh_config {

namespace {

using orv_core::ascii::iequal;

constexpr std::string_view kTool = "ssh config";

// Setting bit 0x20 folds ASCII upper case to lower, so "NONE" and "None" match too; the size check
// comes first and keeps the four reads in range.
bool is_none(std::string_view v) {
  return v.size() == 4 && (v[0] | 0x20) == 'n' && (v[1] | 0x20) == 'o' && (v[2] | 0x20) == 'n' &&
         (v[3] | 0x20) == 'e';
}

bool open_quote(std::string_view raw) { return std::count(raw.begin(), raw.end(), '"') % 2 == 1; }

// The first word of a one-argument keyword; an empty word counts as absent.
// A quote left open would swallow the rest of the line into one word, so
// such a value (which OpenSSH refuses) is taken as written.
std::optional<std::string> arg_of(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  // Most values are one word of printable ASCII, which splitting keeps whole.
  if (!raw->empty() && std::all_of(raw->begin(), raw->end(), [](char c) { return c > ' ' && c < 0x7F && c != '"'; })) {
    return std::string(*raw);
  }
  if (open_quote(*raw)) return std::string(*raw);
  auto words = split_args(*raw);
  // Further words are dropped, so "gate extra" gives "gate".
  if (words.empty() || words.front().empty()) return std::nullopt;
  return std::move(words.front());
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from`, such as an
  // alias with "%h" in it, can't loop forever.
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

// The password database comes before USER, and an empty name in either counts as missing. With
// neither, user.name keeps its default.
LocalUser local_user(const std::optional<std::filesystem::path>& home) {
  LocalUser user;
  user.home = home;
  if (const struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name) {
    user.name = pw->pw_name;
  } else if (const char* name = std::getenv("USER"); name && *name) {
    user.name = name;
  }
  return user;
}

// The keywords the import reads, as the configuration numbers them.
constexpr std::tuple<const char*, bool> kCommands[] = {{"LocalCommand", true}, {"RemoteCommand", false}};
// In the same order as Keywords::forwards and Looked::forwards. make_servers pairs them by index,
// so a change of order here alone would mislabel the rules.
constexpr const char* kForwardKinds[] = {"local", "remote", "dynamic"};

// Looks the keyword names up once per import; the threads then share the result without changing
// it.
struct Keywords {
  explicit Keywords(const Config& c)
      : hostname(c.keyword("hostname")),
        port(c.keyword("port")),
        user(c.keyword("user")),
        identity(c.keyword("identityfile")),
        proxy_jump(c.keyword("proxyjump")),
        proxy_command(c.keyword("proxycommand")),
        gateway_ports(c.keyword("gatewayports")),
        commands{c.keyword("localcommand"), c.keyword("remotecommand")},
        forwards{c.keyword("localforward"), c.keyword("remoteforward"), c.keyword("dynamicforward")} {}
  Keyword hostname, port, user, identity, proxy_jump, proxy_command, gateway_ports;
  Keyword commands[std::size(kCommands)];
  Keyword forwards[std::size(kForwardKinds)];
};

// The raw values of those keywords for one alias.
struct Looked {
  // make_servers keeps these views while it resolves further aliases into the same Resolved
  // objects, so they must refer to text that outlives a resolve.
  Looked(const Resolved& r, const Keywords& k)
      : hostname(r.first(k.hostname)),
        port(r.first(k.port)),
        user(r.first(k.user)),
        proxy_jump(r.first(k.proxy_jump)),
        proxy_command(r.first(k.proxy_command)),
        gateway_ports(r.first(k.gateway_ports)),
        commands{r.first(k.commands[0]), r.first(k.commands[1])},
        identities(r.all(k.identity)),
        forwards{r.all(k.forwards[0]), r.all(k.forwards[1]), r.all(k.forwards[2])} {}
  std::optional<std::string_view> hostname, port, user, proxy_jump, proxy_command, gateway_ports;
  std::optional<std::string_view> commands[std::size(kCommands)];
  std::vector<std::string_view> identities;
  std::vector<std::string_view> forwards[std::size(kForwardKinds)];
};

// An alias's server with links or forward rules still to make.
struct Pending {
  // The configuration must therefore outlive the pending list; parse holds both in the same scope.
  std::string_view alias;  // into the configuration's aliases
  std::string server_id;
  std::vector<std::pair<std::string, std::string>> forwards;  // kind, raw value
  std::optional<std::string> proxy_jump;
  std::optional<std::string> proxy_command;
  bool gateway_ports = false;
};

// A missing or malformed link reads as nothing, which the hop search treats as a direct
// connection.
std::optional<std::string> via_of(const Json& record) {
  const auto via = record.find("via");
  if (via == record.end() || !via->is_object()) return std::nullopt;
  const auto id = via->find("serverId");
  if (id == via->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

const Json* record_of(const Builder& b, std::string_view id) {
  const servers::ServerEntry* e = b.server(id);
  return e ? &e->json() : nullptr;
}

bool same_address(const servers::ServerEntry& e, std::string_view host, std::uint16_t port,
                  const std::optional<std::string>& user) {
  // The host is compared without regard to ASCII case, and a record without host text never
  // matches. An address that gives no user matches a server with any user.
  if (!e.get("host") || !e.get("host")->is_string() || !iequal(e.host(), host)) return false;
  if (e.port() != port) return false;
  return !user || e.username() == user;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = orv_core::ascii::lower(c);
  return out;
}

// The servers made so far by host (ASCII case ignored), in the order made,
// so finding a hop's server looks only at those at its host. A server's host
// never changes once made; new ones are taken in before each search.
class HopServers {
 public:
  explicit HopServers(Builder& b) : b_(b) {}

  // A server at the address that goes on through exactly `via` (nothing:
  // goes directly), made when there is none. Hops never change a server
  // that is already there, so a chain can't reroute another alias's
  // connection.
  std::optional<std::string> find_or_add(const NewServer& hop, const std::optional<std::string>& via) {
    // Catches up with servers added since the last search, those made here included. Positions are
    // stored rather than pointers, so the index survives growth of the builder's list.
    for (; seen_ < b_.entries().size(); ++seen_) by_host_[lower_ascii(b_.entries()[seen_].host())].push_back(seen_);
    if (const auto it = by_host_.find(lower_ascii(hop.host)); it != by_host_.end()) {
      for (const std::size_t at : it->second) {
        const servers::ServerEntry& e = b_.entries()[at];
        // The first match in creation order wins. A missing port means 22, and the link must be
        // equal, so a direct server is not reused for a hop that has to go through another.
        if (same_address(e, hop.host, hop.port.value_or(22), hop.username) && via_of(e.json()) == via) return e.id();
      }
    }
    const auto added = b_.add_server(hop);
    if (!added) return std::nullopt;
    // The link is set on the server just made, never on one that was found.
    if (via) b_.patch_server(added->id, [&](Json& r) { r["via"] = Json{{"serverId", *via}}; });
    return added->id;
  }

 private:
  Builder& b_;
  std::size_t seen_ = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> by_host_;
};

// A hop of a chain: an alias of this import, or an address.
struct Hop {
  std::string text;
  std::optional<std::string> alias_id;
  NewServer address;
};

void wire_jumps(Builder& b, HopServers& hop_servers, const Pending& p,
                const std::map<std::string, std::string>& aliases) {
  std::vector<std::string> texts;
  // ProxyJump takes precedence: when it is present, the proxy command is neither parsed nor
  // stored.
  if (p.proxy_jump) {
    std::string_view rest = *p.proxy_jump;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = orv_core::utf8::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) texts.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (p.proxy_command) {
    // A command that ssh_w_jump recognises as a plain jump becomes a chain of one hop. Others are
    // stored on the server if sanitizing accepts them, and a warning is given either way.
    if (auto jump = ssh_w_jump(*p.proxy_command)) {
      texts.push_back(std::move(*jump));
    } else {
      const Json given{{"command", *p.proxy_command}};
      if (auto cleaned = jump::sanitize_proxy_command(&given)) {
        b.patch_server(p.server_id, [&](Json& r) { r["proxyCommand"] = *cleaned; });
        b.warnings.push_back(
            orv_i18n::Msg("be.store.import.sshProxyCommandKept").arg("alias", p.alias).render());
      } else {
        b.warnings.push_back(
            orv_i18n::Msg("be.store.import.sshProxyCommandSkipped").arg("alias", p.alias).render());
      }
    }
  }
  auto warn = [&](const std::string& text) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.sshJumpFailed")
                             .arg("alias", p.alias)
                             .arg("jump", text)
                             .render());
  };
  std::vector<Hop> hops;
  bool failed = false;
  // The whole list is parsed before a server is looked up, so that failed is already known in the
  // second loop and each bad piece gets its own warning.
  for (const std::string& text : texts) {
    const auto jump = parse_jump(text);
    if (!jump) {
      warn(text);
      failed = true;
      continue;
    }
    Hop hop;
    hop.text = text;
    // Only a bare name can mean an alias. "bob@gate" or "gate:2222" asks for something the alias
    // may not have, so it is handled as an address.
    if (!jump->user && !jump->port) {
      if (const auto it = aliases.find(jump->host); it != aliases.end()) hop.alias_id = it->second;
    }
    hop.address.name = jump->host;
    hop.address.host = jump->host;
    hop.address.port = jump->port.value_or(22);
    hop.address.username = jump->user;
    hops.push_back(std::move(hop));
  }
  // The first hop is reached directly (an alias with its own configuration);
  // each later one through the hop before it.
  std::optional<std::string> previous;
  // Walks the chain outwards, with previous naming the server that the next hop goes through. For
  // "a,b" this makes b go through a, and the alias itself is then linked to b.
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const Hop& hop = hops[i];
    std::optional<std::string> id;
    if (hop.alias_id) {
      const Json* record = record_of(b, *hop.alias_id);
      // An alias's own server serves as the first hop, or later if it already goes through the hop
      // before it. After a failure the alias won't be linked, so no copy is made for it.
      if (i == 0 || failed || (record && via_of(*record) == previous)) {
        id = hop.alias_id;
      } else if (record) {
        // The alias is reached some other way by itself, so a server with the same address but
        // this chain's route is used. The fields are copied first, so nothing refers to the old
        // record while the builder grows.
        const servers::ServerEntry entry(*record);
        NewServer copy;
        copy.name = entry.name();
        copy.host = entry.host();
        copy.port = entry.port();
        copy.username = entry.username();
        id = hop_servers.find_or_add(copy, previous);
      }
    } else {
      // After a failure the remaining addresses are still looked up or made, but as direct
      // servers, since the chain they belonged to is broken.
      id = hop_servers.find_or_add(hop.address, failed ? std::nullopt : previous);
    }
    if (!id) {
      warn(hop.text);
      failed = true;
      continue;
    }
    previous = std::move(id);
  }
  // One bad hop leaves the alias without a link from this chain; a shortened route would lead
  // through different machines than the configuration asked for.
  if (failed || !previous) return;
  chain::set_via(b, p.server_id, *previous, p.alias);
}

// Hosts that mean listening on all addresses. wire_forwards stores no bindHost for them and warns
// instead.
bool wildcard_host(std::string_view h) {
  return h.empty() || h == "*" || h == "::" || h == "[::]" || h == "0.0.0.0";
}

void wire_forwards(Builder& b, const Pending& p) {
  if (p.forwards.empty()) return;
  std::vector<std::string> warnings;
  Json rules = Json::array();
  bool wildcard = false;
  for (const auto& [kind, value] : p.forwards) {
    const std::vector<std::string> words = split_args(value);
    // A value without words is parsed as an empty text, so it ends in the same warning as a
    // malformed listening address.
    const auto listen = split_host_port(words.empty() ? std::string() : words[0], true);
    if (!listen) {
      warnings.push_back(orv_i18n::Msg("be.store.import.sshForwardFailed")
                             .arg("alias", p.alias)
                             .arg("kind", kind)
                             .arg("value", value)
                             .render());
      continue;
    }
    Json rule = Json::object();
    rule["id"] = orv_store::uuid::new_v4();
    rule["kind"] = kind;
    if (listen->host) {
      const std::string_view default_host = kind == "remote" ? "localhost" : "127.0.0.1";
      if (wildcard_host(*listen->host)) {
        wildcard = true;
      } else if (*listen->host != default_host) {
        rule["bindHost"] = *listen->host;
      }
    }
    rule["bindPort"] = listen->port;
    // A dynamic forward has no fixed target, so further words in its value are ignored.
    if (kind != "dynamic") {
      std::optional<HostPort> target;
      // Two forms are read: "8080 db:5432" holds the target in one word, and "8080 db 5432" in
      // two. A single word leaves the target empty and gives a warning.
      if (words.size() == 2) {
        target = split_host_port(words[1], false);
      } else if (words.size() >= 3) {
        std::string_view port = words[2];
        if (port.starts_with('+')) port.remove_prefix(1);
        // At most ten digits reach std::stoull, which fits 64 bits, so the conversion can't throw;
        // the range check then refuses anything above 65535.
        const bool digits = !port.empty() && port.size() <= 10 &&
                            port.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits && std::stoull(std::string(port)) <= 65535) {
          target = HostPort{words[1], static_cast<std::uint16_t>(std::stoull(std::string(port)))};
        }
      }
      if (!target || !target->host) {
        warnings.push_back(orv_i18n::Msg("be.store.import.sshForwardTarget")
                               .arg("alias", p.alias)
                               .arg("kind", kind)
                               .arg("value", value)
                               .render());
        continue;
      }
      rule["targetHost"] = *target->host;
      rule["targetPort"] = target->port;
    }
    rule["autoStart"] = false;
    rules.push_back(std::move(rule));
  }
  // Given once per alias, whether the setting or any number of wildcard addresses caused it.
  if (p.gateway_ports || wildcard) {
    warnings.push_back(
        orv_i18n::Msg("be.store.import.sshGatewayPorts").arg("alias", p.alias).render());
  }
  for (std::string& w : warnings) b.warnings.push_back(std::move(w));
  const std::vector<Json> kept = jump::sanitize_forwards(&rules);
  // Rules that sanitizing drops have had no warning yet, so the difference in size is reported: 5
  // rules in and 3 kept gives a count of 2.
  if (kept.size() < rules.size()) {
    b.warnings.push_back(orv_i18n::Msg("be.store.import.forwardsUnparsed")
                             .arg("name", p.alias)
                             .arg("count", rules.size() - kept.size())
                             .render());
  }
  if (!kept.empty()) {
    b.patch_server(p.server_id, [&](Json& r) { r["forwards"] = kept; });
  }
}

// The servers of some of the aliases, made apart from the import's builder.
struct Part {
  // One chunk's output, filled by a single thread, so it needs no lock. The server positions in
  // made count from the part's own first server, and parse shifts them when the parts are joined.
  Builder b;
  std::vector<Pending> pending;
  // Every alias that has a server: its number and the server's place in the
  // part.
  std::vector<std::pair<std::size_t, std::size_t>> made;
};

// Aliases [from, to) into servers, their key accounts and what is left to
// link.
void make_servers(const Config& config, const Keywords& keywords, const LocalUser& local, std::size_t from,
                  std::size_t to, Part& part) {
  Resolved r(config, {});
  Resolved previous(config, {});
  std::optional<Looked> looked;
  for (std::size_t at = from; at < to; ++at) {
    const std::string& alias = config.aliases[at];
    config.resolve(at, r);
    // The aliases of one Host line mostly take the same options.
    if (!looked || !config.alike(at - 1, previous, at, r)) looked.emplace(r, keywords);
    // Keeps this alias's resolution for the next comparison and lets the older object be refilled.
    std::swap(r, previous);
    const Looked& o = *looked;
    // Warns about an unbalanced quote before taking the value, since arg_of then returns the text
    // as written.
    auto single = [&](std::optional<std::string_view> raw, std::string_view label) {
      if (raw && open_quote(*raw)) {
        part.b.warnings.push_back(orv_i18n::Msg("be.store.import.sshOpenQuote")
                                      .arg("alias", alias)
                                      .arg("keyword", label)
                                      .arg("value", *raw)
                                      .render());
      }
      return arg_of(raw);
    };
    NewServer s;
    s.name = alias;
    // Without a HostName the alias is the host. With one, "%h" stands for the alias: "%h.lan"
    // under "db" gives "db.lan".
    s.host = replace_all(single(o.hostname, "HostName").value_or(alias), "%h", alias);
    if (const auto port = single(o.port, "Port")) {
      const PortText pt = parse_port(*port);
      if (pt.kind == PortText::Kind::Port) {
        s.port = pt.port;
      } else {
        // The port stays unset after this warning, and the steps that need a number use 22.
        part.b.warnings.push_back(orv_i18n::Msg("be.store.import.badPort22Alias").arg("alias", alias).render());
      }
    }
    s.username = single(o.user, "User");
    std::vector<std::string> notes;
    for (std::size_t c = 0; c < std::size(kCommands); ++c) {
      const auto& [label, any_case] = kCommands[c];
      const auto raw = o.commands[c];
      if (!raw) continue;
      const std::string value = command_value(*raw);
      // "NONE" switches off a local command but is kept as a real remote command, because the flag
      // in kCommands differs.
      if (any_case ? is_none(value) : value == "none") continue;
      notes.push_back(std::string(label) + ": " + value);
      part.b.warnings.push_back(
          orv_i18n::Msg("be.store.import.sshCommandKept").arg("alias", alias).arg("label", label).render());
    }
    if (!notes.empty()) {
      std::string joined = imported_tag(kTool) + " ";
      for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? "\n" : "") + notes[i];
      s.notes = std::move(joined);
    }
    std::vector<std::string> identities;
    for (const std::string_view raw : o.identities) {
      const auto value = single(raw, "IdentityFile");
      if (!value || is_none(*value)) continue;
      // Needs the final host, port and user for its tokens, so it must stay below the lines that
      // set them. A path that can't be expanded is left out with a warning.
      if (auto path = expand_identity(*value, TokenContext{s.host, s.port.value_or(22), s.username, local})) {
        identities.push_back(std::move(*path));
      } else {
        part.b.warnings.push_back(
            orv_i18n::Msg("be.store.import.sshIdentityToken").arg("alias", alias).arg("path", *value).render());
      }
    }
    if (!identities.empty()) s.auth_method = "key";

    Pending p;
    p.alias = alias;
    for (std::size_t f = 0; f < std::size(kForwardKinds); ++f) {
      for (const std::string_view raw : o.forwards[f]) p.forwards.emplace_back(kForwardKinds[f], std::string(raw));
    }
    // "none" leaves proxy_jump unset, so a proxy command of the same alias is then taken up by
    // wire_jumps.
    if (const auto jump = single(o.proxy_jump, "ProxyJump"); jump && !is_none(*jump)) p.proxy_jump = *jump;
    if (const auto raw = o.proxy_command) {
      // A command is a whole line rather than one word, so it goes through command_value and not
      // through single, which would keep the first word.
      const std::string command = command_value(*raw);
      if (!is_none(command)) p.proxy_command = command;
    }
    if (const auto g = single(o.gateway_ports, "GatewayPorts")) {
      p.gateway_ports = iequal(*g, "yes") || iequal(*g, "clientspecified");
    }

    auto ref = part.b.add_server(s);
    // An alias without a server is not entered in made, so a jump that names it is treated as a
    // plain address.
    if (!ref) continue;
    for (std::string& path : identities) {
      // One key account per identity, in the order of the configuration, each with the same user
      // name, which is empty when none is set.
      part.b.push_account(*ref, s.username.value_or(std::string()), PortableKind::Key, std::move(path));
    }
    part.made.emplace_back(at, part.b.entries().size() - 1);
    // Aliases with nothing to link or forward don't enter the second pass, which keeps the pending
    // list short.
    if (!p.proxy_jump && !p.proxy_command && p.forwards.empty()) continue;
    p.server_id = std::move(ref->id);
    part.pending.push_back(std::move(p));
  }
}

// The records of a million servers are most of an import, so many aliases
// are made a chunk at a time on several threads; the parts are taken back in
// alias order, so the result is the same as one thread's.
constexpr std::size_t kChunk = 16384;
// An upper bound that counts the calling thread as well.
constexpr unsigned kMaxThreads = 8;

std::vector<Part> make_parts(const Config& config, const LocalUser& local, Builder& b) {
  const Keywords keywords(config);
  const std::size_t n = config.aliases.size();
  std::vector<Part> parts;
  // Rounds up, so 40000 aliases give 3 parts of 16384, 16384 and 7232. The parts are all created
  // before a thread starts, so the vector doesn't move while they are being filled.
  parts.reserve((n + kChunk - 1) / kChunk);
  for (std::size_t from = 0; from < n; from += kChunk) {
    parts.push_back(Part{b.part(std::min(kChunk, n - from)), {}, {}});
  }
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::exception_ptr failed;
  auto work = [&] {
    // fetch_add hands each chunk number to one thread, so no two threads write to the same part.
    // The configuration, keywords and local user are shared for reading only.
    for (std::size_t c; (c = next.fetch_add(1)) < parts.size();) {
      try {
        make_servers(config, keywords, local, c * kChunk, std::min(n, (c + 1) * kChunk), parts[c]);
      } catch (...) {
        // Moves the counter past the end so that no new chunk is started; chunks already running
        // still finish. The first exception to take the lock is the one kept.
        next = parts.size();
        const std::lock_guard lock(mu);
        if (!failed) failed = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    // hardware_concurrency may return 0, which the clamp turns into 1. With 3 parts on a 16-thread
    // machine, wanted is 3: two helpers and this thread.
    const std::size_t wanted =
        std::min<std::size_t>(parts.size(), std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads));
    for (std::size_t i = 1; i < wanted; ++i) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the threads there are do the rest
      }
    }
    // The calling thread works too, so the parts get done even if no helper could be started. The
    // helpers are joined at the end of this block, before failed and parts are read.
    work();
  }
  if (failed) std::rethrow_exception(failed);
  return parts;
}

}  // namespace

ParsedSource parse(std::string_view text, const std::filesystem::path& base,
                   const std::optional<std::filesystem::path>& home) {
  const Config config = read_config(text, base, home);
  Builder b;
  b.warnings = config.warnings;
  b.reserve(config.aliases.size());
  std::vector<Part> parts = make_parts(config, local_user(home), b);
  std::vector<Pending> pending;
  bool jumps = false;
  std::vector<std::size_t> first_places;  // of each part's servers in b
  first_places.reserve(parts.size());
  for (Part& part : parts) {
    // Taken before the append, so it is where this part's servers will start. If the first part
    // made 16384, place 5 of the second part becomes 16389.
    first_places.push_back(b.entries().size());
    b.append(std::move(part.b));
    for (Pending& p : part.pending) {
      // Only jump hosts look aliases up, and only they link servers.
      jumps = jumps || p.proxy_jump || p.proxy_command;
      pending.push_back(std::move(p));
    }
  }
  std::map<std::string, std::string> aliases;
  if (jumps) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      for (const auto& [alias, entry] : parts[i].made) {
        // emplace keeps the first server when an alias occurs more than once.
        aliases.emplace(config.aliases[alias], b.entries()[first_places[i] + entry].id());
      }
    }
  }
  // Created after the parts are joined, so a hop can match the server of an alias anywhere in the
  // configuration, not just an earlier one.
  HopServers hop_servers(b);
  for (const Pending& p : pending) {
    // Runs on one thread in alias order, because a server made for one alias's hop can be reused
    // by the chains that follow.
    wire_jumps(b, hop_servers, p, aliases);
    wire_forwards(b, p);
  }
  // Waits until the last link is set, since a loop may close only with the final alias.
  if (jumps) chain::drop_bad_chains(b);
  return std::move(b).finish();
}

}  // namespace orv_store::portability::sources::ssh_config
