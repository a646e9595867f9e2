// The RDP session loop: server PDUs are decoded into one RGBA desktop image,
// changed regions leave as Update messages on the paced frame tick, pointer
// changes as Cursor messages, statistics once a second; viewer input goes to
// the server as fast-path events.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "orv_rdp/audio.hpp"
#include "orv_rdp/connect.hpp"
#include "orv_rdp/error.hpp"
#include "orv_rdp/frame.hpp"
#include "orv_rdp/input.hpp"
#include "orv_rdp/pacing.hpp"
#include "orv_rdp/queue.hpp"

namespace orv_rdp::session {

// A clipboard transfer the loop reports, or, when `audio` is set, a note of
// the session's sound (the other fields then unused).
struct Note {
  std::uint64_t bytes = 0;
  bool out = false;  // from the viewer to the server
  bool blocked = false;
  std::optional<audio::AudioNote> audio;
};

struct RunOptions {
  std::chrono::nanoseconds frame_interval = std::chrono::milliseconds(16);
  std::size_t max_update_bytes = 1048576;
  std::shared_ptr<std::function<void(const Note&)>> note;
  std::size_t backlog_limit = 8;
  std::shared_ptr<std::atomic<std::uint64_t>> ack_wait_us;
  std::uint8_t codec = 0;  // reported in Stats: 1 RemoteFX, 2 bitmap
  // Receives the Audio messages (kind byte included) while the viewer wants
  // sound; called from the library's threads, outside the stream credit.
  audio::Sink audio_sink;
};

struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct ServerEnd {
  std::string reason;  // the library's description
  friend bool operator==(const ServerEnd&, const ServerEnd&) = default;
};
struct Eof {
  friend bool operator==(const Eof&, const Eof&) = default;
};
using EndReason = std::variant<Closed, ServerEnd, Eof>;

// Viewer input batches; the loop waits on the descriptor, readable while
// batches wait or once closed.
class InputQueue : public Bounded<std::vector<input::InputEvent>> {
 public:
  explicit InputQueue(std::size_t capacity = 256);
  ~InputQueue() override;
  int fd() const { return fd_; }
  void consume_signal();

 protected:
  void signal() override;

 private:
  int fd_ = -1;
};

using FrameQueue = Bounded<frame::Bytes>;

using RunResult = std::expected<std::pair<EndReason, Stats>, RdpError>;

// The loop on a thread of its own; resumes the caller when it ends. Writes
// the outcome to the diagnostic log (target "rdp").
asio::awaitable<RunResult> run(connect::Connected connected, RunOptions options, InputQueue& input,
                               FrameQueue& frames);

// The error for a viewer that went away.
RdpError closed();

// Physical size in millimetres for a display-control layout.
std::pair<std::uint32_t, std::uint32_t> physical_mm(std::uint32_t width, std::uint32_t height, std::uint32_t scale);
// An inclusive rectangle as a Rect, each step saturating.
frame::Rect to_rect(std::uint16_t left, std::uint16_t top, std::uint16_t right, std::uint16_t bottom);

}  // namespace orv_rdp::session
