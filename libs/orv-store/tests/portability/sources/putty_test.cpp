/*
 * Checks three ways of reading PuTTY and KiTTY sessions and how they are turned into servers.
 * read_reg() takes registry exports, read_kitty_files() takes KiTTY's files, and
 * registry::read_sessions() takes the folder PuTTY uses on Unix. build() is tested on hand-made
 * records, so its rules don't depend on a reader. PuttyStore holds the folder reader against the
 * real plink, which has to log in to a local sshd with the same session files. The last test
 * checks the limits on the number, size and kind of files.
 */
#include "orv_store/portability/sources/putty.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "portability/sources/testing.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace orv_store::portability::sources::putty {
namespace {

using namespace sources_test;
namespace fs = std::filesystem;

// Starts with the bracket and ends with a backslash, so a session name and ] complete a key line.
// The [- row drops the first character to put its own in front.
constexpr std::string_view kKey = "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\";

// Names are written as given, so callers pass them already percent-encoded, and values are whole
// lines as they stand in an export.
std::string reg(std::initializer_list<std::pair<std::string, std::vector<std::string>>> sessions) {
  std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (const auto& [name, values] : sessions) {
    out += std::string(kKey) + name + "]\r\n";
    for (const std::string& v : values) out += v + "\r\n";
    out += "\r\n";
  }
  return out;
}

// Folders follow the name from the outermost inwards, each after a <, and the values come in key
// order: srv1<web HostName=h1; is session srv1 in folder web.
std::string dump(const std::vector<Sess>& sessions) {
  std::string out;
  for (const Sess& s : sessions) {
    out += s.name;
    for (const std::string& f : s.folder) out += "<" + f;
    for (const auto& [k, v] : s.values) out += " " + k + "=" + v;
    out += ";";
  }
  return out;
}

TEST(PuttyRead, ReadsRegistryExports) {
  // dword digits are hexadecimal: 00000016 and +16 give 22 and 0000000000ff gives 255, while -1,
  // no digits or 100000000, which needs more than 32 bits, drop the value. A lone backslash before
  // the closing quote is kept, so S2 ends in one. Values that are neither quoted strings nor
  // dwords are ignored. Broken percent escapes stay as text (100%, x%4, %zz), and the stray byte
  // E9 becomes U+FFFD. ..\x holds a backslash, which makes it a subkey and not a session.
  const std::pair<std::string, std::string> rows[] = {
      {reg({{"web", {"\"HostName\"=\"10.0.0.1\"", "\"PortNumber\"=dword:00000016"}}}), "web HostName=10.0.0.1 PortNumber=22;"},
      {reg({{"Default%20Settings", {"\"HostName\"=\"d\""}}}), "Default Settings HostName=d;"},
      {reg({{"My%20Server%2Fprod", {}}, {"100%", {}}, {"x%4", {}}, {"%zz", {}}, {"%C3%A9%E9", {}}}),
       "My Server/prod;100%;x%4;%zz;\xC3\xA9\xEF\xBF\xBD;"},
      // Escapes in either case name one session, later values win, first place kept.
      {reg({{"a%2fb", {"\"K\"=\"1\"", "\"L\"=\"1\""}}, {"c", {}}, {"a%2Fb", {"\"K\"=\"2\""}}}), "a/b K=2 L=1;c;"},
      {std::string("[-") + std::string(kKey.substr(1)) + "del]\n\"K\"=\"v\"\n", "del K=v;"},
      // A subkey ends the session; a key line without its bracket is no key line.
      {reg({{"s", {"\"A\"=\"1\""}}}) + std::string(kKey) + "s\\sub]\n\"B\"=\"2\"\n" + std::string(kKey) + "t\n\"C\"=\"3\"\n",
       "s A=1;"},
      {reg({{"n", {"\"P1\"=dword:+16", "\"P2\"=dword:-1", "\"P3\"=dword:", "\"P4\"=dword:100000000", "\"P5\"=dword:0000000000ff",
                   "\"S1\"=\"a\\\\\\\\b\\\\\\\"c\"", "\"S2\"=\"end\\\"", "\"S3\"=\"\"", "\"S4\"=hex:01,02", "\"S5\"=plain",
                   "\"no equals\"", "\"Key=Odd\"=\"v\""}}}),
       "n Key=Odd=v P1=22 P5=255 S1=a\\\\b\\\"c S2=end\\ S3=;"},
      // A climbing name is only a name: nothing is written anywhere.
      {reg({{"..%2F..%2Fetc%2Fpasswd", {}}, {"..\\x", {}}}), "../../etc/passwd;"},
      {"no sessions at all\n[HKEY_CURRENT_USER\\Software\\Other\\Sessions\\x]\n\"A\"=\"1\"\n", ""},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(dump(read_reg(text)), want) << text;
}

TEST(PuttyRead, ReadsKittySessionFiles) {
  auto file = [](std::string path, std::string text) { return SourceFile{std::move(path), std::move(text)}; };
  SourceFiles top;
  top.files = {file("Sessions/srv2", "HostName\\h2\\\r\r\n"), file("Sessions/web/srv1", "HostName\\h1\\\nPort\\22\n"),
               file("Sessions/team%2Fdb1", "Protocol\\ssh\\\nHostName\\C:%5Ckeys\\\nBroken\\x\nOne\\\n"),
               file("Sessions/settings", "Colour\\1\\\n"), file("Commands/cmd", "HostName\\never\\\n"),
               file("kitty.ini", "HostName\\top\\\n"), file("notes.txt", "just text\n")};
  EXPECT_EQ(dump(read_kitty_files(top)),
            "srv2 HostName=h2;srv1<web HostName=h1;db1<team HostName=C:\\keys Protocol=ssh;kitty.ini HostName=top;");
  SourceFiles loose;
  // Without a Sessions folder the whole path counts, so a and b become the folders of c.
  loose.files = {file("a/b/c", "SerialLine\\COM1\\\n")};
  EXPECT_EQ(dump(read_kitty_files(loose)), "c<a<b SerialLine=COM1;");
  English en;
  EXPECT_EQ(parse_kitty_files(SourceFiles{}).warnings,
            std::vector<std::string>{"No PuTTY/KiTTY session files were found. Choose the Sessions folder of KiTTY."});
}

struct BuildRow {
  const char* what;
  std::vector<Sess> sessions;
  std::vector<std::string> servers;
  std::vector<std::string> warnings;
  std::map<std::string, std::uint64_t> skipped = {};
};

Sess S(std::string name, std::map<std::string, std::string> values) { return Sess{std::move(name), {}, std::move(values)}; }

TEST(PuttyBuild, ConvertsSessionsByTable) {
  English en;
  // Names the jump host in the command itself. Two sessions with this same command share one new
  // bastion server, listed after them.
  const std::string plink = "plink.exe jumpuser@bastion -nc %host:%port";
  // The six sessions that aren't SSH are 3 telnet, 1 rlogin and 2 raw, counted without regard to
  // case; Default Settings is in neither the list nor the count. admin@web1 is split into user and
  // host only while UserName is unset, so b keeps the whole text as its host and is refused. Ports
  // 0 and 22x fall back to 22 without a warning. Two .ppk keys give one warning.
  const BuildRow rows[] = {
      {"protocols",
       {S("t1", {{"Protocol", "telnet"}}), S("t2", {{"Protocol", "Telnet"}}), S("t3", {{"Protocol", "telnet"}}),
        S("r", {{"Protocol", "rlogin"}}), S("raw1", {{"Protocol", "raw"}}), S("raw2", {{"Protocol", "RAW"}}),
        S("Default Settings", {{"HostName", "x"}}), S("nohost", {{"Protocol", " SSH "}})},
       {},
       {"nohost: skipped because HostName is missing.", "Skipped 6 sessions that are not SSH."},
       {{"Raw", 2}, {"Rlogin", 1}, {"Telnet", 3}}},
      {"users and ports",
       {S("a", {{"HostName", "admin@web1"}, {"PortNumber", "0"}}), S("b", {{"HostName", "admin@web1"}, {"UserName", "root"}}),
        S("c", {{"HostName", "h"}, {"PortNumber", "+2200"}}), S("d", {{"HostName", "h"}, {"PortNumber", "22x"}})},
       {"a web1:22 u=admin", "c h:2200", "d h:22"},
       {"Server \"b\" skipped: Enter a host name, an IPv4 address or an IPv6 address."}},
      {"keys",
       {S("k1", {{"HostName", "h1"}, {"PublicKeyFile", "C:\\k\\id.PPK"}, {"UserName", "me"}}),
        S("k2", {{"HostName", "h2"}, {"PublicKeyFile", "/k/id.ppk"}})},
       {"k1 h1:22 u=me auth=key", "k2 h2:22 auth=key"},
       {"The key file is in PuTTY format (.ppk). Convert it to OpenSSH format to use it."}},
      {"proxy command to a new jump host, reused",
       {S("s1", {{"HostName", "h1"}, {"ProxyMethod", "5"}, {"ProxyTelnetCommand", plink}}),
        S("s2", {{"HostName", "h2"}, {"ProxyMethod", "5"}, {"ProxyTelnetCommand", plink}})},
       {"s1 h1:22 via=bastion", "s2 h2:22 via=bastion",
        "bastion bastion:22 u=jumpuser notes=\"[Imported from PuTTY] Jump host made from a proxy command\""},
       {}},
      {"proxy commands to sessions, kept or skipped",
       {S("Bastion", {{"HostName", "b"}}),
        S("l", {{"HostName", "h"}, {"ProxyMethod", "5"}, {"ProxyTelnetCommand", "plink -load bastion -nc %host:%port"}}),
        S("m", {{"HostName", "h"}, {"ProxyMethod", "5"}, {"ProxyTelnetCommand", "plink -load nobody -nc %host:%port"}}),
        S("n", {{"HostName", "h"}, {"ProxyMethod", "5"}, {"ProxyTelnetCommand", "nc bastion 22"}}),
        S("o", {{"HostName", "h"}, {"ProxyMethod", "5"}, {"ProxyTelnetCommand", "ssh -W %host:%port Bastion"}}),
        S("self", {{"HostName", "h"}, {"ProxyMethod", "5"}, {"ProxyTelnetCommand", "plink self -nc %host:%port"}}),
        S("p", {{"HostName", "h"}, {"ProxyMethod", "3"}})},
       {"Bastion b:22", "l h:22 via=Bastion",
        "m h:22 notes=\"[Imported from PuTTY] Proxy command (not run): plink -load nobody -nc %host:%port\"",
        "n h:22 notes=\"[Imported from PuTTY] Proxy command (not run): nc bastion 22\"", "o h:22 via=Bastion",
        "self h:22", "p h:22"},
       {"p: the proxy setting was not imported.",
        "m: the proxy command is not run; it was kept as a note only. It can't be turned into a jump host.",
        "n: the proxy command is not run; it was kept as a note only. It can't be turned into a jump host."}},
      {"remote command note and proxy note together",
       {S("r", {{"HostName", "h"}, {"RemoteCommand", " top "}, {"ProxyMethod", "5"}, {"ProxyTelnetCommand", "plink x %host:%port"}})},
       {"r h:22 notes=\"[Imported from PuTTY] Remote command (not run): top\\n[Imported from PuTTY] Proxy command (not run): plink x %host:%port\""},
       {"r: the remote command is not run; it was kept as a note only.",
        "r: the proxy command is not run; it was kept as a note only. It can't be turned into a jump host."}},
      {"forwards",
       {S("f", {{"HostName", "h"},
                {"PortForwardings", "L8080=intranet:80,R2222=localhost:22,D1080,4L0.0.0.0:8081=web:80,L*:8082=web:80,"
                                    "L192.168.1.5:8083=web:80,L[::1]:8084=[fe80::1]:80,X8080=web:80,L8080,L0=web:80,"
                                    "L8080=web,,L9090=db:5432,6"}})},
       {"f h:22 fwd={\"kind\":\"local\",\"bindPort\":8080,\"targetHost\":\"intranet\",\"targetPort\":80}"
        " fwd={\"kind\":\"remote\",\"bindPort\":2222,\"targetHost\":\"localhost\",\"targetPort\":22}"
        " fwd={\"kind\":\"dynamic\",\"bindPort\":1080}"
        " fwd={\"kind\":\"local\",\"bindPort\":8081,\"targetHost\":\"web\",\"targetPort\":80}"
        " fwd={\"kind\":\"local\",\"bindPort\":8082,\"targetHost\":\"web\",\"targetPort\":80}"
        " fwd={\"kind\":\"local\",\"bindHost\":\"192.168.1.5\",\"bindPort\":8083,\"targetHost\":\"web\",\"targetPort\":80}"
        " fwd={\"kind\":\"local\",\"bindHost\":\"::1\",\"bindPort\":8084,\"targetHost\":\"fe80::1\",\"targetPort\":80}"
        " fwd={\"kind\":\"local\",\"bindPort\":9090,\"targetHost\":\"db\",\"targetPort\":5432}"},
       {"f: skipped 5 port forwarding rules that couldn't be understood."}},
      {"serial",
       {S("com", {{"Protocol", "serial"}, {"SerialLine", "COM3"}, {"SerialSpeed", "115200"}, {"SerialStopHalfbits", "3"},
                  {"SerialFlowControl", "3"}, {"SerialParity", "2"}, {"SerialDataBits", "8"}}),
        S("none", {{"Protocol", "serial"}})},
       {"com :0 serial={\"port\":\"COM3\",\"baud\":115200,\"dataBits\":8,\"parity\":\"even\",\"stopBits\":1,\"flow\":\"none\"}"},
       {"com: 1.5 stop bits are not supported, so 1 stop bit was used.",
        "com: DSR/DTR flow control is not supported, so it was imported as 'None'.",
        "none: skipped because SerialLine is missing."}},
  };
  for (const BuildRow& row : rows) {
    SCOPED_TRACE(row.what);
    // Proxy commands are settled after the other settings: p is the last session, yet its warning
    // comes before those of m and n. A command finds a session by name in any letter case (bastion
    // for Bastion). One that names its own session gives neither a jump host nor a note, and one
    // that can't be resolved is kept as a note.
    const ParsedSource r = build(row.sessions);
    std::vector<std::string> lines;
    for (const Json& s : server_list(r)) lines.push_back(line_of(r, s));
    EXPECT_EQ(lines, row.servers);
    EXPECT_EQ(r.warnings, row.warnings);
    EXPECT_EQ(r.skipped, row.skipped);
  }
}

// The sessions folder of a scratch home: the same files that PuTTY's own
// plink loads must read to the host, port and user it connects to.
class PuttyStore : public ::testing::Test {
 protected:
  // The server has to run before its port and host key are used, and the key is authorised before
  // plink logs in with it. A fatal failure in SetUp keeps the test body from running without them.
  void SetUp() override {
    ASSERT_TRUE(sshd_.start()) << sshd_.log();
    key_ = test_support::make_key(home_.path(), "id", "ed25519");
    ASSERT_FALSE(key_.public_line.empty());
    sshd_.authorize(key_.public_line);
    ppk_ = home_ / "id.ppk";
    // plink wants the key in PuTTY's own format, so the sessions point at this converted copy.
    ASSERT_TRUE(test_support::run({"puttygen", key_.private_path.string(), "-O", "private", "-o", ppk_.string()}));
    const std::string line = output_of("ssh-keygen -l -E sha256 -f " + sh(sshd_.host_key_path().string() + ".pub"));
    // Takes the second word of the line. In '256 SHA256:abc x (ED25519)' the first space is at 3
    // and the next at 14, so substr(4, 10) gives SHA256:abc.
    fingerprint_ = line.substr(line.find(' ') + 1, line.find(' ', line.find(' ') + 1) - line.find(' ') - 1);
    ASSERT_TRUE(fingerprint_.starts_with("SHA256:")) << line;
  }

  std::string session(std::optional<std::string> user, bool user_in_host = false) const {
    // As PuTTY writes them: without Protocol it would ignore PortNumber.
    std::string text = "Protocol=ssh\nHostName=" + std::string(user_in_host ? *user + "@" : "") + "127.0.0.1\n";
    text += "PortNumber=" + std::to_string(sshd_.port()) + "\nPublicKeyFile=" + ppk_.string() + "\n";
    if (user && !user_in_host) text += "UserName=" + *user + "\n";
    return text;
  }

  // env -u clears both folder variables first, so plink sees just those passed in and the scratch
  // HOME. -batch makes plink fail instead of asking, and -hostkey supplies the host key it would
  // ask about. The remote command is true, so echo prints 0 only when the session was loaded and
  // the login worked.
  bool plink_loads(const std::string& name, const std::vector<std::pair<const char*, std::optional<std::string>>>& env) {
    std::string command = "env -u PUTTYDIR -u XDG_CONFIG_HOME HOME=" + sh(home_.path());
    for (const auto& [k, v] : env) command += v ? std::string(" ") + k + "=" + sh(*v) : "";
    command += " plink -batch -load " + sh(name) + " -hostkey " + sh(fingerprint_) + " true </dev/null >>" + sh((home_ / "plink.log").string()) + " 2>&1; echo $?";
    return output_of(command) == "0\n";
  }

  test_support::Sshd sshd_;
  test_support::ScratchDir home_{"puttyhome"};
  test_support::KeyPair key_;
  fs::path ppk_;
  std::string fingerprint_;
};

TEST_F(PuttyStore, ReadsWhatPlinkLoads) {
  const std::string me = test_support::current_user();
  struct Place {
    const char* what;
    fs::path folder;
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
  };
  // The rounds share home_, so folders from earlier ones are still there. ~/.putty comes last
  // because it is taken before ~/.config/putty and the XDG folder and would hide them if it were
  // made earlier.
  const Place places[] = {
      {"~/.config/putty", home_ / ".config/putty/sessions", {}},
      {"XDG_CONFIG_HOME", home_ / "xdg/putty/sessions", {{"XDG_CONFIG_HOME", (home_ / "xdg").string()}}},
      {"PUTTYDIR", home_ / "pdir/sessions", {{"PUTTYDIR", (home_ / "pdir").string()}}},
      {"~/.putty before the others", home_ / ".putty/sessions", {{"XDG_CONFIG_HOME", (home_ / "xdg").string()}}},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    test_support::write_file(place.folder / "My%20Server", session(me));
    test_support::write_file(place.folder / "team%2Fdb1", session(me, true));
    // The default settings are no session of their own, so two rows are expected below and not
    // three.
    test_support::write_file(place.folder / "Default%20Settings", "HostName=never\n");
    EXPECT_TRUE(plink_loads("My Server", place.env)) << test_support::read_file(home_ / "plink.log") << sshd_.log();
    EXPECT_TRUE(plink_loads("team/db1", place.env));

    test_support::ScopedEnv home("HOME", home_.path().string());
    std::optional<test_support::ScopedEnv> puttydir, xdg;
    // Both variables are unset first, so settings of whoever runs the tests can't leak in. A later
    // emplace() destroys this guard before it builds the one with the round's value.
    puttydir.emplace("PUTTYDIR", std::nullopt);
    xdg.emplace("XDG_CONFIG_HOME", std::nullopt);
    for (const auto& [k, v] : place.env) (std::string(k) == "PUTTYDIR" ? puttydir : xdg).emplace(k, v);
    auto rows = registry::read_sessions("registry:putty");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ(registry::count_sessions("registry:putty"), 2u);
    const ParsedSource r = parse_registry(*rows);
    for (const char* name : {"My Server", "team/db1"}) {
      SCOPED_TRACE(name);
      const Json* s = server_named(r, name);
      ASSERT_TRUE(s) << compact(to_json(r.data));
      EXPECT_EQ((*s)["host"], "127.0.0.1");
      EXPECT_EQ((*s)["port"], sshd_.port());
      EXPECT_EQ((*s)["username"], me);
    }
  }
}

TEST(PuttyStoreLimits, TakesRegularFilesWithinLimits) {
  English en;
  test_support::ScratchDir home("puttylimits");
  test_support::ScopedEnv h("HOME", home.path().string());
  test_support::ScopedEnv p("PUTTYDIR", (home / "store").string());
  // A missing folder is an error, but an empty one, as tested below, is a result without rows.
  EXPECT_EQ(registry::read_sessions("registry:putty").error(), "No sessions were found in the registry.");
  EXPECT_EQ(registry::count_sessions("registry:putty"), 0u);
  const fs::path dir = home / "store/sessions";
  fs::create_directories(dir);
  EXPECT_EQ(registry::read_sessions("registry:putty")->size(), 0u);
  // Adding to 10000 keeps the numbers at five digits, so byte order is also number order. Five
  // other names sort before these, which leaves 1995 of the 2000 places: s10000 to s11994.
  for (int i = 0; i < 2500; ++i) test_support::write_file(dir / ("s" + std::to_string(10000 + i)), "HostName=h\n");
  std::string many;
  // V1000 to V1400 is one value more than the 400 that are kept, so V1399 is the last to survive.
  for (int i = 0; i < 401; ++i) many += "V" + std::to_string(1000 + i) + "=" + std::to_string(i) + "\n";
  test_support::write_file(dir / "a-many", many + "no equals sign\n");
  test_support::write_file(dir / "a-big", std::string(kMaxFileBytes + 1, 'x'));
  ASSERT_EQ(::mkfifo((dir / "a-fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "a-many", dir / "a-link");
  test_support::write_file(dir / "DEFAULT%20SETTINGS", "HostName=d\n");
  const auto rows = registry::read_sessions("registry:putty");
  ASSERT_TRUE(rows);
  // Byte order: "DEFAULT..." and the "a-" names first; 2000 names taken.
  ASSERT_EQ(rows->size(), 2000u - 4u);
  // The four taken names that give no row are DEFAULT%20SETTINGS, a-big (too large), a-fifo and
  // a-link (not regular files). They still use up places among the 2000.
  EXPECT_EQ(rows->front().name, "a-many");
  EXPECT_EQ(rows->front().values.size(), 400u);
  EXPECT_EQ(rows->front().values.at("V1399"), "399");
  EXPECT_EQ(rows->back().name, "s11994");
  // The count reaches the limit even though reading gives only 1996 rows.
  EXPECT_EQ(registry::count_sessions("registry:putty"), 2000u);
  for (const char* other : {"registry:kitty", "registry:winscp"}) {
    EXPECT_EQ(registry::read_sessions(other).error(), "No sessions were found in the registry.");
    EXPECT_EQ(registry::count_sessions(other), 0u);
  }
  // Letter case matters in a location, and an unknown one has an error of its own, unlike the
  // known ones above that have no sessions here.
  EXPECT_EQ(registry::read_sessions("registry:PuTTY").error(), "Unknown registry location.");
}

}  // namespace
}  // namespace orv_store::portability::sources::putty
