#include "orv_sftp/transfer_job.hpp"

#include <charconv>

#include "orv_core/jsjson.hpp"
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
  // Every publication turns the whole list into JSON, so the members are
  // appended in order without the ordered map's search for an existing key.
  orv_core::Json o = orv_core::Json::object();
  auto& members = o.get_ref<orv_core::Json::object_t&>();
  members.reserve(20);
  const auto add = [&members](const char* key, orv_core::Json value) {
    members.Container::emplace_back(key, std::move(value));
  };
  add("id", job.id);
  add("batchId", job.batch_id);
  add("requestedAt", ser_num(job.requested_at));
  add("sftpId", job.sftp_id);
  add("direction", as_str(job.direction));
  add("serverName", job.server_name);
  add("localPath", job.local_path);
  add("remotePath", job.remote_path);
  if (job.source_sftp_id) add("sourceSftpId", *job.source_sftp_id);
  if (job.source_server_name) add("sourceServerName", *job.source_server_name);
  if (job.source_path) add("sourcePath", *job.source_path);
  add("size", job.size);
  add("transferred", job.transferred);
  add("state", as_str(job.state));
  if (job.error) add("error", *job.error);
  if (job.speed) add("speed", ser_num(*job.speed));
  if (job.paused) add("paused", true);
  if (job.finished_at) add("finishedAt", ser_num(*job.finished_at));
  if (job.duration_ms) add("durationMs", ser_num(*job.duration_ms));
  return o;
}

orv_core::Json to_json(const std::vector<TransferJob>& jobs) {
  orv_core::Json a = orv_core::Json::array();
  auto& items = a.get_ref<orv_core::Json::array_t&>();
  items.reserve(jobs.size());
  for (const auto& job : jobs) items.push_back(to_json(job));
  return a;
}

namespace {

void write_uint(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// ser_num's value, written without a tree of its own.
void write_num(std::string& out, double value) { orv_core::jsjson::write_compact(out, ser_num(value)); }

void write_member(std::string& out, std::string_view quoted_key, std::string_view text) {
  out += quoted_key;
  orv_core::jsjson::write_str(out, text);
}

void write_job(std::string& out, const TransferJob& job) {
  write_member(out, R"({"id":)", job.id);
  write_member(out, R"(,"batchId":)", job.batch_id);
  out += R"(,"requestedAt":)";
  write_num(out, job.requested_at);
  write_member(out, R"(,"sftpId":)", job.sftp_id);
  write_member(out, R"(,"direction":)", as_str(job.direction));
  write_member(out, R"(,"serverName":)", job.server_name);
  write_member(out, R"(,"localPath":)", job.local_path);
  write_member(out, R"(,"remotePath":)", job.remote_path);
  if (job.source_sftp_id) write_member(out, R"(,"sourceSftpId":)", *job.source_sftp_id);
  if (job.source_server_name) write_member(out, R"(,"sourceServerName":)", *job.source_server_name);
  if (job.source_path) write_member(out, R"(,"sourcePath":)", *job.source_path);
  out += R"(,"size":)";
  write_uint(out, job.size);
  out += R"(,"transferred":)";
  write_uint(out, job.transferred);
  write_member(out, R"(,"state":)", as_str(job.state));
  if (job.error) write_member(out, R"(,"error":)", *job.error);
  if (job.speed) {
    out += R"(,"speed":)";
    write_num(out, *job.speed);
  }
  if (job.paused) out += R"(,"paused":true)";
  if (job.finished_at) {
    out += R"(,"finishedAt":)";
    write_num(out, *job.finished_at);
  }
  if (job.duration_ms) {
    out += R"(,"durationMs":)";
    write_num(out, *job.duration_ms);
  }
  out += '}';
}

}  // namespace

std::size_t write_json(std::string& out, const std::vector<TransferJob>& jobs) {
  std::size_t active = 0;
  out += '[';
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (i > 0) out += ',';
    write_job(out, jobs[i]);
    if (jobs[i].state == JobState::queued || jobs[i].state == JobState::running) ++active;
  }
  out += ']';
  return active;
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
