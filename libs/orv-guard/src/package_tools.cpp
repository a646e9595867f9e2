/*
 * Scans the words once from left to right and stops at the first operand after a removal option
 * that `core` accepts.
 */
#include "package_tools.hpp"

#include <string>

namespace orv_guard::builtin::detail {

bool dpkg_removes(const normalize::Cmd& cmd, bool (*core)(std::string_view package)) {
  if (cmd.program != "dpkg") return false;
  bool removes = false;
  bool operands = false;
  for (const std::string& a : cmd.args) {
    // After "--" a word with a leading dash is an operand too.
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
