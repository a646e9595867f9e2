/*
 * Checks how a session's serial settings are built from JSON, where a server block is laid over
 * optional defaults and both over built-in values. Most tests call build() and compare single
 * fields, so they fix which layer wins, which bounds are accepted and what a bad value turns into.
 * Only an unusable block or port makes the whole parse fail; other bad values fall back one by
 * one.
 */
#include <gtest/gtest.h>

#include "orv_serial/config.hpp"

namespace {

using orv_core::Json;
using namespace orv_serial::config;

// Without defaults from_json gets a null pointer, not an empty object. A failed parse is recorded
// with the block's text, and the test goes on with a default config instead of reading an empty
// result.
SessionConfig build(const char* block, const char* defaults = nullptr) {
  Json b = Json::parse(block);
  Json d = defaults ? Json::parse(defaults) : Json();
  auto cfg = SessionConfig::from_json(b, defaults ? &d : nullptr);
  EXPECT_TRUE(cfg.has_value()) << block;
  return cfg.value_or(SessionConfig{});
}

TEST(SerialConfig, PortAloneGivesEveryDefault) {
  // The blanks around the port name are trimmed.
  auto cfg = build(R"({"port": "  COM3 "})");
  EXPECT_EQ(cfg.port, "COM3");
  EXPECT_EQ(cfg.settings, orv_serial::link::SerialSettings{});
  EXPECT_EQ(cfg.summary(), "9600 8N1");
  EXPECT_EQ(cfg.break_ms, 250u);
  EXPECT_EQ(cfg.char_delay_ms, 0u);
  EXPECT_EQ(cfg.line_delay_ms, 0u);
  EXPECT_TRUE(cfg.dtr_on_open);
  EXPECT_TRUE(cfg.rts_on_open);
  EXPECT_FALSE(cfg.local_echo);
  EXPECT_EQ(cfg.rx_newline, RxNewline::None);
  EXPECT_EQ(cfg.enter_sends, EnterSends::Cr);
  EXPECT_EQ(cfg.reconnect, ReconnectMode::OnReplug);
  EXPECT_EQ(cfg.timestamps, TimestampMode::Off);
  EXPECT_EQ(cfg.timestamp_format, "[%Y-%m-%d %H:%M:%S.%f] ");
  EXPECT_FALSE(cfg.device.any());
}

TEST(SerialConfig, BaudBounds) {
  struct Case {
    const char* value;
    std::uint32_t want;
  };
  // Both ends of the range count: 50 and 4000000 are kept, while 49 and 4000001 give the built-in
  // 9600. A number in quotes is not converted.
  for (auto c : {Case{"49", 9600}, Case{"4000001", 9600}, Case{"9600.5", 9600}, Case{"-9600", 9600},
                 Case{"\"9600\"", 9600}, Case{"50", 50}, Case{"4000000", 4000000}}) {
    auto cfg = build((std::string(R"({"port": "p", "baud": )") + c.value + "}").c_str());
    EXPECT_EQ(cfg.settings.baud, c.want) << c.value;
  }
}

TEST(SerialConfig, InvalidServerValueFallsBackToDefaults) {
  // Each key falls back by itself. The baud rate, the break length and the capitalised "Even" give
  // way to the defaults block; stopBits has no entry there and ends at the built-in 1. The format
  // "X" in the server block is not used, and the empty one in the defaults leaves the built-in
  // format.
  auto cfg = build(R"({"port": "p", "baud": 300000000, "parity": "Even", "stopBits": 1.5,
                       "breakMs": 5, "timestampFormat": "X"})",
                   R"({"baud": 115200, "parity": "odd", "breakMs": 100, "timestampFormat": ""})");
  EXPECT_EQ(cfg.settings.baud, 115200u);
  EXPECT_EQ(cfg.settings.parity, Parity::Odd);
  EXPECT_EQ(cfg.settings.stop_bits, 1);
  EXPECT_EQ(cfg.break_ms, 100u);
  EXPECT_EQ(cfg.timestamp_format, kDefaultTimestampFormat);
}

// The break and delay values sit exactly on their upper limits. The time stamp format comes from
// the defaults block here, the one place it is taken from in these tests.
TEST(SerialConfig, EveryKeyAndItsBounds) {
  auto cfg = build(R"({"port": "p", "dataBits": 7, "parity": "space", "stopBits": 2, "flow": "rtscts",
      "dtrOnOpen": false, "rtsOnOpen": false, "localEcho": true, "breakMs": 5000,
      "rxNewline": "lf-crlf", "enterSends": "crlf", "reconnect": "always", "timestamps": "screenAndLog",
      "charDelayMs": 1000, "lineDelayMs": 10000})",
                   R"({"timestampFormat": "[%H] ", "match": {"vid": 1}})");
  EXPECT_EQ(cfg.summary(), "9600 7S2");
  EXPECT_EQ(cfg.settings.flow, FlowControl::RtsCts);
  EXPECT_FALSE(cfg.dtr_on_open);
  EXPECT_FALSE(cfg.rts_on_open);
  EXPECT_TRUE(cfg.local_echo);
  EXPECT_EQ(cfg.break_ms, 5000u);
  EXPECT_EQ(cfg.rx_newline, RxNewline::LfCrlf);
  EXPECT_EQ(cfg.enter_sends, EnterSends::Crlf);
  EXPECT_EQ(cfg.reconnect, ReconnectMode::Always);
  EXPECT_EQ(cfg.timestamps, TimestampMode::ScreenAndLog);
  EXPECT_EQ(cfg.char_delay_ms, 1000u);
  EXPECT_EQ(cfg.line_delay_ms, 10000u);
  EXPECT_EQ(cfg.timestamp_format, "[%H] ");
  EXPECT_FALSE(cfg.device.any()) << "match is read from the server block only";

  // The delays are one past their limits and 4 data bits are too few, so apply keeps the current
  // values rather than going back to built-in ones. Port, reconnect mode and device match also
  // stay as they were.
  cfg.apply(Json::parse(R"({"lineDelayMs": 10001, "charDelayMs": 1001, "dataBits": 4, "port": "q",
                            "reconnect": "never", "match": {"vid": 2}})"));
  EXPECT_EQ(cfg.line_delay_ms, 10000u);
  EXPECT_EQ(cfg.char_delay_ms, 1000u);
  EXPECT_EQ(cfg.settings.data_bits, 7);
  EXPECT_EQ(cfg.port, "p");
  EXPECT_EQ(cfg.reconnect, ReconnectMode::Always);
  EXPECT_FALSE(cfg.device.any());
}

TEST(SerialConfig, FailuresAreRenderedTexts) {
  for (const char* block : {"[]", "\"COM3\"", "null"}) {
    // Calls from_json directly, since build() would report the expected failure as an error.
    auto r = SessionConfig::from_json(Json::parse(block));
    ASSERT_FALSE(r) << block;
    EXPECT_EQ(r.error(), "The serial settings are not valid.");
  }
  // A missing, blank or non-text port gets the same message, distinct from the one for a block
  // that is no object.
  for (const char* block : {R"({"port": ""})", R"({"port": "   "})", R"({"port": 5})", "{}"}) {
    auto r = SessionConfig::from_json(Json::parse(block));
    ASSERT_FALSE(r) << block;
    EXPECT_EQ(r.error(), "Enter a serial port.");
  }
}

TEST(SerialConfig, DeviceMatch) {
  auto cfg = build(R"({"port": "p", "match": {"vid": 1027, "pid": 24577, "serialNumber": "A600XYZ"}})");
  EXPECT_EQ(cfg.device.vid, 1027);
  EXPECT_EQ(cfg.device.pid, 24577);
  EXPECT_EQ(cfg.device.serial_number, "A600XYZ");

  // 65536 is one more than 16 bits hold, and the pid is text; each is dropped without spoiling the
  // other fields.
  cfg = build(R"({"port": "p", "match": {"vid": 65536, "pid": "0403", "serialNumber": ""}})");
  EXPECT_FALSE(cfg.device.vid);
  EXPECT_FALSE(cfg.device.pid);
  EXPECT_EQ(cfg.device.serial_number, "") << "an empty serial number counts";

  cfg = build(R"({"port": "p", "match": [1027]})");
  EXPECT_FALSE(cfg.device.any());
}

TEST(SerialConfig, Summary) {
  // The initialiser goes baud, parity, data bits, flow, stop bits, while the summary puts data
  // bits before parity. Flow control is left out of it, as the XonXoff case shows.
  orv_serial::link::SerialSettings s{19200, Parity::Even, 7, FlowControl::None, 2};
  EXPECT_EQ(s.summary(), "19200 7E2");
  s = {300, Parity::Space, 5, FlowControl::None, 1};
  EXPECT_EQ(s.summary(), "300 5S1");
  s = {115200, Parity::Mark, 8, FlowControl::XonXoff, 1};
  EXPECT_EQ(s.summary(), "115200 8M1");
}

}  // namespace
