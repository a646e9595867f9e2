// Finished batch jobs on disk: one job file and one small meta file per job
// in "batch-history", listed newest first from the meta files and pruned
// after every save to 50 jobs and 100 MiB, the job just saved spared.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/batch/job_data.hpp"
#include "orv_core/json.hpp"
#include "orv_policy/model.hpp"

namespace orv_api::batch_history {

using batch::JobData;
using batch::Row;

inline constexpr std::size_t kMaxJobs = 50;
inline constexpr std::uint64_t kMaxBytes = 104'857'600;
inline constexpr std::size_t kCommandChars = 80;

struct ListEntry {
  std::string job_id;
  std::string started_at;
  bool done = false;
  std::uint64_t count = 0;
  std::string command;
  std::map<std::string, std::uint32_t> counts;
  std::optional<std::string> parent_job_id;
  bool summary = false;

  orv_core::Json to_json() const;
  static std::optional<ListEntry> from_json(const orv_core::Json& value);
  bool operator==(const ListEntry&) const = default;
};

// SHA-256 of stdout, one zero byte and stderr, in lower-case hex.
std::string output_hash(const Row& row);
// Status name to count, only the statuses that occur, in byte order.
std::map<std::string, std::uint32_t> status_counts(const std::vector<Row>& rows);
orv_core::Json counts_json(const std::map<std::string, std::uint32_t>& counts);

ListEntry list_entry(const JobData& job);
// Full: the job as it is; summary: every row's output dropped for its hash;
// off: nothing to store.
std::optional<JobData> for_storage(const JobData& job, orv_policy::model::BatchHistory mode);

// 1 to 64 ASCII letters, digits, hyphens and underscores.
bool valid_job_id(std::string_view id);

class HistoryStore {
 public:
  explicit HistoryStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  std::expected<void, std::string> save(const JobData& job);
  std::optional<JobData> get(std::string_view job_id) const;
  std::vector<ListEntry> list() const;
  // One id: that id when its job file was there. None: every stored job.
  std::vector<std::string> remove(std::optional<std::string_view> job_id);

  const std::filesystem::path& dir() const { return dir_; }

 private:
  struct Stored {
    std::string id;
    std::uint64_t size = 0;
    std::filesystem::file_time_type time;
    std::string start;
  };
  std::vector<Stored> stored() const;
  void prune_locked(std::string_view spared) const;
  void delete_files(std::string_view id) const;
  std::filesystem::path job_file(std::string_view id) const;
  std::filesystem::path meta_file(std::string_view id) const;
  std::optional<JobData> read_job(std::string_view id) const;
  std::optional<ListEntry> read_meta(std::string_view id) const;

  std::filesystem::path dir_;
  mutable std::mutex mutex_;
};

}  // namespace orv_api::batch_history
