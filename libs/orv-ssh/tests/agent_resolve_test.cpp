/*
 * Checks the way from a chosen agent source to an open connection. resolve() turns the source, a
 * platform flag, a socket value and a home directory into targets in the order to try, or into a
 * failure; resolve_here() draws on the process environment instead, and connect_stream() goes
 * through the targets until one opens. Since the platform is an argument, the Windows rules are
 * tested without Windows. Failures carry a kind and a translated message that names the source,
 * and the tests compare both.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "orv_i18n/message.hpp"
#include "orv_ssh/agent.hpp"
#include "peer_helpers.hpp"

namespace orv_ssh::testing {
namespace {

using agent::AgentFailure;
using agent::Target;
using Kind = Target::Kind;
using FailKind = AgentFailure::Kind;

plan::AgentSource named(plan::AgentSourceName n) { return plan::AgentSource{n}; }
plan::AgentSource path(std::string p) { return plan::AgentSource{plan::AgentPath{std::move(p)}}; }

// Builds the expected message from the same catalogue as the code under test, so a comparison
// checks the key and the source name but not the wording.
std::string render(const char* key, const std::string& source) {
  return orv_i18n::Msg(key).arg("source", source).render();
}

class AgentResolve : public ::testing::Test {
 protected:
  // Set before each test, because one of them changes to Korean and does not change back.
  void SetUp() override { orv_i18n::set_language("en"); }
};

TEST_F(AgentResolve, SourcesToTargets) {
  using N = plan::AgentSourceName;
  const std::string pipe(agent::kOpensshPipe);
  const std::optional<std::string> home = "/home/me";
  struct Case {
    plan::AgentSource source;
    bool windows;
    // The value of SSH_AUTH_SOCK handed to resolve(); none stands for an unset variable.
    std::optional<std::string> socket;
    std::vector<Target> targets;  // empty: a failure
    // Looked at only when `targets` is empty.
    FailKind fail = FailKind::NotFound;
    // May be left empty, and then no label is compared.
    std::vector<std::string> labels{};
  };
  // On Windows, Auto tries the OpenSSH pipe and then Pageant and ignores the socket value; on
  // Linux it uses that value alone, and an empty one counts as unset. Pipe paths may use forward
  // slashes, so //./pipe/my-agent becomes \\.\pipe\my-agent, and the prefix matches in any case,
  // but a prefix with no name behind it is unsupported. Linux paths lose surrounding blanks and
  // get "~/" expanded, while "~bob" stays as written.
  const std::vector<Case> cases = {
      {named(N::Pageant), true, {}, {{Kind::Pageant, ""}}, {}, {"Pageant"}},
      {named(N::OpensshWin), true, {}, {{Kind::NamedPipe, pipe}}, {}, {"Windows OpenSSH agent"}},
      {named(N::Auto), true, "/ignored", {{Kind::NamedPipe, pipe}, {Kind::Pageant, ""}}},
      {named(N::Env), true, "/tmp/s", {}, FailKind::Unsupported},
      {path("//./pipe/my-agent"), true, {}, {{Kind::NamedPipe, R"(\\.\pipe\my-agent)"}}, {},
       {R"(\\.\pipe\my-agent)"}},
      {path(R"(\\.\PIPE\OpenSSH-SSH-Agent)"), true, {}, {{Kind::NamedPipe, R"(\\.\PIPE\OpenSSH-SSH-Agent)"}},
       {}, {"Windows OpenSSH agent"}},
      {path("C:/Users/me/agent.sock"), true, {}, {}, FailKind::Unsupported},
      {path(R"(\\.\pipe\)"), true, {}, {}, FailKind::Unsupported},
      {path(""), true, {}, {}, FailKind::Unsupported},
      {named(N::Auto), false, "/tmp/s", {{Kind::EnvSocket, "/tmp/s"}}, {}, {"SSH_AUTH_SOCK"}},
      {named(N::Env), false, "/tmp/s", {{Kind::EnvSocket, "/tmp/s"}}},
      {named(N::Env), false, {}, {}, FailKind::NotFound},
      {named(N::Auto), false, "", {}, FailKind::NotFound},
      {named(N::Pageant), false, "/tmp/s", {}, FailKind::Unsupported},
      {named(N::OpensshWin), false, "/tmp/s", {}, FailKind::Unsupported},
      {path("~/.ssh/agent.sock"), false, {}, {{Kind::Path, "/home/me/.ssh/agent.sock"}}, {},
       {"/home/me/.ssh/agent.sock"}},
      {path("  /run/agent.sock\t"), false, {}, {{Kind::Path, "/run/agent.sock"}}},
      {path("~bob/agent.sock"), false, {}, {{Kind::Path, "~bob/agent.sock"}}},
      {path("//./pipe/my-agent"), false, {}, {}, FailKind::Unsupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(agent::source_name(c.source) + (c.windows ? " on Windows" : " on Linux"));
    auto r = agent::resolve(c.source, c.windows, c.socket, home);
    if (c.targets.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, c.fail);
      // The table expects only these two kinds of failure, so two message keys cover it.
      const char* key = c.fail == FailKind::Unsupported ? "be.ssh.agent.unsupportedSource" : "be.ssh.agent.notFound";
      EXPECT_EQ(r.error().message, render(key, agent::source_name(c.source)));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.targets);
    for (std::size_t i = 0; i < c.labels.size(); ++i) EXPECT_EQ((*r)[i].label(), c.labels[i]);
  }
}

TEST_F(AgentResolve, ExpandTilde) {
  const std::optional<std::string> home = "/home/me";
  struct Case {
    std::string in;
    std::optional<std::string> home;
    std::string out;
  };
  // Separators of both kinds right after the tilde are dropped and one slash is put in, so ~/\/a/b
  // gives /home/me/a/b, and "~/" gives the home without a trailing slash. Another user's home, a
  // tilde further on and a missing home leave the text unchanged.
  for (const Case& c : {Case{"", home, ""}, Case{"~", home, "/home/me"}, Case{"~/", home, "/home/me"},
                        Case{R"(~/\/a/b)", home, "/home/me/a/b"}, Case{R"(~\a)", home, "/home/me/a"},
                        Case{"~bob/a", home, "~bob/a"}, Case{"/abs/~", home, "/abs/~"},
                        Case{"~/a", std::nullopt, "~/a"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(agent::expand_tilde(c.in, c.home), c.out);
  }
}

TEST_F(AgentResolve, NamesAndMessagesInBothLanguages) {
  using N = plan::AgentSourceName;
  EXPECT_EQ(agent::source_name(named(N::Env)), "SSH_AUTH_SOCK");
  EXPECT_EQ(agent::source_name(path("/x/y.sock")), "/x/y.sock");
  // Spelled out instead of rendered from the key, so this test also pins the wording and the place
  // of the source name.
  EXPECT_EQ(agent::not_found(named(N::Auto)).message,
            "Couldn't find an SSH agent (Automatic). Start the agent or choose another agent location.");
  orv_i18n::set_language("ko");
  EXPECT_EQ(agent::source_name(named(N::Auto)), "자동");
  EXPECT_EQ(agent::source_name(named(N::OpensshWin)), "Windows OpenSSH 에이전트");
  EXPECT_EQ(agent::not_found(named(N::Auto)).message, "SSH 에이전트를 찾을 수 없습니다 (자동)");
  // SSH_AUTH_SOCK is the name of a variable and stays the same in both languages, unlike
  // "Automatic".
  EXPECT_EQ(agent::unsupported(named(N::Env)).message, "이 PC에서는 쓸 수 없는 에이전트 위치입니다. (SSH_AUTH_SOCK)");
}

TEST_F(AgentResolve, IoErrorKinds) {
  const auto src = path("/a");
  // These errors mean that something is at the address but would not serve the caller, which is
  // reported differently from an agent that is not there.
  for (int e : {EACCES, EPERM, ECONNREFUSED, ECONNRESET}) {
    SCOPED_TRACE(e);
    auto f = agent::io_error(src, std::error_code(e, std::generic_category()));
    EXPECT_EQ(f.kind, FailKind::Refused);
    EXPECT_EQ(f.message, render("be.ssh.agent.refused", "/a"));
  }
  // The rest of the tested errors, a timeout among them, count as no agent found.
  for (int e : {ENOENT, ENOTSUP, ETIMEDOUT, ENAMETOOLONG}) {
    SCOPED_TRACE(e);
    EXPECT_EQ(agent::io_error(src, std::error_code(e, std::generic_category())).kind, FailKind::NotFound);
  }
}

TEST_F(AgentResolve, ResolveHereReadsTheEnvironment) {
  const auto tilde = path("~/agent.sock");
  {
    ScopedEnv sock("SSH_AUTH_SOCK", "/run/user/agent");
    auto r = agent::resolve_here(named(plan::AgentSourceName::Auto));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<Target>{{Kind::EnvSocket, "/run/user/agent"}}));
  }
  {
    // The byte ff cannot occur in UTF-8, and a value that is not valid text is treated like an
    // unset variable.
    ScopedEnv sock("SSH_AUTH_SOCK", std::string("/run/\xff"));
    auto r = agent::resolve_here(named(plan::AgentSourceName::Env));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FailKind::NotFound);
  }
  {
    // With HOME missing altogether, the tilde is expanded from USERPROFILE.
    ScopedEnv h("HOME", std::nullopt);
    ScopedEnv u("USERPROFILE", "/profile");
    EXPECT_EQ(agent::resolve_here(tilde)->front().where, "/profile/agent.sock");
  }
  {
    // An empty HOME is no home, and USERPROFILE stands in only for a missing one.
    ScopedEnv h("HOME", "");
    ScopedEnv u("USERPROFILE", "/profile");
    // With no home to put in, the path keeps its tilde and is still a target, not a failure.
    EXPECT_EQ(agent::resolve_here(tilde)->front().where, "~/agent.sock");
  }
}

// A Unix socket file with nobody listening: connecting is refused.
std::string stale_socket(const std::filesystem::path& dir) {
  const std::string p = (dir / "stale.sock").string();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  // bind() creates the socket file, and closing the descriptor does not remove it. As listen() was
  // never called, the file stays behind with nobody to answer.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  return p;
}

TEST_F(AgentResolve, ConnectStreamTakesTheFirstThatOpens) {
  Agent running;
  ASSERT_TRUE(running.start());
  TempDir dir;
  const Target missing{Kind::Path, (dir.path() / "none.sock").string()};
  const Target stale{Kind::Path, stale_socket(dir.path())};
  const Target live{Kind::Path, running.socket().string()};
  const Target pageant{Kind::Pageant, ""};
  const auto src = named(plan::AgentSourceName::Auto);

  // The first two targets fail and are passed over, the third opens, and the stale one behind it
  // must not change the result.
  auto opened = agent::connect_stream(src, {missing, pageant, live, stale});
  ASSERT_TRUE(opened) << opened.error().message;
  // The label tells which target was opened.
  EXPECT_EQ(opened->label(), live.where);
  EXPECT_GE(opened->fd(), 0);

  struct Case {
    std::vector<Target> targets;
    FailKind kind;
    const char* key;
  };
  // When none opens, the last failure decides: missing then stale gives Refused, stale then
  // missing gives NotFound. Pageant cannot be reached here and counts as not found, as does an
  // empty list.
  for (const Case& c : {Case{{missing, stale}, FailKind::Refused, "be.ssh.agent.refused"},
                        Case{{stale, missing}, FailKind::NotFound, "be.ssh.agent.notFound"},
                        Case{{pageant}, FailKind::NotFound, "be.ssh.agent.notFound"},
                        Case{{}, FailKind::NotFound, "be.ssh.agent.notFound"}}) {
    SCOPED_TRACE(c.key);
    auto r = agent::connect_stream(src, c.targets);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    // The source's name, not the endpoint's.
    EXPECT_EQ(r.error().message, render(c.key, "Automatic"));
  }
}

}  // namespace
}  // namespace orv_ssh::testing
