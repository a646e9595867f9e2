// The RDP driver against FreeRDP's shadow server with NLA: the prompts and
// audit of a connection, frames reaching a bound viewer under its credit,
// viewer input, a user close; a rejected remembered password asked once
// with "rejected"; a connection cut under a running session; the outcomes
// of monitor layouts; a connection the server dropped while the certificate
// was asked about, made again once trusted; and the refusals made before any
// traffic.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <set>
#include <thread>

#include "orv-rdp/tests/shadow.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/remote/rdp_driver.hpp"
#include "orv_api/remote/service.hpp"
#include "orv_api/remote/vnc_driver.hpp"
#include "orv_core/hex.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rdp/frame.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using orv_api::remote::InputOutcome;
using orv_api::remote::State;
using orv_core::Json;

// Gives the drivers the same policy on each call. The policy is const, so a test that wants
// another one opens again with new rules.
class Rules final : public orv_api::policy::RemoteRules {
 public:
  explicit Rules(orv_api::policy::RemotePolicy p = {}) : policy(p) {}
  orv_api::policy::RemotePolicy remote_rules() const override { return policy; }
  const orv_api::policy::RemotePolicy policy;
};

// One loopback connection relayed to a target port, cut at will as a broken
// network would: both sides are shut down without a word.
class Relay {
 public:
  // Binds to port 0 so that the system picks a free port, then asks which one it was. The thread
  // starts last, as run() needs the listener ready.
  explicit Relay(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = loopback(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // cut() wakes the thread from accept or poll, and only after the join are the descriptors
  // closed. Closed earlier, their numbers could be given to other sockets while the thread still
  // used them.
  ~Relay() {
    cut();
    thread_.join();
    for (const int fd : {listener_, client_.load(), server_.load()})
      if (fd >= 0) ::close(fd);
  }
  std::uint16_t port() const { return port_; }
  // True once the target was reached. It stays true after that connection ends, until the next one
  // is accepted, because the descriptors are kept until then.
  bool carrying() const { return server_.load() >= 0; }
  // Ends the connection carried now, as a server that gave up on it would;
  // the next one is carried again.
  void drop() {
    // Shut down and not closed: the relay thread is woken from its poll and reads the end of the
    // stream, while closing is left to run() and the destructor.
    for (const int fd : {client_.load(), server_.load()})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
  void cut() {
    // Set before the shutdowns, so that the thread they wake finds it and leaves its loops without
    // accepting again.
    cut_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    for (const int fd : {client_.load(), server_.load()})
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }
  void run() {
    // One connection at a time: the next is accepted only when carry() has returned for the last.
    while (!cut_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      // The descriptors of the finished connection are closed here, not when it ended. With -1 in
      // server_, carrying() is false until the target is reached again.
      for (const int fd : {client_.exchange(client), server_.exchange(-1)})
        if (fd >= 0) ::close(fd);
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = loopback(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(server);
        return;
      }
      // Stored only after the connect succeeded, which is what carrying() reports.
      server_ = server;
      carry(client, server);
    }
  }
  void carry(int client, int server) {
    // cut() may have read server_ just before it was stored and so missed this socket. It sets
    // cut_ first, so that case shows up here and the server side is still shut down.
    if (cut_) ::shutdown(server, SHUT_RDWR);
    std::array<char, 65536> buf{};
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!cut_) {
      if (::poll(fds, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors are reported even though only POLLIN was asked for. They are let
        // through as well, and the read below then ends the relay of this connection.
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
        if (n <= 0) return;
        // send() may take fewer bytes than offered, so the rest is sent again until the chunk is
        // through. The index 1 - i is the other side: what the client (0) wrote goes to the server
        // (1).
        for (ssize_t off = 0; off < n;) {
          // A side cut meanwhile answers with an error, not SIGPIPE.
          const ssize_t w =
              ::send(fds[1 - i].fd, buf.data() + off, static_cast<std::size_t>(n - off), MSG_NOSIGNAL);
          if (w <= 0) return;
          off += w;
        }
      }
    }
  }

  std::uint16_t target_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> client_{-1};
  std::atomic<int> server_{-1};
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

// Polls every 5 ms and runs `done` at least once. Callers put work with effects into `done`, such
// as answering a prompt, so it must return true as soon as that work has been done.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs a real Api on a temporary directory with a single server entry, and a RemoteService with
// the real drivers on top. Tests act as the window: they call the service, find questions and
// states in the sink and answer by request id, while the audit is kept in memory.
class RemoteRdpDriver : public ::testing::Test {
 protected:
  // Can be called again within a test once the service and the Api of the last call are gone. It
  // then writes the server file anew in the same directory.
  void open(std::uint16_t port, Json extra = Json::object(), orv_api::policy::RemotePolicy rules = {}) {
    orv_i18n::set_language("en");
    Json server = {{"id", "r"}, {"name", "Win"}, {"host", "127.0.0.1"}, {"port", port}, {"protocol", "rdp"},
                   {"username", rdp_test::kUser}, {"groupId", nullptr}, {"order", 0}};
    // Keys in `extra` replace those above or are added to them: an empty "username" overrides the
    // default user, and "rdp" is new.
    server.update(extra);
    apitest::write_file(dir.path() / "servers.json",
                        Json{{"version", 1}, {"groups", Json::array()}, {"servers", Json::array({server})}}.dump());
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    svc = std::make_shared<orv_api::remote::RemoteService>(api->core(), nullptr,
                                                           orv_api::remote::drivers(std::make_shared<Rules>(rules)));
  }
  void TearDown() override {
    // Sessions are closed while the Api they run on is still up. Either pointer may be null here,
    // as some tests have already torn both down.
    if (svc) svc->close_all("app-exit");
    if (api) api->shutdown();
  }
  std::string connect() {
    const std::vector<Json> values{Json{{"serverId", "r"}}};
    const orv_api::Args args("remote:connect", values);
    // The result has two layers: the outer one is empty when the service does not claim the call,
    // the inner one holds a value or an error. Either failure is recorded and gives an empty id.
    auto r = svc->call("w1", "remote:connect", args);
    EXPECT_TRUE(r && *r) << (r && !*r ? r->error().message : "unclaimed");
    return r && *r ? (**r)["sessionId"].get<std::string>() : "";
  }
  std::shared_ptr<orv_api::remote::RSession> session(const std::string& id) const { return svc->inner()->session(id); }
  // Waits for a settled state: the wanted one, or failed/closed; trusts
  // every certificate asked about meanwhile.
  State settle(const std::string& id, State want) {
    State last = State::Connecting;
    eventually([&] {
      // Done on each poll, since a handshake that waits for a certificate answer would not reach
      // any settled state.
      trust_open_certs();
      auto s = session(id);
      if (!s) return false;
      std::lock_guard lock(s->mu);
      last = s->st.state;
      // Failed and Closed end the wait too, so an unexpected failure shows at once in the caller's
      // comparison and not after the full minute.
      return last == want || last == State::Failed || last == State::Closed;
    });
    return last;
  }
  // Answers the next open question of `event`; its payload.
  Json answer(std::string_view event, Json value) {
    Json payload;
    EXPECT_TRUE(eventually([&] {
      // A certificate question may stand in the way of the one awaited, so it is trusted. When the
      // certificate itself is awaited, it is left for the caller's value.
      if (event != "ssh:hostKeyPrompt") trust_open_certs();
      for (const auto& e : sink->named(event)) {
        const Json& p = e.args.at(0);
        if (p.contains("withdraw")) continue;
        const std::string rid = p["requestId"].get<std::string>();
        if (answered.contains(rid) || !api->core()->prompts.is_open(rid)) continue;
        answered.insert(rid);
        payload = p;
        api->core()->prompts.answer(rid, value);
        return true;
      }
      return false;
    })) << "no open " << event;
    return payload;
  }
  // A single pass that does not wait and does nothing when no question is open. It shares
  // `answered` with answer(), so neither takes a question the other has dealt with.
  void trust_open_certs() {
    for (const auto& e : sink->named("ssh:hostKeyPrompt")) {
      const Json& p = e.args.at(0);
      if (p.contains("withdraw")) continue;
      const std::string rid = p["requestId"].get<std::string>();
      if (answered.contains(rid) || !api->core()->prompts.is_open(rid)) continue;
      answered.insert(rid);
      api->core()->prompts.answer(rid, true);
    }
  }
  // In the order they were sent, so the last element is the state the window was told last.
  std::vector<Json> states_of(const std::string& id) const {
    std::vector<Json> out;
    for (const auto& e : sink->named("remote:state"))
      if (e.args.at(0).value("sessionId", "") == id) out.push_back(e.args.at(0));
    return out;
  }
  std::size_t asked(std::string_view event) const {
    std::size_t n = 0;
    for (const auto& e : sink->named(event))
      if (!e.args.at(0).contains("withdraw")) ++n;
    return n;
  }
  // The first record's detail, once written: the state can be seen a moment
  // before the driver's audit record of it. Without `wait`, as it is now.
  std::optional<Json> detail_of(std::string_view event, bool wait = true) const {
    std::optional<Json> found;
    eventually([&] {
      for (const auto& r : audit->named(event)) {
        if (!r.fields.detail) continue;
        found = *r.fields.detail;
        return true;
      }
      // Without `wait` the first pass ends the polling whatever it found, so a test can check that
      // a record is absent without sitting out the limit.
      return !wait;
    });
    return found;
  }

  // Declared first and so destroyed last, after the Api and the service that use the directory.
  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<orv_api::remote::RemoteService> svc;
  std::set<std::string> answered;
};

// What a bound viewer received.
struct Viewer {
  std::mutex mu;
  std::vector<std::string> messages;
  std::uint64_t bytes = 0;
  std::size_t count() {
    std::lock_guard lock(mu);
    return messages.size();
  }
};

TEST_F(RemoteRdpDriver, ConnectsStreamsTakesInputAndCloses) {
  rdp_test::Shadow server(rdp_test::Shadow::Security::Nla);
  ASSERT_TRUE(server.up()) << server.log();
  open(server.port());
  const std::string id = connect();

  // The password has to be asked before the certificate: a certificate question already open would
  // be trusted during this wait, and the answer() for it below would then find none.
  const Json prompt = answer("ssh:passwordPrompt", rdp_test::kPassword);
  EXPECT_EQ(prompt["kind"], "rdp");
  EXPECT_EQ(prompt["username"], rdp_test::kUser);
  EXPECT_EQ(prompt["prompt"], "RDP password");
  EXPECT_FALSE(prompt.contains("reason"));
  answer("ssh:hostKeyPrompt", true);
  ASSERT_EQ(settle(id, State::Connected), State::Connected) << server.log();

  auto s = session(id);
  // Copied out under the lock and used after its release, so that the waits below do not hold up
  // others who need the session's mutex.
  std::shared_ptr<orv_api::remote::RdpLive> live;
  std::shared_ptr<orv_api::remote::Traffic> traffic;
  std::shared_ptr<orv_api::remote::Task> task;
  {
    std::lock_guard lock(s->mu);
    EXPECT_EQ(s->st.security, "nla");
    EXPECT_EQ(s->st.nla, true);
    EXPECT_EQ(s->st.desktop, (std::pair<std::uint16_t, std::uint16_t>{rdp_test::kWidth, rdp_test::kHeight}));
    ASSERT_TRUE(s->st.password);
    EXPECT_EQ(s->st.password->view(), rdp_test::kPassword);  // remembered for this session
    live = s->st.rdp;
    traffic = s->st.traffic;
    task = s->st.task;
  }
  ASSERT_TRUE(live);

  const auto ok = detail_of("remote.connect.ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["steps"], Json::array({"connecting", "security", "authenticating"}));
  const auto fp = server.fingerprint();
  ASSERT_TRUE(fp);
  // The audit holds only the first 16 hex digits, which are the first 8 bytes of the server's
  // fingerprint.
  EXPECT_EQ((*ok)["certFp"], orv_core::hex::encode(*fp).substr(0, 16));
  EXPECT_EQ((*ok)["desktop"], (Json{{"w", rdp_test::kWidth}, {"h", rdp_test::kHeight}}));
  // Read without waiting: the record of the successful connection is already there, and waiting
  // for one that never comes would take the whole limit.
  EXPECT_EQ(detail_of("remote.monitors", false), std::nullopt);  // one monitor was asked for

  // The loop resends the size on a resync; a bound viewer sees it whole,
  // counted in its flow and the session's traffic.
  auto viewer = std::make_shared<Viewer>();
  auto flow = std::make_shared<orv_api::remote::Flow>();
  live->bind(
      [viewer](std::string_view bytes) {
        std::lock_guard lock(viewer->mu);
        viewer->messages.emplace_back(bytes);
        viewer->bytes += bytes.size();
        return true;
      },
      flow);
  const std::string resync{'\x08'};
  EXPECT_EQ(live->send_input(resync), InputOutcome::Queued);
  ASSERT_TRUE(eventually([&] { return viewer->count() >= 1; })) << server.log();
  // A message is counted just before it reaches the viewer: the two agree
  // once the one in flight has arrived.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(viewer->mu);
    return flow->sent.load() == viewer->bytes;
  }));
  {
    std::lock_guard lock(viewer->mu);
    // Looked for among all messages, since frames can arrive on either side of it.
    const auto size = orv_rdp::frame::encode_size(rdp_test::kWidth, rdp_test::kHeight);
    EXPECT_NE(std::find(viewer->messages.begin(), viewer->messages.end(),
                        std::string(size.begin(), size.end())),
              viewer->messages.end());
    // Not an equality: this counter covers the whole session, and more may be counted before it
    // reaches the viewer.
    EXPECT_GE(traffic->to_view.load(), viewer->bytes);
  }

  const std::string move_press_release{0x01, 0x00, 0x0A, 0x00, 0x14, 0x02, 0x01, 0x00, 0x02, 0x00, 0x00};
  EXPECT_EQ(live->send_input(move_press_release), InputOutcome::Queued);
  EXPECT_EQ(live->send_input(std::string{'\xEE'}), InputOutcome::Undecodable);
  // At least 12 bytes: 1 for the resync and 11 for the pointer input. The undecodable byte is left
  // out of the sum.
  EXPECT_GE(traffic->to_server.load(), resync.size() + move_press_release.size());

  // A user close ends the driver by itself; it writes nothing after the
  // closer's own disconnect.
  live.reset();
  svc->inner()->end_session(id, "user");
  ASSERT_TRUE(task);
  // Waited for before counting, so that a second disconnect record written by the driver would be
  // seen.
  EXPECT_TRUE(eventually([&] { return task->done(); }));
  EXPECT_EQ(audit->named("remote.disconnect").size(), 1u);
}

TEST_F(RemoteRdpDriver, ARejectedRememberedPasswordIsAskedOnceThenFails) {
  rdp_test::Shadow server(rdp_test::Shadow::Security::Nla);
  ASSERT_TRUE(server.up()) << server.log();
  open(server.port());
  std::optional<orv_api::remote::ServerEntry> entry;
  {
    auto servers = api->core()->servers.lock();
    entry = *servers->get_server("r");
  }
  // The session is put together by hand and not through "remote:connect", so that it starts with a
  // remembered password which the server will reject.
  orv_api::remote::St st;
  st.owner = "w1";
  st.password = orv_vault::SecretString("stale-pass");
  auto s = std::make_shared<orv_api::remote::RSession>("s-1", *entry, std::nullopt, std::nullopt, Json("r"),
                                                       std::move(st));
  svc->inner()->insert(s);
  svc->inner()->spawn_gen(s, "connect", nullptr);

  // The remembered password was tried without a question, so the first one the user sees already
  // says "rejected".
  const Json prompt = answer("ssh:passwordPrompt", "still-wrong");
  EXPECT_EQ(prompt["reason"], "rejected");
  // Connected is the state waited for although Failed is expected: settle() stops at either, and a
  // wrong success would show at once.
  ASSERT_EQ(settle("s-1", State::Connected), State::Failed);
  {
    std::lock_guard lock(s->mu);
    EXPECT_EQ(s->st.code, "authFailed");
    EXPECT_FALSE(s->st.password);
    // The message is meant for display, so the typed password must not turn up in it.
    EXPECT_EQ(s->st.message->find("still-wrong"), std::string::npos);
  }
  EXPECT_EQ(asked("ssh:passwordPrompt"), 1u);  // a typed password gets no second prompt
  EXPECT_EQ(audit->named("remote.connect.ok").size(), 0u);
}

TEST_F(RemoteRdpDriver, AConnectionCutUnderARunningSessionFailsIt) {
  rdp_test::Shadow server(rdp_test::Shadow::Security::Nla);
  ASSERT_TRUE(server.up()) << server.log();
  Relay relay(server.port());
  // The entry points at the relay and not at the server, so the link can be broken while the
  // server itself keeps running.
  open(relay.port());
  const std::string id = connect();
  answer("ssh:passwordPrompt", rdp_test::kPassword);
  ASSERT_EQ(settle(id, State::Connected), State::Connected) << server.log();
  ASSERT_TRUE(relay.carrying());

  relay.cut();
  ASSERT_EQ(settle(id, State::Failed), State::Failed);
  auto s = session(id);
  {
    std::lock_guard lock(s->mu);
    EXPECT_EQ(s->st.code, "io");
    EXPECT_EQ(s->st.message, "The server closed the connection.");
    // The live connection is gone from the state, so nothing can be bound or sent to it any more.
    EXPECT_FALSE(s->st.rdp);
  }
  const auto end = detail_of("remote.disconnect");
  ASSERT_TRUE(end);
  EXPECT_EQ((*end)["reason"], "server");
  // The link just went dead and the server gave no reason of its own, so the key is left out.
  EXPECT_FALSE(end->contains("serverReason"));
  // The state is sent to the window just after it is set.
  EXPECT_TRUE(eventually([&] {
    const std::vector<Json> states = states_of(id);
    return !states.empty() && states.back()["state"] == "failed";
  }));
  EXPECT_EQ(states_of(id).back()["code"], "io");
  EXPECT_EQ(audit->named("remote.disconnect").size(), 1u);
}

TEST_F(RemoteRdpDriver, AConnectionDroppedWhileTheCertificateWasAskedAboutConnectsAgainOnceTrusted) {
  rdp_test::Shadow server(rdp_test::Shadow::Security::Tls);
  ASSERT_TRUE(server.up()) << server.log();
  Relay relay(server.port());
  open(relay.port());
  const std::string id = connect();
  answer("ssh:passwordPrompt", rdp_test::kPassword);
  // The server gives up on the handshake while the question is open.
  ASSERT_TRUE(eventually([&] { return asked("ssh:hostKeyPrompt") == 1; }));
  // drop() and not cut(), as the relay has to carry the second connection too.
  relay.drop();
  answer("ssh:hostKeyPrompt", true);
  ASSERT_EQ(settle(id, State::Connected), State::Connected) << Json(states_of(id)).dump();
  // One question of each kind: the second connection goes by the trust just given and the password
  // already typed.
  EXPECT_EQ(asked("ssh:hostKeyPrompt"), 1u);
  EXPECT_EQ(asked("ssh:passwordPrompt"), 1u);
}

TEST_F(RemoteRdpDriver, MonitorLayoutOutcomes) {
  rdp_test::Shadow server(rdp_test::Shadow::Security::Nla);
  ASSERT_TRUE(server.up()) << server.log();
  // Builds `n` monitors of 1024x768 side by side. For two, the second starts at x = 1024 and the
  // whole box is 2048x768, which is the "box" expected in the refused case.
  const auto layout = [](int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(Json{{"w", 1024}, {"h", 768}, {"x", 1024 * i}, {"y", 0}});
    return Json{{"rdp", {{"monitors", {{"mode", "multi"}, {"layout", list}}}}}};
  };
  orv_api::policy::RemotePolicy one;
  one.max_monitors = 1;
  struct Case {
    const char* name;
    Json extra;
    orv_api::policy::RemotePolicy rules;
    const char* notice;
    Json monitors;  // the "remote.monitors" detail
  };
  const Case cases[] = {
      {"a layout of one entry", layout(1), {}, "monitors-invalid",
       {{"result", "invalid"}, {"count", 1}, {"reason", "count"}}},
      {"more monitors than the policy allows", layout(2), one, "monitors-policy", {{"result", "policy"}, {"count", 1}}},
      // The shared display is smaller than the layout.
      {"a layout the server does not honour", layout(2), {}, "monitors-refused",
       {{"result", "refused"}, {"count", 1}, {"box", {{"w", 2048}, {"h", 768}}}}},
  };
  // The shadow server is shared by the cases, while the Api, the service and the recorders are
  // made anew for each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(server.port(), c.extra, c.rules);
    const std::string id = connect();
    answer("ssh:passwordPrompt", rdp_test::kPassword);
    ASSERT_EQ(settle(id, State::Connected), State::Connected) << server.log();
    {
      auto s = session(id);
      std::lock_guard lock(s->mu);
      EXPECT_EQ(s->st.notice, c.notice);
    }
    EXPECT_EQ(detail_of("remote.monitors"), c.monitors);
    // Whatever became of the layout, the session still connects, with a single monitor.
    EXPECT_EQ((*detail_of("remote.connect.ok"))["devices"]["monitors"], 1);
    svc->close_all("app-exit");
    svc.reset();
    api->shutdown();
    api.reset();
    // detail_of() returns the first matching record, so with the old audit the next case would
    // read this one's outcome.
    audit = std::make_shared<apitest::MemoryAudit>();
    sink = std::make_shared<apitest::MemorySink>();
    answered.clear();
  }
}

TEST_F(RemoteRdpDriver, RefusalsComeBeforeAnyTraffic) {
  struct Case {
    const char* name;
    Json extra;
    const char* code;
  };
  const Case cases[] = {
      {"legacy security", {{"rdp", {{"security", "rdp"}}}}, "unsupported"},
      {"no user under NLA", {{"username", ""}, {"rdp", {{"security", "nla"}}}}, "needsPassword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing listens: a refusal must come before any dial.
    open(1, c.extra);
    const std::string id = connect();
    // A refusal leaves the session in Failed with a code, and connect() itself still returned an
    // id.
    ASSERT_EQ(settle(id, State::Connected), State::Failed);
    {
      auto s = session(id);
      std::lock_guard lock(s->mu);
      EXPECT_EQ(s->st.code, c.code);
    }
    // The sink is not replaced between the cases, so this covers the earlier ones as well.
    EXPECT_EQ(asked("ssh:passwordPrompt"), 0u);
    svc->close_all("app-exit");
    svc.reset();
    api->shutdown();
    api.reset();
  }
}

}  // namespace
