// Local shells in their pseudo-terminals, driven through the service's
// channels with real shells (dash and bash): output, input, resize, exit,
// close, flow control with a clock of the test's own, windows and refusals.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <regex>
#include <thread>

#include "orv_api/api.hpp"
#include "orv_api/localpty.hpp"
#include "orv_i18n/message.hpp"
#include "recording/tap.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace {

using apitest::j;
using orv_api::Api;
using orv_api::localpty::LocalPtyService;
using orv_api::localshell::ShellEntry;
using orv_core::Json;
using namespace std::chrono_literals;

// The first entry in the detected list is the default shell, so with dash ahead of bash a request
// that names no shell gets dash.
const ShellEntry kDash{"path:/bin/dash", "dash", "/bin/dash", {}};
// Without its startup files bash neither prints nor sets anything that depends on the machine's
// account, so the output the tests look for stays the same.
const ShellEntry kBash{"path:/bin/bash", "bash", "/bin/bash", {"--norc", "--noprofile"}};

// p1 is a local profile whose start folder is relative and so cannot be used, which drives the
// fallback to the home folder. s1 has no local protocol and serves as an id that exists but must
// be refused as a local shell.
constexpr std::string_view kCatalogue = R"({"version":1,"groups":[],"servers":[
  {"id":"p1","name":"Profile","host":"","port":0,"protocol":"local","groupId":null,"order":0,
   "local":{"shell":"path:/bin/bash","cwd":"relative/dir","env":[{"name":"FROM_PROFILE","value":"yes"}]}},
  {"id":"s1","name":"web","host":"web.test","port":22,"groupId":null,"order":1}]})";

using orv_api_test::Tap;

// Stands in for the recorder: it notes what each start was given and hands the same tap to every
// session, so a test with two sessions finds both in one list.
class Recording final : public orv_api::localpty::Recording {
 public:
  std::shared_ptr<orv_api::localpty::SessionTap> start(std::string_view, const Json& entry, std::uint16_t cols,
                                                       std::uint16_t rows) override {
    // The lock covers only the writes here; tests read entries and size without it, once the
    // shellStart call that filled them has returned.
    std::lock_guard lock(mu);
    entries.push_back(entry);
    size = {cols, rows};
    return tap;
  }
  std::mutex mu;
  std::vector<Json> entries;
  std::pair<std::uint16_t, std::uint16_t> size;
  std::shared_ptr<Tap> tap = std::make_shared<Tap>();
};

// An admin policy that a test can change while the service holds it. With off set every shell is
// refused; otherwise only, when set, names the single shell allowed.
class Policy final : public orv_api::localpty::ShellPolicy {
 public:
  bool off = false;
  std::optional<std::string> only;
  // nullopt means allowed. With only set to the bash id, dash is refused under "allowedShells";
  // with off set, even bash is refused, under "enabled", because off is checked first.
  std::optional<orv_api::localpty::PolicyRefusal> refusal(std::string_view id) const override {
    if (off) return orv_api::localpty::PolicyRefusal{"enabled", "Admin policy does not allow local shells."};
    if (only && id != *only) return orv_api::localpty::PolicyRefusal{"allowedShells", "Admin policy does not allow this shell."};
    return std::nullopt;
  }
};

// Tests talk to svc, a service built on the Api's core with a clock and a shell list of the test's
// own. It is separate from the service the Api holds itself, which only the last test reaches.
// Events of svc land in sink and its audit records in audit, and the helpers below search those
// two.
class LocalShellService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Refusals are compared by their full English text, so the language is set before anything can
    // produce a message.
    orv_i18n::set_language("en");
    apitest::write_file(dir / "servers.json", kCatalogue);
    auto opened = Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    orv_api::localpty::Options options;
    // Shared with the session threads, which may outlive the test body.
    options.now = [skew = skew] { return orv_api::localpty::Clock::now() + skew->load(); };
    // The list replaces a search of the machine, so the outcome does not depend on which other
    // shells are installed. It is held by shared pointer, like the clock's skew, and stays valid
    // as long as the service has the function.
    options.detect = [list = shells_] { return *list; };
    svc = std::make_shared<LocalPtyService>(api->core(), options);
  }
  void TearDown() override {
    // The shells end while the core they were built on is still running; only then is the Api shut
    // down. Both pointers are checked because a failed SetUp leaves them empty.
    if (svc) svc->close_all();
    if (api) api->shutdown();
  }

  // The reply has two layers: the outer one is empty when the service does not know the channel,
  // the inner one holds a value or an error. An inner error fails the test and yields null, so
  // tests that expect an error use call_error instead.
  Json call(std::string_view channel, std::vector<Json> args, std::string_view window = "w1") {
    const orv_api::Args a(channel, args);
    auto r = svc->call(window, channel, a);
    if (!r) ADD_FAILURE() << "not claimed: " << channel;
    if (!*r) {
      ADD_FAILURE() << channel << ": " << r->error().message;
      return nullptr;
    }
    return **r;
  }
  orv_api::ApiError call_error(std::string_view channel, std::vector<Json> args) {
    const orv_api::Args a(channel, args);
    auto r = svc->call("w1", channel, a);
    EXPECT_TRUE(r && !*r) << channel;
    // Without the expected error a blank ApiError comes back, so the caller's own comparisons fail
    // as well instead of reading an error that is not there.
    return r && !*r ? r->error() : orv_api::ApiError{};
  }
  std::string start(Json request = Json::object(), std::string_view window = "w1") {
    Json r = call("localpty:shellStart", {std::move(request)}, window);
    // A refused start is no channel error but a normal reply with ok false, so call lets it
    // through and it has to be caught here. The empty id returned then matches no session.
    if (!r.value("ok", false)) {
      ADD_FAILURE() << r.dump();
      return {};
    }
    return r["ptyId"].get<std::string>();
  }
  // The text of the data events of one session to one window, in order.
  std::string output(const std::string& id, std::string_view window = "w1") const {
    std::string out;
    // A data event carries the session id, the text and the batch number, in that order.
    for (const auto& e : sink->named("localpty:data")) {
      if (e.window == window && e.args[0] == id) out += e.args[1].get<std::string>();
    }
    return out;
  }
  bool wait_output(const std::string& id, std::string_view part, std::chrono::seconds limit = 20s) {
    // The whole text so far is searched each time, so a marker split over two batches is still
    // found. The terminal also echoes what is typed, which is why tests write markers as RE""ADY
    // or DO''NE: the echo keeps the quotes and only the shell's real output matches.
    return test_support::eventually([&] { return output(id).find(part) != std::string::npos; }, limit);
  }
  // Whether the session's output log holds the text.
  bool logged(const std::string& id, std::string_view part) const {
    auto s = svc->session(id);
    if (!s) return false;
    // The session's own threads append to the log, so it is read under out_mu. Unlike output, this
    // sees text that was sent to no window.
    std::lock_guard lock(s->out_mu);
    std::string all;
    for (const auto& b : s->out.log.batches()) all += b.text;
    return all.find(part) != std::string::npos;
  }
  std::optional<Json> state_of(const std::string& id) const {
    // Gives the first state event of the session, or nothing while none has come, so has_value
    // serves as the test for "the shell has ended".
    for (const auto& e : sink->named("localpty:state")) {
      if (e.args[0]["ptyId"] == id) return e.args[0];
    }
    return std::nullopt;
  }

  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<Api> api;
  // Added to the real clock by the service's now function. Moving it forward lets a time limit
  // pass at once, and it is atomic because session threads read it while the test writes it.
  std::shared_ptr<std::atomic<std::chrono::nanoseconds>> skew =
      std::make_shared<std::atomic<std::chrono::nanoseconds>>(std::chrono::nanoseconds(0));
  std::shared_ptr<std::vector<ShellEntry>> shells_ = std::make_shared<std::vector<ShellEntry>>(
      std::vector<ShellEntry>{kDash, kBash});
  // Declared last and so destroyed first, before the Api, the sink and the shell list it works
  // with.
  std::shared_ptr<LocalPtyService> svc;
};

TEST_F(LocalShellService, StartsTheFirstShellInTheHomeFolder) {
  Json r = call("localpty:shellStart", {Json::object()});
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  const std::string id = r["ptyId"];
  // The id is "lp-" and 32 lower-case hex digits.
  EXPECT_TRUE(std::regex_match(id, std::regex("lp-[0-9a-f]{32}")));
  EXPECT_EQ(r["kind"], "shell");
  EXPECT_EQ(r["shell"], j(R"({"id":"path:/bin/dash","label":"dash"})"));
  EXPECT_EQ(r["cwd"], std::getenv("HOME"));
  EXPECT_FALSE(r.contains("note"));

  // The echoed command still shows the variable names, so finding their values proves that the
  // shell ran the line and not just that it was typed.
  call("localpty:write", {id, "stty size; pwd; echo \"$TERM/$COLORTERM\"\n"});
  ASSERT_TRUE(wait_output(id, "xterm-256color/truecolor")) << output(id);
  // stty prints rows before columns: 24 rows and 80 columns are the size when the request gives
  // none.
  EXPECT_NE(output(id).find("24 80"), std::string::npos);

  const auto opened = audit->named("local.open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].fields.conn_id, id);
  // A shell started without a profile is audited with an empty id and a general name.
  EXPECT_EQ(*opened[0].fields.server, j(R"({"id":"","name":"Local shell","kind":"local"})"));
  const Json detail = *opened[0].fields.detail;
  EXPECT_EQ(detail["shell"], "path:/bin/dash");
  // The audit record holds the start folder only as a hash of 16 hex digits. The count of two
  // fields below makes the test fail if the plain path were ever added.
  EXPECT_TRUE(std::regex_match(detail["cwdHash"].get<std::string>(), std::regex("[0-9a-f]{16}")));
  EXPECT_EQ(detail.size(), 2u);
  EXPECT_TRUE(svc->is_shell_session(id));
  // The outer optional says whether the session is known, the inner one which profile it came
  // from. Here the session is known and has no profile; for an unknown id the outer one is empty.
  EXPECT_EQ(svc->shell_server_id(id), std::optional<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_FALSE(svc->shell_server_id("lp-unknown"));
}

TEST_F(LocalShellService, SplitUtf8IsJoinedAndBadBytesReplaced) {
  const std::string id = start();
  // h, then the first byte of é; later its second byte; then a lone FF.
  call("localpty:write", {id, "printf 'h\\303'; sleep 0.5; printf '\\251\\n'; printf '<\\377>\\n'\n"});
  // The terminal turns a newline into CR LF. In the echoed command the > is followed by a typed
  // backslash, so this end can only come from the last printf.
  ASSERT_TRUE(wait_output(id, ">\r\n")) << output(id);
  const std::string out = output(id);
  // Octal 303 and 251 are C3 and A9, the two bytes of é. They were printed half a second apart, so
  // the first must be held back until the second arrives.
  EXPECT_NE(out.find("h\xC3\xA9\r\n"), std::string::npos) << out;
  // FF can never begin a UTF-8 character, so it is not held back but becomes U+FFFD, the bytes EF
  // BF BD.
  EXPECT_NE(out.find("<\xEF\xBF\xBD>"), std::string::npos) << out;
  // Batch numbers start at 1 and grow by one.
  std::uint64_t want = 1;
  // This test has a single session, so every data event belongs to it and no filter by id is
  // needed.
  for (const auto& e : sink->named("localpty:data")) EXPECT_EQ(e.args[2].get<std::uint64_t>(), want++);
}

TEST_F(LocalShellService, ExitIsBroadcastAndAudited) {
  // Each shell runs to its end and is closed before the next one starts, so the last local.close
  // record is always that of the current shell.
  for (const auto& shell : {kDash, kBash}) {
    const std::string id = start(Json{{"shell", shell.id}});
    call("localpty:write", {id, "exit 7\n"});
    ASSERT_TRUE(test_support::eventually([&] { return state_of(id).has_value(); }, 20s)) << shell.id;
    EXPECT_EQ(*state_of(id), (Json{{"ptyId", id}, {"state", "exited"}, {"exitCode", 7}}));
    const auto closes = audit->named("local.close");
    ASSERT_FALSE(closes.empty());
    EXPECT_EQ(*closes.back().fields.detail, (Json{{"shell", shell.id}, {"exitCode", 7}, {"reason", "shell exited"}}));
    // The ended session stays until closed, reported as closed.
    Json attached = call("localpty:attach", {id, nullptr});
    EXPECT_EQ(attached["state"], "closed");
    EXPECT_EQ(svc->is_shell_session(id), true);
    call("localpty:close", {id});
    // Closing is what finally drops an ended session; until then it can still be attached to for
    // its output.
    EXPECT_TRUE(test_support::eventually([&] { return !svc->session(id); }));
  }
  // An exited shell audits its close once.
  EXPECT_EQ(audit->named("local.close").size(), 2u);
}

TEST_F(LocalShellService, ExitWhileABackgroundJobHoldsTheTerminal) {
  const std::string id = start(Json{{"shell", kBash.id}});
  // The sleep inherits the terminal and keeps it open after bash is gone, so the end of output
  // cannot announce the exit. The state has to follow from the end of the shell process itself,
  // well before the 1000 seconds are over.
  call("localpty:write", {id, "sleep 1000 & exit 3\n"});
  ASSERT_TRUE(test_support::eventually([&] { return state_of(id).has_value(); }, 20s));
  EXPECT_EQ((*state_of(id))["exitCode"], 3);
}

TEST_F(LocalShellService, ClosingARunningShell) {
  const std::string id = start(Json{{"shell", kBash.id}});
  // The marker is printed after the trap is set, so once READY is seen the shell is sure to ignore
  // the hang-up that closing sends.
  call("localpty:write", {id, "trap '' HUP; echo RE\"\"ADY\n"});
  ASSERT_TRUE(wait_output(id, "READY\r\n"));
  EXPECT_EQ(call("localpty:close", {id}), nullptr);
  // The close call returns before the shell has ended, and the audit record with its exit code
  // comes later, so it is waited for.
  ASSERT_TRUE(test_support::eventually([&] { return !audit->named("local.close").empty(); }, 20s));
  const Json detail = *audit->named("local.close")[0].fields.detail;
  EXPECT_EQ(detail["reason"], "closed by user");
  // 137 stands for signal 9, SIGKILL, which a process cannot ignore as it can HUP.
  EXPECT_EQ(detail["exitCode"], 128 + 9);  // it ignored the hang-up
  EXPECT_FALSE(svc->session(id));
  // A shell closed by its user sends no state event, unlike one that exits by itself.
  EXPECT_FALSE(state_of(id));
  EXPECT_FALSE(svc->is_shell_session(id));
  auto error = call_error("localpty:attach", {id});
  EXPECT_EQ(error.message, "Session not found.");
  // Unknown ids are no error for these.
  EXPECT_EQ(call("localpty:write", {id, "x"}), nullptr);
  EXPECT_EQ(call("localpty:resize", {id, 10, 10}), nullptr);
  EXPECT_EQ(call("localpty:ack", {id, 10}), nullptr);
  EXPECT_EQ(call("localpty:close", {"lp-nothing"}), nullptr);
}

TEST_F(LocalShellService, InputPastAFullTerminalArrivesWholeAndInOrder) {
  const std::string id = start(Json{{"shell", kBash.id}});
  const auto go = dir / "go";
  const auto typed = dir / "typed.bin";
  // 600,000 bytes in all, far more than a terminal takes in while nobody reads.
  constexpr std::size_t kBlocks = 60, kBlockSize = 10000;
  // Nothing is read until every block was written: the first ones go at
  // once, the terminal fills, the rest waits in the queue.
  call("localpty:write", {id, "stty raw -echo; echo RE''ADY; until [ -e " + go.string() + " ]; do sleep 0.05; done; " +
                                  "head -c " + std::to_string(kBlocks * kBlockSize) + " > " + typed.string() +
                                  "; echo DO''NE\n"});
  // READY also tells that raw mode is on, so the blocks are neither echoed nor edited nor held to
  // the length of a line. head stops after exactly the bytes expected, so a lost byte would keep
  // DONE from appearing.
  ASSERT_TRUE(wait_output(id, "READY"));
  std::string sent;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    std::string block = std::to_string(i) + ":";
    // Each block starts with its number and is filled with a letter that changes from block to
    // block: block 27 is "27:" followed by b. Swapped, repeated or cut blocks therefore show up in
    // the comparison.
    block.resize(kBlockSize, static_cast<char>('a' + i % 26));
    call("localpty:write", {id, block});
    sent += block;
  }
  // The shell's loop waits for this file, so head starts to read only now, with all blocks already
  // handed over.
  apitest::write_file(go, "");
  ASSERT_TRUE(wait_output(id, "DONE"));
  const std::string got = test_support::read_file(typed);
  ASSERT_EQ(got.size(), sent.size());
  // Compared as a plain truth value, so that a failure prints the offset of the first difference
  // and not both texts of 600,000 bytes.
  EXPECT_TRUE(got == sent) << "first difference at " << std::ranges::mismatch(got, sent).in1 - got.begin();
}

TEST_F(LocalShellService, ResizeIsClampedAndReachesTheShell) {
  auto recording = std::make_shared<Recording>();
  svc->set_recording(recording);
  // At the start the limits are applied to each side by itself: 5 columns become 10 and 5000 rows
  // become 1000.
  const std::string id = start(Json{{"cols", 5}, {"rows", 5000}});
  EXPECT_EQ(recording->size, (std::pair<std::uint16_t, std::uint16_t>{10, 1000}));
  // A later resize may go lower than a start: 0 columns become 1, not 10.
  call("localpty:resize", {id, 0, 5000});
  call("localpty:write", {id, "stty size\n"});
  ASSERT_TRUE(wait_output(id, "1000 1\r\n")) << output(id);
  Json attached = call("localpty:attach", {id, nullptr});
  EXPECT_EQ(attached["cols"], 1);
  EXPECT_EQ(attached["rows"], 1000);
  // The tap is told the size after clamping, the same one the shell and a later attach see.
  EXPECT_EQ(recording->tap->of("resize"), std::vector<std::string>{"1x1000"});

  // A size of the wrong type is no error. The text "120" is passed over for the usual 80 columns,
  // and 30.9 is cut to 30 rows.
  const std::string other = start(Json{{"cols", "120"}, {"rows", 30.9}});
  call("localpty:write", {other, "stty size\n"});
  ASSERT_TRUE(wait_output(other, "30 80\r\n")) << output(other);
}

TEST_F(LocalShellService, TapSeesInputOutputAndTheClose) {
  auto recording = std::make_shared<Recording>();
  svc->set_recording(recording);
  const std::string id = start();
  EXPECT_EQ(recording->entries.at(0), j(R"({"id":"","name":"Local shell","protocol":"local"})"));
  const std::string big(40000, 'a');
  call("localpty:write", {id, "echo tapped\n"});
  ASSERT_TRUE(wait_output(id, "tapped\r\n"));
  call("localpty:write", {id, big});
  // Read straight after the write call, so the input must have reached the tap by the time that
  // call returns. The long text stays one record, however the terminal takes it in.
  EXPECT_EQ(recording->tap->of("input"), (std::vector<std::string>{"echo tapped\n", big}));
  std::string seen;
  for (const auto& t : recording->tap->of("output")) seen += t;
  EXPECT_NE(seen.find("tapped\r\n"), std::string::npos);
  // Byte 3 is Ctrl-C. It throws away the unfinished line of 40,000 letters, so that exit 0 is read
  // as a command of its own.
  call("localpty:write", {id, "\x03\nexit 0\n"});
  ASSERT_TRUE(test_support::eventually([&] { return state_of(id).has_value(); }, 20s));
  EXPECT_EQ(recording->tap->of("close"), std::vector<std::string>{"shell exited"});

  orv_api::localpty::Options options;
  // A service that finds only a shell whose program does not exist, so the request is accepted and
  // the failure comes when the program is started.
  options.detect = [] { return std::vector<ShellEntry>{ShellEntry{"path:/nonexistent/sh", "sh", "/nonexistent/sh", {}}}; };
  svc = std::make_shared<LocalPtyService>(api->core(), options);
  svc->set_recording(recording);
  Json failed = call("localpty:shellStart", {Json::object()});
  EXPECT_EQ(failed, j(R"({"ok":false,"error":{"code":"spawnFailed","message":"Couldn't start the shell."}})"));
  // The tap was opened before the spawn and must be closed even though no shell ever ran. It still
  // holds the close of the first session, so only the last entry is looked at.
  EXPECT_EQ(recording->tap->of("close").back(), "spawn failed");
}

TEST_F(LocalShellService, UnacknowledgedOutputStopsThenDetaches) {
  const std::string id = start(Json{{"shell", kBash.id}});
  // 6 MiB of letters, 2 MiB more than the window allows without an acknowledgement, so the output
  // has to stop before DONE.
  call("localpty:write", {id, "head -c 6291456 /dev/zero | tr '\\0' x; echo; echo DO\"\"NE\n"});
  auto sent = [&] { return output(id).size(); };
  // Output stops a little past the 4 MiB window.
  ASSERT_TRUE(test_support::eventually([&] { return sent() > orv_api::localpty::kWindowBytes; }, 30s));
  std::size_t before = sent();
  // Here the wait is meant to run out: a full second without one more byte shows that the output
  // stands still.
  EXPECT_FALSE(test_support::eventually([&] { return sent() != before; }, 1s));
  // The limit is checked between batches, so some text beyond it is expected, but less than two
  // full batches.
  EXPECT_LT(before, orv_api::localpty::kWindowBytes + 2 * orv_api::localpty::kBatchBytes);
  EXPECT_TRUE(sink->named("localpty:detached").empty());

  *skew = std::chrono::nanoseconds(orv_api::localpty::kStallLimit + 1s);
  // The skew now puts the clock a second past the stall limit, and the window that acknowledged
  // nothing loses the session without a real wait.
  ASSERT_TRUE(test_support::eventually([&] { return !sink->named("localpty:detached").empty(); }));
  const auto detached = sink->named("localpty:detached");
  EXPECT_EQ(detached[0].window, "w1");
  EXPECT_EQ(detached[0].args, std::vector<Json>{Json(id)});
  // Output flows on into the log alone.
  ASSERT_TRUE(test_support::eventually([&] { return logged(id, "DONE\r\n"); }, 30s));
  // The shell could finish its work, but none of the rest went to the window.
  EXPECT_EQ(sent(), before);

  // An attach takes it back: replay with a gap, then live output again.
  Json attached = call("localpty:attach", {id, 1});
  // The window asks for everything from batch 1 on, and gap tells it that the replay does not
  // simply continue from there.
  EXPECT_TRUE(attached["gap"].get<bool>());
  EXPECT_EQ(attached["state"], "connected");
  call("localpty:write", {id, "echo AGAIN\n"});
  EXPECT_TRUE(wait_output(id, "AGAIN"));
}

TEST_F(LocalShellService, AcknowledgedOutputFlows) {
  const std::string id = start(Json{{"shell", kBash.id}});
  call("localpty:write", {id, "head -c 6291456 /dev/zero | tr '\\0' x; echo; echo DO\"\"NE\n"});
  // The sink keeps all events and ack_all runs many times over them, so this remembers the last
  // batch acknowledged and each one is counted once.
  std::uint64_t acked_seq = 0;
  auto ack_all = [&] {
    for (const auto& e : sink->named("localpty:data")) {
      const auto seq = e.args[2].get<std::uint64_t>();
      if (seq > acked_seq) {
        // The amount is given in UTF-16 units, the way a page measures a string, and not in bytes.
        call("localpty:ack", {id, orv_api::output_log::utf16_units(e.args[1].get<std::string>()), seq});
        // Another window's acknowledgement counts for nothing.
        call("localpty:ack", {id, 1e9}, "w2");
        acked_seq = seq;
      }
    }
    return output(id).find("DONE") != std::string::npos;
  };
  EXPECT_TRUE(test_support::eventually(ack_all, 60s));
  // The same 6 MiB as in the test before, but a window that keeps acknowledging is never stalled
  // or detached.
  EXPECT_TRUE(sink->named("localpty:detached").empty());
}

TEST_F(LocalShellService, OrphansAttachAndWindows) {
  const std::string a = start(Json::object(), "w1");
  const std::string b = start(Json::object(), "w1");
  const std::string c = start(Json::object(), "w3");
  call("localpty:write", {a, "echo one\n"});
  ASSERT_TRUE(wait_output(a, "one\r\n"));
  // Two sessions, a and b, lose their window; c belongs to w3 and is left alone.
  EXPECT_EQ(svc->orphan_window_sessions("w1"), 2u);
  call("localpty:write", {a, "echo two\n"});
  // Without a window the shell keeps running and its output is kept in the log only, so the log is
  // what is waited on.
  ASSERT_TRUE(test_support::eventually([&] { return logged(a, "two\r\n"); }));
  EXPECT_EQ(output(a).find("two"), std::string::npos);

  // Argument 1 must be a non-negative number or null.
  for (const Json& bad : {Json(-1), Json("3"), Json::object()}) {
    // The message counts arguments from 1, so the value at index 1 is called Argument 2.
    auto e = call_error("localpty:attach", {a, bad});
    EXPECT_EQ(e.code, "bad_args");
    EXPECT_NE(e.message.find("Argument 2 must be a number of 0 or more, or null"), std::string::npos) << e.message;
  }
  Json attached = call("localpty:attach", {a, nullptr}, "w2");
  EXPECT_EQ(attached["sessionId"], a);
  EXPECT_EQ(attached["serverId"], "");
  // With null the window says that it has nothing yet, so it gets all the log holds and gap is
  // true.
  EXPECT_TRUE(attached["gap"].get<bool>());
  EXPECT_EQ(attached["recording"], false);
  std::string replayed;
  std::uint64_t last = 0;
  for (const auto& row : attached["replay"]) {
    EXPECT_EQ(row.size(), 2u);
    // Batch numbers rise strictly through the replay, so a window can tell where live output goes
    // on.
    EXPECT_GT(row["seq"].get<std::uint64_t>(), last);
    last = row["seq"].get<std::uint64_t>();
    replayed += row["text"].get<std::string>();
  }
  EXPECT_NE(replayed.find("one"), std::string::npos);
  EXPECT_NE(replayed.find("two"), std::string::npos);
  // The number is the first batch wanted. One past the last leaves nothing to replay and no gap.
  Json tail = call("localpty:attach", {a, last + 1}, "w2");
  EXPECT_TRUE(tail["replay"].empty());
  EXPECT_FALSE(tail["gap"].get<bool>());

  call("localpty:write", {a, "echo three\n"});
  EXPECT_TRUE(test_support::eventually([&] { return output(a, "w2").find("three") != std::string::npos; }));
  // The attach made w2 the owner, so the window that had the session first hears nothing of it any
  // more.
  EXPECT_EQ(output(a, "w1").find("three"), std::string::npos);

  // Closing a window ends only its sessions.
  EXPECT_EQ(svc->close_window_sessions("w2"), 1u);
  EXPECT_FALSE(svc->session(a));
  // b has no window and c has another one; both survive until close_all.
  EXPECT_TRUE(svc->session(b));
  EXPECT_TRUE(svc->session(c));
  svc->close_all();
  EXPECT_FALSE(svc->session(b));
  EXPECT_FALSE(svc->session(c));
}

TEST_F(LocalShellService, StartRequestsAndRefusals) {
  auto refusal = [&](Json request) {
    Json r = call("localpty:shellStart", {std::move(request)});
    // A reply without an ok field counts as true here and so fails the check, instead of passing
    // for a refusal.
    EXPECT_FALSE(r.value("ok", true)) << r.dump();
    return r["error"];
  };
  // The word for the default shell is matched by case, so "Default" is looked up as an id and not
  // found.
  EXPECT_EQ(refusal(Json{{"shell", "Default"}}), j(R"({"code":"notFound","message":"Shell not found."})"));
  EXPECT_EQ(refusal(Json{{"cwd", "relative/dir"}}),
            j(R"({"code":"cwdInvalid","message":"The start folder is not valid."})"));
  // The path exists but is a file, and a start folder has to be a folder.
  EXPECT_EQ(refusal(Json{{"cwd", "/etc/hostname"}})["code"], "cwdInvalid");
  // The entry is in the catalogue but is not a local one, so the answer is the same kind as for an
  // unknown id.
  EXPECT_EQ(refusal(Json{{"serverId", "s1"}}),
            j(R"({"code":"notFound","message":"Local shell entry not found."})"));
  EXPECT_EQ(refusal(Json{{"serverId", "nope"}})["code"], "notFound");

  // Blanks around both values are trimmed before they are used, so this is the default shell in
  // /usr.
  Json spaced = call("localpty:shellStart", {Json{{"shell", "  default "}, {"cwd", " /usr "}}});
  EXPECT_EQ(spaced["shell"]["id"], "path:/bin/dash");
  EXPECT_EQ(spaced["cwd"], "/usr");

  // A profile: its shell, environment and an unusable start folder.
  Json profile = call("localpty:shellStart", {Json{{"serverId", "p1"}, {"shell", "path:/bin/dash"}}});
  ASSERT_TRUE(profile["ok"].get<bool>()) << profile.dump();
  // The profile's shell wins over the one in the request, which asked for dash.
  EXPECT_EQ(profile["shell"]["id"], "path:/bin/bash");
  // The same relative folder is refused when a request names it, but from a profile it only leads
  // to the home folder and a note.
  EXPECT_EQ(profile["cwd"], std::getenv("HOME"));
  EXPECT_EQ(profile["note"], "The start folder was not found, so the shell started in your home folder.");
  const std::string id = profile["ptyId"];
  EXPECT_EQ(svc->shell_server_id(id), std::optional<std::optional<std::string>>(std::optional<std::string>("p1")));
  call("localpty:write", {id, "echo \"[$FROM_PROFILE]\"\n"});
  EXPECT_TRUE(wait_output(id, "[yes]"));
  EXPECT_EQ(*audit->named("local.open").back().fields.server, j(R"({"id":"p1","name":"Profile","kind":"local"})"));

  // Not an object.
  auto e = call_error("localpty:shellStart", {"text"});
  // A malformed argument is an error of the channel itself, whereas the refusals above are replies
  // with ok false.
  EXPECT_EQ(e.code, "bad_args");
  EXPECT_NE(e.message.find("Argument 1 must be an object"), std::string::npos);
}

TEST_F(LocalShellService, EnvironmentOfTheShell) {
  // EXTRA must arrive whole despite its = and ; signs, TERM replaces the service's own value, and
  // a name that starts with a digit is left out.
  const std::string id = start(Json{{"env", j(R"([{"name":"EXTRA","value":"a=b;c"},{"name":"TERM","value":"dumb"},
                                                  {"name":"1BAD","value":"x"}])")}});
  call("localpty:write", {id, "echo \"<$EXTRA|$TERM>\"; env | grep -q '^1BAD=' || echo NO-1\"\"BAD\n"});
  EXPECT_TRUE(wait_output(id, "<a=b;c|dumb>\r\n")) << output(id);
  EXPECT_TRUE(wait_output(id, "NO-1BAD\r\n")) << output(id);
}

TEST_F(LocalShellService, TabLimitCountsRunningShellsOnly) {
  std::vector<std::string> ids;
  // Fills the limit exactly, so the next start is the first one refused.
  for (std::size_t i = 0; i < orv_api::localpty::kMaxRunningShells; ++i) ids.push_back(start());
  Json refused = call("localpty:shellStart", {Json::object()});
  EXPECT_EQ(refused["error"], j(R"({"code":"maxTabs","message":"Too many local shell tabs are open."})"));
  // This shell ends but is never closed. Its session still exists, and yet its place is free for
  // the start below.
  call("localpty:write", {ids[0], "exit\n"});
  ASSERT_TRUE(test_support::eventually([&] { return state_of(ids[0]).has_value(); }, 20s));
  EXPECT_TRUE(call("localpty:shellStart", {Json::object()})["ok"].get<bool>());
}

TEST_F(LocalShellService, PolicyFiltersAndRefuses) {
  auto policy = std::make_shared<Policy>();
  policy->only = kBash.id;
  svc->set_policy(policy);
  // The default is the first shell the policy allows: dash comes first in the list but is filtered
  // out, so it is bash.
  EXPECT_EQ(call("localpty:shells", {}),
            j(R"({"ok":true,"enabled":true,"shells":[{"id":"path:/bin/bash","label":"bash"}],"defaultId":"path:/bin/bash"})"));
  EXPECT_EQ(call("localpty:shellStart", {Json{{"shell", kDash.id}}})["error"],
            j(R"({"code":"policy","message":"Admin policy does not allow this shell."})"));
  EXPECT_EQ(call("localpty:shellStart", {Json::object()})["shell"]["id"], kBash.id);

  // The service asks the policy at each call, so the change counts at once. Listing shells still
  // succeeds and reports them as disabled, while a start is refused.
  policy->off = true;
  EXPECT_EQ(call("localpty:shells", {}), j(R"({"ok":true,"enabled":false,"shells":[],"defaultId":""})"));
  EXPECT_EQ(call("localpty:shellStart", {Json::object()})["error"],
            j(R"({"code":"policy","message":"Admin policy does not allow local shells."})"));
}

TEST_F(LocalShellService, ShellListIsCachedForThirtySeconds) {
  // Counts how often the shells are searched for. Shared, so the count lives as long as the
  // function that raises it.
  auto runs = std::make_shared<std::atomic<int>>(0);
  orv_api::localpty::Options options;
  options.now = [skew = skew] { return orv_api::localpty::Clock::now() + skew->load(); };
  options.detect = [runs] {
    ++*runs;
    return std::vector<ShellEntry>{kDash};
  };
  svc = std::make_shared<LocalPtyService>(api->core(), options);
  call("localpty:shells", {});
  call("localpty:shells", {});
  EXPECT_EQ(*runs, 1);
  *skew = std::chrono::nanoseconds(orv_api::localpty::kShellListTtl);
  // With the skew, the list is now at least as old as its time limit, so this call searches again
  // and the count goes to two.
  EXPECT_EQ(call("localpty:shells", {})["defaultId"], kDash.id);
  EXPECT_EQ(*runs, 2);
}

TEST_F(LocalShellService, InstallHelpOpensTheToolsPage) {
  std::vector<std::string> opened;
  svc->set_opener([&](const std::string& a) { opened.push_back(a); });
  EXPECT_EQ(call("mcp:cliOpenInstallHelp", {"codex"}), nullptr);
  EXPECT_EQ(call("mcp:cliOpenInstallHelp", {"other"}), nullptr);
  EXPECT_EQ(call("mcp:cliOpenInstallHelp", {"Claude-Code"}), nullptr);
  // Only the exact name opens a page. An unknown name, or one in other letter case, is no error
  // and opens nothing.
  EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/openai/codex"});
  const orv_api::Args none("localpty:nothing", {});
  // A channel the service does not know gives an empty outer result, which differs from an error.
  EXPECT_FALSE(svc->call("w1", "localpty:nothing", none));
}

TEST_F(LocalShellService, TheFacadeRoutesTheChannels) {
  // These calls go through the Api to the service it holds itself, not to svc, so its sessions are
  // looked up with api->localpty().
  auto shells_reply = api->call_from("main", "localpty:shells", {});
  ASSERT_TRUE(shells_reply) << shells_reply.error().message;
  EXPECT_TRUE((*shells_reply)["ok"].get<bool>());
  auto bad = api->call_from("main", "localpty:shellStart", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "bad_args");
  // The program's own service follows the windows: a reload orphans, a
  // closed window ends.
  auto started = api->call_from("main", "localpty:shellStart", {Json::object()});
  ASSERT_TRUE(started && (*started)["ok"].get<bool>());
  const std::string id = (*started)["ptyId"];
  // After a reload the page is gone but the shell is not: the session stays and has no owner until
  // a window attaches.
  api->on_page_reload("main");
  auto s = api->localpty()->session(id);
  ASSERT_TRUE(s);
  {
    std::lock_guard lock(s->out_mu);
    EXPECT_FALSE(s->out.owner.has_value());
  }
  ASSERT_TRUE(api->call_from("other", "localpty:attach", {id, nullptr}));
  // The attach gave the session to this window, so it ends with it, although another window
  // started it.
  api->on_window_gone("other", "closed");
  EXPECT_FALSE(api->localpty()->session(id));
}

}  // namespace
