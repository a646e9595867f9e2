// Opens the window host on a probe page that exercises the three transports
// the front end relies on, and prints what the page saw as one JSON line.
//
// usage: window_probe <profile-dir> <run-id>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orv_core/json.hpp"
#include "varnhelm_host/window_host.hpp"

namespace {

// Serves a page whose script posts commands to the host, answers them in one hook, and prints
// three lines: the page's report, the refused address and the order in which numbered commands
// arrived. The page posts its report first and only then navigates away; the refusal of that
// navigation is what calls host.exit and lets run return. The streamed answer is written on a
// thread of its own, which the page's acknowledgements drive through the shared Acks object. That
// thread is joined before anything is printed.
constexpr char kProbePage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title></head><body>
<script>
async function post(name, value) {
  return fetch("/__cmd/" + name, {method: "POST", headers: {"Content-Type": "application/json"},
                                  body: JSON.stringify(value)});
}
async function main() {
  const out = {origin: location.origin, secure: window.isSecureContext, label: window.__varnhelm_label};
  const heard = new Promise((resolve) => { window.__varnhelm_event = (name, args, target) => resolve({name, args, target}); });
  await post("emit", {});
  out.event = await heard;
  const raw = await fetch("/__cmd/raw", {method: "POST", headers: {"Content-Type": "application/octet-stream",
                                          "X-Remote-Session": "s-1"}, body: new Uint8Array([0, 255, 7])});
  out.raw = await raw.json();
  const sends = [];
  for (let i = 0; i < 20; i++) sends.push(post("order", i));
  await Promise.all(sends);
  const echoed = await post("echo", {text: "안녕", n: 42});
  out.echoStatus = echoed.status;
  out.echo = await echoed.json();
  out.stored = localStorage.getItem("probe");
  localStorage.setItem("probe", "run-" + new URLSearchParams(location.search).get("run"));
  const stream = await post("stream", {});
  const reader = stream.body.getReader();
  const decoder = new TextDecoder();
  out.chunks = [];
  for (;;) {
    const {value, done} = await reader.read();
    if (done) break;
    const text = decoder.decode(value);
    out.chunks.push(text);
    await post("ack", text);
  }
  const other = await fetch("/__cmd/echo");
  out.getCommandStatus = other.status;
  await post("report", out);
  location.href = "https://example.invalid/elsewhere";
}
main().catch((e) => post("report", {error: String(e)}));
</script></body></html>)HTML";

// The length leaves out the literal's terminating NUL, which would otherwise be served as part of
// the page.
constexpr varnhelm::host::Asset kAssets[] = {
    {"/index.html", "text/html; charset=utf-8", {kProbePage, sizeof(kProbePage) - 1}},
};

// The streaming answer writes chunk i+1 only after the page acknowledged
// chunk i, so the run can only finish if chunks reach the page one by one.
class Acks {
 public:
  void add(const std::string& text) {
    std::lock_guard lock(mutex_);
    acked_.push_back(text);
    changed_.notify_all();
  }
  // Compares the total number of acknowledgements, so one that arrives before the wait begins
  // still counts. Returns false if the count is not reached within 20 seconds.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return acked_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> acked_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_probe <profile-dir> <run-id>\n");
    return 64;
  }
  Acks acks;
  std::string report;
  std::string refused;
  std::thread streamer;
  std::vector<std::string> order;

  varnhelm::host::Config config;
  config.profile_dir = argv[1];
  config.assets = kAssets;
  varnhelm::host::WindowOptions options;
  options.label = "probe";
  // The page takes the run id back out of this query: "1" gives "/?run=1", and the page then
  // stores "run-1".
  options.path = std::string("/?run=") + argv[2];
  options.visible = true;
  config.windows.push_back(options);
  varnhelm::host::WindowHost host(std::move(config));

  varnhelm::host::Hooks hooks;
  // Returns true once a branch has taken the command and false for a name that none of them knows.
  hooks.on_command = [&](varnhelm::Command command, std::shared_ptr<varnhelm::Responder> responder) {
    // The page installs its event handler before it posts this command and holds the result in a
    // promise, so the event may arrive before or after the reply.
    if (command.name == "emit") {
      responder->reply(200, "null");
      (void)host.emit_to(command.window, "probe:ping", orv_core::Json::array({"한", 1}));
    } else if (command.name == "raw") {
      orv_core::Json seen = orv_core::Json::object();
      seen["window"] = command.window;
      seen["json"] = command.json_body();
      seen["session"] = std::string(command.header("x-remote-session").value_or(""));
      // The page sends the bytes 0, 255, 7. The leading zero would cut the body to nothing if it
      // were handled as a C string, and 255 would not survive as a single byte if it were
      // re-encoded as UTF-8.
      seen["bytes"] = command.body.size() == 3 && command.body[1] == '\xff';
      responder->reply(200, seen.dump());
    } else if (command.name == "order") {
      // The page sends 0 to 19 without waiting between them, so this records arrival order. Each
      // body is the number's JSON text, such as "7".
      order.push_back(command.body);
      responder->reply(200, "null");
    } else if (command.name == "echo") {
      responder->reply(200, "{\"received\":" + command.body + "}");
    } else if (command.name == "stream") {
      // Waiting for acknowledgements inside the hook could hold up the very "ack" commands it
      // waits for, hence a separate thread. It holds its own copy of responder, which therefore
      // outlives this call, but only refers to acks, so main must join it before acks is
      // destroyed. The page may ask for the stream only once, because assigning over a joinable
      // thread terminates the process.
      streamer = std::thread([&acks, responder] {
        auto writer = responder->stream("application/octet-stream");
        // With i = 0 it writes "chunk-0" and waits for one acknowledgement, and so on to "chunk-2"
        // and three. A failed write or a timed-out wait ends the stream early.
        for (std::size_t i = 0; writer && i < 3; ++i) {
          if (!writer->write("chunk-" + std::to_string(i))) return;
          if (!acks.wait_for(i + 1)) return;
        }
      });
    } else if (command.name == "ack") {
      acks.add(command.body);
      responder->reply(200, "null");
    } else if (command.name == "report") {
      // Kept as raw JSON text. JSON.stringify escapes line breaks inside strings, so the report
      // stays on one output line.
      report = command.body;
      responder->reply(200, "null");
    } else {
      return false;
    }
    return true;
  };
  hooks.on_navigation_refused = [&](std::string_view uri) {
    refused = uri;
    host.exit(0);
  };
  host.set_hooks(std::move(hooks));

  // Ends a hung run with status 2. _Exit skips the printing at the end of main, so such a run
  // gives no report. The thread is detached because joining it would make every run last the full
  // 60 seconds, and it uses none of main's locals.
  std::thread watchdog([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fprintf(stderr, "window_probe: timed out\n");
    std::_Exit(2);
  });
  watchdog.detach();

  const auto rc = host.run();
  // Not joinable if the page never asked for the stream. Otherwise the join has to come before
  // main returns, since destroying a joinable thread terminates the process.
  if (streamer.joinable()) streamer.join();
  std::string sequence;
  for (const auto& o : order) sequence += o + ",";
  std::printf("%s\n%s\n%s\n", report.c_str(), refused.c_str(), sequence.c_str());
  std::fflush(stdout);
  // Passes on the code given to host.exit, or 1 if run returned no value.
  return rc ? *rc : 1;
}
