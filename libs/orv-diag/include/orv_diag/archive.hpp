// Zip archives built whole in memory: every entry compressed with Deflate at
// level 6, its name marked as UTF-8, no folder entries. The diagnostics bundle
// and the batch result exports both write through it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "orv_diag/export.hpp"

namespace orv_diag::archive {

using Error = export_::Error;

// An entry's date and time in the zip format's local DOS form.
struct Stamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// 1980-01-01 00:00:00, the earliest moment an entry can carry.
inline constexpr Stamp kEarliest{0, (1U << 5) | 1U};

struct Member {
  std::string_view name;
  std::string_view content;
  Stamp stamp;
};

// The archive's bytes, entries in the given order; a codec failure is an
// io_error with the codec's message.
std::expected<std::string, Error> build_archive(const std::vector<Member>& members);

}  // namespace orv_diag::archive
