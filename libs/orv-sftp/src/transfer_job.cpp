#include "orv_sftp/transfer_job.hpp"

#include "orv_sftp/entry.hpp"

namespace orv_sftp::transfers {

std::string_view as_str(JobState state) {
  switch (state) {
    case JobState::queued: return "queued";
    case JobState::running: return "running";
    case JobState::done: return "done";
    case JobState::error: return "error";
    case JobState::cancelled: return "cancelled";
    case JobState::skipped: return "skipped";
  }
  return "queued";
}

std::string_view as_str(Direction direction) {
  switch (direction) {
    case Direction::upload: return "upload";
    case Direction::download: return "download";
    case Direction::relay: return "relay";
  }
  return "upload";
}

std::string_view as_str(ConflictPolicy policy) {
  switch (policy) {
    case ConflictPolicy::overwrite: return "overwrite";
    case ConflictPolicy::skip: return "skip";
    case ConflictPolicy::ask: return "ask";
    case ConflictPolicy::rename: return "rename";
    case ConflictPolicy::newer: return "newer";
    case ConflictPolicy::different: return "different";
    case ConflictPolicy::backup: return "backup";
  }
  return "ask";
}

std::string_view as_str(RenameMode mode) {
  switch (mode) {
    case RenameMode::policy: return "policy";
    case RenameMode::suggested: return "suggested";
    case RenameMode::user: return "user";
    case RenameMode::fallback: return "fallback";
  }
  return "policy";
}

std::optional<Direction> parse_direction(std::string_view text) {
  for (auto d : {Direction::upload, Direction::download, Direction::relay})
    if (as_str(d) == text) return d;
  return std::nullopt;
}

std::optional<ConflictPolicy> parse_policy(std::string_view text) {
  for (auto p : {ConflictPolicy::overwrite, ConflictPolicy::skip, ConflictPolicy::ask, ConflictPolicy::rename,
                 ConflictPolicy::newer, ConflictPolicy::different, ConflictPolicy::backup})
    if (as_str(p) == text) return p;
  return std::nullopt;
}

bool is_pending(JobState state) { return state == JobState::queued || state == JobState::running; }

orv_core::Json to_json(const TransferJob& job) {
  orv_core::Json o = orv_core::Json::object();
  o["id"] = job.id;
  o["batchId"] = job.batch_id;
  o["requestedAt"] = ser_num(job.requested_at);
  o["sftpId"] = job.sftp_id;
  o["direction"] = as_str(job.direction);
  o["serverName"] = job.server_name;
  o["localPath"] = job.local_path;
  o["remotePath"] = job.remote_path;
  if (job.source_sftp_id) o["sourceSftpId"] = *job.source_sftp_id;
  if (job.source_server_name) o["sourceServerName"] = *job.source_server_name;
  if (job.source_path) o["sourcePath"] = *job.source_path;
  o["size"] = job.size;
  o["transferred"] = job.transferred;
  o["state"] = as_str(job.state);
  if (job.error) o["error"] = *job.error;
  if (job.speed) o["speed"] = ser_num(*job.speed);
  if (job.paused) o["paused"] = true;
  if (job.finished_at) o["finishedAt"] = ser_num(*job.finished_at);
  if (job.duration_ms) o["durationMs"] = ser_num(*job.duration_ms);
  return o;
}

orv_core::Json to_json(const std::vector<TransferJob>& jobs) {
  orv_core::Json a = orv_core::Json::array();
  for (const auto& job : jobs) a.push_back(to_json(job));
  return a;
}

bool StoppableLock::lock(std::stop_token stop) {
  std::unique_lock guard(mutex_);
  if (!freed_.wait(guard, stop, [&] { return !held_; })) return false;
  held_ = true;
  return true;
}

void StoppableLock::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  freed_.notify_one();
}

bool PauseGate::paused() const {
  std::lock_guard guard(mutex_);
  return paused_;
}

void PauseGate::set(bool paused) {
  {
    std::lock_guard guard(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

void PauseGate::close() {
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

PauseGate::Wait PauseGate::wait_change(bool seen, std::stop_token stop) {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, stop, [&] { return closed_ || paused_ != seen; });
  if (stop.stop_requested()) return Wait::cancelled;
  return closed_ ? Wait::closed : Wait::changed;
}

std::optional<All> Batch::all() const {
  std::lock_guard guard(all_mutex_);
  return all_;
}

void Batch::set_all(std::optional<All> choice) {
  std::lock_guard guard(all_mutex_);
  all_ = choice;
}

}  // namespace orv_sftp::transfers
