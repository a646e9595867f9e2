#include "git_work.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;

// git's words after its own options ("-C dir", "-c name=value", "--git-dir=..."):
// the subcommand and what follows it.
std::vector<std::string_view> after_git_options(const Cmd& cmd) {
  std::vector<std::string_view> out;
  std::size_t k = 0;
  for (; k < cmd.args.size(); ++k) {
    const std::string& a = cmd.args[k];
    if (a == "-C" || a == "-c" || a == "--git-dir" || a == "--work-tree" || a == "--namespace") {
      ++k;
    } else if (!a.starts_with('-')) {
      break;
    }
  }
  for (; k < cmd.args.size(); ++k) out.emplace_back(cmd.args[k]);
  return out;
}

// A stash subcommand that stores the working changes: "git stash" alone,
// "push" or "save", or options only (as "git stash -u").
bool stashes(const std::vector<std::string_view>& w) {
  if (w.size() < 2) return true;
  return w[1] == "push"sv || w[1] == "save"sv || w[1].starts_with('-');
}

// "drop" of the newest entry, which the stash just made is, or "clear".
bool drops_newest(const std::vector<std::string_view>& w) {
  if (w.size() < 2) return false;
  if (w[1] == "clear"sv) return true;
  if (w[1] != "drop"sv) return false;
  for (std::size_t k = 2; k < w.size(); ++k) {
    if (w[k].starts_with('-')) continue;
    return w[k] == "stash@{0}"sv || w[k] == "0"sv;
  }
  return true;
}

}  // namespace

bool git_reset_hard(const Cmd& cmd) {
  if (cmd.program != "git") return false;
  const std::vector<std::string_view> w = after_git_options(cmd);
  if (w.empty() || w[0] != "reset"sv) return false;
  return std::any_of(w.begin() + 1, w.end(), [](std::string_view a) {
    return a.size() >= 4 && a.size() <= 6 && "--hard"sv.starts_with(a);
  });
}

bool git_restores_both(const Cmd& cmd) {
  if (cmd.program != "git") return false;
  const std::vector<std::string_view> w = after_git_options(cmd);
  if (w.empty() || w[0] != "restore"sv) return false;
  bool staged = false;
  bool worktree = false;
  for (std::size_t k = 1; k < w.size() && w[k] != "--"sv; ++k) {
    const std::string_view a = w[k];
    staged = staged || a == "--staged"sv;
    worktree = worktree || a == "--worktree"sv;
    if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
      // A cluster of short options; -s takes the rest as its source.
      for (const char c : a.substr(1, a.substr(1).find('s'))) {
        staged = staged || c == 'S';
        worktree = worktree || c == 'W';
      }
    }
  }
  return staged && worktree;
}

bool git_overwrites_tree(const Cmd& cmd) {
  if (cmd.program != "git") return false;
  const std::vector<std::string_view> w = after_git_options(cmd);
  if (w.empty()) return false;
  // Options, paths (after "--" or after the first word that is none), and
  // whether a path names the whole tree.
  bool reset = false, update = false, force = false, all = false, paths = false, whole = false;
  bool dashes = false;
  std::size_t words = 0;
  for (std::size_t k = 1; k < w.size(); ++k) {
    const std::string_view a = w[k];
    if (!dashes && a == "--"sv) {
      dashes = true;
      continue;
    }
    if (!dashes && a.size() > 1 && a[0] == '-') {
      reset = reset || a == "--reset"sv;
      force = force || a == "--force"sv;
      all = all || a == "--all"sv;
      if (a[1] != '-') {
        update = update || a.find('u') != std::string_view::npos;
        force = force || a.find('f') != std::string_view::npos;
        all = all || a.find('a') != std::string_view::npos;
      }
      // checkout's options that take a value: the branch it makes.
      if ((a == "-b"sv || a == "-B"sv || a == "--orphan"sv) && k + 1 < w.size()) ++k;
      continue;
    }
    ++words;
    if (dashes || words > 1 || w[0] == "checkout-index"sv || w[0] == "restore"sv) {
      paths = true;
      whole = whole || a == "."sv || a == "./"sv || a == ":/"sv || a == ":/."sv || a == "*"sv || a == ":(top)"sv;
    }
  }
  if (w[0] == "read-tree"sv) return reset && update;
  if (w[0] == "checkout-index"sv) return force && (all || whole);
  if (w[0] == "checkout"sv) {
    if (std::any_of(w.begin() + 1, w.end(), [](std::string_view a) { return a == "-p"sv || a == "--patch"sv; })) {
      return false;
    }
    return (force && !paths && words <= 1) || whole;
  }
  return w[0] == "restore"sv && whole &&
         std::none_of(w.begin() + 1, w.end(), [](std::string_view a) { return a == "-p"sv || a == "--patch"sv; }) &&
         (std::none_of(w.begin() + 1, w.end(), [](std::string_view a) { return a == "--staged"sv || a == "-S"sv; }) ||
          std::any_of(w.begin() + 1, w.end(), [](std::string_view a) { return a == "--worktree"sv || a == "-W"sv; }));
}

std::optional<std::string> git_discards_work(const In& input) {
  bool stashed = false;
  for (const Cmd& c : input.analysis.cmds) {
    if (c.program != "git" || c.dynamic_program || info_only(c)) continue;
    if (git_reset_hard(c) || git_restores_both(c) || git_overwrites_tree(c)) return show(c);
    const std::vector<std::string_view> w = after_git_options(c);
    if (w.empty() || w[0] != "stash"sv) continue;
    if (stashes(w)) {
      stashed = true;
    } else if (stashed && drops_newest(w)) {
      return show(c);
    }
  }
  return std::nullopt;
}

}  // namespace orv_guard::builtin::detail
