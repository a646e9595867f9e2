/*
 * Checks the helpers that treat a settings tree as a list of dotted paths and decide which of
 * those settings may travel between machines. Flattening and setting by path are tested as near
 * inverses, then the path rules for secrets and device-only values, then the export that applies
 * both. The last test covers commands and certificate files that the target lacks. File lookups go
 * through a function passed in, so the results don't depend on the disk of the machine running the
 * tests.
 */
#include "orv_store/portability/settings_paths.hpp"

#include <gtest/gtest.h>

#include <set>

#include "orv_core/json.hpp"

namespace orv_store::portability::merge {
namespace {

Json parsed(std::string_view text) {
  auto v = orv_core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

// Values are printed as JSON, so one comparison covers the order, the path and the type of each
// pair.
std::string listed(const SettingsList& list) {
  std::string out;
  for (const auto& [path, value] : list) out += path + "=" + value.dump() + ";";
  return out;
}

TEST(SettingsPaths, FlattensAndSetsByPath) {
  const Json tree = parsed(R"({"ui":{"zoom":1.5},"ai":{"mcp":{"cliPaths":{}}},
      "transferEditorByExt":{"txt":"/bin/ed","md":"/bin/vi"},"editorPrograms":[{"path":"/x"}],
      "a":{"transferEditorByExt":{"b":1}}})");
  // An empty object such as cliPaths yields no pair, and an array is kept whole as one value. The
  // top-level transferEditorByExt is kept whole too, but the same name under "a" is split like an
  // ordinary object, giving a.transferEditorByExt.b.
  EXPECT_EQ(listed(flatten_settings(tree)),
            R"(ui.zoom=1.5;transferEditorByExt={"txt":"/bin/ed","md":"/bin/vi"};editorPrograms=[{"path":"/x"}];)"
            R"(a.transferEditorByExt.b=1;)");
  EXPECT_TRUE(flatten_settings(parsed("[1]")).empty());
  EXPECT_TRUE(flatten_settings(Json()).empty());

  // Anything on the way that isn't an object is replaced by one: "x" under ui gives way to
  // {"zoom":7}, and a root of [1] becomes {"a":7}. Siblings stay. Empty segments are real keys, so
  // "a..b" nests b under "" under a.
  const struct {
    const char* tree;
    const char* path;
    const char* result;
  } sets[] = {
      {R"({"ui":"x"})", "ui.zoom", R"({"ui":{"zoom":7}})"},
      {R"({"ui":{"zoom":1,"sidebarWidth":2}})", "ui.zoom", R"({"ui":{"zoom":7,"sidebarWidth":2}})"},
      {R"({"ui":{"a":1}})", "ui.b.c", R"({"ui":{"a":1,"b":{"c":7}}})"},
      {R"({})", "", R"({"":7})"},
      {R"({})", "a..b", R"({"a":{"":{"b":7}}})"},
      {R"([1])", "a", R"({"a":7})"},
  };
  for (const auto& c : sets) {
    Json root = parsed(c.tree);
    set_setting_path(root, c.path, Json(7));
    EXPECT_EQ(root.dump(), c.result) << c.tree << " " << c.path;
  }

  // Flattening then setting every pair rebuilds the tree, less empty objects
  // and with dotted keys nested.
  const Json source = parsed(R"({"a":{"b":1,"e":{},"c":[1,{}]},"d.x":true,"f":null})");
  Json rebuilt = Json::object();
  for (auto& [path, value] : flatten_settings(source)) set_setting_path(rebuilt, path, value);
  EXPECT_EQ(rebuilt.dump(), R"({"a":{"b":1,"c":[1,{}]},"d":{"x":true},"f":null})");
}

TEST(SettingsPaths, TellsSecretAndDeviceOnlyPaths) {
  // The last segment decides, whatever its case, together with the value: a string, list or object
  // under such a name is secret, while null or the number 5 is not. A name that starts with "has"
  // isn't secret even with a string value. The "has", "ha" and "x." rows try names no longer than
  // that prefix.
  const struct {
    const char* path;
    const char* value;
    bool secret;
  } secrets[] = {
      {"ai.profiles", "[]", false},          {"net.proxyPassword", R"("x")", true},
      {"net.proxyPassword", "null", false},  {"vault.hasSecret", R"("x")", false},
      {"apiKey", R"("k")", true},            {"a.awsSessionToken", R"({"v":1})", true},
      {"syslog.clientKeyHasPassphrase", "true", false}, {"x.", R"("v")", false},
      {"x.PRIVATEKEY", "[1]", true},         {"x.token", "5", false},
      {"has", R"("v")", false},              {"ha", R"("v")", false},
  };
  for (const auto& c : secrets) EXPECT_EQ(is_secret_setting(c.path, parsed(c.value)), c.secret) << c.path;

  // A listed path covers itself and what lies below it, not its parent: ai.mcp.cliPaths.claude
  // matches and ai.mcp doesn't. The match must end at a dot, so ai.agentProbeX is no child of
  // ai.agentProbe, and case counts.
  const struct {
    const char* path;
    bool device;
  } device[] = {
      {"ai.mcp.cliPaths", true},   {"ai.mcp.cliPaths.claude", true}, {"ai.mcp", false},
      {"ai.agentProbeX", false},   {"ai.agentProbe.x", true},         {"UI.ZOOM", false},
      {"ui.zoom", true},           {"diag.level", true},              {"editorPrograms", true},
      {"terminal.fontSize", false},
  };
  for (const auto& c : device) EXPECT_EQ(is_device_only(c.path), c.device) << c.path;
}

TEST(SettingsPaths, BuildsTheExportedSettings) {
  const Json settings = parsed(R"({"ui":{"zoom":1.2,"theme":"dark"},"net":{"proxyPassword":"pw"},
      "ai":{"profiles":[{"id":"p","caFile":"/ca.pem","apiKey":"sk-1","auth":{"token":"t","user":"u"}},"x"]},
      "empty":{}})");
  // Without device settings, ui.zoom and the profile's caFile go. Secrets go from inside the
  // profiles as well, down to auth.token. Once proxyPassword is gone net is empty, so it vanishes
  // like "empty" does.
  EXPECT_EQ(settings_for_export(settings, false).dump(),
            R"({"ui":{"theme":"dark"},"ai":{"profiles":[{"id":"p","auth":{"user":"u"}},"x"]}})");
  // The flag brings back only the device values; the secrets stay out either way.
  EXPECT_EQ(settings_for_export(settings, true).dump(),
            R"({"ui":{"zoom":1.2,"theme":"dark"},"ai":{"profiles":[{"id":"p","caFile":"/ca.pem","auth":{"user":"u"}},"x"]}})");
  EXPECT_EQ(settings_for_export(parsed("[]"), true).dump(), "{}");
}

TEST(SettingsPaths, FindsMissingProgramsAndCertificateFiles) {
  const std::set<std::string> present = {"/usr/bin/code", "C:\\Tools\\ed.exe", "\\\\share\\ed.exe", "/ca/ok.pem"};
  const PathExists exists = [&](const std::string& p) { return present.contains(p); };
  // Only absolute commands are checked: one starting with "/", two backslashes, or a drive letter
  // with a colon and a slash. "code", a single backslash and a bare "C:" are therefore never
  // reported. For a quoted command the text in the quotes is the program, even if the closing
  // quote is absent. An unquoted one may carry arguments: "/usr/bin/code --wait" passes because
  // /usr/bin/code exists, while "/opt/ed --wait" is reported whole.
  const struct {
    const char* command;
    std::optional<std::string> missing;
  } programs[] = {
      {"code", std::nullopt},
      {"  \t ", std::nullopt},
      {"\"\"", std::nullopt},
      {"\\ed.exe", std::nullopt},
      {"/opt/ed --wait", "/opt/ed --wait"},
      {"/usr/bin/code --wait", std::nullopt},
      {"/usr/bin/code", std::nullopt},
      {"\"/opt/my ed\" --wait", "/opt/my ed"},
      {"\"/usr/bin/code\" -n", std::nullopt},
      {"\"relative\" -n", std::nullopt},
      {"\"/opt/unterminated", "/opt/unterminated"},
      {"\\\\share\\ed.exe", std::nullopt},
      {"\\\\share\\gone.exe", "\\\\share\\gone.exe"},
      {"C:\\Tools\\ed.exe %1", std::nullopt},
      {"D:/x.exe", "D:/x.exe"},
      {"C:", std::nullopt},
      {" /opt/x ", "/opt/x"},
  };
  for (const auto& c : programs) EXPECT_EQ(missing_program(c.command, exists), c.missing) << c.command;

  const auto list = [](const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + ";";
    return out;
  };
  // Entries of the list count only through their "path", so a bare string or an object without one
  // is passed over.
  EXPECT_EQ(list(missing_programs("editorPrograms", parsed(R"(["/gone",{"name":"x"}])"), exists)), "");
  EXPECT_EQ(list(missing_programs("editorPrograms", parsed(R"([{"path":"/gone"},{"path":"/usr/bin/code"}])"), exists)),
            "/gone;");
  EXPECT_EQ(list(missing_programs("editorPrograms", parsed(R"("/gone")"), exists)), "/gone;");
  EXPECT_EQ(list(missing_programs("transferEditorByExt", parsed(R"({"a":"/g1","b":5,"c":"/g2"})"), exists)),
            "/g1;/g2;");
  EXPECT_EQ(list(missing_programs("ui.editorLastProgram", parsed(R"("/g")"), exists)), "/g;");
  EXPECT_EQ(list(missing_programs("other", parsed(R"("/g")"), exists)), "");

  // The cleanup depends on the shape: a single command becomes an empty string, a list loses the
  // entry and a map loses the key. Values that aren't commands, such as 3 or 5, stay.
  EXPECT_EQ(without_missing_programs("transferEditor", parsed(R"("/gone -w")"), exists).dump(), R"("")");
  EXPECT_EQ(without_missing_programs("editorPrograms", parsed(R"([{"path":"/gone"},{"path":"/usr/bin/code"},3])"), exists)
                .dump(),
            R"([{"path":"/usr/bin/code"},3])");
  EXPECT_EQ(without_missing_programs("transferEditorByExt", parsed(R"({"a":"/g1","b":5,"c":"/usr/bin/code"})"), exists)
                .dump(),
            R"({"b":5,"c":"/usr/bin/code"})");
  EXPECT_EQ(without_missing_programs("transferEditor", parsed("5"), exists).dump(), "5");

  const Json profiles = parsed(R"([{"caFile":"/ca/gone.pem"},{"caFile":""},{"caFile":5},{"caFile":"/ca/ok.pem"},
      {"caFile":"rel.pem"},"x"])");
  // Unlike a program, a relative certificate path is looked up, so rel.pem is reported. An empty
  // or non-string caFile is ignored.
  EXPECT_EQ(list(missing_ai_ca_files(&profiles, exists)), "/ca/gone.pem;rel.pem;");
  EXPECT_EQ(list(missing_ai_ca_files(nullptr, exists)), "");
  // Only the caFile member is removed; the profile stays, here as {}, so the list keeps its length
  // and order.
  EXPECT_EQ(without_missing_ai_ca_files(profiles, exists).dump(),
            R"([{},{"caFile":""},{"caFile":5},{"caFile":"/ca/ok.pem"},{},"x"])");
  EXPECT_EQ(without_missing_ai_ca_files(parsed("{}"), exists).dump(), "{}");
}

}  // namespace
}  // namespace orv_store::portability::merge
