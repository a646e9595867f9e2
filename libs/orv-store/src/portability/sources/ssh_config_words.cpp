// Command words, jump hosts, addresses and IdentityFile tokens of an OpenSSH
// configuration; the PuTTY reader shares the first three.
#include "orv_store/portability/sources/ssh_config.hpp"
#include "orv_core/utf8.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::ssh_config {

namespace {

bool is_ws(char32_t c) { return orv_store::text::is_unicode_ws(c); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An optional "+" and ASCII digits from `min` to 65535.
std::optional<std::uint16_t> port_number(std::string_view s, unsigned min) {
  // The sign is removed before the empty test, so a lone "+" is refused.
  if (s.starts_with('+')) s.remove_prefix(1);
  // Ten digits at most keep `v` far from overflowing 64 bits, so the range test after the loop can
  // be relied on. Leading zeros count towards the ten: "0000000022" is still 22.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v < min || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Cuts at the last slash of either kind, so "/usr/bin/ssh" gives "ssh". A word without one is
// returned whole.
std::string_view last_path_part(std::string_view word) {
  const std::size_t cut = word.find_last_of("/\\");
  return cut == std::string_view::npos ? word : word.substr(cut + 1);
}

}  // namespace

std::optional<std::vector<std::string>> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool present = false;
  enum class Q { None, Single, Double } q = Q::None;
  for (std::size_t i = 0; i < command.size();) {
    std::size_t next = i;
    const char32_t c = orv_store::text::decode_next(command, next);
    const std::string_view raw = command.substr(i, next - i);
    i = next;
    // Tested before the backslash, because inside single quotes a backslash is an ordinary
    // character.
    if (q == Q::Single) {
      if (c == '\'') q = Q::None; else word.append(raw);
      continue;
    }
    if (c == '\\') {
      if (i >= command.size()) return std::nullopt;
      std::size_t after = i;
      // Takes one whole decoded character after the backslash, so a character of several bytes is
      // not split. This applies inside double quotes too, where the backslash is dropped whatever
      // follows it.
      orv_store::text::decode_next(command, after);
      word.append(command.substr(i, after - i));
      i = after;
      present = true;
      continue;
    }
    if (q == Q::Double) {
      if (c == '"') q = Q::None; else word.append(raw);
      continue;
    }
    if (c == '\'') {
      q = Q::Single;
      // An opening quote alone makes a word, so `''` counts as an empty argument.
      present = true;
    } else if (c == '"') {
      q = Q::Double;
      present = true;
    } else if (is_ws(c)) {
      if (present) words.push_back(std::move(word));
      word.clear();
      present = false;
    } else {
      word.append(raw);
      present = true;
    }
  }
  if (q != Q::None) return std::nullopt;
  if (present) words.push_back(std::move(word));
  return words;
}

// Recognises a command that does no more than a jump host would, and rewrites it in that form:
// "ssh -q -W %h:%p -p 2222 -l bob gw" gives "bob@gw:2222". Whatever the jump form could not carry,
// such as an option not listed here, makes it return nothing, so that no setting is lost
// unnoticed.
std::optional<std::string> ssh_w_jump(std::string_view command) {
  const auto words = command_words(command);
  if (!words || words->empty()) return std::nullopt;
  const std::string program = ascii_lower(last_path_part((*words)[0]));
  if (program != "ssh" && program != "ssh.exe") return std::nullopt;
  bool forwarding = false;
  std::optional<std::string> destination, port, user;
  for (std::size_t i = 1; i < words->size(); ++i) {
    const std::string& w = (*words)[i];
    if (w == "-W") {
      // The forwarding must lead to the target host and port themselves; a fixed address would be
      // a different connection.
      if (i + 1 >= words->size() || (*words)[i + 1] != "%h:%p") return std::nullopt;
      forwarding = true;
      ++i;
    } else if (w == "-W%h:%p") {
      forwarding = true;
    } else if (w == "-q" || w == "-x" || w == "-a" || w == "-T" || w == "-n" || w == "-v" ||
               w == "-k" || w == "-4" || w == "-6") {
    } else if (w == "-p" || w == "-l") {
      if (i + 1 >= words->size()) return std::nullopt;
      (w == "-p" ? port : user) = (*words)[++i];
    } else if (w.starts_with('-')) {
      return std::nullopt;
    } else {
      // A second bare word would be a command to run on the jump host, which is not a plain jump.
      if (destination) return std::nullopt;
      destination = w;
    }
  }
  if (!forwarding || !destination) return std::nullopt;
  std::string jump = *destination;
  // A user written in the destination wins over `-l`.
  if (user && jump.find('@') == std::string::npos) jump = *user + "@" + jump;
  if (port) {
    const std::size_t at = jump.rfind('@');
    // The colon is looked for only after the last "@", so one in the user name is not mistaken for
    // a port.
    const std::string_view after = at == std::string::npos ? std::string_view(jump)
                                                           : std::string_view(jump).substr(at + 1);
    if (after.find(':') == std::string_view::npos) jump += ":" + *port;
  }
  return jump;
}

std::optional<JumpHop> parse_jump(std::string_view text) {
  std::string_view t = orv_core::utf8::trim_white_space(text);
  if (t.starts_with("ssh://")) t.remove_prefix(6);
  JumpHop hop;
  std::string_view rest = t;
  // The last "@" separates the user, so a user name may contain one: "a@corp@gw" is user "a@corp"
  // on host "gw".
  const std::size_t at = t.rfind('@');
  if (at != std::string_view::npos && at != 0) {
    hop.user = std::string(t.substr(0, at));
    rest = t.substr(at + 1);
    if (rest.empty()) return std::nullopt;
  }
  std::optional<std::string_view> port_text;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hop.host = std::string(rest.substr(1, close - 1));
    if (close + 1 < rest.size() && rest[close + 1] == ':') port_text = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      // Without a colon the whole rest is the host. With more than one and no brackets, as in
      // "fe80::1", it is also taken whole, since the last group of an IPv6 address cannot be told
      // from a port.
      hop.host = std::string(rest);
    } else if (rest.substr(0, colon).find(':') != std::string_view::npos) {
      hop.host = std::string(rest);
    } else {
      hop.host = std::string(rest.substr(0, colon));
      port_text = rest.substr(colon + 1);
    }
  }
  if (port_text) {
    const PortText p = parse_port(*port_text);
    // A port that is written but not usable rejects the hop, instead of silently connecting to the
    // default one.
    if (p.kind != PortText::Kind::Port) return std::nullopt;
    hop.port = p.port;
  }
  if (hop.host.empty() || orv_store::text::has_unicode_ws(hop.host)) return std::nullopt;
  return hop;
}

// Reads "host:port", "[host]:port" or, if `bare_port` allows it, a port alone. "8080" then gives
// no host and 8080. ":8080" gives an empty host instead, so a caller can tell the two apart.
std::optional<HostPort> split_host_port(std::string_view text, bool bare_port) {
  const std::string_view t = orv_core::utf8::trim_white_space(text);
  const bool numeric = !t.empty() && t.find_first_not_of("+0123456789") == std::string_view::npos;
  // A "+" is accepted only as the first character. Text such as "1+2" falls through and is refused
  // for having no colon.
  if (numeric && t.find('+', 1) == std::string_view::npos) {
    if (!bare_port) return std::nullopt;
    const auto port = port_number(t, 1);
    if (!port) return std::nullopt;
    return HostPort{std::nullopt, *port};
  }
  std::string_view host, port;
  if (t.starts_with('[')) {
    const std::size_t close = t.find(']');
    if (close == std::string_view::npos || close + 1 >= t.size() || t[close + 1] != ':') {
      return std::nullopt;
    }
    host = t.substr(1, close - 1);
    port = t.substr(close + 2);
  } else {
    // The last colon splits here, even with several: "::1:80" is host "::1" and port 80. A port is
    // required in this form, unlike in `parse_jump`.
    const std::size_t colon = t.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = t.substr(0, colon);
    port = t.substr(colon + 1);
  }
  const auto number = port_number(port, 1);
  if (!number) return std::nullopt;
  return HostPort{std::string(host), *number};
}

// Builds the path of a key file. With home /home/al and remote user "bob", "~/.ssh/%r_key" becomes
// "/home/al/.ssh/bob_key". An unknown token, or one whose value is not known, gives nothing rather
// than a wrong path.
std::optional<std::string> expand_identity(std::string_view value, const TokenContext& context) {
  // A leading "~" is the home folder, which is not scanned for tokens.
  std::optional<std::filesystem::path> prefix;
  if (context.local.home && (value == "~" || value.starts_with("~/"))) {
    prefix = *context.local.home;
    value.remove_prefix(value.size() == 1 ? 1 : 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out += value[i];
      continue;
    }
    if (i + 1 >= value.size()) return std::nullopt;
    // Steps over the token as well, so its text is not read again: "%%h" gives "%h", not the host.
    const char token = value[++i];
    switch (token) {
      case '%': out += '%'; break;
      case 'h': out += context.host; break;
      case 'p': out += std::to_string(context.port); break;
      case 'r': {
        // Without a remote user the local name is used, as the login would.
        const auto& user = context.remote_user ? context.remote_user : context.local.name;
        if (!user) return std::nullopt;
        out += *user;
        break;
      }
      case 'u':
        if (!context.local.name) return std::nullopt;
        out += *context.local.name;
        break;
      case 'd':
        if (!context.local.home) return std::nullopt;
        out += context.local.home->string();
        break;
      default: return std::nullopt;
    }
  }
  if (!prefix) return out;
  // Joining an empty path would add a trailing separator, so a plain "~" returns the home folder
  // as it is.
  return out.empty() ? prefix->string() : (*prefix / out).string();
}

}  // namespace orv_store::portability::sources::ssh_config
