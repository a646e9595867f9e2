// The viewer's side of a VNC session: an in-memory pipe instead of a network
// connection, and the pump that, after the handshake, carries server bytes to
// the viewer unchanged and viewer bytes through the filter to the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "orv_vnc/filter.hpp"
#include "orv_vnc/io.hpp"

namespace orv_vnc::bridge {

inline constexpr std::size_t kPipeBuffer = 524'288;  // each direction

// The viewer's end, shared by the session, the stream sender and the input
// path. One reader and one writer may work at once; callers on the same half
// take turns.
class ViewEnd {
 public:
  virtual ~ViewEnd() = default;
  // One read; 0 when the bridge end is gone or has shut down.
  virtual asio::awaitable<negotiate::IoRead> read_chunk(std::span<std::uint8_t> buf) = 0;
  // Waits while the pipe is full; fails when the bridge end is gone.
  virtual asio::awaitable<negotiate::IoDone> write_all(std::span<const std::uint8_t> bytes) = 0;
  // Ends the viewer's write half: the pump then ends with View.
  virtual asio::awaitable<void> close() = 0;
};

// One pipe: the viewer's end and the bridge end (the handshake's viewer
// stream, then the pump's). Its waits run on `executor`.
std::pair<std::shared_ptr<ViewEnd>, negotiate::IoBox> view_pair(asio::any_io_executor executor);

struct Counters {
  std::atomic<std::uint64_t> to_server{0};
  std::atomic<std::uint64_t> to_view{0};
  std::pair<std::uint64_t, std::uint64_t> get() const { return {to_server.load(), to_view.load()}; }
};

struct EndReason {
  enum class Kind : std::uint8_t { ServerError, View, Filter, ServerEof };
  Kind kind;
  std::string error;                         // ServerError: the I/O error's text
  std::optional<filter::FilterError> filter;  // Filter
};

struct PumpEnd {
  EndReason reason;
  std::uint64_t to_server = 0;
  std::uint64_t to_view = 0;
  std::uint64_t blocked_clipboard = 0;  // clipboard messages the filter dropped
  std::uint64_t blocked_input = 0;      // input messages the filter dropped
};

// Runs both directions on one strand until the first ends; the other is
// abandoned. `on_clipboard` gets the length of each clipboard transfer that
// passed, before its bytes are written.
asio::awaitable<PumpEnd> pump_filtered(negotiate::IoBox server, negotiate::IoBox bridge,
                                       filter::ClientFilter filter, std::shared_ptr<Counters> counters,
                                       std::function<void(std::uint64_t)> on_clipboard);

}  // namespace orv_vnc::bridge
