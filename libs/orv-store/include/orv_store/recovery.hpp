// A data file that did not read whole when the program started. The start
// goes on with what could be kept; the damaged bytes are kept beside the file
// under a dated name, and the file itself stays as it is until a save
// replaces it.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "orv_core/json.hpp"
#include "orv_core/json_salvage.hpp"
#include "orv_store/error.hpp"

namespace orv_store::recovery {

using orv_core::Json;

struct Recovered {
  std::filesystem::path file;
  std::filesystem::path kept_as;  // the dated copy; empty when none could be made
  std::string copy_error;         // why not, then
  std::string reason;             // why the file did not read
  std::size_t kept = 0;           // records kept
  std::size_t lost = 0;           // records left out
  bool cut = false;               // the file broke off: what followed is lost, uncounted
  bool replaced = false;          // invalid characters were replaced in what was kept

  // {"file", "keptAs", "reason", "kept", "lost", "cut", "replaced"}, paths as
  // text; "keptAs" is null and "copyError" added when no copy was made.
  Json to_json() const;
};

// Whether a load failed on the file's content (not JSON, the wrong shape)
// rather than on reading it.
bool is_damage(const error::Error& e);

// "<stem>.damaged-<YYYYMMDD-HHMMSS><extension>" beside the file, in UTC.
std::filesystem::path dated_name(const std::filesystem::path& file, std::chrono::system_clock::time_point at);

// Keeps `bytes` beside `file` under the dated name, owner-only, never over an
// existing file. An earlier copy with the same bytes is reused, so that
// starts without a save in between keep one copy.
std::expected<std::filesystem::path, error::Error> keep_aside(const std::filesystem::path& file,
                                                             std::string_view bytes,
                                                             std::chrono::system_clock::time_point now);

// A report for `file`, whose load failed with `reason`: its bytes are kept
// aside now, and the salvage's flags are taken over. The counts are the
// store's to fill.
Recovered begin(const std::filesystem::path& file, std::string_view bytes, const error::Error& reason,
                const orv_core::json_salvage::Salvage& salvage);

}  // namespace orv_store::recovery
