// Mending a recording that a killed program left with half an event line at
// its end: other players refuse such a file, and nothing else would repair it.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace orv_rec::mend {

// When the file ends in half a line after at least one whole line, cuts it
// back to its last whole line and adds the cut marker, timed as that line's
// event. The last-write time stays: readers take it as the recording's end.
// Every step leaves a file of whole lines, so a program killed again while
// mending still leaves one that plays. A file with no whole line at all is
// left as it is. Returns whether the file was changed.
// Only for files no recording of this program is writing.
std::expected<bool, std::error_code> half_line_end(const std::filesystem::path& path);

}  // namespace orv_rec::mend
