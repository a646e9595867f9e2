// Hostile files given to the three XML readers through the dispatch.
#include <gtest/gtest.h>

#include <chrono>

#include "orv_store/portability/sources/filezilla.hpp"
#include "portability/sources/xml_testing.hpp"
#include "test_support/process.hpp"

namespace orv_store::portability::sources {
namespace {

using namespace sources_test;
namespace fs = std::filesystem;

// Server names, then the warnings in brackets, or the error.
std::string outcome(const std::expected<ParsedSource, SourceError>& r) {
  if (!r) return "error: " + r.error();
  std::string out;
  // The separator tests whether `out` is empty, which works because a server adds at least its "@"
  // even when it has neither name nor host.
  for (const Json& s : server_list(*r)) out += (out.empty() ? "" : ",") + s.value("name", std::string()) + "@" + s.value("host", std::string());
  for (const std::string& w : r->warnings) out += " [" + w + "]";
  return out;
}

// Puts `body` behind a DOCTYPE whose entities nest nine deep. lol1 holds ten references to lol,
// lol2 ten to lol1 and so on, so a reader that expanded &lol9; would build 10^9 copies of "lol",
// about 3 GB, from a declaration of less than a kilobyte.
std::string laughs(std::string_view body) {
  std::string out = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    out += "<!ENTITY lol" + std::to_string(i) + " \"";
    // At i = 1 the number is left out, so lol1 refers to the plain lol declared above the loop.
    for (int j = 0; j < 10; ++j) out += "&lol" + (i > 1 ? std::to_string(i - 1) : std::string()) + ";";
    out += "\">\n";
  }
  // ext names a local file. If a reader loaded it, the content would appear in the host that the
  // tests compare.
  out += "<!ENTITY ext SYSTEM \"file:///etc/hostname\">\n]>\n";
  return out + std::string(body);
}

// Both references stand in element text. The reader leaves them out and keeps the characters
// around them, so name and host come out as "n" and "h".
const char* kFz = "<FileZilla3><Servers><Server><Name>n&lol9;</Name><Host>h&ext;</Host><Protocol>1</Protocol>"
                  "</Server></Servers></FileZilla3>";
// Here the references stand in attribute values, where one that can't be resolved empties the
// whole value. The first node loses its host and is skipped; the second loses its name and is
// shown under its host, which gives "h@h".
const char* kMr = "<Connections><Node Name=\"n\" Hostname=\"h&ext;\" Protocol=\"SSH2\"/>"
                  "<Node Name=\"m&lol9;\" Hostname=\"h\" Protocol=\"SSH2\"/></Connections>";
const char* kCrt = "<VanDyke><key name=\"Sessions\"><key name=\"n\"><string name=\"Hostname\">h&lol9;&ext;</string>"
                   "</key></key></VanDyke>";

TEST(XmlImportHostile, ExpandsNoEntityAndReadsNothingOutside) {
  English en;
  test_support::ScratchDir dir("xmlhostile");
  test_support::write_file(dir / "fz.xml", laughs(kFz));
  test_support::write_file(dir / "mr.xml", laughs(kMr));
  test_support::write_file(dir / "crt.xml", laughs(kCrt));
  EXPECT_EQ(outcome(parse_source("filezilla", dir / "fz.xml", false)), "n@h");
  EXPECT_EQ(outcome(parse_source("mremoteng", dir / "mr.xml", false)),
            "h@h [n: skipped because the host is empty.]");
  EXPECT_EQ(outcome(parse_source("securecrt", dir / "crt.xml", false)), "n@h");
}

// The size limit is inclusive: one byte more is an error with no result, while a file of exactly
// that size is parsed. Damage or too much depth inside an accepted file is a warning beside the
// servers read so far.
TEST(XmlImportHostile, RefusesFilesOverTheLimitAndStopsAtDepth) {
  English en;
  test_support::ScratchDir dir("xmlhostile");
  std::string big = "<FileZilla3>";
  big.resize(kMaxFileBytes + 1, ' ');
  test_support::write_file(dir / "big.xml", big);
  for (const char* kind : {"filezilla", "mremoteng", "securecrt"}) {
    EXPECT_EQ(outcome(parse_source(kind, dir / "big.xml", false)), "error: The file is too large (over 8 MB).") << kind;
  }
  // Shrinks the text to exactly the limit. FileZilla3 is never closed, so the mismatch is reported
  // at the last byte, column 8388608, which also shows that the file was read to its end.
  big.resize(kMaxFileBytes, ' ');
  test_support::write_file(dir / "limit.xml", big);
  EXPECT_EQ(outcome(parse_source("filezilla", dir / "limit.xml", false)),
            " [Couldn't read the XML to the end: Start-end tags mismatch (line 1, column 8388608)]");

  // A million levels: each reader stops at the walk's depth with what it had.
  const std::size_t levels = 1'000'000;
  // The three texts start with one complete server, then open folders or keys that are never
  // closed. What survives the stop depends on whether a reader converts a server at its start tag
  // or at its end tag.
  std::string fz = "<FileZilla3><Servers><Server><Host>h</Host><Protocol>1</Protocol></Server>";
  std::string mr = "<Connections><Node Name=\"s\" Hostname=\"h\" Protocol=\"SSH2\"/>";
  std::string crt = "<VanDyke><key name=\"Sessions\"><key name=\"s\"><string name=\"Hostname\">h</string></key>";
  // 300 is more than the 256 levels allowed, so the stop falls among these folders and the counts
  // below depend on the depth alone.
  for (std::size_t i = 0; i < 300; ++i) {
    fz += "<Folder>f<Server><Host>x</Host><Protocol>1</Protocol></Server>";
    mr += "<Node Name=\"c\" Type=\"Container\"><Node Hostname=\"x\" Protocol=\"SSH2\"/>";
    crt += "<key name=\"k\"><string name=\"Hostname\">x</string>";
  }
  // Three bytes a level keep the files near 3 MB, under the size limit, so they are refused for
  // depth and not for size.
  for (std::size_t i = 0; i < levels; ++i) {
    fz += "<a>";
    mr += "<a>";
    crt += "<a>";
  }
  test_support::write_file(dir / "fz.xml", fz);
  test_support::write_file(dir / "mr.xml", mr);
  test_support::write_file(dir / "crt.xml", crt);
  // The clock starts after the files are written, so the bound covers the three parses alone.
  const auto start = std::chrono::steady_clock::now();
  const auto f = parse_source("filezilla", dir / "fz.xml", false);
  const auto m = parse_source("mremoteng", dir / "mr.xml", false);
  const auto c = parse_source("securecrt", dir / "crt.xml", false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(f && m && c) << outcome(f) << outcome(m) << outcome(c);
  // FileZilla: the sites closed before the depth (the 253rd folder's site has
  // its Host at level 257).
  EXPECT_EQ(server_list(*f).size(), 253u);
  // Compares the start of the message only; the position that follows it is left open.
  EXPECT_EQ(f->warnings.back().rfind("Couldn't read the XML to the end: Elements are nested more than 256 levels deep", 0), 0u);
  // mRemoteNG converts a node at its start tag: every one within the depth.
  EXPECT_EQ(server_list(*m).size(), 255u);
  // Containers sit at levels 2 to 256, which makes 255 groups. Their child nodes sit one level
  // deeper, so 254 of them fit, and with the first server "s" that makes the 255 servers above.
  EXPECT_EQ(groups(*m).size(), 255u);
  // SecureCRT: only the key closed before the depth.
  EXPECT_EQ(server_list(*c).size(), 1u);
}

TEST(XmlImportHostile, DecodesMarksOddBytesAndBytesThatAreNotUtf8) {
  English en;
  test_support::ScratchDir dir("xmlhostile");
  const std::string fz = "<FileZilla3><Servers><Server><Name>\xED\x95\x9C</Name><Host>h</Host><Protocol>1</Protocol>"
                         "</Server></Servers></FileZilla3>";
  test_support::write_file(dir / "utf8.xml", fz);
  for (const char* enc : {"UTF-16LE", "UTF-16BE"}) {
    const std::string mark = std::string(enc) == "UTF-16LE" ? "\\377\\376" : "\\376\\377";
    // iconv writes no mark of its own when the byte order is named, so printf puts it in front as
    // octal escapes. The closing x makes the byte count odd.
    ASSERT_TRUE(test_support::run({"sh", "-c", "{ printf '" + mark + "'; iconv -f UTF-8 -t " + enc + " " +
                                                   sh((dir / "utf8.xml").string()) + "; printf x; } > " +
                                                   sh((dir / (std::string(enc) + ".xml")).string())}));
    // The odd last byte is one replacement character after the root.
    EXPECT_EQ(outcome(parse_source("filezilla", dir / (std::string(enc) + ".xml"), false)), "\xED\x95\x9C@h") << enc;
  }
  // EUC-KR without a mark, as a Korean Windows editor saves it.
  test_support::write_file(dir / "euckr.xml", "<FileZilla3><Servers><Server><Name>\xC7\xD1</Name><Host>h</Host>"
                                              "<Protocol>1</Protocol></Server></Servers></FileZilla3>");
  EXPECT_EQ(outcome(parse_source("filezilla", dir / "euckr.xml", false)), "\xED\x95\x9C@h");
  // A UTF-8 mark before bytes that are not UTF-8: replacement characters, never EUC-KR.
  test_support::write_file(dir / "marked.xml", "\xEF\xBB\xBF<Connections><Node Name=\"\xC7\xD1\" Hostname=\"h\" "
                                               "Protocol=\"SSH2\"/></Connections>");
  // C7 and D1 both open a two-byte sequence that the next byte doesn't continue, so they are
  // replaced one by one.
  EXPECT_EQ(outcome(parse_source("mremoteng", dir / "marked.xml", false)), "\xEF\xBF\xBD\xEF\xBF\xBD@h");
}

TEST(XmlImportHostile, KeepsClimbingNamesAsNamesOnly) {
  English en;
  const std::string fz = "<FileZilla3><Servers><Folder>../..<Server><Name>../../etc/passwd</Name><Host>h</Host>"
                         "<Protocol>1</Protocol></Server></Folder></Servers></FileZilla3>";
  // Parses the text directly, without a file or the dispatch. The input has no Port, hence the 22
  // in the expected line.
  const ParsedSource r = filezilla::parse(fz, false);
  EXPECT_EQ(servers_with_groups(r), std::vector<std::string>{"../../etc/passwd h:22 g=../.."});
}

}  // namespace
}  // namespace orv_store::portability::sources
