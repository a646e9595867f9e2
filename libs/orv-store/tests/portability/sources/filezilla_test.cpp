#include "orv_store/portability/sources/filezilla.hpp"

#include <gtest/gtest.h>

#include "portability/sources/xml_testing.hpp"

namespace orv_store::portability::sources::filezilla {
namespace {

using namespace sources_test;

std::string site(std::string_view inner) { return "<Server>" + std::string(inner) + "</Server>"; }

std::string file(std::string_view servers) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileZilla3 version=\"3.66.4\"><Servers>" + std::string(servers) +
         "</Servers></FileZilla3>";
}

struct Row {
  const char* what;
  std::string text;
  std::vector<std::string> servers;
  std::vector<std::string> warnings;
  std::vector<std::string> accounts = {};
};

const std::string kNotSftp = "Skipped 1 site that is not SFTP (FTP, FTPS and others).";

TEST(FileZillaImport, ReadsSitesByTable) {
  English en;
  const Row rows[] = {
      {"no sites", file(""), {}, {}},
      {"not a site manager file", "<Servers>" + site("<Host>h</Host><Protocol>1</Protocol>") + "</Servers>", {},
       {"This is not a FileZilla sitemanager.xml file."}},
      {"read error before the root", "<x></y><FileZilla3/>", {},
       {"Couldn't read the XML to the end: Start-end tags mismatch (line 1, column 6)",
        "This is not a FileZilla sitemanager.xml file."}},
      {"protocols",
       file(site("<Host>a</Host><Protocol>0</Protocol>") + site("<Host>b</Host><Protocol>3</Protocol>") +
            site("<Protocol>4</Protocol>") + site("<Host>d</Host>") + site("<Host>e</Host><Protocol> 1 </Protocol>")),
       {"e e:22"}, {"Skipped 4 sites that are not SFTP (FTP, FTPS and others)."}},
      {"names and hosts",
       file(site("<Host> h1 </Host><Protocol>1</Protocol><Name></Name>") + site("<Protocol>1</Protocol>") +
            site("<Name>x</Name><Host>h3</Host><Protocol>1</Protocol><Name>Last</Name>")),
       {"h1 h1:22", "Last h3:22"}, {": skipped because Host is missing."}},
      {"ports",
       file(site("<Name>a</Name><Host>h</Host><Protocol>1</Protocol><Port>0</Port>") +
            site("<Name>b</Name><Host>h</Host><Protocol>1</Protocol><Port>65536</Port>") +
            site("<Name>c</Name><Host>h</Host><Protocol>1</Protocol><Port>22a</Port>") +
            site("<Name>d</Name><Host>h</Host><Protocol>1</Protocol><Port>-1</Port>") +
            site("<Name>e</Name><Host>h</Host><Protocol>1</Protocol><Port></Port>") +
            site("<Name>f</Name><Host>h</Host><Protocol>1</Protocol><Port>+2222</Port>")),
       {"a h:22", "b h:22", "c h:22", "d h:22", "e h:22", "f h:2222"},
       {"a: the port is not valid, so 22 was used.", "b: the port is not valid, so 22 was used.",
        "c: the port is not valid, so 22 was used.", "d: the port is not valid, so 22 was used."}},
      {"key files whatever the flag",
       file(site("<Name>k</Name><Host>h</Host><Protocol>1</Protocol><Logontype>5</Logontype><Keyfile>/k/id</Keyfile>") +
            site("<Name>n</Name><Host>h</Host><Protocol>1</Protocol><Logontype>5</Logontype><Keyfile> </Keyfile>") +
            site("<Name>u</Name><Host>h</Host><Protocol>1</Protocol><User>me</User><Logontype>5</Logontype>"
                 "<Keyfile>/k/u</Keyfile>")),
       {"k h:22 auth=key", "n h:22", "u h:22 u=me auth=key"}, {}, {"k key user= path=/k/id", "u key user=me path=/k/u"}},
      {"passwords without the flag",
       file(site("<Name>a</Name><Host>h</Host><Protocol>1</Protocol><Pass encoding=\"base64\">cHc=</Pass>") +
            site("<Name>b</Name><Host>h</Host><Protocol>1</Protocol><Pass>plain</Pass>") +
            site("<Name>c</Name><Host>h</Host><Protocol>1</Protocol><Pass encoding=\"crypt\">eA==</Pass>") +
            site("<Name>d</Name><Host>h</Host><Protocol>1</Protocol><Pass encoding=\"base64\">cHc</Pass>") +
            site("<Name>e</Name><Host>h</Host><Protocol>1</Protocol><Pass encoding=\"base64\">/w==</Pass>") +
            site("<Name>f</Name><Host>h</Host><Protocol>1</Protocol><Pass></Pass>")),
       {"a h:22", "b h:22", "c h:22", "d h:22", "e h:22", "f h:22"},
       {"Did not import 2 saved passwords. (Turn on \"Also import saved passwords into the vault\" to import them.)",
        "Skipped 1 password encrypted with a master password because they can't be read."}},
      {"texts and references",
       file(site("<Name>&#65;&#x42;&#X43;&foo;&#xD800;</Name><Host>web&#x2D;1<![CDATA[.lan]]></Host>"
                 "<Protocol>&#49;</Protocol>")),
       {"ABC web-1.lan:22"}, {}},
      {"folders",
       file("<Folder expanded=\"1\"> A <Folder>B" + site("<Name>s1</Name><Host>h</Host><Protocol>1</Protocol>") +
            "</Folder></Folder><Folder>R&amp;D" + site("<Name>s2</Name><Host>h</Host><Protocol>1</Protocol>") +
            "</Folder><Folder>" + site("<Name>s3</Name><Host>h</Host><Protocol>1</Protocol>") + "late" +
            site("<Name>s4</Name><Host>h</Host><Protocol>1</Protocol>") + "</Folder>" +
            site("<Name>s5</Name><Host>h</Host><Protocol>1</Protocol>") + "<Folder><!-- c -->x<!-- d -->y" +
            site("<Name>s6</Name><Host>h</Host><Protocol>1</Protocol>") + "</Folder>"),
       {"s1 h:22 g=A/B", "s2 h:22 g=R&D", "s3 h:22", "s4 h:22 g=late", "s5 h:22", "s6 h:22 g=x"}, {}},
      {"only direct children count",
       file(site("<Name>n</Name><Host>h</Host><Protocol>1</Protocol><X><Pass>pw</Pass><Host>other</Host></X>") +
            "<Host>outside</Host>"),
       {"n h:22"}, {}},
      {"a mismatched end tag in the third site",
       file(site("<Name>a</Name><Host>h1</Host><Protocol>1</Protocol>") +
            site("<Name>b</Name><Host>h2</Host><Protocol>1</Protocol>") +
            site("<Name>c</Name><Host>h3</Hst><Protocol>1</Protocol>")),
       {"a h1:22", "b h2:22"}, {"Couldn't read the XML to the end: Start-end tags mismatch (line 2, column 207)"}},
      {"empty-element tags are nothing",
       file("<Server/>" + site("<Name>n</Name><Host>h</Host><Protocol>1</Protocol><Host/><Pass encoding=\"base64\"/>")),
       {"n h:22"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ParsedSource r = parse(row.text, false);
    EXPECT_EQ(servers_with_groups(r), row.servers);
    EXPECT_EQ(r.warnings, row.warnings);
    EXPECT_EQ(account_lines(r), row.accounts);
  }
}

TEST(FileZillaImport, TakesPasswordsOnlyWhenAskedForAndOnlyIntoTheVault) {
  English en;
  const std::string text =
      file(site("<Name>a</Name><Host>h</Host><Protocol>1</Protocol><User>u</User><Pass encoding=\"base64\">cHc=</Pass>") +
           site("<Name>b</Name><Host>h</Host><Protocol>1</Protocol><Pass> plain &amp; </Pass>") +
           site("<Name>k</Name><Host>h</Host><Protocol>1</Protocol><Logontype>5</Logontype><Keyfile>/k</Keyfile>"
                "<Pass>pw</Pass>") +
           site("<Name>c</Name><Host>h</Host><Protocol>1</Protocol><Pass encoding=\"crypt\">eA==</Pass>") +
           site("<Name>bad</Name><Host>two words</Host><Protocol>1</Protocol><Pass>lost</Pass>") +
           site("<Name>deep</Name><Host>h</Host><Protocol>1</Protocol><Pass encoding=\"\"><x>pw</x></Pass>"));
  const ParsedSource r = parse(text, true);
  EXPECT_EQ(servers_with_groups(r),
            (std::vector<std::string>{"a h:22 u=u auth=password", "b h:22 auth=password", "k h:22 auth=key", "c h:22",
                                      "deep h:22"}));
  EXPECT_EQ(account_lines(r), (std::vector<std::string>{"a password user=u secret=pw", "b password user= secret=plain &",
                                                        "k key user= path=/k", "k password user= secret=pw"}));
  EXPECT_EQ(r.warnings,
            (std::vector<std::string>{
                "Server \"bad\" skipped: The host can't contain spaces.",
                "FileZilla stores passwords as base64 (not encrypted). After moving them to the vault, delete the original file.",
                "Skipped 1 password encrypted with a master password because they can't be read."}));
  // Neither the servers nor the messages carry a password.
  const std::string document = orv_store::portability::to_json(r.data)["servers"].dump();
  for (const std::string& w : r.warnings) EXPECT_EQ(w.find("plain"), std::string::npos);
  EXPECT_EQ(document.find("plain"), std::string::npos);
  EXPECT_EQ(document.find("\"pw\""), std::string::npos);
}

TEST(FileZillaImport, ReadsASiteManagerFile) {
  English en;
  const std::string text = test_support::read_file(fixture_dir() / "filezilla/sitemanager.xml");
  expect_result_file(parse(text, true), "filezilla/sitemanager.passwords.json");
  expect_result_file(parse(text, false), "filezilla/sitemanager.json");
}

}  // namespace
}  // namespace orv_store::portability::sources::filezilla
