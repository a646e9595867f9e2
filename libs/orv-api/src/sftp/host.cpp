/*
 * Links the transfer engine to the rest of the application: it finds file systems, names and
 * settings, forwards job updates, writes audit and history records, and puts conflict questions to
 * a window. Each question gets an id that stays in open_ from before it is opened until its waiter
 * thread has an answer. ask_conflict and shutdown coordinate through stopping_ and open_, both
 * guarded by open_mu_, so that a question cannot keep its waiter alive past a shutdown. Where a
 * connection has no record, the name lookups return empty and audit writes nothing.
 */
#include "orv_api/sftp/host.hpp"

#include <utility>
#include <vector>

#include "orv_api/event_sink.hpp"

namespace orv_api::sftp {
namespace {

using orv_core::Json;
using orv_sftp::transfers::PendingAnswer;

// The engine drops its handle when it stops waiting; dropping it takes the
// question out of the prompts, which also wakes the thread waiting for it.
struct Withdraw {
  std::shared_ptr<PendingAnswer> inner;
  std::weak_ptr<Core> core;
  std::string id;

  // The raw pointer is ignored because the object belongs to inner. The weak reference lets a
  // handle outlive the core; in that case there is nothing left to answer and only inner is
  // released.
  void operator()(PendingAnswer*) noexcept {
    if (auto c = core.lock()) c->prompts.answer(id, nullptr);
    inner.reset();
  }
};

}  // namespace

std::shared_ptr<orv_sftp::fs::RemoteFs> Host::get_fs(std::string_view sftp_id) { return conns_->fs_of(sftp_id); }

std::string Host::server_name(std::string_view sftp_id) {
  auto entry = conns_->server_entry_of(sftp_id);
  if (!entry || !entry->is_object()) return {};
  auto it = entry->find("name");
  return it != entry->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives nullopt only when there is no entry. Otherwise all four keys are present, with null for
// what the entry lacks: {"id":"a","host":"h"} yields name and port as null.
std::optional<Json> Host::server_ref(std::string_view sftp_id) {
  auto entry = conns_->server_entry_of(sftp_id);
  if (!entry) return std::nullopt;
  Json out = Json::object();
  for (const char* key : {"id", "name", "host", "port"}) {
    Json value = nullptr;
    if (entry->is_object()) {
      if (auto it = entry->find(key); it != entry->end()) value = *it;
    }
    out[key] = std::move(value);
  }
  return out;
}

void Host::on_update(std::shared_ptr<const std::string> jobs_json, std::size_t active) {
  // Both a missing hook and an empty function are skipped; the update event goes out either way.
  if (const auto* hook = set_transfers.get(); hook && *hook) (*hook)(active);
  std::vector<JsonText> args;
  args.push_back(std::move(jobs_json));
  core_->sink->emit_texts(kUpdateEvent, std::move(args));
}

// Prefers the window that owns the connection. A question without a string sftpId, or whose
// connection has no owner, goes to the focused window.
std::string Host::question_window(const Json& question) {
  if (question.is_object()) {
    auto it = question.find("sftpId");
    if (it != question.end() && it->is_string()) {
      if (auto owner = conns_->owner_of(it->get_ref<const std::string&>())) return *owner;
    }
  }
  return core_->focused_window();
}

std::shared_ptr<PendingAnswer> Host::ask_conflict(Json question) {
  auto inner = std::make_shared<PendingAnswer>();
  const std::string window = question_window(question);
  std::string id = prompts::new_id();
  {
    std::lock_guard lock(open_mu_);
    if (stopping_) {
      inner->give(nullptr);
      return inner;
    }
    // Registered before the question is opened, so a shutdown running in between already finds the
    // id.
    open_.insert(id);
  }
  auto opened = core_->prompts.open_in(id, window, kConflictEvent, std::move(question));
  bool stopping = false;
  {
    // Whichever side takes the lock last ends the question: a shutdown that came earlier is seen
    // here and answered for below, and one that comes later finds the question already open.
    std::lock_guard lock(open_mu_);
    stopping = stopping_;
    // No waiter thread will start for a question that failed to open, so its id is removed here.
    if (!opened) open_.erase(id);
  }
  if (!opened) {
    inner->give(nullptr);
    return inner;
  }
  // The question waits without a time-out, so never on a runtime worker.
  auto asked = std::make_shared<prompts::Prompts::Question>(std::move(*opened));
  // The thread uses this Host's mutex and set, so the Host must outlive it; shutdown joins it.
  waiters_.start([this, inner, id, asked] {
    Json answer = asked->wait(std::nullopt);
    {
      std::lock_guard lock(open_mu_);
      open_.erase(id);
    }
    inner->give(std::move(answer));
  });
  // A shutdown that ran while the question was being opened missed it.
  if (stopping) core_->prompts.answer(id, nullptr);
  // This pointer has its own reference count, separate from inner's. Withdraw therefore runs when
  // the engine lets go, even though the waiter thread still holds inner.
  return std::shared_ptr<PendingAnswer>(inner.get(), Withdraw{inner, core_, std::move(id)});
}

void Host::audit(orv_core::audit::Level level, std::string_view event, std::string_view sftp_id, Json fields) {
  auto ctx = conns_->audit_ctx_of(sftp_id);
  if (!ctx) return;
  orv_core::audit::AuditFields out;
  out.conn_id = std::move(ctx->conn_id);
  out.server = std::move(ctx->server);
  out.user = std::move(ctx->user);
  out.detail = std::move(fields);
  core_->audit->log(level, event, std::move(out));
}

void Host::history(const orv_sftp::history::HistoryEntry& entry) {
  history_->with([&](orv_sftp::history::TransferHistory& h) { h.add(entry); });
  history_->schedule();
}

std::string Host::backup_pattern() {
  // The default pattern applies only when no settings are loaded; a pattern that is set is
  // returned as it stands, even if empty.
  auto settings = core_->settings.load();
  if (!settings) return std::string(kDefaultBackupPattern);
  return settings->transfer_backup_pattern;
}

std::string Host::account_name(std::string_view sftp_id) {
  auto ctx = conns_->audit_ctx_of(sftp_id);
  if (!ctx || !ctx->user.is_object()) return {};
  auto it = ctx->user.find("username");
  return it != ctx->user.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The ids are copied so that answering and joining happen without open_mu_. Each waiter needs that
// mutex to remove its id, and joining while holding it would deadlock.
void Host::shutdown() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(open_mu_);
    stopping_ = true;
    ids.assign(open_.begin(), open_.end());
  }
  for (const auto& id : ids) core_->prompts.answer(id, nullptr);
  waiters_.join_all();
}

}  // namespace orv_api::sftp
