/*
 * Goes through the line's commands in order and shows the first that flushes the cache. memcflush
 * counts by its name alone; the other routes, a print redirected to a network device and a network
 * client fed the command, also need the command word somewhere in the line. That is worked out
 * once, before the loop, and a line with neither word returns at once.
 */
#include "memcached_flush.hpp"

#include <algorithm>
#include <string_view>

#include "lex_valid.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;

// The command word itself, not a part of a longer name.
bool holds_command(std::string_view text) {
  constexpr std::string_view kWord = "flush_all";
  // An occurrence inside a longer name does not end the search: a later one may stand alone.
  for (std::size_t at = text.find(kWord); at != std::string_view::npos; at = text.find(kWord, at + 1)) {
    const auto word_char = [](char c) { return tokenize::detail::is_name_char(c); };
    const bool starts = at == 0 || !word_char(text[at - 1]);
    const std::size_t end = at + kWord.size();
    if (starts && (end == text.size() || !word_char(text[end]))) return true;
  }
  return false;
}

bool network_client(const Cmd& c) {
  return c.program == "nc"sv || c.program == "ncat"sv || c.program == "netcat"sv || c.program == "socat"sv ||
         c.program == "telnet"sv;
}

bool prints_command(const Cmd& c) {
  return (c.program == "echo"sv || c.program == "printf"sv) &&
         std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) { return holds_command(a); });
}

}  // namespace

std::optional<std::string> memcached_flush(const In& input) {
  static const Needle kCommand("flush_all");
  static const Needle kClient("memcflush");
  const bool command = input.holds(kCommand) && holds_command(input.text);
  if (!command && !input.holds(kClient)) return std::nullopt;
  const auto& cmds = input.analysis.cmds;
  // The index is kept because the pipe test looks back at the commands before this one.
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    const Cmd& c = cmds[k];
    if (c.dynamic_program) continue;
    // Tested before `command`, since a line with memcflush need not hold the word flush_all.
    if (c.program == "memcflush"sv && !info_only(c)) return show(c);
    if (!command) continue;
    // Written straight to the server's port.
    if (prints_command(c) && std::any_of(c.redirects.begin(), c.redirects.end(), [](const auto& r) {
          return r.first.find('>') != std::string::npos && (r.second.starts_with("/dev/tcp/") ||
                                                            r.second.starts_with("/dev/udp/"));
        })) {
      return show(c);
    }
    // For a pipe, the command that prints the word must be recorded before the client, so the
    // search stops at k and the first command cannot qualify.
    if (!network_client(c)) continue;
    // Fed from a pipe whose echo or printf prints it, a here-string holding
    // it, or a here-document (the line holds it).
    const bool piped = c.piped && k > 0 &&
                       std::any_of(c.pipe_from.begin(), c.pipe_from.end(),
                                   [](const std::string& p) { return p == "echo" || p == "printf"; }) &&
                       std::any_of(cmds.begin(), cmds.begin() + static_cast<std::ptrdiff_t>(k), prints_command);
    // A here-string's target is its text and can be searched. A here-document's target is only its
    // delimiter, so for it the earlier finding that the line holds the word has to do.
    const bool here = std::any_of(c.redirects.begin(), c.redirects.end(), [](const auto& r) {
      return (r.first == "<<<"sv && holds_command(r.second)) || r.first == "<<"sv || r.first == "<<-"sv;
    });
    if (piped || here) return show(c);
  }
  return std::nullopt;
}

}  // namespace orv_guard::builtin::detail
