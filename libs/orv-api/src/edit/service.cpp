/*
 * Answers the edit channels and keeps the table of open edit sessions. A call is matched by
 * channel name, its arguments are turned into plain values, and methods that act on one session
 * look it up by id first. The table is guarded by mu_, while each session guards its own state, so
 * a session is used through a shared pointer after the table lock is released. Ending a session
 * follows one order: stop the watch, remove the folder, drop the table entry.
 */
#include "orv_api/edit/service.hpp"

#include <algorithm>
#include <array>

#include "edit/watch.hpp"
#include "orv_api/core.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::edit {

using orv_core::Json;

namespace {

// A channel added here also needs its own branch in call, because whatever matches no branch there
// is handled as "edit:addProgram".
constexpr std::array<std::string_view, 8> kChannels{"edit:open",   "edit:openLocal", "edit:upload",
                                                    "edit:ignore", "edit:close",     "edit:list",
                                                    "edit:programs", "edit:addProgram"};

// A JSON string as it is; anything else, or nothing, is the empty text.
std::string text_at(const Args& args, std::size_t i) {
  const Json& v = args.at(i);
  return v.is_string() ? v.get<std::string>() : std::string();
}

ApiError message(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

}  // namespace

Json Session::entry(bool dirty) const {
  Json out = Json::object();
  out["editId"] = id;
  out["sftpId"] = sftp_id;
  out["serverName"] = server_name;
  out["remotePath"] = remote_path;
  out["localPath"] = orv_i18n::param_text(local_path);
  out["dirty"] = dirty;
  return out;
}

// The watch is taken out of its slot first and stopped after the lock is released, because
// stopping can wait for a running report. A second call finds the slot empty and does nothing.
void Session::stop_watch() {
  std::shared_ptr<Watch> watch;
  {
    auto slot = watcher.lock();
    watch = std::move(*slot);
  }
  if (watch) edit::stop_watch(*watch);
}

std::shared_ptr<EditService> EditService::create(std::shared_ptr<Core> core, std::shared_ptr<sftp::SftpService> sftp,
                                                 std::filesystem::path root) {
  sweep(root, std::chrono::system_clock::now());
  return std::make_shared<EditService>(Private{}, std::move(core), std::move(sftp), std::move(root));
}

EditService::EditService(Private, std::shared_ptr<Core> core, std::shared_ptr<sftp::SftpService> sftp,
                         std::filesystem::path root)
    : core_(std::move(core)),
      sftp_(std::move(sftp)),
      root_(std::move(root)),
      programs_(editors::DetectEnv::current(), core_->settings, core_->sink) {}

EditService::~EditService() = default;

std::optional<Reply> EditService::call(std::string_view channel, const Args& args) {
  // An empty optional tells the caller that the channel does not belong here, as opposed to an
  // error from a channel that does.
  if (std::find(kChannels.begin(), kChannels.end(), channel) == kChannels.end()) return std::nullopt;
  if (channel == "edit:open") return open(text_at(args, 0), text_at(args, 1), OpenOpts::parse(args.at(2)));
  if (channel == "edit:openLocal") return open_local(text_at(args, 0), OpenOpts::parse(args.at(1)));
  if (channel == "edit:upload") return upload(text_at(args, 0));
  if (channel == "edit:ignore") return ignore(text_at(args, 0));
  if (channel == "edit:close") return close(text_at(args, 0), args.at(1).is_boolean() && args.at(1).get<bool>());
  if (channel == "edit:list") {
    const Json& filter = args.at(0);
    return Reply(list(filter.is_string() ? std::optional<std::string_view>(filter.get_ref<const std::string&>())
                                         : std::nullopt));
  }
  if (channel == "edit:programs") return Reply(programs_.programs());
  return programs_.add_program(text_at(args, 0));
}

std::expected<std::shared_ptr<Session>, ApiError> EditService::session(std::string_view edit_id) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(edit_id);
  if (it == sessions_.end()) return std::unexpected(message("be.api.edit.sessionNotFound"));
  return it->second;
}

std::expected<std::shared_ptr<orv_sftp::fs::RemoteFs>, ApiError> EditService::fs(std::string_view sftp_id) const {
  auto remote = sftp_->get_if_ready(sftp_id);
  if (!remote) return std::unexpected(message("be.api.edit.sftpNotReady"));
  return remote;
}

void EditService::audit(const Session& session, orv_core::audit::Level level, std::string_view event,
                        Json fields) const {
  sftp_->audit_for(session.sftp_id, level, event, std::move(fields));
}

void EditService::forget(const Session& session) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session.id);
  // The address is compared as well as the id, so a different session stored under the same id is
  // not erased.
  if (it != sessions_.end() && it->second.get() == &session) sessions_.erase(it);
}

void EditService::discard(const std::shared_ptr<Session>& session) {
  session->stop_watch();
  remove_folder(session->folder);
  forget(*session);
}

// Accepts the current copy as the known state, so check_copy finds it equal to downloaded and does
// not report it again. A later save differs and is reported. The session stays dirty, since the
// server still lacks the change, and close without force keeps refusing.
Reply EditService::ignore(std::string_view edit_id) {
  auto found = session(edit_id);
  if (!found) return std::unexpected(std::move(found.error()));
  Session& s = **found;
  {
    auto state = s.state.lock();
    if (auto now = local_stat(s.local_path)) {
      state->downloaded = *now;
      state->pending.reset();
    }
    state->dirty = true;
  }
  Json fields = Json::object();
  fields["remotePath"] = s.remote_path;
  audit(s, orv_core::audit::Level::Info, "edit.ignore", std::move(fields));
  return Json(nullptr);
}

Reply EditService::close(std::string_view edit_id, bool force) {
  auto found = session(edit_id);
  if (!found) return std::unexpected(std::move(found.error()));
  Session& s = **found;
  const bool dirty = s.state.lock()->dirty;
  Json out = Json::object();
  // The refusal leaves the session, its watch and its folder untouched, so the caller can ask the
  // user and call again with force.
  if (!force && dirty) {
    out["closed"] = false;
    out["pending"] = true;
    return out;
  }
  s.stop_watch();
  remove_folder(s.folder);
  forget(s);
  // The session is still valid after forget because found holds a reference to it.
  Json fields = Json::object();
  fields["remotePath"] = s.remote_path;
  fields["discarded"] = dirty;
  audit(s, orv_core::audit::Level::Info, "edit.close", std::move(fields));
  out["closed"] = true;
  out["pending"] = false;
  return out;
}

Json EditService::list(std::optional<std::string_view> sftp_id) const {
  Json out = Json::array();
  // A session's state is locked while mu_ is held, so code that holds a state lock must not take
  // mu_, or the two could block each other.
  std::lock_guard lock(mu_);
  for (const auto& [id, s] : sessions_) {
    if (sftp_id && s->sftp_id != *sftp_id) continue;
    const bool dirty = s->state.lock()->dirty;
    out.push_back(s->entry(dirty));
  }
  return out;
}

void EditService::close_all() {
  // The pointers are copied out because forget takes mu_ itself and erases from the table, which
  // must not happen during a walk over it.
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lock(mu_);
    for (auto& [id, s] : sessions_) all.push_back(s);
  }
  for (auto& s : all) {
    const bool dirty = s->state.lock()->dirty;
    s->stop_watch();
    // An unsaved copy stays on disk until the sweep of a later run.
    if (!dirty) remove_folder(s->folder);
    forget(*s);
  }
}

}  // namespace orv_api::edit
