// Recordings and text logs that stop early: whatever stops them (a full disk,
// a write error, a killed program), the file ends on its last whole line and
// stays readable by the program and by other players; a recording cut by a
// write failure says so with its cut marker when there is room for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <sstream>

#include "orv_core/json.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/recorder.hpp"
#include "orv_rec/textlog.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/small_disk.hpp"

namespace {

using namespace orv_rec::recorder;
using orv_core::Json;
using test_support::ScratchDir;
using test_support::SmallDisk;

// An upper bound for waits that normally end at once, so only a hanging writer takes this long.
constexpr auto kLong = std::chrono::seconds(60);
constexpr std::int64_t kStart = 1794411012000;

// getline also returns a last line that lacks its LF, so a half line looks like a whole one here.
// Tests that care about it check the last byte as well.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every line is whole and is JSON, as every reader of the format needs.
void expect_whole_json_lines(const std::string& text) {
  // Stops before back() is called on an empty string. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  for (const auto& line : lines_of(text)) EXPECT_TRUE(orv_core::json::parse(line).has_value()) << line;
}

// The other player of the format prints the file (it wants a terminal).
bool plays_elsewhere(const std::filesystem::path& file) {
  // `script` runs the command on a pseudo-terminal, and its -e option passes on the command's exit
  // status, which decides the result.
  return test_support::run({"script", "-qec", "asciinema cat '" + file.string() + "'", "/dev/null"});
}

// The time is 0 because Recorder's clock stands still at kStart.
std::string event(std::string_view code, std::string_view data) {
  return Json::array({0, std::string(code), std::string(data)}).dump() + "\n";
}

// The callbacks capture `this`, so the object must stay where it was built. `mgr` is declared last
// and so destroyed first, while the mutex and the error list that its callback uses still exist.
struct Recorder {
  std::filesystem::path folder;
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> errors;  // the error and whether the file was kept
  std::unique_ptr<RecordingManager> mgr;

  explicit Recorder(std::filesystem::path dir, WriteFn write = {}) : folder(std::move(dir)) {
    // Fixes the language, as the tests compare message text.
    orv_i18n::set_language("en");
    RecorderOptions o;
    o.default_dir = [this] { return folder; };
    o.clock = [] { return kStart; };
    o.write = std::move(write);
    o.on_write_error = [this](const auto&, const orv_rec::IoError& e, bool cut) {
      std::lock_guard lock(mu);
      errors.emplace_back(e.display(), cut);
    };
    mgr = std::make_unique<RecordingManager>(std::move(o));
    RecSettings s;
    s.default_on = true;
    mgr->configure(s);
  }
  std::shared_ptr<SessionRecording> start() {
    return mgr->start("c1", Json{{"id", "s1"}, {"name", "web"}, {"host", "h"}, {"port", 22}}, std::nullopt, 80, 24);
  }
  void flush(const std::shared_ptr<SessionRecording>& rec) {
    ASSERT_TRUE(rec->flush(std::chrono::steady_clock::now() + kLong));
  }
  // Closing only asks for the end; the flush waits until the file is complete, so that the read
  // sees its final state.
  std::string finish(const std::shared_ptr<SessionRecording>& rec) {
    rec->close("done");
    EXPECT_TRUE(mgr->flush(kLong));
    return test_support::read_file(folder / rec->file());
  }
};

TEST(RecWriter, AWriteThatStopsPartWayKeepsTheWholeEvents) {
  // The disk takes the first event and half of the second; then the cut
  // marker either fits or goes the same way.
  for (const bool marker_fits : {true, false}) {
    ScratchDir scratch;
    std::atomic<int> writes{0};
    // The callback stands in for the disk: write 0 is the header, write 1 the events and write 2
    // the marker.
    Recorder r(scratch / "sessions", [&](int fd, std::string_view b) {
      const int n = writes++;
      const bool whole = n == 0 || (n == 2 && marker_fits);  // the header; the marker
      // Write 1 stops three bytes into the line after the first LF. The line for "first" is 16
      // bytes with its LF at index 15, so 19 bytes go in and "[0," is left over for the recorder
      // to cut off.
      const std::size_t part = whole ? b.size() : n == 1 ? b.find('\n') + 4 : b.size() / 2;
      if (::write(fd, b.data(), part) < 0) return std::error_code(errno, std::system_category());
      return whole ? std::error_code() : std::error_code(ENOSPC, std::system_category());
    });
    auto rec = r.start();
    rec->output("first");
    rec->output("second");
    r.flush(rec);
    // Sent after the failure, so it must not turn up in the file.
    rec->output("after");
    EXPECT_TRUE(rec->failed());
    const std::string text = r.finish(rec);
    expect_whole_json_lines(text);
    const auto lines = lines_of(text);
    // The header and the first event are kept in both runs; the third line is the marker, if it
    // fitted.
    ASSERT_EQ(lines.size(), marker_fits ? 3u : 2u) << text;
    EXPECT_EQ(lines[1] + "\n", event("o", "first"));
    if (marker_fits) {
      EXPECT_EQ(lines[2] + "\n", event("m", "varnhelm:cut"));
    }
    // One report even when the marker's write fails as well.
    ASSERT_EQ(r.errors.size(), 1u);
    // 28 is ENOSPC on Linux.
    EXPECT_NE(r.errors[0].first.find("os error 28"), std::string::npos) << r.errors[0].first;
    EXPECT_TRUE(r.errors[0].second);
    const auto listed = r.mgr->list_range(10, std::nullopt, std::nullopt);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].cut, marker_fits);
    EXPECT_EQ(listed[0].to_json().contains("cut"), marker_fits);
  }
}

TEST(RecWriter, AHeaderThatDoesNotGoInWholeLeavesNoFile) {
  ScratchDir scratch;
  Recorder r(scratch / "sessions", [](int fd, std::string_view b) {
    // Half a header leaves no whole line to go back to, so the file is removed and the error says
    // that it was not kept.
    if (::write(fd, b.data(), b.size() / 2) < 0) return std::error_code(errno, std::system_category());
    return std::error_code(ENOSPC, std::system_category());
  });
  auto rec = r.start();
  rec->output("x");
  r.finish(rec);
  EXPECT_FALSE(std::filesystem::exists(r.folder / rec->file()));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_FALSE(r.errors[0].second);
}

TEST(RecordingFault, AFullDiskEndsTheFileOnItsLastWholeEvent) {
  auto disk = SmallDisk::make(256 * 1024);
  ASSERT_TRUE(disk) << disk.error();
  Recorder r((*disk)->path() / "sessions");
  auto rec = r.start();
  const auto file = r.folder / rec->file();
  // The file's last page keeps 3096 bytes free; then the disk is full. An
  // event leaves 200 of them, and the next one gets only those.
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // The bytes an event line takes besides its data: 11 for `[0,"o",""]` and its LF.
  const std::uint64_t overhead = event("o", "").size();
  r.flush(rec);
  std::uint64_t size = std::filesystem::file_size(file);
  // Pads the file until it ends 1000 bytes into a page. With 4096-byte pages and a size 200 bytes
  // into one, the distance is 800; one more page keeps the count positive after the overhead is
  // taken off. That makes 4885 characters, a line of 4896 bytes, and 200 + 4896 = 5096 is 1000
  // past a page.
  rec->output(std::string((page + 1000 - size % page) % page + page - overhead, 'a'));
  r.flush(rec);
  size = std::filesystem::file_size(file);
  // 4096 - 1000 = 3096, so the test needs pages of 4096 bytes.
  ASSERT_EQ(page - size % page, 3096u);
  (*disk)->fill();
  // Gives 2885 characters and a line of 2896 bytes, which leaves 200 free. The next event needs
  // 1011 and fails part way; once it is cut off, the 23 bytes of the marker fit.
  const std::string kept(3096 - 200 - overhead, 'b');
  rec->output(kept);
  rec->output(std::string(1000, 'c'));
  r.flush(rec);
  EXPECT_TRUE(rec->failed());
  rec->output("lost");
  const std::string text = r.finish(rec);

  expect_whole_json_lines(text);
  const auto lines = lines_of(text);
  // The header, the padding event, the kept event and the marker.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2] + "\n", event("o", kept));
  EXPECT_EQ(lines[3] + "\n", event("m", "varnhelm:cut"));
  EXPECT_TRUE(plays_elsewhere(file));
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_TRUE(r.errors[0].second);
  EXPECT_NE(r.errors[0].first.find("os error 28"), std::string::npos) << r.errors[0].first;
  const auto listed = r.mgr->list_range(10, std::nullopt, std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].cut);
  EXPECT_TRUE(listed[0].ended_at.has_value());
  const auto read = r.mgr->read_default(rec->file());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, text);
}

TEST(RecordingFault, AKilledRecorderLeavesAFileThatPlaysAndIsListed) {
  ScratchDir scratch;
  const auto folder = scratch / "sessions";
  int ready[2];
  // The child sends one byte through the pipe once its events are on disk, so the parent does not
  // kill it too early.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    Recorder r(folder);
    auto rec = r.start();
    // The child leaves through _exit, which runs no destructors: the scratch folder belongs to the
    // parent. The different codes tell which step failed.
    if (!rec) _exit(3);
    for (int i = 1; i <= 3; ++i) rec->output("line " + std::to_string(i) + "\r\n");
    if (!rec->flush(std::chrono::steady_clock::now() + kLong)) _exit(4);
    if (::write(ready[1], "x", 1) != 1) _exit(5);
    for (;;) ::pause();  // killed here, recording still open
  }
  ::close(ready[1]);
  char byte = 0;
  // Returns 0 if the child ends early, because the parent has closed its own write end and no
  // writer is left.
  const ssize_t got = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  // The child is reaped before `got` is checked, so a failed check leaves no process behind.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(got, 1) << "the recorder ended before it had written";
  ASSERT_TRUE(WIFSIGNALED(status));

  // The program starts again with the same folder.
  Recorder restarted(folder);
  const auto listed = restarted.mgr->list_range(10, std::nullopt, std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  // The recording was never closed, yet it counts as ended. It is not marked as cut, since its
  // last line is whole.
  EXPECT_TRUE(listed[0].ended_at.has_value());
  EXPECT_FALSE(listed[0].cut);
  EXPECT_EQ(listed[0].server_name, "web");
  const auto read = restarted.mgr->read_default(listed[0].file);
  ASSERT_TRUE(read) << read.error();
  expect_whole_json_lines(*read);
  // The header and the three events.
  EXPECT_EQ(lines_of(*read).size(), 4u);
  EXPECT_NE(read->find("line 3"), std::string::npos);
  EXPECT_TRUE(plays_elsewhere(folder / listed[0].file));
}

// Nanoseconds, so that even a rewrite within the same second would show.
std::int64_t mtime_ns(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

TEST(RecordingFault, AKillInTheMiddleOfALargeWriteIsMendedWhenTheFileIsListed) {
  ScratchDir scratch;
  const auto folder = scratch / "sessions";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    std::atomic<int> writes{0};
    // The header and the first event go in whole; the large event only half
    // way, and the program is killed before the rest.
    Recorder r(folder, [&](int fd, std::string_view b) {
      // The flush after "before" makes the first event a write of its own, so the third write is
      // the large event.
      const bool whole = writes++ < 2;
      const std::size_t part = whole ? b.size() : b.size() / 2;
      if (::write(fd, b.data(), part) != static_cast<ssize_t>(part)) _exit(6);
      if (!whole) {
        // Signals after half the bytes are written and then never returns, so the kill always
        // finds the file in this state.
        if (::write(ready[1], "x", 1) != 1) _exit(5);
        for (;;) ::pause();
      }
      return std::error_code();
    });
    auto rec = r.start();
    if (!rec) _exit(3);
    rec->output("before\r\n");
    if (!rec->flush(std::chrono::steady_clock::now() + kLong)) _exit(4);
    rec->output(std::string(300 * 1024, 'z'));
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const ssize_t got = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_EQ(got, 1) << "the recorder ended before its large write";
  ASSERT_TRUE(WIFSIGNALED(status));

  Recorder restarted(folder);
  auto names = std::filesystem::directory_iterator(folder);
  const auto file = names->path();
  // Shows that starting the manager has not touched the file yet; the half line is still there
  // just before the listing.
  ASSERT_NE(test_support::read_file(file).back(), '\n');
  const auto ended = mtime_ns(file);

  const auto listed = restarted.mgr->list_range(10, std::nullopt, std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].cut);
  const std::string text = test_support::read_file(file);
  expect_whole_json_lines(text);
  const auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1] + "\n", event("o", "before\r\n"));
  EXPECT_EQ(lines[2] + "\n", event("m", "varnhelm:cut"));
  // The listed size is that of the mended file, marker included.
  EXPECT_EQ(listed[0].bytes, text.size());
  // Mending writes to the file, so the earlier modification time has to be kept.
  EXPECT_EQ(mtime_ns(file), ended) << "the end time of the recording moved";
  EXPECT_TRUE(plays_elsewhere(file));
  // Mended once: listing and opening again change nothing.
  ASSERT_EQ(restarted.mgr->list_range(10, std::nullopt, std::nullopt).size(), 1u);
  const auto read = restarted.mgr->read_default(listed[0].file);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, text);
}

TEST(RecordingFault, MendingAHalfLineLeavesWholeLinesAtEveryStep) {
  // The marker takes the time of the last whole event, 1.5 here, or 0 when only the header is
  // whole. Without a whole header the file is returned as it is.
  const std::string header = R"({"version":2,"width":80,"height":24})" "\n";
  const std::string first = R"([1.5,"o","a"])" "\n";
  const std::string cut = R"([1.5,"m","varnhelm:cut"])" "\n";
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  };
  const Case cases[] = {
      {"half an event", header + first + R"([2.25,"o","bb)", header + first + cut},
      {"half an event after the header", header + R"([2,"o)", header + R"([0,"m","varnhelm:cut"])" "\n"},
      // What a second kill leaves: after the cut, or half way into the marker.
      {"cut back, no marker yet", header + first, header + first},
      {"half a marker", header + first + R"([1.5,"m","varn)", header + first + cut},
      {"half a header: nothing whole to keep", R"({"version":2,"wid)", R"({"version":2,"wid)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    Recorder r(scratch / "sessions");
    const std::string name = "2026-11-12_101010_web_0a1b2c3d.cast";
    test_support::write_file(r.folder / name, c.before);
    const auto read = r.mgr->read_default(name);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.after);
    // The mended text is on disk too, not just in what the reader returned.
    EXPECT_EQ(test_support::read_file(r.folder / name), c.after);
  }
}

TEST(RecordingFault, ARecordingBeingWrittenIsNotMended) {
  ScratchDir scratch;
  Recorder r(scratch / "sessions");
  auto rec = r.start();
  rec->output("live");
  r.flush(rec);
  const auto file = r.folder / rec->file();
  // Bytes the writer has yet to finish, as a reader may see them.
  const std::string half = test_support::read_file(file) + R"([1,"o","li)";
  test_support::write_file(file, half);
  const auto listed = r.mgr->list_range(10, std::nullopt, std::nullopt);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_FALSE(listed[0].cut);
  // A recording still being written has no end time, and its half line is left for the writer to
  // finish.
  EXPECT_FALSE(listed[0].ended_at.has_value());
  ASSERT_TRUE(r.mgr->read_default(rec->file()));
  EXPECT_EQ(test_support::read_file(file), half);
  rec->close("done");
  EXPECT_TRUE(r.mgr->flush(kLong));
}

TEST(TextLogFault, AFullDiskEndsTheLogOnItsLastWholeLine) {
  auto disk = SmallDisk::make(256 * 1024);
  ASSERT_TRUE(disk) << disk.error();
  orv_rec::textlog::TextLogOptions o;
  o.folder = (*disk)->path() / "text";
  o.pattern = "web";
  // Filled on the writer thread. Reading it later needs no lock, since a flush after close waits
  // until that thread has finished with the callback.
  std::vector<std::string> errors;
  auto log = orv_rec::textlog::TextLog::start(o, [&](const auto&, const auto& e) { errors.push_back(e.display()); });
  ASSERT_TRUE(log) << log.error().error.display();
  (*log)->output("before the disk filled\r\n");
  // Puts the first line on disk before the space runs out, so it must survive.
  ASSERT_TRUE((*log)->flush(std::chrono::steady_clock::now() + kLong));
  (*disk)->fill();
  // More than the file's last page can take, in lines of 1000 characters.
  std::string lines;
  // Eight lines of 1000 bytes with their LF, one letter each from 'a' to 'h', so a missing or
  // shifted line shows.
  for (int i = 0; i < 8; ++i) lines += std::string(999, static_cast<char>('a' + i)) + "\n";
  (*log)->output(lines);
  (*log)->output("lost\n");
  (*log)->close("end");
  ASSERT_TRUE((*log)->flush(std::chrono::steady_clock::now() + kLong));

  const std::string text = test_support::read_file((*log)->path());
  ASSERT_EQ(text.back(), '\n');
  const auto kept = lines_of(text);
  // The first line takes 23 bytes, so a page of 4096 has 4073 left, enough for four long lines.
  // The bounds are wider and need just one kept and one lost.
  ASSERT_GE(kept.size(), 2u);  // the page held some of the long lines
  ASSERT_LT(kept.size(), 9u);
  EXPECT_EQ(kept[0], "before the disk filled");
  for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], std::string(999, static_cast<char>('a' + i - 1)));
  // The line sent after the failure is dropped without a second report.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("os error 28"), std::string::npos) << errors[0];
}

}  // namespace
