/*
 * Drives the update manager from check to finished download against the fixture's signed HTTPS
 * feed. A check fetches the channel file and its signature, verifies them and picks a release; a
 * download then needs that release and ends in a verified file below the updates root. Results are
 * read from the returned status, from the audit records and from the requests the feed counted.
 * Most cases need the feed address set and locked first, which make() does and UpdateManager::make
 * alone doesn't. The accepted channel time is kept in the data folder, so managers made one after
 * another in a test share it.
 */
#include "orv_update/manager.hpp"

#include <gtest/gtest.h>

#include "manager_fixture.hpp"
#include "orv_core/moves.hpp"

namespace orv_update::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpReply;
using testing::HttpsFeed;

class Manager : public testing::ManagerFixture {};

// The keys come in the order in which they were written, so the comparisons also pin the order of
// the fields.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The package's program, as an installed package runs it.
manager::ManagerDeps packaged(manager::ManagerDeps d) {
  d.exe = installer::packaged_program();
  return d;
}

// Optional keys are left out rather than sent as null or false, so a fresh status has just three.
TEST_F(Manager, FreshStatusCarriesOnlyItsFixedKeys) {
  auto m = UpdateManager::make(packaged(deps()));
  EXPECT_EQ(keys_of(m->status().to_json()), (std::vector<std::string>{"phase", "currentVersion", "installMethod"}));
  EXPECT_EQ(m->status().to_json()["installMethod"], "manual");
  locked = {"updates.channel"};
  auto d = packaged(deps());
  // The pre-release part of the running version brings in previewChannel, and the locked channel
  // brings in lockedByPolicy.
  d.current_version = "1.1.0-rc.1";
  auto pre = UpdateManager::make(d);
  EXPECT_EQ(keys_of(pre->status().to_json()),
            (std::vector<std::string>{"phase", "currentVersion", "lockedByPolicy", "previewChannel", "installMethod"}));
}

TEST_F(Manager, PolicyDisablesOnlyWhenItLocksEnabledOff) {
  auto m = UpdateManager::make(deps());
  locked = {"updates.enabled"};
  settings.enabled = false;
  // The manager was made before the lock. It reads settings and locks anew for each status, so the
  // change shows at once.
  const auto s = m->status().to_json();
  EXPECT_EQ(s["phase"], "disabled");
  EXPECT_EQ(s["lockedByPolicy"], true);
  EXPECT_EQ(s["message"], "Updates are turned off by admin policy.");
  // Disabled is worked out for the status and not stored: the phase kept inside is still Idle.
  EXPECT_EQ(m->snapshot().phase, Phase::Idle);
  lock_feed();
  EXPECT_EQ(m->check(true).phase, Phase::Disabled);
  // A disabled check must end before the first request.
  EXPECT_EQ(hits("/updates/stable.json"), 0);
  // Locked on, or off without a lock: a manual check runs.
  settings.enabled = true;
  EXPECT_EQ(m->check(true).phase, Phase::Available);
  // This replaces the whole list, so "enabled" is off but no longer locked.
  locked = {"updates.feedUrl"};
  settings.enabled = false;
  EXPECT_EQ(m->check(true).phase, Phase::Available);
}

// An empty mode or "inApp" keeps what was detected. "installer" needs a detected nsis install, so
// a portable copy becomes manual, and "manual" wins over detection.
TEST_F(Manager, ApplyModeTurnsTheDetectedMethod) {
  struct Case {
    bool uninstaller;
    const char* mode;
    const char* method;
  };
  for (const Case& c : {Case{true, "", "nsis"}, Case{true, "installer", "installer"}, Case{false, "installer", "manual"},
                        Case{false, "inApp", "portable"}, Case{true, "manual", "manual"}}) {
    auto d = deps();
    d.platform = "win32";
    d.uninstaller_present = c.uninstaller;
    settings.apply_mode = c.mode;
    EXPECT_EQ(UpdateManager::make(d)->status().to_json()["installMethod"], c.method) << c.mode << c.uninstaller;
  }
}

// Follows the linux and darwin paths by way of the manager's namespace. A relative APPIMAGE path
// is refused although both flags would allow it, and a mac bundle wins over a set APPIMAGE.
TEST_F(Manager, DetectInstallOnLinux) {
  const auto appimage = testing::env_of({{"APPIMAGE", "/opt/Varnhelm.AppImage"}});
  EXPECT_EQ(detect_install("linux", appimage, true, false, false, std::nullopt, false).method, Method::AppImage);
  EXPECT_EQ(detect_install("linux", appimage, false, false, false, std::nullopt, true).method, Method::Manual);
  EXPECT_EQ(
      detect_install("linux", testing::env_of({{"APPIMAGE", "rel/x"}}), true, true, false, std::nullopt, true).package_kind,
      "deb");
  EXPECT_EQ(detect_install("darwin", appimage, true, false, false, fs::path("/A.app"), false).method, Method::MacApp);
}

TEST_F(Manager, CheckThenDownloadReachReady) {
  lock_feed();
  auto m = UpdateManager::make(packaged(deps()));
  const auto available = m->check(true).to_json();
  ASSERT_EQ(available["phase"], "available") << available.dump();
  EXPECT_EQ(available["latest"]["version"], "1.2.0");
  EXPECT_EQ(available["latest"]["notes"], "Notes of 1.2.0");
  EXPECT_EQ(available["latest"]["file"]["name"], "varnhelm_1.2.0_amd64.deb");
  // The time comes from the wall clock in deps(), not from the system, so it can be compared
  // exactly.
  EXPECT_EQ(available["lastCheckedAt"], wall.load());
  const auto check = audits_of("update.check");
  ASSERT_EQ(check.size(), 1u);
  // Pins the exact fields and their order in the audit record of a successful check.
  EXPECT_EQ(keys_of(check[0].fields),
            (std::vector<std::string>{"ok", "trigger", "channel", "published", "kid", "mustUpdate", "feed", "found"}));
  EXPECT_EQ(check[0].fields["trigger"], "manual");
  EXPECT_EQ(check[0].fields["found"], "1.2.0");
  ASSERT_EQ(audits_of("update.available").size(), 1u);
  EXPECT_EQ(audits_of("update.available")[0].fields["file"], "varnhelm_1.2.0_amd64.deb");

  const auto root = m->updates_root();
  // Stands for the leftover of an earlier update; the download has to clear it away.
  fs::create_directories(root / "0.9.0");
  const auto ready = m->download().to_json();
  ASSERT_EQ(ready["phase"], "ready") << ready.dump();
  const std::string path = ready["downloadedPath"];
  EXPECT_EQ(fs::path(path), root / "1.2.0" / "varnhelm_1.2.0_amd64.deb");
  // A manual install isn't started by the manager, so the message gives the full command with the
  // path of the downloaded file.
  EXPECT_EQ(ready["message"], "This install type does not support automatic installation. Run this in a terminal: "
                              "sudo apt install \"" + path + "\"");
  EXPECT_FALSE(fs::exists(root / "0.9.0"));
  EXPECT_EQ(audits_of("update.download").at(0).fields["ok"], true);
  // A second download takes the complete file without a request.
  const int before = hits("/download/1.2.0/varnhelm_1.2.0_amd64.deb");
  EXPECT_EQ(m->download().phase, Phase::Ready);
  EXPECT_EQ(hits("/download/1.2.0/varnhelm_1.2.0_amd64.deb"), before);
}

// Only the package's own program speaks of apt; a copy anywhere else (a build
// folder, or the program copied by hand beside the package's command) says
// it is a development build, also once the update is downloaded.
TEST_F(Manager, DevelopmentBuildIsToldApartFromThePackage) {
  // Locked once for all three managers below, since they are made without the fixture's make().
  lock_feed();
  struct Case {
    fs::path exe;
    bool development;
  };
  for (const Case& c : {Case{installer::packaged_program(), false}, Case{scratch.path() / "build/app/varnhelm", true},
                        Case{"/usr/bin/varnhelm", true}}) {
    SCOPED_TRACE(c.exe.string());
    auto d = deps();
    d.exe = c.exe;
    auto m = UpdateManager::make(d);
    // The key is present just for development builds, so absence means false. That is why the
    // later check reads it with a default.
    EXPECT_EQ(m->status().to_json().contains("developmentBuild"), c.development);
    ASSERT_EQ(m->check(true).phase, Phase::Available);
    const auto ready = m->download().to_json();
    ASSERT_EQ(ready["phase"], "ready") << ready.dump();
    EXPECT_EQ(ready.value("developmentBuild", false), c.development);
    const std::string message = ready["message"];
    // The two messages exclude each other: each case must contain its own text and lack the other
    // one.
    EXPECT_EQ(message.find("sudo apt install") != std::string::npos, !c.development) << message;
    EXPECT_EQ(message.find("development build") != std::string::npos, c.development) << message;
  }
  // An AppImage is never taken for a development build, wherever it runs from.
  env["APPIMAGE"] = "/opt/Varnhelm.AppImage";
  // The variable has to be set before deps() is called, because that is where env is handed over.
  auto d = deps();
  d.exe = scratch.path() / "build/app/varnhelm";
  const auto appimage = UpdateManager::make(d)->status().to_json();
  EXPECT_EQ(appimage["installMethod"], "appimage");
  EXPECT_FALSE(appimage.contains("developmentBuild"));
}

TEST_F(Manager, ChannelSettingMapsToItsFile) {
  // The channel name has to be in the signed document as well as in the path.
  publish(channel_doc({release("1.2.0")}, "beta"), "beta");
  auto m = make();
  for (const char* setting : {"prerelease", "beta"}) {
    settings.channel = setting;
    EXPECT_EQ(m->check(true).phase, Phase::Available) << setting;
  }
  // An unknown setting falls back to the stable channel instead of failing.
  settings.channel = "nonsense";
  EXPECT_EQ(m->check(true).phase, Phase::Available);
  const auto checks = audits_of("update.check");
  ASSERT_EQ(checks.size(), 3u);
  // The three checks are recorded in order: "prerelease" first, "beta" next, then the unknown
  // setting. The first shows that "prerelease" is translated to beta.
  EXPECT_EQ(checks[0].fields["channel"], "beta");
  EXPECT_EQ(checks[2].fields["channel"], "stable");
}

// Each case scripts the feed so that one rule fails, then names the stage under which the refusal
// must be recorded. The replies stay in place between cases, so a script sets whatever its own
// case depends on.
TEST_F(Manager, RefusedChannelFiles) {
  struct Case {
    const char* name;
    std::function<void()> script;
    const char* kind;
  };
  const auto doc = [this](const std::string& published = "2026-01-02T00:00:00Z") {
    return channel_doc({release("1.2.0")}, "stable", published);
  };
  const Case cases[] = {
      {"signature one byte off",
       [&] {
         const auto bytes = doc().dump(2);
         auto sig = signer.sign_raw(bytes);
         // One flipped bit is enough: the document itself stays intact, and the refusal can come
         // only from the signature.
         sig[0] ^= 1;
         serve("/updates/stable.json", HttpReply::full(200, bytes));
         serve("/updates/stable.json.sig", HttpReply::full(200, testing::b64(sig)));
       },
       "signature"},
      {"test-signed without overrides",
       [&] {
         Json d = doc();
         d["kid"] = "dev";
         const auto bytes = d.dump();
         serve("/updates/stable.json", HttpReply::full(200, bytes));
         // The signature is correct and the key is in the list. It is refused because that key
         // isn't for production and overrides are off.
         serve("/updates/stable.json.sig", HttpReply::full(200, dev_signer.sign(bytes)));
       },
       "unknown-kid"},
      {"over the cap",
       [&] { serve("/updates/stable.json", HttpReply::full(200, std::string(4194305, ' '))); }, "too-large"},
      {"signature over 4096 bytes",
       [&] {
         publish(doc());
         serve("/updates/stable.json.sig", HttpReply::full(200, std::string(4097, 'A')));
       },
       "too-large"},
      {"a day and a second ahead", [&] { publish(doc("2026-01-03T00:00:01Z")); }, "rollback"},
      {"older than the accepted one",
       [&] {
         // This case needs two rounds: a first manager accepts and stores the later time, then a
         // document one second older is published.
         publish(doc("2026-01-03T00:00:00Z"));
         ASSERT_EQ(make()->check(true).phase, Phase::Available);
         publish(doc("2026-01-02T23:59:59Z"));
       },
       "rollback"},
      {"manifest pre-release on stable",
       [&] {
         Json d = doc();
         // Republished and so properly signed: the refusal comes from the contents, not from the
         // signature.
         d["releases"][0]["manifest"]["prerelease"] = true;
         publish(d);
       },
       "prerelease"},
      {"manifest version differs",
       [&] {
         Json d = doc();
         d["releases"][0]["manifest"]["version"] = "1.3.0";
         publish(d);
       },
       "version-mismatch"},
  };
  for (const auto& c : cases) {
    // Removes the stored channel time. Otherwise the time accepted in one case could turn the next
    // one into a rollback.
    fs::remove_all(scratch / "data");
    audits.clear();
    c.script();
    auto m = make();
    const auto s = m->check(false).to_json();
    EXPECT_EQ(s["phase"], "error") << c.name;
    EXPECT_FALSE(s.contains("latest")) << c.name;
    // A failed check still counts as a check and moves the time shown to the user.
    EXPECT_TRUE(s.contains("lastCheckedAt")) << c.name;
    const auto verify = audits_of("update.verify.fail");
    const auto check = audits_of("update.check");
    // Verification failures have their own record; other refusals carry the stage in the check's
    // record. The last entry is taken because the rollback case records a successful check first.
    const std::string kind = !verify.empty() ? verify.back().fields["stage"] : check.back().fields["stage"];
    EXPECT_EQ(kind, c.kind) << c.name << ": " << s.dump();
  }
  // A day ahead exactly is accepted; an equal time too.
  fs::remove_all(scratch / "data");
  publish(doc("2026-01-03T00:00:00Z"));
  // With the clock at 2026-01-02T00:00:00Z, a document from 2026-01-03T00:00:00Z is exactly 24
  // hours ahead. The second check meets the same time in the stored state and passes too.
  EXPECT_EQ(make()->check(true).phase, Phase::Available);
  EXPECT_EQ(make()->check(true).phase, Phase::Available);
}

// The fallback serves a signed document without releases, so upToDate proves that its answer was
// used: the main feed would have offered 1.2.0.
TEST_F(Manager, FallbackHostOnlyForServerAndNetworkFailures) {
  HttpsFeed fallback([this](const testing::HttpRequest& r) {
    if (r.target == "/updates/stable.json") return HttpReply::full(200, channel_doc(Json::array()).dump());
    if (r.target == "/updates/stable.json.sig") return HttpReply::full(200, signer.sign(channel_doc(Json::array()).dump()));
    return HttpReply::full(404, "");
  });
  ASSERT_TRUE(fallback.up());
  auto d = deps();
  // The endpoints are replaced and the settings address is left unset, so the built-in pair with
  // its fallback applies. The manager adds /updates itself.
  d.endpoints = feed::Endpoints{feed.url(""), fallback.url("")};
  for (int status : {404, 500}) {
    serve("/updates/stable.json", HttpReply::full(status, ""));
    auto m = UpdateManager::make(d);
    EXPECT_EQ(m->check(true).to_json()["phase"], "upToDate") << status << m->status().to_json().dump();
  }
  // The anti-rollback record is kept under the fallback's identity.
  const auto state = Json::parse(test_support::read_file(d.data_dir / "update-state.json"));
  EXPECT_TRUE(state["feeds"].contains("stable|" + fallback.url("/updates"))) << state.dump();
  const int asked = static_cast<int>(fallback.requests().size());
  // A redirect is an answer the manager refuses, not a failure of the host, so the fallback must
  // not be asked.
  serve("/updates/stable.json", HttpReply::full(302, "", {{"Location", "/updates/stable.json"}}));
  auto m = UpdateManager::make(d);
  EXPECT_EQ(m->check(true).phase, Phase::Error);
  EXPECT_EQ(static_cast<int>(fallback.requests().size()), asked);
}

TEST_F(Manager, DownloadFailures) {
  auto m = make();
  ASSERT_EQ(m->check(true).phase, Phase::Available);
  serve("/download/1.2.0/varnhelm_1.2.0_amd64.deb", HttpReply::full(500, ""));
  auto s = m->download().to_json();
  EXPECT_EQ(s["phase"], "error");
  EXPECT_EQ(s["message"], "The download failed (HTTP 500).");
  EXPECT_EQ(s["latest"]["version"], "1.2.0");  // a retry needs no new check
  EXPECT_EQ(audits_of("update.download").back().level, "warn");
  // The folder made for the version must go as well when the download fails.
  EXPECT_FALSE(fs::exists(m->updates_root() / "1.2.0"));

  // A damaged file keeps the signed release, so downloading again needs no new check.
  serve("/download/1.2.0/varnhelm_1.2.0_amd64.deb", HttpReply::full(200, std::string(200000, 'x')));
  s = m->download().to_json();
  EXPECT_EQ(s["phase"], "error");
  EXPECT_EQ(s["latest"]["version"], "1.2.0");
  EXPECT_FALSE(fs::exists(m->updates_root() / "1.2.0"));
  const auto verify = audits_of("update.verify.fail");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(keys_of(verify[0].fields), (std::vector<std::string>{"step", "version", "stage", "error"}));
  EXPECT_EQ(verify[0].fields["step"], "download");
  EXPECT_EQ(verify[0].fields["stage"], "hash-mismatch");
  serve("/download/1.2.0/varnhelm_1.2.0_amd64.deb", HttpReply::full(200, orv_update::testing::release_bytes()));
  // The same manager recovers once the right bytes are served, without another check().
  EXPECT_EQ(m->download().phase, Phase::Ready);
}

TEST_F(Manager, NoMatchingFileKeepsThePhase) {
  Json d = channel_doc({release("1.2.0")});
  // The computer in deps() is x64, so the release is newer but has no file that fits.
  d["releases"][0]["manifest"]["files"][0]["arch"] = "arm64";
  publish(d);
  // Automatic download is on to show that a release without a file doesn't start one or end in an
  // error.
  settings.auto_download = true;
  auto m = make();
  auto s = m->check(true).to_json();
  EXPECT_EQ(s["phase"], "available");
  EXPECT_TRUE(s["latest"]["file"].is_null());
  EXPECT_EQ(s["message"], "This release has no installer for this computer (operating system, architecture, install type).");
  s = m->download().to_json();
  EXPECT_EQ(s["phase"], "available");
  EXPECT_EQ(s["message"], "This release has no installer for this computer.");
}

TEST_F(Manager, AutoDownloadAnswersWithTheDownload) {
  settings.auto_download = true;
  auto m = make();
  // An automatic check with auto_download returns after the download, so its answer is already the
  // final phase.
  EXPECT_EQ(m->check(false).phase, Phase::Ready);
}

// A counting clock replaces real time, so the number of progress events depends on the readings
// and not on the speed of the machine.
TEST_F(Manager, ProgressIsThrottledOnItsClock) {
  std::atomic<std::int64_t> ticks{0};
  auto d = deps();
  lock_feed();
  d = deps();
  // Every reading of the clock moves it 10 ms on.
  d.steady_now = [&ticks] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(10 * ticks++)); };
  auto m = UpdateManager::make(d);
  ASSERT_EQ(m->check(true).phase, Phase::Available);
  // Drops the events of the check, so that just those of the download are counted.
  events.clear();
  ASSERT_EQ(m->download().phase, Phase::Ready);
  std::vector<std::uint64_t> progress;
  for (const auto& e : events) {
    // The start of the download may be published with nothing received; such an event isn't
    // progress.
    if (e["phase"] == "downloading" && e["received"].get<std::uint64_t>() > 0) progress.push_back(e["received"]);
  }
  ASSERT_FALSE(progress.empty());
  // The last event must show the full 200,000 bytes, even if it falls within the throttle time.
  EXPECT_EQ(progress.back(), testing::release_bytes().size());
  // One reading per piece: about a tenth of the pieces are published, plus the last.
  const auto readings = static_cast<std::size_t>(ticks.load());
  // Ten readings of 10 ms make 100 ms per event. With 40 readings, for example, at most 40 / 10 +
  // 2 = 6 events may appear.
  EXPECT_LE(progress.size(), readings / 10 + 2) << readings;
  EXPECT_GE(progress.size(), 2u);
}

TEST_F(Manager, TimerRunsOneCheckPerScheduleAndStopsOnDispose) {
  settings.enabled = true;
  auto d = deps();
  lock_feed();
  d = deps();
  d.first_check_delay = 50ms;
  auto m = UpdateManager::make(d);
  // Two calls in a row: the later schedule replaces the earlier one, so a single check may follow.
  m->reschedule();
  m->reschedule();
  ASSERT_TRUE(test_support::eventually([&] { return !audits_of("update.check").empty(); }));
  // The first thread ended without a check; the interval (hours) holds the second.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(audits_of("update.check").size(), 1u);
  EXPECT_EQ(audits_of("update.check")[0].fields["trigger"], "auto");

  d.first_check_delay = 100ms;
  auto other = UpdateManager::make(d);
  other->reschedule();
  other->dispose();
  std::this_thread::sleep_for(250ms);
  // Disposed well before its 100 ms were over, the second manager must not have checked; the one
  // record is the first manager's.
  EXPECT_EQ(audits_of("update.check").size(), 1u);
  settings.enabled = false;
  other->reschedule();  // off: no thread at all
}

// Tries user-data and home variables that point at the data folder or above it. The updates root
// may be neither that folder nor one of its parents, since clearing old versions there could reach
// the user's data.
TEST(UpdatesRoot, NeverTheDataFolder) {
  const fs::path data = "/home/u/.config/Varnhelm";
  const std::map<std::string, std::string> envs[] = {
      {}, {{"VARNHELM_USER_DATA", "/x"}}, {{"LOCALAPPDATA", "/home/u"}}, {{"USERPROFILE", "/home/u"}},
      {{"LOCALAPPDATA", data.string()}}, {{"VARNHELM_USER_DATA", data.string()}, {"LOCALAPPDATA", "/"}}};
  for (const auto& env : envs) {
    for (bool not_windows : {false, true}) {
      const auto root = orv_core::datadir::updates_root(not_windows, testing::env_of(env), data);
      EXPECT_NE(root.lexically_normal(), data.lexically_normal()) << root;
      // The added slash compares whole path segments, so a sibling folder whose name is merely a
      // prefix isn't taken for a parent.
      EXPECT_FALSE(data.lexically_normal().string().starts_with(root.lexically_normal().string() + "/")) << root;
    }
  }
}

}  // namespace
}  // namespace orv_update::manager
