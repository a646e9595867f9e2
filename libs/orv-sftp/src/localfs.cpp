/*
 * Lists, creates, deletes and renames items on the local disk for absolute paths, and turns system
 * errors into messages for the user. Each operation first passes its paths through require_abs,
 * which refuses relative ones and resolves dots by text alone, and then works on the cleaned path.
 * Failures are captured as an error_code by last_error() and worded by local_error(). Deleting and
 * listing do not follow links found inside a folder, except that a listing asks whether a link
 * leads to a folder.
 */
#include "orv_sftp/localfs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/names.hpp"

namespace orv_sftp::localfs {

namespace {

// Call it straight after the failed call; another library call in between may change errno.
std::error_code last_error() { return {errno, std::system_category()}; }

OpError plain(std::string_view key) { return OpError::make(orv_i18n::Msg(key).render()); }

// The errno of an error from the system or generic category, else 0.
int errno_of(const std::error_code& error) {
  // Values of other categories are not errno numbers and could match one by chance, so they count
  // as 0.
  return error.category() == std::system_category() || error.category() == std::generic_category()
             ? error.value()
             : 0;
}

bool separator(char c) { return c == '\\' || c == '/'; }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits `rest` at both separators into the kept names: `.` dropped, `..`
// removing the last name.
std::vector<std::string_view> lexical_names(std::string_view rest) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The test includes start == size, where substr is still valid and gives an empty piece that is
  // skipped. It also covers an empty rest.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !separator(rest[end])) ++end;
    const std::string_view seg = rest.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." with nothing left to remove is dropped, so a path can't climb above its root:
      // "/../a" gives just "a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  return kept;
}

// The length of a Windows path's absolute prefix (drive and root, UNC share,
// verbatim or device prefix with its first component), 0 when not absolute.
std::size_t windows_prefix(std::string_view p) {
  // The prefix is 2, "C:" without its separator, because rebuild() adds one. "C:x" has no root
  // separator and is not absolute.
  if (p.size() >= 3 && ascii_letter(p[0]) && p[1] == ':' && separator(p[2])) return 2;
  // Must come before the share test, which would take the "?" for a server name. In "\\?\C:\dir"
  // the search from index 4 finds the separator at 6, so the prefix is "\\?\C:".
  if (p.size() >= 4 && p[0] == '\\' && p[1] == '\\' && (p[2] == '?' || p[2] == '.') && p[3] == '\\') {
    std::size_t end = p.find('\\', 4);
    return end == std::string_view::npos ? p.size() : end;
  }
  // "\\srv\pub\x" gives server_end 5 and share_end 9, so the prefix is "\\srv\pub". "\\srv" and
  // "\\srv\" give 0.
  if (p.size() >= 2 && separator(p[0]) && separator(p[1])) {
    // \\server\share: both names must be there.
    std::size_t server_end = 2;
    while (server_end < p.size() && !separator(p[server_end])) ++server_end;
    if (server_end == 2 || server_end >= p.size()) return 0;
    std::size_t share_end = server_end + 1;
    while (share_end < p.size() && !separator(p[share_end])) ++share_end;
    if (share_end == server_end + 1) return 0;
    return share_end;
  }
  return 0;
}

// The separator after the prefix is added even without names, so a root comes out as "/" or "C:\".
// Other results have no separator at the end.
std::string rebuild(std::string prefix, const std::vector<std::string_view>& names, char sep) {
  prefix += sep;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) prefix += sep;
    prefix += names[i];
  }
  return prefix;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The names in a folder, without "." and "..". The folder itself must not be
// a link: a folder swapped for a link during a delete is not followed.
std::expected<std::vector<std::string>, std::error_code> read_names(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  DirHandle dir(::fdopendir(fd));
  if (!dir) {
    // Saved before close(), which may change errno. After a failed fdopendir the descriptor is
    // still ours to close; after success it belongs to the DIR handle.
    const std::error_code failure = last_error();
    ::close(fd);
    return std::unexpected(failure);
  }
  std::vector<std::string> names;
  while (true) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it
    // must be 0 before each call.
    errno = 0;
    const dirent* ent = ::readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      return names;
    }
    const std::string_view name = ent->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Deletes a folder with everything inside. The walk keeps its own stack of
// (folder, names, position) frames so a deep tree cannot exhaust the call
// stack; links inside are removed, never followed.
std::expected<void, std::error_code> remove_tree(const std::string& top) {
  // One folder being emptied. The names are read in one go, so no directory stays open while the
  // walk is deeper down.
  struct Frame {
    std::string path;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  auto names = read_names(top);
  if (!names) return std::unexpected(names.error());
  stack.push_back(Frame{top, std::move(*names)});
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // A folder goes once all its names are handled, as rmdir takes only empty ones. For a top
    // holding a and b/c the order is a, c, b, top. An item added after the names were read makes
    // rmdir fail, and the error is returned.
    if (frame.next == frame.names.size()) {
      if (::rmdir(frame.path.c_str()) != 0) return std::unexpected(last_error());
      stack.pop_back();
      continue;
    }
    // The position moves on before the child is handled, so the walk resumes at the next name when
    // it comes back from a subfolder.
    std::string child = join_path(frame.path, frame.names[frame.next++]);
    struct stat st {};
    if (::lstat(child.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return std::unexpected(last_error());
    }
    if (S_ISDIR(st.st_mode)) {
      auto inner = read_names(child);
      if (!inner) return std::unexpected(inner.error());
      stack.push_back(Frame{std::move(child), std::move(*inner)});  // `frame` is invalid now
    } else if (::unlink(child.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(last_error());
    }
  }
  return {};
}

// Describes the item itself with lstat, so a link shows up as a link. Owner and group are not set
// here.
FileEntry entry_of(const std::string& folder, const dirent& ent) {
  FileEntry e;
  e.name = orv_i18n::param_text(std::filesystem::path(ent.d_name));
  // Built from the raw d_name, since e.name has been through param_text and need not hold the same
  // bytes.
  const std::string full = join_path(folder, ent.d_name);
  struct stat st {};
  // An item that can't be examined, perhaps because it was just deleted, is still listed; only its
  // kind is set, from what the directory entry says.
  if (::lstat(full.c_str(), &st) != 0) {
    e.kind = ent.d_type == DT_DIR ? FileKind::Dir : FileKind::Other;
    return e;
  }
  if (S_ISLNK(st.st_mode)) {
    e.kind = FileKind::Link;
    struct stat target {};
    // The second stat follows the link. A broken link makes it fail, which gives false and not an
    // error.
    e.link_to_dir = ::stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  } else if (S_ISDIR(st.st_mode)) {
    e.kind = FileKind::Dir;
  } else if (S_ISREG(st.st_mode)) {
    e.kind = FileKind::File;
  } else {
    e.kind = FileKind::Other;  // fifos, sockets, devices
  }
  // For a link this is the length of the path it holds, not the size of what it points to.
  e.size = e.kind == FileKind::Dir ? 0 : static_cast<std::uint64_t>(st.st_size);
  e.mtime = mtime_ms(st);
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type, which kind
  // already tells.
  e.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return e;
}

}  // namespace

// Returns the path with empty and "." parts removed and ".." resolved: "/a/./b/../c" becomes
// "/a/c". The disk is not consulted, so ".." after a link removes the link's name and does not go
// to the parent of its target.
std::expected<std::string, OpError> require_abs(std::string_view path, Platform platform) {
  const auto refused = [] { return std::unexpected(plain("be.sftp.local.absoluteRequired")); };
  // A NUL would end the path early in the system calls, which would then act on a shorter path
  // than the one checked.
  if (path.empty() || path.find('\0') != std::string_view::npos) return refused();
  if (platform == Platform::posix) {
    if (path.front() != '/') return refused();
    return rebuild("", lexical_names(path), '/');
  }
  const std::size_t prefix = windows_prefix(path);
  if (prefix == 0) return refused();
  return rebuild(std::string(path.substr(0, prefix)), lexical_names(path.substr(prefix)), '\\');
}

// Known errors get a translated message and the rest the system's own text; the path follows after
// a colon unless it is empty. Only the two permission errors also set a code.
OpError local_error(const std::error_code& error, std::string_view path) {
  const int code = errno_of(error);
  std::string_view key;
  switch (code) {
    case ENOENT: key = "be.sftp.errors.pathNotFound"; break;
    case EACCES:
    case EPERM: key = "be.sftp.errors.permissionDenied"; break;
    case EEXIST: key = "be.sftp.errors.nameExists"; break;
    case ENOTDIR: key = "be.sftp.errors.notFolder"; break;
    case ENOTEMPTY: key = "be.sftp.errors.folderNotEmpty"; break;
    case ENOSPC: key = "be.sftp.errors.diskFull"; break;
    case EBUSY: key = "be.sftp.errors.inUse"; break;
    default: break;
  }
  OpError out = OpError::make(key.empty() ? orv_i18n::param_text(error) : orv_i18n::Msg(key).render());
  if (!path.empty()) {
    out.message += ": ";
    out.message += path;
  }
  if (code == EACCES || code == EPERM) out.code = std::string(names::kPermissionDenied);
  return out;
}

// Gives messages such as "ENOENT: no such file or directory, open '/a'". EPERM is worded as
// EACCES. An error without a case here yields its plain text, without operation or path.
std::string node_io_message(const std::error_code& error, std::string_view operation,
                            std::string_view path) {
  std::string_view head;
  switch (errno_of(error)) {
    case ENOENT: head = "ENOENT: no such file or directory"; break;
    case EACCES:
    case EPERM: head = "EACCES: permission denied"; break;
    case EEXIST: head = "EEXIST: file already exists"; break;
    case ENOTDIR: head = "ENOTDIR: not a directory"; break;
    case EISDIR: head = "EISDIR: illegal operation on a directory"; break;
    default: return orv_i18n::param_text(error);
  }
  std::string out(head);
  out += ", ";
  out += operation;
  out += " '";
  out += path;
  out += "'";
  return out;
}

// Falls back to "/" when HOME is unset, empty or not valid UTF-8.
std::string home() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value != '\0' && orv_core::utf8::is_valid(value)) return value;
  return "/";
}

std::vector<std::string> roots() { return {"/"}; }

// Milliseconds since the epoch with the nanoseconds as a fraction: 1 s and 500000000 ns give 1500.
// Times before 1970 become 0.
double mtime_ms(const struct stat& metadata) {
  const timespec t = metadata.st_mtim;
  if (t.tv_sec < 0) return 0;
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1'000'000.0;
}

// opendir follows a link, so a path that is itself a link to a folder lists that folder, unlike
// read_names. An error partway through discards the entries read so far.
std::expected<DirListing, OpError> list(std::string_view path) {
  auto folder = require_abs(path);
  if (!folder) return std::unexpected(folder.error());
  DirHandle dir(::opendir(folder->c_str()));
  if (!dir) return std::unexpected(local_error(last_error(), *folder));
  DirListing listing{orv_i18n::param_text(std::filesystem::path(*folder)), {}};
  while (true) {
    errno = 0;
    const dirent* ent = ::readdir(dir.get());
    if (ent == nullptr) {
      if (errno != 0) return std::unexpected(local_error(last_error(), *folder));
      break;
    }
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.push_back(entry_of(*folder, *ent));
  }
  names::sort_entries(listing.entries);
  return listing;
}

std::expected<void, OpError> mkdir(std::string_view path) {
  auto folder = require_abs(path);
  if (!folder) return std::unexpected(folder.error());
  // The umask narrows 0777. Only the last folder is made: a missing parent and an existing item
  // are both errors.
  if (::mkdir(folder->c_str(), 0777) != 0) return std::unexpected(local_error(last_error(), *folder));
  return {};
}

// Every path is checked before the first deletion, so one bad path or a root in the list leaves
// the disk untouched. After that, deletion runs in order and stops at the first failure; what was
// deleted before it stays deleted.
std::expected<void, OpError> remove(const std::vector<std::string>& paths) {
  std::vector<std::string> checked;
  checked.reserve(paths.size());
  for (const std::string& p : paths) {
    auto abs = require_abs(p);
    if (!abs) return std::unexpected(abs.error());
    checked.push_back(std::move(*abs));
  }
  for (const std::string& p : checked) {
    // Comparing with "/" is enough because the paths are already cleaned: "/x/.." has become "/"
    // by now.
    if (p == "/") return std::unexpected(plain("be.sftp.local.rootDelete"));
  }
  for (const std::string& p : checked) {
    struct stat st {};
    // lstat makes a link to a folder count as a link, so only the link is unlinked and the folder
    // behind it stays.
    if (::lstat(p.c_str(), &st) != 0) return std::unexpected(local_error(last_error(), p));
    if (S_ISDIR(st.st_mode)) {
      if (auto done = remove_tree(p); !done) return std::unexpected(local_error(done.error(), p));
    } else if (::unlink(p.c_str()) != 0) {
      return std::unexpected(local_error(last_error(), p));
    }
  }
  return {};
}

// Moves within one filesystem only. Across two, the call fails with EXDEV, for which local_error
// has no case, so the general text is used.
std::expected<void, OpError> rename(std::string_view from, std::string_view to) {
  auto source = require_abs(from);
  if (!source) return std::unexpected(source.error());
  auto target = require_abs(to);
  if (!target) return std::unexpected(target.error());
  // RENAME_NOREPLACE makes the refusal atomic: an item created at the
  // destination after any check is never replaced. A missing source is
  // reported before an existing destination.
  if (::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) != 0)
    return std::unexpected(local_error(last_error(), *target));
  return {};
}

}  // namespace orv_sftp::localfs
