// A linked AI tool tab from end to end: a tool installed the way npm does
// (a bin link to a node script, node only in an nvm folder) is found by
// detection, started in a tab with its registration of the real bridge
// program, and the bridge it starts reaches the MCP service as the tab's own
// client, which goes when the tab ends.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "orv_api/api.hpp"
#include "orv_api/localpty.hpp"
#include "orv_api/mcp/cli_link.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = orv_api::mcp::cli;
using apitest::j;
using orv_core::Json;
using namespace std::chrono_literals;

// Stands in for the tool: answers "--version", else starts the MCP server of
// its "--mcp-config" file as the tool would, sends initialize and tools/list,
// prints what came back and waits for a line of input.
constexpr std::string_view kTool = R"js(#!/usr/bin/env node
if (process.argv[2] === "--version") { console.log("2.1.0 (Claude Code)"); process.exit(0); }
const fs = require("fs");
const { spawn } = require("child_process");
const file = process.argv[process.argv.indexOf("--mcp-config") + 1];
const server = JSON.parse(fs.readFileSync(file, "utf8")).mcpServers.varnhelm;
const env = { ...process.env };
for (const [k, v] of Object.entries(server.env)) env[k] = v.replace(/\$\{(\w+)\}/g, (_, n) => process.env[n] ?? "");
const child = spawn(server.command, server.args, { env, stdio: ["pipe", "pipe", "ignore"] });
const send = (m) => child.stdin.write(JSON.stringify({ jsonrpc: "2.0", ...m }) + "\n");
let buf = "";
child.stdout.on("data", (d) => {
  buf += d;
  for (let nl; (nl = buf.indexOf("\n")) >= 0; buf = buf.slice(nl + 1)) {
    const m = JSON.parse(buf.slice(0, nl));
    if (m.id === 1) {
      console.log("initialized " + (m.result ? m.result.serverInfo.name : JSON.stringify(m.error)));
      send({ method: "notifications/initialized" });
      send({ id: 2, method: "tools/list", params: {} });
    } else if (m.id === 2) {
      console.log("tools " + (m.result ? m.result.tools.map((t) => t.name).join(",") : JSON.stringify(m.error)));
    }
  }
});
child.on("exit", (code) => console.log("bridge exited " + code));
send({ id: 1, method: "initialize", params: { protocolVersion: "2025-06-18", capabilities: {},
  clientInfo: { name: "claude-code", version: "2.1.0" } } });
process.stdin.once("data", () => process.exit(0));
)js";

// Walks PATH piece by piece; the last piece ends at the end of the string, since find reports no
// further colon. An empty or relative piece gives a relative candidate and is skipped. The result
// has its links resolved, so a link made to it later points at the program itself.
std::optional<fs::path> node_on_path() {
  const char* path = ::getenv("PATH");
  std::string rest = path ? path : "";
  for (std::size_t at = 0; at <= rest.size();) {
    const std::size_t end = std::min(rest.find(':', at), rest.size());
    const fs::path candidate = fs::path(rest.substr(at, end - at)) / "node";
    if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return fs::canonical(candidate);
    at = end + 1;
  }
  return std::nullopt;
}

// Uses the real link and bridge program; only the tool is a script. Everything the test installs
// or redirects lies in one scratch folder, and the API's data in another.
class LinkedTab : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    node = node_on_path();
    // Skipping leaves SetUp at once and the test body does not run, but TearDown does, with no
    // service, no API and nothing saved.
    if (!node) GTEST_SKIP() << "node is not installed";
    // The runtime folder is then limited to its owner, as the XDG rules ask for XDG_RUNTIME_DIR.
    for (const char* d : {"data", "run", "config"}) fs::create_directories(home / d);
    ::chmod((home / "run").c_str(), 0700);
    // These are set before the API opens, so that paths taken from them fall into the scratch
    // folder and not into the user's own. Child processes inherit them too.
    save_env("XDG_DATA_HOME", (home / "data").string());
    save_env("XDG_RUNTIME_DIR", (home / "run").string());
    save_env("XDG_CONFIG_HOME", (home / "config").string());
    auto options = apitest::test_options(audit);
    // The path of the built bridge program is compiled into the test, so no installed copy is
    // needed.
    options.mcp_bridge = fs::path(VARNHELM_MCP_BIN);
    auto opened = orv_api::Api::open_with(dir.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  void TearDown() override {
    // The service holds the API's core and its MCP service, so it closes first; the environment is
    // put back only when both are done.
    if (svc) svc->close_all();
    if (api) api->shutdown();
    // Restores in the order of saving, which is right only as long as each name is saved once:
    // with a second entry, the test's own value would be written back last.
    for (const auto& [name, value] : saved) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Keeps "not set" apart from "set to empty", so that TearDown can remove a variable that was not
  // there before.
  void save_env(const std::string& name, const std::string& value) {
    const char* old = ::getenv(name.c_str());
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  // npm's layout under a prefix, and node in an nvm version folder only.
  cli::Search install() {
    const fs::path package = home / "npm" / "lib" / "node_modules" / "@anthropic-ai" / "claude-code";
    apitest::write_file(package / "cli.js", std::string(kTool));
    ::chmod((package / "cli.js").c_str(), 0755);
    fs::create_directories(home / "npm" / "bin");
    // The target is relative to the folder of the link, so from npm/bin it leads to npm/lib, as in
    // a real global install.
    fs::create_symlink("../lib/node_modules/@anthropic-ai/claude-code/cli.js", home / "npm" / "bin" / "claude");
    const fs::path nvm_bin = home / "nvm" / "versions" / "node" / "v20.11.1" / "bin";
    fs::create_directories(nvm_bin);
    // A link to the machine's own node, so the version folder looks complete without copying the
    // program.
    fs::create_symlink(*node, nvm_bin / "node");
    // The search sees these three variables and nothing else. PATH leads nowhere, so claude can
    // only be found through the npm prefix and node only through the nvm folder.
    const std::map<std::string, std::string> vars{{"PATH", "/nonexistent"}, {"NPM_CONFIG_PREFIX", (home / "npm").string()},
                                                  {"NVM_DIR", (home / "nvm").string()}};
    // The lambda takes its own copy of the table, because the one here ends with this function.
    return cli::Search::from(cli::Platform::unix_like, [vars](const std::string& name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    });
  }
  // A failed call is recorded as a test failure and gives null, so the test runs on and the later
  // checks report too.
  Json call(std::string_view channel, std::vector<Json> args = {}) {
    auto r = api->call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
  }
  // Chunks are joined before searching, since a line from the tool may be split between events.
  std::string output(const std::string& id) const {
    std::string out;
    for (const auto& e : sink->named("localpty:data")) {
      if (e.args[0] == id) out += e.args[1].get<std::string>();
    }
    return out;
  }
  // Allows 30 seconds, since node and the bridge program both have to start before the first
  // answer is printed.
  bool wait_output(const std::string& id, std::string_view part) {
    return test_support::eventually([&] { return output(id).find(part) != std::string::npos; }, 30s);
  }
  // Only a client made for a tab has the "temporary" part, so others are passed over before the
  // tab id is compared.
  std::optional<Json> tab_client(const std::string& tab) {
    for (const Json& c : call("mcp:clients")) {
      if (c.contains("temporary") && c["temporary"]["tabId"] == tab) return c;
    }
    return std::nullopt;
  }

  // Declared ahead of home, which is built from its path, and so also removed after the members
  // below it.
  apitest::TempDir scratch;
  fs::path home = scratch.path();
  apitest::TempDir dir;
  std::optional<fs::path> node;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
  std::shared_ptr<orv_api::localpty::LocalPtyService> svc;
};

TEST_F(LinkedTab, TheToolsBridgeOpensAsTheTabsClientUntilTheTabEnds) {
  const cli::Search search = install();
  const Json found = cli::detect_one("claude-code", std::nullopt, search, true, 10s);
  // The path reported is the link in npm/bin, not the script it resolves to.
  ASSERT_EQ(found.value("path", ""), (home / "npm" / "bin" / "claude").string()) << found.dump();
  // Rests on the 2.1.0 that the script prints, so detection must have managed to run it with the
  // node from the nvm folder.
  EXPECT_EQ(found["autoConnect"], "supported") << found.dump();

  // Turned on before the tab starts, because the tab's bridge has to reach the running service.
  ASSERT_EQ(call("mcp:setEnabled", {true}), j(R"({"ok":true})"));
  orv_api::localpty::Options options;
  // The same search as for the detection above, so the tab starts the very tool that was just
  // checked.
  options.search = [search] { return search; };
  svc = std::make_shared<orv_api::localpty::LocalPtyService>(api->core(), options);
  svc->set_link(std::make_shared<orv_api::mcp::McpCliLink>(api->mcp()));

  const std::vector<Json> args{Json{{"kind", "claude-code"}, {"cwd", dir.path().string()}, {"boundaryAck", true}}};
  auto started = svc->call("w1", "mcp:cliStart", orv_api::Args("mcp:cliStart", args));
  ASSERT_TRUE(started && *started);
  const Json r = **started;
  ASSERT_EQ(r.value("mcpAttached", false), true) << r.dump();
  const std::string id = r["ptyId"];
  // Without the "lp-" in front, this is the id under which the link's client for the tab is
  // listed.
  const std::string tab = id.substr(3);

  // The script prints "initialized " for an error as well, with the error behind it. The proof of
  // a working connection is therefore the tool name in the list below, which comes only with a
  // result.
  ASSERT_TRUE(wait_output(id, "initialized ")) << output(id);
  ASSERT_TRUE(wait_output(id, "tools ")) << output(id);
  EXPECT_NE(output(id).find("list_servers"), std::string::npos) << output(id);
  // The script now waits for input and keeps its bridge running, so the one connection can be
  // counted without a race.
  const auto client = tab_client(tab);
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)["connections"], 1) << client->dump();
  // A client made for a tab is limited in scope; here the highest grade it may reach is "stage".
  EXPECT_EQ((*client)["scope"]["maxGrade"], "stage");

  const std::vector<Json> close{Json(id)};
  svc->call("w1", "localpty:close", orv_api::Args("localpty:close", close));
  ASSERT_TRUE(test_support::eventually([&] { return !svc->session(id); }, 20s));
  // The record of the end may come after the session has gone, so it is waited for. The two checks
  // that follow do not wait, and so need the client to be revoked by the time this record is
  // written.
  ASSERT_TRUE(test_support::eventually([&] { return audit->named("mcp.cli.end").size() == 1; }, 20s));
  EXPECT_FALSE(tab_client(tab));
  EXPECT_EQ(audit->named("mcp.client.revoke").back().fields.detail->value("reason", ""), "tabEnded");
  // The bridge is a process of its own and disconnects in its own time, so the count is polled.
  // The fallback of -1 keeps an answer without the field from passing as zero.
  EXPECT_TRUE(test_support::eventually([&] { return call("mcp:status").value("connections", -1) == 0; }, 20s));
}

}  // namespace
