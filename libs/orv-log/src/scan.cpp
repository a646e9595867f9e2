/*
 * Walks the day files of a range and hands each matching event to a callback, in either direction.
 * Both public walks share one routine that reads a whole file, splits it into lines, filters them
 * on the text and parses what is left. A false from the callback ends the walk, later files
 * included.
 */
#include "scan.hpp"

#include <algorithm>

#include "orv_log/dayfile.hpp"
#include "lines.hpp"

namespace orv_log::scan {
namespace {

// Changes A to Z alone, whatever the locale, so the bytes of UTF-8 letters stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void walk(const std::filesystem::path& dir, const std::optional<std::string>& from,
          const std::optional<std::string>& to, bool newest,
          const std::function<bool(const orv_core::Json&, std::string_view)>& fn, std::string_view text) {
  auto files = dayfile::list(dir, from ? std::optional<std::string_view>(*from) : std::nullopt,
                             to ? std::optional<std::string_view>(*to) : std::nullopt);
  auto visit = [&](const dayfile::DayFile& f) {
    auto content = lines::read(f.path);
    // True means "go on": an unreadable file is passed over and the walk continues with the next.
    if (!content) return true;
    auto all = lines::split(*content);
    auto one = [&](std::string_view line) {
      if (!contains_ci(line, text)) return true;
      auto event = orv_core::json::parse(line);
      if (!event || !event->is_object()) return true;
      // The line is a view into this file's content, so a callback that keeps it must copy it.
      return fn(*event, line);
    };
    if (newest) {
      for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!one(*it)) return false;
      }
    } else {
      for (auto line : all) {
        if (!one(line)) return false;
      }
    }
    return true;
  };
  if (newest) {
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
      if (!visit(*it)) return;
    }
  } else {
    for (const auto& f : files) {
      if (!visit(f)) return;
    }
  }
}

}  // namespace

bool contains_ci(std::string_view hay, std::string_view needle) {
  // The default text is empty and so lets every line through.
  if (needle.empty()) return true;
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                        [](char a, char b) { return lower(a) == lower(b); });
  return it != hay.end();
}

void newest_first(const std::filesystem::path& dir, const std::optional<std::string>& from,
                  const std::optional<std::string>& to,
                  const std::function<bool(const orv_core::Json&, std::string_view)>& fn, std::string_view text) {
  walk(dir, from, to, true, fn, text);
}

void oldest_first(const std::filesystem::path& dir, const std::optional<std::string>& from,
                  const std::optional<std::string>& to,
                  const std::function<bool(const orv_core::Json&, std::string_view)>& fn, std::string_view text) {
  walk(dir, from, to, false, fn, text);
}

}  // namespace orv_log::scan
