/*
 * Checks how the monitor's settings, a server's own override and the policy rules combine into
 * intervals and an optional message saying why monitoring is off. The first test runs a table of
 * inputs through effective() and compares the rendered English text. The second renders in Korean
 * and English and feeds the result to is_policy_reason(), which has to recognise a policy text by
 * its wording alone. No service or connection is needed, because effective() works on plain
 * values.
 */
#include "orv_api/monitor/effective.hpp"

#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"

namespace {

using orv_api::monitor::effective;
using orv_api::monitor::MonitorRules;
using orv_api::monitor::ServerFacts;
using orv_core::Json;
using orv_store::settings::MonitorSettings;

// The default arguments give the same 5 and 30 seconds that the first table row expects when there
// is no section at all.
MonitorSettings section(bool enabled, std::uint32_t interval = 5, std::uint32_t disk = 30) {
  MonitorSettings s;
  s.enabled = enabled;
  s.interval_sec = interval;
  s.disk_interval_sec = disk;
  return s;
}

// One row of the table. An empty off_key means monitoring stays on, and the intervals are checked
// even in rows where it is off.
struct Case {
  const char* name;
  std::optional<MonitorSettings> global;
  ServerFacts server;
  MonitorRules rules;
  std::optional<std::string> off_key;
  std::int64_t interval;
  std::int64_t disk;
};

TEST(MonitorEffective, EffectiveSettings) {
  using V = std::vector<std::string>;
  // The rows show the order of the limits. Zeros in the section rise to the floor of 2, and an
  // interval of 60 lifts a disk interval of 30 to 60. An override of 2^62 is cut to 4294967295,
  // the largest 32-bit value, and the disk interval follows it up.
  const std::vector<Case> cases = {
      {"defaults without a section", std::nullopt, {}, {}, std::nullopt, 5, 30},
      {"override below the floor", std::nullopt, {Json{{"intervalSec", 1}}, {}}, {}, std::nullopt, 2, 30},
      {"global below the floor", section(true, 0, 0), {}, {}, std::nullopt, 2, 2},
      {"policy minimum", section(true, 5), {}, {.min_interval_sec = 10}, std::nullopt, 10, 30},
      {"disk never below the interval", section(true, 60, 30), {}, {}, std::nullopt, 60, 60},
      {"negative override ignored", section(true, 7),
       {Json{{"intervalSec", -3}}, {}}, {}, std::nullopt, 7, 30},
      {"fractional override ignored", section(true, 7), {Json{{"intervalSec", 9.0}}, {}}, {}, std::nullopt, 7, 30},
      {"huge override kept in range", std::nullopt, {Json{{"intervalSec", 1ULL << 62}}, {}}, {},
       std::nullopt, 4294967295LL, 4294967295LL},
      {"server override off", section(true), {Json{{"enabled", false}}, {}}, {}, "be.api.monitor.offServer", 5, 30},
      {"global off", section(false), {}, {}, "be.api.monitor.offSetting", 5, 30},
      {"override key of another type still names the server", section(false), {Json{{"enabled", "yes"}}, {}}, {},
       "be.api.monitor.offServer", 5, 30},
      {"override on beats global off", section(false), {Json{{"enabled", true}}, {}}, {}, std::nullopt, 5, 30},
      {"policy forbids", section(true), {}, {.allowed = false}, "be.api.monitor.offPolicy", 5, 30},
      {"policy before the server's own switch", section(false), {Json{{"enabled", false}}, {}},
       {.allowed = false}, "be.api.monitor.offPolicy", 5, 30},
      {"environment case matters", section(true), {{}, "Prod"}, {.server_environments = V{"prod"}},
       "be.api.monitor.offPolicyEnv", 5, 30},
      {"no environment", section(true), {}, {.server_environments = V{"prod"}}, "be.api.monitor.offPolicyEnv", 5, 30},
      {"empty list blocks all", section(true), {{}, "prod"}, {.server_environments = V{}},
       "be.api.monitor.offPolicyEnv", 5, 30},
      {"listed environment", section(true), {{}, "prod"}, {.server_environments = V{"dev", "prod"}}, std::nullopt,
       5, 30},
  };
  for (const auto& c : cases) {
    const auto got = effective(c.global, c.server, c.rules, "en");
    EXPECT_EQ(got.interval.count(), c.interval) << c.name;
    EXPECT_EQ(got.disk_interval.count(), c.disk) << c.name;
    // An empty off_key becomes an empty optional, so the comparison below also fails when a
    // message appears in a row that should be on.
    const std::optional<std::string> want =
        c.off_key ? std::optional(orv_i18n::Msg(*c.off_key).render_in("en")) : std::nullopt;
    EXPECT_EQ(got.off_message, want) << c.name;
  }
}

TEST(MonitorEffective, OffReasonsAreRenderedAndRecognisedInEveryLanguage) {
  const auto ko = effective(section(true), {}, {.allowed = false}, "ko");
  ASSERT_TRUE(ko.off_message);
  EXPECT_EQ(*ko.off_message, orv_i18n::Msg("be.api.monitor.offPolicy").render_in("ko"));
  // A text that came out in English for both languages would pass the line above, so the two
  // renderings must differ.
  EXPECT_NE(*ko.off_message, orv_i18n::Msg("be.api.monitor.offPolicy").render_in("en"));
  EXPECT_TRUE(orv_api::monitor::is_policy_reason(*ko.off_message));
  const auto env = effective(section(true), {}, {.server_environments = std::vector<std::string>{}}, "en");
  EXPECT_TRUE(orv_api::monitor::is_policy_reason(env.off_message.value()));
  // The two passes cover both causes outside the policy: first the global section is off, then the
  // section is on and the server's override turns it off.
  for (bool server : {false, true}) {
    const ServerFacts facts{server ? std::optional(Json{{"enabled", false}}) : std::nullopt, {}};
    const auto off = effective(section(server), facts, {}, "ko");
    ASSERT_TRUE(off.off_message);
    EXPECT_FALSE(orv_api::monitor::is_policy_reason(*off.off_message));
  }
}

}  // namespace
