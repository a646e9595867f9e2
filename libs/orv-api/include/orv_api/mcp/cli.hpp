// AI command-line tools as the local shell service starts them in terminal
// tabs: finding a tool and reading its version, the link to the MCP service
// for tab-scoped clients, the launch plan, and the per-tab files.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_core/envvar.hpp"
#include "orv_core/json.hpp"
#include "orv_core/secret.hpp"

namespace orv_api::mcp::cli {

using orv_core::Json;

// The rules a Search is built by: PATH's list separator and quoting, and
// which installers' folders exist.
enum class Platform { unix_like, windows };

// Where tools are looked for: the PATH's folders, then the usual per-user
// install folders (npm, nvm, Volta, bun, the tools' own installers). Not
// cleaned: every search skips entries that are not absolute.
struct Search {
  std::vector<std::filesystem::path> path_dirs;
  std::vector<std::filesystem::path> extra_dirs;

  // From the variables `env` gives (and npm's user configuration and nvm's
  // version folders that they point to).
  static Search from(Platform platform, const orv_core::envvar::Lookup& env);
  // from() on this system's environment at the moment of the call.
  static Search from_env();
};

// "claude-code", "codex" or "gemini".
bool known_kind(std::string_view kind);

// The detection record, keys in this order: "kind", "found", "autoConnect"
// ("manualOnly"; after a version check "supported" when the version is of
// the series this program pairs with, else "versionOutOfRange"), "allowed",
// then as set: "skipped", "path", "userPath", "needsTrustHint", "problem"
// ("notFound", "nameNotAllowed", "notExecutable", "brokenInstall",
// "policy", "versionTimeout"), "error", "version". A user-set path is
// checked alone; the version is read only when `allowed`, within `limit`.
// How long a version read waits for the tool's first output. A tool's own
// start can take seconds on a busy machine (a node program loading its
// bundle), so this leaves room for that.
inline constexpr std::chrono::seconds kVersionLimit{15};

Json detect_one(std::string_view kind, const std::optional<std::string>& user_path, const Search& search,
                bool allowed, std::chrono::milliseconds limit);

// What runs a tool's file: the file itself, or for a script whose "#!" line
// starts node, the node search_node() finds beside it or along the search,
// with the line's node options and the script's real path as arguments.
struct Program {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// The tool's file as a Program, or a problem code: "notExecutable" when a
// node script finds no node; "brokenInstall" when the program is not a
// runnable regular file, the script is gone, or npm's placeholder for a
// failed install lies beside the file or the program.
std::expected<Program, std::string> program_for(const std::filesystem::path& file, const Search& search);

// For a file whose "#!" line (read no further than 64 KiB) starts node, as
// ".../node" or through env: the options given to node on that line.
std::optional<std::vector<std::string>> node_options(const std::filesystem::path& file);

// The first "node" that is a regular file: in `near` (the tool's folder),
// then along the search folders.
std::optional<std::filesystem::path> search_node(const Search& search, const std::filesystem::path& near);

// PATH with `dir` put first unless it is there already; nothing when no
// value can be formed.
std::optional<std::string> path_with(const std::optional<std::filesystem::path>& dir,
                                     const std::optional<std::string>& current);

// Variables that never reach a started tool: "VARNHELM_" ones, the SSH agent's
// socket and process id, in any letter case.
bool env_removed(std::string_view name);

// The credential of a tab-scoped MCP client.
struct TabPair {
  std::filesystem::path bridge;  // the bridge program copy the tool runs
  std::string client_id{};
  orv_core::SecretString pair{};  // what the bridge presents to be let in
  std::string endpoint{};         // where the bridge reaches the service
};

// The MCP service as AI tool tabs reach it.
class CliLink {
 public:
  virtual ~CliLink() = default;
  // A failure is a rendered text.
  virtual std::expected<TabPair, std::string> issue(std::string_view tab_id, std::string_view kind) = 0;
  // Withdraws the tab's client; nothing when it has none.
  virtual void revoke(std::string_view tab_id) = 0;
  // True while the switch that stops every AI agent and external agent is on.
  virtual bool latched() const = 0;
};

// The link until the MCP service installs its own.
class NoLink final : public CliLink {
 public:
  std::expected<TabPair, std::string> issue(std::string_view tab_id, std::string_view kind) override;
  void revoke(std::string_view) override {}
  bool latched() const override { return false; }
};

struct LaunchIn {
  std::vector<std::pair<std::string, std::string>> env;
  std::string kind;
  std::filesystem::path program;
  std::filesystem::path tabs_dir;  // the per-tab folder
  std::string tab_id;
  std::optional<TabPair> pair;
};

struct LaunchPlan {
  std::string program;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  bool mcp_attached = false;
};

using NodeLocator = std::function<std::optional<std::filesystem::path>()>;

// The tool itself, or for a script whose "#!" line starts node, the node
// that `node` finds with the script's real path; the environment without the
// variables of env_removed(), with an xterm's TERM and COLORTERM, and the
// tool's folder first on PATH (then node's). With a pair, also the
// credential's "VARNHELM_MCP_*" variables and the tool's registration of the
// bridge (inject::plan), its files written to the tab's folder in `tabs_dir`.
// Fails with "bad tab id" for an invalid tab id, else with the registration's
// or the system's text, the tab's folder removed.
std::expected<LaunchPlan, std::string> prepare(const LaunchIn& in, const NodeLocator& node);

// Whether the text is a tab id: exactly 32 hexadecimal digits.
bool is_tab_id(std::string_view id);

// Removes the tab's folder inside `tabs_dir` when it is a real folder; links
// are never followed, neither the entry nor anything under it nor `tabs_dir`
// itself. Errors are ignored.
void cleanup(const std::filesystem::path& tabs_dir, std::string_view tab_id);

// cleanup() for every tab-id entry of `tabs_dir` not in `keep`; other names
// are left alone.
void sweep(const std::filesystem::path& tabs_dir, const std::set<std::string, std::less<>>& keep);

}  // namespace orv_api::mcp::cli
