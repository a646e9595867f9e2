// The edit service: opens remote files of SFTP connections in a local editor
// through a private copy, watches each copy, offers every settled save for
// upload, and opens local files in place. Answers the eight "edit:" channels
// and sends "edit:changed" to every window.
//
// Sessions belong to no window: only close_all (the application's exit, the
// close-everything step and shutdown) ends them all. "edit:open" and
// "edit:upload" do their remote work on the request's own worker, which waits
// for it anyway; the network workers only run the change watches.
//
// Locks: the table lock, each session's state lock and watcher lock, each
// held briefly. "edit:list" takes state locks under the table lock; nothing
// takes the table lock under another. A session's upload lock is held across
// its upload so that a second upload waits for the first; it is never taken
// under another lock.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/edit/copies.hpp"
#include "orv_api/edit/programs.hpp"
#include "orv_api/error.hpp"
#include "orv_api/guarded.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_sftp/remote_fs.hpp"

namespace orv_api {
class Core;
}
namespace orv_api::sftp {
class SftpService;
}

namespace orv_api::edit {

// The change state of one copy.
struct EditState {
  std::optional<Stat> pending;  // the stable state reported last
  Stat downloaded;              // the baseline
  Stat last;                    // seen at the previous check
  Stat opened;                  // the server copy as last known
  bool dirty = false;           // changes not uploaded
};

class Watch;  // the change watch of one session (edit_watch.cpp)

struct Session {
  std::string id;  // a version 4 UUID
  std::string sftp_id;
  std::string server_name;
  std::string remote_path;
  std::filesystem::path local_path;
  std::filesystem::path folder;
  Guarded<EditState> state;
  Guarded<std::shared_ptr<Watch>> watcher;
  std::mutex upload;

  // {"editId", "sftpId", "serverName", "remotePath", "localPath", "dirty"}.
  orv_core::Json entry(bool dirty) const;
  // Stops the watch, if one runs.
  void stop_watch();
};

class EditService : public std::enable_shared_from_this<EditService> {
  struct Private {};

 public:
  // Sweeps the copies of earlier runs under `root` first.
  static std::shared_ptr<EditService> create(std::shared_ptr<Core> core, std::shared_ptr<sftp::SftpService> sftp,
                                             std::filesystem::path root = temp_root());
  EditService(Private, std::shared_ptr<Core> core, std::shared_ptr<sftp::SftpService> sftp,
              std::filesystem::path root);
  EditService(const EditService&) = delete;
  EditService& operator=(const EditService&) = delete;
  ~EditService();

  // Nothing for a channel that is not this service's.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // ---- Channel bodies ----
  Reply open(std::string_view sftp_id, std::string_view remote_path, const OpenOpts& opts);
  Reply open_local(std::string_view path, const OpenOpts& opts);
  Reply upload(std::string_view edit_id);
  Reply ignore(std::string_view edit_id);
  Reply close(std::string_view edit_id, bool force);
  orv_core::Json list(std::optional<std::string_view> sftp_id) const;

  // Ends every session without audit or event; the folders of sessions
  // holding changes not uploaded stay for the sweep.
  void close_all();

  // ---- For the change watch ----
  std::expected<std::shared_ptr<Session>, ApiError> session(std::string_view edit_id) const;
  std::expected<std::shared_ptr<orv_sftp::fs::RemoteFs>, ApiError> fs(std::string_view sftp_id) const;
  // Through the connection's audit; lost when the connection is gone.
  void audit(const Session& session, orv_core::audit::Level level, std::string_view event,
             orv_core::Json fields) const;
  // One settled save: the server's state, "edit.saved" and "edit:changed".
  void report_change(const std::shared_ptr<Session>& session, const Stat& saved);

  const std::filesystem::path& root() const { return root_; }
  Programs& programs() { return programs_; }

 private:
  // Stops the watch, deletes the folder and forgets the session.
  void discard(const std::shared_ptr<Session>& session);
  void forget(const Session& session);

  const std::shared_ptr<Core> core_;
  const std::shared_ptr<sftp::SftpService> sftp_;
  const std::filesystem::path root_;
  Programs programs_;
  mutable std::mutex mu_;  // the table lock
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions_;
};

}  // namespace orv_api::edit
