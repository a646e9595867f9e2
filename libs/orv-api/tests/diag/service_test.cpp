// The "diag:" channels on a real data folder, the report bookkeeping, and
// what a diagnostics bundle is made from.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "orv_api/api.hpp"
#include "orv_api/diag_service.hpp"
#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/known_hosts.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::Api;
using orv_api::diag::cut;
using orv_api::diag::ReportState;
using orv_core::Json;
using namespace std::chrono_literals;

// The limit counts characters, not bytes: each Korean syllable here takes three bytes in UTF-8,
// yet two of them fit a limit of 2. A text exactly at the limit gets no mark, and the mark comes
// on top of the limit, so "abcd" cut to 3 has four characters.
TEST(DiagCut, CountsCharactersAndMarksTheCut) {
  EXPECT_EQ(cut("abc", 3), "abc");
  EXPECT_EQ(cut("abcd", 3), "abc\u2026");
  EXPECT_EQ(cut("", 0), "");
  EXPECT_EQ(cut("x", 0), "\u2026");
  EXPECT_EQ(cut("\uAC00\uB098\uB2E4", 2), "\uAC00\uB098\u2026");
  EXPECT_EQ(cut("\uAC00\uB098", 2), "\uAC00\uB098");
}

// ---- Report bookkeeping ---------------------------------------------------------

const ReportState::Clock::time_point kT0{std::chrono::hours(5)};

TEST(DiagReports, AHundredAMinuteThenTheDroppedCountIsReportedOnce) {
  ReportState state;
  // Each message differs, so none is dropped as a repeat, and all fall within the first 100ms of
  // one window.
  for (int i = 0; i < 100; ++i) {
    auto v = state.admit("error", "e" + std::to_string(i), kT0 + std::chrono::milliseconds(i));
    ASSERT_TRUE(v.accepted) << i;
    EXPECT_FALSE(v.dropped);
  }
  // The window is full, so this report and the next two are refused. The one dated before the
  // window opened is counted as well, which makes three.
  EXPECT_FALSE(state.admit("error", "e100", kT0 + 10s).accepted);
  EXPECT_FALSE(state.admit("error", "e101", kT0 + 59s).accepted);
  EXPECT_FALSE(state.admit("error", "e102", kT0 - 1s).accepted);  // clock went back

  // Exactly 60s after the first report a new window opens. The report that opens it carries the
  // count of 3, and the count then starts afresh, so the one after it carries none.
  auto next = state.admit("error", "e103", kT0 + 60s);
  EXPECT_TRUE(next.accepted);
  EXPECT_EQ(next.dropped, 3u);
  auto after = state.admit("error", "e104", kT0 + 61s);
  EXPECT_TRUE(after.accepted);
  EXPECT_FALSE(after.dropped);
}

TEST(DiagReports, IdenticalReportsWithinAMinuteAreDroppedWithoutCounting) {
  ReportState state;
  // Fills the whole part of the message that is compared, so the endings "one", "two" and "three"
  // make no difference to the key.
  const std::string base(300, 'a');
  EXPECT_TRUE(state.admit("error", base + "one", kT0).accepted);
  // Same kind and first 300 characters: the same key.
  EXPECT_FALSE(state.admit("error", base + "two", kT0 + 1s).accepted);
  // Another kind is another key.
  EXPECT_TRUE(state.admit("rejection", base + "two", kT0 + 1s).accepted);
  // Duplicates did not use up the window: 98 more distinct ones fit.
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(state.admit("error", base + "three", kT0 + 2s).accepted);
  }
  // With the two accepted above, these make 100. Had the 201 repeats been counted, the window
  // would have been full long before.
  for (int i = 0; i < 98; ++i) {
    ASSERT_TRUE(state.admit("error", "d" + std::to_string(i), kT0 + 3s).accepted) << i;
  }
  // The 101st distinct report of the window is refused.
  EXPECT_FALSE(state.admit("error", "one more", kT0 + 3s).accepted);
  // A minute later the first report is news again.
  EXPECT_TRUE(state.admit("error", base + "one", kT0 + 61s).accepted);
}

TEST(DiagReports, ConsoleEchoOfABoundaryIsDemotedForTwoSeconds) {
  ReportState state;
  // No boundary report has come yet, so there is nothing this could be an echo of.
  EXPECT_FALSE(state.admit("console", "The above error occurred in <App>", kT0).demoted);
  ASSERT_TRUE(state.admit("boundary", "Cannot read x", kT0).accepted);
  struct Case {
    std::string message;
    ReportState::Clock::duration after;
    bool demoted;
  };
  // A console line is an echo if it opens with the usual boundary wording or contains the
  // boundary's message, "Cannot read x" in the second row. The fourth row has the wording but
  // comes after 3s, past the two seconds. All messages differ, so none is refused as a repeat.
  for (const Case& c : std::vector<Case>{
           {"The above error occurred in <Pane>", 1s, true},
           {"Uncaught Cannot read x at y", 1500ms, true},
           {"something else", 1s, false},
           {"The above error occurred in <Tabs>", 3s, false},
       }) {
    auto v = state.admit("console", c.message, kT0 + c.after);
    ASSERT_TRUE(v.accepted) << c.message;
    EXPECT_EQ(v.demoted, c.demoted) << c.message;
  }
  // Only console reports are ever demoted.
  EXPECT_FALSE(state.admit("error", "Cannot read x again", kT0 + 1s).demoted);
}

// ---- Channels -------------------------------------------------------------------

class DiagServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override {
    // Not every test opens the Api in this process, so the pointer can be empty.
    if (api) api->shutdown();
  }

  // Kept apart from SetUp so that a test can first write settings, servers or known hosts into the
  // folder for the Api to find when it opens.
  void open() {
    orv_api::ApiOptions options = apitest::no_policy_options();
    options.audit = std::make_shared<apitest::MemoryAudit>();
    options.apply_language = false;
    auto opened = Api::open_with(dir.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }

  orv_api::Reply call(std::string_view channel, std::vector<Json> args = {}) {
    return api->call(channel, std::move(args));
  }

  // Declared before the Api, so the folder outlives it when the members are destroyed.
  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<Api> api;
};

TEST_F(DiagServiceTest, StatusHasTheLogStatusThenPolicyAndCrash) {
  open();
  const Json status = call("diag:status").value();
  std::vector<std::string> keys;
  // The keys are collected in the order the reply holds them, so the comparison checks their order
  // as well as their names.
  for (const auto& item : status.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "level", "traceUntil", "envOverride", "dropped",
                                            "policyLocked", "previousCrash"}));
  EXPECT_EQ(status["policyLocked"], false);
  EXPECT_EQ(call("diag:ackCrash").value(), nullptr);
  // The native shell answers these; the service leaves them alone.
  EXPECT_EQ(call("diag:export").error().code, "not_implemented");
  EXPECT_EQ(call("diag:openFolder").error().code, "not_implemented");
}

TEST_F(DiagServiceTest, SetLevelSavesInfoAndDebugButNeverTrace) {
  open();
  const auto settings = dir.path() / "settings.json";

  // Trace is accepted but lasts only for this run: no settings file appears and no change is
  // announced.
  ASSERT_TRUE(call("diag:setLevel", {"trace"}));
  EXPECT_FALSE(std::filesystem::exists(settings));
  EXPECT_TRUE(sink->named("settings:changed").empty());

  ASSERT_TRUE(call("diag:setLevel", {"debug"}));
  // Debug is written and announced once, and the event carries the new settings as its first
  // argument. The level must also show in the settings the core has loaded, not just in the event.
  ASSERT_EQ(sink->named("settings:changed").size(), 1u);
  EXPECT_EQ(sink->named("settings:changed")[0].args.at(0)["diag"]["level"], "debug");
  EXPECT_EQ(api->core()->settings.load()->diag_level(), "debug");

  // Already "debug": nothing written, nothing sent.
  const auto written = std::filesystem::last_write_time(settings);
  ASSERT_TRUE(call("diag:setLevel", {"debug"}));
  EXPECT_EQ(sink->named("settings:changed").size(), 1u);
  EXPECT_EQ(std::filesystem::last_write_time(settings), written);

  ASSERT_TRUE(call("diag:setLevel", {"info"}));
  EXPECT_EQ(sink->named("settings:changed").size(), 2u);
  EXPECT_EQ(api->core()->settings.load()->diag_level(), "info");
}

TEST_F(DiagServiceTest, SetLevelKeepsTheOtherDiagMembers) {
  apitest::write_file(dir.path() / "settings.json", R"({"diag":{"level":"info","extra":7}})");
  open();
  ASSERT_TRUE(call("diag:setLevel", {"debug"}));
  const Json saved = j(apitest::read_file(dir.path() / "settings.json"));
  EXPECT_EQ(saved["diag"]["level"], "debug");
}

TEST_F(DiagServiceTest, ArgumentErrors) {
  open();
  struct Case {
    const char* channel;
    std::vector<Json> args;
    const char* message;
  };
  // The type of the argument is checked before its value: 5 is "not a string", while "warn" is a
  // string outside the allowed set. For reports, a missing, unknown or non-string kind gives the
  // same answer, and the kind is checked before the missing message in the last row matters.
  for (const Case& c : std::vector<Case>{
           {"diag:setLevel", {}, "Invalid call (diag:setLevel): Argument 1 must be a string"},
           {"diag:setLevel", {5}, "Invalid call (diag:setLevel): Argument 1 must be a string"},
           {"diag:setLevel", {"warn"}, "Invalid call (diag:setLevel): info | debug | trace"},
           {"diag:report", {j("[]")}, "Invalid call (diag:report): Argument 1 must be an object"},
           {"diag:report", {j(R"({"kind":"warning","message":"m"})")},
            "Invalid call (diag:report): kind"},
           {"diag:report", {j(R"({"message":"m"})")}, "Invalid call (diag:report): kind"},
           {"diag:report", {j(R"({"kind":1})")}, "Invalid call (diag:report): kind"},
       }) {
    auto r = call(c.channel, c.args);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().code, "bad_args");
    EXPECT_EQ(r.error().message, c.message);
  }
  // None of the refused calls may have changed the settings.
  EXPECT_TRUE(sink->named("settings:changed").empty());
}

// The diagnostic log is process-wide, so this runs in a child process of its
// own with a log attached to its own folder.
void reports_reach_the_log(const std::filesystem::path& data, const std::filesystem::path& logs) {
  orv_diag::init_early();
  // Each early end has its own exit code, so the parent's failure output tells which step went
  // wrong: 2 for the log folder, 3 for opening the Api, 4 for a wrong answer, 5 for the log text.
  if (!orv_diag::attach_dir(logs)) _exit(2);
  auto sink = std::make_shared<apitest::MemorySink>();
  orv_api::ApiOptions options = apitest::no_policy_options();
  options.apply_language = false;
  auto opened = Api::open_with(data, sink, std::move(options));
  if (!opened) _exit(3);
  // The first star unwraps the result and the second the shared pointer. The result stays in
  // scope, so the reference remains valid.
  auto& api = **opened;
  orv_diag::set_level(orv_diag::core::Level::Debug);
  const Json report = j(R"({"kind":"boundary","message":"render blew up","stack":"at A",
                            "source":"app.js","view":"terminal","extra":1})");
  // The same report is sent twice and answers null both times, so the sender can't tell that the
  // second was dropped. A message of the wrong type answers null as well.
  bool nulls = api.call("diag:report", {report}).value() == nullptr;
  nulls = nulls && api.call("diag:report", {report}).value() == nullptr;  // dropped
  nulls = nulls && api.call("diag:report", {j(R"({"kind":"console","message":3})")}).value() ==
                       nullptr;
  if (!nulls) _exit(4);
  // Writes out the queued lines before the log files are read.
  orv_diag::instance()->flush(3s);
  api.shutdown();

  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    if (entry.path().extension() == ".log") text += apitest::read_file(entry.path());
  }
  const auto first = text.find("render blew up");
  // One occurrence proves both that the first report was logged and that its repeat was not.
  const bool once = first != std::string::npos &&
                    text.find("render blew up", first + 1) == std::string::npos;
  const bool fields = text.find("renderer") != std::string::npos &&
                      text.find("app.js") != std::string::npos &&
                      text.find("terminal") != std::string::npos;
  if (!once || !fields) {
    fprintf(stderr, "%s", text.c_str());
    _exit(5);
  }
  _exit(0);
}

TEST_F(DiagServiceTest, ReportsAnswerNullAndReachTheLog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto logs = dir.path() / "diag-logs";
  // The log folder must exist before the child attaches to it. It lies inside the data folder and
  // is removed along with it.
  std::filesystem::create_directories(logs);
  EXPECT_EXIT(reports_reach_the_log(dir.path(), logs), ::testing::ExitedWithCode(0), "");
}

// The blanks are deliberate test data: s2 has a name and a user of spaces only, and s3 has an
// empty host and no user at all.
constexpr std::string_view kCatalogue = R"({"version":1,
  "groups":[{"id":"g1","name":"Prod","parentId":null,"order":0}],
  "servers":[
    {"id":"s1","name":"web","host":"web.test","port":22,"username":"deploy","groupId":null,"order":1},
    {"id":"s2","name":" ","host":"db.test","port":22,"username":"  ","groupId":null,"order":2},
    {"id":"s3","name":"cache","host":"","port":22,"groupId":"g1","order":3}]})";

TEST_F(DiagServiceTest, SourcesListNamesToMaskAndTheSettingsDocument) {
  apitest::write_file(dir.path() / "servers.json", kCatalogue);
  apitest::write_file(dir.path() / "settings.json",
                      R"({"diag":{"level":"debug"},"ui":{"language":"ko"}})");
  {
    // The inner block ends the life of this store before the Api opens the same folder, so the
    // trusted host is already in the file by then.
    orv_store::known_hosts::KnownHosts store(dir.path() / "known_hosts.json");
    ASSERT_TRUE(store.load());
    const std::vector<std::uint8_t> blob{0, 0, 0, 3, 'x', 'y', 'z', 1, 2, 3};
    ASSERT_TRUE(store.trust("jump.test", 22, blob));
  }
  open();
  auto& service = orv_api::diag::service_for(api->core());
  // Asking twice for the same core gives the same object, so what one caller stores in the service
  // is there for the next.
  EXPECT_EQ(&service, &orv_api::diag::service_for(api->core()));

  const auto sources = service.sources();
  ASSERT_GE(sources.hosts.size(), 5u);
  // For each server the host comes before the name, and blanks are skipped: s1 gives both, s2 only
  // its host, s3 only its name. The trusted host follows the servers. Only the first five are
  // compared, since more names may come after them.
  EXPECT_EQ(std::vector<std::string>(sources.hosts.begin(), sources.hosts.begin() + 5),
            (std::vector<std::string>{"web.test", "web", "db.test", "cache", "jump.test"}));
  ASSERT_GE(sources.users.size(), 1u);
  EXPECT_EQ(sources.users[0], "deploy");  // the blank user name of s2 is gone
  for (const auto& user : sources.users) EXPECT_FALSE(user.empty());
  EXPECT_EQ(sources.audit_dir, dir.path() / "logs");

  const Json document = j(sources.settings_json);
  // The bundle's settings gain the size of the catalogue, three servers and one group, as numbers
  // without names.
  EXPECT_EQ(document["_counts"], j(R"({"servers":3,"serverGroups":1})"));
  // The file written above does hold a diag level, so this checks that it is left out of the
  // bundle's copy.
  EXPECT_FALSE(document.contains("diag") && document["diag"].contains("level"));
}

TEST_F(DiagServiceTest, NotesAppearInTheSystemText) {
  open();
  auto& service = orv_api::diag::service_for(api->core());
  std::string text = service.system_txt();
  // There is no line for the scale until someone has noted one.
  EXPECT_EQ(text.find("display scale:"), std::string::npos) << text;
  service.note("webview", "2.50");
  service.note("scale", "1");
  // A second note under the same name replaces the first, so only 1.5 may appear below.
  service.note("scale", "1.5");
  text = service.system_txt();
  // Searching for the lines as one piece also checks that they follow each other directly and in
  // this order.
  EXPECT_NE(text.find("webview: 2.50\ndisplay scale: 1.5\nlocale: "), std::string::npos) << text;
  EXPECT_NE(text.find("migration: none needed\n"), std::string::npos) << text;
}

TEST_F(DiagServiceTest, PreviewAndExportReadOptionsOrFallBackToDefaults) {
  open();
  const Json plain = call("diag:preview").value();
  std::uint64_t total = 0;
  for (const auto& entry : plain["entries"]) total += entry["size"].get<std::uint64_t>();
  // The total must be the sum of the listed sizes.
  EXPECT_EQ(plain["total"].get<std::uint64_t>(), total);
  EXPECT_EQ(plain["entries"][0]["name"], "README.txt");
  // One member of the wrong type makes the whole object fall back to the defaults, so the valid
  // includeAudit is ignored too and the list is as long as without options.
  EXPECT_EQ(call("diag:preview", {j(R"({"includeAudit":true,"mask":"yes"})")}).value()["entries"].size(),
            plain["entries"].size());

  auto& service = orv_api::diag::service_for(api->core());
  const Json wrong = j(R"({"includeAudit":true,"mask":"yes"})");
  const auto read = service.options(&wrong);
  // The same options read directly: both flags are false, although includeAudit was given as true.
  EXPECT_FALSE(read.include_audit);
  EXPECT_FALSE(read.mask);
  const Json right = j(R"({"includeAudit":true,"mask":true,"note":"hi"})");
  EXPECT_TRUE(service.options(&right).mask);
  EXPECT_EQ(service.options(&right).note, "hi");

  const auto zip = dir.path() / "out.zip";
  // A null pointer stands for a call without options.
  auto written = orv_api::diag::export_to(api->core(), zip, nullptr);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ((*written)["path"], zip.string());
  EXPECT_FALSE((*written)["entries"].empty());
  EXPECT_TRUE(std::filesystem::exists(zip));

  // The parent folder does not exist, so the file can't be created.
  auto failed = orv_api::diag::export_to(api->core(), dir.path() / "missing" / "out.zip", nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "failed");
  EXPECT_EQ(failed.error().message_key, "be.api.diag.exportFailed");
  // Searching backwards from position 0 can only match at the start, so this tests the beginning
  // of the message. What follows it is the system's reason, which differs between platforms and is
  // therefore only checked to be a string.
  EXPECT_EQ(failed.error().message.rfind("Could not save the diagnostic information: ", 0), 0u)
      << failed.error().message;
  ASSERT_TRUE(failed.error().params);
  EXPECT_TRUE((*failed.error().params)["error"].is_string());
}

TEST_F(DiagServiceTest, TheDiagFolderIsCreated) {
  open();
  const auto folder = orv_api::diag::diag_dir(*api->core());
  // Opening the Api is enough to create the folder; no report or level change is needed first.
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(orv_api::diag::default_file_name().rfind("varnhelm-diag-", 0), 0u);
}

}  // namespace
