// The last step of a request: one batch and one job per planned file.
#include <numeric>

#include "job_ids.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/transfer_plan.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "orv_sftp/transfer_request.hpp"

namespace orv_sftp::transfers {

using orv_core::Json;

std::expected<std::string, std::string> Shared::enqueue(const Json& request) {
  auto checked = validate_request(*host_, request);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto plan = plan_request(*checked);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return make_batch(*checked, *plan);
}

std::string Shared::make_batch(const TransferRequest& request, const Plan& plan) {
  const bool relay = request.direction == Direction::relay;
  auto batch = std::make_shared<Batch>(detail::new_uuid_v4(), request.policy);
  const double requested_at = epoch_ms(clock_->wall());
  const std::string server_name = host_->server_name(request.sftp_id);
  const std::string source_server_name = relay ? host_->server_name(request.source_sftp_id) : std::string();

  // Files whose planning failed end under the same lock, so no pump sees
  // them queued; their audit and history follow the batch's audit.
  std::vector<Ended> failed;
  {
    auto guard = lock();
    const auto now = clock_->monotonic();
    for (const PlanFile& file : plan.files) {
      TransferJob job;
      job.id = detail::new_uuid_v4();
      job.batch_id = batch->id;
      job.requested_at = requested_at;
      job.sftp_id = request.sftp_id;
      job.direction = request.direction;
      job.server_name = server_name;
      switch (request.direction) {
        case Direction::upload:
          job.local_path = file.source;
          job.remote_path = file.target;
          break;
        case Direction::download:
          job.local_path = file.target;
          job.remote_path = file.source;
          break;
        case Direction::relay:
          job.remote_path = file.target;
          job.source_sftp_id = request.source_sftp_id;
          job.source_server_name = source_server_name;
          job.source_path = file.source;
          break;
      }
      job.size = file.size;
      Rt rt;
      rt.batch = batch;
      rt.sample_time = now;
      rt.source_mtime = file.source_mtime;
      rt.planning_failed = file.error.has_value();
      const std::string id = job.id;
      state_.jobs.push_back(std::move(job));
      state_.registry.emplace(id, std::move(rt));
      if (file.error)
        if (auto ended = end_locked(id, JobState::error, file.error)) failed.push_back(std::move(*ended));
    }
  }

  Json sources = Json::array();
  if (request.items) {
    for (const auto& item : *request.items) sources.push_back(item.at("source"));
  } else {
    sources = request.sources;
  }
  Json fields = Json::object();
  fields["batchId"] = batch->id;
  fields["direction"] = as_str(request.direction);
  fields["sources"] = std::move(sources);
  if (request.items)
    fields["items"] = request.items->size();
  else
    fields["targetDir"] = request.target_dir;
  if (relay) {
    fields["sourceSftpId"] = request.source_sftp_id;
    fields["sourceServer"] = source_server_name;
    if (auto ref = host_->server_ref(request.source_sftp_id)) fields["sourceRef"] = std::move(*ref);
  }
  fields["files"] = plan.files.size();
  fields["directories"] = plan.folders.size();
  fields["totalBytes"] = std::accumulate(plan.files.begin(), plan.files.end(), std::uint64_t{0},
                                         [](std::uint64_t sum, const PlanFile& f) { return sum + f.size; });
  fields["conflict"] = as_str(request.policy);
  host_->audit(orv_core::audit::Level::Info, "transfer.batch", request.sftp_id, std::move(fields));

  for (auto& ended : failed) finish_tail(std::move(ended));
  emit_now();
  pump();
  return batch->id;
}

}  // namespace orv_sftp::transfers
