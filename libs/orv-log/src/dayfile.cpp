/*
 * Converts between points in time, local calendar days and the names of the day files, and lists
 * the day files of a directory. The checks of day texts and file names and the day arithmetic rest
 * on one strict parser, parse. local_day and rfc3339_local share a per-thread cache of the last
 * converted second. Days are handled as fixed-width "YYYY-MM-DD" texts, whose text order is also
 * their date order.
 */
#include "orv_log/dayfile.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

namespace orv_log::dayfile {
namespace {

constexpr std::string_view kPrefix = "audit-";
constexpr std::string_view kSuffix = ".jsonl";

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks the shape first and the calendar last: "2023-02-29" has the right shape but is refused by
// ok().
std::optional<std::chrono::year_month_day> parse(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (!digits(text.substr(0, 4)) || !digits(text.substr(5, 2)) || !digits(text.substr(8, 2))) {
    return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)},
                                  std::chrono::month{static_cast<unsigned>(num(5, 2))},
                                  std::chrono::day{static_cast<unsigned>(num(8, 2))}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// The local day of t's second and its RFC 3339 texts before and after the
// milliseconds. The writer stamps many lines within one second, so each
// thread keeps the last second it converted (a change of the time zone
// through tzset shows from the next second on).
struct LocalSecond {
  std::time_t secs = 0;
  bool set = false;
  std::string day;   // "YYYY-MM-DD"
  std::string head;  // "YYYY-MM-DDTHH:MM:SS"
  std::string tail;  // "+HH:MM"
};

// The reference points at the thread's single cache entry, which the next call on that thread may
// overwrite, so callers copy what they need.
const LocalSecond& local_second(Clock::time_point t) {
  thread_local LocalSecond last;
  std::time_t secs = Clock::to_time_t(t);
  // to_time_t truncates toward zero; keep the calendar second below t.
  if (Clock::from_time_t(secs) > t) --secs;
  // `set` is needed because second 0 is a real time: without it a first call for the epoch would
  // return empty texts.
  if (!last.set || last.secs != secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    // The offset is in minutes east of UTC. The sign is taken off before splitting: -12600 seconds
    // give -210 minutes, then '-' and 210, written "-03:30".
    long off = tm.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    last.day = fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    last.head = fmt::format("{}T{:02}:{:02}:{:02}", last.day, tm.tm_hour, tm.tm_min, tm.tm_sec);
    last.tail = fmt::format("{}{:02}:{:02}", sign, off / 60, off % 60);
    last.secs = secs;
    last.set = true;
  }
  return last;
}

}  // namespace

std::string file_name(std::string_view day) { return fmt::format("{}{}{}", kPrefix, day, kSuffix); }

std::optional<std::string> day_of(std::string_view name) {
  // The exact length keeps names like "audit-2024-03-05-old.jsonl" out and makes the 10-character
  // cut below valid.
  if (name.size() != kPrefix.size() + 10 + kSuffix.size()) return std::nullopt;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::string_view day = name.substr(kPrefix.size(), 10);
  if (!is_day(day)) return std::nullopt;
  return std::string(day);
}

bool is_day(std::string_view text) { return parse(text).has_value(); }

std::string local_day(Clock::time_point t) { return local_second(t).day; }

std::string rfc3339_local(Clock::time_point t) {
  const LocalSecond& second = local_second(t);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  // Before the epoch the remainder is negative: -250 ms becomes 750, which fits the second below
  // that local_second picked.
  if (ms < 0) ms += 1000;
  std::string out;
  out.reserve(second.head.size() + 4 + second.tail.size());
  out += second.head;
  out.push_back('.');
  // The three digits are written one by one with leading zeros, 47 ms giving "047".
  out.push_back(static_cast<char>('0' + ms / 100));
  out.push_back(static_cast<char>('0' + ms / 10 % 10));
  out.push_back(static_cast<char>('0' + ms % 10));
  out += second.tail;
  return out;
}

std::string days_before(std::string_view day, unsigned days) {
  auto ymd = parse(day);
  // A text that is not a day comes back unchanged.
  if (!ymd) return std::string(day);
  // Counting in sys_days carries over month and year ends: one day before "2024-03-01" is
  // "2024-02-29".
  std::chrono::year_month_day back{std::chrono::sys_days{*ymd} - std::chrono::days{days}};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(back.year()),
                     static_cast<unsigned>(back.month()), static_cast<unsigned>(back.day()));
}

std::vector<DayFile> list(const std::filesystem::path& dir, std::optional<std::string_view> from,
                          std::optional<std::string_view> to) {
  std::vector<DayFile> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A directory that cannot be opened gives an empty list, and an error while stepping through it
  // keeps the days found so far.
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto day = day_of(it->path().filename().string());
    if (!day) continue;
    // Both bounds are inclusive, and a plain text comparison is enough for fixed-width days.
    if (from && *day < *from) continue;
    if (to && *day > *to) continue;
    // A separate error code, so that an entry whose type cannot be read is skipped without ending
    // the listing.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    out.push_back({std::move(*day), it->path()});
  }
  // Directory iteration has no defined order, so oldest first has to be made here.
  std::sort(out.begin(), out.end(), [](const DayFile& a, const DayFile& b) { return a.day < b.day; });
  return out;
}

}  // namespace orv_log::dayfile
