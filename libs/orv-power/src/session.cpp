/*
 * Follows the lock state of one logind session and calls back when it turns from unlocked to
 * locked. The session lookup and a first read of the state run on the caller's thread, so failures
 * there come back as an error string; polling then moves to a detached thread. The returned
 * watcher and that thread share only an atomic stop flag. Nothing joins the thread: dropping the
 * watcher sets the flag, and the thread notices it after its current round.
 */
#include "orv_power/session.hpp"

#include <unistd.h>

#include <system_error>
#include <thread>
#include <utility>

#include "bus.hpp"
#include "thread_name.hpp"

namespace orv_power::session {

namespace {

constexpr const char* kUnavailable = "Session lock watch is unavailable: ";
constexpr const char* kAutoSession = "/org/freedesktop/login1/session/auto";

struct Session {
  bus::Connection connection;
  std::string path;
};

// Properties.Get wraps its answer in a variant, so the reply is unpacked twice: the "(v)" tuple
// first, then the value inside.
std::expected<bool, std::string> read_locked(const Session& session,
                                             bus::Clock::time_point deadline) {
  auto reply = bus::call(session.connection, session.path.c_str(),
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"),
                         "(v)", deadline);
  if (!reply) return std::unexpected(reply.error());
  GVariant* inner = nullptr;
  g_variant_get(reply->get(), "(v)", &inner);
  // g_variant_get hands out a new reference for "v"; the wrapper takes it over so that both
  // returns below release it.
  bus::Variant value(inner);
  // The variant may carry any type, and g_variant_get_boolean may only be used on a boolean.
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) {
    return std::unexpected(std::string("LockedHint is not a boolean"));
  }
  return g_variant_get_boolean(value.get()) != FALSE;
}

// Our session and whether it is locked now.
std::expected<std::pair<Session, bool>, std::string> find_session(const logind::Endpoint& endpoint) {
  // One deadline covers connecting and both calls, so the whole lookup is limited to a single
  // call_timeout rather than one for each step.
  const auto deadline = bus::Clock::now() + endpoint.call_timeout;
  auto connection = bus::connect(endpoint.bus_address, deadline);
  if (!connection) return std::unexpected(connection.error());

  // A process outside any session (started by a service manager, say) has no
  // session of its own; logind's "auto" session is then the user's display
  // session.
  std::string path = kAutoSession;
  auto by_pid = bus::call(*connection, bus::kManagerPath, bus::kManagerIface, "GetSessionByPID",
                          g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)",
                          deadline);
  // A failed lookup is not an error here: the path stays at "auto", and read_locked below decides
  // whether that session exists.
  if (by_pid) {
    const gchar* found = nullptr;
    // "&o" borrows the string from the reply, so it is copied into path while by_pid is still
    // alive.
    g_variant_get(by_pid->get(), "(&o)", &found);
    path = found;
  }
  Session session{std::move(*connection), std::move(path)};
  auto locked = read_locked(session, deadline);
  if (!locked) return std::unexpected(locked.error());
  return std::pair<Session, bool>(std::move(session), *locked);
}

// `locked` starts as the state find_session read, so a session already locked is not reported.
// From false, the reads true, true, false, true give two callbacks: at the first and the last.
void poll(const std::atomic<bool>& stop, const Callback& on_event, const Session& session,
          bool locked, const WatchOptions& options) {
  set_thread_name("orv-session-lock");
  while (!stop.load(std::memory_order_relaxed)) {
    // The flag is tested before the sleep, so one more read, and possibly one more callback, can
    // follow a stop.
    std::this_thread::sleep_for(options.poll_interval);
    auto now = read_locked(session, bus::Clock::now() + options.endpoint.call_timeout);
    // No answer tells nothing about the lock: keep the last known state, so a
    // logind hiccup while locked does not report a second lock.
    if (!now) continue;
    if (*now && !locked) on_event(LockEvent::Locked);
    locked = *now;
  }
}

}  // namespace

SessionWatcher& SessionWatcher::operator=(SessionWatcher&& other) noexcept {
  if (this != &other) {
    // The old watch must be told to stop before its flag is replaced; afterwards this object could
    // no longer reach it.
    if (stop_) stop_->store(true, std::memory_order_relaxed);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

SessionWatcher::~SessionWatcher() {
  // stop_ is null once the watcher has been moved from.
  if (stop_) stop_->store(true, std::memory_order_relaxed);
}

std::expected<void, std::string> start(std::shared_ptr<std::atomic<bool>> stop,
                                       std::shared_ptr<const Callback> on_event,
                                       const WatchOptions& options) {
  auto found = find_session(options.endpoint);
  if (!found) return std::unexpected(kUnavailable + found.error());
  try {
    // The detached thread can outlive the caller and the watcher, so it owns its session, options
    // and shares of the flag and callback.
    std::thread([flag = std::move(stop), callback = std::move(on_event),
                 session = std::move(found->first), locked = found->second, options] {
      try {
        poll(*flag, *callback, session, locked, options);
      } catch (...) {
        // A throwing callback ends the watch, not the program.
      }
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected("Could not create the session watch thread: " + e.code().message());
  }
  return {};
}

std::expected<SessionWatcher, std::string> watch_session(Callback on_event,
                                                          const WatchOptions& options) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto started = start(stop, std::make_shared<const Callback>(std::move(on_event)), options);
  if (!started) return std::unexpected(started.error());
  return SessionWatcher(std::move(stop));
}

}  // namespace orv_power::session
