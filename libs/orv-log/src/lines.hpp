// Reading day files line by line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/fsjson.hpp"

namespace orv_log::lines {

// The lines of a text split at "\n", a trailing "\r" removed; a final line
// without a line feed counts, an empty tail after the last line feed doesn't.
inline std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// The whole file, or nothing when it can't be read.
inline std::optional<std::string> read(const std::filesystem::path& path) {
  auto bytes = orv_core::fsjson::read_bytes(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace orv_log::lines
