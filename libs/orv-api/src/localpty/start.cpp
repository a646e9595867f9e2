// Starting a local shell, and the list of shells the user may pick from.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <span>

#include "localpty/inner.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/local.hpp"
#include "core/uuid.hpp"

namespace orv_api::localpty {

Json refuse(std::string_view code, std::string message) {
  return Json{{"ok", false}, {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

Json refuse_key(std::string_view code, const char* key) { return refuse(code, orv_i18n::Msg(key).render()); }

std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The first 8 bytes of the SHA-256 of the text, as 16 hex digits.
std::string cwd_hash(std::string_view cwd) {
  const std::string text = orv_core::utf8::lossy(cwd);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return orv_core::hex::encode(std::span(digest, 8));
}

}  // namespace

std::vector<localshell::ShellEntry> LocalPtyService::shells() {
  std::vector<localshell::ShellEntry> list;
  {
    std::lock_guard lock(inner_->shells_mu);
    const auto now = inner_->now();
    if (!inner_->shells_cache || now - inner_->shells_cache->first >= kShellListTtl ||
        now < inner_->shells_cache->first) {
      inner_->shells_cache.emplace(now, inner_->options.detect());
    }
    list = inner_->shells_cache->second;
  }
  std::erase_if(list, [&](const localshell::ShellEntry& e) { return inner_->refusal(e.id).has_value(); });
  return list;
}

Json LocalPtyService::shell_list_json() {
  const auto off = inner_->refusal("");
  const bool enabled = !(off && off->item == "enabled");
  Json shells_json = Json::array();
  std::string default_id;
  if (enabled) {
    for (const auto& e : shells()) {
      if (default_id.empty()) default_id = e.id;
      shells_json.push_back(Json{{"id", e.id}, {"label", e.label}});
    }
  }
  return Json{{"ok", true}, {"enabled", enabled}, {"shells", std::move(shells_json)}, {"defaultId", default_id}};
}

Json LocalPtyService::shell_start(std::string_view window, const Json& request) {
  Inner& inner = *inner_;
  // 1. Local shells switched off.
  if (auto off = inner.refusal(""); off && off->item == "enabled") return refuse("policy", off->text);

  // 2. The local profile.
  std::optional<Json> server;
  const std::string server_id = text_of(request, "serverId");
  if (!server_id.empty()) {
    auto servers = inner.core->servers.lock();
    const auto* entry = servers->get_server(server_id);
    if (!entry || !entry->is_local()) return refuse_key("notFound", "be.api.localpty.shellEntryNotFound");
    server = entry->json();
  }
  const bool profile = server.has_value();
  Json local = Json::object();
  if (profile) {
    if (auto it = server->find("local"); it != server->end() && it->is_object()) local = *it;
  }
  const Json& source = profile ? local : request;

  // 3, 4. The shell.
  const std::string wanted(orv_core::ascii::trim(text_of(source, "shell")));
  const auto allowed = shells();
  const localshell::ShellEntry* shell = nullptr;
  if (wanted.empty() || wanted == "default") {
    if (!allowed.empty()) shell = &allowed.front();
  } else {
    for (const auto& e : allowed) {
      if (e.id == wanted) shell = &e;
    }
  }
  if (!shell) {
    if (inner.refusal(wanted)) return refuse_key("policy", "be.api.localpty.shellPolicy");
    return refuse_key("notFound", "be.api.localpty.shellNotFound");
  }
  if (auto r = inner.refusal(shell->id)) return refuse("policy", r->text);

  // 5. Tab limit.
  if (inner.running_shells() >= kMaxRunningShells) return refuse_key("maxTabs", "be.api.localpty.shellMaxTabs");

  // 6. Start folder.
  std::optional<std::string> note;
  std::string cwd(orv_core::ascii::trim(text_of(source, "cwd")));
  if (!cwd.empty() && !is_folder(cwd)) {
    if (!profile) return refuse_key("cwdInvalid", "be.api.localpty.startFolderInvalid");
    note = orv_i18n::Msg("be.api.localpty.startFolderFallback").render();
    cwd.clear();
  }
  if (cwd.empty()) {
    if (auto home = home_dir()) {
      cwd = *home;
    } else if (is_folder("/")) {
      cwd = "/";
    } else {
      return refuse_key("cwdInvalid", "be.api.localpty.startFolderUnknown");
    }
  }

  // 7. Environment.
  const Json env_value = source.is_object() && source.contains("env") ? source["env"] : Json(nullptr);
  auto env = localshell::shell_env(localshell::process_env(), orv_store::local::sanitize_env(env_value));

  // 8 to 10.
  const std::string key = detail::uuid_v4_simple();
  const std::string id = "lp-" + key;
  const std::uint16_t cols = start_cols(request), rows = start_rows(request);
  Json descriptor = profile ? Json{{"id", server->value("id", "")}, {"name", server->value("name", "")}, {"kind", "local"}}
                            : Json{{"id", ""}, {"name", orv_i18n::Msg("be.api.localpty.localShell").render()}, {"kind", "local"}};

  // 11. Recording.
  std::shared_ptr<Recording> recording;
  {
    std::lock_guard lock(inner.recording_mu);
    recording = inner.recording;
  }
  std::shared_ptr<SessionTap> tap;
  if (recording) {
    const Json entry = profile ? *server
                               : Json{{"id", ""}, {"name", orv_i18n::Msg("be.api.localpty.localShell").render()},
                                      {"protocol", "local"}};
    tap = recording->start(id, entry, cols, rows);
  }

  // 12, 13.
  auto meta = std::make_unique<ShellMeta>();
  meta->shell_id = shell->id;
  meta->cwd_hash = cwd_hash(cwd);
  meta->server = descriptor;
  meta->tap = tap;
  const std::string hash = meta->cwd_hash;
  const std::string shell_id = shell->id;
  const std::string shell_label = shell->label;
  auto started = inner.spawn_session(std::string(window), "shell", key, shell->program, shell->args, std::move(env),
                                     cwd, request, std::move(meta));
  // 14.
  if (!started) {
    if (tap) tap->close("spawn failed");
    return refuse_key("spawnFailed", "be.api.localpty.shellSpawnFailed");
  }
  // 15.
  inner.core->audit->info("local.open", orv_core::audit::AuditFields{*started, descriptor, std::nullopt,
                                                                   Json{{"shell", shell_id}, {"cwdHash", hash}}});
  Json result{{"ok", true},
              {"ptyId", *started},
              {"kind", "shell"},
              {"shell", Json{{"id", shell_id}, {"label", shell_label}}},
              {"cwd", orv_core::utf8::lossy(cwd)}};
  if (note) result["note"] = *note;
  return result;
}

}  // namespace orv_api::localpty
