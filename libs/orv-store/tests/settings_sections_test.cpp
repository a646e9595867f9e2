/*
 * Runs each settings section's sanitizer on small JSON inputs and compares the result with the
 * expected fields or serialized text. Most tests are tables: a row holds one input and the
 * outcome, and a loop feeds it through a helper that parses the text and calls the sanitizer. The
 * sanitizers take a pointer to a JSON value, where a null pointer stands for a section that is
 * absent. The tests share no state, so they can run in any order. Together the rows fix which bad
 * values fall back to a default, which are clamped and which are emptied.
 */
#include "orv_store/settings_sections.hpp"

#include <gtest/gtest.h>

#include "settings_testing.hpp"

namespace orv_store::settings {
namespace {

using settings_testing::js;

// The parsed value lives only until the return, so a sanitizer's result must own its data and
// never point into its input.
template <class F>
auto of(F sanitize, const char* text) {
  const Json v = js(text);
  return sanitize(&v);
}

// An absent section and one of the wrong type, here a plain string, both have to equal a
// default-built LoggingSettings.
TEST(SettingsSections, Logging) {
  const auto d = sanitize_logging(nullptr);
  EXPECT_EQ(d, LoggingSettings{});
  EXPECT_EQ(of(sanitize_logging, "\"x\""), LoggingSettings{});

  struct Case {
    const char* input;
    // A plain function pointer is enough because the lambdas capture nothing; each one looks only
    // at the fields its input is about.
    void (*check)(const LoggingSettings&);
  };
  // Words match by exact case, so "Detailed" falls back to "basic". Numbers out of range return to
  // the default and are not clamped: anchorEvery accepts 100000, but 100001 and the fraction 2.5
  // both give 100, and retentionDays 3651 gives 90. Zero is a valid value for both. A relative
  // folder is emptied, while drive, share and POSIX paths are kept after trimming. Unknown keys go
  // to extras in the order they were written, so "zz" stays ahead of "aa".
  const Case cases[] = {
      {R"({"level": "Detailed"})", [](const LoggingSettings& s) { EXPECT_EQ(s.level, "basic"); }},
      {R"({"level": "detailed"})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.level, "detailed"); }},
      {R"({"chainMode": "sha512"})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.chain_mode, "hmac"); }},
      {R"({"chainMode": "sha256"})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.chain_mode, "sha256"); }},
      {R"({"anchorEvery": 100000})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.anchor_every, 100000u); }},
      {R"({"anchorEvery": 100001})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.anchor_every, 100u); }},
      {R"({"anchorEvery": 2.5})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.anchor_every, 100u); }},
      {R"({"anchorEvery": 0})", [](const LoggingSettings& s) { EXPECT_EQ(s.anchor_every, 0u); }},
      {R"({"retentionDays": 0})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.retention_days, 0u); }},
      {R"({"retentionDays": 3651})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.retention_days, 90u); }},
      {R"({"dir": "logs"})", [](const LoggingSettings& s) { EXPECT_EQ(s.dir, ""); }},
      {R"({"dir": " C:\\Logs "})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.dir, R"(C:\Logs)"); }},
      {R"({"dir": "\\\\srv\\share"})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.dir, R"(\\srv\share)"); }},
      {R"({"anchorDir": "/var/lib/a", "enabled": false, "hashChain": "no"})",
       [](const LoggingSettings& s) {
         EXPECT_EQ(s.anchor_dir, "/var/lib/a");
         EXPECT_FALSE(s.enabled);
         // The text "no" is not a boolean, so the field stays true instead of being switched off.
         EXPECT_TRUE(s.hash_chain);
       }},
      {R"({"zz": 1, "enabled": true, "aa": 2})",
       [](const LoggingSettings& s) { EXPECT_EQ(s.extras.dump(), R"({"zz":1,"aa":2})"); }},
  };
  for (const auto& c : cases) {
    // The lambdas don't know their input, so the trace is what names the failing row.
    SCOPED_TRACE(c.input);
    c.check(of(sanitize_logging, c.input));
  }
}

TEST(SettingsSections, Recording) {
  const auto s =
      of(sanitize_recording,
         R"({"defaultOn": true, "includeInput": 1, "dir": "rec", "retentionDays": "30", "k": 0})");
  EXPECT_TRUE(s.default_on);
  // The number 1 is not taken as true; numeric fields are more lenient, as the text "30" below
  // ends up as 30.
  EXPECT_FALSE(s.include_input);
  EXPECT_EQ(s.dir, "");
  EXPECT_EQ(s.retention_days, 30u);
  EXPECT_EQ(s.extras, js(R"({"k": 0})"));
}

TEST(SettingsSections, Syslog) {
  struct Case {
    const char* input;
    std::string protocol;
    std::uint16_t port;
    std::string host;
    std::uint8_t facility;
  };
  // The default port follows the protocol: 6514 for "tls", 514 otherwise. Port 0 therefore gives
  // 6514 under "tls", while numeric text such as "601" is accepted. A host is trimmed at its ends,
  // but an inner space, a slash or a non-ASCII letter empties it. Facility runs up to 23; 24 and
  // -1 return to 16.
  const Case cases[] = {
      {R"({"protocol": "tls"})", "tls", 6514, "", 16},
      {R"({"protocol": "TLS"})", "udp", 514, "", 16},
      {R"({"protocol": "tcp", "port": 1514})", "tcp", 1514, "", 16},
      {R"({"protocol": "tls", "port": 0})", "tls", 6514, "", 16},
      {R"({"port": "601"})", "udp", 601, "", 16},
      {R"({"host": "log host"})", "udp", 514, "", 16},
      {R"({"host": "  logs.example.com  "})", "udp", 514, "logs.example.com", 16},
      {R"({"host": "[fe80::1]"})", "udp", 514, "[fe80::1]", 16},
      {R"({"host": "fe80::1"})", "udp", 514, "fe80::1", 16},
      {R"({"host": "10.0.0.1"})", "udp", 514, "10.0.0.1", 16},
      {R"({"host": "h\u00e9"})", "udp", 514, "", 16},
      {R"({"host": "a/b"})", "udp", 514, "", 16},
      {R"({"facility": 23})", "udp", 514, "", 23},
      {R"({"facility": 24})", "udp", 514, "", 16},
      {R"({"facility": -1})", "udp", 514, "", 16},
      {R"({"facility": "7"})", "udp", 514, "", 7},
  };
  // All four fields are compared for every row, so a rejected field must also leave its neighbours
  // at their usual values.
  for (const auto& c : cases) {
    const auto s = of(sanitize_syslog, c.input);
    EXPECT_EQ(s.protocol, c.protocol) << c.input;
    EXPECT_EQ(s.port, c.port) << c.input;
    EXPECT_EQ(s.host, c.host) << c.input;
    EXPECT_EQ(s.facility, c.facility) << c.input;
  }
  // The longest host kept is 253 characters; one more empties the field, and nothing is cut to
  // fit.
  const Json long_host = Json::object({{"host", std::string(254, 'a')}});
  EXPECT_EQ(sanitize_syslog(&long_host).host, "");
  const Json max_host = Json::object({{"host", std::string(253, 'a')}});
  EXPECT_EQ(sanitize_syslog(&max_host).host, std::string(253, 'a'));
  const auto files =
      of(sanitize_syslog,
         R"({"caFile": "/etc/ca.pem", "clientCertFile": "c.pem", "clientKeyFile": "/k",
                            "tlsVerify": false, "clientKeyHasPassphrase": true, "enabled": true})");
  EXPECT_EQ(files.ca_file, "/etc/ca.pem");
  // Certificate paths must be absolute. Only the relative "c.pem" is dropped; the two absolute
  // paths beside it survive.
  EXPECT_EQ(files.client_cert_file, "");
  EXPECT_EQ(files.client_key_file, "/k");
  EXPECT_FALSE(files.tls_verify);
  EXPECT_TRUE(files.client_key_has_passphrase);
  EXPECT_TRUE(files.enabled);
}

TEST(SettingsSections, UpdatesChannelAndModes) {
  struct Case {
    const char* input;
    std::string channel;
    std::uint32_t hours;
    std::string mode;
  };
  // "prerelease" is accepted as another word for "beta", but "Beta" is unknown and gives "stable".
  // The interval goes up to 168 hours; 169 and 0 both return to 24 instead of the nearest limit.
  // An unknown applyMode becomes empty, which is also the result when the key is absent.
  const Case cases[] = {
      {"{}", "stable", 24, ""},
      {R"({"channel": "prerelease"})", "beta", 24, ""},
      {R"({"channel": "Beta"})", "stable", 24, ""},
      {R"({"channel": "preview", "checkIntervalHours": 168})", "preview", 168, ""},
      {R"({"checkIntervalHours": 169})", "stable", 24, ""},
      {R"({"checkIntervalHours": 0})", "stable", 24, ""},
      {R"({"applyMode": "manual"})", "stable", 24, "manual"},
      {R"({"applyMode": "inApp"})", "stable", 24, "inApp"},
      {R"({"applyMode": "auto"})", "stable", 24, ""},
  };
  for (const auto& c : cases) {
    const auto s = of(sanitize_updates, c.input);
    EXPECT_EQ(s.channel, c.channel) << c.input;
    EXPECT_EQ(s.check_interval_hours, c.hours) << c.input;
    EXPECT_EQ(s.apply_mode, c.mode) << c.input;
  }
}

TEST(SettingsSections, UpdatesFeedUrl) {
  struct Case {
    std::string url;
    bool kept;
  };
  const Case cases[] = {
      {"https://updates.example.com/varnhelm/feed.json", true},
      {"https://updates.example.com", true},
      {"HTTPS://Updates.Example.com/Feed", true},  // kept as written
      {"https://updates.example.com:8443/f", true},
      {"https://[2001:db8::1]/f", true},
      {"http://updates.example.com/feed", false},
      {"https://updates.example.com/feed?x=1", false},
      {"https://updates.example.com/feed#top", false},
      {"https://user@updates.example.com/feed", false},
      {"https://user:pw@updates.example.com/feed", false},
      {"https://:pw@updates.example.com/feed", false},
      {"https://", false},
      {"https://:443/feed", false},
      {"updates.example.com/feed", false},
      {"//updates.example.com/feed", false},
      {"ftp://updates.example.com/feed", false},
      {"https://updates.example.com:99999/", false},
      {"https://upd ates.example.com/", false},
      {" https://updates.example.com/", false},
      {"", false},
      {"https://x.example/" + std::string(494, 'a'), true},  // 512 bytes
      {"https://x.example/" + std::string(495, 'a'), false},
  };
  for (const auto& c : cases) {
    // Building the object directly, without parsing text, spares the URLs any JSON escaping.
    const Json v = Json::object({{"feedUrl", c.url}});
    EXPECT_EQ(sanitize_updates(&v).feed_url, c.kept ? c.url : "") << c.url;
  }
  const Json not_text = js(R"({"feedUrl": 5})");
  EXPECT_EQ(sanitize_updates(&not_text).feed_url, "");
}

TEST(SettingsSections, Session) {
  for (const char* word : {"off", "whileTransferring", "whileConnected"}) {
    const Json v = Json::object({{"preventSleep", word}});
    EXPECT_EQ(sanitize_session(&v).prevent_sleep, word);
  }
  // The match is case-sensitive, so "Off" gives the default and does not count as "off".
  EXPECT_EQ(of(sanitize_session, R"({"preventSleep": "Off"})").prevent_sleep, "whileConnected");
  EXPECT_EQ(sanitize_session(nullptr).prevent_sleep, "whileConnected");
}

TEST(SettingsSections, Monitor) {
  // This section is optional: a missing one or a non-object gives no value at all, whereas an
  // empty object in the table below gives a full set of defaults.
  EXPECT_FALSE(sanitize_monitor(nullptr));
  EXPECT_FALSE(of(sanitize_monitor, "[]"));
  struct Case {
    const char* input;
    std::uint32_t interval, disk, warn, danger;
  };
  // Intervals are clamped, not reset: 1 becomes 2 and 1000 becomes 300, while 2.5 rounds to 3.
  // Text that is no number gives the default 5, but null for the disk interval gives 10 and not
  // the default 30. The two percentages are judged as a pair: with 20 and 30, both go back to 80
  // and 90.
  const Case cases[] = {
      {"{}", 5, 30, 80, 90},
      {R"({"warnPercent": 95, "dangerPercent": 90})", 5, 30, 80, 90},
      {R"({"warnPercent": 20, "dangerPercent": 30})", 5, 30, 80, 90},
      {R"({"warnPercent": 60, "dangerPercent": 99.6})", 5, 30, 60, 99},
      {R"({"intervalSec": 1})", 2, 30, 80, 90},
      {R"({"intervalSec": "10"})", 10, 30, 80, 90},
      {R"({"intervalSec": 2.5, "diskIntervalSec": 1000})", 3, 300, 80, 90},
      {R"({"intervalSec": "x", "diskIntervalSec": null})", 5, 10, 80, 90},
  };
  for (const auto& c : cases) {
    const auto m = of(sanitize_monitor, c.input);
    // This has to be an ASSERT, as the lines below dereference the optional.
    ASSERT_TRUE(m) << c.input;
    EXPECT_EQ(m->interval_sec, c.interval) << c.input;
    EXPECT_EQ(m->disk_interval_sec, c.disk) << c.input;
    EXPECT_EQ(m->warn_percent, c.warn) << c.input;
    EXPECT_EQ(m->danger_percent, c.danger) << c.input;
  }
}

TEST(SettingsSections, VaultAndAutoLock) {
  // A JSON null is a real value with an address, so this takes a different path from passing a
  // null pointer.
  const Json null_value = nullptr;
  const auto v = sanitize_vault(&null_value);
  EXPECT_TRUE(v.offer_save);
  EXPECT_FALSE(v.auto_lock);

  struct Case {
    const char* input;
    const char* want;  // serialized vault
  };
  // The idle time must be an integer from a fixed choice: 0, 15 and 60 pass, while 10, the float
  // 15.0 and the text "15" are dropped. When nothing valid is left, autoLock is omitted
  // altogether. Unknown keys inside it vanish, as "x" does. Comparing serialized text also pins
  // the key order: idleMinutes comes before onOsLock even when the input has them reversed.
  const Case cases[] = {
      {R"({"autoLock": {"idleMinutes": 10}})", R"({"offerSave":true})"},
      {R"({"autoLock": {"idleMinutes": 15.0}})", R"({"offerSave":true})"},
      {R"({"autoLock": {"idleMinutes": "15"}})", R"({"offerSave":true})"},
      {R"({"autoLock": {"idleMinutes": 15}})",
       R"({"offerSave":true,"autoLock":{"idleMinutes":15}})"},
      {R"({"autoLock": {"idleMinutes": 0, "x": 1}})",
       R"({"offerSave":true,"autoLock":{"idleMinutes":0}})"},
      {R"({"autoLock": {"onMinimize": false}})",
       R"({"offerSave":true,"autoLock":{"onMinimize":false}})"},
      {R"({"autoLock": {"onOsLock": true, "idleMinutes": 60}, "offerSave": false})",
       R"({"offerSave":false,"autoLock":{"idleMinutes":60,"onOsLock":true}})"},
      {R"({"recoveryNoticeDismissed": true, "autoLock": "x"})",
       R"({"offerSave":true,"recoveryNoticeDismissed":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(of(sanitize_vault, c.input).serialize().dump(), c.want) << c.input;
  }
}

TEST(SettingsSections, Auth) {
  EXPECT_FALSE(of(sanitize_auth, "\"x\""));
  EXPECT_EQ(of(sanitize_auth, R"({"agentSource": "gpg"})")->agent_source, "auto");
  EXPECT_EQ(of(sanitize_auth, R"({"agentSource": "env"})")->agent_source, "env");
  // The agent source is either a word or an object; of the object only "path" is kept, so "x" is
  // removed.
  EXPECT_EQ(of(sanitize_auth, R"({"agentSource": {"path": "/run/a.sock", "x": 1}})")->agent_source,
            js(R"({"path": "/run/a.sock"})"));
  const auto a = of(sanitize_auth, R"({"rememberPassphrase": true, "other": [1]})");
  EXPECT_TRUE(a->remember_passphrase);
  EXPECT_EQ(a->extras, js(R"({"other": [1]})"));
  // The default agentSource is written out even though the input lacked it, and the unknown keys
  // follow the known ones.
  EXPECT_EQ(a->serialize().dump(),
            R"({"agentSource":"auto","rememberPassphrase":true,"other":[1]})");
}

}  // namespace
}  // namespace orv_store::settings
