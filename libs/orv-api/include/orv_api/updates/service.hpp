// The updater's face toward the rest of the program: it builds the update
// manager with callbacks into the core, answers the "updates:" channels,
// turns every status change into "updates:changed", audits changed update
// settings and restarts the check timer, and keeps the late-bound hooks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_core/envvar.hpp"
#include "orv_store/settings.hpp"
#include "orv_update/feed.hpp"
#include "orv_update/installer.hpp"
#include "orv_update/keys.hpp"
#include "orv_update/manager.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::updates {

struct UpdatesOptions {
  std::optional<std::string> current_version;          // the program's own
  std::optional<std::vector<orv_update::keys::UpdateKey>> keys;  // the built-in keys
  std::optional<std::pair<std::string, std::string>> platform_arch;  // node_platform_arch()
  std::optional<std::chrono::milliseconds> first_check_delay;        // 30 seconds
  orv_core::envvar::Lookup env;                        // the process environment
  bool production = true;
  std::optional<std::string> ca_pem;  // trusted before the system's store
  std::optional<orv_update::feed::Endpoints> endpoints;  // the built-in hosts
  orv_update::installer::Launcher launcher;            // the detached launcher
};

// Three independent slots, each under its own lock; a callable runs after its
// lock is released, so it may call back into the service.
class Hooks {
 public:
  using Quit = std::function<void()>;
  using Reveal = std::function<void(const std::filesystem::path&)>;
  using LockedKeys = std::function<std::vector<std::string>()>;

  void set_quit(Quit quit);
  void set_reveal(Reveal reveal);
  void set_locked_keys(LockedKeys source);
  void quit() const;
  void reveal(const std::filesystem::path& path) const;
  std::vector<std::string> locked_keys() const;

 private:
  mutable std::mutex quit_mu_, reveal_mu_, locked_mu_;
  Quit quit_;
  Reveal reveal_;
  LockedKeys locked_;
};

class UpdatesService {
 public:
  static std::shared_ptr<UpdatesService> with_options(const std::shared_ptr<Core>& core,
                                                      std::optional<UpdatesOptions> options);

  // "updates:status", "updates:check", "updates:download", "updates:install",
  // "updates:reveal"; nothing for any other channel.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // Audits "update.settings" and restarts the timer when the section changed.
  void on_settings_saved(const orv_store::settings::AppSettings& previous,
                         const orv_store::settings::AppSettings& next);

  void set_hooks(Hooks::Quit quit, Hooks::Reveal reveal);
  void set_locked_keys_source(Hooks::LockedKeys source);
  // The installer mode's result file handed to this start, if any.
  void started(const std::optional<std::filesystem::path>& result);

  const std::shared_ptr<orv_update::manager::UpdateManager>& manager() const { return manager_; }

 private:
  std::weak_ptr<Core> core_;
  std::shared_ptr<Hooks> hooks_;
  std::shared_ptr<orv_update::manager::UpdateManager> manager_;
};

// A status in phase "error" gains "errorKind" ("network" for the fetch's and
// the download's network messages) and "errorCode".
orv_core::Json with_error_kind(orv_core::Json status);

// The feed's names of this system: ("linux", "x64" or "arm64").
std::pair<std::string, std::string> node_platform_arch();

// A stable id of this data folder for the rollout, kept in "update-id".
std::string installation_id(const std::filesystem::path& data_dir);

}  // namespace orv_api::updates
