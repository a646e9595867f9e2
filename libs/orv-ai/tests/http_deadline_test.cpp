// Limits and cancels end a run promptly, as the right outcome, however the
// blocked transfer failed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "session_support.hpp"
#include "test_support/ports.hpp"
#include "test_support/wait.hpp"

namespace orv_ai::http::testing {
namespace {

namespace fake = test_support::fake;

// Enforced up to one 50 ms tick after the limit, with room for a busy machine.
constexpr auto kSlack = 50ms + 150ms;

TEST(HttpDeadline, EachLimitEndsTheRunAsItsPhase) {
  struct Case {
    const char* name;
    HttpReply reply;
    ConnOpts limits;
    std::string end;
    std::chrono::milliseconds at;
  };
  const std::vector<Case> cases = {
      // The head and then nothing.
      {"head only", HttpReply::head(200).stall(), limits(150ms, 10s, 10s), "deadline:firstByte", 150ms},
      {"first byte zero", HttpReply::head(200).stall(), limits(0ms, 10s, 10s), "deadline:firstByte", 0ms},
      // Nothing at all, not even the head.
      {"silent", HttpReply().stall(), limits(200ms, 10s, 10s), "deadline:firstByte", 200ms},
      {"idle", fake::stream("data: a\n\n").stall(), limits(10s, 150ms, 10s), "deadline:idle", 150ms},
      // Each byte comes within the idle limit, so only the total ends it.
      {"drip", fake::stream("").drip(std::string(1000, ':'), 20ms), limits(10s, 100ms, 300ms), "deadline:total",
       300ms},
      {"total while data flows", fake::stream("").drip(std::string(1000, '\n'), 5ms), limits(10s, 10s, 250ms),
       "deadline:total", 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    auto s = session(c.limits);
    const auto r = run(s, post(server.url()));
    EXPECT_EQ(said(r.end), c.end);
    EXPECT_GE(r.took, c.at);
    EXPECT_LE(r.took, c.at + kSlack);
  }
}

TEST(HttpDeadline, AComplianceLineEveryFewTicksKeepsTheStreamAlive) {
  // Comment lines 60 ms apart under a 150 ms idle limit: the stream ends by
  // itself, well past the idle limit.
  HttpServer server([](const HttpRequest&) {
    auto r = fake::stream(": hi\n");
    for (int i = 0; i < 6; ++i) r.pause(60ms).send(": hi\n");
    return r.send("data: done\n\n");
  });
  auto s = session(limits(10s, 150ms, 10s));
  const auto r = run(s, post(server.url()));
  EXPECT_EQ(said(r.end), "finished");
  EXPECT_EQ(r.data, std::vector<std::string>{"done"});
  EXPECT_GE(r.took, 360ms);
}

TEST(HttpDeadline, ACancelBeforeTheRunSendsNothing) {
  HttpServer server([](const HttpRequest&) { return fake::stream("data: x\n\n"); });
  auto s = session();
  auto h = s.handle();
  h.cancel();
  h.cancel();
  const auto r = run(s, post(server.url()));
  EXPECT_EQ(said(r.end), "cancelled");
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpDeadline, ACancelFromAnotherThreadEndsABlockedRunAtOnce) {
  for (const bool head_sent : {false, true}) {
    SCOPED_TRACE(head_sent ? "reading the body" : "waiting for the head");
    HttpServer server([&](const HttpRequest&) {
      return head_sent ? fake::stream("data: first\n\n").stall() : HttpReply().stall();
    });
    auto s = session();
    const auto h = s.handle();
    std::atomic<bool> got_event{false};
    Clock::time_point cancelled_at;
    std::thread canceller([&] {
      test_support::eventually([&] { return head_sent ? got_event.load() : server.requests().size() == 1; });
      cancelled_at = Clock::now();
      h.cancel();
    });
    const auto end = s.run(post(server.url()), false, [&](const Frame&) { got_event = true; });
    const auto returned_at = Clock::now();
    canceller.join();
    EXPECT_EQ(said(end), "cancelled");
    EXPECT_EQ(got_event.load(), head_sent);
    // The blocked read ends promptly, with room for a busy machine.
    EXPECT_LE(returned_at - cancelled_at, 100ms);
    // A cancel after the run changes nothing.
    h.cancel();
  }
}

TEST(HttpDeadline, AHandleOutlivesItsSession) {
  std::optional<Handle> h;
  {
    auto s = session();
    h = s.handle();
  }
  h->cancel();
}

TEST(HttpDeadline, ARunThatCannotStartItsWatchdogSendsNothing) {
  HttpServer server([](const HttpRequest&) { return fake::stream("data: x\n\n"); });
  const auto url = server.url();
  // In a child process of its own, as a user that may start no thread.
  const auto without_threads = [&] {
    auto s = session();
    rlimit none{};
    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) std::_Exit(3);
    const auto r = run(s, post(url));
    std::_Exit(said(r.end) == "failed:failed" ? 0 : 1);
  };
  EXPECT_EXIT(without_threads(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace orv_ai::http::testing
