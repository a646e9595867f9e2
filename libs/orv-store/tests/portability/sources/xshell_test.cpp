/*
 * Checks how Xshell session files become servers, accounts, warnings and skip counts. The fixture
 * tests go through `parse_source` with a folder, an archive or a single file, and so cover
 * decoding and collecting files as well. The table test builds the file set in memory and calls
 * `parse` directly, sorting the files by path first because the order of servers and warnings
 * follows it. `read_ini` is tested on its own, since the session rules rest on its handling of
 * sections and keys.
 */
#include "orv_store/portability/sources/xshell.hpp"

#include <gtest/gtest.h>

#include "portability/sources/expected.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_store::portability::sources::xshell {
namespace {

using namespace sources_test;
namespace fs = std::filesystem;

// Re-encodes `file` in place with iconv, after the byte-order mark `mark`.
void reencode(const fs::path& file, const std::string& to, const std::string& mark, const std::string& tail = "") {
  // Writes to a second file and renames it afterwards, because redirecting into `file` itself
  // would empty it before iconv had read it. `mark` and `tail` are printf escapes such as \377.
  // `set -e` keeps a failed iconv from being hidden by the printf that follows it. A failed ASSERT
  // leaves this helper only; the calling test goes on.
  const fs::path tmp = file.string() + ".tmp";
  ASSERT_TRUE(test_support::run({"sh", "-c", "set -e; { printf '" + mark + "'; iconv -f UTF-8 -t " + to + " " + sh(file.string()) +
                                                 "; printf '" + tail + "'; } > " + sh(tmp.string())}));
  fs::rename(tmp, file);
  // The mark alone is two bytes, so a larger size shows that iconv wrote text after it.
  ASSERT_GT(test_support::read_file(file).size(), 2u);
}

TEST(XshellFixture, ReadsASessionsFolderItsExportAndUtf16Files) {
  English en;
  const fs::path fixture = fixture_dir() / "xshell";
  {
    SCOPED_TRACE("folder");
    const auto r = parse_source("xshell", fixture, false);
    ASSERT_TRUE(r) << r.error();
    expect_fixture(*r, "xshell.json");
  }
  // Xshell writes its files in UTF-16LE; an .xts export is a zip of them.
  test_support::ScratchDir dir("xshellfix");
  // The re-encoding replaces files in place, so it works on a copy and leaves the fixture as it
  // is.
  fs::copy(fixture, dir / "copy", fs::copy_options::recursive);
  reencode(dir / "copy/Sessions/Prod/web.xsh", "UTF-16LE", "\\377\\376");
  reencode(dir / "copy/Sessions/Prod/db.xsh", "UTF-16BE", "\\376\\377");
  // An odd last byte ends the text with one replacement character.
  reencode(dir / "copy/Sessions/Lab/console.xsh", "UTF-16LE", "\\377\\376", "\\101");
  // Has to run after the re-encoding, so that the archive holds the UTF-16 files. Changing into
  // the copy first makes the entry paths start at Sessions, as they do in the folder.
  ASSERT_TRUE(test_support::run({"sh", "-c", "cd " + sh((dir / "copy").string()) + " && zip -q -r ../export.xts Sessions"}));
  // Both sources must give the same result as the UTF-8 fixture, so encoding and packing leave no
  // trace in it.
  for (const fs::path& source : {dir / "copy", dir / "export.xts"}) {
    SCOPED_TRACE(source.string());
    const auto r = parse_source("xshell", source, false);
    ASSERT_TRUE(r) << r.error();
    expect_fixture(*r, "xshell.json");
  }
}

TEST(XshellRead, ReadsSectionsAndKeys) {
  // Section names are upper-cased, beyond ASCII too, and keep their inner spaces. Keys keep their
  // case, so Host and host are two keys, and a repeated key takes the last value. A line splits at
  // its first "=", and a lone \r doesn't end it. Keys before the first section or under "[]" are
  // dropped, as are lines without "=".
  const IniFile f = read_ini(
      "Top=ignored\r\n[connection]\r\n  Host = a b \r\nHost=later\r\nhost=lower\r\n; comment = kept as a key\r\n"
      "no equals sign\r\n[]\r\nEmpty=ignored\r\n[ Conn:Auth ]\r\nUserName=x=y\rStill=same line\n[EMPTY]\n[\xC5\xBF\xC3\xBC]\nk=v");
  std::string dump;
  for (const auto& [section, keys] : f) {
    dump += "[" + section + "]";
    for (const auto& [k, v] : keys) dump += " " + k + "=" + v + ";";
  }
  EXPECT_EQ(dump, "[ CONN:AUTH ] UserName=x=y\rStill=same line;[CONNECTION] ; comment=kept as a key; Host=later; host=lower;"
                  "[EMPTY][S\xC3\x9C] k=v;");
  // Lookup is exact: callers give the section in upper case and the key as written in the file. A
  // missing section or key gives an empty string, the same as an empty value.
  EXPECT_EQ(get(f, "CONNECTION", "Host"), "later");
  EXPECT_EQ(get(f, "CONNECTION", "HOST"), "");
  EXPECT_EQ(get(f, "connection", "Host"), "");
  EXPECT_EQ(get(f, "NONE", "Host"), "");
}

SourceFile X(std::string path, std::string text) { return SourceFile{std::move(path), std::move(text)}; }

// One case of the table. `what` names it in failure messages, and a name that starts with
// "duplicate" also turns on an extra check in the loop. `files` may be listed in any order, but
// `lines` and `warnings` must follow the sorted paths.
struct Row {
  const char* what;
  std::vector<SourceFile> files;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  // Counts sessions left out for their protocol, by display name. Sessions left out for a missing
  // host or serial port appear in `warnings` instead.
  std::map<std::string, std::uint64_t> skipped = {};
};

TEST(XshellSessions, ConvertsSessionsByTable) {
  English en;
  // Expected when no file counts as a session: a.ini has the wrong extension and b.xsh has no
  // CONNECTION section. Sessions of an unsupported protocol do count, so the second row expects no
  // such warning.
  const std::string none = "No Xshell sessions (.xsh) were found. Check that this is a Sessions folder or an .xts export file.";
  // A session without Protocol is read as SSH and one without Port gets 22. The text ends inside
  // CONNECTION, so keys appended to it, such as "Port=0\n", land in that section.
  const std::string ssh = "[CONNECTION]\nHost=h\n";
  const std::string tag = "[Imported from Xshell]";
  // Ports outside 1 to 65535 fall back to 22. A UserKey without Method means key sign-in, while
  // Method=0 turns it off. The jump name "gw" fits two sessions and is refused, but
  // "\A\gw.xsh.xsh\" is reduced to the path A/gw. A session naming itself gets neither jump host
  // nor warning. For serial settings ComPort comes before Port across both sections, so COM1 beats
  // COM2, while for the same key SERIAL comes before CONNECTION:SERIAL, so 9600 beats 1.
  const Row rows[] = {
      {"nothing to read", {X("a.ini", ssh), X("b.xsh", "[SESSIONINFO]\nHost=h\n")}, {}, {none}},
      {"only other protocols",
       {X("t1.xsh", "[CONNECTION]\nProtocol=telnet\n"), X("t2.xsh", "[CONNECTION]\nProtocol=TELNET\n"),
        X("l.xsh", "[CONNECTION]\nProtocol=LocalShell\n"), X("r.xsh", "[CONNECTION]\nProtocol=RLOGIN\n"),
        X("s.xsh", "[CONNECTION]\nProtocol=SFTP\nHost=h\n"), X("f.xsh", "[CONNECTION]\nProtocol=ftp\n"),
        X("o.xsh", "[CONNECTION]\nProtocol=vnc\n")},
       {},
       {},
       {{"FTP", 1}, {"Local shell", 1}, {"SFTP", 1}, {"Telnet", 2}, {"VNC", 1}, {"rlogin", 1}}},
      {"names, folders and ports",
       {X("Sessions/Prod/web.xsh", "[CONNECTION]\nHost=w\nPort=+2222\n"), X("web.XSH", ssh + "Port=0\n"),
        X("sessions/a/b/c.Xsh", "[Connection]\nHost=c\nPort=65536\n[CONNECTION:AUTHENTICATION]\nUserName=root\n"),
        X("e.xsh", "[CONNECTION]\nProtocol=Ssh\nHost=e\nPort=\n")},
       {"[Prod] web w:2222 notes=\"" + tag + "\"", "e e:22 notes=\"" + tag + "\"", "[a/b] c c:22 u=root notes=\"" + tag + "\"",
        "web h:22 notes=\"" + tag + "\""},
       {}},
      {"public keys by method",
       {X("m1.xsh", ssh + "[CONNECTION:AUTHENTICATION]\nMethod=1\n"),
        X("m0.xsh", ssh + "[CONNECTION:AUTHENTICATION]\nMethod=0\nUserKey=k0\n"),
        X("me.xsh", ssh + "[CONNECTION:AUTHENTICATION]\nUserKey=k\nUserName=u\n")},
       {"m0 h:22 notes=\"" + tag + "\"",
        "m1 h:22 auth=key notes=\"" + tag + "\\nPublic key authentication: key \\\"\\\" of the Xshell user key manager (choose the key file separately)\"",
        "me h:22 u=u auth=key notes=\"" + tag + "\\nPublic key authentication: key \\\"k\\\" of the Xshell user key manager (choose the key file separately)\"",
        "account m1 user= note=Xshell user key name: ", "account me user=u note=Xshell user key name: k"},
       {"m1: it uses public key authentication. Set the key file yourself.",
        "me: it uses public key authentication. Set the key file yourself."}},
      {"sign-in scripts, once, and never for serial sessions",
       {X("s.xsh", ssh + "[LOGIN SCRIPTS]\nExpectScript0=a\nSendScript0=b\n[OTHER]\nSCRIPTPATH=c\n"),
        X("p.xsh", ssh + "[TERMINAL]\nscriptPath=c\n"), X("n.xsh", ssh + "[LOGIN]\nscript=lower\nScript=\n"),
        X("z.xsh", "[CONNECTION]\nProtocol=SERIAL\n[SERIAL]\nComPort=COM1\n[LOGIN]\nScript=x\n")},
       {"n h:22 notes=\"" + tag + "\"",
        "p h:22 notes=\"" + tag + "\\nThe sign-in script was not imported and is not run.\"",
        "s h:22 notes=\"" + tag + "\\nThe sign-in script was not imported and is not run.\"",
        "z :0 serial={\"port\":\"COM1\"} notes=\"" + tag + "\\nSerial session\""},
       {"p: the sign-in script was not imported (it is not run).", "s: the sign-in script was not imported (it is not run)."}},
      {"jump references",
       {X("Sessions/A/gw.xsh", "[CONNECTION]\nHost=gw\n"), X("Sessions/B/gw.xsh", "[CONNECTION]\nHost=gw2\n"),
        X("Sessions/bastion.xsh", "[CONNECTION]\nHost=b\n"), X("Sessions/C/bastion.xsh", "[CONNECTION]\nHost=b2\n"),
        X("ambiguous.xsh", ssh + "JumpHost=gw\n"), X("by-path.xsh", ssh + "FireWall= \\A\\gw.xsh.xsh\\ \n"),
        X("bare.xsh", ssh + "Proxy=NONE\n[CONNECTION:JUMPHOST]\nName=bastion\n"),
        X("self.xsh", ssh + "Proxy=self\n"), X("com.xsh", "[CONNECTION]\nProtocol=SERIAL\n[SERIAL]\nPort=COM9\n"),
        X("to-serial.xsh", ssh + "[CONNECTION:PROXY]\nProxy=com\n"),
        X("climb.xsh", ssh + "JumpHost=../../etc/passwd\n")},
       {"[A] gw gw:22 notes=\"" + tag + "\"", "[B] gw gw2:22 notes=\"" + tag + "\"", "[C] bastion b2:22 notes=\"" + tag + "\"",
        "bastion b:22 notes=\"" + tag + "\"",
        "ambiguous h:22 notes=\"" + tag + "\\nThe proxy or jump host \\\"gw\\\" was not imported.\"", "bare h:22 via=bastion notes=\"" + tag + "\"",
        "by-path h:22 via=gw notes=\"" + tag + "\"",
        "climb h:22 notes=\"" + tag + "\\nThe proxy or jump host \\\"../../etc/passwd\\\" was not imported.\"",
        "com :0 serial={\"port\":\"COM9\"} notes=\"" + tag + "\\nSerial session\"", "self h:22 notes=\"" + tag + "\"",
        "to-serial h:22 notes=\"" + tag + "\""},
       {"ambiguous: the proxy/jump host \"gw\" is not a session in this source, so it was imported without a jump host.",
        "climb: the proxy/jump host \"../../etc/passwd\" is not a session in this source, so it was imported without a jump host.",
        "to-serial: A jump host must be a saved SSH server. Imported without a jump host."}},
      {"serial settings",
       {X("a.xsh", "[CONNECTION]\nProtocol=Serial\n[SERIAL]\nComPort=\nPort=COM2\nBaudRate=+9600\nStopBits=2\nFlowControl=2\n"
                   "[CONNECTION:SERIAL]\nComPort=COM1\nDataBits=7\nParity=5\nBaudRate=1\n"),
        X("b.xsh", "[CONNECTION]\nProtocol=SERIAL\n[CONNECTION:SERIAL]\nPort=COM3\nParity=4\nStopBits=1\nFlowControl=3\nBaudRate=fast\n"),
        X("c.xsh", "[CONNECTION]\nProtocol=SERIAL\n[CONNECTION:SERIAL]\nPort=COM4\nStopBits=0\nFlowControl=1\nDataBits=4294967296\n"),
        X("d.xsh", "[CONNECTION]\nProtocol=SERIAL\n[SERIAL]\nBaudRate=9600\n"), X("e.xsh", "[CONNECTION]\nProtocol=SSH\nPort=22\n")},
       {"a :0 serial={\"port\":\"COM1\",\"baud\":9600,\"dataBits\":7,\"stopBits\":2,\"flow\":\"xonxoff\"} notes=\"" + tag + "\\nSerial session\"",
        "b :0 serial={\"port\":\"COM3\",\"parity\":\"space\",\"stopBits\":1} notes=\"" + tag + "\\nSerial session\"",
        "c :0 serial={\"port\":\"COM4\",\"stopBits\":1,\"flow\":\"rtscts\"} notes=\"" + tag + "\\nSerial session\""},
       {"a: the flow control value was read as software (XON/XOFF). Check it in Edit server.",
        "b: 1.5 stop bits are not supported, so 1 stop bit was used.",
        "c: the flow control value was read as hardware (RTS/CTS). Check it in Edit server.",
        "d: skipped because there is no serial port.", "e: skipped because Host is missing."}},
      // Sessions/dup and dup share the session path; the later one answers it.
      {"duplicate paths get their own servers and ids",
       {X("dup.xsh", ssh + "Port=1\n"), X("Sessions/dup.xsh", ssh + "Port=2\n"), X("user.xsh", ssh + "JumpHost=dup\n")},
       {"dup h:2 notes=\"" + tag + "\"", "dup h:1 notes=\"" + tag + "\"", "user h:22 via=dup notes=\"" + tag + "\""},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SourceFiles files;
    files.files = row.files;
    // Sorts by bytes, so upper case comes first: "Sessions/dup.xsh" is read before "dup.xsh". In
    // the duplicate case this makes the server with port 1 the later one.
    std::stable_sort(files.files.begin(), files.files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    const ParsedSource r = parse(files);
    // Servers come first in file order, with their folder in brackets, then the accounts. A
    // leading Sessions folder, in upper or lower case, isn't part of the group.
    EXPECT_EQ(summary(r), row.lines);
    // Compared whole and in order, so an extra warning fails too. The session with three script
    // entries must still give one.
    EXPECT_EQ(r.warnings, row.warnings);
    EXPECT_EQ(r.skipped, row.skipped);
    normalised(r);  // ids all fresh and distinct
    if (std::string(row.what).starts_with("duplicate")) {
      // The summary shows a jump host by name, and both servers are called "dup". Following the id
      // to the port tells which one was taken.
      const Json* user = server_named(r, "user");
      ASSERT_TRUE(user);
      EXPECT_EQ((*server_id(r, (*user)["via"]["serverId"].get<std::string>()))["port"], 1);
    }
  }
}

TEST(XshellSessions, ReadsOneFileAsASetOfOne) {
  English en;
  const auto r = parse_source("xshell", fixture_dir() / "xshell/Sessions/Prod/web.xsh", false);
  ASSERT_TRUE(r) << r.error();
  // Read alone, the file has no folder, so the line starts without a group, and the bastion it
  // names can't be found.
  EXPECT_EQ(summary(*r)[0],
            "web web.example.com:2222 u=deploy auth=key notes=\"[Imported from Xshell]\\nPublic key authentication: key "
            "\\\"id_prod\\\" of the Xshell user key manager (choose the key file separately)\\nThe proxy or jump host "
            "\\\"Prod\\\\bastion.xsh\\\" was not imported.\"");
  EXPECT_EQ(r->warnings.back(),
            "web: the proxy/jump host \"Prod\\bastion.xsh\" is not a session in this source, so it was imported without a jump host.");
}

TEST(XshellSessions, KeepsTheFileSetWarningsFirst) {
  English en;
  test_support::ScratchDir dir("xshellbig");
  // One byte over the limit. Within a folder this costs the one file and leaves a warning; the
  // same file given as the source is an error.
  test_support::write_file(dir / "Sessions/big.xsh", std::string(kMaxFileBytes + 1, 'x'));
  test_support::write_file(dir / "Sessions/web.xsh", "[CONNECTION]\nHost=h\nJumpHost=big\n");
  const auto r = parse_source("xshell", dir.path(), false);
  ASSERT_TRUE(r) << r.error();
  // The oversized file never becomes a session, so "big" can't be resolved as a jump host.
  // Warnings from collecting the files stand before those from parsing them.
  EXPECT_EQ(r->warnings, (std::vector<std::string>{
                             "Sessions/big.xsh: skipped because the file is too large (over 8 MB).",
                             "web: the proxy/jump host \"big\" is not a session in this source, so it was imported without a jump host."}));
  EXPECT_EQ(parse_source("xshell", dir / "Sessions/big.xsh", false).error(), "The file is too large (over 8 MB).");
}

TEST(XshellFixture, RendersEveryTextInKoreanToo) {
  Language ko("ko");
  const auto r = parse_source("xshell", fixture_dir() / "xshell", false);
  ASSERT_TRUE(r) << r.error();
  // Without a warning in the result, the Korean check would have none to look at.
  ASSERT_FALSE(r->warnings.empty());
  expect_korean(*r);
}

TEST(XshellSessions, ReadsDamagedFilesWithoutFault) {
  English en;
  const std::string web = test_support::read_file(fixture_dir() / "xshell/Sessions/Prod/web.xsh");
  const std::string bastion = test_support::read_file(fixture_dir() / "xshell/Sessions/Prod/bastion.xsh");
  for_each_mutation(web, [&](const std::string& bytes) {
    SourceFiles files;
    // Only web.xsh is changed; bastion.xsh stays whole, so the jump reference can still find its
    // target. The paths are already in sorted order.
    files.files = {SourceFile{"Sessions/Prod/bastion.xsh", bastion}, SourceFile{"Sessions/Prod/web.xsh", bytes}};
    const ParsedSource r = parse(files);
    // A file gives at most one server, however its bytes are changed, so two files can't give more
    // than two.
    EXPECT_LE(server_list(r).size(), 2u);
    normalised(r);
  });
}

}  // namespace
}  // namespace orv_store::portability::sources::xshell
