// MCP round trips (ping and tools/list) through the whole MCP service: its
// socket, the handshake of a paired client and the service's back end,
// beside the same lines on the same kind of socket to a bare echo
// (socat UNIX-LISTEN,fork EXEC:cat) and to the MCP SDK's stdio server behind
// socat, which lists the very tools the service listed. Rounds alternate
// the order of the three; every answer is checked. Then eight clients at
// once on each side, tools/list calls per second. Needs socat and node, and
// the front end's node modules.
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "harness.hpp"
#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_api/mcp/registry.hpp"
#include "orv_api/mcp/service.hpp"
#include "stats.hpp"
#include "test_support/process.hpp"
#include "test_support/wait.hpp"

#ifndef VARNHELM_SOURCE_DIR
#error "VARNHELM_SOURCE_DIR names the source tree"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using orv_core::Json;

constexpr int kRounds = 10;
constexpr int kCalls = 500;
constexpr int kClients = 8;
constexpr int kCallsEach = 250;

const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
const std::string kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})";

class NullSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<Json>) override {}
  void emit_to(std::string_view, std::string_view, std::vector<Json>) override {}
};

double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

bool initialize(mcptest::Client& c) {
  c.send_line(kInit);
  const Json init = c.json();
  c.send_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return init.contains("result");
}

// `n` round trips of `line`, in microseconds; the answers must match `expect`.
std::vector<double> round_trips(mcptest::Client& c, const std::string& line, int n,
                                const std::function<bool(const std::string&)>& expect) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const auto t0 = Clock::now();
    c.send_line(line);
    auto back = c.line();
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!back || !expect(*back)) {
      std::fprintf(stderr, "bad answer: %s\n", back ? back->c_str() : "(none)");
      std::exit(1);
    }
  }
  return out;
}

// The "result" of an answer, compared as JSON.
Json result_of(const std::string& line) {
  const Json parsed = Json::parse(line, nullptr, false);
  return parsed.is_object() && parsed.contains("result") ? parsed["result"] : Json();
}

using Check = std::function<bool(const std::string&)>;

// Calls per second of `clients` sending `line` at once, each `n` times and
// waiting for every answer; a wrong answer ends the program.
double calls_per_second(const std::vector<mcptest::Client*>& clients, const std::string& line, int n,
                        const Check& expect) {
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (mcptest::Client* client : clients) {
    threads.emplace_back([&, client] {
      for (int i = 0; i < n && !bad; ++i) {
        client->send_line(line);
        auto back = client->line();
        if (!back || !expect(*back)) bad = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  if (bad) {
    std::fprintf(stderr, "bad answer under load\n");
    std::exit(1);
  }
  return static_cast<double>(clients.size()) * n / seconds;
}

}  // namespace

int main() {
  mcptest::SocketDir home;
  ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  ::chmod(home.path().c_str(), 0700);

  // This program is its own bridge: the copy hashes as the process at the socket.
  orv_api::ApiOptions options;
  options.apply_language = false;
  options.mcp_bridge = std::filesystem::read_symlink("/proc/self/exe");
  auto opened = orv_api::Api::open_with(home.path() / "app", std::make_shared<NullSink>(), std::move(options));
  if (!opened) {
    std::fprintf(stderr, "the back end did not open: %s\n", opened.error().message.c_str());
    return 1;
  }
  auto api = *opened;
  auto mcp = api->mcp();
  orv_api::mcp::registry::NewClient client;
  client.label = "bench";
  client.display_name = "bench";
  client.claimed_kind = "codex";
  client.scope = Json::parse(R"({"servers":"openTabs","tools":{"read":true,"run":true}})");
  client.stored_key = orv_api::mcp::registry::stored_key_of(mcptest::kSecret);
  client.valid_days = 30;
  client.limit = 8;
  auto added = mcp->registry().add(client);
  if (!added) return 1;
  if (auto enabled = api->call("mcp:setEnabled", {true}); !enabled || (*enabled)["ok"] != true) {
    std::fprintf(stderr, "MCP did not start\n");
    return 1;
  }
  const auto endpoint = mcp->endpoint();
  if (!endpoint) {
    std::fprintf(stderr, "no listener: %s\n", mcp->status().dump().c_str());
    return 1;
  }

  mcptest::Client ours(*endpoint);
  if (!ours.authenticate(added->client_id) || !initialize(ours)) {
    std::fprintf(stderr, "the service's handshake failed\n");
    return 1;
  }
  ours.send_line(kList);
  const Json tools_result = result_of(ours.line().value_or(""));
  if (!tools_result.contains("tools")) return 1;
  const auto tools_file = home.path() / "tools.json";
  std::ofstream(tools_file) << tools_result["tools"].dump();

  const auto echo_path = home.path() / "echo";
  test_support::Process echo_socat({"socat", "UNIX-LISTEN:" + echo_path.string() + ",fork", "EXEC:cat"});
  const auto sdk_path = home.path() / "sdk";
  const std::string script = std::string(VARNHELM_SOURCE_DIR) + "/bench/mcp_sdk_server.mjs";
  test_support::Process sdk_socat({"socat", "UNIX-LISTEN:" + sdk_path.string() + ",fork",
                                   "EXEC:node " + script + " " + tools_file.string()});
  if (!test_support::eventually([&] { return mcptest::Client(echo_path).connected(); }) ||
      !test_support::eventually([&] { return mcptest::Client(sdk_path).connected(); })) {
    return 1;
  }
  mcptest::Client echo(echo_path);
  mcptest::Client sdk(sdk_path);
  if (!initialize(sdk)) {
    std::fprintf(stderr, "the SDK server did not initialize\n");
    return 1;
  }

  for (const std::string* line : {&kPing, &kList}) {
    const Json want = line == &kPing ? Json::object() : tools_result;
    auto answers = [&](const std::string& back) { return result_of(back) == want; };
    auto echoed = [&](const std::string& back) { return back == *line; };
    std::vector<double> a, b, c;
    for (int r = 0; r < kRounds; ++r) {
      auto run = [&](int which) {
        auto& into = which == 0 ? a : which == 1 ? b : c;
        auto& client_of = which == 0 ? ours : which == 1 ? echo : sdk;
        auto v = round_trips(client_of, *line, kCalls, which == 1 ? std::function<bool(const std::string&)>(echoed)
                                                                  : std::function<bool(const std::string&)>(answers));
        into.insert(into.end(), v.begin(), v.end());
      };
      for (int k = 0; k < 3; ++k) run((r + k) % 3);
    }
    const char* what = line == &kPing ? "ping" : "tools/list";
    std::printf("%-10s service median %.1f us p99 %.1f | echo median %.1f p99 %.1f | SDK median %.1f p99 %.1f\n", what,
                bench::median(a), p99(a), bench::median(b), p99(b), bench::median(c), p99(c));
    std::printf("%-10s service/SDK %.2f (median) %.2f (p99) | service/echo %.2f (median)\n", what,
                bench::median(a) / bench::median(c), p99(a) / p99(c), bench::median(a) / bench::median(b));
  }
  // Eight clients at once: the service's own connections (the first one
  // above among them: a client may hold eight), eight echo processes and
  // eight SDK servers (one per connection, as stdio servers run).
  std::vector<std::unique_ptr<mcptest::Client>> owned;
  std::vector<mcptest::Client*> many_ours{&ours}, many_echo, many_sdk;
  for (int i = 0; i < kClients; ++i) {
    if (i > 0) {
      owned.push_back(std::make_unique<mcptest::Client>(*endpoint));
      if (!owned.back()->authenticate(added->client_id) || !initialize(*owned.back())) {
        std::fprintf(stderr, "client %d of the service did not connect\n", i + 1);
        return 1;
      }
      many_ours.push_back(owned.back().get());
    }
    owned.push_back(std::make_unique<mcptest::Client>(echo_path));
    many_echo.push_back(owned.back().get());
    owned.push_back(std::make_unique<mcptest::Client>(sdk_path));
    many_sdk.push_back(owned.back().get());
    if (!many_echo.back()->connected() || !initialize(*many_sdk.back())) return 1;
  }
  {
    auto answers = [&](const std::string& back) { return result_of(back) == tools_result; };
    auto echoed = [&](const std::string& back) { return back == kList; };
    std::vector<double> a, b, c;
    for (int r = 0; r < kRounds; ++r) {
      for (int k = 0; k < 3; ++k) {
        switch ((r + k) % 3) {
          case 0: a.push_back(calls_per_second(many_ours, kList, kCallsEach, answers)); break;
          case 1: b.push_back(calls_per_second(many_echo, kList, kCallsEach, echoed)); break;
          default: c.push_back(calls_per_second(many_sdk, kList, kCallsEach, answers)); break;
        }
      }
    }
    std::printf("%d clients tools/list calls/s: service %.0f | echo %.0f | SDK %.0f | service/SDK %.2f\n", kClients,
                bench::median(a), bench::median(b), bench::median(c), bench::median(a) / bench::median(c));
  }
  owned.clear();
  sdk_socat.stop();
  echo_socat.stop();
  api->shutdown();
  return 0;
}
