#include "orv_diag/conn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using orv_diag::conn::clean;
using orv_diag::conn::Failure;
using orv_diag::conn::parse_file_text;
using orv_diag::conn::Records;
using orv_diag::conn::to_file_text;

using test_support::read_file;
using test_support::write_file;

// A scratch folder and the records file in it.
struct TempDir : test_support::ScratchDir {
  fs::path file() const { return path() / "connections.json"; }
};

Failure named(const std::string& reason) {
  Failure f;
  f.at = "2025-01-02T03:04:05.006+09:00";
  f.protocol = "ssh";
  f.reason = reason;
  return f;
}

std::vector<std::string> reasons(const std::vector<Failure>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.reason);
  return out;
}

std::vector<std::string> numbered(const std::string& prefix, int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0u) != 0x80u;
  return n;
}

TEST(ConnClean, FillsTheTimeOnlyWhenEmpty) {
  const Failure f = clean(Failure{});
  EXPECT_TRUE(std::regex_match(
      f.at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
      << f.at;
  EXPECT_EQ(clean(named("x")).at, "2025-01-02T03:04:05.006+09:00");
}

TEST(ConnClean, BoundsTextsAndAlgorithmLists) {
  Failure f = named(std::string(500, 'r'));
  f.via = std::string(499, 'v') + "가나";
  f.serverBanner = std::string(501, 'b');
  f.algorithms.kex.client.assign(70, "curve25519-sha256");
  f.algorithms.mac.server = {std::string(80, 'm'), std::string(81, 'n')};
  const Failure c = clean(f);
  EXPECT_EQ(c.reason, f.reason);
  EXPECT_EQ(c.via, std::string(499, 'v') + "가\u2026");
  EXPECT_EQ(chars(c.serverBanner), 501u);
  EXPECT_EQ(c.serverBanner, std::string(500, 'b') + "\u2026");
  EXPECT_EQ(c.algorithms.kex.client.size(), 64u);
  EXPECT_EQ(c.algorithms.mac.server[0], std::string(80, 'm'));
  EXPECT_EQ(c.algorithms.mac.server[1], std::string(80, 'n') + "\u2026");
  EXPECT_EQ(c.host, f.host);
}

TEST(ConnClean, RedactsFreeTextsAndLeavesNoHalfSecretAtTheCut) {
  Failure f = named("auth failed: Bearer abc.def sent by --password hunter2");
  f.via = "jump ssh://ops:pw@bastion";
  f.host = "password=host-is-not-redacted";
  const Failure c = clean(f);
  EXPECT_EQ(c.reason, "auth failed: Bearer [omitted] sent by --password [omitted]");
  EXPECT_EQ(c.via, "jump ssh://ops:[omitted]@bastion");
  EXPECT_EQ(c.host, f.host);

  // A token crossing the 500-character limit: cut first, its head would no
  // longer look like a token.
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkw.c2lnbmF0dXJl";
  const Failure cut = clean(named(std::string(480, 'x') + " " + jwt));
  EXPECT_EQ(cut.reason, std::string(480, 'x') + " [omitted]");
  EXPECT_THAT(cut.reason, ::testing::Not(::testing::HasSubstr("eyJ")));
}

TEST(ConnRecords, KeepsTheNewestTwenty) {
  Records r;
  for (int i = 0; i < 25; ++i) r.record(named("r" + std::to_string(i)));
  EXPECT_EQ(reasons(r.snapshot()), numbered("r", 5, 25));
}

TEST(ConnRecords, AttachPutsFileRecordsBeforeThoseInMemory) {
  TempDir dir;
  std::vector<Failure> file;
  for (int i = 0; i < 25; ++i) file.push_back(named("f" + std::to_string(i)));
  write_file(dir.file(), to_file_text(file));
  {
    Records r;
    r.attach(dir.path());
    EXPECT_EQ(reasons(r.snapshot()), numbered("f", 5, 25));
    EXPECT_EQ(r.dir(), dir.path());
  }
  file.resize(5);
  write_file(dir.file(), to_file_text(file));
  Records r;
  for (int i = 0; i < 18; ++i) r.record(named("m" + std::to_string(i)));
  r.attach(dir.path());
  auto expected = numbered("f", 3, 5);
  for (auto& m : numbered("m", 0, 18)) expected.push_back(m);
  EXPECT_EQ(reasons(r.snapshot()), expected);
}

TEST(ConnRecords, LoadedRecordsAreCleaned) {
  TempDir dir;
  write_file(dir.file(), R"([{"at":"","reason":"token=abc"},{"at":"keep"}])");
  Records r;
  r.attach(dir.path());
  const auto list = r.snapshot();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].at.empty());
  EXPECT_EQ(list[0].reason, "token=[omitted]");
  EXPECT_EQ(list[1].at, "keep");
}

TEST(ConnFile, TextHasEveryKeyInOrder) {
  Failure f = named("reason \"q\" \\ 한글");
  f.stage = "kex";
  f.code = "SSH-12";
  f.host = "db1";
  f.port = 22;
  f.user = "ops";
  f.algorithms.kex.client = {"curve25519-sha256"};
  f.tookMs = 18446744073709551615ull;
  f.via = "a \u2192 b";
  EXPECT_EQ(to_file_text({f}), R"([
  {
    "at": "2025-01-02T03:04:05.006+09:00",
    "protocol": "ssh",
    "stage": "kex",
    "code": "SSH-12",
    "reason": "reason \"q\" \\ 한글",
    "host": "db1",
    "port": 22,
    "user": "ops",
    "algorithms": {
      "kex": {
        "client": [
          "curve25519-sha256"
        ],
        "server": []
      },
      "hostKey": {
        "client": [],
        "server": []
      },
      "cipher": {
        "client": [],
        "server": []
      },
      "mac": {
        "client": [],
        "server": []
      }
    },
    "serverBanner": "",
    "tookMs": 18446744073709551615,
    "via": "a → b"
  }
])");
  EXPECT_EQ(parse_file_text(to_file_text({f})), std::vector<Failure>{f});
  EXPECT_EQ(to_file_text({}), "[]");
}

TEST(ConnFile, ReadingIsStrictAboutShapeAndLenientAboutKeys) {
  const std::vector<Failure> defaults_and_extra =
      parse_file_text(R"([{"host":"h","extra":1,"algorithms":{"kex":{"client":["a"],"x":0},"y":1}}])");
  ASSERT_EQ(defaults_and_extra.size(), 1u);
  Failure expected;
  expected.host = "h";
  expected.algorithms.kex.client = {"a"};
  EXPECT_EQ(defaults_and_extra[0], expected);
  EXPECT_EQ(parse_file_text(R"([{"port":65535,"tookMs":0}])").at(0).port, 65535);

  for (const char* bad : {
           R"([{"port":"22"}])", R"([{"host":"a","host":"b"}])", R"([{"port":65536}])",
           R"([{"tookMs":-1}])", R"([{"tookMs":1.5}])", R"([{"user":null}])", R"({"at":""})",
           R"([{"host":"ok"}, 3])", R"([{"algorithms":{"mac":{"server":[1]}}}])",
           R"([{"algorithms":[]}])", "[{", "",
       }) {
    EXPECT_TRUE(parse_file_text(bad).empty()) << bad;
  }
}

TEST(ConnSave, WritesOnlyWhenAttachedAndChanged) {
  TempDir dir;
  Records r;
  r.record(named("early"));
  r.save();  // no folder yet
  EXPECT_FALSE(fs::exists(dir.file()));

  r.attach(dir.path());
  r.save();
  ASSERT_TRUE(fs::exists(dir.file()));
  EXPECT_EQ(reasons(parse_file_text(read_file(dir.file()))), std::vector<std::string>{"early"});
  struct stat st {};
  ASSERT_EQ(::stat(dir.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777u, 0600u);

  fs::remove(dir.file());
  r.save();  // nothing new since the last save
  EXPECT_FALSE(fs::exists(dir.file()));
  for (const auto& entry : fs::directory_iterator(dir.path())) ADD_FAILURE() << entry.path();
}

TEST(ConnSave, UnreadableFileIsReplacedByTheNextSave) {
  TempDir dir;
  for (const std::string junk : {"[{\"port\":\"22\"}]", "not json", "[\"\xff\"]"}) {
    write_file(dir.file(), junk);
    Records r;
    r.attach(dir.path());
    EXPECT_TRUE(r.snapshot().empty());
    r.save();
    EXPECT_EQ(read_file(dir.file()), junk);  // nothing recorded yet
    r.record(named("new"));
    r.save();
    EXPECT_EQ(reasons(parse_file_text(read_file(dir.file()))), std::vector<std::string>{"new"});
  }
}

TEST(ConnSave, FailedSaveIsRetriedByTheNextOne) {
  TempDir dir;
  Records r;
  r.attach(dir.path());
  r.record(named("kept"));
  fs::create_directory(dir.file());  // the file cannot replace a folder
  r.save();
  ASSERT_TRUE(fs::is_directory(dir.file()));
  fs::remove(dir.file());
  r.save();  // no new record, yet the earlier one is still to be written
  EXPECT_EQ(reasons(parse_file_text(read_file(dir.file()))), std::vector<std::string>{"kept"});
}

TEST(ConnSave, ConcurrentRecordsAndSavesEndInOneCompleteFile) {
  TempDir dir;
  Records r;
  r.attach(dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        r.record(named("t" + std::to_string(t) + "-" + std::to_string(i)));
        r.save();
      }
    });
  }
  for (auto& th : threads) th.join();
  r.save();
  EXPECT_EQ(parse_file_text(read_file(dir.file())), r.snapshot());
  EXPECT_EQ(r.snapshot().size(), 20u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(ConnProcessWide, FreeFunctionsShareOneSetOfRecords) {
  TempDir dir;
  orv_diag::conn::record(named("global"));
  orv_diag::conn::attach(dir.path());
  orv_diag::conn::save();
  EXPECT_EQ(reasons(parse_file_text(read_file(dir.file()))), std::vector<std::string>{"global"});
  EXPECT_EQ(orv_diag::conn::records().dir(), dir.path());
}

}  // namespace
