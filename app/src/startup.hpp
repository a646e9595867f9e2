// The start-up, in two halves. The first runs on the event-loop thread once
// the windows of the configuration exist, since it may ask the user: it
// settles and locks the data folder and attaches the diagnostics to it. The
// second may run on any thread, while the web view starts and loads its page
// on the loop: it builds the back end, gives it the secret clipboard and the
// desktop notifier, registers the shell state (which the page's requests wait
// for) and shows the main window. A failure ends the start with the
// start-failure box, which names the diagnostic log folder.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "application.hpp"
#include "backend.hpp"
#include "datadir.hpp"
#include "message_box.hpp"
#include "orv_api/event_sink.hpp"

namespace varnhelm {

// What the start-up needs beyond the application.
struct StartupDeps {
  datadir::Machine machine;
  MessageBoxes* boxes = nullptr;
  // Builds the back end over the data folder; the program's opens
  // orv_api::Api with the location record.
  std::function<std::expected<std::shared_ptr<Backend>, ApiError>(
      const std::filesystem::path& data_dir, std::shared_ptr<orv_api::EventSink> sink, const orv_core::Json& location)>
      open_backend;
  // Opens a folder with the system's default handler; false on failure.
  std::function<bool(const std::filesystem::path&)> open_folder;
  // Facts for the start-up notes of the diagnostics: the web view's version
  // text, and the primary monitor's scale factor (nothing when the desktop
  // reports no primary monitor). Either may be unset.
  std::function<std::optional<std::string>()> webview_version;
  std::function<std::optional<double>()> primary_scale;
  // The installer mode's result file handed to this start, reported once
  // the main window is prepared.
  std::optional<std::filesystem::path> update_result;
};

enum class Started { Running, Quit };

// The first half's outcome, which the second takes over.
struct Settled {
  datadir::Resolved resolved;
  DataFolder folder;
  std::chrono::steady_clock::time_point began;
};

// The first half: Settled, Quit (the user quit a data-folder box, or the
// folder is in use; the process ends with code 0), or the failure's text.
std::expected<std::variant<Settled, datadir::Quit>, std::string> settle(const StartupDeps& deps);

// The second half; the failure's text.
std::expected<void, std::string> open_and_show(const Application& app, const StartupDeps& deps, Settled settled);

// Both halves in turn: Running, Quit or the failure's text.
std::expected<Started, std::string> setup(const Application& app, const StartupDeps& deps);

// Logs, flushes and shows the start-failure box; returns when it is
// dismissed.
void start_failed(const std::string& error, MessageBoxes& boxes,
                  const std::function<bool(const std::filesystem::path&)>& open_folder);

// The program's way of building the back end: orv_api::Api::open_with with
// the location record.
std::expected<std::shared_ptr<Backend>, ApiError> open_api_backend(const std::filesystem::path& data_dir,
                                                                   std::shared_ptr<orv_api::EventSink> sink,
                                                                   const orv_core::Json& location);
// The same with the caller's options (the location among them; the browser
// harness's test feed and policy folder).
std::expected<std::shared_ptr<Backend>, ApiError> open_api_backend_with(const std::filesystem::path& data_dir,
                                                                        std::shared_ptr<orv_api::EventSink> sink,
                                                                        orv_api::ApiOptions options);

}  // namespace varnhelm
