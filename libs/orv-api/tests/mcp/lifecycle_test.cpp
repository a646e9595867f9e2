// The listener follows the user's switch, the AI switch and the stop-all
// latch; the bridge copy comes first. Driven through the "mcp:" channels of
// a whole back end, with the data home and the socket folder in scratch
// folders.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "support.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace {

using apitest::j;
using orv_core::Json;
namespace fs = std::filesystem;

// The back end is not opened in SetUp, so a test can first place a policy or settings file, or
// swap the bridge, and then call open(). The tests read results from three places: channel
// answers, the events in sink and the records in audit.
class McpLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    fs::create_directories(home.path() / "data");
    // A runtime folder under the XDG rules belongs to its user alone, hence mode 0700 on it before
    // a socket is put there.
    fs::create_directories(home.path() / "run");
    ::chmod((home.path() / "run").c_str(), 0700);
    // Both variables change before a test can call open(), so the back end finds the scratch
    // folders from its first lookup and leaves the user's real ones alone.
    save_env("XDG_DATA_HOME", (home.path() / "data").string());
    save_env("XDG_RUNTIME_DIR", (home.path() / "run").string());
    bridge = home.path() / "varnhelm-mcp";
    // A two-line shell script is enough here, as the tests that keep this file look at its being
    // copied and do not run it.
    apitest::write_file(bridge, "#!/bin/sh\necho bridge\n");
  }
  // The shutdown comes before the environment is put back, so a back end that is still running
  // does not see the real folders. api is null when opening failed or when a test has already
  // ended the program itself.
  void TearDown() override {
    if (api) api->shutdown();
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Remembers the old value, then sets the new one. nullopt records that the variable was unset,
  // which TearDown must tell from an empty string: the first is unset again, the second is set to
  // empty.
  void save_env(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    // The text is copied before setenv runs, because the pointer from getenv may no longer be
    // valid after it.
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Without the bridge path the back end has to look for the bridge by itself. A policy path is
  // given together with its owner.
  void open(bool with_bridge = true, std::optional<fs::path> policy = std::nullopt) {
    auto options = apitest::test_options(audit);
    if (with_bridge) options.mcp_bridge = bridge;
    if (policy) {
      options.policy_path = *policy;
      // The test writes the policy file itself, so the current user is named as its expected
      // owner.
      options.policy_owner = ::getuid();
    }
    auto opened = orv_api::Api::open_with(dir.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  // A failed call fails the test but hands back null, so the checks after it still run. An answer
  // such as {"ok":false} counts as a successful call; tests that expect the call itself to fail
  // use api->call directly.
  Json call(std::string_view channel, std::vector<Json> args = {}) {
    auto r = api->call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  std::vector<Json> details(std::string_view event) const {
    std::vector<Json> out;
    // A record without detail becomes null instead of being skipped, so the size and the positions
    // match the records.
    for (const auto& r : audit->named(event)) out.push_back(r.fields.detail.value_or(Json()));
    return out;
  }

  // home holds the data home, the socket folder, the bridge and the policy; dir is the back end's
  // own folder, where settings.json is read. Members are destroyed in reverse order, so api goes
  // before the audit, the sink and both folders.
  apitest::TempDir home;
  apitest::TempDir dir;
  fs::path bridge;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

TEST_F(McpLifecycle, SwitchStartsAndStopsTheListener) {
  open();
  Json st = call("mcp:status");
  EXPECT_EQ(st["listening"], false);
  EXPECT_EQ(st["reason"], "disabled");

  EXPECT_EQ(call("mcp:setEnabled", {true}), j(R"({"ok":true})"));
  st = call("mcp:status");
  ASSERT_EQ(st["listening"], true) << st.dump();
  // The path is kept because it is needed after the stop, to check that the socket file is gone.
  const std::string endpoint = st["endpoint"].get<std::string>();
  EXPECT_TRUE(fs::is_socket(endpoint));
  EXPECT_TRUE(endpoint.starts_with((home.path() / "run").string()));
  EXPECT_EQ(st["bridge"]["copied"], true);
  EXPECT_EQ(st["bridge"]["versionMatch"], true);
  EXPECT_FALSE(st.contains("reason"));
  auto started = details("mcp.server.start");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["transport"], "pipe");
  // The socket path differs with each scratch folder, so the length of the hash is checked and not
  // its value.
  EXPECT_EQ(started[0]["endpointHash"].get<std::string>().size(), 64u);
  // The last event is taken, since earlier state events may have been sent before the listener was
  // up.
  EXPECT_EQ(sink->named("mcp:state").back().args[0]["listening"], true);

  // Anything but the boolean true switches it off.
  EXPECT_EQ(call("mcp:setEnabled", {"true"}), j(R"({"ok":true})"));
  st = call("mcp:status");
  EXPECT_EQ(st["listening"], false);
  EXPECT_EQ(st["reason"], "disabled");
  EXPECT_FALSE(fs::exists(endpoint));
  auto stopped = details("mcp.server.stop");
  ASSERT_EQ(stopped.size(), 1u);
  // Comparing the dumped text fixes the field order as well as the values. The reason "user" sets
  // this stop apart from the "stopAll" one in a later test.
  EXPECT_EQ(stopped[0].dump(), R"({"reason":"user","connections":0})");
  // The copy goes with the switch.
  EXPECT_EQ(call("mcp:status")["bridge"]["copied"], false);
}

// With MCP off by policy a note beside the socket path tells the bridge that
// the program runs and why nothing listens; it goes when the program ends.
TEST_F(McpLifecycle, OffByPolicyLeavesANoteForTheBridgeUntilTheProgramEnds) {
  const fs::path policy = home.path() / "etc" / "policy.json";
  fs::create_directories(policy.parent_path());
  apitest::write_file(policy, R"({"version":1,"ai":{"mcp":{"enabled":false}}})");
  ::chmod(policy.c_str(), 0644);
  // The user's settings have both AI and MCP on, so the policy is the one thing that can hold the
  // listener down here.
  apitest::write_file(dir.path() / "settings.json", R"({"ai":{"enabled":true,"mcp":{"enabled":true}}})");
  open(true, policy);
  const Json st = call("mcp:status");
  ASSERT_EQ(st["reason"], "policy") << st.dump();
  EXPECT_EQ(st["listening"], false);
  // The note is found by its ending, as the rest of its name is left open by this test. Exactly
  // one must be there.
  std::vector<fs::path> notes;
  for (const auto& entry : fs::directory_iterator(home.path() / "run"))
    if (entry.path().extension() == ".off") notes.push_back(entry.path());
  ASSERT_EQ(notes.size(), 1u);
  // The note is the reason word, a space, the process id and a newline. The back end runs inside
  // the test, so the id is the test's own.
  EXPECT_EQ(apitest::read_file(notes[0]), "policy " + std::to_string(::getpid()) + "\n");
  EXPECT_EQ(test_support::file_mode(notes[0]), 0600u);
  // The program's end is played here: shutdown, then dropping the last reference the fixture
  // holds. TearDown finds api null and skips its own shutdown.
  api->shutdown();
  api.reset();
  EXPECT_FALSE(fs::exists(notes[0]));
}

TEST_F(McpLifecycle, StopAllHoldsUntilRearmed) {
  open();
  call("mcp:setEnabled", {true});
  EXPECT_EQ(call("mcp:stopAll"), Json(nullptr));
  Json st = call("mcp:status");
  EXPECT_EQ(st["listening"], false);
  EXPECT_EQ(st["stopAllLatched"], true);
  EXPECT_EQ(st["reason"], "stopAll");
  // Both counts are zero because no card was waiting and no agent was connected when everything
  // was stopped.
  EXPECT_EQ(details("mcp.stopall").at(0).dump(), R"({"latched":true,"cards":0,"connections":0})");
  EXPECT_EQ(details("mcp.server.stop").at(0)["reason"], "stopAll");

  // Switching on while latched is no error; the listener stays down.
  EXPECT_EQ(call("mcp:setEnabled", {true}), j(R"({"ok":true})"));
  EXPECT_EQ(call("mcp:status")["listening"], false);

  // Rearming is enough to bring the listener back. The switch was left on, so no further
  // setEnabled call is made before the status is read.
  EXPECT_EQ(call("mcp:rearm"), Json(nullptr));
  st = call("mcp:status");
  EXPECT_EQ(st["listening"], true);
  EXPECT_EQ(st["stopAllLatched"], false);
}

TEST_F(McpLifecycle, AiSwitchedOffRefusesTheSwitch) {
  open();
  // The settings are saved straight through the core, so AI is off before the MCP switch is
  // touched.
  ASSERT_TRUE(api->core()->settings.save(j(R"({"ai":{"enabled":false}})")));
  const Json answer = call("mcp:setEnabled", {true});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["error"]["code"], "policy");
  EXPECT_EQ(answer["error"]["message"], "External agents (MCP) can't be turned on while AI features are off.");
  // The refused switch must leave nothing behind: the ai section is read back without an mcp
  // entry, so there is no saved wish that could take effect once AI is on again.
  auto loaded = api->core()->settings.load();
  ASSERT_TRUE(loaded && loaded->ai);
  EXPECT_FALSE(loaded->ai->contains("mcp"));
}

// A missing bridge keeps the listener down, since the copy has to succeed first. The switch call
// itself does not fail; the cause shows in the status, in the audit record and in the answer to a
// new copy attempt.
TEST_F(McpLifecycle, NoBridgeProgramNoListener) {
  open(false);
  // The test binary has no bridge beside it.
  call("mcp:setEnabled", {true});
  const Json st = call("mcp:status");
  EXPECT_EQ(st["listening"], false);
  EXPECT_EQ(st["reason"], "unsupported");
  EXPECT_EQ(st["message"], "This install has no bridge file (varnhelm-mcp). Reinstall the app.");
  EXPECT_EQ(st["bridge"]["problem"], "sourceMissing");
  EXPECT_EQ(details("mcp.bridge.copyFailed").at(0)["reason"], "sourceMissing");
  // Trying the copy again meets the same missing file, and this time the failure comes back as an
  // error answer.
  EXPECT_EQ(call("mcp:recopyBridge")["error"]["code"], "internal");
}

TEST_F(McpLifecycle, NoticeAndPausedSessions) {
  open();
  EXPECT_EQ(call("mcp:status")["noticeNeeded"], true);
  EXPECT_EQ(call("mcp:ackNotice"), Json(nullptr));
  EXPECT_EQ(call("mcp:status")["noticeNeeded"], false);
  EXPECT_EQ(call("mcp:pauseServer", {"t-1", true}), Json(nullptr));
  {
    // The state is read under the service's lock. The braces end the lock before the next channel
    // call, which may need to take it.
    auto held = api->mcp()->lock();
    EXPECT_TRUE(api->mcp()->state().paused.contains("t-1"));
  }
  // With the second argument left out the session is resumed, so a missing flag counts as false.
  call("mcp:pauseServer", {"t-1"});
  {
    auto held = api->mcp()->lock();
    EXPECT_FALSE(api->mcp()->state().paused.contains("t-1"));
  }
  // A missing session id fails the call itself, unlike the refused approval below, which is a
  // successful call with an error inside.
  EXPECT_FALSE(api->call("mcp:pauseServer", {}));
  EXPECT_EQ(call("mcp:clients"), Json::array());
  // Approving a card that is not there is refused as gone.
  auto approve = api->call("mcp:approve", {Json::object()});
  ASSERT_TRUE(approve);
  EXPECT_EQ((*approve)["error"]["code"], "unknown");
}

}  // namespace

namespace {

TEST_F(McpLifecycle, RenamingAndRenewingAClient) {
  open();
  auto& registry = api->mcp()->registry();
  // Clients go straight into the registry, without pairing. The label doubles as the display name,
  // and value() throws if the registry refuses, which ends the test at once.
  auto add = [&](std::string label) {
    orv_api::mcp::registry::NewClient c;
    c.label = label;
    c.display_name = label;
    c.claimed_kind = "codex";
    c.scope = j(R"({"servers":"openTabs"})");
    c.valid_days = 30;
    c.limit = 8;
    return registry.add(c).value().client_id;
  };
  const std::string a = add("Laptop");
  add("Desk");
  // Outer spaces are trimmed and the inner one stays: "  Work laptop " is stored as "Work laptop".
  EXPECT_EQ(call("mcp:rename", {a, "  Work laptop "}), j(R"({"ok":true})"));
  EXPECT_EQ(registry.get(a)->display_name, "Work laptop");
  // The record names the kind of change and the client id, and the exact text leaves no room for
  // the new name.
  EXPECT_EQ(details("mcp.client.change").at(0).dump(), R"({"kind":"rename","clientId":")" + a + R"("})");
  // The three names are refused for different reasons under one code: "desk" differs from the
  // taken "Desk" only in case, the second is empty, and the third has 41 characters.
  const std::pair<std::string, std::string> refused[] = {
      {"desk", "internal"}, {"", "internal"}, {std::string(41, 'x'), "internal"}};
  for (const auto& [name, code] : refused) EXPECT_EQ(call("mcp:rename", {a, name})["error"]["code"], code) << name;
  EXPECT_EQ(call("mcp:rename", {a, "desk"})["error"]["message"], "This name is already in use.");
  EXPECT_EQ(call("mcp:rename", {"c-none", "Other"})["error"]["code"], "unknown");
  // Without the new name the call fails before there is an answer to read.
  EXPECT_FALSE(api->call("mcp:rename", {a}));

  // Renewing does not replace the key on the spot. It leaves a rotation entry for the client,
  // which the list then shows as waiting.
  EXPECT_EQ(call("mcp:rotate", {a}), j(R"({"ok":true})"));
  {
    auto held = api->mcp()->lock();
    EXPECT_TRUE(api->mcp()->state().rotations.contains(a));
  }
  const Json clients = call("mcp:clients");
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]["rotation"]["state"], "waiting");
  // The client that was not renewed has no rotation field at all, rather than one with an empty
  // value.
  EXPECT_FALSE(clients[1].contains("rotation"));
  EXPECT_EQ(call("mcp:rotate", {"c-none"})["error"]["message"], "Unknown agent.");
}

}  // namespace

namespace {

// The real bridge pairing, from a terminal (`--pair-only`) or for an AI tool
// that holds its input; its output is dropped.
struct PairingBridge {
  // Stays -1 when the bridge could not be started, which the test checks before it sends a signal:
  // kill with -1 would reach far more than one process.
  pid_t pid = -1;
  int input = -1;  // the AI tool's end of the bridge's input
};

// Starts the bridge with output to /dev/null. For a tool, its input is a pipe whose other end the
// caller gets and must close; from a terminal, its input is empty and `--pair-only` is added.
PairingBridge pairing_bridge(const fs::path& home, const std::string& endpoint, bool for_tool) {
  std::vector<std::string> args{VARNHELM_MCP_BIN, "--socket", endpoint};
  if (!for_tool) args.emplace_back("--pair-only");
  // The bridge gets just these two variables and not the test's environment. The socket folder is
  // therefore unknown to it, and the endpoint is passed as an argument.
  std::vector<std::string> env{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string()};
  std::vector<char*> argv, envp;
  // The pointers lead into the strings' own buffers, so args and env must stay unchanged until the
  // spawn. Both lists end in a null pointer, as posix_spawn requires.
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int in[2] = {-1, -1};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Close-on-exec keeps the write end out of the bridge. If the bridge held it too, closing the
  // test's end would not give it an end of input. The copy made on descriptor 0 does not carry the
  // flag.
  if (for_tool && ::pipe2(in, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  for (int fd : {1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_WRONLY, 0);
  PairingBridge out;
  // The pid is set back to -1 on failure, because posix_spawn leaves it unspecified then.
  if (::posix_spawn(&out.pid, VARNHELM_MCP_BIN, &fa, nullptr, argv.data(), envp.data()) != 0) out.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  // The test gives up its read end, so the bridge alone holds it.
  if (in[0] >= 0) ::close(in[0]);
  out.input = in[1];
  return out;
}

// Polls without blocking and also reaps the child once it has ended. After a true result the pid
// must not be waited for again or signalled, as the system may reuse it.
bool exits(pid_t pid) {
  return test_support::eventually([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
}

TEST_F(McpLifecycle, APairingRequestEndsWithItsBridgesConnection) {
  // The script from SetUp is replaced before open(), so the program copies the real bridge that is
  // about to run.
  bridge = VARNHELM_MCP_BIN;
  open();
  ASSERT_EQ(call("mcp:setEnabled", {true}), j(R"({"ok":true})"));
  const std::string endpoint = call("mcp:status").value("endpoint", "");
  // The bridge killed, then the AI tool gone: the second is not refused as
  // waiting behind the first.
  for (const bool for_tool : {false, true}) {
    SCOPED_TRACE(for_tool);
    const PairingBridge b = pairing_bridge(home.path(), endpoint, for_tool);
    ASSERT_GT(b.pid, 0);
    std::string pair_id;
    // The inbox shows null until the bridge has connected and asked. The previous round ends by
    // waiting for null, so an id found here belongs to this round's bridge.
    const bool waiting = test_support::eventually([&] {
      const Json pairing = call("mcp:inbox")["pairing"];
      if (pairing.is_object()) pair_id = pairing.value("pairId", "");
      return !pair_id.empty();
    });
    if (for_tool) {
      ::close(b.input);
    } else {
      ::kill(b.pid, SIGKILL);
    }
    // The process is ended and reaped before the assertions below, since a fatal one would leave
    // the test with a child still running.
    const bool exited = exits(b.pid);
    if (!exited) {
      ::kill(b.pid, SIGKILL);
      ::waitpid(b.pid, nullptr, 0);
    }
    ASSERT_TRUE(waiting);
    EXPECT_TRUE(exited);
    // The program notices the closed connection on its own time, so the inbox is polled instead of
    // read once.
    EXPECT_TRUE(test_support::eventually([&] { return call("mcp:inbox")["pairing"].is_null(); }));
    bool told = false;
    for (const auto& e : sink->named("mcp:event")) {
      // The sink keeps the events of both rounds. Matching the pair id stops the first round's
      // pairClosed from passing for the second.
      told = told || (e.args[0].value("type", "") == "pairClosed" && e.args[0].value("pairId", "") == pair_id);
    }
    EXPECT_TRUE(told);
  }
}

}  // namespace
