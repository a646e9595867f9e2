// Undo snapshots: the data files copied aside before an import, listed
// newest first, and put back by renames only. Every file a restore replaces
// or deletes is first renamed into the snapshot, so a failed restore can put
// everything back as it was and a full disk cannot stop it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <system_error>
#include <tuple>

#include "orv_api/portability/service.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/utf8.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/themes.hpp"
#include "portability/common.hpp"

namespace orv_api::portability {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "pre-import-";
// 11 characters of prefix, 8 date digits, a dash and 6 time digits make 26. order_key cuts names
// at this point, so the constant must change together with the name format in make_backup.
constexpr std::size_t kBaseLength = 26;  // "pre-import-YYYYMMDD-HHMMSS"
constexpr const char* kManifest = "manifest.json";
// Subfolder of a snapshot in which restore parks the live files it takes out of the way.
constexpr const char* kDisplaced = "displaced";

// Must be called straight after the failing call, since a later library call may overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

ApiError dir_failed(const std::error_code& ec) {
  return ApiError::failed(orv_i18n::Msg("be.api.portability.backupDirFailed").arg("e", ec).render());
}

ApiError undo_failed(std::string_view e) {
  return ApiError::failed(orv_i18n::Msg("be.api.portability.undoFailed").arg("e", e).render());
}

// Owns one descriptor and closes it on every return path. A negative value from a failed open is
// allowed and never closed. Copying is disabled because two owners would close the same number
// twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Copies a regular file, never following a link and never replacing
// anything; false when `from` is missing, a link or not a regular file.
std::expected<bool, std::error_code> copy_regular(const fs::path& from, const fs::path& to) {
  // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK keeps the open from waiting on a FIFO
  // without a writer. The type is then checked with fstat on the open descriptor, so the file
  // examined is the one that gets read.
  Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) {
    if (errno == ENOENT || errno == ELOOP) return false;
    return std::unexpected(last_error());
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return false;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::unexpected(last_error());
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    // write may accept less than it was given. With n = 65536 and a first write of 40000, the next
    // round sends the remaining 25536 bytes from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::unexpected(last_error());
      done += w;
    }
  }
  // Some write errors surface only when data is flushed to the device, so true is returned only
  // after fsync succeeds.
  if (::fsync(out.get()) != 0) return std::unexpected(last_error());
  return true;
}

// The regular files of `from` into a new folder `to`; not recursive.
std::expected<void, std::error_code> copy_dir(const fs::path& from, const fs::path& to) {
  // mkdir fails with EEXIST on an existing folder, which guarantees that the copy starts out
  // empty.
  if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(last_error());
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    // A false result is not an error here: subfolders, links and files that vanished meanwhile are
    // skipped.
    auto copied = copy_regular(it->path(), to / it->path().filename());
    if (!copied) return std::unexpected(copied.error());
  }
  // A failing increment turns the iterator into the end iterator, so the loop stops and the error
  // can only be seen here.
  if (ec) return std::unexpected(ec);
  return {};
}

// Looks at the entry itself, so a link to a regular file answers false, as does a path that cannot
// be examined.
bool is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

// True for an entry of any type, including a link whose target is missing.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Renames done, undone in reverse order.
class Renames {
 public:
  // A move is recorded only after rename succeeded, so roll_back never reverses a step that did
  // not happen. Since rename replaces an existing file silently, restore moves a live data file
  // aside before putting the saved one in its place.
  std::expected<void, std::error_code> move(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    done_.push_back({from, to});
    return {};
  }
  // The order matters. For one data file the live copy goes aside first and the saved copy takes
  // its place second. Going backwards returns the saved copy to the snapshot before the live one
  // comes home; going forwards would overwrite the saved copy. Clearing the list makes a second
  // call do nothing.
  void roll_back() {
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
    done_.clear();
  }

 private:
  std::vector<std::pair<fs::path, fs::path>> done_;
};

// (base, suffix number, rest): "-2" after the bare name, "-10" after "-9".
auto order_key(const std::string& name) {
  // The returned tuple holds views into name, so the string must outlive the key. A bare name
  // counts as number 1, which places it before "-2". A tail that is not a dash and digits keeps
  // number 0 and sorts by its text, ahead of the bare name.
  const std::string_view base = std::string_view(name).substr(0, std::min(name.size(), kBaseLength));
  std::string_view rest = std::string_view(name).substr(base.size());
  std::uint64_t n = rest.empty() ? 1 : 0;
  if (rest.size() > 1 && rest[0] == '-') {
    const auto digits = rest.substr(1);
    auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole tail must be digits. For "-2x" from_chars has already stored 2, so n has to be
    // reset to 0.
    if (err == std::errc() && end == digits.data() + digits.size()) rest = {};
    else n = 0;
  }
  return std::tuple(base, n, rest);
}

}  // namespace

// Orders oldest first, so the back of a sorted list is the newest snapshot.
bool snapshot_before(const std::string& a, const std::string& b) { return order_key(a) < order_key(b); }

fs::path PortabilityService::backups_dir() const { return core_->data_dir / "backups"; }

// An empty optional means the folder could not be read, which includes a missing one; an empty
// vector means it holds no snapshots. make_backup skips its clean-up in the first case, while list
// and undo_last treat both alike.
std::optional<std::vector<std::string>> PortabilityService::backup_names() const {
  std::error_code ec;
  fs::directory_iterator it(backups_dir(), ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::string name = it->path().filename().string();
    // Names must be valid UTF-8 because they are later placed in JSON, for example in the audit
    // entry of undo_last.
    if (name.size() < kPrefix.size() || !name.starts_with(kPrefix) || !orv_core::utf8::is_valid(name)) continue;
    std::error_code sec;
    // Uses the status of the entry itself, so a link to a folder does not count as a snapshot.
    if (!fs::is_directory(it->symlink_status(sec))) continue;
    names.push_back(name);
  }
  if (ec) return std::nullopt;
  std::sort(names.begin(), names.end(), snapshot_before);
  return names;
}

// Claims a new folder, copies the data files and themes into it, writes the manifest and only then
// deletes old snapshots. A failure on the way therefore costs no earlier snapshot.
std::expected<std::string, ApiError> PortabilityService::make_backup(view::ImportSourceKind source,
                                                                      view::ImportMode mode) {
  const fs::path root = backups_dir();
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return std::unexpected(dir_failed(ec));
  const std::string iso = orv_store::jsx::now_iso();
  std::string digits;
  // The first 19 characters have the form YYYY-MM-DDTHH:MM:SS and hold 14 digits. The first 8
  // become the date part and the last 6 the time part.
  for (char c : std::string_view(iso).substr(0, 19)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const std::string base = std::string(kPrefix) + digits.substr(0, 8) + "-" + digits.substr(8);
  std::string name = base;
  // mkdir tests and claims the name in one step. If the base name is taken, "-2" is tried next,
  // then "-3" and so on; any error other than EEXIST ends the search.
  for (std::uint64_t n = 2; ::mkdir((root / name).c_str(), 0700) != 0; ++n) {
    if (errno != EEXIST) return std::unexpected(dir_failed(last_error()));
    name = base + "-" + std::to_string(n);
  }
  const fs::path dir = root / name;
  // Removes the half-made folder. Left behind, it would be the newest name and the one undo_last
  // picks.
  const auto fail = [&dir](ApiError e) {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return std::unexpected(std::move(e));
  };

  Json files = Json::array();
  // Only files that were really copied are listed. The list also records absence: restore takes
  // away a regular data file that is not named in it, so a file first created by the import
  // disappears on undo.
  for (const char* file : kDataFiles) {
    auto copied = copy_regular(core_->data_dir / file, dir / file);
    if (!copied) return fail(dir_failed(copied.error()));
    if (*copied) files.push_back(file);
  }
  const fs::path themes = orv_store::themes::ThemeStore(core_->data_dir).dir();
  if (std::error_code tec; fs::is_directory(fs::symlink_status(themes, tec))) {
    if (auto copied = copy_dir(themes, dir / "themes"); !copied) return fail(dir_failed(copied.error()));
    files.push_back("themes");
  }
  Json manifest = Json::object();
  manifest["createdAt"] = iso;
  manifest["source"] = std::string(view::name(source));
  manifest["mode"] = std::string(view::name(mode));
  manifest["files"] = std::move(files);
  // Written after all copies, so a folder that has a manifest also has the files it lists.
  if (auto w = orv_core::fsjson::write_json_atomic(dir / kManifest, manifest, orv_core::fsjson::kPrivate); !w) {
    return fail(failed(w.error()));
  }

  if (auto names = backup_names()) {
    // Names are sorted oldest first. With five names and kKeepSnapshots at 3, indexes 0 and 1
    // would be removed. Adding to i avoids an unsigned underflow when there are fewer names than
    // the limit. A failed removal does not fail the backup.
    for (std::size_t i = 0; i + kKeepSnapshots < names->size(); ++i) {
      std::error_code ignored;
      fs::remove_all(root / (*names)[i], ignored);
    }
  }
  return name;
}

// A snapshot whose manifest is missing or malformed is still listed by name, with the other fields
// left at their defaults.
std::vector<view::BackupInfo> PortabilityService::list() {
  std::vector<view::BackupInfo> out;
  auto names = backup_names();
  if (!names) return out;
  for (auto it = names->rbegin(); it != names->rend(); ++it) {
    auto manifest = orv_core::fsjson::read_json_or(backups_dir() / *it / kManifest, Json::object());
    const Json m = manifest && manifest->is_object() ? *manifest : Json::object();
    view::BackupInfo info;
    info.name = *it;
    if (auto c = m.find("createdAt"); c != m.end() && c->is_string()) info.created_at = c->get<std::string>();
    if (auto s = m.find("source"); s != m.end()) {
      if (auto tag = view::read_enum<view::BackupSourceTag>(*s)) info.source = *tag;
    }
    if (auto md = m.find("mode"); md != m.end()) {
      if (auto mode = view::read_enum<view::ImportMode>(*md)) info.mode = *mode;
    }
    out.push_back(std::move(info));
  }
  return out;
}

// Reads the manifest, swaps the data files, swaps the themes, reloads the stores and finally
// deletes the snapshot. Until the reload has succeeded, each failure after the first rename rolls
// all renames back.
std::expected<RestoreOutcome, ApiError> PortabilityService::restore(const std::string& name) {
  const fs::path dir = backups_dir() / name;
  // A snapshot without a readable manifest is incomplete, never one that
  // listed no files (which would delete every data file).
  auto bytes = orv_core::fsjson::read_bytes(dir / kManifest);
  if (!bytes) return std::unexpected(undo_failed(bytes.error().display()));
  auto manifest = orv_core::json::parse(*bytes);
  if (!manifest) return std::unexpected(undo_failed(manifest.error().message));
  auto files_it = manifest->is_object() ? manifest->find("files") : manifest->end();
  if (!manifest->is_object() || files_it == manifest->end() || !files_it->is_array()) {
    return std::unexpected(undo_failed(orv_i18n::param_text(dir / kManifest)));
  }
  // Duplicates collapse and entries that are not strings are ignored. The size of this set becomes
  // the file count in the result.
  std::set<std::string, std::less<>> listed;
  for (const Json& f : *files_it) {
    if (f.is_string()) listed.insert(f.get<std::string>());
  }

  const fs::path aside = dir / kDisplaced;
  std::error_code ec;
  // remove deletes a folder only if it is empty. If displaced files are still in there, mkdir
  // fails with EEXIST and the restore stops before any live file has moved.
  fs::remove(aside, ec);  // left empty by an earlier failed restore
  if (::mkdir(aside.c_str(), 0700) != 0) return std::unexpected(undo_failed(orv_i18n::param_text(last_error())));

  Renames renames;
  const auto undo = [&](std::string_view e) {
    renames.roll_back();
    return std::unexpected(undo_failed(e));
  };
  std::set<std::string, std::less<>> touched;
  for (const char* file : kDataFiles) {
    const fs::path target = core_->data_dir / file;
    const bool in_snapshot = listed.contains(file);
    // When a saved file is coming back, whatever occupies its place must move, even a link. When
    // none is, only a regular file is taken away, so a link or folder of that name stays.
    if (in_snapshot ? present(target) : is_regular(target)) {
      if (auto moved = renames.move(target, aside / file); !moved) return undo(orv_i18n::param_text(moved.error()));
      touched.insert(file);
    }
    if (in_snapshot) {
      // If the manifest lists a file that the snapshot lacks, this rename fails and the earlier
      // moves are undone.
      if (auto moved = renames.move(dir / file, target); !moved) return undo(orv_i18n::param_text(moved.error()));
      touched.insert(file);
    }
  }

  const fs::path themes = orv_store::themes::ThemeStore(core_->data_dir).dir();
  if (std::error_code tec; fs::is_directory(fs::symlink_status(themes, tec))) {
    // Paths are collected before anything moves, because renaming entries during a directory walk
    // can disturb it. Only .json files go aside. This also happens when the snapshot lists no
    // themes, so themes added since then disappear.
    std::vector<fs::path> current;
    fs::directory_iterator it(themes, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".json") current.push_back(it->path());
    }
    if (ec) return undo(orv_i18n::param_text(ec));
    if (!current.empty() && ::mkdir((aside / "themes").c_str(), 0700) != 0) {
      return undo(orv_i18n::param_text(last_error()));
    }
    for (const auto& path : current) {
      if (auto moved = renames.move(path, aside / "themes" / path.filename()); !moved) {
        return undo(orv_i18n::param_text(moved.error()));
      }
    }
  }
  if (listed.contains("themes")) {
    fs::create_directories(themes, ec);
    if (ec) return undo(orv_i18n::param_text(ec));
    std::vector<fs::path> saved;
    fs::directory_iterator it(dir / "themes", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) saved.push_back(it->path());
    if (ec) return undo(orv_i18n::param_text(ec));
    for (const auto& path : saved) {
      if (auto moved = renames.move(path, themes / path.filename()); !moved) {
        return undo(orv_i18n::param_text(moved.error()));
      }
    }
  }

  // The in-memory stores whose files changed follow them.
  const auto reload = [&]() -> std::expected<void, orv_store::error::Error> {
    // Each lock is a temporary that is released at the end of its statement, so no two stores are
    // held together and emit_tree can lock the servers later.
    if (touched.contains("servers.json")) {
      if (auto r = core_->servers.lock()->load(); !r) return std::unexpected(r.error());
    }
    if (touched.contains("known_hosts.json")) {
      if (auto r = core_->known_hosts.lock()->load(); !r) return std::unexpected(r.error());
    }
    if (touched.contains("bookmarks.json")) {
      if (auto r = core_->bookmarks.lock()->load(); !r) return std::unexpected(r.error());
    }
    return {};
  };
  if (auto reloaded = reload(); !reloaded) {
    // Files go back first, so that the second reload reads the original contents. Its own result
    // is dropped because the first error is the one to report.
    renames.roll_back();
    (void)reload();
    return std::unexpected(failed(reloaded.error()));
  }
  core_->vault->lock();
  const auto status = core_->vault->load();
  // Deletes the displaced live files along with the snapshot, so this undo cannot itself be undone
  // and the next call to undo_last takes the next older snapshot.
  fs::remove_all(dir, ec);
  return RestoreOutcome{listed.size(), !status.unlocked};
}

std::expected<view::UndoResult, ApiError> PortabilityService::undo_last() {
  auto names = backup_names();
  if (!names || names->empty()) return std::unexpected(keyed("be.api.portability.nothingToUndo"));
  const std::string name = names->back();
  // Has to be read before restore replaces the files, otherwise after_change would compare the
  // restored settings with themselves.
  const auto before = core_->settings.load();
  auto restored = restore(name);
  if (!restored) return std::unexpected(std::move(restored.error()));
  emit_tree();
  after_change(before ? std::optional(*before) : std::nullopt,
               std::vector<view::BackupSection>(view::kAllSections.begin(), view::kAllSections.end()));
  audit(*core_, orv_core::audit::Level::Info, "import.undo", Json{{"restored", name}, {"files", restored->files}});
  return view::UndoResult{name, restored->vault_locked};
}

// The servers lock is held until emit returns, so the tree cannot change between being read and
// being sent.
void PortabilityService::emit_tree() {
  auto servers = core_->servers.lock();
  auto tree = to_json(servers->tree());
  if (tree) core_->sink->emit("servers:changed", {std::move(*tree)});
}

}  // namespace orv_api::portability
