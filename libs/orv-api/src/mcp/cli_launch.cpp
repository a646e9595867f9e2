// The launch plan of an AI tool tab and its per-tab files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "orv_api/mcp/cli.hpp"
#include "orv_api/mcp/cli_inject.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::mcp::cli {

namespace fs = std::filesystem;

namespace {

// Each level of remove_tree keeps a descriptor open while it works on the levels below, so the
// depth needs a bound. A deeper folder is left, and with it the folders above it.
constexpr int kMaxDepth = 64;

// Empties and removes the folder `name` inside `parent` through descriptors
// opened without following links, so nothing outside it can be reached.
void remove_tree(int parent, const char* name, int depth) {
  if (depth > kMaxDepth) return;
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // From here the stream owns `fd`. It stays usable for the calls below until closedir, which
  // closes it.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  // Names are gathered before anything is deleted, because what readdir returns for entries
  // removed meanwhile is unspecified.
  std::vector<std::pair<std::string, bool>> entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    struct stat st{};
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A link to a folder is not a folder here, so the link itself is unlinked and its target left
    // alone.
    entries.emplace_back(e->d_name, S_ISDIR(st.st_mode));
  }
  for (const auto& [n, is_dir] : entries) {
    if (is_dir) {
      remove_tree(fd, n.c_str(), depth + 1);
    } else {
      ::unlinkat(fd, n.c_str(), 0);
    }
  }
  ::closedir(dir);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Gives a negative descriptor when the folder is missing or is itself a link; callers then do
// nothing.
orv_core::UniqueFd open_tabs_dir(const fs::path& tabs_dir) {
  return orv_core::UniqueFd(::open(tabs_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Callers must have checked `tab_id` with is_tab_id, since the name goes straight to the system
// calls. Something other than a real folder under that name is left alone.
void cleanup_at(int tabs_fd, std::string_view tab_id) {
  const std::string name(tab_id);
  struct stat st{};
  if (::fstatat(tabs_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
  remove_tree(tabs_fd, name.c_str(), 0);
}

}  // namespace

// Fails for any input, so with this link no tab gets a pair.
std::expected<TabPair, std::string> NoLink::issue(std::string_view, std::string_view) {
  return std::unexpected(orv_i18n::Msg("be.api.mcp.serverNotOn").render());
}

// Builds the environment, decides between the tool and node as the program, then, if there is a
// pair, writes the registration and adds its arguments. Without a pair nothing is written to disk.
std::expected<LaunchPlan, std::string> prepare(const LaunchIn& in, const NodeLocator& node) {
  if (!is_tab_id(in.tab_id)) return std::unexpected(std::string("bad tab id"));
  LaunchPlan plan;
  plan.program = in.program.string();
  for (const auto& [name, value] : in.env) {
    if (!env_removed(name)) plan.env[name] = value;
  }
  plan.env["TERM"] = "xterm-256color";
  plan.env["COLORTERM"] = "truecolor";
  if (in.pair) {
    // These names must match those that inject::plan writes into the registration.
    plan.env["VARNHELM_MCP_ENDPOINT"] = in.pair->endpoint;
    plan.env["VARNHELM_MCP_CLIENT"] = in.pair->client_id;
    plan.env["VARNHELM_MCP_PAIR"] = std::string(in.pair->pair.view());
  }
  auto path_it = plan.env.find("PATH");
  std::optional<std::string> path;
  if (path_it != plan.env.end()) path = path_it->second;
  // npm links its tools to scripts started through "env node": a node that
  // only an install folder holds is started directly, and is on PATH for
  // what the tool starts in turn.
  if (auto options = node ? node_options(in.program) : std::nullopt) {
    std::error_code ec;
    const fs::path script = fs::canonical(in.program, ec);
    // When no node is found or the script can't be resolved, the plan keeps the tool's own file
    // and leaves its "#!" line to the system.
    if (auto found = node(); found && !ec) {
      plan.program = found->string();
      plan.args = std::move(*options);
      plan.args.push_back(script.string());
      if (auto with_node = path_with(found->parent_path(), path)) path = std::move(with_node);
    }
  }
  // Done after node's folder, so the tool's ends up in front: /a/bin/codex with /n/bin/node and
  // PATH "/usr/bin" gives "/a/bin:/n/bin:/usr/bin".
  if (auto with_tool = path_with(in.program.parent_path(), path)) path = std::move(with_tool);
  if (path) plan.env["PATH"] = orv_core::utf8::lossy(*path);
  if (!in.pair) return plan;

  const fs::path tab_dir = in.tabs_dir / in.tab_id;
  auto registration = inject::plan(in.kind, in.pair->bridge, tab_dir);
  if (!registration) return std::unexpected(registration.error());
  if (auto written = inject::write_files(tab_dir, *registration); !written) {
    // Removes a half-written folder, as the tab won't be started.
    cleanup(in.tabs_dir, in.tab_id);
    return std::unexpected(written.error());
  }
  // Added behind the script's path, so with node as the program these go to the tool and not to
  // node.
  plan.args.insert(plan.args.end(), registration->args.begin(), registration->args.end());
  for (auto& [name, value] : registration->env) plan.env[name] = value;
  plan.mcp_attached = true;
  return plan;
}

// Exactly 32 hex digits in either case. Such a name has no "/" or ".", so joined to the tabs
// folder it can't lead out of it.
bool is_tab_id(std::string_view id) {
  return id.size() == 32 && std::ranges::all_of(id, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Reports nothing: a bad id, a missing folder or a failed removal passes silently, so it can be
// called again for the same tab.
void cleanup(const fs::path& tabs_dir, std::string_view tab_id) {
  if (!is_tab_id(tab_id)) return;
  const auto fd = open_tabs_dir(tabs_dir);
  if (fd.get() < 0) return;
  cleanup_at(fd.get(), tab_id);
}

// Deletes the tab folders whose id is not in `keep`, so `keep` has to hold the id of each tab
// still in use. Entries that don't look like a tab id are left alone.
void sweep(const fs::path& tabs_dir, const std::set<std::string, std::less<>>& keep) {
  const auto fd = open_tabs_dir(tabs_dir);
  if (fd.get() < 0) return;
  // closedir closes the descriptor it was given, and `fd` is still needed for the deletions after
  // the listing.
  const int listing = ::dup(fd.get());
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view n(e->d_name);
    if (is_tab_id(n) && !keep.contains(n)) stale.emplace_back(n);
  }
  ::closedir(dir);
  for (const auto& id : stale) cleanup_at(fd.get(), id);
}

}  // namespace orv_api::mcp::cli
