/*
 * Deletes the day files dated before a cut-off and counts those really removed.
 */
#include "orv_log/retention.hpp"

#include <string>

#include "orv_log/dayfile.hpp"

namespace orv_log::retention {

std::size_t prune(const std::filesystem::path& dir, std::uint32_t days, std::string_view today) {
  if (days == 0 || !dayfile::is_day(today)) return 0;
  std::string cutoff = dayfile::days_before(today, days);
  std::size_t removed = 0;
  for (const auto& f : dayfile::list(dir)) {
    // Days compare as text, and stopping here relies on the list being oldest first.
    if (f.day >= cutoff) break;
    std::error_code ec;
    if (std::filesystem::remove(f.path, ec)) ++removed;
  }
  return removed;
}

}  // namespace orv_log::retention
