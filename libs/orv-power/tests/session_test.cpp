/*
 * Runs the session watch against the mocked logind and counts its callbacks. Tests set up sessions
 * before starting a watch, because the session is chosen once, at the start. To show that
 * something was not reported, they wait until the mock's log proves further reads took place and
 * then compare the count. The mock is shared, so each test begins by resetting it and waiting for
 * the previous test's thread to end.
 */
#include "orv_power/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "logind_mock.hpp"

namespace {

using namespace std::chrono_literals;
using orv_power::session::LockEvent;
using orv_power::testing::eventually;
using orv_power::testing::logind_mock;
using orv_power::testing::threads_named;

constexpr auto kPoll = 20ms;

class SessionWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    logind_mock().reset();
    // The thread is named "orv-session-lock", 16 bytes, of which the kernel keeps 15: hence
    // "orv-session-loc". A leftover thread would spoil the thread and read counts below.
    ASSERT_TRUE(eventually([] { return threads_named("orv-session-loc") == 0; }));
  }

  // The watch's thread may outlive the test by one poll, so its callback owns
  // what it touches.
  std::expected<orv_power::session::SessionWatcher, std::string> watch() {
    return orv_power::session::watch_session(
        [locks = locks_](LockEvent event) {
          if (event == LockEvent::Locked) ++*locks;
        },
        {.endpoint = logind_mock().endpoint(), .poll_interval = kPoll});
  }
  int locks() const { return locks_->load(); }
  // Waits until the watch has read the session's state `times` more times;
  // every read after a change sees the change.
  void polled(const std::string& session, int times = 2) {
    // Two reads by default, because a logged read may not have been handled yet. With start at 7
    // this waits for 9: the ninth read is sent only after the answer to the eighth was processed.
    const int start = logind_mock().lock_reads(session);
    ASSERT_TRUE(eventually([&] { return logind_mock().lock_reads(session) >= start + times; }));
  }
  bool locks_reach(int n) {
    // Succeeds the moment the count equals n; that it stays there has to be checked separately,
    // with polled and a comparison.
    return eventually([&] { return locks() == n; });
  }

  std::shared_ptr<std::atomic<int>> locks_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(SessionWatch, ReportsEachChangeToLocked) {
  const auto session = logind_mock().add_session("mine", false);
  logind_mock().answer_session_by_pid(session);
  auto watcher = watch();
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  // The thread names itself once it runs, which may be after watch() has returned.
  EXPECT_TRUE(eventually([] { return threads_named("orv-session-loc") == 1; }));

  logind_mock().set_locked(session, true);
  EXPECT_TRUE(locks_reach(1));
  polled(session);
  EXPECT_EQ(locks(), 1) << "a session that stays locked is reported once";

  logind_mock().set_locked(session, false);
  // The watch has to see the unlocked state before the next lock; if both changes fell between two
  // polls, it would read locked twice and report nothing.
  polled(session);
  EXPECT_EQ(locks(), 1) << "unlocking reports nothing";

  logind_mock().set_locked(session, true);
  EXPECT_TRUE(locks_reach(2));
}

// The lock state read during the lookup is the starting point, so only a later change from
// unlocked to locked counts.
TEST_F(SessionWatch, SessionLockedAtStartIsNotReported) {
  const auto session = logind_mock().add_session("mine", true);
  logind_mock().answer_session_by_pid(session);
  auto watcher = watch();
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  polled(session);
  EXPECT_EQ(locks(), 0);

  logind_mock().set_locked(session, false);
  polled(session);
  logind_mock().set_locked(session, true);
  EXPECT_TRUE(locks_reach(1));
}

TEST_F(SessionWatch, WatchesOnlyTheSessionOfOurPid) {
  // This session is the one the fallback would pick, so a watch that ignored the pid lookup would
  // report its lock.
  const auto other = logind_mock().add_session("auto", false);
  const auto mine = logind_mock().add_session("mine", false);
  logind_mock().answer_session_by_pid(mine);
  auto watcher = watch();
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  logind_mock().set_locked(other, true);
  polled(mine);
  EXPECT_EQ(locks(), 0);
  // Locking our own session shows that the watch was working, which gives the zero above its
  // meaning.
  logind_mock().set_locked(mine, true);
  EXPECT_TRUE(locks_reach(1));
}

TEST_F(SessionWatch, FallsBackToTheAutoSession) {
  // The template has no GetSessionByPID, as for a process outside any session.
  const auto session = logind_mock().add_session("auto", false);
  auto watcher = watch();
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  logind_mock().set_locked(session, true);
  EXPECT_TRUE(locks_reach(1));
}

TEST_F(SessionWatch, NoSessionIsUnavailable) {
  // After the reset there is no session at all, so reading the "auto" fallback fails too and the
  // error reaches the caller.
  auto watcher = watch();
  ASSERT_FALSE(watcher.has_value());
  EXPECT_TRUE(watcher.error().starts_with("Session lock watch is unavailable: ")) << watcher.error();
}

TEST_F(SessionWatch, DroppedWatcherStopsWithinAPoll) {
  const auto session = logind_mock().add_session("mine", false);
  logind_mock().answer_session_by_pid(session);
  {
    auto watcher = watch();
    ASSERT_TRUE(watcher.has_value()) << watcher.error();
  }
  EXPECT_TRUE(eventually([] { return threads_named("orv-session-loc") == 0; }));
  // Counted only once the thread is gone, so the number is final. The wait of five polls, 100 ms,
  // would reveal a reader that was still running.
  const int reads = logind_mock().lock_reads(session);
  logind_mock().set_locked(session, true);
  std::this_thread::sleep_for(kPoll * 5);
  EXPECT_EQ(logind_mock().lock_reads(session), reads);
  EXPECT_EQ(locks(), 0);
}

TEST_F(SessionWatch, ThrowingCallbackEndsOnlyTheWatch) {
  const auto session = logind_mock().add_session("mine", false);
  logind_mock().answer_session_by_pid(session);
  auto watcher = orv_power::session::watch_session(
      [](LockEvent) { throw std::runtime_error("callback failed"); },
      {.endpoint = logind_mock().endpoint(), .poll_interval = kPoll});
  ASSERT_TRUE(watcher.has_value()) << watcher.error();
  logind_mock().set_locked(session, true);
  // The watcher is still alive here, so its stop flag is not set and the thread can have ended
  // only through the exception.
  EXPECT_TRUE(eventually([] { return threads_named("orv-session-loc") == 0; }));
}

}  // namespace
