/*
 * Carries a session between a server stream and an in-process viewer. view_pair builds a pipe from
 * two crossed one-way lanes: one end gets a lock per direction and goes to the viewer, the other
 * is handed to pump_filtered as its bridge. The pump runs a plain copy toward the viewer and a
 * filtered copy toward the server, and the first to finish decides the reported end. The two ends
 * share just the lanes, whose state changes under a mutex and is announced by a signal, so a
 * destroyed end reaches its peer as end of stream or a Closed error.
 */
#include "orv_vnc/bridge.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_diag/log.hpp"

namespace orv_vnc::bridge {
namespace {

using negotiate::IoBox;
using negotiate::IoDone;
using negotiate::IoErrc;
using negotiate::IoRead;
// Asio 1.22 cannot buffer a bare void(error_code) message; the int is unused.
using Signal = asio::experimental::concurrent_channel<void(std::error_code, int)>;

// A wake-up that is kept until its waiter comes; waiters re-check their
// condition, so a stale one costs a loop.
void wake(Signal& s) { (void)s.try_send(std::error_code{}, 0); }

// Hands the error back instead of throwing, so a failed wait becomes an ordinary read or write
// result. Await it without the lane's mutex: the coroutine may resume on another thread, and the
// other end needs that lock to make progress.
asio::awaitable<std::error_code> wait(Signal& s) {
  std::error_code ec;
  (void)co_await s.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

// Bytes in one direction.
struct Lane {
  // One slot per signal is enough: a second wake before the waiter runs is dropped, and the waiter
  // looks at the state anyway. With no slot, a wake sent between the unlock and the wait would be
  // lost and the waiter could hang.
  explicit Lane(const asio::any_io_executor& ex) : readable(ex, 1), writable(ex, 1) {}
  // Guards the bytes and both flags.
  std::mutex m;
  std::deque<std::uint8_t> bytes;
  bool write_closed = false;  // the writer shut down or went
  bool reader_gone = false;
  Signal readable;
  Signal writable;
};

class PipeEnd final : public negotiate::Io {
 public:
  PipeEnd(std::shared_ptr<Lane> in, std::shared_ptr<Lane> out) : in_(std::move(in)), out_(std::move(out)) {}
  // The peer may still drain what is buffered and then reads 0, while its writes fail. Each wake
  // follows its flag, or a peer already waiting would not look again.
  ~PipeEnd() override {
    {
      std::lock_guard lock(out_->m);
      out_->write_closed = true;
    }
    wake(out_->readable);
    {
      std::lock_guard lock(in_->m);
      in_->reader_gone = true;
    }
    wake(in_->writable);
  }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;

  asio::awaitable<IoRead> read_some(std::span<std::uint8_t> buf) override {
    for (;;) {
      {
        std::lock_guard lock(in_->m);
        // Checked before write_closed, so bytes written just before a shutdown still arrive and 0
        // comes once the lane is empty.
        if (!in_->bytes.empty()) {
          const std::size_t n = std::min(buf.size(), in_->bytes.size());
          std::copy_n(in_->bytes.begin(), n, buf.begin());
          in_->bytes.erase(in_->bytes.begin(), in_->bytes.begin() + static_cast<std::ptrdiff_t>(n));
          wake(in_->writable);
          co_return n;
        }
        if (in_->write_closed) co_return 0;
      }
      if (auto ec = co_await wait(in_->readable)) co_return std::unexpected(ec);
    }
  }

  asio::awaitable<IoDone> write_all(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      {
        std::lock_guard lock(out_->m);
        // Checked again each round, as the reader may go while this waits for room. An empty input
        // skips the loop and succeeds even on a closed lane.
        if (out_->reader_gone || out_->write_closed)
          co_return std::unexpected(make_error_code(IoErrc::Closed));
        // Cannot underflow, since bytes are added nowhere else and never past the limit. Of
        // 600,000 bytes into an empty lane, 524,288 go in and 75,712 wait for writable; on a full
        // lane n is 0.
        const std::size_t n = std::min(bytes.size(), kPipeBuffer - out_->bytes.size());
        out_->bytes.insert(out_->bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (n > 0) wake(out_->readable);
      }
      if (bytes.empty()) break;
      if (auto ec = co_await wait(out_->writable)) co_return std::unexpected(ec);
    }
    co_return IoDone{};
  }

  asio::awaitable<IoDone> flush() override { co_return IoDone{}; }

  asio::awaitable<IoDone> shutdown() override {
    {
      std::lock_guard lock(out_->m);
      out_->write_closed = true;
    }
    wake(out_->readable);
    co_return IoDone{};
  }

 private:
  std::shared_ptr<Lane> in_;
  std::shared_ptr<Lane> out_;
};

// An asynchronous mutex: holding it is owning the channel's one slot.
class AsyncMutex {
 public:
  explicit AsyncMutex(const asio::any_io_executor& ex) : slot_(ex, 1) {}
  // The send completes at once when the slot is free; otherwise it stays pending until unlock()
  // takes the holder's message out.
  asio::awaitable<void> lock() {
    std::error_code ec;
    co_await slot_.async_send(std::error_code{}, 0, asio::redirect_error(asio::use_awaitable, ec));
  }
  void unlock() { (void)slot_.try_receive([](std::error_code, int) {}); }

 private:
  Signal slot_;
};

class ViewEndImpl final : public ViewEnd {
 public:
  ViewEndImpl(const asio::any_io_executor& ex, IoBox pipe)
      : pipe_(std::move(pipe)), reader_(ex), writer_(ex) {}

  asio::awaitable<IoRead> read_chunk(std::span<std::uint8_t> buf) override {
    co_await reader_.lock();
    auto r = co_await pipe_->read_some(buf);
    reader_.unlock();
    co_return r;
  }

  asio::awaitable<IoDone> write_all(std::span<const std::uint8_t> bytes) override {
    // Held across waits for room too, so the bytes of two callers never interleave.
    co_await writer_.lock();
    auto r = co_await pipe_->write_all(bytes);
    if (r) r = co_await pipe_->flush();
    writer_.unlock();
    co_return r;
  }

  asio::awaitable<void> close() override {
    // Waits for a running write, which would fail with Closed if the lane were shut halfway
    // through it.
    co_await writer_.lock();
    (void)co_await pipe_->shutdown();
    writer_.unlock();
  }

 private:
  IoBox pipe_;
  // Apart from the writer's lock, so a read waiting for server data does not hold up input.
  AsyncMutex reader_;
  AsyncMutex writer_;
};

// The most one read takes in either direction; eight such chunks fill a lane.
constexpr std::size_t kChunk = 65'536;

asio::awaitable<EndReason> server_to_view(negotiate::Io& server, negotiate::Io& view, Counters& counters) {
  std::vector<std::uint8_t> buf(kChunk);
  for (;;) {
    auto n = co_await server.read_some(buf);
    if (!n) co_return EndReason{EndReason::Kind::ServerError, n.error().message(), {}};
    // A read error skips this shutdown; the viewer then reads the end when the pump releases the
    // bridge.
    if (*n == 0) {
      (void)co_await view.shutdown();
      co_return EndReason{EndReason::Kind::ServerEof, {}, {}};
    }
    if (!co_await view.write_all(std::span(buf.data(), *n))) co_return EndReason{EndReason::Kind::View, {}, {}};
    counters.to_view += *n;
  }
}

asio::awaitable<EndReason> view_to_server(negotiate::Io& view, negotiate::Io& server,
                                          filter::ClientFilter& filter, Counters& counters,
                                          const std::function<void(std::uint64_t)>& on_clipboard) {
  std::vector<std::uint8_t> in(kChunk);
  std::vector<std::uint8_t> out;
  // A starting capacity only: a message head kept from earlier reads can come out with this one
  // and make the vector grow.
  out.reserve(kChunk);
  for (;;) {
    auto n = co_await view.read_some(in);
    if (!n || *n == 0) {
      (void)co_await server.shutdown();
      co_return EndReason{EndReason::Kind::View, {}, {}};
    }
    out.clear();
    // A refusal sends nothing of this read.
    if (auto r = filter.feed(std::span(in.data(), *n), out); !r)
      co_return EndReason{EndReason::Kind::Filter, {}, r.error()};
    for (const auto& e : filter.take_events())
      if (on_clipboard) on_clipboard(e.bytes);
    // Normal when the read held just a partial or dropped message.
    if (out.empty()) continue;
    auto w = co_await server.write_all(out);
    if (w) w = co_await server.flush();
    if (!w) co_return EndReason{EndReason::Kind::ServerError, w.error().message(), {}};
    // Counts what the filter let through, not what was read.
    counters.to_server += out.size();
  }
}

// Reads reason.filter unchecked, so whoever builds a Filter end must set it, as view_to_server
// does.
void log_end(const EndReason& reason) {
  switch (reason.kind) {
    case EndReason::Kind::Filter:
      orv_diag::warn("vnc", "VNC client message blocked by the filter; session closed",
                     {{"error", reason.filter->display()}});
      break;
    case EndReason::Kind::ServerError:
      orv_diag::warn("vnc", "VNC server connection broke", {{"error", reason.error}});
      break;
    case EndReason::Kind::ServerEof:
      orv_diag::debug("vnc", "VNC pump ended", {{"reason", "ServerEof"}});
      break;
    case EndReason::Kind::View:
      orv_diag::debug("vnc", "VNC pump ended", {{"reason", "View"}});
      break;
  }
}

asio::awaitable<PumpEnd> pump(IoBox server, IoBox bridge, filter::ClientFilter filter,
                              std::shared_ptr<Counters> counters,
                              std::function<void(std::uint64_t)> on_clipboard) {
  using namespace asio::experimental::awaitable_operators;
  // The first result cancels the other direction. Both borrow the streams and the filter from this
  // frame, which outlives them because it waits here.
  auto ended = co_await (server_to_view(*server, *bridge, *counters) ||
                         view_to_server(*bridge, *server, filter, *counters, on_clipboard));
  PumpEnd end{std::visit([](auto& r) { return std::move(r); }, ended), 0, 0, 0, 0};
  std::tie(end.to_server, end.to_view) = counters->get();
  end.blocked_clipboard = filter.blocked_clipboard();
  end.blocked_input = filter.blocked_input();
  log_end(end.reason);
  co_return end;
}

}  // namespace

// Crossed lanes: what one end writes the other reads. Shared ownership lets either end go first.
std::pair<std::shared_ptr<ViewEnd>, IoBox> view_pair(asio::any_io_executor executor) {
  auto to_view = std::make_shared<Lane>(executor);
  auto to_bridge = std::make_shared<Lane>(executor);
  auto view = std::make_shared<ViewEndImpl>(executor, std::make_unique<PipeEnd>(to_view, to_bridge));
  return {std::move(view), std::make_unique<PipeEnd>(to_bridge, to_view)};
}

asio::awaitable<PumpEnd> pump_filtered(IoBox server, IoBox bridge, filter::ClientFilter filter,
                                       std::shared_ptr<Counters> counters,
                                       std::function<void(std::uint64_t)> on_clipboard) {
  // The directions share the server stream (one TLS state): one strand.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The pump's frame owns both streams, so they close when it ends; the caller resumes on its own
  // executor.
  co_return co_await asio::co_spawn(strand,
                                    pump(std::move(server), std::move(bridge), std::move(filter),
                                         std::move(counters), std::move(on_clipboard)),
                                    asio::use_awaitable);
}

}  // namespace orv_vnc::bridge
