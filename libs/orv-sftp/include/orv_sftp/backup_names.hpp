// The name an existing file is moved to before a transfer replaces it, from
// the user's rule ("{name}{ext}_{yyMMdd}" and the like). Only text work: no
// file is touched and no free variant is sought here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orv_sftp::backup {

// A local date and time in whole seconds.
struct Stamp {
  std::int32_t year = 1970;
  std::uint8_t month = 1;   // 1..12
  std::uint8_t day = 1;     // 1..31
  std::uint8_t hour = 0;    // 0..23
  std::uint8_t minute = 0;  // 0..59
  std::uint8_t second = 0;  // 0..59

  // This moment on the computer's local clock (its time zone and DST).
  static Stamp now();
};

// The rule expanded for `name`: {name} and {ext} by split_name, {user}, and
// date items made of yyyy yy MM dd HH mm ss and the separators "-_. ". The
// whole rule is checked before anything is expanded; the result must be a
// usable name other than `name` itself. The failure is a rendered text.
std::expected<std::string, std::string> backup_name(std::string_view rule, std::string_view name,
                                                    const Stamp& stamp, std::string_view user);

}  // namespace orv_sftp::backup
