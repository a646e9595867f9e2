/*
 * Keeps dated copies of file contents in one directory, a file per copy named by its id, beside an
 * index that records key, label, time, size and digest. No entries are cached: the public
 * operations that use the index load it afresh under the mutex. New entries go at the end, and
 * pruning, the duplicate check and listing all rely on that oldest-first order. Adding writes the
 * copy first, then the index, and only then deletes what pruning dropped, so a failed step does
 * not leave the index naming files already deleted.
 */
#include "orv_api/diff_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "orv_core/fd_write.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_sftp/diff.hpp"
#include "core/uuid.hpp"

namespace orv_api::diff_backup {

namespace fs = std::filesystem;
using orv_core::Json;
using orv_core::UniqueFd;
using orv_core::error::Error;
using orv_core::error::Io;

using orv_core::write_all;

namespace {

// Both the file names and the sweep in clear() depend on this, so copies written under another
// suffix would be missed by both.
constexpr std::string_view kCopySuffix = ".bak";

// Call it straight after the failing call, since any later system call may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// A new owner-only file with exactly `bytes`, flushed; never through a link
// and never over an existing file.
std::error_code write_new_file(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return last_error();
  std::error_code ec = write_all(fd.get(), bytes);
  if (!ec && ::fsync(fd.get()) != 0) ec = last_error();
  // The first failure is the one reported; a close error counts only when write and fsync
  // succeeded.
  if (auto close_ec = fd.close(); !ec) ec = close_ec;
  // O_EXCL means this call created the file, so removing the partial copy cannot hit an earlier
  // one.
  if (ec) ::unlink(path.c_str());
  return ec;
}

// An empty file yields an empty string, while a missing file, a link, a non-regular file or a read
// error yields nullopt.
std::optional<std::string> read_regular(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  // Checking the open descriptor rather than the path means the file tested is the file read.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  // The size is only a hint for the allocation; the loop reads until end of file.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::string chunk(orv_sftp::diff::kReadChunk, '\0');
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Index sizes may be any 64-bit number, so sums stop at the maximum instead of wrapping to a small
// total. With a two below the maximum and b = 5, 5 > 2 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Survivors keep their order, which the later pruning steps need.
template <class Pred>
void remove_where(std::vector<Entry>& entries, std::vector<std::string>& removed, Pred drop) {
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (auto& e : entries) {
    if (drop(e)) {
      removed.push_back(e.id);
    } else {
      kept.push_back(std::move(e));
    }
  }
  entries = std::move(kept);
}

}  // namespace

Json Entry::to_json() const {
  Json o = Json::object();
  o["id"] = id;
  o["key"] = key;
  o["label"] = label;
  o["at"] = at;
  o["size"] = size;
  o["sha256"] = sha256;
  return o;
}

// Accepts an object with the six keys, or a six-element array in the order of kKeys. One missing
// field or wrong type rejects the entry.
std::optional<Entry> entry_from_json(const Json& value) {
  const Json* fields[6] = {};
  static constexpr const char* kKeys[6] = {"id", "key", "label", "at", "size", "sha256"};
  if (value.is_object()) {
    for (int i = 0; i < 6; ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) return std::nullopt;
      fields[i] = &*it;
    }
  } else if (value.is_array() && value.size() == 6) {
    for (int i = 0; i < 6; ++i) fields[i] = &value[static_cast<std::size_t>(i)];
  } else {
    return std::nullopt;
  }
  const Json& at = *fields[3];
  // An unsigned value of 2^63 or more would turn negative as int64 and make the entry look
  // ancient, so it is refused.
  const bool at_fits =
      at.is_number_integer() &&
      (!at.is_number_unsigned() ||
       at.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!fields[0]->is_string() || !fields[1]->is_string() || !fields[2]->is_string() || !at_fits ||
      !fields[4]->is_number_unsigned() || !fields[5]->is_string()) {
    return std::nullopt;
  }
  Entry e;
  e.id = fields[0]->get<std::string>();
  // The id names a file that pruning and clearing delete: nothing else may
  // pass for one.
  if (!is_copy_id(e.id)) return std::nullopt;
  e.key = fields[1]->get<std::string>();
  e.label = fields[2]->get<std::string>();
  e.at = at.get<std::int64_t>();
  e.size = fields[4]->get<std::uint64_t>();
  e.sha256 = fields[5]->get<std::string>();
  return e;
}

// The prefix keeps a local path from sharing a history with the same path on a server.
std::string local_key(std::string_view path) { return "local:" + std::string(path); }

std::string remote_key(std::string_view server_id, std::string_view path) {
  std::string key = "remote:";
  key += server_id;
  key += ':';
  key += path;
  return key;
}

// Applies the age limit, then the count per key, then the total size, each to what the previous
// one left. It touches only the vector; the caller must store the index and delete the files of
// the returned ids.
std::vector<std::string> prune(std::vector<Entry>& entries, std::int64_t now) {
  std::vector<std::string> removed;
  remove_where(entries, removed, [now](const Entry& e) {
    std::int64_t age = 0;
    // A difference past the range is a date far in the past (old) or far in
    // the future (kept).
    if (__builtin_sub_overflow(now, e.at, &age)) return e.at < 0;
    return age > kMaxAgeMs;
  });

  // The views point into the entries' own keys, so the map must not be searched once the entries
  // are moved below.
  std::unordered_map<std::string_view, std::size_t> seen;
  std::vector<bool> drop(entries.size(), false);
  // Walking from the end counts the newest first, so the oldest of a key exceed the limit. With a
  // limit of 2 and three copies, the first one goes.
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (++seen[entries[i].key] > kPerKey) {
      drop[i] = true;
      removed.push_back(entries[i].id);
    }
  }
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!drop[i]) kept.push_back(std::move(entries[i]));
  }
  entries = std::move(kept);

  std::uint64_t total = 0;
  for (const auto& e : entries) total = saturating_add(total, e.size);
  std::size_t first = 0;
  // Drops from the oldest end but always leaves one entry, even if it alone is over the limit.
  // With a limit of 100 and sizes 60, 50, 30, the total 140 falls to 80 after one removal.
  while (total > kMaxTotalBytes && entries.size() - first >= 2) {
    total -= entries[first].size;
    removed.push_back(entries[first].id);
    ++first;
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first));
  return removed;
}

std::int64_t now_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Hex digits alone exclude slashes and dots, so a path built from such an id stays directly inside
// the directory.
bool is_copy_id(std::string_view id) { return id.size() == 32 && std::all_of(id.begin(), id.end(), is_hex); }

DiffBackups::DiffBackups(const fs::path& data_dir) : dir_(data_dir / "diff-backups") {}

// Does not check the id; pass only ids that satisfy is_copy_id, as loaded entries do.
fs::path DiffBackups::file_of(std::string_view id) const { return dir_ / (std::string(id) + std::string(kCopySuffix)); }

// lstat does not follow links, so a link in place of a copy counts as absent.
bool DiffBackups::has_copy(std::string_view id) const {
  struct stat st {};
  return ::lstat(file_of(id).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void DiffBackups::remove_copies(const std::vector<std::string>& ids) const {
  for (const auto& id : ids) ::unlink(file_of(id).c_str());
}

std::expected<void, Error> DiffBackups::ensure_dir() const {
  std::error_code ec;
  if (dir_.has_parent_path()) fs::create_directories(dir_.parent_path(), ec);
  if (ec) return std::unexpected(Error(Io{dir_.parent_path(), ec}));
  // Creating the directory with its final mode leaves no moment when others could open it. If the
  // name exists, a link or plain file there is refused below.
  if (::mkdir(dir_.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return std::unexpected(Error(Io{dir_, last_error()}));
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0) return std::unexpected(Error(Io{dir_, last_error()}));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(Error(Io{dir_, std::make_error_code(std::errc::not_a_directory)}));
  // A folder left by an older run may be open to others; copies hold file contents.
  if ((st.st_mode & 077) != 0) ::chmod(dir_.c_str(), 0700);
  return {};
}

// A missing or unreadable index counts as empty, and a bad item is skipped without losing the
// rest.
std::vector<Entry> DiffBackups::load() const {
  std::vector<Entry> out;
  auto bytes = read_regular(index_path());
  if (!bytes) return out;
  auto value = orv_core::json::parse(*bytes);
  if (!value || !value->is_array()) return out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (auto e = entry_from_json(item)) out.push_back(std::move(*e));
  }
  return out;
}

// Replaces the whole index, so the caller must hold the mutex from load() through to here.
std::expected<void, Error> DiffBackups::store(const std::vector<Entry>& entries) const {
  if (auto made = ensure_dir(); !made) return made;
  Json array = Json::array();
  for (const auto& e : entries) array.push_back(e.to_json());
  return orv_core::fsjson::write_bytes_atomic(index_path(), orv_core::jsjson::to_js_compact(array),
                                              orv_core::fsjson::kPrivate);
}

// An empty optional means the content is too large to keep, which is not an error. Otherwise the
// entry returned is the new one or an identical newest one.
std::expected<std::optional<Entry>, Error> DiffBackups::add(std::string_view key, std::string_view label,
                                                            std::string_view content, std::int64_t now) {
  if (content.size() > kMaxCopyBytes) return std::optional<Entry>{};
  std::lock_guard lock(mutex_);
  auto entries = load();
  std::string digest = orv_sftp::diff::sha256_hex(content);

  auto newest = std::find_if(entries.rbegin(), entries.rend(), [&](const Entry& e) { return e.key == key; });
  // Only the newest copy of the key is compared, so contents A, B, A make three copies. If its
  // file has vanished, a fresh copy is written.
  if (newest != entries.rend() && newest->sha256 == digest && has_copy(newest->id)) {
    return std::optional<Entry>(*newest);
  }

  if (auto made = ensure_dir(); !made) return std::unexpected(std::move(made.error()));
  Entry entry{detail::uuid_v4_simple(), std::string(key), std::string(label), now, content.size(), std::move(digest)};
  const fs::path copy = file_of(entry.id);
  if (auto ec = write_new_file(copy, content)) return std::unexpected(Error(Io{copy, ec}));

  entries.push_back(entry);
  auto removed = prune(entries, now);
  if (auto stored = store(entries); !stored) {
    // Outside the index the copy could never be listed or restored.
    ::unlink(copy.c_str());
    return std::unexpected(std::move(stored.error()));
  }
  // Must follow the successful store: until then the index on disk still names these copies.
  remove_copies(removed);
  return std::optional<Entry>(std::move(entry));
}

// Prunes entries of every key, not just the one asked for, and returns matches newest first.
std::vector<Entry> DiffBackups::list(std::string_view key, std::int64_t now) {
  std::lock_guard lock(mutex_);
  auto entries = load();
  auto removed = prune(entries, now);
  if (!removed.empty()) {
    (void)store(entries);
    remove_copies(removed);
  }
  std::vector<Entry> out;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    // An entry whose file is gone is hidden here but stays in the index.
    if (it->key == key && has_copy(it->id)) out.push_back(std::move(*it));
  }
  return out;
}

std::optional<std::pair<Entry, std::string>> DiffBackups::read(std::string_view id) {
  if (!is_copy_id(id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto entries = load();
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
  if (it == entries.end()) return std::nullopt;
  auto bytes = read_regular(file_of(it->id));
  if (!bytes) return std::nullopt;
  return std::pair<Entry, std::string>(std::move(*it), std::move(*bytes));
}

// Adds up the sizes recorded in the index, without pruning or looking at the files.
std::pair<std::uint64_t, std::uint64_t> DiffBackups::usage() {
  std::lock_guard lock(mutex_);
  auto entries = load();
  std::uint64_t bytes = 0;
  for (const auto& e : entries) bytes = saturating_add(bytes, e.size);
  return {entries.size(), bytes};
}

// The count returned covers index entries only, not stray files swept up below.
std::uint64_t DiffBackups::clear() {
  std::lock_guard lock(mutex_);
  auto entries = load();
  for (const auto& e : entries) ::unlink(file_of(e.id).c_str());
  ::unlink(index_path().c_str());
  // Copies that a damaged index or a failed write left unnamed go too.
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The suffix test comes first so that the subtraction cannot underflow on a short name.
    if (!name.ends_with(kCopySuffix) ||
        !is_copy_id(std::string_view(name).substr(0, name.size() - kCopySuffix.size()))) {
      continue;
    }
    std::error_code type_ec;
    // symlink_status looks at the name itself, so a link or directory named like a copy is left
    // alone.
    if (it->symlink_status(type_ec).type() == fs::file_type::regular) ::unlink(it->path().c_str());
  }
  return entries.size();
}

}  // namespace orv_api::diff_backup
