/*
 * Answers whether a command is a rehearsal that changes nothing. changes_nothing picks the tool by
 * its exact name and then looks for that tool's own options, whole words through any_arg and
 * single letters through short_opt. A tool it does not list gives false, so an unknown program
 * counts as one that makes changes.
 */
#include "dry_runs.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;
using namespace std::string_view_literals;

bool any_arg(const Cmd& cmd, std::initializer_list<std::string_view> words) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [&](const std::string& a) {
    return std::find(words.begin(), words.end(), std::string_view(a)) != words.end();
  });
}

// git's subcommand: the first word past git's own options.
std::string_view git_subcommand(const Cmd& cmd) {
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string& a = cmd.args[k];
    // These options take the next word as their value, so in "git -C /repo push" the skip leads to
    // "push" and not "/repo". The joined form "--git-dir=/x" is one word and needs no skip.
    if (a == "-C" || a == "-c" || a == "--git-dir" || a == "--work-tree" || a == "--namespace") {
      ++k;
    } else if (!a.starts_with('-')) {
      return a;
    }
  }
  return {};
}

}  // namespace

bool changes_nothing(const Cmd& cmd) {
  const std::string_view p = cmd.program;
  if (p == "apt" || p == "apt-get" || p == "aptitude") {
    return short_opt(cmd, "s") || any_arg(cmd, {"--simulate", "--dry-run", "--just-print", "--no-act", "--recon"});
  }
  if (p == "dnf" || p == "yum") return any_arg(cmd, {"--assumeno"});
  if (p == "zypper") return any_arg(cmd, {"--dry-run", "-D"});
  if (p == "rpm") return any_arg(cmd, {"--test"});
  if (p == "dpkg") return any_arg(cmd, {"--no-act", "--dry-run", "--simulate"});
  if (p == "rsync") return short_opt(cmd, "n") || any_arg(cmd, {"--dry-run"});
  if (p == "git") {
    const std::string_view sub = git_subcommand(cmd);
    // Limited to these two because -n means other things elsewhere: for git commit it skips hooks
    // and still commits.
    return (sub == "push"sv || sub == "clean"sv) && (short_opt(cmd, "n") || any_arg(cmd, {"--dry-run"}));
  }
  if (p == "ufw") return any_arg(cmd, {"--dry-run"});
  // File system makers told only to show what they would make.
  if (p == "mke2fs" || p == "mkfs.ext2" || p == "mkfs.ext3" || p == "mkfs.ext4" || p == "mkntfs" || p == "mkfs.ntfs" ||
      p == "wipefs") {
    return short_opt(cmd, "n") || any_arg(cmd, {"--no-act", "--no-action"});
  }
  // The letter is a capital here; mkfs.xfs uses the small -n for its naming options.
  if (p == "mkfs.xfs") return short_opt(cmd, "N");
  if (p == "nft") return any_arg(cmd, {"-c", "--check"});
  return false;
}

}  // namespace orv_guard::builtin::detail
