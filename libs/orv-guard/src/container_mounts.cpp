/*
 * Turns the command a container runs into the same command with host paths. host_view_command
 * collects the binds from the option words, maps the words after the program through host_path,
 * and joins the quoted results into one line. volume and mount read the two spellings of a bind
 * and give nothing unless both sides are absolute paths. A Bind holds views into the words of
 * args, so it must not outlive them.
 */
#include "container_mounts.hpp"

#include <string_view>

#include "orv_core/shell_quote.hpp"
#include "orv_guard/tokenize.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

struct Bind {
  std::string_view host;
  std::string_view inside;
};

// "SRC:DST[:options]" with SRC a host path.
std::optional<Bind> volume(std::string_view value) {
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || !value.starts_with('/')) return std::nullopt;
  // For "/a:/b:ro" the colons are at 2 and 5, so 5 - 2 - 1 = 2 bytes give "/b". With no second
  // colon the length comes out huge and substr cuts it to the rest of the value.
  const std::string_view inside = value.substr(colon + 1, value.find(':', colon + 1) - colon - 1);
  if (!inside.starts_with('/')) return std::nullopt;
  return Bind{value.substr(0, colon), inside};
}

// "type=bind,source=SRC,target=DST" and its other spellings.
std::optional<Bind> mount(std::string_view fields) {
  Bind b;
  bool bind = false;
  for (std::size_t at = 0; at <= fields.size();) {
    const std::size_t end = std::min(fields.find(',', at), fields.size());
    const std::string_view field = fields.substr(at, end - at);
    const std::size_t eq = field.find('=');
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
    if (key == "type"sv) bind = value == "bind"sv;
    if (key == "source"sv || key == "src"sv) b.host = value;
    if (key == "target"sv || key == "dst"sv || key == "destination"sv) b.inside = value;
    at = end + 1;
  }
  // The fields may come in any order, so the check waits for the last one. A source or target that
  // was not given is still empty and fails its test for "/".
  if (!bind || !b.host.starts_with('/') || !b.inside.starts_with('/')) return std::nullopt;
  return b;
}

std::vector<Bind> binds(const std::vector<Arg>& args, std::size_t from, std::size_t to) {
  std::vector<Bind> out;
  for (std::size_t k = from; k < to; ++k) {
    const std::string_view a = args[k].text;
    std::optional<Bind> b;
    // The value is looked for only before `to`, so an option standing last cannot take the
    // container's own command as its value.
    if ((a == "-v"sv || a == "--volume"sv) && k + 1 < to) {
      b = volume(args[++k].text);
    } else if (a.starts_with("--volume=")) {
      b = volume(a.substr(9));
    } else if (a == "--mount"sv && k + 1 < to) {
      b = mount(args[++k].text);
    } else if (a.starts_with("--mount=")) {
      b = mount(a.substr(8));
    }
    if (b) out.push_back(*b);
  }
  return out;
}

// The host's path for a word under a bind's target, the deepest target first.
std::optional<std::string> host_path(std::string_view word, const std::vector<Bind>& binds) {
  const Bind* best = nullptr;
  for (const Bind& b : binds) {
    std::string_view inside = b.inside;
    while (inside.size() > 1 && inside.ends_with('/')) inside.remove_suffix(1);
    // The byte after the target must be "/", so "/data2" is not under "/data". Reading
    // word[inside.size()] stays in range because a word that starts with the target and differs
    // from it is longer.
    const bool under = word == inside || (word.starts_with(inside) && (inside == "/"sv || word[inside.size()] == '/'));
    if (under && (!best || b.inside.size() > best->inside.size())) best = &b;
  }
  if (!best) return std::nullopt;
  std::string_view inside = best->inside;
  while (inside.size() > 1 && inside.ends_with('/')) inside.remove_suffix(1);
  std::string host(best->host);
  // Here the word keeps its own leading "/", so the host's trailing one goes: "/srv/" and "/etc/x"
  // give "/srv/etc/x", not a doubled slash.
  if (inside == "/"sv) {
    if (host.ends_with('/')) host.pop_back();
    return host + std::string(word);
  }
  // With "/" bound at "/mnt", "/mnt/etc/passwd" becomes "/etc/passwd", while "/mnt" alone leaves
  // no rest and becomes "/".
  return host == "/" && word.size() > inside.size() ? std::string(word.substr(inside.size()))
                                                    : host + std::string(word.substr(inside.size()));
}

}  // namespace

std::optional<std::string> host_view_command(const std::vector<Arg>& args, std::size_t options, std::size_t command) {
  const std::vector<Bind> bound = binds(args, options, command);
  if (bound.empty()) return std::nullopt;
  std::string line;
  bool mapped = false;
  for (std::size_t k = command; k < args.size(); ++k) {
    const std::string_view word = args[k].text;
    // One such word gives up the whole line, even when other words could be mapped.
    if (word.find(tokenize::kIndeterminate) != std::string_view::npos) return std::nullopt;
    const std::optional<std::string> host = k > command ? host_path(word, bound) : std::nullopt;
    mapped = mapped || host;
    if (k > command) line.push_back(' ');
    line += orv_core::shell_quote(host ? *host : word);
  }
  return mapped ? std::optional(std::move(line)) : std::nullopt;
}

}  // namespace orv_guard::detail
