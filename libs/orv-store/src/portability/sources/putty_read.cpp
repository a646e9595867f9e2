// PuTTY's three session forms into one list of sessions.
#include <algorithm>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources/putty.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::putty {

namespace {

// PuTTY's saved-sessions key below the user's Software key, as key lines of
// an export name it (any hive in front).
constexpr std::string_view kSessionsKey = "\\software\\simontatham\\putty\\sessions\\";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Only ASCII letters lower-case to the key's letters, so an ASCII search
// finds it where a full lower-casing would, at the same offset.
std::size_t find_key(std::string_view inner) {
  // Keeps the search off inner names shorter than the key. The first match wins, and its offset
  // lets read_reg() cut the session name out behind it.
  if (inner.size() < kSessionsKey.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + kSessionsKey.size() <= inner.size(); ++i) {
    std::size_t k = 0;
    while (k < kSessionsKey.size() && ascii_lower(inner[i + k]) == kSessionsKey[k]) ++k;
    if (k == kSessionsKey.size()) return i;
  }
  return std::string_view::npos;
}

// Turns the hex digits of a dword into decimal text, the form the session values are read in
// later: "00000016" becomes "22". An empty, non-hex or more than 32-bit value gives nullopt.
std::optional<std::string> dword_text(std::string_view rest) {
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : rest) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return std::to_string(v);
}

// A backslash makes the next character literal, so "C:\\keys" in the export becomes "C:\keys" and
// an escaped quote becomes a plain one. A lone backslash at the end is kept.
std::string unescape_quoted(std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      out += inner[++i];
    } else {
      out += inner[i];
    }
  }
  return out;
}

// Returns at least one piece, even for empty input, and keeps empty pieces. read_kitty_files()
// relies on this when it calls back() on the result.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool is_sessions_dir(std::string_view d) {
  // The length test must come first, as the loop below indexes eight characters.
  if (d.size() != 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ascii_lower(d[i]) != "sessions"[i]) return false;
  }
  return true;
}

}  // namespace

// Decodes "My%20Box" to "My Box". A "%" without two hex digits after it stays as written.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  // The conversion waits for all the bytes, because one character may be spread over several
  // escapes, as in "%C3%A9".
  return orv_core::utf8::lossy(bytes);
}

// Walks the export line by line with one piece of state, the session whose key line came last.
// Value lines go to that session and are dropped when there is none.
std::vector<Sess> read_reg(std::string_view text) {
  std::vector<Sess> sessions;
  // Maps a decoded name to its position in sessions. Positions stay valid while the vector grows,
  // where pointers might not.
  std::map<std::string, std::size_t> index;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t current = kNone;
  for (const std::string& raw : split(text, '\n')) {
    const std::string_view line = orv_core::utf8::trim_white_space(raw);
    if (line.empty()) continue;
    if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']') continue;
      const std::string_view inner = line.substr(1, line.size() - 2);
      const std::size_t at = find_key(inner);
      // Reset before the tests below, so values under an unrelated key don't land in the session
      // before it.
      current = kNone;
      if (at == std::string_view::npos) continue;
      const std::string_view name = inner.substr(at + kSessionsKey.size());
      // Skips the sessions key itself and any key nested deeper than a session.
      if (name.empty() || name.find('\\') != std::string_view::npos) continue;
      std::string decoded = percent_decode(name);
      // A name seen before reuses its entry: later values are merged in and replace earlier ones
      // of the same name. The map copies the string, which leaves it free to be moved into the new
      // Sess.
      auto [it, fresh] = index.emplace(decoded, sessions.size());
      if (fresh) sessions.push_back(Sess{std::move(decoded), {}, {}});
      current = it->second;
      continue;
    }
    if (line.front() != '"' || current == kNone) continue;
    // The closing quote together with "=" marks the end of the value name. Lines without that
    // pair, such as the default value's "@=", are ignored.
    const std::size_t end = line.find("\"=", 1);
    if (end == std::string_view::npos) continue;
    const std::string name(line.substr(1, end - 1));
    const std::string_view value = orv_core::utf8::trim_white_space(line.substr(end + 2));
    if (value.starts_with("dword:") && value.size() > 6) {
      if (auto number = dword_text(value.substr(6))) {
        sessions[current].values[name] = std::move(*number);
        continue;
      }
    }
    // The length test keeps a single quote character from passing as both opening and closing
    // quote. Values of other types, such as hex data, are dropped.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      sessions[current].values[name] = unescape_quoted(value.substr(1, value.size() - 2));
    }
  }
  return sessions;
}

// Builds one session from each file, with the folder taken from the directories. The first loop
// has to see all files before the second can decide which ones lie outside a Sessions directory.
std::vector<Sess> read_kitty_files(const SourceFiles& files) {
  bool any_sessions_dir = false;
  for (const SourceFile& f : files.files) {
    for (const std::string& d : f.dirs()) any_sessions_dir = any_sessions_dir || is_sessions_dir(d);
  }
  std::vector<Sess> sessions;
  for (const SourceFile& f : files.files) {
    const std::vector<std::string> dirs = f.dirs();
    std::vector<std::string> folder;
    const auto at = std::find_if(dirs.begin(), dirs.end(), [](const std::string& d) { return is_sessions_dir(d); });
    if (at != dirs.end()) {
      // Directories below the first Sessions one become the folder: "kitty/Sessions/Work" gives
      // "Work".
      folder.assign(at + 1, dirs.end());
    } else if (!dirs.empty()) {
      // If some file lies under a Sessions directory, those in other directories are left out;
      // files without a directory are still read. Where no Sessions directory exists at all, the
      // directories themselves form the folder.
      if (any_sessions_dir) continue;
      folder = dirs;
    }
    Sess s;
    for (std::string line : split(decode_text(f.bytes), '\n')) {
      while (line.ends_with('\r')) line.pop_back();
      // A line has the form name, backslash, value, backslash: "HostName\web\" sets HostName to
      // "web". A line whose only backslash is the last character has no value part and is skipped.
      if (line.size() < 2 || line.back() != '\\') continue;
      const std::size_t first = line.find('\\');
      if (first == line.size() - 1) continue;
      s.values[line.substr(0, first)] = percent_decode(std::string_view(line).substr(first + 1, line.size() - first - 2));
    }
    // A file with none of these three values isn't taken for a session, which keeps other files of
    // the folder out.
    if (!s.values.contains("HostName") && !s.values.contains("Protocol") && !s.values.contains("SerialLine")) continue;
    // An encoded slash in the file name adds folders: "Work%2Fweb" becomes session "web" in
    // "Work", below the folders from the directories.
    std::vector<std::string> pieces = split(percent_decode(f.name()), '/');
    s.name = std::move(pieces.back());
    pieces.pop_back();
    folder.insert(folder.end(), pieces.begin(), pieces.end());
    s.folder = std::move(folder);
    sessions.push_back(std::move(s));
  }
  return sessions;
}

// Finding no session isn't an error: the result is then empty apart from a warning.
ParsedSource parse(std::string_view text) {
  std::vector<Sess> sessions = read_reg(text);
  if (sessions.empty()) {
    Builder b;
    b.warnings.push_back(orv_i18n::Msg("be.store.import.puttyNone").render());
    return std::move(b).finish();
  }
  return build(std::move(sessions));
}

ParsedSource parse_registry(const std::vector<registry::RegistrySession>& rows) {
  std::vector<Sess> sessions;
  for (const registry::RegistrySession& row : rows) {
    // Here the name alone needs decoding; the values are taken over as the row holds them, and the
    // folder stays empty.
    sessions.push_back(Sess{percent_decode(row.name), {}, row.values});
  }
  return build(std::move(sessions));
}

ParsedSource parse_kitty_files(const SourceFiles& files) {
  std::vector<Sess> sessions = read_kitty_files(files);
  if (sessions.empty()) {
    Builder b;
    b.warnings.push_back(orv_i18n::Msg("be.store.import.kittyNone").render());
    return std::move(b).finish();
  }
  return build(std::move(sessions));
}

}  // namespace orv_store::portability::sources::putty
