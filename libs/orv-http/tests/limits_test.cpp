// Our own limits and cancel from another thread: each ends the transfer
// within 50 ms of its moment, whatever libcurl is waiting for, plus the time
// a busy machine kept the transfer's thread waiting to run.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "peers.hpp"

namespace orv_http::testing {
namespace {

constexpr auto kSlack = 50ms;

// How long the calling thread has waited, runnable, for a processor (the
// scheduler's own count; zero where it is not kept).
std::chrono::milliseconds queued() {
  std::ifstream in("/proc/thread-self/schedstat");
  std::uint64_t on_cpu = 0;
  std::uint64_t waiting_ns = 0;
  if (!(in >> on_cpu >> waiting_ns)) return {};
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(waiting_ns));
}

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
    const auto q0 = queued();
    const auto t0 = Clock::now();
    auto done = cl.perform(get(server.url()), sink);
    const auto took = since(t0);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Kind::Timeout) << done.error().text;
    EXPECT_EQ(done.error().deadline, c.deadline) << name(done.error().deadline);
    EXPECT_GE(took, c.at);
    EXPECT_LE(took, c.at + kSlack + (queued() - q0));
  }
}

TEST(Limits, TheConnectLimitCoversTheTlsHandshake) {
  test_support::SilentListener silent;
  Options o;
  o.limits.connect = 200ms;
  auto cl = client(o);
  Collect sink;
  const auto q0 = queued();
  const auto t0 = Clock::now();
  auto done = cl.perform(get("https://127.0.0.1:" + std::to_string(silent.port()) + "/"), sink);
  const auto took = since(t0);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, Kind::Timeout) << done.error().text;
  EXPECT_EQ(done.error().deadline, Deadline::Connect);
  EXPECT_GE(took, 200ms);
  EXPECT_LE(took, 200ms + kSlack + (queued() - q0));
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

// Accepts and never answers; heard() tells that the client has sent its
// first bytes (a request, a TLS hello) and so is waiting for an answer.
class Mute {
 public:
  Mute() : listener_(test_support::listen_loopback(port_)) {}
  ~Mute() {
    for (int fd : {listener_, peer_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::uint16_t port() const { return port_; }
  bool heard() {
    pollfd p{listener_, POLLIN, 0};
    if (peer_ < 0 && ::poll(&p, 1, 0) == 1) peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    pollfd q{peer_, POLLIN, 0};
    return peer_ >= 0 && ::poll(&q, 1, 0) == 1;
  }

 private:
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int peer_ = -1;
};

TEST(Limits, CancelFromAnotherThreadEndsAWaitAtOnce) {
  // With a CA file libcurl reads the system roots as needed; parsing its
  // whole bundle, as it does without one, is work no cancel can cut short.
  Certs certs;
  ASSERT_TRUE(certs.make());
  HttpServer server([](const HttpRequest&) { return HttpReply::head(200).send("first").stall(); });
  struct Case {
    const char* name;
    const char* scheme;  // none: the server's stalled body
  };
  const std::vector<Case> cases = {
      {"inside a TLS handshake", "https"},
      {"waiting for the head", "http"},
      {"inside a stalled body", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mute mute;
    const auto url = c.scheme ? std::string(c.scheme) + "://127.0.0.1:" + std::to_string(mute.port()) + "/"
                              : server.url();
    Options o;
    o.limits = limits(10s, 10s, 10s);
    o.limits.connect = 10s;
    o.ca_pem = certs.ca_pem();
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
      test_support::eventually([&] { return c.scheme ? mute.heard() : streaming.load(); });
      cancelled_at = Clock::now();
      canceller.cancel();
    });
    const auto q0 = queued();
    auto done = cl.perform(get(url), sink);
    const auto ended = Clock::now();
    const auto waited = queued() - q0;
    other.join();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, Kind::Cancelled) << done.error().text;
    EXPECT_LE(ended - cancelled_at, kSlack + waited);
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
