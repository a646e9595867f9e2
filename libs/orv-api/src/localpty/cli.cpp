// Starting an AI command-line tool in a terminal tab of its own, paired with
// the MCP server for that tab when the tool and the link allow it.
#include <sys/stat.h>


#include "localpty/inner.hpp"
#include "orv_api/mcp/settings.hpp"
#include "orv_i18n/message.hpp"
#include "core/uuid.hpp"

namespace orv_api::localpty {

namespace cli = mcp::cli;

namespace {

// The "ai" section of the settings; empty when it is absent or unreadable.
Json ai_settings(const Core& core) {
  auto loaded = core.settings.load();
  if (!loaded || !loaded->ai || !loaded->ai->is_object()) return Json::object();
  return *loaded->ai;
}

// The pointer refers into obj and is valid only while obj lives unchanged. Null covers both a
// missing key and a value that is not an object, so nested lookups can be chained.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> custom_path(const Json& ai, const std::string& kind) {
  const Json* mcp = member(ai, "mcp");
  const Json* paths = mcp ? member(*mcp, "cliPaths") : nullptr;
  const Json* path = paths ? member(*paths, kind.c_str()) : nullptr;
  if (!path || !path->is_string()) return std::nullopt;
  return path->get<std::string>();
}

// stat follows symbolic links, so a link to a regular file passes, while a folder or a missing
// path does not.
bool is_file(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Filled step by step in cli_start, then kept whole so that start_without_mcp can launch the same
// program in the same tab and folder.
struct Tool {
  std::string kind;
  std::filesystem::path program;
  std::string tab_id;
  std::string cwd;
  cli::Search search;
};

// The folder and the search are captured by value, so the locator does not depend on the Tool
// staying alive.
cli::NodeLocator node_locator(const Tool& tool) {
  return [dir = tool.program.parent_path(), search = tool.search] { return cli::search_node(search, dir); };
}

Json started(const std::string& id, const std::string& kind, bool attached, const std::optional<std::string>& note) {
  Json out{{"ok", true}, {"ptyId", id}, {"kind", kind}, {"mcpAttached", attached}};
  if (note) out["attachNote"] = *note;
  return out;
}

// The unpaired start after a paired launch could not be prepared.
Json start_without_mcp(Inner& inner, std::string_view window, const Json& request, const Tool& tool,
                       const std::string& why) {
  // The empty last field asks for a plan without pairing. The tab id is that of the failed
  // attempt, whose link and files cli_start has already dropped.
  auto plan = cli::prepare(cli::LaunchIn{localshell::process_env(), tool.kind, tool.program, inner.tabs_dir, tool.tab_id,
                                         std::nullopt},
                           node_locator(tool));
  if (!plan) return refuse_key("spawnFailed", "be.api.localpty.cliSpawnFailed");
  // The null meta marks this as an AI tool tab: is_shell_session and shell_server_id recognise
  // shells by their meta.
  auto id = inner.spawn_session(std::string(window), tool.kind, tool.tab_id, plan->program, plan->args,
                                std::move(plan->env), tool.cwd, request, nullptr);
  if (!id) {
    cli::cleanup(inner.tabs_dir, tool.tab_id);
    return refuse_key("spawnFailed", "be.api.localpty.cliSpawnFailed");
  }
  return started(*id, tool.kind, false,
                 orv_i18n::Msg("be.api.localpty.autoConnectFailed").arg("why", why).render());
}

}  // namespace

// The checks run from the request to the installed tool, and each refusal up to step 10 returns
// before a tab id, a pairing or tab files exist, so there is nothing to undo. From step 12 on, a
// failure has to revoke the pairing and clean up the tab's files.
Json LocalPtyService::cli_start(std::string_view window, const Json& request) {
  Inner& inner = *inner_;
  // 2. The kind, exactly.
  const std::string kind = text_of(request, "kind");
  if (!cli::known_kind(kind)) return refuse_key("notFound", "be.api.localpty.unknownCli");

  // 3. Policy.
  {
    std::shared_ptr<const CliPolicy> policy;
    {
      // Only the pointer is copied under the lock. The policy is then asked without it, and the
      // shared pointer keeps it alive if set_cli_policy swaps it meanwhile.
      std::lock_guard lock(inner.policy_mu);
      policy = inner.cli_policy;
    }
    if (policy && !policy->allows(kind)) return refuse_key("policy", "be.api.localpty.cliPolicy");
  }

  // 4. Stop-all.
  if (inner.cli_link()->latched()) return refuse_key("stopAll", "be.api.localpty.stopAll");

  // 5. The notice on what the tool may do through MCP.
  const Json ai = ai_settings(*inner.core);
  const Json* ack = member(request, "boundaryAck");
  // Only a JSON true counts as the acknowledgement; 1 or "true" is refused like a missing field.
  if (!mcp::notice_seen(ai) && !(ack && ack->is_boolean() && ack->get<bool>())) {
    return refuse_key("boundaryNotAcked", "be.api.localpty.boundaryNotAcked");
  }

  // 6. Working folder, untrimmed.
  Tool tool;
  tool.kind = kind;
  tool.cwd = text_of(request, "cwd");
  if (!is_folder(tool.cwd)) return refuse_key("cwdInvalid", "be.api.localpty.cwdInvalid");

  // 7. Tab limit; tabs whose tool has ended count until they are closed.
  if (inner.cli_tabs() >= kMaxCliTabs) return refuse_key("maxTabs", "be.api.localpty.maxTabs");

  // 8 to 10. The tool.
  {
    // A copy is taken so that the lock is not held while detect_one looks for the tool.
    std::lock_guard lock(inner.search_mu);
    tool.search = inner.search;
  }
  const Json found = cli::detect_one(kind, custom_path(ai, kind), tool.search, true, cli::kVersionLimit);
  const Json* path = member(found, "path");
  if (!found.value("found", false) || !path || !path->is_string()) {
    return refuse_key("notFound", "be.api.localpty.cliNotFound");
  }
  // No problem, or one not named below, lets the launch go on.
  const std::string problem = found.value("problem", "");
  if (problem == "brokenInstall") return refuse_key("notFound", "be.api.localpty.cliBroken");
  if (problem == "nameNotAllowed" || problem == "notExecutable") {
    return refuse_key("notFound", "be.api.localpty.cliNotRunnable");
  }
  tool.program = path->get<std::string>();

  // 11.
  tool.tab_id = detail::uuid_v4_simple();

  // 12. Pairing.
  const auto link = inner.cli_link();
  // After the branches below exactly one of the two is set: pair for a paired launch, or note with
  // the reason why the tool starts without MCP. None of these reasons stops the launch.
  std::optional<cli::TabPair> pair;
  std::optional<std::string> note;
  const std::string auto_connect = found.value("autoConnect", "");
  if (auto_connect == "supported") {
    // The same link object serves issue and every later revoke, even if set_link installs another
    // in between.
    auto issued = link->issue(tool.tab_id, kind);
    if (!issued) {
      note = issued.error();
    } else if (!is_file(issued->bridge)) {
      // The pairing was already issued, so it is taken back before the tool starts without it.
      link->revoke(tool.tab_id);
      note = orv_i18n::Msg("be.api.localpty.bridgeMissing").render();
    } else {
      pair = std::move(*issued);
    }
  } else if (auto_connect == "versionOutOfRange") {
    note = orv_i18n::Msg("be.api.localpty.versionOutOfRange").render();
  } else {
    note = orv_i18n::Msg("be.api.localpty.noAutoConnect").render();
  }

  // 13, 14. The launch.
  const bool paired = pair.has_value();
  auto plan = cli::prepare(cli::LaunchIn{localshell::process_env(), kind, tool.program, inner.tabs_dir, tool.tab_id,
                                         std::move(pair)},
                           node_locator(tool));
  if (!plan) {
    link->revoke(tool.tab_id);
    cli::cleanup(inner.tabs_dir, tool.tab_id);
    // An unpaired launch has no simpler form to fall back on. A paired one is tried once more
    // without MCP, with the error from prepare passed on as the reason in the note.
    if (!paired) return refuse_key("spawnFailed", "be.api.localpty.cliSpawnFailed");
    return start_without_mcp(inner, window, request, tool, plan.error());
  }

  // 15, 16.
  auto id = inner.spawn_session(std::string(window), kind, tool.tab_id, plan->program, plan->args,
                                std::move(plan->env), tool.cwd, request, nullptr);
  // A program that fails to start is not tried again unpaired; only a failed prepare leads to that
  // second attempt.
  if (!id) {
    link->revoke(tool.tab_id);
    cli::cleanup(inner.tabs_dir, tool.tab_id);
    return refuse_key("spawnFailed", "be.api.localpty.cliSpawnFailed");
  }
  // Whether MCP is attached is taken from the plan, not from paired.
  return started(*id, kind, plan->mcp_attached, note);
}

}  // namespace orv_api::localpty
