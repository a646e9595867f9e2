// The SFTP service when things go wrong under it: the server dropped in the
// middle of transfers (the connection runs through a socat relay the test
// kills) and a connection closed while its SFTP session is still being set
// up (the subsystem is a script that holds back the server until told).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orv_diag/conn.hpp"
#include "sftp/fixture.hpp"
#include "sftp/transfer_fixture.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"

namespace {

namespace fs = std::filesystem;
using orv_core::Json;

// A file of `size` bytes that takes no room: a transfer of it runs for
// seconds, so it is still running when the test breaks the connection.
void sparse_file(const fs::path& path, std::uintmax_t size) {
  std::ofstream(path).close();
  fs::resize_file(path, size);
}

constexpr std::uintmax_t kLarge = std::uintmax_t(8) << 30;

// ---- The server dropped mid-transfer ----------------------------------------------

class SftpServiceFailure : public sftptest::TransferLive {
 protected:
  // Like TransferLive::start, with catalogue server "s" reached through a
  // relay on its own loopback port and "t" straight at the server.
  void start_relayed() {
    sshd = std::make_unique<test_support::Sshd>(test_support::SshdOptions{});
    key = test_support::make_key(keys.path(), "client", "ed25519");
    ASSERT_FALSE(key.public_line.empty());
    sshd->authorize(key.public_line);
    ASSERT_TRUE(sshd->start()) << sshd->log();
    relay_port = test_support::free_port();
    relay = test_support::Process({"socat",
                                   "TCP-LISTEN:" + std::to_string(relay_port) + ",bind=127.0.0.1,reuseaddr,fork",
                                   "TCP:127.0.0.1:" + std::to_string(sshd->port())});
    ASSERT_TRUE(relay.running());
    ASSERT_TRUE(sftptest::eventually([&] { return test_support::tcp_open(relay_port); }));
    const std::string user = test_support::current_user();
    Json list = Json::array();
    list.push_back(sshtest::server("s", "127.0.0.1", relay_port, Json{{"username", user}, {"authMethod", "key"}}));
    list.push_back(sshtest::server("t", "127.0.0.1", sshd->port(), Json{{"username", user}, {"authMethod", "key"}}));
    open(list);
    for (const char* server : {"s", "t"})
      account(server, user, orv_vault::types::VaultKind::Key, std::nullopt, key.private_path.string());
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", relay_port, sshd->host_key_blob()));
    ASSERT_TRUE(core()->known_hosts.lock()->trust("127.0.0.1", sshd->port(), sshd->host_key_blob()));
  }

  // A ready connection to catalogue server `server`.
  std::string connect_to(const std::string& server) {
    auto id = call("sftp:open", {server});
    EXPECT_TRUE(id) << (id ? "" : id.error().message);
    if (!id) return {};
    const std::string text = id->get<std::string>();
    EXPECT_TRUE(sftptest::eventually([&] { return service().conns->get_if_ready(text) != nullptr; }))
        << "connection " << text << " is not ready";
    return text;
  }

  bool all_ended() {
    const Json jobs = call("transfers:list", {}).value();
    for (const auto& job : jobs) {
      if (job["state"] == "queued" || job["state"] == "running") return false;
    }
    return true;
  }

  // Every one of the four jobs failed with `lost`; the one that was queued,
  // which may start in the moment between the end and its report, may
  // instead fail with `never_started`, having moved nothing.
  void expect_four_ended_lost(const Json& queued_id, const std::string& lost, const std::string& never_started) {
    const Json jobs = call("transfers:list", {}).value();
    ASSERT_EQ(jobs.size(), 4u) << jobs.dump();
    for (const auto& job : jobs) {
      EXPECT_EQ(job["state"], "error") << job.dump();
      if (job["id"] == queued_id) {
        EXPECT_THAT(job.value("error", ""), testing::AnyOf(lost, never_started)) << job.dump();
        EXPECT_EQ(job["transferred"], 0) << job.dump();
      } else {
        EXPECT_EQ(job.value("error", ""), lost) << job.dump();
      }
    }
  }

  Json job_of(const std::string& batch, std::size_t index) {
    std::size_t seen = 0;
    const Json jobs = call("transfers:list", {}).value();
    for (const auto& job : jobs) {
      if (job["batchId"] != batch) continue;
      if (seen++ == index) return job;
    }
    return nullptr;
  }

  std::uint16_t relay_port = 0;
  test_support::Process relay;
};

TEST_F(SftpServiceFailure, DroppedServerEndsEveryJobOfTheConnectionAsLost) {
  start_relayed();
  const std::string id = connect("w1");
  ASSERT_FALSE(id.empty());

  fs::create_directories(local.path() / "down");
  sparse_file(remote.path() / "big.bin", kLarge);
  std::vector<Json> sources;
  for (int i = 1; i <= 3; ++i) {
    const auto path = local.path() / ("up" + std::to_string(i) + ".bin");
    sparse_file(path, kLarge);
    sources.emplace_back(path.string());
  }
  auto download = call("transfers:enqueue", {Json{{"sftpId", id},
                                                  {"direction", "download"},
                                                  {"sources", Json::array({(remote.path() / "big.bin").string()})},
                                                  {"targetDir", (local.path() / "down").string()},
                                                  {"conflict", "overwrite"}}});
  ASSERT_TRUE(download) << download.error().message;
  // Planned first, so it takes the first of the three places.
  ASSERT_TRUE(sftptest::eventually([&] {
    const Json down = job_of(download->get<std::string>(), 0);
    return down.is_object() && !down.contains("planning");
  }));
  auto upload = call("transfers:enqueue", {Json{{"sftpId", id},
                                                {"direction", "upload"},
                                                {"sources", sources},
                                                {"targetDir", remote.path().string()},
                                                {"conflict", "overwrite"}}});
  ASSERT_TRUE(upload) << upload.error().message;
  const std::string down_batch = download->get<std::string>();
  const std::string up_batch = upload->get<std::string>();

  // Three run at a time: the download and two uploads move bytes, the
  // third upload waits in the queue.
  ASSERT_TRUE(sftptest::eventually([&] {
    const Json down = job_of(down_batch, 0);
    const Json up = job_of(up_batch, 0);
    return down.is_object() && down["state"] == "running" && down["transferred"].get<double>() > 0 &&
           up.is_object() && up["state"] == "running" && up["transferred"].get<double>() > 0 &&
           job_of(up_batch, 1)["state"] == "running";
  })) << call("transfers:list", {})->dump();
  // One running job waits paused, another queued one too.
  const Json paused = job_of(up_batch, 1);
  ASSERT_EQ(*call("transfers:pause", {paused["id"]}), Json(nullptr));
  const Json queued = job_of(up_batch, 2);
  EXPECT_EQ(queued["state"], "queued");

  relay.stop();

  ASSERT_TRUE(sftptest::eventually([&] {
    for (const auto& s : sink->named("sftp:state")) {
      if (s.args.size() >= 2 && s.args[0] == id && s.args[1] == "error") return true;
    }
    return false;
  })) << "no error state for " << id;
  EXPECT_EQ(service().conns->get(id), nullptr);

  const std::string lost = "The SFTP connection was lost and the transfer stopped.";
  // A queued job may start in the moment between the end and its report.
  const std::string never_started = "The SFTP connection was lost, so the transfer can't start.";
  ASSERT_TRUE(sftptest::eventually([&] { return all_ended(); })) << call("transfers:list", {})->dump();
  ASSERT_NO_FATAL_FAILURE(expect_four_ended_lost(queued["id"], lost, never_started));
  // The download's partial copy does not stay behind.
  EXPECT_TRUE(fs::is_empty(local.path() / "down"));

  // The loss is the connection's end in the audit and its failure record.
  std::string text;
  for (const auto& s : sink->named("sftp:state")) {
    if (s.args.size() >= 3 && s.args[0] == id && s.args[1] == "error") text = s.args[2].get<std::string>();
  }
  ASSERT_FALSE(text.empty());
  // It had connected: the words are of a loss, not of a failed connect.
  EXPECT_EQ(text.find("Couldn't connect"), std::string::npos) << text;
  EXPECT_NE(text.find("lost"), std::string::npos) << text;
  ASSERT_TRUE(sftptest::eventually([&] {
    for (const auto& r : audit->named("sftp.close")) {
      if (r.fields.conn_id == id && (*r.fields.detail)["reason"] == text) return true;
    }
    return false;
  }));
  bool recorded = false;
  for (const auto& f : orv_diag::conn::records().snapshot()) {
    recorded = recorded || (f.protocol == "sftp" && f.code == "SFTP-6002" && f.reason == text &&
                            f.port == relay_port);
  }
  EXPECT_TRUE(recorded);
}

TEST_F(SftpServiceFailure, DroppedSourceServerEndsTheRelayJobsAsSourceLost) {
  start_relayed();
  const std::string source = connect_to("s");
  const std::string target = connect_to("t");
  ASSERT_FALSE(source.empty());
  ASSERT_FALSE(target.empty());

  fs::create_directories(remote.path() / "from");
  fs::create_directories(remote.path() / "to");
  std::vector<Json> sources;
  for (int i = 1; i <= 4; ++i) {
    const auto path = remote.path() / "from" / ("f" + std::to_string(i) + ".bin");
    sparse_file(path, kLarge);
    sources.emplace_back(path.string());
  }
  auto relayed = call("transfers:enqueue", {Json{{"sftpId", target},
                                                 {"sourceSftpId", source},
                                                 {"direction", "relay"},
                                                 {"sources", sources},
                                                 {"targetDir", (remote.path() / "to").string()},
                                                 {"conflict", "overwrite"}}});
  ASSERT_TRUE(relayed) << relayed.error().message;
  const std::string batch = relayed->get<std::string>();

  // Three copy from the source, the fourth waits in the queue.
  ASSERT_TRUE(sftptest::eventually([&] {
    for (std::size_t i = 0; i < 3; ++i) {
      const Json job = job_of(batch, i);
      if (!job.is_object() || job["state"] != "running" || job["transferred"].get<double>() == 0) return false;
    }
    return true;
  })) << call("transfers:list", {})->dump();
  const Json queued = job_of(batch, 3);
  EXPECT_EQ(queued["state"], "queued");

  relay.stop();

  ASSERT_TRUE(sftptest::eventually([&] { return all_ended(); })) << call("transfers:list", {})->dump();
  const std::string lost = "The SFTP connection to the source server was lost and the transfer stopped.";
  // The queued job may start in the moment between the end and its report.
  const std::string never_started = "The SFTP connection to the source server was lost, so the transfer can't start.";
  ASSERT_NO_FATAL_FAILURE(expect_four_ended_lost(queued["id"], lost, never_started));
  EXPECT_EQ(service().conns->get(source), nullptr);
  // The target's connection goes on, and what the copies wrote there lies
  // under the temporary name only, kept for a retry to go on from.
  EXPECT_NE(service().conns->get_if_ready(target), nullptr);
  for (const auto& e : fs::directory_iterator(remote.path() / "to"))
    EXPECT_TRUE(e.path().string().ends_with(".varnhelm-part")) << e.path();
  const Json list = *call("transfers:list", {});
  for (const auto& job : list) {
    if (!job.contains("partialPath")) continue;
    EXPECT_TRUE(fs::exists(job["partialPath"].get<std::string>())) << job.dump();
  }
  ASSERT_TRUE(sftptest::eventually([&] { return audit->named("transfer.error").size() == 4; }));
  for (const auto& r : audit->named("transfer.error")) {
    EXPECT_EQ(r.fields.conn_id, target);
    EXPECT_EQ((*r.fields.detail)["sourceSftpId"], source);
  }
}

// ---- Closing during set-up ----------------------------------------------------------

// An "sftp" subsystem that marks its start, holds back the real server until
// the test lets it go, and marks the server's end.
class SftpConnFailure : public sftptest::SftpFx {
 protected:
  void start_gated() {
    fs::permissions(gate.path(), fs::perms::all);
    const auto script = gate.path() / "sftp.sh";
    apitest::write_file(script,
                        "#!/bin/sh\n"
                        "D='" + gate.path().string() + "'\n"
                        "touch \"$D/started\"\n"
                        "while [ ! -e \"$D/go\" ]; do sleep 0.05; done\n"
                        "/usr/lib/openssh/sftp-server\n"
                        "touch \"$D/ended\"\n");
    fs::permissions(script, fs::perms::all);
    test_support::SshdOptions options;
    options.sftp_subsystem = "/bin/sh " + script.string();
    start_sftp(options);
  }
  bool marked(const char* name) const { return fs::exists(gate.path() / name); }
  void reset_gate() {
    for (const char* name : {"started", "go", "ended"}) fs::remove(gate.path() / name);
  }

  apitest::TempDir gate{"sftp-gate"};
};

TEST_F(SftpConnFailure, ClosedDuringSetUpStopsItAndKeepsNoLateSession) {
  start_gated();
  std::string terminal;
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held connection" : "own connection");
    reset_gate();
    if (held) terminal = live_session();
    const std::string id = open_sftp();
    ASSERT_FALSE(id.empty());
    // The subsystem runs and the version exchange waits for its answer.
    ASSERT_TRUE(test_support::eventually([&] { return marked("started"); }, std::chrono::seconds(30)));

    auto closed = sftp_call("sftp:close", {id});
    ASSERT_TRUE(closed) << message_of(closed);
    EXPECT_EQ(*closed, Json(nullptr));
    EXPECT_FALSE(sftp->inner()->conns->contains(id));
    // Well before the 30-second set-up limit, and with the server still
    // held back: the close itself stopped the set-up.
    EXPECT_TRUE(test_support::eventually([&] { return sftp->inner()->tasks.running() == 0; },
                                         std::chrono::seconds(20)))
        << sftp->inner()->tasks.running() << " tasks still running";

    // A server that answers late finds no one: its channel is gone, so it ends.
    apitest::write_file(gate.path() / "go", "");
    EXPECT_TRUE(test_support::eventually([&] { return marked("ended"); }, std::chrono::seconds(30)));
    EXPECT_TRUE(test_support::eventually([&] { return sftp->inner()->tasks.running() == 0; },
                                         std::chrono::seconds(30)));
    EXPECT_EQ(sftp_states(id), std::vector<Json>{Json::array({"connecting"})});
    EXPECT_FALSE(sftp->server_of(id));
    EXPECT_TRUE(audits("sftp.open", held ? terminal : id).empty());
    EXPECT_TRUE(audits("sftp.close", held ? terminal : id).empty());
  }
  // The terminal whose connection the closed one was riding on goes on.
  EXPECT_TRUE(run(terminal, "echo alive-$((40+2))\n", "alive-42"));
}

// ---- A server that breaks the protocol --------------------------------------------

// An "sftp" subsystem that answers the version exchange, then begins its
// first reply with a length no packet may have.
class SftpBrokenServer : public sftptest::SftpFx {
 protected:
  void start_broken() {
    fs::permissions(dir.path(), fs::perms::all);
    const auto script = dir.path() / "sftp.sh";
    apitest::write_file(script,
                        "#!/bin/sh\n"
                        "head -c 9 >/dev/null\n"
                        "printf '\\000\\000\\000\\005\\002\\000\\000\\000\\003'\n"
                        "head -c 4 >/dev/null\n"
                        "printf '\\177\\377\\377\\377'\n"
                        "cat >/dev/null\n");
    fs::permissions(script, fs::perms::all);
    test_support::SshdOptions options;
    options.sftp_subsystem = "/bin/sh " + script.string();
    start_sftp(options);
  }

  apitest::TempDir dir{"sftp-broken"};
};

TEST_F(SftpBrokenServer, AReplyBreakingTheProtocolIsNamedAndTheSshConnectionGoesOn) {
  start_broken();
  const std::string terminal = live_session();
  const std::string id = ready_sftp();
  const std::string malformed = "The server sent a malformed reply";
  auto home = sftp_call("sftp:home", {id});
  ASSERT_FALSE(home);
  EXPECT_EQ(message_of(home), malformed);
  // The SFTP connection is lost with that reason, not with its SSH
  // connection's: the terminal riding on it goes on.
  ASSERT_TRUE(test_support::eventually(
      [&] {
        auto states = sftp_states(id);
        return !states.empty() && states.back() == Json::array({"error", malformed});
      },
      std::chrono::seconds(30)))
      << Json(sftp_states(id)).dump();
  EXPECT_FALSE(sftp->inner()->conns->contains(id));
  EXPECT_TRUE(run(terminal, "echo alive-$((40+2))\n", "alive-42"));
}

}  // namespace
