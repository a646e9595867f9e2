// The recording service: keeps the recording manager in step with the
// settings and the administrator policy, starts the recording and the
// plain-text log of every new terminal session, answers the recording
// channels of the "logs:" group, prunes old recordings in the background,
// owns the program's one write-error notifier and completes every recording
// at exit.
//
// Threads: channels run on request workers, session starts on the threads
// that bring sessions live, pruning on a thread of its own. Settings are
// re-read at every use. The service's own locks (the pruner's handle, the
// list of text logs) are held only to store or take an entry.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_rec/recorder.hpp"
#include "orv_rec/tap.hpp"
#include "orv_rec/textlog.hpp"
#include "orv_rec/write_errors.hpp"
#include "orv_store/terminal.hpp"

namespace orv_log::logger {
class AuditLogger;
}

namespace orv_api {
class Core;
}

namespace orv_api::recording {

using orv_rec::recorder::SessionTap;
using orv_rec::recorder::UserRef;
using orv_rec::write_errors::WriteErrorNotifier;

// The operating-system user name: the first of USER, USERNAME and LOGNAME
// that is set, valid UTF-8 and not empty; the empty text otherwise.
std::string os_user_name();

struct ServiceOptions {
  // The settings keys the administrator policy locks, read afresh at each
  // use. Empty: nothing is locked.
  std::function<std::set<std::string>()> locked_keys;
  // The audit logger whose events name the connections of older recordings;
  // none: "logs:recordings" fills in no connection ids.
  std::shared_ptr<orv_log::logger::AuditLogger> audit_log;
  // How long "logs:searchRecording" searches before it answers what it found,
  // marked cancelled.
  std::chrono::milliseconds search_limit = std::chrono::seconds(30);
};

class RecordingService {
 public:
  explicit RecordingService(std::shared_ptr<Core> core, ServiceOptions options = {});
  RecordingService(const RecordingService&) = delete;
  RecordingService& operator=(const RecordingService&) = delete;
  // Stops the pruner; recordings are completed by shutdown, not here.
  ~RecordingService();

  // ---- Lifecycle ---------------------------------------------------------
  // Starts the pruner: one pass now, then one every 24 hours; a pruner
  // started before is stopped.
  void start_pruning();
  // Pushes the saved settings into the manager and has the pruner run one
  // pass now, not waited for.
  void on_settings_saved();
  // Closes every recording ("app quit"), waits until their files are
  // complete, then stops the pruner. Call after the terminals closed.
  void shutdown();

  // ---- Per session -------------------------------------------------------
  // The session's recording, or none when it is not recorded.
  std::shared_ptr<SessionTap> start(std::string_view session_id, const orv_core::Json& server_entry,
                                    const std::optional<UserRef>& user, std::uint32_t cols,
                                    std::uint32_t rows);
  // The session's plain-text log, or none when the terminal settings have
  // none or it could not start (then a write-error notice went out).
  std::shared_ptr<SessionTap> start_text_log(const orv_core::Json& server_entry,
                                             const std::optional<UserRef>& user,
                                             const orv_store::terminal::TerminalSettings& terminal);
  // start and start_text_log joined into the one tap the session feeds.
  std::shared_ptr<SessionTap> start_session(std::string_view session_id,
                                            const orv_core::Json& server_entry,
                                            const std::optional<UserRef>& user,
                                            const orv_store::terminal::TerminalSettings& terminal,
                                            std::uint32_t cols, std::uint32_t rows);

  // ---- Channels ----------------------------------------------------------
  // "logs:recordings", "logs:readRecording", "logs:searchRecording",
  // "logs:isRecording"; nothing for any other channel.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // ---- For the native shell ----------------------------------------------
  // The path of an existing recording file.
  std::expected<std::filesystem::path, ApiError> reveal_target(std::string_view file);
  // The recordings folder, created when missing.
  std::expected<std::filesystem::path, ApiError> open_dir();

  // ---- Other -------------------------------------------------------------
  void sync_settings();
  // The logging section's "dir" when set, else "logs" in the data folder.
  std::filesystem::path logs_base() const;
  // Shared with the audit log service, so both raise notices through it.
  const std::shared_ptr<WriteErrorNotifier>& notifier() const { return notifier_; }
  orv_rec::recorder::RecordingManager& manager() { return manager_; }
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  struct Pruner;

  // The whole wait of shutdown for files to complete.
  static constexpr std::chrono::seconds kExitBudget{3};

  static std::filesystem::path logs_base_of(const Core& core);
  Reply list(const orv_core::Json& query);
  Reply search(const std::string& file, const std::string& query);

  std::shared_ptr<Core> core_;
  ServiceOptions options_;
  std::shared_ptr<WriteErrorNotifier> notifier_;
  orv_rec::recorder::RecordingManager manager_;
  std::mutex pruner_mu_;
  std::unique_ptr<Pruner> pruner_;
  // The text logs started so far, so that exit can wait for their writers.
  std::mutex text_logs_mu_;
  std::vector<std::weak_ptr<orv_rec::textlog::TextLog>> text_logs_;
};

}  // namespace orv_api::recording
