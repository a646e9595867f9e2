#include "orv_rdp/session.hpp"

#include <freerdp/error.h>
#include <freerdp/gdi/gdi.h>
#include <freerdp/input.h>
#include <freerdp/scancode.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <winpr/synch.h>

#include <algorithm>
#include <set>

#include "freerdp_session.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rdp/changes.hpp"
#include "orv_rdp/meter.hpp"

namespace orv_rdp::session {

namespace {

using Clock = std::chrono::steady_clock;
using connect::Session;

std::string rendered(std::string_view key) { return orv_i18n::Msg(key).render(); }

// Everything one running loop owns; it lives on the worker thread.
class Loop {
 public:
  Loop(connect::Connected& c, const RunOptions& options, InputQueue& input, FrameQueue& frames)
      : s_(c.session()), options_(options), input_(input), frames_(frames),
        pacer_(options.backlog_limit), meter_(Clock::now()), audio_(c.audio()), clipboard_(c.session().clipboard),
        multimon_(c.monitors().kind != connect::MonitorsState::Kind::NotRequested) {
    if (c.monitors().kind == connect::MonitorsState::Kind::Applied) {
      monitors_ = frame::encode_monitors(c.monitors().monitors);
    }
  }

  RunResult run() {
    s_.on_paint = [this](std::vector<frame::Rect> rects) {
      for (const auto& r : rects) {
        meter_.update();
        coalescer_.add(r);
      }
      return true;
    };
    s_.on_cursor = [this](frame::Bytes m) {
      last_cursor_ = m;
      return send(std::move(m));
    };
    s_.on_resize = [this] { return reactivated(); };
    auto result = loop();
    s_.on_paint = nullptr;
    s_.on_cursor = nullptr;
    s_.on_resize = nullptr;
    return result;
  }

 private:
  RunResult loop() {
    // The encoder reads rows of exactly width x 4 bytes.
    const rdpGdi* g = s_.instance->context->gdi;
    if (g->width < 0 || g->stride != static_cast<UINT32>(g->width) * 4) {
      return std::unexpected(RdpError::protocol(rendered("be.remote.rdp.frameDecode")));
    }
    if (!frames_.push(frame::encode_size(width(), height()))) return ok(Closed{});
    if (monitors_ && !frames_.push(*monitors_)) return ok(Closed{});
    started_ = true;
    HANDLE input_event = CreateFileDescriptorEvent(nullptr, FALSE, FALSE, input_.fd(), WINPR_FD_READ);
    if (!input_event) return std::unexpected(RdpError::protocol(rendered("be.remote.rdp.frameDecode")));
    auto next_frame = Clock::now();
    auto next_stats = Clock::now() + std::chrono::seconds(1);
    std::optional<RunResult> end;
    while (!end) {
      HANDLE handles[MAXIMUM_WAIT_OBJECTS];
      DWORD count = freerdp_get_event_handles(s_.instance->context, handles, MAXIMUM_WAIT_OBJECTS - 1);
      if (count == 0) {
        end = std::unexpected(RdpError::protocol(rendered("be.remote.rdp.frameDecode")));
        break;
      }
      handles[count++] = input_event;
      const auto now = Clock::now();
      auto wake = next_stats;
      if (!coalescer_.is_empty()) wake = std::min(wake, next_frame);
      if (resize_deadline_) wake = std::min(wake, *resize_deadline_);
      const auto wait_ms = wake > now ? std::chrono::ceil<std::chrono::milliseconds>(wake - now).count() : 0;
      const DWORD woke = WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(wait_ms));
      // FreeRDP reads and processes whatever arrived in one call; a call
      // woken by server data counts as one PDU.
      const bool server_data = woke < WAIT_OBJECT_0 + count - 1;

      const auto took_start = Clock::now();
      const bool alive = freerdp_check_event_handles(s_.instance->context);
      if (failed_) {
        end = std::unexpected(*failed_);
        break;
      }
      if (!alive || freerdp_shall_disconnect(s_.instance)) {
        end = server_end();
        break;
      }
      if (server_data) {
        ++totals_.pdus;
        meter_.pdu(Clock::now() - took_start);
      }
      serve_clipboard();
      if (failed_) {
        end = std::unexpected(*failed_);
        break;
      }
      if (auto r = serve_input()) {
        end = std::move(*r);
        break;
      }
      const auto t = Clock::now();
      if (resize_deadline_ && t >= *resize_deadline_) resize_expired();
      if (const auto caps = caps_now(); caps != caps_) {
        caps_ = caps;
        if (!send(frame::encode_caps(caps))) {
          end = std::unexpected(failed_.value_or(closed()));
          break;
        }
      }
      if (!coalescer_.is_empty() && t >= next_frame) {
        next_frame = t + options_.frame_interval;
        if (auto rects = pacer_.on_tick(frames_.size(), coalescer_)) {
          const ImageView picture = image();
          const auto fresh = sent_.changed(*rects, picture.rgba, picture.width, picture.height);
          for (auto& m : encode_rects(fresh, picture, options_.max_update_bytes, totals_)) {
            if (!frames_.push(std::move(m))) {
              end = std::unexpected(closed());
              break;
            }
          }
        }
      }
      if (t >= next_stats) {
        next_stats = t + std::chrono::seconds(1);
        const std::uint64_t waited = options_.ack_wait_us ? options_.ack_wait_us->load() : 0;
        const auto snap = meter_.snapshot(t, waited, pacer_.take_skipped(), coalescer_.take_merged(), options_.codec);
        (void)frames_.try_push(frame::encode_stats(snap));
      }
      if (failed_) end = std::unexpected(*failed_);
    }
    CloseHandle(input_event);
    return std::move(*end);
  }

  RunResult server_end() {
    const UINT32 info = freerdp_error_info(s_.instance);
    if (info != 0 && info != ERRINFO_SUCCESS && info != ERRINFO_NONE) {
      auto flush = encode_dirty(coalescer_, image(), options_.max_update_bytes, totals_);
      for (auto& m : flush) {
        if (!frames_.push(std::move(m))) break;
      }
      const char* text = freerdp_get_error_info_string(info);
      return ok(ServerEnd{text ? text : ""});
    }
    return ok(Eof{});
  }

  RunResult ok(EndReason why) { return std::pair{std::move(why), totals_}; }

  // Sends a message other than Stats; a closed queue ends the session.
  bool send(frame::Bytes m) {
    if (frames_.push(std::move(m))) return true;
    if (started_) failed_ = closed();
    return false;
  }

  bool reactivated() {
    coalescer_.take();
    resize_deadline_.reset();
    const UINT32 chunk = freerdp_settings_get_uint32(s_.settings(), FreeRDP_VirtualChannelChunkSize);
    if (chunk != 0 && (chunk < 1600 || chunk > 16256)) {
      failed_ = RdpError::protocol(rendered("be.remote.rdp.reactivate"));
      return false;
    }
    if (!send(frame::encode_size(width(), height()))) return false;
    if (monitors_ && !send(*monitors_)) return false;
    return true;
  }

  std::optional<RunResult> serve_input() {
    input_.consume_signal();
    while (auto batch = input_.try_pop()) {
      if (!apply(*batch)) return RunResult(std::unexpected(failed_.value_or(closed())));
    }
    if (input_.drained()) return ok(Closed{});
    return std::nullopt;
  }

  bool apply(const std::vector<input::InputEvent>& batch) {
    rdpInput* in = s_.instance->input;
    bool good = true;
    bool announce = false;
    for (const auto& e : batch) {
      ++totals_.inputs;
      if (std::holds_alternative<input::ReleaseAll>(e)) {
        for (const auto& k : keys_down_) good &= freerdp_input_send_keyboard_event_ex(in, FALSE, k) != 0;
        keys_down_.clear();
        for (auto b : buttons_down_) good &= button(in, b, false);
        buttons_down_.clear();
      } else if (const auto* l = std::get_if<input::LockKeys>(&e)) {
        const UINT32 flags = (l->scroll ? 1u : 0u) | (l->num ? 2u : 0u) | (l->caps ? 4u : 0u) | (l->kana ? 8u : 0u);
        good &= freerdp_input_send_synchronize_event(in, flags) != 0;
      } else if (std::holds_alternative<input::Resync>(e)) {
        if (!send(frame::encode_size(width(), height()))) return false;
        if (monitors_ && !send(*monitors_)) return false;
        if (last_cursor_ && !send(*last_cursor_)) return false;
        if (const auto caps = caps_now(); caps != 0 && !send(frame::encode_caps(caps))) return false;
        // A new viewer: its picture is unknown until it has all of it.
        sent_.forget();
        coalescer_.add(frame::Rect{0, 0, width(), height()});
      } else if (const auto* t = std::get_if<input::ClipboardText>(&e)) {
        // Without a clipboard channel the text goes nowhere.
        if (options_.note) (*options_.note)(Note{t->text.size(), true, !clipboard_, std::nullopt});
        if (clipboard_) {
          clipboard_->local->set(t->text);
          announce = true;
        }
      } else if (const auto* r = std::get_if<input::Resize>(&e)) {
        resize(*r);
      } else if (const auto* a = std::get_if<input::AudioPlay>(&e)) {
        if (audio_) audio_->set_play(a->on);
      } else {
        for (const auto& op : input::operations(e)) good &= send_op(in, op);
      }
    }
    // A failed announcement leaves the server's clipboard as it was.
    if (announce) (void)connect::clip_announce(s_, std::vector{clip::text_format()});
    if (!good) failed_ = RdpError::protocol(rendered("be.remote.rdp.inputFailed"));
    return good;
  }

  // What the backend queued while the library processed server data; a
  // failing channel operation is ignored.
  void serve_clipboard() {
    if (!clipboard_) return;
    while (auto e = clipboard_->events->try_pop()) {
      if (auto* t = std::get_if<clip::Text>(&*e)) {
        if (options_.note) (*options_.note)(Note{t->text.size(), false, false, std::nullopt});
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(t->text.data());
        if (!send(frame::encode_clipboard(std::span(bytes, t->text.size())))) return;
      } else if (const auto* l = std::get_if<clip::FormatList>(&*e)) {
        (void)connect::clip_announce(s_, l->formats);
      } else if (const auto* r = std::get_if<clip::Response>(&*e)) {
        (void)connect::clip_respond(s_, *r);
      } else if (const auto* p = std::get_if<clip::Paste>(&*e)) {
        (void)connect::clip_request(s_, p->format);
      }
    }
  }

  std::uint8_t caps_now() const {
    if (resize_disabled_ || multimon_) return 0;
    return s_.disp_ready ? frame::kCapDynamicResize : 0;
  }

  void resize(const input::Resize& r) {
    const auto want = input::clamp_resize(r.width, r.height, r.scale);
    if (resize_disabled_ || multimon_) return;
    if (pending_resize_ == want || (want.width == width() && want.height == height())) return;
    if (!connect::display_layout(s_, want.width, want.height, want.scale)) return;
    pending_resize_ = want;
    if (!resize_deadline_) resize_deadline_ = Clock::now() + std::chrono::seconds(4);
  }

  // The server never answered: back to the current size, and no more
  // resizing in this session.
  void resize_expired() {
    resize_deadline_.reset();
    resize_disabled_ = true;
    (void)connect::display_layout(s_, width(), height(), pending_resize_ ? pending_resize_->scale : 100);
  }

  bool button(rdpInput* in, std::uint8_t b, bool down) {
    const UINT16 x = last_x_, y = last_y_;
    switch (b) {
      case 0: return freerdp_input_send_mouse_event(in, PTR_FLAGS_BUTTON1 | (down ? PTR_FLAGS_DOWN : 0), x, y);
      case 1: return freerdp_input_send_mouse_event(in, PTR_FLAGS_BUTTON3 | (down ? PTR_FLAGS_DOWN : 0), x, y);
      case 2: return freerdp_input_send_mouse_event(in, PTR_FLAGS_BUTTON2 | (down ? PTR_FLAGS_DOWN : 0), x, y);
      case 3: return freerdp_input_send_extended_mouse_event(in, PTR_XFLAGS_BUTTON1 | (down ? PTR_XFLAGS_DOWN : 0), x, y);
      default: return freerdp_input_send_extended_mouse_event(in, PTR_XFLAGS_BUTTON2 | (down ? PTR_XFLAGS_DOWN : 0), x, y);
    }
  }

  bool send_op(rdpInput* in, const input::Op& op) {
    using K = input::Op::Kind;
    switch (op.kind) {
      case K::Move:
        last_x_ = op.x;
        last_y_ = op.y;
        return freerdp_input_send_mouse_event(in, PTR_FLAGS_MOVE, op.x, op.y);
      case K::ButtonPressed: buttons_down_.insert(op.button); return button(in, op.button, true);
      case K::ButtonReleased: buttons_down_.erase(op.button); return button(in, op.button, false);
      case K::WheelRotation: {
        const int units = std::clamp<int>(op.units, -255, 255);
        UINT16 flags = op.vertical ? PTR_FLAGS_WHEEL : PTR_FLAGS_HWHEEL;
        if (units < 0) flags |= PTR_FLAGS_WHEEL_NEGATIVE | static_cast<UINT16>((0x100 + units) & 0xFF);
        else flags |= static_cast<UINT16>(units);
        return freerdp_input_send_mouse_event(in, flags, last_x_, last_y_);
      }
      case K::KeyPressed:
      case K::KeyReleased: {
        const UINT32 code = MAKE_RDP_SCANCODE(op.key.code, op.key.extended);
        const bool down = op.kind == K::KeyPressed;
        if (down) keys_down_.insert(code);
        else keys_down_.erase(code);
        return freerdp_input_send_keyboard_event_ex(in, down, code);
      }
      case K::UnicodePressed:
      case K::UnicodeReleased: {
        const UINT16 flags = op.kind == K::UnicodeReleased ? KBD_FLAGS_RELEASE : 0;
        // Above U+FFFF the character goes as its two UTF-16 units.
        if (op.ch > 0xFFFF) {
          const char32_t v = op.ch - 0x10000;
          return freerdp_input_send_unicode_keyboard_event(in, flags, static_cast<UINT16>(0xD800 + (v >> 10))) &&
                 freerdp_input_send_unicode_keyboard_event(in, flags, static_cast<UINT16>(0xDC00 + (v & 0x3FF)));
        }
        return freerdp_input_send_unicode_keyboard_event(in, flags, static_cast<UINT16>(op.ch));
      }
    }
    return true;
  }

  std::uint16_t width() const { return static_cast<std::uint16_t>(s_.instance->context->gdi->width); }
  std::uint16_t height() const { return static_cast<std::uint16_t>(s_.instance->context->gdi->height); }
  ImageView image() const {
    const rdpGdi* g = s_.instance->context->gdi;
    return ImageView{std::span<const std::uint8_t>(g->primary_buffer, std::size_t{g->stride} * g->height), width(),
                     height()};
  }

  Session& s_;
  const RunOptions& options_;
  InputQueue& input_;
  FrameQueue& frames_;
  frame::Coalescer coalescer_;
  frame::SentPicture sent_;
  Pacer pacer_;
  Meter meter_;
  Stats totals_;
  std::optional<frame::Bytes> monitors_;
  std::optional<frame::Bytes> last_cursor_;
  bool started_ = false;
  std::optional<RdpError> failed_;
  std::optional<audio::AudioLink> audio_;
  std::optional<clip::ClipboardLink> clipboard_;
  const bool multimon_;
  std::uint8_t caps_ = 0;
  bool resize_disabled_ = false;
  std::optional<input::ResizeLimits> pending_resize_;
  std::optional<Clock::time_point> resize_deadline_;
  std::set<UINT32> keys_down_;
  std::set<std::uint8_t> buttons_down_;
  UINT16 last_x_ = 0, last_y_ = 0;
};

void log_outcome(const RunResult& r) {
  if (!r) {
    orv_diag::event(orv_diag::EventLevel::Warn, "rdp", "RDP session failed",
                    {{"code", as_str(r.error().code())}, {"error", r.error().display()}});
    return;
  }
  const auto& why = r->first;
  if (std::holds_alternative<Closed>(why)) {
    orv_diag::event(orv_diag::EventLevel::Debug, "rdp", "RDP session ended", {{"reason", "closed"}});
  } else if (const auto* s = std::get_if<ServerEnd>(&why)) {
    orv_diag::event(orv_diag::EventLevel::Info, "rdp", "RDP session ended by the server", {{"why", s->reason}});
  } else {
    orv_diag::event(orv_diag::EventLevel::Warn, "rdp", "RDP server closed the connection without a reason");
  }
}

}  // namespace

InputQueue::InputQueue(std::size_t capacity) : Bounded(capacity), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
InputQueue::~InputQueue() {
  if (fd_ >= 0) ::close(fd_);
}
void InputQueue::signal() {
  const std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}
void InputQueue::consume_signal() {
  std::uint64_t v = 0;
  (void)!::read(fd_, &v, sizeof v);
}

RdpError closed() {
  return RdpError::from_io(std::make_error_code(std::errc::broken_pipe), rendered("be.remote.rdp.screenClosed"));
}

std::pair<std::uint32_t, std::uint32_t> physical_mm(std::uint32_t width, std::uint32_t height, std::uint32_t scale) {
  const std::uint64_t div = std::uint64_t{std::max<std::uint32_t>(scale, 100)} * 960;
  const auto mm = [&](std::uint32_t px) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(std::uint64_t{px} * 25400 / div, 10, 10000));
  };
  return {mm(width), mm(height)};
}

frame::Rect to_rect(std::uint16_t left, std::uint16_t top, std::uint16_t right, std::uint16_t bottom) {
  const auto side = [](std::uint16_t lo, std::uint16_t hi) {
    const int v = int{hi} - int{lo} + 1;
    return static_cast<std::uint16_t>(std::clamp(v, 0, 65535));
  };
  return {left, top, side(left, right), side(top, bottom)};
}

asio::awaitable<RunResult> run(connect::Connected connected, RunOptions options, InputQueue& input,
                               FrameQueue& frames) {
  Session& s = connected.session();
  // Finishes the sound link however the loop ends, so its summary is
  // reported exactly once.
  struct AudioGuard {
    std::optional<audio::AudioLink> link;
    ~AudioGuard() {
      if (link) link->finish();
    }
  } guard{connected.audio()};
  if (guard.link) {
    audio::Notify notify;
    if (options.note) {
      notify = std::make_shared<std::function<void(const audio::AudioNote&)>>(
          [note = options.note](const audio::AudioNote& n) { (*note)(Note{0, false, false, n}); });
    }
    guard.link->install(options.audio_sink, std::move(notify));
  }
  RunResult result = std::unexpected(closed());
  co_await connect::on_worker(s, [&] {
    Loop loop(connected, options, input, frames);
    result = loop.run();
    // The graceful shutdown, on this thread: its writes must not hold the
    // executor that carries them.
    freerdp_disconnect(s.instance);
    s.disconnected = true;
    return true;
  });
  s.worker.join();
  log_outcome(result);
  co_return result;
}

}  // namespace orv_rdp::session
