#include "package_tools.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "orv_guard/builtin.hpp"

namespace orv_guard::builtin::detail {

namespace {

using normalize::Cmd;

bool any_arg(const Cmd& cmd, std::initializer_list<std::string_view> words) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [&](const std::string& a) {
    return std::find(words.begin(), words.end(), std::string_view(a)) != words.end();
  });
}

}  // namespace

bool package_simulated(const Cmd& cmd) {
  const std::string_view p = cmd.program;
  if (p == "apt" || p == "apt-get" || p == "aptitude") {
    return short_opt(cmd, "s") || any_arg(cmd, {"--simulate", "--dry-run", "--just-print", "--no-act", "--recon"});
  }
  if (p == "dnf" || p == "yum") return any_arg(cmd, {"--assumeno"});
  if (p == "zypper") return any_arg(cmd, {"--dry-run", "-D"});
  if (p == "rpm") return any_arg(cmd, {"--test"});
  if (p == "dpkg") return any_arg(cmd, {"--no-act", "--dry-run", "--simulate"});
  return false;
}

bool dpkg_removes(const Cmd& cmd, bool (*core)(std::string_view package)) {
  if (cmd.program != "dpkg") return false;
  bool removes = false;
  bool operands = false;
  for (const std::string& a : cmd.args) {
    if (!operands && a == "--") {
      operands = true;
    } else if (!operands && (a == "-r" || a == "-P" || a == "--remove" || a == "--purge")) {
      removes = true;
    } else if ((operands || !a.starts_with('-')) && removes && core(a)) {
      return true;
    }
  }
  return false;
}

}  // namespace orv_guard::builtin::detail
