/*
 * Finds names that Windows would refuse and turns drive paths as typed into the slash-led form
 * used here. windows_path_problem looks only at paths such as /C:/dir and passes each segment to
 * windows_name_problem; other paths get no objection. A returned string is the message to show,
 * and nullopt means no problem was found.
 */
#include "orv_sftp/windows_names.hpp"

#include <array>

#include "orv_i18n/message.hpp"

namespace orv_sftp::names {

namespace {

constexpr std::string_view kRefused = "<>:|?*\\\"";

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Only the part before the first dot counts, in either case and without trailing blanks: "nul
// .tar.gz" gives NUL and is reserved, while "COM10" has five characters and is not.
bool reserved_stem(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && ascii_space(stem.back())) stem.remove_suffix(1);
  std::string up;
  for (const char c : stem) up += upper(c);
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' &&
         up[3] <= '9';
}

// `/` then a letter and `:`, ending there or going on with a separator.
bool is_drive_path(std::string_view path) {
  return path.size() >= 3 && path[0] == '/' && ascii_letter(path[1]) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/' || path[3] == '\\');
}

}  // namespace

std::optional<std::string> windows_name_problem(std::string_view name) {
  for (const char c : name) {
    // Plain char may be signed; without the cast, bytes of non-ASCII UTF-8 text could compare
    // below 0x20 and be refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || kRefused.find(c) != std::string_view::npos) {
      const std::string shown = byte < 0x20 ? orv_i18n::Msg("be.sftp.windows.controlChar").render()
                                            : "'" + std::string(1, c) + "'";
      return orv_i18n::Msg("be.sftp.windows.badChar").arg("shown", shown).arg("name", name).render();
    }
  }
  if (!name.empty() && (name.back() == '.' || name.back() == ' '))
    return orv_i18n::Msg("be.sftp.windows.badEnd").arg("name", name).render();
  if (reserved_stem(name)) return orv_i18n::Msg("be.sftp.windows.reserved").arg("name", name).render();
  return std::nullopt;
}

std::optional<std::string> windows_path_problem(std::string_view path) {
  if (!is_drive_path(path)) return std::nullopt;
  std::string_view rest = path.substr(3);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    // "." and ".." would fail the trailing dot rule, and the slash after the drive yields an empty
    // first segment.
    if (!seg.empty() && seg != "." && seg != "..") {
      if (auto problem = windows_name_problem(seg)) return problem;
    }
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
}

std::optional<std::string> windows_drive_path(std::string_view text) {
  if (text.size() < 2 || !ascii_letter(text[0]) || text[1] != ':') return std::nullopt;
  // "C:dir" is turned down; "C:\dir\x" becomes "/C:/dir/x".
  if (text.size() > 2 && text[2] != '\\' && text[2] != '/') return std::nullopt;
  std::string out = "/";
  for (const char c : text) out += c == '\\' ? '/' : c;
  return out;
}

}  // namespace orv_sftp::names
