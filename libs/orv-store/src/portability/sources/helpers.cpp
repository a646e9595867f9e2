#include <cstdlib>

#include "fileio.hpp"
#include "orv_core/encoding.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources {

namespace {

SourceError file_error(std::string_view key, std::string e) {
  return orv_i18n::Msg(key).arg("e", e).render();
}

}  // namespace

std::expected<std::string, SourceError> read_limited(const std::filesystem::path& path) {
  using fileio::ReadFailure;
  auto bytes = fileio::read_prefix(path, kMaxFileBytes + 1);
  if (!bytes) {
    switch (bytes.error().step) {
      case ReadFailure::Step::Open:
        return std::unexpected(file_error("be.store.import.fileOpenFailed",
                                          orv_i18n::param_text(bytes.error().error)));
      case ReadFailure::Step::NotRegular:
        return std::unexpected(file_error("be.store.import.fileOpenFailed",
                                          orv_i18n::Msg("be.store.import.notRegularFile").render()));
      case ReadFailure::Step::Read:
        return std::unexpected(file_error("be.store.import.fileReadFailed",
                                          orv_i18n::param_text(bytes.error().error)));
    }
  }
  if (bytes->size() > kMaxFileBytes) {
    return std::unexpected(orv_i18n::Msg("be.store.import.fileTooBig").render());
  }
  return std::move(*bytes);
}

std::string decode_text(std::string_view bytes) {
  using orv_core::encoding::decode_all;
  using orv_core::encoding::encoding_for_label;
  if (bytes.starts_with("\xEF\xBB\xBF")) return orv_core::utf8::lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_all(encoding_for_label("utf-16le"), bytes.substr(2));
  if (bytes.starts_with("\xFE\xFF")) return decode_all(encoding_for_label("utf-16be"), bytes.substr(2));
  if (orv_core::utf8::is_valid(bytes)) return std::string(bytes);
  return decode_all(encoding_for_label("euc-kr"), bytes);
}

PortText parse_port(std::string_view text) {
  const std::string_view t = orv_core::utf8::trim_white_space(text);
  if (t.empty()) return {};
  std::string_view digits = t;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return {PortText::Kind::Invalid};
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return {PortText::Kind::Invalid};
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFu) return {PortText::Kind::Invalid};
  }
  if (value == 0 || value > 65535) return {PortText::Kind::Invalid};
  return {PortText::Kind::Port, static_cast<std::uint16_t>(value)};
}

std::string stored_tr(std::string_view key) {
  return orv_i18n::Msg(key).render_in(orv_i18n::stored_language());
}

std::string imported_tag(std::string_view tool) {
  return orv_i18n::Msg("be.store.import.fromTool").arg("tool", tool).render_in(orv_i18n::stored_language());
}

std::string note_with_tag(std::string_view tool, std::string_view key) {
  return imported_tag(tool) + " " + stored_tr(key);
}

std::optional<std::filesystem::path> home_dir() {
  const char* value = std::getenv("HOME");
  if (!value) value = std::getenv("USERPROFILE");
  if (!value || !*value) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace orv_store::portability::sources
