/*
 * Checks how a policy overlay is laid over sanitised settings. The tests start from one base
 * document, fill an overlay with JSON for some sections and look at what apply_overlay returns.
 * Members named by the overlay replace the stored ones, a section holding a malformed member is
 * ignored as a whole, and the minimum retention acts as a floor.
 */
#include "orv_store/settings_policy.hpp"

#include <gtest/gtest.h>

#include "orv_store/settings_sanitize.hpp"
#include "settings_testing.hpp"

namespace orv_store::settings {
namespace {

using settings_testing::js;

// The values are picked for the tests below: 10 days lies under the later minimum of 30, 0 days
// must survive it, and note is an unknown key that has to be carried along.
AppSettings base() {
  return sanitize_settings(js(R"({"logging": {"retentionDays": 10, "note": 1},
                                  "recording": {"retentionDays": 0},
                                  "terminal": {"scrollback": 5000, "copyKeys": "smart"}})"),
                           orv_core::Platform::Linux);
}

TEST(SettingsPolicyOverlay, LocksReplaceMembersAndKeepTheRest) {
  PolicyOverlay p;
  p.logging = js(R"({"enabled": false, "dir": "/var/log/orv"})");
  p.syslog = js(R"({"host": "siem.corp", "port": 6514, "protocol": "tls"})");
  p.updates = js(R"({"channel": "stable", "feedUrl": "https://upd.corp/feed"})");
  p.ui = js(R"({"language": "en", "zoom": 110})");
  p.terminal = js(R"({"copyKeys": "shift"})");
  const AppSettings s = apply_overlay(base(), p);
  EXPECT_FALSE(s.logging.enabled);
  EXPECT_EQ(s.logging.dir, "/var/log/orv");
  EXPECT_EQ(s.logging.retention_days, 10u);
  EXPECT_EQ(s.logging.extras, js(R"({"note": 1})"));
  EXPECT_EQ(s.syslog.host, "siem.corp");
  EXPECT_EQ(s.syslog.port, 6514);
  EXPECT_EQ(s.updates.feed_url, "https://upd.corp/feed");
  EXPECT_EQ(s.ui.language, "en");
  EXPECT_EQ(s.ui.zoom, 110u);
  EXPECT_EQ(s.terminal.copy_keys, "shift");
  EXPECT_EQ(s.terminal.scrollback, 5000u);
  EXPECT_TRUE(s.terminal.unknown.empty());
  EXPECT_EQ(s.recording, base().recording);
}

TEST(SettingsPolicyOverlay, ValuesOfTheWrongShapeLeaveTheSectionAlone) {
  // One bad member leaves the entire section as it was. Numbers are not converted or rounded, so
  // both "30" and 30.5 are refused.
  for (const char* bad :
       {R"({"retentionDays": "30"})", R"({"retentionDays": 30.5})", R"({"retentionDays": -1})",
        R"({"enabled": "no"})", R"({"level": null})"}) {
    PolicyOverlay p;
    p.logging = js(bad);
    EXPECT_EQ(apply_overlay(base(), p).logging, base().logging) << bad;
  }
  for (const char* bad : {R"({"scrollback": "lots"})", R"({"fontWeight": true})",
                          R"({"cursorStyle": null})"}) {
    PolicyOverlay p;
    p.terminal = js(bad);
    EXPECT_EQ(apply_overlay(base(), p).terminal, base().terminal) << bad;
  }
  PolicyOverlay terminal_only;
  terminal_only.terminal = js(R"({"bell": "none", "policyNote": 1})");
  const auto locked = apply_overlay(base(), terminal_only).terminal;
  EXPECT_EQ(locked.bell, "none");
  EXPECT_EQ(locked.unknown, js(R"({"policyNote": 1})"));
  PolicyOverlay not_object;
  not_object.session = js(R"(["off"])");
  EXPECT_EQ(apply_overlay(base(), not_object), base());
  PolicyOverlay unknown;
  // An unknown key set by the policy is not dropped; it joins the extras of the section.
  unknown.session = js(R"({"policyOnly": true})");
  EXPECT_EQ(apply_overlay(base(), unknown).session.extras, js(R"({"policyOnly": true})"));
}

TEST(SettingsPolicyOverlay, MinimumRetention) {
  PolicyOverlay p;
  p.min_retention_days = 30;
  AppSettings s = apply_overlay(base(), p);
  EXPECT_EQ(s.logging.retention_days, 30u);
  EXPECT_EQ(s.recording.retention_days, 0u);  // kept for ever stays so
  // p still holds the minimum of 30. It raised 10 to 30 above, but the locked 365 is already
  // higher and stays.
  p.logging = js(R"({"retentionDays": 365})");
  EXPECT_EQ(apply_overlay(base(), p).logging.retention_days, 365u);
  EXPECT_EQ(apply_overlay(base(), PolicyOverlay{}), base());
}

}  // namespace
}  // namespace orv_store::settings
