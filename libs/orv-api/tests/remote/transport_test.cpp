// Byte transports of remote desktops: direct TCP with the settings' time-out
// and its two failures, and channels through a via server's SSH connection
// from the jump pool against real sshd, with forwarding allowed and not.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "orv_api/remote/transport.hpp"
#include "orv_api/ssh/service.hpp"
#include "ssh/service_fixture.hpp"
#include "test_support/ports.hpp"

namespace {

using namespace std::chrono_literals;
using orv_api::remote::IoBox;
using orv_core::Json;

// Runs `work` on the API's network runtime and waits for its result.
template <class T>
T await_on(asio::io_context& io, asio::awaitable<T> work) {
  // Blocks the calling thread until the coroutine has finished, so `io` must be run by some other
  // thread. Called from the network thread itself, it would wait for work that can never start.
  auto done = std::make_shared<std::promise<T>>();
  auto result = done->get_future();
  // The closure owns both the promise and the awaitable, so they live as long as the spawned
  // coroutine. It is `mutable` because an awaitable can be moved but not copied, and is moved out
  // of the capture to be awaited.
  asio::co_spawn(
      io, [done, work = std::move(work)]() mutable -> asio::awaitable<void> { done->set_value(co_await std::move(work)); },
      asio::detached);
  EXPECT_EQ(result.wait_for(60s), std::future_status::ready);
  return result.get();
}

// Accepts connections on loopback and echoes what each sends.
class Echo {
 public:
  // Port 0 lets the system pick a free port. The first accept is queued before the thread starts:
  // with no work pending, `io_.run()` would return at once and nothing would be echoed.
  Echo() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  // An accept stays pending, so `run()` does not end by itself. It has to be stopped before the
  // join, or the join would hang.
  ~Echo() {
    io_.stop();
    thread_.join();
  }
  // Asks the socket for its real port, since the constructor bound to port 0.
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Queues itself again after each accepted connection, so several clients can be served at the
  // same time, as the tunnel tests need. An error ends the chain.
  void accept() {
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      auto sock = std::make_shared<asio::ip::tcp::socket>(std::move(s));
      pump(sock, std::make_shared<std::array<char, 4096>>());
      accept();
    });
  }
  // Reads what is there, writes those `n` bytes back and reads again once the write is done, so
  // one buffer is enough. The handlers' copies of the shared pointers are what keep socket and
  // buffer alive: when a read or write fails, no new handler is queued, the last copies go and the
  // socket closes.
  void pump(std::shared_ptr<asio::ip::tcp::socket> s, std::shared_ptr<std::array<char, 4096>> buf) {
    s->async_read_some(asio::buffer(*buf), [this, s, buf](std::error_code ec, std::size_t n) {
      if (ec) return;
      asio::async_write(*s, asio::buffer(buf->data(), n), [this, s, buf](std::error_code wec, std::size_t) {
        if (!wec) pump(s, buf);
      });
    });
  }
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// Sends `text` and returns what comes back. `text` is taken by value so that the coroutine owns
// the bytes that the written span points to. `io` is a reference, so the caller's stream must
// outlive the call; `await_on` ensures that by blocking. A stream that ends early shows in the
// result: "hello" cut after three bytes gives "hel|ended".
asio::awaitable<std::string> round_trip(IoBox& io, std::string text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto wrote = co_await io->write_all({bytes, text.size()});
  if (!wrote) co_return "write failed";
  std::string got;
  std::array<std::uint8_t, 256> buf{};
  // A stream keeps no message borders, so the echo may come in pieces and is collected until its
  // length matches.
  while (got.size() < text.size()) {
    auto n = co_await io->read_some(buf);
    if (!n || *n == 0) co_return got + "|ended";
    got.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
  co_return got;
}

class RemoteDial : public sshtest::SshApi {};

// The same settings object is asked three times while the file changes beneath it, so the time-out
// has to follow the file. A file that cannot be parsed gives the default of 20 seconds again, not
// the last good value of 7.
TEST_F(RemoteDial, TimeOutComesFromTheSettings) {
  open(Json::array());
  EXPECT_EQ(orv_api::remote::dial_timeout(core()->settings), 20s);
  apitest::write_file(data.path() / "settings.json", R"({"terminal":{"connectTimeoutSec":7}})");
  EXPECT_EQ(orv_api::remote::dial_timeout(core()->settings), 7s);
  apitest::write_file(data.path() / "settings.json", "not json");
  EXPECT_EQ(orv_api::remote::dial_timeout(core()->settings), 20s);
}

TEST_F(RemoteDial, ConnectsRefusesAndTimesOut) {
  open(Json::array());
  auto& io = core()->runtime->io();
  Echo echo;
  auto stream = await_on(io, orv_api::remote::dial("127.0.0.1", echo.port(), 5s));
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ(await_on(io, round_trip(*stream, "hello")), "hello");

  // Nobody listens on this port, so loopback refuses at once and the 5 second limit plays no part.
  const std::uint16_t closed = test_support::free_port();
  auto refused = await_on(io, orv_api::remote::dial("127.0.0.1", closed, 5s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "io");
  EXPECT_EQ(refused.error().message,
            "Couldn't connect to the server (127.0.0.1:" + std::to_string(closed) + "): Connection refused");

  // A listener whose accept queue is full drops further handshakes, so the
  // next connection waits for its time-out.
  const int full = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so `bind` picks one; `getsockname` below reads it back for the dial and
  // the expected message.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(full, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(full, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::uint16_t port = ntohs(addr.sin_port);
  std::vector<int> fillers;
  // With a backlog of 0, Linux still queues one finished connection. The first filler takes that
  // place and the second finds the queue full.
  for (int i = 0; i < 2; ++i) {
    // Non-blocking, because a blocking connect to the full queue would hold up the test itself.
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  // One second also covers the singular in the message: "1 second", not "1 seconds". The sockets
  // are closed before the checks, so a failed assertion leaves none open.
  auto silent = await_on(io, orv_api::remote::dial("127.0.0.1", port, 1s));
  ::close(full);
  for (const int fd : fillers) ::close(fd);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().code, "io");
  EXPECT_EQ(silent.error().message, "The server did not answer (127.0.0.1:" + std::to_string(port) + ", 1 second).");
}

class RemoteTunnel : public sshtest::SshServiceFx {
 protected:
  std::shared_ptr<orv_api::ssh::Inner> ssh() { return service->state(); }
  asio::io_context& io() { return core()->runtime->io(); }
};

TEST_F(RemoteTunnel, ChannelsShareTheViaConnection) {
  start();
  Echo echo;
  // The via server's id comes first here, but after the window in `open_leased` below. Both are
  // plain strings, so the compiler would not notice a swap.
  auto lease = await_on(io(), orv_api::remote::acquire_tunnel(ssh(), "s", "main", "rs1"));
  ASSERT_TRUE(lease) << lease.error().message;
  auto first = await_on(io(), orv_api::remote::open_channel(*lease, "127.0.0.1", echo.port()));
  ASSERT_TRUE(first) << first.error().message;
  auto second = await_on(io(), orv_api::remote::open_channel(*lease, "127.0.0.1", echo.port()));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(await_on(io(), round_trip(*first, "one")), "one");
  EXPECT_EQ(await_on(io(), round_trip(*second, "two")), "two");

  // The external viewers' stream keeps its own lease on the same connection.
  auto viewer = await_on(io(), orv_api::remote::open_leased(ssh(), "main", "s", "127.0.0.1", echo.port()));
  ASSERT_TRUE(viewer) << viewer.error();
  EXPECT_EQ(await_on(io(), round_trip(*viewer, "three")), "three");
  // Two leases for three open streams: the test's own, under which `first` and `second` run, and
  // the viewer's.
  EXPECT_EQ(ssh()->pool().lease_count(lease->key()), 2u);
  const auto conn = lease->connection();
  // Dropping the stream gives its lease back at once; the count is checked without waiting.
  viewer->reset();
  EXPECT_EQ(ssh()->pool().lease_count(lease->key()), 1u);

  // A target nobody listens on is the jump host's failure, not a refusal.
  auto unreachable = await_on(io(), orv_api::remote::open_channel(*lease, "127.0.0.1", test_support::free_port()));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().code, "tunnelFailed");
  EXPECT_EQ(unreachable.error().message,
            "The jump host couldn't reach the target port. Check the target address and port.");
  // A channel that fails must leave the shared connection open, as other channels still run over
  // it.
  EXPECT_FALSE(conn->is_closed());
}

// The lease is still granted, since the SSH login works; the refusal comes when a channel is
// opened. The echo server is listening, so the target cannot be the cause. `open_channel` reports
// a code and a message, `open_leased` the bare text.
TEST_F(RemoteTunnel, ForwardingForbiddenIsARefusal) {
  test_support::SshdOptions options;
  options.tcp_forwarding = false;
  start(options);
  Echo echo;
  auto lease = await_on(io(), orv_api::remote::acquire_tunnel(ssh(), "s", "main", "rs1"));
  ASSERT_TRUE(lease) << lease.error().message;
  auto channel = await_on(io(), orv_api::remote::open_channel(*lease, "127.0.0.1", echo.port()));
  ASSERT_FALSE(channel);
  EXPECT_EQ(channel.error().code, "tunnelRefused");
  const std::string text = "The jump host blocks port forwarding. Enable it on that server or connect another way.";
  EXPECT_EQ(channel.error().message, text);
  auto viewer = await_on(io(), orv_api::remote::open_leased(ssh(), "main", "s", "127.0.0.1", echo.port()));
  ASSERT_FALSE(viewer);
  EXPECT_EQ(viewer.error(), text);
}

TEST_F(RemoteTunnel, ViaServerMissingOrNotAnswering) {
  // "dead" is in the catalogue but its port has no listener, while "gone" is not in it at all.
  // Both end with the status `Failed`.
  start_offline(Json::array({sshtest::server("dead", "127.0.0.1", test_support::free_port(),
                                             {{"username", "u"}, {"authMethod", "key"}})}));
  auto missing = await_on(io(), orv_api::remote::acquire_tunnel(ssh(), "gone", "main", "rs1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Server not found.");
  EXPECT_EQ(missing.error().status, orv_api::remote::TunnelFailure::Status::Failed);
  auto dead = await_on(io(), orv_api::remote::acquire_tunnel(ssh(), "dead", "main", "rs1"));
  ASSERT_FALSE(dead);
  EXPECT_EQ(dead.error().status, orv_api::remote::TunnelFailure::Status::Failed);
  EXPECT_FALSE(dead.error().message.empty());
}

}  // namespace
