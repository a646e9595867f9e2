/*
 * Checks how an mRemoteNG connection file becomes groups, servers, notes and warnings, or is
 * refused as a whole. file() wraps Node elements in a complete document, parse() converts it, and
 * each table row compares the servers, the warnings in order, the skipped counts and the number of
 * groups. A node with a bad value loses that value or is left out, while an encrypted file or one
 * without a Connections element gives an error. The last two tests cover the Korean texts and a
 * complete fixture file.
 */
#include "orv_store/portability/sources/mremoteng.hpp"

#include <gtest/gtest.h>

#include <set>

#include "portability/sources/xml_testing.hpp"

namespace orv_store::portability::sources::mremoteng {
namespace {

using namespace sources_test;

std::string file(std::string_view nodes, std::string_view root_attrs = "") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mrng:Connections xmlns:mrng=\"http://mremoteng.org\" Name=\"Connections\"" +
         std::string(root_attrs) + ">" + std::string(nodes) + "</mrng:Connections>";
}

struct Row {
  const char* what;
  std::string text;
  std::vector<std::string> servers;
  std::vector<std::string> warnings;
  std::map<std::string, std::uint64_t> skipped = {};
  // Counted apart from the servers, since a container without servers still makes a group: A, B
  // and the empty E make 3 in the nested row, while the container with a blank name makes none.
  std::size_t groups = 0;
};

// A value that can't be decoded counts as missing and doesn't spoil the node: a loses its name and
// takes the host h instead, but b loses its host and is skipped. Of a repeated attribute the first
// one counts, so c keeps h and u.
TEST(MremotengImport, ReadsConnectionsByTable) {
  English en;
  // The container's user name is used only when InheritUsername is true; an empty one without the
  // flag stays empty. InheritPort discards the node's own port, so p1 gets 22 and not 2222. Port 0
  // gives the default without a warning, unlike 70000 or abc. Protocol names ignore case but
  // aren't trimmed: ' RDP' is skipped under that very label, hence two spaces in its warning. w2
  // counts as Web though it has no host. A domain goes before the user name only for RDP, and not
  // when the name already has @ or a backslash.
  const Row rows[] = {
      {"no nodes", file(""), {}, {}},
      {"nested containers, an empty one kept",
       file("<Node Name=\" A \" Type=\"Container\"><Node Name=\"B\" Type=\"container\">"
            "<Node Name=\"s\" Hostname=\"h\" Protocol=\"SSH2\"/></Node><Node Name=\"E\" Type=\"Container\"/></Node>"
            "<Node Name=\" \" Type=\"Container\"><Node Name=\"top\" Hostname=\"t\" Protocol=\"SSH2\"/></Node>"),
       {"s h:22 g=A/B", "top t:22"}, {}, {}, 3},
      {"inherited user names",
       file("<Node Name=\"C\" Type=\"Container\" Username=\"cu\">"
            "<Node Name=\"i\" Hostname=\"h\" Protocol=\"SSH2\" Username=\"own\" InheritUsername=\"True\"/>"
            "<Node Name=\"o\" Hostname=\"h\" Protocol=\"SSH2\" Username=\" own \" InheritUsername=\"false\"/>"
            "<Node Name=\"e\" Hostname=\"h\" Protocol=\"SSH2\" Username=\"\"/></Node>"),
       {"i h:22 u=cu g=C", "o h:22 u=own g=C", "e h:22 g=C"}, {}, {}, 1},
      {"ports",
       file("<Node Name=\"p1\" Hostname=\"h\" Protocol=\"SSH2\" InheritPort=\"true\" Port=\"2222\"/>"
            "<Node Name=\"p2\" Hostname=\"h\" Protocol=\"RDP\" Port=\"0\"/>"
            "<Node Name=\"p3\" Hostname=\"h\" Protocol=\"VNC\" Port=\"70000\"/>"
            "<Node Name=\"\" Hostname=\" h4 \" Protocol=\"SSH2\" Port=\"abc\"/>"
            "<Node Name=\"p5\" Hostname=\"h\" Protocol=\"SSH2\" Port=\" +2200 \"/>"),
       {"p1 h:22", "p2 h:3389 rdp", "p3 h:5900 vnc", "h4 h4:22", "p5 h:2200"},
       {"p3: the port is not valid, so the default port was used.",
        "h4: the port is not valid, so the default port was used."}},
      {"protocols",
       file("<Node Name=\"r\" Hostname=\"h\" Protocol=\"rdp\"/><Node Name=\"x\" Hostname=\"h\" Protocol=\" RDP\"/>"
            "<Node Name=\"t1\" Hostname=\"h\" Protocol=\"Telnet\"/><Node Name=\"t2\" Hostname=\"h\" Protocol=\"TELNET\"/>"
            "<Node Name=\"w1\" Hostname=\"h\" Protocol=\"HTTP\"/><Node Name=\"w2\" Protocol=\"https\"/>"
            "<Node Name=\"u\" Hostname=\"h\"/><Node Name=\"l\" Hostname=\"h\" Protocol=\"Rlogin\"/>"
            "<Node Name=\"s1\" Hostname=\"h\" Protocol=\"ssh1\"/>"),
       {"r h:3389 rdp"},
       {"Skipped 1  RDP connection because the type is not SSH, RDP or VNC.",
        "Skipped 1 Rlogin connection because the type is not SSH, RDP or VNC.",
        "Skipped 1 SSH1 connection because the type is not SSH, RDP or VNC.",
        "Skipped 2 Telnet connections because the type is not SSH, RDP or VNC.",
        "Skipped 1 Unknown connection because the type is not SSH, RDP or VNC.",
        "Skipped 2 Web connections because the type is not SSH, RDP or VNC."},
       {{" RDP", 1}, {"Rlogin", 1}, {"SSH1", 1}, {"Telnet", 2}, {"Unknown", 1}, {"Web", 2}}},
      {"domains",
       file("<Node Name=\"a\" Hostname=\"h\" Protocol=\"RDP\" Domain=\" CORP \" Username=\"alice\"/>"
            "<Node Name=\"b\" Hostname=\"h\" Protocol=\"RDP\" Domain=\"CORP\" Username=\"bob@corp\"/>"
            "<Node Name=\"c\" Hostname=\"h\" Protocol=\"RDP\" Domain=\"CORP\" Username=\"X\\carol\"/>"
            "<Node Name=\"d\" Hostname=\"h\" Protocol=\"SSH2\" Domain=\"CORP\" Username=\"dave\"/>"
            "<Node Name=\"e\" Hostname=\"h\" Protocol=\"RDP\" Domain=\"CORP\"/>"),
       {"a h:3389 u=CORP\\alice rdp", "b h:3389 u=bob@corp rdp", "c h:3389 u=X\\carol rdp",
        "d h:22 u=dave", "e h:3389 rdp"},
       {}},
      {"notes and gateways",
       file("<Node Name=\"g\" Hostname=\"h\" Protocol=\"RDP\" RDGatewayUsageMethod=\"Always\" Descr=\" db \"/>"
            "<Node Name=\"n\" Hostname=\"h\" Protocol=\"RDP\" RDGatewayUsageMethod=\"never\"/>"
            "<Node Name=\"v\" Hostname=\"h\" Protocol=\"VNC\" RDGatewayUsageMethod=\"Always\"/>"
            "<Node Name=\"d\" Hostname=\"h\" Protocol=\"SSH2\" Descr=\"two&#10;lines\tand&amp;\"/>"),
       {"g h:3389 rdp notes=\"[Imported from mRemoteNG] db\\nThe connection was set to use a remote desktop gateway (not imported)\"",
        "n h:3389 rdp", "v h:5900 vnc", "d h:22 notes=\"[Imported from mRemoteNG] two\\nlines and&\""},
       {"1 connection used an RDP gateway: the gateway setting was not imported."}},
      {"values that can't be read are missing",
       file("<Node Name=\"a&bogus;\" Hostname=\"h\" Protocol=\"SSH2\" Username=\"x&#xD800;\"/>"
            "<Node Name=\"b\" Hostname=\"h&#0\" Protocol=\"SSH2\"/><Node Name=\"c\" Hostname=\"h\" Protocol=\"SSH2\" "
            "Hostname=\"second\" Username=\"u\" Username=\"v\"/>"),
       {"h h:22", "c h:22 u=u"}, {"b: skipped because the host is empty."}},
      {"a read error keeps what came before",
       file("<Node Name=\"a\" Hostname=\"h1\" Protocol=\"SSH2\"/><Node Name=\"b\" Hostname=\"h2\" Protocol=\"SSH2\">"
            "</Nod><Node Name=\"c\" Hostname=\"h3\" Protocol=\"SSH2\"/>"),
       {"a h1:22", "b h2:22"}, {"Couldn't read the XML to the end: Start-end tags mismatch (line 2, column 165)"}},
      {"duplicate source ids get new ids each",
       file("<Node Name=\"a\" Id=\"same\" Hostname=\"h1\" Protocol=\"SSH2\"/>"
            "<Node Name=\"b\" Id=\"same\" Hostname=\"h2\" Protocol=\"SSH2\"/>"),
       {"a h1:22", "b h2:22"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto r = parse(row.text);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(servers_with_groups(*r), row.servers);
    EXPECT_EQ(r->warnings, row.warnings);
    EXPECT_EQ(r->skipped, row.skipped);
    EXPECT_EQ(groups(*r).size(), row.groups);
    std::set<std::string> ids;
    // insert() returns false in second for an id already seen, so this fails when two servers
    // share one, as they would if the last row kept the source's Id.
    for (const Json& s : server_list(*r)) EXPECT_TRUE(ids.insert(s["id"].get<std::string>()).second);
  }
}

TEST(MremotengImport, RefusesEncryptedAndForeignFiles) {
  English en;
  const std::string encrypted = "This file is fully encrypted and can't be read. Export it again from mRemoteNG without encryption.";
  const std::string foreign = "This is not an mRemoteNG connection file (confCons.xml).";
  // The encryption flag is read in any letter case, and Connections with or without a prefix. In
  // <x></y><Connections/> the tags go wrong before Connections is reached, so the file counts as
  // foreign.
  const std::pair<std::string, std::string> rows[] = {
      {file("<Node Name=\"a\" Hostname=\"h\" Protocol=\"SSH2\"/>", " FullFileEncryption=\"TRUE\""), encrypted},
      {"<Connections FullFileEncryption=\"true\"/>", encrypted},
      {"<Node Name=\"a\" Hostname=\"h\" Protocol=\"SSH2\"/>", foreign},
      {"<x></y><Connections/>", foreign},
      {"", foreign},
  };
  for (const auto& [text, want] : rows) {
    const auto r = parse(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), want);
  }
  EXPECT_TRUE(parse(file("", " FullFileEncryption=\"false\"")));
  // Connections needn't be the outermost element, nor come first.
  EXPECT_TRUE(parse("<Root><Node Name=\"a\" Hostname=\"h\" Protocol=\"SSH2\"/><Connections/></Root>"));
}

TEST(MremotengImport, WritesWarningsAndNotesInKorean) {
  const std::string saved(orv_i18n::language());
  orv_i18n::set_language("ko");
  const auto r = parse(file("<Node Name=\"g\" Hostname=\"h\" Protocol=\"RDP\" RDGatewayUsageMethod=\"Always\"/>"
                            "<Node Name=\"t\" Hostname=\"h\" Protocol=\"Telnet\"/><Node Name=\"p\" Hostname=\"h\" "
                            "Protocol=\"SSH2\" Port=\"x\"/>"));
  // Restored before the assertions, because a failing ASSERT_TRUE leaves the function at once and
  // later tests would then run in Korean.
  orv_i18n::set_language(saved);
  ASSERT_TRUE(r);
  // The warning about a single node comes first, then the skipped total, then the gateway total.
  EXPECT_EQ(r->warnings, (std::vector<std::string>{"p: 포트가 올바르지 않아 기본 포트를 사용했습니다.",
                                                   "종류가 SSH, RDP, VNC가 아닌 텔넷 연결 1개를 건너뛰었습니다.",
                                                   "연결 1개가 RDP 게이트웨이를 사용했습니다. 게이트웨이 설정은 가져오지 않았습니다."}));
  // The label used as the key is translated too, so the keys differ between languages.
  EXPECT_EQ(r->skipped, (std::map<std::string, std::uint64_t>{{"텔넷", 1}}));
  EXPECT_EQ(server_list(*r)[0]["notes"],
            "[mRemoteNG에서 가져옴] 원격 데스크톱 게이트웨이를 사용하도록 설정된 연결이었습니다(가져오지 않음)");
}

TEST(MremotengImport, ReadsAConnectionFile) {
  English en;
  const auto r = parse(test_support::read_file(fixture_dir() / "mremoteng/confCons.xml"));
  ASSERT_TRUE(r) << r.error();
  expect_result_file(*r, "mremoteng/confCons.json");
}

}  // namespace
}  // namespace orv_store::portability::sources::mremoteng
