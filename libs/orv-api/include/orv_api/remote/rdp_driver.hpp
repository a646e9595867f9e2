// The RDP driver: one generation of an RDP session from "connecting" through
// the route, the connection under its budget (with one retry when a
// remembered password is rejected) to the running session and its ending;
// and the live side a viewer binds to: the frame pump, the sound sink and
// the input path.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "orv_api/policy/remote.hpp"
#include "orv_api/remote/session.hpp"
#include "orv_rdp/audio.hpp"
#include "orv_rdp/error.hpp"
#include "orv_rdp/session.hpp"

namespace orv_api::remote {

asio::awaitable<void> run_rdp(Generation generation, std::shared_ptr<policy::RemoteRules> rules);

}  // namespace orv_api::remote

namespace orv_api::remote::rdp {

// The user's text of an engine error.
std::string describe_rdp(const orv_rdp::RdpError& error);

// The session loop's note callback: each clipboard or sound note becomes
// audit events of the session; nothing else changes.
std::shared_ptr<std::function<void(const orv_rdp::session::Note&)>> note_sink(std::shared_ptr<Inner> inner,
                                                                              std::shared_ptr<RSession> s);

// Writes how connected generation `gen` ended (state, disconnect audit and
// push), unless it was ended from this side or is no longer current.
void after_rdp(Inner& inner, const std::shared_ptr<RSession>& s, std::uint64_t gen,
               const orv_rdp::session::RunResult& outcome);

// The viewer a live session sends to; `id` tells bindings apart.
struct Binding {
  ViewerSink sink;
  std::shared_ptr<Flow> flow;
  std::uint64_t id = 0;
};

// The binding slot shared by the live handle, the pump and the sound sink.
class Shared {
 public:
  void bind(ViewerSink sink, std::shared_ptr<Flow> flow);
  void unbind();
  std::optional<Binding> current() const;
  // Empties the slot when it still holds binding `id`.
  void drop(std::uint64_t id);

 private:
  mutable std::mutex mu_;
  std::optional<Binding> binding_;
  std::uint64_t next_ = 0;
};

// Wakes a waiting coroutine from any thread.
class Bell {
 public:
  // Waits for a ring or `slice`, whichever comes first; a ring since the last
  // wait ended ends it at once, so a push between the caller's empty look and
  // its wait is not slept through.
  asio::awaitable<void> wait(std::chrono::nanoseconds slice);
  void ring();

 private:
  std::mutex mu_;
  std::set<std::shared_ptr<asio::steady_timer>> waiters_;
  bool rung_ = false;
};

// The session loop's frame queue; a push rings the pump's bell.
class FrameQueue final : public orv_rdp::session::FrameQueue {
 public:
  explicit FrameQueue(std::size_t capacity = 64) : orv_rdp::session::FrameQueue(capacity) {}
  Bell bell;

 protected:
  void signal() override { bell.ring(); }
};

// Moves each frame message to the bound viewer under its credit, adding the
// time spent waiting for credit to `waited_us`; ends when the queue is
// drained, and closes it however it ends so the session loop stops sending.
asio::awaitable<void> pump_frames(std::shared_ptr<FrameQueue> frames, std::shared_ptr<Shared> shared,
                                  std::shared_ptr<Traffic> traffic,
                                  std::shared_ptr<std::atomic<std::uint64_t>> waited_us);

// Sound messages to the bound viewer, outside the credit and uncounted.
orv_rdp::audio::Sink audio_sink_of(std::shared_ptr<Shared> shared);

// The live handle: the input queue's sending side, the slot and the pump.
class Live final : public RdpLive {
 public:
  Live(std::shared_ptr<orv_rdp::session::InputQueue> input, std::shared_ptr<Shared> shared,
       std::shared_ptr<Traffic> traffic, std::shared_ptr<Task> pump);
  // The last handle gone ends the session's input, which ends its loop.
  ~Live() override;

  void stop() override;
  void bind(ViewerSink sink, std::shared_ptr<Flow> flow) override;
  void unbind() override;
  void abort_pump() override;
  InputOutcome send_input(std::string_view bytes) override;

 private:
  std::shared_ptr<orv_rdp::session::InputQueue> input_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Traffic> traffic_;
  std::shared_ptr<Task> pump_;
};

}  // namespace orv_api::remote::rdp
