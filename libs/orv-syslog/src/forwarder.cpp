/*
 * Queues formatted audit messages under one mutex and delivers them from a single sender thread
 * that lives as long as the object. The thread waits for a message and an active target, copies
 * the front message, and releases the lock while it connects and sends; a failed message normally
 * stays in front for the next try. Each change of target or passphrase raises a generation number,
 * which tells the thread that its connection is stale. The connection test shares the passphrase
 * file and message format but runs on the caller's thread with its own connection.
 */
#include "orv_syslog/forwarder.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "orv_core/jsjson.hpp"
#include "orv_log/dayfile.hpp"
#include "orv_i18n/message.hpp"
#include "orv_syslog/message.hpp"
#include "orv_syslog/passphrase.hpp"
#include "transport.hpp"

namespace orv_syslog::forwarder {
namespace {

using Steady = std::chrono::steady_clock;
using orv_core::Json;

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : ms;
}

}  // namespace

Json DeliveryFailure::notice() const {
  Json j = Json::object();
  j["source"] = "syslog";
  j["dir"] = target;
  j["message"] = reason;
  j["at"] = at;
  return j;
}

struct Forwarder::Impl {
  Impl(std::optional<std::string> host, std::filesystem::path pass_file,
       std::shared_ptr<const orv_log::secret::Sealer> seal, ForwarderOptions opts)
      : host_name(std::move(host)), passphrase(std::move(pass_file), std::move(seal)), options(opts) {
    // Started in the constructor body, when all members are initialised, because `run` uses them
    // at once.
    thread = std::thread([this] { run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      // `stopping` is set under the mutex so that a waiting thread can't miss it; the atomic
      // `stop` reaches a connect that runs without the lock.
      stopping = true;
    }
    stop.store(true);
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }

  void fail(const std::string& reason, const std::string& target) {
    auto now = Steady::now();
    std::function<void(const DeliveryFailure&)> cb;
    {
      std::lock_guard lock(mutex);
      if (last_notice && now - *last_notice < options.notice_interval) return;
      last_notice = now;
      // The callback is copied and called after the lock is released: its handler may log an event
      // that comes back through `on_event`, which takes the same mutex and would deadlock.
      cb = on_failure;
    }
    if (cb) cb(DeliveryFailure{reason, target, now_ms()});
  }

  // Sleeps for the back-off unless stopped or reconfigured, then lengthens it.
  void pause(std::unique_lock<std::mutex>& lock, std::uint64_t generation) {
    auto until = Steady::now() + backoff;
    // A new generation ends the wait early, so a corrected target is tried at once. With the
    // defaults the pauses run 0.5, 1, 2, 4, 8, 16 and then 30 s.
    cv.wait_until(lock, until, [&] { return stopping || generation_ != generation; });
    backoff = std::min(backoff * 2, options.backoff_max);
  }

  void run() {
    std::unique_ptr<transport::Connection> conn;
    std::uint64_t conn_generation = 0;
    std::unique_lock lock(mutex);
    backoff = options.backoff_min;
    for (;;) {
      cv.wait(lock, [&] { return stopping || (!queue.empty() && config.active()); });
      if (stopping) return;
      if (conn_generation != generation_) {
        conn.reset();
        conn_generation = generation_;
        backoff = options.backoff_min;
      }
      const SyslogConfig cfg = config;
      const std::uint64_t gen = generation_;
      // A copy, so the message stays in front: it counts as pending and is still there if sending
      // fails.
      std::string msg = queue.front();
      in_flight = true;
      lock.unlock();

      std::string error;
      if (conn && !conn->alive()) conn.reset();
      if (!conn) {
        std::optional<orv_log::secret::WipedBytes> pass;
        if (cfg.protocol == Protocol::Tls && cfg.client_key_has_passphrase) {
          auto loaded = passphrase.load();
          if (!loaded) error = loaded.error();
          else pass = std::move(*loaded);
        }
        if (error.empty()) {
          auto made = transport::connect(cfg, pass, {options.connect_timeout, &stop});
          if (made) conn = std::move(*made);
          else error = made.error();
        }
      }
      // Set for a UDP message above 65507 bytes, the IPv4 maximum of 65535 less 20 for the IP and
      // 8 for the UDP header. Retrying it would block everything behind it.
      bool drop_it = false;
      if (error.empty() && conn) {
        auto sent = conn->send(msg);
        if (!sent) {
          error = sent.error();
          conn.reset();
          // A datagram that can never fit is dropped rather than retried.
          drop_it = cfg.protocol == Protocol::Udp && msg.size() > 65507;
        }
      }

      if (!error.empty() && !stop.load()) fail(error, cfg.target());
      lock.lock();
      in_flight = false;
      if (error.empty() || drop_it) {
        // If the generation changed while the lock was released, the queue may have been cleared
        // and refilled, so the front may be another message. Nothing is removed then, and a
        // message already sent can go out again to the new target.
        if (gen == generation_ && !queue.empty()) queue.pop_front();
        if (error.empty()) backoff = options.backoff_min;
        continue;
      }
      pause(lock, gen);
    }
  }

  std::optional<std::string> host_name;
  passphrase::PassphraseFile passphrase;
  ForwarderOptions options;
  const long pid = static_cast<long>(::getpid());

  mutable std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> queue;
  SyslogConfig config;
  std::uint64_t generation_ = 0;  // bumped by every change of target or passphrase
  bool in_flight = false;
  bool stopping = false;
  std::atomic<bool> stop{false};
  std::chrono::milliseconds backoff{0};
  std::optional<Steady::time_point> last_notice;
  std::function<void(const DeliveryFailure&)> on_failure;

  std::thread thread;
};

Forwarder::Forwarder(std::optional<std::string> host_name, std::filesystem::path passphrase_file,
                     std::shared_ptr<const orv_log::secret::Sealer> sealer, ForwarderOptions options)
    : impl_(std::make_unique<Impl>(std::move(host_name), std::move(passphrase_file), std::move(sealer), options)) {}

Forwarder::~Forwarder() = default;

void Forwarder::configure(const SyslogConfig& config) {
  {
    std::lock_guard lock(impl_->mutex);
    // An equal configuration keeps the connection and the current back-off.
    if (!(config == impl_->config)) {
      impl_->config = config;
      impl_->generation_ += 1;
    }
    if (!config.active()) impl_->queue.clear();
  }
  impl_->cv.notify_all();
}

void Forwarder::on_event(const Json& event, std::string_view line) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->config.active()) return;
    // With the default limit, message 10001 pushes out the oldest. While the front one is being
    // sent, the second goes instead, since `run` later pops the front; if there is no second, the
    // new message is dropped.
    if (impl_->queue.size() >= impl_->options.queue_limit) {
      // Keep the message being sent; drop the oldest waiting one.
      if (!impl_->in_flight) {
        impl_->queue.pop_front();
      } else if (impl_->queue.size() > 1) {
        impl_->queue.erase(impl_->queue.begin() + 1);
      } else {
        return;
      }
    }
    // The facility is fixed here, so messages already queued keep the old one after a change of
    // configuration.
    impl_->queue.push_back(message::format(event, line, impl_->config.facility, impl_->host_name, impl_->pid));
  }
  impl_->cv.notify_all();
}

void Forwarder::set_failure_callback(std::function<void(const DeliveryFailure&)> callback) {
  std::lock_guard lock(impl_->mutex);
  // `fail` works on a copy, so the earlier callback can still be running on the sender thread when
  // this returns.
  impl_->on_failure = std::move(callback);
}

std::expected<void, std::string> Forwarder::set_passphrase(std::string_view passphrase) {
  auto saved = impl_->passphrase.save(passphrase);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->generation_ += 1;
  }
  impl_->cv.notify_all();
  return saved;
}

void Forwarder::close(std::chrono::nanoseconds limit) {
  auto deadline = Steady::now() + limit;
  // The message being sent is still in the queue, so an empty queue means it was finished too. An
  // idle forwarder returns at once.
  while (pending() > 0 && Steady::now() < deadline) {
    auto left = deadline - Steady::now();
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(20)));
  }
}

std::size_t Forwarder::pending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queue.size();
}

TestResult Forwarder::test(const SyslogConfig& config) const {
  TestResult r;
  r.target = config.target();
  auto start = Steady::now();
  auto finish = [&](bool ok, std::string message) {
    r.ok = ok;
    r.message = std::move(message);
    r.elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
    return r;
  };
  std::optional<orv_log::secret::WipedBytes> pass;
  if (config.protocol == Protocol::Tls && config.client_key_has_passphrase) {
    auto loaded = impl_->passphrase.load();
    if (!loaded) return finish(false, loaded.error());
    pass = std::move(*loaded);
  }
  // No stop flag is passed, so only the timeout bounds this connect.
  auto conn = transport::connect(config, pass, {impl_->options.connect_timeout, nullptr});
  if (!conn) return finish(false, conn.error());
  // The test message has the form of a written event, unchained.
  Json event = Json::object();
  event["ts"] = orv_log::dayfile::rfc3339_local(std::chrono::system_clock::now());
  event["level"] = "info";
  event["event"] = "syslog.test";
  if (impl_->host_name) event["host"] = *impl_->host_name;
  std::string line = orv_core::jsjson::to_js_compact(event);
  auto sent = (*conn)->send(message::format(event, line, config.facility, impl_->host_name, impl_->pid));
  if (!sent) return finish(false, sent.error());
  if (config.protocol != Protocol::Udp) {
    // A receiver that refuses the client (a TLS 1.3 server checks the client
    // certificate after the handshake) closes the connection right away.
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!(*conn)->alive()) {
        return finish(false, orv_i18n::Msg("be.log.syslog.closed").arg("target", r.target).render());
      }
    }
  }
  // A UDP send gets no answer from the receiver, so its success has a text of its own.
  const char* key = config.protocol == Protocol::Udp ? "be.log.syslog.testUdp" : "be.log.syslog.testSent";
  return finish(true, orv_i18n::Msg(key).arg("target", r.target).render());
}

}  // namespace orv_syslog::forwarder
