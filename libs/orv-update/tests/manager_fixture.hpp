// A manager against a loopback HTTPS feed: channel files signed in the test,
// release files, and recorders for the audit records and status events.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "feed_server.hpp"
#include "orv_i18n/message.hpp"
#include "orv_update/downloader.hpp"
#include "orv_update/manager.hpp"
#include "signing.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace orv_update::testing {

using manager::Json;

// 200,000 equal bytes, so a test can serve a damaged file of the same size by changing the letter.
inline std::string release_bytes() { return std::string(200000, 'r'); }

struct Recorded {
  std::string level;
  std::string event;
  Json fields;
};

// Tests change what the feed serves, the settings and the locks, and then read back the audits and
// events. The callbacks may run on the manager's or the server's threads, so mu guards the state
// they share.
class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    ASSERT_TRUE(feed.up());
    // Gives each test a stable release newer than the 1.0.0 set in deps().
    publish(channel_doc({release("1.2.0")}));
  }

  // What the feed serves, by path.
  void serve(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mu);
    replies.insert_or_assign(path, std::move(reply));
  }
  void publish(const Json& doc, const std::string& channel = "stable") {
    // Dumped once, because the signature must cover exactly the bytes that are served.
    const std::string bytes = doc.dump(2);
    serve("/updates/" + channel + ".json", HttpReply::full(200, bytes));
    serve("/updates/" + channel + ".json.sig", HttpReply::full(200, signer.sign(bytes) + "\n"));
  }
  int hits(const std::string& path) const {
    int n = 0;
    for (const auto& r : feed.requests()) n += r.target == path;
    return n;
  }

  Json file_entry(const std::string& version) {
    const auto body = release_bytes();
    // hash_file takes a path, so the body goes through a scratch file to get its sha256.
    test_support::write_file(scratch / "sha", body);
    // Describing a file also puts it on the server, so a release made by release() can be
    // downloaded at once.
    serve("/download/" + version + "/varnhelm_" + version + "_amd64.deb", HttpReply::full(200, body));
    return Json{{"platform", "linux"}, {"arch", "x64"}, {"kind", "deb"}, {"name", "varnhelm_" + version + "_amd64.deb"},
                {"size", body.size()}, {"sha256", downloader::hash_file(scratch / "sha")->first}};
  }
  Json release(const std::string& version, int rollout = 100) {
    // The version appears in the manifest and again beside it; the two must agree for the release
    // to be accepted.
    Json manifest{{"schema", 1}, {"product", "Varnhelm"}, {"version", version}, {"kid", "k1"},
                  {"releasedAt", "2026-01-01"}, {"notes", "Notes of " + version},
                  {"files", Json::array({file_entry(version)})}};
    return Json{{"version", version}, {"rollout", rollout}, {"manifest", manifest}};
  }
  Json channel_doc(Json releases, const std::string& channel = "stable",
                   const std::string& published = "2026-01-02T00:00:00Z") {
    return Json{{"schema", 1}, {"product", "Varnhelm"}, {"channel", channel}, {"kid", "k1"},
                {"published", published}, {"releases", std::move(releases)}};
  }

  // The callbacks hold this, so a manager must not call them once the fixture is gone.
  manager::ManagerDeps deps() {
    manager::ManagerDeps d;
    d.current_version = "1.0.0";
    d.data_dir = scratch.path() / "data";
    d.platform = "linux";
    d.arch = "x64";
    d.keys = std::vector{signer.key("k1", {"stable", "beta"}), dev_signer.key("dev", {}, false)};
    d.env = env_of(env);
    // Read on every call, so a test can change settings or locks after the manager was made.
    d.settings = [this] {
      std::lock_guard lock(mu);
      return settings;
    };
    d.locked_keys = [this] {
      std::lock_guard lock(mu);
      return locked;
    };
    d.audit = [this](manager::AuditLevel level, std::string_view event, Json fields) {
      std::lock_guard lock(mu);
      // Indexed by the numeric value of AuditLevel, so the names must stay in the order of that
      // enum.
      const char* names[] = {"info", "warn", "error"};
      audits.push_back({names[static_cast<int>(level)], std::string(event), std::move(fields)});
    };
    d.status_changed = [this](const manager::UpdateStatus& s) {
      std::lock_guard lock(mu);
      events.push_back(s.to_json());
    };
    d.install_id = [] { return std::string("install-1"); };
    d.ca_pem = shared_certs().ca_pem();
    d.wall_ms = [this] { return wall.load(); };
    return d;
  }
  // The administrator's https feed.
  void lock_feed() {
    // Sets the address and its lock together. Each call appends the key again; a test that assigns
    // locked afterwards replaces it.
    std::lock_guard lock(mu);
    settings.feed_url = feed.url("/updates");
    locked.push_back("updates.feedUrl");
  }
  std::shared_ptr<manager::UpdateManager> make() {
    lock_feed();
    return manager::UpdateManager::make(deps());
  }
  // Returns copies in the order they were recorded, so callers can read them without the lock.
  std::vector<Recorded> audits_of(const std::string& event) {
    std::lock_guard lock(mu);
    std::vector<Recorded> out;
    for (const auto& a : audits) {
      if (a.event == event) out.push_back(a);
    }
    return out;
  }

  test_support::ScratchDir scratch{"orv-update-manager"};
  Signer signer;
  Signer dev_signer;
  std::map<std::string, std::string> env;
  mutable std::mutex mu;
  std::map<std::string, HttpReply> replies;
  manager::UpdateSettings settings;
  std::vector<std::string> locked;
  std::vector<Recorded> audits;
  std::vector<Json> events;
  std::atomic<std::int64_t> wall{1767312000000};  // 2026-01-02T00:00:00Z
  // Declared last and so destroyed first: the handler uses replies and mu, which must outlive the
  // server. A path without a reply gives 404.
  HttpsFeed feed{[this](const HttpRequest& r) {
    std::lock_guard lock(mu);
    auto it = replies.find(r.target);
    return it == replies.end() ? HttpReply::full(404, "missing") : it->second;
  }};
};

}  // namespace orv_update::testing
