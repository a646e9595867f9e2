/*
 * Locates, reads and checks the policy file, and turns it into an AdminPolicy with a PolicyInfo
 * describing the outcome. load_policy_file() checks kind, ownership, permissions and size, then
 * passes the bytes to parse_policy(), which decodes the JSON for parse_policy_value(). A missing
 * file gives an inactive result, while an unreadable file, broken JSON or a wrong version fails as
 * a whole. Inside a valid document a bad entry is left out, as a rule with a warning, and the rest
 * still counts. apply_policy() is the later step that lays the presets over the settings.
 */
#include "orv_policy/parse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "orv_core/jsjson.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_policy/failclosed.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/settings_policy.hpp"
#include "orv_store/settings_sanitize.hpp"
#include "sections.hpp"

namespace orv_policy::parse {
namespace {

using orv_core::Json;
using orv_i18n::Msg;

// The platform the settings' defaults and sanitisers are asked for.
constexpr orv_core::Platform kSettingsPlatform = orv_core::Platform::Linux;

// Failures share this shape: no policy, and a PolicyInfo with the rendered message. The flag is
// set only when owner or permission checks are the cause.
ReadResult failure(const std::string& path, const Msg& msg, bool unsafe = false) {
  return ReadResult{std::nullopt, PolicyInfo::failed(path, msg.render()), unsafe};
}

ReadResult unreadable(const std::string& path, std::string e, bool unsafe = false) {
  return failure(path, Msg("be.policy.file.unreadable").arg("e", e), unsafe);
}

// Why a file or folder could be changed by someone other than `owner`.
std::optional<std::string> unsafe_because(const struct stat& st, const std::string& what, uid_t owner) {
  if (st.st_uid != owner) {
    return Msg("be.policy.file.wrongOwner").arg("path", what).arg("uid", st.st_uid).render();
  }
  // Any write bit for group or others is enough: mode 0664 has the group bit 0020 set and is
  // reported as "0664", while 0644 passes. The mask 07777 strips the file type bits from the
  // message.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Msg("be.policy.file.othersMayWrite")
        .arg("path", what)
        .arg("mode", fmt::format("{:04o}", st.st_mode & 07777))
        .render();
  }
  return std::nullopt;
}

// The sanitised form of section `name` holding `section`, written back.
Json sanitised_section(const std::string& name, const Json& section) {
  Json doc = Json::object();
  doc[name] = section;
  // Wraps the section in a document of its own because the sanitiser works on whole settings. The
  // caller compares what comes back with what went in.
  Json all = orv_store::settings::sanitize_settings(doc, kSettingsPlatform).serialize();
  return all.contains(name) ? all[name] : Json();
}

bool same_text(const Json& a, const Json& b) {
  return orv_core::jsjson::to_js_compact(a) == orv_core::jsjson::to_js_compact(b);
}

// Keeps a preset only if the settings sanitiser would leave it unchanged, so the policy needs no
// validation rules of its own for these sections. One bad key costs only that key; the others in
// the section are still read.
void read_presets(AdminPolicy& policy, const Json& doc, Warnings& w) {
  const Json defaults = orv_store::settings::default_settings(kSettingsPlatform).serialize();
  for (std::size_t i = 0; i < model::kPresetSections.size(); ++i) {
    const std::string s(model::kPresetSections[i]);
    const auto member = doc.find(s);
    if (member == doc.end()) continue;
    if (!member->is_object()) {
      warn(w, "be.policy.warn.notObject", s);
      continue;
    }
    const Json* d = defaults.contains(s) && defaults[s].is_object() ? &defaults[s] : nullptr;
    Json presets = Json::object();
    for (const auto& [k, given] : member->items()) {
      const std::string path = s + "." + k;
      if (s == "terminal" && k == "local") {
        auto local = localshell::parse_local(given, w);
        // A local object that sets nothing is stored as absent, so to_value() won't write an empty
        // one back.
        policy.local_shell = local.sets_anything() ? std::optional(std::move(local)) : std::nullopt;
        continue;
      }
      Json x = given;
      // An alias: the renamed value is what gets checked and stored, so "prerelease" in the file
      // is written back as "beta".
      if (s == "updates" && k == "channel" && x == "prerelease") x = "beta";
      // A key normally has to exist in the section's defaults. In "ui" only "language" may be
      // preset, and in "updates" feedUrl and applyMode are accepted even when the defaults don't
      // list them.
      const bool known = s == "ui" ? (k == "language" && d && d->contains(k))
                         : (s == "updates" && (k == "feedUrl" || k == "applyMode")) ? d != nullptr
                                                                                    : (d && d->contains(k));
      if (!known) {
        warn(w, "be.policy.warn.unknown", path);
        continue;
      }
      // The value is tried on top of the defaults, so the sanitiser sees a complete section and
      // this key is the only thing that differs.
      Json copy = *d;
      copy[k] = x;
      const Json r = sanitised_section(s, copy);
      // A value that was dropped or altered is refused rather than stored in its corrected form,
      // so the administrator gets a warning instead of a setting that differs from the file.
      if (!r.is_object() || !r.contains(k) || !same_text(r[k], x)) {
        warn(w, "be.policy.warn.badValue", path);
        continue;
      }
      presets[k] = std::move(x);
    }
    // A section whose keys were all rejected stays unset. The index i ties the slot to
    // kPresetSections, which section(), to_value() and apply_policy() rely on.
    if (!presets.empty()) policy.presets[i] = std::move(presets);
  }
}

void read_top(AdminPolicy& policy, const Json& doc, Warnings& w) {
  if (const auto it = doc.find("minRetentionDays"); it != doc.end()) {
    const auto d = orv_core::json::as_double(*it);
    // Whole numbers from 1 to 3650 pass: 30 and 30.0 are accepted, 30.5 and 0 are not. The checks
    // must come before the cast, since converting NaN or an out-of-range double to an integer is
    // undefined.
    if (d && std::isfinite(*d) && std::floor(*d) == *d && *d >= 1 && *d <= 3650) {
      policy.min_retention_days = static_cast<std::uint32_t>(*d);
    } else {
      warn_range(w, "be.policy.warn.mustBeIntRange", "minRetentionDays", 1, 3650);
    }
  }
  if (const auto it = doc.find("onError"); it != doc.end()) {
    if (*it == "open") {
      policy.on_error = model::FailMode::Open;
    } else if (*it == "closed") {
      policy.on_error = model::FailMode::Closed;
    } else {
      warn(w, "be.policy.warn.mustBeOpenClosed", "onError");
    }
  }
  if (const auto it = doc.find("message"); it != doc.end() && it->is_string()) {
    const std::string_view trimmed = orv_store::jsx::js_trim(it->get_ref<const std::string&>());
    // A message that is blank after trimming counts as not set, so no empty text is shown.
    if (!trimmed.empty()) policy.message = truncate_utf16(trimmed);
  }
}

// Common entry for the object-shaped sections: a missing key leaves the optional empty, and a
// value of the wrong type does the same but adds a warning. The reader is called only with an
// object, so it needn't check that.
template <class Section, class Reader>
void read_area(std::optional<Section>& out, const Json& doc, const char* name, Warnings& w, Reader read) {
  const auto it = doc.find(name);
  if (it == doc.end()) return;
  if (!it->is_object()) {
    warn(w, "be.policy.warn.notObject", name);
    return;
  }
  out = read(*it, w);
}

}  // namespace

// ---- location ------------------------------------------------------------------

std::filesystem::path policy_path(const EnvLookup& env, std::string_view platform, std::string_view name,
                                  std::string_view lower_name) {
  if (platform == "darwin") {
    return "/Library/Application Support/" + std::string(name) + "/policy.json";
  }
  if (platform == "win32") {
    std::string base = env ? env("ProgramData").value_or("") : "";
    if (base.empty()) base = "C:\\ProgramData";
    while (!base.empty() && base.back() == '\\') base.pop_back();
    return base + "\\" + std::string(name) + "\\policy.json";
  }
  return "/etc/" + std::string(lower_name) + "/policy.json";
}

PolicyPaths policy_paths_for(const EnvLookup& env, std::string_view platform) {
  return {policy_path(env, platform, "Varnhelm", "varnhelm"),
          policy_path(env, platform, "Ornivale", "ornivale")};
}

PolicyPaths policy_paths() {
  const EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string and a string_view may not have one, hence the copy. A value
    // that isn't valid UTF-8 is treated as unset.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v || !orv_core::utf8::is_valid(v)) return std::nullopt;
    return std::string(v);
  };
  return policy_paths_for(env, "linux");
}

// ---- reading -------------------------------------------------------------------

ReadResult load_policy_file(const std::filesystem::path& path, const FileRules& rules) {
  const std::string display = orv_i18n::param_text(path);
  auto os_error = [&](int err) -> ReadResult {
    // Only a missing file means "no policy"; any other error is reported as a failure, so an
    // unreadable policy isn't mistaken for an absent one.
    if (err == ENOENT) return ReadResult{std::nullopt, PolicyInfo::inactive(display), false};
    return unreadable(display, orv_i18n::param_text(std::error_code(err, std::system_category())));
  };
  // The kind comes first: a socket can't be opened at all, and opening a
  // device may do something.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return failure(display, Msg("be.policy.file.notFile"));
  // Non-blocking, so a FIFO swapped in meanwhile cannot hold up start-up;
  // what was opened is checked again, and everything below looks at it.
  orv_core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error(errno);
  // Overwrites st with the data of the opened descriptor, so the kind, owner, mode and size checks
  // below concern the file that will be read, not whatever the path named before.
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return failure(display, Msg("be.policy.file.notFile"));
  if (auto why = unsafe_because(st, display, rules.owner)) return unreadable(display, *why, true);
  // A bare file name has no parent, and the folder to check is then the current directory.
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) {
    // os_error() isn't used here because it turns ENOENT into "inactive", and a folder that
    // vanished after its file was opened has to count as a failure.
    return unreadable(display, orv_i18n::param_text(std::error_code(errno, std::system_category())));
  }
  if (auto why = unsafe_because(dir, orv_i18n::param_text(folder), rules.owner)) {
    return unreadable(display, *why, true);
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxPolicyBytes)
    return failure(display, Msg("be.policy.file.tooBig"));

  // One byte more than the limit, so a file that grew after the size check is still noticed:
  // filling the buffer proves it is too big, without reading on to its end.
  std::string bytes(kMaxPolicyBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    // An interrupted read is repeated and a short one continues at got; only a return of 0 marks
    // the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxPolicyBytes) return failure(display, Msg("be.policy.file.tooBig"));
  bytes.resize(got);
  return parse_policy(bytes, display);
}

ReadResult parse_policy(std::string_view text, const std::string& display_path) {
  // Skips a UTF-8 byte order mark, which some editors write and which isn't part of the JSON
  // grammar. Line and column in an error are then counted from the text after it.
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::string valid = orv_core::utf8::lossy(text);
  auto doc = orv_core::json::parse(valid);
  if (!doc) {
    // The reader's own words are English; a language may give only where it stopped.
    return failure(display_path, Msg("be.policy.file.badJson")
                                     .arg("e", doc.error().message)
                                     .arg("line", doc.error().line)
                                     .arg("column", doc.error().column));
  }
  return parse_policy_value(*doc, display_path);
}

ReadResult parse_policy_value(const Json& value, const std::string& display_path) {
  if (!value.is_object()) return failure(display_path, Msg("be.policy.file.notObject"));
  const auto version = value.find("version");
  const auto v = version == value.end() ? std::nullopt : orv_core::json::as_double(*version);
  // A missing or non-numeric version fails like a wrong one. The comparison is on doubles, so 1
  // and 1.0 are both accepted.
  if (!v || *v != 1.0) return failure(display_path, Msg("be.policy.file.badVersion"));

  AdminPolicy policy;
  Warnings w;
  read_presets(policy, value, w);
  read_top(policy, value, w);
  read_area(policy.portability, value, "portability", w, sections::read_portability);
  read_area(policy.external_pm, value, "externalPm", w, sections::read_external_pm);
  read_area(policy.vault, value, "vault", w, sections::read_vault);
  read_area(policy.batch, value, "batch", w, sections::read_batch);
  read_area(policy.monitor, value, "monitor", w, sections::read_monitor);
  read_area(policy.auth, value, "auth", w, sections::read_auth);
  read_area(policy.remote_desktop, value, "remoteDesktop", w, sections::read_remote);
  read_area(policy.serial, value, "serial", w, sections::read_serial);
  read_area(policy.ssh, value, "ssh", w, jumpfwd::parse_ssh);
  read_area(policy.tunnels, value, "tunnels", w, jumpfwd::parse_tunnels);
  read_area(policy.ai, value, "ai", w, ai::parse_ai);
  read_area(policy.guard, value, "guard", w, guard::parse_guard);
  read_area(policy.diagnostics, value, "diagnostics", w, diagnostics::parse_diagnostics);

  PolicyInfo info;
  info.path = display_path;
  info.active = true;
  // Keys are computed from the parsed policy, so entries rejected above aren't in it. This and
  // areas_of() below must run before the policy is moved into the result.
  info.locked = failclosed::locked_keys(policy);
  info.min_retention_days = policy.min_retention_days;
  info.message = policy.message;
  if (!w.empty()) info.warnings = std::move(w);
  info.areas = model::areas_of(&policy);
  return ReadResult{std::move(policy), std::move(info), false};
}

// Cuts at 500 UTF-16 units without splitting a character. After 499 plain letters an emoji needs
// two units, 501 in total, so it is left out and the result ends at 499.
std::string truncate_utf16(std::string_view text) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(text, pos, len);
    const std::size_t need = c < 0x10000 ? 1 : 2;
    if (units + need > 500) break;
    units += need;
    out.append(text.substr(pos, len));
    pos += len;
  }
  return out;
}

// ---- settings --------------------------------------------------------------------

orv_store::settings::AppSettings apply_policy(orv_store::settings::AppSettings settings,
                                              const AdminPolicy* policy) {
  // Without a policy the settings go back as they came.
  if (!policy) return settings;
  orv_store::settings::PolicyOverlay overlay;
  // The fixed indexes must follow the order of kPresetSections, because read_presets() stores each
  // section at its index there. Reordering that list without changing these lines would put a
  // section's presets into another section.
  overlay.logging = policy->presets[0];
  overlay.recording = policy->presets[1];
  overlay.syslog = policy->presets[2];
  overlay.updates = policy->presets[3];
  overlay.terminal = policy->presets[4];
  overlay.session = policy->presets[5];
  overlay.ui = policy->presets[6];
  overlay.min_retention_days = policy->min_retention_days;
  return orv_store::settings::apply_overlay(std::move(settings), overlay);
}

}  // namespace orv_policy::parse
