/*
 * Connects session start-up to the recording service. SSH sessions get two separate closures, one
 * for the recording and one for the text log, and the caller supplies the terminal settings. Local
 * shells get an object whose start() works out those settings itself and opens both logs in one
 * call. Closures and object share ownership of the service.
 */
#include "orv_api/recording/hooks.hpp"

#include <utility>

#include "orv_api/core.hpp"

namespace orv_api::recording {

namespace {

class LocalShellRecording final : public localpty::Recording {
 public:
  LocalShellRecording(std::shared_ptr<RecordingService> service, std::shared_ptr<Core> core)
      : service_(std::move(service)), core_(std::move(core)) {}

  std::shared_ptr<SessionTap> start(std::string_view session_id, const orv_core::Json& server_entry,
                                    std::uint16_t cols, std::uint16_t rows) override {
    auto loaded = core_->settings.load();
    auto base = loaded ? std::move(loaded->terminal)
                       : orv_store::terminal::default_terminal_settings(orv_core::Platform::Linux);
    // Points into server_entry and stays null unless that entry has a "terminal" object. It is
    // only used during this call.
    const orv_core::Json* overrides = nullptr;
    if (server_entry.is_object()) {
      if (auto it = server_entry.find("terminal"); it != server_entry.end() && it->is_object()) {
        overrides = &*it;
      }
    }
    return service_->start_session(session_id, server_entry, std::nullopt, base.with_overrides(overrides),
                                   cols, rows);
  }

 private:
  std::shared_ptr<RecordingService> service_;
  std::shared_ptr<Core> core_;
};

}  // namespace

void install_ssh_hooks(ssh::Hooks& hooks, std::shared_ptr<RecordingService> service) {
  hooks.start_recording = [service](const ssh::TapRequest& r) {
    return service->start(r.session_id, r.entry->json(), r.user, r.cols, r.rows);
  };
  hooks.start_text_log = [service](const ssh::TapRequest& r,
                                   const orv_store::terminal::TerminalSettings& terminal) {
    return service->start_text_log(r.entry->json(), r.user, terminal);
  };
}

std::shared_ptr<localpty::Recording> local_shell_recording(std::shared_ptr<RecordingService> service) {
  // Fetched in its own statement: argument evaluation order is unspecified, so inside the call
  // below service might already have been moved from.
  auto core = service->core();
  return std::make_shared<LocalShellRecording>(std::move(service), std::move(core));
}

}  // namespace orv_api::recording
