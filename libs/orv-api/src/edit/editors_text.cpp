/*
 * Character classes, lower-casing, file checks and desktop entry lookup for the editor modules.
 * The desktop part builds up in layers: is_desktop_id vets a name, find_desktop_entry tries it in
 * each desktop folder through read_desktop_entry, and desktop_value picks a key out of the text
 * read. Failures come back as false or an empty optional, so callers can move on to the next
 * candidate.
 */
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <fstream>
#include <system_error>

#include "edit/editors_inner.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::editors::inner {

bool is_alnum(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto cat = u_charType(cp);
  // Covers numbers beyond the decimal digits, so "½" and "²" count while "_" does not.
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

std::string lower(std::string_view text) {
  const std::string valid = orv_core::utf8::lossy(text);
  std::string out;
  // The root locale keeps the result independent of the user's language: "I" becomes "i" even on a
  // Turkish system. The byte length can change, so offsets into the result don't fit the input.
  icu::UnicodeString::fromUTF8(valid).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool is_file(const std::filesystem::path& p) {
  struct stat st{};
  // Anything that exists and isn't a folder passes, devices and pipes included; read_desktop_entry
  // is stricter.
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_folder(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> read_desktop_entry(const std::filesystem::path& file) {
  std::error_code ec;
  // Tested before opening, since opening a pipe with no writer would block.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxDesktopEntry) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit, so a file that is too long fills the buffer and shows itself by
  // its count.
  std::string text(kMaxDesktopEntry + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The file may have grown since its size was read.
  if (text.size() > kMaxDesktopEntry || !orv_core::utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::optional<std::string> desktop_value(std::string_view entry, std::string_view key) {
  bool in_group = false;
  std::size_t pos = 0;
  while (pos <= entry.size()) {
    std::size_t end = entry.find('\n', pos);
    if (end == std::string_view::npos) end = entry.size();
    std::string_view line = entry.substr(pos, end - pos);
    // Advanced before the "continue" statements below, so a skipped line can't be read again.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = orv_core::utf8::trim_white_space(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group || !line.starts_with(key)) continue;
    std::string_view rest = line.substr(key.size());
    // "Key=value", with blanks allowed around "=".
    rest = orv_core::utf8::trim_white_space(rest);
    // Rejects longer keys with the same start: for "Name", the line "Name[de]=x" leaves "[de]=x"
    // and is skipped. "Terminal = true" gives "true", and "Terminal=" gives an empty string, not
    // nothing.
    if (rest.empty() || rest.front() != '=') continue;
    return std::string(orv_core::utf8::trim_white_space(rest.substr(1)));
  }
  return std::nullopt;
}

bool is_desktop_id(std::string_view program) {
  // The suffix alone has 8 bytes, so at least one must precede it. Without a slash the name stays
  // directly inside the folder it is joined to; an absolute one would replace that folder.
  return program.size() > 8 && program.ends_with(".desktop") && program.find('/') == std::string_view::npos &&
         program.find('\0') == std::string_view::npos;
}

std::optional<std::filesystem::path> find_desktop_entry(std::string_view name, const DetectEnv& env) {
  if (!is_desktop_id(name)) return std::nullopt;
  for (const auto& dir : desktop_dirs(env)) {
    auto file = dir / std::string(name);
    // Folder order is priority, but an entry that is too large or not UTF-8 is skipped in favour
    // of a later folder's.
    if (read_desktop_entry(file)) return file;
  }
  return std::nullopt;
}

}  // namespace orv_api::editors::inner
