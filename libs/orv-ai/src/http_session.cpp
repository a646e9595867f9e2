/*
 * Runs one HTTP request and reports how it ended: finished, cancelled, past a deadline, refused by
 * status or failed. Session::run blocks in the client while a Watchdog thread measures time;
 * Reader turns the answer into frames and, once the watchdog is joined, into the End. They and
 * Handle meet in Shared, whose flags tell a plain failure of the client apart from a cancel or a
 * deadline. Those flags are set and not cleared here, so the state serves a single run.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "http_errors.hpp"
#include "orv_ai/http.hpp"
#include "orv_ai/sysproxy.hpp"
#include "orv_http/client.hpp"
#include "sse.hpp"

namespace orv_ai::http {

using Clock = std::chrono::steady_clock;

// What the session, its handles and a running watchdog see.
struct Shared {
  // The canceller comes from the member, not from the moved-from parameter, so client must stay
  // declared before canceller.
  explicit Shared(orv_http::Client c) : client(std::move(c)), canceller(client.canceller()) {}

  orv_http::Client client;
  orv_http::Canceller canceller;
  std::atomic<std::uint64_t> last_activity{0};  // microseconds from the start
  std::mutex start_mutex;
  Clock::time_point start = Clock::now();
  std::atomic<bool> cancelled{false};
  std::mutex phase_mutex;
  std::optional<Phase> phase;
  std::atomic<bool> got_first_byte{false};
  std::atomic<bool> finished{false};

  Clock::duration elapsed() {
    Clock::time_point s;
    {
      std::lock_guard lock(start_mutex);
      s = start;
    }
    return std::max(Clock::now() - s, Clock::duration::zero());
  }

  void touch() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed()).count();
    last_activity.store(static_cast<std::uint64_t>(us));
    got_first_byte.store(true);
  }

  std::optional<Phase> enforced() {
    std::lock_guard lock(phase_mutex);
    return phase;
  }

  // A cancel can arrive just as the body ends well, so even a clean end is checked; the user's
  // cancel wins over a deadline.
  End eof() {
    if (cancelled.load()) return end::Cancelled{};
    if (const auto p = enforced()) return end::Deadline{*p};
    return end::Finished{};
  }

  // Cancelling breaks the transfer off, which then looks like a failure; the flags name the true
  // cause and the error is dropped.
  End classify(AiError error) {
    if (cancelled.load()) return end::Cancelled{};
    if (const auto p = enforced()) return end::Deadline{*p};
    return end::Failed{std::move(error)};
  }
};

namespace {

constexpr std::uint64_t kBodyCap = 32 * 1024 * 1024;
constexpr std::size_t kErrorBodyCap = 8192;
constexpr std::size_t kChunk = 8192;
constexpr std::chrono::milliseconds kTick{50};

// One per run: ends the transfer by the first limit that passes, then stops.
class Watchdog {
 public:
  struct Limits {
    std::chrono::milliseconds first_byte, idle, total;
  };

  // Throws std::system_error when no thread can be started.
  Watchdog(std::shared_ptr<Shared> shared, Limits limits)
      : shared_(std::move(shared)), thread_([this, limits] { watch(*shared_, limits); }) {}
  ~Watchdog() {
    {
      // Setting the flag under the mutex keeps the wake-up from falling between the watchdog's
      // check of it and its sleep, where it would be lost.
      std::lock_guard lock(mutex_);
      shared_->finished.store(true);
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  // Limits are checked once a tick, so one is noticed up to about 50 ms late: a limit of 120 ms is
  // seen at the third tick, near 150 ms.
  void watch(Shared& s, Limits limits) {
    for (;;) {
      if (s.finished.load()) return;
      {
        // The end of the run cuts the tick short, so that `run` need not
        // wait up to a whole tick after its transfer.
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, kTick, [&] { return s.finished.load(); });
      }
      if (s.finished.load()) return;
      const auto elapsed = s.elapsed();
      const auto last = std::chrono::microseconds(s.last_activity.load());
      const auto since = std::max(elapsed - last, Clock::duration::zero());
      std::optional<Phase> phase;
      // Total comes first and so names the phase when several limits have passed. Until a
      // successful body brings its first chunk, first_byte is the other limit weighed; from then
      // on it is the gap since the last chunk, so a slow but steady body runs until total.
      if (elapsed > limits.total) {
        phase = Phase::Total;
      } else if (!s.got_first_byte.load()) {
        if (elapsed > limits.first_byte) phase = Phase::FirstByte;
      } else if (since > limits.idle) {
        phase = Phase::Idle;
      }
      if (phase) {
        {
          // The phase is stored before the cancel, so that the failure the cancel causes is
          // already explained when the outcome is asked.
          std::lock_guard lock(s.phase_mutex);
          s.phase = phase;
        }
        s.canceller.cancel();
        return;
      }
    }
  }

  std::shared_ptr<Shared> shared_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;  // last: it uses the members above
};

// Reads the form in seconds: "+30" gives 30, while an HTTP date, an empty value or 4294967296, one
// past the 32-bit maximum, gives nothing.
std::optional<std::uint32_t> retry_after(const orv_http::Head& head) {
  const auto value = orv_http::find_header(head, "retry-after");
  if (!value) return std::nullopt;
  if (!std::all_of(value->begin(), value->end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); })) {
    return std::nullopt;
  }
  auto v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// Takes the answer from the client: the head, then the body as frames, or
// the first 8 KiB of an error body.
class Reader final : public orv_http::Sink {
 public:
  Reader(Shared& shared, bool raw, const std::function<void(const Frame&)>& on_frame)
      : shared_(shared), raw_(raw), on_frame_(on_frame) {}

  orv_http::Flow head(const orv_http::Head& head) override {
    status_ = head.status;
    retry_after_ = retry_after(head);
    return orv_http::Flow::Continue;
  }

  orv_http::Flow body(std::string_view chunk) override {
    // Relies on head having come first, since status_ is read unchecked.
    if (*status_ >= 300) {
      // An error body does not touch the shared state, so the first-byte limit keeps running over
      // it.
      error_body_.append(chunk.substr(0, kErrorBodyCap - error_body_.size()));
      return error_body_.size() >= kErrorBodyCap ? orv_http::Flow::Stop : orv_http::Flow::Continue;
    }
    shared_.touch();
    // received_ never passes kBodyCap, so room cannot wrap. A body of exactly 32 MiB is whole; one
    // byte more is cut off and marks it truncated, and the part that fits is still delivered.
    const auto room = kBodyCap - received_;
    if (chunk.size() > room) {
      chunk = chunk.substr(0, room);
      truncated_ = true;
    }
    received_ += chunk.size();
    if (raw_) {
      // 20000 bytes go out as frames of 8192, 8192 and 3616.
      for (std::size_t at = 0; at < chunk.size(); at += kChunk) {
        on_frame_(frame::Bytes{chunk.substr(at, kChunk)});
      }
    } else if (!sse_.feed(chunk, [&](std::string_view data) { on_frame_(frame::Data{data}); })) {
      bad_text_ = true;
      return orv_http::Flow::Stop;
    }
    return truncated_ ? orv_http::Flow::Stop : orv_http::Flow::Continue;
  }

  // The outcome once the client is done, with its failure if any.
  End outcome(const std::optional<orv_http::Error>& failure) {
    if (!status_) {
      return shared_.classify(errors::before_response(failure.value_or(orv_http::Error{orv_http::Kind::Protocol, ""})));
    }
    if (*status_ >= 300) {
      return end::Status{*status_, orv_core::utf8::lossy(error_body_), retry_after_};
    }
    // These two stopped the transfer from this side, so they are asked before whatever failure the
    // client reports.
    if (bad_text_) return shared_.classify(errors::invalid_text());
    if (truncated_) return shared_.classify(truncated_error());
    if (failure) return shared_.classify(errors::during_body(*failure));
    if (!raw_ && !sse_.finish([&](std::string_view data) { on_frame_(frame::Data{data}); })) {
      return shared_.classify(errors::invalid_text());
    }
    return shared_.eof();
  }

 private:
  Shared& shared_;
  bool raw_;
  const std::function<void(const Frame&)>& on_frame_;
  std::optional<std::uint16_t> status_;
  std::optional<std::uint32_t> retry_after_;
  std::string error_body_;
  std::uint64_t received_ = 0;
  bool truncated_ = false;
  bool bad_text_ = false;
  sse::Reader sse_;
};

// An error means the system's proxy could not be resolved; an empty optional inside means a direct
// connection.
std::expected<std::optional<orv_http::Proxy>, AiError> choose_proxy(const ProxySetting& setting,
                                                                         std::string_view url) {
  if (std::holds_alternative<proxy_setting::System>(setting)) return sysproxy::resolve(url);
  if (const auto* given = std::get_if<proxy_setting::Url>(&setting)) {
    orv_http::Proxy p{given->url, {}, {}};
    // A password without a user name is dropped.
    if (given->user && !given->user->empty()) {
      p.user = *given->user;
      p.password = given->password;
    }
    return std::optional<orv_http::Proxy>(std::move(p));
  }
  return std::optional<orv_http::Proxy>();
}

orv_http::Request to_client(const Request& request) {
  orv_http::Request out;
  out.url = request.url;
  out.method = request.method == Method::Post ? orv_http::Method::Post : orv_http::Method::Get;
  out.headers.reserve(request.headers.size() + 1);
  out.headers.push_back({"User-Agent", orv_http::Secret("Varnhelm")});
  out.headers.insert(out.headers.end(), request.headers.begin(), request.headers.end());
  if (out.method == orv_http::Method::Post && request.body) out.body = *request.body;
  return out;
}

}  // namespace

std::string_view name(Phase phase) {
  switch (phase) {
    case Phase::FirstByte: return "firstByte";
    case Phase::Idle: return "idle";
    case Phase::Total: return "total";
  }
  return "total";
}

// The flag is set first, so that the failure the client then reports is classed as a cancel. This
// may also be called before run, which then sends nothing.
void Handle::cancel() const {
  shared_->cancelled.store(true);
  shared_->canceller.cancel();
}

Session::Session(std::shared_ptr<Shared> shared, Limits limits) : shared_(std::move(shared)), limits_(limits) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::expected<Session, AiError> Session::make(ConnOpts options, std::string_view url) {
  auto proxy = choose_proxy(options.proxy, url);
  if (!proxy) return std::unexpected(std::move(proxy.error()));
  orv_http::Options o;
  o.proxy = std::move(*proxy);
  o.ca_pem = std::move(options.ca_pem);
  o.limits.connect = options.connect;
  auto client = orv_http::Client::make(std::move(o));
  if (!client) return std::unexpected(errors::preparing(client.error()));
  auto shared = std::make_shared<Shared>(std::move(*client));
  return Session(std::move(shared), Limits{options.first_byte, options.idle, options.total});
}

End Session::run(const Request& request, bool raw, const std::function<void(const Frame&)>& on_frame) {
  if (shared_->cancelled.load()) return end::Cancelled{};
  {
    // The clock starts again here, so time spent between make and run does not count against the
    // limits.
    std::lock_guard lock(shared_->start_mutex);
    shared_->start = Clock::now();
  }
  const auto sent = to_client(request);
  Reader reader(*shared_, raw, on_frame);
  std::optional<orv_http::Error> failure;
  {
    // This scope joins the watchdog before outcome runs, so the phase can no longer change when it
    // is read. The optional lets a failure to start the thread be caught apart from perform.
    std::optional<Watchdog> watchdog;
    try {
      watchdog.emplace(shared_, Watchdog::Limits{limits_.first_byte, limits_.idle, limits_.total});
    } catch (const std::system_error&) {
      return end::Failed{errors::no_watchdog()};
    }
    auto done = shared_->client.perform(sent, reader);
    if (!done) failure = std::move(done.error());
  }
  return reader.outcome(failure);
}

}  // namespace orv_ai::http
