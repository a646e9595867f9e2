/*
 * Looks for a delete run by xargs, steps back to the nearest xargs before it, then on through the
 * commands piped into that xargs until one lists every key. The helpers judge one command alone;
 * only the last function relates commands, by their order in the list, so a feeder must stand
 * before its xargs and the xargs before what it runs.
 */
#include "key_by_key.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "orv_core/ascii.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;

bool key_client(const Cmd& c) { return !c.dynamic_program && (c.program == "redis-cli" || c.program == "valkey-cli"); }

// The client's command words: past its options and their values.
std::vector<std::string_view> command_words(const Cmd& c) {
  static constexpr std::string_view kValued[] = {"-h", "-p", "-s", "-a", "-u", "-n", "-r", "-i", "-d", "-D",
                                                 "--user", "--pass", "--pattern", "--count", "--tls-cert"};
  std::vector<std::string_view> out;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    // Once one word is taken the rest are kept, dashes included: "-n 1 DEL -x" gives "DEL" and
    // "-x".
    if (!out.empty() || !a.starts_with('-')) {
      out.push_back(a);
    } else if (std::find(std::begin(kValued), std::end(kValued), a) != std::end(kValued)) {
      // Steps over the option's value, which would otherwise be taken for the command.
      ++k;
    }
  }
  return out;
}

bool lists_every_key(const Cmd& c) {
  if (!key_client(c)) return false;
  const bool scan = std::find(c.args.begin(), c.args.end(), "--scan"sv) != c.args.end();
  const bool narrowed = std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
    return a == "--pattern" || a.starts_with("--pattern=");
  });
  if (scan) return !narrowed;
  const std::vector<std::string_view> w = command_words(c);
  return w.size() == 2 && orv_core::ascii::iequal(w[0], "keys") && w[1] == "*"sv;
}

bool deletes_keys(const Cmd& c) {
  if (!key_client(c) || !c.via_xargs) return false;
  const std::vector<std::string_view> w = command_words(c);
  return !w.empty() && (orv_core::ascii::iequal(w[0], "del") || orv_core::ascii::iequal(w[0], "unlink"));
}

}  // namespace

std::optional<std::string> empties_key_by_key(const In& input) {
  const auto& cmds = input.analysis.cmds;
  for (std::size_t k = 0; k < cmds.size(); ++k) {
    if (!deletes_keys(cmds[k])) continue;
    // The xargs that runs it, and the listing that feeds that xargs.
    std::size_t x = k;
    for (std::size_t j = k; j-- > 0;) {
      if (cmds[j].program == "xargs") {
        x = j;
        break;
      }
    }
    // The search starts below k, so x still equal to k means no xargs was found.
    if (x == k) continue;
    for (std::size_t f = x; f-- > 0;) {
      // Feeders are matched by program name, so the walk ends at the first command not among them.
      if (!std::any_of(cmds[x].pipe_from.begin(), cmds[x].pipe_from.end(),
                       [&](const std::string& p) { return p == cmds[f].program; })) {
        break;
      }
      if (lists_every_key(cmds[f])) return show(cmds[k]);
    }
  }
  return std::nullopt;
}

}  // namespace orv_guard::builtin::detail
