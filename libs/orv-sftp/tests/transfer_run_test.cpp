// The run of transfer jobs through the queue: against OpenSSH's sftp-server
// for bytes, modes, times and partial files, and on in-memory file systems
// for pauses, injected faults and races at the target.
#include "orv_sftp/transfer_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "delay_relay.hpp"
#include "orv_ssh/connect.hpp"
#include "peer_helpers.hpp"
#include "sftp_peer.hpp"
#include "test_support/scratch.hpp"
#include "transfer_fakes.hpp"

namespace orv_sftp::transfers {
namespace {

namespace sfs = std::filesystem;
using orv_core::Json;
using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;
using testing::FakeClock;
using testing::FakeHost;
using testing::ManualScheduler;
using testing::MemoryFs;
using testing::wait_until;

// Renders a message key just as the code under test does, so error checks compare with the
// catalogue's wording and not with text copied into the tests.
std::string text(const char* key) { return orv_i18n::Msg(key).render(); }

// Uses lstat, so a link is reported as itself and not as the file behind it. The struct starts
// zeroed: a path that does not exist yields mode 0 and time 0 and no failure, so checks on times
// should stand next to one on content or job state.
struct stat stat_of(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st;
}

// Sets access and modification time to the same instant. AT_SYMLINK_NOFOLLOW makes it act on a
// link itself, matching the lstat in stat_of.
void set_times(const std::string& path, time_t secs, long nsec = 0) {
  const std::array<timespec, 2> times{{{secs, nsec}, {secs, nsec}}};
  ::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
}

Json item(const std::string& source, const std::string& target) { return Json{{"source", source}, {"target", target}}; }

// Base of the queue tests: one TransferQueue over a fake host, with a clock and scheduler the test
// owns. Derived fixtures connect their file systems to the host in SetUp and then call make(). A
// test enqueues through run(), which blocks until no job is pending, and reads the results with
// job().
class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  // Waits for the scheduler's work before the fixture's members are destroyed, since that work may
  // still use them. Anything that blocks a job has to be released before this, as
  // TransferRunMemory does with its held writes.
  void TearDown() override { scheduler->join_all(); }

  // The limit is the number of jobs that run at once; a test that needs one job to wait behind
  // another passes 1.
  void make(unsigned limit = 3) {
    queue = std::make_unique<TransferQueue>(host, limit, std::chrono::milliseconds(100), scheduler, clock);
  }

  // Enqueues one request and waits until every job has ended.
  void run(const Json& request) {
    // The ASSERTs here leave only run(), not the test that called it. After a refused request the
    // test body goes on, and job() may then throw because the list is shorter than expected.
    auto batch = queue->enqueue(request);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_TRUE(finished());
  }
  // Polls until no job is pending, and gives false if that does not happen before wait_until gives
  // up. An empty list counts as finished, so this says nothing about whether a job was ever made.
  bool finished() {
    return wait_until([&] {
      auto list = queue->list();
      return std::ranges::none_of(list, [](const TransferJob& j) { return is_pending(j.state); });
    });
  }
  // Returns a snapshot, so call it again to see progress. Jobs stay in the list after they end, in
  // the order they were enqueued: the second run() of a test is job(1) unless the list was cleared
  // in between. An index past the end throws.
  TransferJob job(std::size_t i = 0) { return queue->list().at(i); }

  // The scheduler is built from the clock, so the clock must stay declared before it. The queue
  // comes last, which means it is destroyed first, while host, scheduler and clock still exist.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>(clock);
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::unique_ptr<TransferQueue> queue;
};

// sftp-server on the scratch folder; local and remote paths both lie in it.
class TransferRun : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    host->connect("s1", peer());
    make();
  }

  // Starts a new server process on each call and keeps it in servers_, so that it outlives the
  // file system returned here. Two calls give two independent sessions, which is how the relay
  // test gets a source and a target.
  std::shared_ptr<fs::RemoteFs> peer() {
    servers_.push_back(std::make_unique<orv_sftp::testing::SftpServer>());
    auto session = servers_.back()->open();
    EXPECT_TRUE(session) << (session ? "" : session.error().display());
    return fs::over_session(*session);
  }
  std::string at(const std::string& rel) const { return (dir_.path() / rel).string(); }
  void file(const std::string& rel, std::string_view bytes, unsigned mode = 0644) {
    // The mode is set by a separate chmod because a mode given at creation would be cut by the
    // umask, and the tests compare exact bits.
    write_file(dir_.path() / rel, bytes);
    ::chmod(at(rel).c_str(), mode);
  }
  // Builds a request with explicit source and target pairs. A relay also names "s2" as its source,
  // so a relay test has to connect that id before it runs.
  static Json request(const char* direction, Json items, const char* conflict = "overwrite") {
    Json r{{"sftpId", "s1"}, {"direction", direction}, {"conflict", conflict}, {"items", std::move(items)}};
    if (std::string_view(direction) == "relay") r["sourceSftpId"] = "s2";
    return r;
  }
  // Searches the whole scratch folder, which holds both the local and the remote side, so a
  // partial file left at either end is found.
  bool no_partials() const {
    for (const auto& e : sfs::recursive_directory_iterator(dir_.path()))
      if (e.path().string().ends_with(kPartialSuffix)) return false;
    return true;
  }

  ScratchDir dir_;
  std::vector<std::unique_ptr<orv_sftp::testing::SftpServer>> servers_;
};

TEST_F(TransferRun, UploadsGetModesFromExecuteBitsAndWholeSecondTimes) {
  file("plain.txt", "hello", 0444);  // read-only: no execute bit
  file("tool.sh", "#!/bin/sh\n", 0750);
  file("empty", "", 0644);
  // The 0.9 seconds tell cutting off from rounding: the target must show 1700000000, where
  // rounding would give 1700000001.
  set_times(at("plain.txt"), 1700000000, 900000000);
  // Time 0 is a valid time and must be carried over, not taken to mean that the time is unknown.
  set_times(at("empty"), 0);
  run(request("upload", Json::array({item(at("plain.txt"), at("up/plain.txt")), item(at("tool.sh"), at("up/tool.sh")),
                                     item(at("empty"), at("up/empty"))})));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(job(i).state, JobState::done) << job(i).error.value_or("");
  EXPECT_EQ(read_file(at("up/plain.txt")), "hello");
  // A new target gets one of two modes, whatever the source's other bits are: 0444 has no execute
  // bit and becomes 0644, while 0750 has one and becomes 0755.
  EXPECT_EQ(stat_of(at("up/plain.txt")).st_mode & 07777, 0644u);
  EXPECT_EQ(stat_of(at("up/plain.txt")).st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(job(0).size, 5u);
  EXPECT_EQ(job(0).transferred, 5u);
  EXPECT_EQ(stat_of(at("up/tool.sh")).st_mode & 07777, 0755u);
  // An empty file still has to end as done, with a size of 0 and a target that was really created.
  EXPECT_EQ(job(2).size, 0u);
  EXPECT_EQ(read_file(at("up/empty")), "");
  EXPECT_EQ(stat_of(at("up/empty")).st_mtim.tv_sec, 0);
  EXPECT_TRUE(no_partials());
}

TEST_F(TransferRun, OverwriteGoesThroughAPartialFileAndKeepsTheTargetMode) {
  file("new.txt", "new content");
  // The mode 0640 differs from the source's default 0644, so the check below shows that the
  // replaced file's mode wins, while content and time come from the source.
  file("remote/t.txt", "old", 0640);
  set_times(at("new.txt"), 1600000000);
  run(request("upload", Json::array({item(at("new.txt"), at("remote/t.txt"))})));
  EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
  EXPECT_EQ(read_file(at("remote/t.txt")), "new content");
  EXPECT_EQ(stat_of(at("remote/t.txt")).st_mode & 07777, 0640u);
  EXPECT_EQ(stat_of(at("remote/t.txt")).st_mtim.tv_sec, 1600000000);
  EXPECT_TRUE(no_partials());
}

TEST_F(TransferRun, DownloadsWriteNewFilesDirectlyAndKeepReplacedModes) {
  file("r/a.bin", std::string(600000, 'a'));  // several chunks
  file("r/b.txt", "bee");
  set_times(at("r/a.bin"), 1650000000);
  // This target exists, so its download goes through a partial file, while local/a.bin is new. The
  // 0600 must survive the replacement.
  file("local/b.txt", "old b", 0600);
  // A stale partial that is a link must be replaced, never followed.
  file("victim", "keep me");
  // The link sits exactly where the partial file for local/b.txt will be made. If the download
  // opened it as it stands, "bee" would land in victim, which the check on "keep me" would show.
  sfs::create_symlink(at("victim"), dir_.path() / ("local/b.txt" + std::string(kPartialSuffix)));
  run(request("download", Json::array({item(at("r/a.bin"), at("local/a.bin")), item(at("r/b.txt"), at("local/b.txt"))})));
  EXPECT_EQ(job(0).state, JobState::done) << job(0).error.value_or("");
  EXPECT_EQ(job(1).state, JobState::done) << job(1).error.value_or("");
  EXPECT_EQ(read_file(at("local/a.bin")), std::string(600000, 'a'));
  EXPECT_EQ(stat_of(at("local/a.bin")).st_mtim.tv_sec, 1650000000);
  EXPECT_EQ(read_file(at("local/b.txt")), "bee");
  EXPECT_EQ(stat_of(at("local/b.txt")).st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(at("victim")), "keep me");
  EXPECT_TRUE(no_partials());
}

TEST_F(TransferRun, LargeDownloadsJoinRangesReadOverSeveralSessions) {
  // Further sessions, each its own server process on the same folder.
  std::mutex opening;
  // The opener may be called from several threads, so the mutex guards both this count and
  // servers_. The first session is opened here by hand and is not counted.
  int opened = 0;
  auto first = std::make_unique<orv_sftp::testing::SftpServer>();
  auto session = first->open();
  ASSERT_TRUE(session);
  servers_.push_back(std::move(first));
  // Connects "s1" again, this time with an opener for further sessions, so the job uses this file
  // system and not the one from SetUp.
  host->connect("s1", fs::over_session(*session, [&]() {
    std::lock_guard guard(opening);
    ++opened;
    servers_.push_back(std::make_unique<orv_sftp::testing::SftpServer>());
    return servers_.back()->open();
  }));
  // Odd-sized, so the last range is short, and every block says where it is.
  std::string big(kSpreadFrom + 3 * 1024 * 1024 + 12345, '\0');
  // Writes each block's own offset into its eight bytes, so a range that lands at the wrong place
  // changes the content. Bytes after the last whole block stay zero.
  for (std::size_t i = 0; i + 8 <= big.size(); i += 8) std::memcpy(big.data() + i, &i, 8);
  file("r/big.bin", big);
  set_times(at("r/big.bin"), 1650000000);
  file("local/big.bin", "old", 0600);
  run(request("download", Json::array({item(at("r/big.bin"), at("local/big.bin"))})));
  EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
  // The session already open serves as one lane, so a full spread asks for one fewer than
  // kSpreadLanes.
  EXPECT_EQ(opened, static_cast<int>(kSpreadLanes) - 1);
  // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both multi-megabyte strings
  // on a failure.
  EXPECT_TRUE(read_file(at("local/big.bin")) == big);
  EXPECT_EQ(job().transferred, big.size());
  EXPECT_EQ(stat_of(at("local/big.bin")).st_mode & 07777, 0600u);
  EXPECT_EQ(stat_of(at("local/big.bin")).st_mtim.tv_sec, 1650000000);
  EXPECT_TRUE(no_partials());
}

TEST_F(TransferRun, LargeUploadsWriteRangesOverAsManySessionsAsOpen) {
  std::string big(kSpreadFrom + 3 * 1024 * 1024 + 12345, '\0');
  for (std::size_t i = 0; i + 8 <= big.size(); i += 8) std::memcpy(big.data() + i, &i, 8);
  file("local/big.bin", big);
  set_times(at("local/big.bin"), 1650000000);
  // A server that allows every lane, then one that allows two more
  // sessions only; a new target, then one replaced through its partial file.
  struct Case {
    // How many further sessions the server grants before it refuses, not counting the first one.
    int allowed;
    const char* target;
  };
  for (const Case c : {Case{static_cast<int>(kUploadLanes), "r/new.bin"}, Case{static_cast<int>(kUploadLanes), "r/old.bin"},
                       Case{2, "r/two.bin"}}) {
    SCOPED_TRACE(c.target);
    std::mutex opening;
    int opened = 0;
    auto first = std::make_unique<orv_sftp::testing::SftpServer>();
    auto session = first->open();
    ASSERT_TRUE(session);
    servers_.push_back(std::move(first));
    host->connect("s1", fs::over_session(*session, [&]() -> orv_ssh::sftp::Result<orv_ssh::sftp::SftpClient> {
      std::lock_guard guard(opening);
      // From here on each request for a session fails. The upload must not fail with it but go on
      // over the sessions it has: with 2 allowed, that is three including the first.
      if (opened == c.allowed) {
        return std::unexpected(orv_ssh::sftp::ClientError{orv_ssh::sftp::ClientError::Kind::Io, 0, "refused", {}});
      }
      ++opened;
      servers_.push_back(std::make_unique<orv_sftp::testing::SftpServer>());
      return servers_.back()->open();
    }));
    // Only this case has a target to begin with, so it alone replaces a file. Its 0640 is checked
    // after the loop, once all cases have run.
    if (std::string_view(c.target) == "r/old.bin") file(c.target, std::string(kSpreadFrom * 2, 'o'), 0640);
    run(request("upload", Json::array({item(at("local/big.bin"), at(c.target))})));
    EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
    // With kUploadLanes allowed, the upload asks for one fewer because the first session is a lane
    // too, so the limit is never reached. With 2 allowed, the limit decides the count.
    EXPECT_EQ(opened, std::min(c.allowed, static_cast<int>(kUploadLanes) - 1));
    EXPECT_TRUE(read_file(at(c.target)) == big);
    EXPECT_EQ(job().transferred, big.size());
    EXPECT_EQ(stat_of(at(c.target)).st_mtim.tv_sec, 1650000000);
    EXPECT_TRUE(no_partials());
    // Empties the list so that job() without an index means the next case's job.
    queue->clear_finished();
  }
  EXPECT_EQ(stat_of(at("r/old.bin")).st_mode & 07777, 0640u);
}

// Across a long link a large transfer goes as fast as the bytes its sessions
// may have in flight. Through sshd, with the link's delay on the way the
// file's bytes go, the relay holds those bytes: an upload, whose server
// grants each session less than a download session of ours grants it, must
// keep as many on the way as a download does.
class TransferOverLink : public RunFixture {
 protected:
  // One sshd and one key serve the whole suite, since both tests and transfers only need a fresh
  // connection. Each relay connects to the port of this server.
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

  // The most bytes on their way at once while the queue carries `source`
  // to `target` in `direction` over one connection through the relay.
  std::size_t peak_in_flight(const char* direction, const std::string& source, const std::string& target) {
    using namespace orv_ssh::testing;
    // Long enough that a busy machine still fills every window.
    constexpr std::chrono::milliseconds kDelay(300);
    // The delay is put only on the direction in which the file's bytes travel: towards the server
    // for an upload, away from it for a download. The other direction passes at once, so the peak
    // measured on the delayed side is the data in flight.
    const bool up = std::string_view(direction) == "upload";
    orv_sftp::testing::DelayRelay relay(sshd_->port(), up ? kDelay : std::chrono::milliseconds(0),
                                        up ? std::chrono::milliseconds(0) : kDelay);
    auto account = key_account(current_user(), *key_);
    auto opened = orv_ssh::connect::open_client(options(), server(relay.port(), current_user()), &account,
                                                std::make_shared<TestEnv>());
    // EXPECT with an early return, because ASSERT cannot be used in a function that returns a
    // value. The 0 returned then makes the caller's comparison fail as well.
    EXPECT_TRUE(opened) << (opened ? "" : std::string(opened.error().message()));
    if (!opened) return 0;
    auto connection = opened->connection;
    auto stream = connection->open_subsystem("sftp", std::chrono::seconds(30));
    EXPECT_TRUE(stream);
    if (!stream) return 0;
    auto session = orv_ssh::sftp::SftpClient::open(std::move(*stream));
    EXPECT_TRUE(session);
    if (!session) return 0;
    // Further sessions are opened on the same SSH connection, so all lanes pass through the one
    // relay and its peak covers them together.
    host->connect("s1", fs::over_session(*session, fs::sessions_of(connection, std::chrono::seconds(30))));
    make();
    const Json request{{"sftpId", "s1"}, {"direction", direction}, {"conflict", "overwrite"},
                       {"items", Json::array({item(source, target)})}};
    run(request);
    EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
    // The queue goes first, then the host's entry, then the connection, so nothing is still using
    // the sessions when the connection closes.
    queue.reset();
    host->disconnect("s1");
    connection->close();
    return up ? relay.peak_up() : relay.peak_down();
  }

  static orv_ssh::testing::Sshd* sshd_;
  static orv_ssh::testing::KeyPair* key_;
  ScratchDir dir_{"transfer-link"};
};
orv_ssh::testing::Sshd* TransferOverLink::sshd_ = nullptr;
orv_ssh::testing::KeyPair* TransferOverLink::key_ = nullptr;

TEST_F(TransferOverLink, LargeUploadsKeepAsManyBytesInFlightAsDownloads) {
  const std::string source = (dir_.path() / "big.bin").string();
  // Larger than kSpreadFrom, so that the transfer is split over several sessions, and uniform in
  // content, as only the amount in flight matters here.
  write_file(source, std::string(kSpreadFrom + 8 * 1024 * 1024, 'v'));
  const std::size_t down = peak_in_flight("download", source, (dir_.path() / "down.bin").string());
  const std::size_t up = peak_in_flight("upload", source, (dir_.path() / "up.bin").string());
  EXPECT_EQ(sfs::file_size(dir_.path() / "up.bin"), sfs::file_size(source));
  // 8u << 20 is 8 MiB. This floor keeps the next comparison meaningful: without it, two equally
  // slow transfers would pass.
  EXPECT_GE(down, 8u << 20) << "a download's sessions held to less than their windows";
  // The upload must reach at least three quarters of the download's peak. With 8 MiB down, 6 MiB
  // up is just enough. Multiplying both sides avoids fractions.
  EXPECT_GE(up * 4, down * 3) << "up " << up << " bytes in flight, down " << down;
}

TEST_F(TransferRun, ReadsExpectingASizeGetTheWholeFileWhateverItHolds) {
  // The expected size is only a hint for how much to ask for. Too small (10 for 700000 bytes),
  // exact, or too large (1000000 for 5 bytes), the reader must give the whole file and then an
  // empty chunk.
  auto fs = peer();
  std::string content(700000, '\0');
  // The pattern repeats only after 251 bytes, a prime, so pieces that are lost, doubled or swapped
  // at the usual power-of-two sizes change the content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  file("grown", content);
  file("short", "hello");
  file("none", "");
  struct Case {
    const char* name;
    std::uint64_t expected;
    std::string holds;
  };
  for (const auto& c : std::vector<Case>{{"grown", 10, content},
                                         {"grown", content.size(), content},
                                         {"short", 1000000, "hello"},
                                         {"short", 5, "hello"},
                                         {"none", 0, ""},
                                         {"none", 7, ""}}) {
    auto reader = fs->open_read_expecting(at(c.name), c.expected);
    ASSERT_TRUE(reader);
    std::string got;
    for (;;) {
      auto chunk = (*reader)->read();
      ASSERT_TRUE(chunk) << chunk.error().message;
      // An empty chunk is the end of the file, not a pause, so a reader must not return one while
      // data remains.
      if (chunk->empty()) break;
      got += *chunk;
    }
    EXPECT_TRUE(got == c.holds) << c.name << " expecting " << c.expected;
  }
}

TEST_F(TransferRun, RelaysTakeExecuteBitsFromTheSourceOrKeepTheTargetMode) {
  // The source is a second server process, though on the same scratch folder, so the relay runs
  // between two separate sessions.
  host->connect("s2", peer(), "Source");
  // The two files take different paths: run.sh has no target yet, so its owner-only execute bit
  // gives 0755, while dst/data exists and keeps 0640 in spite of the source's 0600.
  file("src/run.sh", "x", 0700);
  file("src/data", "yy", 0600);
  file("dst/data", "old", 0640);
  run(request("relay", Json::array({item(at("src/run.sh"), at("dst/run.sh")), item(at("src/data"), at("dst/data"))})));
  EXPECT_EQ(job(0).state, JobState::done) << job(0).error.value_or("");
  EXPECT_EQ(job(1).state, JobState::done) << job(1).error.value_or("");
  EXPECT_EQ(stat_of(at("dst/run.sh")).st_mode & 07777, 0755u);
  EXPECT_EQ(read_file(at("dst/data")), "yy");
  EXPECT_EQ(stat_of(at("dst/data")).st_mode & 07777, 0640u);
}

TEST_F(TransferRun, FolderTargetsFailOverwriteAndBackup) {
  file("f", "x");
  sfs::create_directories(dir_.path() / "t/f");
  run(request("upload", Json::array({item(at("f"), at("t/f"))})));
  EXPECT_EQ(job(0).state, JobState::error);
  EXPECT_EQ(job(0).error.value_or(""), text("be.sftp.transfer.folderExists"));
  // Same file and folder, but with "backup": moving a folder aside is refused too, and with a
  // message of its own. The first job is still listed, so this one is job(1).
  run(request("upload", Json::array({item(at("f"), at("t/f"))}), "backup"));
  EXPECT_EQ(job(1).state, JobState::error);
  EXPECT_EQ(job(1).error.value_or(""), text("be.sftp.transfer.backupFolderExists"));
  EXPECT_TRUE(sfs::is_directory(dir_.path() / "t/f"));
}

TEST_F(TransferRun, ExclusiveCreateRefusesWhatExists) {
  file("there", "old");
  auto fs = peer();
  // Refusing an existing name is what protects a file that turns up between the look at the target
  // and its creation; the content must be untouched afterwards.
  EXPECT_FALSE(fs->create_new(at("there"), 0644));
  EXPECT_EQ(read_file(at("there")), "old");
  auto made = fs->create_new(at("fresh"), 0600);
  ASSERT_TRUE(made);
  ASSERT_TRUE((*made)->write("abc"));
  ASSERT_TRUE((*made)->close());
  EXPECT_EQ(read_file(at("fresh")), "abc");
  EXPECT_EQ(stat_of(at("fresh")).st_mode & 07777, 0600u);
}

// In-memory file systems: a relay from `src` to `dst`.
class TransferRunMemory : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    host->connect("dst", dst, "Target");
    host->connect("src", src, "Source");
    src->put_dir("/s");
    dst->put_dir("/in");
    make();
  }
  void TearDown() override {
    // A writer still held, say after a failed ASSERT, would keep its job from ending and the join
    // in the base TearDown from returning.
    dst->hold_writes(false);
    RunFixture::TearDown();
  }
  // Uses the other form of request, a list of sources with a target folder: "/s/a" into "/in"
  // gives the target "/in/a".
  static Json relay(const std::string& conflict = "overwrite") {
    return Json{{"sftpId", "dst"},   {"direction", "relay"}, {"sourceSftpId", "src"},
                {"conflict", conflict}, {"sources", {"/s/a"}}, {"targetDir", "/in"}};
  }
  std::string data(const std::string& path) {
    auto n = dst->node(path);
    // The marker tells a file that is missing from one that exists but is empty.
    return n ? n->data : "(none)";
  }

  std::shared_ptr<MemoryFs> src = std::make_shared<MemoryFs>();
  std::shared_ptr<MemoryFs> dst = std::make_shared<MemoryFs>();
};

TEST_F(TransferRunMemory, PausedCopyHoldsOneChunkAndCancelLeavesTheOldFile) {
  const std::string partial = "/in/a" + std::string(kPartialSuffix);
  src->put_file("/s/a", "0123456789ab", 1000);
  // Chunks of 4 bytes cut the 12-byte file into three, so the copy can be caught after exactly
  // one.
  src->set_chunk(4);
  dst->put_file("/in/a", "old");
  dst->hold_writes(true);
  ASSERT_TRUE(queue->enqueue(relay()));
  // The first chunk has been read and its write is now blocked. Pausing at this point makes the
  // outcome certain: that write finishes when released, and the gate stops the second.
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  const std::string id = job().id;
  queue->pause(id);
  dst->hold_writes(false);
  ASSERT_TRUE(wait_until([&] { return job().transferred == 4; }));
  // The next chunk is read and then waits at the gate: nothing more is written.
  EXPECT_FALSE(wait_until([&] { return job().transferred > 4; }, std::chrono::milliseconds(200)));
  EXPECT_EQ(data(partial), "0123");
  EXPECT_TRUE(job().paused);

  // The cancel reaches the copy while its gate is still closed, so it never
  // wakes to write on.
  std::shared_ptr<PauseGate> gate;
  std::stop_token token;
  {
    // The lock is held only while the job's state is read. The gate pointer and the stop token are
    // copies, so both can be used after it is released.
    auto guard = queue->shared().lock();
    const Rt* rt = queue->shared().state().rt(id);
    ASSERT_TRUE(rt);
    gate = rt->gate;
    token = rt->stop.get_token();
  }
  // -1 means the callback never ran, 0 that the gate was already open, 1 that it was closed. The
  // callback runs within the stop request itself, so it sees the gate as it is at that moment and
  // not later.
  std::atomic<int> closed_at_stop{-1};
  std::stop_callback seen(token, [&] { closed_at_stop = gate->paused() ? 1 : 0; });
  queue->cancel(id);
  EXPECT_EQ(closed_at_stop, 1);
  ASSERT_TRUE(finished());
  EXPECT_EQ(job().state, JobState::cancelled);
  EXPECT_FALSE(dst->node(partial));
  EXPECT_EQ(data("/in/a"), "old");
}

TEST_F(TransferRunMemory, ResumedCopyCompletes) {
  src->put_file("/s/a", "0123456789ab", 1000);
  src->set_chunk(4);
  dst->hold_writes(true);
  ASSERT_TRUE(queue->enqueue(relay()));
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  queue->pause(job().id);
  dst->hold_writes(false);
  // Waits for the paused state to settle at one written chunk, so that resume() really continues a
  // stopped copy.
  ASSERT_TRUE(wait_until([&] { return job().transferred == 4; }));
  queue->resume(job().id);
  ASSERT_TRUE(finished());
  EXPECT_EQ(job().state, JobState::done);
  EXPECT_EQ(data("/in/a"), "0123456789ab");
  EXPECT_EQ(dst->node("/in/a")->mtime, 1000u);
  EXPECT_EQ(job().size, 12u);
}

TEST_F(TransferRunMemory, FailedCloseResetsTheCountAndRemovesTheFile) {
  src->put_file("/s/a", "payload");
  dst->set_fault([](std::string_view op, std::string_view) -> std::optional<fs::FsError> {
    // All bytes were accepted and only the close fails, as servers may report a full quota this
    // late. The copy must not count as done: the count returns to 0 and the target is removed.
    if (op == "close") return fs::FsError{fs::FsError::Kind::NoSpace, "quota"};
    return std::nullopt;
  });
  run(relay());
  EXPECT_EQ(job().state, JobState::error);
  EXPECT_EQ(job().error.value_or(""), text("be.sftp.transfer.diskFull"));
  EXPECT_EQ(job().transferred, 0u);
  EXPECT_FALSE(dst->node("/in/a"));
}

TEST_F(TransferRunMemory, AFileThatAppearsAtAFreeTargetIsNeitherOverwrittenNorRemoved) {
  src->put_file("/s/a", "mine");
  dst->put_file("/in/a", "someone else's");
  // The run's look at the target misses the file, as if it arrived just after.
  dst->set_fault([](std::string_view op, std::string_view path) -> std::optional<fs::FsError> {
    // Only the look at this one path is faked; the file is there for other operations. Creation
    // must therefore fail on the existing name, and the clean-up must not delete a file the job
    // did not make.
    if (op == "stat" && path == "/in/a") return fs::FsError{fs::FsError::Kind::NotFound, "No such file"};
    return std::nullopt;
  });
  run(relay());
  EXPECT_EQ(job().state, JobState::error);
  EXPECT_EQ(data("/in/a"), "someone else's");
}

TEST_F(TransferRunMemory, AnUploadTakesItsNameOnlyOnceWhole) {
  ScratchDir local;
  write_file(local.path() / "a", "mine");
  const Json upload{{"sftpId", "dst"}, {"direction", "upload"}, {"conflict", "overwrite"},
                    {"sources", {(local.path() / "a").string()}}, {"targetDir", "/in"}};
  // The final name is not made, written or truncated until the copy is whole.
  bool seen_early = false;
  dst->set_fault([&](std::string_view op, std::string_view path) -> std::optional<fs::FsError> {
    // The hook only watches: it returns no fault, so the upload runs undisturbed while any early
    // use of the final name is noted.
    if (path == "/in/a" && (op == "write" || op == "create_write" || op == "create_new")) seen_early = true;
    return std::nullopt;
  });
  run(upload);
  EXPECT_EQ(job().state, JobState::done) << job().error.value_or("");
  EXPECT_FALSE(seen_early);
  EXPECT_EQ(data("/in/a"), "mine");
  EXPECT_EQ(dst->node("/in/a")->mode, 0644u);
  EXPECT_FALSE(dst->node("/in/a.varnhelm-part"));

  // Cancelled while its partial file was being made: nothing is left.
  dst->unlink("/in/a");
  dst->set_fault([&](std::string_view op, std::string_view path) -> std::optional<fs::FsError> {
    if (op == "create_write" && path == "/in/a.varnhelm-part") {
      // The cancel comes from inside the file system call, so it falls exactly while the partial
      // file is being created. The job must still remove that file, although it had not yet got it
      // back as open.
      for (const auto& j : queue->list())
        if (j.state == JobState::running) queue->cancel(j.id);
    }
    return std::nullopt;
  });
  run(upload);
  EXPECT_EQ(job(1).state, JobState::cancelled);
  EXPECT_FALSE(dst->node("/in/a"));
  EXPECT_FALSE(dst->node("/in/a.varnhelm-part"));
}

TEST_F(TransferRunMemory, AServerThatRefusesRenamesIsToldBeforeAnyByteGoes) {
  // Without a rename that replaces its target, the job has to find out whether renaming works at
  // all before it sends data, or a large copy could be sent in vain.
  dst->set_renames_over(false);  // no posix-rename: renames are asked first
  src->put_file("/s/a", "new bytes", 1000);
  struct Case {
    bool refused;
    std::optional<std::string> existing;
  };
  std::size_t at = 0;
  for (const auto& c : std::vector<Case>{{false, std::nullopt}, {false, "old"}, {true, "old"}, {true, std::nullopt}}) {
    SCOPED_TRACE(::testing::Message() << "refused " << c.refused << " existing " << c.existing.value_or("(none)"));
    dst->set_fault(nullptr);
    // Clears what the case before left behind. The fault is reset first, so the cases do not
    // depend on each other's order.
    if (dst->node("/in/a")) dst->unlink("/in/a");
    if (c.existing) dst->put_file("/in/a", *c.existing);
    if (c.refused) {
      dst->set_fault([](std::string_view op, std::string_view) -> std::optional<fs::FsError> {
        if (op == "rename") return fs::FsError{fs::FsError::Kind::PermissionDenied, "Permission denied"};
        return std::nullopt;
      });
    }
    run(relay());
    const TransferJob ended = job(at++);
    if (c.refused) {
      EXPECT_EQ(ended.state, JobState::error);
      EXPECT_EQ(ended.error.value_or(""), text("be.sftp.transfer.cannotRename"));
      // Zero bytes show that the refusal was found by a test beforehand and not by the final
      // rename. An old target must also be as it was.
      EXPECT_EQ(ended.transferred, 0u);
      EXPECT_EQ(data("/in/a"), c.existing.value_or("(none)"));
    } else {
      EXPECT_EQ(ended.state, JobState::done) << ended.error.value_or("");
      EXPECT_EQ(data("/in/a"), "new bytes");
    }
    for (const auto& path : dst->paths()) EXPECT_FALSE(path.find(".varnhelm-part") != std::string::npos) << path;
  }
}

TEST_F(TransferRunMemory, AFailedCopyKeepsItsPartUntilTheJobIsRemoved) {
  const std::string partial = "/in/a" + std::string(kPartialSuffix);
  src->put_file("/s/a", "0123456789ab", 1000);
  src->set_chunk(4);
  int reads = 0;
  src->set_fault([&](std::string_view op, std::string_view) -> std::optional<fs::FsError> {
    // The first read gives "0123" and the second fails, so the part holds exactly one chunk.
    if (op == "read" && ++reads == 2) return fs::FsError{fs::FsError::Kind::Other, "read broke"};
    return std::nullopt;
  });
  run(relay());
  EXPECT_EQ(job().state, JobState::error);
  EXPECT_EQ(job().error.value_or(""), "read broke");
  // The part is kept and its path recorded in the job and in the history, unlike after a cancel,
  // which removes it at once. Removing the job from the list then deletes the part too.
  EXPECT_EQ(job().partial_path.value_or(""), partial);
  EXPECT_EQ(data(partial), "0123");
  EXPECT_FALSE(dst->node("/in/a"));
  EXPECT_EQ(host->history_entries().back().partial_path.value_or(""), partial);

  queue->remove_finished({job().id});
  EXPECT_TRUE(queue->list().empty());
  EXPECT_FALSE(dst->node(partial));
}

TEST_F(TransferRunMemory, SourceProblemsAtTheStart) {
  src->put_file("/s/a", "x");
  src->set_fault([](std::string_view op, std::string_view) -> std::optional<fs::FsError> {
    if (op == "open_read") return fs::FsError{fs::FsError::Kind::NotFound, "No such file"};
    return std::nullopt;
  });
  run(relay());
  EXPECT_EQ(job(0).state, JobState::error);
  EXPECT_EQ(job(0).error.value_or(""), text("be.sftp.transfer.fileNotFound"));
  EXPECT_FALSE(dst->node("/in/a"));

}

TEST_F(TransferRunMemory, ARelayWhoseSourceWentAwayBeforeItStarted) {
  // Destroys the queue from SetUp before a new one is built; assigning directly would have both
  // alive for a moment on the same host and scheduler.
  queue = nullptr;
  make(1);
  src->put_file("/s/a", "x");
  src->put_file("/s/b", "y");
  dst->hold_writes(true);
  Json first = relay();
  first["sources"] = {"/s/b"};
  ASSERT_TRUE(queue->enqueue(first).has_value());
  ASSERT_TRUE(wait_until([&] { return dst->held_writers() == 1; }));
  ASSERT_TRUE(queue->enqueue(relay()).has_value());  // queued behind the held one
  // The first job already has its source open and ends well. The second looks up its source only
  // when it starts, finds it gone and must fail without creating a target.
  host->disconnect("src");
  dst->hold_writes(false);
  ASSERT_TRUE(finished());
  EXPECT_EQ(job(0).state, JobState::done);
  EXPECT_EQ(job(1).state, JobState::error);
  EXPECT_EQ(job(1).error.value_or(""), source_not_connected());
  EXPECT_FALSE(dst->node("/in/a"));
}

TEST_F(TransferRunMemory, DecisionsSkipWithReasonsAndRenameToAFreeName) {
  src->put_file("/s/a", "new", 1000);
  dst->put_file("/in/a", "old", 2000);
  // The source's time 1000 is older than the target's 2000, so "newer" skips it. The reason for a
  // skip is stored in the same field as an error.
  run(relay("newer"));
  EXPECT_EQ(job(0).state, JobState::skipped);
  EXPECT_EQ(job(0).error.value_or(""), text("be.sftp.transfer.skipNotNewer"));

  run(relay("rename"));
  EXPECT_EQ(job(1).state, JobState::done) << job(1).error.value_or("");
  // The job's own path changes to the free name, so the list shows where the file really went, and
  // the old file stays.
  EXPECT_EQ(job(1).remote_path, "/in/a (1)");
  EXPECT_EQ(data("/in/a (1)"), "new");
  EXPECT_EQ(data("/in/a"), "old");
}


// Readers that give their chunks in turn, then the end or a failure.
class ScriptReader final : public fs::Reader {
 public:
  ScriptReader(std::vector<std::string> chunks, std::optional<fs::FsError> failure = std::nullopt)
      : chunks_(std::move(chunks)), failure_(std::move(failure)) {}
  fs::FsResult<std::string> read() override {
    ++reads;
    // Order matters: the chunks come first, then the failure if there is one, otherwise an empty
    // string for the end of the file. Further calls repeat that last answer.
    if (next_ < chunks_.size()) return chunks_[next_++];
    if (failure_) return std::unexpected(*failure_);
    return std::string();
  }
  fs::FsResult<void> close() override { return {}; }
  // Atomic because a test polls it while a copying thread reads.
  std::atomic<int> reads{0};

 private:
  std::vector<std::string> chunks_;
  std::optional<fs::FsError> failure_;
  std::size_t next_ = 0;
};

TEST(TransferSpread, RangesCoverTheFileInWholeMebibytes) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  struct Case {
    std::uint64_t size;
    std::vector<std::uint64_t> starts;
  };
  // 64 MiB over four lanes gives 16 MiB each. One byte more moves no start and falls to the last
  // range. 3 MiB has only three whole mebibytes and so gets three ranges, and an empty file still
  // gets one.
  for (const auto& c : std::vector<Case>{{64 * MiB, {0, 16 * MiB, 32 * MiB, 48 * MiB}},
                                         {64 * MiB + 1, {0, 16 * MiB, 32 * MiB, 48 * MiB}},
                                         {3 * MiB, {0, MiB, 2 * MiB}},
                                         {0, {0}}}) {
    const auto ranges = spread_ranges(c.size, 4);
    ASSERT_EQ(ranges.size(), c.starts.size()) << c.size;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].from, c.starts[i]);
      // The last range is open-ended, so bytes added to the file after planning are still read.
      EXPECT_EQ(ranges[i].to, i + 1 < ranges.size() ? c.starts[i + 1] : UINT64_MAX);
    }
  }
}

class TransferSpreadCopy : public RunFixture {
 protected:
  struct Outcome {
    CopyResult copy;
    bool uneven = false;
    std::string written;
  };
  // Runs copy_ranges directly, without a job, on a fresh file. The readers are moved out of
  // `script`, so its pointers are null afterwards, and the readers are destroyed when this
  // returns.
  Outcome copy(std::vector<std::unique_ptr<ScriptReader>>& script, std::stop_token stop = {}) {
    make();
    std::vector<std::unique_ptr<fs::Reader>> readers;
    for (auto& r : script) readers.push_back(std::move(r));
    // Two ranges of four bytes and an open one from 8, so the expected strings can be read off by
    // position.
    const std::vector<fs::RemoteFs::Range> ranges{{0, 4}, {4, 8}, {8, UINT64_MAX}};
    const std::string path = (dir_.path() / "out").string();
    // The file is opened with O_EXCL below, which would fail on the output of an earlier copy in
    // the same test.
    sfs::remove(path);
    orv_core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    Outcome out;
    out.copy = copy_ranges(queue->shared(), "no-job", readers, ranges, std::move(fd), stop, gate, out.uneven);
    out.written = read_file(path);
    return out;
  }
  static std::vector<std::unique_ptr<ScriptReader>> script(std::vector<std::vector<std::string>> lanes) {
    std::vector<std::unique_ptr<ScriptReader>> out;
    for (auto& l : lanes) out.push_back(std::make_unique<ScriptReader>(std::move(l)));
    return out;
  }

  ScratchDir dir_;
  PauseGate gate;
};

TEST_F(TransferSpreadCopy, RangesLandAtTheirOffsetsAndAChangedFileShows) {
  struct Case {
    std::vector<std::vector<std::string>> lanes;
    std::string written;
    bool uneven;
  };
  // A short range is fine as long as nothing follows it: "ab" alone is just a two-byte file. With
  // "ab" and then "efgh" at offset 4, bytes 2 and 3 are missing, so the copy is marked uneven
  // although its kind is still done.
  for (const auto& c : std::vector<Case>{
           {{{"ab", "cd"}, {"efgh"}, {"ij", "kl"}}, "abcdefghijkl", false},
           {{{"ab"}, {}, {}}, "ab", false},  // shorter than planned
           {{{"abcd"}, {"ef"}, {}}, "abcdef", false},
           {{{"ab"}, {"efgh"}, {}}, "", true},  // a hole: the file changed
           {{{"abcd"}, {}, {"ij"}}, "", true},
       }) {
    auto lanes = script(c.lanes);
    const Outcome out = copy(lanes);
    EXPECT_EQ(out.copy.kind, CopyResult::Kind::done) << c.written;
    EXPECT_EQ(out.uneven, c.uneven) << c.written;
    if (!c.uneven) {
      EXPECT_EQ(out.written, c.written);
    }
  }
}

TEST_F(TransferSpreadCopy, AFailingRangeFailsTheCopyAndACancelStopsIt) {
  const fs::FsError boom{fs::FsError::Kind::Other, "boom"};
  std::vector<std::unique_ptr<ScriptReader>> lanes;
  lanes.push_back(std::make_unique<ScriptReader>(std::vector<std::string>{"abcd"}));
  // Gives two good bytes before it fails, so the error arrives in the middle of a range while the
  // other ranges end normally.
  lanes.push_back(std::make_unique<ScriptReader>(std::vector<std::string>{"ef"}, boom));
  lanes.push_back(std::make_unique<ScriptReader>(std::vector<std::string>{}));
  const Outcome failed = copy(lanes);
  EXPECT_EQ(failed.copy.kind, CopyResult::Kind::failed);
  EXPECT_EQ(failed.copy.error, describe_fs(boom));

  std::stop_source stop;
  // The stop is requested before the copy starts, so not a single byte may reach the file.
  stop.request_stop();
  auto more = script({{"abcd"}, {"efgh"}, {"ij"}});
  const Outcome cancelled = copy(more, stop.get_token());
  EXPECT_EQ(cancelled.copy.kind, CopyResult::Kind::cancelled);
  EXPECT_EQ(cancelled.written, "");
}

TEST_F(TransferSpreadCopy, APausedCopyWritesNothingUntilResumed) {
  auto lanes = script({{"abcd"}, {"efgh"}, {"ij"}});
  std::vector<ScriptReader*> seen;
  // Raw pointers taken before copy() moves the readers away. They stay valid only until copy()
  // returns, which the closed gate prevents while they are polled.
  for (auto& l : lanes) seen.push_back(l.get());
  gate.set(true);
  Outcome out;
  std::jthread running([&] { out = copy(lanes); });
  // Every range has read its chunk and waits at the gate with it.
  ASSERT_TRUE(wait_until([&] { return std::ranges::all_of(seen, [](ScriptReader* r) { return r->reads >= 1; }); }));
  // The file exists by now, because copy() creates it before any range is read. Size 0 shows that
  // the chunks are held in memory.
  EXPECT_EQ(sfs::file_size(dir_.path() / "out"), 0u);
  gate.set(false);
  // `out` is written by the other thread, so it may be read only after the join.
  running.join();
  EXPECT_EQ(out.copy.kind, CopyResult::Kind::done);
  EXPECT_EQ(out.written, "abcdefghij");
}

}  // namespace
}  // namespace orv_sftp::transfers
