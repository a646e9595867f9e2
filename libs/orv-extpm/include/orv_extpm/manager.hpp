// The one object through which the program uses password managers: the
// profiles file, one provider runtime per profile, the secret cache, the
// remembered typed passwords, the rejection marks, the generations, the last
// known states, the shared unlocks and the idle/sleep timer.
//
// The profiles file is never held in memory: every operation reads it again,
// so one operation sees another's edit at once. Each map has a mutex of its
// own; operations take them one at a time, except that is_unlocked and
// take_timings ask the provider under the runtimes mutex, and
// remember_password reads the generation under the remembered-passwords
// mutex (order: runtimes before a provider's own locks, remembered passwords
// before generations). Provider calls block the caller's thread, never under
// any of these locks; a stop request abandons them.
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orv_core/json.hpp"
#include "orv_extpm/provider.hpp"
#include "orv_extpm/runner.hpp"
#include "orv_extpm/types.hpp"
#include "orv_vault/secret.hpp"

namespace orv_extpm::manager {

using orv_core::Json;
using orv_vault::SecretString;
using provider::CredentialProvider;
using provider::LoginRequest;
using provider::Resolved;
using types::CliStamp;
using types::ExternalRef;
using types::ExtPmError;
using types::ExtPmPolicy;
using types::ExtPmProfile;
using types::ItemSummary;
using types::ProfilesFile;
using types::ProfileStatus;
using types::ProviderKind;
using types::ProviderState;
using types::StepTimings;

using Mono = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;
using Result = std::expected<void, ExtPmError>;

inline constexpr std::uint32_t kIdleMinutesMax = 1440;
inline constexpr std::chrono::seconds kRejectionWindow{300};
inline constexpr std::chrono::seconds kTimerPeriod{30};
inline constexpr std::chrono::seconds kSleepGap{120};
inline constexpr std::size_t kMutedItemMax = 256;

// Both injectable: the idle rule counts on the monotonic clock (which stops
// while the machine sleeps), sleep shows as the wall clock running ahead.
struct Clocks {
  std::function<Mono::time_point()> mono = [] { return Mono::now(); };
  std::function<Wall::time_point()> wall = [] { return Wall::now(); };
};

// The settings a runtime's provider was built from.
struct Snapshot {
  ProviderKind kind = ProviderKind::Bitwarden;
  std::filesystem::path cli_path;
  std::optional<CliStamp> cli_stamp;
  std::optional<std::string> server_url;
  std::optional<std::string> account_hint;  // 1Password only

  // Paths compare component by component.
  friend bool operator==(const Snapshot& a, const Snapshot& b);
};

class Runtime {
 public:
  Runtime(Snapshot snapshot, std::shared_ptr<CredentialProvider> provider, Mono::time_point now);

  const Snapshot& snapshot() const { return snapshot_; }
  ProviderKind kind() const { return snapshot_.kind; }
  CredentialProvider& provider() const { return *provider_; }
  const std::shared_ptr<CredentialProvider>& provider_handle() const { return provider_; }

  void touch(Mono::time_point at);
  Mono::time_point last_used() const;

 private:
  Snapshot snapshot_;
  std::shared_ptr<CredentialProvider> provider_;
  mutable std::mutex mu_;
  Mono::time_point last_used_;
};

// A runtime with the profile as just read from the file.
struct RuntimeHandle {
  std::shared_ptr<Runtime> runtime;
  ExtPmProfile profile;
};

struct CacheKey {
  std::string profile_id;
  std::string item_text;   // vault id (or nothing), "/", item id
  std::string field_name;  // the link's field, or "password"
  auto operator<=>(const CacheKey&) const = default;
};

CacheKey cache_key(const ExternalRef& ref);
// (profile id, item text)
std::pair<std::string, std::string> item_key(const ExternalRef& ref);

// Builds a profile's provider; the default makes the real ones. Building
// runs nothing.
using ProviderFactory = std::function<std::shared_ptr<CredentialProvider>(
    const ExtPmProfile& profile, std::shared_ptr<runner::CliSpec> cli,
    const std::filesystem::path& data_dir)>;

// Called by the timer for each profile it locked, with the provider's lock
// outcome; must not block for long.
using LockHook =
    std::function<void(const std::string& profile_id, types::LockReason reason, const Result& outcome)>;

class ExtPmManager : public std::enable_shared_from_this<ExtPmManager> {
 public:
  struct Options {
    Clocks clocks;
    ProviderFactory factory;  // empty: the real providers
  };

  // Touches no file.
  static std::shared_ptr<ExtPmManager> create(std::filesystem::path data_dir, Options options);
  static std::shared_ptr<ExtPmManager> create(std::filesystem::path data_dir) {
    return create(std::move(data_dir), Options{});
  }
  ~ExtPmManager();
  ExtPmManager(const ExtPmManager&) = delete;
  ExtPmManager& operator=(const ExtPmManager&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const Clocks& clocks() const { return clocks_; }

  // ---- Policy ----
  ExtPmPolicy policy() const;
  // Replaces the copy and drops the runtimes, cached secrets and remembered
  // passwords the new rules no longer permit.
  void set_policy(ExtPmPolicy policy);

  // ---- Profiles file ----
  std::filesystem::path file_path() const;
  static std::optional<Json> read_raw(const std::filesystem::path& data_dir);
  // The stored file repaired; the defaults when nothing usable is there.
  // Never fails, never writes, takes no lock.
  ProfilesFile load() const;
  // load() with cacheSeconds capped by the policy.
  ProfilesFile file() const;
  // The caller holds the file lock. A failure keeps the old file.
  Result write(const ProfilesFile& file) const;
  // Under the file lock: load, change, write (nothing when the change fails).
  Result update(const std::function<Result(ProfilesFile&)>& change);
  void migrate_file();
  std::expected<ExtPmProfile, ExtPmError> sanitize(ExtPmProfile profile) const;
  std::expected<ExtPmProfile, ExtPmError> save_profile(ExtPmProfile profile);
  std::expected<std::map<std::string, std::string>, ExtPmError> import_profiles(
      std::vector<ExtPmProfile> profiles);
  Result set_options(std::uint32_t idle_minutes, std::uint32_t cache_seconds);
  Result set_lock_with_vault(bool on);
  // Only a plain folder directly inside the "extpm" folder is deleted.
  Result remove_profile_dir(const std::string& profile_id) const;

  // ---- Runtimes ----
  std::expected<RuntimeHandle, ExtPmError> runtime(const std::string& profile_id);
  bool is_ready(const std::string& profile_id);
  bool is_unlocked(const std::string& profile_id) const;
  StepTimings take_timings(const std::string& profile_id) const;
  std::optional<std::string> item_revision(const ExternalRef& ref);
  std::vector<std::pair<std::string, std::shared_ptr<Runtime>>> runtime_list() const;
  void touch_all_at(Mono::time_point at);
  void touch_all() { touch_all_at(clocks_.mono()); }

  // ---- Generations and states ----
  std::uint64_t generation(const std::string& profile_id) const;
  void bump_generation(const std::string& profile_id);
  void note_state(const std::string& profile_id, ProviderState state);
  std::optional<ProviderState> last_known_state(const std::string& profile_id) const;

  // ---- Secret cache, remembered passwords, rejections, mutes ----
  void clear_cache(const std::optional<std::string>& profile_id);
  void purge_cache(Mono::time_point now);
  bool cached_password_is(const ExternalRef& ref, std::string_view password) const;
  void remember_password(const ExternalRef& ref, std::string_view server_id, SecretString password);
  std::optional<SecretString> remembered_password(const ExternalRef& ref, std::string_view server_id);
  void forget_password(const ExternalRef& ref, std::string_view server_id);
  void note_rejected(const ExternalRef& ref);
  bool recently_rejected(const ExternalRef& ref) const;
  Result mute_write_offer(const std::string& profile_id, const std::string& item_id);
  bool write_offer_muted(const std::string& profile_id, std::string_view item_id) const;

  // ---- Operations ----
  std::expected<Resolved, ExtPmError> resolve_with(const ExternalRef& ref, bool retry,
                                                   const provider::Progress& progress,
                                                   std::stop_token stop = {});
  Result write_password(const ExternalRef& ref, SecretString new_password,
                        std::optional<std::string> baseline, std::stop_token stop = {});
  ProfileStatus status_with(const std::string& profile_id, bool fresh, std::stop_token stop = {});
  ProfileStatus status(const std::string& profile_id, std::stop_token stop = {}) {
    return status_with(profile_id, true, std::move(stop));
  }
  std::vector<ProfileStatus> statuses(std::stop_token stop = {});
  std::vector<ProfileStatus> statuses_cached();
  Result login(const std::string& profile_id, LoginRequest request, std::stop_token stop = {});
  // Clears the cache of the profile (or of all) and locks the providers that
  // have a runtime; the outcome of each provider's lock by profile id.
  std::map<std::string, Result> lock(const std::optional<std::string>& profile_id,
                                     std::stop_token stop = {});
  std::expected<std::vector<ItemSummary>, ExtPmError> search(const std::string& profile_id,
                                                             std::string_view query,
                                                             std::stop_token stop = {});
  // The accounts the profile's tool is signed in to, for choosing its account.
  std::expected<std::vector<provider::Account>, ExtPmError> accounts(const std::string& profile_id,
                                                                     std::stop_token stop = {});
  Result remove_profile(const std::string& profile_id, std::stop_token stop = {});
  void warm_all(std::stop_token stop = {});
  // One provider unlock per profile at a time: a caller that finds one
  // running waits for its outcome (cancelled when it ends unpublished).
  Result unlock_shared(const RuntimeHandle& handle, std::optional<SecretString> password,
                       std::stop_token stop = {});
  // Callers now waiting on the running unlock of the profile.
  std::size_t unlock_waiters(const std::string& profile_id);

  // ---- Program detection and pinning ----
  static std::vector<std::filesystem::path> detect_cli(ProviderKind kind);
  Result set_cli_path(const std::string& profile_id, const std::filesystem::path& program);

  // ---- Timer ----
  struct TimerState {
    Wall::time_point last_wall;
    Mono::time_point last_mono;
  };
  TimerState timer_state() const { return {clocks_.wall(), clocks_.mono()}; }
  void timer_tick(TimerState& state, Mono::time_point mono, Wall::time_point wall,
                  const LockHook& hook);
  // Starts the thread "extpm-timers", which ends when the manager goes.
  static void spawn_timers(const std::shared_ptr<ExtPmManager>& manager, LockHook hook);

 private:
  struct CacheEntry {
    SecretString secret;
    std::optional<std::string> username;
    Mono::time_point expires_at;
  };
  struct Remembered {
    SecretString typed_password;
    Mono::time_point expires_at;
    std::uint64_t generation_seen = 0;
  };
  using RememberKey = std::tuple<std::string, std::string, std::string>;
  struct KnownState {
    ProviderState state;
    std::optional<std::string> version;
  };
  struct Inflight;
  class InflightGuard;
  struct TimerStop;

  ExtPmManager(std::filesystem::path data_dir, Options options);
  std::shared_ptr<CredentialProvider> build_provider(const ExtPmProfile& profile,
                                                     std::shared_ptr<runner::CliSpec> cli) const;
  void drop_cache_entry(const CacheKey& key);
  void note_state_version(const std::string& profile_id, ProviderState state,
                          std::optional<std::string> version);

  const std::filesystem::path data_dir_;
  const Clocks clocks_;
  const ProviderFactory factory_;

  mutable std::shared_mutex policy_mu_;
  ExtPmPolicy policy_;

  mutable std::mutex runtimes_mu_;
  std::map<std::string, std::shared_ptr<Runtime>> runtimes_;

  mutable std::mutex cache_mu_;
  std::map<CacheKey, CacheEntry> cache_;

  std::mutex inflight_mu_;
  std::map<std::string, std::shared_ptr<Inflight>> inflight_;

  mutable std::mutex states_mu_;
  std::map<std::string, KnownState> states_;

  mutable std::mutex rejections_mu_;
  std::map<std::pair<std::string, std::string>, Mono::time_point> rejections_;

  mutable std::mutex remembered_mu_;
  std::map<RememberKey, Remembered> remembered_;

  mutable std::mutex generations_mu_;
  std::map<std::string, std::uint64_t> generations_;

  std::mutex file_mu_;

  std::shared_ptr<TimerStop> timer_stop_;
};

}  // namespace orv_extpm::manager
