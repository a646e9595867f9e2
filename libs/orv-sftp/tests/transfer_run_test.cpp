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
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "orv_sftp/transfer_helpers.hpp"
#include "orv_sftp/transfer_queue.hpp"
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

std::string text(const char* key) { return orv_i18n::Msg(key).render(); }

struct stat stat_of(const std::string& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return st;
}

void set_times(const std::string& path, time_t secs, long nsec = 0) {
  const std::array<timespec, 2> times{{{secs, nsec}, {secs, nsec}}};
  ::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
}

Json item(const std::string& source, const std::string& target) { return Json{{"source", source}, {"target", target}}; }

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { scheduler->join_all(); }

  void make(unsigned limit = 3) {
    queue = std::make_unique<TransferQueue>(host, limit, std::chrono::milliseconds(100), scheduler, clock);
  }

  // Enqueues one request and waits until every job has ended.
  void run(const Json& request) {
    auto batch = queue->enqueue(request);
    ASSERT_TRUE(batch) << batch.error();
    ASSERT_TRUE(finished());
  }
  bool finished() {
    return wait_until([&] {
      auto list = queue->list();
      return std::ranges::none_of(list, [](const TransferJob& j) { return is_pending(j.state); });
    });
  }
  TransferJob job(std::size_t i = 0) { return queue->list().at(i); }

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

  std::shared_ptr<fs::RemoteFs> peer() {
    servers_.push_back(std::make_unique<orv_sftp::testing::SftpServer>());
    auto session = servers_.back()->open();
    EXPECT_TRUE(session) << (session ? "" : session.error().display());
    return fs::over_session(*session);
  }
  std::string at(const std::string& rel) const { return (dir_.path() / rel).string(); }
  void file(const std::string& rel, std::string_view bytes, unsigned mode = 0644) {
    write_file(dir_.path() / rel, bytes);
    ::chmod(at(rel).c_str(), mode);
  }
  static Json request(const char* direction, Json items, const char* conflict = "overwrite") {
    Json r{{"sftpId", "s1"}, {"direction", direction}, {"conflict", conflict}, {"items", std::move(items)}};
    if (std::string_view(direction) == "relay") r["sourceSftpId"] = "s2";
    return r;
  }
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
  set_times(at("plain.txt"), 1700000000, 900000000);
  set_times(at("empty"), 0);
  run(request("upload", Json::array({item(at("plain.txt"), at("up/plain.txt")), item(at("tool.sh"), at("up/tool.sh")),
                                     item(at("empty"), at("up/empty"))})));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(job(i).state, JobState::done) << job(i).error.value_or("");
  EXPECT_EQ(read_file(at("up/plain.txt")), "hello");
  EXPECT_EQ(stat_of(at("up/plain.txt")).st_mode & 07777, 0644u);
  EXPECT_EQ(stat_of(at("up/plain.txt")).st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(job(0).size, 5u);
  EXPECT_EQ(job(0).transferred, 5u);
  EXPECT_EQ(stat_of(at("up/tool.sh")).st_mode & 07777, 0755u);
  EXPECT_EQ(job(2).size, 0u);
  EXPECT_EQ(read_file(at("up/empty")), "");
  EXPECT_EQ(stat_of(at("up/empty")).st_mtim.tv_sec, 0);
  EXPECT_TRUE(no_partials());
}

TEST_F(TransferRun, OverwriteGoesThroughAPartialFileAndKeepsTheTargetMode) {
  file("new.txt", "new content");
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
  file("local/b.txt", "old b", 0600);
  // A stale partial that is a link must be replaced, never followed.
  file("victim", "keep me");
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

TEST_F(TransferRun, RelaysTakeExecuteBitsFromTheSourceOrKeepTheTargetMode) {
  host->connect("s2", peer(), "Source");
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
  run(request("upload", Json::array({item(at("f"), at("t/f"))}), "backup"));
  EXPECT_EQ(job(1).state, JobState::error);
  EXPECT_EQ(job(1).error.value_or(""), text("be.sftp.transfer.backupFolderExists"));
  EXPECT_TRUE(sfs::is_directory(dir_.path() / "t/f"));
}

TEST_F(TransferRun, ExclusiveCreateRefusesWhatExists) {
  file("there", "old");
  auto fs = peer();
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
    dst->hold_writes(false);
    RunFixture::TearDown();
  }
  static Json relay(const std::string& conflict = "overwrite") {
    return Json{{"sftpId", "dst"},   {"direction", "relay"}, {"sourceSftpId", "src"},
                {"conflict", conflict}, {"sources", {"/s/a"}}, {"targetDir", "/in"}};
  }
  std::string data(const std::string& path) {
    auto n = dst->node(path);
    return n ? n->data : "(none)";
  }

  std::shared_ptr<MemoryFs> src = std::make_shared<MemoryFs>();
  std::shared_ptr<MemoryFs> dst = std::make_shared<MemoryFs>();
};

TEST_F(TransferRunMemory, PausedCopyHoldsOneChunkAndCancelLeavesTheOldFile) {
  const std::string partial = "/in/a" + std::string(kPartialSuffix);
  src->put_file("/s/a", "0123456789ab", 1000);
  src->set_chunk(4);
  dst->put_file("/in/a", "old");
  dst->hold_writes(true);
  ASSERT_TRUE(queue->enqueue(relay()));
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
    auto guard = queue->shared().lock();
    const Rt* rt = queue->shared().state().rt(id);
    ASSERT_TRUE(rt);
    gate = rt->gate;
    token = rt->stop.get_token();
  }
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
    if (op == "stat" && path == "/in/a") return fs::FsError{fs::FsError::Kind::NotFound, "No such file"};
    return std::nullopt;
  });
  run(relay());
  EXPECT_EQ(job().state, JobState::error);
  EXPECT_EQ(data("/in/a"), "someone else's");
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
  run(relay("newer"));
  EXPECT_EQ(job(0).state, JobState::skipped);
  EXPECT_EQ(job(0).error.value_or(""), text("be.sftp.transfer.skipNotNewer"));

  run(relay("rename"));
  EXPECT_EQ(job(1).state, JobState::done) << job(1).error.value_or("");
  EXPECT_EQ(job(1).remote_path, "/in/a (1)");
  EXPECT_EQ(data("/in/a (1)"), "new");
  EXPECT_EQ(data("/in/a"), "old");
}

}  // namespace
}  // namespace orv_sftp::transfers
