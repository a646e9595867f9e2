// The transfer engine's way out in the SFTP service: remote file systems and
// server facts by connection id, audit with the connection's context, job
// list updates to every window and to the power guard, conflict questions in
// the window that owns the connection, history entries and the backup rule.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orv_api/core.hpp"
#include "orv_api/once.hpp"
#include "orv_api/sftp/history_store.hpp"
#include "orv_api/sftp/scheduler.hpp"
#include "orv_core/json.hpp"
#include "orv_sftp/client.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_host.hpp"

namespace orv_api::sftp {

// What the host reads of the service's connections; each call looks the id
// up once and holds no lock on return.
class HostConns {
 public:
  virtual ~HostConns() = default;
  // Null unless the connection is ready.
  virtual std::shared_ptr<orv_sftp::fs::RemoteFs> fs_of(std::string_view id) = 0;
  // The server entry the connection was opened for; none for an unknown id.
  virtual std::optional<orv_core::Json> server_entry_of(std::string_view id) = 0;
  // None for an unknown id or before the SSH connection exists.
  virtual std::optional<orv_sftp::remote::AuditCtx> audit_ctx_of(std::string_view id) = 0;
  // The owning window; none for an unknown id or while it has none.
  virtual std::optional<std::string> owner_of(std::string_view id) = 0;
};

class Host final : public orv_sftp::transfers::TransferHost {
 public:
  static constexpr std::string_view kUpdateEvent = "transfers:update";
  static constexpr std::string_view kConflictEvent = "transfers:conflict";
  static constexpr std::string_view kDefaultBackupPattern = "{name}{ext}_{yyMMdd}";

  Host(std::shared_ptr<Core> core, std::shared_ptr<HostConns> conns, std::shared_ptr<HistoryStore> history)
      : core_(std::move(core)), conns_(std::move(conns)), history_(std::move(history)) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() override { shutdown(); }

  // The power guard's count of active transfers; empty until the guard
  // exists.
  OnceSlot<std::function<void(std::size_t active)>> set_transfers;

  std::shared_ptr<orv_sftp::fs::RemoteFs> get_fs(std::string_view sftp_id) override;
  std::string server_name(std::string_view sftp_id) override;
  std::optional<orv_core::Json> server_ref(std::string_view sftp_id) override;
  void on_update(std::shared_ptr<const std::string> jobs_json, std::size_t active) override;
  std::shared_ptr<orv_sftp::transfers::PendingAnswer> ask_conflict(orv_core::Json question) override;
  void audit(orv_core::audit::Level level, std::string_view event, std::string_view sftp_id,
             orv_core::Json fields) override;
  void history(const orv_sftp::history::HistoryEntry& entry) override;
  std::string backup_pattern() override;
  std::string account_name(std::string_view sftp_id) override;

  // The window a question about that connection goes to.
  std::string question_window(const orv_core::Json& question);
  // Ends every open question with null, answers later ones with null at
  // once, and joins the waiting threads.
  void shutdown();

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<HostConns> conns_;
  std::shared_ptr<HistoryStore> history_;
  std::mutex open_mu_;
  std::set<std::string, std::less<>> open_;  // ids of questions being waited for
  bool stopping_ = false;                    // after shutdown, questions get null at once
  Threads waiters_;
};

}  // namespace orv_api::sftp
