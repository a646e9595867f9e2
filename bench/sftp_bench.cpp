// SFTP transfer benchmarks against a loopback OpenSSH server, run by hand:
//
//   orv-sftp-bench [RUNS [MATCH...]] a throwaway sshd, a 1 GiB file and 10,000
//                                    files of 4 KiB; each transfer through our
//                                    queue beside OpenSSH's `sftp -b`, who goes
//                                    first alternating between rounds, directly
//                                    and through a relay that delays every byte
//                                    by 20 ms each way (the 1 GiB file also by
//                                    50 ms, and over a relay also beside
//                                    `sftp -R 128`, asking for as many bytes
//                                    in flight as a session of ours); a 1 GiB
//                                    transfer over several sessions also
//                                    beside as many `sftp` processes at once,
//                                    each moving its share of the file, first
//                                    all through one OpenSSH connection (a
//                                    ControlMaster the bench starts for the
//                                    run), then each over a connection of its
//                                    own; with MATCH words, only the
//                                    cases whose name contains one of
//                                    them, and with words that start with
//                                    `+` (`+x sftp`), only the OpenSSH
//                                    sides whose label contains the rest
//                                    of one. Every run's output is checked
//                                    against the source (each file's size and
//                                    SHA-256), and a case with a wrong output
//                                    gives no figure.
//   orv-sftp-bench get PORT KEY REMOTE LOCAL_DIR
//   orv-sftp-bench put PORT KEY LOCAL REMOTE_DIR
//                                    one connection, one SFTP session (more
//                                    for a large file) and one queue request
//                                    of the file or folder: the work of
//                                    `sftp -b` with `get -r` / `put -r`
//   orv-sftp-bench get1 ... / put1 ...
//                                    get or put held to one session, as a
//                                    transfer is on a connection that offers
//                                    no more, and as `sftp` always keeps one
//
// Both sides are whole processes timed from outside (login included), with
// OpenSSH pinned to the key exchange, host key and cipher this library
// negotiates, so the ratio compares the same cryptography.
#include <openssl/evp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "openssh_compare.hpp"
#include "process_cpu.hpp"
#include "orv_api/dialogs.hpp"
#include "orv_core/unique_fd.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/history.hpp"
#include "orv_sftp/remote_fs.hpp"
#include "orv_sftp/transfer_queue.hpp"
#include "orv_sftp/transfer_run.hpp"
#include "orv_ssh/sftp.hpp"
#include "peer_helpers.hpp"
#include "test_support/ports.hpp"
#include "test_support/process.hpp"

namespace {

namespace sfs = std::filesystem;
using namespace bench;
using namespace orv_ssh::testing;
using orv_core::Json;
using orv_core::UniqueFd;
namespace transfers = orv_sftp::transfers;

constexpr std::uint64_t kBigBytes = 1ull << 30;
constexpr int kSmallFiles = 10000;
constexpr std::uint64_t kSmallBytes = 4096;

// ---- our side: one process, one transfer ----

// The queue's way out, keeping nothing: the benchmark only waits for the end.
class BenchHost final : public transfers::TransferHost {
 public:
  explicit BenchHost(std::shared_ptr<orv_sftp::fs::RemoteFs> fs) : fs_(std::move(fs)) {}

  std::shared_ptr<orv_sftp::fs::RemoteFs> get_fs(std::string_view) override { return fs_; }
  std::string server_name(std::string_view) override { return "bench"; }
  std::optional<Json> server_ref(std::string_view) override { return std::nullopt; }
  // Every publication carries the whole list; the last one shows every job
  // ended.
  void on_update(std::shared_ptr<const std::string> jobs_json, std::size_t active) override {
    std::lock_guard lock(mutex_);
    settled_ = *jobs_json != "[]" && active == 0;
    changed_.notify_all();
  }
  void wait_settled() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return settled_; });
  }
  std::shared_ptr<transfers::PendingAnswer> ask_conflict(Json) override {
    auto answer = std::make_shared<transfers::PendingAnswer>();
    answer->give(Json("overwrite"));
    return answer;
  }
  void audit(orv_core::audit::Level, std::string_view, std::string_view, Json) override {}
  void history(const orv_sftp::history::HistoryEntry&) override {}
  std::string backup_pattern() override { return "{name}{ext}_{yyMMdd}"; }
  std::string account_name(std::string_view) override { return {}; }

 private:
  std::shared_ptr<orv_sftp::fs::RemoteFs> fs_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool settled_ = false;
};

// Job threads of their own; delayed publications on one timer thread.
class ThreadScheduler final : public transfers::Scheduler {
 public:
  ThreadScheduler() : timer_([this](std::stop_token stop) { run_timers(stop); }) {}
  ~ThreadScheduler() override {
    timer_.request_stop();
    wake_.notify_all();
    timer_.join();
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return running_ == 0; });
  }

  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    timers_.emplace_back(Clock::now() + delay, std::move(task));
    wake_.notify_all();
  }
  // Detached, so a long queue does not keep every ended thread's stack.
  void spawn(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      ++running_;
    }
    std::thread([this, task = std::move(task)] {
      task();
      std::lock_guard lock(mutex_);
      --running_;
      wake_.notify_all();
    }).detach();
  }

 private:
  void run_timers(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
      const auto now = Clock::now();
      std::vector<std::function<void()>> due;
      for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first <= now) {
          due.push_back(std::move(it->second));
          it = timers_.erase(it);
        } else {
          ++it;
        }
      }
      if (!due.empty()) {
        lock.unlock();
        for (auto& task : due) task();
        lock.lock();
        continue;
      }
      wake_.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
    }
  }

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<std::pair<Clock::time_point, std::function<void()>>> timers_;
  std::size_t running_ = 0;
  std::jthread timer_;
};

int run_transfer(std::uint16_t port, const std::string& key, const char* direction, bool more_sessions,
                 const std::string& source, const std::string& target_dir) {
  auto env = std::make_shared<TestEnv>();
  test_support::KeyPair pair;
  pair.private_path = key;
  auto account = key_account(current_user(), pair);
  auto opened = orv_ssh::connect::open_client(options("bench"), server(port, current_user()), &account, env);
  if (!opened) {
    std::fprintf(stderr, "connection failed: %s\n", std::string(opened.error().message()).c_str());
    return 1;
  }
  auto stream = opened->connection->open_subsystem("sftp", std::chrono::seconds(30));
  if (!stream) {
    std::fprintf(stderr, "subsystem failed: %s\n", stream.error().text.c_str());
    return 1;
  }
  auto session = orv_ssh::sftp::SftpClient::open(std::move(*stream));
  if (!session) {
    std::fprintf(stderr, "sftp failed: %s\n", session.error().display().c_str());
    return 1;
  }
  auto host = std::make_shared<BenchHost>(orv_sftp::fs::over_session(
      *session, more_sessions ? orv_sftp::fs::sessions_of(opened->connection, std::chrono::seconds(30))
                              : orv_sftp::fs::SessionOpener{}));
  auto scheduler = std::make_shared<ThreadScheduler>();
  int failures = 0;
  {
    transfers::TransferQueue queue(host, 3, std::chrono::milliseconds(100), scheduler);
    const Json request{{"sftpId", "bench"},
                       {"direction", direction},
                       {"conflict", "overwrite"},
                       {"sources", Json::array({source})},
                       {"targetDir", target_dir}};
    if (auto batch = queue.enqueue(request); !batch) {
      std::fprintf(stderr, "enqueue failed: %s\n", batch.error().c_str());
      return 1;
    }
    host->wait_settled();
    for (const auto& j : queue.list()) {
      if (j.state == transfers::JobState::done) continue;
      if (failures++ < 3) std::fprintf(stderr, "%s: %s\n", j.remote_path.c_str(), j.error.value_or("").c_str());
    }
  }
  opened->connection->close();
  if (failures) std::fprintf(stderr, "%d jobs did not end done\n", failures);
  return failures ? 1 : 0;
}

// ---- the relay: every byte late by the same delay in each direction ----

class DelayRelay {
 public:
  // The most bytes the server had sent that had not yet reached the client,
  // since the last call: with a steady flow, half of what is in flight
  // between the two ends, so a flow-control window shows as its bound.
  std::size_t take_peak_downstream() { return down_.peak.exchange(0); }
  // The same for the bytes the client sent on their way to the server.
  std::size_t take_peak_upstream() { return up_.peak.exchange(0); }

  DelayRelay(std::uint16_t target, std::chrono::milliseconds delay) : target_(target), delay_(delay) {
    listener_ = UniqueFd(test_support::listen_loopback(port_));
    accept_ = std::thread([this] { accept_loop(); });
  }
  ~DelayRelay() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    accept_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : pumps_) t.detach();  // each ends with its connection
  }
  std::uint16_t port() const { return port_; }

 private:
  struct Gauge {
    std::atomic<std::size_t> held{0};
    std::atomic<std::size_t> peak{0};
    void add(std::size_t n) {
      const std::size_t now = held.fetch_add(n) + n;
      std::size_t seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
    }
  };
  struct Pipe {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<Clock::time_point, std::string>> chunks;
    bool ended = false;
    Gauge* gauge = nullptr;
  };

  void accept_loop() {
    for (;;) {
      const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      const int server = test_support::connect_loopback(target_);
      if (server < 0) {
        ::close(client);
        continue;
      }
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      auto up = std::make_shared<Pipe>();
      auto down = std::make_shared<Pipe>();
      up->gauge = &up_;
      down->gauge = &down_;
      // Each socket is closed by the writer that sends into it, after its
      // reader on the other side has ended.
      std::lock_guard lock(mutex_);
      pumps_.emplace_back([=, this] { read_into(client, up, delay_); });
      pumps_.emplace_back([=] { write_from(server, up, client); });
      pumps_.emplace_back([=, this] { read_into(server, down, delay_); });
      pumps_.emplace_back([=] { write_from(client, down, server); });
    }
  }

  static void read_into(int fd, const std::shared_ptr<Pipe>& pipe, std::chrono::milliseconds delay) {
    std::string buffer(256 * 1024, '\0');
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      std::lock_guard lock(pipe->mutex);
      if (n <= 0) {
        pipe->ended = true;
        pipe->ready.notify_all();
        return;
      }
      pipe->chunks.emplace_back(Clock::now() + delay, buffer.substr(0, static_cast<std::size_t>(n)));
      if (pipe->gauge) pipe->gauge->add(static_cast<std::size_t>(n));
      pipe->ready.notify_all();
    }
  }

  static void write_from(int fd, const std::shared_ptr<Pipe>& pipe, int peer) {
    for (;;) {
      std::unique_lock lock(pipe->mutex);
      pipe->ready.wait(lock, [&] { return !pipe->chunks.empty() || pipe->ended; });
      if (pipe->chunks.empty()) break;
      auto [due, bytes] = std::move(pipe->chunks.front());
      pipe->chunks.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      std::size_t off = 0;
      while (off < bytes.size()) {
        // A side that has gone away ends this pump, not the benchmark.
        const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      if (pipe->gauge) pipe->gauge->held -= bytes.size();
    }
    ::shutdown(fd, SHUT_WR);
    ::shutdown(peer, SHUT_RD);
  }

  std::uint16_t target_;
  std::chrono::milliseconds delay_;
  std::uint16_t port_ = 0;
  UniqueFd listener_;
  std::thread accept_;
  std::mutex mutex_;
  std::vector<std::thread> pumps_;
  Gauge up_;
  Gauge down_;
};

// ---- an OpenSSH connection shared by several clients ----

// A ControlMaster on the target pinned to the same algorithms, started for
// one run: the `sftp` processes given its ControlPath all go through its one
// connection, as every session of ours goes through our one. Its socket is
// polled for, a few milliseconds apart, as the run's clock goes.
class SharedConnection {
 public:
  SharedConnection(std::uint16_t port, const OpenSshSetup& setup, sfs::path socket)
      : socket_(std::move(socket)), log_(socket_.string() + ".log") {
    sfs::remove(socket_);
    process_ = test_support::Process({"ssh", "-F", setup.pinned_config.string(), "-o", "ControlMaster=yes", "-o",
                                      "ControlPath=" + socket_.string(), "-N", "-p", std::to_string(port),
                                      "127.0.0.1"},
                                     &log_);
  }
  // The socket appears once the master has logged in.
  bool wait_ready() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!sfs::exists(socket_)) {
      if (Clock::now() > deadline || process_.exited()) {
        std::fprintf(stderr, "the OpenSSH master did not come up:\n%s\n", slurp(log_).c_str());
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // The master's own processor time so far (it is no child of the clients).
  double cpu() const { return pid_cpu(process_.pid()); }

 private:
  sfs::path socket_;
  sfs::path log_;
  test_support::Process process_;
};

// ---- the comparison ----

struct Served {
  Sshd sshd{SshdOptions{}};
  Target target;
  sfs::path big;
  sfs::path tree;
};

// The 1 GiB file is written by the first case that reads it.
bool serve(Served& s) {
  if (!start_with_key(s.sshd, s.target)) return false;
  s.big = s.sshd.dir() / "big.bin";
  s.tree = s.sshd.dir() / "tree";
  sfs::create_directories(s.tree);
  const std::string block(kSmallBytes, 'x');
  for (int i = 0; i < kSmallFiles; ++i) {
    const sfs::path dir = s.tree / ("d" + std::to_string(i / 500));
    if (i % 500 == 0) sfs::create_directory(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << block;
  }
  return true;
}

struct Case {
  std::string name;
  const char* direction;  // "download" or "upload"
  sfs::path source;
  sfs::path target_dir;
  double units;  // MiB or files, per run
  const char* unit;
  bool one_session = false;
};

// Every file under `root` by its path from `root`, with its size and
// SHA-256 in hex; `prefix` is put before each path.
using Manifest = std::map<std::string, std::pair<std::uint64_t, std::string>>;

std::string sha256_of(const sfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

Manifest manifest(const sfs::path& root, const std::string& prefix = {}) {
  Manifest out;
  if (sfs::is_regular_file(root)) {
    out[prefix] = {sfs::file_size(root), sha256_of(root)};
    return out;
  }
  if (!sfs::is_directory(root)) return out;
  for (const auto& e : sfs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = sfs::relative(e.path(), root).string();
    out[prefix.empty() ? rel : prefix + "/" + rel] = {e.file_size(), sha256_of(e.path())};
  }
  return out;
}

// The first difference between what a side wrote and the source, or none.
std::optional<std::string> differs(const Manifest& want, const Manifest& got) {
  for (const auto& [path, file] : want) {
    auto it = got.find(path);
    if (it == got.end()) return path + " missing";
    if (it->second.first != file.first) return path + " has " + std::to_string(it->second.first) + " bytes";
    if (it->second.second != file.second) return path + " has other content";
  }
  for (const auto& [path, file] : got)
    if (!want.contains(path)) return path + " is extra";
  return std::nullopt;
}

void reset_dir(const sfs::path& dir) {
  sfs::remove_all(dir);
  sfs::create_directories(dir);
}

// One OpenSSH side beside ours: one client, or several at once each moving
// a share of the file; with its figures over the rounds. `want` is what it
// must leave in the target folder when that is not the source itself.
struct Peer {
  std::string label;
  std::vector<std::vector<std::string>> argvs;
  std::optional<Manifest> want;
  std::vector<double> wall, cpu, ratio, peak;
  bool shared_connection = false;  // the clients go through one master of the run's
  std::string note;                // printed under its figure: what it compares
};

// The clients run at once: the wall time until the last ends, the processor
// time of all.
ProcessCost run_together(const std::vector<std::vector<std::string>>& argvs, const sfs::path& errors) {
  if (argvs.size() == 1) return run_process(argvs[0], {}, errors);
  std::vector<ProcessCost> costs(argvs.size());
  {
    std::vector<std::jthread> runs;
    for (std::size_t i = 0; i < argvs.size(); ++i) {
      runs.emplace_back([&, i] { costs[i] = run_process(argvs[i], {}, errors.string() + "." + std::to_string(i)); });
    }
  }
  ProcessCost all = costs[0];
  all.cpu = 0;
  std::ofstream told(errors, std::ios::binary | std::ios::trunc);  // what they said, one after another
  for (std::size_t i = 0; i < costs.size(); ++i) {
    const ProcessCost& c = costs[i];
    all.started = std::min(all.started, c.started);
    all.ended = std::max(all.ended, c.ended);
    all.cpu += c.cpu;
    if (c.status != 0) all.status = c.status;
    const sfs::path own = errors.string() + "." + std::to_string(i);
    told << slurp(own);
    sfs::remove(own);
  }
  all.wall = seconds_between(all.started, all.ended);
  return all;
}

// The file cut into the ranges a transfer of ours spreads over `lanes`
// sessions, one file a range, in `dir`; written once. None when a share
// could not be written whole.
std::vector<sfs::path> shares_of(const sfs::path& file, std::size_t lanes, const sfs::path& dir) {
  const std::uint64_t size = sfs::file_size(file);
  const auto ranges = transfers::spread_ranges(size, lanes);  // the last one open-ended
  std::vector<sfs::path> out;
  sfs::create_directories(dir);
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    out.push_back(dir / (file.filename().string() + "." + std::to_string(i)));
    const std::uint64_t length = std::min(ranges[i].to, size) - ranges[i].from;
    if (sfs::exists(out.back()) && sfs::file_size(out.back()) == length) continue;
    std::ofstream share(out.back(), std::ios::binary | std::ios::trunc);
    in.seekg(static_cast<std::streamoff>(ranges[i].from));
    for (std::uint64_t left = length; left > 0;) {
      const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
      in.read(buffer.data(), n);
      share.write(buffer.data(), in.gcount());
      if (in.gcount() != n || !share) return {};
      left -= static_cast<std::uint64_t>(n);
    }
  }
  return out;
}

// False when a run failed or wrote a wrong output. The 1 GiB file over a
// relay also goes through `sftp -R 128`: its default 64 requests of 32 KiB
// ask for half the bytes a session of ours keeps in flight, so beside the
// default it asks for as many (its channel's window may still hold it to
// fewer: the relay's peak shows what went). A small file fills neither.
// Ours over several sessions also meets as many `sftp` processes, each
// moving one of its ranges, so the same number of channels carries both.
bool compare(const Case& c, const std::string& self, std::uint16_t port, const Target& t,
             const OpenSshSetup& setup, int runs, DelayRelay* relay, const std::vector<std::string>& sides_wanted) {
  const auto batch = c.target_dir.parent_path() / (c.target_dir.filename().string() + ".batch");
  const bool get = std::string_view(c.direction) == "download";
  const auto batch_of = [&](const sfs::path& file, const sfs::path& source) {
    std::ofstream(file) << (get ? "get -r " : "put -r ") << source.string() << ' ' << c.target_dir.string() << '\n';
  };
  batch_of(batch, c.source);
  const std::vector<std::string> ours = {self, get ? (c.one_session ? "get1" : "get") : (c.one_session ? "put1" : "put"),
                                         std::to_string(port), t.key.private_path.string(), c.source.string(),
                                         c.target_dir.string()};
  const auto sftp_with = [&](std::vector<std::string> extra, const sfs::path& commands) {
    std::vector<std::string> argv{"sftp", "-q", "-b", commands.string(), "-P", std::to_string(port)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("127.0.0.1");
    return with_config(std::move(argv), setup.pinned_config);
  };
  const bool large = std::string_view(c.unit) == "MiB";
  const sfs::path control = c.target_dir.parent_path() / "master.sock";
  std::vector<Peer> peers;
  peers.push_back(Peer{"sftp", {sftp_with({}, batch)}, {}, {}, {}, {}, {}, false, {}});
  if (relay && large) peers.push_back(Peer{"sftp -R 128", {sftp_with({"-R", "128"}, batch)}, {}, {}, {}, {}, {}, false, {}});
  if (large && !c.one_session) {
    const std::size_t lanes = get ? transfers::kSpreadLanes : transfers::kUploadLanes;
    const auto shares = shares_of(c.source, lanes, c.source.parent_path() / ("shares-" + std::to_string(lanes)));
    if (shares.empty()) {
      std::fprintf(stderr, "the file could not be cut into shares\n");
      return false;
    }
    const std::string count = std::to_string(shares.size());
    Peer shared{count + " x sftp, 1 conn", {}, Manifest{}, {}, {}, {}, {}, true,
                "like for like: as many sessions as ours on one connection, one login, one process encrypting"};
    Peer many{count + " x sftp, " + count + " conns", {}, Manifest{}, {}, {}, {}, {}, false,
              "not like for like: " + count + " connections and logins, " + count +
                  " client and server processes encrypting at once"};
    for (std::size_t i = 0; i < shares.size(); ++i) {
      const auto commands = c.target_dir.parent_path() / (c.target_dir.filename().string() + ".batch." + std::to_string(i));
      batch_of(commands, shares[i]);
      shared.argvs.push_back(sftp_with({"-o", "ControlPath=" + control.string()}, commands));
      many.argvs.push_back(sftp_with({}, commands));
      shared.want->merge(manifest(shares[i], shares[i].filename().string()));
    }
    many.want = shared.want;
    peers.push_back(std::move(shared));
    peers.push_back(std::move(many));
  }
  if (!sides_wanted.empty()) {
    std::erase_if(peers, [&](const Peer& peer) {
      return std::ranges::none_of(sides_wanted, [&](const std::string& w) { return peer.label.find(w) != std::string::npos; });
    });
  }
  const auto errors = c.target_dir.parent_path() / "sftp.err";
  const Manifest want = manifest(c.source, c.source.filename().string());
  std::vector<double> ow, oc, opeak;
  bool failed = false;
  bool wrong = false;
  // One side's run and the check of what it wrote.
  // A shared connection's run starts with its master's login, as ours
  // starts with its own, and counts the master's processor time.
  const auto side = [&](const std::vector<std::vector<std::string>>& argvs, const std::string& who,
                        std::vector<double>& peaks, const Manifest& wanted, bool shared_connection) {
    reset_dir(c.target_dir);
    const auto take_peak = [&] { return get ? relay->take_peak_downstream() : relay->take_peak_upstream(); };
    if (relay) take_peak();
    const auto started = Clock::now();
    std::optional<SharedConnection> master;
    if (shared_connection) {
      master.emplace(port, setup, control);
      if (!master->wait_ready()) {
        failed = true;
        return ProcessCost{};
      }
    }
    ProcessCost cost = run_together(argvs, errors);
    if (master) {
      cost.cpu += master->cpu();
      cost.started = started;
      cost.wall = seconds_between(started, cost.ended);
    }
    if (cost.status != 0) std::fprintf(stderr, "%s failed: %s\n", who.c_str(), slurp(errors).c_str());
    if (relay) peaks.push_back(mib(take_peak()));
    failed = failed || cost.status != 0;
    if (auto difference = differs(wanted, manifest(c.target_dir))) {
      std::fprintf(stderr, "%s wrote a wrong output: %s\n", who.c_str(), difference->c_str());
      wrong = true;
    }
    return cost;
  };
  const std::size_t sides = peers.size() + 1;  // side 0 is ours
  for (int i = 0; i <= runs; ++i) {  // the first round warms caches and is not counted
    // Who goes first turns round from round to round, so none always meets
    // a cache another has just filled.
    ProcessCost o;
    std::vector<ProcessCost> p(peers.size());
    for (std::size_t k = 0; k < sides; ++k) {
      const std::size_t who = (k + static_cast<std::size_t>(i)) % sides;
      if (who == 0) {
        o = side({ours}, "ours", opeak, want, false);
      } else {
        Peer& peer = peers[who - 1];
        p[who - 1] = side(peer.argvs, peer.label, peer.peak, peer.want ? *peer.want : want, peer.shared_connection);
      }
    }
    if (i == 0) {
      opeak.clear();
      for (auto& peer : peers) peer.peak.clear();
      continue;
    }
    ow.push_back(o.wall), oc.push_back(o.cpu);
    for (std::size_t k = 0; k < peers.size(); ++k) {
      peers[k].wall.push_back(p[k].wall), peers[k].cpu.push_back(p[k].cpu);
      peers[k].ratio.push_back(p[k].wall / o.wall);
    }
  }
  sfs::remove_all(c.target_dir);
  if (wrong) {
    std::printf("%-34s no figure: a side wrote a wrong output\n", c.name.c_str());
    std::fflush(stdout);
    return false;
  }
  for (std::size_t k = 0; k < peers.size(); ++k) {
    const Peer& peer = peers[k];
    std::printf("%-34s ours %8.1f %s/s (%.2f s, cpu %.2f s) | %s %8.1f %s/s (%.2f s, cpu %.2f s) | speed ratio %.2f "
                "(%.2f-%.2f)%s\n",
                k == 0 ? c.name.c_str() : "", c.units / median(ow), c.unit, median(ow), median(oc),
                peer.label.c_str(), c.units / median(peer.wall), c.unit, median(peer.wall), median(peer.cpu),
                median(peer.ratio), *std::ranges::min_element(peer.ratio), *std::ranges::max_element(peer.ratio),
                failed ? "  (A RUN FAILED)" : "");
    if (!peer.note.empty()) std::printf("%-34s   %s: %s\n", "", peer.label.c_str(), peer.note.c_str());
  }
  if (relay) {
    std::printf("%-34s peak bytes on the way %s in the relay: ours %.2f MiB", "", get ? "down" : "up", median(opeak));
    for (const Peer& peer : peers) std::printf(", %s %.2f MiB", peer.label.c_str(), median(peer.peak));
    std::printf("\n");
  }
  std::fflush(stdout);
  return !failed;
}

int run_all(int runs, const std::vector<std::string>& words) {
  std::vector<std::string> matches, sides;
  for (const auto& w : words) {
    if (w.starts_with('+')) {
      sides.push_back(w.substr(1));
    } else {
      matches.push_back(w);
    }
  }
  Served s;
  if (!serve(s)) return 1;
  become_subreaper();
  const OpenSshSetup setup = openssh_setup(s.target, s.sshd.dir());
  if (!setup.ok()) {
    std::fprintf(stderr, "could not learn what OpenSSH negotiates\n");
    return 1;
  }
  const std::string self = sfs::read_symlink("/proc/self/exe").string();
  const sfs::path work = s.sshd.dir() / "work";
  sfs::create_directories(work);
  const double big_mib = mib(kBigBytes);
  std::printf("whole processes, median of %d runs; OpenSSH sftp pinned to %s; speed ratio = sftp time / ours\n",
              runs, setup.pinned.text().c_str());
  DelayRelay relay(s.target.port, std::chrono::milliseconds(20));
  DelayRelay far(s.target.port, std::chrono::milliseconds(50));
  bool ok = true;
  for (const auto& [route, port, via] : {std::tuple{"loopback", s.target.port, static_cast<DelayRelay*>(nullptr)},
                                         std::tuple{"20 ms relay", relay.port(), &relay},
                                         std::tuple{"50 ms relay", far.port(), &far}}) {
    const bool small = via != &far;  // 10,000 files one after the other would take `sftp` an hour there
    std::vector<Case> cases = {
        {std::string("1 GiB download, ") + route, "download", s.big, work / "down", big_mib, "MiB"},
        {std::string("1 GiB download, one session, ") + route, "download", s.big, work / "down1", big_mib, "MiB",
         true},
        {std::string("1 GiB upload, ") + route, "upload", s.big, work / "up", big_mib, "MiB"},
        {std::string("1 GiB upload, one session, ") + route, "upload", s.big, work / "up1", big_mib, "MiB", true},
    };
    if (small) {
      cases.push_back({std::string("10,000 x 4 KiB download, ") + route, "download", s.tree, work / "tdown",
                       kSmallFiles, "files"});
      cases.push_back(
          {std::string("10,000 x 4 KiB upload, ") + route, "upload", s.tree, work / "tup", kSmallFiles, "files"});
    }
    for (const auto& c : cases) {
      if (!matches.empty() &&
          std::ranges::none_of(matches, [&](const std::string& m) { return c.name.find(m) != std::string::npos; }))
        continue;
      // Unused, it would only take long to write and a good part of the disk.
      if (c.source == s.big && !sfs::exists(s.big)) write_text_file(s.big, kBigBytes);
      ok = compare(c, self, port, s.target, setup, runs, via, sides) && ok;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The job errors printed come in the environment's language, as the
  // application picks it (a C or POSIX locale is English); left unset, the
  // catalogue's own default would be Korean whatever the locale.
  orv_i18n::set_language(orv_api::dialogs::system_language());
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode.empty() || std::isdigit(static_cast<unsigned char>(mode[0]))) {
    return run_all(mode.empty() ? 3 : std::atoi(mode.c_str()), std::vector<std::string>(argv + std::min(argc, 2), argv + argc));
  }
  if ((mode == "get" || mode == "get1" || mode == "put" || mode == "put1") && argc >= 6) {
    const bool put = mode.starts_with("put");
    return run_transfer(static_cast<std::uint16_t>(std::stoul(argv[2])), argv[3], put ? "upload" : "download",
                        !mode.ends_with('1'), argv[4], argv[5]);
  }
  std::fprintf(stderr,
               "usage: %s [RUNS [MATCH...]] | get|get1 PORT KEY REMOTE LOCAL_DIR | put|put1 PORT KEY LOCAL REMOTE_DIR\n",
               argv[0]);
  return 2;
}
