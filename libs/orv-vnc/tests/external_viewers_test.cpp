// The real viewers log in once with the password they were handed: TigerVNC
// against Xvnc with VNC authentication, FreeRDP against the FreeRDP shadow
// server with NLA. Each viewer shows on the server's own X display.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "../../orv-rdp/tests/shadow.hpp"
#include "orv_vnc/external.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace {

namespace ext = orv_vnc::external;

bool installed(const char* program) { return std::filesystem::exists(std::string("/usr/bin/") + program); }

// The window tree of an X display, as xwininfo prints it.
std::string window_tree(const std::string& display) {
  std::string out;
  if (FILE* p = ::popen(("xwininfo -display " + display + " -root -tree 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// Starts the viewer, waits until `logged_in` or `refused` says how the login
// went, then ends it.
bool login(ext::Launch launch, const std::filesystem::path& tmp, const std::function<bool()>& logged_in,
           const std::function<bool()>& refused = [] { return false; }) {
  auto spawned = ext::spawn(std::move(launch), tmp);
  EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().message());
  if (!spawned) return false;
  const pid_t pid = spawned->pid;
  std::atomic<bool> ended{false};
  ext::watch(std::move(*spawned), std::chrono::seconds(10), [&] { ended = true; });
  test_support::eventually([&] { return logged_in() || refused() || ended.load(); }, std::chrono::seconds(60));
  const bool ok = logged_in() && !refused();
  ::kill(pid, SIGTERM);
  // TigerVNC's viewer only notes the signal and checks the note on its next
  // event, which an idle connection may never bring.
  if (!test_support::eventually([&] { return ended.load(); }, std::chrono::seconds(5))) ::kill(pid, SIGKILL);
  EXPECT_TRUE(test_support::eventually([&] { return ended.load(); }, std::chrono::seconds(30)));
  return ok;
}

class XvncAuth {
 public:
  explicit XvncAuth(const std::string& password) {
    const auto log = dir_ / "xvnc.log";
    test_support::write_file(dir_ / "pw.in", password + "\n");
    test_support::run({"sh", "-c", "vncpasswd -f < '" + (dir_ / "pw.in").string() + "' > '" + (dir_ / "passwd").string() + "'"},
                      &log);
    for (int attempt = 0; attempt < 20 && !up_; ++attempt) {
      const int display = 300 + static_cast<int>((::getpid() * 7 + attempt * 13) % 300);
      if (std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock")) continue;
      display_ = ":" + std::to_string(display);
      port_ = test_support::free_port();
      process_ = test_support::Process({"Xvnc", display_, "-rfbport", std::to_string(port_), "-interface", "127.0.0.1",
                                        "-nolisten", "tcp", "-geometry", "320x200", "-SecurityTypes", "VncAuth",
                                        "-rfbauth", (dir_ / "passwd").string()},
                                       &log);
      up_ = test_support::comes_up_on(process_, port_);
      if (!up_) process_.stop();
    }
  }
  ~XvncAuth() { process_.stop(); }
  bool up() const { return up_; }
  const std::string& display() const { return display_; }
  std::uint16_t port() const { return port_; }
  std::string log() const { return test_support::read_file(dir_ / "xvnc.log"); }

 private:
  test_support::ScratchDir dir_;
  test_support::Process process_;
  std::string display_;
  std::uint16_t port_ = 0;
  bool up_ = false;
};

TEST(ExternalRealViewer, TigervncLogsInWithTheHandedOverPassword) {
  if (!installed("xtigervncviewer")) GTEST_SKIP() << "xtigervncviewer is not installed";
  XvncAuth server("open-sesame");
  ASSERT_TRUE(server.up()) << server.log();
  test_support::ScratchDir tmp;
  test_support::ScopedEnv display("DISPLAY", server.display());
  ext::Target target;
  target.host = "127.0.0.1";
  target.port = server.port();
  const auto attempt = [&](const char* password) {
    const orv_vault::SecretString pw(password);
    const auto before = server.log();
    const auto since = [&, before] { return server.log().substr(before.size()); };
    return login(ext::tigervnc(false, "/usr/bin/xtigervncviewer", target, &pw), tmp.path(),
                 [&] { return since().find("Server default pixel format") != std::string::npos; },
                 [&] { return since().find("Authentication failure") != std::string::npos; });
  };
  EXPECT_TRUE(attempt("open-sesame")) << server.log();
  // The check above can tell: a wrong password is refused.
  EXPECT_FALSE(attempt("wrong-pw")) << server.log();
}

TEST(ExternalRealViewer, FreerdpLogsInWithTheHandedOverPassword) {
  if (!installed("xfreerdp")) GTEST_SKIP() << "xfreerdp is not installed";
  rdp_test::Shadow server(rdp_test::Shadow::Security::Nla);
  ASSERT_TRUE(server.up()) << server.log();
  test_support::ScratchDir tmp;
  test_support::ScopedEnv display("DISPLAY", server.display());
  const auto attempt = [&](std::optional<std::string> user, const char* password) {
    ext::Target target;
    target.host = "127.0.0.1";
    target.port = server.port();
    target.username = std::move(user);
    const orv_vault::SecretString pw(password);
    // FreeRDP opens its window only once the login went through.
    return login(ext::freerdp("/usr/bin/xfreerdp", target, &pw), tmp.path(),
                 [&] { return window_tree(server.display()).find("FreeRDP:") != std::string::npos; });
  };
  EXPECT_TRUE(attempt(rdp_test::kUser, rdp_test::kPassword)) << server.log();
  EXPECT_FALSE(attempt(rdp_test::kUser, "wrong-pw")) << server.log();
}

}  // namespace
