// The shared state of the local shell service, held by the service, its close
// threads and every session's threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orv_api/core.hpp"
#include "orv_api/localpty.hpp"
#include "orv_pty/pty.hpp"

namespace orv_api::localpty {

// Typed input on its way to the terminal. Input is written at once on the
// caller's thread while nothing is queued or being written, as far as the
// terminal takes it without waiting; the rest waits in an unbounded queue of
// blocks for the writer thread. Either way it arrives whole and in order.
class InputQueue {
 public:
  // False once closed.
  bool submit(std::string_view bytes, orv_pty::Pty& pty);
  // The next block for the writer thread, once nothing else writes; none once
  // closed and drained. `written` follows each block.
  std::optional<std::string> pop();
  void written();
  void close();

 private:
  void queue_locked(std::string_view bytes, bool front);

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::string> blocks_;
  bool writing_ = false;
  bool closed_ = false;
};

struct Inner : std::enable_shared_from_this<Inner> {
  Inner(std::shared_ptr<Core> c, Options o);

  const std::shared_ptr<Core> core;
  const Options options;
  const std::shared_ptr<OutputPacer> pacer;
  const std::filesystem::path tabs_dir;  // the per-tab files of AI tool tabs

  mutable std::mutex sessions_mu;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> sessions;

  std::mutex shells_mu;
  std::optional<std::pair<Clock::time_point, std::vector<localshell::ShellEntry>>> shells_cache;

  std::mutex opener_mu;
  PageOpener opener;
  std::mutex recording_mu;
  std::shared_ptr<Recording> recording;
  std::mutex policy_mu;
  std::shared_ptr<const ShellPolicy> policy;
  std::shared_ptr<const CliPolicy> cli_policy;
  std::mutex link_mu;
  std::shared_ptr<mcp::cli::CliLink> link;
  std::mutex search_mu;
  mcp::cli::Search search;

  Clock::time_point now() const { return options.now(); }
  std::shared_ptr<Session> session(std::string_view id) const;
  std::optional<PolicyRefusal> refusal(std::string_view shell_id);

  // The session id, or nothing when the program could not be started.
  std::optional<std::string> spawn_session(const std::string& owner, const std::string& kind,
                                           const std::string& key, const std::string& program,
                                           std::vector<std::string> args,
                                           std::map<std::string, std::string> env,
                                           const std::string& cwd, const Json& start,
                                           std::unique_ptr<ShellMeta> meta);
  void end(std::string_view id);
  std::size_t running_shells() const;
  // AI tool tabs, whether their tool still runs or not.
  std::size_t cli_tabs() const;
  std::shared_ptr<mcp::cli::CliLink> cli_link();
  // An AI tool tab's files and MCP client, the first time only.
  void finish_files(Session& s);
  void close_shell(Session& s, const orv_pty::PtyExit& exit, std::string_view reason);
};

// {"ok": false, "error": {"code", "message"}}
Json refuse(std::string_view code, std::string message);
Json refuse_key(std::string_view code, const char* key);
std::string text_of(const Json& obj, const char* key);
bool is_folder(const std::string& path);

// "cols" and "rows" of a start request: a JSON number, else the default;
// clamped to 10..1000 and 2..1000, fractions cut.
std::uint16_t start_cols(const Json& start);
std::uint16_t start_rows(const Json& start);

// The user's home folder: HOME when it is an absolute existing folder.
std::optional<std::string> home_dir();

}  // namespace orv_api::localpty
