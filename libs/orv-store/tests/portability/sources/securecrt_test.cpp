/*
 * Holds the session importer to its expected output in three stages. Session files and XML exports
 * are first read into Raw records, which dump flattens to one line of text, so a table row is just
 * an input and the line it should give. Hand-made Raw records then go through build and a Builder,
 * and the servers, warnings, skip counts and accounts that come out are compared. The last test
 * runs the whole path through parse_source on a fixture folder, the same folder zipped, and a
 * single file.
 */
#include "orv_store/portability/sources/securecrt.hpp"

#include <gtest/gtest.h>

#include "portability/sources/xml_testing.hpp"
#include "test_support/process.hpp"

namespace orv_store::portability::sources::securecrt {
namespace {

using namespace sources_test;

// name <folder... then the three maps, in key order.
std::string dump(const Raw& r) {
  // An empty map adds nothing, so an entry the reader dropped shows up as missing text. A session
  // web01 in folder Linux with port 22 gives "web01<Linux S[Hostname]=web01 D[[SSH2] Port]=22".
  // Values are written as they are, so spaces kept around them count in the comparison.
  std::string out = r.name;
  for (const std::string& f : r.path) out += "<" + f;
  for (const auto& [k, v] : r.strings) out += " S[" + k + "]=" + v;
  for (const auto& [k, v] : r.dwords) out += " D[" + k + "]=" + std::to_string(v);
  for (const auto& [k, v] : r.multis) {
    out += " Z[" + k + "]=";
    // The bar goes before each line, so a blank line kept by mistake would show as "||".
    for (const std::string& line : v) out += "|" + line;
  }
  return out;
}

// ASCII text as UTF-16.
std::string utf16(std::string_view ascii, bool big_endian) {
  std::string out;
  for (const char c : ascii) {
    // The braces build the string from a list of characters, which keeps the zero byte as content;
    // a C string would end at it. One byte per character is enough for ASCII, so other text can't
    // be passed here.
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// "-" stands for a file that read_ini does not take as a session. The path matters as much as the
// text, since the name and folders come from it.
std::string ini(std::string path, std::string text) {
  const auto r = read_ini(SourceFile{std::move(path), std::move(text)});
  return r ? dump(*r) : "-";
}

// Numbers are read as hexadecimal: 00000016 is 1*16+6 = 22 and +1F is 31. A minus sign, an empty
// value, a 0x prefix and 100000000, which needs 33 bits, each drop the entry. String values keep
// their outer spaces here; trimming is left to build. A list takes the lines after its Z entry
// until the next entry line, a lower-case "s:" is still list text, and a second Z entry with the
// same key replaces the first list.
TEST(SecureCrtRead, ReadsSessionFiles) {
  // One such line is enough to make a text count as a session, as Com Port or Protocol Name are
  // too. The u.ini row shows that a Username alone is not.
  const std::string h = "S:\"Hostname\"=h\r\n";
  // A first folder called Sessions is dropped from the path in any case, but below another folder
  // it stays, as in Config/Sessions/Linux. Default.ini and __FOLDERDATA__.ini are not sessions
  // whatever their case, while "Default Server" is one because the whole name has to match. The
  // last rows cover the encodings: a UTF-8 mark is removed, and UTF-16 is read in both byte
  // orders.
  const std::pair<std::string, std::string> rows[] = {
      {ini("Sessions/Linux/web01.ini", "S:\"Hostname\"=web01\r\nD:\"[SSH2] Port\"=00000016\r\n"),
       "web01<Linux S[Hostname]=web01 D[[SSH2] Port]=22"},
      {ini("web01.INI", h + "D:\"a\"=+1F\nD:\"b\"=-1\nD:\"c\"=\nD:\"d\"=0x10\nD:\"e\"=100000000\nD:\"f\"= ffffffff \n"),
       "web01 S[Hostname]=h D[a]=31 D[f]=4294967295"},
      {ini("s.ini", "S:\"Hostname\"= web01 \r\n   S:\"Username\"=u\"=x\n"), "s S[Hostname]= web01  S[Username]=u\"=x"},
      {ini("s.ini", h + "s:\"Other\"=x\nZ:\"Port Forward Table V2\"=00000002\n   a,8080,host,80\n\n   \"b,2222,h2,22\"\n"
                        "s:\"lower\"=appended\nS:\"Next\"=v\n not appended\n"),
       "s S[Hostname]=h S[Next]=v Z[Port Forward Table V2]=|a,8080,host,80|b,2222,h2,22|s:\"lower\"=appended"},
      {ini("s.ini", h + "Z:\"T\"=0\n x\n D:\\keys\\id\n y\n"), "s S[Hostname]=h Z[T]=|x"},
      {ini("s.ini", h + "B:\"Font\"=00000002\n f3 ff\n A:\"x\"=1\n M:\"m\"=\nS:NoQuote=1\nS:\"NoPair=1\n"), "s S[Hostname]=h"},
      {ini("s.ini", h + "Z:\"T\"=0\n a\nZ:\"T\"=0\n b\n"), "s S[Hostname]=h Z[T]=|b"},
      {ini("Sessions/Default.ini", h), "-"},
      {ini("a/DEFAULT.ini", h), "-"},
      {ini("__FOLDERDATA__.ini", h), "-"},
      {ini("Default Server.ini", h), "Default Server S[Hostname]=h"},
      {ini("Config/Sessions/Linux/web01.ini", h), "web01<Config<Sessions<Linux S[Hostname]=h"},
      {ini("SESSIONS/x.ini", h), "x S[Hostname]=h"},
      {ini("c.ini", "S:\"Com Port\"=COM1\n"), "c S[Com Port]=COM1"},
      {ini("p.ini", "S:\"Protocol Name\"=Telnet\n"), "p S[Protocol Name]=Telnet"},
      {ini("u.ini", "S:\"Username\"=root\n"), "-"},
      {ini("\xEC\x84\x9C\xEB\xB2\x84.ini", "\xEF\xBB\xBF" + h), "\xEC\x84\x9C\xEB\xB2\x84 S[Hostname]=h"},
      // EUC-KR text without a mark, as Korean Windows writes it.
      {ini("k.ini", "S:\"Hostname\"=h\nS:\"Username\"=\xB0\xA1\n"), "k S[Hostname]=h S[Username]=\xEA\xB0\x80"},
      // UTF-16 with its mark; an odd last byte is one replacement character.
      {ini("w.ini", "\xFF\xFE" + utf16("S:\"Hostname\"=h\n", false) + "x"), "w S[Hostname]=h"},
      {ini("b.ini", "\xFE\xFF" + utf16("S:\"Hostname\"=h", true) + std::string(1, '\0')), "b S[Hostname]=h\xEF\xBF\xBD"},
  };
  // The readers already ran while the table was built, so this loop just compares text, and one
  // wrong row doesn't hide the others.
  for (const auto& [got, want] : rows) EXPECT_EQ(got, want);
}

// The semicolon ends each session, so both their number and their order are part of the
// comparison, and an export without sessions gives an empty text.
std::string xml_dump(std::string_view text) {
  std::string out;
  for (const Raw& r : parse_xml(text)) out += dump(r) + ";";
  return out;
}

// Only what lies under the Sessions key is read, so the second row, with the same folder directly
// under the root, gives nothing. Numbers are hexadecimal here too: 16 becomes 22 and zz is
// dropped. Of the character references in the third row, &amp; and &lt; are decoded while &#65;
// and &unknown; vanish. A name attribute is kept undecoded, and the first of two counts.
TEST(SecureCrtRead, ReadsExports) {
  const std::string open = "<?xml version=\"1.0\"?><VanDyke version=\"3.0\"><key name=\"Sessions\">";
  const std::string close = "</key></VanDyke>";
  // A string element with a child element inside loses its whole value, so "nested" keeps just its
  // Com Port. A self-closed string leaves no entry, while one holding CDATA leaves an empty entry.
  // List lines are trimmed and blank ones dropped, and the array element is not taken as a list.
  const std::pair<std::string, std::string> rows[] = {
      {open + "<key name=\"Prod\"><key name=\"db1\"><string name=\"Hostname\">db1</string></key></key>" + close,
       "db1<Prod S[Hostname]=db1;"},
      {"<VanDyke><key name=\"Prod\"><key name=\"db1\"><string name=\"Hostname\">db1</string></key></key></VanDyke>", ""},
      {open + "<key name=\"n\"><dword name=\"p\">16</dword><dword name=\"q\">zz</dword>"
              "<string name=\"Hostname\"> a&amp;b&#65;&lt;&unknown; </string></key>" + close,
       "n S[Hostname]= a&b<  D[p]=22;"},
      {open + "<key name=\"a&amp;b\"><string name=\"Hostname\" name=\"second\">h</string></key>" + close,
       "a&amp;b S[Hostname]=h;"},
      {open + "<key name=\"m\"><string name=\"Hostname\">h</string><multi name=\"T\">\r\n  x,1  \r\n\r\n y </multi>"
              "<multistring name=\"U\">u</multistring><multi_string name=\"V\">v</multi_string><array name=\"W\">w</array>"
              "</key>" + close,
       "m S[Hostname]=h Z[T]=|x,1|y Z[U]=|u Z[V]=|v;"},
      {open + "<key name=\"nested\"><string name=\"Hostname\">h<b>inner</b>lost</string><string name=\"Com Port\">c</string>"
              "</key>" + close,
       "nested S[Com Port]=c;"},
      {open + "<key name=\"e\"><string name=\"Hostname\"/><string name=\"Protocol Name\"><![CDATA[SSH2]]></string>"
              "<!-- c --></key><key name=\"DEFAULT\"><string name=\"Hostname\">h</string></key>"
              "<key name=\"__FolderData__\"><string name=\"Hostname\">h</string></key><key name=\"Empty\"/>" + close,
       "e S[Protocol Name]=;"},
      // The outermost Sessions key counts; one further down is a folder.
      {open + "<key name=\"A\"><key name=\"Sessions\"><key name=\"s\"><string name=\"Com Port\">COM1</string></key></key>"
              "</key>" + close,
       "s<A<Sessions S[Com Port]=COM1;"},
      // Cut short: the sessions closed before the cut stay.
      {open + "<key name=\"a\"><string name=\"Hostname\">h</string></key><key name=\"b\"><string name=\"Hostname\">h",
       "a S[Hostname]=h;"},
      {open + "<key name=\"a\"><string name=\"Hostname\">h</string></key><key name=\"b\"><string name=\"Hostname\">h"
              "</string></key></VanDyke>",
       "a S[Hostname]=h;b S[Hostname]=h;"},
      {open + "<key name=\"../../etc\"><string name=\"Hostname\">h</string></key>" + close, "../../etc S[Hostname]=h;"},
  };
  // The input is printed on failure because the dumped line alone doesn't tell which row it came
  // from.
  for (const auto& [text, want] : rows) EXPECT_EQ(xml_dump(text), want) << text;
}

// The path comes last here, since few rows need one, but second in Raw. Raw is filled by position,
// so the return line has to follow the order of its fields.
Raw R(std::string name, std::map<std::string, std::string> strings, std::map<std::string, std::uint32_t> dwords = {},
      std::map<std::string, std::vector<std::string>> multis = {}, std::vector<std::string> path = {}) {
  return Raw{std::move(name), std::move(path), std::move(strings), std::move(dwords), std::move(multis)};
}

// The fields with defaults stand at the end so that a row can leave them out. They are compared
// all the same: a row that names no accounts expects none.
struct BuildRow {
  const char* what;
  std::vector<Raw> sessions;
  std::vector<std::string> servers;
  std::vector<std::string> warnings;
  // Protocol name to the number of sessions left out because of it.
  std::map<std::string, std::uint64_t> skipped = {};
  std::vector<std::string> accounts = {};
};

// Begins the notes of the servers expected in the build table; further note lines follow it after
// a line break.
const std::string kTag = "[Imported from SecureCRT]";

// Protocol names are compared trimmed and without regard to case, and counted under one fixed
// spelling, so "tapi" counts as TAPI. A Hostname without a protocol means SSH, as in "f", but a
// Com Port alone counts as "No protocol". Row "j" spells ssh2 with U+017F, the long s, which folds
// to a plain s; lower-casing ASCII letters alone would lose that server.
TEST(SecureCrtBuild, ConvertsSessionsByTable) {
  English en;
  // An Identity Filename V2 entry wins over the older key even when it is empty, so "v2" gets no
  // key. Two .ppk files give a single warning. A firewall value "Session:" plus a path names a
  // jump host, with either slash and in any case. "dup" exists in two folders and is not chosen
  // between, "self" drops its jump silently, and "later" names a serial session, which can't be a
  // jump host.
  const BuildRow rows[] = {
      {"protocols",
       {R("a", {{"Protocol Name", " ssh2 "}, {"Hostname", "h"}}), R("b", {{"Protocol Name", "Telnet"}}),
        R("c", {{"Protocol Name", "Telnet/SSL"}}), R("d", {{"Protocol Name", "tapi"}}), R("e", {{"Protocol Name", "RLogin"}}),
        R("f", {{"Hostname", "h"}}), R("g", {{"Com Port", "x"}}), R("h", {{"Protocol Name", "ssh1"}}),
        R("i", {{"Protocol Name", "rdp"}}), R("j", {{"Protocol Name", "\xC5\xBF\xC5\xBFh2"}, {"Hostname", "h"}})},
       {"a h:22 notes=\"" + kTag + "\"", "f h:22 notes=\"" + kTag + "\"", "j h:22 notes=\"" + kTag + "\""},
       {},
       {{"No protocol", 1}, {"RDP", 1}, {"SSH1", 1}, {"TAPI", 1}, {"Telnet", 1}, {"Telnet/SSL", 1}, {"rlogin", 1}}},
      {"hosts, ports and users",
       {R("blank", {{"Hostname", "  "}}), R("p0", {{"Hostname", "h"}}, {{"[SSH2] Port", 0}}),
        R("p7", {{"Hostname", "h"}}, {{"[SSH2] Port", 70000}}), R("p2", {{"Hostname", "h"}, {"Username", " u "}}, {{"[SSH2] Port", 2222}}),
        R("sp", {{"Hostname", "two words"}})},
       {"p0 h:22 notes=\"" + kTag + "\"", "p7 h:22 notes=\"" + kTag + "\"", "p2 h:2222 u=u notes=\"" + kTag + "\""},
       {"blank: skipped because Hostname is missing.", "Server \"sp\" skipped: The host can't contain spaces."}},
      {"keys",
       {R("v2", {{"Hostname", "h"}, {"Identity Filename V2", ""}, {"Identity Filename", "/old"}}),
        R("v1", {{"Hostname", "h"}, {"Identity Filename", " /k/id "}, {"Username", "me"}}),
        R("ppk", {{"Hostname", "h"}, {"Identity Filename V2", "C:\\k\\ID.PPK"}}),
        R("ppk2", {{"Hostname", "h"}, {"Identity Filename V2", "/k/b.ppk"}})},
       {"v2 h:22 notes=\"" + kTag + "\"", "v1 h:22 u=me auth=key notes=\"" + kTag + "\"",
        "ppk h:22 auth=key notes=\"" + kTag + "\"", "ppk2 h:22 auth=key notes=\"" + kTag + "\""},
       {"The key file is in PuTTY format (.ppk). Convert it to OpenSSH format to use it."},
       {},
       {"v1 key user=me path=/k/id", "ppk key user= path=C:\\k\\ID.PPK", "ppk2 key user= path=/k/b.ppk"}},
      {"firewalls and jump hosts",
       {R("jump1", {{"Hostname", "j0"}}), R("jump1", {{"Hostname", "j1"}}, {}, {}, {"Prod"}),
        R("jump1", {{"Hostname", "j2"}}, {}, {}, {"Dev"}), R("dup", {{"Hostname", "d1"}}, {}, {}, {"A"}),
        R("dup", {{"Hostname", "d2"}}, {}, {}, {"B"}),
        R("none", {{"Hostname", "h"}, {"Firewall Name", "None"}}),
        R("proxy", {{"Hostname", "h"}, {"Firewall Name", " corp-proxy "}}),
        R("prod", {{"Hostname", "h"}, {"Firewall Name", "Session:Prod\\jump1"}}),
        R("top", {{"Hostname", "h"}, {"Firewall Name", "session:/jump1/"}}),
        R("ambiguous", {{"Hostname", "h"}, {"Firewall Name", "SESSION:dup"}}),
        R("self", {{"Hostname", "h"}, {"Firewall Name", "Session:self"}}),
        R("later", {{"Hostname", "h"}, {"Firewall Name", "Session:Z/serial"}}),
        R("serial", {{"Protocol Name", "Serial"}, {"Com Port", "COM1"}}, {}, {}, {"Z"})},
       {"jump1 j0:22 notes=\"" + kTag + "\"",
        "jump1 j1:22 notes=\"" + kTag + "\" g=Prod", "jump1 j2:22 notes=\"" + kTag + "\" g=Dev",
        "dup d1:22 notes=\"" + kTag + "\" g=A", "dup d2:22 notes=\"" + kTag + "\" g=B", "none h:22 notes=\"" + kTag + "\"",
        "proxy h:22 notes=\"" + kTag + "\\nThe firewall or proxy \\\"corp-proxy\\\" was not imported.\"",
        "prod h:22 via=jump1 notes=\"" + kTag + "\"", "top h:22 via=jump1 notes=\"" + kTag + "\"",
        "ambiguous h:22 notes=\"" + kTag + "\"", "self h:22 notes=\"" + kTag + "\"", "later h:22 notes=\"" + kTag + "\"",
        "serial :0 serial={\"port\":\"COM1\"} notes=\"" + kTag + "\" g=Z"},
       {"proxy: the firewall/proxy \"corp-proxy\" setting was not imported. If needed, set a jump host in Edit server.",
        "ambiguous: the jump host session \"dup\" was not found in this source, so it was imported without a jump host.",
        "later: A jump host must be a saved SSH server. Imported without a jump host."}},
      {"forwards",
       {R("f", {{"Hostname", "h"}}, {},
          {{"Port Forward Table V2",
            {"web,8080,intranet,80", "8080,intranet,80", "a,0.0.0.0,8080,intranet,80", "8080,80,80", "web,8080",
             "web,x,intranet,80", "\"q\":9000:\"db\":5432", "t\t9001\tdb\t+5432"}}})},
       {"f h:22 notes=\"" + kTag + "\\n3 port forwarding rules couldn't be understood and were not imported.\""
        " fwd={\"name\":\"web\",\"kind\":\"local\",\"bindPort\":8080,\"targetHost\":\"intranet\",\"targetPort\":80}"
        " fwd={\"kind\":\"local\",\"bindPort\":8080,\"targetHost\":\"intranet\",\"targetPort\":80}"
        " fwd={\"name\":\"a\",\"kind\":\"local\",\"bindPort\":8080,\"targetHost\":\"intranet\",\"targetPort\":80}"
        " fwd={\"name\":\"q\",\"kind\":\"local\",\"bindPort\":9000,\"targetHost\":\"db\",\"targetPort\":5432}"
        " fwd={\"name\":\"t\",\"kind\":\"local\",\"bindPort\":9001,\"targetHost\":\"db\",\"targetPort\":5432}"},
       {"f: did not import 3 port forwarding rules that couldn't be understood."}},
      {"serial lines",
       {R("s1", {{"Protocol Name", "serial"}, {"Com Port", " COM3 "}},
          {{"Baud Rate", 115200}, {"Data Bits", 8}, {"Parity", 0}, {"Stop Bits", 0}, {"Flow Control", 2}}),
        R("s2", {{"Protocol Name", "Serial"}, {"Com Port", "COM4"}}, {{"Parity", 7}, {"Stop Bits", 1}, {"Flow Control", 1}}),
        R("s3", {{"Protocol Name", "Serial"}, {"Com Port", "COM5"}}, {{"Parity", 4}, {"Stop Bits", 2}, {"Flow Control", 4}}),
        R("s4", {{"Protocol Name", "Serial"}}), R("s5", {{"Protocol Name", "Serial"}, {"Com Port", "COM6"}}, {{"Stop Bits", 3}, {"Flow Control", 5}})},
       {"s1 :0 serial={\"port\":\"COM3\",\"baud\":115200,\"dataBits\":8,\"parity\":\"none\",\"stopBits\":1,\"flow\":\"rtscts\"} notes=\"" + kTag + "\"",
        "s2 :0 serial={\"port\":\"COM4\",\"stopBits\":1,\"flow\":\"none\"} notes=\"" + kTag + "\"",
        "s3 :0 serial={\"port\":\"COM5\",\"parity\":\"space\",\"stopBits\":2,\"flow\":\"xonxoff\"} notes=\"" + kTag + "\"",
        "s5 :0 serial={\"port\":\"COM6\"} notes=\"" + kTag + "\""},
       {"s2: 1.5 stop bits are not supported, so 1 stop bit was used.",
        "s2: DTR/DSR flow control is not supported, so it was imported as 'None'.",
        "s4: skipped because Com Port is missing."}},
      {"scripts",
       {R("x", {{"Hostname", "h"}, {"Logon Script", "b.vbs"}, {"Script Filename", " a.py "}, {"logon script", "c.js"},
                {"Empty Script", "  "}})},
       {"x h:22 notes=\"" + kTag + "\\nSign-in scripts were not imported and are not run: a.py, b.vbs\""},
       {"x: the sign-in script/actions were not imported (they are not run)."}},
  };
  // In the serial rows an unknown number leaves its field out: Parity 7, Stop Bits 3 and Flow
  // Control 5 don't appear. Stop Bits counts 0, 1, 2 for 1, 1.5 and 2 bits, so 1 is lowered to one
  // bit with a warning. In the scripts row the keys are matched by exact case, so "logon script"
  // with c.js is not listed, and neither is the blank entry.
  for (const BuildRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A new Builder for each row keeps names, warnings and counts of one row out of the next.
    Builder b;
    // The sessions go in together because a firewall may name one that stands further down, as
    // "later" does with Z/serial.
    build(b, row.sessions);
    // finish is called on a moved Builder, so b must not be used after this line.
    const ParsedSource r = std::move(b).finish();
    EXPECT_EQ(servers_with_groups(r), row.servers);
    EXPECT_EQ(r.warnings, row.warnings);
    EXPECT_EQ(r.skipped, row.skipped);
    EXPECT_EQ(account_lines(r), row.accounts);
  }
}

// Here the format is chosen by name through parse_source, so file collection, reading and building
// are tested together.
TEST(SecureCrtImport, ReadsSessionFoldersAndExportsThroughTheDispatch) {
  English en;
  const auto folder = parse_source("securecrt", fixture_dir() / "securecrt", false);
  // ASSERT rather than EXPECT, because the next line dereferences the result.
  ASSERT_TRUE(folder) << folder.error();
  expect_result_file(*folder, "securecrt/folder.json");
  // The same folder as a zip reads the same.
  test_support::ScratchDir dir("securecrtzip");
  // The shell changes into the fixture folder first, so the paths inside the archive start at
  // Sessions and give the same folders as the plain tree. The test needs sh and zip on the
  // machine.
  ASSERT_TRUE(test_support::run({"sh", "-c", "cd " + sh((fixture_dir() / "securecrt").string()) + " && zip -q -r " +
                                                 sh((dir / "sessions.zip").string()) + " Sessions export.xml"}));
  const auto zipped = parse_source("securecrt", dir / "sessions.zip", false);
  ASSERT_TRUE(zipped) << zipped.error();
  // Held to the folder's own result file, so a difference between the two ways in would fail here.
  expect_result_file(*zipped, "securecrt/folder.json");
  // A file chosen by itself brings no folders along: the server is expected without a group,
  // although the file lies under Sessions.
  const auto single = parse_source("securecrt", fixture_dir() / "securecrt/Sessions/corp.ini", false);
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(servers_with_groups(*single),
            std::vector<std::string>{"corp corp.example.com:22 notes=\"" + kTag +
                                     "\\nThe firewall or proxy \\\"corp-proxy\\\" was not imported.\""});
  // Neither file yields a session: the first has a good Hostname line but is a .txt, the second is
  // XML without a Sessions key. Warnings that came with the file set stay in front of the one
  // about finding nothing.
  SourceFiles none;
  none.files = {SourceFile{"notes.txt", "S:\"Hostname\"=h\n"}, SourceFile{"x.xml", "<vandyke/>"}};
  none.warnings = {"from the file set"};
  EXPECT_EQ(parse(none).warnings,
            (std::vector<std::string>{"from the file set",
                                      "No SecureCRT sessions were found. Check that this is a Sessions folder (or its zip) "
                                      "or an Export Settings XML file."}));
}

}  // namespace
}  // namespace orv_store::portability::sources::securecrt
