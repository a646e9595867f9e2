#include "interpreter_input.hpp"

#include <string_view>

#include "inline_code.hpp"

namespace orv_guard::builtin::detail {

using namespace std::string_view_literals;

bool runs_program_from_input(const normalize::Cmd& cmd) {
  if (cmd.dynamic_program) return false;
  const auto language = orv_guard::detail::language_of(cmd.program);
  if (!language || *language == orv_guard::detail::Language::Awk) return false;
  if (orv_guard::detail::code_at(*language, cmd.args)) return false;
  for (const std::string& a : cmd.args) {
    // A module or a script file is the program, not the input.
    if (a == "-m"sv) return false;
    if (a == "-"sv || a == "/dev/stdin"sv) return true;
    if (!a.starts_with('-')) return false;
  }
  return true;
}

}  // namespace orv_guard::builtin::detail
