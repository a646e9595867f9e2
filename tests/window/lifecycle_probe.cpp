// Drives the window host through its lifecycle and prints what it saw, one
// line per observation.
//
// usage: lifecycle_probe lifecycle <profile-dir>
//          two windows; requests through the real router and back end; the
//          first close of "one" is prevented, then both close
//        lifecycle_probe instance <profile-dir> <name>
//          a running instance that starts a second one and hears it
//        lifecycle_probe second <name>
//          hands its arguments to the running instance
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application.hpp"
#include "event_sink.hpp"
#include "router.hpp"
#include "varnhelm_host/window_host.hpp"
#include "varnhelm_shell/gtk_desktop.hpp"

// Runs one of three modes picked by the first argument, each built on a WindowHost whose run()
// yields the exit code. Two of them install hooks before run(), gather lines in a Log while it
// runs and print them after it has returned. In lifecycle mode the served page sets the pace: once
// both windows have reported, the probe asks them to close. In instance mode the probe spawns
// itself in second mode, and the arguments handed over end the run.
extern char** environ;

namespace {

using orv_core::Json;

// The calls are awaited one after another, so a report means that all three have answered.
constexpr char kPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>lifecycle</title></head><body>
<script>
async function ipc(channel, args) {
  const r = await fetch("/__cmd/ipc", {method: "POST", headers: {"Content-Type": "application/json"},
                                       body: JSON.stringify({channel, args})});
  return {status: r.status, body: await r.json()};
}
async function main() {
  const out = {info: await ipc("window:info", []), servers: (await ipc("servers:load", [])).status,
               unknown: (await ipc("nothing:here", [])).body.code};
  await fetch("/__cmd/report", {method: "POST", headers: {"Content-Type": "application/json"},
                                body: JSON.stringify(out)});
}
main();
</script></body></html>)HTML";

// The size leaves out the literal's closing NUL, which would otherwise count as part of the page.
constexpr varnhelm::host::Asset kAssets[] = {
    {"/index.html", "text/html; charset=utf-8", {kPage, sizeof(kPage) - 1}},
};

// No secret store answers in this run, so nothing waits for a keyring prompt.
class NoSecretStore final : public orv_vault::os::OsSecretStore {
 public:
  bool is_available() const override { return false; }
  std::string backend() const override { return "unavailable"; }
  std::expected<orv_vault::os::Bytes, orv_vault::os::OsStoreError> encrypt(std::span<const std::uint8_t>) const override {
    return std::unexpected(orv_vault::os::OsStoreError{"no secret store"});
  }
  std::expected<orv_vault::SecretBytes, orv_vault::os::OsStoreError> decrypt(std::span<const std::uint8_t>) const override {
    return std::unexpected(orv_vault::os::OsStoreError{"no secret store"});
  }
};

// Keeps lines in the order they were added. The lock is needed because instance() adds one from
// its spawning thread while hooks may add others.
class Log {
 public:
  void add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  void print() {
    std::lock_guard lock(mu_);
    for (const auto& line : lines_) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Ends a hung run with code 2. _Exit runs no destructors, so a stuck host or pool cannot hold up
// the end; lines still in a Log are lost.
void watchdog() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fprintf(stderr, "lifecycle_probe: timed out\n");
    std::_Exit(2);
  }).detach();
}

varnhelm::host::WindowOptions window(const std::string& label) {
  varnhelm::host::WindowOptions options;
  options.label = label;
  options.width = 400;
  options.height = 300;
  options.visible = true;
  return options;
}

int lifecycle(const std::string& profile) {
  Log log;
  varnhelm::host::Config config;
  config.profile_dir = profile;
  config.assets = kAssets;
  config.windows = {window("one"), window("two")};
  varnhelm::host::WindowHost host(std::move(config));
  orv_core::BlockingPool pool("probe-pool");
  // The callback holds a reference to host, so host must be declared first and thus be destroyed
  // later.
  const auto desktop = varnhelm::shell::gtk_desktop([&host](std::string_view label) { return host.native_window(label); });
  varnhelm::Application app(host, pool, *desktop);
  varnhelm::Router router(app);

  std::set<std::string> reported;
  bool prevented = false;
  varnhelm::host::Hooks hooks;
  hooks.on_ready = [&]() -> std::expected<void, std::string> {
    orv_api::ApiOptions options;
    options.os_store = std::make_shared<NoSecretStore>();
    // No machine's policy changes what the probe sees.
    options.policy_path = std::filesystem::path(profile) / "no-policy" / "policy.json";
    auto api = orv_api::Api::open_with(std::filesystem::path(profile) / "data",
                                       std::make_shared<varnhelm::WindowEventSink>(host), std::move(options));
    // A failed open leaves app without a state, which is why on_exit tests for one before the
    // shutdown.
    if (!api) return std::unexpected(api.error().display());
    app.manage(std::make_shared<varnhelm::AppState>(std::make_shared<varnhelm::ApiBackend>(*api), "custom"));
    log.add("ready");
    return {};
  };
  hooks.on_page_load = [&](std::string_view label, varnhelm::PageLoad kind) {
    log.add(std::string(label) + (kind == varnhelm::PageLoad::Started ? " load started" : " load finished"));
  };
  hooks.on_command = [&](varnhelm::Command command, std::shared_ptr<varnhelm::Responder> responder) {
    if (command.name != "report") return router.route(std::move(command), std::move(responder));
    log.add(command.window + " report " + command.body);
    // The page awaits this answer, so it is given before a window is asked to close.
    responder->reply(200, "null");
    // A set counts windows, not reports: after "one" reports twice the size is still 1, and the
    // closes wait for "two".
    reported.insert(command.window);
    if (reported.size() == 2) {
      host.request_close("one");
      host.request_close("two");
    }
    return true;
  };
  hooks.on_window_event = [&](std::string_view label, varnhelm::WindowEvent& event) {
    using Kind = varnhelm::WindowEvent::Kind;
    if (event.kind == Kind::CloseRequested) {
      log.add(std::string(label) + " close requested");
      if (label == "one" && !prevented) {
        // Set before the new request, so that the next close of "one" goes through even if the
        // event arrives from within that call. Without the flag each request would be prevented
        // and followed by another.
        prevented = true;
        event.prevent_close = true;
        host.request_close("one");
      }
    } else if (event.kind == Kind::Destroyed) {
      log.add(std::string(label) + " destroyed, windows left " + std::to_string(host.labels().size()));
    }
  };
  hooks.on_exit = [&] {
    if (auto state = app.state()) state->api->shutdown();
    log.add("exit");
  };
  host.set_hooks(std::move(hooks));
  const auto rc = host.run();
  pool.shutdown(std::chrono::seconds(1));
  log.print();
  // When run() gives an error instead of a code, the probe exits with 1, after the log has been
  // printed.
  return rc ? *rc : 1;
}

// self is argv[0] and posix_spawn does not search PATH, so this mode must be started with a path
// that is valid from the current folder.
int instance(const std::string& profile, const std::string& name, const char* self) {
  Log log;
  varnhelm::host::Config config;
  config.profile_dir = profile;
  config.assets = kAssets;
  config.windows = {window("main")};
  config.instance_name = name;
  varnhelm::host::WindowHost host(std::move(config));
  std::thread second;

  varnhelm::host::Hooks hooks;
  // Commands from the page are declined, as this mode's result comes from the hand-over and not
  // from a report.
  hooks.on_command = [](varnhelm::Command, std::shared_ptr<varnhelm::Responder>) { return false; };
  hooks.on_ready = [&]() -> std::expected<void, std::string> {
    // Waiting for the child blocks, so it happens on its own thread; on_ready can then return and
    // the host can go on to receive the hand-over.
    second = std::thread([&, self] {
      std::string name_arg = name;
      char* args[] = {const_cast<char*>(self), const_cast<char*>("second"), name_arg.data(), nullptr};
      pid_t pid = 0;
      // If the spawn fails, -1 stays in place; it does not read as a normal exit, so the line says
      // "second exited -1".
      int status = -1;
      if (::posix_spawn(&pid, self, nullptr, nullptr, args, environ) == 0) ::waitpid(pid, &status, 0);
      log.add("second exited " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    });
    return {};
  };
  hooks.on_second_instance = [&](std::vector<std::string> args, std::string cwd) {
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    // Only the presence of a folder is logged, so the output does not depend on where the probe
    // was started.
    log.add("handed " + joined + (cwd.empty() ? "without folder" : "with folder"));
    host.exit(0);
  };
  host.set_hooks(std::move(hooks));
  const auto rc = host.run();
  // The thread adds the exit line and uses locals of this function, so it must end before the log
  // is printed. It is not joinable if on_ready never ran.
  if (second.joinable()) second.join();
  log.print();
  return rc ? *rc : 1;
}

int second_start(const std::string& name) {
  ::unsetenv("DISPLAY");  // the hand-over needs no display
  varnhelm::host::Config config;
  config.instance_name = name;
  config.args = {"--from-second", "x y"};
  varnhelm::host::WindowHost host(std::move(config));
  const auto rc = host.run();
  // 3 differs from the probe's other failure codes, so "second exited 3" in the first instance's
  // log points to an error from run() here.
  return rc ? *rc : 3;
}

}  // namespace

// The argument count must fit the mode exactly; anything else ends in the usage text and 64.
int main(int argc, char** argv) {
  watchdog();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "lifecycle" && argc == 3) return lifecycle(argv[2]);
  if (mode == "instance" && argc == 4) return instance(argv[2], argv[3], argv[0]);
  if (mode == "second" && argc == 3) return second_start(argv[2]);
  std::fprintf(stderr, "usage: lifecycle_probe lifecycle <profile> | instance <profile> <name> | second <name>\n");
  return 64;
}
