// Window events across the session services, singletons and tab moves, with
// in-memory session services.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "orv_api/prompts.hpp"
#include "orv_api/tabs.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::ApiError;
using orv_api::tabs::Clock;
using orv_core::Json;
using namespace std::chrono_literals;

// One fake session. A held session has an owner; after a reload or a claim it has orphan_of
// instead; between begin and claim it has a deadline. Tests fill it by position, so the order of
// the fields matters.
struct Session {
  std::optional<std::string> owner;
  std::optional<std::string> orphan_of;
  std::optional<Clock::time_point> deadline;
  bool connected = true;
  std::string server = "srv";
};

// Keeps sessions by id and logs every call ("name:arg,arg").
class FakeSessions final : public orv_api::tabs::SessionService {
 public:
  // All fakes write to the same list, which is what lets a test check the order of calls across
  // services. The list is not owned and must outlive the fake.
  explicit FakeSessions(std::string kind, std::vector<std::string>* calls)
      : kind_(std::move(kind)), calls_(calls) {}

  std::map<std::string, Session> sessions;
  std::optional<ApiError> refuse_begin;

  void close_window(std::string_view w, std::string_view reason) override {
    log("close_window", w, reason);
    // Only owned sessions go. An empty owner never equals a window id, so orphaned and moving
    // sessions stay.
    std::erase_if(sessions, [&](auto& e) { return e.second.owner == w; });
  }
  // Turns each session the window owns into an orphan of that same window and returns the ids,
  // from which the reload test gets its session count.
  std::vector<std::string> orphan_window(std::string_view w) override {
    log("orphan_window", w);
    std::vector<std::string> ids;
    for (auto& [id, s] : sessions) {
      if (s.owner == w) {
        s.owner.reset();
        s.orphan_of = std::string(w);
        ids.push_back(id);
      }
    }
    return ids;
  }
  // Counts owned and orphaned sessions alike. It writes no log line, so a test that expects an
  // empty call list still allows this query.
  std::vector<std::string> ids_of_window(std::string_view w) override {
    std::vector<std::string> ids;
    for (auto& [id, s] : sessions) {
      if (s.owner == w || s.orphan_of == w) ids.push_back(id);
    }
    return ids;
  }
  std::size_t connected_count_of(std::string_view w) override {
    return static_cast<std::size_t>(std::count_if(sessions.begin(), sessions.end(), [&](auto& e) {
      return e.second.owner == w && e.second.connected;
    }));
  }
  void close_all(std::string_view reason) override {
    log("close_all", reason);
    sessions.clear();
  }
  // The call is logged before any refusal, so a refused begin also shows up in the list. On
  // success the session loses its owner, gets the deadline and hands back its server, which ends
  // up in the audit record.
  std::expected<std::string, ApiError> begin_move(std::string_view id, std::string_view from,
                                                  Clock::time_point deadline) override {
    log("begin_move", id, from);
    if (refuse_begin) return std::unexpected(*refuse_begin);
    auto it = sessions.find(std::string(id));
    if (it == sessions.end()) return std::unexpected(ApiError::failed("Session not found."));
    it->second.owner.reset();
    it->second.deadline = deadline;
    return it->second.server;
  }
  // The target does not become the owner at once: the session is parked as its orphan. Clearing
  // the deadline keeps a later sweep from erasing it. An unknown id throws from at().
  void claim_move(std::string_view id, std::string_view to) override {
    log("claim_move", id, to);
    auto& s = sessions.at(std::string(id));
    s.orphan_of = std::string(to);
    s.deadline.reset();
  }
  // Undoes begin_move by giving the session back to its old window and taking the deadline away.
  void abort_move(std::string_view id, std::string_view from) override {
    log("abort_move", id, from);
    auto& s = sessions.at(std::string(id));
    s.owner = std::string(from);
    s.deadline.reset();
  }
  std::size_t expire_moves(Clock::time_point now) override {
    // A session whose deadline equals now is already expired. Sessions without a deadline are left
    // alone whatever the time.
    return std::erase_if(sessions, [&](auto& e) { return e.second.deadline && *e.second.deadline <= now; });
  }

 private:
  // Builds "kind.op:arg,arg" by adding a comma after each argument and then dropping the last one,
  // as in "ssh.begin_move:s1,main". It needs at least one argument, or the colon would be dropped
  // instead.
  template <class... A>
  void log(std::string_view op, const A&... args) {
    std::string line = kind_ + "." + std::string(op) + ":";
    ((line += std::string(args) + ","), ...);
    line.pop_back();
    calls_->push_back(line);
  }
  std::string kind_;
  std::vector<std::string>* calls_;
};

// Logs like the session fake but keeps less state: moves leave the owners as they are, and an id
// need not be known to begin a move. Ids put in the refuse set fail with "no " and the id.
class FakeBrowser final : public orv_api::tabs::FileBrowserService {
 public:
  explicit FakeBrowser(std::vector<std::string>* calls) : calls_(calls) {}
  std::map<std::string, std::optional<std::string>> owners;  // connection -> owner
  std::set<std::string> refuse;

  void close_window(std::string_view w, std::string_view reason) override {
    calls_->push_back("sftp.close_window:" + std::string(w) + "," + std::string(reason));
  }
  // Clears the owner of each connection the window holds and returns how many there were, the
  // "sftp" number of the reload record.
  std::size_t orphan_window(std::string_view w) override {
    calls_->push_back("sftp.orphan_window:" + std::string(w));
    std::size_t n = 0;
    for (auto& [id, owner] : owners) {
      if (owner == w) {
        owner.reset();
        ++n;
      }
    }
    return n;
  }
  void close_all(std::string_view reason) override {
    calls_->push_back("sftp.close_all:" + std::string(reason));
  }
  std::expected<void, ApiError> begin_move(std::string_view id, std::string_view from,
                                           Clock::time_point) override {
    calls_->push_back("sftp.begin_move:" + std::string(id) + "," + std::string(from));
    if (refuse.contains(std::string(id))) return std::unexpected(ApiError::failed("no " + std::string(id)));
    return {};
  }
  void claim_move(std::string_view id, std::string_view to) override {
    calls_->push_back("sftp.claim_move:" + std::string(id) + "," + std::string(to));
  }
  void abort_move(std::string_view id, std::string_view from) override {
    calls_->push_back("sftp.abort_move:" + std::string(id) + "," + std::string(from));
  }
  std::size_t expire_moves(Clock::time_point) override { return 0; }

 private:
  std::vector<std::string>* calls_;
};

// Shells are only closed or orphaned by window: this fake offers no count, no ids and no moves.
class FakeShells final : public orv_api::tabs::LocalShellService {
 public:
  explicit FakeShells(std::vector<std::string>* calls) : calls_(calls) {}
  void close_window(std::string_view w) override { calls_->push_back("local.close_window:" + std::string(w)); }
  void orphan_window(std::string_view w) override { calls_->push_back("local.orphan_window:" + std::string(w)); }
  void close_all() override { calls_->push_back("local.close_all"); }

 private:
  std::vector<std::string>* calls_;
};

class TabsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    // The service struct is filled before the constructor of Windows receives it, with one fake
    // per service and callbacks that write to the same call list.
    sessions.ssh = ssh;
    sessions.remote = remote;
    sessions.serial = serial;
    sessions.localpty = shells;
    sessions.sftp = browser;
    sessions.ai_window_gone = [this](std::string_view w) { calls.push_back("ai.gone:" + std::string(w)); };
    sessions.cancel_compares = [this] { calls.push_back("compare.cancel_all"); };
    sessions.close_edits = [this] { calls.push_back("edit.close_all"); };
    windows = std::make_unique<orv_api::tabs::Windows>(prompts, audit, sessions);
  }

  // Declared first because the fakes below take its address when they are initialized, and
  // destroyed last so those pointers stay valid.
  std::vector<std::string> calls;
  std::shared_ptr<FakeSessions> ssh = std::make_shared<FakeSessions>("ssh", &calls);
  std::shared_ptr<FakeSessions> remote = std::make_shared<FakeSessions>("remote", &calls);
  std::shared_ptr<FakeSessions> serial = std::make_shared<FakeSessions>("serial", &calls);
  std::shared_ptr<FakeShells> shells = std::make_shared<FakeShells>(&calls);
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>(&calls);
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  orv_api::prompts::Prompts prompts{sink};
  orv_api::tabs::Sessions sessions;
  // Declared last, so it is destroyed before the prompts, the audit and the services it was built
  // from.
  std::unique_ptr<orv_api::tabs::Windows> windows;
};

TEST_F(TabsTest, ReloadWithoutSessionsEndsQuestionsAndSingletonsSilently) {
  auto q = prompts.open_in("q", "w-00000001", "ssh:passwordPrompt", j("{}"));
  windows->singletons().set("settings", "w-00000001", true);
  windows->on_page_reload("w-00000001");
  // The question belonged to the reloaded window, so its waiter gets null instead of an answer.
  EXPECT_TRUE(q->wait(std::nullopt).is_null());
  EXPECT_EQ(windows->singletons().owner("settings"), std::nullopt);
  // Nothing was orphaned, so no reload record is written, although each service is still asked, as
  // the call list shows.
  EXPECT_TRUE(audit->records().empty());
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "ai.gone:w-00000001", "ssh.orphan_window:w-00000001",
                       "remote.orphan_window:w-00000001", "serial.orphan_window:w-00000001",
                       "local.orphan_window:w-00000001", "sftp.orphan_window:w-00000001"}));
}

TEST_F(TabsTest, ReloadOrphansSessionsAndAudits) {
  ssh->sessions["s1"].owner = "main";
  ssh->sessions["s2"].owner = "main";
  // A session of another window, which must keep its owner through the reload of "main".
  ssh->sessions["s3"].owner = "w-00000002";
  browser->owners["f1"] = "main";
  windows->on_page_reload("main");
  const auto records = audit->named("ui.reload");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orv_core::audit::Level::Info);
  // The two sessions are s1 and s2, and the one browser connection is f1; s3 is not counted.
  EXPECT_EQ(*records[0].fields.detail, j(R"({"window":"main","sessions":2,"sftp":1})"));
  EXPECT_FALSE(records[0].fields.server);
  EXPECT_EQ(ssh->sessions["s1"].orphan_of, "main");
  EXPECT_EQ(ssh->sessions.size(), 3u);
  EXPECT_EQ(ssh->sessions["s3"].owner, "w-00000002");
}

TEST_F(TabsTest, WindowGoneClosesInOrderAndOnlyExitStopsComparesAndEdits) {
  windows->on_window_gone("w-00000001", "window-closed");
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "ssh.close_window:w-00000001,window-closed",
                       "remote.close_window:w-00000001,window-closed",
                       "serial.close_window:w-00000001,window-closed",
                       "local.close_window:w-00000001",
                       "sftp.close_window:w-00000001,window-closed"}));
  calls.clear();
  windows->on_window_gone("main", "app-exit");
  // The five closing calls come first, as above, followed by the two that only this reason adds.
  // Compares and edits are thus stopped after the window's sessions are closed.
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[5], "compare.cancel_all");
  EXPECT_EQ(calls[6], "edit.close_all");
}

TEST_F(TabsTest, RendererCrashCountsAndTouchesNothing) {
  ssh->sessions["s1"].owner = "main";
  remote->sessions["r1"].orphan_of = "main";
  // One owned and one orphaned session make two, so both states count as belonging to the crashed
  // window.
  EXPECT_EQ(windows->on_renderer_crash("main", "crashed"), 2u);
  const auto records = audit->named("ui.crash");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, orv_core::audit::Level::Warn);
  EXPECT_EQ(*records[0].fields.detail, j(R"({"window":"main","reason":"crashed","sessions":2})"));
  // A crash is only counted and audited. No session is closed or orphaned at this point.
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(windows->on_renderer_crash("w-00000009", "oom"), 0u);
  // A crash of a window without sessions returns 0 but is still recorded.
  EXPECT_EQ(audit->named("ui.crash").size(), 2u);
}

TEST_F(TabsTest, ConnectedCountIgnoresShellsAndBrowsers) {
  ssh->sessions["s1"].owner = "main";
  // Same window, but with connected set to false.
  ssh->sessions["s2"] = Session{"main", std::nullopt, std::nullopt, false};
  serial->sessions["c1"].owner = "main";
  remote->sessions["r1"].owner = "main";
  browser->owners["f1"] = "main";
  // The three are s1, c1 and r1. The disconnected s2 and the browser connection f1 are left out.
  EXPECT_EQ(windows->connected_session_count_of("main"), 3u);
}

TEST_F(TabsTest, CloseAllRunsTheExitOrder) {
  // This question has no window, so only closing everything, not the end of one window, can be
  // what ends it here.
  auto q = prompts.open_in("q", std::nullopt, "ssh:passwordPrompt", j("{}"));
  windows->close_all("app-exit");
  EXPECT_TRUE(q->wait(std::nullopt).is_null());
  // Compares stop before the sessions close, and edits close after the file browser has. The order
  // is compared exactly, so moving a step fails the test.
  EXPECT_EQ(calls, (std::vector<std::string>{"compare.cancel_all", "ssh.close_all:app-exit",
                                             "remote.close_all:app-exit", "serial.close_all:app-exit",
                                             "local.close_all", "sftp.close_all:app-exit",
                                             "edit.close_all"}));
}

TEST_F(TabsTest, SingletonsFollowTheirOwner) {
  auto& s = windows->singletons();
  s.set("logs", "main", true);
  s.set("logs", "w-00000001", false);  // not its owner: stays
  EXPECT_EQ(s.owner("logs"), "main");
  // Setting true takes the singleton over from its present owner, unlike false, which counts only
  // when it comes from the owner.
  s.set("logs", "w-00000001", true);
  EXPECT_EQ(s.owner("logs"), "w-00000001");
  s.set("theme", "w-00000001", true);
  s.set("settings", "main", true);
  // Releases both singletons of that window at once and leaves the one held by "main".
  s.clear("w-00000001");
  EXPECT_EQ(s.owner("logs"), std::nullopt);
  EXPECT_EQ(s.owner("theme"), std::nullopt);
  EXPECT_EQ(s.owner("settings"), "main");
}

TEST(TabDescriptors, WhatTheCoreReads) {
  const Json d = j(R"({"kind":"terminal","sessionId":"s","sftpId":"A",
                       "extra":{"sftpIds":["A","",7,"B","B"],"transport":"serial"}})");
  EXPECT_EQ(orv_api::tabs::session_id_of(d), "s");
  // The single sftpId comes first, then the list. The second "A", the empty string, the number 7
  // and the second "B" are all skipped, which leaves A and B.
  EXPECT_EQ(orv_api::tabs::sftp_ids_of(d), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(orv_api::tabs::is_serial_desc(d));
  EXPECT_FALSE(orv_api::tabs::is_remote_desc(d));
  // An empty session id and an sftpId of the wrong type count as absent rather than as errors.
  const Json none = j(R"({"kind":"remote","sessionId":"","sftpId":3})");
  EXPECT_EQ(orv_api::tabs::session_id_of(none), std::nullopt);
  EXPECT_TRUE(orv_api::tabs::sftp_ids_of(none).empty());
  EXPECT_TRUE(orv_api::tabs::is_remote_desc(none));
  EXPECT_TRUE(orv_api::tabs::sftp_ids_of(j("null")).empty());
}

TEST_F(TabsTest, ShellTabsCannotMove) {
  // A refused tab must fail before any service is asked to begin a move. The second descriptor has
  // a session id, yet the call list stays empty and no move record is kept.
  auto cli = windows->begin("main", "w-00000001", j(R"({"kind":"terminal","extra":{"transport":"localpty"}})"),
                            nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(cli.error().message, "An AI agent CLI tab can't be moved to another window.");
  auto shell = windows->begin("main", "w-00000001",
                              j(R"({"kind":"terminal","sessionId":"s1","extra":{"transport":"localshell"}})"),
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(shell.error().message, "A local shell tab can't be moved to another window.");
  EXPECT_EQ(shell.error().code, "failed");
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(windows->moves()->size(), 0u);
}

TEST_F(TabsTest, ATerminalTabMovesOnceToItsTarget) {
  // The session's server differs from the serverId in the descriptor, so the audit record below
  // shows which one wins: "srv-9", as answered by the service.
  ssh->sessions["s1"] = Session{"main", std::nullopt, std::nullopt, true, "srv-9"};
  const Json desc = j(R"({"kind":"terminal","serverId":"other","sessionId":"s1","sftpId":"A",
                          "extra":{"sftpIds":["A","","B"]}})");
  auto token = windows->begin("main", "w-00000001", desc, "snap", 41, 10, 20);
  ASSERT_TRUE(token) << token.error().message;
  // The token is the only handle to the move: 32 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(*token, std::regex("[0-9a-f]{32}"))) << *token;
  EXPECT_EQ(calls, (std::vector<std::string>{"ssh.begin_move:s1,main", "sftp.begin_move:A,main",
                                             "sftp.begin_move:B,main"}));
  // Between begin and claim the session belongs to no window.
  EXPECT_FALSE(ssh->sessions["s1"].owner);
  const auto records = audit->named("tab.move");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(*records[0].fields.detail,
            j(R"({"sessionId":"s1","serverId":"srv-9","kind":"terminal","from":"main","to":"w-00000001"})"));

  calls.clear();
  // A claim by another window answers null and must not use the record up, since the right window
  // claims it next with the same token.
  EXPECT_TRUE(windows->claim("w-00000002", *token).is_null());  // not the target
  EXPECT_TRUE(calls.empty());
  const Json claimed = windows->claim("w-00000001", *token);
  // The descriptor comes back exactly as given, with the repeated and empty ids still in its list.
  // Only the calls to the services use the cleaned ids.
  EXPECT_EQ(claimed, (Json{{"desc", desc}, {"snapshot", "snap"}, {"lastSeq", 41}, {"clientX", 10},
                           {"clientY", 20}}));
  EXPECT_EQ(calls, (std::vector<std::string>{"ssh.claim_move:s1,w-00000001",
                                             "sftp.claim_move:A,w-00000001",
                                             "sftp.claim_move:B,w-00000001"}));
  EXPECT_EQ(ssh->sessions["s1"].orphan_of, "w-00000001");
  // The first successful claim removes the record, so the same token now answers null even for the
  // right window.
  EXPECT_TRUE(windows->claim("w-00000001", *token).is_null());  // once only
}

TEST_F(TabsTest, ATabWithoutSessionsMovesWithOnlyTheRecord) {
  // The descriptor names no session and no connection, so there is nothing to begin. The audit
  // record then has a null session and an empty server.
  auto token = windows->begin("main", "w-00000001", j(R"({"kind":"settings"})"), nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_TRUE(token);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(*audit->named("tab.move")[0].fields.detail,
            j(R"({"sessionId":null,"serverId":"","kind":"settings","from":"main","to":"w-00000001"})"));
  // The record is still kept, since the target window needs it to claim the tab.
  EXPECT_EQ(windows->moves()->size(), 1u);
}

TEST_F(TabsTest, AFailedBeginUndoesWhatItBegan) {
  serial->sessions["c1"].owner = "main";
  // The ids are tried in the order A, B, C, so this refusal comes after the session and A have
  // begun and before C is asked.
  browser->refuse.insert("B");
  const Json desc = j(R"({"kind":"terminal","sessionId":"c1","sftpId":"A",
                          "extra":{"transport":"serial","sftpIds":["B","C"]}})");
  auto token = windows->begin("main", "w-00000001", desc, nullptr, nullptr, nullptr, nullptr);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "no B");
  // The undo runs backwards, first A and then the session. B is not aborted because it never
  // began, and C does not appear at all.
  EXPECT_EQ(calls, (std::vector<std::string>{"serial.begin_move:c1,main", "sftp.begin_move:A,main",
                                             "sftp.begin_move:B,main", "sftp.abort_move:A,main",
                                             "serial.abort_move:c1,main"}));
  EXPECT_EQ(serial->sessions["c1"].owner, "main");
  EXPECT_EQ(windows->moves()->size(), 0u);
  EXPECT_TRUE(audit->named("tab.move").empty());

  // The owning service's refusal is returned unchanged; nothing else begins.
  calls.clear();
  remote->refuse_begin = ApiError::failed("A tab that is still connecting can't be moved.");
  auto refused = windows->begin("main", "w-00000001",
                                j(R"({"kind":"remote","sessionId":"r1","sftpId":"A"})"), nullptr,
                                nullptr, nullptr, nullptr);
  EXPECT_EQ(refused.error().message, "A tab that is still connecting can't be moved.");
  // The session is begun before the file browser, so its refusal leaves connection A untouched and
  // there is nothing to undo.
  EXPECT_EQ(calls, (std::vector<std::string>{"remote.begin_move:r1,main"}));
}

TEST_F(TabsTest, AbortReturnsTheSessionsOnce) {
  ssh->sessions["s1"].owner = "main";
  auto token = windows->begin("main", "w-00000001",
                              j(R"({"kind":"terminal","sessionId":"s1","sftpId":"A"})"), nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_TRUE(token);
  calls.clear();
  windows->abort(*token);
  // The first abort removed the record, so this one finds nothing and makes no calls.
  windows->abort(*token);
  EXPECT_EQ(calls, (std::vector<std::string>{"ssh.abort_move:s1,main", "sftp.abort_move:A,main"}));
  EXPECT_EQ(ssh->sessions["s1"].owner, "main");
  // An aborted token is spent: the target can no longer claim the tab after its session went back
  // to "main".
  EXPECT_TRUE(windows->claim("w-00000001", *token).is_null());
}

TEST_F(TabsTest, MissingServicesHoldNoSession) {
  // With no services set, a descriptor that names a session or connection is answered as if the id
  // were unknown, and no record is left behind.
  orv_api::tabs::Windows bare(prompts, audit, orv_api::tabs::Sessions{});
  auto term = bare.begin("main", "w-00000001", j(R"({"kind":"terminal","sessionId":"s1"})"),
                         nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(term.error().message, "Session not found.");
  auto files = bare.begin("main", "w-00000001", j(R"({"kind":"sftp","sftpId":"f"})"), nullptr,
                          nullptr, nullptr, nullptr);
  EXPECT_EQ(files.error().message, "SFTP connection not found.");
  EXPECT_EQ(bare.moves()->size(), 0u);
}

TEST_F(TabsTest, SweepExpiresRecordsAndSessionsAtTheSameInstant) {
  ssh->sessions["s1"].owner = "main";
  auto token = windows->begin("main", "w-00000001", j(R"({"kind":"terminal","sessionId":"s1"})"),
                              nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(token);
  // The move began just before now, so at 29s it is still under the 30s limit and at 31s it is
  // past it. The second of slack on either side absorbs the time the test itself takes.
  windows->sweep(Clock::now() + 29s);
  EXPECT_EQ(windows->moves()->size(), 1u);
  EXPECT_EQ(ssh->sessions.size(), 1u);
  windows->sweep(Clock::now() + 31s);
  EXPECT_EQ(windows->moves()->size(), 0u);
  // The fake erases sessions by the deadline it was given at begin, so this also checks that the
  // deadline and the record's own age run out together.
  EXPECT_TRUE(ssh->sessions.empty());
  EXPECT_TRUE(windows->claim("w-00000001", *token).is_null());
}

TEST(MovesTest, ExpiryIsThirtySecondsAndIgnoresFutureRecords) {
  orv_api::tabs::Moves moves;
  // A fixed time in place of the real clock makes the limit exact.
  const Clock::time_point t0{std::chrono::hours(1)};
  moves.insert("old", orv_api::tabs::MoveRec{.created = t0});
  moves.insert("future", orv_api::tabs::MoveRec{.created = t0 + 60s});
  // At 29s the first record is too young and the second still lies 31s ahead.
  EXPECT_EQ(moves.expire_records(t0 + 29s), 0u);
  // At exactly 30s the first record goes, so the limit is inclusive. The record from the future
  // has a negative age and stays.
  EXPECT_EQ(moves.expire_records(t0 + 30s), 1u);
  EXPECT_EQ(moves.size(), 1u);
}

}  // namespace
