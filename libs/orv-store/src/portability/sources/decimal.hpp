// The unsigned decimal numbers of session files: an optional "+" and ASCII
// digits, within 32 bits, 0 included.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orv_store::portability::sources {

inline std::optional<std::uint32_t> decimal_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace orv_store::portability::sources
