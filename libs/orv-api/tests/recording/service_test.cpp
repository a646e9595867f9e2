// The recording service behind the API: its channels over real recording
// files, text logs and their folders, write-error notices (recordings and the
// audit log), the native shell's paths, and pruning.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orv_api/api.hpp"
#include "orv_api/core.hpp"
#include "orv_api/logs.hpp"
#include "orv_api/recording/service.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"
#include "test_support/small_disk.hpp"
#include "test_support/wait.hpp"

namespace {

using apitest::j;
using orv_core::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Opens an API over a temporary folder, with an event sink and an audit log kept in memory, and
// checks what its recording service writes to disk, answers on its channels and reports as
// notices. Tests call open() before rec() or call(), because both go through the API pointer that
// open() fills. Some tests write recording files by hand, which fixes their names and dates;
// others feed output through the tap that start() returns. Writing goes on behind the tap, so
// files are read after a flush, after shutdown or by polling.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// The error code overload makes a missing or unreadable folder an empty list instead of an
// exception. Directory order is unspecified, so the names are sorted to let tests compare whole
// lists.
std::vector<std::string> files_of(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The members below are shared by the tests: the sink and the audit log are handed to the API in
// open() and read back afterwards. Refusals and notices are compared with rendered texts, so the
// language is set before each test.
class RecordingService : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override {
    // The pointer is empty when open() failed, or when a test has moved it out to shut the API
    // down itself.
    if (api) api->shutdown();
  }

  // `settings`: settings.json before start, when given.
  void open(std::optional<Json> settings = std::nullopt) {
    // The file has to be in place before open_with() runs, so that the API starts with these
    // settings rather than with its defaults.
    if (settings) apitest::write_file(dir / "settings.json", settings->dump());
    auto opened = orv_api::Api::open_with(dir.path(), sink, apitest::test_options(audit));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  orv_api::recording::RecordingService& rec() { return *api->recording(); }
  fs::path sessions() const { return dir / "logs" / "sessions"; }

  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call(channel, std::move(args));
  }
  // A recording file written by hand: a bare header (no program block, so no
  // connection id) and one output line.
  std::string write_cast(const std::string& day, const std::string& tag, std::string_view output = "hello") {
    // Day and tag alone vary, so files of one day need different tags. Day 2024-01-05 with tag
    // 0000000b gives 2024-01-05_101500_web_0000000b.cast.
    const std::string name = day + "_101500_web_" + tag + ".cast";
    fs::create_directories(sessions());
    // One JSON value per line: the header, then an event such as [0.5,"o","hello"]. Both lines end
    // in a newline, so a test can append more events to the file.
    apitest::write_file(sessions() / name, R"({"version":2,"width":80,"height":24})"
                                           "\n" +
                                               Json::array({0.5, "o", std::string(output)}).dump() + "\n");
    return name;
  }
  // A recording made by the service for session `id`, complete on return.
  std::string record(const std::string& id, std::string_view output) {
    // The server entry itself says "on", so this records even while the default setting is off.
    // start() hands back a tap and no file name, which is why the file is looked up by its content
    // below.
    auto tap = rec().start(id, j(R"({"id":"s1","name":"web","host":"web.test","port":22,"recording":"on"})"),
                           std::nullopt, 80, 24);
    EXPECT_TRUE(tap);
    if (!tap) return {};
    tap->output(output);
    tap->close("closed by user");
    // Without waiting for the queued writes, the search below could read a file that does not hold
    // the output yet.
    EXPECT_TRUE(rec().manager().flush(30s));
    for (const auto& name : files_of(sessions())) {
      // Line ends are escaped inside the JSON events, so the raw bytes would not match. "Needle in
      // the output\r\n" is cut to "Needle in the output"; output without a carriage return is
      // searched for whole.
      const std::string_view printable = output.substr(0, output.find('\r'));
      if (apitest::read_file(sessions() / name).find(printable) != std::string::npos) return name;
    }
    ADD_FAILURE() << "no recording holds " << output;
    return {};
  }
  std::vector<Json> notices() const {
    std::vector<Json> out;
    for (const auto& e : sink->named("logs:writeError")) out.push_back(e.args.at(0));
    return out;
  }

  // Declared first and therefore destroyed last: the folder outlives the API that writes into it.
  apitest::TempDir dir{"rec-svc"};
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<orv_api::Api> api;
};

// A bound that is not a well-formed date string is ignored; it neither fails the call nor empties
// the list.
TEST_F(RecordingService, ListBoundsCountOnlyInTheShapeOfADate) {
  open();
  write_cast("2024-01-04", "0000000a");
  write_cast("2024-01-05", "0000000b");
  write_cast("2024-01-06", "0000000c");
  struct Case {
    std::vector<Json> args;
    std::size_t listed;
  };
  // The first five cases give no usable bound: no argument, a bare string instead of an object, a
  // one-digit month, slashes, and a number. Good bounds include their own day: from the 5th leaves
  // the 5th and 6th, up to the 5th leaves the 4th and 5th, and both together leave one.
  const std::vector<Case> cases = {
      {{}, 3},
      {{"2024-01-05"}, 3},
      {{j(R"({"from":"2024-1-05"})")}, 3},
      {{j(R"({"from":"2024/01/05"})")}, 3},
      {{j(R"({"from":20240105})")}, 3},
      {{j(R"({"from":"2024-01-05"})")}, 2},
      {{j(R"({"to":"2024-01-05"})")}, 2},
      {{j(R"({"from":"2024-01-05","to":"2024-01-05"})")}, 1},
  };
  for (const auto& c : cases) {
    auto listed = call("logs:recordings", c.args);
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_TRUE(listed->is_array());
    EXPECT_EQ(listed->size(), c.listed) << Json(c.args).dump();
  }
  // The newest recording comes first, so the file of the 6th leads. It has no connId, since its
  // header names none and no audit entry mentions the file.
  auto all = call("logs:recordings");
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0]["file"], "2024-01-06_101500_web_0000000c.cast");
  EXPECT_FALSE((*all)[0].contains("connId"));
}

TEST_F(RecordingService, OlderRecordingsTakeTheirConnectionFromTheAuditLog) {
  open();
  // Dated today, so that the file names carry the same day as the audit entry written below.
  const std::string known = write_cast(today(), "0000000d");
  const std::string unknown = write_cast(today(), "0000000e");
  orv_core::audit::AuditFields fields;
  fields.conn_id = "conn-77";
  // The file name in the detail ties the entry to a recording. Only the first file is named here,
  // so the second must be listed without a connection id.
  fields.detail = Json{{"file", known}, {"includesInput", false}};
  api->logs()->logger().info("session.record.start", std::move(fields));
  auto listed = call("logs:recordings");
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  // Both files carry the same day and time, so the check goes by name and does not rely on their
  // order.
  for (const auto& info : *listed) {
    if (info["file"] == known) {
      EXPECT_EQ(info["connId"], "conn-77");
    } else {
      EXPECT_EQ(info["file"], unknown);
      EXPECT_FALSE(info.contains("connId"));
    }
  }
}

TEST_F(RecordingService, ReadsAndSearchesARecording) {
  open();
  const std::string name = record("sess-1", "Needle in the output\r\n");
  auto text = call("logs:readRecording", {name});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_NE(text->get<std::string>().find("Needle in the output"), std::string::npos);

  // The query differs from the recorded text in case, so one hit shows that the search ignores
  // case.
  auto hit = call("logs:searchRecording", {name, "NEEDLE"});
  ASSERT_TRUE(hit) << hit.error().message;
  EXPECT_EQ((*hit)["count"], 1);
  EXPECT_EQ((*hit)["source"], "output");
  EXPECT_FALSE(hit->value("cancelled", false));

  // A missing query is answered with a count of zero, not with an error.
  auto empty = call("logs:searchRecording", {name});
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ((*empty)["count"], 0);
}

TEST_F(RecordingService, NamesThatAreNotRecordingFileNamesAreRefused) {
  open();
  write_cast("2024-01-05", "0000000f");
  fs::create_directories(dir / "logs");
  // A real file one level above the recordings folder, which the "../" name would reach. The
  // refusal must therefore come from the name check and not from a file that happens to be
  // missing.
  apitest::write_file(dir / "logs" / "2024-01-05_101500_web_0000000f.cast", "outside\n");
  const std::string refusal = orv_i18n::Msg("be.rec.badFileName").render();
  // Besides paths, the list holds values that are not strings, an empty name, a bare extension,
  // and a valid name spoilt by a trailing slash.
  const std::vector<Json> names = {"../2024-01-05_101500_web_0000000f.cast", "sessions/x.cast", "notes.txt", "", 7,
                                   nullptr, ".cast", "2024-01-05_101500_web_0000000f.cast/"};
  for (const auto& name : names) {
    for (const char* channel : {"logs:readRecording", "logs:searchRecording"}) {
      auto r = call(channel, {name, "x"});
      ASSERT_FALSE(r) << channel << " " << name.dump();
      EXPECT_EQ(r.error().code, "failed");
      EXPECT_EQ(r.error().message, refusal) << channel << " " << name.dump();
    }
    // reveal_target() takes a string, so the number and the null can only be tried through the
    // channels.
    if (name.is_string()) {
      auto shown = rec().reveal_target(name.get<std::string>());
      ASSERT_FALSE(shown) << name.dump();
      EXPECT_EQ(shown.error().message, refusal);
    }
  }
}

TEST_F(RecordingService, ALongSearchAnswersWhatItFoundMarkedCancelled) {
  open();
  const std::string name = write_cast("2024-01-05", "00000010");
  {
    std::string lines;
    const std::string line = Json::array({1.0, "o", "a line of output that holds no match at all\r\n"}).dump() + "\n";
    // Adds 400,000 events without a match, so that reading the file takes far longer than the one
    // millisecond allowed below.
    for (int i = 0; i < 400000; ++i) lines += line;
    std::ofstream(sessions() / name, std::ios::app) << lines;
  }
  orv_api::recording::ServiceOptions options;
  options.search_limit = 1ms;
  // A second service on the same core finds the same folder but has its own search limit. It is
  // called directly, because the channels of the API lead to the service with the normal limit.
  orv_api::recording::RecordingService quick(api->core(), std::move(options));
  std::vector<Json> values{name, "needle"};
  auto hit = quick.call("logs:searchRecording", orv_api::Args("logs:searchRecording", values));
  // The service's own call wraps its answer twice, so both layers are checked before the value is
  // read.
  ASSERT_TRUE(hit && *hit);
  // Running out of time is still a successful answer: the count so far, here zero, with the
  // cancelled mark set.
  EXPECT_EQ((**hit)["cancelled"], true);
  EXPECT_EQ((**hit)["count"], 0);
}

TEST_F(RecordingService, IsRecordingWhileTheRecordingRuns) {
  open();
  auto tap = rec().start("sess-2", j(R"({"name":"web","recording":"on"})"), std::nullopt, 80, 24);
  ASSERT_TRUE(tap);
  EXPECT_EQ(*call("logs:isRecording", {"sess-2"}), true);
  // An unknown id, an argument that is not a string and a missing argument all answer false rather
  // than an error.
  EXPECT_EQ(*call("logs:isRecording", {"sess-other"}), false);
  EXPECT_EQ(*call("logs:isRecording", {42}), false);
  EXPECT_EQ(*call("logs:isRecording"), false);
  tap->close("closed by user");
  // The answer changes as soon as the tap is closed, with no flush in between.
  EXPECT_EQ(*call("logs:isRecording", {"sess-2"}), false);
  EXPECT_FALSE(call("logs:unknown"));
}

TEST_F(RecordingService, SettingsDecideWhetherAndWhereSessionsAreRecorded) {
  open(j(R"({"recording":{"defaultOn":true}})"));
  // This server has no recording key of its own, so the default setting decides: a tap here, and
  // none once the default is switched off below.
  const Json plain = j(R"({"name":"web","host":"web.test"})");
  auto recorded = rec().start("sess-3", plain, std::nullopt, 80, 24);
  ASSERT_TRUE(recorded);
  recorded->close("closed by user");
  EXPECT_TRUE(rec().manager().flush(30s));
  EXPECT_EQ(files_of(sessions()).size(), 1u);

  // A custom logs folder moves the default recordings and text-log folders.
  const fs::path custom = dir / "custom-logs";
  ASSERT_TRUE(api->core()->settings.save(Json{{"recording", {{"defaultOn", false}}}, {"logging", {{"dir", custom.string()}}}}));
  // Saving goes straight to the settings store here, so the service is told about it explicitly.
  rec().on_settings_saved();
  EXPECT_FALSE(rec().start("sess-4", plain, std::nullopt, 80, 24));
  EXPECT_EQ(rec().logs_base(), custom);
  EXPECT_EQ(rec().manager().dir(), custom / "sessions");
  // Nothing has been recorded below the new folder, yet after open_dir() the folder must exist and
  // be open to its owner only.
  auto opened = rec().open_dir();
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, custom / "sessions");
  struct stat info{};
  ASSERT_EQ(::stat((custom / "sessions").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  orv_store::terminal::TerminalSettings terminal;
  terminal.text_log = true;
  // A folder setting of blanks counts as not set, so the log lands in the text folder below the
  // custom logs folder. The pattern "%name" gives "web", and the extension is added to it.
  terminal.text_log_dir = "   ";
  terminal.text_log_pattern = "%name";
  EXPECT_TRUE(rec().start_text_log(plain, std::nullopt, terminal));
  EXPECT_EQ(files_of(custom / "text"), std::vector<std::string>{"web.log"});
}

TEST_F(RecordingService, TextLogNamesComeFromTheServerAndTheLogin) {
  open();
  struct Case {
    const char* server;
    std::optional<orv_api::recording::UserRef> user;
    const char* file;
  };
  // Name and host fall back to the last part of the serial port path, so \\.\COM3 gives COM3 twice
  // and an empty user. A login passed in wins over the stored username, but an empty one does not;
  // the label is not used. With only a host given, the name is made from it with the dot replaced,
  // while %host keeps the dot.
  const std::vector<Case> cases = {
      {R"({"name":"","protocol":"serial","serial":{"port":"\\\\.\\COM3"}})", std::nullopt, "COM3-COM3-.log"},
      {R"({"name":"","protocol":"serial","serial":{"port":"/dev/ttyUSB0"},"username":"u"})", std::nullopt,
       "ttyUSB0-ttyUSB0-u.log"},
      {R"({"name":"web","host":"web.test","username":"stored"})", orv_api::recording::UserRef{"label", "login"},
       "web-web.test-login.log"},
      {R"({"name":"db","host":"db.test","username":"stored"})", orv_api::recording::UserRef{"label", ""},
       "db-db.test-stored.log"},
      {R"({"host":"only.host"})", std::nullopt, "only_host-only.host-.log"},
  };
  const fs::path folder = dir / "texts";
  for (const auto& c : cases) {
    orv_store::terminal::TerminalSettings terminal;
    terminal.text_log = true;
    // The blanks around the path must be trimmed, or the log would not appear in the folder
    // checked below. That folder does not exist before the first case.
    terminal.text_log_dir = "  " + folder.string() + " ";
    terminal.text_log_pattern = "%name-%host-%user";
    auto log = rec().start_text_log(j(c.server), c.user, terminal);
    ASSERT_TRUE(log) << c.server;
    log->close("closed by user");
    EXPECT_TRUE(fs::exists(folder / c.file)) << c.server << " " << testing::PrintToString(files_of(folder));
  }
  orv_store::terminal::TerminalSettings off;
  off.text_log = false;
  EXPECT_FALSE(rec().start_text_log(j(R"({"name":"web"})"), std::nullopt, off));
}

TEST_F(RecordingService, AFolderThatCannotBeMadeGivesOneNoticeAMinute) {
  open();
  apitest::write_file(dir / "plain-file", "x");
  // A path that runs through a regular file cannot be created by any user, root included, and the
  // error is ENOTDIR. Taking permissions away would not stop root.
  const fs::path blocked = dir / "plain-file" / "texts";
  orv_store::terminal::TerminalSettings terminal;
  terminal.text_log = true;
  terminal.text_log_dir = blocked.string();
  EXPECT_FALSE(rec().start_text_log(j(R"({"name":"web"})"), std::nullopt, terminal));
  EXPECT_FALSE(rec().start_text_log(j(R"({"name":"web"})"), std::nullopt, terminal));
  // A recording that fails within the minute raises no notice of its own.
  ASSERT_TRUE(api->core()->settings.save(Json{{"recording", {{"dir", blocked.string()}}}}));
  auto tap = rec().start("sess-5", j(R"({"name":"web","recording":"on"})"), std::nullopt, 80, 24);
  // The failure may show at start() or only when the file is written, so the test accepts a tap as
  // well as none.
  if (tap) tap->close("closed by user");
  rec().manager().flush(30s);

  const auto sent = notices();
  // Two failed text logs and one failed recording share a single notice. Its source is "recording"
  // although a text log raised it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["source"], "recording");
  EXPECT_EQ(sent[0]["dir"], blocked.string());
  EXPECT_EQ(sent[0]["message"], orv_i18n::Msg("be.rec.write.notDir").render() + " (ENOTDIR)");
  EXPECT_GT(sent[0]["at"].get<std::int64_t>(), 0);
  // Compares the keys in order, so an added, missing or moved key fails the test.
  EXPECT_EQ(std::vector<std::string>({"source", "dir", "message", "at"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& [k, v] : sent[0].items()) keys.push_back(k);
              return keys;
            }());
}

// An empty fixture gives the full-disk test a suite name of its own, so it can be selected or left
// out by filter.
class RecordingServiceFault : public RecordingService {};

TEST_F(RecordingServiceFault, ARecordingCutByAFullDiskSaysSoAndStillReads) {
  auto disk = test_support::SmallDisk::make(256 * 1024);
  ASSERT_TRUE(disk) << disk.error();
  const fs::path folder = (*disk)->path() / "sessions";
  open(Json{{"recording", {{"dir", folder.string()}}}});
  auto tap = rec().start("sess-full", j(R"({"name":"web","recording":"on"})"), std::nullopt, 80, 24);
  ASSERT_TRUE(tap);
  tap->output("before\r\n");
  // Puts this event on the disk before the disk is filled; the check for "before" at the end
  // depends on it.
  ASSERT_TRUE(rec().manager().flush(30s));
  (*disk)->fill();
  // Offers 16,000 more bytes of output to a disk that has no room left.
  for (int i = 0; i < 16; ++i) tap->output(std::string(1000, 'x'));
  ASSERT_TRUE(rec().manager().flush(30s));
  // The failed write ends the recording by itself, before the tap is closed. The later close must
  // not add a second notice.
  EXPECT_FALSE(*call("logs:isRecording", {"sess-full"}));
  tap->close("closed by user");
  ASSERT_TRUE(rec().manager().flush(30s));

  const auto sent = notices();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["dir"], folder.string());
  EXPECT_EQ(sent[0]["message"],
            orv_i18n::Msg("be.rec.cutAtLastEvent")
                .arg("reason", orv_i18n::Msg("be.rec.write.diskFull").render() + " (ENOSPC)")
                .render());
  const auto listed = call("logs:recordings");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  const auto text = call("logs:readRecording", {(*listed)[0]["file"]});
  ASSERT_TRUE(text);
  const std::string body = text->get<std::string>();
  // The loop below needs this final newline. Without it the last find() would give npos, and npos
  // + 1 wraps to 0, so the loop would start over without end.
  ASSERT_TRUE(body.ends_with("\n"));
  std::size_t lines = 0;
  for (std::size_t at = 0; at < body.size(); ++lines) {
    const auto nl = body.find('\n', at);
    // Each line must parse on its own, which shows that the cut fell between events and left no
    // half-written one.
    EXPECT_TRUE(orv_core::json::parse(std::string_view(body).substr(at, nl - at)).has_value());
    at = nl + 1;
  }
  EXPECT_GE(lines, 2u);  // the header and the output before the disk filled
  EXPECT_NE(body.find("before"), std::string::npos);
}

TEST_F(RecordingService, AFailingAuditFolderGivesANoticeOfTheAudit) {
  apitest::write_file(dir / "plain-file", "x");
  const fs::path blocked = dir / "plain-file" / "audit";
  open(Json{{"logging", {{"dir", blocked.string()}}}});
  api->logs()->logger().info("app.test", orv_core::audit::AuditFields{});
  api->logs()->logger().flush();
  // The notice may arrive after the logger's flush has returned, so the test polls for it.
  ASSERT_TRUE(test_support::eventually([&] { return !notices().empty(); }, 30s));
  const auto sent = notices();
  EXPECT_EQ(sent[0]["source"], "audit");
  EXPECT_NE(sent[0]["dir"].get<std::string>().find(blocked.string()), std::string::npos) << sent[0].dump();
}

TEST_F(RecordingService, RevealGivesExistingRecordingsOnly) {
  open();
  const std::string name = write_cast("2024-01-05", "00000011");
  auto shown = rec().reveal_target(name);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(*shown, sessions() / name);

  // A well-formed name with no file behind it passes the name check, so the error is the system's
  // text for ENOENT and not the refusal of a bad name.
  const std::string gone = "2024-01-05_101500_web_00000012.cast";
  auto missing = rec().reveal_target(gone);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "failed");
  EXPECT_EQ(missing.error().message,
            orv_i18n::param_text(std::error_code(ENOENT, std::system_category())));
}

TEST_F(RecordingService, PruningRemovesRecordingsPastTheirRetention) {
  open(j(R"({"recording":{"retentionDays":90}})"));
  const std::string old_one = write_cast("2023-01-05", "00000013");
  const std::string fresh = write_cast("2024-01-05", "00000014");
  // Age is taken from the modification time: 100 days is past the 90 kept. The other file also has
  // an old date in its name but was written just now, so it stays.
  fs::last_write_time(sessions() / old_one, fs::file_time_type::clock::now() - std::chrono::hours(24 * 100));
  rec().on_settings_saved();
  ASSERT_TRUE(test_support::eventually([&] { return !fs::exists(sessions() / old_one); }, 30s));
  EXPECT_TRUE(fs::exists(sessions() / fresh));
  // The audit entry may follow the removal, so it is waited for separately.
  ASSERT_TRUE(test_support::eventually([&] { return !audit->named("session.record.prune").empty(); }, 30s));
}

TEST_F(RecordingService, ShutdownCompletesRunningRecordingsAndTextLogs) {
  open(j(R"({"recording":{"defaultOn":true}})"));
  auto tap = rec().start("sess-6", j(R"({"name":"web"})"), std::nullopt, 80, 24);
  ASSERT_TRUE(tap);
  orv_store::terminal::TerminalSettings terminal;
  terminal.text_log = true;
  terminal.text_log_pattern = "%name";
  terminal.text_log_timestamps = false;
  auto log = rec().start_text_log(j(R"({"name":"web"})"), std::nullopt, terminal);
  ASSERT_TRUE(log);
  tap->output("before exit\r\n");
  log->output("an unfinished line");
  // Moving the pointer out keeps TearDown from shutting the API down again. Neither tap has been
  // closed or flushed, so completing both files is left to shutdown().
  std::shared_ptr<orv_api::Api> ended = std::move(api);
  ended->shutdown();
  const auto names = files_of(sessions());
  ASSERT_EQ(names.size(), 1u);
  const std::string cast = apitest::read_file(sessions() / names[0]);
  EXPECT_NE(cast.find(R"("o","before exit\r\n"])"), std::string::npos) << cast;
  EXPECT_EQ(cast.back(), '\n');
  const auto stopped = audit->named("session.record.stop");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ((*stopped[0].fields.detail)["reason"], "app quit");
  // The line had no end when the API stopped; shutdown writes it out and adds the newline.
  EXPECT_EQ(apitest::read_file(dir / "logs" / "text" / "web.log"), "an unfinished line\n");
}

TEST(RecordingServiceUser, FirstNonEmptyValidVariableWins) {
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  // The environment belongs to the whole process, so the old values are copied before the cases
  // overwrite them. A variable that was not set is kept apart from one set to an empty string.
  std::vector<Saved> saved;
  for (const char* name : {"USER", "USERNAME", "LOGNAME"}) {
    const char* v = ::getenv(name);
    saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
  }
  struct Case {
    std::optional<std::string> user, username, logname;
    std::string want;
  };
  // Empty values are skipped, and so are the bytes ff fe, which are not valid UTF-8. When nothing
  // usable is left the result is an empty string.
  const std::vector<Case> cases = {
      {"alice", "bob", "carol", "alice"},
      {"", "bob", "carol", "bob"},
      {std::nullopt, std::nullopt, "carol", "carol"},
      {"\xff\xfe", std::nullopt, "carol", "carol"},
      {std::nullopt, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The order must match the names saved above, because the index i picks both the value and the
    // variable it goes into.
    const std::optional<std::string>* values[] = {&c.user, &c.username, &c.logname};
    for (int i = 0; i < 3; ++i) {
      if (*values[i]) {
        ::setenv(saved[i].name, (*values[i])->c_str(), 1);
      } else {
        ::unsetenv(saved[i].name);
      }
    }
    // A non-fatal check, so that a mismatch does not skip the restoring below.
    EXPECT_EQ(orv_api::recording::os_user_name(), c.want);
  }
  for (const auto& s : saved) {
    if (s.value) {
      ::setenv(s.name, s.value->c_str(), 1);
    } else {
      ::unsetenv(s.name);
    }
  }
}

}  // namespace
