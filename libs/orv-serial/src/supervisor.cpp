// The session thread: open, read, watch, and by the reconnect mode wait and
// try again or end. Every Sink call of a session comes from here, in order.
#include <vector>

#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_serial/reconnect.hpp"
#include "shared.hpp"

namespace orv_serial::session {
namespace {

using config::ReconnectMode;
using error::Kind;

constexpr std::size_t kReadBuffer = 16384;
// Also limits how long a stalled write takes to notice closing, since write_loop checks the flag
// each time a write times out.
constexpr std::chrono::milliseconds kWriteTimeout{200};

void send(Shared& s, const Lifecycle& event) {
  if (!s.closed) s.sink->lifecycle(event);
}

bool transient(const std::error_code& e) {
  return e == std::errc::timed_out || e == std::errc::resource_unavailable_try_again ||
         e == std::errc::operation_would_block || e == std::errc::interrupted;
}

// A failed listing gives the same answer as a device that is not there.
std::optional<std::string> look_up(Shared& s, const reconnect::Target& target) {
  auto list = s.lister();
  if (!list) return std::nullopt;
  return reconnect::resolve(*list, target);
}

// Stopped ends the session without a further event; Lost hands over to the reconnect mode.
enum class ReadEnd { Stopped, Lost };

ReadEnd read_loop(Shared& s, link::SerialLink& reader, const std::string& path) {
  bool watch = false;
  // Only a port that is listed at the start is watched. One the lister does not know, such as a
  // pseudo-terminal, would otherwise count as unplugged at the first check.
  if (auto list = s.lister()) watch = reconnect::is_listed(*list, path);
  std::vector<char> buffer(kReadBuffer);
  auto last_check = std::chrono::steady_clock::now();
  while (!s.closed) {
    if (!s.sink->wait_readable()) return ReadEnd::Stopped;
    auto r = reader.read(buffer);
    if (!r) {
      // A timeout is the normal result on an idle line; it falls through to the list check below,
      // so silent ports are watched too.
      if (!transient(r.error())) {
        if (s.closed) return ReadEnd::Stopped;
        const std::string error = r.error().message();
        const std::string kind = orv_i18n::param_text(static_cast<std::errc>(r.error().value()));
        orv_diag::warn("serial", "serial read failed; treating the port as lost",
                       {{"path", path}, {"kind", kind}, {"error", error}});
        return ReadEnd::Lost;
      }
    } else if (*r == 0) {
      // A read of zero bytes is how the link reports a hang-up.
      return ReadEnd::Lost;
    } else {
      s.rx_bytes += *r;
      s.sink->data(std::span<const char>(buffer.data(), *r));
    }
    auto now = std::chrono::steady_clock::now();
    if (watch && now - last_check >= s.options.poll_interval) {
      last_check = now;
      // A listing that fails proves nothing about the port, so reading goes on.
      if (auto list = s.lister(); list && (list->empty() || !reconnect::is_listed(*list, path))) {
        return ReadEnd::Lost;
      }
    }
  }
  return ReadEnd::Stopped;
}

}  // namespace

// Opens the device once and clones the handle, so that reader and writer can have their own
// timeouts. On any failure the handles made so far are released on return.
std::expected<OpenedLinks, SerialError> open_at(Shared& s, const std::string& path,
                                                const config::SessionConfig& config) {
  auto control = s.opener(path, config.settings);
  if (!control) return std::unexpected(control.error());
  auto reader = (*control)->try_clone();
  if (!reader) return std::unexpected(SerialError::from_io(reader.error()));
  if (auto r = (*reader)->set_read_timeout(s.options.read_timeout); !r) {
    return std::unexpected(SerialError::from_io(r.error()));
  }
  auto writer = (*control)->try_clone();
  if (!writer) return std::unexpected(SerialError::from_io(writer.error()));
  if (auto r = (*writer)->set_write_timeout(kWriteTimeout); !r) {
    return std::unexpected(SerialError::from_io(r.error()));
  }
  const bool rtscts = config.settings.flow == config::FlowControl::RtsCts;
  // A port without modem lines (a pseudo-terminal) still works.
  (void)(*control)->set_dtr(config.dtr_on_open);
  if (!rtscts) (void)(*control)->set_rts(config.rts_on_open);
  s.dtr = config.dtr_on_open;
  s.rts = rtscts || config.rts_on_open;
  return OpenedLinks{std::move(*control), std::move(*reader), std::shared_ptr<link::SerialLink>(std::move(*writer))};
}

void emit_waiting(Shared& s, LastWaiting& last, bool unplugged, const std::optional<orv_core::Json>& error) {
  std::pair<bool, std::string> pair{unplugged, error ? error->dump() : std::string()};
  // Repeated failures with the same error produce a single event; a different error or a changed
  // unplugged flag produces a new one.
  if (last && *last == pair) return;
  last = std::move(pair);
  send(s, Waiting{unplugged, error});
}

// Each round copies the configuration, picks a path, opens it, and then reads until the port is
// lost or the session stops. attempts counts failed opens since the start or the last loss, and
// reconnecting is set once an opened port has been lost.
void supervise(Shared& s) {
  send(s, Opening{});
  std::uint32_t attempts = 0;
  bool reconnecting = false;
  LastWaiting last;
  while (!s.closed) {
    config::SessionConfig cfg;
    {
      std::lock_guard lock(s.config_mu);
      cfg = s.config;
    }
    const reconnect::Target target{cfg.port, cfg.device};
    const bool first = attempts == 0 && !reconnecting;
    std::string path;
    if (first) {
      path = cfg.port;
    } else if (cfg.reconnect == ReconnectMode::Off) {
      // Reached when the mode was switched to Off while waiting, since the configuration is copied
      // afresh each round.
      send(s, Closed{false, std::nullopt});
      return;
    } else if (cfg.reconnect == ReconnectMode::OnReplug) {
      auto found = look_up(s, target);
      if (!found) {
        // Waiting for the device to appear does not count as an attempt, so this can go on without
        // limit.
        if (!pause(s, s.options.poll_interval)) return;
        continue;
      }
      path = std::move(*found);
    } else {
      // If the lookup finds nothing, the configured path is tried anyway, and a failure there
      // counts as an attempt.
      path = look_up(s, target).value_or(cfg.port);
    }

    auto opened = open_at(s, path, cfg);
    if (!opened && first && opened.error().kind == Kind::NotFound && cfg.device.any()) {
      // The device may have moved since its path was saved, so the first open gets one more try at
      // the place where its identity is found.
      if (auto other = look_up(s, target); other && *other != path) {
        path = std::move(*other);
        opened = open_at(s, path, cfg);
      }
    }

    if (!opened) {
      const SerialError& err = opened.error();
      const bool retryable = (err.kind == Kind::NotFound || err.kind == Kind::Busy || err.kind == Kind::Io) &&
                             cfg.reconnect != ReconnectMode::Off;
      orv_diag::warn("serial", "opening the serial port failed",
                     {{"error", err.display()}, {"will_retry", retryable}});
      ++attempts;
      // max_attempts applies only after a loss: with 3, the third failed open ends the session.
      // Before the first success, Always retries without limit and OnReplug gives up at once.
      const bool give_up = reconnecting ? (!retryable || attempts >= s.options.max_attempts)
                                        : (!retryable || cfg.reconnect == ReconnectMode::OnReplug);
      if (give_up) {
        send(s, Closed{true, err.to_json()});
        return;
      }
      emit_waiting(s, last, reconnecting, err.to_json());
      const auto wait = cfg.reconnect == ReconnectMode::Always ? s.options.retry_interval : s.options.poll_interval;
      if (!pause(s, wait)) return;
      continue;
    }

    link::LinkPtr reader = std::move(opened->reader);
    {
      std::lock_guard lock(s.link_mu);
      // close() may already have run by now; read_loop then returns Stopped and the cleanup below
      // releases these handles.
      s.link = std::move(opened->control);
    }
    {
      std::lock_guard lock(s.writer_mu);
      s.writer = std::move(opened->writer);
    }
    s.open = true;
    std::string summary;
    {
      std::lock_guard lock(s.config_mu);
      summary = s.config.summary();
    }
    send(s, Opened{reconnecting, std::move(summary), path});
    // Forgets the last waiting event, so that the next loss is reported even if it looks the same.
    last.reset();

    const ReadEnd end = read_loop(s, *reader, path);

    s.open = false;
    // All handles are dropped before another open, because the exclusive claim on the device lasts
    // until the last clone is gone.
    link::LinkPtr control;
    {
      std::lock_guard lock(s.link_mu);
      control = std::move(s.link);
    }
    control.reset();
    {
      std::lock_guard lock(s.writer_mu);
      s.writer.reset();
    }
    reader.reset();
    if (end == ReadEnd::Stopped || s.closed) return;

    ReconnectMode mode;
    {
      std::lock_guard lock(s.config_mu);
      // Read again because reconfigure may have changed the mode while the port was open; cfg
      // dates from before the open.
      mode = s.config.reconnect;
    }
    if (mode == ReconnectMode::Off) {
      send(s, Closed{false, std::nullopt});
      return;
    }
    emit_waiting(s, last, true, std::nullopt);
    reconnecting = true;
    // Each loss starts with the full number of attempts.
    attempts = 0;
  }
}

}  // namespace orv_serial::session
