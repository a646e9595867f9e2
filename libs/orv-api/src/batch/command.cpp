/*
 * Turns a command template into what is run on a server. The scan helper finds the placeholders
 * for both substitute and unsafe_builtin, so the two agree on what counts as one. Values are
 * inserted unquoted, and unsafe_builtin separately names a server value with shell characters.
 * exec_parts puts the folder change in front and passes a script as input instead of on the
 * command line.
 */
#include "orv_api/batch/command.hpp"

#include <algorithm>

#include "orv_core/utf8.hpp"

namespace orv_api::batch {

namespace {

bool is_name(std::string_view s) {
  const auto head = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto tail = [&](char c) { return head(c) || (c >= '0' && c <= '9'); };
  return !s.empty() && head(s.front()) && std::all_of(s.begin() + 1, s.end(), tail);
}

// Walks the text: `literal` gets the plain runs, `placeholder` each
// "{{ name }}" with its name and its whole written form.
template <class Literal, class Placeholder>
void scan(std::string_view text, Literal literal, Placeholder placeholder) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      literal(text.substr(pos));
      return;
    }
    literal(text.substr(pos, open - pos));
    const std::size_t close = text.find("}}", open + 2);
    const std::string_view name =
        close == std::string_view::npos
            ? std::string_view{}
            : orv_core::utf8::trim_white_space(text.substr(open + 2, close - open - 2));
    // Only the braces are passed on and the walk resumes right behind them, so a placeholder
    // further in is still found: "{{ a {{ host }}" yields the literals "{{" and " a ", then host.
    // An unclosed "{{" ends up here too.
    if (!is_name(name)) {
      literal("{{");
      pos = open + 2;
      continue;
    }
    placeholder(name, text.substr(open, close + 2 - open));
    pos = close + 2;
  }
}

const std::string* server_value(const ServerValues& server, std::string_view name) {
  for (const auto& [k, v] : server) {
    if (k == name) return &v;
  }
  return nullptr;
}

bool shell_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    // Without the cast, bytes of 0x80 and above could be negative and count as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || std::string_view("'\"\\;|&$`<>").find(c) != std::string_view::npos;
  });
}

// For use between single quotes the caller adds. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes it'\''s.
std::string quote_inner(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Substituted substitute(std::string_view text, const ServerValues& server,
                       const std::map<std::string, std::string>& vars) {
  Substituted out;
  out.text.reserve(text.size());
  scan(
      text, [&](std::string_view lit) { out.text += lit; },
      [&](std::string_view name, std::string_view written) {
        // Server values win over variables of the same name and are used even when empty; an empty
        // variable counts as missing.
        if (const std::string* v = server_value(server, name)) {
          out.text += *v;
          return;
        }
        if (const auto it = vars.find(std::string(name)); it != vars.end() && !it->second.empty()) {
          out.text += it->second;
          return;
        }
        // The placeholder stays as written, and its name is listed once however often it occurs.
        out.text += written;
        if (std::find(out.missing.begin(), out.missing.end(), name) == out.missing.end()) {
          out.missing.emplace_back(name);
        }
      });
  return out;
}

std::string cwd_prefix(std::string_view folder) {
  folder = orv_core::utf8::trim_white_space(folder);
  if (folder.empty()) return {};
  if (folder == "~") return "cd -- ~ && ";
  // The tilde must stay outside the quotes or the shell would not expand it: "~/my dir" gives cd
  // -- ~/'my dir'. The "--" keeps a folder with a leading dash from being read as an option.
  if (folder.starts_with("~/")) return "cd -- ~/'" + quote_inner(folder.substr(2)) + "' && ";
  return "cd -- '" + quote_inner(folder) + "' && ";
}

ExecParts exec_parts(std::string_view folder, std::string_view command, bool script) {
  std::string prefix = cwd_prefix(folder);
  if (!script) return ExecParts{prefix + std::string(command), std::nullopt};
  std::string input(command);
  // The script reaches bash on standard input, and the added newline ends its last line.
  if (!input.ends_with('\n')) input += '\n';
  return ExecParts{prefix + "bash -s", std::move(input)};
}

ServerValues builtin_values(std::string_view host, std::string_view name, std::string_view user,
                            std::string_view port, std::string_view group) {
  return ServerValues{{"host", std::string(host)},
                      {"name", std::string(name)},
                      {"user", std::string(user)},
                      {"port", std::string(port)},
                      {"group", std::string(group)}};
}

std::optional<std::string> unsafe_builtin(std::string_view text, const ServerValues& server) {
  std::optional<std::string> found;
  scan(
      text, [](std::string_view) {},
      [&](std::string_view name, std::string_view) {
        if (found) return;
        const std::string* v = server_value(server, name);
        if (v != nullptr && !shell_safe(*v)) found = std::string(name);
      });
  return found;
}

}  // namespace orv_api::batch
