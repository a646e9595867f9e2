/*
 * Works on slash-separated paths purely as text, without asking any file system, so ".." removes
 * the segment before it even where that segment is a symbolic link. join() passes its result
 * through normalize(), while dirname() and basename() only cut the path and leave "." and ".."
 * alone.
 */
#include "orv_sftp/posix.hpp"

#include <vector>

namespace orv_sftp::posix {

// Repeated slashes and "." go away, but a trailing slash is kept: "/a/./b//../c/" becomes "/a/c/".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';

  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." cancels the last kept segment unless that is itself "..". With nothing to cancel, a
      // relative path keeps it and an absolute one drops it: "../../a" stays, "/../a" becomes
      // "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(seg);
      }
      continue;
    }
    kept.push_back(seg);
  }

  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) out += '/';
    out += kept[i];
  }
  // Everything cancelled out: "a/.." gives "." and "a/../" gives "./".
  if (out.empty()) return absolute ? "/" : trailing ? "./" : ".";
  if (trailing) out += '/';
  if (absolute) out.insert(out.begin(), '/');
  return out;
}

// An absolute second part doesn't replace the first: "/a" and "/b" give "/a/b".
std::string join(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return ".";
  if (b.empty()) return normalize(a);
  if (a.empty()) return normalize(b);
  std::string both(a);
  both += '/';
  both += b;
  return normalize(both);
}

namespace {

std::string_view drop_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  const std::string_view trimmed = drop_trailing_slashes(path);
  if (trimmed.empty()) return "/";
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Trims again for doubled slashes: "/a//b" is cut to "/a/" and then gives "/a".
  const std::string_view parent = drop_trailing_slashes(trimmed.substr(0, slash));
  return parent.empty() ? "/" : std::string(parent);
}

// A path of slashes alone has an empty base name.
std::string basename(std::string_view path) {
  const std::string_view trimmed = drop_trailing_slashes(path);
  const std::size_t slash = trimmed.rfind('/');
  return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

}  // namespace orv_sftp::posix

namespace orv_sftp::remote {

std::string strip_trailing_slashes(std::string_view path) {
  // Keeps "/" and the empty path as they are; "//" becomes "/" below.
  if (path.size() <= 1) return std::string(path);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

}  // namespace orv_sftp::remote
