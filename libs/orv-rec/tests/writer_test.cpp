/*
 * Checks the session recorder from start to finished file, along with the audit entries and error
 * callbacks it produces. Rig sets up a manager with a hand-set clock, a fake audit log and, if
 * wanted, a write function that fails or blocks. Files are written apart from the calls that add
 * events, so tests flush before they look at results. The failure tests share one rule: a
 * recording that cannot write reports it once, drops what follows and still logs its stop.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes.hpp"
#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/recorder.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_rec::recorder;
using orv_core::Json;
using rec_test::FakeAudit;
using test_support::ScratchDir;

constexpr auto kLong = std::chrono::seconds(60);

struct Rig {
  ScratchDir scratch;
  std::filesystem::path folder = scratch / "rec" / "sessions";
  std::atomic<std::int64_t> now{1794411012000};
  std::shared_ptr<FakeAudit> audit = std::make_shared<FakeAudit>();
  std::mutex err_mu;
  std::vector<std::pair<std::filesystem::path, std::string>> errors;
  std::vector<bool> cuts;
  // Declared last so that it is destroyed first: its callbacks use the folder, clock and error
  // lists above.
  std::unique_ptr<RecordingManager> mgr;

  explicit Rig(std::uint64_t max_bytes = 268435456, WriteFn write = {}) {
    orv_i18n::set_language("en");
    RecorderOptions o;
    o.default_dir = [this] { return folder; };
    o.audit = audit;
    o.clock = [this] { return now.load(); };
    o.max_bytes = max_bytes;
    o.on_write_error = [this](const auto& dir, const auto& e, bool cut) {
      // The callback may run on the writer's thread, hence the lock. Tests read these lists after
      // a flush.
      std::lock_guard lock(err_mu);
      errors.emplace_back(dir, e.display());
      cuts.push_back(cut);
    };
    o.write = std::move(write);
    mgr = std::make_unique<RecordingManager>(std::move(o));
    RecSettings s;
    s.default_on = true;
    mgr->configure(s);
  }
  std::shared_ptr<SessionRecording> start(std::string_view id = "c1", Json server = Json()) {
    if (server.is_null()) server = Json{{"id", "s1"}, {"name", "web"}, {"host", "h"}, {"port", 22}};
    return mgr->start(id, server, std::nullopt, 80, 24);
  }
  // The file is complete once close and flush are both done; the manager's flush covers the writer
  // of this recording.
  std::string finish(const std::shared_ptr<SessionRecording>& rec) {
    rec->close("done");
    EXPECT_TRUE(mgr->flush(kLong));
    return test_support::read_file(folder / rec->file());
  }
  // Returns the lines after the header. The text must end in a newline, because each step
  // continues just past the one it finds.
  std::vector<std::string> events(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = text.find('\n') + 1;
    while (start < text.size()) {
      const auto nl = text.find('\n', start);
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }
};

TEST(RecWriter, RecordsEventsAndCompletesTheFileAtClose) {
  Rig rig;
  auto rec = rig.start();
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(rig.mgr->is_recording("c1"));
  rig.now += 3000;
  rec->output("ls");
  rec->output("");
  rec->input("typed");  // input recording is off
  rec->resize(80, 24);  // unchanged size
  rig.now += 250;
  rec->resize(120, 40);
  rec->resize(120, 40);
  rig.now += 1;
  rec->output("\x1b[1m\t\xED\x95\x9C");
  rig.now += 1000;
  const auto text = rig.finish(rec);
  // Times are seconds since the start: 3000 ms gives 3, another 250 gives 3.25, and one more gives
  // 3.251. The empty output, the input and the repeated sizes leave no line.
  EXPECT_EQ(rig.events(text), (std::vector<std::string>{
                                  "[3,\"o\",\"ls\"]",
                                  "[3.25,\"r\",\"120x40\"]",
                                  "[3.251,\"o\",\"\\u001b[1m\\t\xED\x95\x9C\"]",
                              }));
  EXPECT_TRUE(text.starts_with("{\"version\":2,\"width\":80,\"height\":24,\"timestamp\":1794411012,"));
  EXPECT_EQ(test_support::file_mode(rig.folder / rec->file()), 0600u);
  EXPECT_EQ(test_support::file_mode(rig.folder), 0700u);
  EXPECT_EQ(test_support::file_mode(rig.scratch / "rec"), 0700u);
  EXPECT_FALSE(rig.mgr->is_recording("c1"));
  EXPECT_TRUE(rig.mgr->active_files().empty());

  const auto stops = rig.audit->named("session.record.stop");
  ASSERT_EQ(stops.size(), 1u);
  // The duration runs to the close, not to the last event: 3000 + 250 + 1 + 1000 = 4251. The byte
  // count matches the file.
  EXPECT_EQ(stops[0].fields.detail->dump(),
            R"({"file":")" + rec->file() +
                R"(","bytes":)" + std::to_string(text.size()) + R"(,"durationMs":4251,"reason":"done"})");
  EXPECT_EQ(*stops[0].fields.conn_id, "c1");
  rec->close("twice");
  EXPECT_EQ(rig.audit->named("session.record.stop").size(), 1u);
  // The file's last-write time is the close, not the last event.
  struct stat st {};
  ASSERT_EQ(::stat((rig.folder / rec->file()).c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, ::time(nullptr) - 60);
}

TEST(RecWriter, InputIsRedactedWhenRecorded) {
  Rig rig;
  RecSettings s = rig.mgr->settings();
  s.include_input = true;
  rig.mgr->configure(s);
  auto rec = rig.start();
  rec->output("[sudo] password for admin: ");
  // Eight single keys give two events: the marker for "h", nothing for the other letters, and the
  // return by itself. With the prompt, the new shell prompt and "ls" that makes five.
  for (char c : std::string("hunter2\r")) rec->input(std::string(1, c));
  rec->output("\r\n$ ");
  rec->input("ls\r");
  const auto text = rig.finish(rec);
  EXPECT_EQ(text.find("hunter"), std::string::npos);
  const auto ev = rig.events(text);
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[1], "[0,\"i\",\"[redacted-input]\"]");
  EXPECT_EQ(ev[2], "[0,\"i\",\"\\r\"]");
  EXPECT_EQ(ev[4], "[0,\"i\",\"ls\\r\"]");
  EXPECT_NE(text.find("\"includesInput\":true"), std::string::npos);
}

TEST(RecWriter, SizeLimitEndsWithOneMarker) {
  // Header plus exactly enough lines to reach the limit: the last line stays.
  Rig probe;
  // An empty recording is just its header, which gives the header's size. The limit then leaves
  // room for exactly three lines of 21 bytes each.
  auto r0 = probe.start();
  const auto header_size = probe.finish(r0).size();
  const std::string line = "[0,\"o\",\"0123456789\"]\n";
  Rig rig(header_size + 3 * line.size());
  auto rec = rig.start();
  for (int i = 0; i < 3; ++i) rec->output("0123456789");
  // The first event that does not fit writes the marker, which goes past the limit itself; the
  // calls after it add nothing. The recording still counts as active until it is closed.
  rec->output("over");
  rec->output("more");
  rec->input("x");
  rec->resize(1, 1);
  EXPECT_TRUE(rig.mgr->is_recording("c1"));
  const auto text = rig.finish(rec);
  const auto ev = rig.events(text);
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[3], "[0,\"m\",\"varnhelm:size-limit:0\"]");
  const auto limits = rig.audit->named("session.record.limit");
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ((*limits[0].fields.detail)["bytes"], text.size());
  const auto stop = rig.audit->named("session.record.stop");
  EXPECT_EQ((*stop[0].fields.detail)["sizeLimit"], true);
}

TEST(RecWriter, WriteErrorsFailOnceAndNotify) {
  struct Case {
    std::string what;
    std::function<void(Rig&)> prepare;
    int err;
  };
  const std::vector<Case> cases = {
      {"file where the folder should be",
       [](Rig& r) { test_support::write_file(r.scratch / "rec", "x"); }, ENOTDIR},
      {"disk full", [](Rig&) {}, ENOSPC},
  };
  for (const auto& c : cases) {
    const bool inject = c.err == ENOSPC;
    std::atomic<int> writes{0};
    // When errors are injected the first write, the header, goes through and the next one fails,
    // so the disk fills up in the middle of a recording. An error code of 0 means success.
    Rig rig(268435456, [&](int fd, std::string_view b) {
      if (inject && writes++ > 0) return std::error_code(ENOSPC, std::system_category());
      return std::error_code(::write(fd, b.data(), b.size()) < 0 ? errno : 0, std::system_category());
    });
    c.prepare(rig);
    auto rec = rig.start();
    ASSERT_NE(rec, nullptr) << c.what;
    rec->output("a");
    // Lets the failure happen before "b" is added, so that "b" meets a recording that has already
    // failed.
    rec->flush(std::chrono::steady_clock::now() + kLong);
    rec->output("b");
    rec->flush(std::chrono::steady_clock::now() + kLong);
    EXPECT_TRUE(rec->failed()) << c.what;
    EXPECT_FALSE(rig.mgr->is_recording("c1")) << c.what;
    // A failed recording no longer counts as recording, but its file stays in the active list
    // until close.
    EXPECT_EQ(rig.mgr->active_files().size(), 1u) << c.what;
    rig.finish(rec);
    ASSERT_EQ(rig.errors.size(), 1u) << c.what;
    EXPECT_EQ(rig.errors[0].first, rig.folder);
    const auto err = rig.audit->named("session.record.error");
    ASSERT_EQ(err.size(), 1u);
    const auto stop = rig.audit->named("session.record.stop");
    EXPECT_TRUE((*stop[0].fields.detail).contains("error")) << c.what;
  }
}

TEST(RecWriter, ReadOnlyFolderAsUnprivilegedUser) {
  ScratchDir scratch;
  const auto folder = scratch / "ro";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0555);
  ::chmod(scratch.path().c_str(), 0755);
  // The recorder runs in a child that, under root, drops to nobody first.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Permission bits do not hold root back, so the child gives up root first. The group has to go
    // before the user, because a process without root may no longer change its group. The exit
    // codes tell the parent which step failed.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    std::atomic<bool> failed{false};
    RecorderOptions o;
    o.default_dir = [&] { return folder; };
    o.on_write_error = [&](const auto&, const orv_rec::IoError& e, bool) {
      failed = e.code.value() == EACCES;
    };
    // Built after the fork, because a child process gets just the thread that called fork; a
    // writer thread started earlier would not exist here.
    RecordingManager mgr(std::move(o));
    RecSettings s;
    s.default_on = true;
    mgr.configure(s);
    auto rec = mgr.start("c", Json::object(), std::nullopt, 80, 24);
    if (!rec) _exit(4);
    rec->close("x");
    mgr.flush(kLong);
    // _exit skips destructors and exit handlers, so the child does not remove the folder that the
    // parent still owns.
    _exit(failed ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RecWriter, BlockedDiskGivesTooSlow) {
  std::mutex gate;
  gate.lock();
  std::atomic<int> writes{0};
  Rig rig(268435456, [&](int fd, std::string_view b) {
    // The lock is held for this one statement: the writer waits here until the gate opens, then
    // writes without it.
    if (writes++ > 0) std::lock_guard wait(gate);  // the header goes through
    return std::error_code(::write(fd, b.data(), b.size()) < 0 ? errno : 0, std::system_category());
  });
  auto rec = rig.start();
  const std::string chunk(64 * 1024, 'x');
  // Offers up to 75 MiB while nothing reaches the disk. The recorder has to give up on the way,
  // which the size check on the file below confirms.
  for (int i = 0; i < 1200 && !rec->failed(); ++i) rec->output(chunk);
  EXPECT_TRUE(rec->failed());
  gate.unlock();
  const auto text = rig.finish(rec);
  ASSERT_EQ(rig.errors.size(), 1u);
  EXPECT_EQ(rig.errors[0].second, "Recording stopped because disk writes are too slow.");
  const auto err = rig.audit->named("session.record.error");
  ASSERT_EQ(err.size(), 1u);
  // The audit entry is in Korean even though the language is English, while the error callback
  // gets the English text.
  EXPECT_EQ((*err[0].fields.detail)["error"], orv_i18n::Msg("be.rec.tooSlow").render_in("ko"));
  EXPECT_LT(text.size(), 40u * 1024 * 1024);
}

TEST(RecWriter, ExistingFileFailsAtCreation) {
  Rig rig;
  auto rec = rig.start();
  rig.finish(rec);
  // A second recording with the same name: the writer must not append.
  RecordingConfig cfg;
  cfg.file = rec->file();
  cfg.dir = rig.folder;
  cfg.path = rig.folder / rec->file();
  cfg.header = "{}\n";
  cfg.audit = rig.audit;
  cfg.on_write_error = [&](const auto&, const auto& e, bool) { rig.errors.emplace_back(rig.folder, e.display()); };
  const auto before = test_support::read_file(cfg.path);
  // Spawned without the manager, to force a name that is already in use. spawn succeeds all the
  // same, and the clash shows up later as a write error, with the old file unchanged.
  auto dup = SessionRecording::spawn(cfg, {});
  ASSERT_TRUE(dup.has_value());
  (*dup)->output("x");
  (*dup)->flush(std::chrono::steady_clock::now() + kLong);
  (*dup)->close("end");
  (*dup)->flush(std::chrono::steady_clock::now() + kLong);
  EXPECT_EQ(test_support::read_file(cfg.path), before);
  EXPECT_EQ(rig.errors.size(), 1u);
  // The first recording logged a stop too, so the last entry is the one for the duplicate.
  EXPECT_TRUE((*rig.audit->named("session.record.stop").back().fields.detail).contains("error"));
}

}  // namespace
