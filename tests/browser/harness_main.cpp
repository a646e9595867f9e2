// varnhelm-browser-harness --data <folder> --frontend <built front end> [--test-streams]
//                           [--policy-dir <folder>] [--mcp-bridge <file> | --mcp-node-bridge <file>]
//
// A test-only program: the real back end on the given data folder, behind
// the program's own request router, for a browser page instead of the
// desktop window. It prints one JSON line {"port", "token"} when it listens
// on 127.0.0.1, then one line per window operation the back end asks for
// ({"op": "setTitle", "window": "main", "title": ...}). It ends on SIGINT,
// SIGTERM, the end of its standard input, or when the page quits the app.
// --test-streams adds the test-only stream commands of test_stream.hpp and
// the event source of test_events.hpp, the file drop of test_drop.hpp and
// the lost agent and MCP events of test_agent_drop.hpp and the MCP clock of
// test_mcp_clock.hpp.
// --policy-dir reads the administrator policy from <folder>/policy.json, a
// file the user running the harness owns, in place of the machine's.
// --mcp-bridge names the file the MCP service copies as its bridge program,
// in place of the one beside the program's executable; --mcp-node-bridge
// does the same and lets a node process at the MCP socket pass for that
// copy, so a test can speak the bridge's handshake itself.
// A page is the window its address names ("&window=<label>", "main" when
// absent); a window the back end creates is reported as "createWindow" with
// the page to open for it. A window's events go over the event stream of
// its page that opened one last, and as text frames to its pages while none
// is open.
#include <openssl/rand.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "application.hpp"
#include "command.hpp"
#include "datadir.hpp"
#include "event_sink.hpp"
#include "heaps.hpp"
#include "hooks.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_diag/setup.hpp"
#include "node_peer.hpp"
#include "page_windows.hpp"
#include "orv_core/pool.hpp"
#include "router.hpp"
#include "server.hpp"
#include "startup.hpp"
#include "test_agent_drop.hpp"
#include "test_drop.hpp"
#include "test_events.hpp"
#include "test_mcp_clock.hpp"
#include "test_stream.hpp"
#include "varnhelm_shell/app.hpp"
#include "varnhelm_shell/clipboard.hpp"
#include "window_events.hpp"

namespace {

using orv_core::Json;

// Dialogs answer as the user's cancel, unless a test named the file the next
// open dialog picks; nothing is opened on this machine.
class HarnessDesktop final : public varnhelm::shell::Desktop {
 public:
  std::optional<std::vector<std::filesystem::path>> choose(const varnhelm::shell::ChooserRequest&) override {
    std::lock_guard lock(mu_);
    if (!next_) return std::nullopt;
    std::vector<std::filesystem::path> out{std::move(*next_)};
    next_.reset();
    return out;
  }
  // "harness_choose" {"path": text}: the next dialog's choice.
  bool handle(std::string_view command, std::string_view body, const std::shared_ptr<varnhelm::Responder>& responder) {
    if (command != "harness_choose") return false;
    const Json parsed = Json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("path") || !parsed["path"].is_string()) {
      responder->reply(400, "\"a path is needed\"");
      return true;
    }
    {
      std::lock_guard lock(mu_);
      next_ = parsed["path"].get<std::string>();
    }
    responder->reply(200, "null");
    return true;
  }
  std::optional<std::string> confirm(const varnhelm::shell::ConfirmRequest&) override { return std::nullopt; }
  std::expected<void, std::string> open(std::string_view) override { return refused(); }
  std::expected<void, std::string> open_link(std::string_view) override { return refused(); }
  std::expected<void, std::string> reveal(const std::filesystem::path&) override { return refused(); }

 private:
  static std::expected<void, std::string> refused() {
    return std::unexpected(std::string("the browser-test harness opens nothing"));
  }
  std::mutex mu_;
  std::optional<std::filesystem::path> next_;
};

// The terminal clipboard, kept in memory so a page can copy and paste
// without a desktop clipboard.
class MemoryClipboard final : public varnhelm::shell::ClipboardBackend {
 public:
  using Selection = varnhelm::shell::Selection;
  std::expected<std::optional<std::string>, std::string> read_text(Selection which) override { return slot(which); }
  std::expected<void, std::string> write_text(std::string_view text, bool, Selection which) override {
    slot(which) = std::string(text);
    return {};
  }
  std::expected<void, std::string> clear() override {
    text_.reset();
    return {};
  }

 private:
  std::optional<std::string>& slot(Selection which) { return which == Selection::Primary ? primary_ : text_; }
  std::optional<std::string> text_;
  std::optional<std::string> primary_;
};

// The end of the run: the first reason wins.
class Finish {
 public:
  void at(int code) {
    {
      std::lock_guard lock(mu_);
      if (code_) return;
      code_ = code;
    }
    cv_.notify_all();
  }
  int wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return code_.has_value(); });
    return *code_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> code_;
};

std::string random_token() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

std::mutex stdout_mu;

void print_line(const std::string& line) {
  std::lock_guard lock(stdout_mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int usage() {
  std::fprintf(stderr,
               "usage: varnhelm-browser-harness --data <folder> --frontend <built front end> [--test-streams]\n"
               "       [--update-key <Ed25519 public key PEM> --update-ca <CA PEM>] [--policy-dir <folder>]\n"
               "       [--mcp-bridge <file> | --mcp-node-bridge <file>]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program runs when started from its command, before any thread exists.
  // By its own path, which names the process as /proc/self/exe would not.
  if (!varnhelm::bound_heaps()) {
    std::error_code self_ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", self_ec);
    if (!self_ec) varnhelm::start_with_bounded_heaps(self.c_str(), argv);
  }
  std::filesystem::path data_dir;
  std::filesystem::path frontend;
  std::filesystem::path policy_dir;
  std::filesystem::path mcp_bridge;
  bool node_bridge = false;
  bool test_streams = false;
  std::filesystem::path update_key;
  std::filesystem::path update_ca;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--test-streams") {
      test_streams = true;
    } else if ((flag == "--update-key" || flag == "--update-ca") && i + 1 < argc) {
      (flag == "--update-key" ? update_key : update_ca) = argv[++i];
    } else if ((flag == "--data" || flag == "--frontend") && i + 1 < argc) {
      (flag == "--data" ? data_dir : frontend) = argv[++i];
    } else if (flag == "--policy-dir" && i + 1 < argc) {
      policy_dir = argv[++i];
    } else if ((flag == "--mcp-bridge" || flag == "--mcp-node-bridge") && i + 1 < argc) {
      node_bridge = flag == "--mcp-node-bridge";
      mcp_bridge = argv[++i];
    } else {
      return usage();
    }
  }
  if (data_dir.empty() || frontend.empty()) return usage();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(frontend / "index.html", ec)) {
    std::fprintf(stderr, "no index.html in %s\n", frontend.c_str());
    return 2;
  }
  std::filesystem::create_directories(data_dir, ec);
  data_dir = std::filesystem::absolute(data_dir, ec);

  // Every thread started from here on inherits the blocked signals, so only
  // the waiter below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const std::string token = random_token();
  if (token.empty()) {
    std::fprintf(stderr, "no random source for the token\n");
    return 1;
  }
  if (auto attached = orv_diag::attach_dir(data_dir / "diag"); !attached) orv_diag::attach_temp_fallback();

  Finish finish;
  std::atomic<harness::Server*> server_slot{nullptr};
  harness::PageWindows windows({
      .deliver = [&server_slot](std::optional<std::string> target, std::string text) {
        auto* server = server_slot.load();
        if (!server) return;
        if (target) {
          server->send_to(std::move(*target), std::move(text));
        } else {
          server->broadcast(std::move(text));
        }
      },
      .report = print_line,
      .exit = [&finish](int code) { finish.at(code); },
  });
  orv_core::BlockingPool pool("harness-ipc");
  HarnessDesktop desktop;
  varnhelm::Application app(windows, pool, desktop);
  varnhelm::Router router(app);
  std::optional<harness::TestStreams> streams;
  std::optional<harness::TestEvents> events;
  std::optional<harness::TestDrop> drops;
  std::shared_ptr<harness::AgentEventDrop> agent_drop;
  harness::McpClock mcp_clock;
  if (test_streams) {
    streams.emplace(pool, print_line);
    events.emplace(pool, app.events());
    drops.emplace([&app](varnhelm::WindowEvent& event) { varnhelm::on_window_event(app, varnhelm::kMainWindow, event); });
  }
  windows.set_event_handler(
      [&app](std::string_view label, varnhelm::WindowEvent& event) { varnhelm::on_window_event(app, label, event); });

  harness::Server server({
      .root = frontend,
      .token = token,
      .on_command =
          [&router, &streams, &events, &drops, &agent_drop, &mcp_clock, &desktop, test_streams](
              std::string window, std::string command, std::string body, std::shared_ptr<varnhelm::Responder> responder) {
            if (streams && streams->handle(command, body, responder)) return;
            if (streams && desktop.handle(command, body, responder)) return;
            if (events && events->handle(command, body, responder)) return;
            if (drops && drops->handle(command, body, responder)) return;
            if (agent_drop && agent_drop->handle(command, body, responder)) return;
            if (test_streams && mcp_clock.handle(command, body, responder)) return;
            varnhelm::Command call{.name = std::move(command),
                                   .window = std::move(window),
                                   .content_type = "application/json",
                                   .body = std::move(body),
                                   .headers = {}};
            if (!router.route(std::move(call), responder)) responder->reply(404, "\"unknown command\"");
          },
      .on_bytes =
          [&router](std::string window, std::string command, std::vector<std::pair<std::string, std::string>> headers,
                    std::string body, std::shared_ptr<varnhelm::Responder> responder) {
            varnhelm::Command call{.name = std::move(command),
                                   .window = std::move(window),
                                   .content_type = "application/octet-stream",
                                   .body = std::move(body),
                                   .headers = std::move(headers)};
            if (!router.route(std::move(call), responder)) responder->reply(404, "\"unknown command\"");
          },
      .on_page_load = [&app](std::string window) { varnhelm::on_page_load(app, window, varnhelm::PageLoad::Started); },
  });
  server_slot = &server;

  Json location = Json::object();
  location["dir"] = data_dir.string();
  location["reason"] = "env";
  location["readableByOthers"] = false;
  orv_api::ApiOptions options;
  options.location = location;
  // A test feed: its signing key and CA, and its address taken from the
  // settings as if the administrator locked it.
  if (!update_key.empty() && !update_ca.empty()) {
    auto& updates = options.updates.emplace();
    updates.keys = std::vector{orv_update::keys::UpdateKey{"browser-test", read_text(update_key), {}, true}};
    updates.ca_pem = read_text(update_ca);
    updates.current_version = "1.0.0";
  }
  if (!policy_dir.empty()) {
    options.policy_path = std::filesystem::absolute(policy_dir, ec) / "policy.json";
    options.policy_owner = ::getuid();
  }
  if (!mcp_bridge.empty()) options.mcp_bridge = std::filesystem::absolute(mcp_bridge, ec);
  if (node_bridge) {
    options.mcp_options = [](orv_mcp::listener::ListenerOptions& listener) {
      listener.peer_check = std::make_shared<harness::NodePeerCheck>();
    };
  }
  std::shared_ptr<orv_api::EventSink> sink = std::make_shared<varnhelm::WindowEventSink>(app.events());
  if (test_streams) sink = agent_drop = std::make_shared<harness::AgentEventDrop>(std::move(sink));
  auto backend = varnhelm::open_api_backend_with(data_dir, std::move(sink), std::move(options));
  if (!backend) {
    std::fprintf(stderr, "the back end could not start: %s\n", backend.error().display().c_str());
    return 1;
  }
  auto clip = std::make_shared<varnhelm::shell::Clip>([] { return std::make_unique<MemoryClipboard>(); });
  if (const auto api = (*backend)->facade()) {
    api->core()->clip_writer.set(std::make_shared<varnhelm::shell::SecretClip>(clip));
    if (test_streams) mcp_clock.attach(api->mcp());
    if (!update_key.empty()) {
      api->updates()->set_locked_keys_source([] { return std::vector<std::string>{"updates.feedUrl"}; });
    }
  }
  // The harness's folder is the test's own: no lock, the location the about box shows.
  app.manage(std::make_shared<varnhelm::AppState>(std::move(*backend), "custom", varnhelm::CloseTimings{},
                                                  std::move(clip), varnhelm::DataFolder{std::nullopt, location}));
  varnhelm::prepare_window(app, varnhelm::kMainWindow, false);

  const unsigned short port = server.start();
  if (port == 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  Json ready = Json::object();
  ready["port"] = port;
  ready["token"] = token;
  print_line(orv_core::jsjson::to_js_compact(ready));

  std::thread([&finish, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    finish.at(0);
  }).detach();
  std::thread([&finish] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    finish.at(0);
  }).detach();

  const int code = finish.wait();
  (void)varnhelm::on_exit(app);
  server_slot = nullptr;
  server.stop();
  windows.stop();
  pool.shutdown(std::chrono::milliseconds(1000));
  std::fflush(nullptr);
  // The waiters above, and a back-end thread still stopping, hold on to this
  // frame: end without unwinding it.
  std::_Exit(code);
}
