/*
 * Checks the transfer history: a list with the newest entry first, held in memory and written to a
 * JSON file on `flush`. Rows read from disk pass through `sanitize_history`, which drops those it
 * can't use and repairs or clears single bad fields in the others. The tests cover the exact text
 * written, damaged or older files, part files left by unfinished downloads, and the list
 * operations with their size cap. Changes reach the disk at a flush, so tests that look at the
 * file flush first.
 */
#include "orv_sftp/history.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "orv_core/json.hpp"
#include "test_support/scratch.hpp"

namespace {

using orv_core::Json;
using orv_sftp::history::HistoryEntry;
using orv_sftp::history::sanitize_history;
using orv_sftp::history::TransferHistory;
using test_support::read_file;
using test_support::write_file;

// Gives a complete upload entry with fixed numbers, so a test names just the fields it cares
// about. The optional fields it leaves alone stay unset and must not appear in the JSON.
HistoryEntry entry(std::string id, std::string state = "done", std::string server = "web") {
  HistoryEntry e;
  e.id = std::move(id);
  e.at = 1700000000000;
  e.state = std::move(state);
  e.direction = "upload";
  e.server_name = std::move(server);
  e.local_path = "/home/u/a.txt";
  e.remote_path = "/srv/a.txt";
  e.size = 10;
  e.bytes = 10;
  e.duration_ms = 5;
  e.batch_id = "b1";
  return e;
}

// A row the reader accepts, in its on-disk form. It has a `batchId`, unlike the rows used below
// for files from before batches.
Json valid_row(std::string id) {
  return Json{{"id", std::move(id)}, {"at", 1}, {"state", "done"}, {"direction", "upload"}, {"batchId", "b"}};
}

// Each test gets its own scratch folder, so the history file doesn't exist until a test or a flush
// creates it.
class History : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "transfer-history.json"; }
  // Where opening an older file leaves its untouched copy.
  std::filesystem::path old_copy() const { return dir_ / "transfer-history.json.v1.bak"; }
  test_support::ScratchDir dir_;
};

TEST_F(History, FileFormat) {
  auto h = TransferHistory::open(file());
  HistoryEntry relay = entry("j2", "error");
  relay.direction = "relay";
  relay.server_id = "srv-1";
  relay.source_server_name = "db";
  relay.source_path = "/x/\"q\"\n\x01한";
  // Set but empty, so it is written as "", whereas "j1" below has no error and gets no key.
  relay.error = "";
  relay.requested_at = 2.5;
  relay.retried_by = "j9";
  // This is 2 to the power of 53. It is held as a float in the JSON value, as checked below, yet
  // the text must show it without a fraction or exponent.
  relay.size = 9007199254740992.0;
  // Negative zero must come out as plain 0.
  relay.bytes = -0.0;
  // Added first, so it comes last in the text: each add goes to the front.
  h.add(entry("j1"));
  h.add(relay);
  EXPECT_EQ(h.to_json(),
            "[{\"id\":\"j2\",\"at\":1700000000000,\"state\":\"error\",\"direction\":\"relay\",\"serverId\":\"srv-1\","
            "\"serverName\":\"web\",\"localPath\":\"/home/u/a.txt\",\"remotePath\":\"/srv/a.txt\","
            "\"sourceServerName\":\"db\",\"sourcePath\":\"/x/\\\"q\\\"\\n\\u0001한\",\"size\":9007199254740992,"
            "\"bytes\":0,\"durationMs\":5,\"error\":\"\",\"batchId\":\"b1\",\"requestedAt\":2.5,\"retriedBy\":\"j9\"},"
            "{\"id\":\"j1\",\"at\":1700000000000,\"state\":\"done\",\"direction\":\"upload\",\"serverName\":\"web\","
            "\"localPath\":\"/home/u/a.txt\",\"remotePath\":\"/srv/a.txt\",\"size\":10,\"bytes\":10,\"durationMs\":5,"
            "\"batchId\":\"b1\"}]");
  // Whole numbers as integers, the rest as floats, NaN as null.
  const Json j = to_json(relay);
  EXPECT_TRUE(j["at"].is_number_integer());
  EXPECT_TRUE(j["size"].is_number_float());
  HistoryEntry odd = entry("j3");
  odd.duration_ms = std::nan("");
  EXPECT_TRUE(to_json(odd)["durationMs"].is_null());

  h.flush();
  EXPECT_EQ(read_file(file()), h.to_json());
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The file holds paths and server names, so just its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // What was written loads back the same.
  EXPECT_EQ(TransferHistory::open(file()).to_json(), h.to_json());
}

TEST_F(History, TolerantReader) {
  Json rows = Json::array();
  rows.push_back(valid_row("keep"));
  // From here seven rows are dropped whole: one that is no object, three whose id is missing,
  // empty or a number, one with a state that isn't final, and two whose state or direction differs
  // in letter case.
  rows.push_back(42);
  rows.push_back(Json{{"state", "done"}, {"direction", "upload"}});
  rows.push_back(Json{{"id", ""}, {"state", "done"}, {"direction", "upload"}});
  rows.push_back(Json{{"id", 7}, {"state", "done"}, {"direction", "upload"}});
  rows.push_back(Json{{"id", "run"}, {"state", "running"}, {"direction", "upload"}});
  rows.push_back(Json{{"id", "case"}, {"state", "Done"}, {"direction", "upload"}});
  rows.push_back(Json{{"id", "dir"}, {"state", "done"}, {"direction", "Upload"}});
  // A good id, state and direction are enough to keep a row. Bad numbers such as -5 or "12" become
  // 0, a negative `requestedAt` is cleared, and unknown keys vanish. Empty strings differ by
  // field: `batchId` and `retriedBy` become unset, while `error` and `serverId` stay empty.
  rows.push_back(Json{{"id", "lenient"}, {"state", "skipped"}, {"direction", "download"}, {"bytes", -5},
                      {"size", "12"}, {"at", 3.5}, {"durationMs", 7}, {"requestedAt", -1},
                      {"batchId", ""}, {"retriedBy", ""}, {"error", ""}, {"serverId", ""}, {"serverName", 5},
                      {"sourcePath", nullptr}, {"extra", true}});
  const auto list = sanitize_history(rows, 1000);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "keep");
  const HistoryEntry& e = list[1];
  EXPECT_EQ(e.id, "lenient");
  EXPECT_EQ(e.bytes, 0);
  EXPECT_EQ(e.size, 0);
  EXPECT_EQ(e.at, 3.5);
  EXPECT_EQ(e.duration_ms, 7);
  EXPECT_EQ(e.requested_at, std::nullopt);
  EXPECT_EQ(e.batch_id, std::nullopt);
  EXPECT_EQ(e.retried_by, std::nullopt);
  EXPECT_EQ(e.error, "");
  EXPECT_EQ(e.server_id, "");
  EXPECT_EQ(e.server_name, "");
  EXPECT_EQ(e.source_path, std::nullopt);
  EXPECT_EQ(to_json(e).dump(),
            R"({"id":"lenient","at":3.5,"state":"skipped","direction":"download","serverId":"","serverName":"",)"
            R"("localPath":"","remotePath":"","size":0,"bytes":0,"durationMs":7,"error":""})");

  // Anything but an array counts as an empty history.
  EXPECT_TRUE(sanitize_history(Json::object(), 1000).empty());
  EXPECT_TRUE(sanitize_history(Json(3), 1000).empty());

  Json many = Json::array();
  // The cap keeps the front of the array, "r0" to "r999". As files are stored newest first, the
  // oldest entries are the ones lost.
  for (int i = 0; i < 1500; ++i) many.push_back(valid_row("r" + std::to_string(i)));
  const auto first = sanitize_history(many, 1000);
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(first.back().id, "r999");
}

TEST_F(History, UnfinishedTransfersKeepTheirPartOnlyWhereOneCanBeLeft) {
  Json rows = Json::array();
  // All four rows claim a part file, but a finished or skipped transfer has none to resume, so the
  // path survives for the first two.
  for (const char* state : {"error", "cancelled", "done", "skipped"}) {
    Json row = valid_row(state);
    row["state"] = state;
    row["partialPath"] = std::string("/tmp/") + state + ".varnhelm-part";
    row["sourceMtime"] = 1700000000000;
    rows.push_back(row);
  }
  // An empty path and a negative time both count as not set.
  Json empty = valid_row("empty");
  empty["partialPath"] = "";
  empty["sourceMtime"] = -1;
  rows.push_back(empty);
  rows.push_back(valid_row("older"));  // written before these fields existed
  const auto entries = sanitize_history(rows, 100);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].partial_path.value_or(""), "/tmp/error.varnhelm-part");
  EXPECT_EQ(entries[1].partial_path.value_or(""), "/tmp/cancelled.varnhelm-part");
  EXPECT_FALSE(entries[2].partial_path);
  EXPECT_FALSE(entries[3].partial_path);
  EXPECT_FALSE(entries[4].partial_path);
  EXPECT_FALSE(entries[4].source_mtime);
  EXPECT_FALSE(entries[5].partial_path);
  EXPECT_EQ(entries[0].source_mtime.value_or(0), 1700000000000.0);

  // Written after the older keys, and read back the same.
  auto text = orv_sftp::history::to_json(entries[0]).dump();
  EXPECT_TRUE(text.ends_with(R"("partialPath":"/tmp/error.varnhelm-part","sourceMtime":1700000000000})")) << text;
  EXPECT_FALSE(orv_sftp::history::to_json(entries[5]).contains("partialPath"));

  // A download's part found at the start counts its bytes; one gone is forgotten.
  // Only the target's own temporary name counts.
  write_file(dir_ / "big.bin.varnhelm-part", std::string(1234, 'x'));
  auto h = TransferHistory::open_with_max(dir_ / "h.json", 10);
  struct Case {
    const char* id;
    const char* target;
    const char* partial;
  };
  for (const auto& c : {Case{"there", "big.bin", "big.bin.varnhelm-part"}, Case{"gone", "no", "no.varnhelm-part"},
                        Case{"other", "small.bin", "big.bin.varnhelm-part"}}) {
    // The copied row had no byte count, so the 1234 expected below can come from nowhere but the
    // size of the part file.
    HistoryEntry e = entries[0];
    e.id = c.id;
    e.direction = "download";
    e.local_path = (dir_ / c.target).string();
    e.partial_path = (dir_ / c.partial).string();
    h.add(e);
  }
  h.check_local_partials();
  EXPECT_EQ(h.get("there")->bytes, 1234);
  EXPECT_TRUE(h.get("there")->partial_path);
  EXPECT_FALSE(h.get("gone")->partial_path);
  EXPECT_FALSE(h.get("other")->partial_path);
}

TEST_F(History, LoadingNeverFails) {
  // In turn: nothing, cut-off JSON, an object, a number, an array without usable rows, and an
  // empty array behind a byte order mark. None of them may leave a backup copy.
  for (const char* text : {"", "{", "{}", "3", "[1,2]", "\xef\xbb\xbf[]"}) {
    write_file(file(), text);
    EXPECT_TRUE(TransferHistory::open(file()).list().empty()) << text;
    EXPECT_FALSE(std::filesystem::exists(old_copy())) << text;
  }
  std::filesystem::remove(file());
  EXPECT_TRUE(TransferHistory::open(file()).list().empty());
  // A folder in the file's place can't be read as a file, and still gives an empty history.
  std::filesystem::create_directory(file());
  EXPECT_TRUE(TransferHistory::open(file()).list().empty());
}

TEST_F(History, FileFromBeforeBatchesIsCopiedOnce) {
  // The row has no `batchId`. Opening such a file must leave a byte-for-byte copy beside it.
  const std::string v1 = R"([{"id":"a","state":"done","direction":"upload"}])";
  write_file(file(), v1);
  auto h = TransferHistory::open(file());
  ASSERT_EQ(h.list().size(), 1u);
  EXPECT_EQ(read_file(old_copy()), v1);
  // Nothing is written back until a flush.
  EXPECT_EQ(read_file(file()), v1);

  const std::string v1_again = R"([{"id":"b","state":"done","direction":"upload"}])";
  // A second old file must not overwrite the first copy, so the copy still holds "a" and not "b".
  write_file(file(), v1_again);
  (void)TransferHistory::open(file());
  EXPECT_EQ(read_file(old_copy()), v1);

  // A link at the copy's place is neither followed nor replaced.
  std::filesystem::remove(old_copy());
  // The link's target doesn't exist, so a write that followed the link would create it and be
  // noticed.
  std::filesystem::create_symlink(dir_ / "elsewhere", old_copy());
  (void)TransferHistory::open(file());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
  EXPECT_TRUE(std::filesystem::is_symlink(old_copy()));
}

TEST_F(History, ListOperations) {
  auto h = TransferHistory::open_with_max(file(), 3);
  h.add(entry("a", "done", "web"));
  h.add(entry("b", "error", "Web"));
  h.add(entry("c", "done", "db"));
  // Adding a known id replaces its entry and moves it to the front: the order goes from c, b, a to
  // a, c, b. Adding "d" then exceeds the cap of 3 and pushes out "b".
  HistoryEntry again = entry("a", "cancelled", "web");
  h.add(again);
  ASSERT_EQ(h.list().size(), 3u);
  EXPECT_EQ(h.list()[0].id, "a");
  EXPECT_EQ(h.list()[0].state, "cancelled");
  h.add(entry("d"));
  std::vector<std::string> ids;
  for (const auto& e : h.list()) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"d", "a", "c"}));

  EXPECT_EQ(h.list("web").size(), 2u);  // letter case counts
  EXPECT_EQ(h.get("c")->server_name, "db");
  EXPECT_EQ(h.get("zz"), std::nullopt);

  // The last value set wins, and an unknown id is ignored.
  h.set_retried_by("c", "j1");
  h.set_retried_by("c", "j2");
  h.set_retried_by("zz", "j3");
  EXPECT_EQ(h.get("c")->retried_by, "j2");

  EXPECT_EQ(h.clear_filtered("web", true), 1u);  // "d"; "a" is cancelled
  // No server name means every server, and `true` limits the clearing to finished entries: "c"
  // goes, the cancelled "a" stays.
  EXPECT_EQ(h.clear_filtered(std::nullopt, true), 1u);
  ASSERT_EQ(h.list().size(), 1u);
  EXPECT_EQ(h.list()[0].id, "a");
  h.add(entry("e"));
  // The result counts entries really removed, so the unknown id adds nothing.
  EXPECT_EQ(h.remove_ids({"e", "nope"}), 1u);
  EXPECT_EQ(h.clear_filtered(std::nullopt, false), 1u);
  EXPECT_TRUE(h.list().empty());
  h.flush();
  EXPECT_EQ(read_file(file()), "[]");
}

TEST_F(History, FailedFlushKeepsTheList) {
  // A folder at the file's path makes the first flush fail.
  std::filesystem::create_directory(file());
  auto h = TransferHistory::open(file());
  h.add(entry("a"));
  h.flush();
  EXPECT_EQ(h.list().size(), 1u);
  std::filesystem::remove(file());
  // Nothing was added since the failure, yet this flush must still write the entry.
  h.flush();
  EXPECT_EQ(TransferHistory::open(file()).list().size(), 1u);
}

}  // namespace
