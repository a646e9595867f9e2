// AI command-line tools in terminal tabs, through "mcp:cliStart", with fake
// tools (small scripts that answer "--version" and then run in the tab), a
// link of the test's own, and the per-tab folder in a scratch data folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <regex>

#include "orv_api/api.hpp"
#include "orv_api/localpty.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = orv_api::mcp::cli;
using orv_api::Api;
using orv_api::localpty::LocalPtyService;
using orv_core::Json;
using namespace std::chrono_literals;

// The shebang makes the file runnable on its own, and the mode is set after the write so that the
// finished script carries the execute bit the start needs.
void script(const fs::path& p, std::string_view body) {
  apitest::write_file(p, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(p.c_str(), 0755);
}

// Gives each request for a pair whatever the test put in answer, and notes the tab ids it was
// asked about. The lists are locked because a tab can end on another thread than the test's. Tests
// assign answer without taking the lock, so change it only while no start is running.
class Link final : public cli::CliLink {
 public:
  std::expected<cli::TabPair, std::string> issue(std::string_view tab_id, std::string_view) override {
    std::lock_guard lock(mu);
    issued.emplace_back(tab_id);
    return answer;
  }
  void revoke(std::string_view tab_id) override {
    std::lock_guard lock(mu);
    revoked.emplace_back(tab_id);
  }
  // Atomic rather than locked, so a test can flip it at any moment; while it is true, a start is
  // refused with "stopAll".
  bool latched() const override { return stop_all; }
  // Repeats are kept in the list, so a client withdrawn twice counts as 2 and fails the checks for
  // exactly one.
  std::size_t revokes(std::string_view tab_id) {
    std::lock_guard lock(mu);
    return std::ranges::count(revoked, tab_id);
  }

  std::mutex mu;
  // Refuses until a test sets a pair; the error text is what the user sees as the attach note.
  std::expected<cli::TabPair, std::string> answer = std::unexpected(std::string("Server off here."));
  std::vector<std::string> issued, revoked;
  std::atomic<bool> stop_all{false};
};

// Compares the whole kind, case included, and an empty list allows nothing.
class OnlyKinds final : public orv_api::localpty::CliPolicy {
 public:
  explicit OnlyKinds(std::vector<std::string> k) : kinds(std::move(k)) {}
  bool allows(std::string_view kind) const override { return std::ranges::find(kinds, kind) != kinds.end(); }
  std::vector<std::string> kinds;
};

class CliTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare message texts word for word, so the language has to be fixed first.
    orv_i18n::set_language("en");
    // Reads its version; in the tab it shows what it was given and ends
    // with code 3 on the first line of input.
    script(bin / "claude",
           "if [ \"$1\" = --version ]; then echo '2.1.0 (Claude Code)'; exit 0; fi\n"
           "echo \"started pair=[${VARNHELM_MCP_PAIR-}] term=$TERM cwd=$(pwd)\"\nread line\nexit 3");
    // Prints a version of a series this program does not pair with.
    script(bin / "codex", "[ \"$1\" = --version ] && echo 0.1.0 && exit 0\necho codex-running\nread line");
    auto opened = Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
    // Comes after the API is open, because the service is built on its core.
    svc = make_service();
  }
  // Runs even when SetUp stopped at a failed assertion, so either pointer may still be null. The
  // tabs are closed before the API whose core they work on is shut down.
  void TearDown() override {
    if (svc) svc->close_all();
    if (api) api->shutdown();
  }
  // The search names only the scratch bin folder, so a real tool installed on the machine does not
  // decide the result. Building a service also sweeps leftover tab folders, which the last test
  // uses by calling this a second time.
  std::shared_ptr<LocalPtyService> make_service() {
    orv_api::localpty::Options options;
    options.search = [b = bin] { return cli::Search{{b}, {}}; };
    return std::make_shared<LocalPtyService>(api->core(), options);
  }

  // Valid by default, so a test names only what it wants wrong: keys in extra replace the ones
  // here, as {"cwd", "relative"} does.
  Json request(std::string_view kind, Json extra = Json::object()) {
    Json r{{"kind", kind}, {"cwd", dir.path().string()}, {"boundaryAck", true}};
    r.update(extra);
    return r;
  }
  // The answer has two layers besides the JSON itself. A refusal is an ordinary answer with "ok"
  // false and passes through; an empty outer or inner layer means there is no JSON to look at and
  // fails the test.
  Json start(Json req) {
    const std::vector<Json> args{std::move(req)};
    const orv_api::Args a("mcp:cliStart", args);
    auto r = svc->call("w1", "mcp:cliStart", a);
    if (!r || !*r) {
      ADD_FAILURE() << "no answer";
      return nullptr;
    }
    return **r;
  }
  // "code: message" of a refusal.
  std::string refusal(Json req) {
    // A success gives the word "started", so a test can compare for that too; the tab it opened
    // then stays open until TearDown.
    const Json r = start(std::move(req));
    if (r.value("ok", true)) return "started";
    return r["error"]["code"].get<std::string>() + ": " + r["error"]["message"].get<std::string>();
  }
  // Replaces the whole file, so earlier settings are lost. Tests call it with the service already
  // running and expect the next start to follow it.
  void settings(std::string_view ai) { apitest::write_file(dir / "settings.json", R"({"ai":)" + std::string(ai) + "}"); }
  // A tool's output can arrive split over several events, so the pieces for this tab are joined in
  // order before anything is searched for.
  std::string output(const std::string& id) const {
    std::string out;
    for (const auto& e : sink->named("localpty:data")) {
      if (e.args[0] == id) out += e.args[1].get<std::string>();
    }
    return out;
  }
  bool wait_output(const std::string& id, std::string_view part) {
    return test_support::eventually([&] { return output(id).find(part) != std::string::npos; }, 20s);
  }
  // Gives the first state event of the tab, which the tests take as the sign that its tool has
  // ended; empty means it is still running.
  std::optional<Json> state_of(const std::string& id) const {
    for (const auto& e : sink->named("localpty:state")) {
      if (e.args[0]["ptyId"] == id) return e.args[0];
    }
    return std::nullopt;
  }
  // Returns once the session is gone, so a caller can rely on its slot being free. A failed
  // assertion leaves only this helper, not the test that called it.
  void close(const std::string& id) {
    const std::vector<Json> args{Json(id)};
    svc->call("w1", "localpty:close", orv_api::Args("localpty:close", args));
    ASSERT_TRUE(test_support::eventually([&] { return !svc->session(id); }, 20s));
  }

  // Has to stay the first member: bin and tabs are built from it, and the folder must outlive the
  // service and the API, which are destroyed before it.
  apitest::TempDir dir;
  fs::path bin = dir / "bin";
  fs::path tabs = dir / "mcp-tabs";
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<Api> api;
  std::shared_ptr<LocalPtyService> svc;
};

TEST_F(CliTabs, StartsTheToolUnpairedWithTheLinksNote) {
  ::setenv("VARNHELM_MCP_PAIR", "left-over", 1);
  // The variable is set in the test's own process, where a child would inherit it. The tool must
  // still print an empty pair, or an unpaired tab could carry someone else's credential.
  const Json r = start(request("claude-code"));
  ::unsetenv("VARNHELM_MCP_PAIR");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  const std::string id = r["ptyId"];
  // The 32 hex digits after "lp-" are the tab id that the link and the tab's folder use, which is
  // why other tests cut off three characters.
  EXPECT_TRUE(std::regex_match(id, std::regex("lp-[0-9a-f]{32}")));
  // Compares the whole object, so an added or missing field fails as well. No link was set, hence
  // the note about the server.
  EXPECT_EQ(r, Json({{"ok", true}, {"ptyId", id}, {"kind", "claude-code"}, {"mcpAttached", false},
                     {"attachNote", "The MCP server is not on."}}));

  ASSERT_TRUE(wait_output(id, "started pair=[] term=xterm-256color cwd=" + dir.path().string())) << output(id);
  // A tool tab must not pass for a shell, neither by its session type nor by having a server id.
  EXPECT_FALSE(svc->is_shell_session(id));
  EXPECT_FALSE(svc->shell_server_id(id));
  EXPECT_EQ(svc->session(id)->kind, "claude-code");

  // The newline satisfies the script's read, which lets it go on to exit 3; that code has to reach
  // the state event.
  const std::vector<Json> input{Json(id), Json("\n")};
  svc->call("w1", "localpty:write", orv_api::Args("localpty:write", input));
  ASSERT_TRUE(test_support::eventually([&] { return state_of(id).has_value(); }, 20s));
  EXPECT_EQ((*state_of(id))["exitCode"], 3);
  EXPECT_TRUE(audit->named("local.open").empty());
  EXPECT_TRUE(audit->named("local.close").empty());
}

TEST_F(CliTabs, RefusalsInTheirOrder) {
  const std::vector<Json> none;
  // A call without arguments is answered, but with an error in the inner layer rather than with
  // "ok" false.
  auto bad = svc->call("w1", "mcp:cliStart", orv_api::Args("mcp:cliStart", none));
  ASSERT_TRUE(bad && !*bad);

  // The kind is checked before the policy.
  svc->set_cli_policy(std::make_shared<OnlyKinds>(std::vector<std::string>{"claude-code"}));
  // This spelling is missing from the policy's list too, so "notFound" instead of "policy" shows
  // which check comes first.
  EXPECT_EQ(refusal(request("Claude-Code")), "notFound: Unknown CLI.");
  EXPECT_EQ(refusal(request("codex")), "policy: Admin policy does not allow this CLI.");

  auto link = std::make_shared<Link>();
  link->stop_all = true;
  svc->set_link(link);
  EXPECT_EQ(refusal(request("claude-code")),
            "stopAll: All AI agents and external agents are stopped. Turn them back on, then start the CLI.");
  link->stop_all = false;
  // No policy means no limit, so codex, refused above, now gets as far as the notice.
  svc->set_cli_policy(nullptr);

  // Only the JSON value true confirms; the text "true" and the number 1 do not. The relative
  // folder is wrong as well, which shows that the notice is checked before the folder.
  for (const Json& ack : {Json(false), Json("true"), Json(1)}) {
    EXPECT_EQ(refusal(request("codex", {{"boundaryAck", ack}, {"cwd", "relative"}})),
              "boundaryNotAcked: Read and confirm the notice first.");
  }
  // In turn: a trailing space that must not be trimmed away, a relative path, a folder that does
  // not exist, a number, and a path that exists but is a file.
  for (const Json& cwd : {Json(dir.path().string() + " "), Json("."), Json((dir / "gone").string()), Json(7),
                          Json((bin / "codex").string())}) {
    EXPECT_EQ(refusal(request("codex", {{"cwd", cwd}})), "cwdInvalid: The working folder is not valid.");
  }
  EXPECT_EQ(refusal(request("gemini")), "notFound: CLI not found.");

  // User-set paths: not runnable, an interpreter that is gone, a name that
  // is not the tool's.
  apitest::write_file(dir / "tools" / "gemini", "#!/bin/sh\necho 0.72.0\n");
  apitest::write_file(dir / "tools" / "codex", "#!/nonexistent/interpreter\n");
  ::chmod((dir / "tools" / "codex").c_str(), 0755);
  // Runs and prints a version without trouble, so its file name is the only ground for refusing
  // it.
  script(dir / "tools" / "run-anything", "echo 2.1.0");
  settings(R"({"mcp":{"cliPaths":{"gemini":")" + (dir / "tools" / "gemini").string() + R"(","codex":")" +
           (dir / "tools" / "codex").string() + R"(","claude-code":")" + (dir / "tools" / "run-anything").string() +
           R"("}}})");
  EXPECT_EQ(refusal(request("gemini")),
            "notFound: The CLI install is broken, so it was not started. Reinstall the CLI.");
  EXPECT_EQ(refusal(request("codex")), "notFound: Couldn't run the CLI. Set the path yourself.");
  // A good claude still lies in the bin folder, so this also shows that a bad path set by the user
  // is not quietly replaced by a search.
  EXPECT_EQ(refusal(request("claude-code")), "notFound: CLI not found.");

  // A refused start leaves no tab behind.
  EXPECT_EQ(link->issued.size(), 0u);
  // The parent folder may never have been created, which is as good as empty.
  EXPECT_TRUE(!fs::exists(tabs) || fs::is_empty(tabs));
}

TEST_F(CliTabs, AStoredNoticeStandsInForTheConfirmation) {
  settings(R"({"notices":{"mcp":0}})");
  // A stored 0 does not count as having seen the notice; the 1 below does.
  EXPECT_EQ(refusal(request("codex", {{"boundaryAck", false}})), "boundaryNotAcked: Read and confirm the notice first.");
  settings(R"({"notices":{"mcp":1}})");
  const Json r = start(request("codex", {{"boundaryAck", false}}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  // The fake codex reports 0.1.0. The version note is given although no link is set either, so it
  // goes before the note about the server.
  EXPECT_EQ(r["attachNote"], "This CLI version is not supported. Starting without automatic connection.");
  EXPECT_TRUE(wait_output(r["ptyId"], "codex-running"));
}

TEST_F(CliTabs, EndedToolsHoldTheirTabUntilItCloses) {
  // Answers the version question with nothing and still starts, then ends right after its one
  // line.
  script(bin / "gemini", "[ \"$1\" = --version ] && exit 0\necho bye");
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    const Json r = start(request("gemini"));
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    ids.push_back(r["ptyId"]);
  }
  ASSERT_TRUE(test_support::eventually(
      [&] { return std::ranges::all_of(ids, [&](const std::string& id) { return state_of(id).has_value(); }); }, 30s));
  // All eight tools have ended by now, yet their tabs still count, so the ninth start is refused.
  // Closing one leaves seven, and the next start makes eight again.
  EXPECT_EQ(refusal(request("gemini")), "maxTabs: Too many CLI tabs are open.");
  close(ids.front());
  EXPECT_EQ(refusal(request("gemini")), "started");
}

TEST_F(CliTabs, PairingFallsBackToAnUnpairedStart) {
  auto link = std::make_shared<Link>();
  svc->set_link(link);

  // The link refuses: its text is the note.
  Json r = start(request("claude-code"));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["attachNote"], "Server off here.");
  const std::string refused_tab = r["ptyId"].get<std::string>().substr(3);
  // Nothing was issued, so there is nothing to withdraw yet. The tab is left running for the last
  // step of this test.
  EXPECT_EQ(link->revokes(refused_tab), 0u);

  // A pair whose bridge copy is missing is withdrawn at once.
  link->answer = cli::TabPair{dir / "no-bridge"};
  r = start(request("claude-code"));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["mcpAttached"], false);
  EXPECT_EQ(r["attachNote"], "Couldn't connect automatically because the bridge program copy is missing.");
  EXPECT_EQ(link->revokes(r["ptyId"].get<std::string>().substr(3)), 1u);

  // A paired launch that can't be prepared starts unpaired, with the reason.
  apitest::write_file(dir / "bridge\xff", "");
  // The byte 0xff is never valid UTF-8. The file does exist, so this start gets past the
  // missing-bridge case and fails only when the launch is prepared.
  link->answer = cli::TabPair{dir / "bridge\xff"};
  r = start(request("claude-code"));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  const std::string unpaired = r["ptyId"];
  EXPECT_EQ(r["mcpAttached"], false);
  EXPECT_EQ(r["attachNote"], "Couldn't connect automatically: bridge path is not UTF-8");
  EXPECT_EQ(link->revokes(unpaired.substr(3)), 1u);
  // The failed preparation must not leave its folder behind, even though the tab itself goes on
  // running.
  EXPECT_FALSE(fs::exists(tabs / unpaired.substr(3)));
  ASSERT_TRUE(wait_output(unpaired, "started pair=[]"));
  close(unpaired);

  // Paired: the tool has the credential and its registration file.
  apitest::write_file(dir / "bridge", "");
  link->answer = cli::TabPair{dir / "bridge", "c1", orv_core::SecretString("c1.secret"), "/run/mcp.sock"};
  r = start(request("claude-code"));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  const std::string id = r["ptyId"];
  EXPECT_EQ(r["mcpAttached"], true);
  ASSERT_TRUE(wait_output(id, "started pair=[c1.secret]"));
  EXPECT_TRUE(fs::is_regular_file(tabs / id.substr(3) / "mcp.json"));
  EXPECT_EQ(link->revokes(id.substr(3)), 0u);

  // The end of a tab removes its files and withdraws its client, once,
  // whether the tool ends first or the tab is closed.
  close(id);
  ASSERT_TRUE(test_support::eventually([&] { return link->revokes(id.substr(3)) == 1; }, 20s));
  // Checked without waiting, so the files have to be gone by the time the session has ended and
  // the client is withdrawn.
  EXPECT_FALSE(fs::exists(tabs / id.substr(3)));

  // Back to the tab whose pairing was refused: its end still calls revoke once, and closing the
  // ended tab must not add a second call.
  const std::string first = "lp-" + refused_tab;
  const std::vector<Json> input{Json(first), Json("\n")};
  svc->call("w1", "localpty:write", orv_api::Args("localpty:write", input));
  ASSERT_TRUE(test_support::eventually([&] { return link->revokes(refused_tab) == 1; }, 20s));
  close(first);
  EXPECT_EQ(link->revokes(refused_tab), 1u);
}

TEST_F(CliTabs, StartUpSweepsTheFilesACrashLeft) {
  const std::string stale = "0123456789abcdef0123456789abcdef";
  apitest::write_file(tabs / stale / "config.json", "{}");
  apitest::write_file(tabs / "README", "not a tab");
  // The sweep happens while the service is being built, so no call is needed before the checks.
  // Only the folder named like a tab id goes; the plain file beside it stays.
  auto again = make_service();
  EXPECT_FALSE(fs::exists(tabs / stale));
  EXPECT_TRUE(fs::exists(tabs / "README"));
}

}  // namespace
