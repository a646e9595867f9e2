/*
 * Moves an application profile to a new data folder by copying it, leaving the source data in
 * place. copy_profile fills a partial folder beside the target, compares file and byte totals with
 * the source, and only then renames it to the target, so an interrupted copy never looks like a
 * finished profile. relocate wraps this with a marker written last, while adopt_previous_profile
 * first clears a stale lock file and returns the outcome without writing a marker. In both, a
 * target that already has profile items wins over all sources.
 */
#include "orv_core/moves.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orv_core/datadir.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/migration.hpp"
#include "orv_core/paths.hpp"
#include "orv_core/winsys.hpp"
#include "tree_io.hpp"

namespace orv_core::datadir {
namespace fs = std::filesystem;

namespace {

RelocateError fs_error(const fs::path& path, std::error_code ec) {
  return RelocateError(RelocateError::Fs{error::Error(error::Io{path, ec})});
}

// Follows links, so a dangling link counts as absent.
bool present(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a path and everything below it; a missing path is no error.
std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

std::string moved_note(const fs::path& target) {
  return fmt::format(
      "The data of this folder was copied to (Varnhelm):\r\n{}\r\n"
      "This folder is kept untouched (older versions still read it).\r\n\r\n"
      "이 폴더의 데이터를 위 폴더(Varnhelm)로 복사했습니다. 이 폴더는 그대로 남겨 "
      "두었습니다(이전 버전은 여기를 계속 읽습니다).\r\n",
      target.string());
}

// The order of the list is the priority: the first folder that holds data and is not the target
// wins. The result points into sources and is valid only as long as that vector is unchanged.
const fs::path* choose_source(const std::vector<fs::path>& sources, const fs::path& target) {
  for (const auto& source : sources) {
    if (!migration::same_path(source, target) && is_folder(source) && has_app_data(source)) {
      return &source;
    }
  }
  return nullptr;
}

}  // namespace

// One item is enough, even an empty folder or file. Other content in the folder doesn't count,
// which is why copy_profile still checks for an empty target.
bool has_app_data(const fs::path& dir) {
  for (std::string_view item : kProfileItems) {
    if (present(dir / std::string(item))) return true;
  }
  return false;
}

fs::path partial_dir(const fs::path& target) {
  return tree_io::sibling_with_suffix(target, ".partial");
}

// Counts regular files and their sizes. Links, special files and directories add nothing, which
// matches what copy_no_overwrite skips, so the totals before and after a copy can be compared. A
// folder with files of 10 and 5 bytes and one link gives 2 files and 15 bytes.
std::expected<TreeStats, std::error_code> tree_stats(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(tree_io::last_error());
  if (S_ISREG(st.st_mode)) return TreeStats{1, static_cast<std::uint64_t>(st.st_size)};
  if (!S_ISDIR(st.st_mode)) return TreeStats{};

  TreeStats total;
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    auto sub = tree_stats(it->path());
    if (!sub) return sub;
    total.files += sub->files;
    total.bytes += sub->bytes;
  }
  if (ec) return std::unexpected(ec);
  return total;
}

std::string RelocateError::display() const {
  struct Visitor {
    std::string operator()(const Occupied&) const {
      return "the data folder exists with unknown content";
    }
    std::string operator()(const VerifyFailed& v) const {
      return "copy verification failed: " + v.text;
    }
    std::string operator()(const Fs& f) const { return f.error.display(); }
  };
  return std::visit(Visitor{}, v_);
}

std::expected<Relocated, RelocateError> copy_profile(const std::vector<fs::path>& sources,
                                                     const fs::path& target,
                                                     const Prepare& prepare) {
  const fs::path partial = partial_dir(target);
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link under this name is found too.
  // Leftovers of an interrupted run must go, since copy_no_overwrite would keep their files and
  // the totals could differ.
  if (fs::exists(fs::symlink_status(partial, ec))) {
    if (auto rm = remove_tree(partial)) return std::unexpected(fs_error(partial, rm));
  }

  if (present(target)) {
    // This also fails when the target is a regular file, which is then reported as an Fs error and
    // not removed.
    fs::directory_iterator it(target, ec);
    if (ec) return std::unexpected(fs_error(target, ec));
    if (it != fs::directory_iterator{})
      return std::unexpected(RelocateError(RelocateError::Occupied{}));
    // The empty folder makes way for the rename below. Without a source it is created again.
    if (!fs::remove(target, ec) && ec) return std::unexpected(fs_error(target, ec));
  }

  const fs::path* source = choose_source(sources, target);
  if (!source) {
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(fs_error(target, ec));
    prepare(target);
    return Relocated{};
  }

  fs::create_directories(partial, ec);
  if (ec) return std::unexpected(fs_error(partial, ec));
  // Runs before anything is copied, so the data lands in a folder that is already prepared.
  // Regular files that prepare adds here would count in the measured total but not in the expected
  // one.
  prepare(partial);

  Relocated out;
  TreeStats expected;
  for (std::string_view name : kProfileItems) {
    const fs::path item = *source / std::string(name);
    if (!present(item)) continue;
    // Counted before the copy: an item that grows or shrinks in between shows up as a mismatch
    // instead of passing unnoticed.
    auto stats = tree_stats(item);
    if (!stats) return std::unexpected(fs_error(item, stats.error()));
    expected.files += stats->files;
    expected.bytes += stats->bytes;
    if (auto copied = migration::copy_no_overwrite(item, partial / std::string(name)); !copied) {
      return std::unexpected(fs_error(item, copied.error()));
    }
    out.copied.emplace_back(name);
  }

  auto measured = tree_stats(partial);
  if (!measured) return std::unexpected(fs_error(partial, measured.error()));
  // Compares numbers of files and bytes, not contents. On a mismatch the copy is dropped and the
  // source stays as it was.
  if (*measured != expected) {
    (void)remove_tree(partial);
    return std::unexpected(RelocateError(RelocateError::VerifyFailed{
        fmt::format("{} files / {} bytes expected, {} / {} copied", expected.files, expected.bytes,
                    measured->files, measured->bytes)}));
  }

  // The whole tree appears under its final name in one step. From here on the move counts as done,
  // so a note that can't be written into the old folder is ignored.
  fs::rename(partial, target, ec);
  if (ec) return std::unexpected(fs_error(target, ec));
  (void)fsjson::write_bytes_atomic(*source / std::string(kMovedNote), moved_note(target),
                                   fsjson::kPrivate);
  out.from = *source;
  return out;
}

std::expected<Relocated, RelocateError> relocate(const std::vector<fs::path>& sources,
                                                 const fs::path& target,
                                                 std::string_view created_by,
                                                 const std::optional<std::string>& owner_sid,
                                                 const Prepare& prepare) {
  // The profile is already in place. A partial folder beside it can only be a leftover, and the
  // marker is written without a source because nothing was copied in this run.
  if (present(target) && has_app_data(target)) {
    const fs::path partial = partial_dir(target);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(partial, ec))) {
      if (auto rm = remove_tree(partial)) return std::unexpected(fs_error(partial, rm));
    }
    if (auto marked = write_marker(target, created_by, owner_sid, std::nullopt); !marked) {
      return std::unexpected(RelocateError(RelocateError::Fs{marked.error()}));
    }
    return Relocated{};
  }

  auto moved = copy_profile(sources, target, prepare);
  if (!moved) return moved;
  // If this fails the copied data stays in the target, and the next call takes the branch above
  // and only writes the marker.
  if (auto marked = write_marker(target, created_by, owner_sid, moved->from); !marked) {
    return std::unexpected(RelocateError(RelocateError::Fs{marked.error()}));
  }
  return moved;
}

Adoption adopt_previous_profile(const std::vector<fs::path>& sources, const fs::path& target,
                                const Prepare& prepare) {
  if (present(target) && has_app_data(target)) return NothingToAdopt{};
  // Looked up before the lock file is touched, so nothing changes on disk when there is nothing to
  // adopt. It also names the source in AdoptionFailed.
  const fs::path* source = choose_source(sources, target);
  if (!source) return NothingToAdopt{};

  // A ".lock" left by an earlier run would make the empty target look
  // occupied. It is stale only if nobody holds it: unlinking a held lock file
  // would let a second instance lock a fresh file beside the running one.
  const fs::path lock_file = target / std::string(winsys::kLockFile);
  struct stat st {};
  if (::lstat(lock_file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !has_app_data(target)) {
    // The lock object lives until the end of this statement, so the unlink happens before it is
    // released. If the lock can't be taken, the file stays and copy_profile reports the target as
    // occupied.
    if (auto lock = winsys::lock_data_dir(target)) (void)::unlink(lock_file.c_str());
  }

  auto copied = copy_profile(sources, target, prepare);
  if (!copied) return AdoptionFailed{std::move(copied.error()), *source};
  return Adopted{std::move(*copied)};
}

fs::path updates_root(bool not_windows, const envvar::Lookup& env, const fs::path& data_dir) {
  // An override keeps updates inside the data folder on Windows too, so a redirected profile stays
  // in one place.
  if (paths::user_data_override(env) || not_windows) return data_dir / "updates";
  if (auto local = env("LOCALAPPDATA"); local && !local->empty()) {
    return fs::path(*local) / "Varnhelm-updates";
  }
  if (auto profile = env("USERPROFILE"); profile && !profile->empty()) {
    return fs::path(*profile) / "AppData" / "Local" / "Varnhelm-updates";
  }
  return data_dir / "updates";
}

}  // namespace orv_core::datadir
