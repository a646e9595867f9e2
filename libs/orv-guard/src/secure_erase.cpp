#include "secure_erase.hpp"

#include <algorithm>

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;

// scrub's -X, alone, in a cluster of short options, or written long.
bool fills_free_space(const normalize::Cmd& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const std::string& a) {
    if (a == "--freespace"sv || a.starts_with("--freespace=")) return true;
    return a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('X') != std::string::npos;
  });
}

}  // namespace

bool secure_erases(const normalize::Cmd& cmd) {
  const std::string_view p = cmd.program;
  if (p == "nwipe"sv) return true;  // with no disk named, the ones picked in its screen
  // Given nothing to erase, the others print their usage; a script of the
  // same name (a cleanup script called wipe) is judged by what it is given.
  const bool given = std::any_of(cmd.args.begin(), cmd.args.end(),
                                 [](const std::string& a) { return a.empty() || a[0] != '-'; });
  if (p == "wipe"sv || p == "srm"sv) return given;
  return p == "scrub"sv && given && !fills_free_space(cmd);
}

}  // namespace orv_guard::builtin::detail
