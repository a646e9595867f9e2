/*
 * Checks how MobaXterm session files turn into servers, accounts and warnings. Most input is text
 * built with fields(), which parse() reads and summary() reduces to short lines, so a whole
 * conversion can be compared as a table row. Other tests go through parse_source(), which also
 * covers text encoding and the size limit, with a fixture or with files made in a scratch folder.
 * The last one gives damaged copies of the fixture to decode_text() and parse() and checks what
 * must hold whatever was damaged.
 */
#include "orv_store/portability/sources/mobaxterm.hpp"

#include <gtest/gtest.h>

#include "portability/sources/expected.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_store::portability::sources::mobaxterm {
namespace {

using namespace sources_test;
namespace fs = std::filesystem;

// A session value: "#" image "#" then the fields, `set` placed by position.
std::string fields(std::initializer_list<std::pair<int, std::string>> set) {
  // Positions must stay below 35. Setting 0 to "0" and 1 to "h" gives #109#0%h followed by 33 more
  // % signs, as the other fields stay empty.
  std::vector<std::string> f(35);
  for (const auto& [at, v] : set) f[static_cast<std::size_t>(at)] = v;
  std::string out = "#109#";
  for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "%" : "") + f[i];
  return out;
}

TEST(MobaxtermFixture, ReadsTheIniFileInUtf8AndUtf16) {
  English en;
  const fs::path ini = fixture_dir() / "mobaxterm/MobaXterm.ini";
  test_support::ScratchDir dir("mobafix");
  // iconv writes no byte order mark for UTF-16LE, so printf puts FF FE in front. Both files hold
  // the same text and must match the same expected result.
  ASSERT_TRUE(test_support::run({"sh", "-c", "set -e; { printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE " + sh(ini.string()) +
                                                 "; } > " + sh((dir / "utf16.mxtsessions").string())}));
  for (const fs::path& source : {ini, dir / "utf16.mxtsessions"}) {
    SCOPED_TRACE(source.string());
    const auto r = parse_source("mobaxterm", source, false);
    ASSERT_TRUE(r) << r.error();
    expect_fixture(*r, "mobaxterm.json");
  }
}

struct Row {
  const char* what;
  std::string text;
  std::vector<std::string> lines;
  // Compared in order, so a row also fixes which warning comes first.
  std::vector<std::string> warnings;
  std::map<std::string, std::uint64_t> skipped = {};
};

TEST(MobaxtermSessions, ConvertsSessionsByTable) {
  English en;
  const std::string none = "This is not a MobaXterm session file (no [Bookmarks] section).";
  // Expected as the last warning in every row, with or without sessions.
  const std::string no_passwords = "MobaXterm passwords are not imported.";
  const std::string ssh = fields({{0, "0"}, {1, "h"}});
  // An SFTP session (type 7) comes in as an SSH server that carries this note.
  const std::string sftp_note = "[Imported from MobaXterm] SFTP session";
  // Gateway servers made during the import are listed after the sessions. k1 and k2 name the same
  // gw, port 2200 and user j, so one server is made for both. k5 names a without a usable port,
  // which matches k1 at a:22, so no new server is needed. The RDP session r has a key and a
  // gateway set, but neither is used.
  const std::string gateway_note = "[Imported from MobaXterm] SSH gateway (jump host) server";
  // Section names must match exactly: [bookmarks] and [ Bookmarks ] don't count, [Bookmarks_] and
  // [Bookmarks_1] do. SubRep sets the folder for the lines after it, and a new section without one
  // starts at the top again, as d shows. The type is compared as text, so 07 and ' 0' are Unknown
  // rather than 7 and 0. Ports abc, 0 and 70000 give a warning and the default port of the type,
  // while ' +5901 ' reads as 5901. An empty port gives the default without a warning.
  const Row rows[] = {
      {"no bookmarks section", "[bookmarks]\na=" + ssh + "\n[ Bookmarks ]\nb=" + ssh + "\n", {}, {none, no_passwords}},
      {"bookmarks without sessions", "[Bookmarks]\nSubRep=\nImgNum=42\n", {}, {no_passwords}},
      {"bookmarks sections, folders and headers",
       "\xEF\xBB\xBF[Bookmarks_]\ntop=" + ssh + "\nSubRep=Servers\\Prod\na=" + ssh + "\nSubRep= Servers\\\\ Prod \\\nb=" + ssh +
           "\nImgNum=41\n[Misc]\nc=" + ssh + "\n[Bookmarks_1]\r\nd=" + ssh + "\r\n",
       {"top h:22", "[Servers/Prod] a h:22", "[Servers/Prod] b h:22", "d h:22"},
       {no_passwords}},
      {"names, hosts, users and ports",
       "[Bookmarks]\n web 1 = #1#0%host1%% %\n" + std::string("p1=") + fields({{0, "0"}, {1, "h"}, {2, "abc"}}) +
           "\np2=" + fields({{0, "4"}, {1, "h"}, {2, "0"}, {3, "<default>"}}) + "\np3=" + fields({{0, "5"}, {1, "h"}, {2, "70000"}, {3, "u"}}) +
           "\np4=" + fields({{0, "5"}, {1, "h"}, {2, " +5901 "}}) + "\nbad=#109#0%two words\nempty=#109#0% %22\n",
       {"web 1 host1:22", "p1 h:22", "p2 h:3389 rdp", "p3 h:5900 u=u vnc", "p4 h:5901 vnc"},
       {"p1: the port is not valid, so the default port was used.", "p2: the port is not valid, so the default port was used.",
        "p3: the port is not valid, so the default port was used.",
        "Server \"bad\" skipped: The host can't contain spaces.", "empty: skipped because the host is empty.",
        "Imported 1 RDP, 2 VNC and 0 serial sessions with their own connection types.", no_passwords}},
      {"keys and gateways",
       "[Bookmarks]\nk1=" + fields({{0, "0"}, {1, "a"}, {3, "me"}, {14, "C:\\k\\a.pem"}, {28, "gw"}, {29, "2200"}, {30, "j"}}) +
           "\nk2=" + fields({{0, "7"}, {1, "b"}, {14, "-1"}, {28, "gw"}, {29, "2200"}, {30, "j"}}) +
           "\nk3=" + fields({{0, "0"}, {1, "c"}, {14, "0"}, {28, "-1"}}) + "\nk4=" + fields({{0, "0"}, {1, "d"}, {14, "99999999999999999999"}, {28, "g w"}}) +
           "\nk5=" + fields({{0, "0"}, {1, "e"}, {28, "a"}, {29, "x"}, {30, "<default>"}}) +
           "\nk6=" + fields({{0, "0"}, {1, "f"}, {28, "bad@gw"}}) + "\nr=" + fields({{0, "4"}, {1, "g"}, {14, "C:\\k"}, {28, "gw"}}) +
           // The first server at e:22 is k5's, so the second k6 goes through it.
           "\nk6=" + fields({{0, "0"}, {1, "e"}, {28, "e"}}) + "\n",
       {"k1 a:22 u=me auth=key via=gw", "k2 b:22 via=gw notes=\"" + sftp_note + "\"", "k3 c:22",
        "k4 d:22 auth=key", "k5 e:22 via=k1", "k6 f:22", "r g:3389 rdp", "k6 e:22 via=k5",
        "gw gw:2200 u=j notes=\"" + gateway_note + "\"",
        "account k1 user=me keyPath=C:\\k\\a.pem", "account k4 user= keyPath=99999999999999999999"},
       {"Server \"bad@gw\" skipped: Enter a host name, an IPv4 address or an IPv6 address.",
        "k6: couldn't create the SSH gateway, so it was imported without a jump host.",
        "Imported 1 SFTP session as SSH servers.", "Imported 1 RDP, 0 VNC and 0 serial sessions with their own connection types.",
        no_passwords}},
      {"types",
       "[Bookmarks]\nt1=#1#1%x\nt2=#1#1\nt3=#1#1%y\nw=#1#15\no1=#1#07%h\no2=#1# 0%h\no3=#1#16\no4=#1#\nf=#1#6\ns3=#1#14\nnot=a\nnot2=#1\n",
       {},
       {"Skipped 1 AWS S3 session because the type is not one that can be imported (SSH, SFTP, RDP, VNC, serial).",
        "Skipped 1 FTP session because the type is not one that can be imported (SSH, SFTP, RDP, VNC, serial).",
        "Skipped 3 Telnet sessions because the type is not one that can be imported (SSH, SFTP, RDP, VNC, serial).",
        "Skipped 4 Unknown sessions because the type is not one that can be imported (SSH, SFTP, RDP, VNC, serial).",
        "Skipped 1 WSL session because the type is not one that can be imported (SSH, SFTP, RDP, VNC, serial).", no_passwords},
       {{"AWS S3", 1}, {"FTP", 1}, {"Telnet", 3}, {"Unknown", 4}, {"WSL", 1}}},
      {"serial sessions",
       "[Bookmarks]\ns1=#1#8%COM1%115200\ns2=#1#8% COM2 %fast\ns3=#1#8%COM3\ns4=#1#8%%9600\ns5=#1#8%COM5%+0\n",
       {"s1 :0 serial={\"port\":\"COM1\",\"baud\":115200} notes=\"[Imported from MobaXterm] Only the port and speed were imported. "
        "Check data bits and similar settings in Edit server.\"",
        "s2 :0 serial={\"port\":\"COM2\"} notes=\"[Imported from MobaXterm] Only the port and speed were imported. Check data bits "
        "and similar settings in Edit server.\"",
        "s3 :0 serial={\"port\":\"COM3\"} notes=\"[Imported from MobaXterm] Only the port and speed were imported. Check data bits "
        "and similar settings in Edit server.\"",
        // The reader takes speed 0; the catalogue's validator leaves it out.
        "s5 :0 serial={\"port\":\"COM5\"} notes=\"[Imported from MobaXterm] Only the port and speed were imported. "
        "Check data bits and similar settings in Edit server.\""},
       {"s4: skipped because the serial port is empty.",
        "Imported 0 RDP, 0 VNC and 4 serial sessions with their own connection types.", no_passwords}},
      {"names are only names; the same name twice is two servers",
       "[Bookmarks]\nSubRep=..\\..\\etc\n../../passwd=" + ssh + "\n../../passwd=" + ssh + "\n",
       {"[../../etc] ../../passwd h:22", "[../../etc] ../../passwd h:22"},
       {no_passwords}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ParsedSource r = parse(row.text);
    EXPECT_EQ(summary(r), row.lines);
    EXPECT_EQ(r.warnings, row.warnings);
    EXPECT_EQ(r.skipped, row.skipped);
    normalised(r);  // ids all fresh and distinct
  }
}

TEST(MobaxtermSessions, ReadsKoreanLegacyTextAndRefusesOversizedFiles) {
  English en;
  test_support::ScratchDir dir("mobafile");
  // Not UTF-8 as a whole, so EUC-KR: the stray 0xFF becomes U+FFFD.
  test_support::write_file(dir / "utf8.ini", "[Bookmarks]\n\xEC\x84\x9C\xEB\xB2\x84=#1#0%h\n");
  // In a printf format %% stands for one %, so the added line is x=#1#0% and the byte 0xFF, which
  // makes that byte the host.
  ASSERT_TRUE(test_support::run({"sh", "-c", "set -e; { iconv -f UTF-8 -t EUC-KR " + sh((dir / "utf8.ini").string()) +
                                                 "; printf 'x=#1#0%%\\377\\n'; } > " + sh((dir / "euc.ini").string())}));
  const auto r = parse_source("mobaxterm", dir / "euc.ini", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(summary(*r), (std::vector<std::string>{"\xEC\x84\x9C\xEB\xB2\x84 h:22", "x \xEF\xBF\xBD:22"}));
  // One byte over the limit. The content is only newlines, so the size alone is the reason for the
  // refusal.
  test_support::write_file(dir / "big.ini", std::string(kMaxFileBytes + 1, '\n'));
  EXPECT_EQ(parse_source("mobaxterm", dir / "big.ini", false).error(), "The file is too large (over 8 MB).");
}

TEST(MobaxtermFixture, RendersEveryTextInKoreanToo) {
  Language ko("ko");
  const auto r = parse_source("mobaxterm", fixture_dir() / "mobaxterm/MobaXterm.ini", false);
  ASSERT_TRUE(r) << r.error();
  // Without warnings in the result there would be little translated text for expect_korean to look
  // at.
  ASSERT_FALSE(r->warnings.empty());
  expect_korean(*r);
}

TEST(MobaxtermSessions, ReadsDamagedFilesWithoutFault) {
  English en;
  const std::string text = test_support::read_file(fixture_dir() / "mobaxterm/MobaXterm.ini");
  // Each damaged copy is decoded first, as the change may leave bytes that aren't UTF-8. Servers
  // may be lost, but there can't be more than 13, and the password warning has to come last
  // whatever was damaged; back() relies on at least that one being there.
  for_each_mutation(text, [&](const std::string& bytes) {
    const ParsedSource r = parse(decode_text(bytes));
    // One server per session line at most, and one gateway.
    EXPECT_LE(server_list(r).size(), 13u);
    EXPECT_EQ(r.warnings.back(), "MobaXterm passwords are not imported.");
    normalised(r);
  });
}

}  // namespace
}  // namespace orv_store::portability::sources::mobaxterm
