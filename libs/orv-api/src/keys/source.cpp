// Where the keys service gets key text from: a pasted text or a key file of
// at most 1 MiB, read by the key loader's bounded reader.
#include "orv_api/keys.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_ssh/failure.hpp"
#include "orv_ssh/keys.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::keys {
namespace {

using orv_vault::SecretBytes;
using orv_vault::SecretString;

std::string unreadable(const std::filesystem::path& path) {
  return orv_i18n::Msg("be.api.keys.fileUnreadable").arg("path", path).render();
}

// Invalid sequences become U+FFFD; valid text is kept as it is.
SecretString lossy(SecretBytes bytes) {
  // Valid input is handed over whole, so the loop below runs only for text with broken sequences.
  if (orv_core::utf8::is_valid(bytes.view())) return SecretString(std::move(bytes));
  const std::string_view in = bytes.view();
  SecretBytes out;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(in, i, len);
    // A length of 1 marks a broken byte, while a genuine U+FFFD in the input takes three bytes and
    // goes through the other branch unchanged. For example, the bytes 41 FF 42 become 41 EF BF BD
    // 42.
    if (c == 0xFFFD && len == 1) {
      out.append(std::string_view("\xEF\xBF\xBD"));
    } else {
      out.append(in.substr(i, len));
    }
    // The loop ends only if decode_at sets len to at least 1 at each position.
    i += len;
  }
  return SecretString(std::move(out));
}

}  // namespace

std::filesystem::path expand(std::string_view path) {
  return std::filesystem::path(orv_ssh::failure::expand_key_path(path));
}

// Only an oversized file gets its own message; other read problems share the one that names the
// path.
std::expected<SecretString, std::string> read_file(const std::filesystem::path& path) {
  auto bytes = orv_ssh::keys::load::read_key_bytes(path.string());
  if (bytes) return lossy(std::move(*bytes));
  if (bytes.error() == orv_ssh::keys::load::FileProblem::TooLarge) {
    return std::unexpected(orv_i18n::Msg("be.api.keys.fileTooLarge").render());
  }
  return std::unexpected(unreadable(path));
}

// The view points into the string held by the object, so the object must outlive it unchanged. An
// empty string counts as present.
std::optional<std::string_view> opt_str(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return std::string_view(it->get_ref<const std::string&>());
}

// Pasted text wins over a path, even when it is empty, and is taken untrimmed. The second member
// of the result stays empty for pasted text and holds the expanded path for a file.
std::expected<KeyText, Json> read_source(const Json& source) {
  const auto nothing = [] { return fail("invalid", orv_i18n::Msg("be.api.keys.nothingToImport").render()); };
  if (!source.is_object()) return std::unexpected(nothing());
  if (auto text = opt_str(source, "text")) return KeyText{SecretString(*text), std::nullopt};
  const auto path = opt_str(source, "path");
  if (!path) return std::unexpected(nothing());
  const std::string_view trimmed = orv_store::jsx::js_trim(*path);
  if (trimmed.empty()) return std::unexpected(nothing());
  std::filesystem::path expanded = expand(trimmed);
  auto text = read_file(expanded);
  if (!text) return std::unexpected(fail("notFound", std::move(text.error())));
  return KeyText{std::move(*text), std::move(expanded)};
}

}  // namespace orv_api::keys
