/*
 * Drives one server's monitoring as a loop of turns on a dedicated thread. A turn checks the
 * connection and the settings, runs one round of remote commands, and turns the outcome into a
 * sample, a pause or the end of the loop. State lives on the loop's stack and carries the last
 * good figures from turn to turn, so later samples can still show them. The owner's side shares
 * the Wake with the loop: it shortens pauses, and its gate keeps samples and the stop notice from
 * being delivered after a cancel.
 */
#include "orv_monitor/collector.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <set>

#include "orv_i18n/message.hpp"
#include "orv_monitor/script.hpp"
#include "orv_ssh/probe.hpp"

namespace orv_monitor::collector {
namespace {

using namespace std::chrono_literals;
using types::FsUsage;
using types::Health;
using types::Status;

constexpr Ms kProbeTimeout = 5s;
constexpr Ms kScriptTimeout = 10s;
constexpr Ms kMountTimeout = 5s;
constexpr Ms kDisabledPause = 5s;
// Pauses after the third, fourth, fifth and later failures in a row; the last entry repeats.
constexpr std::array<std::chrono::seconds, 4> kBackoff = {5s, 10s, 30s, 60s};

std::string text(std::string_view key) { return orv_i18n::Msg(key).render(); }

// A mount point is probed only as a plain absolute path without control
// characters: it goes into a command line.
bool probeable(std::string_view mount) {
  if (mount.empty() || mount.front() != '/') return false;
  for (std::size_t i = 0; i < mount.size(); ++i) {
    const auto c = static_cast<unsigned char>(mount[i]);
    if (c < 0x20 || c == 0x7f) return false;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < mount.size()) {
      // Only the pair C2 80..9F is a control character; C2 A0 and above, or another lead byte such
      // as C3, is ordinary text.
      const auto next = static_cast<unsigned char>(mount[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

class SystemClock final : public Clock {
 public:
  std::uint64_t now_ms() override {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned time.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<Ms>(since).count());
  }
  SteadyTime steady() override { return std::chrono::steady_clock::now(); }
  void pause(Ms limit, Wake& wake) override { wake.wait_for(limit); }
};

}  // namespace

std::string_view reason_word(StopReason reason) {
  switch (reason) {
    case StopReason::Closed:
      return "closed";
    case StopReason::Refused:
      return "refused";
    case StopReason::Unsupported:
      return "unsupported";
  }
  return "closed";
}

// ---- Wake ------------------------------------------------------------------

void Wake::notify() {
  {
    // Set under the mutex, so a waiter between testing its condition and going to sleep can't miss
    // it. Several calls before a pause leave just one permit.
    std::lock_guard lock(mu_);
    permit_ = true;
  }
  cv_.notify_all();
}

void Wake::cancel() {
  {
    // The flag must be set before the gate is taken, so that an emission starting later sees it.
    // This lock must also be released first: gate() holds gate_mu_ while cancelled() takes mu_,
    // and holding both here in the opposite order could deadlock.
    std::lock_guard lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
  // Waits out an emission in progress on another thread.
  std::lock_guard gate(gate_mu_);
}

bool Wake::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

bool Wake::take_permit() {
  std::lock_guard lock(mu_);
  return std::exchange(permit_, false);
}

void Wake::wait_for(Ms limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return permit_ || cancelled_; });
  // The permit is used up however the wait ended. Cancellation is left set, so later waits return
  // at once.
  permit_ = false;
}

std::shared_ptr<Clock> system_clock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

// ---- Operating system --------------------------------------------------------

types::OsSummary os_summary(std::string_view kernel_name, std::string_view display_name,
                            std::string_view kernel_release) {
  types::OsSummary os;
  if (kernel_name == "Linux") {
    os.kind = "linux";
  } else if (kernel_name == "Darwin") {
    os.kind = "darwin";
  } else if (kernel_name == "FreeBSD" || kernel_name == "OpenBSD" || kernel_name == "NetBSD") {
    os.kind = "freebsd";
  } else {
    os.kind = "unknown";
  }
  if (!display_name.empty()) os.name = std::string(display_name);
  if (!kernel_release.empty()) os.kernel = std::string(kernel_release);
  return os;
}

std::optional<types::OsSummary> parse_os(std::string_view probe_output) {
  auto info = orv_ssh::probe::parse_probe(probe_output);
  if (!info) return std::nullopt;
  return os_summary(info->sys, info->name, info->kernel);
}

// ---- Collector -----------------------------------------------------------------

Collector::Collector(std::string connection_id, std::shared_ptr<Runner> runner, Callbacks callbacks,
                     std::shared_ptr<Wake> wake, std::shared_ptr<Clock> clock)
    : connection_id_(std::move(connection_id)),
      runner_(std::move(runner)),
      callbacks_(std::move(callbacks)),
      wake_(std::move(wake)),
      clock_(std::move(clock)) {}

// Wraps the script in its own "sh -c". kProbeCommand already contains one and goes to the runner
// directly.
std::expected<std::string, RunError> Collector::run(std::string_view script, Ms timeout) {
  return runner_->run(script::sh_command(script), timeout);
}

// Decides between retrying and giving up: a refusal ends the loop, while a time-out or a failed
// command counts as one failure and is tried again.
Collector::Outcome Collector::fail(const RunError& error) {
  switch (error.kind) {
    case RunError::Kind::Refused:
      return Fatal{text("be.monitor.refused"), StopReason::Refused};
    case RunError::Kind::Timeout:
      return Transient{text("be.monitor.timeout")};
    case RunError::Kind::Failed:
      return Transient{error.message};
  }
  return Transient{error.message};
}

types::ResourceSample Collector::sample(const State& state, Status status,
                                        std::optional<std::string> error) {
  types::ResourceSample s;
  s.connection_id = connection_id_;
  s.at = clock_->now_ms();
  s.status = status;
  s.os = state.os;
  // These are the figures of the last good reading, so an Error or Stale sample may carry older
  // ones; last_ok_at tells their age.
  if (state.fast) {
    s.uptime_sec = state.fast->uptime_sec;
    s.cpu = state.fast->cpu;
    s.mem = state.fast->mem;
    s.net = state.fast->net;
  }
  s.filesystems = state.filesystems;
  s.error = std::move(error);
  s.interval_sec = state.interval_sec;
  s.last_ok_at = state.last_ok_at;
  return s;
}

void Collector::emit(const State& state, Status status, std::optional<std::string> error) {
  // The sample is built inside the gate, so a cancelled collector doesn't even read the clock. The
  // gate runs the lambda at most once, which is why moving the error is fine.
  wake_->gate([&] { callbacks_.on_sample(sample(state, status, std::move(error))); });
}

std::optional<StopReason> Collector::run_loop() {
  State state;
  state.calc = calc::Calc(connection_id_);
  emit(state, Status::Starting);
  while (!wake_->cancelled()) {
    if (runner_->is_closed()) {
      emit(state, Status::Stale);
      // The callback just run may have cancelled; then the result must be none, so that no stop
      // reason is reported.
      return wake_->cancelled() ? std::nullopt : std::optional(StopReason::Closed);
    }
    const CollectorSettings settings = callbacks_.settings();
    state.interval_sec =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(settings.interval.count()));
    if (settings.off_message) {
      emit(state, Status::Disabled, settings.off_message);
      // A notify() ends this pause early, and the next turn asks for the settings again.
      clock_->pause(kDisabledPause, *wake_);
      continue;
    }
    if (auto blocked = runner_->blocked()) {
      const bool windows = *blocked == Blocked::Windows;
      emit(state, Status::Unsupported, text(windows ? "be.monitor.windows" : "be.monitor.refused"));
      if (wake_->cancelled()) return std::nullopt;
      return windows ? StopReason::Unsupported : StopReason::Refused;
    }
    const Outcome outcome = round(state, settings);
    // A command in flight isn't interrupted by a cancel, so its result is dropped here. This also
    // discards the Success that round() returns when cancelled midway.
    if (wake_->cancelled()) return std::nullopt;
    const Ms interval = settings.interval;
    if (std::holds_alternative<Success>(outcome)) {
      state.failures = 0;
      // Set before emitting, so the Ok sample carries its own success time.
      state.last_ok_at = clock_->now_ms();
      emit(state, Status::Ok);
      clock_->pause(interval, *wake_);
    } else if (const auto* t = std::get_if<Transient>(&outcome)) {
      ++state.failures;
      state.last_error = t->message;
      // Two failures in a row pass without a sample, keeping the normal interval; the owner hears
      // of the third.
      if (state.failures <= 2) {
        clock_->pause(interval, *wake_);
        continue;
      }
      emit(state, Status::Error,
           orv_i18n::Msg("be.monitor.readFailed").arg("error", state.last_error).render());
      // Failures is at least 3 here, so the subtraction can't wrap. Failure 3 waits 5 s, 4 waits
      // 10 s, 5 waits 30 s, 6 and later 60 s, but not less than the interval: with 20 s the pauses
      // are 20, 20, 30 and 60.
      const std::size_t step = std::min<std::size_t>(state.failures - 3, kBackoff.size() - 1);
      clock_->pause(std::max<Ms>(interval, kBackoff[step]), *wake_);
    } else {
      const auto& f = std::get<Fatal>(outcome);
      emit(state, Status::Unsupported, f.message);
      if (wake_->cancelled()) return std::nullopt;
      return f.reason;
    }
  }
  return std::nullopt;
}

Collector::Outcome Collector::round(State& state, const CollectorSettings& settings) {
  // Asked until a probe is answered with Linux; a time-out leaves os empty, so the next round
  // probes again.
  if (!state.os) {
    auto probe = runner_->run(kProbeCommand, kProbeTimeout);
    if (!probe) return fail(probe.error());
    auto os = parse_os(*probe);
    if (!os) return Fatal{text("be.monitor.unknownServer"), StopReason::Unsupported};
    if (os->kind != "linux") {
      const std::string name = os->name.value_or(text("be.monitor.unknownName"));
      // Stored so that the final Unsupported sample still names the system. The name is copied out
      // first because this moves os away.
      state.os = std::move(os);
      return Fatal{orv_i18n::Msg("be.monitor.unsupportedOs").arg("name", name).render(),
                   StopReason::Unsupported};
    }
    if (callbacks_.on_os) wake_->gate([&] { callbacks_.on_os(*os); });
    state.os = std::move(os);
    // The on_os callback may have cancelled. The value returned doesn't matter, as run_loop checks
    // for cancellation before looking at it.
    if (wake_->cancelled()) return Success{};
  }

  auto output = run(script::fast_script(), kScriptTimeout);
  if (!output) return fail(output.error());
  if (output->size() > kOutputLimit) return Transient{text("be.monitor.outputTooBig")};
  auto fast = state.calc.fast(*output);
  if (!fast) {
    if (fast.error().message) return Transient{*fast.error().message};
    // No data before the first good reading means the server can't supply it, so the loop ends.
    // After one good reading the same result counts as a passing failure.
    if (!state.fast) return Fatal{text("be.monitor.noProc"), StopReason::Unsupported};
    return Transient{text("be.monitor.noProc")};
  }
  // Stored before the disk pass, so a refusal there still leaves the new figures for the final
  // sample.
  state.fast = std::move(*fast);

  const bool due =
      !state.last_disk_at || clock_->steady() - *state.last_disk_at >= settings.disk_interval;
  if (due && !wake_->cancelled()) {
    auto list = disks(state);
    if (list) {
      // On a failure other than a refusal the previous list stays and the round still succeeds.
      state.filesystems = std::move(*list);
    } else if (list.error().kind == RunError::Kind::Refused) {
      return fail(list.error());
    }
    // Taken after the pass and also after a failed one, so a slow or failing disk script waits a
    // full disk interval before its next try.
    state.last_disk_at = clock_->steady();
  }
  return Success{};
}

std::expected<std::vector<FsUsage>, RunError> Collector::disks(State& state) {
  auto output = run(script::disk_script(), kScriptTimeout);
  if (!output) return std::unexpected(output.error());
  const parse::SectionMap sections = parse::split_sections(*output);
  auto body = [&](std::string_view name) {
    auto it = sections.find(name);
    return it == sections.end() ? std::string_view{} : it->second;
  };
  const std::vector<parse::MountInfo> mounts = parse::parse_mountinfo(body("@@mounts"));
  const parse::DfMap blocks = parse::parse_df(body("@@df"));
  const parse::DfMap inodes = parse::parse_df(body("@@dfi"));

  std::vector<FsUsage> list;
  // The views point into the strings of mounts, which must stay unchanged while this set is in
  // use.
  std::set<std::string_view> seen;
  std::size_t probes = 0;
  for (const auto& m : mounts) {
    // A mount point listed twice keeps its first entry; df rows are looked up by path, so a second
    // one would repeat the same figures.
    if (!seen.insert(m.mount).second) continue;
    FsUsage fs;
    fs.mount = m.mount;
    fs.source = m.source;
    fs.fstype = m.fstype;
    fs.options = m.options;
    fs.network = parse::is_network_fs(m.fstype);
    fs.is_virtual = !fs.network && parse::is_virtual_fs(m.fstype);
    if (fs.network) {
      if (auto checked = check_mount(state, fs, probes); !checked) {
        return std::unexpected(checked.error());
      }
    } else if (auto row = blocks.find(m.mount); row != blocks.end()) {
      fs.total_kb = row->second.total;
      fs.used_kb = row->second.used;
      // Measured against used + available, not the total: total 100, used 45 and available 50 give
      // 45 / 95, or 47.4 percent. Without a df row the figures stay absent and health stays
      // Unknown.
      fs.used_percent = parse::used_percent(row->second.used, row->second.avail);
      if (auto irow = inodes.find(m.mount); irow != inodes.end()) {
        fs.inode_percent = parse::used_percent(irow->second.used, irow->second.avail);
      }
      fs.health = Health::Ok;
    }
    list.push_back(std::move(fs));
  }
  const SteadyTime now = clock_->steady();
  // Drops expired quarantines, including those of mounts that have since disappeared, so the map
  // doesn't keep growing.
  std::erase_if(state.stale_mounts, [&](const auto& entry) { return entry.second <= now; });
  return list;
}

// Checks one network mount with a command of its own, so a hanging server costs one time-out
// instead of the whole list. Just a refusal is returned as an error; any other trouble is recorded
// in fs and the pass goes on.
std::expected<void, RunError> Collector::check_mount(State& state, FsUsage& fs,
                                                     std::size_t& probes) {
  const SteadyTime start = clock_->steady();
  // Still in quarantine: reported as unresponsive without running a command or using up a probe.
  if (auto it = state.stale_mounts.find(fs.mount);
      it != state.stale_mounts.end() && it->second > start) {
    fs.health = Health::Unresponsive;
    return {};
  }
  if (!probeable(fs.mount)) return {};
  // Bounds one pass to 8 probes, so at 5 s each hanging mounts cost about 40 s. Mounts beyond that
  // keep health Unknown.
  if (probes == kMaxProbes || wake_->cancelled()) return {};
  ++probes;

  const SteadyTime before = clock_->steady();
  auto output = run(script::mount_script(fs.mount), kMountTimeout);
  // Spans the whole call, including time queued behind the connection's other queries, and is
  // recorded even when the check fails.
  const auto took = std::chrono::duration_cast<Ms>(clock_->steady() - before);
  fs.latency_ms = static_cast<std::uint64_t>(std::max<Ms::rep>(0, took.count()));

  auto quarantine = [&] {
    fs.health = Health::Unresponsive;
    // Overwrites because an expired entry may still be present: disks() removes those after its
    // loop.
    state.stale_mounts.insert_or_assign(fs.mount, clock_->steady() + kQuarantine);
  };
  if (!output) {
    switch (output.error().kind) {
      case RunError::Kind::Refused:
        return std::unexpected(output.error());
      case RunError::Kind::Timeout:
        quarantine();
        break;
      // A failed command says nothing about the mount, so health stays Unknown and there is no
      // quarantine; the next pass may try again.
      case RunError::Kind::Failed:
        break;
    }
    return {};
  }
  const parse::MountCheck check = parse::parse_mount_check(*output);
  if (const auto* fig = std::get_if<parse::MountFigures>(&check)) {
    fs.total_kb = fig->total_kb;
    fs.used_kb = fig->used_kb;
    fs.used_percent = parse::used_percent(fig->used_kb, fig->avail_kb);
    fs.inode_percent = fig->inode_percent;
    // 999 ms is still Ok, 1000 ms is Slow. The latency was set above, so it is present here.
    fs.health = *fs.latency_ms >= 1000 ? Health::Slow : Health::Ok;
  } else if (std::holds_alternative<parse::MountTimedOut>(check)) {
    // Here the command itself returned in time, but its output reports that the check timed out,
    // which is treated like a time-out of the command.
    quarantine();
  }
  return {};
}

// ---- Thread --------------------------------------------------------------------

CollectorThread::CollectorThread(std::unique_ptr<Collector> collector, std::shared_ptr<Wake> wake,
                                 std::function<void(StopReason)> on_stop)
    : wake_(std::move(wake)), finished_(std::make_shared<std::atomic<bool>>(false)) {
  // The thread captures all it needs by value and not this object, so it can outlive a
  // CollectorThread destroyed from a callback.
  thread_ = std::thread(
      [c = std::move(collector), w = wake_, done = finished_, stop = std::move(on_stop)] {
        ::pthread_setname_np(::pthread_self(), "orv-mon");
        const auto reason = c->run_loop();
        // Goes through the gate, so a cancel that came after the loop ended still suppresses it.
        // finished() turns true after this callback returns.
        if (reason && stop) w->gate([&] { stop(*reason); });
        done->store(true);
      });
}

CollectorThread::~CollectorThread() {
  // Must come before the join: it ends a pause at once, leaving at most the command in flight to
  // wait for.
  cancel();
  if (!thread_.joinable()) return;
  // A thread can't join itself, and destroying a std::thread that is still joinable terminates the
  // program.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // destroyed from its own callback: it owns what it still uses
  } else {
    thread_.join();
  }
}

void CollectorThread::cancel() { wake_->cancel(); }

bool CollectorThread::finished() const { return finished_->load(); }

}  // namespace orv_monitor::collector
