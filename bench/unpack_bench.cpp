// The installer mode's unpacking beside the command-line tools, on the same
// 200 MiB tree: the portable zip beside `unzip -q -o`, the bundle's tar.gz
// beside `tar -xzf`, each into a fresh folder in alternating rounds, both
// outputs checked file by file against the tree. Then "updates:install" of a
// 200 MiB AppImage, timed until the new version has confirmed its start.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "orv-update/tests/feed_server.hpp"
#include "orv-update/tests/signing.hpp"
#include "orv_update/apply/plan.hpp"
#include "orv_update/apply/unpack.hpp"
#include "orv_update/downloader.hpp"
#include "orv_update/manager.hpp"
#include "stats.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orv_update;
using orv_core::Json;

constexpr std::size_t kFiles = 800;
constexpr std::size_t kFileSize = 256u << 10;  // 800 x 256 KiB = 200 MiB
constexpr int kRounds = 5;

// Text-like bytes: they compress about as well as programs do.
std::string content(std::size_t seed) {
  std::string out(kFileSize, '\0');
  // The added 1 gives seed 0 the state 1, because xorshift can never leave a state of zero. The
  // file index is the seed, so files differ from each other but are the same on every run.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The literal holds 31 characters before its terminating NUL, so the remainder, 0 to 30, never
    // picks the NUL. A different alphabet needs a different divisor.
    c = static_cast<char>("etaoinshrdlucmfwypvbgkqjxz  \n01"[x % 31]);
  }
  return out;
}

// Keys are paths relative to root, so trees in different places compare equal when file names and
// contents match. Folders and permissions are not recorded.
std::map<std::string, std::string> digests(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    out[e.path().lexically_relative(root).string()] = downloader::hash_file(e.path())->first;
  }
  return out;
}

// Returns the seconds taken whether or not work succeeds. Calling work() before looking at ok
// keeps later rounds running after a failure, and once ok is false it stays false.
double timed(const std::function<bool()>& work, bool& ok) {
  const auto start = Clock::now();
  ok = work() && ok;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Rates count the unpacked size in decimal megabytes, 209.7 MB, not the archive's size. Medians of
// 0.5 s for ours and 1.0 s for the peer print 419.4 MB/s, 209.7 MB/s and ratio 2.00, so above 1
// means ours is faster.
void report(const char* what, const std::vector<double>& ours, const std::vector<double>& peer, const char* name) {
  const double mb = static_cast<double>(kFiles * kFileSize) / 1e6;
  const double o = bench::median(ours), p = bench::median(peer);
  std::printf("%-22s ours %7.3f s (%6.1f MB/s)   %-14s %7.3f s (%6.1f MB/s)   ratio %.2f\n", what, o, mb / o, name, p,
              mb / p, p / o);
}

// Alternating rounds of ours and the peer, each into a fresh folder.
bool compare(const char* what, const fs::path& work, const std::map<std::string, std::string>& expect,
             const std::function<bool(const fs::path&)>& ours, const std::function<bool(const fs::path&)>& peer,
             const char* peer_name) {
  std::vector<double> o, p;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    const auto run = [&](bool mine) {
      const fs::path dest = work / (mine ? "ours" : "peer");
      // The folder is emptied and made before the clock starts; tar -C needs it to exist.
      fs::remove_all(dest);
      fs::create_directories(dest);
      (mine ? o : p).push_back(timed([&] { return (mine ? ours : peer)(dest); }, ok));
      // The portable unpacker drops the common top folder; the others keep it.
      const fs::path root = fs::exists(dest / "Tool.app") ? dest / "Tool.app" : dest;
      // Checked outside the timed work, so the hashing counts for neither side. A mismatch clears
      // ok but lets the remaining rounds run.
      if (digests(root) != expect) {
        std::fprintf(stderr, "%s: %s output differs from the tree\n", what, mine ? "our" : "the peer's");
        ok = false;
      }
      fs::remove_all(dest);
    };
    run(round % 2 == 0);
    run(round % 2 != 0);
  }
  report(what, o, p, peer_name);
  return ok;
}

}  // namespace

int main() {
  test_support::ScratchDir dir("orv-unpack-bench");
  const fs::path tree = dir / "src" / "Tool.app";
  for (std::size_t i = 0; i < kFiles; ++i) {
    test_support::write_file(tree / "Contents" / ("part" + std::to_string(i % 20)) / ("f" + std::to_string(i) + ".bin"),
                             content(i));
  }
  // Rooted at Tool.app itself, so keys start with Contents/. compare picks its root to get the
  // same keys whether or not an unpacker kept the top folder.
  const auto expect = digests(tree);
  const fs::path zip = dir / "tree.zip", tgz = dir / "tree.tar.gz";
  // The cd makes archived names start with Tool.app rather than the scratch folder's path; compare
  // looks for that folder in the output.
  if (!test_support::run({"sh", "-c",
                          "cd '" + (dir / "src").string() + "' && zip -q -r '" + zip.string() +
                              "' Tool.app && tar -czf '" + tgz.string() + "' Tool.app"})) {
    std::fprintf(stderr, "zip or tar failed\n");
    return 1;
  }
  std::printf("%zu files, %zu MiB; zip %.1f MiB, tar.gz %.1f MiB; median of %d rounds\n", kFiles,
              (kFiles * kFileSize) >> 20, static_cast<double>(fs::file_size(zip)) / 1048576.0,
              static_cast<double>(fs::file_size(tgz)) / 1048576.0, kRounds);

  bool ok = compare(
      "unpack_portable_zip", dir / "zip-out", expect,
      [&](const fs::path& d) { return apply::unpack_portable_zip(zip, d).has_value(); },
      [&](const fs::path& d) {
        return test_support::run({"unzip", "-q", "-o", zip.string(), "-d", d.string()});
      },
      "unzip -q -o");
  // The call stands before && ok, so the tar rounds run even when the zip rounds failed.
  ok = compare(
           "app archive", dir / "tar-out", expect,
           [&](const fs::path& d) { return apply::unpack_app_archive(tgz, d).has_value(); },
           [&](const fs::path& d) {
             return test_support::run({"tar", "-xzf", tgz.string(), "-C", d.string()});
           },
           "tar -xzf") &&
       ok;
  fs::remove_all(dir / "src");

  // "updates:install" to the new version's confirmation. The installed
  // AppImage is the real program (its installer mode runs from the helper
  // copy), padded to the size; the new one confirms its start and exits.
  const fs::path image = dir / "apps" / "Varnhelm.AppImage";
  {
    std::string bytes = test_support::read_file(VARNHELM_EXE);
    // The program has to be smaller than 200 MiB, as resize would cut a larger one short.
    bytes.resize(kFiles * kFileSize, '\0');
    test_support::write_file(image, bytes);
    fs::permissions(image, fs::perms(0755));
  }
  // The script finds the result file through the environment and changes its state from launched
  // to ok. It writes a copy and moves that into place, so the polling loop below does not read a
  // half-written file.
  std::string next =
      "#!/bin/sh\nr=\"$VARNHELM_UPDATE_RESULT\"; sed 's/\"launched\"/\"ok\"/' \"$r\" > \"$r.t\" && mv \"$r.t\" \"$r\"\n"
      "exit 0\n";
  // The padding comes after exit 0, so the shell leaves before reaching it, and as one line
  // starting with # it would be a comment anyway.
  next.resize(kFiles * kFileSize, '#');
  test_support::write_file(dir / "next.AppImage", next);
  const auto next_hash = downloader::hash_file(dir / "next.AppImage")->first;

  orv_update::testing::Signer signer;
  const Json manifest{{"schema", 1},
                      {"product", "Varnhelm"},
                      {"version", "1.2.0"},
                      {"kid", "k1"},
                      {"files", Json::array({Json{{"platform", "linux"},
                                                  {"arch", "x64"},
                                                  {"kind", "appimage"},
                                                  {"name", "Varnhelm-1.2.0.AppImage"},
                                                  {"size", next.size()},
                                                  {"sha256", next_hash}}})}};
  // Serialised once, because a signature holds only for exact bytes: the feed serves and signs
  // this same string.
  const std::string channel =
      Json{{"schema", 1},
           {"product", "Varnhelm"},
           {"channel", "stable"},
           {"kid", "k1"},
           {"published", "2026-01-02T00:00:00Z"},
           {"releases", Json::array({Json{{"version", "1.2.0"}, {"rollout", 100}, {"manifest", manifest}}})}}
          .dump();
  // Any path but the two channel files is answered with the new AppImage. The handler holds
  // channel, signer and next by reference, so they must outlive the feed.
  orv_update::testing::HttpsFeed feed([&](const orv_update::testing::HttpRequest& r) {
    if (r.target == "/updates/stable.json") return orv_update::testing::HttpReply::full(200, channel);
    if (r.target == "/updates/stable.json.sig") return orv_update::testing::HttpReply::full(200, signer.sign(channel));
    return orv_update::testing::HttpReply::full(200, next);
  });
  manager::ManagerDeps deps;
  deps.current_version = "1.0.0";
  deps.data_dir = dir / "data";
  deps.keys = std::vector{signer.key("k1", {"stable"})};
  deps.env = orv_update::testing::env_of({{"APPIMAGE", image.string()}, {"HOME", (dir / "home").string()}});
  deps.settings = [&] {
    manager::UpdateSettings s;
    s.feed_url = feed.url("/updates");
    return s;
  };
  deps.locked_keys = [] { return std::vector<std::string>{"updates.feedUrl"}; };
  deps.ca_pem = orv_update::testing::shared_certs().ca_pem();
  auto m = manager::UpdateManager::make(std::move(deps));
  // The check comes first, and || skips the download when nothing was offered. Both finish before
  // the clock starts, so the transfer is not part of the install time.
  if (m->check(true).phase != manager::Phase::Available || m->download().phase != manager::Phase::Ready) {
    std::fprintf(stderr, "the update was not offered or not downloaded\n");
    return 1;
  }
  // Worked out here because m is reset before the polling starts. The folder name must match the
  // manifest's version.
  const fs::path result = m->updates_root() / "1.2.0" / "apply" / "result.json";
  const auto start = Clock::now();
  const bool handed = m->install_update().phase == manager::Phase::Installing;
  m.reset();  // the application ends, and with it the lock
  bool confirmed = false;
  // The loop is skipped when the install was not handed over, and gives up after 120 s. The 5 ms
  // sleep limits how finely the time is measured.
  while (handed && Clock::now() - start < std::chrono::seconds(120)) {
    const auto r = apply::read_result(result);
    if (r && r->state == apply::ResultState::Ok) {
      confirmed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Taken before the image is read back, so comparing 200 MiB does not add to it.
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  if (!confirmed || test_support::read_file(image) != next) {
    std::fprintf(stderr, "the AppImage was not replaced and confirmed\n");
    return 1;
  }
  std::printf("%-22s %.3f s from the request to the new version's \"ok\" (200 MiB AppImage)\n", "updates:install",
              took);
  // Unpacking failures end the run only here, so the install is still measured after them.
  if (!ok) return 1;
  return 0;
}
