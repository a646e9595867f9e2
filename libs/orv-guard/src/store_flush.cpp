/*
 * Finds the first command of a line that empties a key-value store, either by running memcflush or
 * by sending a flush command as raw text to a server. The line's text is searched first, and the
 * parsed commands are walked only if it holds one of the words. Raw text counts when echo or
 * printf redirects it to a network device path, or when a network client is fed it through a pipe,
 * a here-string or a here-document.
 */
#include "store_flush.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "lex_valid.hpp"
#include "orv_core/ascii.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;

// One of the commands, as a word of its own in any case; an escape such as
// printf's "\\n" before it ends the word before.
bool holds_command(std::string_view text) {
  constexpr std::string_view kWords[] = {"flush_all", "flushall", "flushdb"};
  const auto word_char = [](char c) { return tokenize::detail::is_name_char(c); };
  for (const std::string_view word : kWords) {
    // The sum is compared, not a difference of sizes, so a text shorter than the word skips the
    // loop instead of wrapping below zero.
    for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
      if (!orv_core::ascii::iequal(text.substr(at, word.size()), word)) continue;
      // In "\nflush_all" written with a literal backslash, the byte before the word is the letter
      // n, which would otherwise make it part of a longer name; the backslash two bytes back lets
      // it count.
      const bool starts = at == 0 || !word_char(text[at - 1]) || (at >= 2 && text[at - 2] == '\\');
      const std::size_t end = at + word.size();
      if (starts && (end == text.size() || !word_char(text[end]))) return true;
    }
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

std::optional<std::string> store_flush(const In& input) {
  static const std::vector<Needle> kCommands = {Needle("flush_all"), Needle("flushall"), Needle("flushdb")};
  static const Needle kClient("memcflush");
  // The needles may match inside a longer name, so holds_command then confirms that the word
  // stands alone.
  const bool command =
      std::any_of(kCommands.begin(), kCommands.end(), [&](const Needle& w) { return input.holds(w); }) &&
      holds_command(input.text);
  if (!command && !input.holds(kClient)) return std::nullopt;
  const auto& cmds = input.analysis.cmds;
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    const Cmd& c = cmds[k];
    // The tests below all go by the program's name.
    if (c.dynamic_program) continue;
    if (c.program == "memcflush"sv && !info_only(c)) return show(c);
    if (!command) continue;
    // Written straight to the server's port.
    if (prints_command(c) && std::any_of(c.redirects.begin(), c.redirects.end(), [](const auto& r) {
          return r.first.find('>') != std::string::npos && (r.second.starts_with("/dev/tcp/") ||
                                                            r.second.starts_with("/dev/udp/"));
        })) {
      return show(c);
    }
    if (!network_client(c)) continue;
    // Fed from a pipe whose echo or printf prints it, a here-string holding
    // it, or a here-document (the line holds it).
    const bool piped = c.piped && k > 0 &&
                       std::any_of(c.pipe_from.begin(), c.pipe_from.end(),
                                   [](const std::string& p) { return p == "echo" || p == "printf"; }) &&
                       std::any_of(cmds.begin(), cmds.begin() + static_cast<std::ptrdiff_t>(k), prints_command);
    // A here-string carries its text in the redirect and is searched. For "<<" and "<<-" the
    // operator is enough, since `command` already holds for the whole line by this point.
    const bool here = std::any_of(c.redirects.begin(), c.redirects.end(), [](const auto& r) {
      return (r.first == "<<<"sv && holds_command(r.second)) || r.first == "<<"sv || r.first == "<<-"sv;
    });
    if (piped || here) return show(c);
  }
  return std::nullopt;
}

}  // namespace orv_guard::builtin::detail
