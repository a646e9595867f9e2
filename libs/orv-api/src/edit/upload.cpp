// The report of a settled save and the upload of a copy back to the server.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "orv_api/core.hpp"
#include "orv_api/edit/service.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_i18n/message.hpp"
#include "orv_i18n/twin.hpp"
#include "orv_sftp/partial_name.hpp"

namespace orv_api::edit {

using orv_core::Json;
using orv_core::audit::Level;

namespace {

std::string os_text(int code) { return orv_i18n::param_text(std::error_code(code, std::system_category())); }

// The copy onto the partial file, then into the remote file's place; the
// failure's text.
std::expected<void, std::string> transfer(orv_sftp::fs::RemoteFs& remote, const std::filesystem::path& local,
                                          const std::string& part, const std::string& target, std::uint32_t mode) {
  // O_NOFOLLOW makes the open fail if the copy has been replaced by a symbolic link, so the link's
  // target is not sent.
  orv_core::UniqueFd file(::open(local.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(os_text(errno));
  auto writer = remote.create_write(part, mode);
  if (!writer) return std::unexpected(writer.error().message);
  std::string buffer(kCopyBuffer, '\0');
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A signal interrupted the read before any data came; trying again loses nothing.
      if (errno == EINTR) continue;
      return std::unexpected(os_text(errno));
    }
    if (n == 0) break;
    if (auto written = (*writer)->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return std::unexpected(written.error().message);
    }
  }
  // Closing can still report a failed write, so it is checked before the target is replaced. Until
  // then the remote file is as it was.
  if (auto closed = (*writer)->close(); !closed) return std::unexpected(closed.error().message);
  (void)remote.chmod(part, mode);
  if (auto replaced = remote.replace(part, target); !replaced) return std::unexpected(replaced.error().message);
  return {};
}

// A clock set before 1970 gives 0 instead of a negative time.
double now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms > 0 ? static_cast<double>(ms) : 0.0;
}

}  // namespace

// Marks the session dirty before asking the server, so a close during a slow request already sees
// the unsaved change. The state is copied out under its lock and the lock is released before the
// network call.
void EditService::report_change(const std::shared_ptr<Session>& session, const Stat& saved) {
  session->state.lock()->dirty = true;
  Stat opened;
  Stat downloaded;
  {
    auto state = session->state.lock();
    opened = state->opened;
    downloaded = state->downloaded;
  }
  // If the server cannot be asked, serverNow stays null and serverChanged stays false, so false
  // alone does not prove that the remote file is unchanged.
  Json server_now(nullptr);
  bool server_changed = false;
  if (auto remote = fs(session->sftp_id)) {
    if (auto st = (*remote)->stat(session->remote_path)) {
      const Stat now = remote_stat(*st);
      server_now = now.json();
      // Compares with the state recorded at opening or at the last upload. With 100 bytes
      // recorded, 120 bytes now counts as changed, and so does the same size with another time.
      server_changed = now.size != opened.size || !(now.mtime == opened.mtime);
    }
  }
  Json fields = Json::object();
  fields["remotePath"] = session->remote_path;
  fields["size"] = saved.size;
  fields["serverChanged"] = server_changed;
  audit(*session, Level::Info, "edit.saved", std::move(fields));

  Json payload = Json::object();
  payload["editId"] = session->id;
  payload["sftpId"] = session->sftp_id;
  payload["serverName"] = session->server_name;
  payload["remotePath"] = session->remote_path;
  payload["localPath"] = orv_i18n::param_text(session->local_path);
  payload["downloaded"] = downloaded.json();
  payload["saved"] = saved.json();
  payload["opened"] = opened.json();
  payload["serverNow"] = std::move(server_now);
  payload["serverChanged"] = server_changed;
  core_->sink->emit("edit:changed", {std::move(payload)});
}

// Sends the local copy and makes the result the new baseline of the session. A changed server file
// does not stop the upload; it is only noted in the audit record.
Reply EditService::upload(std::string_view edit_id) {
  auto found = session(edit_id);
  if (!found) return std::unexpected(std::move(found.error()));
  Session& s = **found;
  // Two uploads of one session would share the partial file.
  std::lock_guard one_at_a_time(s.upload);
  auto remote = fs(s.sftp_id);
  if (!remote) return std::unexpected(std::move(remote.error()));
  // Taken before the transfer on purpose: if the copy grows from 100 to 120 bytes while it is
  // being sent, downloaded records 100, and check_copy still sees the newer save as a difference.
  auto sent = local_stat(s.local_path);
  if (!sent) return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.edit.tempMissing").render()));

  bool server_changed = false;
  // Used when the remote file cannot be examined, for example because it was deleted; otherwise
  // its own permission bits are carried over to the replacement.
  std::uint32_t mode = 0644;
  if (auto st = (*remote)->stat(s.remote_path)) {
    const Stat now = remote_stat(*st);
    const Stat opened = s.state.lock()->opened;
    server_changed = now.size != opened.size || !(now.mtime == opened.mtime);
    mode = st->mode & 07777;
  }

  const std::string part = orv_sftp::partial_of(s.remote_path);
  if (auto done = transfer(**remote, s.local_path, part, s.remote_path, mode); !done) {
    (void)(*remote)->unlink(part);
    Json fields = Json::object();
    fields["remotePath"] = s.remote_path;
    fields["ok"] = false;
    // The audit record gets the text rendered for "ko" where that is possible, while the caller
    // receives the failure text as it came.
    fields["error"] = orv_i18n::twin::rerender_in(done.error(), "ko", "be.").value_or(done.error());
    audit(s, Level::Error, "edit.upload", std::move(fields));
    return std::unexpected(
        ApiError::failed(orv_i18n::Msg("be.api.edit.uploadFailed").arg("error", done.error()).render()));
  }

  // If the server cannot be asked after the replacement, the sent size and the local clock stand
  // in for its answer.
  Stat server{sent->size, now_ms()};
  if (auto st = (*remote)->stat(s.remote_path)) server = remote_stat(*st);
  {
    auto state = s.state.lock();
    // All four change under one lock, so a check running at the same time cannot see the new
    // baseline with the old pending save.
    state->opened = server;
    state->downloaded = *sent;
    state->pending.reset();
    state->dirty = false;
  }
  Json fields = Json::object();
  fields["remotePath"] = s.remote_path;
  fields["localPath"] = orv_i18n::param_text(s.local_path);
  fields["size"] = sent->size;
  fields["serverChanged"] = server_changed;
  fields["ok"] = true;
  audit(s, Level::Info, "edit.upload", std::move(fields));
  Json out = Json::object();
  out["ok"] = true;
  out["server"] = server.json();
  return out;
}

}  // namespace orv_api::edit
