/*
 * Checks the sanitiser, which turns any JSON value into a complete settings record, replacing what
 * it cannot use and carrying unknown keys along. The first tests pin single rules with tables of
 * inputs and expected values. The last one sends documents from a seeded random generator through
 * sanitise, write and sanitise again, and requires the same text and an equal record. Without that
 * stability, stored settings could change on each pass. Terminal defaults depend on the platform,
 * so it is passed to each call.
 */
#include "orv_store/settings_sanitize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string_view>
#include <vector>

#include "orv_core/jsjson.hpp"
#include "orv_store/terminal.hpp"
#include "settings_testing.hpp"

namespace orv_store::settings {
namespace {

using orv_core::Platform;
using settings_testing::js;

// Fixes the platform to Linux, so terminal defaults seen through this helper are the Linux ones.
AppSettings of(const char* text) { return sanitize_settings(js(text), Platform::Linux); }

TEST(SettingsSanitize, NonObjectsGiveTheDefaultDocument) {
  const AppSettings empty = sanitize_settings(Json::object(), Platform::Linux);
  for (const char* v : {"\"text\"", "[1, 2]", "null", "3"}) {
    EXPECT_EQ(of(v), empty) << v;
  }
  EXPECT_EQ(empty.ui.language, "ko");
  EXPECT_FALSE(empty.monitor);
  EXPECT_FALSE(empty.auth);
  EXPECT_FALSE(empty.serial);
  EXPECT_FALSE(empty.ai);
  EXPECT_FALSE(empty.guard);
  EXPECT_EQ(empty.terminal, terminal::default_terminal_settings(Platform::Linux));
  EXPECT_EQ(empty.terminal.copy_keys, "shift");
  // A default record holds the defaults of every platform but Linux.
  EXPECT_EQ(sanitize_settings(Json::object(), Platform::Windows), AppSettings{});
  EXPECT_NE(empty, AppSettings{});

  for (Platform p : {Platform::Linux, Platform::Windows}) {
    // default_settings differs from a sanitised empty document in the language alone, system
    // against ko. With that evened out the two must match, so a default changed on one side only
    // fails here.
    AppSettings d = default_settings(p);
    EXPECT_EQ(d.ui.language, "system");
    d.ui.language = "ko";
    EXPECT_EQ(d, sanitize_settings(Json::object(), p));
  }
}

TEST(SettingsSanitize, FontSizeFamilyAndTheme) {
  struct Size {
    const char* v;
    std::uint32_t want;
  };
  // The lower bound applies to the raw value, the upper one after rounding: 7.9 would round to 8
  // but gives the default 14, while 32.4 rounds to 32 and is kept, and 32.6 becomes 33 and is
  // refused. 8.5 rounds up to 9, and numeric text is accepted.
  for (const auto& c : {Size{"\"20\"", 20}, Size{"7.9", 14}, Size{"8.5", 9}, Size{"32.4", 32},
                        Size{"32.6", 14}, Size{"true", 14}, Size{"8", 8}, Size{"null", 14}}) {
    EXPECT_EQ(sanitize_settings(Json::object({{"fontSize", js(c.v)}}), Platform::Linux).font_size,
              c.want)
        << c.v;
  }

  const std::string fallback(kDefaultFontFamily);
  struct Family {
    Json v;
    std::string want;
  };
  // A usable name is kept exactly, outer spaces and quotes included. A semicolon, a backslash, a
  // tag, blank text or more than 200 characters rejects the whole name; nothing is cut or
  // repaired.
  for (const auto& c :
       {Family{"  Consolas ", "  Consolas "}, Family{"a;b", fallback},
        Family{std::string(201, 'f'), fallback},
        Family{std::string(200, 'f'), std::string(200, 'f')}, Family{"   ", fallback},
        Family{"x\\y", fallback}, Family{"<b>", fallback},
        Family{"\"Fira Code\", monospace", "\"Fira Code\", monospace"}, Family{3, fallback}}) {
    EXPECT_EQ(sanitize_settings(Json::object({{"fontFamily", c.v}}), Platform::Linux).font_family,
              c.want)
        << c.v.dump();
  }

  struct Theme {
    Json v;
    std::string want;
  };
  // Ids are mapped whole, not by prefix: quorbel-dark becomes varnhelm-dark, but quorbel-dim has
  // no mapping and passes through. Names such as my-theme are kept too, and spaces around them are
  // not trimmed.
  for (const auto& c :
       {Theme{"ornivale-dim", "varnhelm-dim"}, Theme{"quorbel-dark", "varnhelm-dark"},
        Theme{"quorbel-light", "varnhelm-light"}, Theme{"ornivale-dark", "varnhelm-dark"},
        Theme{"ornivale-light", "varnhelm-light"},
        Theme{"ornivale-high-contrast", "varnhelm-high-contrast"},
        Theme{"quorbel-dim", "quorbel-dim"},
        Theme{"quorbel-high-contrast", "quorbel-high-contrast"}, Theme{"", "varnhelm-dark"},
        Theme{"my-theme", "my-theme"}, Theme{" x ", " x "}, Theme{nullptr, "varnhelm-dark"}}) {
    EXPECT_EQ(sanitize_settings(Json::object({{"themeId", c.v}}), Platform::Linux).theme_id, c.want)
        << c.v.dump();
  }
}

TEST(SettingsSanitize, TransferValues) {
  struct Pattern {
    const char* v;
    std::string want;
  };
  // A slash rejects the pattern and brings back the default, while a backslash passes. Outer
  // spaces are kept, but a pattern of nothing but spaces counts as empty.
  for (const auto& c :
       {Pattern{"{name}/{ext}", "{name}{ext}_{yyMMdd}"}, Pattern{"{name}\\old", "{name}\\old"},
        Pattern{" {name} ", " {name} "}, Pattern{"  ", "{name}{ext}_{yyMMdd}"}}) {
    EXPECT_EQ(sanitize_settings(Json::object({{"transferBackupPattern", c.v}}), Platform::Linux)
                  .transfer_backup_pattern,
              c.want)
        << c.v;
  }
  // The explicit length 3 is needed: built from the literal alone, the string would end at the NUL
  // and hold just the letter a.
  const Json nul = Json::object({{"transferBackupPattern", std::string("a\0b", 3)}});
  EXPECT_EQ(sanitize_settings(nul, Platform::Linux).transfer_backup_pattern,
            "{name}{ext}_{yyMMdd}");

  for (const char* word : {"ask", "skip", "newer", "rename", "backup", "overwrite", "different"}) {
    EXPECT_EQ(sanitize_settings(Json::object({{"transferConflictDefault", word}}), Platform::Linux)
                  .transfer_conflict_default,
              word);
  }
  EXPECT_EQ(of(R"({"transferConflictDefault": "Ask"})").transfer_conflict_default, "ask");

  // Paths lose outer spaces and quotes, and one with a line break becomes empty. Extensions are
  // trimmed, lose leading dots and are lowercased, beyond ASCII too. Both " .TXT " and "Txt"
  // become txt, so the later path wins in the earlier place. Dropped are tar.gz, c++, the empty
  // key, log for its empty path, and the key of 17 letters.
  const AppSettings s =
      of(R"({"transferEditor": " \"/usr/bin/code\" ", "transferEditorNoExt": "a\nb",
      "transferEditorByExt": {" .TXT ": "'/usr/bin/gedit'", "..md": "/usr/bin/md", "tar.gz": "/x",
                              "": "/y", "log": "", "c++": "/z", "Txt": "/usr/bin/kate",
                              "ÄÖ": "/u", "abcdefghijklmnopq": "/long", "١٢": "/digits"}})");
  EXPECT_EQ(s.transfer_editor, "/usr/bin/code");
  EXPECT_EQ(s.transfer_editor_no_ext, "");
  EXPECT_EQ(s.transfer_editor_by_ext.dump(),
            R"({"txt":"/usr/bin/kate","md":"/usr/bin/md","äö":"/u","١٢":"/digits"})");

  Json many = Json::object();
  for (int i = 0; i < 70; ++i) many["e" + std::to_string(i)] = "/p";
  many["e0"] = "/later";  // a repeat after the limit is dropped too
  const Json by_ext =
      sanitize_settings(Json::object({{"transferEditorByExt", many}}), Platform::Linux)
          .transfer_editor_by_ext;
  EXPECT_EQ(by_ext.size(), 64u);
  EXPECT_EQ(by_ext["e0"], "/later");  // the object kept the key's first place
  Json repeat = Json::object();
  for (int i = 0; i < 64; ++i) repeat["e" + std::to_string(i)] = "/p";
  // .E1 cleans to e1, but 64 entries are already stored, so e1 keeps /p. Below the limit the later
  // path would have won, as it did for Txt above; the limit therefore takes precedence over
  // replacing a repeat.
  repeat[".E1"] = "/late";
  EXPECT_EQ(sanitize_settings(Json::object({{"transferEditorByExt", repeat}}), Platform::Linux)
                .transfer_editor_by_ext["e1"],
            "/p");
}

TEST(SettingsSanitize, EditorPrograms) {
  // Seven entries give four programs. The repeated path, the entry without a path and the bare
  // text are dropped. A blank or non-text name is replaced by the cleaned path, so the last entry
  // is called /opt/ed.
  const AppSettings s = of(R"({"editorPrograms": [
      {"name": " Code ", "path": "/usr/bin/code", "args": "-w"},
      {"name": "Again", "path": "/usr/bin/code"},
      {"name": "   ", "path": "/usr/bin/vim"},
      {"name": "\u0001 x \u0002", "path": "/usr/bin/x"},
      {"name": "no path"},
      "text",
      {"name": 5, "path": "\"/opt/ed\""}]})");
  ASSERT_EQ(s.editor_programs.size(), 4u);
  EXPECT_EQ(s.editor_programs[0], (EditorProgram{"Code", "/usr/bin/code"}));
  EXPECT_EQ(s.editor_programs[1], (EditorProgram{"/usr/bin/vim", "/usr/bin/vim"}));
  EXPECT_EQ(s.editor_programs[2], (EditorProgram{"x", "/usr/bin/x"}));
  EXPECT_EQ(s.editor_programs[3], (EditorProgram{"/opt/ed", "/opt/ed"}));

  Json list = Json::array();
  for (int i = 0; i < 33; ++i)
    list.push_back(Json::object({{"path", "/bin/e" + std::to_string(i)}}));
  const auto kept =
      sanitize_settings(Json::object({{"editorPrograms", list}}), Platform::Linux).editor_programs;
  ASSERT_EQ(kept.size(), 32u);
  EXPECT_EQ(kept.back().path, "/bin/e31");

  // A long path shown as the name is cut like a name, once and for all.
  const std::string long_path = "/" + std::string(99, 'p');
  const auto named =
      sanitize_settings(
          Json::object({{"editorPrograms", Json::array({Json::object({{"path", long_path}})})}}),
          Platform::Linux)
          .editor_programs;
  // The path has 100 characters and stays whole, while the name gets its first 80. A name left
  // longer here would be cut on the next pass, and the result would not be stable.
  EXPECT_EQ(named.at(0).name, long_path.substr(0, 80));
  EXPECT_EQ(named.at(0).path, long_path);
}

TEST(SettingsSanitize, CompareHashMaxBytes) {
  struct Case {
    const char* v;
    std::uint64_t want;
  };
  // The value must be a whole number from 0 to 1099511627776, which is 2 to the power 40. The
  // bound itself passes, and one more gives the default 104857600, which is 100 times 1024 times
  // 1024. 2048.0 counts as whole. Nothing is rounded or clamped and, unlike the font size, numeric
  // text is not converted.
  for (const auto& c :
       {Case{"0", 0}, Case{"1.5", 104857600}, Case{"-1", 104857600}, Case{"\"1000\"", 104857600},
        Case{"1099511627777", 104857600}, Case{"1099511627776", 1099511627776},
        Case{"2048.0", 2048}, Case{"1e300", 104857600}}) {
    EXPECT_EQ(sanitize_settings(Json::object({{"compareHashMaxBytes", js(c.v)}}), Platform::Linux)
                  .compare_hash_max_bytes,
              c.want)
        << c.v;
  }
}

TEST(SettingsSanitize, SectionsAndUnknownKeys) {
  // An empty object is enough to make an optional section present. Unknown top-level keys go to
  // extras in document order; ssh is one of them, and the accessor reads it from there.
  const AppSettings s = of(R"({"keybindings": {"copy": "Ctrl+C"}, "themeId": "x", "7": [1],
      "terminal": {"scrollback": 500, "mine": true}, "monitor": {}, "auth": {}, "serial": {},
      "ai": {}, "guard": {}, "ssh": {"proxyCommand": true}})");
  EXPECT_EQ(s.extras.dump(),
            R"({"keybindings":{"copy":"Ctrl+C"},"7":[1],"ssh":{"proxyCommand":true}})");
  EXPECT_TRUE(s.monitor && s.auth && s.serial && s.ai && s.guard);
  EXPECT_TRUE(s.ssh_proxy_command_enabled());
  for (const char* bad : {"5", "null", R"("x")", "[1]"}) {
    EXPECT_EQ(of((std::string(R"({"terminal": )") + bad + "}").c_str()).terminal,
              terminal::default_terminal_settings(Platform::Linux))
        << bad;
  }

  const std::string text = orv_core::jsjson::to_js_value_string(s.serialize());
  EXPECT_TRUE(text.starts_with("{\n  \"7\": [\n    1\n  ],\n  \"themeId\": \"x\""));
  EXPECT_LT(text.find("\"guard\""), text.find("\"keybindings\""));
}

TEST(SettingsSanitize, TerminalSectionIsCleanedByItsFieldTable) {
  // Text with spaces is read as 3000, the wrongly cased Bar falls back to block, and null leaves
  // the line height unset. Key names are case-sensitive as well: FontSize is not the fontSize
  // field, so it is carried as unknown and the font size stays unset.
  const char* doc = R"({"terminal": {"mine": {"a": 1}, "scrollback": " 3000 ", "cursorStyle": "Bar",
      "fontWeight": 700, "copyKeys": "smart", "FontSize": 20, "lineHeight": null}})";
  for (Platform p : {Platform::Linux, Platform::Windows}) {
    const terminal::TerminalSettings t = sanitize_settings(js(doc), p).terminal;
    EXPECT_EQ(t.scrollback, 3000u);
    EXPECT_EQ(t.cursor_style, "block");
    EXPECT_EQ(t.font_weight, terminal::FontWeight(700u));
    EXPECT_EQ(t.copy_keys, "smart");  // a stored choice wins over the platform's default
    EXPECT_FALSE(t.font_size);
    EXPECT_FALSE(t.line_height);
    EXPECT_EQ(t.unknown, js(R"({"mine": {"a": 1}, "FontSize": 20})"));
  }
  EXPECT_EQ(of("{}").terminal.middle_click_paste, "primary");
  EXPECT_EQ(sanitize_settings(js("{}"), Platform::Windows).terminal.middle_click_paste, "off");

  // Written back: the 61 fields in table order, then the unknown keys in theirs.
  const Json written = of(doc).serialize()["terminal"];
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  std::vector<std::string> want;
  for (const auto& f : terminal::FIELDS) want.emplace_back(f.key);
  want.insert(want.end(), {"mine", "FontSize"});
  EXPECT_EQ(keys, want);
  EXPECT_EQ(written["scrollback"], js("3000"));
}

// ---- Generated documents --------------------------------------------------

// Values that probe the rules: bounds, wrong types, texts the cleaners
// change, and ordinary values each section accepts.
class Generator {
 public:
  // The fixed seed repeats the same documents for a given standard library. Distributions and
  // std::shuffle are not specified exactly, so another library may produce different ones.
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  Json document() {
    Json doc = Json::object();
    // Known keys arrive in random order and about three in ten are missing, since neither may
    // affect the order in which the result is written.
    for (const auto& key : shuffled(kTop)) {
      if (chance(0.7)) doc[key] = value_for(key);
    }
    add_unknown(doc, "top");
    return doc;
  }

 private:
  // Must name the same 23 keys as the known list in the last test. A key missing from that list
  // would be taken for unknown and expected back unchanged.
  static constexpr std::array<const char*, 23> kTop{
      "themeId", "fontFamily", "fontSize", "logging", "recording", "syslog",
      "transferConflictDefault", "transferBackupPattern", "transferEditor", "transferEditorByExt",
      "transferEditorNoExt", "editorPrograms", "updates", "ui", "terminal", "vault", "session",
      "compareHashMaxBytes", "monitor", "auth", "serial", "ai", "guard"};

  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  // Gives 0 to n - 1. n must be at least 1, because for 0 the upper bound would wrap round to the
  // largest size_t.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }

  std::vector<std::string> shuffled(const auto& keys) {
    std::vector<std::string> out(std::begin(keys), std::end(keys));
    std::shuffle(out.begin(), out.end(), rng_);
    return out;
  }

  Json text() {
    static constexpr const char* kTexts[] = {
        "", " ", "ko", "en", "qps", "system", "KO", "https://upd.example.com/feed", "http://x",
        "https://u@h/x", "/abs/path", "C:\\Logs", " C:\\Logs ", "\\\\srv\\share", "rel/path",
        "'quoted'", "\"/usr/bin/code\"", "\"'nested'\"", "prerelease", "tls", "TLS", "12", "0.5",
        "a\tb", "가나다", "  pad  ", "x\u0001y", "p_abc123", "pol_0123456789ab", "rm-rf", "+rm-rf",
        "time:asc", "started:desc", "detailed", "sha256", "whileTransferring", "inApp", "compact",
        "{name}/{ext}", "ornivale-dim"};
    // One text in twenty is long, at most 299 + 1 + 99 = 399 characters, which exceeds limits such
    // as 200 for the font family. The space can also land on a cut: after 79 letters, a cut at 80
    // leaves a trailing space that a second pass might trim.
    if (chance(0.05)) return std::string(below(300), 'w') + " " + std::string(below(100), 'z');
    return pick(kTexts);
  }

  Json number() {
    static constexpr double kNumbers[] = {0,
                                          1,
                                          -1,
                                          2.5,
                                          7.9,
                                          8.5,
                                          14,
                                          32.6,
                                          100,
                                          100001,
                                          124.5,
                                          514,
                                          65536,
                                          6514,
                                          0.3336,
                                          0.95,
                                          -0.0,
                                          1e300,
                                          1099511627776.0,
                                          1099511627777.0,
                                          15,
                                          60,
                                          3650.4,
                                          1700000000123.9};
    const double d = pick(kNumbers);
    // The range is tested before the cast, because converting -1 or 1e300 to an unsigned integer
    // is undefined. 14 survives the cast unchanged and may be stored as an integer, while 7.9
    // becomes 7, differs and stays a double. -0.0 passes too and then turns into a plain 0.
    if (chance(0.5) && d >= 0 && d < 1e15 &&
        d == static_cast<double>(static_cast<std::uint64_t>(d))) {
      return Json(static_cast<std::uint64_t>(d));  // integer form, as a parser would read it
    }
    return Json(d);
  }

  Json scalar() {
    switch (below(5)) {
      case 0:
        return nullptr;
      case 1:
        return chance(0.5);
      case 2:
        return number();
      default:
        return text();
    }
  }

  // From depth 3 on a scalar is forced, so any(0) nests at most three containers and any(1) at
  // most two. Object keys come from k0 to k5 and may repeat, in which case the later value
  // replaces the earlier one.
  Json any(int depth) {
    if (depth > 2 || chance(0.7)) return scalar();
    if (chance(0.5)) {
      Json a = Json::array();
      for (std::size_t i = below(4); i > 0; --i) a.push_back(any(depth + 1));
      return a;
    }
    Json o = Json::object();
    for (std::size_t i = below(4); i > 0; --i) o["k" + std::to_string(below(6))] = any(depth + 1);
    return o;
  }

  // Adds up to two keys that match none of the known names listed in the last test. One in five is
  // a plain number, which the JavaScript-style text moves to the front; the others look like
  // top_x7.
  void add_unknown(Json& obj, std::string_view where) {
    for (std::size_t i = below(3); i > 0; --i) {
      const std::string key = chance(0.2) ? std::to_string(below(20))
                                          : std::string(where) + "_x" + std::to_string(below(50));
      obj[key] = any(1);
    }
  }

  // One section in ten is a scalar instead of an object, so callers that add members must test
  // is_object first. Values are not matched to their keys: enabled may get text or a number, which
  // makes the fallbacks run.
  Json section(std::initializer_list<const char*> keys, std::string_view name) {
    if (chance(0.1)) return scalar();
    Json o = Json::object();
    for (const char* k : keys) {
      if (chance(0.6)) o[k] = chance(0.8) ? scalar() : any(1);
    }
    add_unknown(o, name);
    return o;
  }

  // max is exclusive, so 5 yields at most four entries. About one entry in ten is a stray scalar
  // among the made ones.
  Json list_of(auto make, std::size_t max) {
    Json a = Json::array();
    for (std::size_t i = below(max); i > 0; --i) a.push_back(chance(0.9) ? make() : scalar());
    return a;
  }

  Json profile() {
    static constexpr const char* kProviders[] = {
        "openai", "anthropic", "bedrock", "azureOpenai", "openaiCompatible", "gemini", "OpenAI"};
    Json p = section({"name", "baseUrl", "model", "preset", "caFile", "replyLimit", "agentTools",
                      "agentSendParallelOff"},
                     "profile");
    if (!p.is_object()) return p;
    // Only eight ids of this form exist, p_id100 to p_id107, so profiles can repeat an id. The
    // agentProbe keys below use the same range and can therefore refer to a profile in the list.
    p["id"] = chance(0.85) ? Json("p_id" + std::to_string(100 + below(8))) : text();
    p["provider"] = pick(kProviders);
    if (chance(0.5)) p["proxy"] = section({"mode", "url", "username"}, "proxy");
    if (chance(0.3))
      p["timeouts"] = section({"connectSec", "firstByteSec", "idleSec", "totalSec"}, "t");
    if (chance(0.3)) p["bedrock"] = section({"region", "authMode"}, "b");
    if (chance(0.3))
      p["azure"] = section({"urlStyle", "resource", "deployment", "apiVersion"}, "a");
    return p;
  }

  Json exception() {
    Json e = section({"text", "createdAt", "grade", "serverId"}, "exc");
    if (!e.is_object()) return e;
    e["id"] = "e" + std::to_string(below(9));
    e["ruleId"] = chance(0.8) ? Json("rule-" + std::to_string(below(5))) : text();
    e["scope"] = chance(0.5) ? "grade" : "server";
    // grade and serverId are set without regard to scope. When the draw fails, they stay missing
    // or keep whatever section() put there, so exceptions without the member their scope names
    // also occur.
    if (chance(0.7)) e["grade"] = chance(0.8) ? "prod" : "Prod";
    if (chance(0.7)) e["serverId"] = "s1";
    e["sha256"] = std::string(64, chance(0.5) ? 'A' : 'f');
    return e;
  }

  // One value in ten ignores the key and is arbitrary JSON, so a section may also be an array.
  // Keys without a branch, such as themeId, reach the scalar at the end; a new section needs a
  // branch here to get its own members.
  Json value_for(const std::string& key) {
    if (chance(0.1)) return any(0);
    if (key == "logging") {
      return section({"enabled", "level", "retentionDays", "dir", "hashChain", "chainMode",
                      "anchorEvery", "anchorDir"},
                     key);
    }
    if (key == "recording")
      return section({"defaultOn", "includeInput", "dir", "retentionDays"}, key);
    if (key == "syslog") {
      return section({"enabled", "host", "port", "protocol", "facility", "tlsVerify", "caFile",
                      "clientCertFile", "clientKeyFile", "clientKeyHasPassphrase"},
                     key);
    }
    if (key == "updates") {
      return section(
          {"enabled", "channel", "checkIntervalHours", "autoDownload", "feedUrl", "applyMode"},
          key);
    }
    if (key == "session") return section({"preventSleep"}, key);
    if (key == "monitor") {
      return section({"enabled", "intervalSec", "diskIntervalSec", "warnPercent", "dangerPercent",
                      "showVirtualFs"},
                     key);
    }
    if (key == "vault") {
      Json v = section({"offerSave"}, key);
      if (v.is_object() && chance(0.6))
        v["autoLock"] = section({"idleMinutes", "onOsLock", "onMinimize"}, "al");
      return v;
    }
    if (key == "auth") {
      Json a = section({"agentSource", "rememberPassphrase"}, key);
      if (a.is_object() && chance(0.3)) a["agentSource"] = Json::object({{"path", text()}});
      return a;
    }
    if (key == "ui") {
      return section({
          "density", "language", "zoom", "fontSize", "customTitleBar", "showProdBanner",
          "sidebarWidth", "sidebarCollapsed", "filePanel", "filePanelWidth", "filePanelCollapsed",
          "filePanelFollow", "sftpAutoOpen", "sftpFollowCwd", "sftpFollowPrompt",
          "sftpRemoteCollapsed", "sftpLocalCollapsed", "sftpSplit", "sftpLocalFirst",
          "sftpLocalPath", "doubleClickAction", "sftpLastDownloadDir", "sftpDualSplit",
          "splitRatio", "splitRatioV", "confirmCloseMany", "confirmCloseConnected",
          "confirmCloseBusy", "closeCheckRemote", "workspaceStyle", "editorLastProgram",
          "showVimEdit", "logGroupBy", "logSort", "logDetailOpen", "recGroupBy", "recSort"},
          key);
    }
    if (key == "serial") {
      return section({"baud", "dataBits", "parity", "stopBits", "flow", "breakMs", "rxNewline",
                      "enterSends", "reconnect", "timestamps", "timestampFormat"},
                     key);
    }
    if (key == "terminal") {
      // Names used here must exist in terminal::FIELDS. The last test takes its known names from
      // that table and would expect any other key back unchanged.
      return section({"scrollback", "fontWeight", "copyKeys", "lineHeight", "fontSize",
                      "cursorStyle", "encoding", "termType", "splashLogo", "wheelSensitivity",
                      "letterSpacing", "textLogPattern", "middleClickPaste", "pasteLargeBytes"},
                     key);
    }
    if (key == "transferEditorByExt") {
      Json o = Json::object();
      // The added x keeps the extension from being empty, so the path and the remaining characters
      // decide whether the entry is kept.
      for (std::size_t i = below(5); i > 0; --i) o[text().get<std::string>() + "x"] = text();
      return o;
    }
    if (key == "editorPrograms") {
      return list_of([&] { return section({"name", "path"}, "ep"); }, 6);
    }
    if (key == "ai") {
      Json a = section({"enabled", "defaultProfileId", "confirmEverySend"}, key);
      if (!a.is_object()) return a;
      a["profiles"] = list_of([&] { return profile(); }, 5);
      if (chance(0.5)) a["context"] = section({"terminalLines", "serverInfo"}, "ctx");
      if (chance(0.5)) a["redact"] = section({"ipAddresses", "hostnames", "emails"}, "r");
      if (chance(0.5)) {
        Json n = section({"fullText", "agent", "mcp"}, "n");
        if (n.is_object()) n["profiles"] = list_of([&] { return text(); }, 4);
        a["notices"] = n;
      }
      if (chance(0.5)) {
        a["agent"] = section(
            {"enabled", "allowWrite", "sessionApproval", "maxSteps", "maxMinutes", "maxServers",
             "commandTimeoutSec", "outputLimitKb", "usageLimit", "emergencyKey"},
            "ag");
      }
      if (chance(0.4)) {
        Json probe = Json::object();
        for (std::size_t i = below(4); i > 0; --i) {
          Json e = section({"model", "baseUrl", "at"}, "pr");
          if (e.is_object()) e["result"] = chance(0.8) ? "text" : "auto";
          // The key is drawn apart from the profiles, so a probe may belong to a profile that does
          // not exist. A repeated key replaces the earlier probe.
          probe[chance(0.8) ? "p_id" + std::to_string(100 + below(8)) : "pol_0123456789ab"] = e;
        }
        a["agentProbe"] = probe;
      }
      if (chance(0.5)) {
        Json m = section({"enabled", "notify", "tabBandCollapsed"}, "mcp");
        if (m.is_object() && chance(0.6)) {
          Json scope = section({"servers", "maxGrade", "allowSkip"}, "sc");
          if (scope.is_object()) {
            scope["serverIds"] = list_of([&] { return text(); }, 4);
            scope["tools"] = section({"read", "run", "screen"}, "tl");
          }
          // scope is stored even when it is a scalar, which puts a broken inner section into a
          // sound outer one.
          m["tabScope"] = scope;
        }
        if (m.is_object() && chance(0.6))
          m["cliPaths"] = section({"claude-code", "codex", "gemini"}, "cli");
        a["mcp"] = m;
      }
      return a;
    }
    if (key == "guard") {
      Json g = section({"enabled", "blockProd", "pasteCheck", "deviceRulesEverywhere", "noticeOff",
                        "onUncertain", "notice"},
                       key);
      if (!g.is_object()) return g;
      g["prodContextPatterns"] = list_of([&] { return text(); }, 6);
      g["userRules"] = list_of([&] { return Json::object({{"id", text()}, {"p", any(1)}}); }, 4);
      g["disabledBuiltin"] = list_of([&] { return text(); }, 6);
      g["exceptions"] = list_of([&] { return exception(); }, 4);
      // Present in each guard object: prod mixes a fixed action with a random text, and qa has no
      // actions.
      g["gradeActions"] =
          Json::object({{"prod", Json::object({{"critical", "block"}, {"danger", text()}})},
                        {"qa", Json::object()}});
      return g;
    }
    return scalar();
  }

  // The helpers share this state, so each draw shifts what follows. A new key, text or chance call
  // changes later documents, and a document number from an earlier failure then names a different
  // input.
  std::mt19937 rng_;
};

// Keeps document order, which expect_kept compares. A value that is not an object gives an empty
// list.
std::vector<std::string> unknown_keys(const Json& obj, const std::vector<std::string_view>& known) {
  std::vector<std::string> out;
  if (!obj.is_object()) return out;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (std::ranges::find(known, std::string_view(it.key())) == known.end())
      out.push_back(it.key());
  }
  return out;
}

// The unknown members of `in` appear in `out` unchanged and in their order.
void expect_kept(const Json& in, const Json& out, const std::vector<std::string_view>& known,
                 std::string_view where) {
  if (!in.is_object()) return;
  const auto keys = unknown_keys(in, known);
  // Picks out of the result the keys that were unknown in the input. Comparing both lists checks
  // presence and relative order together; their position among the known keys does not matter.
  std::vector<std::string> seen;
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (std::ranges::find(keys, it.key()) != keys.end()) seen.push_back(it.key());
  }
  EXPECT_EQ(seen, keys) << where;
  for (const auto& k : keys) {
    EXPECT_TRUE(orv_core::json::same(in[k], out[k])) << where << "." << k;
  }
}

TEST(SettingsSanitize, GeneratedDocumentsAreStableAndKeepUnknownKeys) {
  Generator gen(20240611);
  for (int i = 0; i < 1500; ++i) {
    const Json doc = gen.document();
    const Platform platform = i % 2 ? Platform::Windows : Platform::Linux;
    const AppSettings once = sanitize_settings(doc, platform);
    const Json written = once.serialize();
    // Sanitising the written form must change nothing. Two comparisons are needed: the text shows
    // member order, which record equality ignores for extras, while record equality also tells an
    // integer from a floating-point number of the same value.
    const AppSettings twice = sanitize_settings(written, platform);
    const std::string first = orv_core::jsjson::to_js_value_string(written);
    const std::string second = orv_core::jsjson::to_js_value_string(twice.serialize());
    ASSERT_EQ(first, second) << "document " << i << ": " << doc.dump();
    ASSERT_EQ(once, twice) << "document " << i;

    // The trace lasts to the end of the loop body, so a failure inside expect_kept, which is given
    // just the section name, is reported with its document.
    SCOPED_TRACE("document " + std::to_string(i) + ": " + doc.dump());
    expect_kept(doc, written,
                {
                    "themeId", "fontFamily", "fontSize", "logging", "recording", "syslog",
                    "transferConflictDefault", "transferBackupPattern", "transferEditor",
                    "transferEditorByExt", "transferEditorNoExt", "editorPrograms", "updates", "ui",
                    "terminal", "vault", "session", "compareHashMaxBytes", "monitor", "auth",
                    "serial", "ai", "guard"},
                "top");
    // A section may be missing from the input, and an optional one from the output, so both are
    // tested before indexing. Known keys are left out because they may be cleaned or replaced.
    // serial and guard have no call below and rest on the stability comparison.
    const auto kept_in = [&](const char* section, std::initializer_list<std::string_view> known) {
      if (doc.contains(section) && written.contains(section))
        expect_kept(doc[section], written[section], known, section);
    };
    kept_in("logging", {"enabled", "level", "retentionDays", "dir", "hashChain", "chainMode",
                        "anchorEvery", "anchorDir"});
    kept_in("recording", {"defaultOn", "includeInput", "dir", "retentionDays"});
    kept_in("syslog", {"enabled", "host", "port", "protocol", "facility", "tlsVerify", "caFile",
                       "clientCertFile", "clientKeyFile", "clientKeyHasPassphrase"});
    kept_in("updates",
            {"enabled", "channel", "checkIntervalHours", "autoDownload", "feedUrl", "applyMode"});
    kept_in("session", {"preventSleep"});
    kept_in("monitor", {"enabled", "intervalSec", "diskIntervalSec", "warnPercent", "dangerPercent",
                        "showVirtualFs"});
    kept_in("vault", {"offerSave", "autoLock"});
    kept_in("auth", {"agentSource", "rememberPassphrase"});
    if (doc.contains("terminal")) {
      // Taking the names from the field table means a new terminal field needs no change here. The
      // output needs no test for the key, since even a default record writes terminal.
      std::vector<std::string_view> fields;
      for (const auto& f : terminal::FIELDS) fields.push_back(f.key);
      expect_kept(doc["terminal"], written["terminal"], fields, "terminal");
    }
    kept_in("ui", {
        "density", "language", "zoom", "fontSize", "customTitleBar", "showProdBanner",
        "sidebarWidth", "sidebarCollapsed", "filePanel", "filePanelWidth", "filePanelCollapsed",
        "filePanelFollow", "sftpAutoOpen", "sftpFollowCwd", "sftpFollowPrompt",
        "sftpRemoteCollapsed", "sftpLocalCollapsed", "sftpSplit", "sftpLocalFirst", "sftpLocalPath",
        "doubleClickAction", "sftpLastDownloadDir", "sftpDualSplit", "splitRatio", "splitRatioV",
        "confirmCloseMany", "confirmCloseConnected", "confirmCloseBusy", "closeCheckRemote",
        "workspaceStyle", "editorLastProgram", "showVimEdit", "logGroupBy", "logSort",
        "logDetailOpen", "recGroupBy", "recSort"});
    kept_in("ai", {"enabled", "defaultProfileId", "profiles", "context", "redact",
                   "confirmEverySend", "notices", "agent", "agentProbe", "mcp"});
    // EXPECT failures do not end the test, so the loop stops after the first bad document instead
    // of repeating similar reports.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace orv_store::settings
