// The local terminal sessions of the program: shells of this machine and AI
// command-line tools started from a terminal tab, each in a pseudo-terminal
// of its own. The service
// answers the "localpty:" channels, keeps every session with its output log,
// pumps decoded output to the owning window under flow control (the window
// acknowledges in UTF-16 units or by batch number), and follows the life of
// the windows: a closed window ends its sessions, a reloaded page orphans
// them (they run on, output is kept, any page may attach), exit ends all.
//
// Refusals to start are answers {"ok": false, "error": {"code", "message"}};
// only malformed arguments are an ApiError.
//
// Per session three threads: the engine's reader, a writer and the output
// pump. Locks: the session table only to look up, insert, remove or count; a
// session's own locks one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/localshell.hpp"
#include "orv_api/mcp/cli.hpp"
#include "orv_api/output_log.hpp"
#include "orv_api/output_pacer.hpp"
#include "orv_api/tabs.hpp"
#include "orv_core/json.hpp"
#include "orv_rec/tap.hpp"

namespace orv_pty {
class Pty;
}

namespace orv_api {
class Core;
}

namespace orv_api::localpty {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint16_t kDefaultCols = 80;
inline constexpr std::uint16_t kDefaultRows = 24;
inline constexpr std::size_t kInputBlock = 16384;
inline constexpr std::size_t kBatchBytes = 32768;
inline constexpr std::size_t kWindowBytes = 4194304;
inline constexpr std::chrono::seconds kStallLimit{30};
inline constexpr std::chrono::seconds kShellListTtl{30};
inline constexpr std::size_t kMaxRunningShells = 16;
inline constexpr std::size_t kMaxCliTabs = 8;

// Where a shell's input and output are recorded (terminal recording and
// plain-text log, joined). Calls never fail.
using orv_rec::recorder::SessionTap;

// The recording service as this service uses it: the joined tap of a new
// shell session, or none when nothing is recorded for that server.
class Recording {
 public:
  virtual ~Recording() = default;
  virtual std::shared_ptr<SessionTap> start(std::string_view session_id, const Json& server_entry,
                                            std::uint16_t cols, std::uint16_t rows) = 0;
};

// The administrator policy's rule on local shells. `item` is "enabled" when
// local shells are off, "allowedShells" when the shell is not allowed; `text`
// is the rendered refusal.
struct PolicyRefusal {
  std::string item;
  std::string text;
};
class ShellPolicy {
 public:
  virtual ~ShellPolicy() = default;
  // Asked with the empty id for the switch alone.
  virtual std::optional<PolicyRefusal> refusal(std::string_view shell_id) const = 0;
};

// The administrator policy's rule on AI tool tabs: AI features, MCP and the
// tabs on, and the kind among the allowed ones.
class CliPolicy {
 public:
  virtual ~CliPolicy() = default;
  virtual bool allows(std::string_view kind) const = 0;
};

// Opens a web address in the default browser; returns at once, reports
// nothing.
using PageOpener = std::function<void(const std::string& address)>;

struct ShellMeta {
  std::string shell_id;
  std::string cwd_hash;  // 16 hex digits of the start folder's SHA-256
  Json server;           // {"id", "name", "kind": "local"}
  std::shared_ptr<SessionTap> tap;
  std::atomic<bool> closed{false};  // close audit and tap close happen once
};

class InputQueue;

struct Out {
  output_log::OutputLog log;
  std::optional<std::string> owner;  // none while orphaned
};

class Session {
 public:
  Session(std::string key, std::string kind, std::unique_ptr<ShellMeta> meta,
          std::unique_ptr<orv_pty::Pty> pty, Clock::time_point now, std::string owner,
          std::uint16_t cols, std::uint16_t rows);
  ~Session();

  const std::string id;   // "lp-" + key
  const std::string key;  // 32 lower-case hex digits
  const std::string kind;  // "shell", or the AI tool's kind
  const std::unique_ptr<ShellMeta> meta;
  const std::unique_ptr<orv_pty::Pty> pty;

  std::mutex out_mu;
  Out out;
  std::mutex input_mu;
  std::shared_ptr<InputQueue> input;  // none once ended
  std::mutex status_mu;
  Json status;
  std::mutex size_mu;
  std::uint16_t cols;
  std::uint16_t rows;
  std::atomic<bool> closed{false};
  std::atomic<bool> cleaned{false};  // an AI tool tab's files and client, once
};

struct Options {
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<std::vector<localshell::ShellEntry>()> detect = [] { return localshell::detect(); };
  std::function<mcp::cli::Search()> search = [] { return mcp::cli::Search::from_env(); };
  // The pacing of terminal output that the other terminal services of the
  // API share; none: one of its own.
  std::shared_ptr<OutputPacer> pacer;
};

struct Inner;

class LocalPtyService final : public tabs::LocalShellService {
 public:
  explicit LocalPtyService(std::shared_ptr<Core> core, Options options = {});
  LocalPtyService(const LocalPtyService&) = delete;
  LocalPtyService& operator=(const LocalPtyService&) = delete;
  ~LocalPtyService() override;

  // The "localpty:" channels, "mcp:cliStart" and "mcp:cliOpenInstallHelp";
  // nothing for any other channel.
  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);

  void set_recording(std::shared_ptr<Recording> recording);
  void set_policy(std::shared_ptr<const ShellPolicy> policy);
  // None: everything allowed.
  void set_cli_policy(std::shared_ptr<const CliPolicy> policy);
  void set_link(std::shared_ptr<mcp::cli::CliLink> link);
  void set_opener(PageOpener opener);

  // The numbers of sessions closed and orphaned.
  std::size_t close_window_sessions(std::string_view window);
  std::size_t orphan_window_sessions(std::string_view window);
  void close_window(std::string_view window) override { close_window_sessions(window); }
  void orphan_window(std::string_view window) override { orphan_window_sessions(window); }
  void close_all() override;
  void shutdown() { close_all(); }

  // For the command guard: a live local shell.
  bool is_shell_session(std::string_view id) const;
  // Nothing for an unknown id; else the session's server id when not empty.
  std::optional<std::optional<std::string>> shell_server_id(std::string_view id) const;

  std::vector<localshell::ShellEntry> shells();
  Json shell_list_json();
  Json shell_start(std::string_view window, const Json& request);
  Json cli_start(std::string_view window, const Json& request);
  std::shared_ptr<Session> session(std::string_view id) const;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace orv_api::localpty
