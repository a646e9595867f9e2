#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "orv_api/remote/external.hpp"
#include "orv_api/policy/remote.hpp"
#include "orv_core/fsjson.hpp"
#include "orv_core/paths.hpp"

namespace orv_api::remote_external {
namespace {

constexpr std::string_view kPendingFile = "remote-cred-pending.json";

}  // namespace

std::function<ExternalPolicy()> policy_source(std::shared_ptr<const policy::RemoteRules> rules) {
  return [rules = std::move(rules)] {
    ExternalPolicy out;
    if (!rules) return out;
    const auto r = rules->remote_rules();
    out.allow_vnc = r.allow_vnc.value_or(true);
    out.allow_rdp = r.allow_rdp.value_or(true);
    out.external_viewer = r.external_viewer.value_or(true);
    out.require_tunnel = r.require_tunnel.value_or(false);
    return out;
  };
}

std::optional<std::pair<std::string_view, std::string_view>> policy_block(const ExternalPolicy& policy, bool rdp,
                                                                          bool via) {
  if (!policy.external_viewer) return std::pair{"externalViewer", "be.api.external.policyViewer"};
  if (rdp && !policy.allow_rdp) return std::pair{"allowRdp", "be.api.external.policyRdp"};
  if (!rdp && !policy.allow_vnc) return std::pair{"allowVnc", "be.api.external.policyVnc"};
  if (policy.require_tunnel && !via) return std::pair{"requireTunnel", "be.api.external.policyTunnel"};
  return std::nullopt;
}

ExternalSettings ExternalSettings::from_extra(const orv_core::Json* remote) {
  ExternalSettings out;
  if (!remote || !remote->is_object()) return out;
  if (auto it = remote->find("externalTunnel"); it != remote->end() && it->is_boolean()) {
    out.external_tunnel = it->get<bool>();
  }
  if (auto it = remote->find("externalPassword"); it != remote->end() && it->is_string()) {
    out.password_auto = it->get_ref<const std::string&>() == "auto";
  }
  if (auto it = remote->find("mstscAutoPassword"); it != remote->end() && it->is_boolean()) {
    out.mstsc_auto_password = it->get<bool>();
  }
  return out;
}

std::optional<std::filesystem::path> system_which(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path || name.empty()) return std::nullopt;
  for (const auto& dir : orv_core::paths::split_list(path)) {
    if (dir.empty()) continue;
    const auto candidate = std::filesystem::path(dir) / std::string(name);
    struct stat st {};
    if (lstat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  return std::nullopt;
}

void pending_write(const std::filesystem::path& data_dir, const std::vector<std::string>& targets) {
  const auto file = data_dir / kPendingFile;
  std::error_code ec;
  if (targets.empty()) {
    std::filesystem::remove(file, ec);
    return;
  }
  orv_core::Json doc = {{"targets", targets}};
  // Whole or not at all, and owner-only as every file of the data folder.
  (void)orv_core::fsjson::write_bytes_atomic(file, doc.dump(), orv_core::fsjson::kPrivate);
}

std::size_t clear_stale_credentials(const std::filesystem::path& data_dir,
                                    const std::function<void(std::string_view)>& deleter) {
  const auto file = data_dir / kPendingFile;
  std::vector<std::string> targets;
  {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    const auto doc = orv_core::Json::parse(text.str(), nullptr, false);
    const auto it = doc.is_object() ? doc.find("targets") : doc.end();
    if (doc.is_object() && it != doc.end() && it->is_array()) {
      bool texts = true;
      for (const auto& t : *it) texts = texts && t.is_string();
      if (texts) {
        for (const auto& t : *it) targets.push_back(t.get<std::string>());
      }
    }
  }
  for (const auto& t : targets) {
    if (deleter) deleter(t);
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return targets.size();
}

}  // namespace orv_api::remote_external
