// The listener on the real socket: the connection limit, stale and live
// sockets, socat as a misbehaving bridge and a second user kept out.
#include <pwd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "test_support/process.hpp"
#include "test_support/sshd.hpp"

namespace {

using namespace mcptest;

// The raised hello timeout keeps the eight silent clients in place for the whole test. With a
// short one they could time out and free a slot before the ninth arrives.
TEST(McpListener, TheNinthConnectionIsClosedAtOnce) {
  Served s([](listener::ListenerOptions& o) { o.hello_timeout = 60s; });
  ASSERT_TRUE(s.handle);
  std::vector<std::unique_ptr<Client>> eight;
  for (int i = 0; i < 8; ++i) {
    eight.push_back(std::make_unique<Client>(s.dir.socket()));
    // connect() can return before the server has accepted, so reading "srv" makes sure this client
    // holds a slot before the next one comes.
    ASSERT_TRUE(eight.back()->line()) << i;  // "srv"
  }
  Client ninth(s.dir.socket());
  EXPECT_TRUE(ninth.closed());
  EXPECT_FALSE(ninth.line(100ms));
  // The limit counts connections that are still in the handshake, which active_connections()
  // leaves out: eight are open here and it reports 0.
  EXPECT_EQ(s.handle->active_connections(), 0u);  // still in their handshakes
  eight.front()->send_line("{}");                  // malformed: that one ends
  EXPECT_TRUE(eight.front()->closed());
  // The slot comes back a little after the close is seen, so a new client is tried until one gets
  // "srv". A failed attempt closes with the lambda and does not pile up.
  EXPECT_TRUE(test_support::eventually([&] {
    Client next(s.dir.socket());
    return next.line(2s).has_value();
  }));
}

TEST(McpListener, StaleSocketsAreReplacedLiveOnesRefused) {
  Runtime rt;
  SocketDir dir;
  {
    // What a killed server leaves: a bound socket file nobody listens on.
    orv_core::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dir.socket().c_str(), sizeof addr.sun_path - 1);
    // Closing the descriptor at the end of the block does not unlink the path, so the file stays
    // and a plain bind to it would fail with EADDRINUSE.
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  auto backend = std::make_shared<FakeBackend>();
  backend->hashes = {own_hash()};
  auto options = listener::ListenerOptions::from_env("1.0.6");
  options.endpoint = dir.socket();
  auto first = listener::start(rt.io, options, backend);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(test_support::file_mode(dir.socket()), 0600u);
  Client c(dir.socket());
  EXPECT_TRUE(c.line());

  const auto t0 = std::chrono::steady_clock::now();
  auto second = listener::start(rt.io, options, backend);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, listener::ErrorKind::FirstInstance);
  // The live socket is not refused at the first look: start has to spend at least 1.9 seconds
  // before it gives up with FirstInstance.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);

  first->shutdown();
  // Checked without polling, so shutdown() must have removed the socket file by the time it
  // returns.
  EXPECT_FALSE(std::filesystem::exists(dir.socket()));
}

TEST(McpListener, SocketPathRule) {
  SocketDir dir;
  const std::uint32_t uid = ::geteuid();
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  // Builds a lookup in place of the real environment. Only XDG_RUNTIME_DIR has a value, and it is
  // captured by copy because the lambda outlives the parameter.
  auto env = [&](std::string runtime) {
    return [runtime](const std::string& name) -> std::optional<std::string> {
      if (name == "XDG_RUNTIME_DIR") return runtime;
      return std::nullopt;
    };
  };
  auto good = listener::socket_path(uid, env(dir.path().string()));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, dir.path() / wire::socket_name(uid));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // A runtime folder that others can enter is passed over and not reported as an error. The path
  // moves to a folder named after the uid, which has mode 0700.
  auto fallback = listener::socket_path(uid, env(dir.path().string()));
  ASSERT_TRUE(fallback) << fallback.error().message;
  EXPECT_EQ(fallback->parent_path().filename(), "varnhelm-" + std::to_string(uid));
  EXPECT_EQ(test_support::file_mode(fallback->parent_path()), 0700u);
  auto relative = listener::socket_path(uid, env("run/user"));
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->parent_path(), fallback->parent_path());
  // The folder name takes 100 characters, and a slash with the 29-character socket name makes 130,
  // more than the 108 bytes of sun_path on Linux. This is an error and does not lead to the
  // fallback folder.
  const std::filesystem::path deep = dir.path() / std::string(100, 'd');
  std::filesystem::create_directory(deep);
  ::chmod(deep.c_str(), 0700);
  auto too_long = listener::socket_path(uid, env(deep.string()));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, listener::ErrorKind::Socket);
}

// socat as the bridge: its digest is expected too.
struct SocatServed : Served {
  SocatServed() {
    // The base is already built here, so the digest joins the back end of the started listener,
    // before run() makes a connection.
    backend->hashes.push_back(*identity::hash_file("/usr/bin/socat"));
  }
  // Runs `shell` (socat with the socket path as $S) to its end.
  bool run(const std::string& shell) {
    test_support::ScopedEnv env("S", dir.socket().string());
    return test_support::run({"sh", "-c", shell});
  }
};

TEST(McpListener, SocatSilentOversizeAndWrongProtocol) {
  SocatServed s;
  ASSERT_TRUE(s.handle);
  const auto out = s.dir.path() / "out";
  // Silent: "srv", then the socket closes after 5 seconds.
  const auto t0 = std::chrono::steady_clock::now();
  // With -u socat only copies from the socket to the file, so it never sends a hello and ends when
  // the server closes.
  s.run("socat -u UNIX-CONNECT:\"$S\" CREATE:" + out.string());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 4500ms);
  EXPECT_EQ(test_support::read_lines(out).size(), 1u);
  EXPECT_TRUE(s.backend->saw("auth_failed hello"));

  // 4097 bytes without a line end.
  test_support::write_file(s.dir.path() / "big", std::string(4097, 'a'));
  s.run("socat -t 5 OPEN:" + (s.dir.path() / "big").string() + " UNIX-CONNECT:\"$S\"");
  EXPECT_TRUE(test_support::eventually([&] {
    std::size_t n = 0;
    // The silent client already left one such event, so saw() would pass at once. Only a count of
    // 2 shows that the oversize line was refused too.
    for (const auto& e : s.backend->events()) n += e == "auth_failed hello";
    return n == 2;
  }));

  // Protocol 2: "error" "proto".
  test_support::write_file(s.dir.path() / "pair",
                           R"({"t":"pair","proto":2,"label":"x","bridgeVersion":"1","claimed":{}})" "\n");
  // After the end of its input socat waits up to 5 seconds for the other direction, which leaves
  // time for the error line to arrive behind "srv".
  s.run("socat -t 5 - UNIX-CONNECT:\"$S\" < " + (s.dir.path() / "pair").string() + " > " + out.string());
  auto lines = test_support::read_lines(out);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Json::parse(lines[1])["code"], "proto");
}

TEST(McpListener, ASecondUserIsKeptOutByTheModeAndByPeerCredentials) {
  const auto* user = test_support::test_user();
  if (user == nullptr) GTEST_SKIP() << "needs root for the test user";
  const passwd* pw = ::getpwnam(user->name.c_str());
  ASSERT_NE(pw, nullptr);
  // The socat digest is an expected one here, so a refusal has to come from the user and not from
  // the program.
  SocatServed s;
  ASSERT_TRUE(s.handle);
  ASSERT_EQ(::chmod(s.dir.path().c_str(), 0700), 0);
  const auto out = s.dir.path() / "out";
  // The supplementary groups are cleared as well, since inherited ones could still open files to
  // the second user.
  const std::string as_user = "setpriv --reuid=" + std::to_string(pw->pw_uid) + " --regid=" +
                              std::to_string(pw->pw_gid) + " --clear-groups ";
  const std::string socat = "socat -t 2 -u UNIX-CONNECT:\"$S\" STDOUT";
  // The folder's and the socket's modes refuse the connection.
  EXPECT_FALSE(s.run(as_user + socat));
  // Opened up, the connection is made but ends before a byte is written.
  ASSERT_EQ(::chmod(s.dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(s.dir.socket().c_str(), 0666), 0);
  ::chmod(out.parent_path().c_str(), 0777);
  // The result is not checked because the shell's status is that of cat, not of socat.
  s.run(as_user + socat + " > " + out.string() + ".u; cat " + out.string() + ".u > " + out.string());
  EXPECT_TRUE(s.backend->saw("auth_failed peer"));
  // Not even "srv" is sent: the peer is judged before the first write.
  EXPECT_EQ(test_support::read_file(out), "");
}

}  // namespace
