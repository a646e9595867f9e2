#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "fakes.hpp"
#include "orv_i18n/message.hpp"
#include "orv_rec/recorder.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace orv_rec::recorder;
using orv_core::Json;
using test_support::ScratchDir;

struct Folder {
  ScratchDir scratch;
  std::filesystem::path dir = scratch / "sessions";
  std::int64_t now = 1794411012000;
  std::shared_ptr<rec_test::FakeAudit> audit = std::make_shared<rec_test::FakeAudit>();
  std::unique_ptr<RecordingManager> mgr;

  Folder() {
    orv_i18n::set_language("en");
    std::filesystem::create_directories(dir);
    RecorderOptions o;
    o.default_dir = [this] { return dir; };
    o.clock = [this] { return now; };
    o.audit = audit;
    mgr = std::make_unique<RecordingManager>(std::move(o));
  }
  std::string name(int day, int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "2026-11-%02d_%06d_web_%08x.cast", day, n, n);
    return buf;
  }
  void put(const std::string& file, const std::string& text) { test_support::write_file(dir / file, text); }
  void set_mtime_ms(const std::string& file, std::int64_t ms) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = ms / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (ms % 1000) * 1000000;
    ::utimensat(AT_FDCWD, (dir / file).c_str(), ts, 0);
  }
};

TEST(RecList, ReadsHeadersWithDefaults) {
  Folder f;
  f.put(f.name(1, 1),
        R"({"version":2,"x-quorbel":{"serverId":"a","serverName":"old","host":"h","username":"u","connId":"","includesInput":"true","startedAt":5.5}})"
        "\n");
  f.put(f.name(1, 2), R"({"timestamp":7,"x-varnhelm":3,"x-quorbel":{"serverName":"ignored"}})" "\n");
  f.put(f.name(1, 3), std::string(20000, 'x') + "\n");
  f.put(f.name(1, 4), R"({"x-varnhelm":{"serverName":"new","connId":"c9","includesInput":true,"startedAt":9}})");
  f.put("2026-11-01_000005_web_0000000A.cast", "{}\n");  // upper-case suffix
  f.put("notes.txt", "{}\n");
  ::mkfifo((f.dir / f.name(1, 6)).c_str(), 0600);
  std::filesystem::create_directory(f.dir / f.name(1, 7));
  ::symlink((f.dir / f.name(1, 4)).c_str(), (f.dir / f.name(1, 8)).c_str());

  const auto list = f.mgr->list_range(1000, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 4u);
  // Start times: header 3 falls back to the file's own time, the largest;
  // then "timestamp" × 1000 (7000), then "startedAt" 9 and 5.5.
  EXPECT_EQ(list[0].file, f.name(1, 3));
  EXPECT_EQ(list[0].server_name, "(unknown)");
  EXPECT_EQ(list[0].server_id, "");
  EXPECT_FALSE(list[0].conn_id.has_value());
  EXPECT_EQ(list[1].file, f.name(1, 2));
  EXPECT_EQ(list[1].started_at, 7000);
  EXPECT_EQ(list[1].server_name, "(unknown)");
  EXPECT_EQ(list[2].file, f.name(1, 4));
  EXPECT_EQ(list[2].server_name, "new");
  EXPECT_EQ(list[2].conn_id, "c9");
  EXPECT_TRUE(list[2].includes_input);
  EXPECT_EQ(list[2].started_at, 9);
  EXPECT_EQ(list[3].server_name, "old");
  EXPECT_EQ(list[3].started_at, 5.5);
  EXPECT_FALSE(list[3].includes_input);
  EXPECT_FALSE(list[3].conn_id.has_value());
  EXPECT_TRUE(list[3].ended_at.has_value());
  EXPECT_EQ(list[3].to_json().dump(),
            R"({"file":")" + f.name(1, 1) + R"(","serverId":"a","serverName":"old","host":"h","startedAt":5.5,"endedAt":)" +
                list[3].to_json()["endedAt"].dump() + R"(,"bytes":)" + std::to_string(list[3].bytes) +
                R"(,"includesInput":false,"username":"u"})");
  EXPECT_EQ(dates_without_conn_id(list), (std::vector<std::string>{"2026-11-01", "2026-11-01", "2026-11-01"}));

  EXPECT_TRUE(f.mgr->list_range(10, "2026-11-02", std::nullopt).empty());
  EXPECT_EQ(f.mgr->list_range(10, "2026-11-01", "2026-11-01").size(), 4u);
  EXPECT_TRUE(f.mgr->list_range(10, "2026-11-02", "2026-11-01").empty());
}

TEST(RecList, MissingFolderListsAndPrunesNothing) {
  Folder f;
  std::filesystem::remove_all(f.dir);
  EXPECT_TRUE(f.mgr->list_range(1000, std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(f.mgr->prune().empty());
}

TEST(RecList, KeepsTheLatestNamesOfManyFiles) {
  Folder f;
  // 1500 files; the dropped ones claim later start times in their headers.
  for (int i = 0; i < 1500; ++i) {
    const std::int64_t started = i < 500 ? 9000000 + i : i;
    f.put(f.name(1 + i / 100, i), R"({"x-varnhelm":{"startedAt":)" + std::to_string(started) + "}}\n");
  }
  const auto list = f.mgr->list_range(1000, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_EQ(list.front().file, f.name(15, 1499));
  EXPECT_EQ(list.back().file, f.name(6, 500));
  for (const auto& r : list) EXPECT_LT(r.started_at, 9000000);
}

TEST(RecList, ReadCutsAtCompleteLines) {
  Folder f;
  const std::string header = "{\"version\":2}\n";
  std::string body = header;
  for (int i = 1; body.size() < 5000; ++i) body += "[" + std::to_string(i) + ".5,\"o\",\"0123456789\"]\n";
  f.put(f.name(2, 1), body);
  auto whole = f.mgr->read(f.name(2, 1), body.size());
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(*whole, body);

  auto cut = f.mgr->read(f.name(2, 1), 1000);
  ASSERT_TRUE(cut.has_value());
  const auto marker_at = cut->rfind('[');
  const std::string kept = cut->substr(0, marker_at);
  EXPECT_TRUE(body.starts_with(kept));
  EXPECT_EQ(kept.back(), '\n');
  const auto last_start = kept.rfind('[', kept.size() - 2);
  const std::string t = kept.substr(last_start + 1, kept.find(',', last_start) - last_start - 1);
  EXPECT_EQ(cut->substr(marker_at), "[" + t + ",\"m\",\"varnhelm:truncated\"]\n");

  EXPECT_EQ(*f.mgr->read(f.name(2, 1), 5), "[0,\"m\",\"varnhelm:truncated\"]\n");
  EXPECT_EQ(f.mgr->read("../etc/passwd", 100).error(), "The recording file name is not valid.");
  EXPECT_EQ(f.mgr->read(f.name(2, 9), 100).error(), "The recording file was not found.");
  ::mkfifo((f.dir / f.name(2, 8)).c_str(), 0600);
  EXPECT_EQ(f.mgr->read(f.name(2, 8), 100).error(), "The recording file was not found.");
}

TEST(RecList, PruneByLastWriteTime) {
  Folder f;
  const std::int64_t day = 86400000;
  f.put(f.name(3, 1), "{}\n");
  f.put(f.name(3, 2), "{}\n");
  f.put(f.name(3, 3), "{}\n");
  f.put("old.txt", "x");
  f.set_mtime_ms(f.name(3, 1), f.now - 30 * day - 1);
  f.set_mtime_ms(f.name(3, 2), f.now - 30 * day);
  f.set_mtime_ms(f.name(3, 3), f.now - 400 * day);
  f.set_mtime_ms("old.txt", f.now - 400 * day);
  RecSettings s;
  s.retention_days = 0;
  f.mgr->configure(s);
  EXPECT_TRUE(f.mgr->prune().empty());
  EXPECT_TRUE(f.audit->named("session.record.prune").empty());
  s.retention_days = 30;
  f.mgr->configure(s);
  auto deleted = f.mgr->prune();
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<std::string>{f.name(3, 1), f.name(3, 3)}));
  EXPECT_TRUE(std::filesystem::exists(f.dir / f.name(3, 2)));
  EXPECT_TRUE(std::filesystem::exists(f.dir / "old.txt"));
  const auto ev = f.audit->named("session.record.prune");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].fields.detail->dump(), R"({"deleted":2,"retentionDays":30})");
  EXPECT_FALSE(ev[0].fields.conn_id.has_value());
  EXPECT_TRUE(f.mgr->prune().empty());
  EXPECT_EQ(f.audit->named("session.record.prune").size(), 1u);
}

TEST(RecList, ActiveRecordingsAreNeitherEndedNorPruned) {
  Folder f;
  RecSettings s;
  s.default_on = true;
  s.retention_days = 1;
  f.mgr->configure(s);
  auto rec = f.mgr->start("c1", Json{{"name", "web"}}, std::nullopt, 80, 24);
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(rec->flush(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  f.set_mtime_ms(rec->file(), f.now - 5 * 86400000LL);
  auto list = f.mgr->list_range(10, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].ended_at.has_value());
  EXPECT_TRUE(f.mgr->prune().empty());
  rec->close("end");
  ASSERT_TRUE(f.mgr->flush());
  list = f.mgr->list_range(10, std::nullopt, std::nullopt);
  EXPECT_TRUE(list[0].ended_at.has_value());
}

}  // namespace
