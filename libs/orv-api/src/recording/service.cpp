/*
 * Records terminal sessions, writes plain text logs and answers the "logs:" channels about
 * recordings. Recordings are handled by manager_, while text logs are separate taps that the
 * service tracks through weak pointers so it can close them at shutdown. Most entry points first
 * copy the current settings into the manager, so a changed folder or retention applies without a
 * restart. Write errors from both kinds of log go through one shared notifier to the
 * "logs:writeError" event. A background thread prunes old recordings and must be joined before the
 * service goes away.
 */
#include "orv_api/recording/service.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "orv_api/core.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/envvar.hpp"
#include "orv_core/utf8.hpp"
#include "orv_diag/build_id.hpp"
#include "orv_diag/sysinfo.hpp"
#include "orv_i18n/message.hpp"
#include "orv_log/logger.hpp"
#include "orv_log/query.hpp"
#include "orv_rec/search.hpp"
#include "orv_rec/textlog.hpp"

namespace orv_api::recording {

namespace {

using orv_core::Json;
using orv_rec::IoError;
using orv_rec::write_errors::WriteSource;
using orv_rec::write_errors::write_error_reason;

constexpr std::int64_t kNoticeIntervalMs = 60000;
constexpr std::size_t kListLimit = 1000;
constexpr std::chrono::hours kPrunePeriod{24};

// "yyyy-mm-dd" by shape only: ten bytes with "-" at the 5th and 8th.
std::optional<std::string> date_bound(const Json& query, const char* key) {
  if (!query.is_object()) return std::nullopt;
  auto it = query.find(key);
  if (it == query.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  // Any other shape counts as no bound and is not an error. The remaining characters are not
  // checked, so "abcd-ef-gh" passes.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  return text;
}

std::string text_arg(const Args& args, std::size_t i) {
  const Json& value = args.at(i);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The last part of a serial port's name: "/dev/ttyUSB0" and "\\.\COM3" give
// "ttyUSB0" and "COM3".
std::string port_leaf(const Json& server) {
  if (!server.is_object()) return {};
  auto serial = server.find("serial");
  if (serial == server.end() || !serial->is_object()) return {};
  auto port = serial->find("port");
  if (port == serial->end() || !port->is_string()) return {};
  const auto& text = port->get_ref<const std::string&>();
  // Both separators are searched for. A name without one, such as "COM3", is returned whole.
  const auto cut = text.find_last_of("/\\");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

ApiError io_failure(int err) {
  return ApiError::failed(orv_i18n::param_text(std::error_code(err, std::system_category())));
}

// Creates the folder and each missing parent owner-only (recordings may hold
// typed text); levels that exist keep their mode. 0 or the errno.
int make_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path level;
  for (const auto& part : dir) {
    level /= part;
    // For "/a/b" the levels are "/", "/a" and "/a/b". EEXIST is also what mkdir gives when a plain
    // file has that name, which is why the last level is checked with stat afterwards.
    if (::mkdir(level.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return errno;
  }
  struct stat info{};
  if (::stat(dir.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

// The first variable that is set, not empty and valid UTF-8 wins, in the order shown. With none of
// them the result is an empty string.
std::string os_user_name() {
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    auto value = orv_core::envvar::process_env(name);
    if (value && !value->empty() && orv_core::utf8::is_valid(*value)) return *value;
  }
  return {};
}

// One pass at start, then one a day or when woken; the pass runs on this
// thread so that a slow folder never holds a runtime worker.
struct RecordingService::Pruner {
  // Guards wake and stop, the two flags the thread's wait condition reads.
  std::mutex mu;
  std::condition_variable cv;
  bool wake = false;
  bool stop = false;
  std::thread thread;

  // The flag is set under the mutex so that the thread cannot miss it between testing the
  // condition and going to sleep. Several requests made before the next pass lead to just one
  // pass.
  void request() {
    {
      std::lock_guard lock(mu);
      wake = true;
    }
    cv.notify_all();
  }
  // Waits for a running pass to end, so it must not be called on the pruning thread itself. The
  // callers first take the Pruner out of pruner_ and release pruner_mu_, which keeps a long join
  // from blocking others.
  void finish() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
  }
};

// The options for manager_ are built from core_ and notifier_, so both members must be declared
// before manager_ in the class. The final sync_settings gives the manager its configuration before
// first use.
RecordingService::RecordingService(std::shared_ptr<Core> core, ServiceOptions options)
    : core_(std::move(core)),
      options_(std::move(options)),
      notifier_(std::make_shared<WriteErrorNotifier>(
          [sink = core_->sink](const orv_rec::write_errors::LogWriteError& notice) {
            sink->emit("logs:writeError", {notice.to_json()});
          },
          kNoticeIntervalMs)),
      manager_([&] {
        orv_rec::recorder::RecorderOptions opts;
        opts.os_user = os_user_name();
        opts.host_name = orv_diag::sysinfo::host_name();
        opts.app_version = std::string(orv_diag::program_version());
        opts.flush_every = std::chrono::seconds(1);
        // A callback and not a fixed path, so the logs folder is looked up in the settings each
        // time it is asked for.
        opts.default_dir = [core = core_] { return logs_base_of(*core) / "sessions"; };
        opts.audit = core_->audit;
        // Held weakly, so the callback does not keep the notifier alive; once it is gone, errors
        // are dropped.
        opts.on_write_error = [notifier = std::weak_ptr<WriteErrorNotifier>(notifier_)](
                                  const std::filesystem::path& dir, const IoError& error, bool cut) {
          if (auto n = notifier.lock()) {
            std::string reason = write_error_reason(error);
            if (cut) reason = orv_i18n::Msg("be.rec.cutAtLastEvent").arg("reason", reason).render();
            n->notify_reason(WriteSource::Recording, orv_i18n::param_text(dir), reason);
          }
        };
        // 256 MiB, that is 256 * 1024 * 1024 bytes.
        opts.max_bytes = 268435456;
        return opts;
      }()) {
  sync_settings();
}

// The thread uses this object through a raw pointer, so it has to be joined before any member is
// destroyed. After shutdown pruner_ is already empty and nothing is left to join.
RecordingService::~RecordingService() {
  std::unique_ptr<Pruner> pruner;
  {
    std::lock_guard lock(pruner_mu_);
    pruner = std::move(pruner_);
  }
  if (pruner) pruner->finish();
}

// Takes the Core as a parameter so that the default_dir callback can use it without holding a
// service. Unreadable settings and an empty folder setting both fall back to "logs" in the data
// folder.
std::filesystem::path RecordingService::logs_base_of(const Core& core) {
  if (auto loaded = core.settings.load(); loaded && !loaded->logging.dir.empty()) {
    return loaded->logging.dir;
  }
  return core.data_dir / "logs";
}

std::filesystem::path RecordingService::logs_base() const { return logs_base_of(*core_); }

// If the settings cannot be loaded, the manager keeps its previous configuration. The last value
// tells it whether the include-input setting is locked; without a locked_keys callback nothing is.
void RecordingService::sync_settings() {
  auto loaded = core_->settings.load();
  if (!loaded) return;
  const std::set<std::string> locked = options_.locked_keys ? options_.locked_keys() : std::set<std::string>{};
  const auto& rec = loaded->recording;
  manager_.configure({rec.dir, rec.retention_days, rec.default_on, rec.include_input,
                      locked.contains("recording.includeInput")});
}

// ---- Lifecycle -------------------------------------------------------------------

void RecordingService::start_pruning() {
  auto pruner = std::make_unique<Pruner>();
  // Refers to the heap object itself, so it stays valid when the unique_ptr is moved into pruner_
  // below.
  Pruner& p = *pruner;
  p.thread = std::thread([this, &p] {
    pthread_setname_np(pthread_self(), "orv-rec-prune");
    std::unique_lock lock(p.mu);
    while (!p.stop) {
      // Cleared before the pass, not after it. A request that arrives while the pass runs stays
      // set, and wait_for then returns at once for another pass.
      p.wake = false;
      // Released for the pass so that request() and finish() can set their flags without waiting
      // for a slow folder.
      lock.unlock();
      sync_settings();
      manager_.prune();
      lock.lock();
      p.cv.wait_for(lock, kPrunePeriod, [&] { return p.stop || p.wake; });
    }
  });
  std::unique_ptr<Pruner> previous;
  {
    std::lock_guard lock(pruner_mu_);
    // A second call replaces the first thread. The old one is stopped after the lock is released,
    // so both may run for a moment.
    previous = std::exchange(pruner_, std::move(pruner));
  }
  if (previous) previous->finish();
}

void RecordingService::on_settings_saved() {
  sync_settings();
  // Held during the request so that no other thread can take the Pruner out and destroy it
  // meanwhile. Before start_pruning there is none, and only the settings are synced.
  std::lock_guard lock(pruner_mu_);
  if (pruner_) pruner_->request();
}

// Everything is closed first and flushed afterwards, with one deadline shared by all flushes. Time
// spent on the recordings is no longer available to the text logs.
void RecordingService::shutdown() {
  const auto deadline = std::chrono::steady_clock::now() + kExitBudget;
  manager_.close_all("app quit");
  std::vector<std::shared_ptr<orv_rec::textlog::TextLog>> logs;
  {
    std::lock_guard lock(text_logs_mu_);
    for (auto& weak : text_logs_) {
      // Strong references keep each log alive through the flush below. They are collected first so
      // that closing happens without text_logs_mu_ held.
      if (auto log = weak.lock()) logs.push_back(std::move(log));
    }
    text_logs_.clear();
  }
  for (auto& log : logs) log->close("app quit");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // The difference is negative once closing has used up the budget, so it is raised to zero.
  manager_.flush(std::max(left, std::chrono::milliseconds(0)));
  for (auto& log : logs) log->flush(deadline);
  std::unique_ptr<Pruner> pruner;
  {
    std::lock_guard lock(pruner_mu_);
    pruner = std::move(pruner_);
  }
  if (pruner) pruner->finish();
}

// ---- Per session -----------------------------------------------------------------

std::shared_ptr<SessionTap> RecordingService::start(std::string_view session_id, const Json& server_entry,
                                                    const std::optional<UserRef>& user, std::uint32_t cols,
                                                    std::uint32_t rows) {
  sync_settings();
  return manager_.start(session_id, server_entry, user, cols, rows);
}

// Returns null both when the text log is switched off and when it cannot be opened. In the second
// case the user is told through the notifier, and the session can go on without the log.
std::shared_ptr<SessionTap> RecordingService::start_text_log(
    const Json& server_entry, const std::optional<UserRef>& user,
    const orv_store::terminal::TerminalSettings& terminal) {
  if (!terminal.text_log) return nullptr;
  // A serial connection has no host, so the port takes its place: "/dev/ttyUSB0" gives "ttyUSB0",
  // which also becomes the name of an unnamed entry.
  const std::string host = string_member(server_entry, "protocol") == "serial"
                               ? port_leaf(server_entry)
                               : string_member(server_entry, "host");
  std::string name = string_member(server_entry, "name");
  if (name.empty()) name = host;
  std::string username = user && !user->username.empty() ? user->username
                                                         : string_member(server_entry, "username");
  // A folder setting made up of blanks trims to nothing and selects "text" below the logs folder.
  const std::string_view dir = orv_core::ascii::trim(terminal.text_log_dir);
  orv_rec::textlog::TextLogOptions options{
      dir.empty() ? logs_base() / "text" : std::filesystem::path(std::string(dir)),
      terminal.text_log_pattern, std::move(name), host, std::move(username),
      terminal.text_log_timestamps};

  auto on_error = [notifier = std::weak_ptr<WriteErrorNotifier>(notifier_)](
                      const std::filesystem::path& path, const IoError& error) {
    auto n = notifier.lock();
    if (!n) return;
    // Reports the folder and not the file, so errors from different logs in one folder carry the
    // same location.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : path;
    n->notify_reason(WriteSource::Recording, orv_i18n::param_text(folder), write_error_reason(error));
  };
  auto started = orv_rec::textlog::TextLog::start(std::move(options), std::move(on_error));
  if (!started) {
    notifier_->notify_reason(WriteSource::Recording, orv_i18n::param_text(started.error().path),
                             write_error_reason(started.error().error));
    return nullptr;
  }
  {
    std::lock_guard lock(text_logs_mu_);
    // Entries of finished sessions are dropped on each start, which keeps the list from growing as
    // long as the program runs.
    std::erase_if(text_logs_, [](const auto& weak) { return weak.expired(); });
    text_logs_.push_back(*started);
  }
  return std::move(*started);
}

// Starts both taps and joins them into one. The text log may be null here, and combine receives it
// as it is.
std::shared_ptr<SessionTap> RecordingService::start_session(
    std::string_view session_id, const Json& server_entry, const std::optional<UserRef>& user,
    const orv_store::terminal::TerminalSettings& terminal, std::uint32_t cols, std::uint32_t rows) {
  auto recording = start(session_id, server_entry, user, cols, rows);
  auto text_log = start_text_log(server_entry, user, terminal);
  return orv_rec::textlog::MultiTap::combine({std::move(recording), std::move(text_log)});
}

// ---- Channels --------------------------------------------------------------------

std::optional<Reply> RecordingService::call(std::string_view channel, const Args& args) {
  if (channel == "logs:recordings") return list(args.at(0));
  if (channel == "logs:readRecording") {
    sync_settings();
    auto text = manager_.read(text_arg(args, 0), orv_rec::recorder::kReadDefaultMax);
    if (!text) return std::unexpected(ApiError::failed(std::move(text.error())));
    return Json(std::move(*text));
  }
  if (channel == "logs:searchRecording") return search(text_arg(args, 0), text_arg(args, 1));
  if (channel == "logs:isRecording") {
    const Json& id = args.at(0);
    // An id that is not a string answers false; the type test comes first because get_ref requires
    // a string.
    return Json(id.is_string() && manager_.is_recording(id.get_ref<const std::string&>()));
  }
  return std::nullopt;
}

Reply RecordingService::list(const Json& query) {
  sync_settings();
  auto listed = manager_.list_range(kListLimit, date_bound(query, "from"), date_bound(query, "to"));
  const auto dates = orv_rec::recorder::dates_without_conn_id(listed);
  if (!dates.empty() && options_.audit_log) {
    // One log query covers the span from the earliest to the latest date that lacks an id.
    // Recordings from the 3rd, 5th and 9th lead to a single search from the 3rd to the 9th.
    const auto [first, last] = std::minmax_element(dates.begin(), dates.end());
    // Flushed before the log folder is read, so that entries written a moment ago can be found.
    options_.audit_log->flush();
    const auto ids = orv_log::query::recording_conn_ids(options_.audit_log->dir(), *first, *last);
    for (auto& info : listed) {
      if (info.conn_id) continue;
      // Recordings without a match are still listed, just without a connection id.
      if (auto it = ids.find(info.file); it != ids.end()) info.conn_id = it->second;
    }
  }
  return to_json(listed);
}

Reply RecordingService::search(const std::string& file, const std::string& query) {
  sync_settings();
  auto path = manager_.resolve(file);
  if (!path) return std::unexpected(ApiError::failed(std::move(path.error())));
  // A search that runs too long answers what it found so far, marked cancelled.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The timer shares ownership of the flag, so it can fire after this method has returned and
  // still write to valid memory.
  core_->runtime->after(options_.search_limit, [cancel] { cancel->store(true); });
  auto hit = orv_rec::search::search_recording(*path, query, cancel);
  cancel->store(true);
  if (!hit) return std::unexpected(ApiError::failed(std::move(hit.error())));
  return hit->to_json();
}

// ---- For the native shell ----------------------------------------------------------

std::expected<std::filesystem::path, ApiError> RecordingService::reveal_target(std::string_view file) {
  sync_settings();
  auto path = manager_.resolve(file);
  if (!path) return std::unexpected(ApiError::failed(std::move(path.error())));
  struct stat info{};
  // Turns a file that is missing or cannot be examined into an error with the system's own text.
  if (::stat(path->c_str(), &info) != 0) return std::unexpected(io_failure(errno));
  return std::move(*path);
}

// Creates the folder if needed, so it can be opened before the first recording exists. Only the
// path is returned; the caller does the opening.
std::expected<std::filesystem::path, ApiError> RecordingService::open_dir() {
  sync_settings();
  std::filesystem::path folder = manager_.dir();
  if (int err = make_private_dirs(folder)) return std::unexpected(io_failure(err));
  return folder;
}

}  // namespace orv_api::recording
