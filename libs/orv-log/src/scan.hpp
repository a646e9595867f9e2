// Walking the written events of a date range.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"

namespace orv_log::scan {

// Calls `fn` (event, line) for every line that is a JSON object, newest day
// and line first, until it returns false. Unreadable files and lines are
// skipped, and so, before any parsing, are lines that don't contain `text`
// (ASCII case ignored).
void newest_first(const std::filesystem::path& dir, const std::optional<std::string>& from,
                  const std::optional<std::string>& to,
                  const std::function<bool(const orv_core::Json&, std::string_view)>& fn,
                  std::string_view text = {});

// The same, oldest first.
void oldest_first(const std::filesystem::path& dir, const std::optional<std::string>& from,
                  const std::optional<std::string>& to,
                  const std::function<bool(const orv_core::Json&, std::string_view)>& fn,
                  std::string_view text = {});

// Whether `hay` contains `needle`, ASCII letter case ignored.
bool contains_ci(std::string_view hay, std::string_view needle);

}  // namespace orv_log::scan
