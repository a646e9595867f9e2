/*
 * Runs one thread per inhibitor: it asks logind for the descriptor, reports the outcome and then
 * sleeps holding it. Two promises link the threads: one carries the outcome back to inhibit(), the
 * other, owned by Held, ends the wait when it is dropped. inhibit() blocks until the outcome is
 * known, so a Held it returns starts with a live inhibitor.
 */
#include "orv_power/logind.hpp"

#include <unistd.h>

#include <system_error>
#include <utility>

#include "bus.hpp"
#include "thread_name.hpp"

namespace orv_power::logind {

namespace {

constexpr const char* kUnavailable = "Sleep prevention is unavailable: ";

using Report = std::expected<void, std::string>;

// Sole owner of a descriptor. A moved-from object holds -1, which keeps the number from being
// closed twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// D-Bus strings must be UTF-8; a reason that is not stays readable.
std::string valid_utf8(std::string_view text) {
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

std::expected<Descriptor, std::string> take_inhibitor(const std::string& reason,
                                                      const Endpoint& endpoint) {
  // One deadline covers both steps: with the default 2000 ms, a connect that takes 1500 ms leaves
  // 500 ms for the call.
  const auto deadline = bus::Clock::now() + endpoint.call_timeout;
  auto connection = bus::connect(endpoint.bus_address, deadline);
  if (!connection) return std::unexpected(connection.error());
  auto reply = bus::call_with_fds(
      *connection, bus::kManagerPath, bus::kManagerIface, "Inhibit",
      g_variant_new("(ssss)", "sleep:idle", "Varnhelm", reason.c_str(), "block"), "(h)",
      deadline);
  if (!reply) return std::unexpected(reply.error());
  // The reply carries an index into the descriptor list, not a descriptor.
  gint32 index = -1;
  g_variant_get(reply->value.get(), "(h)", &index);
  GError* error = nullptr;
  // The copy is close-on-exec, so child processes never keep the inhibitor.
  const int fd = g_unix_fd_list_get(reply->fds.get(), index, &error);
  if (fd < 0) {
    std::string text = error->message;
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return Descriptor(fd);
}

void hold(const std::string& reason, const Endpoint& endpoint, std::promise<Report>& report,
          std::future<void>& stop) {
  set_thread_name("orv-power");
  auto inhibitor = take_inhibitor(reason, endpoint);
  if (!inhibitor) {
    report.set_value(std::unexpected(kUnavailable + inhibitor.error()));
    return;
  }
  report.set_value({});
  // No value is ever set. Destroying the promise makes the future ready, which is what wakes this
  // thread.
  stop.wait();
  // The descriptor closes on return, which releases the inhibitor.
}

}  // namespace

Held::Held(std::promise<void> stop, std::thread thread) noexcept
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    // The old thread must be joined first, since assigning over a joinable std::thread terminates
    // the process.
    release();
    stop_ = std::move(other.stop_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Held::~Held() { release(); }

void Held::release() noexcept {
  // True for a moved-from guard, which has nothing to release.
  if (!thread_.joinable()) return;
  { auto dropped = std::move(stop_); }
  // The promise has to be gone by now, or the thread would wait forever and so would this join.
  thread_.join();
}

std::expected<Held, std::string> inhibit(std::string_view reason, const Endpoint& endpoint) {
  std::promise<Report> report;
  auto answer = report.get_future();
  std::promise<void> stop;
  std::thread thread;
  try {
    // The reason is made valid and copied on the calling thread, so the new thread does not depend
    // on the caller's text.
    thread = std::thread([why = valid_utf8(reason), endpoint, reply = std::move(report),
                          stopped = stop.get_future()]() mutable {
      try {
        hold(why, endpoint, reply, stopped);
      } catch (...) {
        // Ends the thread; an unanswered report reads as a failure below.
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected("Could not create the sleep prevention thread: " + e.code().message());
  }

  Report result = std::unexpected(std::string(kUnavailable) + "no answer from the thread");
  try {
    // Throws if the thread ended without reporting, because its promise is destroyed with the
    // closure; the failure set above then stands.
    result = answer.get();
  } catch (const std::future_error&) {
  }
  if (!result) {
    // After a failure the thread does not wait for the stop, so this ends soon. It is needed
    // because destroying a joinable thread terminates the process.
    thread.join();
    return std::unexpected(result.error());
  }
  return Held(std::move(stop), std::move(thread));
}

}  // namespace orv_power::logind
