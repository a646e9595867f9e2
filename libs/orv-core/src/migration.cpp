/*
 * Copies a file or a directory tree without replacing files that exist at the destination, and
 * tells whether two paths name the same place. The copy merges into existing directories and stops
 * at the first error, leaving what it has copied so far; a repeated call skips those files and
 * goes on.
 */
#include "orv_core/migration.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tree_io.hpp"

namespace orv_core::migration {
namespace fs = std::filesystem;

namespace {

// The path's components as they matter for identity: the root, then every
// name, without empty or "." pieces after the first.
std::vector<std::string> components(const fs::path& path) {
  // "/a//b/./c/" gives "/", "a", "b", "c". A ".." stays as a name because resolving it needs the
  // file system, which same_path leaves to canonical.
  std::vector<std::string> out;
  const std::string text = path.string();
  if (text.starts_with('/')) out.emplace_back("/");
  std::size_t i = 0;
  while (i <= text.size()) {
    const std::size_t slash = text.find('/', i);
    const std::size_t end = slash == std::string::npos ? text.size() : slash;
    std::string piece = text.substr(i, end - i);
    if (!piece.empty() && (piece != "." || out.empty())) out.push_back(std::move(piece));
    if (slash == std::string::npos) break;
    i = slash + 1;
  }
  return out;
}

}  // namespace

std::expected<void, std::error_code> copy_no_overwrite(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return std::unexpected(tree_io::last_error());

  if (S_ISREG(st.st_mode)) {
    struct stat existing {};
    // lstat also sees a dangling link, so whatever holds the name counts as existing and is left
    // alone.
    if (::lstat(to.c_str(), &existing) == 0) return {};
    if (auto ec = tree_io::copy_file(from, to, tree_io::Existing::Fail, true)) {
      return std::unexpected(ec);
    }
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return {};  // links and special files

  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(ec);
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path name = it->path().filename();
    if (auto copied = copy_no_overwrite(from / name, to / name); !copied) return copied;
  }
  // A failed increment turns the iterator into the end iterator, so the loop just stops and the
  // error shows only here.
  if (ec) return std::unexpected(ec);
  return {};
}

bool same_path(const fs::path& a, const fs::path& b) {
  if (components(a) == components(b)) return true;
  std::error_code ec;
  const fs::path ca = fs::canonical(a, ec);
  // canonical needs an existing path, so a missing one matches only by its spelling.
  if (ec) return false;
  const fs::path cb = fs::canonical(b, ec);
  if (ec) return false;
  return components(ca) == components(cb);
}

}  // namespace orv_core::migration
