/*
 * Drives local forwarding end to end: a raw client connects to a LocalListener, which opens a
 * channel over the SSH connection held in a cell and relays bytes to a target beyond the sshd. The
 * tests look at the outcome from three sides: what the client reads, what the observer was told,
 * and what the counters hold. Because the listener reads the cell through a reader, connections
 * can be swapped or lost while it runs. Workers report and count on their own threads, so many
 * checks poll for the expected value.
 */
#include <atomic>
#include <thread>

#include "forward_fixture.hpp"

namespace orv_ssh::testing {
namespace {

using forward::BindError;
using forward::ConnectionWriter;
using forward::Counters;
using forward::LocalListener;

// The sshd is started once for the suite, while every test gets its own workers, cell, observer
// and counters. The cell starts out empty, so a test that wants a working forward has to set a
// connection first.
class ForwardLocal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new SshPeer(); }
  static void TearDownTestSuite() { delete peer_; }
  void SetUp() override {
    orv_i18n::set_language("en");
    ASSERT_TRUE(peer_->started());
  }

  std::shared_ptr<LocalListener> listen(std::optional<forward::Target> target,
                                        forward::Limits limits = {},
                                        std::string host = "127.0.0.1") {
    LocalListener::Params p;
    p.bind_host = std::move(host);
    p.target = std::move(target);
    // The listener gets a reader, not the connection itself, so a later cell.set() takes effect
    // without starting the listener again.
    p.connection = cell.reader();
    p.observer = observer;
    p.counters = counters;
    p.limits = limits;
    auto l = LocalListener::start(net.io, std::move(p));
    EXPECT_TRUE(l) << (l ? "" : l.error().text);
    // A failed start marks the test as failed and returns null, so callers check the result before
    // asking for its port.
    return l ? *l : nullptr;
  }

  static SshPeer* peer_;
  NetContext net;
  ConnectionWriter cell{nullptr};
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<Counters> counters = std::make_shared<Counters>();
};
SshPeer* ForwardLocal::peer_ = nullptr;

// A loopback port whose accept queue is full: connecting to it hangs, and so
// does the server's open of a channel to it.
class StuckTarget {
 public:
  // With a backlog of 0 Linux still queues one connection. Nobody ever accepts it, so the filler
  // occupies that place for good. If a step fails, the filler is never made and ready() stays
  // false.
  StuckTarget() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the zeroed address is 0, so the system picks a free one and getsockname tells
    // which.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 0) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
      filler_.emplace(port_);  // the one connection the queue holds
    }
  }
  ~StuckTarget() { ::close(fd_); }
  StuckTarget(const StuckTarget&) = delete;
  StuckTarget& operator=(const StuckTarget&) = delete;
  bool ready() const { return filler_ && filler_->connected(); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::optional<RawClient> filler_;
};

TEST(ForwardBind, HostsAndErrors) {
  NetContext net;
  // Target and connection are left out: these cases are about binding only, and nothing is
  // relayed.
  auto start = [&](std::string host, std::uint16_t port) {
    LocalListener::Params p;
    p.bind_host = std::move(host);
    p.bind_port = port;
    p.observer = std::make_shared<RecordingObserver>();
    p.counters = std::make_shared<Counters>();
    return LocalListener::start(net.io, std::move(p));
  };
  // The name is matched whatever its case and reported as the address it stands for. Port 0 lets
  // the system choose, and port() then has to give the real number.
  auto caps = start("LocalHost", 0);
  ASSERT_TRUE(caps);
  EXPECT_EQ((*caps)->host(), "127.0.0.1");
  EXPECT_NE((*caps)->port(), 0);
  EXPECT_TRUE(test_support::tcp_open((*caps)->port()));

  // The brackets are part of the notation only; host() gives the bare address.
  auto v6 = start("[::1]", 0);
  ASSERT_TRUE(v6) << v6.error().text;
  EXPECT_EQ((*v6)->host(), "::1");
  RawClient c6((*v6)->port(), AF_INET6);
  EXPECT_TRUE(c6.connected());

  // `caps` is still listening, so its port is certain to be taken.
  auto again = start("127.0.0.1", (*caps)->port());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, BindError::Kind::InUse) << again.error().text;

  // The .invalid domain is reserved and never resolves, so the failure comes from the lookup and
  // not from the bind.
  auto nowhere = start("no-such-host.invalid", 0);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind, BindError::Kind::Other);
  EXPECT_FALSE(nowhere.error().text.empty());

  auto foreign = start("192.0.2.1", 0);  // an address of no local interface
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, BindError::Kind::Other);

  // Tests run as root here, where every port binds: the mapping itself.
  EXPECT_EQ(BindError::from_error(std::make_error_code(std::errc::permission_denied)).kind,
            BindError::Kind::Privileged);
  EXPECT_EQ(BindError::from_error(std::make_error_code(std::errc::address_in_use)).kind,
            BindError::Kind::InUse);
}

TEST_F(ForwardLocal, RelaysThroughTheConnectionBothWays) {
  // A lone relay takes its data to the socket straight from the library's
  // callback, alone on the connection or beside a command channel; beside
  // other relays it waits for the owner thread's step. The bytes and their
  // counts are the same either way.
  enum class Beside { Nothing, Command, Relays };
  // Each round opens its own connection, so channels of an earlier round cannot change which path
  // the relay takes.
  for (const Beside beside : {Beside::Nothing, Beside::Command, Beside::Relays}) {
    SCOPED_TRACE(beside == Beside::Nothing ? "alone" : beside == Beside::Command ? "beside a command channel"
                                                                                 : "beside other relays");
    SocatTarget echo("PIPE");
    ASSERT_TRUE(echo.ready());
    auto conn = peer_->connect();
    ASSERT_TRUE(conn);
    // Declared outside the `if` so that the command channel stays open for the whole round.
    std::optional<session::Channel> command;
    if (beside == Beside::Command) {
      auto opened = conn->open_channel({});
      ASSERT_TRUE(opened);
      command.emplace(std::move(*opened));
      command->request_exec("sleep 30");
    }
    cell.set(conn);
    // New objects for every round: the checks below expect totals and reports that start from
    // zero.
    counters = std::make_shared<Counters>();
    observer = std::make_shared<RecordingObserver>();
    auto l = listen(forward::Target{"127.0.0.1", echo.port()});
    ASSERT_TRUE(l);
    const std::size_t clients = beside == Beside::Relays ? 3 : 1;
    std::vector<std::string> payloads;
    for (std::size_t k = 0; k < clients; ++k) {
      std::string payload(300 * 1024, '\0');
      // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 of the first
      // client is 0, byte 256 is 1792 + 1, which is 1 as a char. A lost or shifted block therefore
      // shows. Adding k makes the clients' data differ, so bytes that end up with the wrong client
      // show as well.
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 251 + k);
      payloads.push_back(std::move(payload));
    }
    std::vector<std::unique_ptr<RawClient>> cs;
    for (std::size_t k = 0; k < clients; ++k) {
      cs.push_back(std::make_unique<RawClient>(l->port()));
      ASSERT_TRUE(cs.back()->connected());
    }
    std::vector<std::thread> writers;
    // The echo comes back while the client is still sending. Writing all 300 KiB before reading
    // any could fill the buffers in both directions and leave both sides waiting, so the writes
    // run on their own threads.
    for (std::size_t k = 0; k < clients; ++k) writers.emplace_back([&, k] { cs[k]->send(payloads[k]); });
    // Compared inside EXPECT_TRUE so that a mismatch names the client and does not print 300 KiB
    // of binary data.
    for (std::size_t k = 0; k < clients; ++k) EXPECT_TRUE(cs[k]->read(payloads[k].size()) == payloads[k]) << k;
    for (auto& w : writers) w.join();
    ASSERT_TRUE(observer->wait_reports(clients));
    for (const auto& r : observer->reports()) {
      EXPECT_EQ(r.target, "127.0.0.1:" + std::to_string(echo.port()));
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.why, "");
    }
    EXPECT_TRUE(observer->asked().empty());  // local forwards are not asked
    // The last write is counted once it completes, which the client may not
    // wait for.
    const std::uint64_t bytes = clients * payloads[0].size();
    EXPECT_TRUE(eventually([&] { return counters->snapshot().bytes_in == bytes; }));
    const auto s = counters->snapshot();
    // The client sockets in `cs` are still open, so every relay still counts as active. With three
    // clients the bytes come to 3 * 307200 = 921600 each way.
    EXPECT_EQ(s.active, clients);
    EXPECT_EQ(s.total, clients);
    EXPECT_EQ(s.bytes_out, bytes);
  }
}

TEST_F(ForwardLocal, HalfCloseStillReceivesTheAnswer) {
  // The target answers only once it has read the end of its input.
  SocatTarget target("SYSTEM:wc -c");
  ASSERT_TRUE(target.ready());
  cell.set(peer_->connect());
  auto l = listen(forward::Target{"127.0.0.1", target.port()});
  ASSERT_TRUE(l);
  RawClient c(l->port());
  ASSERT_TRUE(c.send(std::string(10000, 'x')));
  // Ends only the client's sending direction. The relay has to pass that end on to the target and
  // still carry the answer back; closing both directions here would lose it.
  c.shut_write();
  const std::string answer = c.read_all();
  // Searched for and not compared, since the output holds more than the digits, such as the line
  // end.
  EXPECT_NE(answer.find("10000"), std::string::npos) << answer;
}

TEST_F(ForwardLocal, WithoutConnectionEachClientIsClosedAndReported) {
  // The cell is still empty, so nothing ever tries to reach this port; it only has to show up in
  // the reports.
  auto l = listen(forward::Target{"127.0.0.1", 9});
  ASSERT_TRUE(l);
  for (int i = 0; i < 3; ++i) {
    RawClient c(l->port());
    ASSERT_TRUE(c.connected());
    EXPECT_TRUE(c.closed_quietly());
  }
  // A connection that has ended counts as no connection as well.
  auto conn = peer_->connect();
  ASSERT_TRUE(conn);
  conn->close();
  // The cell now holds a connection that is not null but already closed. The listener has to check
  // more than the pointer.
  cell.set(conn);
  {
    RawClient c(l->port());
    EXPECT_TRUE(c.closed_quietly());
  }
  ASSERT_TRUE(observer->wait_reports(4));
  for (const auto& r : observer->reports()) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.why, "noConnection");
    EXPECT_EQ(r.target, "127.0.0.1:9");
  }
  EXPECT_TRUE(eventually([&] { return counters->snapshot().active == 0; }));
  // Clients turned away without a connection still count in the total: three with an empty cell
  // and one with the ended connection. Only the active count goes back to zero.
  EXPECT_EQ(counters->snapshot().total, 4u);
}

TEST_F(ForwardLocal, ALostConnectionGivesTheListenerBackAndTheNextOneTakesItOver) {
  SocatTarget echo("PIPE");
  ASSERT_TRUE(echo.ready());
  auto first = peer_->connect();
  ASSERT_TRUE(first);
  cell.set(first);
  auto l = listen(forward::Target{"127.0.0.1", echo.port()});
  ASSERT_TRUE(l);
  {
    RawClient c(l->port());
    ASSERT_TRUE(c.send("a"));
    // Reading the echo proves that the relay was up before the connection is closed.
    EXPECT_EQ(c.read(1), "a");
  }
  first->close();
  {
    RawClient c(l->port());
    EXPECT_TRUE(c.closed_quietly());
  }
  // The listener is the same one as before; only the content of the cell changes.
  cell.set(peer_->connect());
  for (const char* text : {"b", "c"}) {
    RawClient c(l->port());
    ASSERT_TRUE(c.send(text));
    EXPECT_EQ(c.read(1), text);
  }
  // One client before the loss, one without a connection and two on the new one make four. They
  // come one after another, so the reports are looked up by position.
  ASSERT_TRUE(observer->wait_reports(4));
  const auto r = observer->reports();
  EXPECT_TRUE(r[0].ok);
  EXPECT_EQ(r[1].why, "noConnection");
  EXPECT_TRUE(r[2].ok);
  EXPECT_TRUE(r[3].ok);
  EXPECT_TRUE(eventually([&] { return counters->snapshot().active == 0; }));
  EXPECT_EQ(counters->snapshot().total, 4u);
}

TEST_F(ForwardLocal, RefusalsOfTheServerMapToTheirCodes) {
  // PermitOpen allows a single destination, so this server refuses a channel to the echo target
  // although that target is up.
  SshPeer strict(SshdOptions{.extra = {"PermitOpen 127.0.0.1:1"}});
  ASSERT_TRUE(strict.started());
  SocatTarget echo("PIPE");
  ASSERT_TRUE(echo.ready());
  cell.set(strict.connect());
  auto l = listen(forward::Target{"127.0.0.1", echo.port()});
  ASSERT_TRUE(l);
  {
    RawClient c(l->port());
    EXPECT_TRUE(c.closed_quietly());
  }
  ASSERT_TRUE(observer->wait_reports(1));
  EXPECT_EQ(observer->reports()[0].why, "prohibited");

  // Allowed by the server but nothing listens there.
  const std::uint16_t closed_port = test_support::free_port();
  cell.set(peer_->connect());
  // Shares the observer with the first listener, which is why its report is the second one.
  auto l2 = listen(forward::Target{"127.0.0.1", closed_port});
  {
    RawClient c(l2->port());
    EXPECT_TRUE(c.closed_quietly());
  }
  ASSERT_TRUE(observer->wait_reports(2));
  EXPECT_EQ(observer->reports()[1].why, "targetFailed");
}

TEST_F(ForwardLocal, ConnectionsPastTheLimitWaitForAPermit) {
  SocatTarget echo("PIPE");
  ASSERT_TRUE(echo.ready());
  cell.set(peer_->connect());
  forward::Limits limits;
  limits.max_connections = 4;
  auto l = listen(forward::Target{"127.0.0.1", echo.port()}, limits);
  ASSERT_TRUE(l);
  std::vector<std::unique_ptr<RawClient>> first;
  // Each client waits for its echo, so all four permits are certain to be held before the fifth
  // client comes.
  for (int i = 0; i < 4; ++i) {
    first.push_back(std::make_unique<RawClient>(l->port()));
    ASSERT_TRUE(first.back()->send("a"));
    ASSERT_EQ(first.back()->read(1), "a");
  }
  RawClient extra(l->port());
  ASSERT_TRUE(extra.connected());  // the system accepts it
  // These bytes wait in the socket until the listener serves the client; the same "b" is read back
  // further down.
  ASSERT_TRUE(extra.send("b"));
  // Not served while all permits are held: nothing comes back meanwhile.
  timeval tv{1, 0};
  ::setsockopt(extra.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The read runs into the 1 s limit and gives an empty string. It must not be a close, or the
  // later read could not succeed.
  EXPECT_EQ(extra.read(1), "");
  EXPECT_EQ(counters->snapshot().active, 4u);
  // Destroying the client closes its socket, which ends its relay and hands the permit to the
  // waiting one.
  first.front().reset();
  tv = {30, 0};
  ::setsockopt(extra.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  EXPECT_EQ(extra.read(1), "b");
  EXPECT_EQ(counters->snapshot().total, 5u);
}

TEST_F(ForwardLocal, TheDefaultLimitServes512AndHoldsThe513th) {
  // Nothing to open: every connection is held in its channel open for as
  // long as the test wants.
  SilentListener silent;
  auto conn = peer_->connect();
  ASSERT_TRUE(conn);
  cell.set(conn);
  auto l = listen(forward::Target{"127.0.0.1", silent.port()});
  ASSERT_TRUE(l);
  std::vector<std::unique_ptr<RawClient>> clients;
  // All 513 connects succeed, because the system completes the handshake even for a client the
  // listener does not take yet.
  for (int i = 0; i < 513; ++i) {
    clients.push_back(std::make_unique<RawClient>(l->port()));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  // A connection counts as soon as it is taken on, before its channel is open; otherwise the total
  // would stay at 0 with this target.
  EXPECT_TRUE(eventually([&] { return counters->snapshot().total == 512; }, 60s));
  EXPECT_EQ(counters->snapshot().active, 512u);
  // This client's channel is still being opened. Its permit has to come free all the same, or the
  // 513th would wait for the open to end.
  clients.front().reset();
  EXPECT_TRUE(eventually([&] { return counters->snapshot().total == 513; }, 60s));
}

TEST_F(ForwardLocal, StopFreesThePortAndEndsRelays) {
  SocatTarget echo("PIPE");
  ASSERT_TRUE(echo.ready());
  cell.set(peer_->connect());
  auto l = listen(forward::Target{"127.0.0.1", echo.port()});
  ASSERT_TRUE(l);
  const std::uint16_t port = l->port();
  RawClient c(port);
  ASSERT_TRUE(c.send("hi"));
  // The round trip makes sure that a relay is running, so that stop() has one to end.
  ASSERT_EQ(c.read(2), "hi");
  l->stop();
  // Checked once and without polling: the port has to be free by the time stop() returns.
  EXPECT_FALSE(test_support::tcp_open(port));
  EXPECT_EQ(c.read_all(), "");  // the relay ended: the client sees the close
  EXPECT_TRUE(eventually([&] { return counters->snapshot().active == 0; }));
  // The port binds again at once.
  LocalListener::Params p;
  p.bind_host = "127.0.0.1";
  p.bind_port = port;
  p.observer = observer;
  p.counters = counters;
  EXPECT_TRUE(LocalListener::start(net.io, std::move(p)));
}

TEST_F(ForwardLocal, StopEndsConnectionsStillOpeningTheirChannelUnreported) {
  StuckTarget stuck;
  ASSERT_TRUE(stuck.ready());
  cell.set(peer_->connect());
  auto l = listen(forward::Target{"127.0.0.1", stuck.port()});
  ASSERT_TRUE(l);
  RawClient c(l->port());
  ASSERT_TRUE(c.connected());
  // Waits until the listener has taken the client on. Stopping earlier could hit it while still in
  // the accept queue, which is a different case.
  ASSERT_TRUE(eventually([&] { return counters->snapshot().active == 1; }));
  l->stop();
  // Well before the 20 s the open may take: the answer arriving later has
  // nobody left to tell.
  EXPECT_TRUE(eventually([&] { return counters->snapshot().active == 0; }, 10s));
  EXPECT_TRUE(c.closed_quietly());
  // The client is gone because the listener stopped, not because the target failed, so the
  // observer must not hear of it.
  EXPECT_TRUE(observer->reports().empty());
}

TEST_F(ForwardLocal, ClosingTheConnectionReturnsAfterItsRelaysHaveEnded) {
  SocatTarget echo("PIPE");
  ASSERT_TRUE(echo.ready());
  auto conn = peer_->connect();
  ASSERT_TRUE(conn);
  int sv[2];
  // The relay gets sv[0] and from then on owns it; the test keeps sv[1] and closes only that one.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::atomic<bool> opened{false};
  std::atomic<bool> ended{false};
  // The callbacks refer to locals of this test, so they must have finished when close() returns.
  // `ended` is therefore checked without polling.
  conn->open_tunnel_relay_async(
      "127.0.0.1", echo.port(), session::SocketRelay{sv[0], "", nullptr, nullptr},
      [&](std::expected<void, session::TunnelOpenError> r) { opened = r.has_value(); },
      [&] {
        // Slow enough that a close returning before its relays end is caught.
        std::this_thread::sleep_for(200ms);
        ended = true;
      });
  // Without this wait the close could come before the relay exists, and there would be no end to
  // wait for.
  ASSERT_TRUE(eventually([&] { return opened.load(); }));
  conn->close();
  // What the callbacks use may go now.
  EXPECT_TRUE(ended.load());
  ::close(sv[1]);
}

TEST_F(ForwardLocal, DroppingTheListenerStopsItToo) {
  auto l = listen(forward::Target{"127.0.0.1", 9});
  ASSERT_TRUE(l);
  const std::uint16_t port = l->port();
  // Gives up the test's reference without calling stop(). The check polls, so the port may take a
  // moment to close.
  l.reset();
  EXPECT_TRUE(eventually([&] { return !test_support::tcp_open(port); }));
}

}  // namespace
}  // namespace orv_ssh::testing
