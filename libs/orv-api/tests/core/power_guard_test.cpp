// The power guard with a scripted acquire, and its system acquire against
// the logind mock.
#include "orv_api/power.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "logind_mock.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using orv_api::power::Mode;
using Guard = orv_api::power::PowerGuard;
using orv_core::Json;
using orv_power::testing::eventually;
using orv_power::testing::Inhibitor;
using orv_power::testing::logind_mock;

// Builds the value expected both from guard.status() and in a "power:state" payload. The mode
// defaults to the one a new guard reports, so only tests that change it pass one.
Json status(bool on, std::uint64_t sessions, std::uint64_t transfers, const char* mode = "whileConnected") {
  return Json{{"on", on}, {"sessions", sessions}, {"transfers", transfers}, {"mode", mode}};
}

class PowerGuard : public ::testing::Test {
 protected:
  // Stands in for a real inhibition. It counts itself up when built and down when destroyed, so
  // *held tells how many inhibitions exist right now: 0 once the guard has let go, 2 if a second
  // were taken beside the first.
  class Fake final : public orv_api::power::Inhibition {
   public:
    explicit Fake(std::shared_ptr<std::atomic<int>> held) : held_(std::move(held)) { ++*held_; }
    ~Fake() override { --*held_; }

   private:
    std::shared_ptr<std::atomic<int>> held_;
  };

  // "power:state" payloads so far.
  std::vector<Json> states() const {
    std::vector<Json> out;
    for (auto& e : sink->named("power:state")) out.push_back(e.args.at(0));
    return out;
  }
  // Returns the details of the "power.inhibit" records and checks along the way that they are Info
  // and name no server, user or connection. A record without a detail comes back as null, so that
  // the comparison in the test fails instead of the access here.
  std::vector<Json> inhibits() const {
    std::vector<Json> out;
    for (auto& r : audit->named("power.inhibit")) {
      EXPECT_EQ(r.level, orv_core::audit::Level::Info);
      EXPECT_FALSE(r.fields.server || r.fields.user || r.fields.conn_id);
      out.push_back(r.fields.detail.value_or(Json(nullptr)));
    }
    return out;
  }

  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
  std::shared_ptr<std::atomic<int>> held = std::make_shared<std::atomic<int>>(0);
  int acquires = 0;
  // Read at the time of each acquire, so a test can switch it between two updates of the same
  // guard.
  bool fail = false;
  // After the sinks it is built from.
  Guard guard{sink, audit, [this]() -> std::expected<std::unique_ptr<orv_api::power::Inhibition>, std::string> {
    // Counted ahead of the failure check, so that a failed attempt shows up as well; the test of
    // failed acquires relies on this.
    ++acquires;
    if (fail) return std::unexpected(std::string("no logind"));
    return std::make_unique<Fake>(held);
  }};
};

TEST_F(PowerGuard, SessionsTakeAndGiveBackTheInhibition) {
  EXPECT_EQ(guard.status(), status(false, 0, 0));
  guard.set_mode(Mode::WhileConnected);  // equal to the initial status: silent
  EXPECT_TRUE(states().empty());

  guard.set_sessions(1);
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(inhibits(), (std::vector<Json>{{{"on", true}, {"sessions", 1}, {"transfers", 0}}}));
  EXPECT_EQ(states(), (std::vector<Json>{status(true, 1, 0)}));
  // Repeating the count changes nothing, so no second state event may follow.
  guard.set_sessions(1);
  EXPECT_EQ(states().size(), 1u);

  // A new count with the inhibition held: shown, not audited.
  guard.set_sessions(2);
  EXPECT_EQ(inhibits().size(), 1u);
  EXPECT_EQ(states().back(), status(true, 2, 0));

  guard.set_sessions(0);
  EXPECT_EQ(*held, 0);
  EXPECT_EQ(inhibits().back(), (Json{{"on", false}, {"sessions", 0}, {"transfers", 0}}));
  EXPECT_EQ(states().back(), status(false, 0, 0));
  // One acquire served the whole stretch from the first session to the last: going from 1 to 2
  // sessions took no second one.
  EXPECT_EQ(acquires, 1);
  EXPECT_EQ(guard.status(), status(false, 0, 0));
}

TEST_F(PowerGuard, ModesDecideWhatCounts) {
  guard.set_mode(Mode::WhileTransferring);
  // Three sessions alone are no reason to hold in this mode, yet the changed count is still sent
  // to the window. The inhibition comes with the transfers below.
  guard.set_sessions(3);
  EXPECT_EQ(*held, 0);
  EXPECT_EQ(states().back(), status(false, 3, 0, "whileTransferring"));
  guard.set_transfers(2);
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(inhibits().back(), (Json{{"on", true}, {"sessions", 3}, {"transfers", 2}}));
  guard.set_mode(Mode::Off);
  EXPECT_EQ(*held, 0);
  EXPECT_EQ(states().back(), status(false, 3, 2, "off"));
  EXPECT_EQ(inhibits().back()["on"], false);
  // Off dropped the inhibition but kept the counts of 3 and 2, so changing the mode is enough to
  // take it again, without new counts.
  guard.set_mode(Mode::WhileConnected);
  EXPECT_EQ(*held, 1);

  // Counts whose sum wraps to 0 are still work.
  guard.set_mode(Mode::Off);
  // 2^63 + 2^63 is 2^64, which is 0 in 64 bits. A guard that tested the sum would see no work
  // here, so the counts have to be looked at one by one. The mode is Off while they are set, which
  // leaves the decision to the last set_mode.
  const std::uint64_t half = std::uint64_t{1} << 63;
  guard.set_sessions(half);
  guard.set_transfers(half);
  guard.set_mode(Mode::WhileConnected);
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(guard.status()["sessions"], half);
}

// An attempt is made when the inhibition becomes wanted, not on each update. Three updates that
// all want it make one failed attempt; the status stays off but still shows the current counts.
TEST_F(PowerGuard, AFailedAcquireIsNotRetriedWhileStillWanted) {
  fail = true;
  guard.set_sessions(1);
  guard.set_transfers(1);
  guard.set_sessions(2);
  EXPECT_EQ(acquires, 1);
  EXPECT_TRUE(inhibits().empty());
  EXPECT_EQ(states().back(), status(false, 2, 1));

  // Both counts must reach 0 before the want ends. Only then does the next session count as a new
  // want and lead to the second acquire.
  guard.set_sessions(0);
  guard.set_transfers(0);
  fail = false;
  guard.set_sessions(1);
  EXPECT_EQ(acquires, 2);
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(inhibits().size(), 1u);
}

TEST_F(PowerGuard, ShutdownReleasesQuietly) {
  guard.set_sessions(1);
  // Totals of the events and records of any name, taken before the shutdown, so that whatever it
  // sent or audited would show as a difference.
  const auto events = sink->events().size();
  const auto records = audit->records().size();
  guard.shutdown();
  EXPECT_EQ(*held, 0);
  EXPECT_EQ(sink->events().size(), events);
  EXPECT_EQ(audit->records().size(), records);
  // The counts stay; the next wanted update takes it again.
  guard.set_transfers(1);
  EXPECT_EQ(*held, 1);
  EXPECT_EQ(acquires, 2);
}

TEST_F(PowerGuard, ChannelAndModeNames) {
  guard.set_transfers(4);
  std::vector<Json> none;
  auto answer = orv_api::power::call(guard, "power:get", orv_api::Args("power:get", none));
  // The outer layer is empty for a channel that is not the guard's, as the loop below shows. The
  // inner one must hold a value too before it is dereferenced twice.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, status(true, 0, 4));
  EXPECT_EQ((**answer).begin().key(), "on");
  // An event name, a known name with a space after it and a channel of another area: the name has
  // to match exactly.
  for (const char* other : {"power:state", "power:get ", "monitor:subscribe"}) {
    EXPECT_FALSE(orv_api::power::call(guard, other, orv_api::Args(other, none))) << other;
  }
  using orv_api::power::mode_of_setting;
  EXPECT_EQ(mode_of_setting("off"), Mode::Off);
  EXPECT_EQ(mode_of_setting("whileTransferring"), Mode::WhileTransferring);
  // Whatever is not exactly one of the two names above falls back to WhileConnected, including
  // "Off" with its capital letter.
  for (const char* other : {"whileConnected", "", "Off", "always"}) {
    EXPECT_EQ(mode_of_setting(other), Mode::WhileConnected) << other;
  }
}

class PowerGuardSystem : public ::testing::Test {
 protected:
  // Inhibitors left by an earlier test would spoil the counts, and the language set by a test
  // outlasts its fixture, so one is cleared before and the other put back after.
  void SetUp() override { logind_mock().reset(); }
  void TearDown() override { orv_i18n::set_language("en"); }
  std::vector<Inhibitor> inhibitors() { return logind_mock().inhibitors(); }

  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
  std::shared_ptr<apitest::MemoryAudit> audit = std::make_shared<apitest::MemoryAudit>();
};

TEST_F(PowerGuardSystem, TakesTheLogindInhibitorWithTheRenderedReason) {
  for (const char* language : {"en", "ko"}) {
    orv_i18n::set_language(language);
    // Rendered here in the language just set and compared with what the mock received, which shows
    // that the guard renders its reason in the current language.
    const std::string reason = orv_i18n::Msg("be.api.power.reason").render_in(language);
    Guard guard(sink, audit, orv_api::power::system_acquire(logind_mock().endpoint()));
    guard.set_sessions(1);
    ASSERT_EQ(guard.status()["on"], true) << language;
    EXPECT_EQ(inhibitors(), (std::vector<Inhibitor>{{"sleep:idle", "Varnhelm", reason, "block"}})) << language;
    guard.set_transfers(3);
    EXPECT_EQ(inhibitors().size(), 1u);
    guard.set_sessions(0);
    guard.set_transfers(0);
    // The mock may notice the release a little later than the guard makes it, so this is polled. A
    // taken inhibitor is expected at once.
    EXPECT_TRUE(eventually([&] { return inhibitors().empty(); })) << language;

    guard.set_transfers(1);
    EXPECT_EQ(inhibitors().size(), 1u);
    guard.shutdown();
    EXPECT_TRUE(eventually([&] { return inhibitors().empty(); })) << language;
  }
  // Pins the English text itself. The comparisons in the loop render the same key on both sides
  // and would also pass if the key had no text.
  EXPECT_EQ(orv_i18n::Msg("be.api.power.reason").render_in("en"), "An SSH session or transfer is in progress");
}

TEST_F(PowerGuardSystem, WithoutLogindTheStatusStaysOff) {
  // No bus can be reached at this path, so the acquire fails. The session is still counted, but
  // nothing is audited because nothing was taken.
  Guard guard(sink, audit,
                   orv_api::power::system_acquire({.bus_address = "unix:path=/nonexistent/bus"}));
  guard.set_sessions(1);
  EXPECT_EQ(guard.status(), status(false, 1, 0));
  EXPECT_TRUE(audit->named("power.inhibit").empty());
}

TEST(PowerGuardMode, FollowsTheSettingsAtStartAndOnSave) {
  apitest::TempDir data{"power-api"};
  auto sink = std::make_shared<apitest::MemorySink>();
  // Both files must exist before open_with, since the first power:get already expects the mode
  // from the settings.
  apitest::write_file(data.path() / "servers.json", R"({"groups":[],"servers":[]})");
  apitest::write_file(data.path() / "settings.json", R"({"session":{"preventSleep":"whileTransferring"}})");
  auto api = orv_api::Api::open_with(data.path(), sink,
                                     apitest::test_options(std::make_shared<apitest::MemoryAudit>()));
  ASSERT_TRUE(api) << api.error().message;
  EXPECT_EQ((*api)->call("power:get", {}).value(), status(false, 0, 0, "whileTransferring"));

  // The loaded page is changed in one field and saved whole, so the other settings go back as they
  // came.
  auto page = (*api)->call("settings:load", {});
  ASSERT_TRUE(page);
  (*page)["session"]["preventSleep"] = "off";
  ASSERT_TRUE((*api)->call("settings:save", {*page}));
  EXPECT_EQ((*api)->call("power:get", {}).value(), status(false, 0, 0, "off"));
  // The mode change is announced although no inhibition was ever held and both counts are 0.
  const auto states = sink->named("power:state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().args.at(0), status(false, 0, 0, "off"));
  (*api)->shutdown();
}

}  // namespace
