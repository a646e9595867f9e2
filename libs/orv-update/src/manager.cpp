/*
 * Runs the update cycle: check, download, hand-off to the installer, and the report after a
 * restart. check verifies the channel file and leaves the chosen release in inner_.pending;
 * download needs that entry, and install_update needs the Ready phase that download sets. mu_
 * guards inner_, while the busy flag keeps these operations from overlapping, so the lock is not
 * held during network or disk work. set changes the status under the lock and publishes a snapshot
 * after releasing it. A detached timer thread repeats the check without keeping the manager alive
 * between rounds.
 */
#include "orv_update/manager.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "orv_core/moves.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/apply/helper.hpp"
#include "orv_update/apply/plan.hpp"
#include "orv_update/channel.hpp"
#include "orv_update/downloader.hpp"
#include "orv_update/semver.hpp"

namespace orv_update::manager {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kProgressEvery = 100ms;
constexpr auto kFirstCheck = 30s;
// Seconds, so one day: how far ahead of the local clock a channel file's publish time may lie.
constexpr std::int64_t kFutureSlack = 86400;
constexpr auto kCleanupDelay = 10s;

// The method's name in the "update.install" audit record.
std::string_view audit_method(Method m) {
  switch (m) {
    case Method::Nsis: return "silent-nsis";
    case Method::Portable: return "portable-swap";
    case Method::AppImage: return "appimage-swap";
    case Method::MacApp: return "macapp-swap";
    case Method::Installer: return "installer";
    case Method::Manual: return "manual";
  }
  return "manual";
}

apply::ApplyKind plan_kind(Method m) {
  switch (m) {
    case Method::Nsis: return apply::ApplyKind::Nsis;
    case Method::Portable: return apply::ApplyKind::Portable;
    case Method::MacApp: return apply::ApplyKind::MacApp;
    // Only AppImage arrives here: hand_off returns early for Installer, and install_update turns
    // Manual away.
    default: return apply::ApplyKind::AppImage;
  }
}

std::expected<fs::path, std::error_code> running_executable() {
  std::error_code ec;
  // The link names the running program on Linux. Where it cannot be read the error is returned,
  // and ManagerDeps::exe is the way to supply the path instead.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec);
  return p;
}

// Kinds that speak against the release or its files. fail records them as "update.verify.fail" and
// withdraws the release, apart from the cases damaged_file lets through.
constexpr std::string_view kVerifyKinds[] = {
    "parse",    "signature",     "downgrade", "unknown-kid", "schema",        "version",     "version-mismatch",
    "size-mismatch", "hash-mismatch", "size", "file-name",   "prerelease",    "missing-asset", "key-channel",
    "channel",  "rollback"};

bool is_verification(std::string_view kind) {
  return std::ranges::find(kVerifyKinds, kind) != std::end(kVerifyKinds);
}

// A file that arrived damaged says nothing against the signed release: fetching it again may succeed.
bool damaged_file(std::string_view kind, Stage stage) {
  // The stage matters: a hash mismatch found at install time is not excused here, so that release
  // is withdrawn.
  return stage == Stage::Download && (kind == "size-mismatch" || kind == "hash-mismatch");
}

std::string_view stage_name(Stage s) {
  switch (s) {
    case Stage::Check: return "check";
    case Stage::Download: return "download";
    case Stage::Install: return "install";
  }
  return "check";
}

std::string effective_channel(std::string_view setting) {
  if (setting == "preview") return "preview";
  if (setting == "beta" || setting == "prerelease") return "beta";
  // Unknown or empty settings end up on stable, so a mistyped name cannot opt anyone into test
  // releases.
  return "stable";
}

}  // namespace

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "idle";
    case Phase::Checking: return "checking";
    case Phase::UpToDate: return "upToDate";
    case Phase::Available: return "available";
    case Phase::Downloading: return "downloading";
    case Phase::Ready: return "ready";
    case Phase::Installing: return "installing";
    case Phase::Error: return "error";
    case Phase::Disabled: return "disabled";
  }
  return "idle";
}

// Optional values are left out when unset and most flags appear only when true, so a reader must
// treat a missing key as unset or false.
Json UpdateStatus::to_json() const {
  Json j = Json::object();
  j["phase"] = phase_name(phase);
  j["currentVersion"] = current_version;
  if (latest) {
    Json l = Json::object();
    l["version"] = latest->version;
    l["releasedAt"] = latest->released_at;
    l["notes"] = latest->notes;
    l["prerelease"] = latest->prerelease;
    // Unlike the other optional values, a missing file is written as null, which tells "release
    // without a matching file" from "no release".
    l["file"] = latest->file ? latest->file->to_json() : Json(nullptr);
    j["latest"] = std::move(l);
  }
  if (received) j["received"] = *received;
  if (total) j["total"] = *total;
  if (downloaded_path) j["downloadedPath"] = *downloaded_path;
  if (message) j["message"] = *message;
  if (last_checked_at) j["lastCheckedAt"] = *last_checked_at;
  if (locked_by_policy) j["lockedByPolicy"] = true;
  if (must_update) j["mustUpdate"] = true;
  if (preview_channel) j["previewChannel"] = true;
  j["installMethod"] = method_name(install_method);
  if (development_build) j["developmentBuild"] = true;
  if (apply_result) {
    Json a = Json::object();
    a["ok"] = apply_result->ok;
    a["from"] = apply_result->from;
    a["to"] = apply_result->to;
    if (apply_result->message) a["message"] = *apply_result->message;
    j["applyResult"] = std::move(a);
  }
  return j;
}

std::shared_ptr<UpdateManager> UpdateManager::make(ManagerDeps deps) {
  // reschedule relies on weak_from_this, which yields a usable pointer only when a shared_ptr owns
  // the object.
  return std::make_shared<UpdateManager>(Private{}, std::move(deps));
}

UpdateManager::UpdateManager(Private, ManagerDeps deps) : deps_(std::move(deps)), timer_(std::make_shared<Timer>()) {
  // Must be set before detect_install runs, since it decides whether APPIMAGE counts outside
  // production.
  dev_overrides_ = feed::dev_overrides_allowed(deps_.production, deps_.env);
  const auto exe = deps_.exe ? std::expected<fs::path, std::error_code>(*deps_.exe) : running_executable();
  // If the executable's path cannot be found, the program counts as not packaged.
  install_ = detect_install(deps_.platform, deps_.env, deps_.production, dev_overrides_, deps_.uninstaller_present,
                            deps_.app_bundle, exe && *exe == installer::packaged_program());
  keys_ = deps_.keys ? *deps_.keys : keys::update_keys();
  inner_.status.current_version = deps_.current_version;
  inner_.status.install_method = install_.method;
  inner_.status.development_build = install_.development_build;
}

UpdateManager::~UpdateManager() { dispose(); }

// ---- Small operations ---------------------------------------------------------

std::vector<std::string> UpdateManager::locked() { return deps_.locked_keys ? deps_.locked_keys() : std::vector<std::string>{}; }

// Asked afresh on each call and never stored, so one operation that needs consistent values should
// keep its own copy, as check does.
UpdateSettings UpdateManager::settings() { return deps_.settings ? deps_.settings() : UpdateSettings{}; }

std::int64_t UpdateManager::wall_ms() const {
  if (deps_.wall_ms) return deps_.wall_ms();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The steady clock only spaces out progress reports; publish times and the last-checked time use
// wall_ms.
std::chrono::steady_clock::time_point UpdateManager::steady_now() const {
  return deps_.steady_now ? deps_.steady_now() : std::chrono::steady_clock::now();
}

feed::Endpoints UpdateManager::endpoints() const { return deps_.endpoints.value_or(feed::built_in_endpoints()); }

fetch::Transport UpdateManager::transport() const { return fetch::Transport{deps_.env, deps_.ca_pem}; }

void UpdateManager::audit(AuditLevel level, std::string_view event, Json fields) {
  if (deps_.audit) deps_.audit(level, event, std::move(fields));
}

void UpdateManager::publish(const UpdateStatus& status) {
  if (deps_.status_changed) deps_.status_changed(status);
}

// Only a locked setting disables updates fully. A user who turns them off without a lock stops the
// timer, but can still check by hand.
bool UpdateManager::disabled_by_policy() {
  const auto keys = locked();
  if (std::ranges::find(keys, "updates.enabled") == keys.end()) return false;
  return !settings().enabled;
}

Method UpdateManager::method() {
  const auto mode = settings().apply_mode;
  const Method detected = install_.method;
  if (mode == "manual") return Method::Manual;
  // In installer mode Nsis becomes Installer, Portable and MacApp become Manual, and AppImage
  // falls through unchanged.
  if (mode == "installer") {
    if (detected == Method::Nsis) return Method::Installer;
    if (detected == Method::Portable || detected == Method::MacApp) return Method::Manual;
  }
  return detected;
}

feed::ResolvedFeed UpdateManager::feed() {
  const auto keys = locked();
  std::optional<std::string> admin;
  // The feed address from settings counts only while policy locks that key; an unlocked one is
  // ignored.
  if (std::ranges::find(keys, "updates.feedUrl") != keys.end()) {
    if (auto url = settings().feed_url; !url.empty()) admin = std::move(url);
  }
  return feed::resolve_feed(deps_.env, dev_overrides_, !deps_.production, admin, endpoints());
}

fs::path UpdateManager::updates_root() const {
  const bool not_windows = deps_.platform != "win32";
  return orv_core::datadir::updates_root(not_windows, deps_.env, deps_.data_dir);
}

// Fills in the fields that depend on settings and policy at the moment of asking. It runs the
// deps_ callbacks, so callers must not hold mu_.
UpdateStatus UpdateManager::snapshot_of(UpdateStatus status) {
  status.current_version = deps_.current_version;
  status.install_method = method();
  status.preview_channel = dev_overrides_ || semver::is_prerelease_version(deps_.current_version);
  const auto keys = locked();
  status.locked_by_policy = std::ranges::any_of(keys, [](const std::string& k) { return k.starts_with("updates."); });
  return status;
}

UpdateStatus UpdateManager::snapshot() {
  UpdateStatus copy;
  {
    std::lock_guard lock(mu_);
    copy = inner_.status;
  }
  // The callbacks run outside the lock.
  return snapshot_of(std::move(copy));
}

// change runs under mu_, so it may also touch inner_ but must not call methods that take the lock.
// Publishing comes after the unlock, so a listener can ask for the status without blocking on this
// thread.
template <class F>
UpdateStatus UpdateManager::set(F&& change) {
  UpdateStatus copy;
  {
    std::lock_guard lock(mu_);
    change(inner_.status);
    copy = inner_.status;
  }
  auto snap = snapshot_of(std::move(copy));
  publish(snap);
  return snap;
}

UpdateStatus UpdateManager::status() {
  // The policy changes only the returned copy. The stored phase is untouched and shows again once
  // the policy is lifted.
  if (disabled_by_policy()) {
    auto s = snapshot();
    s.phase = Phase::Disabled;
    s.locked_by_policy = true;
    s.message = orv_i18n::Msg("be.update.policyDisabled").render();
    return s;
  }
  return snapshot();
}

void UpdateManager::reveal() {
  std::optional<std::string> path;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock, so the callback can run without it.
    path = inner_.status.downloaded_path;
  }
  if (path && deps_.reveal) deps_.reveal(fs::path(*path));
}

void UpdateManager::fail(const UpdateError& error, const std::string& version, Stage stage) {
  // An empty version means the check failed before a release was chosen, so there is no download
  // folder to remove.
  if (!version.empty()) {
    std::error_code ec;
    fs::remove_all(downloader::update_dir(updates_root(), version), ec);
  }
  const bool verification = is_verification(error.kind);
  // Verification failures take precedence over the stage, so a bad signature during a check is
  // logged under "update.verify.fail" and not "update.check".
  if (verification) {
    audit(AuditLevel::Error, "update.verify.fail",
          Json{{"step", stage_name(stage)}, {"version", version}, {"stage", error.kind}, {"error", error.message}});
  } else if (stage == Stage::Check) {
    audit(AuditLevel::Warn, "update.check", Json{{"ok", false}, {"stage", error.kind}, {"error", error.message}});
  } else {
    audit(stage == Stage::Download ? AuditLevel::Warn : AuditLevel::Error,
          stage == Stage::Download ? "update.download" : "update.install",
          Json{{"ok", false}, {"version", version}, {"stage", error.kind}, {"error", error.message}});
  }
  const auto now = wall_ms();
  set([&](UpdateStatus& s) {
    // Decides whether the release stays on offer. A "network" error while downloading keeps it,
    // and so does a hash mismatch at that stage; a hash mismatch at install or any failed check
    // drops it.
    const bool survives =
        (!verification || damaged_file(error.kind, stage)) && stage != Stage::Check && s.latest.has_value();
    if (!survives) {
      // Already under mu_ inside set, so the pending entry and the shown release disappear
      // together.
      inner_.pending.reset();
      s.latest.reset();
    }
    s.phase = Phase::Error;
    s.message = error.message;
    // Cleared even when the release survives, because its folder was removed above; installing
    // then needs a new download.
    s.downloaded_path.reset();
    s.received.reset();
    s.total.reset();
    s.last_checked_at = now;
  });
}

// ---- Check --------------------------------------------------------------------

UpdateStatus UpdateManager::check(bool manual) {
  if (disabled_by_policy()) return status();
  {
    std::unique_lock lock(mu_);
    // A second caller gets the current status back at once and does not wait for the running
    // operation. The lock is released first because status takes it again.
    if (inner_.busy) {
      lock.unlock();
      return status();
    }
    // Set in the same locked step as the test, so two threads cannot both start. Each path below
    // must reach the line that clears it.
    inner_.busy = true;
    inner_.pending.reset();
  }
  const auto s = settings();
  set([](UpdateStatus& st) {
    st.phase = Phase::Checking;
    st.message.reset();
    st.latest.reset();
    st.downloaded_path.reset();
    st.received.reset();
    st.total.reset();
    st.must_update = false;
  });
  // Carries the chosen version out of check_inner even when it fails, so fail can name the release
  // and remove its folder.
  std::string note;
  auto result = check_inner(manual, s, note);
  bool auto_download = false;
  if (!result) {
    fail(result.error(), note, Stage::Check);
  }
  {
    std::lock_guard lock(mu_);
    if (result) {
      // Decided while busy is still set, so no other operation can have changed pending in
      // between.
      auto_download = inner_.pending && inner_.pending->file && s.auto_download &&
                      inner_.status.phase == Phase::Available;
    }
    inner_.busy = false;
  }
  // Must come after busy is cleared, because download returns without doing anything while it is
  // set.
  if (auto_download) return download();
  return status();
}

// The order is the point: nothing from the channel file is used before its signature holds, and
// its publish time is recorded only after the time checks pass.
std::expected<void, UpdateError> UpdateManager::check_inner(bool manual, const UpdateSettings& settings,
                                                            std::string& note) {
  auto resolved = feed();
  const std::string channel = effective_channel(settings.channel);
  const auto transport = this->transport();

  std::vector<std::string> candidates{resolved.base};
  candidates.insert(candidates.end(), resolved.fallbacks.begin(), resolved.fallbacks.end());
  std::optional<UpdateError> last;
  std::optional<std::pair<std::string, std::string>> fetched;  // channel file, signature
  std::string base;
  for (const auto& candidate : candidates) {
    const auto url = feed::channel_url(candidate, channel);
    if (!feed::url_allowed(url, resolved.allow_insecure)) {
      return std::unexpected(manifest::error("be.update.http.insecure", "insecure-url"));
    }
    fetch::FetchOptions file_options;
    file_options.max_bytes = channel::kMaxChannelBytes;
    file_options.allow_insecure = resolved.allow_insecure;
    auto body = fetch::get_buffer(url, file_options, transport);
    // Starts as an error, so a channel file that could not be fetched never looks as if it had a
    // signature.
    std::expected<std::string, UpdateError> sig = std::unexpected(UpdateError{});
    if (body) {
      fetch::FetchOptions sig_options = file_options;
      sig_options.max_bytes = channel::kMaxSignatureBytes;
      // The signature comes from the same address as the file, so a pair is never mixed from two
      // endpoints that may be at different versions.
      sig = fetch::get_buffer(url + ".sig", sig_options, transport);
    }
    const UpdateError* failure = !body ? &body.error() : !sig ? &sig.error() : nullptr;
    if (!failure) {
      fetched.emplace(std::move(*body), std::move(*sig));
      base = candidate;
      break;
    }
    // These three kinds say that this endpoint could not deliver, so the next one is tried.
    // Others, such as "insecure-url" or "redirect", end the check at once.
    if (failure->kind != "network" && failure->kind != "http" && failure->kind != "too-large") {
      return std::unexpected(*failure);
    }
    last = *failure;
  }
  // There is at least one candidate, and each turn of the loop fills fetched, returns or sets
  // last, so last holds a value here.
  if (!fetched) return std::unexpected(*last);

  auto file = channel::verify_channel_file(fetched->first, orv_core::utf8::lossy(fetched->second), keys_,
                                           dev_overrides_, channel);
  if (!file) return std::unexpected(std::move(file.error()));

  // Keyed by channel and by the shared base, so switching from the primary to the fallback
  // endpoint does not lose the stored time.
  const auto state_key = channel::feed_key(channel, feed::feed_state_base(base, endpoints()));
  // An equal time is accepted, since fetching the same file again is the normal case; only an
  // older one counts as a rollback.
  if (auto stored = channel::last_accepted(deps_.data_dir, state_key); stored && file->published_at < *stored) {
    return std::unexpected(manifest::error("be.update.channel.older", "rollback"));
  }
  // Milliseconds become seconds, and a clock set before 1970 is treated as zero.
  const std::int64_t now_s = std::max<std::int64_t>(0, wall_ms() / 1000);
  // A file dated exactly 86400 seconds ahead still passes; one second more is refused.
  if (file->published_at > now_s + kFutureSlack) {
    return std::unexpected(manifest::error("be.update.channel.future", "rollback"));
  }
  // Recorded only after the future test. Otherwise one file dated far ahead would make each later,
  // correctly dated file look like a rollback.
  channel::remember_accepted(deps_.data_dir, state_key, file->published, file->published_at);

  const std::string install_id = deps_.install_id ? deps_.install_id() : std::string();
  // The bucket is worked out from the install id and the version. Without an install_id callback
  // the id is empty, so the version is the only input that varies.
  const auto choice = channel::select_update(*file, deps_.current_version, [&](std::string_view version) {
    return channel::rollout_bucket(install_id, version);
  });
  Json check_fields{{"ok", true},          {"trigger", manual ? "manual" : "auto"}, {"channel", channel},
                    {"published", file->published}, {"kid", file->kid}, {"mustUpdate", choice.must_update}};
  // The address is logged only when it came from an override or from settings, not for the
  // built-in endpoints.
  if (resolved.custom) check_fields["feed"] = base;
  check_fields["found"] = choice.chosen ? Json(file->releases[*choice.chosen].version) : Json(nullptr);
  audit(AuditLevel::Info, "update.check", std::move(check_fields));

  // Nothing to offer is a success. If an update is required but none was chosen, the phase is
  // still UpToDate and the message explains it.
  if (!choice.chosen) {
    const auto now = wall_ms();
    set([&](UpdateStatus& s) {
      s.phase = Phase::UpToDate;
      s.last_checked_at = now;
      s.must_update = choice.must_update;
      s.message = choice.must_update ? std::optional(orv_i18n::Msg("be.update.mustUpdateNone").render()) : std::nullopt;
    });
    return {};
  }

  const auto& release = file->releases[*choice.chosen];
  // Set before the manifest checks, so a failure in them is reported with this version.
  note = release.version;
  // The embedded manifest is written out and parsed again, so it goes through parse_manifest and
  // yields the typed form used below.
  auto m = manifest::parse_manifest(release.manifest.dump());
  if (!m) return std::unexpected(std::move(m.error()));
  if (auto ok = manifest::check_manifest_version(*m, release.version, deps_.current_version); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // A second guard: even a correctly signed stable channel file cannot offer a manifest marked as
  // a prerelease.
  if (channel == "stable" && m->prerelease) {
    return std::unexpected(manifest::error("be.update.prereleaseOnStable", "prerelease"));
  }
  // No matching file is not an error. The release is still shown as available with an explaining
  // message, and download then has nothing to fetch.
  auto chosen = manifest::select_file(*m, deps_.platform, deps_.arch, install_.package_kind);
  std::optional<std::string> address;
  if (chosen) {
    // An address in the manifest wins. Otherwise it is derived from the endpoint that answered,
    // which needs a base ending in "/updates"; failing that, the check ends with "insecure-url".
    address = chosen->url ? chosen->url : feed::derived_file_url(base, m->version, chosen->name);
    if (!address || !feed::url_allowed(*address, resolved.allow_insecure)) {
      return std::unexpected(manifest::error("be.update.fileUrlInsecure", "insecure-url"));
    }
  }
  std::string notes = release.notes_for(orv_i18n::language());
  if (notes.empty()) notes = m->notes;
  {
    std::lock_guard lock(mu_);
    // Stored before the phase becomes Available, so check finds both in place when it decides on
    // the automatic download.
    inner_.pending = Pending{m->version, chosen, address};
  }
  audit(AuditLevel::Info, "update.available",
        Json{{"version", m->version},
             {"prerelease", m->prerelease},
             {"file", chosen ? Json(chosen->name) : Json(nullptr)},
             {"installMethod", method_name(install_.method)},
             {"channel", channel},
             {"mustUpdate", choice.must_update}});
  const auto now = wall_ms();
  set([&](UpdateStatus& s) {
    s.phase = Phase::Available;
    s.last_checked_at = now;
    s.must_update = choice.must_update;
    s.latest = Latest{m->version, m->released_at, notes, m->prerelease, chosen};
    s.message = chosen ? std::nullopt : std::optional(orv_i18n::Msg("be.update.noMatchingFileDetailed").render());
  });
  return {};
}

// ---- Download -----------------------------------------------------------------

void UpdateManager::on_progress(std::uint64_t received, std::uint64_t total) {
  UpdateStatus copy;
  {
    std::lock_guard lock(mu_);
    const auto now = steady_now();
    // The first report and the final one pass regardless of time. After a report at 0 ms, one at
    // 60 ms is dropped and one at 100 ms goes out.
    if (inner_.last_progress && received < total) {
      // A clock that went backwards counts as too soon.
      if (now < *inner_.last_progress || now - *inner_.last_progress < kProgressEvery) return;
    }
    inner_.last_progress = now;
    inner_.status.received = received;
    inner_.status.total = total;
    copy = inner_.status;
  }
  publish(snapshot_of(std::move(copy)));
}

UpdateStatus UpdateManager::download() {
  if (disabled_by_policy()) return status();
  Pending pending;
  {
    std::unique_lock lock(mu_);
    // Needs a release left by an earlier check. While another operation is running this just
    // returns the status.
    if (!inner_.pending || inner_.busy) {
      lock.unlock();
      return status();
    }
    // Only the message changes: the phase stays as it was and busy is not set. The lock is
    // released because set takes it.
    if (!inner_.pending->file || !inner_.pending->url) {
      lock.unlock();
      set([](UpdateStatus& s) { s.message = orv_i18n::Msg("be.update.noMatchingFile").render(); });
      return status();
    }
    inner_.busy = true;
    // A copy, so the rest of the download can read it without the lock.
    pending = *inner_.pending;
  }
  const auto root = updates_root();
  const auto dir = downloader::update_dir(root, pending.version);
  const auto& file = *pending.file;
  set([&](UpdateStatus& s) {
    s.phase = Phase::Downloading;
    s.received = 0;
    s.total = file.size;
    s.message.reset();
  });
  {
    // Older versions' downloads go; this version's folder may hold a complete file.
    std::error_code ec;
    // If the root does not exist yet, the error code makes the iterator empty and the loop does
    // nothing.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
      // Folders are named after their version, so the name alone tells which one to keep.
      if (entry.path().filename().string() == pending.version) continue;
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
  // Resolved again only for the plain-http permission; the address itself was fixed by the check.
  const auto resolved = feed();
  downloader::DownloadRequest request;
  request.url = *pending.url;
  request.file = file;
  request.dir = dir;
  request.allow_insecure = resolved.allow_insecure;
  request.progress = [this](std::uint64_t received, std::uint64_t total) { on_progress(received, total); };
  auto got = downloader::download_verified(request, transport());
  if (got) {
    audit(AuditLevel::Info, "update.download",
          Json{{"ok", true}, {"version", pending.version}, {"file", file.name}, {"size", file.size},
               {"sha256", file.sha256}});
    std::optional<std::string> message;
    // With a manual method the user must finish the job, so the Ready status carries instructions
    // that name the file.
    if (method() == Method::Manual) {
      const std::string& kind = install_.package_kind;
      // A development build is tested first, because it also has the kind "deb" and would
      // otherwise get the instructions for that package.
      const char* key = install_.development_build ? "be.update.manual.developmentBuild"
                        : kind == "portable"         ? "be.update.manual.portable"
                        : kind == "deb"              ? "be.update.manual.deb"
                        : kind == "app"              ? "be.update.manual.macApp"
                                                     : "be.update.manual.other";
      message = orv_i18n::Msg(key).arg("file", *got).render();
    }
    const std::string path = got->string();
    set([&](UpdateStatus& s) {
      s.phase = Phase::Ready;
      s.downloaded_path = path;
      s.received = file.size;
      s.total = file.size;
      s.message = message;
    });
  } else {
    // Runs while busy is still set, so no new operation can start in the folder that fail removes.
    fail(got.error(), pending.version, Stage::Download);
  }
  {
    std::lock_guard lock(mu_);
    inner_.busy = false;
  }
  return status();
}

// ---- Install ------------------------------------------------------------------

UpdateStatus UpdateManager::install_update() {
  if (disabled_by_policy()) return status();
  std::optional<Pending> pending;
  std::optional<std::string> downloaded;
  Phase phase;
  {
    std::lock_guard lock(mu_);
    pending = inner_.pending;
    downloaded = inner_.status.downloaded_path;
    phase = inner_.status.phase;
    // A running operation is treated like having nothing to install, which leads to the plain
    // status return below.
    if (inner_.busy) pending.reset();
  }
  if (!pending || !downloaded || !pending->file || phase != Phase::Ready) return status();
  const Method m = method();
  // Manual installs only show the file. The phase stays Ready, so the user can ask for it again.
  if (m == Method::Manual) {
    if (deps_.reveal) deps_.reveal(fs::path(*downloaded));
    return status();
  }
  {
    std::unique_lock lock(mu_);
    // Tested a second time because the lock was released while method ran its callbacks, and
    // another operation may have started since.
    if (inner_.busy) {
      lock.unlock();
      return status();
    }
    inner_.busy = true;
  }
  if (auto done = hand_off(*downloaded, *pending->file, m, pending->version); !done) {
    fail(done.error(), pending->version, Stage::Install);
  }
  {
    std::lock_guard lock(mu_);
    // Cleared after success too; the phase then stays Installing until the program quits.
    inner_.busy = false;
  }
  return status();
}

std::expected<void, UpdateError> UpdateManager::hand_off(const std::string& downloaded, const ManifestFile& file,
                                                         Method m, const std::string& version) {
  const fs::path path(downloaded);
  // The file may have changed on disk since the download, so its contents are verified again right
  // before use. A mismatch withdraws the release through fail.
  if (!downloader::verify_file(path, file)) {
    return std::unexpected(manifest::error("be.update.fileChangedInstall", "hash-mismatch"));
  }
  set([](UpdateStatus& s) {
    s.phase = Phase::Installing;
    s.message.reset();
  });
  audit(AuditLevel::Info, "update.install",
        Json{{"version", version}, {"method", audit_method(m)}, {"file", file.name}, {"stage", "start"}});
  const auto launcher = deps_.launcher ? deps_.launcher : installer::detached_spawner();
  const auto launch_failed = [](std::string_view key, const std::string& error) {
    // "launch" is not a verification kind, so fail keeps the release on offer, though its files
    // must be downloaded again.
    return UpdateError{orv_i18n::Msg(key).arg("error", error).render(), "launch"};
  };
  if (m == Method::Installer) {
    // Quitting with nothing started would leave the user with no install.
    if (auto started = installer::run_installer(path, launcher); !started) {
      return std::unexpected(launch_failed("be.update.installerLaunchFailed", started.error()));
    }
    if (deps_.quit) deps_.quit();
    return {};
  }
  std::expected<fs::path, std::error_code> exe =
      deps_.exe ? std::expected<fs::path, std::error_code>(*deps_.exe) : running_executable();
  if (!exe) {
    return std::unexpected(UpdateError{
        orv_i18n::Msg("be.update.exeUnknown").arg("error", exe.error().message()).render(), "prepare"});
  }
  fs::path target, start, copy;
  switch (m) {
    case Method::Nsis:
    case Method::Portable:
      // A path without a parent, or one that is its own parent, gives no folder to update.
      if (!exe->has_parent_path() || exe->parent_path() == *exe) {
        return std::unexpected(manifest::error("be.update.exeDirUnknown", "prepare"));
      }
      // The Windows kinds target the whole program folder, AppImage a single file and MacApp the
      // bundle. start is the program to run afterwards, and copy is what apply::prepare receives.
      target = exe->parent_path();
      start = copy = *exe;
      break;
    case Method::AppImage:
      if (!install_.appimage) return std::unexpected(manifest::error("be.update.appImageUnknown", "prepare"));
      target = start = copy = *install_.appimage;
      break;
    // Only MacApp gets here, because Installer and Manual were dealt with earlier.
    default:
      if (!install_.app_bundle) return std::unexpected(manifest::error("be.update.exeDirUnknown", "prepare"));
      // Tried before the helper starts and the program quits, while the user can still be told.
      // The file is revealed so it can be installed by hand.
      if (auto writable = installer::check_bundle_writable(*install_.app_bundle); !writable) {
        if (deps_.reveal) deps_.reveal(path);
        return std::unexpected(writable.error());
      }
      target = *install_.app_bundle;
      start = copy = *exe;
      break;
  }
  apply::ApplyPlan plan;
  plan.kind = plan_kind(m);
  plan.from_version = deps_.current_version;
  plan.to_version = version;
  plan.file = path;
  plan.size = file.size;
  plan.sha256 = file.sha256;
  plan.target = target;
  plan.exe = start;
  plan.data_dir = deps_.data_dir;
  // on_start recognises exactly this "apply" folder inside the version's folder when it cleans up,
  // so the two must change together.
  plan.work_dir = downloader::update_dir(updates_root(), version) / "apply";
  auto prepared = apply::prepare(plan, copy);
  if (!prepared) return std::unexpected(prepared.error());
  {
    std::lock_guard lock(mu_);
    // Moved into the manager so that it outlives this call; left in prepared, it would be
    // destroyed on return.
    inner_.held_lock = std::move(prepared->lock);
  }
  // quit is called only once the helper has started. If that fails, the program keeps running and
  // shows the error.
  if (auto started = launcher(installer::path_text(prepared->program), prepared->args); !started) {
    return std::unexpected(launch_failed("be.update.helperLaunchFailed", started.error()));
  }
  if (deps_.quit) deps_.quit();
  return {};
}

// ---- Restart report -----------------------------------------------------------

void UpdateManager::on_start(const std::optional<fs::path>& result) {
  if (!result) return;
  const auto report = apply::on_start(*result, deps_.current_version);
  // With no report, nothing is shown and no folder is removed.
  if (!report) return;
  ApplyReport shown;
  if (const auto* ok = std::get_if<apply::Applied>(&*report)) {
    audit(AuditLevel::Info, "update.install",
          Json{{"ok", true}, {"method", apply::kind_name(ok->kind)}, {"from", ok->from}, {"version", ok->to}});
    shown = ApplyReport{true, ok->from, ok->to, std::nullopt};
  } else {
    const auto& failed = std::get<apply::Failed>(*report);
    audit(AuditLevel::Error, "update.install",
          Json{{"ok", false}, {"rolledBack", true}, {"method", apply::kind_name(failed.kind)}, {"from", failed.from},
               {"version", failed.to}, {"stage", failed.stage}, {"error", failed.error}});
    shown = ApplyReport{false, failed.from, failed.to,
                        orv_i18n::Msg("be.update.rolledBack").arg("to", failed.to).arg("error", failed.error).render()};
  }
  set([&](UpdateStatus& s) { s.apply_result = shown; });
  // For a result file at "/u/1.2.0/apply/r", work is "/u/1.2.0/apply" and download is "/u/1.2.0".
  // A path too short for this ends the cleanup.
  const fs::path work = result->parent_path();
  if (work.empty() || work == *result) return;
  const fs::path download = work.parent_path();
  const auto delay = deps_.cleanup_delay.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(kCleanupDelay));
  try {
    // The thread captures copies and never the manager, so it may outlive it.
    std::thread([work, download, delay] {
      pthread_setname_np(pthread_self(), "orv-update-cln");
      std::this_thread::sleep_for(delay);
      std::error_code ec;
      // Only a folder laid out as the installer mode lays out its work.
      if (download.empty() || !fs::is_directory(download, ec) || work != download / "apply") return;
      fs::remove_all(download, ec);
    }).detach();
  } catch (const std::system_error&) {
    // Nothing is removed; the next download clears older folders anyway.
  }
}

// ---- Timer --------------------------------------------------------------------

void UpdateManager::reschedule() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(timer_->mu);
    // A raised number tells the earlier timer thread to stop: one started with 4 sees 5 and
    // returns, while the new thread waits with 5.
    generation = ++timer_->generation;
  }
  timer_->cv.notify_all();
  // Comes after the number is raised, so turning updates off also ends a timer that is already
  // running.
  if (!settings().enabled || disabled_by_policy()) return;
  const auto first = deps_.first_check_delay.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(kFirstCheck));
  try {
    // The thread gets a weak pointer to the manager but shares the Timer, so the mutex and
    // condition variable it waits on stay alive after the manager is gone.
    std::thread(run_timer, weak_from_this(), timer_, first, generation).detach();
  } catch (const std::system_error&) {
    // No timer until the next reschedule.
  }
}

// Signals the timer thread without joining it. A check already under way runs to its end first.
void UpdateManager::dispose() {
  {
    std::lock_guard lock(timer_->mu);
    ++timer_->generation;
  }
  timer_->cv.notify_all();
}

void UpdateManager::run_timer(std::weak_ptr<UpdateManager> weak, std::shared_ptr<Timer> timer,
                              std::chrono::milliseconds first, std::uint64_t generation) {
  // The kernel keeps 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), "orv-update-tmr");
  std::chrono::milliseconds delay = first;
  for (;;) {
    {
      std::unique_lock lock(timer->mu);
      const auto deadline = std::chrono::steady_clock::now() + delay;
      // True means the number changed and this thread is no longer wanted; false means the full
      // delay passed and a check is due. The predicate is tested before waiting, so a change made
      // during a check is not missed.
      if (timer->cv.wait_until(lock, deadline, [&] { return timer->generation != generation; })) return;
    }
    // Taken only for one round and dropped before the next wait. timer->mu is free by then, so if
    // this was the last owner, the destructor can lock it in dispose.
    auto manager = weak.lock();
    if (!manager) return;
    (void)manager->check(false);
    // Read after each check, so a new interval applies from the next wait, and turning updates off
    // ends the thread.
    const auto s = manager->settings();
    if (!s.enabled) return;
    delay = std::chrono::hours(s.check_interval_hours);
  }
}

}  // namespace orv_update::manager
