/*
 * Sends commands through the router as a page would and checks the answers together with what
 * reached the back end and the windows. A command either is refused by route, which then leaves
 * the answer alone, or is taken and answered later from a pool job. Most tests script the back end
 * with a lambda and read its call record; two open a real one over a temporary folder. An empty
 * call record is itself a result: it shows that the router or the shell dealt with the request
 * alone. Argument errors in the payload give 400, while failures of a channel give 500 with a code
 * and a message.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <random>

#include "event_sink.hpp"
#include "remote.hpp"
#include "router.hpp"
#include "support.hpp"

namespace {

using apptest::eventually;
using apptest::Json;
using apptest::KeptAnswer;
using apptest::Shell;
using varnhelm::Command;

// Channel and arguments travel inside the JSON body, while the calling window stands beside it in
// the command, so a body cannot name another window as its caller.
Command ipc(std::string_view channel, Json args, std::string window = "main") {
  Json payload = Json::object();
  payload["channel"] = std::string(channel);
  payload["args"] = std::move(args);
  return Command{"ipc", std::move(window), "application/json", payload.dump(), {}};
}

// A router over the shell whose pool has finished before the router goes.
struct Routed {
  // The order of the members matters: the router is built from the shell's app, so the shell comes
  // first and is destroyed last. The destructor body runs before either goes, which is why the
  // pool is drained there.
  Shell shell;
  varnhelm::Router router{shell.app};
  explicit Routed(bool registered = true) : shell(registered) {}
  ~Routed() { shell.pool.shutdown(std::chrono::seconds(2)); }
};

// For commands the router must take. The answer is shared with the job, which may fill it after
// this returns; reading its status or JSON afterwards is how the tests wait for the job.
std::shared_ptr<KeptAnswer> route(varnhelm::Router& router, Command command) {
  auto answer = std::make_shared<KeptAnswer>();
  EXPECT_TRUE(router.route(std::move(command), answer));
  return answer;
}

TEST(Router, MalformedPayloadsAreRefusedBeforeAnyChannelCode) {
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {R"({"channel":"servers:load","args":{}})", "invalid args `args` for command `ipc`: invalid type: expected an array"},
      {R"({"args":[]})", "invalid args `channel` for command `ipc`: command ipc missing required key channel"},
      {R"({"channel":5,"args":[]})", "invalid args `channel` for command `ipc`: invalid type: expected a string"},
      {R"([1])", "invalid args `channel` for command `ipc`: command ipc missing required key channel"},
      {"not json", "invalid args `channel` for command `ipc`: command ipc missing required key channel"},
  };
  // The channel is checked before the arguments, and a body that is an array or no JSON at all
  // counts as one without a channel. The error is a bare JSON string here, unlike the object with
  // code and message that a failing channel gives.
  for (const auto& c : cases) {
    auto answer = route(router, Command{"ipc", "main", "application/json", c.body, {}});
    EXPECT_EQ(answer->status(), 400) << c.body;
    EXPECT_EQ(answer->json(), Json(c.text)) << c.body;
  }
  EXPECT_TRUE(shell.backend->calls().empty());
}

TEST(Router, OtherCommandsAreNotThePrograms) {
  Routed routed;
  auto& router = routed.router;
  auto answer = std::make_shared<KeptAnswer>();
  // An unknown command name is declined, and so is the known ipc command when it comes from the
  // drag-preview window. The answer must stay open in both cases, since the router has not taken
  // the request.
  EXPECT_FALSE(router.route(Command{"remote_frob", "main", "application/json", "{}", {}}, answer));
  EXPECT_FALSE(router.route(ipc("window:info", Json::array(), "drag-preview"), answer));
  EXPECT_FALSE(answer->answered());
}

TEST(Router, RequestsReachTheBackEndWithTheCallingWindowAndItsAnswer) {
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  // Echoes window, channel and arguments in one array, so a single comparison shows that all three
  // arrived unchanged. The fail:me channel takes the error path instead.
  shell.backend->on_call = [](std::string_view window, std::string_view channel, std::vector<Json> args) {
    if (channel == "fail:me") return orv_api::Reply(std::unexpected(orv_api::ApiError::failed("nope")));
    return orv_api::Reply(Json::array({std::string(window), std::string(channel), args}));
  };
  auto answer = route(router, ipc("servers:load", Json::parse(R"([1,"a"])"), "w-0000000a"));
  EXPECT_EQ(answer->status(), 200);
  EXPECT_EQ(answer->json(), Json::parse(R"(["w-0000000a","servers:load",[1,"a"]])"));
  auto failed = route(router, ipc("fail:me", Json::array()));
  EXPECT_EQ(failed->status(), 500);
  EXPECT_EQ(failed->json(), Json::parse(R"({"code":"failed","message":"nope"})"));
}

TEST(Router, AJobThatFailsUnexpectedlyAnswersTheInternalError) {
  apptest::English english;
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  shell.backend->on_call = [](std::string_view, std::string_view, std::vector<Json>) -> orv_api::Reply {
    // Thrown inside a pool job, far from the caller. The router has to turn it into an answer, or
    // the page's request would stay open.
    throw std::runtime_error("boom");
  };
  auto answer = route(router, ipc("servers:load", Json::array()));
  EXPECT_EQ(answer->status(), 500);
  EXPECT_EQ(answer->json()["message"], "Internal error: boom");
}

TEST(Router, RequestsBeforeTheShellStateWaitForIt) {
  // Without registered shell state neither a back-end channel nor app:closeAck can be served, so
  // both requests have to be held rather than refused.
  Routed routed(false);
  auto& shell = routed.shell;
  auto& router = routed.router;
  shell.backend->on_call = [](std::string_view, std::string_view, std::vector<Json>) { return orv_api::Reply(Json(7)); };
  auto early = route(router, ipc("servers:load", Json::array()));
  auto ack = route(router, ipc("app:closeAck", Json::array()));
  // Leaves time for a wrong early answer to show. The pause cannot prove that none would come
  // later, but without it the two checks would pass almost by default.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(early->answered());
  EXPECT_FALSE(ack->answered());
  // Registering the state is what lets the held requests go on; nothing is routed again.
  shell.app.manage(shell.state);
  EXPECT_EQ(early->json(), 7);
  EXPECT_EQ(ack->json(), nullptr);
}

TEST(Router, ARequestWaitingForALaterOneDoesNotStarveThePool) {
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  // The jobs hold these locals by reference, so the test reads all the answers before it returns.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  shell.backend->on_call = [&](std::string_view, std::string_view channel, std::vector<Json>) {
    std::unique_lock lock(mu);
    if (channel == "test:release") {
      released = true;
      cv.notify_all();
    } else {
      // Waiting gives up the mutex, so the other waiting jobs and the releasing one can enter. The
      // flag covers a waiter that arrives after the notification.
      cv.wait(lock, [&] { return released; });
    }
    return orv_api::Reply(Json(nullptr));
  };
  std::vector<std::shared_ptr<KeptAnswer>> waiting;
  // All 40 waiting requests go in before the one that frees them. A pool with a fixed limit of 40
  // threads or fewer would be full of blocked jobs, and the release would never run.
  for (int i = 0; i < 40; ++i) waiting.push_back(route(router, ipc("test:wait", Json::array())));
  auto release = route(router, ipc("test:release", Json::array()));
  EXPECT_EQ(release->status(), 200);
  for (auto& w : waiting) EXPECT_EQ(w->status(), 200);
}

TEST(Router, WritesOfOneSessionKeepTheirOrder) {
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  std::mutex mu;
  std::map<std::string, std::vector<int>> seen;
  shell.backend->on_call = [&](std::string_view, std::string_view, std::vector<Json> args) {
    // One generator per thread, because the standard engines may not be shared between threads
    // without a lock.
    thread_local std::mt19937 random(std::random_device{}());
    // A pause of 0 to 299 microseconds before the value is recorded. If two writes of one session
    // ran side by side, the later one would often be recorded first. The lock is taken after the
    // pause so that the pauses of different sessions can overlap.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    std::lock_guard lock(mu);
    seen[args[0].get<std::string>()].push_back(args[1].get<int>());
    return orv_api::Reply(Json(nullptr));
  };
  std::vector<std::shared_ptr<KeptAnswer>> answers;
  for (int i = 0; i < 60; ++i) {
    // The two sessions alternate, but each has its own count from 0 to 59: order is required
    // within a session, not between them.
    answers.push_back(route(router, ipc("ssh:write", Json::array({"s-1", i}))));
    answers.push_back(route(router, ipc("ssh:write", Json::array({"s-2", i}))));
  }
  // With all 120 answers in, no job writes to the map any more, so it can be read below without
  // the lock.
  for (auto& a : answers) ASSERT_EQ(a->status(), 200);
  std::vector<int> expected(60);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(seen["s-1"], expected);
  EXPECT_EQ(seen["s-2"], expected);

  // The lane key is the channel, a zero byte and the session ID. The zero is added as a character
  // because a C string literal would end at it. Resizing has no lane, nor does a write whose first
  // argument is no string.
  EXPECT_EQ(varnhelm::lane_of("serial:write", {Json("a")}), std::string("serial:write") + '\0' + "a");
  EXPECT_FALSE(varnhelm::lane_of("ssh:resize", {Json("a")}));
  EXPECT_FALSE(varnhelm::lane_of("ssh:write", {Json(1)}));
}

TEST(Router, TheShellAnswersWindowInfoAndControl) {
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  shell.windows.add("w-2");
  // This flag alone makes w-2 report the kind "tabs"; main, without it, reports "full".
  shell.state->set_tab_window("w-2", true);
  EXPECT_EQ(route(router, ipc("window:info", Json::array()))->json(),
            Json::parse(R"({"platform":"linux","titleBar":"custom","maximized":false,"kind":"full"})"));
  EXPECT_EQ(route(router, ipc("window:info", Json::array(), "w-2"))->json()["kind"], "tabs");

  EXPECT_EQ(route(router, ipc("window:control", Json::array({"maximize"})))->json(), nullptr);
  EXPECT_TRUE(shell.windows.state("main").maximized);
  // The same action toggles, so a second maximize restores the window. The status is read to have
  // the answer in before the window is looked at.
  route(router, ipc("window:control", Json::array({"maximize"})))->status();
  EXPECT_FALSE(shell.windows.state("main").maximized);
  // An unknown action and a window that is gone are both answered without touching a window, which
  // is why the operation list below has just three entries.
  route(router, ipc("window:control", Json::array({"shrink"})))->status();
  route(router, ipc("window:control", Json::array({"close"}), "w-gone"))->status();
  route(router, ipc("window:control", Json::array({"close"})))->status();
  EXPECT_EQ(shell.windows.ops(), (std::vector<std::string>{"maximize main", "unmaximize main", "close main"}));

  apptest::English english;
  // The payload is well formed and only the channel's own argument is wrong, so this is a 500 with
  // the code bad_args and not the 400 of a malformed body.
  auto bad = route(router, ipc("window:control", Json::array({1})));
  EXPECT_EQ(bad->status(), 500);
  EXPECT_EQ(bad->json()["code"], "bad_args");
  EXPECT_EQ(bad->json()["message"], "Invalid call (window:control): argument 0 must be a string");
  EXPECT_TRUE(shell.backend->calls().empty());
}

TEST(Router, ShellChannelsWithoutAFacadeNeverReachTheBackEnd) {
  apptest::English english;
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  // Content protection has no counterpart here: never a false success.
  EXPECT_EQ(route(router, ipc("window:setContentProtected", Json::array({true})))->json(), false);
  EXPECT_EQ(route(router, ipc("window:overlay", Json::array()))->json(), nullptr);
  // The test back end has no api object set here, so a channel that needs one fails with an
  // ordinary error and is not passed on as a back-end call.
  auto tabs = route(router, ipc("windows:list", Json::array()));
  EXPECT_EQ(tabs->status(), 500);
  EXPECT_EQ(tabs->json()["code"], "failed");
  auto eula = route(router, ipc("app:eula", Json::array({"ko"})));
  EXPECT_EQ(eula->status(), 500);
  // A cancelled save dialog answers null and writes nothing.
  EXPECT_EQ(route(router, ipc("term:saveText", Json::array({"text", "a.txt"})))->json(), nullptr);
  {
    // The dialog request was recorded by a pool job, so the list is read under its mutex.
    std::lock_guard lock(shell.desktop.mu);
    ASSERT_EQ(shell.desktop.requests.size(), 1u);
    // The second argument becomes the suggested file name, and the calling window becomes the
    // dialog's parent.
    EXPECT_EQ(shell.desktop.requests[0].file_name, "a.txt");
    EXPECT_EQ(shell.desktop.requests[0].parent, "main");
  }
  EXPECT_TRUE(shell.backend->calls().empty());
}

TEST(Router, TheMenuModelIsReadByTheRouterItself) {
  Routed routed;
  auto& router = routed.router;
  // A missing model has the code "failed", not the bad_args of other wrong arguments; an object
  // that lacks the required fields gets the same code.
  auto empty = route(router, ipc("window:setMenu", Json::array()));
  EXPECT_EQ(empty->status(), 500);
  EXPECT_EQ(empty->json()["code"], "failed");
  EXPECT_EQ(empty->json()["message"], "missing menu model");
  auto partial = route(router, ipc("window:setMenu", Json::array({Json::object()})));
  EXPECT_EQ(partial->json()["code"], "failed");
  const Json model = Json::parse(R"({
    "appName":"Varnhelm","app":{"about":"About","settings":"Settings","quit":"Quit"},
    "labels":{"services":"s","hide":"h","hideOthers":"o","showAll":"a","edit":"e","undo":"u","redo":"r",
              "cut":"c","copy":"y","paste":"p","selectAll":"l","window":"w","minimize":"m","zoom":"z"},
    "menus":[{"label":"File","items":[{"id":"new","label":"New","enabled":true,"separatorBefore":false}]}]})");
  auto good = route(router, ipc("window:setMenu", Json::array({model})));
  EXPECT_EQ(good->status(), 200) << good->json().dump();
  EXPECT_EQ(good->json(), nullptr);
  EXPECT_TRUE(routed.shell.backend->calls().empty());
}

TEST(Router, TabAndWindowChannelsWorkOnTheProgramsWindows) {
  // Declared before the shell so that the folder is removed last, after what works in it has gone.
  apptest::TempDir data;
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  orv_api::ApiOptions options;
  options.os_store = std::make_shared<apptest::NoSecretStore>();
  options.policy_path = data.path() / "no-policy" / "policy.json";
  options.apply_language = false;
  // Events of the real back end go to the test windows, which record them by name; the check for
  // windows:changed below relies on this.
  auto api = orv_api::Api::open_with(data.path(), std::make_shared<varnhelm::WindowEventSink>(shell.windows),
                                     std::move(options));
  ASSERT_TRUE(api) << api.error().debug();
  // From here on the tab and window channels find an api to work with. They use it directly, so
  // the call record is still empty at the end.
  shell.backend->api = *api;

  shell.windows.set("main", [](auto& s) { s.geometry.outer_size = std::pair{1200.0, 700.0}; });
  const Json desc = Json::parse(R"({"kind":"welcome","title":"t"})");
  // The target asks for a new window at a screen position. The answer carries the new window's
  // label and a move ID.
  auto moved = route(router, ipc("tabs:detach", Json::array({desc, nullptr, nullptr,
                                                             Json::parse(R"({"kind":"new","screenX":40,"screenY":50})")})));
  ASSERT_EQ(moved->status(), 200) << moved->json().dump();
  const std::string label = moved->json()["label"];
  ASSERT_TRUE(shell.windows.has_window(label));
  // The new page receives the move ID as its claim parameter, which ties the window to the tab
  // being moved.
  EXPECT_EQ(shell.windows.state(label).page, "/index.html?claim=" + moved->json()["moveId"].get<std::string>());
  EXPECT_TRUE(shell.windows.state(label).visible);
  EXPECT_TRUE(shell.state->is_tab_window(label));
  EXPECT_EQ(shell.state->focus_order().front(), label);

  route(router, ipc("window:setTitle", Json::array({"Varnhelm — db"}), label))->status();
  EXPECT_EQ(shell.windows.state(label).title, "Varnhelm — db");
  const auto list = route(router, ipc("windows:list", Json::array()))->json();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["label"], "main");
  EXPECT_EQ(list[1], Json::parse(R"({"label":")" + label + R"(","title":"Varnhelm — db","focused":false,"kind":"tabs"})"));
  EXPECT_FALSE(shell.windows.named("windows:changed").empty());

  // A tab dropped on the new window's tab strip lands there.
  shell.windows.set(label, [](auto& s) {
    s.geometry.outer_position = std::pair{100.0, 200.0};
    s.geometry.outer_size = std::pair{800.0, 600.0};
  });
  // The window now covers x from 100 to 900 and y from 200 to 800. The point (150, 230) is 30
  // below its top edge and hits the strip; (150, 700) is still inside the window but 500 down, so
  // it gives null.
  const auto hit = route(router, ipc("tabs:dropAt", Json::array({150, 230})))->json();
  EXPECT_EQ(hit["label"], label) << hit.dump();
  EXPECT_EQ(route(router, ipc("tabs:dropAt", Json::array({150, 700})))->json(), nullptr);

  // A run-command goes to the full window, which is raised.
  EXPECT_EQ(route(router, ipc("windows:toFull", Json::array({"palette"}), label))->json(), "main");
  EXPECT_EQ(shell.windows.named("windows:runCommand").at(0).window, "main");
  EXPECT_GE(shell.windows.count_op("focus main"), 1u);
  EXPECT_TRUE(shell.backend->calls().empty());
  (*api)->shutdown();
}

TEST(Router, TheRealBackEndAnswersItsChannelsAndRefusesUnknownOnes) {
  apptest::TempDir data;
  // Starts without state because the test registers its own below, with a real back end in place
  // of the recording one.
  Routed routed(false);
  auto& shell = routed.shell;
  auto& router = routed.router;
  orv_api::ApiOptions options;
  options.os_store = std::make_shared<apptest::NoSecretStore>();
  options.policy_path = data.path() / "no-policy" / "policy.json";
  auto api = orv_api::Api::open_with(data.path(), std::make_shared<varnhelm::WindowEventSink>(shell.windows),
                                     std::move(options));
  ASSERT_TRUE(api) << api.error().debug();
  shell.app.manage(std::make_shared<varnhelm::AppState>(std::make_shared<varnhelm::ApiBackend>(*api), "custom"));
  auto tree = route(router, ipc("servers:load", Json::array()));
  EXPECT_EQ(tree->status(), 200);
  EXPECT_TRUE(tree->json().is_object());
  // Unlike an unknown command, which route declines, an unknown channel is taken and then refused
  // by the back end.
  auto unknown = route(router, ipc("nothing:here", Json::array()));
  EXPECT_EQ(unknown->status(), 500);
  EXPECT_EQ(unknown->json()["code"], "not_implemented");
  shell.app.state()->api->shutdown();
}

// ---- Remote-desktop stream commands ---------------------------------------------

Command remote_send(std::vector<std::pair<std::string, std::string>> headers, std::string type = "application/octet-stream") {
  // The body is given with its length, three raw bytes; the back end's record of an input ends
  // with that count.
  return Command{"remote_send", "main", std::move(type), std::string("\x01\x02\x03", 3), std::move(headers)};
}

TEST(RemoteCommands, SendChecksTheHeaderAndTheBodyBeforeAnyLookUp) {
  apptest::English english;
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  const struct {
    Command command;
    std::string message;
  } refused[] = {
      {remote_send({}), "The session ID is missing."},
      {remote_send({{"x-remote-session", "s\x7f"}}), "The session ID is missing."},
      {remote_send({{"x-remote-session", "s\xc3\xa9"}}), "The session ID is missing."},
      {remote_send({{"x-remote-session", "s-1"}}, "application/json"), "A binary body is required."},
  };
  // Control and non-ASCII bytes in the session header count as a missing ID. The last case has a
  // good header and fails on its content type.
  for (const auto& r : refused) {
    auto answer = route(router, r.command);
    EXPECT_EQ(answer->status(), 500);
    EXPECT_EQ(answer->json()["message"], r.message);
  }
  EXPECT_TRUE(shell.backend->calls().empty());

  // A tab is allowed inside the ID, and an empty ID is still a present one. Both get through, and
  // the empty one leaves two spaces in a row in the record.
  EXPECT_EQ(route(router, remote_send({{"x-remote-session", "s-1\tx"}}))->json(), nullptr);
  EXPECT_EQ(route(router, remote_send({{"x-remote-session", ""}}))->status(), 200);
  EXPECT_EQ(shell.backend->calls(), (std::vector<std::string>{"input main s-1\tx 3", "input main  3"}));
}

TEST(RemoteCommands, AckTakesAWholeNumberAndNeverFails) {
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  auto ack = [&](std::string body) {
    return route(router, Command{"remote_ack", "main", "application/json", std::move(body), {}});
  };
  // The three calls after this one fail while their arguments are read, on a negative number, a
  // fraction and a session ID that is no string, so one acknowledgement is recorded.
  EXPECT_EQ(ack(R"({"sessionId":"s-1","n":150000})")->json(), nullptr);
  EXPECT_EQ(ack(R"({"sessionId":"s-1","n":-1})")->status(), 400);
  EXPECT_EQ(ack(R"({"sessionId":"s-1","n":1.5})")->status(), 400);
  EXPECT_EQ(ack(R"({"sessionId":3,"n":1})")->status(), 400);
  EXPECT_EQ(shell.backend->calls(), std::vector<std::string>{"ack main s-1 150000"});
}

TEST(RemoteCommands, AttachStreamsLengthPrefixedFramesOrAnswersTheError) {
  Routed routed;
  auto& shell = routed.shell;
  auto& router = routed.router;
  varnhelm::DataSink kept;
  shell.backend->on_stream = [&](std::string_view session, varnhelm::DataSink sink) -> std::optional<orv_api::ApiError> {
    if (session == "missing") return orv_api::ApiError::failed("Session not found.");
    // Kept beyond the call so that the test can push data into the open stream itself. Returning
    // no error is what turns the answer into a stream.
    kept = std::move(sink);
    return std::nullopt;
  };
  auto attach = [&](std::string session) {
    return route(router, Command{"remote_attach", "main", "application/json",
                                 R"({"sessionId":")" + session + R"("})", {}});
  };
  auto missing = attach("missing");
  EXPECT_EQ(missing->status(), 500);
  EXPECT_EQ(missing->json()["message"], "Session not found.");

  auto bound = attach("s-1");
  // A stream opens with an empty message, which is just its four-byte length of zero.
  ASSERT_TRUE(eventually([&] { return bound->streaming() && bound->streamed().size() == 4; }));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept("ab"));
  // Four zero bytes of the opening message, then the length 2 and "ab", make 10 bytes. The literal
  // is split because \x02ab would be read as one longer hex escape, and its length is given
  // because of the zeros.
  EXPECT_EQ(bound->streamed(), std::string("\0\0\0\0\0\0\0\x02" "ab", 10));
  // The length is written with its highest byte first: 300 is 0x012c, hence 00 00 01 2c.
  EXPECT_EQ(varnhelm::frame_message(std::string(300, 'x')).substr(0, 4), std::string("\0\0\x01\x2c", 4));
}

}  // namespace
