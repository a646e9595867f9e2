// Reading theme files of other programs, on real-shaped fixtures, and the
// export file that the import reads back.
#include "orv_store/theme_import.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orv_i18n/message.hpp"
#include "support.hpp"

namespace {

using orv_core::Json;
using orv_store::themes::import::export_theme_file;
using orv_store::themes::import::parse_theme_file;
using store_test::compact;
using store_test::J;

// Feeds theme files of several formats to parse_theme_file() and checks the themes or the refusal
// that come back. The inputs are Windows Terminal schemes, iTerm presets and the program's own
// JSON, taken from fixture files or built inline. Accepted input goes through themes() and refused
// input through refusal(), whose text is compared with message() in the language the fixture class
// sets. The last test closes the circle: a theme written by export_theme_file() is parsed again
// and must be equal.
std::string fixture(std::string_view name) {
  return store_test::read_file(std::string(VARNHELM_SOURCE_DIR) +
                               "/libs/orv-store/tests/fixtures/themes/" + std::string(name));
}

// Renders in the language set at the time of the call, so it has to be called while the fixture's
// English is in force.
std::string message(const char* key) { return orv_i18n::Msg(key).render(); }

// The language is shared beyond a single test, so TearDown sets "ko" again for whatever runs next.
class ThemeImport : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  void TearDown() override { orv_i18n::set_language("ko"); }

  // Uses EXPECT because ASSERT can stand only in a function returning void; a refused file is
  // reported with its path and yields an empty list.
  static std::vector<Json> themes(std::string_view path, std::string_view content) {
    auto r = parse_theme_file(path, content);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : r.error());
    return r ? *r : std::vector<Json>{};
  }
  // An input that should have been refused yields "accepted", which then shows up in the failed
  // comparison.
  static std::string refusal(std::string_view path, std::string_view content) {
    auto r = parse_theme_file(path, content);
    return r ? "accepted" : r.error();
  }
};

TEST_F(ThemeImport, ReadsASingleWindowsTerminalScheme) {
  const auto t = themes("/home/u/Downloads/solarized-light.json", fixture("solarized-light.json"));
  ASSERT_EQ(t.size(), 1U);
  EXPECT_EQ(t[0]["id"], "Solarized Light");
  EXPECT_EQ(t[0]["extends"], "varnhelm-light");  // #fdf6e3 is nearer to white
  EXPECT_EQ(t[0]["appearance"], "light");
  const Json& term = t[0]["terminal"];
  EXPECT_EQ(term["magenta"], "#d33682");  // magenta wins over purple, in purple's place
  EXPECT_EQ(term["brightMagenta"], "#6c71c4");
  EXPECT_EQ(term["cursor"], "#002b36");
  // Json keeps members in the order they were added, so the key order can be checked along with
  // the values.
  std::vector<std::string> keys;
  for (const auto& [k, v] : term.items()) keys.push_back(k);
  EXPECT_EQ(keys[9], "magenta");
  EXPECT_EQ(keys.back(), "cursorAccent");
  EXPECT_EQ(term["cursorAccent"], "#fdf6e3");
  EXPECT_EQ(term.size(), 21U);
}

TEST_F(ThemeImport, ReadsTheSchemesOfASettingsFile) {
  const auto t = themes("C:/Users/u/settings.json", fixture("settings.json"));
  // A scheme without a name is called after the file and its place among the schemes. The number
  // is taken before colourless ones are dropped, so the first theme returned is "settings-2".
  ASSERT_EQ(t.size(), 2U);
  // 42 is no scheme and is not counted; the colourless scheme counts as 1.
  EXPECT_EQ(t[0]["name"], "settings-2");
  EXPECT_EQ(t[0]["appearance"], "dark");
  // The hex digits keep their capitals; the colour text is not rewritten on import.
  EXPECT_EQ(t[0]["terminal"]["background"], "#002B36");
  EXPECT_EQ(t[1]["name"], "Campbell");
  EXPECT_EQ(t[1]["terminal"]["magenta"], "#881798");

  // When no entry gives a theme, the result is an error and not an empty list.
  EXPECT_EQ(refusal("s.json", R"({"schemes":[1,{"name":"x"}]})"),
            message("be.store.themes.noSchemes"));
}

TEST_F(ThemeImport, ReadsAnItermPreset) {
  const auto t = themes("/tmp/Dracula.itermcolors", fixture("Dracula.itermcolors"));
  ASSERT_EQ(t.size(), 1U);
  // Comparing the whole text also pins the member order: the eight plain colours, the eight bright
  // ones, then background and the rest. Id and name both come from the file name.
  EXPECT_EQ(compact(t[0]),
            R"({"id":"Dracula","name":"Dracula","extends":"varnhelm-dark","appearance":"dark",)"
            R"("terminal":{"black":"#21222c","red":"#ff5555","green":"#50fa7b","yellow":"#f1fa8c",)"
            R"("blue":"#bd93f9","magenta":"#ff79c6","cyan":"#8be9fd","white":"#f8f8f2",)"
            R"("brightBlack":"#6272a4","brightRed":"#ff6e6e","brightGreen":"#69ff94",)"
            R"("brightYellow":"#ffffa5","brightBlue":"#d6acff","brightMagenta":"#ff92df",)"
            R"("brightCyan":"#a4ffff","brightWhite":"#ffffff","background":"#282a36",)"
            R"("foreground":"#f8f8f2","cursor":"#f8f8f2","cursorAccent":"#282a36",)"
            R"("selectionBackground":"#44475a"}})");
  // Known by its content under any name, and by its name in any case.
  EXPECT_EQ(themes("export.json", fixture("Dracula.itermcolors"))[0]["id"], "export");
  // The extension in any case selects the plist reader, so text that is no plist fails as one. The
  // same content named .txt is tried as JSON and gets the JSON message.
  EXPECT_EQ(refusal("NOTES.ITERMCOLORS", fixture("notes.itermcolors")),
            message("be.store.themes.notPlist"));
  EXPECT_EQ(refusal("notes.txt", fixture("notes.itermcolors")), message("be.store.themes.badJson"));
  EXPECT_EQ(refusal("binary.itermcolors", fixture("binary.itermcolors")),
            message("be.store.themes.binaryPlist"));
}

// A preset with one colour, written the ways a plist allows.
std::string plist(std::string_view body) {
  return "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n" + std::string(body) +
         "\n</dict>\n</plist>\n";
}

TEST_F(ThemeImport, ReadsItermComponentsStrictly) {
  // Key and number text may have spaces around it, and 1.2 is clamped to 1, giving ff. The blue
  // given as a string element is passed over for the real one, where 0.5 * 255 = 127.5 rounds to
  // 128, or 80 in hex.
  const std::string background =
      "<key> Background Color </key>\n<dict><key>Red Component</key><real>1.2</real>"
      "<key>Green Component</key><integer>0</integer>"
      "<key>Blue Component</key><string>0.5</string>"
      "<key>Blue Component</key><real> 0.5 </real></dict>";
  const auto t = themes("one.itermcolors", plist(background));
  ASSERT_EQ(t.size(), 1U);
  // Without a cursor text colour of its own, the preset takes its background as cursorAccent.
  EXPECT_EQ(compact(t[0]["terminal"]), R"({"background":"#ff0080","cursorAccent":"#ff0080"})");
  EXPECT_EQ(t[0]["appearance"], "light");  // #ff0080 is nearer to white

  // "Ansi 1 Color" is not "Ansi 10 Color"; a dictionary without blue is no colour.
  const std::string ansi =
      "<key>Ansi 10 Color</key><dict><key>Red Component</key><real>0</real>"
      "<key>Green Component</key><real>1</real><key>Blue Component</key><real>0</real></dict>"
      "<key>Ansi 1 Color</key><dict><key>Red Component</key><real>1</real>"
      "<key>Green Component</key><real>0</real></dict>";
  const auto a = themes("a.itermcolors", plist(ansi));
  // Number 10 is the bright form of colour 2, green. There is no background here, so no
  // cursorAccent is added either.
  EXPECT_EQ(compact(a[0]["terminal"]), R"({"brightGreen":"#00ff00"})");

  // A well-formed plist with no usable colour gets its own message, apart from the one for input
  // that is no plist.
  EXPECT_EQ(refusal("x.itermcolors", plist("<key>Badge Color</key><dict></dict>")),
            message("be.store.themes.noColors"));
  // The root element's name has to match in full; starting with "plist" is not enough.
  EXPECT_EQ(refusal("x.itermcolors", "<plistx></plistx>"), message("be.store.themes.notPlist"));
  EXPECT_EQ(refusal("x.itermcolors", "<plist><dict><key>Ansi 0 Color</dict>"),
            message("be.store.themes.notPlist"));  // not well-formed
  // Entities of a document type are never expanded.
  const std::string entity =
      "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY c \"Ansi 0 Color\">]>"
      "<plist><dict><key>&c;</key><dict><key>Red Component</key><real>1</real>"
      "<key>Green Component</key><real>1</real><key>Blue Component</key><real>1</real></dict>"
      "</dict></plist>";
  // The key "&c;" therefore does not become "Ansi 0 Color", and the complete colour below it is
  // not picked up.
  EXPECT_EQ(refusal("e.itermcolors", entity), message("be.store.themes.noColors"));
}

TEST_F(ThemeImport, ReadsOwnThemesAndRefusesOtherJson) {
  // A byte order mark and leading blanks are skipped. The missing id and name are taken from the
  // file name and added at the end.
  const auto own =
      themes("/x/night.json", "\xEF\xBB\xBF  {\"ui\":{},\"extends\":\"builtin-nord\"}");
  EXPECT_EQ(compact(own[0]), R"({"ui":{},"extends":"builtin-nord","id":"night","name":"night"})");
  // A null name counts as missing but is filled in where it stands, so it still comes before the
  // id.
  const auto kept =
      themes("/x/night.json", R"({"name":null,"id":"mine","terminal":{"red":"#f00"}})");
  EXPECT_EQ(compact(kept[0]), R"({"name":"night","id":"mine","terminal":{"red":"#f00"}})");
  // An id with a "background" member is a scheme, not an own theme.
  const auto scheme = themes("/x/s.json", R"({"id":"x","background":"#ffffff","name":"  "})");
  EXPECT_EQ(scheme[0]["name"], "s");
  EXPECT_EQ(scheme[0]["appearance"], "light");
  // Nothing is left of ".json" once the extension is removed, so a fixed name is used. In the next
  // case only the last extension goes, and the inner dots stay.
  EXPECT_EQ(themes("/x/.json", R"({"id":"x"})")[0]["name"], "imported");
  EXPECT_EQ(themes("/x/My.Theme.v2.json", R"({"ui":1})")[0]["name"], "My.Theme.v2");

  EXPECT_EQ(refusal("a.json", "[{\"background\":\"#000\"}]"),
            message("be.store.themes.unsupported"));
  EXPECT_EQ(refusal("a.json", "\"text\""), message("be.store.themes.notObject"));
  // Members with a value that JavaScript treats as false, here 0 and "", do not mark an own theme,
  // although {"ui":1} and an empty object do.
  EXPECT_EQ(refusal("a.json", "{\"ui\":0,\"terminal\":\"\",\"foo\":1}"),
            message("be.store.themes.unsupported"));
  EXPECT_EQ(refusal("a.json", "{,}"), message("be.store.themes.badJson"));
}

TEST_F(ThemeImport, ExportsAFileTheImportReadsBack) {
  store_test::TempDir dir;
  const Json dim = J(R"({"id":"varnhelm-dim","name":"Varnhelm Dim","extends":"varnhelm-dim"})");
  auto written = export_theme_file(dir / "dim.json", dim);
  ASSERT_TRUE(written) << written.error().display();
  const std::string text = store_test::read_file(dir / "dim.json");
  EXPECT_EQ(text.back(), '\n');
  // The call returns the theme as it was written, not as it was passed in, so file and result can
  // be compared.
  EXPECT_EQ(text, orv_core::jsjson::to_js_value_string(*written) + "\n");
  const auto back = themes((dir / "dim.json").string(), text);
  EXPECT_EQ(back[0], *written);

  // The name is checked before the file is created, so a refusal leaves nothing behind.
  auto blank = export_theme_file(dir / "blank.json", J(R"({"id":"b","name":"  "})"));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().key(), "be.store.themes.nameRequired");
  EXPECT_FALSE(std::filesystem::exists(dir / "blank.json"));
  // A missing parent folder is an error that names the full path; export does not create it.
  auto nowhere = export_theme_file(dir / "missing" / "t.json", dim);
  ASSERT_FALSE(nowhere);
  EXPECT_NE(nowhere.error().display().find((dir / "missing" / "t.json").string()),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
