// Tab-scoped MCP clients for AI tool tabs.
#include "orv_api/mcp/cli_link.hpp"

#include <sys/stat.h>

#include "orv_api/mcp/ipc.hpp"
#include "orv_api/mcp/paths.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_core/envvar.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::mcp {

namespace {

using orv_core::Json;
using Level = orv_core::audit::Level;

// Passed to the registry as the limit of each new tab client, next to its one-day validity.
constexpr std::size_t kTabClientLimit = 64;

// Renders a catalogue message at the moment of the call; issue returns these texts as its errors.
std::string render(std::string_view key) { return orv_i18n::Msg(std::string(key)).render(); }

// Any kind other than the first two gets the last label, so a new kind needs its own branch here.
std::string label_of(std::string_view kind) {
  if (kind == "claude-code") return "Claude Code";
  if (kind == "codex") return "Codex";
  return "Gemini";
}

// Used when the settings hold no usable scope: reading on open tabs up to stage, with no commands
// and no screen access.
Json default_tab_scope() {
  return Json{{"servers", "openTabs"},
              {"serverIds", Json::array()},
              {"showNameFor", Json::array()},
              {"maxGrade", "stage"},
              {"tools", Json{{"read", true}, {"run", false}, {"screen", false}}},
              {"allowSkip", false}};
}

// The user's tab scope, cleaned; production is never granted to a tab.
Json tab_scope(const Json& mcp_settings) {
  std::optional<Json> scope;
  if (mcp_settings.is_object()) {
    // A missing tabScope and one that clean_scope rejects end the same way: scope stays empty and
    // the default applies.
    if (auto it = mcp_settings.find("tabScope"); it != mcp_settings.end()) scope = ipc::clean_scope(*it);
  }
  Json out = scope ? std::move(*scope) : default_tab_scope();
  // Applied after cleaning, so it covers a stored scope too: a saved "prod" comes out as "stage",
  // other grades stay as they are.
  if (out.value("maxGrade", "") == "prod") out["maxGrade"] = "stage";
  return out;
}

// Needs both the switch and the kind in the list. A missing list, or one that is not an array,
// admits nothing.
bool policy_allows(const Json& policy, std::string_view kind) {
  if (!policy.is_object() || !policy.value("allowCliTab", false)) return false;
  const auto kinds = policy.find("allowedCliKinds");
  if (kinds == policy.end() || !kinds->is_array()) return false;
  for (const auto& k : *kinds) {
    if (k.is_string() && k.get<std::string>() == kind) return true;
  }
  return false;
}

// stat follows symbolic links, so a link to a regular file counts, while a directory or a dangling
// link does not.
bool is_file(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Every condition is checked before the registry is touched, so a refusal up to that point leaves
// no client behind. The error is a text already rendered for the user.
std::expected<cli::TabPair, std::string> McpCliLink::issue(std::string_view tab_id, std::string_view kind) {
  const auto service = service_.lock();
  if (!service) return std::unexpected(render("be.api.mcp.serverOff"));
  if (service->latched()) return std::unexpected(render("be.api.mcp.stopAllShort"));
  if (auto block = service->block()) return std::unexpected(block->message);
  if (!policy_allows(service->policy_info(), kind)) return std::unexpected(render("be.api.mcp.cliTabPolicy"));
  const auto endpoint = service->endpoint();
  if (!endpoint) return std::unexpected(render("be.api.mcp.serverNotOn"));
  const auto bridge = paths::bridge_copy_path(orv_core::envvar::process_env);
  if (!bridge || !is_file(*bridge)) return std::unexpected(render("be.api.mcp.bridgeCopyMissing"));

  // The registry receives only the key derived from this secret. The secret itself leaves through
  // the returned pair and nowhere else here.
  orv_core::SecretString secret = registry::new_secret();
  const auto key = registry::stored_key_of_b64(secret.view());
  if (!key) return std::unexpected(render("be.api.mcp.secretFailedShort"));
  const std::string cli = label_of(kind);
  registry::NewClient fresh;
  fresh.label = "tab:" + std::string(tab_id);
  orv_i18n::Msg name("be.api.mcp.cliTabName");
  name.arg("cli", cli).arg("short", std::string(tab_id.substr(0, 4)));
  // The name is stored with the client, so it is rendered once, in the stored language, and does
  // not follow later language changes.
  fresh.display_name = name.render_in(orv_i18n::stored_language());
  fresh.claimed_kind = std::string(kind);
  fresh.claimed_name = cli;
  fresh.scope = tab_scope(service->mcp_settings());
  fresh.stored_key = *key;
  fresh.valid_days = 1;
  fresh.limit = kTabClientLimit;
  // revoke finds the client again by this field, not by the label.
  fresh.tab = std::string(tab_id);
  auto added = service->registry().add(fresh);
  if (!added) return std::unexpected(added.error().text());

  service->audit(Level::Info, "mcp.cli.start", Json{{"kind", kind}, {"clientId", added->client_id}});
  {
    // emit_clients works on the shared state, so the lock must be held until it returns.
    auto lock = service->lock();
    service->emit_clients(service->state());
  }
  cli::TabPair pair;
  pair.bridge = *bridge;
  pair.client_id = added->client_id;
  // The pair reads as client id, dot, secret. The secret is appended to the SecretString's own
  // bytes, which avoids a plain string holding both.
  pair.pair = orv_core::SecretString(added->client_id + ".");
  pair.pair.bytes().append(secret.view());
  pair.endpoint = *endpoint;
  return pair;
}

void McpCliLink::revoke(std::string_view tab_id) {
  const auto service = service_.lock();
  if (!service) return;
  // Ids are gathered first because revoking changes the registry being listed. A tab without
  // clients leaves the list empty and nothing happens.
  std::vector<std::string> ids;
  for (const auto& c : service->registry().list()) {
    if (c.tab && *c.tab == tab_id) ids.push_back(c.client_id);
  }
  for (const auto& id : ids) {
    service->revoke(id, "tabEnded");
    service->audit(Level::Info, "mcp.cli.end", Json{{"clientId", id}});
  }
}

bool McpCliLink::latched() const {
  const auto service = service_.lock();
  // With the service gone this answers false, but issue still refuses then, since it checks for
  // the service itself.
  return service && service->latched();
}

}  // namespace orv_api::mcp
