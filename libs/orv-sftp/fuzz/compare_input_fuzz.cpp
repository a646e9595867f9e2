// Compare options and names from outside: option normalising never fails and
// keeps its ranges, name orders are antisymmetric, and globs always finish.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_sftp/compare/core.hpp"
#include "orv_sftp/compare/merge.hpp"
#include "orv_sftp/compare/order.hpp"

namespace {

namespace cmp = orv_sftp::compare;

void check_options(std::string_view text) {
  const auto parsed = orv_core::json::parse(text);
  if (!parsed) return;
  const cmp::CompareOptions opt = cmp::normalize_options(*parsed);
  if (!(opt.mtime_tolerance_sec >= 0 && opt.mtime_tolerance_sec <= cmp::kMaxToleranceSec)) std::abort();
  if (opt.max_entries < 1 || opt.max_entries > cmp::kMaxMaxEntries) std::abort();
  if (opt.ignore.size() > cmp::kMaxIgnorePatterns) std::abort();
  for (const auto& pattern : opt.ignore)
    if (pattern.empty() || cmp::js_trim(pattern) != pattern) std::abort();
  (void)cmp::to_json(opt).dump();
}

void check_names(std::string_view a, std::string_view b) {
  const auto ab = cmp::cmp_name(a, b);
  const auto ba = cmp::cmp_name(b, a);
  if ((ab < 0) != (ba > 0) || ((ab == 0) != (a == b))) std::abort();
  if (cmp::cmp_name(a, a) != 0 || cmp::compare_rel_path(a, a) != 0) std::abort();
  if ((cmp::locale_compare(a, b) < 0) != (cmp::locale_compare(b, a) > 0)) std::abort();
  (void)cmp::glob_match(a, b);
}

}  // namespace

// First byte: 0 options JSON, else two names split at the first NUL.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_options(rest);
  } else {
    const std::size_t cut = rest.find('\0');
    check_names(rest.substr(0, cut), cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1));
  }
  return 0;
}
