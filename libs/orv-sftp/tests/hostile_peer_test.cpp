// A server that lies, over a real SFTP session: a folder that lists itself,
// a listing that never ends, a read answered with more than was asked and a
// handle larger than any packet. Each ends with its own clear error, and only
// a reply that breaks the protocol ends the session.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_sftp/client.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "sftp_fake_server.hpp"
#include "sftp_peer.hpp"
#include "test_support/scratch.hpp"
#include "transfer_fakes.hpp"

namespace orv_sftp::transfers {
namespace {

using orv_core::Json;
using orv_i18n::Msg;
using orv_ssh::sftp::Attrs;
using orv_ssh::sftp::Status;
using orv_ssh::testing::FakeRequest;
using orv_ssh::testing::FakeServer;
namespace codec = orv_ssh::sftp::codec;

Attrs mode(std::uint32_t bits, std::uint64_t size = 0) {
  Attrs a;
  a.permissions = bits;
  a.size = size;
  return a;
}

// /loop lists a folder "loop" in every folder below it; /endless answers
// every READDIR with more names; /long.bin's reads come back longer than
// asked; opening /huge.bin answers with a 300 KiB handle; /silent.bin's reads
// are never answered.
class HostileServer {
 public:
  explicit HostileServer(orv_ssh::sftp::SftpClient::Options options = {}) {
    std::thread hs([&] { ok_ = server_.handshake(); });
    auto c = orv_ssh::sftp::SftpClient::open(server_.take_stream(), options);
    hs.join();
    EXPECT_TRUE(c && ok_);
    session_.emplace(std::move(*c));
    server_.serve([this](const FakeRequest& q) { return answer(q); });
  }
  ~HostileServer() {
    session_.reset();
    server_.close_stream();
  }

  orv_ssh::sftp::SftpClient& session() { return *session_; }

 private:
  std::vector<std::string> answer(const FakeRequest& q) {
    const std::string p = q.first_string();
    switch (q.type) {
      case codec::kRealpath: return {FakeServer::name(q.id, {"/"})};
      case codec::kStat:
      case codec::kLstat:
        if (p.starts_with("/loop") || p == "/endless") return {FakeServer::attrs(q.id, mode(040755))};
        if (p == "/long.bin" || p == "/huge.bin" || p == "/silent.bin")
          return {FakeServer::attrs(q.id, mode(0100644, 100))};
        return {FakeServer::status(q.id, Status::NoSuchFile)};
      case codec::kOpendir: {
        // Handles are short, whatever the path.
        const std::string handle = "d" + std::to_string(folders_.size());
        folders_[handle] = p;
        return {FakeServer::handle(q.id, handle)};
      }
      case codec::kReaddir: {
        const std::string folder = folders_[p];
        if (folder == "/endless") {
          std::vector<std::string> names;
          for (int i = 0; i < 100; ++i) names.push_back("n" + std::to_string(next_name_++));
          return {FakeServer::name(q.id, names, mode(0100644, 1))};
        }
        // Each folder of the loop lists itself once, then its end.
        if (listed_.insert(folder).second) return {FakeServer::name(q.id, {"loop"}, mode(040755))};
        return {FakeServer::status(q.id, Status::Eof)};
      }
      case codec::kOpen:
        if (p == "/huge.bin") return {FakeServer::handle(q.id, std::string(300 * 1024, 'h'))};
        if (p == "/silent.bin") return {FakeServer::handle(q.id, "s")};
        return {FakeServer::handle(q.id, "f")};
      case codec::kReadReq: {
        orv_ssh::wire::Reader r(std::string_view{q.body});
        (void)r.string();
        (void)r.u64();
        const std::uint32_t asked = r.u32().value_or(0);
        if (p == "s") return {};
        return {FakeServer::data(q.id, std::string(asked + 10, 'x'))};
      }
      case codec::kClose: return {FakeServer::status(q.id, Status::Ok)};
      default: return {FakeServer::status(q.id, Status::OpUnsupported)};
    }
  }

  bool ok_ = false;
  FakeServer server_;
  std::optional<orv_ssh::sftp::SftpClient> session_;
  std::map<std::string, std::string> folders_;  // by handle
  std::set<std::string> listed_;
  int next_name_ = 0;
};

class HostilePeer : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { scheduler->join_all(); }

  // Downloads `source` from the server into the scratch folder; the one job
  // left when everything has ended.
  TransferJob download(HostileServer& server, const std::string& source) {
    host->connect("h", fs::over_session(server.session()));
    TransferQueue queue(host, 3, std::chrono::milliseconds(100), scheduler, clock);
    EXPECT_TRUE(queue.enqueue(Json{{"sftpId", "h"},
                                   {"direction", "download"},
                                   {"conflict", "overwrite"},
                                   {"sources", {source}},
                                   {"targetDir", local_.path().string()}}));
    EXPECT_TRUE(testing::wait_until([&] {
      auto list = queue.list();
      return !list.empty() && std::ranges::none_of(list, [](const TransferJob& j) { return is_pending(j.state); });
    }));
    scheduler->join_all();
    auto list = queue.list();
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? TransferJob{} : list.front();
  }

  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::shared_ptr<testing::ManualScheduler> scheduler = std::make_shared<testing::ManualScheduler>(clock);
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  test_support::ScratchDir local_;
};

TEST_F(HostilePeer, AFolderThatListsItselfEndsTheWalkAtItsDepthLimit) {
  HostileServer server;
  const TransferJob job = download(server, "/loop");
  std::string deep = "/loop";
  for (int i = 0; i < 256; ++i) deep += "/loop";
  EXPECT_EQ(job.state, JobState::error);
  EXPECT_EQ(job.error, Msg("be.sftp.transfer.tooDeep").arg("path", deep).render());
  EXPECT_FALSE(server.session().ended());
}

TEST_F(HostilePeer, AListingThatNeverEndsStopsAtItsCapsAndTheSessionGoesOn) {
  const std::string too_long = Msg("be.sftp.errors.listingTooLong").render();
  struct Case {
    std::size_t names;
    std::size_t bytes;
  };
  // 1,000 names at most, or 20 KiB of names (each name and its long name
  // take about 40 bytes here).
  for (const auto& [names, bytes] : {Case{1000, std::size_t{1} << 30}, Case{1'000'000, 20 * 1024}}) {
    orv_ssh::sftp::SftpClient::Options options;
    options.max_list_names = names;
    options.max_list_bytes = bytes;
    HostileServer server(options);
    auto raw = server.session().list("/endless");
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().kind, orv_ssh::sftp::ClientError::Kind::ListingTooLong);

    // The file browser's listing and a download's walk say so.
    remote::SftpClient browser(orv_sftp::testing::test_ctx(), server.session(), nullptr);
    auto listed = browser.list("/endless");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, too_long + ": /endless");
    const TransferJob job = download(server, "/endless");
    EXPECT_EQ(job.error, too_long + " (/endless)");
    EXPECT_FALSE(server.session().ended());
    EXPECT_TRUE(server.session().realpath("."));
  }
}

TEST_F(HostilePeer, RepliesThatBreakTheProtocolAreNamedNotTakenForALostConnection) {
  const std::string malformed = Msg("be.sftp.transfer.malformedReply").render();
  // A read answered with more than it asked for, and a handle past the
  // largest packet taken.
  for (const char* source : {"/long.bin", "/huge.bin"}) {
    HostileServer server;
    const TransferJob job = download(server, source);
    EXPECT_EQ(job.state, JobState::error) << source;
    EXPECT_EQ(job.error, malformed) << source;
    EXPECT_TRUE(server.session().ended()) << source;
    // The file browser's next request says the same of the ended session.
    remote::SftpClient browser(orv_sftp::testing::test_ctx(), server.session(), nullptr);
    auto home = browser.home();
    ASSERT_FALSE(home);
    EXPECT_EQ(home.error().message, Msg("be.sftp.errors.malformedReply").render());
  }
}

// A server that stops answering ends the session on its idle limit: the
// download's loss says so.
TEST_F(HostilePeer, ASilentServersLossNamesTheTimeout) {
  HostileServer server(orv_ssh::sftp::SftpClient::Options{.idle_limit = std::chrono::milliseconds(300)});
  const TransferJob job = download(server, "/silent.bin");
  EXPECT_EQ(job.state, JobState::error);
  EXPECT_EQ(job.error, Msg("be.sftp.transfer.connectionLostWith").arg("reason", "Timeout").render());
  ASSERT_TRUE(server.session().end_cause());
  EXPECT_EQ(server.session().end_cause()->kind, orv_ssh::sftp::ClientError::Kind::Timeout);
}

}  // namespace
}  // namespace orv_sftp::transfers
