// Our own limits and cancel from another thread: each ends the transfer
// within 50 ms of its moment, whatever libcurl is waiting for.
#include <gtest/gtest.h>

#include <thread>

#include "peers.hpp"

namespace orv_http::testing {
namespace {

constexpr auto kSlack = 50ms;

Limits limits(std::optional<std::chrono::milliseconds> first_byte, std::optional<std::chrono::milliseconds> idle,
              std::optional<std::chrono::milliseconds> total) {
  Limits l;
  l.first_byte = first_byte;
  l.idle = idle;
  l.total = total;
  return l;
}

TEST(Limits, EachLimitEndsTheTransferAtItsMoment) {
  const std::string stream_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* name;
    HttpReply reply;
    Limits limits;
    Deadline deadline;
    std::chrono::milliseconds at;  // from the start of perform
  };
  const std::vector<Case> cases = {
      {"head, then nothing", HttpReply::head(200).stall(), limits(200ms, 100ms, 5s), Deadline::FirstByte, 200ms},
      {"nothing at all, idle only", HttpReply().stall(), limits(std::nullopt, 150ms, std::nullopt), Deadline::Idle,
       150ms},
      {"a byte, then nothing", HttpReply().send(stream_head + "1\r\nx\r\n").stall(),
       limits(std::nullopt, 150ms, 5s), Deadline::Idle, 150ms},
      // A byte every 20 ms keeps inside the idle limit; the total still ends it.
      {"a drip", HttpReply::head(200).drip(std::string(1000, 'x'), 20ms), limits(100ms, 100ms, 300ms),
       Deadline::Total, 300ms},
      {"nothing, total only", HttpReply().stall(), limits(std::nullopt, std::nullopt, 250ms), Deadline::Total, 250ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server([&](const HttpRequest&) { return c.reply; });
    Options o;
    o.limits = c.limits;
    auto cl = client(o);
    Collect sink;
    const auto t0 = Clock::now();
    auto done = cl.perform(get(server.url()), sink);
    const auto took = since(t0);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Kind::Timeout) << done.error().text;
    EXPECT_EQ(done.error().deadline, c.deadline) << name(done.error().deadline);
    EXPECT_GE(took, c.at);
    EXPECT_LE(took, c.at + kSlack);
  }
}

TEST(Limits, TheConnectLimitCoversTheTlsHandshake) {
  test_support::SilentListener silent;
  Options o;
  o.limits.connect = 200ms;
  auto cl = client(o);
  Collect sink;
  const auto t0 = Clock::now();
  auto done = cl.perform(get("https://127.0.0.1:" + std::to_string(silent.port()) + "/"), sink);
  const auto took = since(t0);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, Kind::Timeout) << done.error().text;
  EXPECT_EQ(done.error().deadline, Deadline::Connect);
  EXPECT_GE(took, 200ms);
  EXPECT_LE(took, 200ms + kSlack);
}

TEST(Limits, CancelBeforePerformSendsNothingAndStaysCancelled) {
  HttpServer server([](const HttpRequest&) { return HttpReply::full(200, "x"); });
  auto cl = client();
  const auto canceller = cl.canceller();
  canceller.cancel();
  canceller.cancel();
  for (int i = 0; i < 2; ++i) {
    Collect sink;
    auto done = cl.perform(get(server.url()), sink);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Kind::Cancelled);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(Limits, CancelFromAnotherThreadEndsAWaitAtOnce) {
  test_support::SilentListener silent;
  HttpServer server([](const HttpRequest&) { return HttpReply::head(200).send("5\r\nfirst").stall(); });
  struct Case {
    const char* name;
    std::string url;
    bool streams;  // cancel once the first chunk is in, else after 100 ms
  };
  const std::vector<Case> cases = {
      {"inside a TLS handshake", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", false},
      {"waiting for the head", "http://127.0.0.1:" + std::to_string(silent.port()) + "/", false},
      {"inside a stalled body", server.url(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.limits = limits(10s, 10s, 10s);
    o.limits.connect = 10s;
    auto cl = client(o);
    const auto canceller = cl.canceller();
    std::atomic<bool> streaming{false};
    Collect sink;
    sink.on_chunk = [&](std::string_view) {
      streaming = true;
      return Flow::Continue;
    };
    Clock::time_point cancelled_at;
    std::thread other([&] {
      if (c.streams) {
        test_support::eventually([&] { return streaming.load(); });
      } else {
        std::this_thread::sleep_for(100ms);
      }
      cancelled_at = Clock::now();
      canceller.cancel();
    });
    auto done = cl.perform(get(c.url), sink);
    const auto ended = Clock::now();
    other.join();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Kind::Cancelled) << done.error().text;
    EXPECT_LE(ended - cancelled_at, kSlack);
  }
}

TEST(Limits, ACancellerOutlivesItsClient) {
  std::optional<Canceller> canceller;
  {
    auto cl = client();
    canceller = cl.canceller();
  }
  canceller->cancel();
}

}  // namespace
}  // namespace orv_http::testing
