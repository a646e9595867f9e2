// The whole API over a real sshd for the transfer channels: catalogue server
// "s" logs in by key as the current user, and helpers open an SFTP
// connection from a window, call channels and wait for jobs and events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "orv_api/sftp/service.hpp"
#include "ssh/fixture.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace sftptest {

using apitest::j;
using orv_core::Json;

// Polls `done` until it holds or a generous limit passes.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class TransferLive : public sshtest::SshApi {
 protected:
  void start() {
    sshd = std::make_unique<test_support::Sshd>(test_support::SshdOptions{});
    key = test_support::make_key(keys.path(), "client", "ed25519");
    ASSERT_FALSE(key.public_line.empty());
    sshd->authorize(key.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();
    const std::string user = test_support::current_user();
    Json list = Json::array();
    list.push_back(sshtest::server("s", "127.0.0.1", sshd->port(), Json{{"username", user}, {"authMethod", "key"}}));
    open(list);
    account("s", user, orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
  }
  void TearDown() override {
    if (api) api->sftp()->close_all("app-exit");
    SshApi::TearDown();
    sshd.reset();
  }

  orv_api::Reply call(std::string_view channel, std::vector<Json> args, std::string_view window = "w1") {
    return api->call_from(window, channel, std::move(args));
  }
  orv_api::sftp::Inner& service() { return *api->sftp()->inner(); }

  // An upload of local `name` into the remote folder, over an existing
  // remote file of that name.
  Json upload_over_existing(const std::string& id, const std::string& name, std::string_view content,
                            std::string_view conflict = "ask") {
    apitest::write_file(local.path() / name, content);
    apitest::write_file(remote.path() / name, "old");
    return Json{{"sftpId", id},
                {"direction", "upload"},
                {"sources", Json::array({(local.path() / name).string()})},
                {"targetDir", remote.path().string()},
                {"conflict", conflict}};
  }

  // A ready SFTP connection owned by `window`.
  std::string connect(std::string_view window = "w1") {
    auto id = call("sftp:open", {"s"}, window);
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    if (!id) return {};
    const std::string text = id->get<std::string>();
    EXPECT_TRUE(eventually([&] {
      for (const auto& e : sink->named("sftp:state")) {
        if (e.args.size() >= 2 && e.args[0] == text && e.args[1] != "connecting") return true;
      }
      return false;
    }));
    EXPECT_NE(service().conns->get_if_ready(text), nullptr) << "connection " << text << " is not ready";
    return text;
  }

  // The job record of the batch's first job once it has left queued and
  // running, or null.
  Json finished_job(const std::string& batch) {
    Json found = nullptr;
    eventually([&] {
      auto jobs = call("transfers:list", {});
      if (!jobs) return false;
      for (const auto& job : *jobs) {
        if (job["batchId"] != batch) continue;
        if (job["state"] == "queued" || job["state"] == "running") return false;
        found = job;
        return true;
      }
      return false;
    });
    return found;
  }

  std::vector<apitest::Event> questions() const { return sink->named("transfers:conflict"); }

  std::unique_ptr<test_support::Sshd> sshd;
  apitest::TempDir keys{"sftp-keys"};
  test_support::KeyPair key;
  apitest::TempDir local{"sftp-local"};
  apitest::TempDir remote{"sftp-remote"};
};

}  // namespace sftptest
