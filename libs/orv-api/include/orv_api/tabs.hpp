// Sessions belong to a window and a tab. This module applies window events
// (page reload, window gone, renderer crash, exit) to every session-holding
// service in a fixed order, keeps the owners of singleton windows, and moves
// tabs between windows with one-time tokens that only the target window can
// claim.
//
// Order of the services, always: SSH terminals, remote desktops, serial
// terminals, local shells, file browser. No lock is held while a service is
// called.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orv_api/error.hpp"
#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"

namespace orv_api::prompts {
class Prompts;
}

namespace orv_api::tabs {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kMoveTimeout{30};
inline constexpr std::chrono::seconds kSweepPeriod{2};

// What a service of terminal-like sessions offers (SSH terminals, remote
// desktops, serial terminals). A moving session has no owner and a deadline.
class SessionService {
 public:
  virtual ~SessionService() = default;

  virtual void close_window(std::string_view window, std::string_view reason) = 0;
  // Clears the owner and marks the sessions as orphans of the window.
  virtual std::vector<std::string> orphan_window(std::string_view window) = 0;
  virtual std::vector<std::string> ids_of_window(std::string_view window) = 0;
  virtual std::size_t connected_count_of(std::string_view window) = 0;
  virtual void close_all(std::string_view reason) = 0;
  // The session's server id.
  virtual std::expected<std::string, ApiError> begin_move(std::string_view id,
                                                          std::string_view from,
                                                          Clock::time_point deadline) = 0;
  virtual void claim_move(std::string_view id, std::string_view to) = 0;
  virtual void abort_move(std::string_view id, std::string_view from) = 0;
  // Ends, with "window-closed", the sessions whose move deadline passed.
  virtual std::size_t expire_moves(Clock::time_point now) = 0;
};

class FileBrowserService {
 public:
  virtual ~FileBrowserService() = default;

  virtual void close_window(std::string_view window, std::string_view reason) = 0;
  // The number of connections orphaned.
  virtual std::size_t orphan_window(std::string_view window) = 0;
  virtual void close_all(std::string_view reason) = 0;
  virtual std::expected<void, ApiError> begin_move(std::string_view id, std::string_view from,
                                                   Clock::time_point deadline) = 0;
  virtual void claim_move(std::string_view id, std::string_view to) = 0;
  virtual void abort_move(std::string_view id, std::string_view from) = 0;
  virtual std::size_t expire_moves(Clock::time_point now) = 0;
};

class LocalShellService {
 public:
  virtual ~LocalShellService() = default;

  virtual void close_window(std::string_view window) = 0;
  virtual void orphan_window(std::string_view window) = 0;
  virtual void close_all() = 0;
};

// The services that hold window-owned work. An empty slot is a service the
// program does not have: it holds nothing.
struct Sessions {
  std::shared_ptr<SessionService> ssh;
  std::shared_ptr<SessionService> remote;
  std::shared_ptr<SessionService> serial;
  std::shared_ptr<LocalShellService> localpty;
  std::shared_ptr<FileBrowserService> sftp;
  std::function<void(std::string_view window)> ai_window_gone;  // cancels its AI requests
  std::function<void()> cancel_compares;
  std::function<void()> close_edits;
};

// Which window owns a singleton kind ("settings", "theme", "logs").
class Singletons {
 public:
  // On: the window becomes the owner. Off: removed only when it is the owner.
  void set(std::string_view kind, std::string_view window, bool on);
  std::optional<std::string> owner(std::string_view kind) const;
  void clear(std::string_view window);

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::string> owners_;
};

struct MoveRec {
  std::string from{};
  std::string to{};  // only this window may claim
  std::vector<std::string> sftp_ids{};
  std::optional<std::string> session_id{};
  orv_core::Json desc{};
  orv_core::Json snapshot{};
  orv_core::Json last_seq{};
  orv_core::Json client_x{};
  orv_core::Json client_y{};
  Clock::time_point created{};
};

// Pending moves by token.
class Moves {
 public:
  void insert(std::string token, MoveRec rec);
  // Removes and returns the record; with `claimer`, only when it is the target.
  std::optional<MoveRec> take(std::string_view token,
                              std::optional<std::string_view> claimer = std::nullopt);
  // Removes every record 30 seconds old or older; their number.
  std::size_t expire_records(Clock::time_point now);
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, MoveRec> map_;
};

// What the front end's tab descriptor says about the sessions behind a tab.
std::optional<std::string> session_id_of(const orv_core::Json& desc);
// "sftpId", then the non-empty "extra"."sftpIds", without repeats.
std::vector<std::string> sftp_ids_of(const orv_core::Json& desc);
bool is_serial_desc(const orv_core::Json& desc);
bool is_remote_desc(const orv_core::Json& desc);

class Windows {
 public:
  Windows(prompts::Prompts& prompts, std::shared_ptr<orv_core::audit::Audit> audit,
          Sessions sessions);

  Singletons& singletons() { return singletons_; }
  const std::shared_ptr<Moves>& moves() const { return moves_; }
  const Sessions& sessions() const { return sessions_; }

  // Questions end, singletons drop, sessions become orphans of the window;
  // "ui.reload" when any terminal or file browser was orphaned.
  void on_page_reload(std::string_view window);
  // Questions end, singletons drop, sessions close; with "app-exit" also the
  // comparisons and remote edits.
  void on_window_gone(std::string_view window, std::string_view reason);
  // Counts the window's terminal-like sessions, audits "ui.crash", touches
  // nothing.
  std::size_t on_renderer_crash(std::string_view window, std::string_view reason);
  std::size_t connected_session_count_of(std::string_view window);
  void close_all(std::string_view reason);

  // Puts the tab's sessions into the moving state; the move token.
  std::expected<std::string, ApiError> begin(std::string_view from, std::string_view to,
                                             const orv_core::Json& desc, orv_core::Json snapshot,
                                             orv_core::Json last_seq, orv_core::Json client_x,
                                             orv_core::Json client_y);
  // {"desc", "snapshot", "lastSeq", "clientX", "clientY"}, or null for an
  // unknown, expired or foreign token.
  orv_core::Json claim(std::string_view window, std::string_view token);
  void abort(std::string_view token);
  // One pass of the expiry sweep.
  void sweep(Clock::time_point now);

 private:
  SessionService* owner_of(const orv_core::Json& desc) const;

  prompts::Prompts& prompts_;
  std::shared_ptr<orv_core::audit::Audit> audit_;
  Sessions sessions_;
  Singletons singletons_;
  std::shared_ptr<Moves> moves_ = std::make_shared<Moves>();
};

}  // namespace orv_api::tabs
