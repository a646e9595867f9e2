/*
 * Runs CompareService end to end over scratch directories and an in-memory remote side, then
 * checks what it returned, audited and reported. Tests seed the fake dependencies before a run
 * starts; the service takes remote sides and server records from them and sends its progress back
 * to them. Where a run must be caught in mid-flight, a gate holds the fake's listing or digest, so
 * that a second call or a cancel lands at a known moment. The last test leaves the service out and
 * drives the Progress throttle directly, with a clock that remembers what it read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "compare_fakes.hpp"
#include "orv_i18n/message.hpp"
#include "orv_sftp/compare/service.hpp"
#include "orv_sftp/compare/verify.hpp"
#include "sftp_peer.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace orv_sftp::compare {
namespace {

using namespace std::chrono_literals;
using orv_core::Json;
using testing::FakeFs;
using testing::file;
using testing::Gate;
using Clock = std::chrono::steady_clock;

// The steady clock, remembering on each thread what it read last. A count
// is sent right after the throttle stamps it, so the stamp a sink records
// from here is the throttle's own, however late the sink itself runs.
thread_local Clock::time_point last_read{};
Clock::time_point read_clock() { return last_read = Clock::now(); }

// The two maps have no lock, so tests fill them before a run starts. The recorded reports sit
// behind mu_ because they can arrive on another thread while the test is reading them.
class FakeDeps final : public CompareDeps {
 public:
  std::map<std::string, std::shared_ptr<CompareFs>> conns;
  std::map<std::string, Json> servers;

  // Null for an unknown id is what leads run to answer that the connection is not ready; the
  // refusal case with the id "gone" rests on it.
  std::shared_ptr<CompareFs> remote_fs(std::string_view id) override {
    auto it = conns.find(std::string(id));
    return it == conns.end() ? nullptr : it->second;
  }
  std::optional<Json> server_of(std::string_view id) override {
    auto it = servers.find(std::string(id));
    if (it == servers.end()) return std::nullopt;
    return it->second;
  }
  // last_read belongs to the calling thread, so the stamp holds only if the clock was read on this
  // same thread just before. The fixture's service is not given read_clock, so stamps from its
  // runs carry no meaning.
  void on_progress(std::string_view run, std::uint64_t scanned) override {
    std::lock_guard lock(mu_);
    progress_.push_back({std::string(run), scanned, last_read});
  }
  void on_hash_progress(std::string_view run, std::uint64_t done, std::uint64_t total) override {
    std::lock_guard lock(mu_);
    hash_.push_back({std::string(run), done, total});
  }

  struct Scan {
    std::string run;
    std::uint64_t scanned;
    Clock::time_point at;  // as read_clock() stamped it
  };
  struct Hash {
    std::string run;
    std::uint64_t done, total;
  };
  // Returns a copy made under the lock, so a test can go through it while further counts are still
  // being added.
  std::vector<Scan> progress() const {
    std::lock_guard lock(mu_);
    return progress_;
  }
  std::vector<Hash> hash() const {
    std::lock_guard lock(mu_);
    return hash_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Scan> progress_;
  std::vector<Hash> hash_;
};

Json local(const std::filesystem::path& p) { return Json{{"kind", "local"}, {"path", p.string()}}; }
Json remote(std::string id, std::string path) {
  return Json{{"kind", "remote"}, {"sftpId", std::move(id)}, {"path", std::move(path)}};
}

class CompareServiceTest : public ::testing::Test {
 protected:
  // Messages are compared word for word below, so the language has to be fixed first.
  void SetUp() override { orv_i18n::set_language("en"); }
  // Members are built in the order they are written: deps and audit must stay above service, whose
  // initializer reads both.
  std::shared_ptr<FakeDeps> deps = std::make_shared<FakeDeps>();
  std::shared_ptr<orv_sftp::testing::RecordingAudit> audit = std::make_shared<orv_sftp::testing::RecordingAudit>();
  CompareService service{deps, audit};
  test_support::ScratchDir l{"svc-l"}, r{"svc-r"};

  // Keeps the order of the events but drops those with another name, so the sizes checked below
  // count comparisons alone.
  std::vector<orv_sftp::testing::AuditEvent> runs() const {
    std::vector<orv_sftp::testing::AuditEvent> out;
    for (auto& e : audit->events()) {
      if (e.name == "compare.run") out.push_back(e);
    }
    return out;
  }
};

TEST_F(CompareServiceTest, RefusalsNameTheFirstBadInput) {
  // Fifty four-byte characters make 200 bytes but 100 UTF-16 units. This id is accepted, while the
  // same one behind an "a", 101 units, is refused below: the length is measured in units, not
  // bytes.
  std::string units100;
  for (int i = 0; i < 50; ++i) units100 += "\xF0\x9F\x98\x80";  // two UTF-16 units each
  EXPECT_TRUE(service.run(units100, local(l.path()), local(r.path()), nullptr));
  struct Case {
    Json id, left, right;
    std::string message;
  };
  const std::string bad_request = "Invalid request.", bad_path = "Invalid comparison path.";
  // With "s" connected, the cases that name it can fail for their paths alone.
  deps->conns["s"] = std::make_shared<FakeFs>();
  // A relative remote path on the left with null on the right expects the left's message, so the
  // left is judged first. The explicit length 4 keeps the NUL byte inside the path; without it the
  // string would end at "/a".
  for (const Case& c : std::vector<Case>{
           {"a" + units100, local(l.path()), local(r.path()), bad_request},
           {"", local(l.path()), local(r.path()), bad_request},
           {5, local(l.path()), local(r.path()), bad_request},
           {nullptr, local(l.path()), local(r.path()), bad_request},
           {"x", remote("s", "data/x"), Json(nullptr), "A remote path must be an absolute path starting with /."},
           {"x", local("C:data"), remote("s", "/"), "A local path must be an absolute path."},
           {"x", local(l.path()), Json{{"kind", "local"}, {"path", std::string("/a\0b", 4)}}, bad_path},
           {"x", local(l.path()), Json{{"kind", "LOCAL"}, {"path", "/"}}, bad_path},
           {"x", local(l.path()), Json{{"kind", "remote"}, {"path", "/"}}, bad_path},
           {"x", local(l.path()), Json{{"kind", "local"}, {"path", ""}}, bad_path},
           {"x", local(l.path()), Json("/"), bad_path},
           {"x", local(l.path()), remote("gone", "/"), "The SFTP connection is not ready or was lost."},
       }) {
    auto got = service.run(c.id, c.left, c.right, Json::object());
    ASSERT_FALSE(got) << c.id.dump() << c.right.dump();
    EXPECT_EQ(got.error(), c.message) << c.id.dump() << c.right.dump();
  }
  // Nothing refused stayed registered or was audited.
  EXPECT_TRUE(service.run("x", local(l.path()), local(r.path()), nullptr));
  // One event for the 100-unit id at the top and one for the "x" just above.
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(CompareServiceTest, ResultRecordAndAudit) {
  std::ofstream(l / "same") << "hello";
  std::ofstream(r / "same") << "jello";
  std::ofstream(l / "only") << "x";
  auto fake = std::make_shared<FakeFs>();
  // "only" has 2 bytes here and 1 on the left, so it differs. "same" is missing here, which makes
  // it left-only; the copy in the right scratch directory plays no part, as the right side is
  // remote.
  fake->dirs["/srv"] = {file("only", 2)};
  deps->conns["s1"] = fake;
  deps->servers["s1"] = Json{{"id", "a"}, {"name", "box"}, {"host", "h"}, {"port", 22}};

  // An unknown key in the input must come back untouched in the result, while the audit event
  // below keeps just kind and path.
  Json left = local(l.path());
  left["extra"] = Json{{"kept", true}};
  auto got = service.run("run-1", left, remote("s1", "/srv/./"), Json{{"verifyContent", true}, {"hashMaxBytes", 1000}});
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> keys;
  // The keys are compared as a sequence, so their order is part of the check and not only their
  // presence.
  for (auto& [k, v] : got->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"left", "right", "options", "items", "truncated", "errors", "durationMs"}));
  EXPECT_EQ((*got)["left"], left);
  // Unset options come back with their defaults. The two verification settings are not among them;
  // the limit shows up in the audit event under "verify".
  EXPECT_EQ((*got)["options"].dump(),
            R"({"recursive":false,"compareMtime":false,"mtimeToleranceSec":2,"ignore":[],"maxEntries":50000})");
  ASSERT_EQ((*got)["items"].size(), 2u);
  EXPECT_EQ((*got)["items"][0]["relPath"], "only");
  EXPECT_EQ((*got)["items"][0]["status"], "different");
  EXPECT_EQ((*got)["items"][1]["status"], "leftOnly");

  auto events = runs();
  ASSERT_EQ(events.size(), 1u);
  const Json& d = events[0].detail;
  keys.clear();
  for (auto& [k, v] : d.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"left", "right", "options", "verify", "durationMs", "counts", "truncated",
                                            "errors", "cancelled"}));
  EXPECT_EQ(d["left"].dump(), Json({{"kind", "local"}, {"path", l.path().string()}}).dump());
  EXPECT_EQ(d["right"]["server"]["name"], "box");
  EXPECT_EQ(d["verify"].dump(), R"({"maxBytes":1000})");
  EXPECT_EQ(d["counts"].dump(), R"({"same":0,"leftOnly":1,"rightOnly":0,"different":1,"typeMismatch":0})");
  EXPECT_EQ(d["errors"], 0);
  EXPECT_EQ(d["cancelled"], false);
  // Verification was asked for, but no pair could still be equal.
  EXPECT_TRUE(deps->hash().empty());
  // The event carries no connection id even though the right side came from connection "s1".
  EXPECT_EQ(events[0].conn_id, "");
}

TEST_F(CompareServiceTest, VerificationReportsHashProgress) {
  // Equal lengths matter: the walk alone finds no difference between the two files, so the verdict
  // has to come from the digests.
  std::ofstream(l / "a") << "hello";
  std::ofstream(r / "a") << "jello";
  auto got = service.run("v", local(l.path()), local(r.path()), Json{{"verifyContent", true}});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["items"][0]["status"], "contentDiffers");
  auto h = deps->hash();
  // A single pair gives two reports, and the second one says 1 of 1.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].run, "v");
  EXPECT_EQ(h[1].done, 1u);
  EXPECT_EQ(h[1].total, 1u);
}

TEST_F(CompareServiceTest, OneRunPerIdAndCancellation) {
  auto fake = std::make_shared<FakeFs>();
  // Holds the first run inside its listing, so it is certainly still registered when the second
  // call uses the same id.
  fake->gate = std::make_shared<Gate>();
  fake->dirs["/"] = {};
  deps->conns["s"] = fake;
  auto first = std::async(std::launch::async, [&] { return service.run("dup", remote("s", "/"), local(l.path()), nullptr); });
  // Without this wait the second call could register "dup" before the first one does.
  fake->gate->await_waiting(1);
  auto second = service.run("dup", local(l.path()), local(r.path()), nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "This comparison is already running.");
  service.cancel("other");
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  service.cancel("dup");
  // The gate is still closed here, so the run has to return without waiting for the listing it
  // started.
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  auto ended = first.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "The comparison was canceled.");
  // Opened only after the run has ended. The two owners then left are the local variable and the
  // entry in conns.
  fake->gate->open();
  // The abandoned listing's worker lets go of the side when it ends.
  ASSERT_TRUE(test_support::eventually([&] { return fake.use_count() == 2; }));

  auto events = runs();
  // The call refused for its duplicate id left no event; the cancelled run left one.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail["cancelled"], true);
  EXPECT_EQ(events[0].detail["truncated"], false);
  EXPECT_FALSE(events[0].detail.contains("counts"));
  // The id is free again.
  EXPECT_TRUE(service.run("dup", remote("s", "/"), local(l.path()), nullptr));
}

TEST_F(CompareServiceTest, CancelAllDuringVerification) {
  auto fake = std::make_shared<FakeFs>();
  auto gate = std::make_shared<Gate>();
  // Same name and size as the local file, so the pair counts as equal after the walk and goes on
  // to be hashed.
  fake->dirs["/"] = {file("f", 5)};
  fake->on_sha256 = [gate](std::string_view) { gate->wait(); };
  deps->conns["s"] = fake;
  std::ofstream(l / "f") << "hello";
  auto run = std::async(std::launch::async, [&] {
    return service.run("v", remote("s", "/"), local(l.path()), Json{{"verifyContent", true}});
  });
  // Makes sure that the cancel falls into the verification and not into the walk before it.
  gate->await_waiting(1);
  service.cancel_all();
  gate->open();  // the digest in flight ends; its verdict no longer counts
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.get().error(), "The comparison was canceled.");
  // The limit is recorded for a cancelled run too, with the default filled in because none was
  // given.
  EXPECT_EQ(runs().at(0).detail["verify"]["maxBytes"], kDefaultHashMaxBytes);
}

TEST(CompareProgress, ThrottlesToOnePer200ms) {
  std::shared_ptr<FakeDeps> deps;
  std::unique_ptr<Progress> progress;
  // Counts within 200 ms of the first are held back. A burst that a busy
  // machine spread over more than that proves nothing and is made again.
  for (int attempt = 0;; ++attempt) {
    if (attempt == 20) GTEST_SKIP() << "the machine never let three counts come within 200 ms";
    // Each attempt gets a fresh recorder, so counts from an abandoned burst can't be mistaken for
    // this one's.
    deps = std::make_shared<FakeDeps>();
    progress = std::make_unique<Progress>("r", deps, read_clock);
    // Taken before the first count, so the time measured below is never shorter than the span of
    // the burst.
    const auto start = Clock::now();
    progress->on_scanned(1);
    ASSERT_EQ(deps->progress().size(), 1u);  // the first count at once
    progress->on_scanned(2);
    progress->on_scanned(3);
    // Read before the clock is checked: if less than 200 ms have passed by then, this size was
    // also taken within the window.
    const auto sent = deps->progress().size();
    if (Clock::now() - start >= 200ms) continue;
    EXPECT_EQ(sent, 1u);
    break;
  }
  Progress& p = *progress;
  // The trailing count comes by itself, the latest one.
  ASSERT_TRUE(test_support::eventually([&] { return deps->progress().size() == 2; }));
  // Count 2 was held back first and then replaced by 3, so it is never sent.
  EXPECT_EQ(deps->progress()[1].scanned, 3u);

  // Offers a count about every 10 ms for 700 ms, so that several windows pass and the spacing
  // between neighbours can be checked.
  const auto until = Clock::now() + 700ms;
  for (std::uint64_t n = 4; Clock::now() < until; ++n) {
    p.on_scanned(n);
    std::this_thread::sleep_for(10ms);
  }
  auto seen = deps->progress();
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].at - seen[i - 1].at, 200ms) << i;
    EXPECT_GT(seen[i].scanned, seen[i - 1].scanned);
  }
  // This count may or may not go out during finish. The size is read after finish returns, so
  // either is accepted and only a later report fails the test.
  p.on_scanned(1000);
  p.finish();
  const auto count = deps->progress().size();
  std::this_thread::sleep_for(300ms);  // longer than any delayed flush
  EXPECT_EQ(deps->progress().size(), count);
}

}  // namespace
}  // namespace orv_sftp::compare
