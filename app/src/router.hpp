// The program's command router: "ipc" carries every channel request of the
// front end; "remote_attach", "remote_send" and "remote_ack" carry the
// remote-desktop bytes; "event_stream" {token} opens the window's event
// stream (event_streams.hpp). Any other command name is not the program's.
//
// "ipc" answers the close channels and "window:setMenu" itself at once;
// "app:closeSummaries" and every other request run as one job each on the
// blocking pool, where the native shell gets them first and the back end
// second. Requests are not ordered among themselves, except that the
// "*:write" sends of one session (a terminal's keystrokes) run one after the
// other in the order they came.
// A request that arrives before the shell state is registered waits for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application.hpp"
#include "command.hpp"
#include "orv_api/args.hpp"
#include "orv_core/pool.hpp"

namespace varnhelm {

class Router {
 public:
  explicit Router(const Application& app) : app_(app), lanes_(app.pool()) {}

  // False when the command is not one of the program's, or comes from the
  // drag preview: nothing was answered.
  bool route(Command command, std::shared_ptr<Responder> responder);

 private:
  void ipc(Command command, std::shared_ptr<Responder> responder);

  const Application& app_;
  orv_core::Lanes lanes_;
};

// The answer of one request: its JSON result, or its ApiError.
orv_api::Reply ipc_request(const Application& app, const std::shared_ptr<AppState>& state, std::string_view label,
                           std::string_view channel, std::vector<orv_core::Json> args);

// "window:setMenu": the model read and checked, null or the reader's
// "failed" error; nothing for any other channel.
std::optional<orv_api::Reply> set_menu(std::string_view channel, const std::vector<orv_core::Json>& args);

// The order key of a request whose sends must keep their order: the channel
// and the session id (position 0) of a "*:write" request.
std::optional<std::string> lane_of(std::string_view channel, const std::vector<orv_core::Json>& args);

// Resolves with the value or rejects with the error's JSON object.
void answer(Responder& responder, const orv_api::Reply& outcome);

}  // namespace varnhelm
