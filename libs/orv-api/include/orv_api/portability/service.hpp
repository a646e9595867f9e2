// The import and export service behind the "backup:" channels: scanning for
// other tools' session stores, previewing an import against a fresh snapshot
// of the current data, applying the user's choices with an undo snapshot
// taken first, listing and undoing imports, and writing backups and CSV
// server lists. It starts no thread: everything, key derivation included, runs
// on the request's own worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/core.hpp"
#include "orv_api/error.hpp"
#include "orv_store/portability/document.hpp"
#include "orv_store/portability/merge.hpp"
#include "orv_store/portability/view.hpp"
#include "orv_store/settings.hpp"

namespace orv_api::portability {

namespace view = orv_store::portability::view;
using orv_store::portability::BackupData;
using orv_store::settings::AppSettings;
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// A pending preview lives this long.
inline constexpr std::chrono::seconds kPreviewLife{600};
// Undo snapshots kept.
inline constexpr std::size_t kKeepSnapshots = 5;
inline constexpr std::size_t kMinPasswordChars = 12;

// One pending preview: the decrypted incoming document, scrubbed on drop.
struct Stored {
  std::string id;
  view::ImportSource source;
  std::vector<std::string> warnings;
  BackupData data;
  std::chrono::steady_clock::time_point created;

  Stored() = default;
  Stored(Stored&&) = default;
  Stored& operator=(Stored&&) = default;
  ~Stored();
};

// The data files of an undo snapshot, in copy order; "themes" follows them.
inline constexpr const char* kDataFiles[] = {"settings.json",    "servers.json", "bookmarks.json",
                                             "known_hosts.json", "vault.json",   "extpm-profiles.json",
                                             "batch.json"};

struct RestoreOutcome {
  std::size_t files = 0;
  bool vault_locked = false;
};

class PortabilityService : public std::enable_shared_from_this<PortabilityService> {
 public:
  PortabilityService(std::shared_ptr<Core> core, SteadyClock clock);

  // The answer to one of the six channels, or nothing when it is not ours.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // The policy refusal: its own message, else the generic one.
  ApiError blocked() const;
  // The change events after an import or undo; records the settings pair.
  void after_change(const std::optional<AppSettings>& before, const std::vector<view::BackupSection>& sections);
  std::optional<std::pair<AppSettings, AppSettings>> take_settings_change();

  // The current data as the analysis compares it (probes left unset).
  std::expected<orv_store::portability::merge::Target, ApiError> snapshot();

  Reply preview(const view::ImportSource& source, std::optional<orv_vault::SecretString> password);
  std::expected<view::ApplyResult, ApiError> apply(std::string_view id, view::ApplyRequest request);
  void discard(std::string_view id);
  std::size_t pending_count();

  // Undo snapshots.
  std::filesystem::path backups_dir() const;
  std::expected<std::string, ApiError> make_backup(view::ImportSourceKind source, view::ImportMode mode);
  std::vector<view::BackupInfo> list();
  std::expected<view::UndoResult, ApiError> undo_last();
  // Puts the snapshot back and deletes it; on failure every file is as it
  // was before the call and the snapshot stays.
  std::expected<RestoreOutcome, ApiError> restore(const std::string& name);
  // The snapshot folders, oldest first; nothing when the folder can't be read.
  std::optional<std::vector<std::string>> backup_names() const;

  // Exports.
  std::expected<void, ApiError> export_allowed(const std::vector<view::BackupSection>& sections) const;
  std::expected<view::ExportResult, ApiError> export_to(const std::filesystem::path& path,
                                                        const view::ExportOptions& options);
  Reply export_csv(const std::filesystem::path& path, const std::optional<std::vector<std::string>>& server_ids);
  std::pair<std::vector<Json>, std::vector<Json>> pick_servers(const std::optional<std::vector<std::string>>& ids);

  void import_failed(view::ImportSourceKind kind, std::string_view reason) const;

 private:
  // Drops previews aged kPreviewLife or more; the caller holds pending_mu_.
  void prune_locked();
  void prune();
  Reply scan();
  // "servers:changed" with the catalogue tree.
  void emit_tree();

  std::shared_ptr<Core> core_;
  SteadyClock clock_;
  std::mutex pending_mu_;
  std::vector<Stored> pending_;
  std::mutex change_mu_;
  std::optional<std::pair<AppSettings, AppSettings>> change_;
  std::atomic<std::uint32_t> decrypt_failures_{0};
};

// "varnhelm-backup-YYYYMMDD-HHMM.orbackup" from the UTC time.
std::string export_file_name();
// The last component of a path as text; "" when there is none.
std::string file_name_of(const std::filesystem::path& path);
// The age order of snapshot names: "-10" after "-9".
bool snapshot_before(const std::string& a, const std::string& b);

}  // namespace orv_api::portability
