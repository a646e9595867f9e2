// What a serial session does by itself: the engine's sink, the lifecycle
// events, the output pump, the detach watch, the port watch and the end.
#include <system_error>
#include <variant>

#include "orv_diag/conn.hpp"
#include "orv_diag/log.hpp"
#include "orv_api/errcode.hpp"
#include "orv_rec/textlog.hpp"
#include "orv_serial/reconnect.hpp"
#include "serial/inner.hpp"

namespace orv_api::serial {

namespace {

using orv_core::audit::Level;
using namespace orv_serial::session;

constexpr std::string_view kTarget = "api.serial";
constexpr std::uint32_t kRecordCols = 80;
constexpr std::uint32_t kRecordRows = 24;

// Anything unusable, whether no error, not an object, a missing key or a value that is not text,
// gives an empty string.
std::string member_text(const std::optional<Json>& error, const char* key) {
  if (!error || !error->is_object()) return {};
  auto it = error->find(key);
  return it != error->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// {"vid", "pid", "serial"} of the listed port opened at `path`, or null.
Json usb_of(const PortLister& lister, std::string_view path) {
  auto list = lister();
  if (!list) return nullptr;
  for (const auto& p : *list) {
    // The session may have been opened through an alias, so the by_id paths are compared as well
    // as the main one. The first port that matches settles the answer: if it has no USB data the
    // result is null and the search ends.
    bool same = orv_serial::reconnect::same_path(path, p.path);
    for (const auto& alt : p.by_id) same = same || orv_serial::reconnect::same_path(path, alt);
    if (!same) continue;
    if (!p.usb) return nullptr;
    return Json{{"vid", p.usb->vid},
                {"pid", p.usb->pid},
                {"serial", p.usb->serial_number ? Json(*p.usb->serial_number) : Json(nullptr)}};
  }
  return nullptr;
}

}  // namespace

// ---- Sink ---------------------------------------------------------------------

void SessionSink::lifecycle(const Lifecycle& event) {
  // Holding weak pointers, the sink keeps neither object alive. The closed test drops events that
  // arrive while drop_session is already taking the session apart, such as one raised during
  // port->close().
  auto inner = inner_.lock();
  auto s = session_.lock();
  if (!inner || !s || s->closed) return;
  inner->on_lifecycle(s, event);
}

void SessionSink::data(std::span<const char> bytes) {
  auto s = session_.lock();
  if (!s) return;
  // Held until the text is in the flow, so reconfigure cannot swap the settings midway. The order
  // matters: bytes become text, then line ends are converted, and the stamper sees the converted
  // lines.
  std::lock_guard lock(s->pipe_mu);
  std::string text = s->pipe.rx.convert(s->pipe.decoder.decode(std::string_view(bytes.data(), bytes.size())));
  if (s->pipe.stamper) text = s->pipe.stamper->stamp(text);
  if (!text.empty()) s->shell.flow()->on_data(text);
}

bool SessionSink::wait_readable() {
  auto s = session_.lock();
  if (!s || s->closed) return false;
  // Back-pressure: while the window has not acknowledged, the port is not read.
  if (s->shell.flow()->is_paused()) s->shell.flow()->readable();
  // Tested again because the session may have ended during the wait. False tells the engine not to
  // read.
  return !s->closed;
}

// Turns engine events into session state. Live fields are changed under live_mu, and the window is
// told after its release, since emit_state takes out_mu. Only a Closed event ends the session
// here; Waiting leaves it registered so that it can open again.
void Inner::on_lifecycle(const std::shared_ptr<Session>& s, const Lifecycle& event) {
  if (std::holds_alternative<Opening>(event)) {
    Json state;
    {
      std::lock_guard lock(s->live_mu);
      s->live.state = SerialState::Opening;
      state = s->state_json(s->live);
    }
    emit_state(*s, std::move(state), std::nullopt);
  } else if (const auto* opened = std::get_if<Opened>(&event)) {
    bool was_open = false;
    {
      std::lock_guard lock(s->live_mu);
      // Tells the first open from a reconnect. The first one starts the recorders, while a later
      // one writes a line into the output and keeps the tap already in place.
      was_open = s->live.ever_opened;
      s->live.ever_opened = true;
      s->live.state = SerialState::Open;
      s->live.summary = opened->summary;
      s->live.port = opened->path;
      s->live.opened_at = std::chrono::system_clock::now();
    }
    if (was_open) {
      s->inject(orv_serial::xlate::reconnected_line(clock()), true);
    } else {
      std::shared_ptr<SessionTap> recording, text_log;
      // The recorders start while live_mu is free; it is taken again below just to store the tap.
      // Either pointer may be null when its callback is not set.
      if (recorder.start) recording = recorder.start(s->id, s->record, kRecordCols, kRecordRows);
      if (recorder.start_text_log) text_log = recorder.start_text_log(s->record, s->settings);
      auto tap = orv_rec::textlog::MultiTap::combine({std::move(recording), std::move(text_log)});
      std::lock_guard lock(s->live_mu);
      s->live.tap = std::move(tap);
    }
    audit(Level::Info, "serial.open", *s,
          Json{{"port", opened->path},
               {"usb", usb_of(lister, opened->path)},
               {"summary", opened->summary},
               {"serverId", s->server_id ? Json(*s->server_id) : Json(nullptr)},
               {"reopened", opened->reopened}});
    Json state;
    {
      std::lock_guard lock(s->live_mu);
      state = s->state_json(s->live);
    }
    emit_state(*s, std::move(state), std::nullopt);
  } else if (const auto* waiting = std::get_if<Waiting>(&event)) {
    // Logs the end of this open period at once. audit_close clears opened_at, so dropping the
    // session while it waits adds no second record, and a reopen sets the time again.
    if (waiting->unplugged) audit_close(*s, "unplugged");
    Json state;
    {
      std::lock_guard lock(s->live_mu);
      s->live.state = SerialState::Waiting;
      state = s->state_json(s->live);
    }
    emit_state(*s, std::move(state), waiting->error);
  } else if (const auto* closed = std::get_if<Closed>(&event)) {
    const std::string_view reason = closed->by_error ? "error" : "unplugged";
    if (closed->by_error) {
      const std::string code = member_text(closed->error, "code");
      const std::string message = member_text(closed->error, "message");
      std::string port;
      {
        std::lock_guard lock(s->live_mu);
        port = s->live.port;
      }
      orv_diag::conn::Failure failure;
      failure.protocol = "serial";
      failure.stage = "other";
      // A code without a mapping is recorded as empty; the reason text still carries the message.
      failure.code = std::string(errcode::for_serial(code).value_or(""));
      failure.reason = message;
      failure.host = port;
      orv_diag::conn::record(std::move(failure));
      const std::string error = closed->error ? closed->error->dump() : std::string("null");
      orv_diag::warn(kTarget, "serial session closed by an error", {{"session", s->id}, {"error", error}});
    } else {
      orv_diag::info(kTarget, "serial device unplugged; session closed", {{"session", s->id}});
    }
    Json state{{"sessionId", s->id}, {"state", "closed"}, {"reason", reason}};
    {
      std::lock_guard lock(s->live_mu);
      state["summary"] = s->live.summary;
    }
    emit_state(*s, std::move(state), closed->error);
    // The window is told before the session is taken apart. The same reason then goes to the audit
    // and to the tap.
    drop_session(s->id, reason);
  }
}

// ---- Session operations -------------------------------------------------------

void Inner::emit_state(Session& s, Json state, const std::optional<Json>& error) {
  // The owner is copied under the lock and the event sent after it. Without an owner the event is
  // dropped; a window that attaches later reads the state from the session.
  if (error) state["error"] = *error;
  std::optional<std::string> owner;
  {
    std::lock_guard lock(s.out_mu);
    owner = s.out.owner;
  }
  if (owner) core->sink->emit_to(*owner, "serial:state", {std::move(state)});
}

void Inner::audit(Level level, std::string_view event, const Session& s, Json detail) {
  orv_core::audit::AuditFields fields{s.id, s.server_ref, std::nullopt, std::move(detail)};
  // Only Warn is kept apart; any other level is written as info.
  if (level == Level::Warn) {
    core->audit->warn(event, std::move(fields));
  } else {
    core->audit->info(event, std::move(fields));
  }
}

void Inner::audit_close(Session& s, std::string_view reason) {
  std::optional<std::chrono::system_clock::time_point> opened_at;
  std::string port;
  {
    std::lock_guard lock(s.live_mu);
    opened_at = s.live.opened_at;
    // Taking the time out under the lock limits each open period to one record: a second caller
    // finds it empty and returns, as does a call for a session that has not opened.
    s.live.opened_at.reset();
    port = s.live.port;
  }
  if (!opened_at) return;
  auto p = s.port();
  const auto now = std::chrono::system_clock::now();
  // The system clock can be set back. If it now reads two seconds before the opening, the duration
  // is 0; a negative count would turn into a huge number in the unsigned cast below.
  const auto ms = now > *opened_at ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *opened_at).count() : 0;
  audit(Level::Info, "serial.close", s,
        Json{{"port", port},
             {"durationMs", static_cast<std::uint64_t>(ms)},
             {"rxBytes", p ? p->rx_bytes() : 0},
             {"txBytes", p ? p->tx_bytes() : 0},
             {"reason", reason}});
}

// Ends a session. Removing the entry under registry_mu means that of two simultaneous calls only
// one continues. The rest runs without that lock, so waiting for the pump does not hold up the
// registry.
void Inner::drop_session(std::string_view id, std::string_view reason) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(registry_mu);
    auto it = registry.find(id);
    if (it == registry.end()) return;
    s = std::move(it->second);
    registry.erase(it);
  }
  // Must be set before live_mu is taken below. start_pump reads it under that lock, so either its
  // thread is already stored and gets collected here, or it sees the flag and joins the thread
  // itself.
  s->closed = true;
  s->shell.flow()->close();
  std::shared_ptr<SessionTap> tap;
  std::thread pump;
  {
    std::lock_guard lock(s->live_mu);
    tap = std::move(s->live.tap);
    s->live.tap.reset();
    pump = std::move(s->live.pump);
  }
  // Runs before the port slot is emptied, because the record takes its byte counts from the
  // session's port.
  audit_close(*s, reason);
  std::shared_ptr<Port> port;
  {
    std::lock_guard lock(s->port_mu);
    port = std::move(s->port_slot);
    s->port_slot.reset();
  }
  if (port) port->close();
  if (pump.joinable()) {
    // A thread cannot join itself, so when the pump ends its own session it is detached. Its
    // captured pointers keep the session and Inner alive until it finishes.
    if (pump.get_id() == std::this_thread::get_id()) {
      pump.detach();
    } else {
      pump.join();
    }
  }
  // The pump may have copied the tap pointer before it was taken away. Once it is joined, its last
  // output call has returned, so closing comes after it.
  if (tap) tap->close(reason);
}

// ---- Tasks --------------------------------------------------------------------

bool Inner::start_pump(const std::shared_ptr<Session>& s) {
  // The thread holds shared pointers to Inner and to the session, so both outlive its loop. False
  // is returned only when the thread cannot be created.
  auto self = shared_from_this();
  std::thread pump;
  try {
    pump = std::thread([self, s] {
      while (auto chunk = s->shell.next_chunk()) {
        auto& [text, bytes] = *chunk;
        std::shared_ptr<SessionTap> tap;
        {
          std::lock_guard lock(s->live_mu);
          tap = s->live.tap;
        }
        // The tap is called without live_mu held and before any test of owner or stall, so
        // recording goes on when no window receives the output.
        if (tap) tap->output(text);
        std::lock_guard lock(s->out_mu);
        // Has to come before push, which takes the text away. It also comes before the send, so an
        // acknowledgement always finds its entry.
        s->shell.mark_sent(text, bytes);
        const std::uint64_t seq = s->out.log.push(std::move(text));
        // Sent under the output lock, so an attach sees each batch either in
        // its replay or after it.
        if (!s->out.log.stalled() && s->out.owner) {
          self->core->sink->emit_to(*s->out.owner, "serial:data",
                                    {Json(s->id), Json(s->out.log.last_text()), Json(seq)});
        }
      }
    });
  } catch (const std::system_error& e) {
    orv_diag::error(kTarget, "could not start the output pump", {{"error", e.what()}});
    return false;
  }
  // A session ended meanwhile has taken no pump to join: join it here.
  std::thread ended;
  {
    std::lock_guard lock(s->live_mu);
    if (s->closed) {
      ended = std::move(pump);
    } else {
      s->live.pump = std::move(pump);
    }
  }
  // Joined after live_mu is released, because the pump takes that lock in its loop and could
  // otherwise wait forever.
  if (ended.joinable()) ended.join();
  return true;
}

void Inner::start_detach_watch(const std::shared_ptr<Session>& s, std::chrono::nanoseconds tick) {
  auto self = shared_from_this();
  core->runtime->every(tick, [self, s] {
    if (s->closed) return false;
    std::optional<std::string> owner;
    std::uint64_t unacked = 0;
    bool detached = false;
    {
      std::lock_guard lock(s->out_mu);
      auto& log = s->out.log;
      // A stalled log is not ticked, so no further detach is reported while it stays stalled.
      if (log.stalled()) return true;
      if (log.tick(Clock::now(), s->shell.flow()->is_paused())) {
        // Detaching under out_mu keeps it from interleaving with an attach or with the pump's
        // mark_sent. The owner is copied but not cleared; the audit and the event follow after the
        // release.
        detached = true;
        // The engine reads again and the port drains into the log.
        s->shell.set_detached();
        owner = s->out.owner;
        unacked = log.unacked_bytes();
      }
    }
    if (detached) {
      self->audit(Level::Warn, "serial.detached", *s,
                  Json{{"window", owner ? Json(*owner) : Json(nullptr)},
                       {"afterSec", std::chrono::duration_cast<std::chrono::seconds>(self->detach_grace).count()},
                       {"unackedBytes", unacked}});
      if (owner) self->core->sink->emit_to(*owner, "serial:detached", {Json(s->id)});
    }
    return true;
  });
}

void Inner::start_port_watch() {
  std::weak_ptr<Inner> weak = weak_from_this();
  auto run = [weak] {
    std::optional<std::vector<orv_serial::ports::PortInfo>> previous;
    for (;;) {
      // The thread keeps only a weak pointer between rounds and ends by itself if Inner has gone.
      auto self = weak.lock();
      if (!self) return;
      if (auto list = self->lister()) {
        // The first listing is just a baseline. If [A] is followed by [A, B], the new list is sent
        // to the windows. A failed listing leaves the previous one in place for the next
        // comparison.
        if (previous && *previous != *list) self->core->sink->emit("serial:ports", {ports_json(*list)});
        previous = std::move(*list);
      }
      std::unique_lock lock(self->watch_mu);
      // The condition is tested before sleeping, so a stop requested during the listing is noticed
      // at once. A timeout returns false and starts the next round.
      if (self->watch_cv.wait_for(lock, self->engine.poll_interval, [&] { return self->watch_stop; })) return;
    }
  };
  try {
    watch = std::thread(std::move(run));
  } catch (const std::system_error& e) {
    // The sessions work without it; only plugging in goes unnoticed.
    orv_diag::error(kTarget, "could not start the port watch", {{"error", e.what()}});
  }
}

void Inner::stop_port_watch() {
  {
    // The flag changes under the lock that the waiter uses, so the thread cannot test it, miss the
    // change and then sleep through the notification.
    std::lock_guard lock(watch_mu);
    watch_stop = true;
  }
  watch_cv.notify_all();
  // Not joinable when the thread could not be started or was already joined, so a repeated call
  // passes.
  if (watch.joinable()) watch.join();
}

}  // namespace orv_api::serial
