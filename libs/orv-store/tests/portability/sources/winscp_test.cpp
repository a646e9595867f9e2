/*
 * Checks the WinSCP import from several entry points: whole files through parse_source, INI text
 * through read_ini and parse, and ready-made sessions through parse_registry. read_ini yields the
 * same RegistrySession values that parse_registry takes, so the table below can test conversion
 * without any INI text. Expected warnings are compared as full sentences, so a test sets its
 * language before it parses and holds that guard to the end.
 */
#include "orv_store/portability/sources/winscp.hpp"

#include <gtest/gtest.h>

#include "portability/sources/expected.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_store::portability::sources::winscp {
namespace {

using namespace sources_test;
namespace fs = std::filesystem;
using registry::RegistrySession;

TEST(WinscpFixture, ReadsTheIniFileInUtf8AndUtf16) {
  English en;
  const fs::path ini = fixture_dir() / "winscp/WinSCP.ini";
  test_support::ScratchDir dir("winscpfix");
  // iconv writes no byte order mark for UTF-16LE, so printf puts FF FE in front first. Both
  // encodings must then match the same winscp.json.
  ASSERT_TRUE(test_support::run({"sh", "-c", "set -e; { printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE " + sh(ini.string()) +
                                                 "; } > " + sh((dir / "WinSCP.ini").string())}));
  for (const fs::path& source : {ini, dir / "WinSCP.ini"}) {
    SCOPED_TRACE(source.string());
    const auto r = parse_source("winscp", source, false);
    ASSERT_TRUE(r) << r.error();
    expect_fixture(*r, "winscp.json");
  }
  // No saved-sessions store here; the exported file is the way in.
  EXPECT_EQ(parse_source("winscp", "registry:winscp", false).error(), "No sessions were found in the registry.");
  // One byte over the limit is the smallest size that must be refused.
  test_support::write_file(dir / "big.ini", std::string(kMaxFileBytes + 1, ';'));
  EXPECT_EQ(parse_source("winscp", dir / "big.ini", false).error(), "The file is too large (over 8 MB).");
}

TEST(WinscpRead, CutsTheIniIntoSessions) {
  const std::string text =
      "HostName=before\r\n[Sessions\\a]\r\n \xEF\xBB\xBF Key = x = y \xEF\xBB\xBF\r\nHostName=y\r\nHostName=z \r\n; HostName=comment\r\n"
      "[Other]\nHostName=closed\n[Sessions\\]\nk=v\n[Sessions\\a]\n[sessions\\lower]\nK=1\n[Sessions\\b\nUser=[Sessions\\b\n"
      // A lone CR ends no line, so this is no header.
      "[Sessions\\c]\r\rjoined=yes\r";
  std::string dump;
  // Values print in key order, not file order, so HostName comes before Key in the dump.
  for (const RegistrySession& s : read_ini(text)) {
    dump += "<" + s.name + ">";
    for (const auto& [k, v] : s.values) dump += " " + k + "=" + v + ";";
  }
  // Line ends lose blanks and byte order marks, and the first = splits key from value, so "Key = x
  // = y" keeps the blank before x. The later HostName=z replaces y. A second [Sessions\a] gives a
  // second, empty session instead of adding to the first. [Other] and the lower-case
  // [sessions\lower] both close the open session, so their keys are dropped.
  EXPECT_EQ(dump, "<a> HostName=z; Key= x = y;<> k=v;<a>");
  English en;
  EXPECT_EQ(parse("[Configuration]\nHostName=x\n").warnings,
            std::vector<std::string>{"No WinSCP sessions were found. Check that this is a WinSCP.ini file with [Sessions\\…] sections."});
  // A header with an empty name still counts as a session found, so there is no warning, yet it
  // yields no server.
  const ParsedSource empty = parse("[Sessions\\]\nHostName=x\n");
  EXPECT_TRUE(empty.warnings.empty());
  EXPECT_FALSE(empty.data.servers);
}

// Names and values go in raw, with %XX escapes still in place, because decoding is part of what
// the table checks.
RegistrySession S(std::string name, std::map<std::string, std::string> values) {
  return RegistrySession{std::move(name), std::move(values)};
}

struct Row {
  const char* what;
  std::vector<RegistrySession> sessions;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  // Compared in every row, so a row that leaves it out demands that no session was skipped by
  // type.
  std::map<std::string, std::uint64_t> skipped = {};
};

// Names are split at / before decoding, so a%2Fb/c%2Fd becomes group a/b and server c/d. Default
// Settings is dropped only as the whole name, not as a folder. The protocol is tested before the
// host, so f1 without a host counts as FTP, not as hostless. It is trimmed but not decoded: " 1 "
// passes, while %32 joins 3, 8 and 10 to make four Other.
TEST(WinscpSessions, ConvertsSessionsByTable) {
  English en;
  const std::string scp = "[Imported from WinSCP] SCP session";
  const std::string tunnel = "[Imported from WinSCP] Tunnel (jump host) server";
  // Ports 0 and 65536 fall back to 22 with a warning, a blank one silently. Only Tunnel=1 asks for
  // a jump host. t1 creates gw:2200, and t2 reuses it because host case is ignored. t3's port abc
  // becomes 22, which matches the imported t1 at a:22. A tunnel to the session's own address gives
  // no jump host and no warning. Refused servers leave no account behind, so k2 and k3 never
  // appear. The warning for refused precedes the one for bad host, as jump hosts are resolved
  // after all sessions are added.
  const Row rows[] = {
      {"names and folders",
       {S("Default%20Settings", {{"HostName", "d"}}), S("Folder/", {{"HostName", "f"}}), S("", {{"HostName", "e"}}),
        S("My%20Folder/Sub/web", {{"HostName", "w"}}), S("a%2Fb/c%2Fd", {{"HostName", "s"}, {"PortNumber", "x"}}),
        S("..%2F..%2Fetc/passwd", {{"HostName", "p"}}), S("dup", {{"HostName", "h"}}), S("dup", {{"HostName", "h"}}),
        S("Default Settings/x", {{"HostName", "n"}})},
       {"[My Folder/Sub] web w:22", "[a/b] c/d s:22", "[../../etc] passwd p:22", "dup h:22", "dup h:22", "[Default Settings] x n:22"},
       {"a/b/c/d: the port is not valid, so 22 was used."}},
      {"protocols",
       {S("p2", {{"FSProtocol", "2"}, {"HostName", "h"}}), S("p1", {{"FSProtocol", " 1 "}, {"HostName", "h"}}),
        S("p0", {{"FSProtocol", "0"}, {"HostName", "h"}}), S("pe", {{"FSProtocol", ""}, {"HostName", "h"}}),
        S("pm", {{"HostName", "h"}}), S("f1", {{"FSProtocol", "5"}}), S("f2", {{"FSProtocol", "5"}, {"HostName", "h"}}),
        S("w", {{"FSProtocol", "6"}}), S("s", {{"FSProtocol", "7"}}), S("o3", {{"FSProtocol", "3"}}), S("o8", {{"FSProtocol", "8"}}),
        S("o10", {{"FSProtocol", "10"}}), S("enc", {{"FSProtocol", "%32"}, {"HostName", "h"}}), S("nohost", {{"HostName", " "}})},
       {"p2 h:22", "p1 h:22", "p0 h:22 notes=\"" + scp + "\"", "pe h:22", "pm h:22"},
       {"Skipped 1 item without a host.", "Skipped 2 FTP sessions because the type is not SFTP or SCP.",
        "Skipped 4 Other sessions because the type is not SFTP or SCP.",
        "Skipped 1 S3 session because the type is not SFTP or SCP.",
        "Skipped 1 WebDAV session because the type is not SFTP or SCP."},
       {{"FTP", 2}, {"Other", 4}, {"S3", 1}, {"WebDAV", 1}}},
      {"ports, users, keys and decoded values",
       {S("a", {{"HostName", "h%2Ex"}, {"PortNumber", "0"}}), S("b", {{"HostName", "h"}, {"PortNumber", "65536"}}),
        S("c", {{"HostName", "h"}, {"PortNumber", "2222"}, {"UserName", "r%20t"}, {"PublicKeyFile", "C:%5Ck.ppk"}}),
        S("d", {{"HostName", "h"}, {"PortNumber", " "}, {"hostname", "x"}, {"PublicKeyFile", " "}})},
       {"a h.x:22", "b h:22", "c h:2222 u=r t auth=key", "d h:22", "account c user=r t keyPath=C:\\k.ppk"},
       {"a: the port is not valid, so 22 was used.", "b: the port is not valid, so 22 was used."}},
      {"tunnels",
       {S("t1", {{"HostName", "a"}, {"Tunnel", "1"}, {"TunnelHostName", "gw"}, {"TunnelUserName", "j"}, {"TunnelPortNumber", "2200"},
                 {"TunnelPublicKeyFile", "k"}}),
        S("t2", {{"HostName", "b"}, {"Tunnel", "1"}, {"TunnelHostName", "GW"}, {"TunnelUserName", "j"}, {"TunnelPortNumber", "2200"}}),
        S("t3", {{"HostName", "c"}, {"Tunnel", "1"}, {"TunnelHostName", "a"}, {"TunnelPortNumber", "abc"}}),
        S("t4", {{"HostName", "d"}, {"Tunnel", "1"}}), S("t5", {{"HostName", "e"}, {"Tunnel", "true"}, {"TunnelHostName", "gw"}}),
        S("t6", {{"HostName", "f"}, {"Tunnel", "2"}, {"TunnelHostName", "gw"}}),
        S("t7", {{"HostName", "g"}, {"Tunnel", "1"}, {"TunnelHostName", "bad host"}, {"TunnelPublicKeyFile", "k2"}}),
        S("refused", {{"HostName", "two words"}, {"PublicKeyFile", "k3"}, {"Tunnel", "1"}}),
        S("self", {{"HostName", "s"}, {"Tunnel", "1"}, {"TunnelHostName", "s"}})},
       {"t1 a:22 via=gw", "t2 b:22 via=gw", "t3 c:22 via=t1", "t4 d:22", "t5 e:22", "t6 f:22", "t7 g:22", "self s:22",
        "gw gw:2200 u=j auth=key notes=\"" + tunnel + "\"", "account gw user=j keyPath=k"},
       {"t4: the tunnel host is empty, so it was imported without a jump host.",
        "Server \"refused\" skipped: The host can't contain spaces.",
        "Server \"bad host\" skipped: The host can't contain spaces.",
        "t7: couldn't create the jump host, so it was imported without a jump host."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ParsedSource r = parse_registry(row.sessions);
    EXPECT_EQ(summary(r), row.lines);
    EXPECT_EQ(r.warnings, row.warnings);
    EXPECT_EQ(r.skipped, row.skipped);
    normalised(r);  // ids all fresh and distinct
  }
}

TEST(WinscpFixture, RendersEveryTextInKoreanToo) {
  Language ko("ko");
  const auto r = parse_source("winscp", fixture_dir() / "winscp/WinSCP.ini", false);
  ASSERT_TRUE(r) << r.error();
  // Without at least one warning, the Korean check would have no warning text to look at.
  ASSERT_FALSE(r->warnings.empty());
  expect_korean(*r);
}

TEST(WinscpSessions, ReadsDamagedFilesWithoutFault) {
  English en;
  const std::string text = test_support::read_file(fixture_dir() / "winscp/WinSCP.ini");
  // The mutated bytes pass through decode_text first, so damage can hit the encoding as well as
  // the INI syntax.
  for_each_mutation(text, [&](const std::string& bytes) {
    const ParsedSource r = parse(decode_text(bytes));
    // One server per session header at most, and one per tunnel.
    EXPECT_LE(server_list(r).size(), 16u);
    normalised(r);
  });
}

}  // namespace
}  // namespace orv_store::portability::sources::winscp
