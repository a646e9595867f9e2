// Serial sessions through the service's channels on socat pty pairs: data
// both ways, acknowledgements and the flow window, detaching, line settings,
// unplugging and re-discovery, and the refusals and argument errors.
#include "serial/fixture.hpp"

#include "orv_api/output_log.hpp"
#include "orv_diag/conn.hpp"
#include "orv_ssh/flow.hpp"

namespace {

using namespace serialtest;
using apitest::j;
using orv_api::serial::ServiceOptions;

// "PORT" is replaced by the cable's end in `catalogue()`. The baud rate differs from the default
// 9600, so a summary shows whether the entry's settings were used. "s1" is not a serial entry and
// serves as a wrong target.
constexpr std::string_view kCatalogue = R"({"version":1,"groups":[],"servers":[
  {"id":"s1","name":"web","host":"web.test","port":22,"groupId":null,"order":0},
  {"id":"c1","name":"Console","host":"","port":0,"protocol":"serial","groupId":null,"order":1,
   "serial":{"port":"PORT","baud":19200}}]})";

TEST_F(SerialService, OpensThroughTheApiAndCarriesDataBothWays) {
  // The program's own service: the channels reach it through the API core.
  auto opened = api->call_from("w1", "serial:open", {Json{{"settings", port_settings()}}});
  // `start` is not called here, so `svc` stays null and the requests go through `api`.
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const std::string id = opened->get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  auto state = wait_state(id, "open");
  ASSERT_TRUE(state);
  // The settings named just the port; speed and format are the defaults.
  EXPECT_EQ(*state, (Json{{"sessionId", id}, {"state", "open"}, {"summary", "9600 8N1"}}));

  Peer peer(cable.b());
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(api->call_from("w1", "serial:write", {Json(id), Json("AT\r")}).has_value());
  EXPECT_EQ(peer.read_n(3), "AT\r");
  ASSERT_TRUE(peer.write_all("OK \xC3\xA9\r\n"));
  // Joins the pieces sent to window "w1", since one line may arrive in several events. The
  // arguments of a data event are the session id, the text and its sequence number, which starts
  // at 1.
  auto delivered = [&] {
    std::string all;
    for (auto& e : sink->named("serial:data")) {
      if (e.args.at(0) == id && e.window == "w1") all += e.args.at(1).get<std::string>();
    }
    return all;
  };
  ASSERT_TRUE(test_support::eventually([&] { return delivered() == "OK \xC3\xA9\r\n"; })) << delivered();
  EXPECT_EQ(sink->named("serial:data").front().args.at(2), 1);

  auto rows = api->call_from("w1", "serial:listLive", {});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["port"], cable.a().string());
  // The three bytes of "AT\r"; the close record below has to show the same count.
  EXPECT_EQ((*rows)[0]["txBytes"], 3);
  EXPECT_EQ((*rows)[0]["owner"], "w1");

  auto opens = audit->named("serial.open");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(*opens[0].fields.detail,
            (Json{{"port", cable.a().string()}, {"usb", nullptr}, {"summary", "9600 8N1"},
                  {"serverId", nullptr}, {"reopened", false}}));
  // The audit uses the session id as connection id, so its records can be matched to the session.
  EXPECT_EQ(*opens[0].fields.conn_id, id);
  EXPECT_EQ(opens[0].fields.server->value("kind", ""), "serial");

  ASSERT_TRUE(api->call_from("w1", "serial:close", {Json(id)}).has_value());
  auto closes = audit->named("serial.close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ((*closes[0].fields.detail)["reason"], "closed by user");
  EXPECT_EQ((*closes[0].fields.detail)["txBytes"], 3);
  EXPECT_TRUE(api->call_from("w1", "serial:listLive", {})->empty());
  // Stale ids: data-only requests stay quiet, the others say so.
  EXPECT_TRUE(api->call_from("w1", "serial:write", {Json(id), Json("x")}).has_value());
  auto stale = api->call_from("w1", "serial:attach", {Json(id)});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message, text("be.api.common.sessionNotFound"));
}

TEST_F(SerialService, RecordsTranslatesAndEchoes) {
  start();
  // Three translations at once. Typing "ls\r" puts "ls\r\n" on the wire, and the local echo shows
  // the same on the screen. The device's "a\nb" is shown as "a\r\nb", so the screen reads
  // "ls\r\na\r\nb" in all.
  const std::string id = open(Json{{"port", cable.a().string()}, {"rxNewline", "lf-crlf"}, {"enterSends", "crlf"},
                                   {"localEcho", true}});
  ASSERT_TRUE(wait_state(id, "open"));
  ASSERT_EQ(recorder.count(), 1u);
  {
    // The recorder's callback fills this list under the same lock.
    std::lock_guard lock(recorder.mu);
    // The open request named no size, so the recording starts with 80 columns and 24 rows.
    EXPECT_EQ(recorder.starts[0].second, (std::pair<std::uint32_t, std::uint32_t>{80, 24}));
    EXPECT_EQ(recorder.starts[0].first["serial"],
              (Json{{"port", cable.a().string()}, {"baud", 9600}, {"dataBits", 8}, {"parity", "none"}, {"stopBits", 1}}));
    EXPECT_EQ(recorder.starts[0].first["protocol"], "serial");
  }
  Peer peer(cable.b());
  ASSERT_TRUE(call("w1", "serial:write", {Json(id), Json("ls\r")}).has_value());
  EXPECT_EQ(peer.read_n(4), "ls\r\n");
  ASSERT_TRUE(peer.write_all("a\nb"));
  ASSERT_TRUE(test_support::eventually([&] { return received(id) == "ls\r\na\r\nb"; })) << ::testing::PrintToString(received(id));
  // The recording keeps the input as typed, before Enter is translated: "ls\r", not "ls\r\n".
  EXPECT_EQ(recorder.tap->of("input"), std::vector<std::string>{"ls\r"});
  // The output may be cut into pieces at any point and can lag behind the window, so it is joined
  // and waited for.
  ASSERT_TRUE(test_support::eventually([&] {
    std::string all;
    for (auto& t : recorder.tap->of("output")) all += t;
    return all == "ls\r\na\r\nb";
  }));
  // The second argument is the sequence number to replay from; null is accepted too. Asking from 2
  // must leave out the first batch.
  ASSERT_TRUE(call("w1", "serial:attach", {Json(id), Json(nullptr)}).has_value());
  auto attached = *call("w1", "serial:attach", {Json(id), Json(2)});
  EXPECT_EQ(attached["state"], "connected");
  EXPECT_EQ(attached["serialState"], "open");
  EXPECT_EQ(attached["recording"], true);
  EXPECT_EQ(attached["cols"], 80);
  for (auto& row : attached["replay"]) EXPECT_GE(row["seq"].get<int>(), 2);
  ASSERT_TRUE(call("w1", "serial:close", {Json(id)}).has_value());
  EXPECT_EQ(recorder.tap->of("close"), std::vector<std::string>{"closed by user"});
}

TEST_F(SerialService, OpensACatalogueEntryInTheAskedEncoding) {
  start();
  catalogue(std::string(kCatalogue));
  // The entry wins over ad-hoc settings; a blank encoding is no choice.
  auto opened = call("w1", "serial:open", {j(R"({"serverId":"c1","settings":{"port":"/dev/null"},"encoding":"euc-kr"})")});
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  const std::string id = opened->get<std::string>();
  ASSERT_TRUE(wait_state(id, "open"));
  auto row = *live_row(id);
  EXPECT_EQ(row["title"], "Console");
  EXPECT_EQ(row["serverId"], "c1");
  EXPECT_EQ(row["summary"], "19200 8N1");
  EXPECT_EQ(svc->session_server_id(id), std::optional<std::optional<std::string>>(std::string("c1")));
  EXPECT_EQ((*audit->named("serial.open").at(0).fields.server), (Json{{"id", "c1"}, {"name", "Console"}, {"kind", "serial"},
                                                                     {"port", cable.a().string()}}));
  Peer peer(cable.b());
  // One Korean syllable: three bytes in UTF-8, as the window sends it, and the two bytes C7 D1 in
  // EUC-KR on the wire.
  ASSERT_TRUE(call("w1", "serial:write", {Json(id), Json("\xED\x95\x9C")}).has_value());
  EXPECT_EQ(peer.read_n(2), "\xC7\xD1");
  // The character cut between two reads still arrives whole.
  ASSERT_TRUE(peer.write_all("\xC7"));
  // Waiting until the first half has been counted makes sure it was read alone. Without this, both
  // writes could arrive in one read and the cut would not be tested.
  ASSERT_TRUE(test_support::eventually([&] { return (*live_row(id))["rxBytes"] == 1; }));
  ASSERT_TRUE(peer.write_all("\xD1!"));
  ASSERT_TRUE(test_support::eventually([&] { return received(id) == "\xED\x95\x9C!"; }))
      << ::testing::PrintToString(received(id));

  // The session has to let go of the port before the next one opens it. The peer's end stays open
  // across both.
  ASSERT_TRUE(call("w1", "serial:close", {Json(id)}).has_value());
  const std::string blank = call("w1", "serial:open", {j(R"({"serverId":"c1","encoding":"  "})")}).value().get<std::string>();
  ASSERT_TRUE(wait_state(blank, "open"));
  // The two bytes of a UTF-8 "é" come through unchanged, so the blank encoding left the session on
  // UTF-8 and not on the EUC-KR of the one before.
  ASSERT_TRUE(peer.write_all("\xC3\xA9"));
  ASSERT_TRUE(test_support::eventually([&] { return received(blank) == "\xC3\xA9"; }))
      << ::testing::PrintToString(received(blank));
}

TEST_F(SerialService, TellsEveryWindowWhenThePortListChanges) {
  start();
  auto port_events = [&] { return sink->named("serial:ports").size(); };
  // The first list is only kept: the first event is the change.
  cable.stop();
  ASSERT_TRUE(test_support::eventually([&] { return port_events() == 1; }));
  // An event without a window is meant for all of them.
  EXPECT_EQ(sink->named("serial:ports")[0].window, std::nullopt);
  // One argument, the whole new list, which is empty now.
  EXPECT_EQ(sink->named("serial:ports")[0].args, std::vector<Json>{Json::array()});
  ASSERT_TRUE(cable.start());
  ASSERT_TRUE(test_support::eventually([&] { return port_events() == 2; }));
  EXPECT_EQ(sink->named("serial:ports")[1].args.at(0).at(0)["path"], cable.a().string());
}

TEST_F(SerialService, StopsReadingAtTheWindowAndResumesOnAcks) {
  start();
  const std::string id = open(port_settings());
  ASSERT_TRUE(wait_state(id, "open"));
  // Well above the flow window, so that reading has to stop before the end. The checks below
  // depend on that.
  constexpr std::size_t kTotal = 6 * 1024 * 1024;
  std::atomic<bool> stop{false};
  Peer peer(cable.b());
  // On its own thread, because the write blocks once the service stops reading and the pty's
  // buffer is full. `stop` lets it leave that wait.
  std::thread writer([&] { peer.write_all(std::string(kTotal, 'x'), &stop); });
  // Bytes read from the port as the live list reports them, or 0 when the session has no row.
  auto rx = [&] { return live_row(id).value_or(Json{{"rxBytes", 0}})["rxBytes"].get<std::uint64_t>(); };
  ASSERT_TRUE(test_support::eventually([&] { return rx() >= orv_ssh::flow::kWindow; }));
  // Held at the window: nothing acknowledged, so the engine reads no more.
  const std::uint64_t held = rx();
  std::this_thread::sleep_for(300ms);
  // The 64 KiB leave room for reads that were under way when `held` was taken.
  EXPECT_LT(rx(), held + 64 * 1024);
  EXPECT_LT(rx(), kTotal);

  // Acknowledgements from a window that does not view the session release nothing.
  std::size_t acked = 0;
  // Acknowledges the events from index `acked` onward, so no event is acknowledged twice in one
  // pass through the list. Amounts are in UTF-16 units, not bytes; for this ASCII text the two are
  // equal.
  auto ack_all = [&](std::string_view window) {
    auto events = data_events(id);
    for (; acked < events.size(); ++acked) {
      const auto& e = events[acked];
      call(window, "serial:ack", {Json(id), Json(orv_api::output_log::utf16_units(e.args[1].get<std::string>())), e.args[2]});
    }
  };
  ack_all("w2");
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(rx(), held + 64 * 1024);
  // The round from "w2" moved the index on without releasing anything. Back to 0, or "w1" would
  // never acknowledge those first batches and the window would stay shut.
  acked = 0;
  // Has to acknowledge inside the loop: each round lets the engine read on, and that brings new
  // events to acknowledge.
  ASSERT_TRUE(test_support::eventually([&] {
    ack_all("w1");
    return rx() == kTotal;
  }, 30s));
  // `rx` counts what was read from the port. The last batches may still be on their way to the
  // window, and they may need more acknowledgements to get there.
  ASSERT_TRUE(test_support::eventually([&] {
    ack_all("w1");
    return received(id).size() == kTotal;
  }));
  EXPECT_TRUE(sink->named("serial:detached").empty());
  stop = true;
  writer.join();
}

TEST_F(SerialService, DetachesAnUnacknowledgedSessionAndReplaysOnAttach) {
  // A grace of 300 ms instead of the default, so that the session detaches soon after
  // acknowledgements fail to come.
  start({}, 300ms);
  const std::string id = open(port_settings());
  ASSERT_TRUE(wait_state(id, "open"));
  constexpr std::size_t kTotal = 5 * 1024 * 1024;
  std::atomic<bool> stop{false};
  Peer peer(cable.b());
  std::thread writer([&] { peer.write_all(std::string(kTotal, 'y'), &stop); });
  // Nothing in this test acknowledges data, so the window fills, the grace runs out and the
  // session leaves "w1".
  ASSERT_TRUE(test_support::eventually([&] { return !sink->named("serial:detached").empty(); }, 30s));
  auto detached = sink->named("serial:detached");
  EXPECT_EQ(detached[0].window, "w1");
  EXPECT_EQ(detached[0].args, std::vector<Json>{Json(id)});
  auto records = audit->named("serial.detached");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ((*records[0].fields.detail)["window"], "w1");
  // Counted in whole seconds, so 300 ms shows as 0.
  EXPECT_EQ((*records[0].fields.detail)["afterSec"], 0);
  // Counted once the log was held to its detached bound.
  const auto unacked = (*records[0].fields.detail)["unackedBytes"].get<std::uint64_t>();
  EXPECT_GT(unacked, 0u);
  // The log drops whole batches, so it may exceed its cap by up to one batch.
  EXPECT_LE(unacked, orv_api::output_log::kCapBytes + orv_ssh::flow::kMaxBatch);
  // Detached, the port is drained into the log, which keeps about 1 MiB.
  ASSERT_TRUE(test_support::eventually([&] { return live_row(id).value()["rxBytes"] == kTotal; }, 30s));
  // Taken before attaching, so that the events from this index on are the ones the loop below has
  // to compare with the replay.
  const std::size_t sent_before = data_events(id).size();
  auto attached = *call("w1", "serial:attach", {Json(id), Json(1)});
  // The replay was asked for from batch 1, but the log has dropped the oldest ones by now; the gap
  // tells the window so.
  EXPECT_EQ(attached["gap"], true);
  std::size_t replayed = 0;
  for (auto& row : attached["replay"]) replayed += row["text"].get<std::string>().size();
  EXPECT_LE(replayed, orv_api::output_log::kCapBytes + orv_ssh::flow::kMaxBatch);
  EXPECT_GT(replayed, 0u);
  // A batch the pump still held when the port had been read to its end
  // follows the replay live; none comes both ways.
  ASSERT_FALSE(attached["replay"].empty());
  const auto last_replayed = attached["replay"].back()["seq"].get<std::uint64_t>();
  const auto events = data_events(id);
  for (std::size_t i = sent_before; i < events.size(); ++i) {
    // Sequence numbers run on from the replay into the live events. A number at or below the last
    // replayed one would put the same text on the screen twice.
    EXPECT_GT(events[i].args.at(2).get<std::uint64_t>(), last_replayed);
  }
  stop = true;
  writer.join();
}

TEST_F(SerialService, ChangesLineSettingsUnderThePolicy) {
  ServiceOptions options;
  // The limit lies between the two speeds asked for below: 57600 passes and 230400 does not.
  options.rules = [] {
    orv_api::serial::SerialPolicy p;
    p.max_baud = 115200;
    p.force_timestamps = true;
    return p;
  };
  start(std::move(options));
  const std::string id = open(port_settings());
  ASSERT_TRUE(wait_state(id, "open"));

  // Fields left out keep their value. The stop bits are not named and stay at 1, which gives
  // "57600 7E1".
  auto changed = call("w1", "serial:reconfigure", {Json(id), j(R"({"baud":57600,"parity":"even","dataBits":7})")});
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, (Json{{"ok", true}, {"summary", "57600 7E1"}}));
  auto configs = audit->named("serial.config");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(*configs[0].fields.detail, (Json{{"before", "9600 8N1"}, {"after", "57600 7E1"}}));
  EXPECT_EQ(states(id).back(), (Json{{"sessionId", id}, {"state", "open"}, {"summary", "57600 7E1"}}));

  auto refused = call("w1", "serial:reconfigure", {Json(id), j(R"({"baud":230400})")});
  ASSERT_TRUE(refused.has_value());
  // A refused change is still a successful reply, with `ok` false and the error inside. A caller
  // that checks just for a reply error would miss it.
  EXPECT_EQ((*refused)["ok"], false);
  EXPECT_EQ((*refused)["error"]["code"], "policy");
  auto blocked = audit->named("serial.blocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(*blocked[0].fields.detail, (Json{{"rule", "maxBaud"}, {"port", cable.a().string()}, {"baud", 230400}}));
  // The refused speed must leave the line as the accepted change set it.
  EXPECT_EQ((*live_row(id))["summary"], "57600 7E1");

  // Time stamps forced by the policy go to the log only: the screen shows none.
  ASSERT_TRUE(call("w1", "serial:reconfigure", {Json(id), j(R"({"timestamps":"off"})")}).has_value());
  Peer peer(cable.b());
  ASSERT_TRUE(peer.write_all("line\n"));
  // The text arrives without a stamp and, with no translation set, with its bare line feed.
  ASSERT_TRUE(test_support::eventually([&] { return received(id) == "line\n"; })) << received(id);

  // A pty has no modem lines: the engine's refusal comes back as it is.
  auto lines = call("w1", "serial:setLines", {Json(id), j(R"({"dtr":false})")});
  ASSERT_FALSE(lines.has_value());
  EXPECT_EQ(lines.error().code, "failed");
  EXPECT_FALSE(lines.error().message.empty());
  // Asking for nothing changes nothing and still answers and audits.
  auto none = call("w1", "serial:setLines", {Json(id), Json::object()});
  ASSERT_TRUE(none.has_value()) << none.error().message;
  auto signal = audit->named("serial.signal");
  // One record for two calls: the attempt that the engine refused left none.
  ASSERT_EQ(signal.size(), 1u);
  EXPECT_EQ((*signal[0].fields.detail)["asked"], (Json{{"dtr", nullptr}, {"rts", nullptr}}));
}

TEST_F(SerialService, SendsBreakAndSetsLinesOnADevice) {
  auto dev = std::make_shared<serial_test::FakeDevice>();
  // The fake opener finds devices by name in this map. The test keeps its own pointer to look at
  // the device afterwards.
  machine.plugged["COM7"] = dev;
  ServiceOptions options;
  options.opener = machine.opener();
  // An empty list does not prevent opening: the port is opened by its name, listed or not.
  options.lister = [] { return std::vector<orv_serial::ports::PortInfo>{}; };
  start(std::move(options));
  // The length of the break belongs to the settings; the break request itself carries just the
  // session id.
  const std::string id = open(j(R"({"port":"COM7","breakMs":300})"));
  ASSERT_TRUE(wait_state(id, "open"));
  ASSERT_TRUE(call("w1", "serial:break", {Json(id)}).has_value());
  EXPECT_EQ(*audit->named("serial.break").at(0).fields.detail, (Json{{"ms", 300}}));
  // "yes" is not a boolean, so it counts as not asked and is audited as null. The reply still
  // gives a state for both lines.
  auto lines = call("w1", "serial:setLines", {Json(id), j(R"({"dtr":false,"rts":"yes"})")});
  ASSERT_TRUE(lines.has_value()) << lines.error().message;
  EXPECT_EQ(*lines, (Json{{"dtr", false}, {"rts", true}}));
  EXPECT_EQ(*audit->named("serial.signal").at(0).fields.detail,
            (Json{{"dtr", false}, {"rts", true}, {"asked", Json{{"dtr", false}, {"rts", nullptr}}}}));
  // The engine's thread writes to the device as well, so the list is read under its lock.
  std::lock_guard lock(dev->mu);
  EXPECT_EQ(dev->breaks, std::vector<std::chrono::milliseconds>{300ms});
}

TEST_F(SerialService, FollowsAnUnpluggedPortAndFindsItAgain) {
  start();
  const std::string id = open(port_settings());
  ASSERT_TRUE(wait_state(id, "open"));
  cable.stop();
  // Losing the port is not an error while the session may reconnect: it goes to "waiting", and the
  // state event carries no error.
  auto waiting = wait_state(id, "waiting");
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(waiting->contains("error"));
  auto closes = audit->named("serial.close");
  // The audit closes the port's use here although the session lives on. The reopening below adds a
  // second open record to match.
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ((*closes[0].fields.detail)["reason"], "unplugged");
  // Still a live session: a write to it is dropped without an error.
  EXPECT_TRUE(call("w1", "serial:write", {Json(id), Json("lost")}).has_value());
  // What was typed while the port was away reached no device, so the recording must not show it.
  EXPECT_EQ(recorder.tap->of("input"), std::vector<std::string>{});

  ASSERT_TRUE(cable.start());
  // Waits for the second "open" event, as the first from before the unplugging is still in the
  // sink.
  ASSERT_TRUE(wait_state(id, "open", 2));
  // The audit record may come a moment after the state event, so it is waited for.
  ASSERT_TRUE(test_support::eventually([&] { return audit->named("serial.open").size() == 2; }));
  EXPECT_EQ((*audit->named("serial.open")[1].fields.detail)["reopened"], true);
  EXPECT_EQ(recorder.count(), 1u);  // one recording per session
  // Nothing had been received before, so the line break that starts a fresh line after the return
  // comes first. More text may follow it.
  ASSERT_TRUE(test_support::eventually([&] { return received(id).find("\r\n") == 0; })) << received(id);
  EXPECT_EQ(audit->named("serial.close").size(), 1u);
}

TEST_F(SerialService, EndsAnUnpluggedSessionWithoutReconnect) {
  start();
  // The same unplugging as in the test above, but with reconnecting off it ends the session:
  // "closed" in place of "waiting", with the cause as reason and no error.
  const std::string id = open(Json{{"port", cable.a().string()}, {"reconnect", "off"}});
  ASSERT_TRUE(wait_state(id, "open"));
  cable.stop();
  auto closed = wait_state(id, "closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, (Json{{"sessionId", id}, {"state", "closed"}, {"reason", "unplugged"}, {"summary", "9600 8N1"}}));
  ASSERT_TRUE(test_support::eventually([&] { return live().empty(); }));
  // The end runs on the engine's thread: wait for its last step.
  ASSERT_TRUE(test_support::eventually([&] { return !recorder.tap->of("close").empty(); }));
  EXPECT_EQ(recorder.tap->of("close"), std::vector<std::string>{"unplugged"});
  auto closes = audit->named("serial.close");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ((*closes[0].fields.detail)["reason"], "unplugged");
}

TEST_F(SerialService, MapsPortFailuresToTheirCodes) {
  // The fake opener answers these names with the given errors, built from the system codes that a
  // real open can fail with.
  machine.failing["busy0"] = orv_serial::SerialError::from_open("busy0", std::make_error_code(std::errc::device_or_resource_busy));
  // The group whose members may open the port is passed along and has to reach the window as
  // `error.group`.
  machine.failing["locked0"] = orv_serial::SerialError::from_open(
      "locked0", std::make_error_code(std::errc::permission_denied), std::string("dialout"));
  auto real = orv_serial::link::Opener(orv_serial::link::open);
  ServiceOptions options;
  // Names with a leading slash go to the real opener, others to the fake one. So /dev/null is
  // truly opened and found not to be a serial port, and the missing path truly fails.
  options.opener = [real, fake = machine.opener()](std::string_view name, const orv_serial::link::SerialSettings& s) {
    return name.starts_with("/") ? real(name, s) : fake(name, s);
  };
  start(std::move(options));
  struct Case {
    std::string port, code, public_code;
  };
  for (const Case& c : {Case{"busy0", "busy", "SER-8003"}, Case{"locked0", "permission", "SER-8002"},
                        Case{"/dev/null", "notSerial", "SER-8005"}, Case{"/dev/orv-no-such-port", "notFound", "SER-8001"}}) {
    SCOPED_TRACE(c.port);
    // Opening answers with an id even when the port then fails; the failure follows as a "closed"
    // event for that id.
    const std::string id = open(Json{{"port", c.port}});
    auto closed = wait_state(id, "closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["reason"], "error");
    EXPECT_EQ((*closed)["error"]["code"], c.code);
    if (c.code == "permission") {
      EXPECT_EQ((*closed)["error"]["group"], "dialout");
    }
    // The session must be gone from the live list too, and not linger there as a failed row.
    ASSERT_TRUE(test_support::eventually([&] { return !live_row(id); }));
    // The diagnostic records are shared by the whole process and earlier cases leave theirs in it,
    // so the newest one is compared. The port's name stands in the host field.
    auto failures = orv_diag::conn::records().snapshot();
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures.back().protocol, "serial");
    EXPECT_EQ(failures.back().code, c.public_code);
    EXPECT_EQ(failures.back().host, c.port);
  }
}

TEST_F(SerialService, TestsSettingsWithoutASession) {
  ServiceOptions options;
  options.rules = [] {
    orv_api::serial::SerialPolicy p;
    // The cable's end is not on this list, so testing it is refused by the policy and not by the
    // device.
    p.allowed_ports = std::vector<std::string>{"/dev/ttyS0"};
    return p;
  };
  start(std::move(options));
  auto refused = *call("w1", "serial:test", {port_settings()});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "policy");
  // No argument at all is answered like settings without a port, not as `bad_args`.
  auto missing = *call("w1", "serial:test", {});
  EXPECT_EQ(missing, (Json{{"ok", false}, {"error", {{"code", "settings"}, {"message", text("be.api.serial.portRequired")}}}}));
  // A second service, this time without rules, so that the following tests reach the ports.
  svc.reset();
  start();
  EXPECT_EQ(call("w1", "serial:test", {j(R"({"port":"/dev/null"})")}).value()["ok"], false);
  EXPECT_EQ(*call("w1", "serial:test", {Json{{"port", cable.a().string()}, {"baud", 115200}}}),
            (Json{{"ok", true}, {"summary", "115200 8N1"}}));
  // A successful test closes the port again and leaves no session behind.
  EXPECT_EQ(svc->count(), 0u);
  auto ports = *call("w1", "serial:listPorts");
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0], (Json{{"name", "a"}, {"path", cable.a().string()}, {"kind", "builtin"}, {"byId", Json::array()},
                            {"label", "a"}}));
}

TEST_F(SerialService, RefusesBadRequests) {
  ServiceOptions options;
  options.rules = [] {
    orv_api::serial::SerialPolicy p;
    // Serial is switched off altogether, yet the first requests below fail for their own faults:
    // arguments and catalogue entry are checked before the policy.
    p.allow = false;
    return p;
  };
  start(std::move(options));
  catalogue(std::string(kCatalogue));
  auto not_object = call("w1", "serial:open", {Json("x")});
  ASSERT_FALSE(not_object.has_value());
  EXPECT_EQ(not_object.error().code, "bad_args");
  auto neither = call("w1", "serial:open", {j(R"({"serverId":""})")});
  ASSERT_FALSE(neither.has_value());
  EXPECT_EQ(neither.error().code, "bad_args");
  // An unknown id and an entry that is not serial get the same answer.
  for (const char* server : {"nope", "s1"}) {
    auto r = call("w1", "serial:open", {Json{{"serverId", server}}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, text("be.api.common.serverNotFound"));
  }

  // Refusals answer an id; the reason follows as a state event, and no
  // session exists under that id.
  const std::string policy_id = *call("w1", "serial:open", {j(R"({"serverId":"c1"})")}).value().get_ptr<const std::string*>();
  auto refused = wait_state(policy_id, "closed");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (Json{{"sessionId", policy_id}, {"state", "closed"}, {"reason", "policy"},
                            {"error", {{"code", "policy"}, {"message", text("be.policy.refusal.serialOff")}}}}));
  auto blocked = audit->named("serial.blocked");
  ASSERT_EQ(blocked.size(), 1u);
  // Port and speed come from the catalogue entry, so it was resolved before the policy refused it.
  EXPECT_EQ(*blocked[0].fields.detail, (Json{{"rule", "allow"}, {"port", cable.a().string()}, {"baud", 19200}}));
  EXPECT_EQ((*blocked[0].fields.server)["name"], "Console");
  EXPECT_FALSE(call("w1", "serial:attach", {Json(policy_id)}).has_value());
  // Closing an id without a session is no error, so a window may close a refused one like any
  // other.
  EXPECT_TRUE(call("w1", "serial:close", {Json(policy_id)}).has_value());

  // The missing port is reported although the policy forbids serial: settings are checked before
  // the policy.
  const std::string no_port = open(j(R"({"port":"  "})"));
  auto closed = wait_state(no_port, "closed");
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, (Json{{"sessionId", no_port}, {"state", "closed"}, {"reason", "error"},
                           {"error", {{"code", "settings"}, {"message", text("be.api.serial.portRequired")}}}}));
  EXPECT_EQ(svc->count(), 0u);

  struct Case {
    const char* channel;
    std::vector<Json> args;
  };
  // No session "id" exists, yet the answer is `bad_args` and not "session not found", so the types
  // are checked before the session is looked up.
  for (const auto& c : std::vector<Case>{{"serial:write", {Json(1), Json("x")}},
                                         {"serial:write", {Json("id"), Json(2)}},
                                         {"serial:ack", {Json("id"), Json("3")}},
                                         {"serial:ack", {Json(nullptr), Json(3)}},
                                         {"serial:attach", {Json("id"), Json(-1)}},
                                         {"serial:attach", {Json("id"), Json("1")}},
                                         {"serial:reconfigure", {Json("id"), Json(1)}},
                                         {"serial:close", {}}}) {
    SCOPED_TRACE(c.channel);
    auto r = call("w1", c.channel, c.args);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "bad_args");
  }
  for (const char* channel : {"serial:break", "serial:setLines", "serial:reconfigure", "serial:attach"}) {
    // `attach` takes a sequence number or null in second place, the other channels an object. With
    // valid arguments, the unknown session is what remains to fail on.
    auto r = call("w1", channel, {Json("gone"), std::string_view(channel) == "serial:attach" ? Json(nullptr) : Json::object()});
    ASSERT_FALSE(r.has_value()) << channel;
    EXPECT_EQ(r.error().message, text("be.api.common.sessionNotFound"));
  }
  // True for a successful reply without content, which is how these channels answer for a session
  // that is gone.
  auto null = [](const Reply& r) { return r && r->is_null(); };
  EXPECT_TRUE(null(call("w1", "serial:write", {Json("gone"), Json("x")})));
  EXPECT_TRUE(null(call("w1", "serial:ack", {Json("gone"), Json(5), Json(1)})));
  EXPECT_TRUE(null(call("w1", "serial:close", {Json("gone")})));
  const orv_api::Args a("serial:resize", {});
  // Asked directly, because the fixture's `call` turns an unclaimed channel into an error. No
  // value here means that the service does not know the channel.
  EXPECT_FALSE(svc->call("w1", "serial:resize", a).has_value());
}

}  // namespace
