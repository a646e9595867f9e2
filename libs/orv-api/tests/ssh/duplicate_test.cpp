// Duplicated terminals against a real sshd: a second shell on the source's
// live connection (no login, no questions, paired terminal devices, shared
// ownership of the connection), and the fallback to a fresh session.
#include <gtest/gtest.h>

#include <filesystem>

#include "ssh/service_fixture.hpp"

namespace {

using namespace sshtest;
using namespace std::chrono_literals;

class SshDuplicate : public SshServiceFx {
 protected:
  std::shared_ptr<orv_api::ssh::Session> session(const std::string& id) { return service->state()->session(id); }
  std::shared_ptr<orv_ssh::session::SshConnection> conn_of(const std::string& id) {
    auto s = session(id);
    return s ? s->live.lock()->conn : nullptr;
  }
  std::optional<std::string> tty_of(const std::string& id) {
    auto s = session(id);
    return s ? s->live.lock()->detect_hint : std::nullopt;
  }
};

TEST_F(SshDuplicate, LiveSourceLendsItsConnectionToASecondShell) {
  start();
  const std::string source = live_session("w1");
  const std::size_t logins = audit->named("ssh.connect.ok").size();
  auto dup = call("ssh:duplicate", {source, "s", 80, 24}, "w2");
  ASSERT_TRUE(dup && dup->is_string()) << (dup ? dup->dump() : dup.error().message);
  const std::string id = dup->get<std::string>();
  ASSERT_TRUE(reached(id, "connected"));

  EXPECT_EQ(states(id).front(), Json::array({"connecting"}));
  EXPECT_EQ(session(id)->duplicate_of, source);
  EXPECT_EQ(conn_of(id), conn_of(source));
  EXPECT_TRUE(sink->named("ssh:hostKeyPrompt").empty());
  EXPECT_TRUE(sink->named("ssh:passwordPrompt").empty());

  auto ok = audits("ssh.connect.ok", id);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(audit->named("ssh.connect.ok").size(), logins + 1);  // no second login
  EXPECT_EQ(*ok[0].fields.detail,
            (Json{{"purpose", "shell"}, {"method", "shared-channel"}, {"duplicateOf", source}, {"durationMs", 0}}));
  auto pairs = audits("ssh.exec", id);
  ASSERT_FALSE(pairs.empty());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const Json& d = *pairs[i].fields.detail;
    EXPECT_EQ(d["purpose"], "cwd-pair");
    EXPECT_EQ(d["step"], i == 0 ? "before" : "after");
    EXPECT_TRUE(d["durationMs"].is_number_integer());
  }
  if ((*pairs[0].fields.detail)["ok"] == true) {
    // One login shell before: the source's; one new after: the duplicate's.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ((*pairs[1].fields.detail)["ok"], true);
    ASSERT_TRUE(tty_of(source));
    ASSERT_TRUE(tty_of(id));
    EXPECT_NE(*tty_of(source), *tty_of(id));
  } else {
    // A listing that failed (its 2 seconds passed on a busy machine) only
    // leaves the device unknown.
    EXPECT_EQ(pairs.size(), 1u);
    EXPECT_FALSE(tty_of(id));
  }

  // Closing the source leaves the duplicate's shell working on the connection.
  auto conn = conn_of(source);
  call("ssh:close", {source}, "w1");
  EXPECT_TRUE(run(id, "echo still''here\n", "stillhere", "w2"));
  EXPECT_FALSE(conn->is_closed());
  // The last session on it closes the connection.
  call("ssh:close", {id}, "w2");
  EXPECT_TRUE(test_support::eventually([&] { return conn->is_closed(); }));
}

TEST_F(SshDuplicate, ServerRefusingASecondChannelMakesTheDuplicateLogInAnew) {
  // One channel per connection; without the OS probe the source's shell is it.
  test_support::SshdOptions one_channel;
  one_channel.extra = {"MaxSessions 1"};
  start(std::move(one_channel), Json{{"terminal", Json{{"splashProbe", false}}}});
  const std::string source = live_session("w1");
  auto dup = call("ssh:duplicate", {source, "s", 80, 24}, "w1");
  ASSERT_TRUE(dup && dup->is_string());
  const std::string id = dup->get<std::string>();
  ASSERT_TRUE(reached(id, "connected"));
  ASSERT_TRUE(conn_of(id));
  EXPECT_NE(conn_of(id), conn_of(source));
  for (auto& r : audits("ssh.connect.ok", id)) EXPECT_NE((*r.fields.detail)["method"], "shared-channel");
  EXPECT_TRUE(run(id, "echo own''login\n", "ownlogin", "w1"));
}

TEST_F(SshDuplicate, SourceNotLiveOpensAFreshSessionOfTheServer) {
  start();
  const std::size_t before = service->count();
  auto missing = call("ssh:duplicate", {"gone", "no-such", 80, 24}, "w1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "failed");
  EXPECT_EQ(missing.error().message, "Server not found.");
  EXPECT_EQ(service->count(), before);

  auto fresh = call("ssh:duplicate", {"gone", "s", 80, 24, Json{{"vimPath", "/etc/hostname"}}}, "w1");
  ASSERT_TRUE(fresh && fresh->is_string()) << (fresh ? fresh->dump() : fresh.error().message);
  const std::string id = fresh->get<std::string>();
  EXPECT_EQ(session(id)->duplicate_of, "gone");
  ASSERT_TRUE(reached(id, "connected"));
  auto vim = audits("edit.vim", id);
  ASSERT_EQ(vim.size(), 1u);
  EXPECT_EQ(*vim[0].fields.detail, (Json{{"remotePath", "/etc/hostname"}}));
  // Its own login: no shared channel, no pairing.
  EXPECT_TRUE(audits("ssh.exec", id).empty());
  for (auto& r : audits("ssh.connect.ok", id)) EXPECT_NE((*r.fields.detail)["method"], "shared-channel");
}

// The copy's shell starts in the folder it was given, on the shared
// connection and on a new one alike, with nothing typed into it.
TEST_F(SshDuplicate, CopyStartsInTheGivenFolderWithNothingTyped) {
  apitest::TempDir root{"ssh-dup-folder"};
  const std::filesystem::path folder = root.path() / "it's here";
  std::filesystem::create_directory(folder);
  std::filesystem::permissions(root.path(), std::filesystem::perms::all);
  std::filesystem::permissions(folder, std::filesystem::perms::all);
  start();
  const std::string source = live_session("w1");
  const Json options{{"cwd", folder.string()}};
  struct Case {
    const char* name;
    std::vector<Json> args;
    const char* channel;
  };
  const Case cases[] = {
      {"shared", {source, "s", 80, 24, options}, "ssh:duplicate"},
      {"new connection", {"s", 80, 24, Json{{"duplicateOf", source}, {"cwd", folder.string()}}}, "ssh:connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dup = call(c.channel, c.args, "w1");
    ASSERT_TRUE(dup && dup->is_string()) << (dup ? dup->dump() : dup.error().message);
    const std::string id = dup->get<std::string>();
    ASSERT_TRUE(reached(id, "connected"));
    // The typed line echoes unexpanded: only the command's output has the path.
    EXPECT_TRUE(run(id, "echo \"at:$(pwd)\"\n", "at:" + folder.string(), "w1")) << data_of(id, "w1");
    EXPECT_EQ(data_of(id, "w1").find("cd --"), std::string::npos) << data_of(id, "w1");
  }
}

// A program opened in place of the shell (vim) is never typed into: the
// server's start-up commands go to shells only.
TEST_F(SshDuplicate, ProgramOpenedInPlaceOfTheShellGetsNoStartupKeys) {
  start({}, Json{{"terminal", Json{{"startupDelayMs", 500}, {"startupCommands", Json::array({"echo ran-$((6*7))"})}}}});
  auto vim = call("ssh:connect", {"s", 80, 24, Json{{"vimPath", "/etc/hostname"}}}, "w1");
  ASSERT_TRUE(vim && vim->is_string());
  const std::string editor = vim->get<std::string>();
  ASSERT_TRUE(test_support::eventually([&] { return !data_of(editor, "w1").empty() || !session(editor); },
                                       std::chrono::seconds(30)));
  // A shell that showed its first output later waits the same delay: once
  // its commands ran, the editor's time to be typed into has passed too.
  const std::string shell = live_session("w1");
  ASSERT_TRUE(saw(shell, "ran-42", "w1")) << data_of(shell, "w1");
  EXPECT_EQ(audited("ssh.startup", shell).size(), 1u);
  EXPECT_TRUE(audits("ssh.startup", editor).empty());
  EXPECT_EQ(data_of(editor, "w1").find("ran-"), std::string::npos) << data_of(editor, "w1");
}

}  // namespace
