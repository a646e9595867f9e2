// Names of recording files (date_time_name_suffix.cast), the safe-name rule
// shared with text logs, and cutting and ordering text by UTF-16 code units.
// Pure apart from random_hex8; safe to call from any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv_rec::names {

// NFC, runs of anything but letters, numbers, "_" and "-" as one "_", no "_"
// at either end, at most 40 UTF-16 units; "server" when nothing is left.
std::string safe_name(std::string_view raw);

// "%Y-%m-%d_%H%M%S_<safe name>_<suffix>.cast" in local time; the instant is cut
// to whole seconds toward the past.
std::string cast_file_name(std::int64_t start_ms, std::string_view name, std::string_view suffix);

// Eight lowercase hexadecimal digits from the system random generator.
std::string random_hex8();

// Whether `name` is a recording file name: nothing but the file name, so that
// joining it to the folder names a file directly inside it.
bool is_cast_file_name(std::string_view name);

// The longest prefix (suffix) of at most `limit` UTF-16 units; never splits a
// character. Views into `text`.
std::string_view take_utf16(std::string_view text, std::size_t limit);
std::string_view tail_utf16(std::string_view text, std::size_t limit);

// The length of `text` in UTF-16 code units.
std::size_t utf16_len(std::string_view text);

}  // namespace orv_rec::names

namespace orv_rec::recorder {

// Order of the texts as sequences of UTF-16 code units (as the front end
// compares strings).
std::strong_ordering utf16_cmp(std::string_view a, std::string_view b);

}  // namespace orv_rec::recorder
