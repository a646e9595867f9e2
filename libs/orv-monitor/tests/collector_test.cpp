/*
 * Drives the monitoring loop against scripted command answers and checks the samples, pauses and
 * commands that come out of it. A fixture test sets the members it needs, calls `run()`, which
 * blocks on the test's own thread in virtual time, and then reads what the callbacks recorded. A
 * round sends commands, emits at most one sample and then pauses; the pause hook closes the
 * connection after a set number of pauses, and the loop then ends with a Stale sample. The
 * `CollectorThread` tests run the same loop on a real thread, so they coordinate through promises
 * and a mutex. The last test covers only the mapping of error texts and stop reasons.
 */
#include "orv_monitor/collector.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <thread>

#include "fake_runner.hpp"
#include "orv_i18n/message.hpp"
#include "orv_monitor/ssh.hpp"

namespace orv_monitor::collector {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeClock;
using testing::FakeRunner;
using types::Health;
using types::ResourceSample;
using types::Status;
using Kind = FakeRunner::Kind;

std::string en(std::string_view key) { return orv_i18n::Msg(key).render_in("en"); }

// One collector on a fake server and a virtual clock, run on the test's
// thread until the runner reports the connection closed.
class Collector : public ::testing::Test {
 protected:
  // Several tests compare sample errors with English literals, so the language has to be set
  // before a collector renders one.
  void SetUp() override { orv_i18n::set_language("en"); }

  // Builds a new collector from the members as they stand, so a test can change them and call this
  // again. The recorded vectors and the clock are not reset here: a second run appends to
  // `samples` unless the test clears it.
  std::optional<StopReason> run() {
    Callbacks cb;
    cb.settings = [this] { return settings; };
    cb.on_sample = [this](ResourceSample s) { samples.push_back(std::move(s)); };
    cb.on_os = [this](const types::OsSummary& os) { seen_os.push_back(os); };
    // Runs at the end of each fake pause. The count compared is the clock's total, so pauses of an
    // earlier run on the same clock count too. Closing inside the pause means that `stop_after =
    // 2` gives two full rounds before the loop sees the closed connection.
    clock->after_pause = [this] {
      if (stop_after && clock->pauses.size() >= *stop_after) runner->closed = true;
      if (on_pause) on_pause();
    };
    collector::Collector c("mon-1", runner, std::move(cb), wake, clock);
    return c.run_loop();
  }
  std::vector<Status> statuses() const {
    std::vector<Status> out;
    for (const auto& s : samples) out.push_back(s.status);
    return out;
  }
  // Returns the first entry for `mount`, as a reference into the sample. The sample must have a
  // file system list, because the optional is dereferenced without a check.
  const types::FsUsage& fs(const ResourceSample& s, std::string_view mount) {
    for (const auto& f : *s.filesystems) {
      if (f.mount == mount) return f;
    }
    // A missing mount is reported as a failure that does not end the test, so there has to be
    // something to return: an empty entry that outlives the call.
    static types::FsUsage none;
    ADD_FAILURE() << "no " << mount;
    return none;
  }

  // Shared with the collector. Tests that run several servers replace it, which also resets the
  // command log, the hooks and the round counter.
  std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  // An empty `off_message` leaves monitoring on. The 7 s interval differs from the 5 s in the
  // starting sample, so the tests can tell which of the two a sample carries.
  CollectorSettings settings{.off_message = {}, .interval = 7s, .disk_interval = 30s};
  // Number of pauses after which the connection closes; with no value, the hook never closes it.
  std::optional<std::size_t> stop_after = 2;
  // Called after the `stop_after` check, once the virtual clock has already moved past the pause.
  std::function<void()> on_pause;
  std::vector<ResourceSample> samples;
  std::vector<types::OsSummary> seen_os;
};

TEST_F(Collector, StartsDetectsOnceAndSamples) {
  EXPECT_EQ(run(), StopReason::Closed);
  EXPECT_EQ(statuses(), (std::vector{Status::Starting, Status::Ok, Status::Ok, Status::Stale}));
  const auto& start = samples[0];
  EXPECT_EQ(start.interval_sec, 5u);  // before the settings were asked
  EXPECT_FALSE(start.os || start.cpu || start.mem || start.last_ok_at || start.error);
  EXPECT_EQ(start.connection_id, "mon-1");

  const auto& first = samples[1];
  EXPECT_EQ(first.interval_sec, 7u);
  ASSERT_TRUE(first.cpu && first.mem && first.uptime_sec);
  // CPU load and network rates are differences between two readings, so the first round has
  // nothing to compare with and leaves both out.
  EXPECT_FALSE(first.cpu->percent);
  EXPECT_FALSE(first.net);
  EXPECT_EQ(first.cpu->cores, 2u);
  EXPECT_EQ(first.mem->total_kb, 2000u);
  EXPECT_EQ(*first.uptime_sec, 1010u);
  ASSERT_TRUE(first.os);
  // The name comes from NAME; PRETTY_NAME, which carries the version, is not used.
  EXPECT_EQ(*first.os, (types::OsSummary{"linux", "Debian GNU/Linux", "6.1.0-18-amd64"}));
  EXPECT_EQ(first.last_ok_at, first.at);
  ASSERT_TRUE(first.filesystems);
  // The default df row has 250 used and 750 available: 250 / (250 + 750) = 25 %. The inode row
  // gives 10 / (10 + 90) = 10 %.
  EXPECT_EQ(fs(first, "/").used_percent, 25.0);
  EXPECT_EQ(fs(first, "/").inode_percent, 10.0);
  EXPECT_EQ(fs(first, "/").health, Health::Ok);

  ASSERT_TRUE(samples[2].cpu->percent);
  // Rounds 1 and 2 report totals of 400 and 800 with 300 and 600 idle, so 100 of the 400 new ticks
  // were busy: 25 %.
  EXPECT_EQ(*samples[2].cpu->percent, 25.0);
  ASSERT_TRUE(samples[2].net);
  // The stale sample keeps the last figures.
  EXPECT_EQ(samples[3].mem, samples[2].mem);
  EXPECT_EQ(samples[3].last_ok_at, samples[2].last_ok_at);

  EXPECT_EQ(seen_os.size(), 1u);
  EXPECT_EQ(runner->count(Kind::Probe), 1u);
  EXPECT_EQ(runner->count(Kind::Disk), 1u);  // 7 s later the disk round is not due
  EXPECT_EQ(clock->pauses, (std::vector<Ms>{7s, 7s}));
  // `timeouts` follows the order of the commands. The probe goes out first and gets 5 s; the
  // command after it gets 10 s.
  EXPECT_EQ(runner->timeouts[0], 5s);
  EXPECT_EQ(runner->timeouts[1], 10s);
}

// The first line must give a system and a release; the name comes from a NAME line, quoted or not,
// or else from the system itself. The BSDs share the kind "freebsd" but keep their own names, and
// Darwin is shown as macOS. A reply without a release, such as "Linux" alone, gives no summary.
TEST_F(Collector, OsSummaries) {
  const struct {
    const char* probe;
    std::optional<types::OsSummary> want;
  } cases[] = {
      {testing::kDebianProbe, types::OsSummary{"linux", "Debian GNU/Linux", "6.1.0-18-amd64"}},
      {"Linux 5.15.0-91-generic x86_64\nPRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\nNAME=\"Ubuntu\"\n",
       types::OsSummary{"linux", "Ubuntu", "5.15.0-91-generic"}},
      {"Linux 4.18.0-513.el8.x86_64 x86_64\nNAME=\"Red Hat Enterprise Linux\"\nVERSION=\"8.9 "
       "(Ootpa)\"\n",
       types::OsSummary{"linux", "Red Hat Enterprise Linux", "4.18.0-513.el8.x86_64"}},
      {"Linux 6.6.7-0-lts x86_64\nNAME=\"Alpine Linux\"\nID=alpine\nVERSION_ID=3.19.0\n",
       types::OsSummary{"linux", "Alpine Linux", "6.6.7-0-lts"}},
      {"Linux 6.6.8-arch1-1 x86_64\nNAME=\"Arch Linux\"\nPRETTY_NAME=\"Arch Linux\"\n",
       types::OsSummary{"linux", "Arch Linux", "6.6.8-arch1-1"}},
      {"FreeBSD 14.0-RELEASE amd64\nNAME=FreeBSD\nVERSION_ID=\"14.0\"\n",
       types::OsSummary{"freebsd", "FreeBSD", "14.0-RELEASE"}},
      {"NetBSD 9.3 amd64\n", types::OsSummary{"freebsd", "NetBSD", "9.3"}},
      {"OpenBSD 7.4 amd64\n", types::OsSummary{"freebsd", "OpenBSD", "7.4"}},
      {"Darwin 23.2.0 arm64\n", types::OsSummary{"darwin", "macOS", "23.2.0"}},
      {"SunOS 5.11 i86pc\n", types::OsSummary{"unknown", "SunOS", "5.11"}},
      {"", std::nullopt},
      {"sh: uname: not found\n", std::nullopt},
      {"Linux\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_os(c.probe), c.want) << c.probe;
  // Empty strings for the name and release become absent values, not empty text.
  EXPECT_EQ(os_summary("Linux", "", ""), (types::OsSummary{"linux", std::nullopt, std::nullopt}));
  // The system name is matched with its case: "linux" is not "Linux".
  EXPECT_EQ(os_summary("linux", "x", "1").kind, "unknown");
}

// Two ways to fail detection: a system that is recognised but is not Linux is named in the error,
// while a reply that can't be parsed gets a general text. Both end the loop before a pause, so no
// Stale sample follows.
TEST_F(Collector, ServersThatCannotBeMonitored) {
  const struct {
    const char* probe;
    std::string error;
  } cases[] = {
      {"NetBSD 9.3 amd64\n", "Unsupported OS (NetBSD)"},
      {"garbage\n", en("be.monitor.unknownServer")},
  };
  for (const auto& c : cases) {
    samples.clear();
    runner = std::make_shared<FakeRunner>();
    // The hook holds `c` by reference, which works because `run()` returns within the same
    // iteration.
    runner->probe = [&] { return Answer(c.probe); };
    EXPECT_EQ(run(), StopReason::Unsupported);
    ASSERT_EQ(statuses(), (std::vector{Status::Starting, Status::Unsupported}));
    EXPECT_EQ(samples[1].error, c.error);
  }
  // The loop compared this text with the catalogue itself; here the English wording is pinned.
  // `samples` still holds the run of the last case.
  EXPECT_EQ(samples[1].error, "Can't tell what kind of server this is");
  // The non-Linux summary stays in the last sample; on_os is not told.
  runner = std::make_shared<FakeRunner>();
  runner->probe = [] { return Answer("NetBSD 9.3 amd64\n"); };
  samples.clear();
  run();
  ASSERT_TRUE(samples[1].os);
  EXPECT_EQ(samples[1].os->kind, "freebsd");
  EXPECT_TRUE(seen_os.empty());
  // Detection decides before the first round, so no fast command goes out.
  EXPECT_EQ(runner->count(Kind::Fast), 0u);
}

TEST_F(Collector, EmptyFastOutputIsFatalOnlyBeforeTheFirstSuccess) {
  // A server that never gave any output is taken as one without /proc, and the loop stops at the
  // first round instead of retrying.
  runner->fast = [](int) { return Answer(""); };
  EXPECT_EQ(run(), StopReason::Unsupported);
  ASSERT_EQ(statuses(), (std::vector{Status::Starting, Status::Unsupported}));
  EXPECT_EQ(samples[1].error, "Can't read /proc");

  runner = std::make_shared<FakeRunner>();
  // The new runner counts from 1 again, so only its first round succeeds. After that the same
  // empty output is treated as a passing failure.
  runner->fast = [](int n) { return Answer(n == 1 ? testing::fast_output(1) : ""); };
  samples.clear();
  stop_after = 4;
  EXPECT_EQ(run(), StopReason::Closed);
  // Success, two quiet failures, then the third shows.
  EXPECT_EQ(statuses(), (std::vector{Status::Starting, Status::Ok, Status::Error, Status::Stale}));
  // A passing failure puts the general text before the reason, while the fatal case above shows
  // the reason alone.
  EXPECT_EQ(samples[2].error, "Couldn't read resource information: Can't read /proc");
  EXPECT_TRUE(samples[2].mem);  // the last figures stay
}

TEST_F(Collector, QuietFailuresThenBackOff) {
  settings.interval = 1s;
  runner->fast = [](int) {
    return Answer(std::unexpected(RunError{RunError::Kind::Timeout, "timeout"}));
  };
  stop_after = 7;
  EXPECT_EQ(run(), StopReason::Closed);
  // The first two failures keep the 1 s interval and emit nothing. From the third on, each failure
  // emits an Error sample and waits longer: 5, 10, 30, then 60 s, where it stays. Seven rounds
  // therefore give five Error samples.
  EXPECT_EQ(clock->pauses, (std::vector<Ms>{1s, 1s, 5s, 10s, 30s, 60s, 60s}));
  ASSERT_EQ(statuses(), (std::vector{Status::Starting, Status::Error, Status::Error, Status::Error,
                                     Status::Error, Status::Error, Status::Stale}));
  EXPECT_EQ(samples[1].error, "Couldn't read resource information: Timed out");
  // No round has succeeded, so there is no time of a last success to show.
  EXPECT_FALSE(samples[1].last_ok_at);
}

TEST_F(Collector, BackOffNeverShortensTheIntervalAndASuccessResetsIt) {
  // Longer than the first back-off steps: the third failure would wait 5 s, but the pause is the
  // larger of the two, 20 s.
  settings.interval = 20s;
  runner->fast = [](int n) {
    if (n == 4) return Answer(testing::fast_output(n));
    return Answer(std::unexpected(RunError{RunError::Kind::Failed, "output too large"}));
  };
  stop_after = 6;
  run();
  // fail, fail, fail (error), success, fail (quiet again), fail (quiet)
  EXPECT_EQ(clock->pauses, (std::vector<Ms>{20s, 20s, 20s, 20s, 20s, 20s}));
  // The pauses alone can't show the reset, since 10 s would also be raised to 20 s. The statuses
  // do: the two failures after the success are quiet again, so no Error comes between Ok and
  // Stale.
  EXPECT_EQ(statuses(), (std::vector{Status::Starting, Status::Error, Status::Ok, Status::Stale}));
  EXPECT_EQ(samples[1].error, "Couldn't read resource information: output too large");
}

// Output that is there but can't be used counts as a passing failure even in the first round,
// unlike empty output. Three failures in a row make one Error sample.
TEST_F(Collector, BadValuesAndOversizedOutputAreTransient) {
  runner->fast = [](int n) {
    if (n == 1) return Answer("@@stat\nnonsense\n@@mem\nMemTotal: 1\n");
    // One byte over the limit. The sample shows the reason of the latest failure, not that of the
    // unreadable first round.
    return Answer(std::string(kOutputLimit + 1, '@'));
  };
  stop_after = 3;
  run();
  EXPECT_EQ(statuses(), (std::vector{Status::Starting, Status::Error, Status::Stale}));
  EXPECT_EQ(samples[1].error, "Couldn't read resource information: The output is too large");
}

// While monitoring is off, each turn emits a sample with the message and waits 5 s instead of the
// configured 7 s. Not even the probe is sent, yet closing the connection still ends with a Stale
// sample.
TEST_F(Collector, DisabledTurnsEveryFiveSeconds) {
  settings.off_message = "Monitoring is off";
  stop_after = 3;
  EXPECT_EQ(run(), StopReason::Closed);
  EXPECT_EQ(statuses(), (std::vector{Status::Starting, Status::Disabled, Status::Disabled,
                                     Status::Disabled, Status::Stale}));
  EXPECT_EQ(samples[1].error, "Monitoring is off");
  EXPECT_EQ(clock->pauses, (std::vector<Ms>{5s, 5s, 5s}));
  EXPECT_TRUE(runner->commands.empty());
}

// A block known before the first command ends the loop without sending one. Both kinds show the
// status Unsupported; only the stop reason tells them apart.
TEST_F(Collector, BlockedConnections) {
  const struct {
    Blocked block;
    StopReason reason;
    const char* key;
  } cases[] = {{Blocked::Windows, StopReason::Unsupported, "be.monitor.windows"},
               {Blocked::Refused, StopReason::Refused, "be.monitor.refused"}};
  for (const auto& c : cases) {
    samples.clear();
    runner = std::make_shared<FakeRunner>();
    runner->block = c.block;
    EXPECT_EQ(run(), c.reason);
    ASSERT_EQ(statuses(), (std::vector{Status::Starting, Status::Unsupported}));
    EXPECT_EQ(samples[1].error, en(c.key));
    EXPECT_TRUE(runner->commands.empty());
  }
  EXPECT_EQ(en("be.monitor.windows"), "Windows servers are not supported");
}

// A refusal is final wherever it occurs: it gets no quiet failures and no retry. The statuses also
// show that a round emits its sample only after its disk and mount commands, because a refusal
// there leaves no Ok sample behind.
TEST_F(Collector, ExecRefusalInAnyRoundEndsTheCollector) {
  const Answer refused = std::unexpected(RunError{RunError::Kind::Refused, "exec refused"});
  for (Kind where : {Kind::Probe, Kind::Fast, Kind::Disk, Kind::Mount}) {
    samples.clear();
    runner = std::make_shared<FakeRunner>();
    if (where == Kind::Probe) runner->probe = [&] { return refused; };
    if (where == Kind::Fast) runner->fast = [&](int) { return refused; };
    if (where == Kind::Disk) runner->disk = [&] { return refused; };
    if (where == Kind::Mount) {
      // Only network mounts are probed one by one, so the disk answer has to list one for a mount
      // command to be sent at all.
      runner->disk = [] {
        return Answer("@@mounts\n" + testing::mountinfo_line(1, "/nfs", "nfs4") + "@@df\n@@dfi\n");
      };
    }
    if (where == Kind::Mount) runner->mount = [&](const std::string&) { return refused; };
    EXPECT_EQ(run(), StopReason::Refused) << static_cast<int>(where);
    ASSERT_EQ(statuses(), (std::vector{Status::Starting, Status::Unsupported}));
    EXPECT_EQ(samples[1].error, "The server does not allow additional channels");
  }
}

TEST_F(Collector, FailedDiskRoundKeepsTheLastListUntilTheNextInterval) {
  settings.interval = 10s;
  int disk_calls = 0;
  // A copy of the default answer, taken before the hook is replaced; the new hook would otherwise
  // have nothing to fall back on.
  const auto good = runner->disk;
  runner->disk = [&] {
    ++disk_calls;
    if (disk_calls == 2)
      return Answer(std::unexpected(RunError{RunError::Kind::Timeout, "timeout"}));
    return good();
  };
  stop_after = 7;  // rounds at 0, 10, ..., 60 s
  run();
  // The failed round at 30 s is not retried at 40 s: a failure also uses up the disk interval.
  EXPECT_EQ(disk_calls, 3);  // at 0, 30 (timed out) and 60 s
  // Leaves out the Starting sample at the front and the Stale one at the end. Writing `i + 1 <
  // size` avoids subtracting from an unsigned size that may be 0.
  for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
    EXPECT_EQ(samples[i].status, Status::Ok) << i;
    ASSERT_TRUE(samples[i].filesystems) << i;
  }
}

// One disk round with mounts of many kinds. The list has 16 entries: four ordinary ones, ten NFS
// mounts, the relative path and the one with a tab. The second "/" is dropped.
TEST_F(Collector, FileSystems) {
  runner->disk = [] {
    std::string mounts;
    int id = 1;
    mounts += testing::mountinfo_line(id++, "/", "ext4", "/dev/sda1");
    mounts += testing::mountinfo_line(id++, "/", "xfs", "/dev/other");  // a second entry: ignored
    mounts += testing::mountinfo_line(id++, "/run", "tmpfs", "tmpfs");
    mounts += testing::mountinfo_line(id++, "/data", "ext4");  // no df row
    mounts += testing::mountinfo_line(id++, "/noinode", "ext4");
    for (int i = 0; i < 10; ++i)
      mounts += testing::mountinfo_line(id++, "/nfs" + std::to_string(i), "nfs4", "h:/e");
    mounts += testing::mountinfo_line(id++, "relative", "nfs");
    mounts += testing::mountinfo_line(id++, "/ctl\\011tab", "cifs");
    return Answer(
        "@@mounts\n" + mounts +
        "@@df\n/dev/sda1 1000 250 750 25% /\ntmpfs 10 0 10 0% /run\nx 10 5 5 50% /noinode\n"
        "@@dfi\n/dev/sda1 100 10 90 10% /\n");
  };
  // The hook gets the full shell command, so the mount is recognised by building the same command.
  // Advancing the clock here is what the collector measures as latency: 1000 ms is Slow, 999 ms is
  // still Ok.
  runner->mount = [this](const std::string& cmd) {
    if (cmd == script::sh_command(script::mount_script("/nfs1"))) clock->advance(1000ms);
    if (cmd == script::sh_command(script::mount_script("/nfs2"))) clock->advance(999ms);
    return Answer("4096 100 40 30 10 4\n@@rc=0\n");
  };
  stop_after = 1;
  run();
  const auto& s = samples.at(1);
  ASSERT_TRUE(s.filesystems);
  EXPECT_EQ(s.filesystems->size(), 16u);
  const auto& root = fs(s, "/");
  EXPECT_EQ(root.fstype, "ext4");
  EXPECT_EQ(root.source, "/dev/sda1");
  EXPECT_EQ(root.total_kb, 1000u);
  EXPECT_EQ(root.used_kb, 250u);
  // "relatime" is dropped, and "rw", which stands in both option fields of the line, is listed
  // once.
  EXPECT_EQ(root.options, (std::vector<std::string>{"rw"}));
  EXPECT_TRUE(fs(s, "/run").is_virtual);
  // Without a df row the mount is still listed, but with no figures and no verdict.
  EXPECT_EQ(fs(s, "/data").health, Health::Unknown);
  EXPECT_FALSE(fs(s, "/data").total_kb);
  EXPECT_EQ(fs(s, "/noinode").health, Health::Ok);
  EXPECT_EQ(fs(s, "/noinode").used_percent, 50.0);
  // A missing inode row leaves out only this figure; the health is still judged from the space.
  EXPECT_FALSE(fs(s, "/noinode").inode_percent);

  // The first 8 network mounts in mount order are probed, the rest not.
  for (int i = 0; i < 10; ++i) {
    const std::string m = "/nfs" + std::to_string(i);
    EXPECT_EQ(runner->probes_of(m), i < 8 ? 1u : 0u) << m;
    EXPECT_TRUE(fs(s, m).network);
    EXPECT_FALSE(fs(s, m).is_virtual);
  }
  EXPECT_EQ(fs(s, "/nfs0").health, Health::Ok);
  // 100 blocks of 4 KiB with 40 free make 240 KiB used, and 30 available make 120, so the total is
  // 240 + 120 = 360 and the use 240 / 360 = 66.7 %. Of 10 inodes 4 are free: 60 %.
  EXPECT_EQ(fs(s, "/nfs0").total_kb, 360u);
  EXPECT_EQ(fs(s, "/nfs0").used_percent, 66.7);
  EXPECT_EQ(fs(s, "/nfs0").inode_percent, 60.0);
  EXPECT_EQ(fs(s, "/nfs1").health, Health::Slow);
  EXPECT_EQ(fs(s, "/nfs1").latency_ms, 1000u);
  EXPECT_EQ(fs(s, "/nfs2").health, Health::Ok);
  EXPECT_EQ(fs(s, "/nfs2").latency_ms, 999u);
  EXPECT_EQ(fs(s, "/nfs9").health, Health::Unknown);
  EXPECT_FALSE(fs(s, "/nfs9").total_kb);
  EXPECT_FALSE(fs(s, "/nfs9").latency_ms);
  // Never probed: not an absolute path, or control characters in it.
  EXPECT_EQ(fs(s, "relative").health, Health::Unknown);
  EXPECT_EQ(fs(s, "/ctl\ttab").health, Health::Unknown);
  EXPECT_EQ(runner->count(Kind::Mount), 8u);
}

TEST_F(Collector, HungMountIsQuarantinedForFiveMinutes) {
  settings.interval = 30s;
  settings.disk_interval = 30s;
  runner->disk = [] {
    return Answer("@@mounts\n" + testing::mountinfo_line(1, "/hung", "nfs") + "@@df\n@@dfi\n");
  };
  int probes = 0;
  runner->mount = [&](const std::string&) {
    ++probes;
    // The probe uses up its whole 5 s limit in virtual time, so the quarantine of 300 s starts at
    // 5 s and not at 0.
    clock->advance(5s);
    return Answer(std::unexpected(RunError{RunError::Kind::Timeout, "timeout"}));
  };
  std::vector<std::pair<Ms, int>> seen;  // (time of the round's end, probes so far)
  stop_after = 12;
  // The hook runs after the pause, so each recorded time includes the 30 s that follow the round.
  on_pause = [&] { seen.emplace_back(clock->elapsed(), probes); };
  run();
  // Probed at 0 s (quarantined until 305 s), skipped at 35 ... 275 s, probed again after 305 s.
  ASSERT_GE(samples.size(), 12u);
  for (std::size_t i = 1; i + 1 < samples.size(); ++i) {
    // Skipped rounds keep reporting the mount as unresponsive instead of dropping it or calling it
    // unknown.
    EXPECT_EQ(fs(samples[i], "/hung").health, Health::Unresponsive) << i;
  }
  EXPECT_EQ(probes, 2);
  // Finds the first round in which the second probe had been made. If there was none, the index
  // stays 0 and `at()` below throws instead of reading outside the vector.
  std::size_t second_probe_round = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].second == 2) {
      second_probe_round = i;
      break;
    }
  }
  // The 30 s added to both bounds are the pause included in the recorded times. The bounds accept
  // a second probe in the round at 305 s, recorded as 340 s, as well as one in the round at 335 s.
  EXPECT_GE(seen.at(second_probe_round).first, 305s + 30s);
  EXPECT_LE(seen.at(second_probe_round - 1).first, 305s + 30s);
  // `commands` and `timeouts` grow together, so one index finds the limit given to a command.
  for (std::size_t i = 0; i < runner->commands.size(); ++i) {
    if (FakeRunner::kind_of(runner->commands[i]) == Kind::Mount) {
      EXPECT_EQ(runner->timeouts[i], 5s);
    }
  }
}

TEST_F(Collector, TimedOutStatReplyAlsoQuarantines) {
  runner->disk = [] {
    return Answer("@@mounts\n" + testing::mountinfo_line(1, "/m", "cifs") + "@@df\n@@dfi\n");
  };
  // The command itself succeeds here; 124 is the exit status `timeout` gives when it had to stop
  // its command. The collector treats it like a timeout of its own.
  runner->mount = [](const std::string&) { return Answer("@@rc=124\n"); };
  settings.interval = 30s;
  stop_after = 3;
  run();
  EXPECT_EQ(runner->probes_of("/m"), 1u);
  EXPECT_EQ(fs(samples.at(3), "/m").health, Health::Unresponsive);
  // A plain failure leaves the health unknown and probes again next time.
  runner = std::make_shared<FakeRunner>();
  runner->disk = [] {
    return Answer("@@mounts\n" + testing::mountinfo_line(1, "/m", "cifs") + "@@df\n@@dfi\n");
  };
  runner->mount = [](const std::string&) { return Answer("@@rc=1\n"); };
  // The old clock already counts three pauses, which would close the connection after the first
  // new round; three probes need a fresh count.
  clock = std::make_shared<FakeClock>();
  samples.clear();
  run();
  EXPECT_EQ(runner->probes_of("/m"), 3u);
  EXPECT_EQ(fs(samples.at(1), "/m").health, Health::Unknown);
}

TEST_F(Collector, WakePermits) {
  // A permit given while a round runs ends the following pause at once.
  runner->fast = [this](int n) {
    // Given during the round, so no one is waiting yet; the permit has to be kept until the pause
    // begins.
    if (n == 1) wake->notify();
    return Answer(testing::fast_output(n));
  };
  stop_after = 2;
  run();
  EXPECT_EQ(clock->elapsed(), 7s);  // the first pause took no time, the second its interval

  // The real wait: a permit during a pause ends it; one permit, not two.
  Wake w;
  // Waits on a real thread in real time. The loop below notifies until the wait ends, so it
  // doesn't matter whether a permit arrives before or after the wait starts.
  auto waiter = std::async(std::launch::async, [&] { w.wait_for(10min); });
  while (waiter.wait_for(1ms) != std::future_status::ready) {
    w.notify();
  }
  // The loop may have left a permit behind. However many were given, exactly one can be taken.
  w.notify();
  w.notify();
  EXPECT_TRUE(w.take_permit());
  EXPECT_FALSE(w.take_permit());
}

TEST(CollectorThread, RunsNamedAndStopsOnItsOwn) {
  auto runner = std::make_shared<FakeRunner>();
  std::promise<std::string> name;
  // Runs on the collector's thread, so it can read that thread's name. A promise can be set only
  // once, so this also relies on a single probe.
  runner->probe = [&] {
    char buf[16] = {};
    ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
    name.set_value(buf);
    return Answer(testing::kDebianProbe);
  };
  auto wake = std::make_shared<Wake>();
  std::promise<StopReason> stopped;
  Callbacks cb;
  cb.settings = [] {
    return CollectorSettings{.off_message = {}, .interval = 1s, .disk_interval = 30s};
  };
  // No fake clock is passed here, so pauses take real time; the wake ends each of them at once.
  // Closing from inside the callback stops the loop after its first good sample.
  cb.on_sample = [&](ResourceSample s) {
    if (s.status == Status::Ok) runner->closed = true;
    wake->notify();
  };
  CollectorThread t(std::make_unique<collector::Collector>("m", runner, cb, wake), wake,
                    [&](StopReason r) { stopped.set_value(r); });
  auto f = stopped.get_future();
  // A generous limit in real time: a loop that never stops fails here instead of blocking in
  // `get()`.
  ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(f.get(), StopReason::Closed);
  EXPECT_EQ(name.get_future().get(), "orv-mon");
}

// Holds the second round inside a command, cancels, and then lets the command finish with a good
// answer. Neither that answer nor the closed connection may reach a callback.
TEST(CollectorThread, NothingIsEmittedAfterCancel) {
  auto runner = std::make_shared<FakeRunner>();
  std::promise<void> in_round;
  std::promise<void> release;
  auto release_f = release.get_future().share();
  // The first round completes, so one Ok sample is certain before the cancel. The second blocks
  // the collector's thread until the test releases it.
  runner->fast = [&](int n) {
    if (n == 2) {
      in_round.set_value();
      release_f.wait();  // a command in flight when the owner cancels
    }
    return Answer(testing::fast_output(n));
  };
  auto wake = std::make_shared<Wake>();
  std::mutex mu;
  std::vector<Status> got;
  bool stop_called = false;
  Callbacks cb;
  cb.settings = [] {
    return CollectorSettings{.off_message = {}, .interval = 1s, .disk_interval = 30s};
  };
  cb.on_sample = [&](ResourceSample s) {
    // The callback runs on the collector's thread while the test reads `got` from its own.
    std::lock_guard lock(mu);
    got.push_back(s.status);
    wake->notify();
  };
  {
    CollectorThread t(std::make_unique<collector::Collector>("m", runner, cb, wake), wake,
                      [&](StopReason) { stop_called = true; });
    ASSERT_EQ(in_round.get_future().wait_for(60s), std::future_status::ready);
    t.cancel();
    // Counted while the command is still held, so no sample can slip in between the cancel and the
    // count. The release must come after this.
    std::size_t before = 0;
    {
      std::lock_guard lock(mu);
      before = got.size();
    }
    release.set_value();
    runner->closed = true;
    while (!t.finished()) std::this_thread::yield();
    // Declared after `t`, so it is unlocked before `t` is destroyed.
    std::lock_guard lock(mu);
    EXPECT_EQ(got.size(), before);
  }
  // No Stale sample, although the connection was closed: a cancelled loop ends silently, and its
  // stop callback isn't called either.
  EXPECT_EQ(got, (std::vector{Status::Starting, Status::Ok}));
  EXPECT_FALSE(stop_called);
}

// "exec refused" also matches with more text after it, while "timeout" must be the whole text:
// "timeout: x" is an ordinary failure. A Windows host counts as a refusal. The message is kept
// word for word in each case.
TEST(CollectorSsh, ErrorTextsMapToRunErrors) {
  using K = RunError::Kind;
  const std::pair<const char*, K> cases[] = {
      {"exec refused", K::Refused},  {"exec refused: administratively prohibited", K::Refused},
      {"windows host", K::Refused},  {"timeout", K::Timeout},
      {"timeout: x", K::Failed},     {"output too large", K::Failed},
      {"channel closed", K::Failed},
  };
  for (auto [text, kind] : cases) {
    const RunError e = ssh::run_error(text);
    EXPECT_EQ(e.kind, kind) << text;
    EXPECT_EQ(e.message, text);
  }
  EXPECT_EQ(reason_word(StopReason::Closed), "closed");
  EXPECT_EQ(reason_word(StopReason::Refused), "refused");
  EXPECT_EQ(reason_word(StopReason::Unsupported), "unsupported");
}

}  // namespace
}  // namespace orv_monitor::collector
