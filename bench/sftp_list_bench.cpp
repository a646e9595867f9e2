// Hand-run measurement of "sftp:list" on a folder of 20,000 entries, 1,000 of
// them symbolic links, beside OpenSSH's `sftp -b` running `ls -l` on it:
//
//   orv-sftp-list-bench [RUNS] [LINKS]   (LINKS of the 20,000 entries; 1,000)
//
// Ours: the real back end (catalogue server, vault key, trusted host key)
// opening one SFTP connection to a throwaway loopback sshd, then the channel
// timed as the front end calls it, reply JSON included. OpenSSH: whole
// `sftp -b` processes (pinned to the same cryptography), once with `ls -l`
// and once with only `pwd`; their difference is the listing's own cost.
// Both listings are checked against the folder's names, and the rounds
// alternate which side goes first.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api_with_key.hpp"
#include "openssh_compare.hpp"
#include "openssh_master.hpp"
#include "orv_api/api.hpp"
#include "orv_api/event_sink.hpp"
#include "orv_i18n/message.hpp"
#include "sftp_state_sink.hpp"
#include "test_support/scratch.hpp"
#include "test_support/ssh_keys.hpp"
#include "test_support/sshd.hpp"

namespace {

namespace sfs = std::filesystem;
using namespace bench;
using orv_core::Json;

constexpr int kEntries = 20000;
int kLinks = 1000;

// Remembers the states of SFTP connections; everything else is dropped.
using StateSink = bench::SftpStateSink;

void make_folder(const sfs::path& dir) {
  sfs::create_directories(dir);
  for (int i = 0; i < kEntries - kLinks; ++i) {
    std::ofstream(dir / ("file-" + std::to_string(i) + ".txt")) << "entry " << i << '\n';
  }
  for (int i = 0; i < kLinks; ++i) {
    // Half point at folders, half at files, so both kinds of link are resolved.
    const sfs::path target = i % 2 == 0 ? sfs::path("/tmp") : dir / ("file-" + std::to_string(i) + ".txt");
    sfs::create_symlink(target, dir / ("link-" + std::to_string(i)));
  }
}

// The names in `dir`, as both listings should show them.
std::set<std::string> folder_names(const sfs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : sfs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// The names of `ls -l` lines: the ninth field, which sftp gives with the
// listed folder's path before it (these names hold no spaces).
std::set<std::string> listed_names(const std::string& out) {
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string field;
    for (int k = 0; k < 9 && fields >> field; ++k) {
      if (k == 8) names.insert(sfs::path(field).filename().string());
    }
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  if (argc > 2) kLinks = std::clamp(std::atoi(argv[2]), 0, kEntries);
  orv_i18n::set_language("en");
  become_subreaper();

  test_support::Sshd sshd;
  Target target;
  if (!start_with_key(sshd, target)) return 1;
  const sfs::path folder = sshd.dir() / "big-folder";
  make_folder(folder);

  test_support::ScratchDir data("sftp-list-bench");
  write_server_catalogue(data.path(), target);
  auto sink = std::make_shared<StateSink>();
  auto api = open_api_with_key(data.path(), sink, target, sshd);
  if (!api) return 1;

  const auto t_open = Clock::now();
  const auto opened = bench::open_ready(*api, *sink);
  if (!opened) return 1;
  const std::string& conn = *opened;
  const double open_ms = ms_since(t_open);

  const sfs::path work = sshd.dir() / "openssh";
  sfs::create_directories(work);
  const OpenSshSetup setup = openssh_setup(target, work);
  if (!setup.ok()) {
    std::fprintf(stderr, "no OpenSSH client configuration could be made\n");
    return 1;
  }
  const auto batch = [&](const std::string& name, const std::string& line) {
    const auto path = work / name;
    std::ofstream(path) << line << '\n';
    return with_config({"sftp", "-q", "-b", path.string(), "-P", std::to_string(target.port), "127.0.0.1"},
                       setup.pinned_config);
  };
  // "@" keeps the batch line itself out of the output.
  const auto ls = batch("ls.batch", "@ls -l " + folder.string());
  const auto pwd = batch("pwd.batch", "@pwd");
  const std::set<std::string> expected = folder_names(folder);

  std::vector<double> ours, with_ls, login_only;
  double first_ms = 0;
  const auto one_ours = [&](bool counted) {
    const auto t0 = Clock::now();
    auto listed = api->call_from("main", "sftp:list", {conn, folder.string()});
    const double ms = ms_since(t0);
    if (!listed) {
      std::fprintf(stderr, "sftp:list failed: %s\n", listed.error().message.c_str());
      return false;
    }
    std::set<std::string> names;
    for (const auto& e : (*listed)["entries"]) names.insert(e.value("name", ""));
    if (names != expected) {
      std::fprintf(stderr, "sftp:list listed %zu names, not the folder's %zu\n", names.size(), expected.size());
      return false;
    }
    if (counted) ours.push_back(ms);
    else first_ms = ms;
    return true;
  };
  const auto one_sftp = [&](bool counted) {
    const TimedOutput a = run_timed(ls);
    const TimedOutput b = run_timed(pwd);
    if (a.status != 0 || b.status != 0) {
      std::fprintf(stderr, "sftp -b failed (%d, %d)\n", a.status, b.status);
      return false;
    }
    if (const auto names = listed_names(a.out); names != expected) {
      std::fprintf(stderr, "sftp's ls -l listed %zu names, not the folder's %zu\n", names.size(), expected.size());
      return false;
    }
    if (counted) {
      with_ls.push_back(a.ms);
      login_only.push_back(b.ms);
    }
    return true;
  };
  // One uncounted round, then the rounds alternate which side goes first.
  for (int i = 0; i <= runs; ++i) {
    const bool ours_first = i % 2 == 0;
    if (!(ours_first ? one_ours(i > 0) : one_sftp(i > 0))) return 1;
    if (!(ours_first ? one_sftp(i > 0) : one_ours(i > 0))) return 1;
  }
  (void)api->call_from("main", "sftp:close", {conn});
  api->shutdown();

  const double ours_ms = median(ours);
  const double sftp_ls_ms = median(with_ls) - median(login_only);
  std::printf("folder: %d entries (%d links), listed %zu by both; %d alternating runs after one warm-up; cipher %s\n",
              kEntries, kLinks, expected.size(), runs, setup.pinned.text().c_str());
  std::printf("ours  sftp:list        median %8.1f ms (first %.1f ms; open to ready %.1f ms)\n", ours_ms, first_ms,
              open_ms);
  std::printf("sftp  -b 'ls -l'       median %8.1f ms whole process, %.1f ms without login (pwd alone %.1f ms)\n",
              median(with_ls), sftp_ls_ms, median(login_only));
  std::printf("ratio sftp/ours (listing only) %.2f%s\n", sftp_ls_ms / ours_ms, sftp_ls_ms >= ours_ms ? "" : "  (SLOWER)");
  return 0;
}
