/*
 * Pins the exact text of the header and event lines that the cast writer produces, and the way the
 * program's own block is found in a parsed header.
 */
#include <gtest/gtest.h>

#include "orv_core/json.hpp"
#include "orv_rec/cast.hpp"

namespace {

using namespace orv_rec::cast;
using orv_core::Json;

TEST(CastWriter, EventLines) {
  struct Case {
    std::int64_t now_ms;
    char code;
    std::string data, line;
  };
  const std::vector<Case> cases = {
      {3000, 'o', "ls", "[3,\"o\",\"ls\"]\n"},
      {12345, 'o', "\x1b[1m\tx", "[12.345,\"o\",\"\\u001b[1m\\tx\"]\n"},
      {1, 'i', "\"\\\b\f\n\r\x01\x7f", "[0.001,\"i\",\"\\\"\\\\\\b\\f\\n\\r\\u0001\x7f\"]\n"},
      {-500, 'o', "\xED\x95\x9C\xEA\xB8\x80", "[0,\"o\",\"\xED\x95\x9C\xEA\xB8\x80\"]\n"},
      {2500, 'r', "120x40", "[2.5,\"r\",\"120x40\"]\n"},
      {100, 'o', "bad\xFF", "[0.1,\"o\",\"bad\xEF\xBF\xBD\"]\n"},
      {1000000000000, 'o', "", "[1000000000,\"o\",\"\"]\n"},
  };
  for (const auto& c : cases) {
    // The start is 0, so `now_ms` is the elapsed time: 12345 gives 12.345, and -500, a clock set
    // back, gives 0.
    EXPECT_EQ(event_line(event_time(c.now_ms, 0), c.code, c.data), c.line);
  }
  EXPECT_EQ(format_time(0.000001), "0.000001");
  // Large times are written out in full, without an exponent.
  EXPECT_EQ(format_time(1e21), "1000000000000000000000");
  EXPECT_EQ(event_time(1, 0), 0.001);
  // 268435456 bytes divided by 1048576 are 256 MiB.
  EXPECT_EQ(size_limit_marker(268435456), "varnhelm:size-limit:256");
  EXPECT_EQ(size_limit_marker(1572864), "varnhelm:size-limit:2");  // 1.5 rounds up
}

TEST(CastWriter, HeaderAndTitle) {
  HeaderFacts f;
  f.cols = 120;
  f.rows = 40;
  // Appears twice in the header: "timestamp" has whole seconds, 1794405012, and "startedAt" keeps
  // the milliseconds.
  f.started_ms = 1794405012345;
  f.server_id = "s1";
  f.server_name = "web";
  f.host = "10.0.0.5";
  f.port = 22;
  f.username = "admin";
  f.conn_id = "c1";
  f.title = title("web", "admin", "10.0.0.5", f.port, std::nullopt);
  EXPECT_EQ(f.title, "web (admin@10.0.0.5:22)");
  EXPECT_EQ(header_line(f),
            "{\"version\":2,\"width\":120,\"height\":40,\"timestamp\":1794405012,\"title\":\"web "
            "(admin@10.0.0.5:22)\",\"env\":{\"TERM\":\"xterm-256color\"},\"x-varnhelm\":{"
            "\"serverId\":\"s1\",\"serverName\":\"web\",\"host\":\"10.0.0.5\",\"port\":22,"
            "\"username\":\"admin\",\"connId\":\"c1\",\"includesInput\":false,\"startedAt\":"
            "1794405012345}}\n");
  // These facts were unset above and their keys were absent from the line. Once set, they take
  // fixed places between the keys that were there before.
  f.credential = "cred";
  f.os_user = "me";
  f.hostname = "box";
  f.app_version = "1.2.3";
  f.includes_input = true;
  const auto full = header_line(f);
  EXPECT_NE(full.find("\"username\":\"admin\",\"credential\":\"cred\",\"osUser\":\"me\","
                      "\"hostname\":\"box\",\"connId\":\"c1\",\"includesInput\":true,"
                      "\"appVersion\":\"1.2.3\",\"startedAt\""),
            std::string::npos);
  ASSERT_TRUE(orv_core::json::parse(full).has_value());

  // A null port reads "undefined", and an empty user name drops the "@" along with it.
  EXPECT_EQ(title("h", "", "h", Json(), std::nullopt), "h (h:undefined)");
  EXPECT_EQ(title("h", "", "h", Json("2222"), std::nullopt), "h (h:2222)");
  EXPECT_EQ(title("", "", "", Json(), std::nullopt), " (:undefined)");
  // With serial facts, the device and its settings take the place of the user, host and port.
  EXPECT_EQ(title("COM3", "", "", Json(), SerialFacts{"COM3", "9600 8N1"}), "COM3 (COM3 9600 8N1)");

  f.serial = SerialFacts{"/dev/ttyS0", "115200 8E1"};
  f.username = "";
  const auto serial = header_line(f);
  EXPECT_NE(serial.find("\"serverName\":\"web\",\"kind\":\"serial\",\"port\":\"/dev/ttyS0\","
                        "\"config\":\"115200 8E1\",\"username\":\"\""),
            std::string::npos);
  // In a serial header "port" holds the device path, and the host is left out although `f.host` is
  // still set.
  EXPECT_EQ(serial.find("\"host\""), std::string::npos);
}

TEST(CastReader, ProgramBlockLookup) {
  auto parse = [](const char* t) { return *orv_core::json::parse(t); };
  EXPECT_EQ((*program_block(parse(R"({"x-quorbel":{"a":1}})")))["a"], 1);
  // When both keys are present, "x-varnhelm" wins.
  EXPECT_EQ((*program_block(parse(R"({"x-varnhelm":{"a":2},"x-quorbel":{"a":1}})")))["a"], 2);
  // A winning key whose value is no object gives null; the lookup does not go on to the other key.
  EXPECT_EQ(program_block(parse(R"({"x-varnhelm":5,"x-quorbel":{"a":1}})")), nullptr);
  EXPECT_EQ(program_block(parse("[1]")), nullptr);
}

}  // namespace
