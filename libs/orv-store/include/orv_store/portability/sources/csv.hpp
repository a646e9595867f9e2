// CSV server lists, both ways: one server per row under a header naming the
// columns name, host, port, username, group, environment, tags and notes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orv_store/portability/sources.hpp"

namespace orv_store::portability::sources::csv {

// Never fails: every problem is a warning.
ParsedSource parse(std::string_view text);

// The file's text for `servers`, in order, with their folder paths from
// `folders`. A cell that a spreadsheet would read as a formula is written
// with a leading apostrophe, which `parse` removes again.
std::string export_csv(const std::vector<Json>& folders, const std::vector<Json>& servers);

}  // namespace orv_store::portability::sources::csv
