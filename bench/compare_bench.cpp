// Hand-run measurement of the folder compare beside rsync and the digest tools:
//
//   orv-compare-bench [RUNS] [local|sftp|verify]   (3 runs; all three parts)
//
// Two trees of 100,000 files (1,000 folders of 100) that differ in a few
// sizes, times and names, compared by size and time through "compare:run"
// of the real back end: local/local, and local against an SFTP connection to
// a throwaway loopback sshd. Beside them `rsync -rni` dry runs of the same
// trees, locally and over ssh to the same server, pinned to the cryptography
// this library negotiates. Then 1 GiB of equal files verified by content,
// beside both sides hashed at once, as many files at once on each as ours
// hashes: `openssl dgst` (the library ours hashes with) locally, and over
// ssh the server's `sha256sum`, which ours asks of the server too. Both
// sides work on a connection opened before the timing: ours on its SFTP
// connection, the peers' ssh over an OpenSSH master (`ssh -S`). Every figure
// is the median of RUNS after one warm-up, with the least and the most, in
// rounds whose first side alternates; the ratio is taken round by round.
// Ours is the call until its reply is in hand, the peers whole processes.
// Beside each wall time, each side's processor time: on the client (ours
// this process, the peers' the processes they ran with the OpenSSH master)
// and on the server (the loopback sshd and all below it). After each round
// both sides' outputs are checked against what the trees were made to
// differ in. Each remote digest command hashes a run of files and pays the
// login shell's start, so run it as a user whose shell starts plainly.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "openssh_master.hpp"
#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/compare/fs.hpp"
#include "process_cpu.hpp"
#include "sftp_state_sink.hpp"
#include "test_support/scratch.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace {

namespace sfs = std::filesystem;
using namespace bench;
using orv_core::Json;

constexpr int kTop = 10;
constexpr int kSub = 100;
constexpr int kFiles = 100;  // per folder: 100,000 files in all
constexpr int kVerifyFiles = 64;
constexpr std::uint64_t kVerifyBytes = 16ull << 20;  // 64 x 16 MiB = 1 GiB a side

// Remembers the states of SFTP connections; everything else is dropped.
using StateSink = bench::SftpStateSink;

void set_mtime(const sfs::path& path, std::time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The right tree is the left one with every 97th file a byte longer, every
// 89th a minute newer, every 499th missing and one extra file per folder.
void make_trees(const sfs::path& left, const sfs::path& right) {
  constexpr std::time_t kTime = 1700000000;
  int n = 0;
  for (int t = 0; t < kTop; ++t) {
    for (int s = 0; s < kSub; ++s) {
      const sfs::path rel = sfs::path("dir-" + std::to_string(t)) / ("sub-" + std::to_string(s));
      sfs::create_directories(left / rel);
      sfs::create_directories(right / rel);
      for (int f = 0; f < kFiles; ++f, ++n) {
        const std::string name = "file-" + std::to_string(f) + ".txt";
        const std::string text = "entry " + std::to_string(n) + '\n';
        std::ofstream(left / rel / name) << text;
        set_mtime(left / rel / name, kTime);
        if (n % 499 == 0) continue;
        std::ofstream(right / rel / name) << text << (n % 97 == 0 ? "+" : "");
        set_mtime(right / rel / name, n % 89 == 0 ? kTime + 60 : kTime);
      }
      std::ofstream(right / rel / "extra.txt") << "extra\n";
      set_mtime(right / rel / "extra.txt", kTime);
    }
  }
}

// The same random content on both sides, so every pair is hashed in full.
std::vector<std::string> make_verify_trees(const sfs::path& left, const sfs::path& right) {
  sfs::create_directories(left);
  sfs::create_directories(right);
  std::mt19937_64 rng(42);
  std::string block(1 << 20, '\0');
  std::vector<std::string> names;
  for (int i = 0; i < kVerifyFiles; ++i) {
    const std::string name = "blob-" + std::to_string(i) + ".bin";
    std::ofstream l(left / name, std::ios::binary);
    std::ofstream r(right / name, std::ios::binary);
    for (std::uint64_t done = 0; done < kVerifyBytes; done += block.size()) {
      for (std::size_t j = 0; j < block.size(); j += 8) {
        const std::uint64_t v = rng();
        std::memcpy(block.data() + j, &v, 8);
      }
      l.write(block.data(), static_cast<std::streamsize>(block.size()));
      r.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    names.push_back(name);
  }
  return names;
}

struct Timed {
  std::vector<double> ms;  // the counted rounds'
  double first_ms = 0;
  // Processor time of the counted rounds, ms: this side's client and the
  // server's work for it.
  std::vector<double> client_ms, server_ms;
};

// What one step cost: wall time and each side's processor time, ms. Ours is
// this process; the peer is the processes it ran, which this process waited
// for, and the OpenSSH master they went through. The server is the sshd's
// tree either way.
struct Cost {
  double wall = 0, client = 0, server = 0;
};

// One warm-up of each, then `runs` rounds of ours and the peer, which goes
// first alternating, so both see the same load; each step answers false on
// failure, `check` looks at both outputs after each round, outside the
// timing, and `untimed` runs before each of ours.
bool timed_pair(int runs, pid_t master, const std::function<bool()>& ours_step, const std::function<bool()>& peer_step,
                const std::function<bool()>& check, Timed& ours, Timed& peer,
                const std::function<void()>& untimed = {}) {
  ours = {};
  peer = {};
  const auto timed = [](const std::function<bool()>& step, const std::function<double()>& client, Cost& cost) {
    const double s0 = sshd_cpu(), c0 = client();
    const auto t0 = Clock::now();
    const bool ok = step();
    cost.wall = ms_since(t0);
    cost.client = (client() - c0) * 1000;
    cost.server = (sshd_cpu() - s0) * 1000;
    return ok;
  };
  const auto keep = [](Timed& t, const Cost& c) {
    t.ms.push_back(c.wall);
    t.client_ms.push_back(c.client);
    t.server_ms.push_back(c.server);
  };
  for (int i = 0; i <= runs; ++i) {
    Cost a, b;
    const auto time_ours = [&] {
      if (untimed) untimed();
      return timed(ours_step, self_cpu, a);
    };
    const auto time_peer = [&] { return timed(peer_step, [&] { return children_cpu() + pid_cpu(master); }, b); };
    const bool ours_first = i % 2 == 0;
    if (!(ours_first ? time_ours() : time_peer())) return false;
    if (!(ours_first ? time_peer() : time_ours())) return false;
    if (!check()) return false;
    if (i == 0) {
      ours.first_ms = a.wall;
      peer.first_ms = b.wall;
    } else {
      keep(ours, a);
      keep(peer, b);
    }
  }
  return true;
}

// `argv` run to its end with its output kept in `out`.
bool run_captured(const std::vector<std::string>& argv, const char* what, std::string& out) {
  out.clear();
  const ProcessCost cost = run_process(argv, {}, {}, nullptr, &out);
  // rsync answers 23 or 24 when some files vanished or could not be read; neither happens here.
  if (cost.status == 0) return true;
  std::fprintf(stderr, "%s failed with status %d\n", what, cost.status);
  return false;
}

// Both commands at once, as the two sides of a comparison are read at once.
bool run_pair(const std::vector<std::string>& a, const std::vector<std::string>& b, const char* what, std::string& out_a,
              std::string& out_b) {
  bool ok_b = false;
  std::thread other([&] { ok_b = run_captured(b, what, out_b); });
  const bool ok_a = run_captured(a, what, out_a);
  other.join();
  return ok_a && ok_b;
}

// What each side should find: the files to send (changed or only on the
// left) and those only on the right, as the trees were made.
struct TreeDiff {
  std::set<std::string> to_send;
  std::set<std::string> right_only;
};

TreeDiff expected_diff() {
  TreeDiff d;
  int n = 0;
  for (int t = 0; t < kTop; ++t) {
    for (int s = 0; s < kSub; ++s) {
      const std::string rel = "dir-" + std::to_string(t) + "/sub-" + std::to_string(s) + "/";
      for (int f = 0; f < kFiles; ++f, ++n) {
        if (n % 499 == 0 || n % 97 == 0 || n % 89 == 0) d.to_send.insert(rel + "file-" + std::to_string(f) + ".txt");
      }
      d.right_only.insert(rel + "extra.txt");
    }
  }
  return d;
}

// The files `rsync -rni` would send: its ">f" lines, "<f" when the
// receiver is remote.
std::set<std::string> rsync_sends(const std::string& out) {
  std::set<std::string> files;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if ((line.starts_with(">f") || line.starts_with("<f")) && line.size() > 12) files.insert(line.substr(12));
  }
  return files;
}

// The file names `sha256sum` or `openssl dgst -r` listed, each with its
// digest: the digest, a space, then a space or "*" before the name.
std::map<std::string, std::string> digests(const std::string& out) {
  std::map<std::string, std::string> by_name;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*'))
      by_name[sfs::path(line.substr(66)).filename().string()] = line.substr(0, 64);
  }
  return by_name;
}

// "median (least-most)" of `values`.
std::string spread(std::vector<double> values, const char* format) {
  std::sort(values.begin(), values.end());
  char out[96];
  std::snprintf(out, sizeof out, format, median(values), values.front(), values.back());
  return out;
}

// Each round's a / b.
std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return out;
}

// The wall times, then each side's processor time on the client and, when
// a server took part, on the server.
void print_line(const char* label, const Timed& ours, const Timed& peer, const char* peer_label, bool served) {
  const double ours_ms = median(ours.ms), peer_ms = median(peer.ms);
  std::printf("%-26s ours %s ms (first %.1f)   %s %s ms (first %.1f)   ratio peer/ours %s%s\n", label,
              spread(ours.ms, "%.1f (%.1f-%.1f)").c_str(), ours.first_ms, peer_label,
              spread(peer.ms, "%.1f (%.1f-%.1f)").c_str(), peer.first_ms,
              spread(ratios(peer.ms, ours.ms), "%.2f (%.2f-%.2f)").c_str(), peer_ms >= ours_ms ? "" : "  (SLOWER)");
  const auto cpu = [](const char* side, const std::vector<double>& o, const std::vector<double>& p) {
    std::printf("  processor time, %s: ours %s ms, peer %s ms, ratio ours/peer %s\n", side,
                spread(o, "%.0f (%.0f-%.0f)").c_str(), spread(p, "%.0f (%.0f-%.0f)").c_str(),
                spread(ratios(o, p), "%.2f (%.2f-%.2f)").c_str());
  };
  cpu("client", ours.client_ms, peer.client_ms);
  if (served) cpu("server", ours.server_ms, peer.server_ms);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string only = argc > 2 ? argv[2] : "";
  const auto wanted = [&](const char* part) { return only.empty() || only == part; };
  orv_i18n::set_language("en");
  become_subreaper();

  test_support::Sshd sshd;
  Target target;
  if (!start_with_key(sshd, target)) return 1;
  const sfs::path left = sshd.dir() / "left";
  const sfs::path right = sshd.dir() / "right";
  const sfs::path vleft = sshd.dir() / "verify-left";
  const sfs::path vright = sshd.dir() / "verify-right";
  if (wanted("local") || wanted("sftp")) make_trees(left, right);
  std::vector<std::string> blobs;
  if (wanted("verify")) blobs = make_verify_trees(vleft, vright);

  test_support::ScratchDir data("compare-bench");
  write_server_catalogue(data.path(), target);
  auto sink = std::make_shared<StateSink>();
  auto api = open_api_with_key(data.path(), sink, target, sshd);
  if (!api) return 1;
  const auto opened = bench::open_ready(*api, *sink);
  if (!opened) return 1;
  const std::string& conn = *opened;

  const sfs::path work = sshd.dir() / "openssh";
  sfs::create_directories(work);
  const OpenSshSetup setup = openssh_setup(target, work);
  if (!setup.ok()) {
    std::fprintf(stderr, "no OpenSSH client configuration could be made\n");
    return 1;
  }
  const auto local_side = [](const sfs::path& p) { return Json{{"kind", "local"}, {"path", p.string()}}; };
  const auto remote_side = [&](const sfs::path& p) {
    return Json{{"kind", "remote"}, {"sftpId", conn}, {"path", p.string()}};
  };

  // The peers' logins are made before the timing as ours is: both sides
  // time their work on a connection already open.
  const auto master = OpenSshMaster::start(target, setup, work);
  if (!master) return 1;

  int run_no = 0;
  Json last;  // the last result, checked and dropped outside the timing
  const auto drop = [&] { last = Json(); };
  const auto compare = [&](const Json& l, const Json& r, const Json& options) {
    auto result = api->call_from("main", "compare:run", {"bench-" + std::to_string(++run_no), l, r, options});
    if (!result) {
      std::fprintf(stderr, "compare:run failed: %s\n", result.error().message.c_str());
      return false;
    }
    last = std::move(*result);
    return true;
  };
  const auto rows_of = [&](std::string_view status) {
    std::set<std::string> out;
    for (const auto& item : last["items"]) {
      if (item["status"] == status) out.insert(item["relPath"].get<std::string>());
    }
    return out;
  };
  const auto summary = [&] {
    std::map<std::string, int> counts;
    for (const auto& item : last["items"]) ++counts[item["status"].get<std::string>()];
    std::string out = "last run: walk and digests " + last["durationMs"].dump() + " ms, " +
                      std::to_string(last["items"].size()) + " rows:";
    for (const auto& [status, n] : counts) out += " " + status + " " + std::to_string(n);
    if (!last["errors"].empty()) out += "; errors " + last["errors"].dump();
    return out;
  };
  const auto fail = [](const char* why) {
    std::fprintf(stderr, "%s\n", why);
    return false;
  };
  const Json by_size_and_time{{"recursive", true}, {"compareMtime", true}, {"maxEntries", 500000}};
  const TreeDiff diff = expected_diff();
  std::string peer_out;
  // Both sides found what the trees differ in: rsync would send the changed
  // and left-only files, ours lists those and the right-only ones.
  const auto check_trees = [&] {
    std::set<std::string> changed = rows_of("different");
    changed.merge(rows_of("leftOnly"));
    if (changed != diff.to_send || rows_of("rightOnly") != diff.right_only) return fail("our compare found other rows");
    if (const auto sent = rsync_sends(peer_out); sent != diff.to_send) {
      std::fprintf(stderr, "rsync would send %zu files, not %zu; its output began:\n%.400s\n", sent.size(),
                   diff.to_send.size(), peer_out.c_str());
      return false;
    }
    return true;
  };

  std::printf("trees: %d files in %d folders a side; %d runs after one warm-up; cipher %s\n", kTop * kSub * kFiles,
              kTop * kSub, runs, setup.pinned.text().c_str());

  if (wanted("local")) {
    const std::vector<std::string> rsync{"rsync", "-rni", left.string() + "/", right.string() + "/"};
    Timed ours, peer;
    if (!timed_pair(
            runs, master->pid(), [&] { return compare(local_side(left), local_side(right), by_size_and_time); },
            [&] { return run_captured(rsync, "rsync -rni", peer_out); }, check_trees, ours, peer, drop))
      return 1;
    const std::string rows = summary();
    print_line("local/local compare", ours, peer, "rsync -rni (local)", false);
    std::printf("  %s\n", rows.c_str());
  }

  if (wanted("sftp")) {
    const std::vector<std::string> rsync{"rsync", "-rni", "-e", master->client_line(), left.string() + "/",
                                         "127.0.0.1:" + right.string() + "/"};
    Timed ours, peer;
    if (!timed_pair(
            runs, master->pid(), [&] { return compare(local_side(left), remote_side(right), by_size_and_time); },
            [&] { return run_captured(rsync, "rsync -rni over ssh -S", peer_out); }, check_trees, ours, peer, drop))
      return 1;
    const std::string rows = summary();
    print_line("local/SFTP compare", ours, peer, "rsync -rni (ssh -S)", true);
    std::printf("  %s\n", rows.c_str());
  }

  if (wanted("verify")) {
    const Json verify{{"recursive", true}, {"verifyContent", true}, {"hashMaxBytes", 1ull << 30}};
    // The peers hash as many files at once on each side as ours does: a
    // pair a permit, as many permits as the slower side allows. Each xargs
    // gives every process an equal share of the files, so it starts few.
    const auto hashes = [&](const sfs::path& dir, unsigned at_once, std::vector<std::string> tool) {
      const sfs::path list = dir.string() + ".list";
      std::ofstream names(list);
      for (const auto& name : blobs) names << (dir / name).string() << '\n';
      std::vector<std::string> argv{"xargs", "-a", list.string(), "-P", std::to_string(at_once), "-n",
                                    std::to_string((blobs.size() + at_once - 1) / at_once)};
      argv.insert(argv.end(), tool.begin(), tool.end());
      return argv;
    };
    const std::vector<std::string> openssl{"openssl", "dgst", "-sha256", "-r"};
    constexpr unsigned kLocal = orv_sftp::compare::kLocalConcurrency;
    constexpr unsigned kRemote = std::min(orv_sftp::compare::kLocalConcurrency, orv_sftp::compare::kSftpConcurrency);
    const auto left_sum = hashes(vleft, kLocal, openssl), right_sum = hashes(vright, kLocal, openssl);
    // Over SFTP ours asks the server's sha256sum, that many commands at once,
    // each of an equal share of the files (16 at most).
    const auto left_part = hashes(vleft, kRemote, openssl);
    std::string remote_line;
    for (const auto& word : hashes(vright, kRemote, {"sha256sum"})) remote_line += (remote_line.empty() ? "" : " ") + word;
    const std::vector<std::string> remote_sum = master->command(remote_line);
    std::string left_out;
    // Every pair of equal files verified: ours says so of each, and the
    // peer's two sides list the same digest for each.
    const auto check_verify = [&] {
      if (rows_of("same").size() != blobs.size() || last["items"].size() != blobs.size()) {
        return fail("our verify did not find every pair equal");
      }
      const auto l = digests(left_out), r = digests(peer_out);
      if (l.size() != blobs.size() || l != r) return fail("the peer's two sides differ");
      return true;
    };

    Timed ours, peer;
    if (!timed_pair(
            runs, master->pid(), [&] { return compare(local_side(vleft), local_side(vright), verify); },
            [&] { return run_pair(left_sum, right_sum, "openssl dgst", left_out, peer_out); }, check_verify, ours,
            peer, drop))
      return 1;
    std::string rows = summary();
    const std::string local_peer = "openssl dgst, " + std::to_string(kLocal) + " a side";
    print_line("verify 1 GiB local/local", ours, peer, local_peer.c_str(), false);
    std::printf("  %s\n", rows.c_str());

    if (!timed_pair(
            runs, master->pid(), [&] { return compare(local_side(vleft), remote_side(vright), verify); },
            [&] { return run_pair(left_part, remote_sum, "openssl dgst and sha256sum", left_out, peer_out); },
            check_verify, ours, peer, drop))
      return 1;
    rows = summary();
    const std::string remote_peer = std::to_string(kRemote) + " a side: openssl, sha256sum (ssh -S)";
    print_line("verify 1 GiB local/SFTP", ours, peer, remote_peer.c_str(), true);
    std::printf("  %s\n", rows.c_str());
  }

  (void)api->call_from("main", "sftp:close", {conn});
  api->shutdown();
  return 0;
}
