/*
 * Owns the policy in force, loads it from disk, hands out copies to other code and reloads it when
 * the files change. load() picks the file, then either takes its policy, clears the state, or
 * falls back to the last good policy or the strict one; state_mutex_ guards the result. watch()
 * starts a thread that compares file signatures and calls load() once changes have settled. That
 * thread holds a weak reference to the manager, so it does not keep the manager alive between
 * reloads. The separate watch_mutex_ protects the thread's handle.
 */
#include "orv_policy/manager.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include "orv_i18n/message.hpp"
#include "orv_policy/failclosed.hpp"

namespace orv_policy::manager {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The watch thread polls every 100 ms and reloads once the files have looked the same for 300 ms,
// so a file that is still being written is less likely to be read half done.
constexpr auto kTick = 100ms;
constexpr auto kSettle = 300ms;

std::int64_t ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Built for a policy that does not come straight from the file.
PolicyInfo info_of(const AdminPolicy& policy, const std::string& path, std::optional<std::string> error,
                   model::Source source, model::FailMode mode) {
  PolicyInfo info;
  info.path = path;
  info.active = true;
  info.error = std::move(error);
  info.locked = failclosed::locked_keys(policy);
  info.min_retention_days = policy.min_retention_days;
  info.message = policy.message;
  info.fail_mode = mode;
  info.source = source;
  info.areas = model::areas_of(&policy);
  return info;
}

}  // namespace

bool location_present(const std::filesystem::path& path) {
  struct stat st {};
  // A link counts even if its target is gone, and an error other than "no such file" counts as
  // present. A lone marker next to a missing file is enough too.
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return true;
  return failclosed::marker_exists(path);
}

std::optional<StatSig> stat_sig(const std::filesystem::path& path) {
  // stat follows links, so a change to the target is seen. A failure gives no signature, which
  // makes deletion and creation show up as changes as well.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Size and modification time alone can miss an edit. The change time also moves when owner or
  // mode change, and the inode differs when a new file is renamed into place.
  return StatSig{static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim),
                 static_cast<std::uint64_t>(st.st_ino),  st.st_uid,      st.st_mode};
}

// The manager has to be owned by a shared_ptr: watch() uses weak_from_this(), which would
// otherwise yield an empty reference and end the thread at its first reload.
std::shared_ptr<PolicyManager> PolicyManager::create(ManagerOptions options) {
  return std::shared_ptr<PolicyManager>(new PolicyManager(std::move(options)));
}

PolicyManager::PolicyManager(ManagerOptions options) : options_(std::move(options)) {
  state_.info = PolicyInfo::inactive(orv_i18n::param_text(options_.path));
}

std::optional<PolicyManager::WatchHandle> PolicyManager::take_watch() {
  std::optional<WatchHandle> handle;
  {
    std::lock_guard lock(watch_mutex_);
    // Swapping under the lock hands the handle to a single caller, so two threads stopping at once
    // cannot both join the same thread.
    handle.swap(watch_);
  }
  if (!handle) return handle;
  {
    // The flag is set under the mutex that the waiting thread uses, so the wake-up cannot fall
    // between its test of the flag and its wait.
    std::lock_guard lock(handle->stop->mutex);
    handle->stop->stop = true;
  }
  handle->stop->wake.notify_all();
  return handle;
}

// Detaches instead of joining, because the last reference may be the one run_watch holds during a
// reload, and then this runs on the watch thread itself. A std::thread destroyed while still
// joinable would terminate the program.
PolicyManager::~PolicyManager() {
  std::optional<WatchHandle> handle = take_watch();
  if (!handle) return;
  // The thread holds only a weak reference and ends at its next wake-up.
  if (handle->thread.joinable()) handle->thread.detach();
}

PolicyInfo PolicyManager::load() {
  // Which file, without the lock.
  const auto& primary = options_.path;
  const auto& legacy = options_.legacy_path;
  std::filesystem::path chosen = primary;
  // The legacy file is used just when the primary has neither a file nor a marker; a primary that
  // exists but cannot be read still wins.
  if (legacy && !location_present(primary) && location_present(*legacy)) chosen = *legacy;
  // A marker beside either path forces closed mode, even when the other path supplies the policy.
  bool marker = failclosed::marker_exists(primary) || (legacy && failclosed::marker_exists(*legacy));
  parse::ReadResult read = parse::load_policy_file(chosen, options_.file_rules);
  // A file someone else could have written is trusted no more than a missing one.
  marker = marker || read.unsafe;

  // Held until the end, so readers see the old state or the new one but no mixture. The cache is
  // written and read under it as well, so readers wait for that.
  std::lock_guard lock(state_mutex_);
  const std::string path = orv_i18n::param_text(chosen);
  State& s = state_;
  if (read.policy) {
    // A policy that was read is applied as it stands, even when marked closed. The mode is
    // recorded here, and the strict merge is kept for failures.
    const bool closed = marker || read.policy->on_error == model::FailMode::Closed;
    read.info.fail_mode = closed ? model::FailMode::Closed : model::FailMode::Open;
    read.info.source = model::Source::File;
    // Copy and cache the policy before it is moved into the state below; afterwards read.policy no
    // longer holds it.
    s.last_good = *read.policy;
    // A failed write is ignored: the policy is in force regardless, and what is lost is the
    // fallback after a restart.
    if (options_.cache_path) (void)failclosed::write_cache(*options_.cache_path, *read.policy);
    s.policy = std::move(read.policy);
    s.info = std::move(read.info);
  } else if (!read.info.error && !marker) {
    // No policy, no error and no marker means there is none to enforce. The remembered copy and
    // the cache go too, so a later failure does not bring back a policy that was removed.
    s.last_good.reset();
    if (options_.cache_path) failclosed::remove_cache(*options_.cache_path);
    s.policy.reset();
    s.info = std::move(read.info);
    s.info.fail_mode = model::FailMode::Open;
  } else {
    const std::string reason =
        read.info.error ? *read.info.error : orv_i18n::Msg("be.policy.file.failclosed").render();
    // The copy in memory is preferred; the cache serves when this process has not loaded a policy
    // yet, as after a restart.
    std::optional<AdminPolicy> candidate = s.last_good;
    if (!candidate && options_.cache_path) {
      if (auto cached = failclosed::read_cache_policy(*options_.cache_path)) {
        candidate = parse::parse_policy_value(*cached, orv_i18n::param_text(*options_.cache_path)).policy;
      }
    }
    // Closed mode follows from a marker or from what the candidate itself asked for. With no
    // marker and no candidate, a broken file therefore ends in open mode.
    const bool closed = marker || (candidate && candidate->on_error == model::FailMode::Closed);
    if (closed) {
      const bool had_candidate = candidate.has_value();
      // The merged policy goes into s.policy but not into last_good, so the next failure starts
      // again from the policy as it was loaded.
      AdminPolicy merged = failclosed::merge_with_strict(std::move(candidate));
      // LastGood also covers a candidate that came from the cache; Preset means there was nothing
      // to merge.
      s.info = info_of(merged, path, reason, had_candidate ? model::Source::LastGood : model::Source::Preset,
                       model::FailMode::Closed);
      s.policy = std::move(merged);
    } else if (!s.last_good) {
      // This looks at the copy in memory, not at the candidate. A cached policy in open mode is
      // not applied, and the state ends without a policy but with the error.
      s.policy.reset();
      s.info = std::move(read.info);
      s.info.fail_mode = model::FailMode::Open;
    } else {
      // Open mode keeps the previous policy in force, and the message says so along with the
      // reason.
      s.policy = s.last_good;
      s.info = info_of(*s.policy, path,
                       orv_i18n::Msg("be.policy.file.keepingPrevious").arg("error", reason).render(),
                       model::Source::LastGood, model::FailMode::Open);
    }
  }
  // Set once for all branches, so the path shown is that of the chosen file however its info was
  // built.
  s.info.path = path;
  return s.info;
}

PolicyInfo PolicyManager::info() const {
  std::lock_guard lock(state_mutex_);
  return state_.info;
}

std::vector<std::string> PolicyManager::locked_keys() const {
  std::lock_guard lock(state_mutex_);
  return state_.info.locked;
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> PolicyManager::legacy_conflict()
    const {
  // Presence includes markers, so a marker alone on one side and a file on the other count as a
  // conflict.
  if (!options_.legacy_path || !location_present(options_.path) || !location_present(*options_.legacy_path)) {
    return std::nullopt;
  }
  return std::pair{options_.path, *options_.legacy_path};
}

orv_store::settings::AppSettings PolicyManager::apply_to(orv_store::settings::AppSettings settings) const {
  std::lock_guard lock(state_mutex_);
  // The pointer leads into the guarded state, so the call has to finish under the lock. Null
  // stands for no policy.
  return parse::apply_policy(std::move(settings), state_.policy ? &*state_.policy : nullptr);
}

orv_store::settings::AppSettings PolicyManager::apply(orv_store::settings::AppSettings settings) const {
  return apply_to(std::move(settings));
}

// Shared by the getters below: runs the given function on the policy under the lock and returns
// its result by value, so callers keep no reference into state that load() may replace. Without a
// policy it returns T{}, an area with its default values.
template <class T, class F>
T PolicyManager::copy_area(F&& from) const {
  std::lock_guard lock(state_mutex_);
  if (!state_.policy) return T{};
  return from(*state_.policy);
}

ai::AiPolicy PolicyManager::ai_rules() const {
  return copy_area<ai::AiPolicy>([](const AdminPolicy& p) { return p.ai_effective(); });
}
guard::GuardPolicy PolicyManager::guard_rules() const {
  return copy_area<guard::GuardPolicy>([](const AdminPolicy& p) { return p.guard_effective(); });
}
model::ExternalPmPolicy PolicyManager::external_pm() const {
  return copy_area<model::ExternalPmPolicy>([](const AdminPolicy& p) { return p.external_pm_effective(); });
}
jumpfwd::SshPolicy PolicyManager::ssh_rules() const {
  return copy_area<jumpfwd::SshPolicy>([](const AdminPolicy& p) { return p.ssh_effective(); });
}
jumpfwd::TunnelsPolicy PolicyManager::tunnels_rules() const {
  return copy_area<jumpfwd::TunnelsPolicy>([](const AdminPolicy& p) { return p.tunnels_effective(); });
}
localshell::LocalShellPolicy PolicyManager::local_shell_rules() const {
  return copy_area<localshell::LocalShellPolicy>(
      [](const AdminPolicy& p) { return p.local_shell_effective(); });
}
model::RemotePolicy PolicyManager::remote_rules() const {
  return copy_area<model::RemotePolicy>(
      [](const AdminPolicy& p) { return p.remote_desktop.value_or(model::RemotePolicy{}); });
}
model::SerialPolicy PolicyManager::serial_rules() const {
  return copy_area<model::SerialPolicy>([](const AdminPolicy& p) { return p.serial_effective(); });
}
model::MonitorPolicy PolicyManager::monitor_rules() const {
  return copy_area<model::MonitorPolicy>([](const AdminPolicy& p) { return p.monitor_effective(); });
}
model::BatchPolicy PolicyManager::batch_rules() const {
  return copy_area<model::BatchPolicy>(
      [](const AdminPolicy& p) { return p.batch.value_or(model::BatchPolicy{}); });
}
model::VaultPolicy PolicyManager::vault_rules() const {
  return copy_area<model::VaultPolicy>(
      [](const AdminPolicy& p) { return p.vault.value_or(model::VaultPolicy{}); });
}
model::AuthPolicy PolicyManager::auth_rules() const {
  return copy_area<model::AuthPolicy>(
      [](const AdminPolicy& p) { return p.auth.value_or(model::AuthPolicy{}); });
}
std::optional<std::string> PolicyManager::diagnostics_level() const {
  return copy_area<std::optional<std::string>>(
      [](const AdminPolicy& p) { return p.diagnostics ? p.diagnostics->level : std::nullopt; });
}
std::optional<orv_core::Json> PolicyManager::terminal_locks() const {
  return copy_area<std::optional<orv_core::Json>>([](const AdminPolicy& p) {
    const orv_core::Json* t = p.section("terminal");
    // The section is copied while the lock is held, since the pointer refers to data inside the
    // policy.
    return t ? std::optional(*t) : std::nullopt;
  });
}

// ---- watcher -----------------------------------------------------------------------

std::vector<std::filesystem::path> PolicyManager::watched_paths() const {
  // Markers are watched along with the files, so adding or removing one triggers a reload even if
  // the policy itself is untouched.
  std::vector<std::filesystem::path> out{options_.path, failclosed::policy_marker_path(options_.path)};
  if (options_.legacy_path) {
    out.push_back(*options_.legacy_path);
    out.push_back(failclosed::policy_marker_path(*options_.legacy_path));
  }
  return out;
}

void PolicyManager::watch(ReloadHandler on_reload) {
  // An earlier watch is ended first, so its listener is replaced and not joined by a second one.
  stop_watch();
  if (disposed_.load()) return;
  auto stop = std::make_shared<StopSignal>();
  WatchHandle handle{stop, {}};
  // Taken here, so a change made right after watch() returns is seen.
  auto paths = watched_paths();
  auto first = signature(paths);
  try {
    handle.thread = std::thread(run_watch, weak_from_this(), std::move(paths), std::move(first), stop,
                                std::move(on_reload));
  } catch (const std::system_error&) {
    // No thread: the policy loaded at start stays until the program restarts.
  }
  std::lock_guard lock(watch_mutex_);
  // The handle is stored even if no thread started, which is why stop_watch() and the destructor
  // test joinable().
  watch_ = std::move(handle);
}

void PolicyManager::stop_watch() {
  std::optional<WatchHandle> handle = take_watch();
  if (!handle) return;
  if (!handle->thread.joinable()) return;
  // A listener may call this from the watch thread, which cannot join itself. It is detached and
  // leaves at its next look at the stop flag. From another thread the join means the listener is
  // no longer running on return.
  if (handle->thread.get_id() == std::this_thread::get_id()) {
    handle->thread.detach();
  } else {
    handle->thread.join();
  }
}

void PolicyManager::dispose() {
  // The flag is set before stopping, so a watch() that starts later returns without a new thread.
  disposed_.store(true);
  stop_watch();
}

std::vector<std::optional<StatSig>> PolicyManager::signature(
    const std::vector<std::filesystem::path>& paths) {
  std::vector<std::optional<StatSig>> sig;
  sig.reserve(paths.size());
  // Results stay in the order of the paths, with an empty entry for one that cannot be read, so
  // two signatures compare position by position.
  for (const auto& p : paths) sig.push_back(stat_sig(p));
  return sig;
}

void PolicyManager::run_watch(std::weak_ptr<PolicyManager> self, std::vector<std::filesystem::path> paths,
                              std::vector<std::optional<StatSig>> last, std::shared_ptr<StopSignal> stop,
                              ReloadHandler on_reload) {
  // The kernel keeps 15 bytes of a thread's name.
  (void)::pthread_setname_np(::pthread_self(), std::string("orv-policy-watch").substr(0, 15).c_str());
  bool pending = false;
  Clock::time_point changed_at{};
  for (;;) {
    {
      std::unique_lock lock(stop->mutex);
      // The wait is both the polling interval and the way to stop early: a stop request ends it at
      // once instead of after the tick.
      stop->wake.wait_for(lock, kTick, [&] { return stop->stop; });
      if (stop->stop) return;
    }
    auto now_sig = signature(paths);
    if (now_sig != last) {
      last = std::move(now_sig);
      // Each further change restarts the settling time. With changes seen at 0, 100 and 200 ms,
      // the reload comes at about 500 ms, once and not three times.
      changed_at = Clock::now();
      pending = true;
      continue;
    }
    if (!pending || Clock::now() - changed_at < kSettle) continue;
    pending = false;
    // The strong reference lasts for the reload and the listener call, then is dropped at the end
    // of this pass. If the manager is already gone, the thread ends.
    auto manager = self.lock();
    if (!manager) return;
    // The stop mutex is not held here, so a stop request can be made during a slow reload and is
    // seen on the next pass.
    const PolicyInfo info = manager->load();
    if (on_reload) {
      try {
        on_reload(info);
      } catch (...) {
        // A failing listener must not end the watch.
      }
    }
  }
}

}  // namespace orv_policy::manager
