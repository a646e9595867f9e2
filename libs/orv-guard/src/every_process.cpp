#include "every_process.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "orv_core/ascii.hpp"
#include "word_tests.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;
using orv_guard::detail::among;

// ps selecting every process: -e or -A (before a letter that takes a
// value), or the BSD a and x together.
bool ps_lists_all(const Cmd& c) {
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view w = c.args[k];
    if (w.starts_with("--")) {
      if (among(w, {"--format", "--sort", "--pid", "--ppid", "--user", "--User", "--group", "--Group", "--tty",
                    "--sid", "--cols", "--columns", "--rows", "--lines", "--width"})) {
        ++k;  // its value follows
      }
      continue;
    }
    if (!w.starts_with('-')) {
      if (w.find('a') != std::string_view::npos && w.find('x') != std::string_view::npos &&
          w.find_first_of("oOptUk") > std::max(w.find('a'), w.find('x'))) {
        return true;
      }
      continue;
    }
    for (std::size_t l = 1; l < w.size(); ++l) {
      if (w[l] == 'e' || w[l] == 'A') return true;
      if (std::string_view("oOpqstuUgGCkN").find(w[l]) != std::string_view::npos) {
        if (l + 1 == w.size()) ++k;  // its value is the next word
        break;
      }
    }
  }
  return false;
}

// pgrep matching every process: a pattern that matches any name, or one
// inverted, with no user, group, parent, session or terminal to narrow it.
bool pgrep_lists_all(const Cmd& c) {
  bool inverted = false;
  std::optional<std::string_view> pattern;
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    if (among(a, {"-u", "-U", "-g", "-G", "-P", "-s", "-t", "-F", "--euid", "--uid", "--pgroup", "--group",
                  "--parent", "--session", "--terminal", "--pidfile", "--ns", "--nslist", "--runstates"})) {
      return false;
    }
    if (among(a, {"-d", "--delimiter"})) {
      ++k;
    } else if (a == "-v"sv || a == "--inverse"sv) {
      inverted = true;
    } else if (a.size() > 1 && a[0] == '-') {
      if (a[1] != '-' && a.find('v') != std::string_view::npos) inverted = true;
    } else if (!pattern) {
      pattern = a;
    }
  }
  if (!pattern) return false;
  return inverted || among(*pattern, {".", ".*", "^", "$", "^.*$", ".+", "^.", "^.+"});
}

// A stage after the list that hands on nearly every line: an inverted
// grep, awk printing fields for every line (or all past the heading), cut,
// tr, sort, uniq, and the heading dropped by tail or sed.
bool keeps_nearly_all(const Cmd& c) {
  const std::string_view p = c.program;
  if (among(p, {"grep", "egrep", "fgrep"})) {
    return std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
      return a == "--invert-match" || (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('v') != std::string::npos);
    });
  }
  if (among(p, {"awk", "gawk", "mawk", "nawk"})) {
    for (const std::string& a : c.args) {
      if (a.starts_with('-')) continue;
      std::string_view prog = a;
      while (!prog.empty() && (prog.front() == ' ' || prog.front() == '\t')) prog.remove_prefix(1);
      for (const std::string_view head : {"NR>1"sv, "NR > 1"sv, "NR!=1"sv, "NR>=2"sv}) {
        if (prog.starts_with(head)) prog.remove_prefix(head.size());
      }
      while (!prog.empty() && prog.front() == ' ') prog.remove_prefix(1);
      return prog.starts_with('{') && prog.find_first_of("/~=") == std::string_view::npos;
    }
    return false;
  }
  if (among(p, {"cut", "tr", "sort", "uniq"})) return true;
  if (p == "tail"sv) return std::any_of(c.args.begin(), c.args.end(), [](const std::string& a) {
    return a == "+2" || a == "-n+2" || a == "--lines=+2";
  }) || (c.args.size() == 2 && c.args[0] == "-n" && c.args[1] == "+2");
  return p == "sed"sv && c.args.size() == 1 && c.args[0] == "1d";
}

// The records of one pipeline, in order, list every process.
bool pipeline_lists_all(std::span<const Cmd> stages) {
  if (stages.empty() || stages.front().dynamic_program) return false;
  const Cmd& first = stages.front();
  if (!(first.program == "ps"sv ? ps_lists_all(first) : first.program == "pgrep"sv && pgrep_lists_all(first))) {
    return false;
  }
  return std::all_of(stages.begin() + 1, stages.end(),
                     [](const Cmd& s) { return !s.dynamic_program && s.piped && keeps_nearly_all(s); });
}

// A signal that ends processes: none given is TERM; 0 only tests, CONT
// resumes, and -l lists the names.
bool ends_processes(const Cmd& c) {
  const auto harmless = [](std::string_view sig) {
    if (sig.size() > 3 && orv_core::ascii::iequal(sig.substr(0, 3), "sig")) sig.remove_prefix(3);
    return sig == "0"sv || orv_core::ascii::iequal(sig, "cont") || sig == "18"sv;
  };
  for (std::size_t k = 0; k < c.args.size(); ++k) {
    const std::string_view a = c.args[k];
    if (a == "--"sv || !a.starts_with('-') || a.size() < 2) break;
    if (among(a, {"-l", "-L", "--list", "--table"})) return false;
    if (among(a, {"-s", "-n", "--signal"})) return k + 1 < c.args.size() && !harmless(c.args[k + 1]);
    if (a.starts_with("--signal=")) return !harmless(a.substr(9));
    if (a[1] != '-') return !harmless(a.substr(1));
  }
  return true;
}

}  // namespace

bool kills_every_listed(const Cmd& c, std::size_t k, const In& input) {
  if (c.program != "kill"sv || c.dynamic_program || !ends_processes(c)) return false;
  for (const std::string& body : c.subs) {
    const normalize::Analysis listed = normalize::analyze(body);
    if (pipeline_lists_all({listed.cmds.begin(), listed.cmds.end()})) return true;
  }
  // "... | xargs kill": the stages are the records just before xargs's.
  if (!c.via_xargs || k == 0) return false;
  const auto& cmds = input.analysis.cmds;
  const Cmd& xargs = cmds[k - 1];
  if (xargs.program != "xargs"sv || xargs.pipe_from.empty() || xargs.pipe_from.size() > k - 1) return false;
  const std::size_t first = k - 1 - xargs.pipe_from.size();
  for (std::size_t n = 0; n < xargs.pipe_from.size(); ++n) {
    if (cmds[first + n].program != xargs.pipe_from[n]) return false;
  }
  return pipeline_lists_all({cmds.begin() + static_cast<std::ptrdiff_t>(first), cmds.begin() + static_cast<std::ptrdiff_t>(k - 1)});
}

}  // namespace orv_guard::builtin::detail
