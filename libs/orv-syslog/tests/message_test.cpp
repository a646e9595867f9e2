/*
 * Checks the exact text and values the syslog library produces, without starting a receiver or
 * opening a connection. Each test builds its own input, calls the library and compares the result,
 * so the tests share no state and can run in any order. The passphrase test alone touches the
 * disk, through a scratch folder and the in-memory sealer from the test helpers.
 */
#include "orv_syslog/message.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orv_syslog/config.hpp"
#include "orv_syslog/forwarder.hpp"
#include "orv_syslog/passphrase.hpp"
#include "rsyslog.hpp"

namespace orv_syslog {
namespace {

using orv_core::Json;

TEST(Message, IsRfc5424WithTheLineAsMessage) {
  Json event{{"ts", "2025-03-01T09:30:00.250+09:00"}, {"level", "warn"}, {"event", "ssh.hostKey"}};
  std::string line = R"({"ts":"2025-03-01T09:30:00.250+09:00","level":"warn"})";
  // The number in front is facility * 8 + severity: 16 * 8 + 4 for "warn" gives 132. The space in
  // "ws 01" is dropped, since a space would end the header field.
  EXPECT_EQ(message::format(event, line, 16, std::string("ws 01"), 42),
            "<132>1 2025-03-01T09:30:00.250+09:00 ws01 varnhelm 42 ssh.hostKey - " + line);
  // Absent time, event and host each become "-", and 23 * 8 + 7 gives 191.
  Json bare{{"level", "debug"}};
  EXPECT_EQ(message::format(bare, "{}", 23, std::nullopt, 7), "<191>1 - - varnhelm 7 - - {}");
  EXPECT_EQ(message::severity("error"), 3);
  EXPECT_EQ(message::severity("odd"), 6);
  EXPECT_EQ(message::header_field(std::string(40, 'x'), 32).size(), 32u);
  // The count is in bytes, not characters: "é" takes two in UTF-8, so five letters give 6.
  EXPECT_EQ(message::octet_counted("héllo"), "6 héllo");
}

TEST(SyslogConfig, ReadsTheSectionAndNamesTheTarget) {
  auto c = SyslogConfig::from_section(Json{{"enabled", true}, {"host", "logs.lan"}, {"protocol", "tls"},
                                           {"facility", 3}, {"clientKeyHasPassphrase", true}});
  EXPECT_TRUE(c.active());
  EXPECT_EQ(c.protocol, Protocol::Tls);
  // No port was given, so this default comes from the protocol; the tcp case below gets 514.
  EXPECT_EQ(c.port, 6514);
  EXPECT_EQ(c.facility, 3);
  EXPECT_TRUE(c.tls_verify);
  EXPECT_EQ(c.target(), "tls://logs.lan:6514");
  auto v6 = SyslogConfig::from_section(Json{{"host", "fe80::1"}, {"port", 1514}, {"facility", 99}});
  EXPECT_FALSE(v6.active());
  // 99 is out of range and falls back to 16 instead of failing the section.
  EXPECT_EQ(v6.facility, 16);
  EXPECT_EQ(v6.target(), "udp://[fe80::1]:1514");
  EXPECT_EQ(SyslogConfig::from_section(Json{{"host", "[::1]"}, {"protocol", "tcp"}}).target(), "tcp://[::1]:514");
}

TEST(Passphrase, IsStoredSealedForTheOwnerAndCanBeRemoved) {
  testing::TempDir tmp;
  auto sealer = std::make_shared<testing::MemorySealer>();
  passphrase::PassphraseFile file(tmp.path() / passphrase::kFileName, sealer);
  // A file that does not exist yet is a successful load with no value, not an error.
  EXPECT_FALSE(file.load()->has_value());
  ASSERT_TRUE(file.save("correct horse"));
  EXPECT_EQ(testing::read_file(file.path()).find("correct horse"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(file.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = file.load();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->view(), "correct horse");
  // Saving an empty passphrase deletes the file.
  ASSERT_TRUE(file.save(""));
  EXPECT_FALSE(std::filesystem::exists(file.path()));
  sealer->available = false;
  EXPECT_FALSE(file.save("x"));
}

TEST(DeliveryFailure, IsAWriteErrorNotice) {
  forwarder::DeliveryFailure f{"refused", "tcp://h:514", 1700000000000};
  EXPECT_EQ(f.notice(), (Json{{"source", "syslog"}, {"dir", "tcp://h:514"}, {"message", "refused"},
                              {"at", 1700000000000}}));
}

}  // namespace
}  // namespace orv_syslog
