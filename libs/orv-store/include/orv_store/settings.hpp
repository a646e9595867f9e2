// The application settings file `settings.json` in the data folder. Every
// load reads the file and overlays the policy afresh, so a change by any
// writer (the settings pages, a service, an import, a manual edit) is what
// the next load sees; only the sanitised form of bytes read before is reused
// when the file holds exactly those bytes again. Saves replace the file in
// one rename.
//
// Changes are serialised: save() and update() of every store in the process
// take one lock, so a service's load-change-save cycle run through update()
// never loses another caller's change. Loads take no lock.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "orv_core/json.hpp"
#include "orv_core/platform.hpp"
#include "orv_store/error.hpp"
#include "orv_store/recovery.hpp"
#include "orv_store/settings_policy.hpp"
#include "orv_store/settings_records.hpp"

namespace orv_store::settings {

class SettingsStore {
 public:
  // A store without a policy for the file at `path`.
  SettingsStore(std::filesystem::path path, orv_core::Platform platform);

  // The same store laying `policy` over every load, save and preview.
  SettingsStore with_policy(std::shared_ptr<const SettingsPolicy> policy) &&;

  const std::filesystem::path& path() const { return path_; }

  // The settings as the file holds them now, with the policy applied. Only a
  // missing file gives the defaults; any other failure to read it, and text
  // that is not JSON, is an error.
  std::expected<AppSettings, error::Error> load() const;

  // The start's look at the file: when it is not JSON, its bytes are kept
  // aside and, while the file still holds them, loads give the members that
  // read over the defaults of a first start. The report says what was kept;
  // nothing when the file reads, is missing or cannot be read at all.
  std::optional<recovery::Recovered> load_at_start() const;

  // Stores exactly the sanitised, overlaid form of `document` (members it
  // lacks take their defaults; nothing is merged from the file) and returns
  // it. A file that exists but cannot be read is never replaced.
  std::expected<AppSettings, error::Error> save(const Json& document) const;

  // What save() would store; writes nothing.
  AppSettings preview(const Json& document) const;

  // One load-change-save cycle under the store's lock: `change` receives the
  // current settings and returns the whole document to save. Nothing is
  // written when the load fails. `change` must not call save() or update().
  std::expected<AppSettings, error::Error> update(
      const std::function<Json(const AppSettings& current)>& change) const;

 private:
  struct Parsed;
  class Memo;

  std::expected<AppSettings, error::Error> save_locked(const Json& document) const;
  std::expected<AppSettings, error::Error> sanitized(std::string bytes) const;

  std::filesystem::path path_;
  orv_core::Platform platform_;
  std::shared_ptr<const SettingsPolicy> policy_;
  std::shared_ptr<Memo> memo_;  // shared by the copies of one store
};

}  // namespace orv_store::settings
