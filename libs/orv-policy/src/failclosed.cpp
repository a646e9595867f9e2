/*
 * Builds the restrictive policy used when the real one cannot be relied on, and handles the files
 * that decision rests on. A marker file beside the policy signals closed mode, and a JSON cache
 * holds a policy that loaded, so a later failure can start from it. strict_policy supplies fixed
 * values, and merge_with_strict lays the same restrictions over a candidate policy while keeping
 * much of the rest. The two spell out many of these values separately, so a change in one usually
 * needs the same change in the other.
 */
#include "orv_policy/failclosed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "orv_core/fsjson.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_i18n/message.hpp"
#include "orv_policy/parse.hpp"
#include "orv_store/jsx.hpp"

namespace orv_policy::failclosed {
namespace {

using namespace model;

std::int64_t now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // A system clock set before 1970 gives a negative count, which is clamped to 0.
  return ms < 0 ? 0 : ms;
}

Json strict_logging() { return Json{{"enabled", true}, {"level", "detailed"}, {"hashChain", true}}; }

// Index into AdminPolicy::presets. locked_keys pairs presets[i] with kPresetSections[i], so this
// number has to follow the order of that table.
constexpr std::size_t kLogging = 0;
constexpr std::size_t kTerminal = 4;

}  // namespace

std::filesystem::path policy_marker_path(const std::filesystem::path& policy_file) {
  const std::string text = orv_i18n::param_text(policy_file);
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // A Windows path is cut by hand, because std::filesystem on a POSIX system does not treat a
  // backslash as a separator. "C:\conf\policy.json" gives "C:\conf\policy.failclosed";
  // parent_path() would find no directory in it.
  if (text.size() > 2 && letter(text[0]) && text[1] == ':' && text[2] == '\\') {
    return text.substr(0, text.rfind('\\')) + "\\policy.failclosed";
  }
  return policy_file.parent_path() / "policy.failclosed";
}

bool marker_exists(const std::filesystem::path& policy_file) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink counts as a marker too.
  if (::lstat(policy_marker_path(policy_file).c_str(), &st) == 0) return true;
  // Just a definite "no such file" means there is no marker. Another failure, such as a directory
  // that may not be searched, counts as present, so doubt leads to closed mode.
  return errno != ENOENT;
}

std::expected<void, orv_core::error::Error> write_cache(const std::filesystem::path& path,
                                                        const AdminPolicy& policy) {
  Json doc = Json::object();
  doc["version"] = 1u;
  doc["savedAt"] = orv_store::jsx::iso_from_ms(now_ms());
  // PolicyManager::load feeds this value back through parse_policy_value, so to_value has to write
  // a form that the parser accepts.
  doc["policy"] = policy.to_value();
  return orv_core::fsjson::write_json_atomic(path, doc, orv_core::fsjson::kPrivate);
}

void remove_cache(const std::filesystem::path& path) {
  // The error_code overload keeps a failed removal from throwing, and a file that is already gone
  // is not an error.
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

std::optional<Json> read_cache_policy(const std::filesystem::path& path) {
  // A FIFO or a huge file here would stall or bloat every load.
  orv_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat st {};
  // The check runs on the open descriptor and not on the path, so the file tested is the same one
  // that is read below, even if the path is replaced in between.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > parse::kMaxPolicyBytes) {
    return std::nullopt;
  }
  // One byte more than the limit: the file can grow after fstat, and filling that extra byte is
  // how the check after the loop notices it.
  std::string bytes(parse::kMaxPolicyBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    // A signal can interrupt the read before any data arrives; got is unchanged, so the same read
    // is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > parse::kMaxPolicyBytes) return std::nullopt;
  bytes.resize(got);
  auto doc = orv_core::json::parse(bytes);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto it = doc->find("policy");
  // Only the shape of the policy is checked here. An array passes as well and is left for the
  // policy parser to judge.
  if (it == doc->end() || !(it->is_object() || it->is_array())) return std::nullopt;
  return *it;
}

AdminPolicy strict_policy(std::uint32_t days) {
  AdminPolicy p;
  p.presets[kLogging] = strict_logging();
  // 90 days is a floor, not a fixed value: 0 or 30 becomes 90, while 365 stays 365.
  p.min_retention_days = std::max<std::uint32_t>(days, 90);
  p.portability = PortabilityPolicy{};
  p.portability->vault_export = false;
  p.portability->security_settings_import = false;
  p.external_pm = ExternalPmPolicy{};
  p.external_pm->cache_max_seconds = 0;
  p.external_pm->allow_local_fallback = false;
  p.external_pm->allow_write = false;
  // These braces fill members by position, so reordering the fields of such a struct changes which
  // setting is turned off.
  p.vault = VaultPolicy{false, std::nullopt, RecoveryKeyPolicy::Optional};
  p.monitor = MonitorPolicy{false, std::nullopt, std::nullopt};
  p.serial = SerialPolicy{false, std::nullopt, std::nullopt, true, true};
  p.ssh = jumpfwd::SshPolicy{};
  p.ssh->allow_proxy_command = false;
  p.tunnels = jumpfwd::TunnelsPolicy{};
  p.tunnels->allow_local = p.tunnels->allow_remote = p.tunnels->allow_dynamic = false;
  p.tunnels->allow_non_loopback_bind = false;
  p.tunnels->audit_connections = true;
  RemotePolicy r;
  r.allow_vnc = r.allow_rdp = r.external_viewer = r.allow_unencrypted_vnc = r.multi_monitor = false;
  r.clipboard = RemoteClipboardRule::Off;
  r.require_nla = true;
  r.audio = false;
  r.max_monitors = 1;
  p.remote_desktop = r;
  p.auth = AuthPolicy{false, std::nullopt, false};
  p.local_shell = localshell::LocalShellPolicy{std::nullopt, false};
  p.ai = ai::strict_ai(std::nullopt);
  p.guard = guard::strict_guard(std::nullopt);
  return p;
}

AdminPolicy merge_with_strict(std::optional<AdminPolicy> candidate) {
  // With no candidate the retention falls to the floor, since strict_policy(0) gives 90 days.
  if (!candidate) return strict_policy(0);
  AdminPolicy p = std::move(*candidate);
  // Read the candidate's own retention before it is overwritten below, so a longer period than the
  // floor survives the merge.
  const AdminPolicy strict = strict_policy(p.min_retention_days.value_or(0));

  // A preset that is missing or not an object is replaced by an empty object, so the forced keys
  // can be added to it. Other logging keys of the candidate stay: {"enabled": false, "x": 1} ends
  // with enabled true and x still 1.
  Json logging =
      p.presets[kLogging] && p.presets[kLogging]->is_object() ? *p.presets[kLogging] : Json::object();
  const Json forced = strict_logging();
  for (const auto& [k, v] : forced.items()) logging[k] = v;  // in place, or appended
  p.presets[kLogging] = std::move(logging);

  p.on_error = FailMode::Closed;
  p.min_retention_days = strict.min_retention_days;

  PortabilityPolicy port = p.portability.value_or(PortabilityPolicy{});
  port.vault_export = false;
  port.security_settings_import = false;
  p.portability = port;

  ExternalPmPolicy pm = p.external_pm.value_or(ExternalPmPolicy{});
  // The allow list is narrowed to the two names in the test and is not extended with them. A
  // candidate without a list stays without one.
  if (pm.allowed_providers) {
    std::erase_if(*pm.allowed_providers,
                  [](const std::string& s) { return s != "bitwarden" && s != "1password"; });
  }
  pm.cache_max_seconds = 0;
  pm.allow_local_fallback = false;
  pm.allow_write = false;
  p.external_pm = std::move(pm);

  VaultPolicy vault = p.vault.value_or(VaultPolicy{});
  vault.allow_reveal = false;
  // Required is stricter than the strict default and is kept; whatever else the candidate had
  // becomes Optional.
  vault.recovery_key = vault.recovery_key == RecoveryKeyPolicy::Required ? RecoveryKeyPolicy::Required
                                                                         : RecoveryKeyPolicy::Optional;
  p.vault = vault;

  MonitorPolicy monitor = p.monitor.value_or(MonitorPolicy{});
  monitor.allowed = false;
  p.monitor = std::move(monitor);

  SerialPolicy serial = p.serial.value_or(SerialPolicy{});
  serial.allow = false;
  serial.force_text_log = true;
  serial.force_timestamps = true;
  p.serial = std::move(serial);

  jumpfwd::SshPolicy ssh = p.ssh.value_or(jumpfwd::SshPolicy{});
  ssh.allow_proxy_command = false;
  p.ssh = std::move(ssh);

  jumpfwd::TunnelsPolicy tunnels = p.tunnels.value_or(jumpfwd::TunnelsPolicy{});
  tunnels.allow_local = tunnels.allow_remote = tunnels.allow_dynamic = false;
  tunnels.allow_non_loopback_bind = false;
  tunnels.audit_connections = true;
  p.tunnels = std::move(tunnels);

  // Unlike the other sections, this one starts from the strict values and takes just two fields
  // from the candidate, so other remote desktop settings of the candidate are dropped.
  RemotePolicy remote = *strict.remote_desktop;
  if (p.remote_desktop) {
    remote.drives_off = p.remote_desktop->drives_off;
    remote.require_tunnel = p.remote_desktop->require_tunnel;
  }
  p.remote_desktop = remote;

  AuthPolicy auth = p.auth.value_or(AuthPolicy{});
  auth.allow_agent_forwarding = false;
  auth.allow_private_key_export = false;
  p.auth = auth;

  localshell::LocalShellPolicy local = p.local_shell.value_or(localshell::LocalShellPolicy{});
  local.enabled = false;
  p.local_shell = std::move(local);

  // The section is moved out and the tightened result assigned back. An unset section arrives as
  // an empty optional, and strict_ai still returns a policy.
  p.ai = ai::strict_ai(std::move(p.ai));
  p.guard = guard::strict_guard(std::move(p.guard));
  return p;
}

std::vector<std::string> locked_keys(const AdminPolicy& policy) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kPresetSections.size(); ++i) {
    // Both a missing preset and one that is not an object contribute no names. A logging preset
    // with the key level yields its section name followed by ".level".
    if (!policy.presets[i] || !policy.presets[i]->is_object()) continue;
    for (const auto& [key, value] : policy.presets[i]->items()) {
      out.push_back(std::string(kPresetSections[i]) + "." + key);
    }
  }
  if (policy.guard) {
    for (auto& k : policy.guard->locked()) out.push_back(std::move(k));
  }
  if (policy.diagnostics) {
    for (auto& k : policy.diagnostics->locked()) out.push_back(std::move(k));
  }
  return out;
}

}  // namespace orv_policy::failclosed
