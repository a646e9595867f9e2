// Everything outside the transfer engine, as the engine reaches it: remote file
// systems by connection id, server names and references, job-list updates,
// conflict questions, audit events, history entries and the backup-name rule.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_sftp/remote_fs.hpp"

namespace orv_sftp::history {
struct HistoryEntry;
}

namespace orv_sftp::transfers {

// The answer to one conflict question, given later by whoever shows it. The
// asking job may stop waiting and drop it; a late answer then goes nowhere.
class PendingAnswer {
 public:
  // The first answer counts; later ones are ignored.
  void give(orv_core::Json answer);
  // The answer, or none when `stop` is requested first.
  std::optional<orv_core::Json> wait(std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any given_;
  std::optional<orv_core::Json> answer_;
};

// Called from request threads and job threads at once, so every operation
// must be safe to call concurrently. Never called under the queue's state
// lock; may be called under the name lock or a batch's question lock. Only
// ask_conflict's answer may take long; audit and history never wait for disk.
class TransferHost {
 public:
  virtual ~TransferHost() = default;

  // None when the connection is unknown or not ready.
  virtual std::shared_ptr<fs::RemoteFs> get_fs(std::string_view sftp_id) = 0;
  virtual std::string server_name(std::string_view sftp_id) = 0;
  virtual std::optional<orv_core::Json> server_ref(std::string_view sftp_id) = 0;
  // The whole job list, for "transfers:update": its JSON array text and the
  // number of queued and running jobs in it. The text is never changed while
  // anyone holds it; the queue writes a later list into the same buffer once
  // every holder has let it go, so the host may keep it as long as it needs.
  virtual void on_update(std::shared_ptr<const std::string> jobs_json, std::size_t active) = 0;
  virtual std::shared_ptr<PendingAnswer> ask_conflict(orv_core::Json question) = 0;
  // Fields in the order the engine built them; the host adds the
  // connection's server and account.
  virtual void audit(orv_core::audit::Level level, std::string_view event, std::string_view sftp_id,
                     orv_core::Json fields) = 0;
  virtual void history(const history::HistoryEntry& entry) = 0;
  virtual std::string backup_pattern() = 0;
  // Empty when there is none.
  virtual std::string account_name(std::string_view sftp_id) = 0;
};

}  // namespace orv_sftp::transfers
