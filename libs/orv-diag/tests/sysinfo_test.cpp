#include "orv_diag/sysinfo.hpp"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

namespace orv_diag::sysinfo {
namespace {

using orv_core::Json;

orv_core::envvar::Lookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SysinfoFacts, LocaleName) {
  EXPECT_EQ(locale_name(env_of({{"LC_ALL", "ko_KR.UTF-8"}, {"LANG", "en_US.UTF-8"}})), "ko-KR");
  EXPECT_EQ(locale_name(env_of({{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE@euro"}, {"LANG", "en_US"}})), "de-DE");
  EXPECT_EQ(locale_name(env_of({{"LANG", "en_US.UTF-8"}})), "en-US");
  EXPECT_EQ(locale_name(env_of({{"LANG", "C.UTF-8"}})), "C");
  EXPECT_EQ(locale_name(env_of({})), std::nullopt);
}

TEST(SysinfoFacts, OsDescription) {
  EXPECT_EQ(os_description("NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n"
                           "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n# comment\nID=debian\n",
                           "Linux", "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (bookworm); Linux 6.1.0-18-amd64");
  EXPECT_EQ(os_description("NAME='Arch Linux'\nVERSION=rolling\n", "Linux", "6.8"), "Arch Linux rolling; Linux 6.8");
  EXPECT_EQ(os_description("NAME=\"Say \\\"hi\\\"\"\n", "Linux", "6.8"), "Say \"hi\"; Linux 6.8");
  EXPECT_EQ(os_description(std::nullopt, "Linux", "6.8"), "Linux 6.8");
  EXPECT_TRUE(os_description().find("; Linux ") != std::string::npos || os_description().starts_with("Linux "));
}

SystemFacts base_facts() {
  SystemFacts f;
  f.notes = {{"os", "Debian GNU/Linux 12 (bookworm); Linux 6.1.0"}, {"webview", "2.50.1"}};
  f.version = "1.0.6";
  f.build = BuildId{"abc1234", "2025-03-07T05:05:09Z", "stable"};
  f.locale = "ko-KR";
  f.location = Json::parse(R"({"dir": "/home/u/.config/Varnhelm", "reason": "default", "readableByOthers": false})");
  f.data_dir = "/elsewhere";
  return f;
}

TEST(SysinfoText, RunningProgram) {
  EXPECT_EQ(system_txt(base_facts()),
            fmt::format("Varnhelm system information\n"
                        "app: Varnhelm 1.0.6 ({} build, linux {})\n"
                        "build: abc1234 2025-03-07T05:05:09Z stable\n"
                        "os: Debian GNU/Linux 12 (bookworm); Linux 6.1.0\n"
                        "arch: {}\n"
                        "webview: 2.50.1\n"
                        "locale: ko-KR\n"
                        "data dir: /home/u/.config/Varnhelm (reason: default; installed (user data folder))\n"
                        "migration: none needed\n"
                        "policy: none\n"
                        "diagnostic log: level Info\n"
                        "settings: see settings-sanitized.json\n",
                        build_profile(), target_arch(), target_arch()));
}

TEST(SysinfoText, OptionalLinesAndStates) {
  SystemFacts f = base_facts();
  f.notes = {{"scale", "1.5"}};
  f.locale.reset();
  f.location = Json::parse(R"({"dir": "/p/data", "reason": "besideExe", "renamedFrom": "/old/Quorbel"})");
  f.migration = Migration::Recovered;
  f.policy = PolicySummary{true, std::nullopt, {"diagnostics.level", "ui.theme"}};
  f.log.level = core::Level::Debug;
  f.log.env_override = true;
  const std::string text = system_txt(f);
  EXPECT_NE(text.find("\nos: linux\n"), std::string::npos);
  EXPECT_NE(text.find("\nwebview: unknown\ndisplay scale: 1.5\nlocale: unknown\n"), std::string::npos);
  EXPECT_NE(text.find("\ndata dir: /p/data (reason: besideExe; portable (next to the program))\n"
                      "data moved from: /old/Quorbel\nmigration: vault migration recovered\n"
                      "policy: present locked: [diagnostics.level, ui.theme]\n"
                      "diagnostic log: level Debug (VARNHELM_LOG) (policy)\n"),
            std::string::npos)
      << text;

  f.location = nullptr;
  f.migration_error = "bad header";
  f.policy = PolicySummary{false, "unexpected token", {}};
  f.migration = Migration::MigratedNow;
  const std::string other = system_txt(f);
  EXPECT_NE(other.find("\ndata dir: /elsewhere (reason: unknown; installed (user data folder))\n"
                       "migration: vault migration failed: bad header\n"
                       "policy: unreadable (error: unexpected token) locked: []\n"),
            std::string::npos)
      << other;
  f.location = Json::parse(R"({"reason": "env"})");
  EXPECT_NE(system_txt(f).find("(reason: env; custom folder (VARNHELM_USER_DATA))"), std::string::npos);
}

TEST(SysinfoText, OfflineProgram) {
  OfflineFacts f{"1.0.6", BuildId{}, "Linux 6.8", std::nullopt, "/home/u/.config/Varnhelm",
                 Json::parse(R"({"dir": "/home/u/.config/Varnhelm", "reason": "env"})")};
  EXPECT_EQ(offline_system_txt(f),
            fmt::format("Varnhelm system information (made by --export-diag, the app was not started)\n"
                        "app: Varnhelm 1.0.6 (linux {})\n"
                        "build: unknown unknown dev\n"
                        "os: Linux 6.8\n"
                        "locale: unknown\n"
                        "data dir: /home/u/.config/Varnhelm (reason: env)\n"
                        "settings: see settings-sanitized.json\n",
                        target_arch()));
  f.location = nullptr;
  EXPECT_NE(offline_system_txt(f).find("(reason: unknown)"), std::string::npos);
}

TEST(SanitizedSettings, DropsWhatIdentifiesOrHoldsSecrets) {
  const std::string long80(80, 'x');
  std::string korean81;
  for (int i = 0; i < 81; ++i) korean81 += "가";
  const Json settings = Json::parse(fmt::format(R"({{
    "ui": {{"theme": "dark", "sidebarWidth": 240, "sshUser": "me", "hotkeyPalette": "Ctrl+K", "language": "ko"}},
    "terminal": {{"keybindings": {{"copy": "Ctrl+C"}}, "fontSize": 14, "textLogDir": "/x", "tabs": [1, 2, 3], "none": []}},
    "syslog": {{"host": "log.corp", "clientKeyHasPassphrase": true, "port": 514}},
    "ai": {{"profiles": [{{"apiKey": "k"}}], "profilesOrder": ["a"], "agentProbe": {{"x": 1}}, "model": null}},
    "vault": {{"passwordHint": "cat", "hasPassphrase": "yes", "autoLockMinutes": 10, "secretCount": 3}},
    "transferEditorByExt": {{"txt": "/usr/bin/vi"}},
    "diag": {{"level": "debug"}},
    "updates": {{"feedUrl": "https://u", "channel": "{}", "note": "{}"}},
    "empty": {{}},
    "zeta": false
  }})",
                                                long80, korean81));
  std::vector<std::string> paths;
  std::vector<Json> values;
  for (const auto& [path, value] : sanitized_settings(settings)) {
    paths.push_back(path);
    values.push_back(value);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"ai.model", "syslog.port", "terminal.fontSize",
                                             "terminal.keybindings.copy", "terminal.none", "terminal.tabs",
                                             "ui.hotkeyPalette", "ui.language", "ui.theme", "updates.channel",
                                             "vault.autoLockMinutes", "vault.hasPassphrase", "vault.secretCount",
                                             "zeta"}));
  EXPECT_EQ(values[4], "[0 items]");
  EXPECT_EQ(values[5], "[3 items]");
  EXPECT_EQ(values[9], long80);
  EXPECT_TRUE(values[0].is_null());
}

TEST(SanitizedSettings, OnlyTheTopLevelEditorMapIsOneValue) {
  // The top-level map is dropped whole; the same key deeper down is an
  // ordinary object, listed member by member.
  const Json settings = Json::parse(R"({"transferEditorByExt": {"txt": "vi"},
                                        "x": {"transferEditorByExt": {"md": "ed", "n": 2}}})");
  std::vector<std::string> paths;
  for (const auto& [path, value] : sanitized_settings(settings)) paths.push_back(path);
  EXPECT_EQ(paths, (std::vector<std::string>{"x.transferEditorByExt.md", "x.transferEditorByExt.n"}));
}

TEST(SanitizedSettings, Document) {
  const Json settings = Json::parse(R"({"ui": {"theme": "dark"}, "_counts": 5, "a": {"b": {"c": 1}, "d": true}})");
  EXPECT_EQ(settings_document(settings, 3, 2),
            "{\n  \"a\": {\n    \"b\": {\n      \"c\": 1\n    },\n    \"d\": true\n  },\n"
            "  \"ui\": {\n    \"theme\": \"dark\"\n  },\n"
            "  \"_counts\": {\n    \"servers\": 3,\n    \"serverGroups\": 2\n  }\n}");
  EXPECT_EQ(settings_document(std::nullopt, 0, 0),
            "{\n  \"_counts\": {\n    \"servers\": 0,\n    \"serverGroups\": 0\n  }\n}");
}

}  // namespace
}  // namespace orv_diag::sysinfo
