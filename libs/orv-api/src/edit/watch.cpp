/*
 * Notices when the local copy of an edit session has been saved and hands the settled state to the
 * service. Folder events or a timer lead to a check; a copy that is still changing is checked
 * again, and a settled one is reported on a separate thread, so the strand is not held up. Timer,
 * descriptor and the three plain flags belong to the strand, while stopped_ and the reporter
 * thread are guarded by mu_. Pending handlers keep the watch alive, so stop must be called to end
 * it early.
 */
#include "edit/watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <thread>

namespace orv_api::edit {

namespace {
constexpr std::chrono::milliseconds kPoll{500};
}

class Watch : public std::enable_shared_from_this<Watch> {
 public:
  Watch(asio::io_context& io, std::weak_ptr<EditService> service, std::weak_ptr<Session> session)
      : strand_(asio::make_strand(io)), timer_(strand_), events_(strand_),
        service_(std::move(service)), session_(std::move(session)) {}
  // The reporter may itself drop the last reference, and a thread cannot join itself, so in that
  // case it is detached.
  ~Watch() {
    if (!reporter_.joinable()) return;
    if (reporter_.get_id() == std::this_thread::get_id()) {
      reporter_.detach();
    } else {
      reporter_.join();
    }
  }

  void start(const std::filesystem::path& folder) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0) {
      constexpr std::uint32_t mask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
      if (::inotify_add_watch(fd, folder.c_str(), mask) >= 0) {
        // From here the descriptor object owns fd and closes it; on failure the flag stays false
        // and the timer alone drives the checks.
        events_.assign(fd);
        watching_ = true;
      } else {
        ::close(fd);
      }
    }
    asio::post(strand_, [self = shared_from_this()] {
      if (self->watching_) self->wait_events();
      self->arm();
    });
  }

  void stop() {
    {
      // The flag is set before the cancellation is posted, so a handler already queued with no
      // error still sees it and returns.
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    asio::post(strand_, [self = shared_from_this()] {
      std::error_code ec;
      self->timer_.cancel();
      self->events_.close(ec);
    });
    // The thread is moved out under the lock and joined outside it; joining while holding mu_
    // would block the strand in stopped() for as long as the report takes.
    std::thread reporter;
    {
      std::lock_guard lock(mu_);
      reporter = std::move(reporter_);
    }
    if (!reporter.joinable()) return;
    if (reporter.get_id() == std::this_thread::get_id()) {
      reporter.detach();
    } else {
      reporter.join();
    }
  }

 private:
  bool stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }

  void wait_events() {
    events_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this()](const std::error_code& ec) {
                         if (ec || self->stopped()) return;
                         // Only the wake-up counts; the check looks at the copy itself.
                         char buffer[4096];
                         // The descriptor must be read empty, or it would stay readable and the
                         // next wait would complete at once. It is non-blocking, so the loop ends
                         // when no event is left.
                         while (::read(self->events_.native_handle(), buffer, sizeof buffer) > 0) {
                         }
                         // A timer already running covers this event, and the end of a report arms
                         // a new one, so a burst of events leads to one check.
                         if (!self->armed_ && !self->reporting_) self->arm();
                         self->wait_events();
                       });
  }

  void arm() {
    armed_ = true;
    timer_.expires_after(kPoll);
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec || self->stopped()) return;
      self->armed_ = false;
      self->tick();
    });
  }

  void tick() {
    auto session = session_.lock();
    if (!session) return;
    bool settling = false;
    auto saved = check_copy(*session, settling);
    if (!saved) {
      // Quiet: a watched folder wakes the next check itself.
      if (settling || !watching_) arm();
      return;
    }
    reporting_ = true;
    std::lock_guard lock(mu_);
    // Tested under the same lock that stores the thread: either stop finds the thread and waits
    // for it, or no thread is started.
    if (stopped_) return;
    if (reporter_.joinable()) reporter_.join();  // the previous report ended before reporting_ was cleared
    reporter_ = std::thread([self = shared_from_this(), session = std::move(session), saved = *saved] {
      if (auto service = self->service_.lock()) service->report_change(session, saved);
      // Goes back to the strand because the flags and the timer may only be touched there. The new
      // check catches saves made during the report.
      asio::post(self->strand_, [self] {
        self->reporting_ = false;
        if (!self->stopped()) self->arm();
      });
    });
  }

  asio::strand<asio::io_context::executor_type> strand_;
  // Touched only on the strand.
  asio::steady_timer timer_;
  asio::posix::stream_descriptor events_;
  bool watching_ = false;
  bool armed_ = false;
  bool reporting_ = false;

  const std::weak_ptr<EditService> service_;
  const std::weak_ptr<Session> session_;
  std::mutex mu_;  // stopped_ and reporter_
  bool stopped_ = false;
  std::thread reporter_;
};

std::shared_ptr<Watch> start_watch(Runtime& runtime, std::weak_ptr<EditService> service,
                                   std::weak_ptr<Session> session) {
  auto strong = session.lock();
  auto watch = std::make_shared<Watch>(runtime.io(), std::move(service), std::move(session));
  if (strong) watch->start(strong->folder);
  return watch;
}

void stop_watch(Watch& watch) { watch.stop(); }

// A save is reported once size and time are the same in two checks running. If the copy grows from
// 100 to 120 bytes, the first check records 120 and sets settling, and the next one, finding
// nothing changed, returns the state.
std::optional<Stat> check_copy(Session& session, bool& settling) {
  auto state = session.state.lock();
  auto now = local_stat(session.local_path);
  if (!now) return std::nullopt;
  if (now->size != state->last.size) {
    state->last = *now;
    settling = true;
    return std::nullopt;
  }
  const double before = state->last.mtime;
  state->last.mtime = now->mtime;
  if (!(before == now->mtime)) {
    settling = true;
    return std::nullopt;
  }
  // A copy equal to what was downloaded, uploaded or ignored is no news, and one equal to pending
  // was already reported.
  if (*now == state->downloaded) return std::nullopt;
  if (state->pending && *state->pending == *now) return std::nullopt;
  state->pending = *now;
  return now;
}

}  // namespace orv_api::edit
