/*
 * Drives a session Port through opening, reading, writing, pacing, control lines, breaks, new
 * settings and closing. Some tests run over a SocatPair, with the session on end a and the test
 * acting as the device on end b; others plug a FakeDevice into a FakeMachine, whose records show
 * exactly what the session did. The session works on its own thread, so tests wait with eventually
 * before they check a result, and hold the fake's mutex while they look at its records.
 */
#include <thread>

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using orv_core::Json;
using orv_serial::config::SessionConfig;
using orv_serial::session::Opened;
using orv_serial::session::Port;
using serial_test::FakeDevice;
using serial_test::FakeMachine;
using serial_test::RecordingSink;
using serial_test::SocatPair;
using test_support::eventually;

// The port is set after parsing, so it replaces one given in extra, which has to be a JSON object.
// A block that from_json refuses stops the test at value() instead of running with other settings.
SessionConfig config_for(const std::string& port, const char* extra = "{}") {
  Json block = Json::parse(extra);
  block["port"] = port;
  return SessionConfig::from_json(block).value();
}

// A fake device plugged in at "COM3" and a session open on it.
struct FakeSession {
  // The device is plugged in before the session starts, so the first attempt to open can succeed.
  // The wait uses EXPECT because GoogleTest's fatal assertions can't be used in a constructor;
  // after a timeout the test body still runs.
  explicit FakeSession(const char* extra = "{}") {
    machine.plugged["COM3"] = dev;
    port = Port::start(config_for("COM3", extra), serial_test::listing({}), sink, serial_test::quick_options(),
                       machine.opener());
    EXPECT_TRUE(eventually([&] { return port->is_open(); }));
  }
  FakeMachine machine;
  std::shared_ptr<FakeDevice> dev = std::make_shared<FakeDevice>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // Declared last so that it is destroyed first: the session thread may still use the opener, the
  // device and the sink until the port is gone.
  std::unique_ptr<Port> port;
};

// Gathers at least want bytes, or whatever has come in after ten seconds. A failed or empty read
// is just tried again, so a shortfall shows in the caller's comparison and not here.
std::string read_some(orv_serial::link::SerialLink& link, std::size_t want) {
  std::string got;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    if (auto r = link.read(buf); r && *r > 0) got.append(buf, *r);
  }
  return got;
}

TEST(SerialSession, DataBothWaysOverAPtyPair) {
  SocatPair pair;
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for(pair.a().string()), serial_test::listing({pair.a()}), sink,
                          serial_test::quick_options());
  auto peer = orv_serial::link::open(pair.b().string(), {});
  ASSERT_TRUE(peer);
  ASSERT_TRUE(eventually([&] { return port->is_open(); }));

  std::string big(100000, 'x');
  // A repeating alphabet, unlike a run of one letter, makes a piece that is lost or out of order
  // show up in the comparison. The length is far above read_some's 4096-byte buffer, so the data
  // needs many reads.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  port->write(big);
  EXPECT_EQ(read_some(**peer, big.size()), big);
  // The peer can have the last bytes before the session thread has counted them, hence the wait.
  EXPECT_TRUE(eventually([&] { return port->tx_bytes() == big.size(); }));

  ASSERT_TRUE((*peer)->write(std::string("from the device\r\n")));
  EXPECT_TRUE(eventually([&] { return sink->data() == "from the device\r\n"; }));
  // 15 characters of text plus CR and LF.
  EXPECT_EQ(port->rx_bytes(), 17u);
  auto opened = sink->last<Opened>();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->path, pair.a().string());
  EXPECT_EQ(opened->summary, "9600 8N1");
  EXPECT_FALSE(opened->reopened);
}

TEST(SerialSession, BackPressureStopsReading) {
  SocatPair pair;
  auto sink = std::make_shared<RecordingSink>();
  // Must come before the start, or the session could read before the sink says no.
  sink->set_readable(false);
  auto port = Port::start(config_for(pair.a().string()), serial_test::listing({pair.a()}), sink,
                          serial_test::quick_options());
  auto peer = orv_serial::link::open(pair.b().string(), {});
  ASSERT_TRUE(peer);
  // Waits until the session has reached the sink's wait, so that the peer writes only once reading
  // is held back.
  ASSERT_TRUE(eventually([&] { return port->is_open() && sink->waits > 0; }));
  ASSERT_TRUE((*peer)->write(std::string("held back")));
  // The session thread is parked in wait_readable: nothing is read.
  ASSERT_TRUE(eventually([&] { return sink->waits == 1; }));
  EXPECT_EQ(port->rx_bytes(), 0u);
  sink->set_readable(true);
  EXPECT_TRUE(eventually([&] { return sink->data() == "held back"; }));
}

TEST(SerialSession, PacingCutsAndPauses) {
  struct Case {
    const char* name;
    const char* extra;
    std::string input;
    std::vector<std::string> chunks;
    // The least gap before each chunk after the first.
    std::vector<std::chrono::milliseconds> gaps;
  };
  // In "line", CR LF is cut after the CR, but the pause comes after the LF: 0 ms, then 100 ms. In
  // "both", the CR has no LF behind it and ends the line itself, so the gap before "b" is the 30
  // ms character delay plus the 100 ms line delay, 130 ms. Without delays the buffer goes out in
  // one write.
  std::vector<Case> cases{
      {"line", R"({"lineDelayMs": 100})", "ab\r\ncd\n", {"ab\r", "\n", "cd\n"}, {0ms, 100ms}},
      {"char", R"({"charDelayMs": 30})", "abc", {"a", "b", "c"}, {30ms, 30ms}},
      {"both", R"({"lineDelayMs": 100, "charDelayMs": 30})", "a\rb", {"a", "\r", "b"}, {30ms, 130ms}},
      {"none", "{}", "ab\r\ncd\n", {"ab\r\ncd\n"}, {}},
  };
  for (const auto& c : cases) {
    // A new session for each case, so that the byte count and the recorded writes start from
    // nothing.
    FakeSession s(c.extra);
    s.port->write(c.input);
    ASSERT_TRUE(eventually([&] { return s.port->tx_bytes() == c.input.size(); })) << c.name;
    std::lock_guard lock(s.dev->mu);
    ASSERT_EQ(s.dev->writes.size(), c.chunks.size()) << c.name;
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(s.dev->writes[i].first, c.chunks[i]) << c.name << " chunk " << i;
      if (i > 0) {
        // Only a lower bound is checked, since a busy machine can stretch a pause. The first chunk
        // has no gap, so chunk i uses gaps[i - 1].
        EXPECT_GE(s.dev->writes[i].second - s.dev->writes[i - 1].second, c.gaps[i - 1]) << c.name;
      }
    }
  }
}

TEST(SerialSession, WritesWhileNotOpenAreDropped) {
  FakeMachine machine;  // nothing plugged in: the session keeps waiting
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for("COM3", R"({"reconnect": "always"})"), serial_test::listing({}), sink,
                          serial_test::quick_options(), machine.opener());
  // The Waiting event proves that the first open has failed, so the writes below surely meet a
  // port that isn't open.
  ASSERT_TRUE(eventually([&] { return sink->count<orv_serial::session::Waiting>() == 1; }));
  port->write("lost");
  port->write("");
  auto dev = std::make_shared<FakeDevice>();
  {
    // The session thread keeps trying to open meanwhile, so the map is changed under the machine's
    // mutex.
    std::lock_guard lock(machine.mu);
    machine.plugged["COM3"] = dev;
  }
  ASSERT_TRUE(eventually([&] { return port->is_open(); }));
  port->write("kept");
  ASSERT_TRUE(eventually([&] { return port->tx_bytes() == 4; }));
  // The count above can't tell the two texts apart, as "lost" and "kept" both have four bytes; the
  // content shows that the early write was dropped and not queued.
  EXPECT_EQ(dev->written(), "kept");
}

TEST(SerialSession, ControlLines) {
  {
    FakeSession s(R"({"dtrOnOpen": false})");
    // Declared after s and so released before s is destroyed; the port can then shut down without
    // waiting for a lock held by this thread.
    std::lock_guard lock(s.dev->mu);
    EXPECT_EQ(s.dev->dtr, false);
    EXPECT_EQ(s.dev->rts, true);
  }
  FakeSession s(R"({"flow": "rtscts", "rtsOnOpen": false})");
  {
    std::lock_guard lock(s.dev->mu);
    EXPECT_EQ(s.dev->rts, std::nullopt) << "RTS is the driver's under RTS/CTS";
  }
  // RTS is reported as on although rtsOnOpen is false and the device was never told to set it,
  // because flow control owns that line.
  EXPECT_EQ(s.port->lines(), std::pair(true, true));
  auto set = s.port->set_lines(false, false);
  ASSERT_TRUE(set);
  // Both lines were asked to go off. DTR follows, while RTS keeps its reported value, and the
  // result tells the caller so.
  EXPECT_EQ(*set, std::pair(false, true));
  std::lock_guard lock(s.dev->mu);
  EXPECT_EQ(s.dev->dtr, false);
  EXPECT_EQ(s.dev->rts, std::nullopt);
}

TEST(SerialSession, LinesFailOnAPty) {
  SocatPair pair;
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for(pair.a().string()), serial_test::listing({pair.a()}), sink,
                          serial_test::quick_options());
  ASSERT_TRUE(eventually([&] { return port->is_open(); }));
  auto r = port->set_lines(true, std::nullopt);
  ASSERT_FALSE(r);
  // Just the fixed start of the message is compared; what follows may differ.
  EXPECT_TRUE(r.error().starts_with("Couldn't change the control lines: ")) << r.error();
  EXPECT_EQ(port->send_break(20).value_or(0), 20u) << "a pty takes a break";
}

TEST(SerialSession, BreakLengths) {
  FakeSession s(R"({"breakMs": 400})");
  // Without a length the configured breakMs is used, and a given length overrides it for that
  // call. value_or(0) turns a failure into a plain mismatch.
  EXPECT_EQ(s.port->send_break(std::nullopt).value_or(0), 400u);
  EXPECT_EQ(s.port->send_break(15).value_or(0), 15u);
  {
    std::lock_guard lock(s.dev->mu);
    EXPECT_EQ(s.dev->breaks, (std::vector<std::chrono::milliseconds>{400ms, 15ms}));
  }
  FakeSession plain;
  // With no breakMs configured the length is 250 ms.
  EXPECT_EQ(plain.port->send_break(std::nullopt).value_or(0), 250u);
}

TEST(SerialSession, Reconfigure) {
  FakeSession s;
  // Port and match are passed along to show that they are ignored: a running session keeps the
  // device it was started on and takes just the new baud rate.
  auto r = s.port->reconfigure(Json::parse(R"({"baud": 115200, "port": "COM9", "match": {"vid": 1}})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "115200 8N1");
  EXPECT_EQ(s.port->config().port, "COM3");
  EXPECT_FALSE(s.port->config().device.any());
  {
    std::lock_guard lock(s.dev->mu);
    EXPECT_EQ(s.dev->settings.baud, 115200u);
    EXPECT_EQ(s.dev->reconfigures, 1);
  }
  ASSERT_TRUE(s.port->reconfigure(Json::parse(R"({"lineDelayMs": 50})")));
  {
    std::lock_guard lock(s.dev->mu);
    EXPECT_EQ(s.dev->reconfigures, 1) << "pacing alone touches no device";
  }
  s.port->write("a\nb\n");
  ASSERT_TRUE(eventually([&] { return s.port->tx_bytes() == 4; }));
  {
    std::lock_guard lock(s.dev->mu);
    // "a\nb\n" is cut after each newline, giving "a\n" and "b\n".
    EXPECT_EQ(s.dev->writes.size(), 2u) << "the new line delay applies to the next buffer";
    s.dev->refuse_settings = std::errc::invalid_argument;
  }
  // The change is all or nothing: once the device refuses the baud rate, the line delay sent with
  // it is dropped too, so the config still holds 115200 and 50.
  auto refused = s.port->reconfigure(Json::parse(R"({"baud": 300, "lineDelayMs": 0})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "settings");
  EXPECT_EQ(s.port->config().settings.baud, 115200u);
  EXPECT_EQ(s.port->config().line_delay_ms, 50u);
}

TEST(SerialSession, CloseIsIdempotentAndSafeFromTheSink) {
  FakeSession s;
  s.port->close();
  s.port->close();
  EXPECT_FALSE(s.port->is_open());
  EXPECT_EQ(s.port->set_lines(true, true).error(), "Not connected.");
  EXPECT_EQ(s.port->send_break(10).error(), "Not connected.");
  // Settings can still be changed without an open device; they are checked and kept, and the new
  // summary comes back.
  EXPECT_EQ(s.port->reconfigure(Json::parse(R"({"baud": 19200})")).value_or(""), "19200 8N1");

  // Closed from inside a Sink call on the session thread: returns at once.
  FakeMachine machine;
  machine.plugged["COM3"] = std::make_shared<FakeDevice>();
  auto sink = std::make_shared<RecordingSink>();
  // The Opened event may arrive on the session thread before Port::start has returned here, so the
  // callback spins until this pointer is set. It is atomic because two threads use it.
  std::atomic<Port*> target{nullptr};
  std::atomic<bool> returned{false};
  sink->on_event = [&](const orv_serial::session::Lifecycle& e) {
    if (!std::holds_alternative<Opened>(e)) return;
    while (target == nullptr) std::this_thread::yield();
    target.load()->close();
    returned = true;
  };
  auto port = Port::start(config_for("COM3"), serial_test::listing({}), sink, serial_test::quick_options(),
                          machine.opener());
  target = port.get();
  EXPECT_TRUE(eventually([&] { return returned.load(); }));
  port.reset();
  // A close asked for by the owner sends no Closed event.
  EXPECT_EQ(sink->count<orv_serial::session::Closed>(), 0u);
}

TEST(SerialSession, ProbeOpensAndCloses) {
  SocatPair pair;
  auto r = orv_serial::session::probe(config_for(pair.a().string()));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "9600 8N1");
  EXPECT_TRUE(orv_serial::link::open(pair.a().string(), {})) << "left closed";
  // /dev/null can be opened but isn't a terminal device, so the probe fails with its own code and
  // not as a missing port.
  EXPECT_EQ(orv_serial::session::probe(config_for("/dev/null")).error().code(), "notSerial");
}

}  // namespace
