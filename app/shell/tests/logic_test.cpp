// The shell's pure rules: menu model reading, labels and drop hit tests,
// names and extensions, import dialogs, agreement files and text filters.
#include <gtest/gtest.h>

#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"
#include "varnhelm_shell/appmenu.hpp"
#include "varnhelm_shell/dialogs.hpp"
#include "varnhelm_shell/notify.hpp"
#include "varnhelm_shell/opener.hpp"
#include "varnhelm_shell/tabs.hpp"
#include "varnhelm_shell/windows.hpp"

namespace {

using orv_core::Json;
using namespace varnhelm;

Json j(std::string_view text) { return Json::parse(text); }

// Fourteen labels, each under the key the parser looks up. The tests for missing members start
// from this full set and erase one, so the erased member is the only problem left to report.
constexpr std::string_view kLabels =
    R"({"services":"S","hide":"H","hideOthers":"HO","showAll":"SA","edit":"E","undo":"U","redo":"R",
        "cut":"C","copy":"Co","paste":"P","selectAll":"A","window":"W","minimize":"M","zoom":"Z"})";

// Builds a model that is valid apart from what `menus` brings in. Doubled braces in the format
// string come out as single JSON braces, and `extra` is there to show that an unknown member is
// ignored. `menus` is pasted in unquoted, so it must itself be JSON text.
Json model_with(std::string_view menus) {
  return j(fmt::format(R"({{"appName":"Varnhelm","extra":1,"app":{{"about":"a","settings":"s","quit":"q"}},
                          "labels":{},"menus":{}}})",
                       kLabels, menus));
}

// Gives "" when parsing succeeds, so a model wrongly accepted shows up as a mismatch with the
// expected message.
std::string parse_error(const Json& model) {
  std::vector<Json> args{model};
  auto r = appmenu::parse(args);
  return r ? "" : r.error();
}

TEST(MenuModel, ReadsObjectsAndArraysIgnoringUnknownMembers) {
  // Mixes both accepted shapes in one model: the first menu and its first item are objects, the
  // second item and second menu are arrays. Array items are read by position as id, label,
  // enabled, separatorBefore, so the final `true` of "x" is its separator flag.
  std::vector<Json> args{model_with(R"([{"id":"file","label":"File","items":[
      {"id":"a.b","label":"AB","enabled":true,"separatorBefore":false},["x","X",false,true]]},
      ["Empty",[]]])")};
  auto m = appmenu::parse(args);
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->menus.size(), 2u);
  EXPECT_EQ(m->menus[0].items[1].id, "x");
  EXPECT_TRUE(m->menus[0].items[1].separator_before);
  EXPECT_EQ(m->labels.zoom, "Z");
  EXPECT_TRUE(m->menus[1].items.empty());
}

TEST(MenuModel, ReportsTheFirstProblem) {
  EXPECT_EQ(appmenu::parse({}).error(), "missing menu model");
  EXPECT_EQ(parse_error(j("{}")), "missing field `appName`");
  Json no_labels = model_with("[]");
  no_labels.erase("labels");
  EXPECT_EQ(parse_error(no_labels), "missing field `labels`");
  Json no_zoom = model_with("[]");
  no_zoom["labels"].erase("zoom");
  // `zoom` sits inside `labels`, yet the message gives only the innermost member name, with no
  // path to it.
  EXPECT_EQ(parse_error(no_zoom), "missing field `zoom`");

  // Each row breaks one thing inside `menus` and pins the exact wording. Items in array form must
  // have exactly four elements, and too few and too many are worded differently.
  const struct {
    std::string_view menus, error;
  } cases[] = {
      {R"([["F",[{"id":"a","label":"A","enabled":"true","separatorBefore":false}]]])",
       R"(invalid type: string "true", expected a boolean)"},
      {R"([["F",[["a","A",true]]]])", "invalid length 3, expected struct Item with 4 elements"},
      {R"([["F",[["a","A",true,false,1]]]])", "invalid length 5, expected fewer elements in array"},
      {R"({"a":1})", "invalid type: map, expected a sequence"},
      {R"([5])", "invalid type: integer `5`, expected struct Menu"},
      {R"([["F",[[1.5,"A",true,false]]]])", "invalid type: floating point `1.5`, expected a string"},
      {R"([[null,[]]])", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(model_with(c.menus)), c.error) << c.menus;
}

TEST(WindowLabels, AcceptOnlyMainAndLowerHexWindows) {
  // A window label is "w-" followed by exactly eight lower-case hex digits. Seven, nine or
  // upper-case digits fail, and so does the drag preview's own label.
  for (std::string_view ok : {"main", "w-0123abcd", "w-ffffffff"}) EXPECT_TRUE(windows::is_window_label(ok)) << ok;
  for (std::string_view bad : {"", "Main", "w-0123ABCD", "w-0123abc", "w-0123abcde", "x-0123abcd", "drag-preview"}) {
    EXPECT_FALSE(windows::is_window_label(bad)) << bad;
  }
  const auto a = windows::new_label();
  EXPECT_TRUE(windows::is_window_label(a)) << a;
  EXPECT_NE(a, windows::new_label());
}

TEST(DropHit, TakesTheMostRecentlyFocusedBandUnderThePoint) {
  // After the label come x, y, width, height, scale, the client area's origin on screen, and the
  // focus rank, where a higher rank is more recent.
  std::vector<windows::WinRect> rects{
      {"main", 0, 0, 800, 600, 2.0, 10, 40, 1},
      {"w-00000001", 100, 0, 800, 600, 1.0, 100, 30, 2},
      {"w-00000002", 0, 1000, 400, 50, 1.0, 0, 1000, 3},
  };
  // Client coordinates are the point less the client origin, here at scale 1.0: 150 - 100 = 50 and
  // 80 - 30 = 50.
  auto hit = windows::drop_hit(rects, 150, 80);  // inside both bands; rank 2 wins
  EXPECT_EQ(hit, j(R"({"label":"w-00000001","clientX":50.0,"clientY":50.0})"));
  // x = 50 lies left of the second window, so only main can match. Its band reaches 90 x 2.0 = 180
  // down from the window's top, which takes in 170 but not the 190 tried next.
  EXPECT_EQ(windows::drop_hit(rects, 50, 170)["label"], "main");  // 90 x 2.0 band
  EXPECT_TRUE(windows::drop_hit(rects, 50, 190).is_null());       // below every band
  // The third window spans y from 1000 to 1050, shorter than a 90 high band, so 1049 is the last
  // row that hits.
  EXPECT_EQ(windows::drop_hit(rects, 10, 1049)["label"], "w-00000002");  // band cut to the height
  // The second window covers x from 100 up to but not including 900.
  EXPECT_TRUE(windows::drop_hit(rects, 800 + 100, 10).is_null());  // right edge is outside
}

TEST(Names, FileNameAndExtensionRules) {
  // Backslashes separate folders on any platform, since the name may come from a Windows path.
  EXPECT_EQ(shell::file_name_only("C:\\logs\\today.log"), "today.log");
  EXPECT_EQ(shell::file_name_only("/tmp/a b.txt  "), "a b.txt");
  EXPECT_EQ(shell::file_name_only("   "), "scrollback.txt");
  // A trailing slash leaves an empty last part, which gets the same fallback name as blank input.
  EXPECT_EQ(shell::file_name_only("dir/"), "scrollback.txt");
  // A dot counts only in the last path part and not at its start. A final dot, as in "a.", does
  // count although nothing follows it.
  for (std::string_view none : {"notes", ".hidden", "..", "/x/y.d/notes"}) EXPECT_FALSE(shell::has_extension(none)) << none;
  for (std::string_view some : {"a.b", "a.", "mybackup.json"}) EXPECT_TRUE(shell::has_extension(some)) << some;
}

TEST(ImportSource, TitlesFiltersAndModes) {
  orv_i18n::set_language("en");
  auto csv_zip = shell::import_source_request("csv", "zip");
  ASSERT_TRUE(csv_zip);
  ASSERT_EQ(csv_zip->filters.size(), 2u);
  // The zip mode replaces the CSV extensions with those of archives. The specific filter comes
  // first and the catch-all last.
  EXPECT_EQ(csv_zip->filters[0], (shell::FileFilter{"zip", {"zip", "xts"}}));
  EXPECT_EQ(csv_zip->filters[1].extensions, std::vector<std::string>{"*"});

  auto csv = shell::import_source_request("csv", "file");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->filters[0], (shell::FileFilter{"CSV", {"csv", "txt"}}));
  EXPECT_EQ(csv->kind, shell::ChooserKind::OpenFile);

  auto folder = shell::import_source_request("putty", "folder");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->kind, shell::ChooserKind::Folder);
  EXPECT_TRUE(folder->filters.empty());

  auto ssh = shell::import_source_request("ssh-config", "file");
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->filters.size(), 1u);  // all files only

  // Source names are matched with case, so "Csv" is refused instead of being treated as "csv".
  auto unknown = shell::import_source_request("Csv", "file");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "bad_args");
}

TEST(StartFolders, DocumentsAndKeyFolderRules) {
  const test_support::ScratchDir home;
  const std::filesystem::path tmp = home.path();
  // With no Documents folder the home folder itself is used. The same calls are repeated once the
  // folders exist, which shows that the disk is looked at on each call.
  EXPECT_EQ(shell::with_documents({}, tmp).start_dir, tmp);
  EXPECT_FALSE(shell::key_folder(tmp));  // no Documents fallback either
  std::filesystem::create_directories(tmp / "Documents");
  std::filesystem::create_directories(tmp / ".ssh");
  EXPECT_EQ(shell::with_documents({}, tmp).start_dir, tmp / "Documents");
  EXPECT_EQ(shell::key_folder(tmp), tmp / ".ssh");
  EXPECT_FALSE(shell::with_documents({}, std::nullopt).start_dir);

  // Both variables are set, so the flag alone decides which one is read: `true` takes USERPROFILE,
  // `false` takes HOME.
  const shell::EnvLookup env = [](std::string_view n) -> std::optional<std::string> {
    if (n == "USERPROFILE") return "C:\\Users\\a";
    if (n == "HOME") return "/home/a";
    return std::nullopt;
  };
  EXPECT_EQ(shell::profile_dir(env, true), std::filesystem::path("C:\\Users\\a"));
  EXPECT_EQ(shell::profile_dir(env, false), std::filesystem::path("/home/a"));
}

TEST(Agreement, LanguageChoosesTheFile) {
  for (std::string_view ko : {"ko", "ko-KR", "ko_KR"}) {
    Json v = std::string(ko);
    EXPECT_EQ(shell::eula_file(&v), "EULA.ko.txt") << ko;
  }
  // "ko" must be the whole tag or be followed by "-" or "_". A longer word such as "kor" or upper
  // case falls back to English, as do a non-string value and a null pointer.
  for (std::string_view en : {"en-US", "kor", "KO", ""}) {
    Json v = std::string(en);
    EXPECT_EQ(shell::eula_file(&v), "EULA.en.txt") << en;
  }
  Json number = 1;
  EXPECT_EQ(shell::eula_file(&number), "EULA.en.txt");
  EXPECT_EQ(shell::eula_file(nullptr), "EULA.en.txt");
}

TEST(NoticeText, PowershellLiteralAndMarkup) {
  EXPECT_EQ(shell::powershell_text("it's done"), "it''s done");
  // PowerShell also accepts the curly quote U+2019 as a single quote, so it has to be doubled like
  // the plain one or it would end the literal.
  EXPECT_EQ(shell::powershell_text("it\u2019s"), "it''s");
  EXPECT_EQ(shell::powershell_text("a\"b\tc\nd\x7f"), "abcd");
  // The filter works on characters, not bytes: U+0085 is C2 85 in UTF-8 and goes as a whole, while
  // the letter U+00C2 before it is C3 82 and stays.
  EXPECT_EQ(shell::powershell_text("\u00c2\u0085x"), "\u00c2x");  // U+0085 is a C1 control
  EXPECT_EQ(shell::powershell_text("한글 🙂"), "한글 🙂");
  // The ampersands produced by escaping the angle brackets must not be escaped again, or "&lt;"
  // would become "&amp;lt;".
  EXPECT_EQ(shell::markup_text("<b>a & b</b>"), "&lt;b&gt;a &amp; b&lt;/b&gt;");
}

TEST(TabHelpers, TitlesCutByCharactersAndPositionsSaturate) {
  std::string korean;
  for (int i = 0; i < 400; ++i) korean += "가";
  // This syllable takes three bytes in UTF-8, so 300 characters are 900 bytes. A cut at 300 bytes
  // would keep only 100 of them.
  EXPECT_EQ(tabs::first_chars(korean, 300).size(), 300u * 3);
  EXPECT_EQ(tabs::first_chars("abc", 300), "abc");
  EXPECT_EQ(tabs::saturate_i32(12.9), 12);
  // Fractions are cut toward zero, so -12.9 gives -12 and not -13.
  EXPECT_EQ(tabs::saturate_i32(-12.9), -12);
  // Converting an out-of-range double straight to a 32-bit integer is undefined behaviour, so the
  // value has to be clamped first.
  EXPECT_EQ(tabs::saturate_i32(1e12), 2147483647);
  EXPECT_EQ(tabs::saturate_i32(-1e12), -2147483647 - 1);
}

}  // namespace

namespace {

TEST(Opener, BrowserIsHonouredAndNothingGoesThroughAShell) {
  using V = std::vector<std::string>;
  // The link stays a single argument, so the ";" and the space in it have no meaning to a shell.
  EXPECT_EQ(varnhelm::shell::link_command("https://a.test/x;rm -rf", std::string_view("my-browser")),
            (V{"my-browser", "https://a.test/x;rm -rf"}));
  // An empty browser setting counts as unset.
  EXPECT_EQ(varnhelm::shell::link_command("https://a.test", std::string_view("")), (V{"xdg-open", "https://a.test"}));
  EXPECT_EQ(varnhelm::shell::link_command("https://a.test", std::nullopt), (V{"xdg-open", "https://a.test"}));
  // A program that can't be started must be reported to the caller, even though the child is
  // detached.
  EXPECT_FALSE(varnhelm::shell::spawn_detached({"varnhelm-no-such-program-x"}));
  EXPECT_TRUE(varnhelm::shell::spawn_detached({"true"}));
}

}  // namespace
