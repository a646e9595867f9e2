// The manager's construction, its policy copy, one provider runtime per
// profile (rebuilt when the settings it was made from change), and the
// generations and last known states.
#include <algorithm>
#include <set>

#include "orv_extpm/bitwarden.hpp"
#include "orv_extpm/manager.hpp"
#include "orv_extpm/onepassword.hpp"
#include "timer_stop.hpp"

namespace orv_extpm::manager {

namespace fs = std::filesystem;

namespace {

// Compares component by component, purely as text: no link is followed and nothing on disk is
// read. For "/opt/op/" and "/opt/op" the components are "/", "opt", "op", with an extra empty one
// in the first; that one is skipped, both sides end together and the result is true.
bool same_path(const fs::path& a, const fs::path& b) {
  auto ai = a.begin(), bi = b.begin();
  // A trailing separator shows as one empty last component.
  auto skip_empty = [](fs::path::iterator it, fs::path::iterator end) {
    return (it != end && it->empty()) ? std::next(it) : it;
  };
  for (;;) {
    ai = skip_empty(ai, a.end());
    bi = skip_empty(bi, b.end());
    // Equal only if both ran out in the same round, so a path that is a mere prefix of the other
    // does not match.
    if (ai == a.end() || bi == b.end()) return ai == a.end() && bi == b.end();
    if (*ai != *bi) return false;
    ++ai;
    ++bi;
  }
}

}  // namespace

// Decides in runtime() whether an existing provider may be kept. A setting that a provider is
// built from has to be compared here, or a change to it would go on using the old provider.
bool operator==(const Snapshot& a, const Snapshot& b) {
  return a.kind == b.kind && same_path(a.cli_path, b.cli_path) && a.cli_stamp == b.cli_stamp &&
         a.server_url == b.server_url && a.account_hint == b.account_hint;
}

// The creation time counts as the first use, so the idle timer measures from here and not from the
// clock's zero.
Runtime::Runtime(Snapshot snapshot, std::shared_ptr<CredentialProvider> provider, Mono::time_point now)
    : snapshot_(std::move(snapshot)), provider_(std::move(provider)), last_used_(now) {}

// Guarded by mu_ because the timer thread reads last_used_ while other callers move it.
void Runtime::touch(Mono::time_point at) {
  std::lock_guard lock(mu_);
  last_used_ = at;
}

Mono::time_point Runtime::last_used() const {
  std::lock_guard lock(mu_);
  return last_used_;
}

// The stop signal is shared with the timer thread, which may still be waiting on it after the
// manager is gone.
ExtPmManager::ExtPmManager(fs::path data_dir, Options options)
    : data_dir_(std::move(data_dir)),
      clocks_(std::move(options.clocks)),
      factory_(std::move(options.factory)),
      timer_stop_(std::make_shared<TimerStop>()) {}

// Wakes the timer thread at once. This may even run on that thread, when a tick holds the last
// reference; wait() has released the mutex by then, so stop() can take it.
ExtPmManager::~ExtPmManager() { timer_stop_->stop(); }

std::shared_ptr<ExtPmManager> ExtPmManager::create(fs::path data_dir, Options options) {
  return std::shared_ptr<ExtPmManager>(new ExtPmManager(std::move(data_dir), std::move(options)));
}

// Hands out a copy, so callers such as runtime() decide on one consistent policy without holding
// the lock.
ExtPmPolicy ExtPmManager::policy() const {
  std::shared_lock lock(policy_mu_);
  return policy_;
}

// The new policy is stored first, then what it no longer allows is dropped. The four locks are
// taken one after another, never nested. A changed tool path drops no runtime here; runtime() sees
// the differing snapshot on its next call and rebuilds.
void ExtPmManager::set_policy(ExtPmPolicy next) {
  {
    std::unique_lock lock(policy_mu_);
    policy_ = next;
  }
  std::set<std::string> kept;
  {
    std::lock_guard lock(runtimes_mu_);
    std::erase_if(runtimes_, [&](const auto& entry) { return !next.allows(entry.second->kind()); });
    // Collects the profiles that still have a runtime. Cached and remembered entries of other
    // profiles go, including those that never had a runtime.
    for (const auto& [id, rt] : runtimes_) kept.insert(id);
  }
  {
    std::lock_guard lock(cache_mu_);
    std::erase_if(cache_, [&](const auto& entry) { return !kept.contains(entry.first.profile_id); });
  }
  std::lock_guard lock(remembered_mu_);
  std::erase_if(remembered_, [&](const auto& entry) {
    // A cache limit of 0 empties remembered_ entirely, whatever the profile.
    return next.cache_max_seconds == 0 || !kept.contains(std::get<0>(entry.first));
  });
}

std::shared_ptr<CredentialProvider> ExtPmManager::build_provider(const ExtPmProfile& profile,
                                                                 std::shared_ptr<runner::CliSpec> cli) const {
  // A factory given in the options replaces both built-in providers.
  if (factory_) return factory_(profile, std::move(cli), data_dir_);
  // Bitwarden gets a folder of its own per profile, named by the profile id, which is why
  // runtime() checks the id before it gets here. The other provider works in the data folder
  // itself.
  if (profile.provider == ProviderKind::Bitwarden)
    return std::make_shared<bitwarden::BitwardenProvider>(std::move(cli), data_dir_ / "extpm" / profile.id,
                                                          data_dir_, profile.server_url);
  return std::make_shared<onepassword::OnePasswordProvider>(std::move(cli), data_dir_, profile.account);
}

// Finds the profile, checks it against the policy, works out the settings its provider needs and
// returns the existing runtime if it was made from the same ones. Otherwise a new one takes its
// place.
std::expected<RuntimeHandle, ExtPmError> ExtPmManager::runtime(const std::string& profile_id) {
  using Code = ExtPmError::Code;
  if (!types::is_valid_profile_id(profile_id)) return std::unexpected(ExtPmError(Code::NotFound));
  const ProfilesFile f = load();
  const auto found = std::find_if(f.profiles.begin(), f.profiles.end(),
                                  [&](const ExtPmProfile& p) { return p.id == profile_id; });
  if (found == f.profiles.end()) return std::unexpected(ExtPmError(Code::NotFound));
  ExtPmProfile profile = *found;
  const ExtPmPolicy rules = policy();
  if (!rules.allows(profile.provider)) return std::unexpected(ExtPmError(Code::PolicyBlocked));

  Snapshot want;
  want.kind = profile.provider;
  // A path fixed by the policy wins over the profile's own and leaves cli_stamp at its default, so
  // no stored stamp is needed for it.
  if (const auto fixed = rules.cli_paths.find(profile.provider); fixed != rules.cli_paths.end()) {
    want.cli_path = fixed->second;
  } else if (!profile.cli_path) {
    return std::unexpected(ExtPmError(Code::NoCli));
  } else {
    const auto stamp = f.cli_stamps.find(profile_id);
    // A path chosen in the profile counts only together with its stored stamp; without one the
    // call ends before a provider is built.
    if (stamp == f.cli_stamps.end()) return std::unexpected(ExtPmError(Code::UnsafeCli));
    want.cli_path = *profile.cli_path;
    want.cli_stamp = stamp->second;
  }
  want.server_url = profile.server_url;
  // The account is part of the snapshot for this provider alone, so changing it on a Bitwarden
  // profile does not cause a rebuild.
  if (profile.provider == ProviderKind::OnePassword) want.account_hint = profile.account;

  bool replaced = false;
  std::shared_ptr<Runtime> made;
  {
    // Held from lookup to insertion, so two callers asking for the same new profile cannot each
    // build a runtime.
    std::lock_guard lock(runtimes_mu_);
    if (const auto it = runtimes_.find(profile_id); it != runtimes_.end()) {
      // The runtime is reused, but the handle carries the profile as just loaded.
      if (it->second->snapshot() == want) return RuntimeHandle{it->second, std::move(profile)};
      replaced = true;
    }
    std::error_code ec;
    fs::create_directories(data_dir_, ec);
    // The profiles' tool folders sit in a folder only this user can enter.
    (void)runner::ensure_private_dir(data_dir_ / "extpm");
    auto cli = std::make_shared<runner::CliSpec>(want.cli_path, want.cli_stamp);
    made = std::make_shared<Runtime>(want, build_provider(profile, std::move(cli)), clocks_.mono());
    // A replaced runtime stays alive for as long as earlier handles still share it.
    runtimes_[profile_id] = made;
  }
  // Secrets cached through the old provider must not be served for the new settings. Runs after
  // runtimes_mu_ is released.
  if (replaced) clear_cache(profile_id);
  return RuntimeHandle{std::move(made), std::move(profile)};
}

// Not a pure query: a missing or outdated runtime is built on the way.
bool ExtPmManager::is_ready(const std::string& profile_id) { return runtime(profile_id).has_value(); }

// Builds nothing; a profile without a runtime counts as locked.
bool ExtPmManager::is_unlocked(const std::string& profile_id) const {
  std::lock_guard lock(runtimes_mu_);
  const auto it = runtimes_.find(profile_id);
  return it != runtimes_.end() && it->second->provider().is_unlocked();
}

StepTimings ExtPmManager::take_timings(const std::string& profile_id) const {
  std::lock_guard lock(runtimes_mu_);
  const auto it = runtimes_.find(profile_id);
  return it == runtimes_.end() ? StepTimings{} : it->second->provider().take_timings();
}

std::optional<std::string> ExtPmManager::item_revision(const ExternalRef& ref) {
  auto handle = runtime(ref.profile_id);
  if (!handle) return std::nullopt;
  return handle->runtime->provider().item_revision(ref);
}

// Returns a copy that shares ownership, so timer_tick can query and lock profiles without holding
// runtimes_mu_ during its loop.
std::vector<std::pair<std::string, std::shared_ptr<Runtime>>> ExtPmManager::runtime_list() const {
  std::lock_guard lock(runtimes_mu_);
  return {runtimes_.begin(), runtimes_.end()};
}

void ExtPmManager::touch_all_at(Mono::time_point at) {
  std::lock_guard lock(runtimes_mu_);
  for (const auto& [id, rt] : runtimes_) rt->touch(at);
}

// A profile that was never bumped reads as 0, and its first bump makes it 1, so the two methods
// agree without any setup.
std::uint64_t ExtPmManager::generation(const std::string& profile_id) const {
  std::lock_guard lock(generations_mu_);
  const auto it = generations_.find(profile_id);
  return it == generations_.end() ? 0 : it->second;
}

void ExtPmManager::bump_generation(const std::string& profile_id) {
  std::lock_guard lock(generations_mu_);
  ++generations_[profile_id];
}

// Changes the state alone and keeps the version noted earlier.
void ExtPmManager::note_state(const std::string& profile_id, ProviderState state) {
  std::lock_guard lock(states_mu_);
  states_[profile_id].state = std::move(state);
}

void ExtPmManager::note_state_version(const std::string& profile_id, ProviderState state,
                                      std::optional<std::string> version) {
  std::lock_guard lock(states_mu_);
  // Replaces both parts, so passing no version erases the one known before.
  states_[profile_id] = KnownState{std::move(state), std::move(version)};
}

std::optional<ProviderState> ExtPmManager::last_known_state(const std::string& profile_id) const {
  std::lock_guard lock(states_mu_);
  const auto it = states_.find(profile_id);
  if (it == states_.end()) return std::nullopt;
  return it->second.state;
}

}  // namespace orv_extpm::manager
