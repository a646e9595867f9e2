// git's aliases given on the line: "git -c alias.NAME=VALUE NAME ..." or a
// "git config alias.NAME VALUE" before "git NAME ...". A call of the alias
// runs the git command its value names, with the call's words after it, so
// an alias to "push --force" is a forced push. (A value beginning with "!"
// is a shell line, read where it is set.)
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "given_texts.hpp"

namespace orv_guard::detail {

// Aliases an earlier command of the line set: name (lowered), value.
using GitAliases = std::vector<std::pair<std::string, std::string>>;

// The alias that "git [options] config [scope] [set] alias.NAME VALUE"
// sets, of git's words after its name; nothing for any other command and
// for a shell alias.
std::optional<std::pair<std::string, std::string>> alias_set(const std::vector<Arg>& args);

// The command line that git's words run when their subcommand is an alias
// of their own -c options or of `defined`: "git", the options before the
// subcommand, the alias's words and the words after it. Nothing when the
// subcommand is no such alias.
std::optional<std::string> alias_run(const std::vector<Arg>& args, const GitAliases& defined);

}  // namespace orv_guard::detail
