/*
 * Tells whether an fd command line removes files over a wide search. One pass over the words notes
 * which program fd would run, the filters, the pattern and the search paths. The verdict waits for
 * the end of that pass, as no single word settles it, and a line that runs no removal gets false
 * whatever it searches.
 */
#include "fd_exec.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;

// Options whose value is the next word.
constexpr std::array kValued = {"-t"sv, "--type"sv, "-e"sv, "--extension"sv, "-E"sv, "--exclude"sv, "-d"sv,
                                "--max-depth"sv, "--min-depth"sv, "--exact-depth"sv, "-S"sv, "--size"sv,
                                "-o"sv, "--owner"sv, "--changed-within"sv, "--changed-before"sv,
                                "--newer"sv, "--older"sv, "-j"sv, "--threads"sv, "-c"sv, "--color"sv,
                                "--base-directory"sv, "--path-separator"sv, "--search-path"sv,
                                "--max-results"sv, "--ignore-file"sv, "--batch-size"sv, "--format"sv};
// Of those, the ones that narrow what is found.
constexpr std::array kNarrowing = {"-e"sv, "--extension"sv, "-S"sv, "--size"sv, "-o"sv, "--owner"sv,
                                   "--changed-within"sv, "--changed-before"sv, "--newer"sv, "--older"sv};

bool in(std::string_view word, const auto& list) { return std::find(list.begin(), list.end(), word) != list.end(); }

// A pattern that every name matches.
bool matches_all(std::string_view pattern) {
  // Compared as whole patterns: "*.log" is not among these, so it counts as narrowing.
  return pattern.empty() || pattern == "."sv || pattern == "^"sv || pattern == ".*"sv || pattern == "*"sv ||
         pattern == "$"sv;
}

}  // namespace

bool fd_removes_broadly(const normalize::Cmd& cmd) {
  if (cmd.program != "fd" && cmd.program != "fdfind") return false;
  std::vector<std::string_view> positional;
  bool narrowed = false;
  bool removes = false;
  bool glob = false;
  std::vector<std::string_view> paths;
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    if (a == "-x"sv || a == "-X"sv || a == "--exec"sv || a == "--exec-batch"sv) {
      if (k + 1 < cmd.args.size()) {
        const std::string_view program = cmd.args[k + 1];
        // For a bare name rfind gives npos, and npos + 1 wraps to 0, so "rm" stays whole while
        // "/bin/rm" becomes "rm".
        const std::string_view base = program.substr(program.rfind('/') + 1);
        removes = removes || base == "rm"sv || base == "unlink"sv || base == "shred"sv;
      }
      // The command runs to a ";" word or the end.
      while (k + 1 < cmd.args.size() && cmd.args[k + 1] != ";") ++k;
      // k now stands on the last word of the command, so rm's own "-rf" is not read as an option
      // of fd.
      continue;
    }
    if (a == "-g"sv || a == "--glob"sv) {
      glob = true;
    } else if (in(a, kValued)) {
      narrowed = narrowed || in(a, kNarrowing);
      if (a == "--search-path"sv && k + 1 < cmd.args.size()) paths.push_back(cmd.args[k + 1]);
      // Steps over the value, or the 3 of "-d 3" would be taken for the pattern.
      ++k;
    } else if (a.starts_with("--") && a.find('=') != std::string_view::npos) {
      const std::string_view name = a.substr(0, a.find('='));
      narrowed = narrowed || in(name, kNarrowing);
      if (name == "--search-path"sv) paths.push_back(a.substr(a.find('=') + 1));
    } else if (!a.starts_with('-') || a.size() == 1) {
      positional.push_back(a);
    }
  }
  if (!removes) return false;
  if (!positional.empty()) {
    // In "fd . /tmp /var" the pattern is "." and the other two are search paths.
    const std::string_view pattern = positional.front();
    narrowed = narrowed || !(matches_all(pattern) || (glob && pattern == "*"sv));
    paths.insert(paths.end(), positional.begin() + 1, positional.end());
  }
  // A critical path outweighs any filter: "-e log . /etc" is narrowed, yet the answer is true if
  // critical_path() accepts "/etc".
  return !narrowed || std::any_of(paths.begin(), paths.end(), [](std::string_view p) { return critical_path(p); });
}

}  // namespace orv_guard::builtin::detail
