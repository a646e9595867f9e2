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
  if (p == "wipe"sv || p == "srm"sv || p == "nwipe"sv) return true;
  return p == "scrub"sv && !fills_free_space(cmd);
}

}  // namespace orv_guard::builtin::detail
