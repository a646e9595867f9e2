// The kept copies of files that the text-diff view overwrote: one copy file
// per entry in the data folder's "diff-backups", an index of the entries
// oldest first, and the limits by age, by number per file and by total size.
// Every operation reads the index again under the store's lock; nothing is
// cached between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/error.hpp"
#include "orv_core/json.hpp"

namespace orv_api::diff_backup {

inline constexpr std::uint64_t kMaxCopyBytes = 64ull * 1024 * 1024;
inline constexpr std::int64_t kMaxAgeMs = 30ll * 24 * 60 * 60 * 1000;
inline constexpr std::size_t kPerKey = 10;
inline constexpr std::uint64_t kMaxTotalBytes = 200ull * 1024 * 1024;

struct Entry {
  std::string id;  // 32 lowercase hex digits; the copy file is id + ".bak"
  std::string key;
  std::string label;
  std::int64_t at = 0;  // ms since 1970 UTC
  std::uint64_t size = 0;
  std::string sha256;

  // {"id", "key", "label", "at", "size", "sha256"}
  orv_core::Json to_json() const;
};

// The entry an index element describes: an object with the six keys and
// their types (other keys ignored), or an array of the six values in order.
std::optional<Entry> entry_from_json(const orv_core::Json& value);

std::string local_key(std::string_view path);
std::string remote_key(std::string_view server_id, std::string_view path);

// Removes, in this order, entries older than the age limit, the entries of a
// key past its newest ten, and the oldest entries while the total is over the
// size limit (the last entry always stays). The ids in the order removed.
std::vector<std::string> prune(std::vector<Entry>& entries, std::int64_t now_ms);

// Milliseconds since 1970 UTC; 0 for a clock set earlier.
std::int64_t now_ms();

// An id of 32 hex digits (either case) can only name a file in the folder.
bool is_copy_id(std::string_view id);

class DiffBackups {
 public:
  // Forms the path only; the folder appears when something is stored.
  explicit DiffBackups(const std::filesystem::path& data_dir);
  DiffBackups(const DiffBackups&) = delete;
  DiffBackups& operator=(const DiffBackups&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file_of(std::string_view id) const;

  // Nothing when the content is over the copy limit. The newest entry of
  // the key is reused when it holds the same content.
  std::expected<std::optional<Entry>, orv_core::error::Error> add(std::string_view key, std::string_view label,
                                                                  std::string_view content, std::int64_t now_ms);
  // The key's entries whose copy file is there, newest first; prunes first.
  std::vector<Entry> list(std::string_view key, std::int64_t now_ms);
  std::optional<std::pair<Entry, std::string>> read(std::string_view id);
  // (number of entries, sum of their sizes); the files are not measured.
  std::pair<std::uint64_t, std::uint64_t> usage();
  // Deletes every copy file (also those no entry names) and the index; the
  // number of entries the index held.
  std::uint64_t clear();

  // The readable entries of the index; an entry that does not read is
  // skipped, an index that is not an array reads as empty.
  std::vector<Entry> load() const;
  std::expected<void, orv_core::error::Error> store(const std::vector<Entry>& entries) const;

  // Creates the folder (owner-only) with its parents.
  std::expected<void, orv_core::error::Error> ensure_dir() const;

 private:
  std::filesystem::path index_path() const { return dir_ / "index.json"; }
  bool has_copy(std::string_view id) const;
  void remove_copies(const std::vector<std::string>& ids) const;

  std::filesystem::path dir_;
  std::mutex mutex_;
};

}  // namespace orv_api::diff_backup
