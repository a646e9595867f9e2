// The serial terminals of the program: the "serial:" channels, one session
// per serial tab, each driving one port of the serial engine. Received bytes
// are decoded, translated and stamped, then pumped to the owning window under
// flow control (the window acknowledges in UTF-16 units, by batch number);
// while a window does not acknowledge, the engine stops reading the port, and
// after the detach grace the session is detached and only logged. Sessions
// follow the windows: a page reload orphans them, a tab move hands them over,
// a closed window ends them.
//
// Refusals of settings, policy and the device are answers ({"ok": false} or a
// closed "serial:state"); only malformed arguments and unknown sessions are an
// ApiError.
//
// Per session two engine threads and an output pump thread; a detach watch
// on the core's runtime; one port watch thread for the service. Locks: the
// registry only to look up, insert, remove or snapshot; a session's own locks
// one at a time, except its output lock before the flow's and the ledger's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/serial/policy.hpp"
#include "orv_api/tabs.hpp"
#include "orv_core/json.hpp"
#include "orv_rec/tap.hpp"
#include "orv_serial/link.hpp"
#include "orv_serial/ports.hpp"
#include "orv_serial/session.hpp"
#include "orv_serial/xlate.hpp"
#include "orv_store/terminal.hpp"

namespace orv_api {
class Core;
}
namespace orv_api::recording {
class RecordingService;
}

namespace orv_api::serial {

using orv_core::Json;
using orv_rec::recorder::SessionTap;

inline constexpr std::chrono::seconds kDetachGrace{30};

// The recording service as a serial session uses it when it first opens:
// the recording (80 x 24) and the plain-text log, each none when off. Empty
// functions: nothing is recorded.
struct Recorder {
  std::function<std::shared_ptr<SessionTap>(std::string_view session_id, const Json& record,
                                            std::uint32_t cols, std::uint32_t rows)>
      start;
  std::function<std::shared_ptr<SessionTap>(const Json& record,
                                            const orv_store::terminal::TerminalSettings& terminal)>
      start_text_log;
};

// The recording service's recording and text log; none: nothing recorded.
Recorder recorder_for(std::shared_ptr<recording::RecordingService> service);

struct ServiceOptions {
  // Absent: poll 1 s, retry 2 s, read time-out 100 ms, 30 attempts. The poll
  // interval is also the port watch's period.
  std::optional<orv_serial::session::EngineOptions> engine;
  // Absent: the system's port list.
  orv_serial::session::PortLister lister;
  // How ports are opened; the terminal-device opener unless a test fakes one.
  orv_serial::link::Opener opener = orv_serial::link::open;
  // Feeds the line time stamps; the system's local clock unless given.
  orv_serial::xlate::Clock clock;
  // Absent: no administrator policy, everything allowed.
  SerialRules rules;
};

// {"code", "message"}
Json error_json(std::string_view code, std::string_view message);
// {"name", "path", "kind", "vid"?, "pid"?, "manufacturer"?, "product"?,
// "serialNumber"?, "driver"?, "byId", "label"}
Json port_json(const orv_serial::ports::PortInfo& port);
Json ports_json(const std::vector<orv_serial::ports::PortInfo>& ports);

struct Inner;

class SerialService final : public tabs::SessionService {
 public:
  // Starts the port watch. `detach_grace` absent: 30 seconds.
  SerialService(std::shared_ptr<Core> core, Recorder recorder,
                std::optional<std::chrono::nanoseconds> detach_grace = std::nullopt,
                ServiceOptions options = {});
  SerialService(const SerialService&) = delete;
  SerialService& operator=(const SerialService&) = delete;
  // Stops the port watch; sessions are ended by close_all.
  ~SerialService() override;

  // The eleven "serial:" channels; nothing for any other channel.
  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);

  // ---- Windows and tabs --------------------------------------------------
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
  std::size_t count() const;
  // Nothing for an unknown id; else the server id, none for an ad-hoc session.
  std::optional<std::optional<std::string>> session_server_id(std::string_view id) const;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace orv_api::serial
