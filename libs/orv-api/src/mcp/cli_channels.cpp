// The AI command-line tools as the settings and the start dialog list them,
// and the program path the user picks for one of them.
#include <array>

#include "orv_api/mcp/ipc.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::mcp {
namespace {

using orv_core::audit::Level;

// Fixes the order of the records cli_detect returns and the kinds cli_set_path accepts.
constexpr std::array<std::string_view, 3> kKinds{"claude-code", "codex", "gemini"};

// Just these three problems count as faults for the audit log. "notFound" is not among them, so a
// tool that is simply absent leaves no record unless the search skipped something.
bool audited_problem(const Json& record) {
  auto it = record.find("problem");
  return it != record.end() && (*it == "versionTimeout" || *it == "brokenInstall" || *it == "notExecutable");
}

Json member_or_null(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? Json(nullptr) : *it;
}

// Empty unless the record shows a fault worth one audit record.
std::string fault_signature(const Json& record) {
  const bool problem = audited_problem(record);
  if (!problem && !record.contains("skipped")) return {};
  // Each value has a fixed place, with null where it is missing, so equal faults give equal text,
  // for example ["brokenInstall","/opt/x",null,null].
  Json sig = Json::array();
  sig.push_back(problem ? record["problem"] : Json(nullptr));
  sig.push_back(member_or_null(record, "path"));
  sig.push_back(member_or_null(record, "skipped"));
  sig.push_back(member_or_null(record, "error"));
  return sig.dump();
}

std::optional<std::string> user_path(const Json& paths, std::string_view kind) {
  auto it = paths.find(kind);
  return it != paths.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

// A missing or malformed list contains nothing, so a kind has to be named in the policy to be
// allowed.
bool lists(const Json& policy, const char* key, std::string_view word) {
  auto it = policy.find(key);
  return it != policy.end() && it->is_array() && std::find(it->begin(), it->end(), Json(word)) != it->end();
}

}  // namespace

// Looks for each known tool and returns one record per kind. A fault is audited when it first
// appears or changes, not on each call.
Json McpService::cli_detect() {
  const Json policy = policy_info();
  const Json mcp = mcp_settings();
  const Json paths = mcp.contains("cliPaths") && mcp["cliPaths"].is_object() ? mcp["cliPaths"] : Json::object();
  cli::Search search;
  {
    // The search settings are copied so that the mutex is free during the detection itself.
    std::lock_guard held(search_mu_);
    search = search_;
  }
  auto cli_tab = policy.find("allowCliTab");
  const bool tabs = cli_tab != policy.end() && *cli_tab == true;
  Json out = Json::array();
  for (std::string_view kind : kKinds) {
    const bool allowed = tabs && lists(policy, "allowedCliKinds", kind);
    out.push_back(cli::detect_one(kind, user_path(paths, kind), search, allowed, cli::kVersionLimit));
  }
  for (const Json& record : out) {
    const std::string kind = record.value("kind", std::string());
    std::string signature = fault_signature(record);
    {
      std::lock_guard held(faults_mu_);
      std::string& stored = cli_faults_[kind];
      // A kind seen for the first time starts with an empty signature, so a healthy tool matches
      // and is passed over. When a fault goes away the empty signature is stored without a record,
      // and the same fault coming back later is audited again.
      if (stored == signature) continue;
      stored = signature;
    }
    if (signature.empty()) continue;
    Json detail = Json::object();
    detail["cliKind"] = kind;
    detail["path"] = member_or_null(record, "path");
    if (audited_problem(record)) detail["problem"] = record["problem"];
    if (record.contains("skipped")) detail["skipped"] = record["skipped"];
    if (auto it = record.find("error"); it != record.end() && it->is_string()) detail["error"] = *it;
    audit(Level::Warn, "mcp.cli.detect", std::move(detail));
  }
  return out;
}

// Saves the user's program path for one kind. Any value that is not a string, such as null,
// removes the stored path.
std::expected<Json, ApiError> McpService::cli_set_path(std::string_view kind, const Json& path) {
  if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) {
    return std::unexpected(ApiError::bad_args("mcp:cliSetPath", "kind"));
  }
  if (path.is_string()) {
    cli::Search search;
    {
      std::lock_guard held(search_mu_);
      search = search_;
    }
    const Json record =
        cli::detect_one(kind, path.get<std::string>(), search, true, std::chrono::milliseconds(1));
    const std::string problem = record.value("problem", std::string());
    const char* key = problem == "notFound"         ? "be.api.mcp.fileNotFound"
                      : problem == "notExecutable"  ? "be.api.mcp.notExecutable"
                      : problem == "brokenInstall"  ? "be.api.mcp.brokenInstall"
                      : problem == "nameNotAllowed" ? "be.api.mcp.nameNotAllowed"
                                                    : nullptr;
    if (key) return ipc::fail("internal", orv_i18n::Msg(key).render());
  }
  auto written = update_ai([&](Json& ai) {
    if (!ai.contains("mcp")) ai["mcp"] = Json::object();
    Json& mcp = ai["mcp"];
    if (!mcp.is_object()) return;
    if (!mcp.contains("cliPaths")) mcp["cliPaths"] = Json::object();
    Json& paths = mcp["cliPaths"];
    if (!paths.is_object()) return;
    if (path.is_string()) {
      paths[std::string(kind)] = path;
    } else {
      paths.erase(std::string(kind));
    }
  });
  if (!written) return std::unexpected(written.error());
  emit_state();
  return ipc::ok();
}

}  // namespace orv_api::mcp
