// The remote-desktop service: the "remote:" channels, the viewer stream
// commands and the window lifecycle of every VNC and RDP session. Sessions
// follow their windows: a page reload orphans them, a tab move hands them
// over, a closed window ends them.
//
// Drivers run on the core's network runtime, one task per generation; the
// requests, the stream commands and the window paths run on their callers'
// threads and never wait for a driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/remote/session.hpp"
#include "orv_api/tabs.hpp"

namespace orv_api::remote {

class RemoteService final : public tabs::SessionService {
 public:
  // `now` absent: the steady clock.
  RemoteService(std::shared_ptr<Core> core, std::shared_ptr<ssh::SshService> ssh, Drivers drivers,
                Now now = {});
  RemoteService(const RemoteService&) = delete;
  RemoteService& operator=(const RemoteService&) = delete;

  // The six "remote:" channels; nothing for any other channel.
  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);

  // ---- Viewer stream commands ----------------------------------------------
  // Starts the sender of one attach and returns at once.
  std::expected<void, ApiError> stream(std::string_view window, std::string_view id, ViewerSink sink);
  void ack(std::string_view window, std::string_view id, std::uint64_t n);
  // One block of viewer input; waits until a VNC server side took it.
  std::expected<void, ApiError> send(std::string_view window, std::string_view id, std::string_view bytes);

  // ---- Windows and tabs ------------------------------------------------------
  void close_window(std::string_view window, std::string_view reason) override;
  std::size_t close_window_sessions(std::string_view window, std::string_view reason);
  std::vector<std::string> orphan_window(std::string_view window) override;
  std::vector<std::string> ids_of_window(std::string_view window) override;
  std::size_t connected_count_of(std::string_view window) override;
  void close_all(std::string_view reason) override;
  std::expected<std::string, ApiError> begin_move(std::string_view id, std::string_view from,
                                                  tabs::Clock::time_point deadline) override;
  void claim_move(std::string_view id, std::string_view to) override;
  void abort_move(std::string_view id, std::string_view from) override;
  std::size_t expire_moves(tabs::Clock::time_point now) override;

  const std::shared_ptr<Inner>& inner() const { return inner_; }

 private:
  Reply connect(std::string_view window, const Args& args);
  Reply attach(std::string_view window, const Args& args);
  Reply list_live() const;
  Reply test(const Args& args);
  Reply report_clipboard(std::string_view window, const Args& args);

  std::shared_ptr<Inner> inner_;
};

}  // namespace orv_api::remote
