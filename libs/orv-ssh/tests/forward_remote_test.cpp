/*
 * Drives remote forwarding: the sshd listens on a port, and for each connection there it sends a
 * channel back, which a RemoteTarget connects to a target on this side. The fixture's tests use a
 * real sshd; those about port choice and cancelling use a scripted server that can refuse or hold
 * back its answers. A route shares its counters, observer and stop signal with the test, so the
 * test can watch it and end its relays. Unlike a local forward, a target that cannot be reached is
 * reported but not counted.
 */
#include <atomic>

#include "forward_fixture.hpp"
#include "scripted_server.hpp"

namespace orv_ssh::testing {
namespace {

using forward::Counters;
using forward::StopWriter;
using forward::remote::RemoteTarget;
using session::ForwardRequestError;

// A listener whose accept queue is full: further connections hang in their
// handshake, as with a target that takes too long to answer.
class StuckListener {
 public:
  // With a backlog of 0 Linux still queues one connection, and nobody accepts it. The filler takes
  // that place and has to live as long as the listener, or the next connect would go through.
  StuckListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_.emplace(port_);
  }
  ~StuckListener() {
    filler_.reset();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::optional<RawClient> filler_;
};

// One sshd serves the suite, while each test logs in for itself, so forwards left on a connection
// do not reach into the next test. The sshd stays a separate process on the same machine, so the
// "server side" port is reached over loopback.
class RemoteForward : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new SshPeer(); }
  static void TearDownTestSuite() { delete peer_; }
  void SetUp() override {
    orv_i18n::set_language("en");
    ASSERT_TRUE(peer_->started());
    conn = peer_->connect();
    ASSERT_TRUE(conn);
  }

  // Every route made here reads the same stop signal, so a single stop.set(true) ends the relays
  // of all of them.
  std::shared_ptr<RemoteTarget> route(std::string host, std::uint16_t port,
                                      forward::Limits limits = {}) {
    return std::make_shared<RemoteTarget>(
        net.io, RemoteTarget::Params{{std::move(host), port}, counters, observer, stop.reader(), limits});
  }
  // The port the server listens on for the route.
  std::uint16_t forward_to(std::shared_ptr<RemoteTarget> r) {
    // Port 0 leaves the choice to the server. On failure the test is marked as failed and 0 is
    // returned, which no bound port can be.
    auto bound = forward::remote::start(*conn, "127.0.0.1", 0, std::move(r));
    EXPECT_TRUE(bound) << (bound ? "" : bound.error().text);
    return bound ? *bound : 0;
  }

  static SshPeer* peer_;
  NetContext net;
  forward::ConnectionPtr conn;
  StopWriter stop{false};
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};
SshPeer* RemoteForward::peer_ = nullptr;

TEST_F(RemoteForward, ChannelsReachTheLocalTargetInParallel) {
  SocatTarget echo("PIPE");
  ASSERT_TRUE(echo.ready());
  const std::uint16_t port = forward_to(route("127.0.0.1", echo.port()));
  ASSERT_NE(port, 0);
  RawClient a(port);
  RawClient b(port);
  ASSERT_TRUE(a.send("first"));
  ASSERT_TRUE(b.send("second"));
  EXPECT_EQ(a.read(5), "first");
  EXPECT_EQ(b.read(6), "second");
  // Both echoes have been read, so both relays are running and the count needs no polling.
  EXPECT_EQ(counters->snapshot().active, 2u);
  ASSERT_TRUE(observer->wait_reports(2));
  for (const auto& r : observer->reports()) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.target, "127.0.0.1:" + std::to_string(echo.port()));
  }
  EXPECT_TRUE(observer->asked().empty());
  // Stopping the tunnel ends both relays at once.
  stop.set(true);
  EXPECT_EQ(a.read_all(), "");
  EXPECT_EQ(b.read_all(), "");
  EXPECT_TRUE(eventually([&] { return counters->snapshot().active == 0; }));
  EXPECT_EQ(counters->snapshot().total, 2u);
  // Stopping ended the relays but neither the connection nor the server's listening port; that
  // takes a cancel of its own.
  EXPECT_TRUE(conn->cancel_remote_forward("127.0.0.1", port));
}

TEST_F(RemoteForward, UnreachableTargetsAreRefusedAndNotCounted) {
  StuckListener stuck;
  struct Case {
    std::string host;
    std::uint16_t port;
    const char* why;
    // The limit matters most for the stuck target, which should run into it after 800 ms. The name
    // lookup gets 30 s, so that a slow resolver is not reported as "timeout" in place of
    // "refused".
    std::chrono::milliseconds limit = 800ms;
  };
  const Case cases[] = {
      {"127.0.0.1", test_support::free_port(), "refused"},  // nothing listens
      // Resolves to nothing, once the resolver has asked, which a busy
      // machine's resolver may take its time over.
      {"no-such-host.invalid", 80, "refused", 30s},
      {"127.0.0.1", stuck.port(), "timeout"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    forward::Limits limits;
    limits.connect_target = c.limit;
    const std::uint16_t port = forward_to(route(c.host, c.port, limits));
    ASSERT_NE(port, 0);
    {
      // The server-side client sees its channel fail: sshd closes it.
      RawClient client(port);
      ASSERT_TRUE(client.connected());
      // The connect itself succeeds, since sshd is the one listening. The failure arrives only
      // afterwards, as a close without data.
      EXPECT_EQ(client.read_all(), "") << c.host;
    }
    // Reports pile up in the one observer, so case number n waits for n of them and then looks at
    // the last.
    ASSERT_TRUE(observer->wait_reports(++n));
    const Report r = observer->reports().back();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, c.why) << c.host;
    EXPECT_EQ(r.target, c.host + ":" + std::to_string(c.port));
  }
  EXPECT_EQ(counters->snapshot().total, 0u);
  EXPECT_EQ(counters->snapshot().active, 0u);
}

TEST_F(RemoteForward, TheServersRefusalIsToldApart) {
  // This setting still permits local forwards, so the login works and only the request for a
  // remote one is turned down.
  SshPeer local_only(SshdOptions{.extra = {"AllowTcpForwarding local"}});
  ASSERT_TRUE(local_only.started());
  auto c = local_only.connect();
  ASSERT_TRUE(c);
  auto r = forward::remote::start(*c, "127.0.0.1", 0, route("127.0.0.1", 9));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ForwardRequestError::Kind::Refused);

  c->close();
  // The same call on a closed connection: nobody answered, so the result is Failed and not
  // Refused.
  auto gone = forward::remote::start(*c, "127.0.0.1", 0, route("127.0.0.1", 9));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, ForwardRequestError::Kind::Failed);

  std::stop_source stopped;
  stopped.request_stop();
  auto cancelled =
      forward::remote::start(*conn, "127.0.0.1", 0, route("127.0.0.1", 9), stopped.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ForwardRequestError::Kind::Cancelled);
}

// Any-port forwards asked for while the server streams on another channel
// of the connection: each reported port is the one the server listens on
// for this route.
TEST_F(RemoteForward, AnyPortIsTheBoundOneWhileTheConnectionIsBusy) {
  // `yes` writes without end, so the connection stays busy with channel data while the forward
  // requests are answered.
  SocatTarget flood("SYSTEM:yes");
  SocatTarget echo("PIPE");
  ASSERT_TRUE(flood.ready() && echo.ready());
  forward::ConnectionWriter cell{conn};
  forward::LocalListener::Params p;
  p.bind_host = "127.0.0.1";
  p.target = forward::Target{"127.0.0.1", flood.port()};
  p.connection = cell.reader();
  p.observer = observer;
  p.counters = counters;
  auto listener = forward::LocalListener::start(net.io, std::move(p));
  ASSERT_TRUE(listener);
  RawClient stream((*listener)->port());
  std::atomic<bool> done{false};
  // Keeps reading so that the stream does not stall on a full window, which would leave the
  // connection idle.
  std::jthread drain([&] {
    while (!done && !stream.read(65536).empty()) {
    }
  });
  for (int i = 0; i < 20; ++i) {
    const std::uint16_t port = forward_to(route("127.0.0.1", echo.port()));
    RawClient c(port);
    // The echo proves more than an open port: the number reported must lead to this very route.
    // The port is tested first, as 0 means the request failed.
    const bool echoed = port != 0 && c.send("x") && c.read(1) == "x";
    EXPECT_TRUE(echoed) << "attempt " << i << ", port " << port << (c.connected() ? "" : " not listening");
    // Leaves the loop but not the test. Returning here would skip setting `done`, and the
    // jthread's destructor would then join a loop that still has data to read.
    if (!echoed) break;
    // Withdrawn in every round, so that only the newest route can answer and old ports do not pile
    // up on the server.
    EXPECT_TRUE(conn->cancel_remote_forward("127.0.0.1", port));
  }
  // The flag alone is not enough, as the loop may be blocked in a read. Shutting the socket down
  // ends that read at once, so the join does not have to wait for the time limit.
  done = true;
  ::shutdown(stream.fd(), SHUT_RDWR);
  drain.join();
  (*listener)->stop();
}

// A server that grants only ports of its own choosing.
TEST(RemoteForwardAssigned, ARefusedNumberedPortFallsBackToTheServersChoice) {
  orv_i18n::set_language("en");
  ScriptedServer peer(Script{.accept_password = true, .assigns_forward_port = 4321});
  ASSERT_TRUE(peer.start());
  auto env = std::make_shared<TestEnv>();
  // The scripted server's host key is entered as known beforehand, so the login passes the host
  // check.
  env->known[orv_store::known_hosts::host_id("127.0.0.1", peer.port())] = peer.host_key_blob();
  auto account = password_account("u", "pw");
  auto opened = connect::open_client(options(), server(peer.port(), "u", "password"), &account, env);
  ASSERT_TRUE(opened) << opened.error().message();
  NetContext net;
  StopWriter stop{false};
  auto target = std::make_shared<RemoteTarget>(
      net.io, RemoteTarget::Params{{"127.0.0.1", 9}, std::make_shared<Counters>(),
                                   std::make_shared<RecordingObserver>(), stop.reader(), {}});
  auto any = forward::remote::start(*opened->connection, "127.0.0.1", 0, target);
  ASSERT_TRUE(any) << any.error().text;
  // The caller gets the port the server assigned, not one of those tried before.
  EXPECT_EQ(*any, 4321);
  EXPECT_EQ(peer.forward_requests(), 4);  // three ports of ours, then port 0
  // A numbered port is the server's to refuse.
  auto numbered = forward::remote::start(*opened->connection, "127.0.0.1", 5000, target);
  ASSERT_FALSE(numbered);
  EXPECT_EQ(numbered.error().kind, ForwardRequestError::Kind::Refused);
  // One more than the four before: a port the caller named is asked for once, with no second try
  // and no fallback.
  EXPECT_EQ(peer.forward_requests(), 5);
  opened->connection->close();
}

TEST(RemoteForwardStop, AnAbandonedRequestLeavesNoRoute) {
  orv_i18n::set_language("en");
  // This server takes the request and does not answer it, so start() stays blocked until it is
  // cancelled. That is why it runs on a thread of its own.
  ScriptedServer peer(Script{.accept_password = true, .silent_forward_requests = true});
  ASSERT_TRUE(peer.start());
  auto env = std::make_shared<TestEnv>();
  env->known[orv_store::known_hosts::host_id("127.0.0.1", peer.port())] = peer.host_key_blob();
  auto account = password_account("u", "pw");
  auto opened = connect::open_client(options(), server(peer.port(), "u", "password"), &account, env);
  ASSERT_TRUE(opened) << opened.error().message();
  NetContext net;
  StopWriter stop{false};
  auto observer = std::make_shared<RecordingObserver>();
  auto route = std::make_shared<RemoteTarget>(
      net.io, RemoteTarget::Params{{"127.0.0.1", 9}, std::make_shared<Counters>(), observer,
                                   stop.reader(), {}});
  std::stop_source cancel;
  // Written by the requester thread and read only after the join, so it needs no lock. The
  // optional tells "never returned" from "returned an error".
  std::optional<std::expected<std::uint16_t, ForwardRequestError>> result;
  std::thread requester([&] {
    result = forward::remote::start(*opened->connection, "127.0.0.1", 4567, route, cancel.get_token());
  });
  // Cancelling before the request reached the server would test a request that was never sent.
  // Here the server already knows the port and may still act on it.
  ASSERT_TRUE(eventually([&] { return peer.forward_requests() == 1; }));
  cancel.request_stop();
  requester.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().kind, ForwardRequestError::Kind::Cancelled);
  // The server now sends a channel for the port it was asked for: no route
  // takes it.
  peer.release_forward();
  ASSERT_TRUE(eventually([&] { return peer.forwarded_channel() != 0; }, 30s));
  EXPECT_EQ(peer.forwarded_channel(), 2);
  // The abandoned route reports to this observer, so any entry would mean that the late channel
  // had reached it.
  EXPECT_TRUE(observer->reports().empty());
  opened->connection->close();
}

}  // namespace
}  // namespace orv_ssh::testing
