// "edit:open" (a remote file through a private copy) and "edit:openLocal" (a
// local file in place).
#include <sys/stat.h>

#include "edit/watch.hpp"
#include "orv_api/core.hpp"
#include "orv_api/edit/service.hpp"
#include "orv_api/sftp/service.hpp"
#include "orv_core/fd_write.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_i18n/message.hpp"
#include "core/uuid.hpp"

namespace orv_api::edit {

using orv_core::Json;

namespace {

ApiError message(std::string_view key) { return ApiError::failed(orv_i18n::Msg(key).render()); }

template <class E>
ApiError with_error(std::string_view key, const E& error) {
  return ApiError::failed(orv_i18n::Msg(key).arg("error", error).render());
}

// A missing program becomes an explicit JSON null, so the key is present in replies and audit
// records either way.
Json program_json(const std::optional<std::string>& program) {
  return program ? Json(*program) : Json(nullptr);
}

// The remote file into a new copy; the failure's text.
std::expected<void, std::string> download(orv_sftp::fs::RemoteFs& remote, std::string_view remote_path,
                                          const std::filesystem::path& local) {
  // Opened before the local copy is created, so an unreadable remote file leaves nothing on disk.
  // Later failures can leave a partial copy, which the caller removes along with its folder.
  auto reader = remote.open_read(remote_path);
  if (!reader) return std::unexpected(reader.error().message);
  auto fd = create_copy(local);
  if (!fd) return std::unexpected(orv_i18n::param_text(fd.error()));
  // Owns the descriptor from here on, so the early returns below close it.
  orv_core::UniqueFd file(*fd);
  for (;;) {
    auto chunk = (*reader)->read();
    if (!chunk) return std::unexpected(chunk.error().message);
    // An empty chunk marks the end of the file.
    if (chunk->empty()) break;
    if (auto e = orv_core::write_all(file.get(), *chunk)) return std::unexpected(orv_i18n::param_text(e));
  }
  // Closed explicitly because some file systems report a failed write only at close. The reader's
  // own close result is ignored, as all its data has been written by then.
  if (auto e = file.close()) return std::unexpected(orv_i18n::param_text(e));
  (void)(*reader)->close();
  return {};
}

}  // namespace

// Checks the remote file, settles the program, downloads into a fresh session folder, starts the
// program and then watches the copy. The order matters: each later step has more to undo when it
// fails.
Reply EditService::open(std::string_view sftp_id, std::string_view remote_path, const OpenOpts& opts) {
  auto remote = fs(sftp_id);
  if (!remote) return std::unexpected(std::move(remote.error()));
  if (remote_path.empty() || remote_path.front() != '/' || remote_path.find('\0') != std::string_view::npos) {
    return std::unexpected(message("be.api.edit.invalidPath"));
  }
  // The remote name becomes the name of a local file, so one that safe_file_name rejects ends the
  // call before anything is created.
  auto name = safe_file_name(remote_path);
  if (!name) return std::unexpected(message("be.api.edit.unsafeName"));
  auto rstat = (*remote)->stat(remote_path);
  if (!rstat) return std::unexpected(ApiError::failed(rstat.error().message));
  // The mask keeps the file type bits of the POSIX mode: 0040755 gives 0040000, a folder, while
  // 0100644 gives 0100000, a regular file.
  if ((rstat->mode & 0170000) == 0040000) return std::unexpected(message("be.api.edit.isFolder"));
  if (rstat->size > kMaxOpenSize) return std::unexpected(message("be.api.edit.tooLarge"));
  const std::string server_name = sftp_->server_name_of(sftp_id);

  auto plan = programs_.plan(*name, opts);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // When the user has to choose, the question is the reply. No session, folder or download exists
  // yet, so nothing needs undoing.
  if (plan->kind == EditPlan::Kind::Ask) {
    Json question = plan->question;
    question["serverName"] = server_name;
    return question;
  }
  const std::optional<std::string> program = plan->program_or_none();

  auto session = std::make_shared<Session>();
  session->id = detail::uuid_v4();
  session->sftp_id = std::string(sftp_id);
  session->server_name = server_name;
  session->remote_path = std::string(remote_path);
  // The first 8 characters of the session id go into the folder name, which keeps sessions on the
  // same server apart.
  auto folder = make_session_folder(root_, safe_dir_name(server_name), session->id.substr(0, 8));
  if (!folder) return std::unexpected(failed(folder.error()));
  session->folder = *folder;
  session->local_path = *folder / *name;

  if (auto done = download(**remote, remote_path, session->local_path); !done) {
    remove_folder(session->folder);
    return std::unexpected(with_error("be.api.edit.downloadFailed", done.error()));
  }
  auto copy = local_stat(session->local_path);
  if (!copy) return std::unexpected(message("be.api.edit.downloadedUnreadable"));
  {
    auto state = session->state.lock();
    // Both local baselines start as the state of the fresh copy, set before the program runs and
    // the watch starts, so edits are measured against the download. The remote baseline is the
    // stat taken before the download. The inner scope releases this lock before mu_ is taken.
    state->downloaded = *copy;
    state->last = *copy;
    state->opened = remote_stat(*rstat);
  }
  {
    std::lock_guard lock(mu_);
    sessions_.emplace(session->id, session);
  }

  Json fields = Json::object();
  fields["remotePath"] = session->remote_path;
  fields["localPath"] = orv_i18n::param_text(session->local_path);
  fields["size"] = rstat->size;
  fields["program"] = program_json(program);
  // Written before the program starts, so the record of the download exists even if the start
  // fails. It names the planned program, while the reply names the one that start returned.
  audit(*session, orv_core::audit::Level::Info, "edit.open", std::move(fields));

  auto started = programs_.start(program, *name, session->local_path);
  if (!started) {
    // The session is already registered and has a folder, so a failed start has to discard it and
    // not merely return.
    discard(session);
    return std::unexpected(std::move(started.error()));
  }
  // Comes after a successful start, so a program that can't run is not remembered for this name.
  programs_.remember(*name, program, opts);

  // The watch gets a weak reference, so it doesn't keep the service alive; the service itself must
  // be owned by a shared_ptr for that reference to be usable.
  auto watch = start_watch(*core_->runtime, weak_from_this(), session);
  *session->watcher.lock() = std::move(watch);

  Json out = Json::object();
  out["editId"] = session->id;
  out["localPath"] = orv_i18n::param_text(session->local_path);
  out["program"] = program_json(*started);
  out["serverName"] = server_name;
  return out;
}

// Opens the file where it is, so there is no session, copy or watch, and a failed start leaves
// nothing to clean up.
Reply EditService::open_local(std::string_view path_text, const OpenOpts& opts) {
  if (path_text.empty() || path_text.front() != '/' || path_text.find('\0') != std::string_view::npos) {
    return std::unexpected(message("be.api.edit.absolutePathRequired"));
  }
  // Works on the text alone, without looking at the disk: "/a/./b/../c.txt" becomes "/a/c.txt".
  // The audit record and the reply carry the path as it was passed in.
  const std::filesystem::path path = std::filesystem::path(path_text).lexically_normal();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(with_error("be.api.edit.openFailed", std::error_code(errno, std::system_category())));
  }
  // stat follows links, so a link to a folder is refused too.
  if (S_ISDIR(st.st_mode)) return std::unexpected(message("be.api.edit.folderNotEditable"));
  const std::string name = orv_i18n::param_text(path.filename());

  auto plan = programs_.plan(name, opts);
  if (!plan) return std::unexpected(std::move(plan.error()));
  if (plan->kind == EditPlan::Kind::Ask) return plan->question;
  const std::optional<std::string> program = plan->program_or_none();
  auto started = programs_.start(program, name, path);
  if (!started) return std::unexpected(std::move(started.error()));
  programs_.remember(name, program, opts);

  Json fields = Json::object();
  fields["path"] = std::string(path_text);
  fields["program"] = program_json(program);
  // Unlike in open, this is logged after the start, so a failed attempt leaves no audit record
  // here.
  core_->audit->log(orv_core::audit::Level::Info, "edit.openLocal", orv_core::audit::detail(std::move(fields)));

  Json out = Json::object();
  out["localPath"] = std::string(path_text);
  out["program"] = program_json(*started);
  return out;
}

}  // namespace orv_api::edit
