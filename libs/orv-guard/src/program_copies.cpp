/*
 * Reads one parsed command and works out which single file it puts under which new name. For cp,
 * mv, ln and install the arguments go through operands(), which sorts file names from options and
 * a target folder, and then copy_of(), which builds the new path; dd and cat have forms of their
 * own and skip both. Each way ends in the same test, fixed(), so a name that is empty or holds the
 * indeterminate marker yields nothing.
 */
#include "program_copies.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "orv_guard/tokenize.hpp"

namespace orv_guard::detail {

namespace {

using namespace std::string_view_literals;

bool fixed(std::string_view word) {
  return !word.empty() && word.find(tokenize::kIndeterminate) == std::string_view::npos;
}

// Trailing slashes go first, so "/opt/tool/" gives "tool" and not an empty name; the size test
// keeps a lone "/" from being cut away.
std::string_view last_part(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The operands of cp, mv, ln or install, past the options and the values of
// `valued`; the folder of -t (--target-directory) apart. False for a use
// that makes folders or names no single file.
bool operands(const normalize::Cmd& cmd, std::initializer_list<std::string_view> valued,
              std::vector<std::string_view>& out, std::optional<std::string_view>& folder) {
  bool only_operands = false;
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    // A lone "-" is shorter than two bytes and so counts as an operand; copy_of() then turns it
    // down as a source.
    if (only_operands || a.size() < 2 || a[0] != '-') {
      out.push_back(a);
    } else if (a == "--"sv) {
      only_operands = true;
    } else if (a == "-t"sv || a == "--target-directory"sv) {
      if (k + 1 >= cmd.args.size()) return false;
      folder = cmd.args[++k];
    } else if (a.starts_with("--target-directory=")) {
      // 19 is the length of "--target-directory=".
      folder = a.substr(19);
    } else if (a == "-d"sv || a == "--directory"sv) {
      return false;  // install making folders
    } else if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
      // Steps over the option's value, which would otherwise be counted as a file name.
      ++k;
    }
  }
  return true;
}

std::optional<ProgramCopy> copy_of(const std::vector<std::string_view>& names,
                                   const std::optional<std::string_view>& folder) {
  std::string_view from;
  std::string to;
  if (folder) {
    if (names.size() != 1) return std::nullopt;
    from = names[0];
    // "-t /tmp /bin/rm" gives "/tmp/rm".
    to = std::string(*folder) + "/" + std::string(last_part(from));
  } else {
    if (names.size() != 2) return std::nullopt;
    from = names[0];
    to = names[1];
    if (to.ends_with('/')) to += last_part(from);
  }
  if (!fixed(from) || !fixed(to) || from == "-"sv) return std::nullopt;
  return ProgramCopy{std::move(to), from};
}

}  // namespace

// The result's `from` is a view into the command's own arguments, so the command must outlive it;
// `to` is a copy.
std::optional<ProgramCopy> program_copy(const normalize::Cmd& cmd) {
  if (cmd.dynamic_program) return std::nullopt;
  const std::string_view p = cmd.program;
  std::vector<std::string_view> names;
  std::optional<std::string_view> folder;
  if (p == "cp"sv || p == "mv"sv || p == "ln"sv) {
    if (!operands(cmd, {"-S", "--suffix"}, names, folder)) return std::nullopt;
    return copy_of(names, folder);
  }
  if (p == "install"sv) {
    if (!operands(cmd, {"-m", "--mode", "-o", "--owner", "-g", "--group", "-S", "--suffix"}, names, folder)) {
      return std::nullopt;
    }
    return copy_of(names, folder);
  }
  if (p == "dd"sv) {
    std::string_view in, out;
    for (const std::string& a : cmd.args) {
      if (a.starts_with("if=")) in = std::string_view(a).substr(3);
      if (a.starts_with("of=")) out = std::string_view(a).substr(3);
    }
    // A missing if= or of= leaves its view empty, which fixed() refuses.
    if (!fixed(in) || !fixed(out)) return std::nullopt;
    return ProgramCopy{std::string(out), in};
  }
  if (p == "cat"sv && cmd.args.size() == 1 && cmd.redirects.size() == 1 && cmd.redirects[0].first == ">"sv) {
    const std::string_view from = cmd.args[0];
    const std::string& to = cmd.redirects[0].second;
    if (!fixed(from) || from.starts_with('-') || !fixed(to) || to.starts_with('&')) return std::nullopt;
    return ProgramCopy{to, from};
  }
  return std::nullopt;
}

}  // namespace orv_guard::detail
