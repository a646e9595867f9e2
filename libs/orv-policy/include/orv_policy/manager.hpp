// The administrator policy in force for the whole process: which policy file
// is read, what stays in force when it is missing, bad or unsafe (nothing,
// the previous policy, or the last-good copy or strict policy when failing
// closed), the copies of single areas that services ask for, the settings
// overlay, and the watcher thread that reloads after a settled change.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "orv_policy/model.hpp"
#include "orv_policy/parse.hpp"
#include "orv_store/settings_policy.hpp"

namespace orv_policy::manager {

using model::AdminPolicy;
using model::PolicyInfo;

struct ManagerOptions {
  std::filesystem::path path;                        // the product's policy.json
  std::optional<std::filesystem::path> legacy_path;  // the former product's
  std::optional<std::filesystem::path> cache_path;   // policy-lastgood.json
  parse::FileRules file_rules;
};

// Something exists at the path (links not followed), its existence cannot be
// told, or the fail-closed marker lies beside it.
bool location_present(const std::filesystem::path& path);

// What the watcher compares: size, modification and change times, inode,
// owner and mode (links followed); none when the path cannot be examined.
using StatSig = std::tuple<std::uint64_t, std::int64_t, std::int64_t, std::uint64_t, uid_t, mode_t>;
std::optional<StatSig> stat_sig(const std::filesystem::path& path);

class PolicyManager final : public orv_store::settings::SettingsPolicy,
                            public std::enable_shared_from_this<PolicyManager> {
 public:
  // Starts with no policy in force and the inactive view of the first path;
  // call load() to read.
  static std::shared_ptr<PolicyManager> create(ManagerOptions options);
  ~PolicyManager() override;
  PolicyManager(const PolicyManager&) = delete;
  PolicyManager& operator=(const PolicyManager&) = delete;

  // Reads the policy again and replaces what is in force; never fails.
  PolicyInfo load();
  PolicyInfo info() const;
  std::vector<std::string> locked_keys() const;
  // Both paths when a former location is configured and both are present.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> legacy_conflict() const;

  orv_store::settings::AppSettings apply_to(orv_store::settings::AppSettings settings) const;
  orv_store::settings::AppSettings apply(orv_store::settings::AppSettings settings) const override;

  // Copies of one area of the policy in force; every member unset without one.
  ai::AiPolicy ai_rules() const;
  guard::GuardPolicy guard_rules() const;
  model::ExternalPmPolicy external_pm() const;
  jumpfwd::SshPolicy ssh_rules() const;
  jumpfwd::TunnelsPolicy tunnels_rules() const;
  localshell::LocalShellPolicy local_shell_rules() const;
  model::RemotePolicy remote_rules() const;
  model::SerialPolicy serial_rules() const;
  model::MonitorPolicy monitor_rules() const;
  model::BatchPolicy batch_rules() const;
  model::VaultPolicy vault_rules() const;
  model::AuthPolicy auth_rules() const;
  std::optional<std::string> diagnostics_level() const;
  std::optional<orv_core::Json> terminal_locks() const;

  // Runs on the thread "orv-policy-watch" after every reload; anything it
  // throws is swallowed there.
  using ReloadHandler = std::function<void(const PolicyInfo&)>;
  // Stops a running watcher and starts a new one, unless disposed. It looks
  // every 100 ms and reloads once the watched files have stayed unchanged
  // for 300 ms.
  void watch(ReloadHandler on_reload);
  // Joins the watcher, or only lets it go when called on it.
  void stop_watch();
  // For good: no watcher starts afterwards.
  void dispose();

  const std::filesystem::path& path() const { return options_.path; }
  const std::optional<std::filesystem::path>& legacy_path() const { return options_.legacy_path; }

 private:
  explicit PolicyManager(ManagerOptions options);

  struct State {
    std::optional<AdminPolicy> policy;
    PolicyInfo info;
    std::optional<AdminPolicy> last_good;
  };
  struct StopSignal {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
  };
  struct WatchHandle {
    std::shared_ptr<StopSignal> stop;
    std::thread thread;
  };

  template <class T, class F>
  T copy_area(F&& from) const;
  std::vector<std::filesystem::path> watched_paths() const;
  static std::vector<std::optional<StatSig>> signature(const std::vector<std::filesystem::path>& paths);
  static void run_watch(std::weak_ptr<PolicyManager> self, std::vector<std::filesystem::path> paths,
                        std::vector<std::optional<StatSig>> last, std::shared_ptr<StopSignal> stop,
                        ReloadHandler on_reload);

  ManagerOptions options_;
  mutable std::mutex state_mutex_;
  State state_;
  std::mutex watch_mutex_;
  std::optional<WatchHandle> watch_;

  // Takes the watch out of its slot and tells its thread to stop; the caller
  // joins the thread or lets it go.
  std::optional<WatchHandle> take_watch();
  std::atomic<bool> disposed_{false};
};

}  // namespace orv_policy::manager
