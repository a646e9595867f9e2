/*
 * Moves remote desktop messages from a queue to whichever viewer is attached, and viewer input
 * back to the session loop. The pump takes one message at a time, reads the current binding from
 * the shared slot, waits for credit on that viewer's flow and then calls its sink. Viewers change
 * while the pump runs, so the slot is read afresh before each send. Audio uses the same slot but
 * skips the queue and the credit check.
 */
#include <chrono>
#include <limits>
#include <span>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "orv_api/remote/rdp_driver.hpp"
#include "orv_rdp/input.hpp"

namespace orv_api::remote::rdp {
namespace {

// An idle pump looks at its queue this often even without a ring.
constexpr std::chrono::milliseconds kIdleSlice{20};

// fetch_add would wrap, so this retries a compare-exchange; a failed one reloads cur. With the
// total at max - 5 and n = 10, cur > max - 10 holds and the total stays at max.
void add_saturating(std::atomic<std::uint64_t>& total, std::uint64_t n) {
  std::uint64_t cur = total.load();
  std::uint64_t next = 0;
  do {
    next = cur > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : cur + n;
  } while (!total.compare_exchange_weak(cur, next));
}

std::string_view as_view(const orv_rdp::frame::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An abort cancels the pending wait without an error; the pump must then
// leave instead of looping on.
asio::awaitable<bool> aborted() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

// ---- Bell ------------------------------------------------------------------------

asio::awaitable<void> Bell::wait(std::chrono::nanoseconds slice) {
  // Shared ownership keeps the timer alive for a cancel that ring() has posted but that runs after
  // this wait has returned.
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, slice);
  {
    // Testing the flag and registering the timer share one lock, so a ring comes either before,
    // and is consumed here, or after, and finds the timer in the set.
    std::lock_guard lock(mu_);
    if (std::exchange(rung_, false)) co_return;
    waiters_.insert(timer);
  }
  // A ring cancels the timer; with the error redirected, a ring and an elapsed slice look the
  // same, so callers must check their condition again.
  std::error_code ec;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(mu_);
  waiters_.erase(timer);
  rung_ = false;
}

void Bell::ring() {
  std::lock_guard lock(mu_);
  rung_ = true;
  for (const auto& timer : waiters_) {
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
}

// ---- Shared ----------------------------------------------------------------------

void Shared::bind(ViewerSink sink, std::shared_ptr<Flow> flow) {
  std::lock_guard lock(mu_);
  binding_ = Binding{std::move(sink), std::move(flow), ++next_};
}

void Shared::unbind() {
  // Declared outside the locked block so that the old sink is destroyed after mu_ is released; its
  // captures may run code of their own.
  std::optional<Binding> old;
  {
    std::lock_guard lock(mu_);
    old = std::exchange(binding_, std::nullopt);
  }
}

std::optional<Binding> Shared::current() const {
  std::lock_guard lock(mu_);
  return binding_;
}

void Shared::drop(std::uint64_t id) {
  std::optional<Binding> old;
  {
    std::lock_guard lock(mu_);
    // The id protects a newer viewer: if the sink of binding 3 fails when binding 4 is already in
    // place, nothing is dropped.
    if (binding_ && binding_->id == id) old = std::exchange(binding_, std::nullopt);
  }
}

// ---- Pump ------------------------------------------------------------------------

asio::awaitable<void> pump_frames(std::shared_ptr<FrameQueue> frames, std::shared_ptr<Shared> shared,
                                  std::shared_ptr<Traffic> traffic,
                                  std::shared_ptr<std::atomic<std::uint64_t>> waited_us) {
  // However the pump ends (drained or aborted), the loop's next push fails.
  struct CloseOnExit {
    FrameQueue& q;
    ~CloseOnExit() { q.close(); }
  } close_on_exit{*frames};

  for (;;) {
    auto message = frames->try_pop();
    if (!message) {
      if (frames->drained()) co_return;
      co_await frames->bell.wait(kIdleSlice);
      if (co_await aborted()) co_return;
      continue;
    }
    for (;;) {
      auto binding = shared->current();
      if (!binding) break;  // nobody watches: the message is lost
      if (!binding->flow->has_credit()) {
        const auto from = std::chrono::steady_clock::now();
        co_await binding->flow->wait(kCreditSlice);
        if (co_await aborted()) co_return;
        const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - from);
        add_saturating(*waited_us, static_cast<std::uint64_t>(std::max<std::int64_t>(0, waited.count())));
        continue;  // re-read the slot: a newer viewer may have attached
      }
      // Counted before the sink runs, so whatever reacts to the message finds it already in the
      // total.
      binding->flow->sent.fetch_add(message->size());
      traffic->to_view.fetch_add(message->size());
      if (!binding->sink(as_view(*message))) shared->drop(binding->id);
      break;
    }
  }
}

orv_rdp::audio::Sink audio_sink_of(std::shared_ptr<Shared> shared) {
  return std::make_shared<std::function<void(orv_rdp::frame::Bytes)>>(
      [shared = std::move(shared)](orv_rdp::frame::Bytes message) {
        auto binding = shared->current();
        if (!binding) return;
        if (!binding->sink(as_view(message))) shared->drop(binding->id);
      });
}

// ---- Live ------------------------------------------------------------------------

Live::Live(std::shared_ptr<orv_rdp::session::InputQueue> input, std::shared_ptr<Shared> shared,
           std::shared_ptr<Traffic> traffic, std::shared_ptr<Task> pump)
    : input_(std::move(input)), shared_(std::move(shared)), traffic_(std::move(traffic)), pump_(std::move(pump)) {}

Live::~Live() { input_->close(); }

void Live::stop() {
  unbind();
  abort_pump();
  // Ends the loop at once even while the picture stands still and no frame
  // push would notice the pump is gone.
  input_->close();
}

void Live::bind(ViewerSink sink, std::shared_ptr<Flow> flow) { shared_->bind(std::move(sink), std::move(flow)); }

void Live::unbind() { shared_->unbind(); }

void Live::abort_pump() {
  if (pump_ && !pump_->done()) pump_->abort();
}

InputOutcome Live::send_input(std::string_view bytes) {
  // The whole batch is decoded before anything is queued, so a bad batch has no partial effect.
  auto events = orv_rdp::input::decode_all(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!events) return InputOutcome::Undecodable;
  // Tested before counting, so input for an ended session doesn't add to the traffic; push can
  // still fail if the queue closes in between.
  if (input_->closed()) return InputOutcome::Closed;
  traffic_->to_server.fetch_add(bytes.size());
  if (events->empty()) return InputOutcome::Queued;
  // Waits for room: a session loop that falls behind slows the viewer's
  // input instead of growing memory.
  if (!input_->push(std::move(*events))) return InputOutcome::Closed;
  return InputOutcome::Queued;
}

}  // namespace orv_api::remote::rdp
