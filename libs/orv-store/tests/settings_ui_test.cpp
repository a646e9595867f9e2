/*
 * Runs JSON literals through sanitize_ui and compares the resulting UiSettings with the expected
 * members. The literals go through ui_of, which parses and sanitises in one step; a few tests call
 * sanitize_ui directly to pass a null pointer or a value built in code. Unusable input is expected
 * to end as a default, a clamped number or an unset optional, not as an error. One test also
 * serialises the record again, to see which keys are written back. The tests share no state and
 * can run in any order.
 */
#include "orv_store/settings_ui.hpp"

#include <gtest/gtest.h>

#include "settings_testing.hpp"

namespace orv_store::settings {
namespace {

using settings_testing::js;

// The parsed value is held in a local because sanitize_ui takes a pointer. A literal that is not
// JSON throws in js, so a typing mistake cannot pass as a row that expects defaults.
UiSettings ui_of(const char* text) {
  const Json v = js(text);
  return sanitize_ui(&v);
}

TEST(SettingsUi, MissingGivesDefaults) {
  const UiSettings s = sanitize_ui(nullptr);
  // Equality with a fresh UiSettings would still hold after a default was changed, so the literals
  // below pin the default values themselves.
  EXPECT_EQ(s, UiSettings{});
  EXPECT_EQ(s.density, "normal");
  EXPECT_EQ(s.language, "ko");
  EXPECT_FALSE(s.zoom);
  EXPECT_FALSE(s.font_size);
  EXPECT_EQ(s.sidebar_width, 260u);
  EXPECT_TRUE(s.sftp_auto_open);
  EXPECT_DOUBLE_EQ(s.sftp_split, 0.6);
  EXPECT_DOUBLE_EQ(s.sftp_dual_split, 0.5);
  EXPECT_DOUBLE_EQ(s.split_ratio, 0.5);
  EXPECT_DOUBLE_EQ(s.split_ratio_v, 0.5);
  EXPECT_EQ(s.double_click_action, "open");
  EXPECT_EQ(s.workspace_style, "simple");
  EXPECT_EQ(s.log_sort, "time:desc");
  EXPECT_EQ(s.rec_sort, "started:desc");
  EXPECT_EQ(s.log_group_by, "server");
  EXPECT_EQ(s.rec_group_by, "server");
  // An array is no settings object and counts as a missing one.
  EXPECT_EQ(ui_of("[1]"), UiSettings{});
}

TEST(SettingsUi, LanguageZoomAndFontSize) {
  struct Lang {
    const char* input;
    const char* want;
  };
  // Absent and unusable are different cases here: {} keeps the default "ko", while null, the
  // number 1 and the unlisted "fr" become "en".
  for (const Lang& c :
       {Lang{R"({"language": null})", "en"}, Lang{"{}", "ko"},
        Lang{R"({"language": "system"})", "system"}, Lang{R"({"language": "fr"})", "en"},
        Lang{R"({"language": "qps"})", "qps"}, Lang{R"({"language": 1})", "en"}}) {
    EXPECT_EQ(ui_of(c.input).language, c.want) << c.input;
  }

  struct Num {
    const char* input;
    std::optional<std::uint32_t> zoom;
    std::optional<std::uint32_t> font;
  };
  // Halves round up: 124.5 gives 125 and 14.5 gives 15. A zoom that does not fit is dropped, so
  // 104.6 leaves it unset, whereas a font size out of range moves to the nearest bound: 30 to 16,
  // 11.2 to 12. Numeric strings leave both unset.
  const Num nums[] = {
      {R"({"zoom": 104.6})", std::nullopt, std::nullopt},
      {R"({"zoom": 124.5})", 125, std::nullopt},
      {R"({"zoom": 80})", 80, std::nullopt},
      {R"({"zoom": "125"})", std::nullopt, std::nullopt},
      {R"({"fontSize": 30})", std::nullopt, 16},
      {R"({"fontSize": 11.2})", std::nullopt, 12},
      {R"({"fontSize": 14.5})", std::nullopt, 15},
      {R"({"fontSize": "14"})", std::nullopt, std::nullopt},
  };
  // Both members are compared in each row, so a zoom row also shows that the font size stays
  // unset, and the other way round.
  for (const auto& c : nums) {
    const auto s = ui_of(c.input);
    EXPECT_EQ(s.zoom, c.zoom) << c.input;
    EXPECT_EQ(s.font_size, c.font) << c.input;
  }
}

TEST(SettingsUi, SidebarWidthAndRetiredPanelKeys) {
  struct Case {
    const char* input;
    std::uint32_t width;
    bool auto_open;
  };
  // Widths end between 200 and 480, and a numeric string counts as a number. Beside a sidebarWidth
  // of 260, a null filePanelWidth changes nothing but "abc" counts as 300; a sidebarWidth of 400
  // stands against a filePanelWidth of 350. Either filePanel false or filePanelCollapsed true
  // turns auto-open off, unless sftpAutoOpen is present and decides by itself.
  const Case cases[] = {
      {R"({"sidebarWidth": 100})", 200, true},
      {R"({"sidebarWidth": 481})", 480, true},
      {R"({"sidebarWidth": "300"})", 300, true},
      {R"({"filePanelWidth": 1000})", 480, true},
      {R"({"filePanelWidth": null, "sidebarWidth": 260})", 260, true},
      {R"({"filePanelWidth": "abc", "sidebarWidth": 260})", 300, true},
      {R"({"filePanelWidth": 350, "sidebarWidth": 400})", 400, true},
      {R"({"filePanel": false})", 260, false},
      {R"({"filePanelCollapsed": true})", 260, false},
      {R"({"filePanelCollapsed": false, "filePanel": true})", 260, true},
      {R"({"filePanel": false, "filePanelCollapsed": false})", 260, false},
      {R"({"filePanel": false, "filePanelCollapsed": true, "sftpAutoOpen": true})", 260, true},
      {R"({"sftpAutoOpen": false})", 260, false},
  };
  for (const auto& c : cases) {
    const auto s = ui_of(c.input);
    EXPECT_EQ(s.sidebar_width, c.width) << c.input;
    EXPECT_EQ(s.sftp_auto_open, c.auto_open) << c.input;
  }
  const Json out = ui_of(R"({"filePanel": true, "filePanelWidth": 1, "filePanelCollapsed": true,
                "filePanelFollow": true, "myPanelState": {"a": 1}})")
                       .serialize();
  // The retired keys are read but must not survive as unknown members; written back, they would be
  // there to be read again on the next load.
  for (const char* gone :
       {"filePanel", "filePanelWidth", "filePanelCollapsed", "filePanelFollow"}) {
    EXPECT_FALSE(out.contains(gone)) << gone;
  }
  EXPECT_EQ(out["myPanelState"], js(R"({"a": 1})"));
  // Unknown members are written after the known ones, so the single one here has to be last.
  EXPECT_EQ(std::prev(out.end()).key(), "myPanelState");
}

TEST(SettingsUi, RatiosPathsAndWords) {
  const auto s = ui_of(R"({"sftpSplit": 0.95, "sftpDualSplit": 0.12345, "splitRatio": 0.3336,
                           "splitRatioV": "abc", "sftpLocalPath": "docs",
                           "sftpLastDownloadDir": "rel", "editorLastProgram": " \"/usr/bin/code\" ",
                           "density": "compact", "doubleClickAction": "transfer",
                           "workspaceStyle": "Card", "logGroupBy": "none", "recGroupBy": "all",
                           "sftpFollowPrompt": false, "showVimEdit": true})");
  // Ratios are clamped to 0.2 and 0.8 and rounded to three decimals: 0.95 gives 0.8, 0.12345 gives
  // 0.2 and 0.3336 gives 0.334. Text that is no number gives the default instead of a bound.
  EXPECT_DOUBLE_EQ(s.sftp_split, 0.8);
  EXPECT_DOUBLE_EQ(s.sftp_dual_split, 0.2);
  EXPECT_DOUBLE_EQ(s.split_ratio, 0.334);
  EXPECT_DOUBLE_EQ(s.split_ratio_v, 0.5);
  // The local path may be relative, but the download folder must be absolute, so "rel" becomes
  // empty.
  EXPECT_EQ(s.sftp_local_path, "docs");
  EXPECT_EQ(s.sftp_last_download_dir, "");
  EXPECT_EQ(s.editor_last_program, "/usr/bin/code");
  EXPECT_EQ(s.density, "compact");
  EXPECT_EQ(s.double_click_action, "transfer");
  // Words match by exact case, so "Card" falls back to "simple".
  EXPECT_EQ(s.workspace_style, "simple");
  EXPECT_EQ(s.log_group_by, "none");
  EXPECT_EQ(s.rec_group_by, "server");
  EXPECT_EQ(s.sftp_follow_prompt, false);
  EXPECT_TRUE(s.show_vim_edit);

  // A path that is too long is refused whole, not cut to length.
  const Json long_path = Json::object({{"sftpLocalPath", std::string(1025, 'a')}});
  EXPECT_EQ(sanitize_ui(&long_path).sftp_local_path, "");
  // Blanks at the ends stay part of this path, whereas editorLastProgram above loses them together
  // with its quotes.
  const Json spaced = Json::object({{"sftpLocalPath", "  /x  "}});
  EXPECT_EQ(sanitize_ui(&spaced).sftp_local_path, "  /x  ");
}

TEST(SettingsUi, SortSpecifications) {
  struct Case {
    const char* log;
    const char* rec;
    const char* want_log;
    const char* want_rec;
  };
  // Logs and recordings accept different columns: "time:asc" is refused for recordings and gives
  // "started:desc". A specification needs exactly a known column, one colon and asc or desc; wrong
  // case, an inner blank, a third part or a missing direction gives the whole default.
  const Case cases[] = {
      {"level:asc", "duration:asc", "level:asc", "duration:asc"},
      {"Time:desc", "time:asc", "time:desc", "started:desc"},
      {"time:down", "bytes:desc", "time:desc", "bytes:desc"},
      {"time:desc:x", "user", "time:desc", "started:desc"},
      {"time: desc", "input:asc", "time:desc", "input:asc"},
      {"server:asc", "server:asc", "server:asc", "server:asc"},
  };
  for (const auto& c : cases) {
    const Json v = Json::object({{"logSort", c.log}, {"recSort", c.rec}});
    const auto s = sanitize_ui(&v);
    EXPECT_EQ(s.log_sort, c.want_log) << c.log;
    EXPECT_EQ(s.rec_sort, c.want_rec) << c.rec;
  }
}

}  // namespace
}  // namespace orv_store::settings
