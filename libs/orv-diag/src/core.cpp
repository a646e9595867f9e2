/*
 * Holds the state of one diagnostic log: which events pass, where finished lines go, and what is
 * recorded when the program crashes. Lines go through emit() to a sink that starts as a buffer in
 * memory, becomes the writer thread's queue once attach_dir() has opened the folder, or is
 * switched off by give_up(). Level changes go through apply(), and a detached timer thread takes
 * trace back to info. Separate mutexes guard separate parts of the state; attach_mutex_ is taken
 * before the others, and status() nests the level, folder and writer locks in that order.
 */
#include "orv_diag/core.hpp"

#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "fs_util.hpp"
#include "orv_diag/crash.hpp"
#include "orv_diag/line.hpp"
#include "orv_diag/redact.hpp"
#include "orv_diag/setup.hpp"
#include "panic_hook.hpp"
#include "unicode.hpp"

namespace orv_diag::core {

namespace {

std::int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

LevelFilter filter_of(Level level) {
  switch (level) {
    case Level::Info: return LevelFilter::Info;
    case Level::Debug: return LevelFilter::Debug;
    case Level::Trace: return LevelFilter::Trace;
  }
  return LevelFilter::Info;
}

bool is_cleanup_candidate(std::string_view name) {
  if (name.ends_with(".log") &&
      (name.starts_with("diag") || name.starts_with("updater") || name.starts_with("bridge"))) {
    return true;
  }
  return name.starts_with("crash-") && name.ends_with(".txt");
}

// Removes log files and crash reports older than the age limit, then all but
// the newest crash reports (their names start with their time stamp).
void clean_folder(const std::filesystem::path& folder) {
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return;
  const std::int64_t now = wall_ms();
  const std::int64_t max_age_ms = std::chrono::milliseconds(Diag::kMaxFileAge).count();
  std::vector<std::pair<std::string, std::string>> crash_reports;  // (UTF-8 name, raw name)
  while (const dirent* entry = ::readdir(d)) {
    const std::string raw = entry->d_name;
    // The lossy UTF-8 name serves for matching and sorting; paths are built from the raw bytes,
    // since the converted name might not exist on disk.
    const std::string name = unicode::lossy(raw);
    if (!is_cleanup_candidate(name)) continue;
    const std::filesystem::path path = folder / raw;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    // A file dated in the future has no usable age and passes this test; if it is a crash report,
    // it still counts towards the limit below.
    if (mtime <= now && now - mtime > max_age_ms) {
      (void)::unlink(path.c_str());
    } else if (name.starts_with("crash-")) {
      crash_reports.emplace_back(name, raw);
    }
  }
  ::closedir(d);
  if (crash_reports.size() <= Diag::kKeepCrashReports) return;
  std::sort(crash_reports.begin(), crash_reports.end());
  const std::size_t surplus = crash_reports.size() - Diag::kKeepCrashReports;
  for (std::size_t i = 0; i < surplus; ++i) (void)::unlink((folder / crash_reports[i].second).c_str());
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "info";
}

std::string_view level_debug_name(Level level) {
  switch (level) {
    case Level::Info: return "Info";
    case Level::Debug: return "Debug";
    case Level::Trace: return "Trace";
  }
  return "Info";
}

std::optional<Level> level_from_name(std::string_view name) {
  if (name == "info") return Level::Info;
  if (name == "debug") return Level::Debug;
  if (name == "trace") return Level::Trace;
  return std::nullopt;
}

orv_core::Json Status::to_json() const {
  orv_core::Json out = orv_core::Json::object();
  out["dir"] = dir ? orv_core::Json(*dir) : orv_core::Json(nullptr);
  out["level"] = level_name(level);
  out["traceUntil"] = trace_until ? orv_core::Json(*trace_until) : orv_core::Json(nullptr);
  out["envOverride"] = env_override;
  out["dropped"] = dropped;
  return out;
}

std::shared_ptr<Diag> Diag::create(Options options) {
  auto diag = std::make_shared<Diag>(Private{}, std::move(options));
  if (diag->env_filter_) {
    const EnvFilter parsed = parse_env_filter(*diag->env_filter_);
    auto cfg = std::make_shared<const FilterCfg>(parsed.cfg);
    {
      std::lock_guard lock(diag->level_mutex_);
      diag->apply(diag->level_state_, cfg);
    }
    // emit_own() does not ask the filter, so these lines appear even when the variable asks for
    // less than info. They wait in the early buffer until a folder is attached.
    diag->emit_own(EventLevel::Info, "VARNHELM_LOG=" + *diag->env_filter_);
    for (const auto& piece : parsed.ignored) {
      diag->emit_own(EventLevel::Warn, "VARNHELM_LOG: ignored " + quoted_debug(piece));
    }
  }
  return diag;
}

Diag::Diag(Private, Options options)
    : run_id_(fmt::format("{}-{}", ::getpid(), wall_ms())),
      env_filter_(std::move(options.env_filter)),
      trace_limit_(options.trace_limit),
      sink_(EarlyBuffer{}),
      helper_(std::move(options.helper)),
      queue_capacity_(options.queue_capacity),
      max_file_bytes_(options.max_file_bytes),
      keep_files_(options.keep_files),
      echo_stderr_(options.echo_stderr) {
  auto first = std::make_shared<const FilterCfg>(with_caps(LevelFilter::Info));
  level_state_.current = first;
  filter_ = first;
  max_verbosity_.store(first->max_verbosity());
}

// The caller holds level_mutex_, which guards `state`. enabled() does not take that lock, so
// during a change it may judge an event by the new maximum and the old filter.
void Diag::apply(LevelState& state, std::shared_ptr<const FilterCfg> cfg) {
  max_verbosity_.store(cfg->max_verbosity(), std::memory_order_relaxed);
  {
    std::unique_lock lock(filter_mutex_);
    filter_ = cfg;
  }
  state.current = std::move(cfg);
}

// Decides in two steps. The atomic maximum turns events away without a lock: with info as the
// maximum, a debug event ends here. Otherwise the filter is copied as a shared_ptr under a shared
// lock, so a change by apply() cannot free it while the target is looked up.
bool Diag::enabled(EventLevel level, std::string_view target) const noexcept {
  if (max_verbosity_.load(std::memory_order_relaxed) < rank(level)) return false;
  std::shared_ptr<const FilterCfg> cfg;
  {
    std::shared_lock lock(filter_mutex_);
    cfg = filter_;
  }
  try {
    return passes(cfg->level_for(target), level);
  } catch (...) {
    return false;  // out of memory for the short target
  }
}

void Diag::on_event(EventLevel level, std::string_view target, std::string_view message,
                    std::span<const Field> fields) {
  Fields recorded;
  recorded.record_str("message", message);
  for (const auto& field : fields) recorded.record(field);
  const std::string* msg = recorded.message();
  emit_line(format_line(local_now(), level, target, msg ? std::string_view(*msg) : std::string_view(),
                        recorded.fields()));
}

void Diag::emit_own(EventLevel level, std::string_view message) {
  emit_line(format_line(local_now(), level, "diag", message, {}));
}

void Diag::emit_line(std::string line) { emit(std::move(line), false); }

// Echoes the line, if asked to, and then passes it to the current sink. The echo does not depend
// on the sink, so it also shows lines that a full buffer refuses or that are discarded after
// give_up(). `keep_when_full` lifts the limit of the early buffer alone; the writer's queue can
// still refuse the line.
void Diag::emit(std::string line, bool keep_when_full) {
  if (echo_stderr_) {
    static char newline = '\n';
    iovec parts[2] = {{line.data(), line.size()}, {&newline, 1}};
    (void)::writev(STDERR_FILENO, parts, 2);
  }
  std::lock_guard lock(sink_mutex_);
  if (auto* early = std::get_if<EarlyBuffer>(&sink_)) {
    if (early->lines.size() >= kEarlyBufferLines && !keep_when_full) {
      ++early->dropped;
      dropped_.fetch_add(1, std::memory_order_relaxed);
    } else {
      early->lines.push_back(std::move(line));
    }
  } else if (auto* writer = std::get_if<std::shared_ptr<Writer>>(&sink_)) {
    (void)(*writer)->send_line(std::move(line));
  }
}

// The environment's filter wins: while it is set, this changes nothing and returns the current
// status. Trace also gets a deadline. With a limit of 600000 ms, a second request 200000 ms after
// the first moves the end to 800000 ms after the first, and the timer thread already running picks
// that up.
Status Diag::set_level(Level level) {
  if (env_filter_) return status();
  {
    std::lock_guard lock(level_mutex_);
    apply(level_state_, std::make_shared<const FilterCfg>(with_caps(filter_of(level))));
    if (level == Level::Trace) {
      level_state_.trace_until = wall_ms() + trace_limit_.count();
      level_state_.trace_active = true;
      if (!level_state_.timer_running) {
        level_state_.timer_running = true;
        try {
          std::thread timer(&Diag::trace_timer, weak_from_this());
          pthread_setname_np(timer.native_handle(), "diag-trace-time");  // the kernel keeps 15 bytes
          timer.detach();
        } catch (const std::system_error&) {
          level_state_.timer_running = false;  // trace then lasts until the next change
        }
      }
    } else {
      level_state_.trace_active = false;
    }
    timer_wake_.notify_all();
  }
  emit_own(EventLevel::Info, fmt::format("log level set to {}", level_debug_name(level)));
  return status();
}

void Diag::trace_timer(std::weak_ptr<Diag> weak) {
  for (;;) {
    // `self` keeps the log alive through the wait below. It is declared before `lock`, so the
    // mutex is released before this reference can be the last one to go.
    const std::shared_ptr<Diag> self = weak.lock();
    if (!self) return;
    std::unique_lock lock(self->level_mutex_);
    LevelState& state = self->level_state_;
    if (!state.trace_active) {
      // Cleared under the same lock that set_level() holds when it checks the flag, so a later
      // trace request starts a new thread instead of relying on this one.
      state.timer_running = false;
      return;
    }
    const std::int64_t now = wall_ms();
    if (now >= state.trace_until) {
      self->apply(state, std::make_shared<const FilterCfg>(with_caps(LevelFilter::Info)));
      state.trace_active = false;
      state.timer_running = false;
      lock.unlock();
      self->emit_own(EventLevel::Info, "trace level ended after the time limit, back to info");
      return;
    }
    // A wake-up may come early or after the system clock was changed, so the loop compares the
    // time again rather than relying on the wait.
    self->timer_wake_.wait_for(lock, std::chrono::milliseconds(state.trace_until - now));
  }
}

Status Diag::status() const {
  Status out;
  std::lock_guard level_lock(level_mutex_);
  std::lock_guard dir_lock(dir_mutex_);
  std::uint64_t writer_dropped = 0;
  {
    std::lock_guard writer_lock(writer_mutex_);
    if (writer_) writer_dropped = writer_->dropped();
  }
  if (dir_) out.dir = unicode::lossy(dir_->native());
  switch (level_state_.current->default_level) {
    case LevelFilter::Trace: out.level = Level::Trace; break;
    case LevelFilter::Debug: out.level = Level::Debug; break;
    default: out.level = Level::Info;
  }
  // Trace that comes from the environment has no end time, since trace_active is set by
  // set_level() alone.
  if (out.level == Level::Trace && level_state_.trace_active) out.trace_until = level_state_.trace_until;
  out.env_override = env_filter_.has_value();
  out.dropped = dropped_.load(std::memory_order_relaxed) + writer_dropped;
  return out;
}

std::optional<std::filesystem::path> Diag::dir() const {
  std::lock_guard lock(dir_mutex_);
  return dir_;
}

std::optional<std::string> Diag::helper() const {
  std::lock_guard lock(helper_mutex_);
  return helper_;
}

void Diag::set_helper(std::string name) {
  // Holding attach_mutex_ keeps the name fixed while attach_dir() works with it. Once a writer
  // exists its file already bears a name, so a later call is ignored.
  std::lock_guard attach(attach_mutex_);
  {
    std::lock_guard lock(writer_mutex_);
    if (writer_) return;
  }
  {
    std::lock_guard lock(helper_mutex_);
    helper_ = std::move(name);
  }
  detail::crash_context_changed(*this);
}

// Opens the file and starts the writer before the sink is touched, so after a failure lines keep
// going where they went and another folder can be tried. A call after a successful one returns at
// once and keeps the first folder.
std::expected<void, std::error_code> Diag::attach_dir(const std::filesystem::path& folder) {
  std::lock_guard attach(attach_mutex_);
  {
    std::lock_guard lock(writer_mutex_);
    if (writer_) return {};
  }
  if (auto ec = make_private_dirs(folder)) return std::unexpected(ec);
  clean_folder(folder);
  const std::optional<std::string> helper_name = helper();
  // A marker with another run's id means that run crashed. Helpers write no marker in
  // record_panic() and do not look for one here.
  if (!helper_name) previous_run_crashed_.store(marker_is_foreign(folder));
  const std::string stem = helper_name.value_or("diag");
  if (auto ec = make_private_dirs(folder)) return std::unexpected(ec);
  RotatingFile file(folder, stem, max_file_bytes_, std::max<std::size_t>(keep_files_, 2));
  if (auto opened = file.reopen(); !opened) return std::unexpected(opened.error());
  auto started = Writer::start(std::move(file), queue_capacity_);
  if (!started) return std::unexpected(started.error());
  const std::shared_ptr<Writer> writer = *started;
  {
    std::lock_guard lock(writer_mutex_);
    writer_ = writer;
  }
  {
    std::lock_guard lock(dir_mutex_);
    dir_ = folder;
  }
  // The lock is held until the buffered lines are queued, so lines from other threads land behind
  // them. After give_up() there is no buffer to move and logging starts again.
  std::unique_lock lock(sink_mutex_);
  Sink old = std::exchange(sink_, Sink(writer));
  if (auto* early = std::get_if<EarlyBuffer>(&old)) {
    for (auto& line : early->lines) (void)writer->send_line(std::move(line));
    if (early->dropped > 0) (void)writer->send_line(drop_note(early->dropped, "early buffer full"));
  }
  lock.unlock();
  detail::crash_context_changed(*this);
  return {};
}

void Diag::flush(std::chrono::milliseconds limit) {
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(writer_mutex_);
    writer = writer_;
  }
  if (writer) writer->flush(limit);
}

void Diag::give_up() {
  std::unique_lock lock(sink_mutex_);
  Sink old = std::exchange(sink_, Sink(Off{}));
  lock.unlock();  // what the old state held goes outside the lock
}

std::filesystem::path Diag::crash_dir() const { return dir().value_or(temp_fallback_dir()); }

// Writes the report, then the marker that names it, then the log line, and waits briefly for the
// disk. The marker is written only for the main program and only when a report file exists. If the
// folder cannot be used, `file` stays empty and the log line is emitted all the same.
void Diag::record_panic(std::string_view thread, std::string_view location, std::string_view message,
                        std::string_view backtrace) {
  try {
    const LocalTime now = local_now();
    const std::string redacted = redact::secrets(message);
    const std::filesystem::path folder = crash_dir();
    (void)make_private_dirs(folder);
    // The fallback may sit in a shared temporary folder: only our own will do.
    struct stat st {};
    const bool usable = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    const std::optional<std::string> helper_name = helper();
    std::string file;
    if (usable) {
      const crash::Report report{now,
                                 std::string(program_version()),
                                 orv_diag::build(),
                                 helper_name,
                                 std::string(thread),
                                 std::string(location),
                                 redacted,
                                 std::string(backtrace)};
      file = crash::write_report(folder, crash::base_name(now, helper_name),
                                 redact::secrets(crash::report_text(report)));
      if (!helper_name && !file.empty()) crash::write_marker(folder, run_id_, file);
    }
    Fields fields;
    fields.record_str("crash_file", file);
    emit(format_line(now, EventLevel::Error, "panic",
                     fmt::format("thread '{}' panicked at {}: {}", thread, location, redacted),
                     fields.fields()),
         true);
  } catch (...) {
    // Recording a panic never adds a failure of its own.
  }
  flush(std::chrono::milliseconds(500));
}

// Run ids combine the process id and the start time, as in "4242-1700000000000", so a reused
// process id does not match an old marker. No marker gives false.
bool Diag::marker_is_foreign(const std::filesystem::path& folder) const {
  const std::optional<std::string> id = crash::marker_run_id(folder);
  return id && *id != run_id_;
}

// A marker written by this run itself is kept, so that the next run can report it. If the removal
// fails, the error is dropped and the next run finds the old marker again.
void Diag::ack_previous_crash() {
  previous_run_crashed_.store(false);
  const std::filesystem::path folder = crash_dir();
  if (marker_is_foreign(folder)) {
    std::error_code ec;
    std::filesystem::remove(folder / std::string(crash::kMarkerFile), ec);
  }
}

}  // namespace orv_diag::core
