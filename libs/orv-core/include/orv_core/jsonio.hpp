// The atomic JSON files with plain I/O errors (kind and message) instead of the
// path-carrying foundation error, for the vault and the AI key file.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "orv_core/error.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/json.hpp"

namespace orv_core::jsonio {

enum class Kind { NotFound, InvalidData, Other, Os };

struct IoError {
  Kind kind;
  std::error_code code;  // set for Kind::Os and NotFound
  std::string message;
};

// The document, nothing when the file does not exist. Invalid UTF-8 and bad
// JSON are InvalidData; a leading UTF-8 byte-order mark is skipped.
std::expected<std::optional<Json>, IoError> read_json(const std::filesystem::path& path);

std::expected<void, IoError> write_json(const std::filesystem::path& path, const Json& value,
                                        mode_t mode);

// As above for any value nlohmann can convert.
template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Json>)
std::expected<void, IoError> write_json(const std::filesystem::path& path, const T& value,
                                        mode_t mode);

// An OS error keeps its code and message (the path is dropped); any other
// foundation error becomes Kind::Other with its full display text.
IoError from_error(const error::Error& e);

template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Json>)
std::expected<void, IoError> write_json(const std::filesystem::path& path, const T& value,
                                        mode_t mode) {
  if (auto written = fsjson::write_json_atomic(path, value, mode); !written) {
    return std::unexpected(from_error(written.error()));
  }
  return {};
}

}  // namespace orv_core::jsonio
