// A terminal session's life against a real sshd: going live, its events and
// facts, the ends the server causes, failures while connecting, and what the
// end releases and reports.
#include <gtest/gtest.h>

#include <mutex>

#include "ssh/service_fixture.hpp"

namespace sshtest {
namespace {

using orv_api::ssh::TabClosed;
using orv_api::ssh::TabConnected;
using orv_api::ssh::TabEvent;

// Records what a session's recording receives.
class FakeTap final : public orv_api::ssh::SessionTap {
 public:
  // Each call becomes one line that starts with its kind, so a test can look for "in:" or
  // "size:90x20" in a single text.
  void output(std::string_view text) override { add("out:" + std::string(text)); }
  void input(std::string_view text) override { add("in:" + std::string(text)); }
  void resize(std::uint32_t cols, std::uint32_t rows) override {
    add("size:" + std::to_string(cols) + "x" + std::to_string(rows));
  }
  void close(std::string_view reason) override { add("close:" + std::string(reason)); }
  // Returns a copy made under the lock, so the caller can search it while the session may still be
  // adding lines.
  std::string all() const {
    std::lock_guard lock(mu_);
    return log_;
  }

 private:
  void add(const std::string& line) {
    std::lock_guard lock(mu_);
    log_ += line + "\n";
  }
  // Mutable because all() is const and still has to lock it.
  mutable std::mutex mu_;
  std::string log_;
};

class SshSession : public SshServiceFx {
 protected:
  // Call this after start and before opening the sessions whose events are to be counted. The
  // service keeps only the first hook it is given, so a second call in the same test would change
  // nothing.
  void hook_tabs() {
    service->set_tab_hook([this](const TabEvent& e) {
      std::lock_guard lock(tab_mu);
      tab_events.push_back(e);
    });
  }
  // Hands out a copy, so a test can walk the events without holding the lock the hook needs.
  std::vector<TabEvent> tabs() {
    std::lock_guard lock(tab_mu);
    return tab_events;
  }

  // Guards tab_events, which the hook may fill from another thread while the test reads it.
  std::mutex tab_mu;
  std::vector<TabEvent> tab_events;
};
// The same fixture for its cases of a server or network that fails.
using SshSessionFault = SshSession;

TEST_F(SshSession, GoingLiveSendsStateFactsStateInOrder) {
  test_support::SshdOptions options;
  // sshd takes only the variables that AcceptEnv names, so of the two sent below LC_ORV is set and
  // NOT_ACCEPTED must come back in envRejected.
  options.extra = {"AcceptEnv LC_ORV"};
  Json terminal{{"env", Json::array({Json{{"name", "LC_ORV"}, {"value", "passed"}},
                                     Json{{"name", "NOT_ACCEPTED"}, {"value", "x"}}})}};
  start(options, Json{{"terminal", terminal}});
  hook_tabs();
  const std::string id = live_session();

  auto all = events_of(id);
  ASSERT_FALSE(all.empty());
  // Checked on the unfiltered list: nothing, not even output, may come before the first state.
  EXPECT_EQ(all[0].name, "ssh:state");
  std::vector<apitest::Event> events;
  // Shell output can arrive between these events, so it is dropped before their order is compared.
  for (auto& e : all) {
    if (e.name == "ssh:state" || e.name == "ssh:facts") events.push_back(e);
  }
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].name, "ssh:state");
  EXPECT_EQ(events[0].window, "main");
  // A state without a message or a reason has just two arguments, with no trailing nulls.
  EXPECT_EQ(events[0].args, (std::vector<Json>{id, "connecting"}));
  EXPECT_EQ(events[1].name, "ssh:facts");
  EXPECT_EQ(events[2].name, "ssh:state");
  EXPECT_EQ(events[2].args, (std::vector<Json>{id, "connected"}));
  const Json& facts = events[1].args[1];
  EXPECT_EQ(facts["envRejected"], Json::array({"NOT_ACCEPTED"}));
  EXPECT_EQ(facts["recording"], false);
  EXPECT_TRUE(facts["audit"].is_boolean());

  EXPECT_TRUE(run(id, "echo env=$LC_ORV\n", "env=passed"));
  EXPECT_FALSE(sink->named("servers:changed").empty());
  auto hooked = tabs();
  // Going live gives the hook a single event; connecting on its own is not reported to it.
  ASSERT_EQ(hooked.size(), 1u);
  const auto* connected = std::get_if<TabConnected>(&hooked[0]);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->session_id, id);
  EXPECT_EQ(connected->server_id, "s");
  EXPECT_EQ(connected->window, "main");
}

TEST_F(SshSession, OutputIsNumberedAndKeptWhileNobodyWatches) {
  start();
  const std::string id = live_session();
  ASSERT_TRUE(run(id, "echo first-$((1+1))\n", "first-2"));
  // Numbering starts at 1 and has no gaps. After the loop, expected holds the first number the
  // window has not seen, and the replay below starts from it.
  std::uint64_t expected = 1;
  for (auto& e : events_of(id, "ssh:data")) EXPECT_EQ(e.args[2], expected++);

  auto session = service->state()->session(id);
  // Taking the owner away directly leaves the shell running with no window to send its output to.
  session->out.lock()->owner.reset();
  // Counted after the owner is gone, so output sent just before that can't be mistaken for a leak.
  const auto sent = events_of(id, "ssh:data").size();
  type(id, "echo unseen-$((3+4))\n");
  ASSERT_TRUE(test_support::eventually([&] {
    return session->out.lock()->log.last_text().find("unseen-7") != std::string::npos ||
           data_of(id).find("unseen-7") != std::string::npos;
  }));
  // Without an owner only the log has it, in the same numbering.
  EXPECT_EQ(events_of(id, "ssh:data").size(), sent);
  // Asks for everything from the first unseen number on; the rows must continue the count without
  // a repeat or a hole.
  auto replay = call("ssh:attach", {id, expected});
  ASSERT_TRUE(replay);
  std::string text;
  for (auto& row : (*replay)["replay"]) {
    EXPECT_EQ(row["seq"], expected++);
    text += row["text"].get<std::string>();
  }
  EXPECT_NE(text.find("unseen-7"), std::string::npos);
  // False because the log still held the row that was asked for, so nothing in between was lost.
  EXPECT_EQ((*replay)["gap"], false);
}

TEST_F(SshSession, ShellExitClosesTheSession) {
  start();
  hook_tabs();
  const std::string id = live_session();
  ASSERT_TRUE(run(id, "echo up-$((4*4))\n", "up-16"));
  type(id, "exit\n");
  ASSERT_TRUE(gone(id));
  ASSERT_TRUE(reached(id, "closed"));
  // The null keeps the message's place, so that "exit" stays in the position of the reason.
  EXPECT_EQ(states(id).back(), Json::array({"closed", nullptr, "exit"}));
  auto closed = audited("ssh.close", id);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ((*closed[0].fields.detail)["reason"], "closed by server");
  EXPECT_TRUE((*closed[0].fields.detail)["durationMs"].is_number_integer());
  EXPECT_EQ(closed[0].fields.server->value("id", ""), "s");
  auto hooked = tabs();
  // One event for going live and one for the end.
  ASSERT_EQ(hooked.size(), 2u);
  const auto* ended = std::get_if<TabClosed>(&hooked[1]);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->session_id, id);
  // No other tab of this server is open, so there is none to take over.
  EXPECT_FALSE(ended->replacement);
}

TEST_F(SshSessionFault, KeepaliveLossIsAnError) {
  // The shortest settings keep the wait small: with one second between probes and a count of one,
  // the loss is declared after about 1 × (1 + 1) = 2 s.
  start({}, Json{{"terminal", Json{{"keepaliveSec", 1}, {"keepaliveCountMax", 1}}}});
  const std::string id = live_session();
  // The server is frozen and not stopped, so the end has to come from unanswered keep-alives,
  // which is the reason checked below.
  sshd->freeze(true);
  ASSERT_TRUE(gone(id));
  sshd->freeze(false);
  auto last = states(id).back();
  ASSERT_EQ(last.size(), 3u) << last.dump();
  EXPECT_EQ(last[0], "error");
  EXPECT_TRUE(last[1].is_string());
  EXPECT_EQ(last[2], "keepalive");
  auto closed = audited("ssh.close", id);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_NE((*closed[0].fields.detail)["reason"], "closed by server");
}

TEST_F(SshSessionFault, ServerGoingAwayClosesItsSessions) {
  start();
  const std::string id = live_session();
  sshd->stop();
  ASSERT_TRUE(gone(id));
  auto last = states(id).back();
  // Both ends are accepted, because it depends on timing whether the server's goodbye arrives
  // before the connection drops.
  EXPECT_TRUE(last[0] == "closed" || last[0] == "error") << last.dump();
  EXPECT_EQ(last.size(), 3u) << last.dump();
  // Without the server's goodbye the session was lost, not "couldn't connect".
  if (last[0] == "error") {
    EXPECT_EQ(last, Json::array({"error", orv_i18n::Msg("be.ssh.session.lostClosed").render_in("en"), "server"}));
  }
  EXPECT_EQ(audited("ssh.close", id).size(), 1u);
}

TEST_F(SshSession, TheReplacementIsAnotherLiveTabOfTheServer) {
  start();
  hook_tabs();
  const std::string a = live_session();
  const std::string b = live_session();
  ASSERT_TRUE(call("ssh:close", {a}));
  ASSERT_TRUE(call("ssh:close", {b}));
  std::vector<TabClosed> closed;
  for (auto& e : tabs()) {
    // The hook also saw both tabs connect; only the two ends matter here.
    if (auto* c = std::get_if<TabClosed>(&e)) closed.push_back(*c);
  }
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0].session_id, a);
  // When the first tab closed, the second was still live and so is named; when the second closed,
  // none was left.
  EXPECT_EQ(closed[0].replacement, b);
  EXPECT_EQ(closed[1].session_id, b);
  EXPECT_FALSE(closed[1].replacement);
}

TEST_F(SshSession, AFailedConnectionReportsAndLeaves) {
  // Port 1 on the loopback address is expected to have no listener, so the attempt fails quickly
  // and without a real server.
  start_offline(Json::array({server("down", "127.0.0.1", 1, Json{{"username", "nobody"}})}));
  const std::string id = open_session("main", "down");
  ASSERT_TRUE(gone(id));
  ASSERT_TRUE(reached(id, "error"));
  auto last = states(id).back();
  ASSERT_EQ(last.size(), 3u) << last.dump();
  EXPECT_EQ(last[2], "connect");
  // The connection never opened, so there is no end to audit.
  EXPECT_TRUE(audits("ssh.close", id).empty());
}

TEST_F(SshSession, ARefusedTerminalIsAnErrorOfTheShell) {
  test_support::SshdOptions options;
  // Login still works with this setting; only the request for a terminal is refused, so the
  // failure comes after the connection has opened.
  options.extra = {"PermitTTY no"};
  start(options);
  // live_session would not do here, since this session never becomes connected.
  const std::string id = open_session();
  ASSERT_TRUE(gone(id));
  ASSERT_TRUE(reached(id, "error"));
  EXPECT_EQ(states(id).back(), Json::array({"error", "The server refused the terminal (PTY) request.", "other"}));
  // Its connection had opened, so its end is audited.
  EXPECT_EQ(audited("ssh.close", id).size(), 1u);
}

TEST_F(SshSession, ClosingWhileConnectingEndsTheAttemptQuietly) {
  // The same server by another name, whose host key is not trusted yet.
  start({}, Json::object(), {}, [this] {
    return Json::array({server("u", "localhost", sshd->port(), Json{{"username", "nobody"}})});
  });
  hook_tabs();
  const std::string id = open_session("main", "u");
  // Once the prompt is out, the attempt is waiting for an answer, which is the moment the close
  // has to interrupt.
  ASSERT_TRUE(test_support::eventually([&] { return !sink->named("ssh:hostKeyPrompt").empty(); },
                                       std::chrono::seconds(30)));
  ASSERT_TRUE(call("ssh:close", {id}));
  EXPECT_EQ(service->count(), 0u);
  // The attempt's wait for the answer ends with the stop: its thread goes.
  EXPECT_TRUE(test_support::eventually([&] { return service->state()->tasks.running() == 0; },
                                       std::chrono::seconds(30)));
  // The window that closed the tab gets no further state, neither closed nor error.
  EXPECT_EQ(states(id), std::vector<Json>{Json::array({"connecting"})});
  EXPECT_TRUE(audits("ssh.close", id).empty());
  // The tab never went live, so the hook hears nothing of its end either.
  EXPECT_TRUE(tabs().empty());
}

TEST_F(SshSession, StateEventsOfAGoneSessionReachEveryWindow) {
  start_offline();
  auto& state = *service->state();
  state.emit_state_reason("gone", "closed");
  state.emit_state_reason("gone", "closed", std::nullopt, "server");
  state.emit_state_reason("gone", "error", "broken", std::nullopt);
  auto sent = sink->named("ssh:state");
  ASSERT_EQ(sent.size(), 3u);
  // A session that is not registered has no owner to address, so the event names no window.
  for (auto& e : sent) EXPECT_FALSE(e.window);
  EXPECT_EQ(Json(sent[0].args), Json::array({"gone", "closed"}));
  // Empty values at the end are left off, but a reason without a message needs a null before it to
  // stay the fourth argument.
  EXPECT_EQ(Json(sent[1].args), Json::array({"gone", "closed", nullptr, "server"}));
  EXPECT_EQ(Json(sent[2].args), Json::array({"gone", "error", "broken"}));
}

TEST_F(SshSession, RecordingAndPowerHooksFollowTheSession) {
  auto tap = std::make_shared<FakeTap>();
  // The hooks share ownership of these objects, so a call that comes during teardown, after the
  // test's own variables are gone, still finds them alive.
  auto counts = std::make_shared<std::vector<std::size_t>>();
  auto counts_mu = std::make_shared<std::mutex>();
  orv_api::ssh::ServiceOptions options;
  options.hooks.start_recording = [tap](const orv_api::ssh::TapRequest& r) -> std::shared_ptr<orv_api::ssh::SessionTap> {
    EXPECT_EQ(r.cols, 80u);
    return tap;
  };
  options.hooks.set_sessions = [counts, counts_mu](std::size_t n) {
    std::lock_guard lock(*counts_mu);
    counts->push_back(n);
  };
  start({}, Json::object(), std::move(options));
  const std::string id = live_session();
  auto facts = events_of(id, "ssh:facts");
  ASSERT_EQ(facts.size(), 1u);
  EXPECT_EQ(facts[0].args[1]["recording"], true);
  EXPECT_EQ((*call("ssh:attach", {id}))["recording"], true);

  ASSERT_TRUE(run(id, "echo rec-$((5*5))\n", "rec-25"));
  ASSERT_TRUE(call("ssh:resize", {id, 90, 20}));
  ASSERT_TRUE(call("ssh:close", {id}));
  // Read after ssh:close has returned, so the closing line must already be there by then.
  const std::string log = tap->all();
  // Input is recorded as typed, with the expression unexpanded, while the 25 in the next check can
  // only come from the shell's output.
  EXPECT_NE(log.find("in:echo rec-$((5*5))"), std::string::npos);
  EXPECT_NE(log.find("rec-25"), std::string::npos);
  EXPECT_NE(log.find("size:90x20"), std::string::npos);
  EXPECT_NE(log.find("close:closed by user"), std::string::npos);
  std::lock_guard lock(*counts_mu);
  ASSERT_GE(counts->size(), 2u);
  // Only the first and last reports are fixed, at one session and then none; repeated reports in
  // between are allowed.
  EXPECT_EQ(counts->front(), 1u);
  EXPECT_EQ(counts->back(), 0u);
}

}  // namespace
}  // namespace sshtest
