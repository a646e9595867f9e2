/*
 * Checks that a download ends either as a complete, verified file under its final name or as a
 * worded refusal that leaves no file. The suite shares one local HTTPS server whose paths each
 * give a fixed answer, and the manifest entry is computed from the same body the server sends. The
 * server's request log runs on across tests, so requests are counted as the difference between two
 * readings. The folder and the progress list are new for each test.
 */
#include "orv_update/downloader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "feed_server.hpp"
#include "orv_core/hex.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"

namespace orv_update::downloader {
namespace {

namespace fs = std::filesystem;
using testing::HttpReply;
using testing::HttpRequest;
using testing::HttpsFeed;

// Both the server and the manifest entry take their data from here, so size and checksum match
// unless a case changes them.
const std::string kBody = [] {
  std::string s;
  for (int i = 0; i < 300000; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}();

// hash_file works on a path, so the data goes through a temporary file. It returns the checksum
// and the size as a pair; only the first is used.
std::string sha_of(const std::string& data) {
  test_support::ScratchDir d("orv-update-sha");
  test_support::write_file(d / "f", data);
  return hash_file(d / "f")->first;
}

HttpReply serve(const HttpRequest& r) {
  const std::string& t = r.target;
  if (t == "/file") return HttpReply::full(200, kBody);
  // Here and in "/shorter" no length is announced and the closed connection ends the body, so a
  // wrong size shows only while reading or at the end.
  if (t == "/longer") return HttpReply::head(200, {{"Connection", "close"}}).send(kBody + "x");
  if (t == "/shorter") return HttpReply::head(200, {{"Connection", "close"}}).send(kBody.substr(1));
  if (t == "/wrong-length") return HttpReply::full(200, kBody + "x");
  if (t == "/redirect") return HttpReply::full(302, "", {{"Location", "/file"}});
  return HttpReply::full(404, "missing");
}

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { feed_ = new HttpsFeed(serve); }
  static void TearDownTestSuite() { delete feed_; }
  void SetUp() override {
    orv_i18n::set_language("en");
    ASSERT_TRUE(feed_->up());
  }

  DownloadRequest request(const std::string& path, ManifestFile file = {}) {
    // An entry without a name means the default one, so a case cannot use this helper to send an
    // empty name.
    if (file.name.empty()) file = entry();
    DownloadRequest r;
    r.url = feed_->url(path);
    r.file = std::move(file);
    r.dir = dir.path() / "updates" / "1.2.0";
    // The lock keeps the list whole if a call comes from another thread. Tests read the list only
    // after download_verified has returned.
    r.progress = [this](std::uint64_t got, std::uint64_t total) {
      std::lock_guard lock(mu);
      progress.emplace_back(got, total);
    };
    return r;
  }
  static ManifestFile entry() {
    return ManifestFile{"linux", "x64", "deb", "varnhelm_1.2.0_amd64.deb", kBody.size(), sha_of(kBody), std::nullopt};
  }
  static inline HttpsFeed* feed_ = nullptr;
  test_support::ScratchDir dir{"orv-update-download"};
  std::mutex mu;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

TEST_F(DownloadTest, StreamsVerifiesAndKeepsTheFile) {
  auto r = request("/redirect");
  auto got = download_verified(r, feed_->transport());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, r.dir / r.file.name);
  EXPECT_EQ(test_support::read_file(*got), kBody);
  // The working name must be gone once the file stands under its final name.
  EXPECT_FALSE(fs::exists(r.dir / (r.file.name + ".part")));
  struct stat st {};
  ASSERT_EQ(::stat(r.dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(got->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::pair(kBody.size(), kBody.size()));
  EXPECT_TRUE(verify_file(*got, r.file));
}

TEST_F(DownloadTest, ACompleteFileIsTakenWithoutARequest) {
  auto r = request("/file");
  fs::create_directories(r.dir);
  test_support::write_file(r.dir / r.file.name, kBody);
  // A finished file is accepted by its content, so the request count must not move and no progress
  // is reported.
  const auto before = feed_->requests().size();
  ASSERT_TRUE(download_verified(r, feed_->transport()));
  EXPECT_EQ(feed_->requests().size(), before);
  EXPECT_TRUE(progress.empty());

  // Ten bytes under the final name are not taken as done: one new request replaces them with the
  // full body.
  test_support::write_file(r.dir / r.file.name, kBody.substr(0, 10));
  ASSERT_TRUE(download_verified(r, feed_->transport()));
  EXPECT_EQ(feed_->requests().size(), before + 1);
  EXPECT_EQ(test_support::read_file(r.dir / r.file.name), kBody);
}

TEST_F(DownloadTest, RefusalsLeaveNothingBehind) {
  struct Case {
    const char* path;
    std::function<void(ManifestFile&)> change;
    const char* kind;
    const char* message;
  };
  // The body has 300,000 bytes. "/wrong-length" announces 300,001 and is refused on that number;
  // "/longer" is stopped once the data passes the expected size; "/shorter" is known to be one
  // byte short only at its end, so the file is deleted. The last size is 2^30 + 1, one byte over
  // the limit.
  const Case cases[] = {
      {"/wrong-length", nullptr, "size-mismatch", "Stopped because the file size differs from the update information."},
      {"/longer", nullptr, "size-mismatch", "Stopped because the file is larger than the update information says."},
      {"/shorter", nullptr, "size-mismatch",
       "The file size differs from the update information, so the file was deleted."},
      {"/file", [](ManifestFile& f) { f.sha256 = std::string(64, '0'); }, "hash-mismatch",
       "The file checksum (SHA-256) differs from the update information, so the file was deleted."},
      {"/404", nullptr, "http", "The download failed (HTTP 404)."},
      {"/file", [](ManifestFile& f) { f.name = "../escape"; }, "file-name", "Stopped because the file name is not safe."},
      {"/file", [](ManifestFile& f) { f.size = 0; }, "size", "The file size is outside the allowed range (1 GB)."},
      {"/file", [](ManifestFile& f) { f.size = 1073741825; }, "size", "The file size is outside the allowed range (1 GB)."},
  };
  for (const auto& c : cases) {
    ManifestFile f = entry();
    // A row without a change relies on the server's answer alone; an empty function tests as false
    // and must not be called.
    if (c.change) c.change(f);
    auto r = request(c.path, f);
    auto got = download_verified(r, feed_->transport());
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().kind, c.kind) << c.path;
    EXPECT_EQ(got.error().message, c.message) << c.path;
    std::error_code ec;
    // Some refusals may come before the folder exists. With the error code the iterator is then
    // simply at its end instead of throwing.
    for (const auto& e : fs::directory_iterator(r.dir, ec)) ADD_FAILURE() << c.path << " left " << e.path();
  }
}

TEST_F(DownloadTest, APlantedLinkIsNotFollowed) {
  auto r = request("/file");
  fs::create_directories(r.dir);
  const auto victim = dir / "victim";
  test_support::write_file(victim, "keep");
  // If the download opened the working name through this link, it would overwrite the victim file.
  fs::create_symlink(victim, r.dir / (r.file.name + ".part"));
  ASSERT_TRUE(download_verified(r, feed_->transport()));
  EXPECT_EQ(test_support::read_file(victim), "keep");
  // And the final name as a link to a matching file is not taken as done.
  const auto elsewhere = dir / "elsewhere";
  // The target has the right size and checksum, so only its being a link sets it apart from a
  // finished file.
  test_support::write_file(elsewhere, kBody);
  // The first download left a real file here, and a link cannot be created over an existing name.
  fs::remove(r.dir / r.file.name);
  fs::create_symlink(elsewhere, r.dir / r.file.name);
  const auto before = feed_->requests().size();
  auto got = download_verified(r, feed_->transport());
  ASSERT_TRUE(got);
  EXPECT_EQ(feed_->requests().size(), before + 1);
  EXPECT_FALSE(fs::is_symlink(*got));
}

TEST(Hex, LowerCaseDigits) {
  // The values cover leading zeros: 0x0f must give two digits, "0f", and not one.
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(orv_core::hex::encode(bytes), "000fa0ff");
  EXPECT_EQ(update_dir("/r", "1.2.3"), fs::path("/r/1.2.3"));
  EXPECT_FALSE(hash_file("/nonexistent/file"));
}

}  // namespace
}  // namespace orv_update::downloader
