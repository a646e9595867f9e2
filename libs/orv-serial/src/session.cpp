/*
 * Runs an open serial session behind the Port class. Port::start creates the shared state and two
 * threads: one runs supervise, which opens and reads the device, and the other runs write_loop,
 * which sends what Port::write puts into a Channel. The control calls act on handles that
 * supervise publishes in Shared while the port is open, and report "not connected" when there is
 * none. Port::close sets the closed flag first, then wakes the writer, drops the handles and waits
 * for the threads, except when called from the session thread itself.
 */
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "orv_serial/session.hpp"
#include "shared.hpp"

namespace orv_serial::session {
namespace {

using namespace std::chrono_literals;

// Unbounded first-in first-out queue of buffers: sending never blocks; once
// the sending end is gone the receiver drains what is left and stops.
class Channel {
 public:
  void send(std::string bytes) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      queue_.push_back(std::move(bytes));
    }
    cv_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  std::optional<std::string> recv() {
    std::unique_lock lock(mu_);
    // The predicate guards against spurious wake-ups. Emptiness is tested after the wait, so
    // buffers queued before close() still come out and nullopt means closed and drained.
    cv_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto out = std::move(queue_.front());
    queue_.pop_front();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

bool transient(const std::error_code& e) {
  return e == std::errc::timed_out || e == std::errc::resource_unavailable_try_again ||
         e == std::errc::operation_would_block || e == std::errc::interrupted;
}

void name_thread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

void write_loop(Shared& s, Channel& channel) {
  while (auto buffer = channel.recv()) {
    // Port::close sets this flag before it closes the channel, so buffers still queued at that
    // point are dropped, not sent.
    if (s.closed) return;
    std::shared_ptr<link::SerialLink> writer;
    {
      std::lock_guard lock(s.writer_mu);
      // The copy keeps the handle alive during a slow write even if the session thread or close()
      // resets the shared one, and the mutex is not held while writing.
      writer = s.writer;
    }
    if (!writer) continue;  // not open: the bytes are lost, not kept for later
    // Read once per buffer: a change made by reconfigure takes effect with the next buffer.
    const std::uint32_t line_ms = s.line_delay_ms;
    const std::uint32_t char_ms = s.char_delay_ms;
    const std::string& buf = *buffer;
    const std::size_t n = buf.size();
    std::size_t pos = 0;
    while (pos < n) {
      // The buffer goes out in chunks: single bytes with a character delay, up to and including
      // the next CR or LF with only a line delay, otherwise whole.
      std::size_t end = n;
      if (char_ms > 0) {
        end = pos + 1;
      } else if (line_ms > 0) {
        auto k = buf.find_first_of("\r\n", pos);
        end = k == std::string::npos ? n : k + 1;
      }
      bool abandon = false;
      // A write may take only part of the chunk, so off advances until the chunk is done. A
      // transient error retries the remainder.
      for (std::size_t off = pos; off < end;) {
        auto r = writer->write(std::span<const char>(buf.data() + off, end - off));
        if (!r) {
          if (transient(r.error()) && !s.closed) continue;
          abandon = true;  // a lost device is noticed by the reading side
          break;
        }
        // No progress without an error would loop forever, so the rest of this buffer is given up.
        if (*r == 0) {
          abandon = true;
          break;
        }
        off += *r;
      }
      if (abandon) break;
      s.tx_bytes += end - pos;
      const char last = buf[end - 1];
      // A CR followed by LF does not end the line yet. With only a line delay, "ab\r\ncd" goes out
      // as "ab\r", "\n", "cd", with one pause, after the "\n". A CR at the end of the buffer
      // counts at once, as the next buffer is not known.
      const bool line_end = last == '\n' || (last == '\r' && !(end < n && buf[end] == '\n'));
      if (line_ms > 0 && line_end && !pause(s, std::chrono::milliseconds(line_ms))) return;
      // The character delay falls only between bytes of one buffer, whereas the line delay also
      // follows a line end that closes the buffer.
      if (char_ms > 0 && end < n && !pause(s, std::chrono::milliseconds(char_ms))) return;
      pos = end;
    }
  }
}

}  // namespace

struct Port::Threads {
  // Kept apart from the thread object, because close() moves that away and still has to recognise
  // the session thread.
  std::thread::id session_id;
  std::mutex sender_mu;
  std::shared_ptr<Channel> sender;
  std::mutex threads_mu;
  std::thread session;
  std::thread writer;
};

// Each slice is measured against a fixed deadline, so oversleeping does not add up: 50 ms becomes
// about 20, 20 and 10. The closed flag is tested first, so even a zero length returns false after
// closing.
bool pause(const Shared& shared, std::chrono::milliseconds length) {
  auto deadline = std::chrono::steady_clock::now() + length;
  for (;;) {
    if (shared.closed) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, 20ms));
  }
}

PortLister system_lister() { return [] { return ports::list_ports(); }; }

std::unique_ptr<Port> Port::start(config::SessionConfig config, PortLister lister,
                                  std::shared_ptr<Sink> sink, EngineOptions options,
                                  link::Opener opener) {
  auto shared = std::make_shared<Shared>();
  shared->options = options;
  shared->lister = std::move(lister);
  shared->sink = std::move(sink);
  shared->opener = std::move(opener);
  shared->char_delay_ms = config.char_delay_ms;
  shared->line_delay_ms = config.line_delay_ms;
  shared->dtr = config.dtr_on_open;
  // Under RTS/CTS flow control the line belongs to the driver and is reported as on, whatever
  // rts_on_open says.
  shared->rts = config.settings.flow == config::FlowControl::RtsCts || config.rts_on_open;
  // Must stay after the lines above, which still read from config before it is moved away.
  shared->config = std::move(config);

  auto threads = std::make_unique<Threads>();
  auto channel = std::make_shared<Channel>();
  threads->sender = channel;
  // Without a thread there is no session to run: an internal failure the
  // program does not continue from.
  auto spawn = [](const char* what, auto body) {
    try {
      return std::thread(std::move(body));
    } catch (const std::system_error& e) {
      orv_diag::error("serial", what, {{"error", e.what()}});
      std::terminate();
    }
  };
  // Both threads hold the shared state by shared_ptr, so it outlives the Port if close() has to
  // detach them.
  threads->session = spawn("spawn serial session thread", [shared] {
    name_thread("serial-session");
    supervise(*shared);
  });
  threads->session_id = threads->session.get_id();
  threads->writer = spawn("spawn serial writer thread", [shared, channel] {
    name_thread("serial-writer");
    write_loop(*shared, *channel);
  });
  return std::unique_ptr<Port>(new Port(std::move(shared), std::move(threads)));
}

Port::Port(std::shared_ptr<Shared> shared, std::unique_ptr<Threads> threads)
    : shared_(std::move(shared)), threads_(std::move(threads)) {}

Port::~Port() { close(); }

void Port::write(std::string bytes) {
  if (bytes.empty()) return;
  // After close() the sender is null and the bytes are silently discarded.
  std::lock_guard lock(threads_->sender_mu);
  if (threads_->sender) threads_->sender->send(std::move(bytes));
}

// May be called again, as the destructor does: the handles are then null and the threads no longer
// joinable, so nothing is left to do.
void Port::close() {
  shared_->closed = true;
  {
    std::lock_guard lock(threads_->sender_mu);
    if (threads_->sender) threads_->sender->close();
    threads_->sender.reset();
  }
  link::LinkPtr control;
  {
    std::lock_guard lock(shared_->link_mu);
    // Moved out under the lock and destroyed after it, so closing the device does not hold up
    // other users of link_mu.
    control = std::move(shared_->link);
  }
  control.reset();
  {
    std::lock_guard lock(shared_->writer_mu);
    shared_->writer.reset();
  }
  std::thread session, writer;
  {
    std::lock_guard lock(threads_->threads_mu);
    // Taking the thread objects under the lock means that of two concurrent calls only one gets to
    // join them.
    session = std::move(threads_->session);
    writer = std::move(threads_->writer);
  }
  // A thread cannot join itself, so a close() made from a Sink callback detaches instead.
  const bool on_session_thread = std::this_thread::get_id() == threads_->session_id;
  for (auto* t : {&session, &writer}) {
    if (!t->joinable()) continue;
    // Inside a Sink call the threads end by themselves.
    if (on_session_thread) {
      t->detach();
    } else {
      t->join();
    }
  }
}

std::expected<std::pair<bool, bool>, std::string> Port::set_lines(std::optional<bool> dtr,
                                                                  std::optional<bool> rts) {
  // Read in a scope of its own so that config_mu is released before link_mu is taken. Under
  // RTS/CTS a request for rts is ignored, and the caller sees the stored value in the result.
  bool rtscts = false;
  {
    std::lock_guard lock(shared_->config_mu);
    rtscts = shared_->config.settings.flow == config::FlowControl::RtsCts;
  }
  {
    std::lock_guard lock(shared_->link_mu);
    if (!shared_->link) return std::unexpected(orv_i18n::Msg("be.serial.notConnected").render());
    auto failed = [](const std::error_code& e) {
      return orv_i18n::Msg("be.serial.linesFailed").arg("error", e).render();
    };
    if (dtr) {
      if (auto r = shared_->link->set_dtr(*dtr); !r) return std::unexpected(failed(r.error()));
      // Stored only after the device accepted it. If rts then fails, the dtr change stays in force
      // although an error is returned.
      shared_->dtr = *dtr;
    }
    if (rts && !rtscts) {
      if (auto r = shared_->link->set_rts(*rts); !r) return std::unexpected(failed(r.error()));
      shared_->rts = *rts;
    }
  }
  return lines();
}

std::expected<std::uint32_t, std::string> Port::send_break(std::optional<std::uint32_t> ms) {
  std::uint32_t length = 0;
  if (ms) {
    length = *ms;
  } else {
    std::lock_guard lock(shared_->config_mu);
    length = shared_->config.break_ms;
  }
  std::shared_ptr<link::SerialLink> writer;
  {
    std::lock_guard lock(shared_->writer_mu);
    // Works on a copy of the writer handle, so a long break blocks neither link_mu nor writer_mu.
    writer = shared_->writer;
  }
  if (!writer) return std::unexpected(orv_i18n::Msg("be.serial.notConnected").render());
  if (auto r = writer->send_break(std::chrono::milliseconds(length)); !r) {
    return std::unexpected(orv_i18n::Msg("be.serial.breakFailed").arg("error", r.error()).render());
  }
  return length;
}

std::expected<std::string, SerialError> Port::reconfigure(const orv_core::Json& patch) {
  orv_core::Json copy = patch;
  if (copy.is_object()) {
    // A running session keeps its device, so the entries that choose one are removed before the
    // patch is applied.
    copy.erase("port");
    copy.erase("match");
  }
  std::lock_guard lock(shared_->config_mu);
  config::SessionConfig next = shared_->config;
  next.apply(copy);
  if (next.settings != shared_->config.settings) {
    std::lock_guard link_lock(shared_->link_mu);
    if (shared_->link) {
      // A refusal returns before anything is stored, leaving the old configuration and delays in
      // place. With no open link the new settings are kept and used at the next open.
      if (auto r = shared_->link->reconfigure(next.settings); !r) return std::unexpected(r.error());
    }
  }
  shared_->char_delay_ms = next.char_delay_ms;
  shared_->line_delay_ms = next.line_delay_ms;
  shared_->config = std::move(next);
  return shared_->config.summary();
}

// These are the last values set, not a reading from the device.
std::pair<bool, bool> Port::lines() const { return {shared_->dtr.load(), shared_->rts.load()}; }

config::SessionConfig Port::config() const {
  std::lock_guard lock(shared_->config_mu);
  return shared_->config;
}

bool Port::is_open() const { return shared_->open; }
std::uint64_t Port::rx_bytes() const { return shared_->rx_bytes; }
std::uint64_t Port::tx_bytes() const { return shared_->tx_bytes; }

// Only tests that the port opens with these settings; the link is released on return.
std::expected<std::string, SerialError> probe(const config::SessionConfig& config,
                                              const link::Opener& opener) {
  auto link = opener(config.port, config.settings);
  if (!link) return std::unexpected(link.error());
  return config.summary();
}

}  // namespace orv_serial::session
