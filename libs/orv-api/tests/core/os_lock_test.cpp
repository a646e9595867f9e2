// The automatic lock on the session lock and on minimising, with a real vault
// in a scratch folder and the session lock coming from a logind mock.
#include <gtest/gtest.h>

#include <thread>

#include "logind_mock.hpp"
#include "orv_api/api.hpp"
#include "orv_vault/os.hpp"
#include "orv_vault_testing/memory_backend.hpp"
#include "support.hpp"

namespace {

using apitest::j;
using orv_api::Api;
using orv_core::Json;
using orv_power::testing::eventually;
using orv_power::testing::logind_mock;
using orv_power::testing::threads_named;
using namespace std::chrono_literals;

// Runs a real vault in a scratch folder and checks when it locks by itself. A watch thread polls
// the session state from the logind mock, and a lock seen there reaches the vault, the audit log
// and the event sink. Minimising is tested by calling auto_lock_on directly. The mock is shared by
// the whole process, so open() resets it, and a session must be added before the watch starts.
// Since the watch works on its own thread, the tests wait for its effects instead of checking at
// once.
constexpr auto kPoll = 20ms;
constexpr std::string_view kWatchThread = "orv-session-loc";  // the kernel keeps 15 characters

class AutoLock : public ::testing::Test {
 protected:
  void SetUp() override { open(); }
  // open() calls this too, and some tests drop the api themselves, so there may be nothing to shut
  // down.
  void TearDown() override {
    if (api) api->shutdown();
  }

  // A fresh data folder, back end and mock; the earlier back end is shut down.
  void open() {
    TearDown();
    api.reset();
    logind_mock().reset();
    // The tests count threads by name, so a watch left from an earlier back end must be gone
    // before a new one starts.
    ASSERT_TRUE(eventually([] { return threads_named(std::string(kWatchThread)) == 0; }));
    dir_ = std::make_unique<apitest::TempDir>();
    sink = std::make_shared<apitest::MemorySink>();
    audit = std::make_shared<apitest::MemoryAudit>();
    // Written before the back end opens; save_account refers to this server by its id.
    apitest::write_file(dir() / "servers.json",
                        R"({"groups":[],"servers":[{"id":"ssh1","name":"web","host":"web.test","port":22}]})");
    orv_api::ApiOptions options = apitest::test_options(audit);
    auto opened = Api::open_with(dir(), sink, std::move(options));
    ASSERT_TRUE(opened) << opened.error().message;
    api = std::move(*opened);
  }
  const std::filesystem::path& dir() const { return dir_->path(); }

  void call(std::string_view channel, std::vector<Json> args) {
    auto r = api->call_from("main", channel, std::move(args));
    ASSERT_TRUE(r) << r.error().message;
  }
  void set_master() { call("vault:setMaster", {nullptr, "correct horse battery"}); }
  void save_account() {
    call("vault:save", {j(R"({"serverId":"ssh1","username":"root","kind":"password"})")});
  }
  // The argument is pasted in as raw JSON, so it must be a valid value. The whole settings file is
  // replaced.
  void auto_lock_settings(std::string_view auto_lock) {
    apitest::write_file(dir() / "settings.json", R"({"vault":{"autoLock":)" + std::string(auto_lock) + "}}");
  }
  // A session of ours in the mock, unlocked.
  std::string session() {
    const auto path = logind_mock().add_session("mine", false);
    logind_mock().answer_session_by_pid(path);
    return path;
  }
  std::expected<void, std::string> start_watch() {
    return api->core()->start_os_lock_watch({.endpoint = logind_mock().endpoint(), .poll_interval = kPoll});
  }
  // Waits until the watch has read the session's state twice more: every
  // read after a change sees it.
  void polled(const std::string& session) {
    // One more read is not enough: it may have been under way when the change was made. The second
    // one must have started after it.
    const int start = logind_mock().lock_reads(session);
    ASSERT_TRUE(eventually([&] { return logind_mock().lock_reads(session) >= start + 2; }));
  }
  std::vector<Json> lock_records() const {
    std::vector<Json> out;
    // A record without detail is kept as null, so the number of records stays right.
    for (const auto& r : audit->named("vault.lock")) out.push_back(r.fields.detail.value_or(Json()));
    return out;
  }
  bool unlocked() const { return api->core()->vault->status().unlocked; }

  std::unique_ptr<apitest::TempDir> dir_;
  std::shared_ptr<apitest::MemorySink> sink;
  std::shared_ptr<apitest::MemoryAudit> audit;
  std::shared_ptr<Api> api;
};

TEST_F(AutoLock, SessionLockLocksAnOpenVaultWithAMasterPassword) {
  set_master();
  ASSERT_TRUE(unlocked());
  const auto mine = session();
  auto started = start_watch();
  ASSERT_TRUE(started) << started.error();
  logind_mock().set_locked(mine, true);
  ASSERT_TRUE(eventually([&] { return !unlocked(); }));
  // The record is written on the watch thread and may appear slightly after the vault shows as
  // locked, so it gets a wait of its own.
  ASSERT_TRUE(eventually([&] { return lock_records().size() == 1; }));
  EXPECT_EQ(lock_records()[0], j(R"({"locked":true,"reason":"os-lock"})"));
  EXPECT_FALSE(sink->named("vault:statusChanged").empty());

  // Unlocking the session leaves the vault locked.
  logind_mock().set_locked(mine, false);
  // Without this wait the check below could pass before the watch had even noticed the change.
  polled(mine);
  EXPECT_FALSE(unlocked());
}

TEST_F(AutoLock, SessionLockLeavesTheVaultOpenWhenNotAsked) {
  struct Case {
    const char* name;
    bool master;
    std::optional<std::string_view> auto_lock;
  };
  // The first case has a master password but the setting off. The second has default settings,
  // which would lock, but no master password to unlock with again.
  for (const Case& c : {Case{"setting off", true, R"({"onOsLock":false,"onMinimize":true})"},
                        Case{"no master password", false, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    open();
    if (c.auto_lock) auto_lock_settings(*c.auto_lock);
    if (c.master) {
      set_master();
    } else {
      // Saving an account opens the vault without a master password, which the check below
      // confirms.
      save_account();
    }
    ASSERT_TRUE(unlocked());
    const auto mine = session();
    ASSERT_TRUE(start_watch());
    logind_mock().set_locked(mine, true);
    // Nothing is expected to happen, so there is no effect to wait for. The reads prove that the
    // watch saw the lock and left the vault alone.
    polled(mine);
    EXPECT_TRUE(unlocked());
    EXPECT_TRUE(lock_records().empty());
  }
}

TEST_F(AutoLock, MinimiseLocksOnlyWhenTheSettingIsOn) {
  struct Case {
    const char* name;
    std::optional<std::string_view> auto_lock;
    bool locks;
  };
  // Minimising locks only when asked, while the session lock does so by default. The last row
  // turns the session lock off to show that the two switches are independent.
  for (const Case& c : {Case{"no autoLock", std::nullopt, false}, Case{"off", R"({"onMinimize":false})", false},
                        Case{"on", R"({"onMinimize":true,"onOsLock":false})", true}}) {
    SCOPED_TRACE(c.name);
    open();
    if (c.auto_lock) auto_lock_settings(*c.auto_lock);
    set_master();
    // True stands for minimising and false for the session lock; the result tells whether this
    // call locked the vault.
    EXPECT_EQ(api->core()->auto_lock_on(true), c.locks);
    EXPECT_EQ(unlocked(), !c.locks);
    EXPECT_EQ(lock_records().size(), c.locks ? 1u : 0u);
    if (c.locks) {
      EXPECT_EQ(lock_records()[0]["reason"], "minimize");
      EXPECT_FALSE(api->core()->auto_lock_on(true)) << "an already locked vault is left alone";
    }
  }
}

TEST_F(AutoLock, UnreadableSettingsStillLockOnTheSessionLock) {
  set_master();
  // Settings that cannot be parsed act like missing ones: minimising does not lock, the session
  // lock does. Minimising is tried first because it must leave the vault open for the second call.
  apitest::write_file(dir() / "settings.json", "{not json");
  EXPECT_FALSE(api->core()->auto_lock_on(true));
  EXPECT_TRUE(api->core()->auto_lock_on(false));
  EXPECT_EQ(lock_records(), std::vector<Json>{j(R"({"locked":true,"reason":"os-lock"})")});
}

TEST_F(AutoLock, StartingAgainLeavesOneWatch) {
  set_master();
  const auto mine = session();
  ASSERT_TRUE(start_watch());
  ASSERT_TRUE(start_watch());
  polled(mine);
  // The second start replaces the first watch, whose thread may need a moment to end.
  EXPECT_TRUE(eventually([] { return threads_named(std::string(kWatchThread)) == 1; }));
  logind_mock().set_locked(mine, true);
  ASSERT_TRUE(eventually([&] { return !unlocked(); }));
  // Leaves time for a second record to show up before they are counted.
  polled(mine);
  EXPECT_EQ(lock_records().size(), 1u);
}

TEST_F(AutoLock, ShutdownStopsTheWatch) {
  set_master();
  const auto mine = session();
  ASSERT_TRUE(start_watch());
  EXPECT_TRUE(eventually([] { return threads_named(std::string(kWatchThread)) == 1; }));
  api->shutdown();
  EXPECT_TRUE(eventually([] { return threads_named(std::string(kWatchThread)) == 0; }));
  // Taken once the thread is gone, so the count must stay the same over the next five poll
  // intervals, 100 ms.
  const int reads = logind_mock().lock_reads(mine);
  std::this_thread::sleep_for(kPoll * 5);
  EXPECT_EQ(logind_mock().lock_reads(mine), reads);
  api.reset();
}

TEST_F(AutoLock, DroppingTheFacadeWithoutShutdownStopsTheWatch) {
  session();
  ASSERT_TRUE(start_watch());
  EXPECT_TRUE(eventually([] { return threads_named(std::string(kWatchThread)) == 1; }));
  // A weak pointer watches the core without keeping it alive. If the watch thread owned the core,
  // it would outlive the reset below.
  std::weak_ptr<orv_api::Core> core = api->core();
  api.reset();
  EXPECT_TRUE(core.expired()) << "the watch does not keep the core alive";
  EXPECT_TRUE(eventually([] { return threads_named(std::string(kWatchThread)) == 0; }));
}

TEST_F(AutoLock, AWatchThatCannotStartIsReportedAndChangesNothing) {
  // The mock has no session at all.
  auto started = start_watch();
  ASSERT_FALSE(started);
  // Only the fixed start of the message is checked; the rest gives the cause.
  EXPECT_TRUE(started.error().starts_with("Session lock watch is unavailable: ")) << started.error();
  // Checked without waiting: a failed start must not leave a thread behind even for a moment.
  EXPECT_EQ(threads_named(std::string(kWatchThread)), 0);
}

}  // namespace
