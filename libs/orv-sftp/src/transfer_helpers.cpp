/*
 * Checks paths and names, takes them apart and joins them, and renders the messages a transfer
 * shows. The checks return a rendered message when something is wrong and nullopt when the input
 * may be used. Local path functions take the platform as an argument, so Windows rules can be
 * applied on any host; they share root_length and last_component, which work on text alone. Remote
 * paths use '/' throughout. File system and I/O errors both end in describe_fs, so one kind of
 * failure reads the same on either side.
 */
#include "orv_sftp/transfer_helpers.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_sftp::transfers {

namespace {

using orv_i18n::Msg;

// Counted in UTF-16 units rather than bytes, so a path of many multi-byte characters may be longer
// than 4096 bytes and still pass.
constexpr std::size_t kMaxPathUnits = 4096;

// On POSIX a backslash is an ordinary character of a name and must not split a path.
bool separator(char c, Platform local) { return c == '/' || (local == Platform::windows && c == '\\'); }

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A code point from 0x10000 up takes a surrogate pair: 'a' followed by one such character is five
// bytes of UTF-8 but three units.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(text, i, len);
    units += c >= 0x10000 ? 2 : 1;
    i += len;
  }
  return units;
}

// Looks at whole segments, so "/a/..b" passes and "/a/.." does not.
bool has_dot_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The length of a path's root: "/" on POSIX; on Windows a drive ("C:"), a
// UNC share or a verbatim or device prefix, with the separator after it.
std::size_t root_length(std::string_view p, Platform local) {
  std::size_t n = 0;
  if (local == Platform::windows) {
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') {
      n = 2;
    } else if (p.size() >= 2 && sep(p[0]) && sep(p[1])) {
      const auto next = [&](std::size_t from) {
        while (from < p.size() && !sep(p[from])) ++from;
        return from;
      };
      const bool verbatim = p.size() >= 4 && (p[2] == '?' || p[2] == '.') && p[3] == '\\';
      // For "\\srv\share\f" next(2) stops at 5 and next(6) at 11; the separator after it makes the
      // root 12 long. A verbatim prefix is skipped first, so "\\?\C:\x" has a root of 7.
      n = verbatim ? next(4) : next(next(2) + 1);
      // Without a share the inner step already reaches the end and the + 1 goes past it: "\\srv"
      // gives 6 for a text of 5.
      n = std::min(n, p.size());
    }
  }
  if (n < p.size() && separator(p[n], local)) ++n;
  return n;
}

// [start, end) of the last component after trailing separators and "."
// components; start == end when only the root is left.
std::pair<std::size_t, std::size_t> last_component(std::string_view p, Platform local) {
  // For "/a/b/./" the trailing '/' goes, then ".", then the '/' before it, which leaves "b" as [3,
  // 4). Neither bound moves left of the root.
  const std::size_t root = root_length(p, local);
  std::size_t end = p.size();
  for (;;) {
    while (end > root && separator(p[end - 1], local)) --end;
    std::size_t start = end;
    while (start > root && !separator(p[start - 1], local)) --start;
    if (end > root && p.substr(start, end - start) == ".") {
      end = start;
      continue;
    }
    return {start, end};
  }
}

}  // namespace

// Checks one path of an item list and returns the message to show, or nullopt. The order matters:
// the later messages quote the path, so empty, NUL-bearing and overlong paths are turned down
// before it is put into a text.
std::optional<std::string> check_item_path(std::string_view path, bool remote, Platform local) {
  if (path.empty()) return Msg("be.sftp.path.empty").render();
  if (path.find('\0') != std::string_view::npos) return Msg("be.sftp.path.badChar").render();
  if (utf16_units(path) > kMaxPathUnits) return Msg("be.sftp.path.tooLong").render();
  const std::string shown(path);
  if (remote) {
    if (!path.starts_with('/')) return Msg("be.sftp.path.remoteNotAbsolute").arg("path", shown).render();
    if (has_dot_dot_segment(path)) return Msg("be.sftp.path.dotDot").arg("path", shown).render();
    // An item names a single file, so a trailing '/' is refused; the size test exempts "/" itself
    // from this message.
    if (path.size() > 1 && path.ends_with('/')) return Msg("be.sftp.path.fileInvalid").arg("path", shown).render();
    return std::nullopt;
  }
  if (!localfs::require_abs(path, local)) return Msg("be.sftp.path.localNotAbsolute").arg("path", shown).render();
  return std::nullopt;
}

// A name has to stay one component when joined to a folder. On Windows '\\' would split it, and
// ':' could make it a drive or an alternate data stream.
std::optional<std::string> assert_safe_name(std::string_view name, bool windows) {
  const bool unsafe = name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos ||
                      name.find('/') != std::string_view::npos ||
                      (windows && name.find_first_of(":\\") != std::string_view::npos);
  if (!unsafe) return std::nullopt;
  return Msg("be.sftp.transfer.unsafeName").arg("name", std::string(name)).render();
}

// An empty folder adds no separator, so the result stays the relative name instead of becoming a
// path under the root.
std::string local_join(std::string_view folder, std::string_view name, Platform local) {
  std::string out(folder);
  if (!out.empty() && !separator(out.back(), local)) out += local == Platform::windows ? '\\' : '/';
  out += name;
  return out;
}

// Gives a text to compare targets by and has no failure result: an empty path, one with a NUL, or
// a working directory that cannot be read gives the path back unchanged.
std::string local_resolve(std::string_view path, Platform local) {
  if (auto resolved = localfs::require_abs(path, local)) return std::move(*resolved);
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::string(path);
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return std::string(path);
  auto joined = localfs::require_abs(local_join(cwd.string(), path, local), local);
  return joined ? std::move(*joined) : std::string(path);
}

// Empty for a bare root and for "..", neither of which names an entry; assert_safe_name refuses an
// empty name.
std::string local_basename(std::string_view path, Platform local) {
  const auto [start, end] = last_component(path, local);
  const std::string_view last = path.substr(start, end - start);
  return last == ".." ? std::string() : std::string(last);
}

// Keeps the root: "/a" gives "/". A relative "a" and a bare root both give an empty string.
std::string local_dirname(std::string_view path, Platform local) {
  const std::size_t root = root_length(path, local);
  auto [start, end] = last_component(path, local);
  if (start == end) return {};
  while (start > root && separator(path[start - 1], local)) --start;
  return std::string(path.substr(0, start));
}

// Splits a name into stem and extension, whose concatenation is the name again. "a.tar.gz" gives
// "a" and ".tar.gz", in any letter case. After ".tar." one to five letters or digits must follow,
// so "v1.tar.backup" falls through to the last dot and gives "v1.tar" and ".backup".
std::pair<std::string, std::string> split_name(std::string_view name) {
  constexpr std::string_view kTar = ".tar.";
  for (std::size_t p = 0; p + kTar.size() <= name.size(); ++p) {
    bool match = true;
    for (std::size_t i = 0; i < kTar.size() && match; ++i) {
      char c = name[p + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == kTar[i];
    }
    if (!match || p == 0) continue;
    const std::string_view rest = name.substr(p + kTar.size());
    if (rest.empty() || rest.size() > 5) continue;
    bool alnum = true;
    for (char c : rest) alnum = alnum && ascii_alnum(c);
    if (alnum) return {std::string(name.substr(0, p)), std::string(name.substr(p))};
  }
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file rather than an extension, and a trailing dot has nothing
  // after it; both keep the whole name as stem.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string describe_fs(const fs::FsError& error) {
  using Kind = fs::FsError::Kind;
  switch (error.kind) {
    case Kind::NotFound:
      return Msg("be.sftp.transfer.fileNotFound").render();
    case Kind::PermissionDenied:
      return Msg("be.sftp.transfer.permissionDenied").render();
    case Kind::NoSpace:
      return Msg("be.sftp.transfer.diskFull").render();
    case Kind::Malformed:
      return Msg("be.sftp.transfer.malformedReply").render();
    case Kind::Other:
      break;
  }
  // Only errors without a kind of their own show their raw message, and an empty one is replaced
  // so the job still shows a reason.
  return error.message.empty() ? Msg("be.sftp.transfer.failed").render() : error.message;
}

std::string describe_io(const std::error_code& error) { return describe_fs(fs::FsError::from(error)); }

std::string with_note(std::string text, const std::optional<std::string>& note) {
  if (!note) return text;
  text += " (";
  text += *note;
  text += ')';
  return text;
}

std::string not_connected() { return Msg("be.sftp.transfer.notConnected").render(); }

std::string source_not_connected() { return Msg("be.sftp.transfer.sourceNotConnected").render(); }

std::string malformed_reply() { return Msg("be.sftp.transfer.malformedReply").render(); }

// Times before 1970 become 0, so callers can rely on a value that is not negative.
double epoch_ms(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return ms < 0 ? 0.0 : static_cast<double>(ms);
}

double now_ms() { return epoch_ms(std::chrono::system_clock::now()); }

// Pairs without a value are left out rather than written as null; for a repeated key the last
// value present stands.
orv_core::Json obj_from(std::initializer_list<std::pair<std::string_view, std::optional<orv_core::Json>>> pairs) {
  orv_core::Json out = orv_core::Json::object();
  for (const auto& [key, value] : pairs) {
    if (value) out[std::string(key)] = *value;
  }
  return out;
}

}  // namespace orv_sftp::transfers
