// mRemoteNG's confCons.xml in one walk: Node elements nest, containers make
// groups, and a node takes its parent's user name, domain, port or protocol
// where it says it inherits them.
#include "orv_store/portability/sources/mremoteng.hpp"

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/text.hpp"
#include "xml_walk.hpp"

namespace orv_store::portability::sources::mremoteng {

namespace {

using orv_core::ascii::iequal;
using Kind = xml::Event::Kind;

constexpr std::string_view kTool = "mRemoteNG";

// The four settings a child node may take from its parent, kept as raw attribute text. Trimming,
// upper-casing and port parsing wait until connection(), so a container hands down exactly what it
// was given.
struct Ctx {
  std::string user, domain, port, protocol;
};

// What a child needs from an open Node: the settings already resolved for it and the group path
// below which its own children go.
struct Node {
  Ctx ctx;
  std::vector<std::string> path;
};

// Drops a namespace prefix, so a root written as "mrng:Connections" compares equal to
// "Connections". A name without a colon comes back whole.
std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The first attribute of that key, normalised; a value that can't be is
// missing.
std::optional<std::string> attr(const xml::Event& e, std::string_view name) {
  for (const xml::Attribute& a : e.attributes) {
    if (a.name != name) continue;
    // The search ends here instead of going on to a later attribute with the same key, so a
    // damaged value counts as absent.
    if (a.replaced) return std::nullopt;
    return xml::resolve_references(a.value);
  }
  return std::nullopt;
}

// Resolves one setting for a node. With name "Port" it reads "InheritPort": "true" in any letter
// case takes the parent's value even if the node has a Port of its own. Otherwise the node's own
// value counts, and a missing one becomes empty, with no fallback to the parent.
std::string inherited(const xml::Event& e, std::string_view name, const std::string& parent) {
  const auto flag = attr(e, "Inherit" + std::string(name));
  if (flag && iequal(*flag, "true")) return parent;
  return attr(e, name).value_or(std::string());
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  return out;
}

enum class Proto { Ssh, Rdp, Vnc };

struct Reader {
  Builder b;
  // The Node elements open at this point of the walk, innermost last. node() pushes one entry for
  // each Start and parse() pops one for each Node End, so back() is the parent of the next Node.
  std::vector<Node> stack;
  // Counts connections of unsupported protocols under the label shown to the user. parse() turns
  // each entry into one skip and one warning, in label order.
  std::map<std::string, std::uint64_t> skipped_kinds;
  std::uint64_t gateways = 0;

  // Turns one non-container node into a server. An unsupported protocol is tested first, so such a
  // node is counted as skipped and gives no warning about its host or port.
  void connection(const xml::Event& e, const Ctx& ctx, const std::vector<std::string>& path) {
    const std::string protocol = ascii_upper(ctx.protocol);
    Proto proto;
    if (protocol == "SSH2") {
      proto = Proto::Ssh;
    } else if (protocol == "RDP") {
      proto = Proto::Rdp;
    } else if (protocol == "VNC") {
      proto = Proto::Vnc;
    } else {
      std::string label = protocol;
      // From here the label is refined for display. A protocol that matches none of these cases
      // keeps its own upper-cased text.
      if (protocol.empty()) label = orv_i18n::Msg("be.store.import.unknownType").render();
      if (protocol == "TELNET") label = orv_i18n::Msg("be.store.import.typeTelnet").render();
      if (protocol == "HTTP" || protocol == "HTTPS") label = orv_i18n::Msg("be.store.import.typeWeb").render();
      if (protocol == "RLOGIN") label = "Rlogin";
      ++skipped_kinds[label];
      return;
    }
    const std::string name = attr(e, "Name").value_or(std::string());
    const std::string host(orv_core::utf8::trim_white_space(attr(e, "Hostname").value_or(std::string())));
    // Warnings call the connection by its name, or by its host where it has no name.
    const std::string& shown = name.empty() ? host : name;
    if (host.empty()) {
      b.warnings.push_back(orv_i18n::Msg("be.store.import.hostEmptyShown").arg("shown", shown).render());
      return;
    }
    // Used when the file gives no usable port, for example 3389 for an RDP node whose Port is
    // missing.
    const std::uint16_t default_port = proto == Proto::Ssh ? 22 : proto == Proto::Rdp ? 3389 : 5900;
    std::uint16_t port = default_port;
    const PortText p = parse_port(ctx.port);
    if (p.kind == PortText::Kind::Port) {
      // Any other outcome keeps the default. Invalid text also brings a warning, except a plain
      // "0", which passes silently.
      port = p.port;
    } else if (p.kind == PortText::Kind::Invalid && orv_core::utf8::trim_white_space(ctx.port) != "0") {
      b.warnings.push_back(orv_i18n::Msg("be.store.import.badPortDefaultShown").arg("shown", shown).render());
    }
    std::string user(orv_core::utf8::trim_white_space(ctx.user));
    if (proto == Proto::Rdp) {
      const std::string domain(orv_core::utf8::trim_white_space(ctx.domain));
      // Domain "CORP" and user "ann" become "CORP\ann". A user that already holds "@" or a
      // backslash, such as "ann@corp", carries its own domain and stays as it is.
      if (!domain.empty() && !user.empty() && user.find_first_of("@\\") == std::string::npos) {
        user = domain + "\\" + user;
      }
    }
    std::vector<std::string> lines;
    if (std::string descr(orv_core::utf8::trim_white_space(attr(e, "Descr").value_or(std::string()))); !descr.empty()) {
      lines.push_back(std::move(descr));
    }
    if (proto == Proto::Rdp) {
      const auto gateway = attr(e, "RDGatewayUsageMethod");
      // A missing attribute and "Never" both mean no gateway. Any other value adds a line to this
      // server's notes and raises the count behind the single warning at the end of parse().
      if (gateway && !iequal(*gateway, "Never")) {
        lines.push_back(stored_tr("be.store.import.noteRdpGateway"));
        ++gateways;
      }
    }
    NewServer server;
    server.name = std::string(orv_core::utf8::trim_white_space(name));
    server.host = host;
    server.group = path;
    if (!user.empty()) server.username = std::move(user);
    if (!lines.empty()) {
      std::string note = imported_tag(kTool);
      // The first line follows the tag after a space, later ones start on a new line.
      for (std::size_t i = 0; i < lines.size(); ++i) note += (i ? "\n" : " ") + lines[i];
      server.notes = std::move(note);
    }
    // SSH leaves the protocol field as NewServer sets it; the other two are named explicitly.
    if (proto == Proto::Rdp) server.protocol = "rdp";
    if (proto == Proto::Vnc) server.protocol = "vnc";
    server.port = port;
    b.add_server(server);
  }

  // Handles a container and a connection alike up to the type test: settings are resolved first,
  // so a container that inherits passes its own parent's values further down.
  void node(const xml::Event& e) {
    static const Node kTop;
    // This reference points into the stack, and a push may move the stack's storage. All that is
    // needed from the parent is therefore copied into n before either push_back.
    const Node& parent = stack.empty() ? kTop : stack.back();
    Node n;
    n.ctx.user = inherited(e, "Username", parent.ctx.user);
    n.ctx.domain = inherited(e, "Domain", parent.ctx.domain);
    n.ctx.port = inherited(e, "Port", parent.ctx.port);
    n.ctx.protocol = inherited(e, "Protocol", parent.ctx.protocol);
    n.path = parent.path;
    const auto type = attr(e, "Type");
    if (type && iequal(*type, "Container")) {
      n.path.push_back(std::string(orv_core::utf8::trim_white_space(attr(e, "Name").value_or(std::string()))));
      // Done for the container itself, not on behalf of its connections, so one without any
      // connections is registered too.
      b.ensure_group(n.path);
      if (e.kind == Kind::Start) stack.push_back(std::move(n));
      return;
    }
    connection(e, n.ctx, n.path);
    // Connections are pushed as well, even skipped ones, because their End tag pops an entry;
    // without this the pop would remove the enclosing container. A self-closed element is not
    // pushed.
    if (e.kind == Kind::Start) stack.push_back(std::move(n));
  }
};

}  // namespace

std::expected<ParsedSource, SourceError> parse(std::string_view text) {
  Reader r;
  bool connections = false;
  xml::Walk walk(text, true);
  for (bool reading = true; reading;) {
    const xml::Event e = walk.next();
    switch (e.kind) {
      case Kind::Start:
      case Kind::Empty: {
        const std::string_view name = local_name(e.name);
        if (name == "Connections") {
          connections = true;
          const auto encrypted = attr(e, "FullFileEncryption");
          if (encrypted && iequal(*encrypted, "true")) {
            // Leaves at once and drops whatever was collected, since the node data of a fully
            // encrypted file can't be read.
            return std::unexpected(orv_i18n::Msg("be.store.import.mrngEncrypted").render());
          }
        } else if (name == "Node") {
          r.node(e);
        }
        break;
      }
      case Kind::End:
        if (local_name(e.name) == "Node" && !r.stack.empty()) r.stack.pop_back();
        break;
      case Kind::Error:
        // Broken XML ends the walk but keeps the servers read so far, with the warning beside
        // them. If no Connections element came before the break, the error below is returned
        // instead.
        r.b.warnings.push_back(orv_i18n::Msg("be.store.import.xmlReadFailedErr").arg("err", e.text).render());
        reading = false;
        break;
      case Kind::Finished:
        reading = false;
        break;
      default:
        break;
    }
  }
  if (!connections) return std::unexpected(orv_i18n::Msg("be.store.import.mrngNotConfCons").render());
  // The totals are known only after the walk, so these summaries come last, ahead of finish(),
  // which takes the builder as an rvalue.
  for (const auto& [label, count] : r.skipped_kinds) {
    r.b.skip(label, count);
    r.b.warnings.push_back(orv_i18n::Msg("be.store.import.mrngSkippedKind").arg("n", count).arg("label", label).render());
  }
  if (r.gateways) {
    r.b.warnings.push_back(orv_i18n::Msg("be.store.import.mrngRdpGateway").arg("rdp_gateway", r.gateways).render());
  }
  return std::move(r.b).finish();
}

}  // namespace orv_store::portability::sources::mremoteng
