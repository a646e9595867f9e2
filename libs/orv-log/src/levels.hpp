// Audit levels read back from text.
#pragma once

#include <optional>
#include <string_view>

#include "orv_core/audit.hpp"

namespace orv_log::levels {

// Maps the four lower-case level words to their Level. The match is exact, so "INFO", "warning"
// and empty text give nothing.
inline std::optional<orv_core::audit::Level> parse(std::string_view text) {
  using orv_core::audit::Level;
  if (text == "debug") return Level::Debug;
  if (text == "info") return Level::Info;
  if (text == "warn") return Level::Warn;
  if (text == "error") return Level::Error;
  return std::nullopt;
}

}  // namespace orv_log::levels
