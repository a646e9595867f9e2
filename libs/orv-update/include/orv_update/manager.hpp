// The updater's state holder: the one status record the front end sees, the
// release the last check offered, the busy mark that keeps a check and a
// download from overlapping, and the check timer. Everything outside is
// reached through the callbacks of ManagerDeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/envvar.hpp"
#include "orv_core/json.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_update/feed.hpp"
#include "orv_update/fetch.hpp"
#include "orv_update/installer.hpp"
#include "orv_update/keys.hpp"
#include "orv_update/manifest.hpp"

namespace orv_update::manager {

using manifest::ManifestFile;
using manifest::UpdateError;
using orv_core::Json;

enum class Phase { Idle, Checking, UpToDate, Available, Downloading, Ready, Installing, Error, Disabled };
std::string_view phase_name(Phase phase);

using installer::InstallInfo;
using installer::Method;
using installer::detect_install;
using installer::method_name;

enum class AuditLevel { Info, Warn, Error };
enum class Stage { Check, Download, Install };

// The "updates" settings as the manager reads them, at every use.
struct UpdateSettings {
  bool enabled = false;
  std::string channel = "stable";
  std::uint32_t check_interval_hours = 24;
  bool auto_download = false;
  std::string feed_url;
  std::string apply_mode;
};

struct Latest {
  std::string version;
  std::string released_at;
  std::string notes;
  bool prerelease = false;
  std::optional<ManifestFile> file;
};

struct ApplyReport {
  bool ok = false;
  std::string from;
  std::string to;
  std::optional<std::string> message;
};

struct UpdateStatus {
  Phase phase = Phase::Idle;
  std::string current_version;
  std::optional<Latest> latest;
  std::optional<std::uint64_t> received;
  std::optional<std::uint64_t> total;
  std::optional<std::string> downloaded_path;
  std::optional<std::string> message;
  std::optional<std::int64_t> last_checked_at;  // ms since the epoch
  bool locked_by_policy = false;
  bool must_update = false;
  bool preview_channel = false;
  Method install_method = Method::Manual;
  bool development_build = false;
  std::optional<ApplyReport> apply_result;

  Json to_json() const;
};

struct ManagerDeps {
  std::string current_version;
  std::filesystem::path data_dir;
  std::string platform = "linux";
  std::string arch = "x64";
  std::optional<std::filesystem::path> app_bundle;
  std::optional<std::vector<keys::UpdateKey>> keys;  // none: the built-in keys
  std::optional<std::chrono::milliseconds> first_check_delay;
  orv_core::envvar::Lookup env;  // by exact name
  std::function<UpdateSettings()> settings;
  std::function<std::vector<std::string>()> locked_keys;
  std::function<void(AuditLevel, std::string_view event, Json fields)> audit;
  std::function<void(const UpdateStatus&)> status_changed;
  std::function<void(const std::filesystem::path&)> reveal;
  // Asks the application to exit; an install that handed over calls it.
  std::function<void()> quit;
  installer::Launcher launcher;  // none: installer::detached_spawner()
  std::optional<std::filesystem::path> exe;  // none: the running executable
  std::optional<std::chrono::milliseconds> cleanup_delay;  // none: 10 seconds
  std::function<std::string()> install_id;
  bool production = true;
  bool uninstaller_present = false;
  std::optional<std::string> ca_pem;  // trusted before the system's store (tests)
  std::optional<feed::Endpoints> endpoints;  // none: the built-in hosts
  // Clocks, replaceable by tests.
  std::function<std::chrono::steady_clock::time_point()> steady_now;
  std::function<std::int64_t()> wall_ms;
};

struct Pending {
  std::string version;
  std::optional<ManifestFile> file;
  std::optional<std::string> url;
};

class UpdateManager : public std::enable_shared_from_this<UpdateManager> {
 public:
  static std::shared_ptr<UpdateManager> make(ManagerDeps deps);
  ~UpdateManager();

  UpdateStatus status();
  UpdateStatus snapshot();
  UpdateStatus check(bool manual);
  UpdateStatus download();
  // Hands the verified download to the installer mode (or the installer, or
  // the file manager) and asks the application to quit. Never fails: a
  // failure ends in the status.
  UpdateStatus install_update();
  // The installer mode's result, read once at start: audited, put into the
  // status, and the update's folders removed a little later.
  void on_start(const std::optional<std::filesystem::path>& result);
  void reveal();
  bool disabled_by_policy();
  Method method();
  feed::ResolvedFeed feed();
  std::filesystem::path updates_root() const;
  void fail(const UpdateError& error, const std::string& version, Stage stage);
  // Restarts the check timer; dispose ends it.
  void reschedule();
  void dispose();

  bool dev_overrides() const { return dev_overrides_; }
  const InstallInfo& install() const { return install_; }

 private:
  struct Private {};

 public:
  UpdateManager(Private, ManagerDeps deps);

 private:
  struct Inner {
    UpdateStatus status;
    std::optional<Pending> pending;
    bool busy = false;
    std::optional<std::chrono::steady_clock::time_point> last_progress;
    // "app.lock" of the last preparation, open (and so locked) until the
    // process ends.
    orv_core::UniqueFd held_lock;
  };
  struct Timer {
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t generation = 0;
  };

  UpdateStatus snapshot_of(UpdateStatus status);
  template <class F>
  UpdateStatus set(F&& change);
  void publish(const UpdateStatus& status);
  std::expected<void, UpdateError> check_inner(bool manual, const UpdateSettings& settings, std::string& note);
  void on_progress(std::uint64_t received, std::uint64_t total);
  std::expected<void, UpdateError> hand_off(const std::string& downloaded, const ManifestFile& file, Method method,
                                            const std::string& version);
  void audit(AuditLevel level, std::string_view event, Json fields);
  std::vector<std::string> locked();
  UpdateSettings settings();
  std::int64_t wall_ms() const;
  std::chrono::steady_clock::time_point steady_now() const;
  fetch::Transport transport() const;
  feed::Endpoints endpoints() const;
  static void run_timer(std::weak_ptr<UpdateManager> weak, std::shared_ptr<Timer> timer,
                        std::chrono::milliseconds first, std::uint64_t generation);

  ManagerDeps deps_;
  std::vector<keys::UpdateKey> keys_;
  bool dev_overrides_ = false;
  InstallInfo install_;
  std::shared_ptr<Timer> timer_;
  std::mutex mu_;
  Inner inner_;
};

}  // namespace orv_update::manager
