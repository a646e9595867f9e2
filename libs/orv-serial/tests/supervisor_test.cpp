/*
 * Follows a session through missing, busy, lost and returning ports by the events its sink
 * receives: Opening, Opened, Waiting and Closed. Each test changes the world around the session
 * and waits for the session thread to react. FakeMachine decides what can be opened and FakeList
 * what is listed; they are independent, so a test that unplugs a port may have to change both, in
 * an order that leaves the session no wrong state to act on. Event counts are often exact, because
 * a repeated or extra event is itself a failure.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace {

using namespace std::chrono_literals;
using orv_core::Json;
using orv_serial::config::SessionConfig;
using orv_serial::session::Closed;
using orv_serial::session::Opened;
using orv_serial::session::Opening;
using orv_serial::session::Port;
using orv_serial::session::Waiting;
using serial_test::FakeDevice;
using serial_test::FakeMachine;
using serial_test::RecordingSink;
using serial_test::SocatPair;
using test_support::eventually;

// Fields left out of extra take from_json's defaults. Several tests here lean on the default
// reconnect mode: it ends the session when the first open finds no port, but waits for the port
// after an open one is lost.
SessionConfig config_for(const std::string& port, const char* extra = "{}") {
  Json block = Json::parse(extra);
  block["port"] = port;
  return SessionConfig::from_json(block).value();
}

// A lister over the fake machine's plugged-in ports, with USB identities.
struct FakeList {
  // Guards ports, which the test replaces while the session thread reads it. The call counter is
  // atomic instead, so a test can poll it without the lock.
  std::mutex mu;
  std::vector<orv_serial::ports::PortInfo> ports;
  std::atomic<int> calls{0};
  void set(std::vector<orv_serial::ports::PortInfo> list) {
    std::lock_guard lock(mu);
    ports = std::move(list);
  }
  orv_serial::session::PortLister lister() {
    // Captures this, so the FakeList has to outlive the Port that uses the lister; the tests
    // declare the list first. The vector is copied under the lock, and the caller works on its own
    // snapshot.
    return [this]() -> std::expected<std::vector<orv_serial::ports::PortInfo>, std::error_code> {
      ++calls;
      std::lock_guard lock(mu);
      return ports;
    };
  }
};

orv_serial::ports::PortInfo usb_port(const char* path, const char* serial) {
  orv_serial::ports::PortInfo p;
  p.name = path;
  p.path = path;
  p.usb = orv_serial::ports::UsbInfo{{}, {}, serial, 0x0403, 0x6001};
  p.kind = orv_serial::ports::PortKind::Usb;
  return p;
}

TEST(SerialSupervisor, AbsentPortEndsTheSessionOnReplug) {
  FakeMachine machine;
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for("COM7"), serial_test::listing({}), sink, serial_test::quick_options(),
                          machine.opener());
  ASSERT_TRUE(eventually([&] { return sink->count<Closed>() == 1; }));
  auto events = sink->events();
  // Exactly two events: in the default mode a port missing at the first open closes the session
  // without a Waiting in between.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Opening>(events[0]));
  auto closed = std::get<Closed>(events[1]);
  EXPECT_TRUE(closed.by_error);
  ASSERT_TRUE(closed.error);
  EXPECT_EQ((*closed.error)["code"], "notFound");
  EXPECT_EQ((*closed.error)["message"], "Port not found: COM7");
}

TEST(SerialSupervisor, AlwaysModeWaitsOnceAndOpensWhenPlugged) {
  FakeMachine machine;
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for("COM7", R"({"reconnect": "always"})"), serial_test::listing({}), sink,
                          serial_test::quick_options(), machine.opener());
  // Four attempts give a repeated Waiting event time to show up before the events are counted.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(machine.mu);
    return machine.tried.size() >= 4;
  }));
  EXPECT_EQ(sink->count<Waiting>(), 1u) << "identical failures send one event";
  auto waiting = sink->last<Waiting>();
  EXPECT_FALSE(waiting->unplugged);
  EXPECT_EQ((*waiting->error)["code"], "notFound");
  {
    std::lock_guard lock(machine.mu);
    machine.plugged["COM7"] = std::make_shared<FakeDevice>();
  }
  ASSERT_TRUE(eventually([&] { return sink->count<Opened>() == 1; }));
  // Failed attempts before the first success don't make it a reopening; that needs an earlier
  // open.
  EXPECT_FALSE(sink->last<Opened>()->reopened);
  EXPECT_EQ(sink->count<Closed>(), 0u);
}

TEST(SerialSupervisor, FirstOpenFallsBackToTheDeviceElsewhere) {
  FakeMachine machine;
  machine.plugged["COM5"] = std::make_shared<FakeDevice>();
  FakeList list;
  list.set({usb_port("COM5", "B2")});
  auto sink = std::make_shared<RecordingSink>();
  // JSON has no hexadecimal numbers: 1027 is 0x0403 and 24577 is 0x6001, the ids that usb_port
  // fills in. COM3 can't be opened and isn't listed, so the session finds the device at COM5 by
  // its identity, and does so without a Waiting event.
  auto port = Port::start(config_for("COM3", R"({"match": {"vid": 1027, "pid": 24577, "serialNumber": "B2"}})"),
                          list.lister(), sink, serial_test::quick_options(), machine.opener());
  ASSERT_TRUE(eventually([&] { return sink->count<Opened>() == 1; }));
  auto opened = sink->last<Opened>();
  EXPECT_EQ(opened->path, "COM5");
  EXPECT_FALSE(opened->reopened);
  EXPECT_EQ(sink->count<Waiting>(), 0u);
}

TEST(SerialSupervisor, UnplugAndReplugOverAPtyPair) {
  SocatPair pair;
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for(pair.a().string()), serial_test::listing({pair.a()}), sink,
                          serial_test::quick_options());
  ASSERT_TRUE(eventually([&] { return port->is_open(); }));

  // Stopping the pair takes the port away under the open session, which then reports a loss.
  pair.stop();
  ASSERT_TRUE(eventually([&] { return sink->count<Waiting>() == 1; }));
  auto waiting = sink->last<Waiting>();
  EXPECT_TRUE(waiting->unplugged);
  // A plain loss carries no error; one is added when a later attempt to open fails.
  EXPECT_FALSE(waiting->error);
  EXPECT_FALSE(port->is_open());

  ASSERT_TRUE(pair.start());
  // The session itself is still the first one: it opens the same path again, and the second Opened
  // is marked as reopened.
  ASSERT_TRUE(eventually([&] { return sink->count<Opened>() == 2; }));
  EXPECT_TRUE(sink->last<Opened>()->reopened);
  // The far end has to be opened after the restart, since the pair was stopped in between.
  auto peer = orv_serial::link::open(pair.b().string(), {});
  ASSERT_TRUE(peer);
  ASSERT_TRUE((*peer)->write(std::string("again")));
  EXPECT_TRUE(eventually([&] { return sink->data() == "again"; }));
  EXPECT_EQ(sink->count<Closed>(), 0u);
}

TEST(SerialSupervisor, UnplugWithReconnectOffCloses) {
  SocatPair pair;
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for(pair.a().string(), R"({"reconnect": "off"})"),
                          serial_test::listing({pair.a()}), sink, serial_test::quick_options());
  ASSERT_TRUE(eventually([&] { return port->is_open(); }));
  pair.stop();
  ASSERT_TRUE(eventually([&] { return sink->count<Closed>() == 1; }));
  auto closed = sink->last<Closed>();
  // With reconnect off, losing the device is an ordinary end: Closed comes without an error and no
  // Waiting goes before it.
  EXPECT_FALSE(closed->by_error);
  EXPECT_FALSE(closed->error);
  EXPECT_EQ(sink->count<Waiting>(), 0u);
}

TEST(SerialSupervisor, PresenceWatchNoticesARemovedPort) {
  FakeMachine machine;
  machine.plugged["COM3"] = std::make_shared<FakeDevice>();
  FakeList list;
  list.set({usb_port("COM3", "A1")});
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for("COM3"), list.lister(), sink, serial_test::quick_options(),
                          machine.opener());
  ASSERT_TRUE(eventually([&] { return port->is_open(); }));
  // The read loop watches a port that is listed when it starts; its periodic
  // look (the second listing) shows it has.
  ASSERT_TRUE(eventually([&] { return list.calls >= 2; }));
  // Unplugged: no longer listed and no longer opening, though reads of the
  // open port still time out quietly. (A device that still opened would be
  // reopened and lost again at every check, and the counts would run on.)
  {
    std::lock_guard lock(machine.mu);
    machine.failing.emplace("COM3", orv_serial::SerialError::not_found("COM3"));
  }
  // Emptied only after opening has been made to fail. The other way round, the session could
  // notice the loss and open COM3 again before the failure was in place.
  list.set({});
  // At least one and not exactly one, because a failed attempt after the loss can send a second
  // Waiting that carries its error.
  ASSERT_TRUE(eventually([&] { return sink->count<Waiting>() >= 1; }));
  EXPECT_TRUE(sink->last<Waiting>()->unplugged);
  // Plugged in again: the session opens it once more.
  {
    std::lock_guard lock(machine.mu);
    // The device was never taken out of plugged, so removing the failure is enough for it to open
    // again. This comes before the listing, so that the port can be opened by the time it is
    // listed.
    machine.failing.erase("COM3");
  }
  list.set({usb_port("COM3", "A1")});
  ASSERT_TRUE(eventually([&] { return sink->count<Opened>() == 2; }));
  EXPECT_TRUE(sink->last<Opened>()->reopened);
}

TEST(SerialSupervisor, BusyAfterALossGivesUpAfterMaxAttempts) {
  FakeMachine machine;
  auto dev = std::make_shared<FakeDevice>();
  machine.plugged["COM3"] = dev;
  FakeList list;
  list.set({usb_port("COM3", "A1")});
  auto sink = std::make_shared<RecordingSink>();
  auto options = serial_test::quick_options();
  options.max_attempts = 3;
  auto port = Port::start(config_for("COM3"), list.lister(), sink, options, machine.opener());
  ASSERT_TRUE(eventually([&] { return port->is_open(); }));
  {
    std::lock_guard lock(machine.mu);
    // Set before the device is unplugged, so that every attempt after the loss finds the port
    // busy.
    machine.failing.emplace("COM3", orv_serial::SerialError::from_open(
                                        "COM3", std::error_code(EBUSY, std::system_category())));
  }
  dev->unplug();  // the read sees the device go
  ASSERT_TRUE(eventually([&] { return sink->count<Closed>() == 1; }));
  auto events = sink->events();
  // Opening, Opened, Waiting (unplugged), Waiting (unplugged, busy), Closed (busy).
  ASSERT_EQ(events.size(), 5u);
  // Sent because its error differs from the first Waiting, which had none. The attempts after it
  // fail in the same way and send nothing more until the session gives up.
  auto busy = std::get<Waiting>(events[3]);
  EXPECT_TRUE(busy.unplugged);
  EXPECT_EQ((*busy.error)["code"], "busy");
  auto closed = std::get<Closed>(events[4]);
  EXPECT_TRUE(closed.by_error);
  EXPECT_EQ((*closed.error)["code"], "busy");
  std::lock_guard lock(machine.mu);
  // One successful open at the start plus the three attempts allowed by max_attempts. The lock is
  // taken because the opener records its attempts on another thread.
  EXPECT_EQ(std::count(machine.tried.begin(), machine.tried.end(), "COM3"), 1 + 3);
}

TEST(SerialSupervisor, StoppedReadingOrClosingSendsNothingMore) {
  FakeMachine machine;
  machine.plugged["COM3"] = std::make_shared<FakeDevice>();
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for("COM3"), serial_test::listing({}), sink, serial_test::quick_options(),
                          machine.opener());
  ASSERT_TRUE(eventually([&] { return port->is_open(); }));
  // A sink that stops reading ends the session by itself; neither that nor the close() below sends
  // a Closed event.
  sink->stop_reading();
  ASSERT_TRUE(eventually([&] { return !port->is_open(); }));
  port->close();
  EXPECT_EQ(sink->events().size(), 2u) << "Opening and Opened only";

  // Closing while the session waits between attempts.
  FakeMachine empty;
  auto waiting_sink = std::make_shared<RecordingSink>();
  auto waiting = Port::start(config_for("COM3", R"({"reconnect": "always"})"), serial_test::listing({}),
                             waiting_sink, serial_test::quick_options(), empty.opener());
  ASSERT_TRUE(eventually([&] { return waiting_sink->count<Waiting>() == 1; }));
  // close() has to end the pause between two attempts too. The two events are Opening and Waiting.
  waiting->close();
  EXPECT_EQ(waiting_sink->events().size(), 2u);
}

TEST(SerialSupervisor, SwitchingReconnectOffWhileWaitingCloses) {
  FakeMachine machine;
  auto sink = std::make_shared<RecordingSink>();
  auto port = Port::start(config_for("COM3", R"({"reconnect": "always"})"), serial_test::listing({}), sink,
                          serial_test::quick_options(), machine.opener());
  ASSERT_TRUE(eventually([&] { return sink->count<Waiting>() == 1; }));
  // The new mode takes effect while no device is open. The session then ends as if by choice, so
  // by_error is false although its attempts to open had failed.
  ASSERT_TRUE(port->reconfigure(Json::parse(R"({"reconnect": "off"})")));
  ASSERT_TRUE(eventually([&] { return sink->count<Closed>() == 1; }));
  EXPECT_FALSE(sink->last<Closed>()->by_error);
}

}  // namespace
