// The back end as the shell sees it: requests, the window bookkeeping of the
// session services, and the remote-desktop frame streams. ApiBackend is the
// program's implementation over orv_api::Api; tests give their own, so the
// window and close logic can be driven with sessions that no service of this
// build holds yet.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_core/json.hpp"

namespace varnhelm {

using orv_api::ApiError;
using orv_api::Reply;
using orv_core::Json;

// Sends one block of frame bytes to the view; false once it cannot.
using DataSink = std::function<bool(std::string_view bytes)>;

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Reply call_from(std::string_view window, std::string_view channel, std::vector<Json> args) = 0;
  // The facade the native shell works with; null in a back end without one.
  virtual std::shared_ptr<orv_api::Api> facade() const = 0;

  virtual std::string focused_window() const = 0;
  virtual void set_focused(std::string_view window) = 0;
  virtual void on_page_reload(std::string_view window) = 0;
  // One window of several is gone: its questions end, its singletons drop and
  // every session service closes its sessions with "window-closed".
  virtual void window_closed(std::string_view window) = 0;
  // The last window is gone: everything of it ends with "app-exit".
  virtual void last_window_gone(std::string_view window) = 0;
  // Connected SSH, remote-desktop and serial sessions of the window.
  virtual std::size_t connected_session_count_of(std::string_view window) = 0;
  // The window's page died: audited; the number of its live sessions.
  virtual std::size_t on_renderer_crash(std::string_view window, std::string_view reason) = 0;
  // Every question, comparison and session of every window ends.
  virtual void close_all(std::string_view reason) = 0;
  // A window was minimised: the vault locks when its settings ask for it.
  virtual void lock_on_minimize() = 0;
  // Starts the watch of the desktop session's lock, which locks the vault;
  // the watch's failure text otherwise.
  virtual std::expected<void, std::string> start_os_lock_watch() = 0;
  // The audit record of earlier data copied into the data folder at start.
  virtual void audit_data_relocated(std::string_view from, std::string_view to,
                                    const std::vector<std::string>& entries) = 0;
  // The settings' ui.customTitleBar; false when the settings cannot be read.
  virtual bool custom_title_bar() const = 0;

  // The remote-desktop session's frames go to `sink` from now on.
  virtual std::optional<ApiError> remote_stream(std::string_view window, std::string_view session,
                                                DataSink sink) = 0;
  virtual void remote_ack(std::string_view window, std::string_view session, std::uint64_t n) = 0;
  // One block of viewer input for the session.
  virtual std::optional<ApiError> remote_input(std::string_view window, std::string_view session,
                                               std::string bytes) = 0;

  // Stops everything in its fixed order; once, at exit.
  virtual void shutdown() = 0;
};

class ApiBackend final : public Backend {
 public:
  explicit ApiBackend(std::shared_ptr<orv_api::Api> api) : api_(std::move(api)) {}

  std::shared_ptr<orv_api::Api> facade() const override { return api_; }
  Reply call_from(std::string_view window, std::string_view channel, std::vector<Json> args) override;
  std::string focused_window() const override;
  void set_focused(std::string_view window) override;
  void on_page_reload(std::string_view window) override;
  void window_closed(std::string_view window) override;
  void last_window_gone(std::string_view window) override;
  std::size_t connected_session_count_of(std::string_view window) override;
  std::size_t on_renderer_crash(std::string_view window, std::string_view reason) override;
  void close_all(std::string_view reason) override;
  void lock_on_minimize() override;
  std::expected<void, std::string> start_os_lock_watch() override;
  void audit_data_relocated(std::string_view from, std::string_view to,
                            const std::vector<std::string>& entries) override;
  bool custom_title_bar() const override;
  std::optional<ApiError> remote_stream(std::string_view window, std::string_view session,
                                        DataSink sink) override;
  void remote_ack(std::string_view window, std::string_view session, std::uint64_t n) override;
  std::optional<ApiError> remote_input(std::string_view window, std::string_view session,
                                       std::string bytes) override;
  void shutdown() override;

 private:
  std::shared_ptr<orv_api::Api> api_;
};

}  // namespace varnhelm
