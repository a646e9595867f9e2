// Transfers through the whole API against Dropbear, whose small channel
// windows make every byte of a transfer wait on the server's adjustments.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <random>

#include "sftp/transfer_fixture.hpp"
#include "test_support/dropbear.hpp"

namespace {

using orv_core::Json;

class SftpDropbear : public sftptest::TransferLive {
 protected:
  // Catalogue server "s" is a Dropbear that logs the test user in by key;
  // the remote folder is that user's.
  void start_dropbear() {
    dropbear = std::make_unique<test_support::Dropbear>();
    key = test_support::make_key(keys.path(), "client", "ed25519");
    ASSERT_TRUE(dropbear->authorize(key.public_line));
    ASSERT_TRUE(dropbear->start()) << dropbear->log();
    const std::string user = test_support::test_user()->name;
    const passwd* pw = ::getpwnam(user.c_str());
    ASSERT_NE(pw, nullptr);
    ASSERT_EQ(::chown(remote.path().c_str(), pw->pw_uid, pw->pw_gid), 0);
    Json list = Json::array();
    list.push_back(sshtest::server("s", "127.0.0.1", dropbear->port(), Json{{"username", user}, {"authMethod", "key"}}));
    open(list);
    account("s", user, orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", dropbear->port(), dropbear->host_key_blob()));
  }
  void TearDown() override {
    TransferLive::TearDown();
    dropbear.reset();
  }

  Json transfer(const std::string& id, const char* direction, const std::string& source,
                const std::string& target_dir) {
    auto batch = call("transfers:enqueue", {Json{{"sftpId", id},
                                                 {"direction", direction},
                                                 {"sources", Json::array({source})},
                                                 {"targetDir", target_dir},
                                                 {"conflict", "overwrite"}}});
    EXPECT_TRUE(batch) << (batch ? "" : batch.error().message);
    return batch ? finished_job(batch->get<std::string>()) : Json(nullptr);
  }

  std::unique_ptr<test_support::Dropbear> dropbear;
};

TEST_F(SftpDropbear, AnUploadAndItsDownloadKeepEveryByteWithoutStalling) {
  if (test_support::test_user() == nullptr) GTEST_SKIP() << "needs root for the test user";
  start_dropbear();
  const std::string id = connect();
  std::string content(16 * 1024 * 1024 + 4321, '\0');
  std::mt19937 rng(17);
  for (auto& c : content) c = static_cast<char>(rng());
  apitest::write_file(local.path() / "up.bin", content);

  const auto t0 = std::chrono::steady_clock::now();
  const Json up = transfer(id, "upload", (local.path() / "up.bin").string(), remote.path().string());
  ASSERT_TRUE(up.is_object());
  EXPECT_EQ(up["state"], "done") << up.dump();
  EXPECT_TRUE(apitest::read_file(remote.path() / "up.bin") == content);

  const auto back = local.path() / "back";
  std::filesystem::create_directories(back);
  const Json down = transfer(id, "download", (remote.path() / "up.bin").string(), back.string());
  ASSERT_TRUE(down.is_object());
  EXPECT_EQ(down["state"], "done") << down.dump();
  EXPECT_TRUE(apitest::read_file(back / "up.bin") == content);
  // Whole seconds waited out on the connection's idle poll would show here:
  // both ways take a fraction of a second each.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
