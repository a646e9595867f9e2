/*
 * Reads and writes whole JSON files and turns failures into an IoError whose Kind callers can
 * branch on. Reading goes from raw bytes through a UTF-8 check and the removal of a byte order
 * mark to the parser; writing is one call to the atomic writer in fsjson.
 */
#include "orv_core/jsonio.hpp"

#include <variant>

#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"

namespace orv_core::jsonio {

IoError from_error(const error::Error& e) {
  if (const auto* io = std::get_if<error::Io>(&e.variant())) {
    const auto kind = io->code == std::errc::no_such_file_or_directory ? Kind::NotFound : Kind::Os;
    return {kind, io->code, io->code.message()};
  }
  return {Kind::Other, {}, e.display()};
}

std::expected<std::optional<Json>, IoError> read_json(const std::filesystem::path& path) {
  auto bytes = fsjson::read_bytes(path);
  if (!bytes) {
    // A missing file is a success without a value, so callers can tell it from an unreadable or
    // malformed one.
    if (bytes.error().is_not_found()) return std::nullopt;
    return std::unexpected(from_error(bytes.error()));
  }
  std::string_view text = *bytes;
  if (!utf8::is_valid(text)) {
    return std::unexpected(IoError{Kind::InvalidData, {}, "stream did not contain valid UTF-8"});
  }
  // A file that holds just the three mark bytes reaches the parser as empty text.
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto value = json::parse(text);
  if (!value) return std::unexpected(IoError{Kind::InvalidData, {}, std::move(value.error().message)});
  return std::optional<Json>(std::move(*value));
}

std::expected<void, IoError> write_json(const std::filesystem::path& path, const Json& value,
                                        mode_t mode) {
  if (auto written = fsjson::write_json_atomic(path, value, mode); !written) {
    return std::unexpected(from_error(written.error()));
  }
  return {};
}

}  // namespace orv_core::jsonio
