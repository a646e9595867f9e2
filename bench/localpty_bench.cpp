// Local shell and serial throughput and echo latency, run by hand, each beside
// the same work without us in rounds that alternate which goes first, what
// both sides delivered compared:
//  - `cat` of a large file through the pseudo-terminal, the output pump and a
//    sink that acknowledges every batch, beside the same `cat` under
//    util-linux `script`;
//  - the time from one typed key to its echo, beside `script` running the
//    same raw `cat`;
//  - the file sent into one end of a socat pty pair and read from the other
//    by a serial session, beside `head -c` (a `cat` that stops at the file's
//    end) of that end.
//
// usage: orv-localpty-bench [MiB (256)] [rounds (5)] [serial MiB (64)]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orv_api/api.hpp"
#include "orv_api/localpty.hpp"
#include "orv_api/serial/service.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using orv_core::Json;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, std::size_t pct) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * pct / 100)];
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// Hands every data event to a thread that acknowledges it, as a window would,
// and wakes the measuring thread once `marker` has arrived. The measuring
// thread waits under a lock of its own, woken first and after the sink's lock
// is released, so that it is not queued behind the acknowledging thread
// (script's reader only waits on its pipe).
class AckSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view, std::vector<Json>) override {}
  void emit_to(std::string_view, std::string_view event, std::vector<Json> args) override {
    if (event != "localpty:data" && event != "serial:data") return;
    const std::string& text = args[1].get_ref<const std::string&>();
    bool found = false;
    std::uint64_t found_at = 0;
    {
      std::lock_guard lock(mu);
      bytes += text.size();
      ++events;
      // The marker may be split between two batches.
      const std::string joint = tail + text.substr(0, 16);
      found = !found_marker &&
              (text.find(marker) != std::string::npos || joint.find(marker) != std::string::npos);
      tail += text.substr(text.size() > 16 ? text.size() - 16 : 0);
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
      found_marker = found_marker || found;
      found_at = bytes;
      // Counted by the acknowledging thread, as a window counts what it
      // rendered on its own thread.
      queue.push_back(Ack{std::string(event), args[0].get<std::string>(),
                          std::move(args[1].get_ref<std::string&>()), args[2].get<std::uint64_t>()});
    }
    if (found) {
      {
        std::lock_guard lock(seen_mu);
        seen = true;
        seen_bytes = found_at;
      }
      seen_cv.notify_one();
    }
    ack_cv.notify_one();
  }
  void expect(std::string m) {
    std::lock_guard lock(mu);
    marker = std::move(m);
    found_marker = false;
    {
      std::lock_guard seen_lock(seen_mu);
      seen = false;
    }
    bytes = 0;
    events = 0;
    tail.clear();
  }
  // The bytes delivered up to the marker's batch. Only the measuring lock is
  // taken, which the acknowledging thread never holds.
  std::uint64_t wait_marker() {
    std::unique_lock lock(seen_mu);
    seen_cv.wait(lock, [&] { return seen; });
    return seen_bytes;
  }

  struct Ack {
    std::string event;
    std::string id;
    std::string text;
    std::uint64_t seq;
  };
  std::mutex mu;
  std::condition_variable ack_cv;
  std::deque<Ack> queue;
  std::uint64_t bytes = 0;
  std::uint64_t events = 0;
  std::string marker = "\x01never";
  std::string tail;
  bool found_marker = false;
  std::mutex seen_mu;
  std::condition_variable seen_cv;
  bool seen = false;
  std::uint64_t seen_bytes = 0;
};

// A program with its standard input and output on pipes of ours.
struct Piped {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output

  static Piped start(const std::vector<std::string>& argv) {
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    Piped p;
    if (posix_spawnp(&p.pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(to[0]);
    ::close(from[1]);
    p.in = to[1];
    p.out = from[0];
    return p;
  }
  // Reads until `marker` was seen.
  void wait_for(std::string_view marker) const {
    std::string seen;
    char buf[4096];
    while (seen.find(marker) == std::string::npos) {
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) std::abort();
      seen.append(buf, static_cast<std::size_t>(n));
    }
  }
  void stop() {
    ::close(in);
    ::close(out);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

// A program with standard input on /dev/null and its output counted by a
// thread of ours until it ends.
struct Counted {
  pid_t pid = -1;
  std::thread reader;
  std::uint64_t bytes = 0;  // once the reader has been joined

  explicit Counted(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    reader = std::thread([this, fd = out[0]] {
      std::vector<char> buf(256 * 1024);
      for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) bytes += static_cast<std::uint64_t>(n);
        else if (n == 0 || errno != EINTR) break;
      }
      ::close(fd);
    });
  }
  // The bytes it wrote, once its output has ended.
  std::uint64_t output() {
    reader.join();
    return bytes;
  }
};

// CPU seconds this process has used, every thread counted.
double own_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Once `pid` has ended: the CPU seconds it used itself, its children not
// counted (read while it is a zombie, before it is reaped).
double ended_cpu(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // After the command: state is field 3, utime and stime fields 14 and 15.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True once `pid` holds a descriptor of `device`.
bool holds(pid_t pid, const fs::path& device) {
  std::error_code ec;
  const auto target = fs::canonical(device, ec);
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    if (fs::read_symlink(e.path(), ec2) == target) return true;
  }
  return false;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      std::abort();
    }
  }
}

// Sends the file into `fd` on a thread of its own.
std::thread feed(int fd, const std::string& data) {
  return std::thread([fd, &data] { write_all(fd, data); });
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t serial_mib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 64;
  test_support::ScratchDir dir("localpty-bench");
  const auto file = dir / "data.txt";
  {
    std::ofstream out(file, std::ios::binary);
    std::string line(79, 'x');
    line += '\n';
    for (std::size_t i = 0; i < mib * 1024 * 1024 / line.size(); ++i) out << line;
  }
  auto sink = std::make_shared<AckSink>();
  orv_api::ApiOptions options;
  options.apply_language = false;
  auto api = orv_api::Api::open_with(dir / "data", sink, options);
  if (!api) return std::fprintf(stderr, "%s\n", api.error().message.c_str()), 1;
  auto pty = (*api)->localpty();
  auto serial = (*api)->serial();
  auto call = [&](std::string_view channel, std::vector<Json> args) {
    const orv_api::Args a(channel, args);
    if (channel.starts_with("serial:")) return serial->call("main", channel, a)->value();
    return pty->call("main", channel, a)->value();
  };
  const Json started = call("localpty:shellStart", {Json{{"shell", "path:/bin/sh"}}});
  if (!started.value("ok", false)) return std::fprintf(stderr, "%s\n", started.dump().c_str()), 1;
  const std::string id = started["ptyId"];
  bool stop = false;
  std::thread acker([&] {
    std::unique_lock lock(sink->mu);
    while (!stop) {
      sink->ack_cv.wait(lock, [&] { return stop || !sink->queue.empty(); });
      while (!sink->queue.empty()) {
        AckSink::Ack ack = std::move(sink->queue.front());
        sink->queue.pop_front();
        lock.unlock();
        call(ack.event == "serial:data" ? "serial:ack" : "localpty:ack",
             {ack.id, orv_api::output_log::utf16_units(ack.text), ack.seq});
        lock.lock();
      }
    }
  });
  auto run = [&](const std::string& command, const std::string& marker) {
    sink->expect(marker);
    const auto start = Clock::now();
    call("localpty:write", {id, command + "\n"});
    const std::uint64_t bytes = sink->wait_marker();
    return std::pair{seconds_since(start), bytes};
  };

  // Output throughput.
  std::printf("load before: %s\n", load().c_str());
  run("stty -echo; echo R''EADY", "READY");
  std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
  std::uint64_t bytes = 0;
  std::uint64_t events = 0;
  // Through the terminal each line's "\n" becomes "\r\n"; ours also shows
  // the marker line, and perhaps a prompt in the marker's batch.
  const std::uint64_t expected = fs::file_size(file) / 80 * 81;
  for (int r = 0; r < rounds; ++r) {
    const bool ours_first = r % 2 == 0;
    auto cat_ours = [&] {
      const double cpu = own_cpu();
      auto [t, b] = run("cat " + file.string() + "; echo E''ND", "END");
      ours.push_back(t);
      ours_cpu.push_back(own_cpu() - cpu);
      bytes = b;
      std::lock_guard lock(sink->mu);
      events = sink->events;
    };
    std::uint64_t theirs_bytes = 0;
    auto cat_theirs = [&] {
      const auto start = Clock::now();
      Counted script({"script", "-q", "-e", "-c", "cat " + file.string(), "/dev/null"});
      theirs_cpu.push_back(ended_cpu(script.pid));
      theirs_bytes = script.output();
      theirs.push_back(seconds_since(start));
      if (const int rc = wait_status(script.pid); rc != 0) std::fprintf(stderr, "script ended with %d\n", rc);
    };
    if (ours_first) cat_ours();
    cat_theirs();
    if (!ours_first) cat_ours();
    if (theirs_bytes != expected || bytes < expected + 5 || bytes > expected + 64) {
      std::fprintf(stderr, "the outputs differ: %llu bytes expected, ours %llu, script's %llu\n",
                   static_cast<unsigned long long>(expected), static_cast<unsigned long long>(bytes),
                   static_cast<unsigned long long>(theirs_bytes));
      return 1;
    }
    std::printf("  round %d (%s first): pty+pump+ack %.2f s (%.2f s CPU), script %.2f s (%.2f s CPU)\n", r + 1,
                ours_first ? "ours" : "script", ours.back(), ours_cpu.back(), theirs.back(), theirs_cpu.back());
  }
  std::printf("cat of %zu MiB (%llu bytes through the pump in %llu data events): pty+pump+ack median %.2f s (%.0f MiB/s), "
              "script median %.2f s (%.0f MiB/s), ratio %.2f; CPU of the reading side: ours %.2f s, "
              "script's %.2f s\n",
              mib, static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(events), median(ours), static_cast<double>(mib) / median(ours),
              median(theirs), static_cast<double>(mib) / median(theirs), median(theirs) / median(ours),
              median(ours_cpu), median(theirs_cpu));
  std::printf("load: %s\n", load().c_str());

  // Echo latency: one key echoed by the terminal in raw mode (`cat` reads it),
  // keys alternating between our shell and the one under `script`, and which
  // of them is typed into first.
  run("stty raw echo; echo R''EADY; cat", "READY");
  Piped script = Piped::start({"script", "-q", "-c", "stty raw echo; echo R''EADY; exec cat", "/dev/null"});
  script.wait_for("READY");
  std::vector<double> lat_ours, lat_theirs;
  for (int i = 0; i < 400; ++i) {
    const std::string key(1, static_cast<char>('a' + i % 26));
    auto echo_ours = [&] {
      sink->expect(key);
      const auto start = Clock::now();
      call("localpty:write", {id, key});
      sink->wait_marker();
      lat_ours.push_back(seconds_since(start) * 1e6);
    };
    auto echo_theirs = [&] {
      const auto start = Clock::now();
      write_all(script.in, key);
      script.wait_for(key);
      lat_theirs.push_back(seconds_since(start) * 1e6);
    };
    if (i % 2 == 0) echo_ours();
    echo_theirs();
    if (i % 2 != 0) echo_ours();
  }
  script.stop();
  std::printf("key echo: pty+pump median %.0f us, p95 %.0f us; script median %.0f us, p95 %.0f us; "
              "ratio of medians %.2f\n",
              median(lat_ours), percentile(lat_ours, 95), median(lat_theirs), percentile(lat_theirs, 95),
              median(lat_theirs) / median(lat_ours));
  std::printf("load: %s\n", load().c_str());

  // Serial throughput over a socat pty pair.
  std::string data;
  {
    std::string line(79, 'x');
    line += '\n';
    for (std::size_t i = 0; i < serial_mib * 1024 * 1024 / line.size(); ++i) data += line;
    data += "END\n";
  }
  const auto a = dir / "a";
  const auto b = dir / "b";
  const auto socat_log = dir / "socat.log";
  test_support::Process socat({"socat", "pty,raw,echo=0,link=" + a.string(), "pty,raw,echo=0,link=" + b.string()},
                              &socat_log);
  if (!test_support::eventually([&] { return fs::exists(a) && fs::exists(b); })) {
    return std::fprintf(stderr, "socat did not start\n"), 1;
  }
  const int far = ::open(b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (far < 0) return std::fprintf(stderr, "cannot open %s\n", b.c_str()), 1;
  std::vector<double> serial_ours, serial_theirs;
  for (int r = 0; r < rounds; ++r) {
    const bool ours_first = r % 2 == 0;
    std::uint64_t ours_bytes = 0;
    auto serial_session = [&]() -> bool {
      sink->expect("END");
      const Json opened = call("serial:open", {Json{{"settings", Json{{"port", a.string()}, {"baud", 4000000}}}}});
      const std::string sid = opened.get<std::string>();
      // Sending starts once the reader holds the port, for either reader.
      if (!test_support::eventually([&] { return holds(::getpid(), a); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "the serial session did not open\n");
        return false;
      }
      const auto start = Clock::now();
      std::thread writer = feed(far, data);
      ours_bytes = sink->wait_marker();
      serial_ours.push_back(seconds_since(start));
      writer.join();
      call("serial:close", {sid});
      return true;
    };
    std::uint64_t theirs_bytes = 0;
    auto serial_head = [&]() -> bool {
      Counted head({"head", "-c", std::to_string(data.size()), a.string()});
      if (!test_support::eventually([&] { return holds(head.pid, a); }, std::chrono::seconds(10))) {
        std::fprintf(stderr, "head did not open the port\n");
        return false;
      }
      const auto start = Clock::now();
      std::thread writer = feed(far, data);
      wait_status(head.pid);
      serial_theirs.push_back(seconds_since(start));
      writer.join();
      theirs_bytes = head.output();
      return true;
    };
    if (ours_first && !serial_session()) return 1;
    if (!serial_head()) return 1;
    if (!ours_first && !serial_session()) return 1;
    if (ours_bytes != data.size() || theirs_bytes != data.size()) {
      std::fprintf(stderr, "the serial outputs differ: %zu bytes sent, the session showed %llu, head wrote %llu\n",
                   data.size(), static_cast<unsigned long long>(ours_bytes),
                   static_cast<unsigned long long>(theirs_bytes));
      return 1;
    }
    std::printf("  round %d (%s first): serial session %.2f s, head -c %.2f s\n", r + 1,
                ours_first ? "ours" : "head", serial_ours.back(), serial_theirs.back());
  }
  ::close(far);
  std::printf("serial, %zu MiB over socat: session+pump+ack median %.2f s (%.0f MiB/s), head -c median %.2f s "
              "(%.0f MiB/s), ratio %.2f\n",
              serial_mib, median(serial_ours), static_cast<double>(serial_mib) / median(serial_ours),
              median(serial_theirs), static_cast<double>(serial_mib) / median(serial_theirs),
              median(serial_theirs) / median(serial_ours));
  std::printf("load after: %s\n", load().c_str());
  {
    std::lock_guard lock(sink->mu);
    stop = true;
    sink->ack_cv.notify_all();
  }
  acker.join();
  pty->close_all();
  (*api)->shutdown();
  return 0;
}
