// Transfers that break the way real ones do: a network cut, a full disk on
// either side, a process killed in the middle. Each case checks that nothing
// short is left under the target's name, that the history says what is
// unfinished and how far it got, what the user is told, and that going on
// ends with the source's bytes exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_sftp/history.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "orv_sftp/transfer_run.hpp"
#include "orv_ssh/connect.hpp"
#include "peer_helpers.hpp"
#include "sftp_peer.hpp"
#include "test_support/fault_relay.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/small_disk.hpp"
#include "transfer_fakes.hpp"

namespace orv_sftp::transfers {
namespace {

namespace sfs = std::filesystem;
using orv_core::Json;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::SmallDisk;
using test_support::write_file;
using testing::FakeClock;
using testing::FakeHost;
using testing::ManualScheduler;
using testing::wait_until;

// Big enough for a break to land in the middle: the cut and the kill come around 6,000,000 bytes,
// with some 14,000,000 still to go. It also fits an empty small_disk(), which has 24 << 20 =
// 25,165,824 bytes, so a retry can finish there once room is made.
constexpr std::size_t kSize = 20'000'000;

std::string text(const char* key) { return orv_i18n::Msg(key).render(); }

// Bytes that differ at every offset a resume could get wrong.
std::string pattern(std::size_t size, unsigned seed = 7) {
  std::string out(size, '\0');
  std::uint32_t x = seed;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30 of the state. The low bits of such a generator repeat quickly (bit 0
    // just alternates), while this byte sequence repeats only after 2^31 steps, far beyond kSize,
    // so a block written at the wrong offset shows up in the comparison.
    c = static_cast<char>(x >> 23);
  }
  return out;
}

std::uint64_t size_of(const std::string& path) {
  struct stat st{};
  // lstat looks at the name itself and does not follow a link. A missing file counts as 0 bytes,
  // so this can be polled before the file exists, and expect_kept fails when there is no part at
  // all.
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

Json request(const char* direction, const std::string& source, const std::string& target) {
  return Json{{"sftpId", "s1"},
              {"direction", direction},
              {"conflict", "overwrite"},
              {"items", Json::array({Json{{"source", source}, {"target", target}}})}};
}

// Holds what a fault case needs. A test connects a file system to the host as "s1", calls make(),
// enqueues one request and waits with finished(). It then checks the break with expect_kept() and,
// once the fault is put right, the retry with expect_resumed(). The two share `kept`, the size of
// the part on disk.
class TransferFaultBase : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override {
    // Has to happen here and not in the destructor: members go in reverse order, so servers_ and
    // dir_ would be destroyed before a queue that may still use them. In a skipped test there is
    // no queue yet, and reset() does nothing.
    queue.reset();
    scheduler->join_all();
  }

  void make() { queue = std::make_unique<TransferQueue>(host, 3, std::chrono::milliseconds(100), scheduler, clock); }
  bool finished() {
    return wait_until([&] {
      auto list = queue->list();
      // none_of is true for an empty list, so that is ruled out first. An ended job counts as
      // finished whether it is done or failed; after a retry this relies on the job being pending
      // again by the time retry() returns.
      return !list.empty() && std::ranges::none_of(list, [](const TransferJob& j) { return is_pending(j.state); });
    });
  }
  TransferJob job() { return queue->list().at(0); }
  std::shared_ptr<fs::RemoteFs> local_peer() {
    // Each call adds a server, held in servers_ so that it outlives the call. It serves this
    // machine's own files, so a path on the small disk can be the local side of a download or the
    // server side of an upload.
    servers_.push_back(std::make_unique<orv_sftp::testing::SftpServer>());
    auto session = servers_.back()->open();
    EXPECT_TRUE(session);
    return fs::over_session(*session);
  }
  // Fails the job the way `expected` says, keeps what was written under the
  // temporary name only, and records it in the history as unfinished.
  // `cut`: the connection went, so the bytes a server holds are known
  // only once the job goes on.
  void expect_kept(const std::string& target, const std::string& expected, bool cut = false) {
    const TransferJob ended = job();
    EXPECT_EQ(ended.state, JobState::error);
    EXPECT_EQ(ended.error.value_or(""), expected);
    EXPECT_FALSE(sfs::exists(target)) << "a short file under the final name";
    const std::string partial = target + std::string(kPartialSuffix);
    EXPECT_EQ(ended.partial_path.value_or(""), partial);
    kept = size_of(partial);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, kSize);
    const auto entries = host->history_entries();
    ASSERT_FALSE(entries.empty());
    const auto& last = entries.back();
    EXPECT_EQ(last.state, "error");
    EXPECT_EQ(last.partial_path.value_or(""), partial);
    // A retry needs this time to tell whether the kept part still belongs to the source as it is
    // now.
    EXPECT_TRUE(last.source_mtime);
    if (!cut) {
      EXPECT_EQ(last.bytes, static_cast<double>(kept));
    }
  }
  // A retry ends with the source's bytes, went on from the kept file, and
  // leaves no temporary file.
  void expect_resumed(const std::string& target, const std::string& bytes) {
    // Marks where the retry's own records start. It adds two: one at its start, with the offset it
    // began from, and one at its end. With 2 entries before, entries[2].bytes must equal kept and
    // entries[3] must say done, which makes 4.
    const std::size_t before = host->history_entries().size();
    // A server may still be writing what reached it before a cut.
    kept = size_of(target + std::string(kPartialSuffix));
    queue->retry(job().id);
    ASSERT_TRUE(finished());
    EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
    EXPECT_EQ(job().size, kSize);
    EXPECT_TRUE(read_file(target) == bytes) << "not byte-identical";
    EXPECT_FALSE(sfs::exists(target + std::string(kPartialSuffix)));
    const auto entries = host->history_entries();
    ASSERT_EQ(entries.size(), before + 2);
    EXPECT_EQ(entries[before].bytes, static_cast<double>(kept)) << "began again rather than going on";
    EXPECT_EQ(entries.back().state, "done");
    EXPECT_FALSE(entries.back().partial_path);
  }

  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::unique_ptr<TransferQueue> queue;
  std::uint64_t kept = 0;
  ScratchDir dir_{"transfer-fault"};
  std::vector<std::unique_ptr<orv_sftp::testing::SftpServer>> servers_;
};

class TransferFault : public TransferFaultBase {};

std::unique_ptr<SmallDisk> small_disk() {
  auto disk = SmallDisk::make(24u << 20);
  if (!disk) return nullptr;
  return std::move(*disk);
}

TEST_F(TransferFault, ADownloadOntoAFullLocalDiskKeepsItsPartAndGoesOnOnceThereIsRoom) {
  auto disk = small_disk();
  if (!disk) GTEST_SKIP() << "no small disk here";
  const std::string bytes = pattern(kSize);
  const std::string source = (dir_.path() / "big.bin").string();
  write_file(source, bytes);
  const std::string target = (*disk / "big.bin").string();
  disk->fill(6'000'000);
  host->connect("s1", local_peer());
  make();
  ASSERT_TRUE(queue->enqueue(request("download", source, target)));
  ASSERT_TRUE(finished());
  expect_kept(target, text("be.sftp.transfer.diskFull"));

  disk->free_space();
  expect_resumed(target, bytes);
}

TEST_F(TransferFault, AKeptPartOfASourceThatChangedSinceIsNotGoneOnFrom) {
  auto disk = small_disk();
  if (!disk) GTEST_SKIP() << "no small disk here";
  const std::string source = (dir_.path() / "big.bin").string();
  write_file(source, pattern(kSize));
  const std::string target = (*disk / "big.bin").string();
  disk->fill(6'000'000);
  host->connect("s1", local_peer());
  make();
  ASSERT_TRUE(queue->enqueue(request("download", source, target)));
  ASSERT_TRUE(finished());
  expect_kept(target, text("be.sftp.transfer.diskFull"));

  // Same size, other bytes, another time: the kept part is not of it.
  const std::string changed = pattern(kSize, 99);
  write_file(source, changed);
  // Access and modification time, both set by hand. Rewriting the file alone could leave the times
  // too close to tell apart, and the size has not changed, so the time is the sign of change that
  // remains.
  const std::array<timespec, 2> later{{{1800000000, 0}, {1800000000, 0}}};
  ::utimensat(AT_FDCWD, source.c_str(), later.data(), 0);
  disk->free_space();
  // The index of the retry's first record, whose bytes give the offset it began from. Here that
  // must be 0, the opposite of what expect_resumed asks for.
  const std::size_t before = host->history_entries().size();
  queue->retry(job().id);
  ASSERT_TRUE(finished());
  EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
  EXPECT_TRUE(read_file(target) == changed) << "not the source's bytes";
  EXPECT_EQ(host->history_entries().at(before).bytes, 0) << "went on from a part of another file";
}

TEST_F(TransferFault, AnUploadOntoAFullServerDiskSaysSoAndGoesOnOnceThereIsRoom) {
  auto disk = small_disk();
  if (!disk) GTEST_SKIP() << "no small disk here";
  const std::string bytes = pattern(kSize, 11);
  const std::string source = (dir_.path() / "big.bin").string();
  write_file(source, bytes);
  const std::string target = (*disk / "big.bin").string();
  // The small disk is now the server's side, since the peer serves this machine's files. The
  // message expected below therefore differs from that of a full local disk.
  disk->fill(6'000'000);
  host->connect("s1", local_peer());
  make();
  ASSERT_TRUE(queue->enqueue(request("upload", source, target)));
  ASSERT_TRUE(finished());
  // The server's own word is only "Failure"; its free space says why.
  expect_kept(target, text("be.sftp.transfer.serverFull"));

  disk->free_space();
  expect_resumed(target, bytes);
}

TEST_F(TransferFault, AnUploadWhoseConnectionWentFirstKeepsItsServerForARetryFromTheHistory) {
  const std::string source = (dir_.path() / "small.bin").string();
  write_file(source, pattern(3'000'000, 5));
  auto remote = std::make_shared<testing::MemoryFs>();
  remote->put_dir("/up");
  host->connect("s1", remote, "box", Json{{"id", "srv-1"}});
  // The session ends mid-copy, and the window forgets the connection before
  // the copy has failed.
  remote->set_fault([&](std::string_view op, std::string_view) -> std::optional<fs::FsError> {
    if (op != "write") return std::nullopt;
    // Comes before the error is returned, so by the time the job fails the host no longer knows
    // "s1". The server id must have been taken from the connection earlier to reach the history.
    host->disconnect("s1");
    return fs::FsError{fs::FsError::Kind::Other, "I/O: connection closed"};
  });
  make();
  ASSERT_TRUE(queue->enqueue(request("upload", source, "/up/small.bin")));
  ASSERT_TRUE(finished());
  EXPECT_EQ(job().state, JobState::error);
  const auto entries = host->history_entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().state, "error");
  EXPECT_EQ(entries.back().server_id.value_or(""), "srv-1") << "a retry from the history finds no server";
}

// An upload over a real SSH connection through a relay that cuts it.
class TransferLinkFault : public TransferFaultBase {
 protected:
  static void SetUpTestSuite() {
    sshd_ = new orv_ssh::testing::Sshd();
    key_ = new orv_ssh::testing::KeyPair(orv_ssh::testing::make_key(sshd_->dir(), "id", "ed25519"));
    sshd_->authorize(key_->public_line);
    ASSERT_TRUE(sshd_->start()) << sshd_->log();
  }
  static void TearDownTestSuite() {
    delete sshd_;
    delete key_;
  }
  void TearDown() override {
    // The queue goes first, so that no job is left using a connection when they are closed.
    TransferFaultBase::TearDown();
    for (auto& c : connections_) c->close();
  }

  // A new connection through `relay`, its file system as "s1".
  void connect(std::uint16_t port) {
    using namespace orv_ssh::testing;
    auto account = key_account(current_user(), *key_);
    auto opened = orv_ssh::connect::open_client(options(), server(port, current_user()), &account,
                                                std::make_shared<TestEnv>());
    ASSERT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    connections_.push_back(opened->connection);
    auto stream = opened->connection->open_subsystem("sftp", std::chrono::seconds(30));
    ASSERT_TRUE(stream);
    auto session = orv_ssh::sftp::SftpClient::open(std::move(*stream));
    ASSERT_TRUE(session);
    host->connect("s1", fs::over_session(*session));
  }

  static orv_ssh::testing::Sshd* sshd_;
  static orv_ssh::testing::KeyPair* key_;
  std::vector<std::shared_ptr<orv_ssh::session::SshConnection>> connections_;
};
orv_ssh::testing::Sshd* TransferLinkFault::sshd_ = nullptr;
orv_ssh::testing::KeyPair* TransferLinkFault::key_ = nullptr;

TEST_F(TransferLinkFault, AnUploadCutByTheNetworkLeavesNoShortFileAndGoesOnAfterReconnecting) {
  const std::string bytes = pattern(kSize, 3);
  const std::string source = (dir_.path() / "big.bin").string();
  write_file(source, bytes);
  const std::string target = (dir_.path() / "up" / "big.bin").string();
  sfs::create_directories(dir_.path() / "up");
  test_support::FaultRelay relay(sshd_->port());
  ASSERT_NO_FATAL_FAILURE(connect(relay.port()));
  make();
  relay.cut_after_up(6'000'000);
  ASSERT_TRUE(queue->enqueue(request("upload", source, target)));
  ASSERT_TRUE(finished());
  // The rest of the text is not pinned down, so its start is checked here and the whole is handed
  // to expect_kept as the expected error.
  const std::string said = job().error.value_or("");
  EXPECT_TRUE(said.starts_with("The SFTP connection was lost")) << said;
  expect_kept(target, said, true);

  relay.cut_after_up(0);
  ASSERT_NO_FATAL_FAILURE(connect(relay.port()));
  const std::uint64_t up_before = relay.bytes_up();
  expect_resumed(target, bytes);
  // The limit is the rest of the file plus 2 MiB for protocol overhead. With 5,000,000 bytes kept
  // it is 20,000,000 - 5,000,000 + 2,097,152 = 17,097,152, which sending the whole file again
  // would exceed.
  EXPECT_LT(relay.bytes_up() - up_before, kSize - kept + (2u << 20)) << "sent the kept part again";
}

TEST_F(TransferFault, ADownloadKilledMidwayIsFoundAfterARestartAndGoesOn) {
  const std::string bytes = pattern(kSize, 5);
  const std::string source = (dir_.path() / "big.bin").string();
  write_file(source, bytes);
  const std::string target = (dir_.path() / "down" / "big.bin").string();
  sfs::create_directories(dir_.path() / "down");
  const std::string partial = target + std::string(kPartialSuffix);
  const std::string history_file = (dir_.path() / "transfer-history.json").string();

  test_support::Process child({ORV_SFTP_TRANSFER_CHILD, history_file, source, target, "6000000"});
  ASSERT_TRUE(child.running());
  const auto recorded = [&] {
    auto h = history::TransferHistory::open(history_file);
    const auto entries = h.list();
    return !entries.empty() && entries[0].partial_path == partial;
  };
  // Both are needed before the kill: enough bytes to go on from, and a record that names them. The
  // size is looked at first, so the history is not opened until the part is big enough.
  ASSERT_TRUE(wait_until([&] { return size_of(partial) >= 6'000'000 && recorded(); }));
  // SIGKILL can't be caught, so the child gets no chance to tidy up or to record an error.
  ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return child.exited(); }));

  // The next start: the record is there, with the bytes the file holds.
  EXPECT_FALSE(sfs::exists(target)) << "a short file under the final name";
  auto h = history::TransferHistory::open(history_file);
  // The child's last record can lag behind the file, so the record's bytes are compared with the
  // size on disk only after this call.
  h.check_local_partials();
  const auto entries = h.list();
  ASSERT_EQ(entries.size(), 1u);
  const auto& left = entries[0];
  EXPECT_EQ(left.state, "error");
  EXPECT_EQ(left.error.value_or(""), text("be.sftp.transfer.interrupted"));
  EXPECT_EQ(left.local_path, target);
  kept = size_of(partial);
  EXPECT_GE(kept, 6'000'000u);
  EXPECT_EQ(left.bytes, static_cast<double>(kept));
  ASSERT_TRUE(left.source_mtime);

  // Going on from the record, as a retry from the history asks.
  host->connect("s1", local_peer());
  make();
  Json resumed = request("download", source, target);
  // The size and time of the source as the record has them. This queue has no memory of the
  // child's job, so these are what it can compare the source with before going on from the part.
  resumed["items"][0]["resume"] = Json{{"size", static_cast<std::uint64_t>(left.size)}, {"mtime", *left.source_mtime}};
  ASSERT_TRUE(queue->enqueue(resumed));
  ASSERT_TRUE(finished());
  EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
  EXPECT_TRUE(read_file(target) == bytes) << "not byte-identical";
  EXPECT_FALSE(sfs::exists(partial));
  ASSERT_FALSE(host->history_entries().empty());
  EXPECT_EQ(host->history_entries().front().bytes, static_cast<double>(kept)) << "began again rather than going on";

  // Gone from the disk, the file leaves nothing to go on from.
  h.add(left);
  // The record put back still names a temporary file that the finished transfer has removed, so
  // the check has to clear its path.
  h.check_local_partials();
  EXPECT_FALSE(h.get(left.id)->partial_path);
}

}  // namespace
}  // namespace orv_sftp::transfers
