// The analysis entry the check uses: its line has been made valid UTF-8
// already, and is not checked again; and the records of the thread's last
// analysis are reused, so a line like one seen before allocates none for its
// records and their lists.
#pragma once

#include <string_view>

#include "orv_guard/normalize.hpp"

namespace orv_guard::normalize::detail {

// analyze() without the UTF-8 check (`text` must be valid), into `out`, which
// is new or recycled: the check's own buffers are recycled when each check
// ends, and emptying them again before the next would walk that code twice
// a line.
void analyze_valid(std::string_view text, Analysis& out);

// `analysis` emptied for the thread's next analysis: its records are kept,
// each as a new one is but with the room of its strings and lists.
void recycle(Analysis& analysis);

}  // namespace orv_guard::normalize::detail
