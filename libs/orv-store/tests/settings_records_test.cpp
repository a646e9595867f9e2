/*
 * Checks how the settings records are written to JSON, read back and compared. Writing skips unset
 * options and some empty texts, and puts the unknown keys held in extras after the record's own.
 * Reading fails on a missing required field or a wrong type, but fills in defaults for certain
 * absent ones. Together these rules must let a written record read back as an equal one.
 */
#include "orv_store/settings_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orv_core/jsjson.hpp"
#include "orv_store/settings_sanitize.hpp"
#include "orv_store/settings_sections.hpp"
#include "settings_testing.hpp"

namespace orv_store::settings {
namespace {

using settings_testing::js;

// Returns the names in the order the object holds them, so tests can check layout as well as
// content.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

TEST(SettingsRecords, OptionalAndEmptyFieldsAreLeftOut) {
  UiSettings ui;
  EXPECT_FALSE(ui.serialize().contains("zoom"));
  EXPECT_FALSE(ui.serialize().contains("fontSize"));
  EXPECT_FALSE(ui.serialize().contains("sftpFollowPrompt"));
  // Setting zoom adds one key in its fixed place after language, not at the end.
  ui.zoom = 125;
  const auto keys = keys_of(ui.serialize());
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys[1], "language");
  EXPECT_EQ(keys[2], "zoom");
  EXPECT_EQ(ui.serialize()["zoom"], 125);
  EXPECT_EQ(keys.size(), 31u);  // 33 fields, fontSize and sftpFollowPrompt absent

  UpdateSettings up;
  // The empty feed_url is not written, so the reader must turn the absent key back into an empty
  // string or the round trip would not compare equal.
  up.apply_mode = "manual";
  const Json written = up.serialize();
  EXPECT_TRUE(written.contains("applyMode"));
  EXPECT_FALSE(written.contains("feedUrl"));
  auto back = UpdateSettings::deserialize(written);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->feed_url, "");
  EXPECT_EQ(*back, up);

  VaultSettings vault;
  vault.extras["recoveryNoticeDismissed"] = true;
  EXPECT_EQ(vault.serialize().dump(), R"({"offerSave":true,"recoveryNoticeDismissed":true})");
  // Unset lock options are skipped, but false is a value and is written. autoLock goes before the
  // extras although it was set after them.
  vault.auto_lock = AutoLockSettings{std::nullopt, std::nullopt, false};
  EXPECT_EQ(vault.serialize().dump(),
            R"({"offerSave":true,"autoLock":{"onMinimize":false},"recoveryNoticeDismissed":true})");
}

TEST(SettingsRecords, ExtrasFollowOwnKeysAndCompareWithoutOrder) {
  LoggingSettings a;
  a.extras = js(R"({"x": 1, "y": [2]})");
  const auto keys = keys_of(a.serialize());
  // Eight own fields take indexes 0 to 7, and the two extras follow in their own order.
  ASSERT_EQ(keys.size(), 10u);
  EXPECT_EQ(keys[7], "anchorDir");
  EXPECT_EQ(keys[8], "x");
  EXPECT_EQ(keys[9], "y");

  LoggingSettings b;
  b.extras = js(R"({"y": [2], "x": 1})");
  EXPECT_EQ(a, b);
  b.extras["x"] = 2;
  EXPECT_NE(a, b);
  b.extras["x"] = 1.0;  // same value, other number type
  EXPECT_NE(a, b);
}

TEST(SettingsRecords, DoubleEquality) {
  UiSettings a, b;
  // Equality follows floating-point rules: the sign of zero does not matter, and a NaN makes a
  // record unequal even to its own copy.
  a.sftp_split = 0.0;
  b.sftp_split = -0.0;
  EXPECT_EQ(a, b);
  a.sftp_split = b.sftp_split = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(a, b);
}

TEST(SettingsRecords, Readers) {
  // language, sftpSplit and logSort are absent and get defaults, and a null zoom counts as unset.
  // The second document has no density, which is required, so that read fails.
  auto ui = UiSettings::deserialize(js(
      R"({"density": "normal", "customTitleBar": false, "showProdBanner": true,
          "sidebarWidth": 260, "sidebarCollapsed": false, "zoom": null, "mine": 1})"));
  ASSERT_TRUE(ui.has_value()) << ui.error().message;
  EXPECT_EQ(ui->language, "ko");
  EXPECT_DOUBLE_EQ(ui->sftp_split, 0.6);
  EXPECT_EQ(ui->log_sort, "time:desc");
  EXPECT_FALSE(ui->zoom.has_value());
  EXPECT_EQ(ui->extras, js(R"({"mine": 1})"));
  EXPECT_FALSE(UiSettings::deserialize(js(
      R"({"customTitleBar": false, "showProdBanner": true, "sidebarWidth": 260,
          "sidebarCollapsed": false})")));

  const Json syslog = SyslogSettings{}.serialize();
  // The reader does not convert: 70000 does not fit 16 bits, a quoted number is text, and 514.0
  // fails because it was parsed as floating point.
  for (const char* bad : {"70000", "514.5", "-1", "\"514\"", "514.0"}) {
    Json s = syslog;
    s["port"] = js(bad);
    EXPECT_FALSE(SyslogSettings::deserialize(s)) << bad;
  }
  EXPECT_TRUE(SyslogSettings::deserialize(syslog));

  Json logging = LoggingSettings{}.serialize();
  logging["note"] = "kept";
  auto read = LoggingSettings::deserialize(logging);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->extras, js(R"({"note": "kept"})"));
  // Unlike feedUrl, anchorDir may not be missing: the reader fails instead of filling in a value.
  logging.erase("anchorDir");
  EXPECT_FALSE(LoggingSettings::deserialize(logging));

  EXPECT_FALSE(SessionSettings::deserialize(js("[]")));
  EXPECT_FALSE(SessionSettings::deserialize(js("{}")));
  EXPECT_TRUE(RecordingSettings::deserialize(RecordingSettings{}.serialize()));
}

TEST(SettingsRecords, ReadersInvertWriters) {
  // Non-default values of every type, as the sanitiser produces them.
  const Json doc = js(R"({
    "logging": {"enabled": false, "level": "detailed", "retentionDays": 7, "dir": "/l",
                "hashChain": false, "chainMode": "sha256", "anchorEvery": 9, "anchorDir": "/a",
                "z": {"k": [1, 2.5]}},
    "recording": {"defaultOn": true, "includeInput": true, "dir": "/r", "retentionDays": 0},
    "syslog": {"enabled": true, "host": "h", "port": 6514, "protocol": "tls", "facility": 3,
               "tlsVerify": false, "caFile": "/c", "clientKeyHasPassphrase": true},
    "updates": {"enabled": true, "channel": "beta", "checkIntervalHours": 2,
                "feedUrl": "https://u.example/f", "applyMode": "inApp"},
    "session": {"preventSleep": "off", "x": null},
    "ui": {"zoom": 150, "fontSize": 13, "sftpFollowPrompt": false, "sftpSplit": 0.25,
           "language": "en", "logSort": "user:asc"}})");
  const AppSettings s = sanitize_settings(doc, orv_core::Platform::Linux);
  EXPECT_EQ(LoggingSettings::deserialize(s.logging.serialize()).value(), s.logging);
  EXPECT_EQ(RecordingSettings::deserialize(s.recording.serialize()).value(), s.recording);
  EXPECT_EQ(SyslogSettings::deserialize(s.syslog.serialize()).value(), s.syslog);
  EXPECT_EQ(UpdateSettings::deserialize(s.updates.serialize()).value(), s.updates);
  EXPECT_EQ(SessionSettings::deserialize(s.session.serialize()).value(), s.session);
  EXPECT_EQ(UiSettings::deserialize(s.ui.serialize()).value(), s.ui);
  // Guards against an empty success: had the sanitiser dropped the ui values, two default records
  // would have compared equal above.
  EXPECT_NE(s.ui, UiSettings{});
}

TEST(SettingsRecords, MonitorDefaultMatchesSanitiser) {
  // The defaults exist both in the record and in the sanitiser, and this keeps the two from
  // drifting apart.
  const Json empty = Json::object();
  EXPECT_EQ(MonitorSettings{}, sanitize_monitor(&empty).value());
}

TEST(SettingsRecords, AppSettingsLayout) {
  AppSettings s;
  const auto fixed = keys_of(s.serialize());
  const std::vector<std::string> want{
      "themeId", "fontFamily", "fontSize", "logging", "recording", "syslog",
      "transferConflictDefault", "transferBackupPattern", "transferEditor", "transferEditorByExt",
      "transferEditorNoExt", "editorPrograms", "updates", "ui", "terminal", "vault", "session",
      "compareHashMaxBytes"};
  EXPECT_EQ(fixed, want);

  s.monitor = MonitorSettings{};
  s.auth = AuthSettings{};
  s.serial = Json::object();
  s.ai = Json::object();
  s.guard = Json::object();
  s.editor_programs = {{"Vim", "/usr/bin/vim"}};
  s.extras = js(R"({"keybindings": {}, "7": true})");
  const Json out = s.serialize();
  auto all = keys_of(out);
  const std::vector<std::string> tail{"monitor", "auth",        "serial", "ai",
                                      "guard",   "keybindings", "7"};
  // In the JSON object the extras come last, even the key 7. The JavaScript-style text checked
  // below moves 7 to the front, because JavaScript lists integer-like keys first.
  EXPECT_EQ(std::vector<std::string>(all.end() - 7, all.end()), tail);
  EXPECT_EQ(out["editorPrograms"].dump(), R"([{"name":"Vim","path":"/usr/bin/vim"}])");
  EXPECT_TRUE(
      orv_core::jsjson::to_js_value_string(out).starts_with("{\n  \"7\": true,\n  \"themeId\""));
  EXPECT_EQ(kDefaultFontFamily.size(), 136u);
}

TEST(SettingsRecords, Accessors) {
  struct Case {
    const char* extras;
    std::string diag;
    bool reconnect;
    bool proxy;
  };
  // The accessors read nested extras and fall back when type or spelling is off. TRACE and warn
  // both give info, reconnect stays true for null and for the text "false", and proxyCommand is
  // not switched on by 1 or by the text "true".
  const Case cases[] = {
      {"{}", "info", true, false},
      {R"({"diag": {"level": "trace"}, "tunnels": {"reconnect": false}, "ssh": {"proxyCommand": true}})",
       "trace", false, true},
      {R"({"diag": {"level": "debug"}})", "debug", true, false},
      {R"({"diag": {"level": "TRACE"}, "tunnels": {"reconnect": "false"}, "ssh": {"proxyCommand": 1}})",
       "info", true, false},
      {R"({"diag": {"level": "warn"}, "tunnels": {"reconnect": null}, "ssh": {"proxyCommand": "true"}})",
       "info", true, false},
      {R"({"diag": {"level": 5}, "tunnels": [false], "ssh": "x"})", "info", true, false},
      {R"({"diag": "trace"})", "info", true, false},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.extras = js(c.extras);
    EXPECT_EQ(s.diag_level(), c.diag) << c.extras;
    EXPECT_EQ(s.tunnels_reconnect(), c.reconnect) << c.extras;
    EXPECT_EQ(s.ssh_proxy_command_enabled(), c.proxy) << c.extras;
  }
}

}  // namespace
}  // namespace orv_store::settings
