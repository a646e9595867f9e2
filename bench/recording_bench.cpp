// Hand-run measurement of what recording costs and how fast recordings are
// searched:
//
//   orv-recording-bench [CAT_MIB] [RUNS] [SEARCH_MIB]   (200 MiB; 3 runs; 256 MiB a file)
//   orv-recording-bench search [RUNS] [SEARCH_MIB]       (search only)
//
// Output path: `cat` of a CAT_MIB text file in an SSH terminal on a loopback
// sshd, through the terminal service's output pump to a sink that
// acknowledges every batch as a window does; timed from the typed command to
// the marker printed after it. Three modes: not recorded, recorded, recorded
// with a plain-text log too. Each run opens a fresh back end; the modes take
// turns RUNS times and the medians are compared.
// Search: four recordings of SEARCH_MIB each, made of terminal output with
// colour escapes and typed commands, searched one after the other through
// "logs:searchRecording"; beside `grep -c -F -i` on the same files, once in
// the caller's locale and once in the C locale (a UTF-8 locale takes grep
// off its byte-wise fast path, so the C locale is its best case), the three
// taking turns RUNS times, the one going first rotating, and their counts
// compared file by file. Each side's processor time stands beside its wall
// time, and the ratios beside their spread over the runs.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_api/output_log.hpp"
#include "orv_api/recording/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/cast.hpp"
#include "process_cpu.hpp"
#include "stats.hpp"
#include "test_support/scratch.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench;
using orv_core::Json;
using namespace std::chrono_literals;

// Takes the terminal's data events, hands each to a thread that acknowledges
// it, and watches for a marker in the output; remembers session states and
// write-error notices.
class AckSink final : public orv_api::EventSink {
 public:
  void emit(std::string_view event, std::vector<Json> args) override { note(event, args); }
  void emit_to(std::string_view, std::string_view event, std::vector<Json> args) override {
    if (event != orv_api::ssh::kDataEvent) return note(event, args);
    std::lock_guard lock(mu);
    const std::string& text = args[1].get_ref<const std::string&>();
    bytes += text.size();
    // The marker may be split between two batches.
    tail += text;
    if (tail.find(marker) != std::string::npos) seen = true;
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    queue.emplace_back(orv_api::output_log::utf16_units(text), args[2].get<std::uint64_t>());
    cv.notify_all();
  }

  void expect(std::string m) {
    std::lock_guard lock(mu);
    marker = std::move(m);
    seen = false;
    bytes = 0;
    tail.clear();
  }
  bool wait_seen(std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return seen; });
  }
  bool wait_state(std::string_view state, std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return states.contains(std::string(state)); });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> queue;  // units, sequence
  std::uint64_t bytes = 0;
  std::string marker = "\x01never";
  std::string tail;
  bool seen = false;
  std::set<std::string> states;
  std::vector<std::string> notices;

 private:
  void note(std::string_view event, const std::vector<Json>& args) {
    std::lock_guard lock(mu);
    if (event == orv_api::ssh::kStateEvent && args.size() > 1 && args[1].is_string()) {
      states.insert(args[1].get<std::string>());
    } else if (event == "logs:writeError" && !args.empty()) {
      notices.push_back(args[0].dump());
    }
    cv.notify_all();
  }
};

enum class Mode { Plain, Recorded, RecordedText };

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::Plain: return "not recorded";
    case Mode::Recorded: return "recorded";
    case Mode::RecordedText: return "recorded + text log";
  }
  return "";
}

std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec)) total += e.file_size(ec);
  }
  return total;
}

struct CatRun {
  double seconds = -1;
  std::uint64_t bytes = 0;
  std::uint64_t cast_bytes = 0;
  std::uint64_t text_bytes = 0;
  std::size_t notices = 0;
};

// One session in a fresh back end: the `cat` timed, then the session closed
// and the back end shut down, so that its files are complete when measured.
CatRun cat_once(Mode mode, const Target& target, const test_support::Sshd& sshd, const fs::path& file) {
  CatRun result;
  test_support::ScratchDir data("recording-bench");
  write_server_catalogue(data.path(), target);
  auto sink = std::make_shared<AckSink>();
  auto api = open_api_with_key(data.path(), sink, target, sshd);
  if (!api) return result;
  const Json settings{{"recording", {{"defaultOn", mode != Mode::Plain}}},
                      {"terminal", {{"textLog", mode == Mode::RecordedText}}}};
  if (auto saved = api->core()->settings.save(settings); !saved) {
    std::fprintf(stderr, "the settings were refused\n");
    return result;
  }
  api->recording()->sync_settings();

  auto opened = api->call_from("main", "ssh:connect", {"s", 80, 24});
  if (!opened || !opened->is_string()) {
    std::fprintf(stderr, "ssh:connect failed: %s\n", opened ? opened->dump().c_str() : opened.error().message.c_str());
    return result;
  }
  const std::string id = *opened;
  bool stop = false;
  std::thread acker([&] {
    std::unique_lock lock(sink->mu);
    while (!stop) {
      sink->cv.wait(lock, [&] { return stop || !sink->queue.empty(); });
      while (!sink->queue.empty()) {
        auto [units, seq] = sink->queue.front();
        sink->queue.pop_front();
        lock.unlock();
        (void)api->call_from("main", "ssh:ack", {id, units, seq});
        lock.lock();
      }
    }
  });
  const auto finish = [&] {
    {
      std::lock_guard lock(sink->mu);
      stop = true;
      sink->cv.notify_all();
    }
    acker.join();
    (void)api->call_from("main", "ssh:close", {id});
    api->shutdown();
  };

  bool ready = sink->wait_state("connected", 60s);
  // A shell still starting may drop what is typed before its first prompt.
  sink->expect("READY");
  for (int i = 0; ready && i < 20; ++i) {
    (void)api->call_from("main", "ssh:write", {id, "stty -echo; echo RE''ADY\n"});
    if (sink->wait_seen(3s)) break;
    if (i == 19) ready = false;
  }
  if (!ready) {
    std::fprintf(stderr, "the session did not become ready\n");
    finish();
    return result;
  }
  {
    std::lock_guard lock(sink->mu);
    result.notices = sink->notices.size();
  }
  sink->expect("ENDMARK");
  const auto t0 = Clock::now();
  (void)api->call_from("main", "ssh:write", {id, "cat '" + file.string() + "'; echo END''MARK\n"});
  if (sink->wait_seen(600s)) result.seconds = ms_since(t0) / 1000.0;
  {
    std::lock_guard lock(sink->mu);
    result.bytes = sink->bytes;
  }
  finish();
  {
    std::lock_guard lock(sink->mu);
    result.notices = sink->notices.size() - result.notices;
    for (const auto& n : sink->notices) std::fprintf(stderr, "  notice: %s\n", n.c_str());
  }
  result.cast_bytes = folder_bytes(data.path() / "logs" / "sessions");
  result.text_bytes = folder_bytes(data.path() / "logs" / "text");
  return result;
}

// A recording of about `size` bytes as a busy session leaves it: output in
// batches of a few KiB with colour escapes, and now and then a command typed
// key by key with its echo. One line in 5000 of the output says
// "Connection refused".
void write_recording(const fs::path& path, std::uint64_t size, int seed) {
  orv_rec::cast::HeaderFacts facts;
  facts.started_ms = 1766188800000 + seed;
  facts.title = "bench (bench@127.0.0.1:22)";
  facts.server_id = "s";
  facts.server_name = "bench";
  facts.host = "127.0.0.1";
  facts.port = 22;
  facts.username = "bench";
  facts.conn_id = "bench-" + std::to_string(seed);
  facts.includes_input = true;
  std::string out = orv_rec::cast::header_line(facts);
  std::ofstream file(path, std::ios::binary);
  double t = 0;
  std::uint64_t line_no = 0;
  std::uint64_t written = 0;
  std::uint64_t events = 0;
  std::string batch;
  while (written + out.size() < size) {
    batch.clear();
    while (batch.size() < 4096) {
      ++line_no;
      if (line_no % 5000 == 0) {
        batch += "Dec 20 00:00:01 host sshd[4242]: error: connect to 10.0.0.7 port 22: Connection refused\r\n";
      } else if (line_no % 7 == 0) {
        batch += "\x1b[01;34mdrwxr-xr-x\x1b[0m  2 bench bench  4096 Dec 20 00:00 \x1b[01;34mdir-" +
                 std::to_string(line_no) + "\x1b[0m\r\n";
      } else {
        batch += "Dec 20 00:00:01 host kernel: [" + std::to_string(line_no) +
                 ".000123] eth0: link up, 1000 Mbps, full duplex, flow control rx/tx\r\n";
      }
    }
    t += 0.0137;
    out += orv_rec::cast::event_line(t, 'o', batch);
    if (++events % 100 == 0) {
      for (char c : std::string("tail -n 50 /var/log/syslog\r")) {
        t += 0.09;
        out += orv_rec::cast::event_line(t, 'i', std::string(1, c));
        out += orv_rec::cast::event_line(t + 0.001, 'o', c == '\r' ? std::string("\r\n") : std::string(1, c));
      }
    }
    if (out.size() >= (1u << 20)) {
      file.write(out.data(), static_cast<std::streamsize>(out.size()));
      written += out.size();
      out.clear();
    }
  }
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
}

struct Side {
  double seconds = 0;
  double cpu = 0;  // processor seconds
  std::vector<std::uint64_t> counts;
};

// `grep -c -F -i` over the files, with each file's count; `c_locale` runs it
// with LC_ALL=C, otherwise in the caller's locale.
Side grep_files(const std::vector<fs::path>& files, const std::string& query, bool c_locale) {
  std::string command = std::string(c_locale ? "LC_ALL=C " : "") + "grep -c -F -i -h -e '" + query + "'";
  for (const auto& f : files) command += " '" + f.string() + "'";
  Side side;
  const double cpu0 = children_cpu();
  const auto t0 = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe) {
    unsigned long long n = 0;
    while (std::fscanf(pipe, "%llu", &n) == 1) side.counts.push_back(n);
    ::pclose(pipe);
  }
  side.seconds = ms_since(t0) / 1000.0;
  side.cpu = children_cpu() - cpu0;
  return side;
}

std::vector<double> ratios(const std::vector<double>& ours, const std::vector<double>& theirs) {
  std::vector<double> out;
  for (std::size_t i = 0; i < ours.size(); ++i) out.push_back(ours[i] / theirs[i]);
  return out;
}

// "median (lowest-highest)".
std::string spread(const std::vector<double>& v, const char* one) {
  const std::string format = std::string(one) + " (" + one + "-" + one + ")";
  char text[96];
  std::snprintf(text, sizeof text, format.c_str(), median(v), *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return text;
}

int search_bench(const Target& target, const test_support::Sshd& sshd, std::uint64_t file_bytes, int runs) {
  test_support::ScratchDir data("recording-search-bench");
  auto api = open_api_with_key(data.path(), std::make_shared<AckSink>(), target, sshd);
  if (!api) return 1;
  auto folder = api->recording()->open_dir();
  if (!folder) {
    std::fprintf(stderr, "no recordings folder: %s\n", folder.error().message.c_str());
    return 1;
  }
  std::vector<fs::path> files;
  std::uint64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    files.push_back(*folder / ("2026-12-20_00000" + std::to_string(i) + "_bench_0000000" + std::to_string(i) + ".cast"));
    write_recording(files.back(), file_bytes, i);
    total += fs::file_size(files.back());
  }
  const std::string query = "connection REFUSED";
  std::printf("search of %.0f MiB in 4 recordings for \"%s\":\n", mib(total), query.c_str());
  std::vector<double> ours_wall, ours_cpu, file_rates;
  // The peer in the caller's locale, then in the C locale.
  struct Peer {
    const char* label;
    bool c_locale;
    std::vector<double> wall, cpu;
  };
  Peer peers[2] = {{"grep (caller's locale)", false, {}, {}}, {"LC_ALL=C grep", true, {}, {}}};
  // Every hit in these files is alone on its event line and under the cap,
  // so both sides count the same per file.
  for (int run = 0; run < runs; ++run) {
    std::vector<double> per_file;
    Side ours;
    Side theirs[2];
    auto search_ours = [&]() -> bool {
      const double cpu0 = self_cpu();
      const auto t0 = Clock::now();
      for (const auto& f : files) {
        const auto t1 = Clock::now();
        auto hit = api->call_from("main", "logs:searchRecording", {f.filename().string(), query});
        per_file.push_back(ms_since(t1) / 1000.0);
        if (!hit) {
          std::fprintf(stderr, "logs:searchRecording failed: %s\n", hit.error().message.c_str());
          return false;
        }
        if (hit->value("cancelled", false)) std::fprintf(stderr, "  %s: cancelled\n", f.filename().c_str());
        ours.counts.push_back((*hit)["count"].get<std::uint64_t>());
        file_rates.push_back(mib(fs::file_size(f)) / per_file.back());
      }
      ours.seconds = ms_since(t0) / 1000.0;
      ours.cpu = self_cpu() - cpu0;
      return true;
    };
    // Side 0 is ours; who goes first rotates from run to run.
    for (int k = 0; k < 3; ++k) {
      const int who = (k + run) % 3;
      if (who == 0) {
        if (!search_ours()) return 1;
      } else {
        theirs[who - 1] = grep_files(files, query, peers[who - 1].c_locale);
      }
    }
    for (int p = 0; p < 2; ++p) {
      if (ours.counts != theirs[p].counts) {
        std::fprintf(stderr, "the counts differ from %s's\n", peers[p].label);
        return 1;
      }
      peers[p].wall.push_back(theirs[p].seconds);
      peers[p].cpu.push_back(theirs[p].cpu);
    }
    std::uint64_t hits = 0;
    for (auto c : ours.counts) hits += c;
    ours_wall.push_back(ours.seconds);
    ours_cpu.push_back(ours.cpu);
    std::printf("run %d: ours %.2f s, %.2f s processor (%.1f MiB/s; per file %.2f %.2f %.2f %.2f s), "
                "%s %.2f s, %.2f s processor, %s %.2f s, %.2f s processor; %llu hits on every side\n",
                run + 1, ours.seconds, ours.cpu, mib(total) / ours.seconds, per_file[0], per_file[1], per_file[2],
                per_file[3], peers[0].label, theirs[0].seconds, theirs[0].cpu, peers[1].label, theirs[1].seconds,
                theirs[1].cpu, static_cast<unsigned long long>(hits));
  }
  std::printf("search, medians of %d (lowest-highest): ours %s s, %s s processor (per file %.1f MiB/s)\n", runs,
              spread(ours_wall, "%.2f").c_str(), spread(ours_cpu, "%.2f").c_str(), median(file_rates));
  for (const Peer& peer : peers) {
    std::printf("  %s: %s s, %s s processor; ratio ours/grep in time %s, in processor time %s\n", peer.label,
                spread(peer.wall, "%.2f").c_str(), spread(peer.cpu, "%.2f").c_str(),
                spread(ratios(ours_wall, peer.wall), "%.2f").c_str(), spread(ratios(ours_cpu, peer.cpu), "%.2f").c_str());
  }
  api->shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  orv_i18n::set_language("en");
  if (argc > 1 && std::string_view(argv[1]) == "search") {
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::uint64_t search_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
    test_support::Sshd sshd;
    Target target;
    if (!start_with_key(sshd, target)) return 1;
    return search_bench(target, sshd, search_mib << 20, runs);
  }
  const std::uint64_t cat_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::uint64_t search_mib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;

  test_support::Sshd sshd;
  Target target;
  if (!start_with_key(sshd, target)) return 1;

  test_support::ScratchDir scratch("recording-bench-file");
  const fs::path file = scratch / "data.txt";
  write_text_file(file, cat_mib << 20);

  std::vector<double> times[3];
  for (int run = 0; run < runs; ++run) {
    for (Mode mode : {Mode::Plain, Mode::Recorded, Mode::RecordedText}) {
      const CatRun r = cat_once(mode, target, sshd, file);
      if (r.seconds < 0) return 1;
      std::printf("run %d, %-20s %.2f s (%.1f MiB/s), %llu bytes shown, recording %.1f MiB, text log %.1f MiB%s\n",
                  run + 1, mode_name(mode), r.seconds, static_cast<double>(cat_mib) / r.seconds,
                  static_cast<unsigned long long>(r.bytes), mib(r.cast_bytes), mib(r.text_bytes),
                  r.notices ? ", with write-error notices" : "");
      times[static_cast<int>(mode)].push_back(r.seconds);
    }
  }
  const double plain = median(times[0]);
  const double recorded = median(times[1]);
  const double text = median(times[2]);
  std::printf("cat of %llu MiB, medians of %d: not recorded %.2f s, recorded %.2f s (%+.1f%%), recorded + text log %.2f s "
              "(%+.1f%%)\n",
              static_cast<unsigned long long>(cat_mib), runs, plain, recorded, (recorded / plain - 1) * 100, text,
              (text / plain - 1) * 100);

  return search_bench(target, sshd, search_mib << 20, runs);
}
