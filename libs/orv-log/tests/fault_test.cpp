// The audit log on a disk that fills up, and after a crash: nothing is lost
// without a record of it, nothing half-written stays in the chain, and the
// writer says while it is losing events.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "orv_core/json.hpp"
#include "orv_log/anchors.hpp"
#include "orv_log/logger.hpp"
#include "orv_log/verify.hpp"
#include "support.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/wait.hpp"

namespace orv_log {
namespace {

using namespace std::chrono_literals;
using orv_core::Json;
using testing::MemorySealer;
using testing::TempDir;
using testing::TestClock;

// Keeps the log on a small disk that a test can fill, and the log key in a separate directory, so
// that a full disk hits the log and not the key. The logger takes its time from a clock that the
// tests move by hand.
class AuditFault : public ::testing::Test {
 protected:
  // The key store uses the path of tmp, so tmp has to be declared before keys.
  AuditFault()
      : sealer(std::make_shared<MemorySealer>()),
        keys(std::make_shared<key::LogKeyStore>(tmp.path(), sealer)),
        clock(testing::local_noon(2025, 3, 14)) {}

  // The disk is made here and not in the constructor, because ASSERT macros return from the
  // function and need one that returns void.
  void SetUp() override {
    auto made = test_support::SmallDisk::make(256 * 1024);
    ASSERT_TRUE(made.has_value()) << made.error();
    disk = std::move(*made);
  }

  // The callback holds a pointer to the fixture, so the logger must be gone before the fixture is.
  // It is set after configure and records what is reported from then on.
  std::unique_ptr<logger::AuditLogger> make(logger::LogConfig config = {}) {
    logger::LoggerOptions opts;
    opts.clock = clock.fn();
    auto l = std::make_unique<logger::AuditLogger>(logs(), "alice", "ws-01", keys, opts);
    l->configure(config);
    l->set_state_callback([this](const logger::WriteState& s) {
      // The callback may run on another thread than the test's.
      std::lock_guard lock(mutex);
      states.push_back(s);
    });
    return l;
  }

  // One audited action a second, written before the next.
  void act(logger::AuditLogger& log, int i) {
    log.info("t.action", orv_core::audit::detail(Json{{"i", i}}));
    // Flushing before the clock moves ties each event to its own second: action i carries the
    // start time plus i seconds, which the tests rely on to work out when events were lost.
    log.flush();
    clock.advance(1s);
  }

  std::filesystem::path logs() const { return disk->path() / "logs"; }
  // Follows the clock, so it names another file once the clock passes midnight.
  std::filesystem::path day_file() const { return logs() / dayfile::file_name(dayfile::local_day(clock.now())); }
  // Also a check in itself: a line that doesn't parse as JSON fails the test.
  std::vector<Json> events() const {
    std::vector<Json> out;
    for (const auto& l : testing::read_lines(day_file())) {
      auto j = orv_core::json::parse(l);
      EXPECT_TRUE(j.has_value()) << "not a whole record: " << l;
      if (j) out.push_back(std::move(*j));
    }
    return out;
  }
  std::vector<logger::WriteState> seen() {
    std::lock_guard lock(mutex);
    return states;
  }

  TempDir tmp;  // the log key lives here, off the small disk
  std::shared_ptr<MemorySealer> sealer;
  std::shared_ptr<key::LogKeyStore> keys;
  TestClock clock;
  std::unique_ptr<test_support::SmallDisk> disk;
  std::mutex mutex;
  std::vector<logger::WriteState> states;
};

TEST_F(AuditFault, AFullDiskLosesWholeEventsOnlyAndTheChainVerifiesWithTheGapNamed) {
  const auto start = clock.now();
  auto log = make();
  for (int i = 0; i < 9; ++i) act(*log, i);
  disk->fill();
  // The first of these may still fit into space the file already holds, so the loss can begin
  // later than action 9.
  for (int i = 9; i < 30; ++i) act(*log, i);

  // While the disk is full: the user is told, and the file holds whole lines.
  const auto failing = log->write_state();
  EXPECT_TRUE(failing.failing);
  EXPECT_GT(failing.lost, 0u);
  EXPECT_EQ(failing.error, std::errc::no_space_on_device);
  // Many writes fail here but one state is reported: the callback tells of changes, not of each
  // failure.
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_TRUE(seen()[0].failing);
  EXPECT_TRUE(testing::read_file(day_file()).ends_with('\n'));
  // Called for the check on each line; the result isn't needed.
  events();

  disk->free_space();
  // The first write with room again has to put down the record of the loss and then this action.
  act(*log, 30);
  EXPECT_FALSE(log->write_state().failing);
  ASSERT_EQ(seen().size(), 2u);
  EXPECT_FALSE(seen()[1].failing);

  // Every action is either in the file or counted, and the record names the
  // times of the first and last lost one.
  std::set<int> written;
  std::optional<Json> told;
  std::size_t told_at = 0;
  const auto all = events();
  for (std::size_t n = 0; n < all.size(); ++n) {
    if (all[n]["event"] == "t.action") written.insert(all[n]["detail"]["i"].get<int>());
    if (all[n]["event"] == "log.dropped") {
      EXPECT_FALSE(told.has_value()) << "the loss is told once";
      told = all[n]["detail"];
      // A line number counted from 1, which as an index from 0 points at the event right after the
      // record.
      told_at = n + 1;
    }
  }
  ASSERT_TRUE(told.has_value());
  const std::size_t lost = (*told)["count"].get<std::size_t>();
  // Actions 0 to 30 make 31, each either written or counted as lost.
  EXPECT_EQ(written.size() + lost, 31u);
  int first_lost = 0;
  while (written.contains(first_lost)) ++first_lost;
  EXPECT_GE(first_lost, 9);
  // The loss is one unbroken run: after the first lost action nothing gets through until there is
  // room.
  for (int i = first_lost; i < 30; ++i) EXPECT_FALSE(written.contains(i)) << i;
  EXPECT_TRUE(written.contains(30));
  // If action 12 was the first one lost, the record must say twelve seconds after the start.
  EXPECT_EQ((*told)["from"], dayfile::rfc3339_local(start + std::chrono::seconds(first_lost)));
  EXPECT_EQ((*told)["to"], dayfile::rfc3339_local(start + 29s));
  EXPECT_EQ((*told)["error"], std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(all[told_at]["event"], "t.action") << "the record comes before the first event written again";

  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.broken, 0u);
  EXPECT_EQ(r.lost, lost);
  ASSERT_EQ(r.days.size(), 1u);
  ASSERT_EQ(r.days[0].gaps.size(), 1u);
  EXPECT_EQ(r.days[0].gaps[0].line, told_at);
  EXPECT_EQ(r.days[0].gaps[0].from, (*told)["from"].get<std::string>());

  // A restart goes on with the same chain.
  log.reset();
  // The old logger is destroyed first; assigning over it would build the new one while the old one
  // was still alive.
  log = make();
  act(*log, 31);
  r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok);
  // The same count as before: the restart must not tell the loss a second time.
  EXPECT_EQ(r.lost, lost);
}

TEST_F(AuditFault, AnchorLinesOnAFullDiskAreWholeOrNotThere) {
  auto made = test_support::SmallDisk::make(64 * 1024);
  ASSERT_TRUE(made.has_value()) << made.error();
  // Declared before the logger, so it is destroyed after it and the logger doesn't lose its anchor
  // directory while running.
  auto anchor_disk = std::move(*made);
  logger::LogConfig config;
  // An anchor for every line fills the anchor disk fastest.
  config.anchor_every = 1;
  config.anchor_dir = anchor_disk->path();
  const auto anchor_file = config.anchor_dir / "anchors-ws-01.jsonl";
  auto log = make(config);
  act(*log, 0);
  anchor_disk->fill();
  // Enough anchor lines to run past the page the anchor file holds.
  for (int i = 1; i < 40; ++i) act(*log, i);
  const auto text = testing::read_file(anchor_file);
  // Later anchor lines are no shorter than the first, so less than 40 times its length means that
  // some are absent.
  EXPECT_LT(text.size(), 40 * testing::read_lines(anchor_file).at(0).size()) << "the anchor disk filled up";
  EXPECT_TRUE(text.ends_with('\n'));
  for (const auto& l : testing::read_lines(anchor_file)) EXPECT_TRUE(orv_core::json::parse(l).has_value()) << l;
  // Anchors that were not written are no problem here, as the check compares those it finds.
  const auto anchored = anchors::check_anchors(logs(), {anchor_file}, keys.get());
  EXPECT_TRUE(anchored.ok) << anchors::to_json(anchored).dump();
  // The log is on the other disk and must not suffer from the full one.
  EXPECT_TRUE(verify::verify(logs(), keys.get()).ok);
}

TEST_F(AuditFault, ACutLastLineOnAFullDiskIsSetAsideOnceThereIsRoom) {
  {
    auto log = make();
    for (int i = 0; i < 3; ++i) act(*log, i);
  }
  // A crash in the middle of the next line, and the disk fills before the
  // restart. The cut line ends on a page boundary, so that not even the line
  // feed that closes it off fits.
  const std::string before = testing::read_file(day_file());
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string cut = R"({"ts":"2025-03-14T12:00:03.000+00:00","level":"info","event":"t.act)";
  // With pages of 4096 bytes and 1000 used so far, this adds 3096. If the text already ended on a
  // boundary it adds a whole page, which ends on one too.
  cut.append(page - (before.size() + cut.size()) % page, 'x');
  testing::write_file(day_file(), before + cut);
  // Filled after the cut line is written, so that the cut line itself is there in full.
  disk->fill();
  auto log = make();
  act(*log, 3);
  EXPECT_TRUE(log->write_state().failing);
  // Action 3 is the one lost event; the cut line isn't counted as lost.
  EXPECT_EQ(log->write_state().lost, 1u);
  // The cut line still ends the file, so neither a line feed nor part of a record was added.
  EXPECT_EQ(testing::read_file(day_file()).find(cut) + cut.size(), testing::read_file(day_file()).size())
      << "the file is left as it was";

  disk->free_space();
  act(*log, 4);
  EXPECT_FALSE(log->write_state().failing);
  std::vector<Json> all;
  const auto lines = testing::read_lines(day_file());
  ASSERT_EQ(lines[3], cut);
  for (std::size_t n = 4; n < lines.size(); ++n) all.push_back(*orv_core::json::parse(lines[n]));
  ASSERT_EQ(all.size(), 3u);
  // The repair has to come straight after the cut line, ahead of the loss record, because the
  // verifier lets only the very next line set a malformed one aside.
  EXPECT_EQ(all[0]["event"], "log.repair");
  EXPECT_EQ(all[0]["detail"]["line"], 4);
  EXPECT_EQ(all[1]["event"], "log.dropped");
  EXPECT_EQ(all[1]["detail"]["count"], 1);
  EXPECT_EQ(all[2]["detail"]["i"], 4);

  // Across a restart: still one repair, nothing broken.
  log.reset();
  log = make();
  act(*log, 5);
  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.repaired, 1u);
  EXPECT_EQ(r.lost, 1u);
  ASSERT_EQ(r.days[0].repairs.size(), 1u);
  EXPECT_EQ(r.days[0].repairs[0].line, 4u);
  // The size is that of the cut text without the line feed added later.
  EXPECT_EQ(r.days[0].repairs[0].bytes, cut.size());
}

TEST_F(AuditFault, ACutLineAtTheEndOfAnEarlierDayIsSetAsideAtTheRestart) {
  // Taken before the clock moves on, as day_file() will then name the next day's file.
  const auto yesterday = day_file();
  {
    auto log = make();
    for (int i = 0; i < 3; ++i) act(*log, i);
  }
  const std::string cut = R"({"ts":"2025-03-14T12:00:03.000+00:00","lev)";
  // No line feed at the end, as after a write that stopped half way.
  testing::write_file(yesterday, testing::read_file(yesterday) + cut);
  // The program comes back the next day.
  clock.advance(24h);
  // The second restart shows that a line already set aside isn't repaired again.
  for (int restart = 0; restart < 2; ++restart) {
    auto log = make();
    act(*log, 10 + restart);
  }
  const auto lines = testing::read_lines(yesterday);
  // Three actions, the cut line and a single repair record.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], cut);
  EXPECT_EQ(orv_core::json::parse(lines[4])->at("event"), "log.repair");
  // One action from each restart; the repair went into the file it concerns and not into this one.
  EXPECT_EQ(testing::read_lines(day_file()).size(), 2u);
  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok) << (r.first_broken ? r.first_broken->message : "");
  EXPECT_EQ(r.repaired, 1u);
  ASSERT_EQ(r.days.size(), 2u);
  ASSERT_EQ(r.days[0].repairs.size(), 1u);
  EXPECT_EQ(r.days[0].repairs[0].line, 4u);
}

TEST_F(AuditFault, AWriterKilledMidWayLeavesALogThatVerifiesAfterTheRestart) {
  std::filesystem::create_directories(logs());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // A fork copies only the calling thread, so the child builds its own logger. Its loop has no
  // end, which keeps it from running on into the checks below.
  if (child == 0) {
    // Writes as fast as it can until it is killed.
    logger::AuditLogger log(logs(), "alice", "ws-01", keys);
    log.configure({});
    for (int i = 0;; ++i) log.info("t.burst", orv_core::audit::detail(Json{{"i", i}, {"pad", std::string(200, 'x')}}));
  }
  // These loggers run on the system clock, not the test's, so the file is named after the real
  // day.
  const auto today = logs() / dayfile::file_name(dayfile::local_day(std::chrono::system_clock::now()));
  EXPECT_TRUE(test_support::eventually([&] {
    std::error_code ec;
    // On an error, such as a file not there yet, file_size returns the largest value, which would
    // pass the size test without the look at ec.
    return std::filesystem::file_size(today, ec) > 64 * 1024 && !ec;
  }));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has now been waited for and writes no more; this confirms that the signal ended it.
  ASSERT_TRUE(WIFSIGNALED(status));

  // Has to be read before the next logger starts, since that one closes off a cut line.
  const bool was_cut = !testing::read_file(today).ends_with('\n');
  {
    logger::AuditLogger log(logs(), "alice", "ws-01", keys);
    log.configure({});
    log.info("t.after", {});
    log.flush();
  }
  auto r = verify::verify(logs(), keys.get());
  EXPECT_TRUE(r.ok) << (r.first_broken ? r.first_broken->message : "");
  // The kill can land between two lines or inside one, so both outcomes are accepted, each with
  // its own count.
  EXPECT_EQ(r.repaired, was_cut ? 1u : 0u);
  EXPECT_TRUE(testing::read_file(today).ends_with("\n"));
}

}  // namespace
}  // namespace orv_log
