// The protocol library's side of one RDP session (FreeRDP 2): the client
// instance, the socket pair that carries its bytes to the caller's stream,
// and what the connection learned. Private to the engine.
#pragma once

#include <freerdp/client/cliprdr.h>
#include <freerdp/client/disp.h>
#include <freerdp/freerdp.h>

#include <atomic>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_rdp/audio.hpp"
#include "orv_rdp/clipboard.hpp"
#include "orv_rdp/connect.hpp"

namespace orv_rdp::connect {

struct Bridge;  // the pumps between the socket pair and the caller's stream

// FreeRDP allocates the context with the size it is told; ours extends it.
struct ClientContext {
  rdpContext base;
  Session* session;
};

struct Session {
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  freerdp* instance = nullptr;
  std::shared_ptr<Bridge> bridge;
  asio::any_io_executor executor;
  orv_vnc::negotiate::CertCheck* certs = nullptr;  // during connect only
  std::thread worker;
  bool disconnected = false;

  bool cert_seen = false;
  bool cert_rejected = false;
  bool redirected = false;
  bool cert_unreadable = false;
  orv_vnc::negotiate::Fingerprint fingerprint{};
  bool nla = false;
  bool unicode_input = false;
  MonitorsState monitors;
  std::optional<std::vector<monitors::MonitorLayout::Def>> server_monitors;

  // Installed by the session loop; called on its thread from FreeRDP's
  // update callbacks. A false answer stops the processing.
  std::function<bool(std::vector<frame::Rect>)> on_paint;
  std::function<bool(frame::Bytes)> on_cursor;
  std::function<bool()> on_resize;

  // Channels the options asked for. The clipboard callbacks run on the
  // session's thread; display control comes up on the dynamic channels'.
  std::optional<audio::AudioLink> audio;
  std::optional<clip::TextBackend> clip_backend;
  std::optional<clip::ClipboardLink> clipboard;
  std::atomic<CliprdrClientContext*> cliprdr{nullptr};
  std::atomic<DispClientContext*> disp{nullptr};
  std::atomic<bool> disp_ready{false};
  pReceiveChannelData receive_channel_data = nullptr;  // the library's own

  rdpSettings* settings() const { return instance->settings; }
};

// The sound device of our own, found by the name kSoundDevice; registered
// once per process before the first channel load.
inline constexpr const char* kSoundDevice = "varnhelm";
void register_sound_device();
// Shows the server's sound formats to the audio link on their way to the
// library's sound channel, which keeps them to itself.
void watch_sound_formats(Session& s);

void attach_clipboard(Session& s, CliprdrClientContext* c);
void attach_display(Session& s, DispClientContext* c);

// The session loop's operations on the channels; false when the channel is
// missing or refuses.
bool clip_announce(Session& s, std::span<const clip::Format> formats);
bool clip_respond(Session& s, const clip::Response& r);
bool clip_request(Session& s, std::uint32_t format);
bool display_layout(Session& s, std::uint32_t width, std::uint32_t height, std::uint32_t scale);

// Runs `job` on the session's worker thread; a cancellation of the awaiting
// coroutine calls `abort` (FreeRDP's abort is safe from any thread).
template <class Job>
asio::awaitable<bool> on_worker(Session& s, Job job) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      [&s, job](auto handler) mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) {
          freerdp* instance = s.instance;
          slot.assign([instance](asio::cancellation_type) { freerdp_abort_connect(instance); });
        }
        auto ex = asio::get_associated_executor(handler);
        s.worker = std::thread([job, ex, h = std::move(handler)]() mutable {
          const bool ok = job();
          asio::post(ex, [h = std::move(h), ok]() mutable { std::move(h)(ok); });
        });
      },
      asio::use_awaitable);
}

}  // namespace orv_rdp::connect
