#include "orv_api/sftp/history_store.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "orv_api/sftp/service.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_sftp/transfer_run.hpp"

namespace orv_api::sftp {
namespace {

using orv_sftp::history::TransferHistory;

constexpr std::array<std::string_view, 7> kPolicies{"ask",    "skip",      "newer",    "rename",
                                                     "backup", "overwrite", "different"};

// The id as the front end's string conversion gives it.
std::string entry_id_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "undefined";
  return orv_core::jsjson::to_js_compact(value);
}

}  // namespace

void HistoryStore::flush() {
  std::lock_guard lock(mu_);
  history_.flush();
}

void HistoryStore::schedule() {
  if (closed_.load()) {
    flush();
    return;
  }
  if (scheduled_.exchange(true)) return;
  // The delay runs on the runtime; the file write goes to a thread of its
  // own so that a slow disk never holds a runtime worker.
  scheduler_->after(kFlushDelay, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    self->scheduler_->spawn([weak] {
      auto store = weak.lock();
      if (!store) return;
      // Cleared before the write, so a change made during it asks again.
      store->scheduled_.store(false);
      store->flush();
    });
  });
}

void HistoryStore::close() {
  closed_.store(true);
  flush();
}

Reply Inner::history_retry(const Args& args) {
  const std::string entry_id = entry_id_text(args.at(0));
  auto entry = history->with([&](TransferHistory& h) { return h.get(entry_id); });
  if (!entry || !entry->server_id || entry->server_id->empty()) return Json(false);
  if (entry->state == "done" || entry->state == "skipped" || entry->direction == "relay") return Json(false);

  std::optional<std::string> sftp_id;
  if (const Json& asked = args.at(1); asked.is_string() && is_ready_for(asked.get_ref<const std::string&>(), *entry->server_id))
    sftp_id = asked.get<std::string>();
  else
    sftp_id = find_ready_by_server(*entry->server_id);
  if (!sftp_id) return Json(false);

  const Json& policy = args.at(2);
  const bool known = policy.is_string() && std::ranges::find(kPolicies, policy.get_ref<const std::string&>()) != kPolicies.end();

  const bool upload = entry->direction == "upload";
  Json item = Json::object();
  item["source"] = upload ? entry->local_path : entry->remote_path;
  item["target"] = upload ? entry->remote_path : entry->local_path;
  // The job goes on from the partial file while its source is unchanged.
  if (entry->partial_path && entry->source_mtime && entry->size >= 0)
    item["resume"] = Json{{"size", static_cast<std::uint64_t>(entry->size)}, {"mtime", *entry->source_mtime}};
  Json request = Json::object();
  request["sftpId"] = *sftp_id;
  request["direction"] = entry->direction;
  request["sources"] = Json::array();
  request["targetDir"] = "";
  request["conflict"] = known ? policy : Json("ask");
  request["items"] = Json::array({std::move(item)});

  auto batch = queue.enqueue(request);
  if (!batch) return std::unexpected(ApiError::failed(std::move(batch.error())));
  for (const auto& job : queue.list()) {
    if (job.batch_id != *batch) continue;
    history->with([&](TransferHistory& h) { h.set_retried_by(entry_id, job.id); });
    history->schedule();
    break;
  }
  return Json(true);
}

void Inner::discard_partials(const std::vector<orv_sftp::history::HistoryEntry>& entries) {
  // A job of the queue may be writing the same file now: the entry's own,
  // or a retry of it.
  std::unordered_set<std::string> running;
  std::unordered_set<std::string> in_use;
  for (const auto& job : queue.list()) {
    if (!orv_sftp::transfers::is_pending(job.state)) continue;
    running.insert(job.id);
    in_use.insert(orv_sftp::partial_of(job.target()));
  }
  for (const auto& entry : entries) {
    if (!entry.partial_path || running.contains(entry.id) || in_use.contains(*entry.partial_path)) continue;
    const auto direction = orv_sftp::transfers::parse_direction(entry.direction);
    if (!direction) continue;
    // Only ever the entry's own target under the temporary name.
    const std::string& target = *direction == orv_sftp::transfers::Direction::download ? entry.local_path
                                                                                        : entry.remote_path;
    if (*entry.partial_path != orv_sftp::partial_of(target)) continue;
    std::shared_ptr<orv_sftp::fs::RemoteFs> fs;
    if (*direction != orv_sftp::transfers::Direction::download && entry.server_id) {
      if (auto id = find_ready_by_server(*entry.server_id)) fs = conns->get_if_ready(*id);
    }
    orv_sftp::transfers::remove_kept_partial(*direction, *entry.partial_path, fs.get());
  }
}

}  // namespace orv_api::sftp
