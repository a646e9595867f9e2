// The batch channels: preview and run with their checks against the policy,
// the targets, the variables and the command guard; cancel; the recent jobs
// kept in memory merged with the stored history; saved target sets; and the
// export operations the shell's save dialog calls.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orv_api/args.hpp"
#include "orv_api/batch/job.hpp"
#include "orv_api/batch/sets.hpp"
#include "orv_api/batch_export/export.hpp"
#include "orv_api/batch_history/store.hpp"
#include "orv_api/ssh/service.hpp"

namespace orv_api {
class Core;
namespace guard {
class GuardService;
}
}  // namespace orv_api

namespace orv_api::batch {

inline constexpr std::size_t kKeptJobs = 20;

struct ExportName {
  std::string file_name;
  std::string extension;
};

class BatchService {
 public:
  BatchService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh,
               std::shared_ptr<guard::GuardService> guard, std::shared_ptr<SetsStore> sets);

  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);

  std::expected<ExportName, ApiError> export_file_name(const Json& job_id, const Json& format);
  Reply export_to(const Json& job_id, const Json& format, const Json* labels, const std::filesystem::path& path);

  std::optional<JobData> get_job(std::string_view job_id) const;
  // Cancels every job and joins every thread of the runs.
  void shutdown();

 private:
  Reply run(std::string_view window, const Json& request);
  Reply preview(const Json& request);
  Reply cancel(const Args& args);
  Json list() const;
  void remove_history(std::string_view id);
  void keep(std::shared_ptr<Job> job);
  std::shared_ptr<Job> job(std::string_view id) const;
  std::expected<std::pair<batch_export::Format, JobData>, ApiError> export_checks(const Json& job_id,
                                                                                  const Json& format) const;

  std::shared_ptr<Core> core_;
  std::shared_ptr<ssh::SshService> ssh_;
  std::shared_ptr<guard::GuardService> guard_;
  std::shared_ptr<SetsStore> sets_;
  std::shared_ptr<batch_history::HistoryStore> history_;
  std::shared_ptr<ssh::TaskGroup> tasks_ = std::make_shared<ssh::TaskGroup>();
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<Job>> jobs_;
};

}  // namespace orv_api::batch
