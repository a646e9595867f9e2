// The SFTP service's connections on a real sshd: own, held and attached
// connections, their audit, a refused subsystem, a dropped server, a
// cancelled or abandoned opening, and the remote channels on a ready one.
#include <gtest/gtest.h>

#include "orv_diag/conn.hpp"
#include "sftp/fixture.hpp"

namespace {

using orv_core::Json;
using sftptest::SftpFx;

class SftpService : public SftpFx {};

// The failure records are global to the process and not part of the fixture, so callers also match
// the reason text to find the one their own connection caused.
std::vector<orv_diag::conn::Failure> sftp_failures(std::string_view code) {
  std::vector<orv_diag::conn::Failure> out;
  for (auto& f : orv_diag::conn::records().snapshot()) {
    if (f.protocol == "sftp" && f.code == code) out.push_back(f);
  }
  return out;
}

TEST_F(SftpService, OwnConnectionOpensListsAndClosesOnce) {
  start_sftp();
  const std::string id = open_sftp();
  ASSERT_FALSE(id.empty());
  // 36 characters is the length of a UUID in its text form.
  EXPECT_EQ(id.size(), 36u);
  // Answered before the session exists.
  EXPECT_EQ(sftp_states(id).front(), Json::array({"connecting"}));
  ASSERT_TRUE(sftp_reached(id, "ready")) << Json(sftp_states(id)).dump();
  EXPECT_TRUE(sftp->ssh_of(id));
  EXPECT_TRUE(sftp->get_if_ready(id));

  auto home = sftp_call("sftp:home", {id});
  ASSERT_TRUE(home && home->is_string()) << message_of(home);
  auto listing = sftp_call("sftp:list", {id, *home});
  ASSERT_TRUE(listing) << message_of(listing);
  EXPECT_EQ((*listing)["path"], *home);
  EXPECT_TRUE((*listing)["entries"].is_array());

  auto opened = audits("sftp.open", id);
  ASSERT_EQ(opened.size(), 1u);
  // A connection of its own is audited under its own id with an empty detail. One that shares a
  // terminal's connection is filed under the terminal and names itself in "sftpId".
  EXPECT_EQ(*opened[0].fields.detail, Json::object());

  ASSERT_TRUE(sftp_call("sftp:close", {id}));
  // Closing again succeeds too, but must not add a second audit record.
  ASSERT_TRUE(sftp_call("sftp:close", {id}));
  auto closed = audited("sftp.close", id);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ((*closed[0].fields.detail)["reason"], "closed by user");
  EXPECT_FALSE(closed[0].fields.detail->contains("sftpId"));
  EXPECT_TRUE((*closed[0].fields.detail)["durationMs"].is_number_integer());
  // Closing on request sends no state.
  EXPECT_EQ(sftp_states(id).size(), 2u);
  // Once closed, the id is forgotten: listing fails with a message, while the free space query
  // answers null without an error.
  EXPECT_FALSE(sftp->server_of(id));
  EXPECT_EQ(message_of(sftp_call("sftp:list", {id, *home})), "The SFTP connection is not ready or was lost.");
  EXPECT_EQ(sftp_call("sftp:freeSpace", {id, *home}).value(), Json(nullptr));
}

TEST_F(SftpService, RemoteChannelsDecodeTheirArguments) {
  start_sftp();
  const std::string id = ready_sftp();
  const std::string home = sftp_call("sftp:home", {id})->get<std::string>();
  // The folder is made in the real home directory of the account, so part of the connection id
  // goes into its name to keep runs apart.
  const std::string dir = home + "/sftp-svc-" + id.substr(0, 8);
  ASSERT_TRUE(sftp_call("sftp:mkdir", {id, dir})) << dir;

  // Only JSON true moves.
  ASSERT_TRUE(sftp_call("sftp:rename", {id, dir, dir + "-b", "true"}));
  ASSERT_TRUE(sftp_call("sftp:rename", {id, dir + "-b", dir, true}));
  // The string "true" was handled as a plain rename and the JSON true as a move, which leaves one
  // record of each and the folder back under its first name.
  EXPECT_EQ(audits("sftp.rename", id).size(), 1u);
  EXPECT_EQ(audits("sftp.move", id).size(), 1u);

  // In octal, 448 is 0700 and 63 is 0077: the owner's bits are set and those of group and others
  // cleared. The answer has one result for each path.
  auto each = sftp_call("sftp:chmodEach", {id, Json::array({dir}), Json{{"set", 448}, {"clear", 63}}});
  ASSERT_TRUE(each) << message_of(each);
  EXPECT_EQ(*each, Json::parse(R"([{"path":")" + dir + R"(","ok":true}])"));
  // Refused in turn: a fraction, a value one above 07777 (4095), a missing "clear", a scope with
  // the wrong case, and an array in place of an object.
  for (const char* spec : {R"({"set":420.5,"clear":0})", R"({"set":4096,"clear":0})", R"({"set":420})",
                           R"({"set":0,"clear":146,"scope":"Files"})", R"([420])"}) {
    EXPECT_EQ(message_of(sftp_call("sftp:chmodEach", {id, Json::array({dir}), Json::parse(spec)})),
              "Invalid permission value.")
        << spec;
  }
  // A uid that is not a number reaches the operation as NaN, which refuses it.
  EXPECT_EQ(message_of(sftp_call("sftp:chown", {id, Json::array({dir}), "abc", nullptr, false})),
            "Invalid owner or group value.");

  // The paths must come as an array even when there is just one. The listing after it shows that
  // the refused call deleted nothing.
  EXPECT_EQ(message_of(sftp_call("sftp:remove", {id, dir})), "Invalid request.");
  EXPECT_TRUE(sftp_call("sftp:list", {id, dir}));
  ASSERT_TRUE(sftp_call("sftp:remove", {id, Json::array({dir})}));
  EXPECT_FALSE(sftp_call("sftp:list", {id, dir}));

  auto names = sftp_call("sftp:idNames", {id});
  ASSERT_TRUE(names) << message_of(names);
  EXPECT_TRUE(names->contains("users"));
  EXPECT_TRUE(sftp_call("sftp:freeSpace", {id, home})->is_number());
}

// With a live terminal to the same server, sftp:open borrows its SSH connection instead of logging
// in again. Two file browsers can share it, and closing one must not disturb the other or the
// shell.
TEST_F(SftpService, HeldConnectionRidesOnTheTerminalAndLeavesItOpen) {
  start_sftp();
  const std::string terminal = live_session();
  const std::string first = ready_sftp();
  const std::string second = ready_sftp();
  ASSERT_NE(first, second);
  auto lent = service->shared(terminal);
  ASSERT_TRUE(lent);
  EXPECT_EQ(sftp->ssh_of(first), lent->conn);
  EXPECT_EQ(sftp->ssh_of(second), lent->conn);

  auto opened = audits("sftp.open", terminal);
  // Both openings are filed under the terminal's id, so "sftpId" is what tells them apart.
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(*opened[0].fields.detail, (Json{{"shared", true}, {"sftpId", first}}));

  ASSERT_TRUE(sftp_call("sftp:close", {first}));
  auto closed = audited("sftp.close", terminal);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ((*closed[0].fields.detail)["sftpId"], first);
  // The terminal and the other connection go on.
  EXPECT_TRUE(run(terminal, "echo still-$((40+2))\n", "still-42"));
  EXPECT_TRUE(sftp_call("sftp:home", {second}));
}

TEST_F(SftpService, HeldConnectionKeepsTheSshConnectionUntilItCloses) {
  start_sftp();
  const std::string terminal = live_session();
  const std::string id = ready_sftp();
  // The test keeps its own pointer to the connection, since the terminal it came from is gone by
  // the time its state is checked.
  auto conn = service->shared(terminal)->conn;
  ASSERT_TRUE(call("ssh:close", {terminal}));
  ASSERT_TRUE(gone(terminal));
  // The hold keeps the connection open for the file browser.
  const std::string home = sftp_call("sftp:home", {id}).value().get<std::string>();
  EXPECT_TRUE(sftp_call("sftp:list", {id, home}));
  EXPECT_FALSE(conn->is_closed());
  ASSERT_TRUE(sftp_call("sftp:close", {id}));
  // The last user has let go, so the SSH connection closes. This may finish after the call has
  // returned, hence the wait.
  EXPECT_TRUE(test_support::eventually([&] { return conn->is_closed(); }, std::chrono::seconds(30)));
}

// sftp:openShared names one terminal and depends on it. Unlike a connection opened by sftp:open,
// which holds the SSH connection open, this one ends with an error when the terminal closes.
TEST_F(SftpService, AttachedConnectionIsLostWithItsTerminal) {
  start_sftp();
  EXPECT_EQ(message_of(sftp_call("sftp:openShared", {"no-such-session"})), "The terminal is not connected yet.");
  const std::string terminal = live_session();
  auto id = sftp_call("sftp:openShared", {terminal});
  ASSERT_TRUE(id && id->is_string());
  const std::string sid = id->get<std::string>();
  ASSERT_TRUE(sftp_reached(sid, "ready")) << Json(sftp_states(sid)).dump();
  auto opened = audits("sftp.open", terminal);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(*opened[0].fields.detail, (Json{{"shared", true}, {"sftpId", sid}}));
  // No progress event for an attached connection.
  for (auto& e : sink->named("connect:progress")) EXPECT_NE(e.args.at(0), sid);

  ASSERT_TRUE(call("ssh:close", {terminal}));
  ASSERT_TRUE(sftp_reached(sid, "error")) << Json(sftp_states(sid)).dump();
  // The error state carries a text beside its name, and the connection is dropped from the service
  // as well.
  EXPECT_EQ(sftp_states(sid).back().size(), 2u);
  EXPECT_FALSE(sftp->server_of(sid));
}

TEST_F(SftpService, RefusedSubsystemIsRecordedAsSubsystemFailure) {
  test_support::SshdOptions options;
  // The login still works with this path; it is the start of the subsystem that fails, which is
  // the stage under test.
  options.sftp_subsystem = "/nonexistent/sftp-server";
  start_sftp(options);
  const std::string id = open_sftp();
  ASSERT_TRUE(sftp_reached(id, "error")) << Json(sftp_states(id)).dump();
  auto states = sftp_states(id);
  // The sequence is "connecting" and then "error", with no "ready" in between.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states[1][1].get<std::string>().starts_with("Couldn't start the SFTP subsystem: ")) << states[1];
  bool recorded = false;
  for (auto& f : sftp_failures("SFTP-6001")) {
    // Reason and port together tie the record to this test's server, as other tests in the process
    // may have left failures with the same code.
    recorded = recorded || (f.stage == "sftp" && f.reason == states[1][1] && f.port == sshd->port());
  }
  EXPECT_TRUE(recorded);
  // The connection did not become ready, so neither an opening nor a closing is audited.
  EXPECT_TRUE(audits("sftp.open", id).empty());
  EXPECT_TRUE(audits("sftp.close", id).empty());
  EXPECT_FALSE(sftp->server_of(id));
}

TEST_F(SftpService, DroppedServerLosesTheConnection) {
  start_sftp();
  const std::string id = ready_sftp();
  // Stopping the server ends a connection that was already in use, which is recorded under a
  // different code than a failed start.
  sshd->stop();
  ASSERT_TRUE(sftp_reached(id, "error")) << Json(sftp_states(id)).dump();
  // The text shown to the window must also be the reason in the audit and in the failure record,
  // so that all three can be matched.
  const auto text = sftp_states(id).back()[1];
  auto closed = audited("sftp.close", id);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ((*closed[0].fields.detail)["reason"], text);
  bool recorded = false;
  for (auto& f : sftp_failures("SFTP-6002")) recorded = recorded || f.reason == text;
  EXPECT_TRUE(recorded);
}

TEST_F(SftpService, PasswordPromptCancelledOrAbandoned) {
  test_support::SshdOptions options;
  options.password = true;
  // The catalogue is passed as a function because it needs the sshd's port, which is known once
  // that server runs.
  start_sftp(options, Json::object(), [&] {
    return Json::array({sshtest::server("p", "127.0.0.1", sshd->port(), Json{{"username", user}, {"authMethod", "password"}})});
  });
  // Prompts are counted from the start of the test, beginning at 1, so the second opening waits
  // for prompt 2 and cannot pick up the answered one.
  const auto prompt_for = [&](std::size_t n) {
    EXPECT_TRUE(test_support::eventually([&] { return sink->named("ssh:passwordPrompt").size() >= n; },
                                         std::chrono::seconds(30)));
    return sink->named("ssh:passwordPrompt").at(n - 1).args.at(0)["requestId"].get<std::string>();
  };

  // The user cancels: "closed" with no text.
  const std::string cancelled = open_sftp("p");
  // A null answer stands for the user cancelling the prompt, as opposed to sending a password.
  core()->prompts.answer(prompt_for(1), Json(nullptr));
  ASSERT_TRUE(sftp_reached(cancelled, "closed")) << Json(sftp_states(cancelled)).dump();
  EXPECT_EQ(sftp_states(cancelled).back(), Json::array({"closed"}));

  // Closed while it asks: the opening stops and nothing more is sent.
  const std::string abandoned = open_sftp("p");
  prompt_for(2);
  ASSERT_TRUE(sftp_call("sftp:close", {abandoned}));
  // The states are compared after the opening's task has ended; checked earlier, a state sent late
  // could go unnoticed.
  EXPECT_TRUE(test_support::eventually([&] { return sftp->inner()->tasks.running() == 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(sftp_states(abandoned), std::vector<Json>{Json::array({"connecting"})});
  // An opening abandoned at the prompt was not audited as open, so its closing is not audited
  // either.
  EXPECT_TRUE(audits("sftp.close", abandoned).empty());
}

TEST_F(SftpService, ApiRoutesTheChannelsToItsService) {
  start_sftp();
  // The calls go through the API with a window name, which ties the connection to "w1".
  auto id = api->call_from("w1", "sftp:open", {"s"});
  ASSERT_TRUE(id && id->is_string()) << (id ? id->dump() : id.error().message);
  ASSERT_TRUE(sftp_reached(id->get<std::string>(), "ready"));
  auto home = api->call_from("w1", "sftp:home", {*id});
  ASSERT_TRUE(home) << home.error().message;
  EXPECT_TRUE(api->call_from("w1", "sftp:list", {*id, *home}));
  // The window's closing takes its connection.
  api->on_window_gone("w1", "window-closed");
  // The reason given for the window's closing reaches the audit record unchanged.
  EXPECT_EQ(audited("sftp.close", id->get<std::string>()).at(0).fields.detail->at("reason"), "window-closed");
}

}  // namespace
