// The updater's verified download and its verification, each beside the
// command-line tools doing the same work on the same bytes. Both sides'
// outputs are checked against the expected digest; rounds alternate who goes
// first. Prints MB/s for each side and our speed over the peer's.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "orv-update/tests/feed_server.hpp"
#include "orv-update/tests/signing.hpp"
#include "orv_update/channel.hpp"
#include "orv_update/downloader.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orv_update;

constexpr std::size_t kSize = 200u << 20;
// An even count lets each side go first equally often: ours in rounds 0 and 2, the peer in 1 and
// 3.
constexpr int kRounds = 4;

double seconds(const std::function<bool()>& work, bool& ok) {
  const auto start = Clock::now();
  // work() stands on the left so that it runs even after an earlier failure; once false, ok stays
  // false.
  ok = work() && ok;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// sha256sum prints the digest, then a space and the file name. Without a space, find gives npos
// and the whole text is returned, which then fails the comparison with the digest.
std::string first_word(const fs::path& log) {
  const auto text = test_support::read_file(log);
  return text.substr(0, text.find(' '));
}

// Takes seconds per round. At 0.5 s against the peer's 1.0 s the line shows 419.4 MB/s, 209.7 MB/s
// and ratio 2.00, so above 1 means ours is faster.
void report(const char* what, double ours, double peer, const char* peer_name) {
  const double mb = static_cast<double>(kSize) / 1e6;
  std::printf("%-14s ours %8.1f MB/s   %-28s %8.1f MB/s   ratio %.2f\n", what, mb / ours, peer_name, mb / peer, peer / ours);
}

}  // namespace

int main() {
  test_support::ScratchDir dir("orv-update-bench");
  std::string body(kSize, '\0');
  // The cast keeps the low byte of the shifted product: index 1 gives 2654435761 >> 13 = 324027,
  // whose low byte is 187. The content is the same on every run.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  test_support::write_file(dir / "release.bin", body);
  const auto digest = downloader::hash_file(dir / "release.bin")->first;

  orv_update::testing::Signer signer;
  const std::string channel_doc = R"({"schema":1,"product":"Varnhelm","channel":"stable","kid":"k1",)"
                                  R"("published":"2026-01-02T00:00:00Z","releases":[]})";
  const std::string sig = signer.sign(channel_doc);
  test_support::write_file(dir / "stable.json", channel_doc);
  // openssl's -sigfile takes the raw signature bytes, while our side passes sig as sign returns
  // it; both cover the same channel_doc.
  test_support::write_file(dir / "stable.sig.bin", signer.sign_raw(channel_doc));
  test_support::write_file(dir / "pub.pem", signer.public_pem());
  test_support::write_file(dir / "ca.pem", orv_update::testing::shared_certs().ca_pem());
  const std::vector<keys::UpdateKey> list{signer.key("k1")};

  orv_update::testing::HttpsFeed feed([&](const orv_update::testing::HttpRequest&) { return orv_update::testing::HttpReply::full(200, body); });
  if (!feed.up()) {
    std::fprintf(stderr, "the loopback feed did not start\n");
    return 1;
  }
  const auto transport = feed.transport();
  const manifest::ManifestFile entry{"linux", "x64", "deb", "release.bin", kSize, digest, std::nullopt};

  double ours_dl = 0, peer_dl = 0, ours_verify = 0, peer_verify = 0;
  bool ok = true;
  for (int round = 0; round < kRounds; ++round) {
    const auto ours = [&] {
      ours_dl += seconds([&] {
        downloader::DownloadRequest r{feed.url("/release.bin"), entry, dir / "ours", nullptr, false};
        auto got = downloader::download_verified(r, transport);
        std::error_code ec;
        fs::remove_all(dir / "ours", ec);
        return got.has_value();
      }, ok);
    };
    const auto peer = [&] {
      const auto log = dir / "peer.log";
      // Removed first so that a failed run cannot leave the previous round's digest to be read as
      // this round's.
      fs::remove(log);
      // sha256sum belongs to the timed work because our download checks the digest as well.
      peer_dl += seconds([&] {
        return test_support::run({"curl", "-s", "--cacert", (dir / "ca.pem").string(), "-o", (dir / "peer.bin").string(),
                                  feed.url("/release.bin")}) &&
               test_support::run({"sha256sum", (dir / "peer.bin").string()}, &log);
      }, ok);
      // Without -f, curl also exits with success on an HTTP error page, so the digest decides
      // whether the peer got the file.
      ok = first_word(log) == digest && ok;
      fs::remove(dir / "peer.bin");
    };
    if (round % 2 == 0) {
      ours();
      peer();
    } else {
      peer();
      ours();
    }

    const auto ours_v = [&] {
      // The channel document is tiny, so nearly all of this time goes into hashing the 200 MiB
      // file, whose bytes are the only ones the rate counts.
      ours_verify += seconds([&] {
        auto file = channel::verify_channel_file(channel_doc, sig, list, false, "stable");
        return file.has_value() && downloader::verify_file(dir / "release.bin", entry);
      }, ok);
    };
    const auto peer_v = [&] {
      const auto log = dir / "verify.log";
      fs::remove(log);
      peer_verify += seconds([&] {
        return test_support::run({"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", (dir / "pub.pem").string(), "-rawin",
                                  "-in", (dir / "stable.json").string(), "-sigfile", (dir / "stable.sig.bin").string()}) &&
               test_support::run({"sha256sum", (dir / "release.bin").string()}, &log);
      }, ok);
      ok = first_word(log) == digest && ok;
    };
    if (round % 2 == 0) {
      ours_v();
      peer_v();
    } else {
      peer_v();
      ours_v();
    }
  }
  if (!ok) {
    std::fprintf(stderr, "a side's output did not match the expected digest\n");
    return 1;
  }
  std::printf("%d rounds of a %zu MiB file\n", kRounds, kSize >> 20);
  // The sums are divided by the round count, so these are means, and one slow round shifts them.
  report("download", ours_dl / kRounds, peer_dl / kRounds, "curl -o + sha256sum");
  report("verification", ours_verify / kRounds, peer_verify / kRounds, "openssl pkeyutl + sha256sum");
  return 0;
}
