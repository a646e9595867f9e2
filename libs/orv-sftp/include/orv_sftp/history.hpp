// The lasting record of ended transfers: newest first, bounded, kept in
// memory and written whole to "transfer-history.json". The owner serialises
// every call (the history has no lock of its own).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_sftp::history {

inline constexpr std::size_t kDefaultMax = 1000;

struct HistoryEntry {
  std::string id;  // never empty; unique within a history
  double at = 0;   // ms since 1970
  std::string state;      // "done", "error", "skipped", "cancelled"
  std::string direction;  // "upload", "download", "relay"
  std::optional<std::string> server_id;
  std::string server_name;
  std::string local_path;
  std::string remote_path;
  std::optional<std::string> source_server_name;
  std::optional<std::string> source_path;
  double size = 0;
  double bytes = 0;
  double duration_ms = 0;
  std::optional<std::string> error;
  std::optional<std::string> batch_id;
  std::optional<double> requested_at;
  std::optional<std::string> retried_by;
  // A job that did not finish: its unfinished copy under the temporary
  // name, which a retry goes on from. Kept only on "error" and "cancelled"
  // rows.
  std::optional<std::string> partial_path;
  // The source's modified time (ms since 1970) when that copy was begun.
  std::optional<double> source_mtime;
};

// Keys in field order, absent optionals left out, numbers by ser_num.
orv_core::Json to_json(const HistoryEntry& entry);

// The rows of a parsed history file that can be used, read leniently, at
// most `max` of them; anything that is not an array gives none.
std::vector<HistoryEntry> sanitize_history(const orv_core::Json& value, std::size_t max);

class TransferHistory {
 public:
  // Never fails: a missing, unreadable or malformed file gives an empty
  // history. A file from before batches existed is first copied once to
  // "<path>.v1.bak".
  static TransferHistory open(std::filesystem::path path) { return open_with_max(std::move(path), kDefaultMax); }
  static TransferHistory open_with_max(std::filesystem::path path, std::size_t max);

  // At the front, replacing an entry with the same id; the oldest beyond max
  // are dropped.
  void add(HistoryEntry entry);
  std::optional<HistoryEntry> get(std::string_view id) const;
  // All entries, or those whose server name equals `server_name` exactly.
  std::vector<HistoryEntry> list(std::optional<std::string_view> server_name = std::nullopt) const;
  // Removes the entries of that server (any without a name), only the done
  // ones when `done_only`; the number removed.
  std::size_t clear_filtered(std::optional<std::string_view> server_name, bool done_only);
  std::size_t remove_ids(const std::vector<std::string>& ids);
  void set_retried_by(std::string_view id, std::string job_id);

  // At start: a download's partial file that is gone leaves nothing to go
  // on from; one that is there counts its bytes as done.
  void check_local_partials();

  // Writes the whole list atomically (mode 0644); a failed write is dropped
  // and the next flush writes everything again.
  void flush() const;
  // The file text: a compact array of entry objects.
  std::string to_json() const;

  const std::filesystem::path& path() const { return path_; }
  std::size_t max() const { return max_; }

 private:
  TransferHistory(std::filesystem::path path, std::vector<HistoryEntry> entries, std::size_t max)
      : path_(std::move(path)), entries_(std::move(entries)), max_(max) {}

  std::filesystem::path path_;
  std::vector<HistoryEntry> entries_;
  std::size_t max_;
};

}  // namespace orv_sftp::history
