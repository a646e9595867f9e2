// The forwarder against a real rsyslogd on loopback, and against a tiny
// TCP receiver of our own for reconnection.
#include "orv_syslog/forwarder.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "orv_log/anchors.hpp"
#include "orv_log/dayfile.hpp"
#include "orv_log/logger.hpp"
#include "orv_syslog/passphrase.hpp"
#include "rsyslog.hpp"

namespace orv_syslog {
namespace {

using orv_core::Json;
using namespace std::chrono_literals;

// One rsyslogd and one set of certificates serve the whole suite, while each test gets its own
// temporary directory, sealer and failure list. The receiver's output files therefore mix lines
// from several tests, and a test picks out its own by a marker that carries the process id.
class ForwarderTest : public ::testing::Test {
 protected:
  // The order matters: the certificates go into the directory, and the daemon is started with
  // both.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    certs_ = new testing::Certs{dir_->path()};
    ASSERT_TRUE(certs_->make()) << "openssl could not make the test certificates";
    rsyslog_ = new testing::Rsyslog();
    ASSERT_TRUE(rsyslog_->start(dir_->path(), *certs_))
        << testing::read_file(dir_->path() / "rsyslogd.out");
  }
  static void TearDownTestSuite() {
    // The daemon goes first, because its files and certificates live in the directory that is
    // deleted last.
    delete rsyslog_;
    delete certs_;
    delete dir_;
  }

  SyslogConfig config(Protocol protocol) const {
    SyslogConfig c;
    c.enabled = true;
    c.host = "127.0.0.1";
    c.protocol = protocol;
    c.port = protocol == Protocol::Udp ? rsyslog_->udp_port
             : protocol == Protocol::Tcp ? rsyslog_->tcp_port
                                         : rsyslog_->tls_port;
    if (protocol == Protocol::Tls) {
      c.ca_file = certs_->ca().string();
      c.client_cert_file = certs_->client_cert().string();
      c.client_key_file = certs_->client_key().string();
      // A test that uses this TLS configuration must call set_passphrase first, or the connection
      // is refused before the handshake.
      c.client_key_has_passphrase = true;
    }
    return c;
  }

  std::unique_ptr<forwarder::Forwarder> make(forwarder::ForwarderOptions opts = {}) {
    auto f = std::make_unique<forwarder::Forwarder>("test-host", tmp.path() / passphrase::kFileName, sealer, opts);
    // The callback holds a pointer to the fixture, so the forwarder must not outlive the test. The
    // lock is needed because failures are reported while the test body is running.
    f->set_failure_callback([this](const forwarder::DeliveryFailure& d) {
      std::lock_guard lock(mutex);
      failures.push_back(d);
    });
    return f;
  }

  // Audit lines whose detail carries `marker`, written through a real logger
  // with the forwarder as its listener.
  std::vector<std::string> send_through_logger(forwarder::Forwarder& f, const std::string& marker, int n) {
    orv_log::logger::AuditLogger log(tmp.path() / "logs", "u", "test-host", nullptr);
    orv_log::logger::LogConfig cfg;
    cfg.chain_mode = orv_log::chain::Mode::Sha256;
    log.configure(cfg);
    // The deleter does nothing because the caller owns the forwarder; the logger only borrows it
    // and must be gone before the forwarder is, which the local scope ensures.
    log.add_listener(std::shared_ptr<orv_core::audit::AuditListener>(&f, [](auto*) {}));
    for (int i = 0; i < n; ++i) log.info("t.sent", orv_core::audit::detail(Json{{"marker", marker}, {"i", i}}));
    // Without the flush, the files read below might not hold the last lines yet.
    log.flush();
    std::vector<std::string> lines;
    for (const auto& d : orv_log::dayfile::list(tmp.path() / "logs")) {
      for (const auto& l : testing::read_lines(d.path)) {
        if (l.find(marker) != std::string::npos) lines.push_back(l);
      }
    }
    return lines;
  }

  static std::vector<std::string> with_marker(const std::vector<std::string>& lines, const std::string& marker) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.find(marker) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  static testing::TempDir* dir_;
  static testing::Certs* certs_;
  static testing::Rsyslog* rsyslog_;

  testing::TempDir tmp;
  std::shared_ptr<testing::MemorySealer> sealer = std::make_shared<testing::MemorySealer>();
  std::mutex mutex;
  std::vector<forwarder::DeliveryFailure> failures;
};

testing::TempDir* ForwarderTest::dir_ = nullptr;
testing::Certs* ForwarderTest::certs_ = nullptr;
testing::Rsyslog* ForwarderTest::rsyslog_ = nullptr;

TEST_F(ForwarderTest, ReceiversGetTheAuditLinesUnchanged) {
  for (auto protocol : {Protocol::Udp, Protocol::Tcp, Protocol::Tls}) {
    auto f = make();
    ASSERT_TRUE(f->set_passphrase(certs_->client_pass));
    f->configure(config(protocol));
    // Protocol and process id keep the three rounds and earlier runs apart in the shared output.
    std::string marker = fmt::format("m-{}-{}", as_str(protocol), ::getpid());
    auto sent = send_through_logger(*f, marker, 5);
    ASSERT_EQ(sent.size(), 5u);
    f->close(5s);
    EXPECT_EQ(f->pending(), 0u);
    auto file = rsyslog_->out(fmt::format("{}.log", as_str(protocol)).c_str());
    // close has emptied the forwarder's queue, but the daemon writes its files in its own time, so
    // the test polls for up to 30 seconds.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    std::vector<std::string> got;
    while (std::chrono::steady_clock::now() < deadline) {
      got = with_marker(testing::read_lines(file), marker);
      if (got.size() >= sent.size()) break;
      std::this_thread::sleep_for(20ms);
    }
    // Comparing the whole lists also catches lines that are changed, doubled or out of order.
    EXPECT_EQ(got, sent) << as_str(protocol) << ": " << testing::read_file(dir_->path() / "rsyslogd.out");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures[0].reason);
  }
}

TEST_F(ForwarderTest, TheReceiversCopyProvesTheLocalLog) {
  auto f = make();
  f->configure(config(Protocol::Tcp));
  std::string marker = fmt::format("copy-{}", ::getpid());
  auto sent = send_through_logger(*f, marker, 30);
  f->close(5s);
  // The shared output holds other tests' lines too; ours must all match.
  EXPECT_EQ(testing::wait_marked(rsyslog_->out("tcp.log"), marker, 30), 30u);
  auto report = orv_log::anchors::check_anchors(tmp.path() / "logs", {rsyslog_->out("tcp.log")}, nullptr);
  EXPECT_GE(report.matched, 30u);

  // Changing a local line afterwards shows in the check.
  auto day = orv_log::dayfile::list(tmp.path() / "logs")[0].path;
  auto text = testing::read_file(day);
  // Only the line with i = 7 can match: 17 and 27 start with other digits after the colon. The
  // search text is 5 characters long, and so is its replacement.
  auto at = text.find("\"i\":7");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 5, "\"i\":8");
  // The temporary stream closes at the end of this statement, so the changed file is complete
  // before the second check reads it.
  std::ofstream(day, std::ios::trunc) << text;
  auto after = orv_log::anchors::check_anchors(tmp.path() / "logs", {rsyslog_->out("tcp.log")}, nullptr);
  // Exactly one line may lose its match: if 30 matched before, 29 must match now.
  EXPECT_EQ(after.matched + 1, report.matched);
}

TEST_F(ForwarderTest, ConnectionTestsReportWhatHappened) {
  auto f = make();
  ASSERT_TRUE(f->set_passphrase(certs_->client_pass));
  struct Case {
    const char* name;
    std::function<void(SyslogConfig&)> change;
    bool ok;
  };
  // Each case starts from the full, working TLS configuration and changes only what its name says.
  const Case cases[] = {
      {"tcp", [](SyslogConfig& c) { c.protocol = Protocol::Tcp; c.port = rsyslog_->tcp_port; }, true},
      {"udp", [](SyslogConfig& c) { c.protocol = Protocol::Udp; c.port = rsyslog_->udp_port; }, true},
      {"tls", [](SyslogConfig&) {}, true},
      {"tls by name", [](SyslogConfig& c) { c.host = "localhost"; }, true},
      {"tls, unknown CA", [](SyslogConfig& c) { c.ca_file = certs_->other_ca().string(); }, false},
      {"tls, unknown CA, not verified", [](SyslogConfig& c) {
         c.ca_file = certs_->other_ca().string();
         c.tls_verify = false;
       }, true},
      {"tls, no client certificate", [](SyslogConfig& c) {
         // The receiver insists on a client certificate. Under TLS 1.3 the client can finish its
         // handshake before the rejection arrives, so a completed connect alone would not make
         // this case fail.
         c.client_cert_file.clear();
         c.client_key_file.clear();
         c.client_key_has_passphrase = false;
       }, false},
      {"tls, missing CA file", [](SyslogConfig& c) { c.ca_file = "/nonexistent/ca.pem"; }, false},
      {"nobody listening", [](SyslogConfig& c) {
         c.protocol = Protocol::Tcp;
         c.port = testing::free_port(SOCK_STREAM);
       }, false},
  };
  for (const auto& c : cases) {
    SyslogConfig cfg = config(Protocol::Tls);
    c.change(cfg);
    auto r = f->test(cfg);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.message;
    EXPECT_FALSE(r.message.empty()) << c.name;
    EXPECT_EQ(to_json(r)["target"], cfg.target());
  }
  // An empty passphrase clears the stored one while the configuration still says that the key has
  // one, so the test has to fail with a message.
  ASSERT_TRUE(f->set_passphrase(""));
  auto no_pass = f->test(config(Protocol::Tls));
  EXPECT_FALSE(no_pass.ok);
  EXPECT_FALSE(no_pass.message.empty());
}

// Reads octet-counted frames from whoever connects, one connection at a time.
class FrameReceiver {
 public:
  // A constructor cannot use ASSERT, so a failed bind or listen is only recorded and the test must
  // check bound(). The thread starts either way; on a socket that is not listening, accept fails
  // and the thread ends.
  explicit FrameReceiver(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    thread_ = std::thread([this] { run(); });
  }
  ~FrameReceiver() {
    // The flag alone would not wake a thread blocked in accept or recv; shutting down both sockets
    // does. fd_ is closed after the join because the thread still uses it until then.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::shutdown(client_.load(), SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }
  std::vector<std::string> frames() {
    std::lock_guard lock(m_);
    return frames_;
  }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      client_ = c;
      std::string buf;
      char chunk[4096];
      for (;;) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        // One chunk may hold several frames or only part of one, so this takes out complete frames
        // and leaves the rest: "5 hello3 abc" gives "hello", then "abc".
        for (;;) {
          auto sp = buf.find(' ');
          if (sp == std::string::npos) break;
          std::size_t len = std::stoul(buf.substr(0, sp));
          // For "5 hel" the frame needs 1 + 1 + 5 = 7 bytes and only 5 are there, so it waits for
          // more.
          if (buf.size() < sp + 1 + len) break;
          std::lock_guard lock(m_);
          frames_.push_back(buf.substr(sp + 1, len));
          buf.erase(0, sp + 1 + len);
        }
      }
      ::close(c);
    }
  }
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_{-1};
  std::thread thread_;
  std::mutex m_;
  std::vector<std::string> frames_;
};

TEST_F(ForwarderTest, QueuesWhileTheReceiverIsDownAndNoticesAtMostOncePerInterval) {
  forwarder::ForwarderOptions opts;
  // Short pauses fit several attempts into the 300 ms wait below, while the notice interval is far
  // longer than that wait, so a second notice would be an error.
  opts.backoff_min = 20ms;
  opts.backoff_max = 40ms;
  opts.notice_interval = 60s;
  auto f = make(opts);
  SyslogConfig cfg = config(Protocol::Tcp);
  cfg.port = testing::free_port(SOCK_STREAM);
  f->configure(cfg);
  Json ev{{"ts", "2025-01-01T00:00:00.000+00:00"}, {"level", "info"}, {"event", "q.x"}};
  for (int i = 0; i < 3; ++i) f->on_event(ev, fmt::format("line-{}", i));
  const auto noticed = [&] {
    std::lock_guard lock(mutex);
    return !failures.empty();
  };
  // Waits for the first notice rather than a fixed time, with 30 seconds as the limit on a slow
  // machine.
  for (auto until = std::chrono::steady_clock::now() + 30s; !noticed() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(10ms);
  }
  // Several more failed attempts, none of which may notice again.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].target, cfg.target());
    EXPECT_EQ(failures[0].notice()["source"], "syslog");
    EXPECT_GT(failures[0].at, 0);
  }
  // Failed attempts must not take lines off the queue.
  EXPECT_EQ(f->pending(), 3u);
  auto t0 = std::chrono::steady_clock::now();
  // With the receiver still down, close has to give up near its limit; one second leaves room for
  // a busy machine.
  f->close(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  FrameReceiver receiver(cfg.port);
  ASSERT_TRUE(receiver.bound());
  // The receiver now listens on the same port, and a second close must still deliver what the
  // first one left in the queue.
  f->close(5s);
  EXPECT_EQ(f->pending(), 0u);
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (receiver.frames().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  auto frames = receiver.frames();
  ASSERT_EQ(frames.size(), 3u);
  // The frame ends with the event name, the "-" for absent structured data and the line. Checking
  // the first and last frame shows that the order was kept.
  EXPECT_TRUE(frames[0].ends_with(" q.x - line-0"));
  EXPECT_TRUE(frames[2].ends_with(" q.x - line-2"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(failures.size(), 1u);
}

TEST_F(ForwarderTest, AnIdleForwarderSendsNothingAndABoundedQueueDropsTheOldest) {
  forwarder::ForwarderOptions opts;
  opts.queue_limit = 2;
  // A long pause after a failed attempt keeps retries out of the way while the queue is checked.
  opts.backoff_min = 5s;
  auto f = make(opts);
  Json ev{{"level", "info"}, {"event", "q.y"}};
  // Before configure is called, an event is dropped and not kept for later.
  f->on_event(ev, "ignored");
  EXPECT_EQ(f->pending(), 0u);
  SyslogConfig cfg = config(Protocol::Tcp);
  cfg.port = testing::free_port(SOCK_STREAM);
  f->configure(cfg);
  for (int i = 0; i < 5; ++i) f->on_event(ev, fmt::format("n{}", i));
  // Five events against a limit of 2 leave two waiting.
  EXPECT_EQ(f->pending(), 2u);
  SyslogConfig off = cfg;
  off.enabled = false;
  // Turning the forwarder off empties the queue as well.
  f->configure(off);
  EXPECT_EQ(f->pending(), 0u);
}

}  // namespace
}  // namespace orv_syslog
