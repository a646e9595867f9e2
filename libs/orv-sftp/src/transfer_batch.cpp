// A request's batch: its stand-in while it is planned, then one job per
// planned file.
#include <algorithm>
#include <numeric>

#include "job_ids.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/transfer_plan.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "orv_sftp/transfer_request.hpp"

namespace orv_sftp::transfers {

using orv_core::Json;

namespace {

// The first source and target a request names, shown on its stand-in job.
std::pair<std::string, std::string> first_paths(const TransferRequest& request) {
  if (request.items) {
    const Json& item = request.items->front();
    const auto text = [&](const char* key) {
      auto it = item.is_object() ? item.find(key) : item.end();
      return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return {text("source"), text("target")};
  }
  return {request.sources.front().get<std::string>(), request.target_dir};
}

void set_paths(TransferJob& job, Direction direction, const std::string& source, const std::string& target,
               const std::string& source_sftp_id, const std::string& source_server_name) {
  switch (direction) {
    case Direction::upload:
      job.local_path = source;
      job.remote_path = target;
      break;
    case Direction::download:
      job.local_path = target;
      job.remote_path = source;
      break;
    case Direction::relay:
      job.remote_path = target;
      job.source_sftp_id = source_sftp_id;
      job.source_server_name = source_server_name;
      job.source_path = source;
      break;
  }
}

}  // namespace

std::expected<std::string, std::string> Shared::enqueue(const Json& request) {
  auto checked = validate_request(*host_, request);
  if (!checked) return std::unexpected(std::move(checked.error()));
  const bool relay = checked->direction == Direction::relay;
  auto batch = std::make_shared<Batch>(detail::new_uuid_v4(), checked->policy);
  Planning planning{batch, epoch_ms(clock_->wall()), host_->server_name(checked->sftp_id),
                    relay ? host_->server_name(checked->source_sftp_id) : std::string(), detail::new_uuid_v4(),
                    server_id(checked->sftp_id)};

  // The batch's stand-in exists at once, so the list shows the planning and
  // a cancel or a lost connection reaches it: a walk may take long.
  std::stop_token stop;
  {
    TransferJob job;
    job.id = planning.stand_in;
    job.batch_id = batch->id;
    job.requested_at = planning.requested_at;
    job.sftp_id = checked->sftp_id;
    job.direction = checked->direction;
    job.server_name = planning.server_name;
    job.server_id = planning.server_id;
    const auto [source, target] = first_paths(*checked);
    set_paths(job, checked->direction, source, target, checked->source_sftp_id, planning.source_server_name);
    job.state = JobState::running;
    job.planning = true;
    Rt rt;
    rt.batch = batch;
    rt.planning_failed = true;  // nothing to retry: a new request plans again
    auto guard = lock();
    rt.sample_time = clock_->monotonic();
    stop = rt.stop.get_token();
    state_.jobs.push_back(std::move(job));
    state_.registry.emplace(planning.stand_in, std::move(rt));
  }
  emit_now();
  scheduler_->spawn([self = shared_from_this(), request = std::move(*checked), planning, stop] {
    auto plan = plan_request(request, localfs::native, stop);
    self->make_batch(request, plan, planning);
  });
  return batch->id;
}

void Shared::make_jobs(const TransferRequest& request, const Plan& plan, const Planning& planning,
                       std::vector<Ended>& failed) {
  const std::shared_ptr<Batch>& batch = planning.batch;
  const auto now = clock_->monotonic();
  // The jobs take the stand-in's place and the first its id, so a batch's
  // jobs stay together.
  auto at = static_cast<std::size_t>(state_.find(planning.stand_in) - state_.jobs.data());
  state_.jobs.erase(state_.jobs.begin() + static_cast<std::ptrdiff_t>(at));
  state_.registry.erase(planning.stand_in);
  state_.queued_from = std::min(state_.queued_from, at);
  std::vector<TransferJob> jobs;
  jobs.reserve(plan.files.size());
  std::vector<std::pair<std::string, const std::string*>> errors;
  for (const PlanFile& file : plan.files) {
    TransferJob job;
    // The first job keeps the stand-in's id: whoever took the id from the
    // list at once (a retry from the history) finds the job under it.
    job.id = jobs.empty() ? planning.stand_in : detail::new_uuid_v4();
    job.batch_id = batch->id;
    job.requested_at = planning.requested_at;
    job.sftp_id = request.sftp_id;
    job.direction = request.direction;
    job.server_name = planning.server_name;
    job.server_id = planning.server_id;
    set_paths(job, request.direction, file.source, file.target, request.source_sftp_id, planning.source_server_name);
    job.size = file.size;
    Rt rt;
    rt.batch = batch;
    rt.sample_time = now;
    rt.source_mtime = file.source_mtime;
    rt.resume_source = file.resume_source;
    rt.planning_failed = file.error.has_value();
    if (file.error) errors.emplace_back(job.id, &*file.error);
    state_.registry.emplace(job.id, std::move(rt));
    jobs.push_back(std::move(job));
  }
  state_.jobs.insert(state_.jobs.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(jobs.begin()),
                     std::make_move_iterator(jobs.end()));
  for (const auto& [id, error] : errors)
    if (auto ended = end_locked(id, JobState::error, *error)) failed.push_back(std::move(*ended));
}

void Shared::make_batch(const TransferRequest& request, const std::expected<Plan, std::string>& planned,
                        const Planning& planning) {
  const std::shared_ptr<Batch>& batch = planning.batch;
  const std::string& source_server_name = planning.source_server_name;

  // Files whose planning failed end under the same lock, so no pump sees
  // them queued; their audit and history follow the batch's audit. The
  // stand-in ends there too when the planning failed or was stopped.
  std::vector<Ended> failed;
  std::optional<Ended> stand_in;
  {
    auto guard = lock();
    const Rt* placeholder_rt = state_.rt(planning.stand_in);
    if (!state_.find(planning.stand_in) || !placeholder_rt) return;
    // A stopped walk has an empty failure; a lost connection's reason wins.
    std::optional<std::string> why = placeholder_rt->lost_reason;
    if (!why && !batch->cancelled && !planned && !planned.error().empty()) why = planned.error();
    if (why || batch->cancelled || !planned)
      stand_in = end_locked(planning.stand_in, why ? JobState::error : JobState::cancelled, why);
    if (!stand_in) make_jobs(request, *planned, planning, failed);
  }
  if (stand_in) {
    finish_tail(std::move(*stand_in));
    emit_now();
    return;
  }
  const Plan& plan = *planned;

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
  if (request.direction == Direction::relay) {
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
}

}  // namespace orv_sftp::transfers
