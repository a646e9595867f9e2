// The terminal service's channels: a live terminal end to end, and what the
// channels answer for bad arguments and for sessions that are gone.
#include <gtest/gtest.h>

#include "ssh/service_fixture.hpp"

namespace sshtest {
namespace {

using orv_api::ssh::vim_opt;

// Drives the terminal service through its channels, first against a live shell and then with
// arguments it must refuse. The live cases call start and then key each later call by the session
// id they got from connecting; the argument and message cases use start_offline instead. An answer
// from call is either a JSON value or an error with a code and a message, and what a session
// leaves behind is read from its audit rows. The last two cases call vim_opt and detach_interval
// directly and need no server.
class SshService : public SshServiceFx {};

TEST_F(SshService, ConnectTypeResizeAttachAndClose) {
  start();
  const std::string id = live_session();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(service->count(), 1u);

  // The terminal echoes the typed line with its expression unexpanded, so out-42 can only be the
  // command's own output.
  EXPECT_TRUE(run(id, "echo out-$((6*7))\n", "out-42"));
  ASSERT_TRUE(call("ssh:resize", {id, 100, 30}));
  // ssh:resize takes columns first, while stty prints rows first: 100 by 30 reads back as "30
  // 100".
  EXPECT_TRUE(run(id, "stty size\n", "30 100"));

  // Another window takes the view over with the whole log replayed.
  auto attached = call("ssh:attach", {id, nullptr}, "other");
  ASSERT_TRUE(attached) << attached.error().message;
  EXPECT_EQ((*attached)["sessionId"], id);
  EXPECT_EQ((*attached)["serverId"], "s");
  EXPECT_EQ((*attached)["state"], "connected");
  EXPECT_EQ((*attached)["cols"], 100);
  EXPECT_EQ((*attached)["rows"], 30);
  EXPECT_EQ((*attached)["recording"], false);
  // The rows are joined before the search because the marker may be split between two pieces of
  // output.
  std::string replayed;
  for (auto& row : (*attached)["replay"]) replayed += row["text"].get<std::string>();
  EXPECT_NE(replayed.find("out-42"), std::string::npos);
  EXPECT_TRUE(run(id, "echo to-$((2+3))-other\n", "to-5-other", "other"));
  // The first window no longer owns the view: its acknowledgements count for nothing.
  auto session = service->state()->session(id);
  const auto acked_before = session->out.lock()->log.acked_count();
  // next_seq is the number the next piece will get, so the newest one logged is one less: 7 when
  // next_seq is 8.
  const auto last = session->out.lock()->log.next_seq() - 1;
  ASSERT_TRUE(call("ssh:ack", {id, 0, last}, "main"));
  EXPECT_EQ(session->out.lock()->log.acked_count(), acked_before);
  // The same arguments from the owning window raise the count, which shows that the earlier call
  // was ignored for its window and not for its values.
  ASSERT_TRUE(call("ssh:ack", {id, 0, last}, "other"));
  EXPECT_GT(session->out.lock()->log.acked_count(), acked_before);

  auto shared = service->shared(id);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->conn_id, id);
  EXPECT_EQ(shared->entry["id"], "s");
  EXPECT_TRUE(shared->conn);

  auto live = call("ssh:listLive", {});
  ASSERT_TRUE(live);
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ((*live)[0]["sessionId"], id);

  // Closing takes the session out of both the count and the shared lookup, so nothing can borrow
  // its connection afterwards.
  ASSERT_TRUE(call("ssh:close", {id}));
  EXPECT_EQ(service->count(), 0u);
  EXPECT_FALSE(service->shared(id));
  auto closed = audits("ssh.close", id);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ((*closed[0].fields.detail)["purpose"], "shell");
  EXPECT_EQ((*closed[0].fields.detail)["reason"], "closed by user");
  // A second close is harmless and writes nothing.
  ASSERT_TRUE(call("ssh:close", {id}));
  EXPECT_EQ(audits("ssh.close", id).size(), 1u);
}

TEST_F(SshService, SizesBelowOneAreTheDefaultOthersAreTruncated) {
  start();
  struct Case {
    // Held as JSON so that a case can pass negative and fractional numbers just as a window could
    // send them.
    Json cols, rows;
    std::string want;
  };
  // Each side falls back by itself: 0 columns become 80 and -5 rows become 24. Fractions are cut,
  // not rounded, so 100.7 gives 100. The wanted text has rows first, as stty prints them.
  for (const Case& c : {Case{0, -5, "24 80"}, Case{100.7, 30.2, "30 100"}}) {
    std::string id = open_session("main", "s", c.cols, c.rows);
    ASSERT_TRUE(reached(id, "connected"));
    EXPECT_TRUE(run(id, "stty size\n", c.want)) << c.cols << "x" << c.rows << ": " << data_of(id);
  }
}

TEST_F(SshService, CloseAllPassesTheReason) {
  start();
  // Only the exact word "user" is reworded for the audit row; "users" would be changed too if the
  // service matched by prefix.
  for (std::string reason : {"user", "users"}) {
    const std::string id = live_session();
    service->close_all(reason);
    auto closed = audits("ssh.close", id);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ((*closed[0].fields.detail)["reason"], reason == "user" ? "closed by user" : reason);
  }
  EXPECT_EQ(service->count(), 0u);
}

TEST_F(SshService, OnlyJsonTrueSkipsTheVault) {
  start();
  // A stored passphrase makes the lookup open the vault (a key file path alone needs nothing opened).
  ASSERT_TRUE(core()->vault->set_secret(core()->vault->list().front().id, "phrase"));
  core()->vault->lock();
  // The string "true" is not JSON true, so the lookup still runs, meets the locked vault and fails
  // the call.
  auto looked_up = call("ssh:connect", {"s", 80, 24, Json{{"skipVault", "true"}}});
  EXPECT_FALSE(looked_up);
  auto skipped = call("ssh:connect", {"s", 80, 24, Json{{"skipVault", true}}});
  // Connecting answers with the session id before the outcome is known, so this shows only that
  // the vault was not needed, not that the login worked.
  ASSERT_TRUE(skipped && skipped->is_string());
  ASSERT_TRUE(call("ssh:close", {skipped->get<std::string>()}));
}

TEST_F(SshService, AServerWithoutAUserNameConnectsAsTheOneAsked) {
  start({}, Json{{"username", ""}});
  auto unnamed = call("ssh:connect", {"s", 80, 24});
  ASSERT_TRUE(unnamed && unnamed->is_string());
  // Without a user name the call itself still succeeds; the failure arrives later as the session's
  // error state.
  EXPECT_TRUE(reached(unnamed->get<std::string>(), "error"));
  // The name given also finds the server's key in the vault.
  auto named = call("ssh:connect", {"s", 80, 24, Json{{"username", user}}});
  ASSERT_TRUE(named && named->is_string());
  const std::string id = named->get<std::string>();
  ASSERT_TRUE(reached(id, "connected")) << Json(states(id)).dump();
  // id -un prints the account the shell runs as, so this checks the login itself and not only the
  // state that was reported.
  EXPECT_TRUE(run(id, "id -un\n", user));
  ASSERT_TRUE(call("ssh:close", {id}));
}

TEST_F(SshService, ArgumentsAndUnknownSessions) {
  // Server "s" is in the catalogue, so the ssh:connect rows that name it can't be failing for a
  // missing server.
  start_offline(Json::array({server("s", "127.0.0.1", 1)}));
  struct Case {
    const char* channel;
    std::vector<Json> args;
    std::optional<std::string_view> code;  // none: answers null
  };
  // bad_args means the arguments have the wrong shape, and failed means a well-formed call that
  // could not be carried out. Calls such as write, resize and close answer null for a session that
  // is gone, since a window may still send them after the end. Shape is checked even then: resize
  // with "nope" and 80 lacks its rows and is bad_args, while "nope", 80, 24 answers null.
  const std::vector<Case> cases = {
      {"ssh:attach", {"nope", -1}, "bad_args"},
      {"ssh:attach", {"nope", "1"}, "bad_args"},
      {"ssh:attach", {"nope", nullptr}, "failed"},
      {"ssh:attach", {}, "bad_args"},
      {"ssh:ack", {42, 0}, std::nullopt},  // units 0, no sequence: the id is not read
      {"ssh:ack", {"nope", 5}, std::nullopt},
      {"ssh:ack", {"nope"}, "bad_args"},
      {"ssh:resize", {42, 80, 0}, std::nullopt},
      {"ssh:resize", {"nope", 80}, "bad_args"},
      {"ssh:resize", {"nope", 80, 24}, std::nullopt},
      {"ssh:write", {"nope", "ls\r"}, std::nullopt},
      {"ssh:write", {"nope"}, "bad_args"},
      {"ssh:close", {"nope"}, std::nullopt},
      {"ssh:close", {}, "bad_args"},
      {"ssh:osc52", {"nope", 12}, std::nullopt},
      {"ssh:connect", {"missing", 80, 24}, "failed"},
      {"ssh:connect", {"s", "80", 24}, "bad_args"},
      {"ssh:connect", {"s", 80, 24, Json{{"vimPath", "relative"}}}, "failed"},
      {"ssh:duplicate", {"nope", "s", 80}, "bad_args"},
      {"ssh:hostKeyAnswer", {"r1", "yes"}, std::nullopt},
      {"ssh:passwordAnswer", {"r1", "x"}, std::nullopt},
      {"vault:savePromptAnswer", {"r1", Json{{"answer", "always"}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = call(c.channel, c.args);
    if (c.code) {
      ASSERT_FALSE(r) << c.channel << " " << Json(c.args).dump();
      EXPECT_EQ(r.error().code, *c.code) << c.channel << " " << Json(c.args).dump();
    } else {
      ASSERT_TRUE(r) << c.channel << " " << Json(c.args).dump() << ": " << r.error().message;
      EXPECT_TRUE(r->is_null()) << c.channel;
    }
  }
}

TEST_F(SshService, MessagesOfTheFailures) {
  start_offline();
  auto attach = call("ssh:attach", {"nope", -1});
  ASSERT_FALSE(attach);
  // The message counts arguments from 1, so the -1 after the session id is argument 2.
  EXPECT_EQ(attach.error().message, "Invalid call (ssh:attach): Argument 2 must be a number of 0 or more, or null");
  // A left-out sequence counts as null, so this call passes the argument check and fails only on
  // the unknown session.
  auto missing = call("ssh:attach", {"nope"});
  EXPECT_EQ(missing.error().message, "Session not found.");
  auto server = call("ssh:connect", {"missing", 80, 24});
  EXPECT_EQ(server.error().message, "Server not found.");
  auto live = call("ssh:listLive", {});
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, Json::array());
  // ssh:data is an event sent to windows and not a channel they can call, so the service gives no
  // answer at all.
  orv_api::Args args("ssh:data", {});
  EXPECT_FALSE(service->call("main", "ssh:data", args).has_value());
}

TEST_F(SshService, VimPathRules) {
  // The messages below are compared as English text, so the language is fixed first.
  orv_i18n::set_language("en");
  auto opt = [](Json path) { return vim_opt(Json{{"vimPath", std::move(path)}}); };
  // Missing options, a missing path and a path that is not a string all mean that no editor was
  // asked for: the result succeeds and holds nothing.
  EXPECT_FALSE(vim_opt(Json(nullptr)).value());
  EXPECT_FALSE(vim_opt(Json::object()).value());
  EXPECT_FALSE(opt(7).value());
  // Empty, relative, holding a NUL byte, and too long. The length 4 is given because a plain
  // literal would end at the NUL and leave the valid path "/a". The last one is 1 + 4096 = 4097
  // bytes.
  for (Json bad : {Json(""), Json("etc/hosts"), Json(std::string("/a\0b", 4)), Json("/" + std::string(4096, 'a'))}) {
    auto r = opt(bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().message, "Invalid path.");
  }
  // The slash and 4095 letters make 4096 bytes, the longest path accepted.
  EXPECT_TRUE(opt("/" + std::string(4095, 'a')).value());
  auto quoted = opt("/srv/it's");
  ASSERT_TRUE(quoted && *quoted);
  EXPECT_EQ((*quoted)->path, "/srv/it's");
  // The path quoted for the inner shell, then the whole inner command quoted again.
  EXPECT_EQ((*quoted)->command,
            "sh -c 'if command -v vim >/dev/null 2>&1; then exec vim -- '\\''/srv/it'\\''\\'\\'''\\''s'\\''; "
            "else exec vi -- '\\''/srv/it'\\''\\'\\'''\\''s'\\''; fi'");
}

TEST_F(SshService, DetachIntervalFollowsTheStallLimit) {
  using orv_api::ssh::ServiceState;
  using namespace std::chrono_literals;
  // The four values fit a thirtieth of the limit, held between 20 ms and 1 s: 3 s gives 100 ms,
  // 300 ms would give 10 ms and is raised to 20, and 60 s would give 2 s and is cut to 1.
  EXPECT_EQ(ServiceState::detach_interval(30s), 1s);
  EXPECT_EQ(ServiceState::detach_interval(300ms), 20ms);
  EXPECT_EQ(ServiceState::detach_interval(60s), 1s);
  EXPECT_EQ(ServiceState::detach_interval(3s), 100ms);
}

}  // namespace
}  // namespace sshtest
