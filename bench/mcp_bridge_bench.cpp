// The back end behind an AI tool tab's bridge, for mcp_bridge_bench.mjs: tab
// clients are issued as a tab start does (one per bridge connection, as a
// client may make only so many calls a minute; the policy raises that to
// its highest), and the SDK client of the script reaches them through the
// real bridge program. The listener takes sixteen connections here, not
// eight, so the eight of a round may connect while the last round's are
// still going away. Then, when scripts/bootstrap has installed the npm tools,
// "mcp:cliDetect" over them (found through npm's prefix), beside the found
// tools' own "--version" runs one after the other, in alternating rounds.
// Needs node, socat and the front end's node modules (the MCP SDK).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_api/mcp/cli_link.hpp"
#include "orv_api/mcp/service.hpp"
#include "orv_mcp/listener.hpp"
#include "stats.hpp"

#ifndef VARNHELM_SOURCE_DIR
#error "VARNHELM_SOURCE_DIR names the source tree"
#endif
#ifndef VARNHELM_MCP_BIN
#error "VARNHELM_MCP_BIN names the built bridge program"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orv_core::Json;

constexpr int kDetectRounds = 9;
// One for the first call, ten rounds of one, six rounds of eight: the
// registry holds at most 64 clients.
constexpr int kTabClients = 1 + 10 + 6 * 8;

class NullSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<Json>) override {}
  void emit_to(std::string_view, std::string_view, std::vector<Json>) override {}
};

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// What a detection record says in one word: the version, or the problem.
std::string outcome(const Json& r) {
  if (r.contains("problem")) return r["problem"].get<std::string>();
  return r.value("version", std::string()) + " (" + r.value("autoConnect", std::string()) + ")";
}

}  // namespace

int main() {
  const fs::path tools = fs::path(VARNHELM_SOURCE_DIR) / ".cache" / "npm-tools";
  const bool have_tools = fs::exists(tools / "bin" / "codex") && fs::exists(tools / "bin" / "gemini");
  mcptest::SocketDir home;
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  // Read by the service's search when it is built.
  if (have_tools) ::setenv("NPM_CONFIG_PREFIX", tools.c_str(), 1);
  ::chmod(home.path().c_str(), 0700);
  const fs::path policy = home.path() / "policy.json";
  std::ofstream(policy) << R"({"version":1,"ai":{"mcp":{"ratePerMinute":30}}})";

  orv_api::ApiOptions options;
  options.apply_language = false;
  options.mcp_bridge = fs::path(VARNHELM_MCP_BIN);
  options.policy_path = policy;
  options.policy_owner = ::getuid();
  options.mcp_options = [](orv_mcp::listener::ListenerOptions& listener) { listener.max_connections = 16; };
  auto opened = orv_api::Api::open_with(home.path() / "app", std::make_shared<NullSink>(), std::move(options));
  if (!opened) {
    std::fprintf(stderr, "the back end did not open: %s\n", opened.error().message.c_str());
    return 1;
  }
  auto api = *opened;
  if (auto enabled = api->call("mcp:setEnabled", {true}); !enabled || (*enabled)["ok"] != true) {
    std::fprintf(stderr, "MCP did not start\n");
    return 1;
  }
  orv_api::mcp::McpCliLink link(api->mcp());
  std::vector<std::string> tabs;
  std::string credentials;
  std::optional<fs::path> bridge;
  for (int i = 0; i < kTabClients; ++i) {
    // The first four digits name the tab's client, and names must differ.
    char id[33];
    std::snprintf(id, sizeof id, "%04x%028x", i + 1, 0);
    auto pair = link.issue(id, "codex");
    if (!pair) {
      std::fprintf(stderr, "no tab client %d: %s\n", i + 1, pair.error().c_str());
      return 1;
    }
    tabs.emplace_back(id);
    bridge = pair->bridge;
    credentials += Json{{"endpoint", pair->endpoint}, {"pair", std::string(pair->pair.view())}}.dump() + "\n";
  }
  const std::string script = std::string(VARNHELM_SOURCE_DIR) + "/bench/mcp_bridge_bench.mjs";
  const std::string command = "node " + quoted(script) + " " + quoted(bridge->string()) + " " + quoted(home.path().string());
  FILE* node = ::popen(command.c_str(), "w");
  if (!node) return 1;
  std::fwrite(credentials.data(), 1, credentials.size(), node);
  std::fill(credentials.begin(), credentials.end(), '\0');
  const int relayed = ::pclose(node);
  for (const auto& tab : tabs) link.revoke(tab);
  if (relayed != 0) {
    std::fprintf(stderr, "the relay benchmark failed\n");
    api->shutdown();
    return 1;
  }

  if (!have_tools) {
    std::printf("tool detection not measured: the npm tools are not installed (scripts/bootstrap)\n");
    api->shutdown();
    return 0;
  }
  // The detection runs each found tool's version check one after the other;
  // beside it, the same tools asked for their versions the same way in a row.
  std::string in_a_row;
  for (const char* bin : {"codex", "gemini"}) {
    if (!in_a_row.empty()) in_a_row += "; ";
    in_a_row += quoted((tools / "bin" / bin).string()) + " --version </dev/null >/dev/null 2>&1";
  }
  std::vector<double> detect_ms, versions_ms;
  std::vector<std::string> seen;
  for (int r = 0; r < kDetectRounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const auto t0 = Clock::now();
      if ((r + k) % 2 == 0) {
        auto records = api->call("mcp:cliDetect", {});
        detect_ms.push_back(ms_since(t0));
        if (!records) return 1;
        std::string line;
        for (const Json& rec : *records) line += " " + rec.value("kind", std::string()) + "=" + outcome(rec);
        seen.push_back(line);
      } else {
        if (std::system(in_a_row.c_str()) != 0) return 1;
        versions_ms.push_back(ms_since(t0));
      }
    }
  }
  std::printf("mcp:cliDetect median %.0f ms | codex then gemini --version median %.0f ms | detect/versions %.2f\n",
              bench::median(detect_ms), bench::median(versions_ms),
              bench::median(detect_ms) / bench::median(versions_ms));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::printf("  round %zu: %.0f ms,%s\n", i + 1, detect_ms[i], seen[i].c_str());
  }
  api->shutdown();
  return 0;
}
