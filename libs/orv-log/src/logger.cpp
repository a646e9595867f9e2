#include "orv_log/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <variant>
#include <vector>

#include "orv_core/jsjson.hpp"
#include "orv_i18n/message.hpp"
#include "orv_log/anchors.hpp"
#include "orv_log/dayfile.hpp"
#include "orv_log/retention.hpp"
#include "lines.hpp"
#include "record.hpp"
#include "scrub.hpp"

namespace orv_log::logger {
namespace {

using orv_core::Json;
using orv_core::audit::AuditFields;
using orv_core::audit::AuditListener;
using orv_core::audit::Level;

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes `text` to `fd`; returns how many bytes were written, all of them
// unless it failed (errno set).
std::size_t write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Whether the file's last line is a whole record, read from the file's end:
// a crash leaves a cut line there. A last line longer than what is read is
// taken for whole. Nothing when the file can't be read.
std::optional<bool> ends_whole(const std::filesystem::path& path) {
  constexpr off_t kTail = 64 * 1024;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::string tail;
  bool read_all = false;
  if (::fstat(fd, &st) == 0) {
    const off_t from = st.st_size > kTail ? st.st_size - kTail : 0;
    tail.resize(static_cast<std::size_t>(st.st_size - from));
    const ssize_t n = ::pread(fd, tail.data(), tail.size(), from);
    read_all = n == static_cast<ssize_t>(tail.size());
    if (!read_all) tail.clear();
    else if (from > 0 && tail.find('\n') == tail.size() - 1) tail.clear();  // one long line: whole
  }
  ::close(fd);
  if (!read_all) return std::nullopt;
  if (tail.empty()) return true;
  if (!tail.ends_with('\n')) return false;
  tail.pop_back();
  const std::size_t start = tail.rfind('\n');
  std::string_view last(tail);
  if (start != std::string::npos) last.remove_prefix(start + 1);
  if (last.ends_with('\r')) last.remove_suffix(1);
  return record::read(last).has_value();
}

// Appends, as a JSON string, text that never needs escaping: time stamps,
// fixed words and hex chain values.
void write_plain(std::string& out, std::string_view text) {
  out.push_back('"');
  out += text;
  out.push_back('"');
}

struct EventJob {
  Level level;
  std::string name;
  AuditFields fields;
  Clock::time_point at;
};
struct ConfigureJob {
  LogConfig config;
  std::filesystem::path dir;  // the folder in force from this job on
};
struct CheckpointJob {
  Clock::time_point at;
};
struct FlushJob {
  std::promise<void>* done;
};
struct StopJob {};
using Job = std::variant<EventJob, ConfigureJob, CheckpointJob, FlushJob, StopJob>;

// Which chain seals the next line.
struct Sealing {
  chain::Mode mode = chain::Mode::None;
  std::string kid;
  secret::WipedBytes key;
};

bool same_sealing(const Sealing& a, const Sealing& b) { return a.mode == b.mode && a.kid == b.kid; }

// Events that were not written, not yet told in a "log.dropped" record.
struct Loss {
  std::size_t count = 0;
  Clock::time_point first{};
  Clock::time_point last{};
  std::string error;  // of the last failed write, when writing failed

  void add(Clock::time_point at) {
    if (count == 0 || at < first) first = at;
    if (count == 0 || at > last) last = at;
    ++count;
  }
  void merge(const Loss& other) {
    if (other.count == 0) return;
    if (count == 0 || other.first < first) first = other.first;
    if (count == 0 || other.last > last) last = other.last;
    count += other.count;
    if (error.empty()) error = other.error;
  }
};

// A last line found cut when a day file is opened: it stays in the file,
// closed off, and a "log.repair" record names it so that the chain goes on.
struct Cut {
  std::size_t line = 0;
  std::size_t bytes = 0;
  std::string sha256;
};

}  // namespace

LogConfig LogConfig::from_section(const Json& s) {
  LogConfig c;
  if (!s.is_object()) return c;
  auto boolean = [&](const char* k, bool& out) {
    if (auto it = s.find(k); it != s.end() && it->is_boolean()) out = it->get<bool>();
  };
  auto number = [&](const char* k, std::uint32_t& out) {
    if (auto it = s.find(k); it != s.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
                             it->get<std::int64_t>() <= UINT32_MAX) {
      out = static_cast<std::uint32_t>(it->get<std::int64_t>());
    }
  };
  auto text = [&](const char* k) -> std::optional<std::string> {
    if (auto it = s.find(k); it != s.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
  };
  boolean("enabled", c.enabled);
  c.detailed = text("level") == "detailed";
  number("retentionDays", c.retention_days);
  if (auto d = text("dir")) c.dir = *d;
  boolean("hashChain", c.hash_chain);
  c.chain_mode = text("chainMode") == "sha256" ? chain::Mode::Sha256 : chain::Mode::Hmac;
  number("anchorEvery", c.anchor_every);
  if (auto d = text("anchorDir")) c.anchor_dir = *d;
  return c;
}

std::filesystem::path Shared::dir() const {
  std::lock_guard lock(mutex_);
  return configured_.empty() ? default_dir_ : configured_;
}

void Shared::set_dir(std::filesystem::path configured) {
  std::lock_guard lock(mutex_);
  configured_ = std::move(configured);
}

struct AuditLogger::Impl {
  Impl(std::shared_ptr<Shared> shared_state, std::string user_name, std::optional<std::string> host_name,
       std::shared_ptr<key::KeySource> key_source, LoggerOptions opts)
      : shared(std::move(shared_state)),
        user(std::move(user_name)),
        host(std::move(host_name)),
        keys(std::move(key_source)),
        options(std::move(opts)),
        dir(shared->dir()) {
    if (!options.clock) options.clock = [] { return Clock::now(); };
    thread = std::thread([this] { run(); });
  }

  // --- caller side -------------------------------------------------------

  // The writer sleeps only on an empty queue, so only the job that makes the
  // queue non-empty needs to wake it. Called with `queue_mutex` held.
  bool enqueue(Job&& job) {
    queue.push_back(std::move(job));
    return queue.size() == 1;
  }

  void push(Job job) {
    bool wake = false;
    {
      std::lock_guard lock(queue_mutex);
      wake = enqueue(std::move(job));
    }
    if (wake) queue_cv.notify_one();
  }

  void log(Level level, std::string_view name, AuditFields fields) {
    if (!enabled.load(std::memory_order_relaxed)) return;
    if (level == Level::Debug && !detailed.load(std::memory_order_relaxed)) return;
    std::array<Job, kSpentPerCall> spent_here;  // declared first: freed after the lock is released
    bool wake = false;
    {
      std::lock_guard lock(queue_mutex);
      if (stopped) return;
      // The batch the writer holds counts against the bound too.
      if (queue.size() + taken >= options.queue_limit) {
        dropped.add(options.clock());
        return;
      }
      wake = enqueue(EventJob{level, std::string(name), std::move(fields), options.clock()});
      take_spent(spent_here);
    }
    if (wake) queue_cv.notify_one();
  }

  // Written events go back to the callers to be freed, a few per call:
  // memory made on the callers' threads is freed there at a fraction of what
  // the writer pays, and the writer's time bounds how fast lines are
  // written. Called with `queue_mutex` held; `into` is destroyed after it is
  // released.
  static constexpr std::size_t kSpentPerCall = 2;
  void take_spent(std::array<Job, kSpentPerCall>& into) {
    for (std::size_t i = 0; i < kSpentPerCall && !spent.empty(); ++i) {
      into[i] = std::move(spent.back());
      spent.pop_back();
    }
  }

  void wait_for(Job job_with_promise, std::promise<void>& done) {
    bool wake = false;
    {
      std::lock_guard lock(queue_mutex);
      if (stopped) return;
      wake = enqueue(std::move(job_with_promise));
    }
    if (wake) queue_cv.notify_one();
    done.get_future().wait();
  }

  void flush() {
    std::promise<void> done;
    wait_for(FlushJob{&done}, done);
  }

  void dispose() {
    bool wake = false;
    {
      std::lock_guard lock(queue_mutex);
      if (!stopped) {
        stopped = true;
        wake = enqueue(StopJob{});
      }
    }
    if (wake) queue_cv.notify_one();
    std::lock_guard join_lock(join_mutex);
    if (thread.joinable()) thread.join();
  }

  // --- writer side -------------------------------------------------------

  // The writer takes the whole queue at once, so callers and the writer meet
  // on the lock once per batch rather than once per line. The lines of a
  // batch are gathered and written with one call, at the latest when this
  // much is gathered.
  static constexpr std::size_t kWriteBytes = 64 * 1024;
  static constexpr std::size_t kKeepJobs = 4096;

  void run() {
    std::vector<Job> batch;
    for (;;) {
      {
        std::unique_lock lock(queue_mutex);
        taken = 0;
        // With nothing to write, the writer frees what callers left.
        while (queue.empty() && !spent.empty()) {
          std::vector<Job> rest;
          rest.swap(spent);
          lock.unlock();
          rest.clear();
          lock.lock();
        }
        queue_cv.wait(lock, [&] { return !queue.empty(); });
        batch.swap(queue);
        taken = batch.size();
        loss.merge(std::exchange(dropped, Loss{}));
      }
      wanted_stale = true;
      for (std::size_t i = 0; i < batch.size(); ++i) {
        Job& job = batch[i];
        if (auto* e = std::get_if<EventJob>(&job)) {
          // The fields stay in the job and are freed with it.
          write_event(e->level, e->name, std::move(e->fields), e->at);
          if (out.size() >= kWriteBytes) commit();
          continue;
        }
        // Every other job acts on what is written so far.
        commit();
        if (auto* c = std::get_if<ConfigureJob>(&job)) {
          apply(c->config, c->dir);
        } else if (auto* cp = std::get_if<CheckpointJob>(&job)) {
          write_checkpoint(cp->at, true);
        } else if (auto* f = std::get_if<FlushJob>(&job)) {
          tell_loss();
          f->done->set_value();
        } else {
          // The last job only closes the file; sealing is `checkpoint`'s job.
          tell_loss();
          close_fd();
          // Anyone still waiting on a flush queued behind the stop is released.
          auto release = [](Job& rest) {
            if (auto* fl = std::get_if<FlushJob>(&rest)) fl->done->set_value();
          };
          for (std::size_t j = i + 1; j < batch.size(); ++j) release(batch[j]);
          std::lock_guard lock(queue_mutex);
          for (auto& rest : queue) release(rest);
          queue.clear();
          return;
        }
      }
      commit();
      // The batch goes back to the callers when they have freed the last
      // one; otherwise it is freed here, outside the lock. The storage left
      // becomes the next queue, unless a burst made it large.
      {
        std::lock_guard lock(queue_mutex);
        if (spent.empty()) spent.swap(batch);
      }
      batch.clear();
      if (batch.capacity() > kKeepJobs) std::vector<Job>().swap(batch);
    }
  }

  // Events lost while writing failed are told as soon as writing works
  // again, without waiting for the next event; a try that fails again has
  // nothing new to report.
  void tell_loss() {
    if (loss.count == 0) return;
    quiet = true;
    if (ensure_day(options.clock(), true)) {
      settle(options.clock());
      commit();
    }
    quiet = false;
  }

  void report(const std::error_code& ec, const std::filesystem::path& path) {
    ErrorCallback cb;
    {
      std::lock_guard lock(hooks_mutex);
      cb = on_error;
    }
    last_failure = {ec, path};
    if (cb && !quiet) cb(ec, path);
  }

  // Events are being lost: the state says so from the first loss until a
  // write works again and has told the loss.
  void losing() {
    loss.error = last_failure.first.message();
    failing = true;
    StateCallback cb;
    WriteState now;
    {
      std::lock_guard lock(hooks_mutex);
      const bool was = state.failing;
      state.failing = true;
      state.lost = loss.count;
      state.since = loss.count > 0 ? loss.first : state.since.value_or(options.clock());
      state.error = last_failure.first;
      state.path = last_failure.second;
      if (!was) cb = on_state;
      now = state;
    }
    if (cb) cb(now);
  }

  void written() {
    if (!failing || loss.count > 0) return;
    failing = false;
    StateCallback cb;
    {
      std::lock_guard lock(hooks_mutex);
      if (!state.failing) return;
      state = WriteState{};
      cb = on_state;
    }
    if (cb) cb(WriteState{});
  }

  void apply(const LogConfig& next, const std::filesystem::path& next_dir) {
    if (next_dir != dir) {
      close_day(options.clock());
      earlier_checked = false;
    }
    config = next;
    wanted_stale = true;
    dir = next_dir;
    if (config.retention_days > 0) {
      retention::prune(dir, config.retention_days, dayfile::local_day(options.clock()));
    }
  }

  // The sealing the configuration asks for now. A pending rotation is looked
  // for on every line; the current key, which only a promotion changes, once
  // per batch and after a change of configuration or key.
  const Sealing& wanted() {
    if (config.hash_chain && config.chain_mode == chain::Mode::Hmac && keys) {
      if (auto pending = keys->pending()) {
        wanted_sealing.mode = chain::Mode::Hmac;
        wanted_sealing.kid = pending->id;
        wanted_sealing.key = std::move(pending->key);
        pending_id = wanted_sealing.kid;
        wanted_stale = true;
        return wanted_sealing;
      }
    }
    if (wanted_stale) {
      wanted_sealing = configured_sealing();
      wanted_stale = false;
    }
    return wanted_sealing;
  }

  Sealing configured_sealing() {
    Sealing s;
    if (!config.hash_chain) return s;
    if (config.chain_mode == chain::Mode::Sha256) {
      s.mode = chain::Mode::Sha256;
      return s;
    }
    // A key store that failed is asked again only after a pause, since each
    // try may make a key it then can't keep.
    std::expected<key::LogKey, std::string> cur = std::unexpected(std::string());
    auto now = std::chrono::steady_clock::now();
    if (keys && (!key_failed_at || now - *key_failed_at >= std::chrono::minutes(1))) {
      cur = keys->current();
      if (cur) key_failed_at.reset();
      else key_failed_at = now;
    }
    if (cur) {
      s.mode = chain::Mode::Hmac;
      s.kid = cur->id;
      s.key = std::move(cur->key);
      key_warned = false;
      return s;
    }
    // Without a key the chain still links the lines, unkeyed; the reason is
    // recorded once.
    if (!key_warned) {
      key_warned = true;
      key_error = cur.error();
    }
    s.mode = chain::Mode::Sha256;
    return s;
  }

  struct Day {
    std::string day;
    std::filesystem::path path;
    int fd = -1;
    std::size_t lines = 0;
    std::optional<std::string> last_hash;  // of the last line, when chained
    Sealing sealing;                       // of the last chained line
    bool chained = false;                  // the last line is chained
    bool sealed = false;                   // the last line is a checkpoint
    std::optional<Cut> cut;                // the last line, found cut, not yet set aside
  };

  void close_fd() {
    commit();
    if (day.fd >= 0) ::close(day.fd);
    day.fd = -1;
  }

  // Writes the gathered lines; then each line that reached the file goes to
  // the listeners and, when due, to the anchor file, in order. A failed write
  // is reported and keeps only the lines it finished: a line it cut is taken
  // off the file again, and the events of the lines it lost are counted for
  // the next "log.dropped" record. The file is opened afresh for the next
  // line. False when the write failed.
  bool commit() {
    if (out.empty()) return true;
    struct stat before{};
    const bool sized = ::fstat(day.fd, &before) == 0;
    const std::size_t done = write_all(day.fd, out);
    const std::error_code ec = done < out.size() ? last_error() : std::error_code();
    std::size_t whole = 0;
    for (auto& w : gathered) {
      if (w.end > done) {
        if (w.told) loss.merge(*w.told);
        if (w.counted) loss.add(w.at);
        continue;
      }
      whole = w.end;
      if (w.listeners) {
        const std::string_view line(out.data() + w.end - 1 - w.size, w.size);
        for (const auto& l : *w.listeners) l->on_event(w.event, line);
      }
      if (w.anchor) append_anchor(*w.anchor);
    }
    out.clear();
    gathered.clear();
    // One very long line shouldn't keep its buffer for good.
    if (out.capacity() > 4 * kWriteBytes) std::string().swap(out);
    if (!ec) {
      written();
      return true;
    }
    // Should the cut line stay, the next opening sets it aside.
    if (done > whole && sized) (void)::ftruncate(day.fd, before.st_size + static_cast<off_t>(whole));
    report(ec, day.path);
    losing();
    earlier_checked = false;
    ::close(day.fd);
    day = Day{};
    return false;
  }

  void close_day(Clock::time_point at) {
    if (day.fd >= 0 && day.lines > 0 && !day.sealed && day.chained) write_checkpoint(at, false);
    close_fd();
    day = Day{};
  }

  // Opens the day file, continuing its chain when it exists. False when the
  // folder or file can't be opened (already reported).
  bool open_day(const std::string& name, bool create) {
    std::filesystem::path path = dir / dayfile::file_name(name);
    if (create) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) {
        report(ec, dir);
        return false;
      }
    }
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) {
      if (create) report(last_error(), path);
      return false;
    }
    Day next;
    next.day = name;
    next.path = path;
    next.fd = fd;
    if (auto text = lines::read(path); text && !text->empty()) {
      // A line cut by a crash or a failed write is closed off and set aside.
      if (!text->ends_with('\n') && write_all(fd, "\n") != 1) {
        report(last_error(), path);
        ::close(fd);
        return false;
      }
      resume(next, *text);
    }
    day = std::move(next);
    return true;
  }

  void resume(Day& d, std::string_view text) {
    auto all = lines::split(text);
    d.lines = all.size();
    if (all.empty()) return;
    if (!record::read(all.back())) {
      d.cut = Cut{all.size(), all.back().size(), chain::value(all.back(), chain::Mode::Sha256, {})};
      // The chain goes on from the line before the cut one.
      all.pop_back();
      if (all.empty()) return;
    }
    std::string_view last = all.back();
    auto rec = record::read(last);
    auto split = chain::split(last);
    d.chained = rec && rec->chain.present() && split.has_value();
    if (d.chained) d.last_hash = split->second;
    if (rec) d.sealed = rec->event.value == "log.checkpoint";
    // The sealing in force is that of the last chained line.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      auto r = record::read(*it);
      if (!r || !r->chain.present()) continue;
      auto mode = chain::parse_mode(r->chain.value);
      if (!mode) break;
      d.sealing.mode = *mode;
      d.sealing.kid = r->kid.value;
      if (!d.chained) d.last_hash.reset();
      if (*mode == chain::Mode::Hmac && keys) {
        if (auto k = keys->find(d.sealing.kid)) d.sealing.key = std::move(k->key);
      }
      break;
    }
  }

  bool ensure_day(Clock::time_point at, bool create) {
    std::string name = dayfile::local_day(at);
    if (day.fd >= 0 && day.day == name) return true;
    if (day.fd >= 0) {
      close_day(at);
      if (config.retention_days > 0) retention::prune(dir, config.retention_days, name);
    } else {
      set_aside_earlier_cut(name, at);
    }
    return open_day(name, create);
  }

  // The newest day file before today is not opened for writing again, so a
  // line that a crash (or a failed write) cut at its end is set aside here,
  // once per folder and again after a failed write.
  void set_aside_earlier_cut(const std::string& today, Clock::time_point at) {
    if (earlier_checked) return;
    earlier_checked = true;
    auto files = dayfile::list(dir, std::nullopt, dayfile::days_before(today, 1));
    if (files.empty() || ends_whole(files.back().path).value_or(true)) return;
    if (!open_day(files.back().day, false)) return;
    set_aside_cut(at);
    if (commit()) close_fd();
    day = Day{};
  }

  // Builds and seals one line and gathers it for the next `commit`. The line
  // is the compact text of the event object, built member by member; the
  // object itself is built only for listeners.
  void append(Level level, std::string_view name, AuditFields&& fields, Clock::time_point at,
              const Sealing& sealing) {
    using orv_core::jsjson::write_compact;
    using orv_core::jsjson::write_str;
    const std::string ts = dayfile::rfc3339_local(at);
    const std::size_t seq = day.lines + 1;
    const bool chained = sealing.mode != chain::Mode::None;
    const std::size_t start = out.size();
    std::string& line = out;
    line += "{\"ts\":";
    write_plain(line, ts);
    line += ",\"level\":";
    write_plain(line, orv_core::audit::as_str(level));
    line += ",\"event\":";
    write_str(line, name);
    if (fields.conn_id) {
      line += ",\"connId\":";
      write_str(line, *fields.conn_id);
    }
    if (fields.server) {
      line += ",\"server\":";
      write_compact(line, *fields.server);
    }
    if (fields.user) {
      line += ",\"user\":";
      write_compact(line, *fields.user);
    }
    if (fields.detail) {
      line += ",\"detail\":";
      write_compact(line, *fields.detail);
    }
    if (host) {
      line += ",\"host\":";
      write_str(line, *host);
    }
    line += ",\"osUser\":";
    write_str(line, user);
    line += ",\"seq\":";
    line += std::to_string(seq);
    std::string prev;
    std::string hash;
    if (chained) {
      // The day's last value is replaced by this line's below.
      prev = day.chained && day.last_hash ? std::move(*day.last_hash) : chain::genesis(day.day);
      line += ",\"chain\":";
      write_plain(line, chain::as_str(sealing.mode));
      if (sealing.mode == chain::Mode::Hmac) {
        line += ",\"kid\":";
        write_str(line, sealing.kid);
      }
      line += ",\"prev\":";
      write_plain(line, prev);
      line.push_back('}');
      hash = chain::value(std::string_view(line).substr(start), sealing.mode, sealing.key.span());
      // chain::seal, in place.
      line.pop_back();
      line += ",\"hash\":\"";
      line += hash;
      line += "\"}";
    } else {
      line.push_back('}');
    }
    line.push_back('\n');
    Gathered& w = gathered.emplace_back();
    w.end = line.size();
    w.size = w.end - 1 - start;
    w.at = at;
    day.lines += 1;
    day.chained = chained;
    day.last_hash = chained ? std::optional<std::string>(std::move(hash)) : std::nullopt;
    // Most lines keep the sealing; copy (and wipe) the key only on a change.
    if (chained && (!same_sealing(day.sealing, sealing) || day.sealing.key.size() != sealing.key.size())) {
      day.sealing.mode = sealing.mode;
      day.sealing.kid = sealing.kid;
      day.sealing.key = sealing.key;
    }
    day.sealed = name == "log.checkpoint";
    if ((w.listeners = listening())) {
      Json& event = w.event;
      event = Json::object();
      event["ts"] = ts;
      event["level"] = orv_core::audit::as_str(level);
      event["event"] = name;
      if (fields.conn_id) event["connId"] = std::move(*fields.conn_id);
      if (fields.server) event["server"] = std::move(*fields.server);
      if (fields.user) event["user"] = std::move(*fields.user);
      if (fields.detail) event["detail"] = std::move(*fields.detail);
      if (host) event["host"] = *host;
      event["osUser"] = user;
      event["seq"] = seq;
      if (chained) {
        event["chain"] = chain::as_str(sealing.mode);
        if (sealing.mode == chain::Mode::Hmac) event["kid"] = sealing.kid;
        event["prev"] = std::move(prev);
        event["hash"] = *day.last_hash;
      }
    }
    if (day.chained && config.anchor_every > 0 && day.lines % config.anchor_every == 0) w.anchor = anchor_line(at);
  }

  // The listeners, or null when there are none.
  std::shared_ptr<const std::vector<std::shared_ptr<AuditListener>>> listening() {
    std::lock_guard lock(hooks_mutex);
    if (!listeners || listeners->empty()) return nullptr;
    return listeners;
  }

  // The anchor of the last line, or nothing when anchors are off.
  std::optional<std::string> anchor_line(Clock::time_point at) {
    if (config.anchor_dir.empty() || !day.last_hash) return std::nullopt;
    Json a = Json::object();
    a["type"] = "anchor";
    a["host"] = host ? Json(*host) : Json(nullptr);
    a["day"] = day.day;
    a["seq"] = day.lines;
    a["mode"] = chain::as_str(day.sealing.mode);
    a["hash"] = *day.last_hash;
    a["ts"] = dayfile::rfc3339_local(at);
    std::string line = orv_core::jsjson::to_js_compact(a);
    line.push_back('\n');
    return line;
  }

  void append_anchor(std::string_view line) {
    std::error_code ec;
    std::filesystem::create_directories(config.anchor_dir, ec);
    std::filesystem::path path = config.anchor_dir / anchors::anchor_file_name(host);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      report(last_error(), path);
      return;
    }
    struct stat before{};
    const bool sized = ::fstat(fd, &before) == 0;
    if (const std::size_t done = write_all(fd, line); done != line.size()) {
      const std::error_code ec = last_error();
      // An anchor line too is whole or not there.
      if (done > 0 && sized) (void)::ftruncate(fd, before.st_size);
      report(ec, path);
    }
    ::close(fd);
  }

  void set_aside_cut(Clock::time_point at) {
    if (!day.cut) return;
    const Cut cut = *day.cut;
    day.cut.reset();
    append(Level::Warn, "log.repair",
           orv_core::audit::detail(Json{{"line", cut.line}, {"bytes", cut.bytes}, {"sha256", cut.sha256}}), at,
           continuing());
  }

  // The sealing that continues the day's chain as it stands.
  Sealing continuing() const {
    Sealing s;
    if (day.chained) {
      s.mode = day.sealing.mode;
      s.kid = day.sealing.kid;
      s.key = day.sealing.key;
    }
    return s;
  }

  // Before anything else goes into the open day file: the record that sets
  // a cut last line aside, then the one that tells the events lost since
  // the last line that was written, both continuing the chain as it stands.
  void settle(Clock::time_point at) {
    set_aside_cut(at);
    if (loss.count > 0) {
      Json d{{"count", loss.count},
             {"from", dayfile::rfc3339_local(loss.first)},
             {"to", dayfile::rfc3339_local(loss.last)}};
      if (!loss.error.empty()) d["error"] = loss.error;
      append(Level::Warn, "log.dropped", orv_core::audit::detail(std::move(d)), at, continuing());
      gathered.back().told = std::exchange(loss, Loss{});
    }
  }

  // Writes the line under the configured sealing, announcing a change of
  // mode or key first in the old one.
  // Reads `fields` (scrubbing "detail" in place); only the listeners' copy
  // of the event takes members out.
  void write_event(Level level, std::string_view name, AuditFields&& fields, Clock::time_point at) {
    if (!ensure_day(at, true)) {
      loss.add(at);
      losing();
      return;
    }
    settle(at);
    if (fields.detail) scrub::detail(*fields.detail);
    const Sealing& next = wanted();
    if (day.chained && !same_sealing(day.sealing, next)) {
      Json d = Json::object();
      d["mode"] = chain::as_str(next.mode);
      if (next.mode == chain::Mode::Hmac) d["kid"] = next.kid;
      d["reason"] = pending_id ? "rotate" : "settings";
      Sealing old;
      old.mode = day.sealing.mode;
      old.kid = day.sealing.kid;
      old.key = day.sealing.key;
      if (old.mode == chain::Mode::Hmac && old.key.empty()) {
        // The old key is gone; the change can't be announced under it.
        old = Sealing{};
      }
      if (old.mode != chain::Mode::None) {
        append(Level::Info, "log.chain", orv_core::audit::detail(std::move(d)), at, old);
      }
    }
    if (pending_id) {
      // The new key is in use from here on; a failed promotion is retried
      // on the next line, which already seals with it.
      if (keys && keys->promote(*pending_id)) pending_id.reset();
    }
    if (key_error) {
      std::string err = std::move(*key_error);
      key_error.reset();
      append(Level::Warn, "log.key.unavailable", orv_core::audit::detail(Json{{"error", err}}), at, next);
    }
    append(level, name, std::move(fields), at, next);
    gathered.back().counted = true;
  }

  void write_checkpoint(Clock::time_point at, bool from_call) {
    if (from_call) {
      // A checkpoint call seals today's file, also one written by an earlier run.
      if (!ensure_day(at, false)) return;
    }
    if (day.fd < 0 || day.lines == 0) return;
    settle(at);
    if (day.sealed) return;
    Json d = Json::object();
    d["day"] = day.day;
    d["count"] = day.lines;
    d["last"] = day.last_hash ? Json(*day.last_hash) : Json(nullptr);
    append(Level::Info, "log.checkpoint", orv_core::audit::detail(std::move(d)), at, continuing());
    if (!commit()) return;
    // The line may already have been anchored as an every-N line.
    if (day.chained && (config.anchor_every == 0 || day.lines % config.anchor_every != 0)) {
      if (auto a = anchor_line(at)) append_anchor(*a);
    }
    if (::fdatasync(day.fd) != 0) report(last_error(), day.path);
  }

  std::shared_ptr<Shared> shared;
  std::string user;
  std::optional<std::string> host;
  std::shared_ptr<key::KeySource> keys;
  LoggerOptions options;

  std::atomic<bool> enabled{true};
  std::atomic<bool> detailed{false};

  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::vector<Job> queue;
  std::vector<Job> spent;  // written, for the callers to free
  std::size_t taken = 0;   // jobs in the batch the writer is working through
  Loss dropped;            // events the full queue turned away
  bool stopped = false;

  std::mutex hooks_mutex;
  std::shared_ptr<const std::vector<std::shared_ptr<AuditListener>>> listeners;
  ErrorCallback on_error;
  StateCallback on_state;
  WriteState state;

  // Writer thread only (`dir` is set before the thread starts).
  LogConfig config;
  std::filesystem::path dir;
  Day day;
  // Lines not yet written, back to back, each ending in "\n", and what
  // follows each once it is written.
  struct Gathered {
    std::size_t end = 0;   // offset in `out` past the line's "\n"
    std::size_t size = 0;  // of the line without it
    std::shared_ptr<const std::vector<std::shared_ptr<AuditListener>>> listeners;  // as the line was made
    Json event;                                                                    // for them
    std::optional<std::string> anchor;                                             // due after the line
    Clock::time_point at;                                                          // of the event
    bool counted = false;       // a caller's event: counted when lost
    std::optional<Loss> told;   // the loss a "log.dropped" line tells: pending again when lost
  };
  std::string out;
  std::vector<Gathered> gathered;
  Sealing wanted_sealing;
  bool wanted_stale = true;
  std::optional<std::string> pending_id;
  bool key_warned = false;
  std::optional<std::chrono::steady_clock::time_point> key_failed_at;
  std::optional<std::string> key_error;
  Loss loss;             // lost events not yet told
  bool failing = false;  // since the last failure, until a write has told the loss
  bool earlier_checked = false;  // for a cut line at the end of the day file before today
  std::pair<std::error_code, std::filesystem::path> last_failure;
  bool quiet = false;  // while retrying a write that failed before

  std::mutex join_mutex;
  std::thread thread;
};

AuditLogger::AuditLogger(std::filesystem::path logs_dir, std::string user, std::optional<std::string> host,
                         std::shared_ptr<key::KeySource> keys, LoggerOptions options)
    : shared_(std::make_shared<Shared>(std::move(logs_dir))),
      impl_(std::make_unique<Impl>(shared_, std::move(user), std::move(host), std::move(keys),
                                   std::move(options))) {}

AuditLogger::~AuditLogger() { impl_->dispose(); }

void AuditLogger::log(Level level, std::string_view event, AuditFields fields) {
  impl_->log(level, event, std::move(fields));
}

void AuditLogger::configure(const LogConfig& config) {
  impl_->enabled.store(config.enabled);
  impl_->detailed.store(config.detailed);
  shared_->set_dir(config.dir);
  impl_->push(ConfigureJob{config, shared_->dir()});
}

void AuditLogger::add_listener(std::shared_ptr<AuditListener> listener) {
  std::lock_guard lock(impl_->hooks_mutex);
  auto next = impl_->listeners ? std::make_shared<std::vector<std::shared_ptr<AuditListener>>>(*impl_->listeners)
                               : std::make_shared<std::vector<std::shared_ptr<AuditListener>>>();
  next->push_back(std::move(listener));
  impl_->listeners = std::move(next);
}

void AuditLogger::set_error_callback(ErrorCallback callback) {
  std::lock_guard lock(impl_->hooks_mutex);
  impl_->on_error = std::move(callback);
}

void AuditLogger::set_state_callback(StateCallback callback) {
  std::lock_guard lock(impl_->hooks_mutex);
  impl_->on_state = std::move(callback);
}

WriteState AuditLogger::write_state() const {
  std::lock_guard lock(impl_->hooks_mutex);
  return impl_->state;
}

void AuditLogger::checkpoint() {
  bool wake = false;
  {
    std::lock_guard lock(impl_->queue_mutex);
    if (impl_->stopped) return;
    wake = impl_->enqueue(CheckpointJob{impl_->options.clock()});
  }
  if (wake) impl_->queue_cv.notify_one();
  impl_->flush();
}

void AuditLogger::flush() { impl_->flush(); }

void AuditLogger::dispose() { impl_->dispose(); }

}  // namespace orv_log::logger
