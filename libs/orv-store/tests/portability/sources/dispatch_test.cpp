#include <gtest/gtest.h>

#include "orv_store/portability/sources.hpp"
#include "orv_store/portability/sources/discover.hpp"
#include "portability/sources/testing.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace orv_store::portability::sources {
namespace {

using namespace sources_test;
namespace fs = std::filesystem;

const std::string kReg = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";

// The server names of a result, or its error.
std::string outcome(const std::expected<ParsedSource, SourceError>& r) {
  if (!r) return "error: " + r.error();
  std::string out;
  for (const Json& s : server_list(*r)) out += (out.empty() ? "" : ",") + s.value("name", std::string());
  for (const std::string& w : r->warnings) out += " [" + w + "]";
  return out;
}

TEST(ImportDispatch, ReadsEachPathFormForItsKind) {
  English en;
  test_support::ScratchDir dir("dispatch");
  test_support::ScopedEnv home("HOME", dir.path().string());
  test_support::ScopedEnv putty("PUTTYDIR", (dir / "putty").string());
  test_support::write_file(dir / "putty/sessions/web", "Protocol=ssh\nHostName=w\n");
  test_support::write_file(dir / "list.csv", "host\nh1\n");
  test_support::write_file(dir / ".zip", "host\nh2\n");
  fs::create_directories(dir / "folder");
  test_support::write_file(dir / "folder/A.REG", kReg + "upper]\n\"HostName\"=\"u\"\n");
  test_support::write_file(dir / "folder/b.reg", kReg + "lower]\n\"HostName\"=\"l\"\n");
  test_support::write_file(dir / "folder/Sessions/kitty", "HostName\\k\\\n");
  test_support::write_file(dir / "kitty/Sessions/k1", "HostName\\k\\\n");
  ASSERT_TRUE(test_support::run({"sh", "-c", "cd " + sh((dir / "kitty").string()) + " && zip -q -r ../kitty.zip Sessions"}));
  fs::copy_file(dir / "kitty.zip", dir / "ARCHIVE.ZIP");
  // A .reg export as the registry editor writes it: UTF-16LE after its mark.
  test_support::write_file(dir / "utf8.reg", "Windows Registry Editor Version 5.00\r\n\r\n" + kReg + "\xED\x95\x9C]\r\n\"HostName\"=\"k\"\r\n");
  ASSERT_TRUE(test_support::run({"sh", "-c", "{ printf '\\377\\376'; iconv -f UTF-8 -t UTF-16LE " + sh((dir / "utf8.reg").string()) +
                                                 "; } > " + sh((dir / "export.reg").string())}));

  struct Row {
    const char* kind;
    std::string path;
    std::string want;
  };
  const std::string missing = "error: Couldn't open the file: No such file or directory (os error 2)";
  const Row rows[] = {
      {"putty", "registry:putty", "web"},
      {"putty", "registry:kitty", "error: No sessions were found in the registry."},
      {"putty", "registry:winscp", "error: No sessions were found in the registry."},
      {"winscp", "registry:winscp", "error: No sessions were found in the registry."},
      {"csv", "registry:putty", "error: Unsupported import format."},
      {"putty", "registry:other", "error: Unknown registry location."},
      {"csv", "registry:", "error: Unknown registry location."},
      {"putty", "Registry:putty", missing},
      {"csv", (dir / "list.csv").string(), "h1"},
      {"csv", (dir / ".zip").string(), "h2"},
      {"csv", (dir / "folder").string(), "error: This format can import only a single file."},
      {"csv", (dir / "ARCHIVE.ZIP").string(), "error: This format can import only a single file."},
      {"ssh-config", (dir / "folder").string(), "error: This format can import only a single file."},
      {"putty", (dir / "folder").string(), "upper"},
      {"putty", (dir / "kitty").string(), "k1"},
      {"putty", (dir / "kitty.zip").string(), "k1"},
      {"putty", (dir / "export.reg").string(), "\xED\x95\x9C"},
      {"putty", (dir / "list.csv").string(),
       " [No PuTTY sessions were found. Check that the file is a .reg file exported from "
       "HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions.]"},
      {"securecrt", (dir / "list.csv").string(),
       " [No SecureCRT sessions were found. Check that this is a Sessions folder (or its zip) or an Export Settings "
       "XML file.]"},
      {"securecrt", (dir / "folder").string(),
       " [No SecureCRT sessions were found. Check that this is a Sessions folder (or its zip) or an Export Settings "
       "XML file.]"},
      {"filezilla", (dir / "list.csv").string(), " [This is not a FileZilla sitemanager.xml file.]"},
      {"filezilla", (dir / "folder").string(), "error: This format can import only a single file."},
      {"filezilla", (dir / "sites.zip").string(), "error: This format can import only a single file."},
      {"filezilla", "registry:putty", "error: Unsupported import format."},
      {"mremoteng", (dir / "list.csv").string(), "error: This is not an mRemoteNG connection file (confCons.xml)."},
      {"mremoteng", (dir / "ARCHIVE.ZIP").string(), "error: This format can import only a single file."},
      {"mremoteng", (dir / "nothing").string(), missing},
      {"securecrt", (dir / "nothing").string(), missing},
      {"orbackup", (dir / "list.csv").string(), "error: Unsupported import format."},
      {"orbackup", (dir / "nothing").string(), missing},
      {"mobaxterm", (dir / "folder").string(), "error: This format can import only a single file."},
      {"winscp", (dir / "kitty.zip").string(), "error: This format can import only a single file."},
      {"ssh-config", (dir / "fifo").string(), "error: Couldn't open the file: it is not a regular file"},
  };
  test_support::write_file(dir / "sites.zip", "");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const Row& row : rows) {
    const std::string got = outcome(parse_source(row.kind, row.path, false));
    EXPECT_EQ(got, row.want) << row.kind << " " << row.path;
  }
}

TEST(ImportDispatch, PassesThePasswordFlagToFileZillaOnly) {
  English en;
  test_support::ScratchDir dir("dispatchfz");
  test_support::write_file(dir / "sitemanager.xml",
                           "<FileZilla3><Servers><Server><Name>s</Name><Host>h</Host><Protocol>1</Protocol>"
                           "<Pass encoding=\"base64\">cHc=</Pass></Server></Servers></FileZilla3>");
  const auto with = parse_source("filezilla", dir / "sitemanager.xml", true);
  ASSERT_TRUE(with && with->data.vault);
  ASSERT_EQ(with->data.vault->accounts.size(), 1u);
  EXPECT_EQ(with->data.vault->accounts[0].secret->view(), "pw");
  const auto without = parse_source("filezilla", dir / "sitemanager.xml", false);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->data.vault);
}

TEST(ImportDispatch, ReadsOpenSshIncludesFromTheHomeSshFolder) {
  English en;
  test_support::ScratchDir dir("dispatchssh");
  test_support::write_file(dir / "elsewhere/config", "Include inc\n");
  test_support::write_file(dir / "elsewhere/inc", "Host beside\n");
  {
    test_support::ScopedEnv home("HOME", (dir / "nohome").string());
    EXPECT_EQ(outcome(parse_source("ssh-config", dir / "elsewhere/config", false)), "beside");
  }
  test_support::write_file(dir / "home/.ssh/inc", "Host in-home\n");
  test_support::ScopedEnv home("HOME", (dir / "home").string());
  EXPECT_EQ(outcome(parse_source("ssh-config", dir / "elsewhere/config", false)), "in-home");
}

TEST(ImportDiscovery, FindsStoresInTheirPlaces) {
  test_support::ScratchDir dir("discover");
  const fs::path home = dir / "home";
  const fs::path appdata = dir / "roaming";
  test_support::write_file(home / ".ssh/config", "Host web db\nHost *.internal\nHost !bad prod\nHostName x\n");
  test_support::write_file(appdata / "VanDyke/Config/Sessions/Default.ini", "");
  test_support::write_file(appdata / "VanDyke/Config/Sessions/__FolderData__.ini", "");
  test_support::write_file(appdata / "VanDyke/Config/Sessions/team/a.ini", "");
  test_support::write_file(appdata / "VanDyke/Config/Sessions/team/b.INI", "");
  test_support::write_file(appdata / "VanDyke/Config/Sessions/team/\xED\x95\x9C.ini\xED\x95\x9C", "");
  test_support::write_file(home / "Documents/NetSarang Computer/6/Xshell/Sessions/a.xsh", "");
  test_support::write_file(home / "Documents/NetSarang Computer/7/Xshell/Sessions/b.xsh", "");
  test_support::write_file(home / "Documents/NetSarang Computer/7/Xshell/Sessions/c.xsh", "");
  test_support::write_file(appdata / "MobaXterm/MobaXterm.ini",
                           "[Bookmarks]\na=#109#0%h\nb=#109#1\nc=other\n[Bookmarks_1]\nd=#109\n[Misc]\ne=#1\n");
  test_support::write_file(home / "Documents/one.mxtsessions", "[Bookmarks]\ns=#109#x\n");
  test_support::write_file(appdata / "WinSCP.ini", "[Sessions\\web]\n[Sessions\\db]\n[Sessions\\Default%20Settings]\n");
  test_support::write_file(home / ".config/filezilla/sitemanager.xml", "<Servers><Server>a</Server><Server x=\"1\">b</Server></Servers>");
  test_support::write_file(appdata / "mRemoteNG/confCons.xml", "<Node Type=\"Connection\"/><Node Type=\"Container\"/>");
  test_support::ScopedEnv putty("PUTTYDIR", (dir / "putty").string());
  test_support::write_file(dir / "putty/sessions/s1", "HostName=x\n");
  test_support::write_file(dir / "putty/sessions/Default%20Settings", "HostName=x\n");

  std::vector<std::string> found;
  for (const auto& f : discover::scan(discover::ScanEnv::with_home(home, appdata, true))) {
    found.push_back(compact(f.to_json()));
  }
  const std::string h = home.string(), a = appdata.string();
  EXPECT_EQ(found, (std::vector<std::string>{
                       R"({"kind":"ssh-config","path":")" + h + R"(/.ssh/config","count":3,"label":""})",
                       R"({"kind":"securecrt","path":")" + a + R"(/VanDyke/Config/Sessions","count":2,"label":""})",
                       R"({"kind":"xshell","path":")" + h + R"(/Documents/NetSarang Computer/7/Xshell/Sessions","count":2,"label":""})",
                       R"({"kind":"xshell","path":")" + h + R"(/Documents/NetSarang Computer/6/Xshell/Sessions","count":1,"label":""})",
                       R"({"kind":"mobaxterm","path":")" + a + R"(/MobaXterm/MobaXterm.ini","count":3,"label":""})",
                       R"({"kind":"mobaxterm","path":")" + h + R"(/Documents/one.mxtsessions","count":1,"label":""})",
                       R"({"kind":"winscp","path":")" + a + R"(/WinSCP.ini","count":2,"label":""})",
                       R"({"kind":"filezilla","path":")" + h + R"(/.config/filezilla/sitemanager.xml","count":2,"label":""})",
                       R"({"kind":"mremoteng","path":")" + a + R"(/mRemoteNG/confCons.xml","count":1,"label":""})",
                       R"({"kind":"putty","path":"registry:putty","count":1,"label":"PuTTY"})",
                   }));
  EXPECT_TRUE(discover::scan(discover::ScanEnv::with_home(std::nullopt, std::nullopt, false)).empty());
}

}  // namespace
}  // namespace orv_store::portability::sources
