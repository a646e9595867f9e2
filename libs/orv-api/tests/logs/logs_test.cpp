// The audit log behind the API: events of every service reach the data
// folder's log, the "logs:" channels read it back, exports and the log key
// are audited, the syslog forwarder hears every event and reports delivery
// failures, and shutdown seals the day's chain.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "orv_api/api.hpp"
#include "orv_diag/log.hpp"
#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "support.hpp"
#include "test_support/ports.hpp"
#include "test_support/small_disk.hpp"

namespace {

using apitest::j;
using orv_api::Api;
using orv_core::Json;
using namespace std::chrono_literals;

// A UDP socket on loopback that collects what arrives.
class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    // The port stays 0, so the system picks a free one, and getsockname then reads back which.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // A receive gives up after 200 ms, which bounds the wait below: ten tries take about two
    // seconds.
    timeval tv{0, 200000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~UdpReceiver() { ::close(fd_); }
  std::uint16_t port() const { return port_; }
  // Waits up to about two seconds for a datagram holding `needle`.
  bool wait_for(std::string_view needle) {
    for (int i = 0; i < 10; ++i) {
      char buf[8192];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      // Datagrams with other text are passed over, but each uses up one of the ten tries.
      if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).find(needle) != std::string_view::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override {
    // Tests that shut the Api down themselves also reset the pointer, so it is not done twice.
    if (api) api->shutdown();
  }

  void open() {
    orv_api::ApiOptions options = apitest::no_policy_options();
    // Keeps the English set in SetUp, whatever language the settings name, since some messages are
    // compared as text.
    options.apply_language = false;
    // Keys go to a store in memory, so no test touches the key store of the system.
    options.os_store =
        orv_vault::fakes::memory_store();
    auto opened = Api::open_with(dir.path(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }

  Json call(std::string_view channel, std::vector<Json> args = {}) {
    auto r = api->call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << (r ? "" : r.error().message);
    // An error fails the test but does not stop it; the caller goes on with a null value.
    return r ? *r : Json();
  }

  std::vector<std::string> events_of(const Json& result) {
    std::vector<std::string> out;
    for (const auto& e : result.at("events")) out.push_back(e.at("event").get<std::string>());
    return out;
  }

  apitest::TempDir dir;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<Api> api;
};

TEST_F(LogsTest, EventsOfTheServicesAreWrittenAndReadBack) {
  open();
  // Written straight to the core's audit, as a service would do it, while the vault:lock call
  // makes its record on its own. Both must end up in the same log.
  api->core()->audit->info("test.one", {});
  // A channel's own record goes through the same sink.
  call("vault:lock");
  // An empty filter matches every event.
  const Json all = call("logs:query", {j("{}")});
  const auto names = events_of(all);
  EXPECT_NE(std::find(names.begin(), names.end(), "test.one"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "vault.lock"), names.end());
  const Json one = call("logs:query", {j(R"({"event":"test.one"})")});
  ASSERT_EQ(one.at("events").size(), 1u);

  const Json event_names = call("logs:eventNames", {});
  ASSERT_TRUE(event_names.is_array());
  EXPECT_NE(std::find(event_names.begin(), event_names.end(), Json("test.one")), event_names.end());
  EXPECT_TRUE(call("logs:facets", {j("{}")}).is_object());

  const Json verified = call("logs:verify", {});
  EXPECT_TRUE(verified.at("ok").get<bool>()) << verified.dump();
  // At least the two events above are in the chain, so a check that read nothing would not pass.
  EXPECT_GT(verified.at("lines").get<std::size_t>(), 1u);
  EXPECT_TRUE(call("logs:keyInfo").at("exists").get<bool>());
}

TEST_F(LogsTest, StartRecordsTheVaultMigrationAndTheStart) {
  // A vault of version 1 with one account, there before the Api opens, so the migration runs
  // during open and is already recorded when the first query is made.
  apitest::write_file(dir / "vault.json", R"({"version":1,"wrappedKey":"AAAA","osWrapped":false,"credentials":[
    {"id":"c1","username":"root","kind":"password","createdAt":1,"updatedAt":2}]})");
  open();
  const Json migrated = call("logs:query", {j(R"({"event":"vault.migrate"})")});
  ASSERT_EQ(migrated.at("events").size(), 1u);
  EXPECT_EQ(migrated.at("events")[0].at("level"), "info");
  // The record gives the number of accounts moved, here the single c1.
  EXPECT_EQ(migrated.at("events")[0].at("detail").at("accounts"), 1);
  const Json started = call("logs:query", {j(R"({"event":"app.start"})")});
  ASSERT_EQ(started.at("events").size(), 1u);
  EXPECT_EQ(started.at("events")[0].at("detail").at("platform"), "linux");
}

TEST_F(LogsTest, AFailedVaultMigrationIsAnErrorRecord) {
  // The id is a number where a text is expected, so the migration fails. Opening must succeed all
  // the same, with the reason in an error record.
  apitest::write_file(dir / "vault.json", R"({"version":1,"wrappedKey":"AAAA","osWrapped":false,"credentials":[{"id":5}]})");
  open();
  const Json migrated = call("logs:query", {j(R"({"event":"vault.migrate"})")});
  ASSERT_EQ(migrated.at("events").size(), 1u);
  EXPECT_EQ(migrated.at("events")[0].at("level"), "error");
  EXPECT_NE(migrated.at("events")[0].at("detail").at("reason").get<std::string>().find("expected a string"),
            std::string::npos);
}

TEST_F(LogsTest, SavedSettingsAuditOnlyTheSectionsThatChanged) {
  open();
  Json doc = call("settings:load");
  doc["logging"]["retentionDays"] = 7;
  call("settings:save", {doc});
  // Saving the same document again must add no record, which is why exactly one is expected below.
  call("settings:save", {doc});  // nothing changed the second time
  const auto changes = [&](std::string_view event) {
    return call("logs:query", {Json{{"event", event}}}).at("events");
  };
  const Json logging = changes("settings.logging");
  ASSERT_EQ(logging.size(), 1u);
  // The record holds the section before and after the change, so the old retention must differ
  // from the new 7.
  EXPECT_EQ(logging[0].at("detail").at("after").at("retentionDays"), 7);
  EXPECT_NE(logging[0].at("detail").at("before").at("retentionDays"), 7);
  EXPECT_TRUE(changes("settings.syslog").empty());
  EXPECT_TRUE(changes("settings.recording").empty());

  // The document still has the 7 days saved earlier, so compared with what is stored only the
  // syslog section is new.
  doc["syslog"]["host"] = "logs.example.test";
  call("settings:save", {doc});
  EXPECT_EQ(changes("settings.syslog").size(), 1u);
}

TEST_F(LogsTest, ExportsAndTheLogKeyAreWrittenAndAudited) {
  open();
  auto& logs = *api->logs();
  api->core()->audit->info("test.one", {});

  // An unknown format is refused, and the count at the end shows that the refusal leaves no export
  // record.
  auto bad = logs.export_to(j("{}"), "xml", dir / "out.xml");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "This export format is not supported.");
  // The file name carries both days of the filter and the format as its extension.
  EXPECT_EQ(logs.export_file_name(j(R"({"from":"2026-01-02","to":"2026-01-03"})"), "csv")
                .value_or(""),
            "varnhelm-audit-2026-01-02_2026-01-03.csv");
  EXPECT_EQ(logs.export_extension("jsonl").value_or(""), "jsonl");

  auto summary = logs.export_to(j("{}"), "jsonl", dir / "out.jsonl");
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_GE(summary->at("count").get<std::size_t>(), 1u);
  EXPECT_NE(apitest::read_file(dir / "out.jsonl").find("test.one"), std::string::npos);

  auto name = logs.key_export_file_name();
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_TRUE(name->starts_with("varnhelm-log-key-"));
  auto key = logs.key_export_to(dir / *name);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ(key->at("path"), (dir / *name).string());

  const auto audited = events_of(call("logs:query", {j(R"({"events":["log.export","log.key.export"]})")}));
  // One record for the jsonl export and one for the key.
  EXPECT_EQ(audited.size(), 2u);
}

TEST_F(LogsTest, AnchorChecksNameTheFilesAndAMissingAnchorFails) {
  open();
  // Without arguments the check looks for an anchor file by itself, and the error has to name the
  // file it did not find.
  auto missing = api->call("logs:checkAnchors", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("anchors-"), std::string::npos) << missing.error().message;

  apitest::write_file(dir / "copy.jsonl", "");
  const Json report = call("logs:checkAnchors", {Json::array({(dir / "copy.jsonl").string()})});
  EXPECT_TRUE(report.is_object());
  const Json checks = call("logs:query", {j(R"({"event":"log.anchor.check"})")});
  // Only the check that was given a file is recorded; the failed one before it is not.
  ASSERT_EQ(checks.at("events").size(), 1u);
  const Json& detail = checks.at("events")[0].at("detail");
  // The record names the file without its folder.
  EXPECT_EQ(detail.at("files"), j(R"(["copy.jsonl"])"));
  EXPECT_EQ(detail.at("auto"), false);
}

TEST_F(LogsTest, TheForwarderHearsEveryEventAndReportsFailures) {
  UdpReceiver receiver;
  Json settings = Json::object();
  settings["syslog"] = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", receiver.port()},
                        {"protocol", "udp"}};
  // The settings are written before the Api opens, so the forwarder is already running when the
  // event is made.
  apitest::write_file(dir / "settings.json", settings.dump());
  open();
  api->core()->audit->info("test.forwarded", {});
  EXPECT_TRUE(receiver.wait_for("test.forwarded"));

  Json section = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", receiver.port()},
                  {"protocol", "udp"}};
  // The test message goes to the section passed in the call, which need not be the one that is
  // saved.
  const Json tested = call("logs:testSyslog", {section});
  EXPECT_TRUE(tested.at("ok").get<bool>()) << tested.dump();

  EXPECT_TRUE(call("logs:setSyslogPassphrase", {Json("")}).is_null());
  EXPECT_FALSE(api->call("logs:setSyslogPassphrase", {Json(1)}));
}

TEST_F(LogsTest, ADeliveryFailureIsShownAndAudited) {
  // A TCP port nobody listens on.
  const std::uint16_t port = test_support::free_port();

  Json settings = Json::object();
  settings["syslog"] = {{"enabled", true}, {"host", "127.0.0.1"}, {"port", port},
                        {"protocol", "tcp"}};
  apitest::write_file(dir / "settings.json", settings.dump());
  open();
  api->core()->audit->info("test.lost", {});
  // Delivery runs apart from the call that made the event, so the notice is polled for, up to 1000
  // times 20 ms or 20 seconds.
  for (int i = 0; i < 1000 && sink->named("logs:writeError").empty(); ++i) std::this_thread::sleep_for(20ms);
  const auto notices = sink->named("logs:writeError");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices[0].args.at(0).at("source"), "syslog");
  // The failed delivery is itself an audit event. It is read from the local log, which does not
  // depend on the receiver.
  EXPECT_EQ(call("logs:query", {j(R"({"event":"syslog.error"})")}).at("events").size(), 1u);

  // Shutdown must not wait long for a receiver that never answers.
  const auto start = std::chrono::steady_clock::now();
  api->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // Leaves TearDown nothing to shut down.
  api.reset();
}

// The same fixture under a suite name of its own, so that a test filter can pick this test or
// leave it out.
class LogsFault : public LogsTest {};

TEST_F(LogsFault, WindowsAreToldWhileAuditEventsAreLostAndWhenWritingWorksAgain) {
  // A file system of only 256 KiB, which can be filled on purpose without touching the real disk.
  auto made = test_support::SmallDisk::make(256 * 1024);
  ASSERT_TRUE(made.has_value()) << made.error();
  auto disk = std::move(*made);
  Json settings = Json::object();
  // Only the log folder lies on the small disk. The data folder stays outside it, so nothing but
  // the log runs out of space.
  settings["logging"] = {{"dir", (disk->path() / "logs").string()}};
  apitest::write_file(dir / "settings.json", settings.dump());
  open();
  auto& logger = api->logs()->logger();
  logger.flush();
  ASSERT_EQ(logger.dir(), disk->path() / "logs");
  EXPECT_EQ(call("logs:writeState").at("failing"), false);

  disk->fill();
  for (int i = 0; i < 20; ++i) {
    api->core()->audit->info("test.action", orv_core::audit::detail(Json{{"i", i}}));
    // Each event is flushed by itself, so the twenty are separate attempts to write and not one
    // batch that fails once.
    logger.flush();
  }
  const Json failing = call("logs:writeState");
  EXPECT_EQ(failing.at("failing"), true) << failing.dump();
  EXPECT_GT(failing.at("lost").get<std::size_t>(), 0u);
  EXPECT_TRUE(failing.at("since").is_number());
  EXPECT_NE(failing.at("message").get<std::string>().find("ENOSPC"), std::string::npos) << failing.dump();
  auto changes = sink->named("logs:writeStateChanged");
  // However many writes fail, the windows are told once, when the state changes.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].args.at(0).at("failing"), true);

  disk->free_space();
  // The notice that writing works again comes with the next event that can be written, not with
  // the space being freed.
  api->core()->audit->info("test.after", {});
  logger.flush();
  changes = sink->named("logs:writeStateChanged");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].args.at(0).at("failing"), false);
  EXPECT_EQ(call("logs:writeState").at("failing"), false);

  // The lost events must not break the chain: it still verifies and reports how many are gone.
  const Json verified = call("logs:verify", {});
  EXPECT_TRUE(verified.at("ok").get<bool>()) << verified.dump();
  const Json told = call("logs:query", {j(R"({"event":"log.dropped"})")});
  ASSERT_EQ(told.at("events").size(), 1u);
  const auto lost = told.at("events")[0].at("detail").at("count").get<std::size_t>();
  EXPECT_EQ(verified.at("lost"), lost);
  // Each of the twenty events is either in the log or counted as lost. If 3 still fitted on the
  // disk, the log.dropped record has to say 17.
  EXPECT_EQ(call("logs:query", {j(R"({"event":"test.action"})")}).at("events").size() + lost, 20u);
  // The disk belongs to this test body and goes away before TearDown runs, so the Api has to let
  // go of its log files here.
  api->shutdown();
  api.reset();
}

// The diagnostic log is process-wide, so this runs in a child process with a
// log of its own; a file stands where the audit log's folder should be.
void write_errors_reach_the_diagnostic_log(const std::filesystem::path& data,
                                           const std::filesystem::path& diag) {
  orv_diag::init_early();
  // Each step that can fail has an exit code of its own, 2 to 4, so the parent's report tells
  // which one it was.
  if (!orv_diag::attach_dir(diag)) _exit(2);
  // A file of this name keeps the folder from being created, so no audit record can be written.
  apitest::write_file(data / "logs", "not a folder");
  orv_api::ApiOptions options = apitest::no_policy_options();
  options.apply_language = false;
  options.os_store = orv_vault::fakes::memory_store();
  auto opened = Api::open_with(data, std::make_shared<apitest::MemorySink>(), std::move(options));
  if (!opened) _exit(3);
  // Three events are lost within moments, and yet only one line may reach the diagnostic log.
  for (int i = 0; i < 3; ++i) (*opened)->core()->audit->info("test.lost", {});
  (*opened)->shutdown();
  // The diagnostic log is written in the background, so it gets up to three seconds to reach the
  // files before they are read.
  orv_diag::instance()->flush(3s);
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(diag)) {
    if (entry.path().extension() == ".log") text += apitest::read_file(entry.path());
  }
  const auto first = text.find("the audit log could not be written");
  // The second search starts one character past the first hit, so the text must be there exactly
  // once: none and two both fail.
  if (first == std::string::npos || text.find("the audit log could not be written", first + 1) != std::string::npos) {
    fprintf(stderr, "%s", text.c_str());
    _exit(4);
  }
  // Ends the child at once, without destructors or exit handlers, and with the code the parent
  // expects.
  _exit(0);
}

TEST_F(LogsTest, AuditWriteErrorsReachTheDiagnosticLogOnceAMinute) {
  // In this style the child starts the test program anew and runs this test up to the EXPECT_EXIT
  // line, instead of forking a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto diag = dir / "diag-logs";
  // Stands before EXPECT_EXIT, so the child, which repeats these lines, has the folder too.
  std::filesystem::create_directories(diag);
  EXPECT_EXIT(write_errors_reach_the_diagnostic_log(dir.path(), diag), ::testing::ExitedWithCode(0), "");
}

TEST_F(LogsTest, ShutdownSealsTheDayAfterTheLastRecord) {
  open();
  // Asked for while the Api still exists, because the files are read after it is gone.
  const auto log_dir = api->logs()->logger().dir();
  api->shutdown();
  api.reset();
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir)) {
    if (entry.path().extension() == ".jsonl") text += apitest::read_file(entry.path());
  }
  const auto stop = text.find("\"app.stop\"");
  ASSERT_NE(stop, std::string::npos);
  // The search starts at the app.stop record, so only a checkpoint after it counts. One written
  // earlier would leave the last record outside the seal.
  EXPECT_NE(text.find("\"log.checkpoint\"", stop), std::string::npos);
}

}  // namespace
