/*
 * Exercises the launching of outside VNC and RDP viewers against a real Api in a temporary folder,
 * with one shell script in place of the viewer programs. The fixture opens the Api, sets the
 * vault's master password and writes the script; a test then builds a RemoteExternal with its own
 * policy and finder, opens a catalogue server, waits for the script to finish and compares the
 * arguments and standard input it recorded. Audit records show what was started or blocked.
 * Tunnelled servers go through a loopback port that the service opens and an opener that leads to
 * a local echo server. The tests at the end check the settings reader and the PATH search without
 * an Api.
 */
#include "orv_api/remote/external.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vnc/auth.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace {

namespace rx = orv_api::remote_external;
using apitest::Json;

// Each entry stands for one path through the launcher: v1 is direct VNC, r1 is RDP with a domain
// in its user name, s1 has no protocol and so is no remote desktop, v2 lies behind s1, and v3 has
// a via with an empty serverId, which counts as no tunnel.
constexpr std::string_view kCatalogue = R"({"version":1,"groups":[],"servers":[
  {"id":"v1","name":"Desk","host":"vnc.test","port":5900,"protocol":"vnc","groupId":null,"order":0},
  {"id":"r1","name":"Win","host":"rdp.test","port":3389,"protocol":"rdp","username":"CORP\\ann","groupId":null,"order":1},
  {"id":"s1","name":"web","host":"web.test","port":22,"groupId":null,"order":2},
  {"id":"v2","name":"Behind","host":"10.0.0.5","port":5901,"protocol":"vnc","groupId":null,"order":3,"via":{"serverId":"s1"}},
  {"id":"v3","name":"Blank via","host":"vnc3.test","port":5902,"protocol":"vnc","groupId":null,"order":4,"via":{"serverId":""}}]})";

std::string read(const std::filesystem::path& p) { return apitest::read_file(p); }

// Answers every viewer name with one recording script that exits at once.
class ExternalService : public ::testing::Test {
 protected:
  // The language is fixed first because tests compare message texts in English. The master
  // password has to be set before password() can store accounts in the vault.
  void SetUp() override {
    orv_i18n::set_language("en");
    apitest::write_file(dir / "servers.json", kCatalogue);
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    auto master = api->call_from("main", "vault:setMaster", {nullptr, "correct horse battery"});
    ASSERT_TRUE(master) << master.error().message;
    viewer = bin / "viewer";
    // The script writes one argument per line to argv.tmp, copies standard input until it ends,
    // and only then renames argv.tmp to argv. Once argv exists, both files are therefore complete.
    // Writing argv directly would let a test read half a file, or read stdin too early.
    std::ofstream(viewer) << "#!/bin/sh\nout=\"" << bin.path().string()
                          << "\"\nprintf '%s\\n' \"$@\" > \"$out/argv.tmp\"\ncat > \"$out/stdin\"\n"
                             "mv \"$out/argv.tmp\" \"$out/argv\"\n";
    // The stream creates the file without an execute bit; lacking it, the viewer could not be
    // started.
    std::filesystem::permissions(viewer, std::filesystem::perms::owner_all);
  }
  // Lets go of the Api while the temporary folders and the sinks it was opened with still exist.
  void TearDown() override { api.reset(); }

  // Builds a service whose finder knows just two program names, so other viewers count as not
  // installed; found = false makes even those two missing. The finder keeps a pointer to the
  // fixture, so the service must not outlive the test.
  std::unique_ptr<rx::RemoteExternal> service(rx::ExternalPolicy policy = {}, bool found = true) {
    rx::ExternalOptions o;
    // The policy is captured by value because the callback runs after service() has returned.
    o.policy = [policy] { return policy; };
    o.finder = [this, found](std::string_view name) -> std::optional<std::filesystem::path> {
      if (found && (name == "xtigervncviewer" || name == "xfreerdp")) return viewer;
      return std::nullopt;
    };
    return std::make_unique<rx::RemoteExternal>(api->core(), std::move(o));
  }
  // Saves through the ordinary settings channel. A failed ASSERT here leaves this helper but not
  // the calling test.
  void settings(Json remote) {
    ASSERT_TRUE(api->call("settings:save", {Json{{"remote", std::move(remote)}}}));
  }
  // Stores one account in the vault. An empty user name is allowed because VNC entries such as v1
  // have none. A key account gets a path and no secret, so it has no password to hand over.
  void password(const char* server, const char* user, orv_vault::types::VaultKind kind = orv_vault::types::VaultKind::Password) {
    orv_vault::types::VaultAccountInput in;
    in.server_id = server;
    in.username = user;
    in.kind = kind;
    in.allow_empty_username = true;
    if (kind == orv_vault::types::VaultKind::Password) in.secret = orv_vault::SecretString("pw-1");
    else in.key_path = "/tmp/key";
    auto saved = api->core()->vault->save(std::move(in));
    ASSERT_TRUE(saved) << saved.error().display();
  }
  // Waits for the script's final rename. A test that starts a second viewer must remove argv
  // first, or the file from the first run would satisfy the wait at once.
  bool started() const { return test_support::eventually([&] { return std::filesystem::exists(bin / "argv"); }, std::chrono::seconds(30)); }
  // For opens that must not return an error. On an error it reports the message and returns a null
  // Json, so the caller's comparison fails instead of reading a missing value.
  Json open(rx::RemoteExternal& s, const char* id, const char* viewer_id) {
    auto r = s.open(id, viewer_id);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : Json();
  }

  apitest::TempDir dir;
  apitest::TempDir bin;
  std::filesystem::path viewer;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

// The list is filtered by the server's protocol, by policy and by what the finder locates. A
// server that is no remote desktop, a policy that forbids viewers and a missing program each give
// an empty array; only the unknown id is an error.
TEST_F(ExternalService, ListsOnlyTheViewersFoundForTheProtocol) {
  auto s = service();
  auto vnc = s->viewers("v1");
  ASSERT_TRUE(vnc);
  EXPECT_EQ(*vnc, Json::parse(R"([{"id":"tigervnc","name":"TigerVNC","path":")" + viewer.string() +
                              R"(","protocols":["vnc"]}])"));
  EXPECT_EQ((*s->viewers("r1"))[0]["id"], "freerdp");
  EXPECT_EQ(*s->viewers("s1"), Json::array());
  EXPECT_EQ(*service({.external_viewer = false})->viewers("v1"), Json::array());
  EXPECT_EQ(*service({}, false)->viewers("v1"), Json::array());
  EXPECT_EQ(s->viewers("nope").error().message, "Server not found.");
  // Through the channel: a missing argument is an argument error.
  EXPECT_EQ(s->call("remote:externalViewers", orv_api::Args("remote:externalViewers", {}))->error().code, "bad_args");
  // The result has two levels: an empty outer value means that the channel is not one of this
  // service's, while a filled one holds the answer or the error, as in the bad_args check above.
  EXPECT_FALSE(s->call("remote:connect", orv_api::Args("remote:connect", {})));
  // The back end's dispatcher hands both channels to the service.
  EXPECT_EQ(*api->call("remote:externalViewers", {"s1"}), Json::array());
  // A refusal comes back as an ordinary answer with a message, unlike the missing argument below,
  // which is a call error.
  EXPECT_EQ((*api->call("remote:openExternal", {"s1", "tigervnc"}))["message"], "This is not a remote desktop server.");
  EXPECT_EQ(api->call("remote:openExternal", {"s1"}).error().code, "bad_args");
}

// Checks that a refused open is still a successful call, answering ok false and a message. The
// tunnel setting is switched off for the whole test, which is what the v2 row depends on.
TEST_F(ExternalService, Refusals) {
  settings({{"externalTunnel", false}});
  struct Case {
    rx::ExternalPolicy policy;
    bool found;
    const char* server;
    const char* viewer;
    std::string_view key;
  };
  // The order of checks shows in rows that break two rules: r1 with tigervnc is a mismatch, yet
  // with viewers forbidden the policy message wins. The v3 row shows that a via with an empty
  // serverId does not satisfy require_tunnel.
  const Case cases[] = {
      {{}, true, "s1", "tigervnc", "be.api.external.notRemote"},
      {{}, true, "r1", "tigervnc", "be.api.external.viewerNotForServer"},
      {{}, true, "v1", "mstsc", "be.api.external.viewerNotForServer"},
      // The policy is asked before the viewer is checked.
      {{.external_viewer = false}, true, "r1", "tigervnc", "be.api.external.policyViewer"},
      {{.allow_rdp = false}, true, "r1", "freerdp", "be.api.external.policyRdp"},
      {{.allow_vnc = false}, true, "v1", "tigervnc", "be.api.external.policyVnc"},
      {{.require_tunnel = true}, true, "v1", "tigervnc", "be.api.external.policyTunnel"},
      {{.require_tunnel = true}, true, "v3", "tigervnc", "be.api.external.policyTunnel"},
      {{}, true, "v2", "tigervnc", "be.api.external.tunnelPortOff"},
      {{}, false, "v1", "tigervnc", "be.api.external.viewerNotFound"},
  };
  for (const auto& c : cases) {
    auto r = service(c.policy, c.found)->open(c.server, c.viewer);
    ASSERT_TRUE(r) << c.key;
    EXPECT_EQ(*r, Json({{"ok", false}, {"message", orv_i18n::Msg(c.key).render()}})) << c.key;
  }
  const auto blocked = audit->named("remote.blocked");
  // Five of the ten rows are refused by policy: one for external viewers, one for RDP, one for VNC
  // and two for the tunnel. Mismatched viewers, a missing program and the switched-off tunnel port
  // leave no blocked record.
  ASSERT_EQ(blocked.size(), 5u);
  // The first blocked record comes from the fourth row, the first one that policy refuses, hence
  // the server r1.
  EXPECT_EQ(*blocked[0].fields.detail, Json({{"rule", "externalViewer"}, {"via", "external"}}));
  EXPECT_EQ(*blocked[0].fields.server, Json({{"id", "r1"}, {"name", "Win"}, {"host", "rdp.test"}, {"port", 3389}}));
  EXPECT_TRUE(audit->named("remote.external").empty());
  EXPECT_FALSE(std::filesystem::exists(bin / "argv"));
}

// The password must reach FreeRDP through standard input and stay out of the arguments, which
// other processes could list. The audit record names the way it was passed, not the password.
TEST_F(ExternalService, FreerdpGetsTheStoredPasswordOnStandardInput) {
  settings({{"externalPassword", "auto"}});
  password("r1", "CORP\\ann");
  auto s = service();
  EXPECT_EQ(open(*s, "r1", "freerdp"), Json({{"ok", true}}));
  ASSERT_TRUE(started());
  // The stored name CORP\ann is split at the backslash into /u:ann and /d:CORP.
  EXPECT_EQ(read(bin / "argv"), "/v:rdp.test:3389\n/u:ann\n/d:CORP\n/cert:tofu\n/dynamic-resolution\n+clipboard\n/from-stdin:force\n");
  EXPECT_EQ(read(bin / "stdin"), "pw-1\n");
  const auto done = audit->named("remote.external");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(*done[0].fields.detail, Json({{"viewer", "freerdp"}, {"passwordMode", "stdin"}, {"via", false}}));
}

// The same stored account is opened twice, first with default settings, where nothing is handed
// over, then with externalPassword set to auto.
TEST_F(ExternalService, TigervncPasswordOnlyWhenTheSettingsSayAuto) {
  password("v1", "");
  auto s = service();
  EXPECT_EQ(open(*s, "v1", "tigervnc"), Json({{"ok", true}}));
  ASSERT_TRUE(started());
  EXPECT_EQ(read(bin / "argv"), "-Shared\nvnc.test::5900\n");
  // An empty file rather than a waiting script shows that standard input reached its end although
  // no password was sent.
  EXPECT_EQ(read(bin / "stdin"), "");
  EXPECT_EQ((*audit->named("remote.external").at(0).fields.detail)["passwordMode"], "none");

  // Removed so that started() waits for the second run. The old stdin file may stay, since the
  // script overwrites it before argv appears again.
  std::filesystem::remove(bin / "argv");
  settings({{"externalPassword", "auto"}});
  EXPECT_EQ(open(*s, "v1", "tigervnc"), Json({{"ok", true}}));
  ASSERT_TRUE(started());
  EXPECT_EQ(read(bin / "argv"), "-passwd\n/dev/stdin\n-Shared\nvnc.test::5900\n");
  const auto obf = orv_vnc::auth::obfuscate_password(orv_vault::SecretString("pw-1").span());
  EXPECT_EQ(read(bin / "stdin"), std::string(obf.begin(), obf.end()));
  EXPECT_EQ((*audit->named("remote.external").at(1).fields.detail)["passwordMode"], "stdin");
}

// Two cases without a usable password end differently: a key account still starts the viewer, only
// without a password, while a locked vault makes the call fail and starts nothing.
TEST_F(ExternalService, KeyAccountsAndLockedVaultsHandNothingOrFail) {
  settings({{"externalPassword", "auto"}});
  password("r1", "CORP\\ann", orv_vault::types::VaultKind::Key);
  auto s = service();
  EXPECT_EQ(open(*s, "r1", "freerdp"), Json({{"ok", true}}));
  ASSERT_TRUE(started());
  EXPECT_EQ(read(bin / "argv").find("/from-stdin"), std::string::npos);

  std::filesystem::remove(bin / "argv");
  // Saved before locking, so that the lock is what stops the second open.
  password("v1", "");
  api->core()->vault->lock();
  // Called directly because the open() helper expects success. The result is an error with a
  // detail code, not an answer with ok false.
  auto r = s->open("v1", "tigervnc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "vault_locked");
  EXPECT_FALSE(std::filesystem::exists(bin / "argv"));
}

// An account linked to an outside password store may still hold an older local secret. The viewer
// starts, but that secret must appear neither as an argument option nor on standard input.
TEST_F(ExternalService, ALinkedAccountsLocalPasswordNeverReachesAViewer) {
  settings({{"externalPassword", "auto"}});
  password("r1", "CORP\\ann");
  const auto account = api->core()->vault->find_for("r1", "CORP\\ann");
  ASSERT_TRUE(account);
  const std::string ref = R"({"profileId":"0b6f2b64-5e4e-4c1a-9b5d-1f3a2c4d5e6f","itemId":"item-1"})";
  ASSERT_TRUE(api->core()->vault->link_external(orv_vault::vault::ExistingAccount{account->id}, ref, false));
  // Makes sure the local secret survived the linking; otherwise the checks below would pass simply
  // because there was nothing to hand over.
  ASSERT_TRUE(api->core()->vault->find_for("r1", "CORP\\ann")->has_secret);
  auto s = service();
  EXPECT_EQ(open(*s, "r1", "freerdp"), Json({{"ok", true}}));
  ASSERT_TRUE(started());
  EXPECT_EQ(read(bin / "argv").find("/from-stdin"), std::string::npos);
  EXPECT_EQ(read(bin / "stdin"), "");
}

// The finder still returns the script's path after the file is gone, so the lookup succeeds and
// the start itself fails. The system's error text becomes part of the message.
TEST_F(ExternalService, StartFailureIsAnAnswerWithoutAudit) {
  std::filesystem::remove(viewer);
  auto r = service()->open("v1", "tigervnc");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["ok"], false);
  EXPECT_EQ((*r)["message"], "Couldn't start the viewer: No such file or directory");
  EXPECT_TRUE(audit->named("remote.external").empty());
}

// A tunnel stand-in that reaches a local echo server directly.
class EchoOpener final : public rx::TunnelOpener {
 public:
  explicit EchoOpener(std::uint16_t port) : port_(port) {}
  // Notes what was asked for, then dials the fixed loopback port whatever the host. The strings
  // are taken by value because a coroutine can outlive its caller's temporaries while it is
  // suspended.
  asio::awaitable<std::expected<orv_vnc::negotiate::IoBox, std::string>> open(std::string server_id, std::string host,
                                                                              std::uint16_t port) override {
    asked = server_id + " " + host + ":" + std::to_string(port);
    auto io = co_await orv_api::remote::dial("127.0.0.1", port_, std::chrono::seconds(10));
    if (!io) co_return std::unexpected(io.error().message);
    co_return std::move(*io);
  }
  // Set before dialling, so a test can read it once bytes have come back through the tunnel.
  std::string asked;

 private:
  std::uint16_t port_;
};

// Returns a connected descriptor that the caller must close, or -1 when the loopback port refuses.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the kernel's table shows a listening socket on the port.
bool listening(std::uint16_t port) {
  // Holds a colon, four upper-case hex digits and the terminator, six bytes in all. Port 5901
  // becomes ":170D", the way the table ends a local address.
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  std::ifstream in("/proc/net/tcp");
  std::string sl, local, remote, state, line;
  // Skips the heading row, which would otherwise be read as a socket.
  std::getline(in, line);
  while (in >> sl >> local >> remote >> state) {
    // State 0A is a listening socket; connections already made on the same port have other states
    // and must not count.
    if (local.ends_with(want) && state == "0A") return true;
    // Drops the remaining columns so that the next round starts at a new row.
    std::getline(in, line);
  }
  return false;
}

// Follows one connection all the way: viewer port, service, opener, echo server and back. It also
// checks who may use the port and how often.
TEST_F(ExternalService, BehindAnSshServerThroughOneLoopbackConnection) {
  // Echo server: one connection, echoes until the end.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the kernel picks a free one; getsockname below reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // Takes a single connection and ends when the other side closes, which is why the viewer's
  // socket has to be closed before the join at the end.
  std::thread echo([listener] {
    const int c = ::accept(listener, nullptr, nullptr);
    char buf[256];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) (void)::write(c, buf, n);
    ::close(c);
  });

  auto s = service();
  // Without an opener a server behind SSH gives an error, not an answer with ok false.
  EXPECT_EQ(s->open("v2", "tigervnc").error().message,
            orv_i18n::Msg("be.api.external.tunnelUnavailable").render());
  auto opener = std::make_shared<EchoOpener>(ntohs(a.sin_port));
  s->set_tunnel_opener(opener);
  EXPECT_EQ(open(*s, "v2", "tigervnc"), Json({{"ok", true}}));
  ASSERT_TRUE(started());
  const auto argv = read(bin / "argv");
  ASSERT_TRUE(argv.starts_with("-Shared\n127.0.0.1::")) << argv;
  // The last colon precedes the port number, and stoi stops at the newline that the script wrote
  // after it.
  const auto port = static_cast<std::uint16_t>(std::stoi(argv.substr(argv.rfind(':') + 1)));
  EXPECT_NE(port, 5901);
  EXPECT_EQ((*audit->named("remote.external").at(0).fields.detail)["via"], true);

  // Changing to another user needs root, so this part is skipped for ordinary users.
  if (::getuid() == 0) {
    // Another user's process is turned away and the port waits on.
    const pid_t other = ::fork();
    if (other == 0) {
      // Exit code 2 tells a failed user change from code 1, a connection that was not turned away.
      // _exit keeps the forked child from running the test program's own clean-up.
      if (::setuid(65534) != 0) ::_exit(2);
      const int fd = connect_to(port);
      char c;
      ::_exit(fd >= 0 && ::read(fd, &c, 1) == 0 ? 0 : 1);
    }
    int status = -1;
    ::waitpid(other, &status, 0);
    // Code 0 means that the child connected and then read end of file: the service accepted, saw a
    // foreign user and closed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(listening(port));
  }
  const int viewer_fd = connect_to(port);
  ASSERT_GE(viewer_fd, 0);
  ASSERT_EQ(::write(viewer_fd, "ping", 4), 4);
  char got[4] = {};
  // TCP may deliver the four bytes in pieces, so reading goes on until all have come.
  std::size_t have = 0;
  while (have < 4) {
    const auto n = ::read(viewer_fd, got + have, 4 - have);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(std::string(got, 4), "ping");
  // The opener gets the id of the SSH server from via, with the host and port of the desktop entry
  // itself.
  EXPECT_EQ(opener->asked, "s1 10.0.0.5:5901");
  // Only one connection is ever forwarded.
  EXPECT_TRUE(test_support::eventually([&] {
    // Retried because the listener may close slightly later than the first connection is served. A
    // connection that still succeeds is closed before the next try.
    const int again = connect_to(port);
    if (again >= 0) ::close(again);
    return again < 0;
  }));
  ::close(viewer_fd);
  // Closing the viewer's socket lets the end travel through the tunnel to the echo thread; joining
  // earlier would wait for good.
  echo.join();
  ::close(listener);
}

// The script exits without connecting, so nothing uses the port and the one-second accept window
// has to close it.
TEST_F(ExternalService, TemporaryPortGivesUpAfterItsWindow) {
  rx::ExternalOptions o;
  o.finder = [this](std::string_view) -> std::optional<std::filesystem::path> { return viewer; };
  o.accept_window = std::chrono::seconds(1);
  rx::RemoteExternal s(api->core(), std::move(o));
  s.set_tunnel_opener(std::make_shared<EchoOpener>(1));
  EXPECT_EQ(open(s, "v2", "tigervnc"), Json({{"ok", true}}));
  ASSERT_TRUE(started());
  const auto argv = read(bin / "argv");
  const auto port = static_cast<std::uint16_t>(std::stoi(argv.substr(argv.rfind(':') + 1)));
  // Watched without connecting, which would use the port up.
  EXPECT_TRUE(listening(port));
  // Allows far more than the one-second window, so a slow machine does not fail the test.
  EXPECT_TRUE(test_support::eventually([&] { return !listening(port); }, std::chrono::seconds(30)));
}

// Creating the service clears what an earlier run left behind: each recorded credential target is
// passed to the deleter, then the record and the temporary folder are removed.
TEST_F(ExternalService, StartClearsStaleCredentialsAndTheTemporaryFolder) {
  const auto data = api->core()->data_dir;
  std::filesystem::create_directories(data / "tmp-remote" / "v1-0-0");
  apitest::write_file(data / "tmp-remote" / "v1-0-0" / "vnc.pass", "xxxxxxxx");
  // The repeated target is kept in the record, so the deleter runs three times and the audit count
  // below is 3, not 2.
  rx::pending_write(data, {"TERMSRV/a", "TERMSRV/b", "TERMSRV/a"});
  EXPECT_EQ(read(data / "remote-cred-pending.json"), R"({"targets":["TERMSRV/a","TERMSRV/b","TERMSRV/a"]})");
  EXPECT_EQ(std::filesystem::status(data / "remote-cred-pending.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::vector<std::string> deleted;
  rx::ExternalOptions o;
  o.deleter = [&](std::string_view t) { deleted.emplace_back(t); };
  rx::RemoteExternal s(api->core(), std::move(o));
  EXPECT_EQ(deleted, (std::vector<std::string>{"TERMSRV/a", "TERMSRV/b", "TERMSRV/a"}));
  EXPECT_FALSE(std::filesystem::exists(data / "remote-cred-pending.json"));
  EXPECT_FALSE(std::filesystem::exists(data / "tmp-remote"));
  const auto cleaned = audit->named("remote.external");
  ASSERT_EQ(cleaned.size(), 1u);
  EXPECT_EQ(*cleaned[0].fields.detail, Json({{"cleanedCredentials", 3}}));

  // Damaged records delete nothing and are removed.
  for (const char* bad : {R"({"targets":[1,2]})", "not json", R"({"other":[]})", R"({"targets":"TERMSRV/a"})"}) {
    // The samples are an array of numbers, text that is no JSON, an object without targets, and a
    // string where an array belongs.
    apitest::write_file(data / "remote-cred-pending.json", bad);
    deleted.clear();
    EXPECT_EQ(rx::clear_stale_credentials(data, [&](std::string_view t) { deleted.emplace_back(t); }), 0u) << bad;
    EXPECT_TRUE(deleted.empty());
    EXPECT_FALSE(std::filesystem::exists(data / "remote-cred-pending.json"));
  }
  rx::pending_write(data, {"TERMSRV/a"});
  // Writing an empty list removes the record, so the file exists only while something is pending.
  rx::pending_write(data, {});
  EXPECT_FALSE(std::filesystem::exists(data / "remote-cred-pending.json"));
}

// Values count only with the exact type and spelling. The string "no" is not false, so the tunnel
// keeps its default of true; "Auto" is not "auto", and the number 1 is not true. Null and an array
// give the defaults.
TEST(ExternalSettings, FromTheRemoteObject) {
  struct Case {
    const char* json;
    bool tunnel, automatic, mstsc;
  };
  const Case cases[] = {
      {"null", true, false, false},
      {"[]", true, false, false},
      {R"({"externalTunnel":false,"externalPassword":"auto","mstscAutoPassword":true})", false, true, true},
      {R"({"externalTunnel":"no","externalPassword":"Auto","mstscAutoPassword":1})", true, false, false},
  };
  for (const auto& c : cases) {
    const auto j = Json::parse(c.json);
    const auto s = rx::ExternalSettings::from_extra(&j);
    EXPECT_EQ(s.external_tunnel, c.tunnel) << c.json;
    EXPECT_EQ(s.password_auto, c.automatic) << c.json;
    EXPECT_EQ(s.mstsc_auto_password, c.mstsc) << c.json;
  }
}

TEST(ExternalWhich, FirstRegularFileOnThePath) {
  apitest::TempDir d;
  // The search meets this folder first and must pass over it, and then over the empty PATH entry
  // that the double colon makes.
  std::filesystem::create_directories(d / "a" / "xtigervncviewer");  // a folder of that name
  std::filesystem::create_directories(d / "b");
  std::filesystem::create_directories(d / "c");
  apitest::write_file(d / "c" / "xtigervncviewer", "");
  // The expected result is the file under c, not the path of this link under b.
  std::filesystem::create_symlink(d / "c" / "xtigervncviewer", d / "b" / "xtigervncviewer");
  // Copied into a string because the pointer from getenv may stop being valid once setenv runs.
  const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::string path = (d / "a").string() + "::" + (d / "b").string() + ":" + (d / "c").string();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(rx::system_which("xtigervncviewer"), d / "c" / "xtigervncviewer");
  EXPECT_FALSE(rx::system_which("missing"));
  ::unsetenv("PATH");
  // With no PATH at all the search finds nothing instead of failing.
  EXPECT_FALSE(rx::system_which("xtigervncviewer"));
  ::setenv("PATH", old.c_str(), 1);
}

}  // namespace
