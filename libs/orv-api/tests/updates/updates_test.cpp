// The "updates:" channels through the facade, against a loopback HTTPS feed
// whose channel files the test signs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orv-update/tests/feed_server.hpp"
#include "orv-update/tests/signing.hpp"
#include "orv_api/api.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/downloader.hpp"
#include "support.hpp"

namespace {

using apitest::Json;
using orv_update::testing::HttpReply;
using orv_update::testing::HttpRequest;
using orv_update::testing::HttpsFeed;
using orv_update::testing::Signer;

// Each test gets its own feed, signing key, scratch folder and open Api. The feed's handler reads
// `channel` and `release` at the moment of a request, so a test can change what is served after
// SetUp has run.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    ASSERT_TRUE(feed.up());
    const std::string body(5000, 'b');
    apitest::write_file(dir / "body", body);
    // Size and digest are taken from the same 5000 bytes that are later served as `release`, so a
    // download matches its manifest until a test swaps `release`. The body goes to disk first
    // because `hash_file` works on a path.
    Json manifest{{"schema", 1}, {"product", "Varnhelm"}, {"version", "2.0.0"}, {"kid", "k1"},
                  {"files", Json::array({Json{{"platform", "linux"}, {"arch", "x64"}, {"kind", "deb"},
                                              {"name", "varnhelm_2.0.0_amd64.deb"}, {"size", body.size()},
                                              {"sha256", orv_update::downloader::hash_file(dir / "body")->first}}})}};
    Json doc{{"schema", 1}, {"product", "Varnhelm"}, {"channel", "stable"}, {"kid", "k1"},
             {"published", "2026-01-02T00:00:00Z"},
             {"releases", Json::array({Json{{"version", "2.0.0"}, {"rollout", 100}, {"manifest", manifest}}})}};
    channel = doc.dump();
    release = body;
    std::filesystem::create_directories(dir / "data");
    // The feed's address is only known at run time, so the settings are written here, and before
    // `open_with` is given the folder.
    apitest::write_file(dir / "data" / "settings.json",
                        Json{{"updates", Json{{"feedUrl", feed.url("/updates")}}}}.dump());

    auto options = apitest::test_options(audit);
    // These options make the result independent of the machine: 1.0.0 is older than the feed's
    // 2.0.0, linux/x64 picks the one file in the manifest, and the key id "k1" is the `kid` that
    // both documents name.
    orv_api::updates::UpdatesOptions u;
    u.current_version = "1.0.0";
    u.keys = std::vector{signer.key("k1", {"stable"})};
    u.platform_arch = std::pair<std::string, std::string>("linux", "x64");
    u.env = orv_update::testing::env_of({});
    u.ca_pem = orv_update::testing::shared_certs().ca_pem();
    options.updates = std::move(u);
    auto opened = orv_api::Api::open_with(dir / "data", sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    // Reports the feed URL as locked, which is what makes the status after a check carry
    // `lockedByPolicy` true.
    api->updates()->set_locked_keys_source([] { return std::vector<std::string>{"updates.feedUrl"}; });
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when an ASSERT ended SetUp early, and then `api` may still be
    // null.
    if (api) api->shutdown();
  }

  // For calls that are expected to succeed: an error reply is recorded as a test failure and a
  // null Json returned, so the test body goes on.
  Json call(std::string_view name) {
    auto r = api->call(name, {});
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }

  apitest::TempDir dir{"orv-api-updates"};
  Signer signer;
  std::string channel;
  std::string release;
  // The signature is made per request over the current `channel` text, so it matches the exact
  // bytes served. The feed is declared after the members its handler reads and before `api`;
  // members are destroyed in reverse order, so the Api goes first, then the feed, then the data it
  // serves.
  HttpsFeed feed{[this](const HttpRequest& r) {
    if (r.target == "/updates/stable.json") return HttpReply::full(200, channel);
    if (r.target == "/updates/stable.json.sig") return HttpReply::full(200, signer.sign(channel));
    if (r.target == "/download/2.0.0/varnhelm_2.0.0_amd64.deb") return HttpReply::full(200, release);
    return HttpReply::full(404, "");
  }};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

TEST_F(Updates, ChannelsCheckDownloadAndReveal) {
  EXPECT_EQ(call("updates:status")["phase"], "idle");
  EXPECT_TRUE(call("updates:reveal").is_null());  // nothing downloaded

  std::vector<std::filesystem::path> revealed;
  api->set_update_hooks([] {}, [&](const std::filesystem::path& p) { revealed.push_back(p); });
  const auto available = call("updates:check");
  EXPECT_EQ(available["phase"], "available") << available.dump();
  EXPECT_EQ(available["lockedByPolicy"], true);
  const auto changed = sink->named("updates:changed");
  // A lower bound, since only the ends of the sequence are fixed: "checking" comes first, and the
  // last event equals the status the call itself returned.
  ASSERT_GE(changed.size(), 2u);
  EXPECT_EQ(changed.front().args.at(0)["phase"], "checking");
  EXPECT_EQ(changed.back().args.at(0), available);

  const auto ready = call("updates:download");
  ASSERT_EQ(ready["phase"], "ready") << ready.dump();
  // The reply is null here just as it was before anything was downloaded, so only the hook's
  // record shows that a reveal took place.
  EXPECT_TRUE(call("updates:reveal").is_null());
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0].string(), ready["downloadedPath"]);
  EXPECT_EQ(apitest::read_file(revealed[0]), release);
  ASSERT_EQ(audit->named("update.download").size(), 1u);

  // A second pair of hooks replaces the first for good.
  int second = 0;
  api->set_update_hooks([] {}, [&](const std::filesystem::path&) { ++second; });
  call("updates:reveal");
  EXPECT_EQ(revealed.size(), 1u);
  EXPECT_EQ(second, 1);
}

TEST_F(Updates, AnErrorStatusCarriesItsCodes) {
  // The length stays 5000, so only the digest differs from the manifest. The manifest is
  // untouched, so the check still finds the update and it is the download that fails.
  release = std::string(5000, 'x');  // the digest no longer matches
  call("updates:check");
  const auto failed = call("updates:download");
  EXPECT_EQ(failed["phase"], "error");
  EXPECT_FALSE(failed.contains("errorKind"));
  EXPECT_EQ(failed["errorCode"], "UPD-5007");
  // The code has to come after the other members of the status, not just be present.
  EXPECT_EQ(std::prev(failed.end()).key(), "errorCode");
}

TEST(UpdatesErrorKind, Table) {
  // The kind is worked out from the rendered message text, so both network messages have to be
  // recognised in each language.
  for (const char* lang : {"en", "ko"}) {
    orv_i18n::set_language(lang);
    const auto fetch = orv_i18n::Msg("be.update.http.networkError").arg("error", std::string("x")).render();
    const auto download =
        orv_i18n::Msg("be.update.download.networkError").arg("error", std::string("Timeout was reached")).render();
    for (const auto& text : {fetch, download}) {
      const auto out = orv_api::updates::with_error_kind(Json{{"phase", "error"}, {"message", text}});
      EXPECT_EQ(out["errorKind"], "network") << text;
      EXPECT_EQ(out["errorCode"], "UPD-5008") << text;
    }
  }
  orv_i18n::set_language("ko");
  // An English message must still be recognised while the current language is Korean, as when the
  // language changes after the text was rendered.
  const auto english = orv_i18n::Msg("be.update.http.networkError").arg("error", std::string("y")).render_in("en");
  EXPECT_EQ(orv_api::updates::with_error_kind(Json{{"phase", "error"}, {"message", english}})["errorKind"], "network");
  orv_i18n::set_language("en");
  // An error with any other text gets the general code and no kind.
  const auto other = orv_api::updates::with_error_kind(Json{{"phase", "error"}, {"message", "Stopped."}});
  EXPECT_FALSE(other.contains("errorKind"));
  EXPECT_EQ(other["errorCode"], "UPD-5007");
  // The text looks like a network error, but the phase is not "error", so the status must come
  // back unchanged. A value that is not an object passes through in the same way.
  const Json idle{{"phase", "idle"}, {"message", "Network error: x"}};
  EXPECT_EQ(orv_api::updates::with_error_kind(idle), idle);
  EXPECT_EQ(orv_api::updates::with_error_kind(Json("error")), Json("error"));
}

TEST_F(Updates, OnlyChangedUpdateSettingsAreAudited) {
  auto previous = orv_store::settings::AppSettings{};
  auto next = previous;
  next.ui.language = "en";
  // The hook is given both settings directly. Only the language differs here, so the update part
  // is equal and nothing is recorded.
  api->settings_hooks(previous, next);
  EXPECT_TRUE(audit->named("update.settings").empty());
  // The default is 24 hours, so this one change gives a single record going from 24 to 12.
  next.updates.check_interval_hours = 12;
  api->settings_hooks(previous, next);
  const auto records = audit->named("update.settings");
  ASSERT_EQ(records.size(), 1u);
  const Json& detail = *records[0].fields.detail;
  EXPECT_EQ(detail.begin().key(), "who");
  EXPECT_EQ(detail["from"]["checkIntervalHours"], 24);
  EXPECT_EQ(detail["to"]["checkIntervalHours"], 12);
}

TEST(UpdatesInstallationId, StablePerDataFolder) {
  apitest::TempDir dir("orv-api-update-id");
  const auto id = orv_api::updates::installation_id(dir.path());
  EXPECT_EQ(id.size(), 32u);
  // A second call on the same folder must return the first id, while another folder gets a
  // different one.
  EXPECT_EQ(orv_api::updates::installation_id(dir.path()), id);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "update-id").c_str(), &st), 0);
  // The mask drops the file type bits from `st_mode`, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  apitest::TempDir other("orv-api-update-id");
  EXPECT_NE(orv_api::updates::installation_id(other.path()), id);
}

}  // namespace

namespace {

TEST_F(Updates, InstallOfAPackageOnlyRevealsItAndTheStartReportShows) {
  std::vector<std::filesystem::path> revealed;
  int quits = 0;
  api->set_update_hooks([&] { ++quits; }, [&](const std::filesystem::path& p) { revealed.push_back(p); });
  // With nothing downloaded, install leaves the phase at "idle" and does not fail.
  EXPECT_EQ(call("updates:install")["phase"], "idle");
  call("updates:check");
  const auto ready = call("updates:download");
  ASSERT_EQ(ready["phase"], "ready");
  const auto after = call("updates:install");
  EXPECT_EQ(after["phase"], "ready");
  EXPECT_EQ(after["installMethod"], "manual");
  // For the deb package, install goes through the reveal hook and leaves the quit hook alone. The
  // phase stays "ready", and no install is audited because none was carried out.
  ASSERT_EQ(revealed.size(), 1u);
  EXPECT_EQ(revealed[0].string(), ready["downloadedPath"]);
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(audit->named("update.install").empty());

  // The result file lies outside the data folder, so it can only be found through the path handed
  // to `update_started`.
  const auto result = dir / "elsewhere" / "result.json";
  std::filesystem::create_directories(result.parent_path());
  apitest::write_file(result,
                      R"({"state":"rolled-back","kind":"appimage","from":"1.0.0","to":"2.0.0","stage":"health",)"
                      R"("error":"The new version closed while starting."})");
  // The report turns the file into `applyResult`: "rolled-back" gives `ok` false, `to` supplies
  // the 2.0.0 in the sentence, and the file's `error` text is added at the end. It also sends a
  // status event and writes the install record that was still absent above.
  api->update_started(result);
  const auto status = call("updates:status");
  EXPECT_EQ(status["applyResult"]["ok"], false);
  EXPECT_EQ(status["applyResult"]["message"],
            "The update to version 2.0.0 failed, so the previous version was restored. The new version closed "
            "while starting.");
  EXPECT_EQ(sink->named("updates:changed").back().args.at(0)["applyResult"], status["applyResult"]);
  ASSERT_EQ(audit->named("update.install").size(), 1u);
}

}  // namespace
