/*
 * Checks how the data folder is chosen, marked and reported. decide() takes an Inputs record whose
 * environment and writability probe are passed in, so Windows rules can run on a POSIX host, and
 * returns a variant: use a folder, claim a portable one, or report a portable one that cannot be
 * written. The marker, probe and path helpers that this choice rests on are also tested by
 * themselves, on real scratch folders where files matter. The JSON and time cases fix the text
 * that other readers see.
 */
#include "orv_core/datadir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "orv_core/jsjson.hpp"
#include "orv_core/paths.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv_core::datadir;
using orv_core::Platform;

// Gives decide() a preset answer on writability and counts the questions. The function from fn()
// captures this, so the spy must outlive each Inputs that holds it, and a later change of answer
// also reaches functions already handed out.
struct ProbeSpy {
  bool answer = true;
  int calls = 0;
  Probe fn() {
    return [this](const fs::path&) {
      ++calls;
      return answer;
    };
  }
};

// An empty variable counts as unset. On Windows the search goes from APPDATA to USERPROFILE to
// HOME: with USERPROFILE empty and HOME "/h" the result is /h/AppData/Roaming. With no base left
// the result is nullopt, not a relative path.
TEST(DataDirPaths, PerUserFolderByPlatform) {
  struct Case {
    Platform platform;
    std::map<std::string, std::string> env;
    std::optional<fs::path> want;
  } cases[] = {
      {Platform::Windows,
       {{"APPDATA", R"(C:\U\a\AppData\Roaming)"}, {"HOME", "/h"}},
       fs::path(R"(C:\U\a\AppData\Roaming)")},
      {Platform::Windows,
       {{"APPDATA", ""}, {"USERPROFILE", R"(C:\U\a)"}},
       fs::path(R"(C:\U\a)") / "AppData" / "Roaming"},
      {Platform::Windows, {{"USERPROFILE", ""}, {"HOME", "/h"}}, fs::path("/h/AppData/Roaming")},
      {Platform::Linux, {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}}, fs::path("/x/cfg")},
      {Platform::Linux,
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}, {"USERPROFILE", "/u"}},
       fs::path("/h/.config")},
      {Platform::MacOs, {{"HOME", "/h"}}, fs::path("/h/Library/Application Support")},
      {Platform::Linux, {{"HOME", ""}}, std::nullopt},
      {Platform::MacOs, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orv_core::paths::app_data_dir_for(c.platform, scratch::env(c.env)), c.want);
  }
  // On Linux USERPROFILE is no substitute for a missing HOME.
  EXPECT_EQ(orv_core::paths::home(Platform::Linux, scratch::env({{"USERPROFILE", "/u"}})),
            std::nullopt);
}

TEST(DataDirDecide, OverrideVariable) {
  ProbeSpy probe;
  Inputs in{.exe_dir = fs::path("/opt/app"),
            .user_sid = std::nullopt,
            .env = scratch::env({{"VARNHELM_USER_DATA", ""}, {"HOME", "/h"}}),
            .probe = probe.fn(),
            .preview = false,
            .platform = Platform::Linux};
  // The empty override is skipped, so the default below HOME applies.
  auto use = std::get<Use>(decide(in));
  EXPECT_EQ(use.dir, fs::path("/h/.config/Varnhelm"));
  EXPECT_EQ(use.reason, Reason::Default);

  // An override is taken as it stands: no application name is added, the folder need not exist,
  // and the probe is not asked.
  in.env = scratch::env({{"ORNIVALE_USER_DATA", "/nowhere/at/all"}, {"HOME", "/h"}});
  use = std::get<Use>(decide(in));
  EXPECT_EQ(use.dir, fs::path("/nowhere/at/all"));
  EXPECT_EQ(use.reason, Reason::Env);
  EXPECT_EQ(probe.calls, 0);
}

TEST(DataDirDecide, WithoutPortableRules) {
  scratch::Dir tmp;
  // On Linux a data folder beside the program has no effect, even when it exists; the per-user
  // folder is used without a probe.
  fs::create_directories(tmp / "app" / "data");
  ProbeSpy probe;
  Inputs in{.exe_dir = tmp / "app",
            .user_sid = "1000",
            .env = scratch::env({{"HOME", "/h"}}),
            .probe = probe.fn(),
            .preview = true,
            .platform = Platform::Linux};
  auto use = std::get<Use>(decide(in));
  EXPECT_EQ(use.dir, fs::path("/h/.config/Varnhelm-preview"));
  EXPECT_EQ(use.reason, Reason::Default);

  in.platform = Platform::Windows;
  // Without a program folder there is no portable candidate on Windows either, so the choice falls
  // to APPDATA.
  in.exe_dir.reset();
  in.env = scratch::env({{"APPDATA", "/r"}});
  use = std::get<Use>(decide(in));
  EXPECT_EQ(use.dir, fs::path("/r/Varnhelm-preview"));
  EXPECT_EQ(use.reason, Reason::Default);

  // With no base folder at all the result is still Use with Reason::Default, but its dir is empty.
  // A caller has to test for that before joining names to it.
  in.env = scratch::env({});
  use = std::get<Use>(decide(in));
  EXPECT_TRUE(use.dir.empty());
  EXPECT_EQ(use.reason, Reason::Default);
  EXPECT_EQ(probe.calls, 0);
}

// Sets up Windows rules with the program folder and APPDATA below one scratch tree. Call inputs()
// anew after changing the tree or start from its copy; the probe in it refers to the fixture's
// spy, so probe.answer may still be changed afterwards.
class PortableDecision : public ::testing::Test {
 protected:
  Inputs inputs() {
    return Inputs{.exe_dir = tmp / "app",
                  .user_sid = "S-1-5-21-7",
                  .env = scratch::env({{"APPDATA", (tmp / "roaming").string()}}),
                  .probe = probe.fn(),
                  .preview = false,
                  .platform = Platform::Windows};
  }
  void marker(const std::string& text) {
    scratch::write(tmp / "app" / "data" / "varnhelm-data.json", text);
  }
  // The sid goes into the JSON text unescaped, so it must hold no quote or backslash.
  static std::string owned_by(const std::string& sid) {
    return R"({"v":1,"createdBy":"1.0","ownerSid":")" + sid +
           R"(","migratedAt":"2024-01-01T00:00:00Z"})";
  }

  scratch::Dir tmp;
  ProbeSpy probe;
};

// The test creates neither the data folder nor a marker. A positive probe then gives a claim, not
// a final choice: the caller gets the portable folder, the per-user folder to fall back on, and
// the folders whose data may be moved in.
TEST_F(PortableDecision, UnclaimedFolder) {
  auto claim = std::get<ClaimPortable>(decide(inputs()));
  EXPECT_EQ(claim.dir, tmp / "app" / "data");
  EXPECT_EQ(claim.fallback, tmp / "roaming" / "Varnhelm");
  ASSERT_EQ(claim.sources.size(), 4u);
  EXPECT_EQ(claim.sources[0], tmp / "roaming" / "Varnhelm");
  EXPECT_EQ(probe.calls, 1);

  // For an unclaimed folder a failed probe quietly selects the per-user folder. Contrast the
  // marked folder in MarkerOwner, where a failed probe is reported as PortableUnwritable.
  probe.answer = false;
  auto use = std::get<Use>(decide(inputs()));
  EXPECT_EQ(use.dir, tmp / "roaming" / "Varnhelm");
  EXPECT_EQ(use.reason, Reason::Unwritable);
}

TEST_F(PortableDecision, ProtectedProgramFolder) {
  Inputs in = inputs();
  // WINDIR becomes the scratch path in upper case with a backslash at its end, so the program
  // folder is found below it only if case and closing separators are ignored. The empty
  // ProgramFiles must protect nothing. The count of 0 at the end shows that protection is decided
  // before the probe is asked.
  std::string upper = tmp.path().string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  in.env = scratch::env({{"APPDATA", "/r"}, {"ProgramFiles", ""}, {"WINDIR", upper + "\\"}});
  auto use = std::get<Use>(decide(in));
  EXPECT_EQ(use.reason, Reason::ProtectedDir);
  EXPECT_EQ(use.dir, fs::path("/r/Varnhelm"));
  EXPECT_EQ(probe.calls, 0);
}

// Another user's marker sends the choice to the per-user folder. Owners are compared whole and
// without regard to case: "s-1-5-21-7" matches, "S-1-5-21-70" does not. If the user's sid is
// unknown, or the marker names no owner or cannot be read, no mismatch can be shown and the
// portable folder stays in use, provided that the probe succeeds.
TEST_F(PortableDecision, MarkerOwner) {
  struct Case {
    std::string marker;
    std::optional<std::string> sid;
    bool writable;
    std::string want;  // reason name, or "unwritable-portable"
  } cases[] = {
      {owned_by("S-1-5-21-8"), "S-1-5-21-7", true, "otherOwner"},
      {owned_by("s-1-5-21-7"), "S-1-5-21-7", true, "besideExe"},
      {owned_by("S-1-5-21-70"), "S-1-5-21-7", true, "otherOwner"},
      {owned_by("S-1-5-21-8"), std::nullopt, true, "besideExe"},
      {R"({"v":1,"createdBy":"1.0","migratedAt":"x"})", "S-1-5-21-7", true, "besideExe"},
      {"{}", "S-1-5-21-7", true, "besideExe"},
      {owned_by("S-1-5-21-7"), "S-1-5-21-7", false, "unwritable-portable"},
      {"not json", "S-1-5-21-7", false, "unwritable-portable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    marker(c.marker);
    probe.answer = c.writable;
    Inputs in = inputs();
    in.user_sid = c.sid;
    const Decision d = decide(in);
    if (c.want == "unwritable-portable") {
      const auto& u = std::get<PortableUnwritable>(d);
      EXPECT_EQ(u.dir, tmp / "app" / "data");
      EXPECT_EQ(u.fallback, tmp / "roaming" / "Varnhelm");
    } else {
      const auto& use = std::get<Use>(d);
      EXPECT_EQ(reason_name(use.reason), c.want);
      EXPECT_EQ(use.dir,
                c.want == "besideExe" ? tmp / "app" / "data" : tmp / "roaming" / "Varnhelm");
    }
  }
}

TEST(DataDirMarker, Reading) {
  scratch::Dir tmp;
  // A missing folder and an existing folder without the file both count as having no marker.
  EXPECT_TRUE(std::holds_alternative<MarkerAbsent>(read_marker(tmp / "missing" / "data")));
  EXPECT_TRUE(std::holds_alternative<MarkerAbsent>(read_marker(tmp.path())));

  // The text must be an object with v, createdBy and migratedAt of the right types, and a repeated
  // key is refused. The version has to be a whole number that fits 32 unsigned bits: 4294967296 is
  // 2^32 and fails, while 4294967295 is accepted further down.
  const std::string unreadable[] = {
      "",
      "{}",
      "[]",
      R"({"v":1,"createdBy":"a","createdBy":"b","migratedAt":"t"})",
      R"({"v":-1,"createdBy":"a","migratedAt":"t"})",
      R"({"v":1.5,"createdBy":"a","migratedAt":"t"})",
      R"({"v":4294967296,"createdBy":"a","migratedAt":"t"})",
      R"({"v":1,"createdBy":2,"migratedAt":"t"})",
      R"({"v":1,"createdBy":"a","migratedAt":"t","ownerSid":5})",
      R"({"v":1,"createdBy":"a"})",
  };
  for (const auto& text : unreadable) {
    SCOPED_TRACE(text);
    scratch::write(tmp / "varnhelm-data.json", text);
    EXPECT_TRUE(std::holds_alternative<MarkerUnreadable>(read_marker(tmp.path())));
  }

  // Unknown keys are passed over, a null owner reads as no owner, and the version is kept even
  // though it is not the 1 that write_marker() puts there.
  scratch::write(tmp / "varnhelm-data.json",
                 R"({"extra":[1],"v":4294967295,"createdBy":"0.9","ownerSid":null,)"
                 R"("migratedFrom":"/old","migratedAt":"2024-03-09T07:05:02Z"})");
  const auto m = std::get<Marker>(read_marker(tmp.path()));
  EXPECT_EQ(m.v, 4294967295u);
  EXPECT_EQ(m.created_by, "0.9");
  EXPECT_EQ(m.owner_sid, std::nullopt);
  EXPECT_EQ(m.migrated_from, "/old");
  EXPECT_EQ(m.migrated_at, "2024-03-09T07:05:02Z");

  // A folder in place of the file is a read error, not an absent marker.
  fs::remove(tmp / "varnhelm-data.json");
  fs::create_directory(tmp / "varnhelm-data.json");
  EXPECT_TRUE(std::holds_alternative<MarkerUnreadable>(read_marker(tmp.path())));
}

TEST(DataDirMarker, WritingAndReadingBack) {
  scratch::Dir tmp;
  ASSERT_TRUE(write_marker(tmp.path(), "1.2.3", "1000", fs::path("/home/u/.config/Ornivale")));
  const std::string text = scratch::read(tmp / "varnhelm-data.json");
  // regex_match has to cover the whole text, so this fixes the key order, the two-space indent and
  // the lack of a newline at the end.
  const std::regex form(
      "\\{\n  \"v\": 1,\n  \"createdBy\": \"1\\.2\\.3\",\n  \"ownerSid\": \"1000\",\n"
      "  \"migratedFrom\": \"/home/u/\\.config/Ornivale\",\n"
      "  \"migratedAt\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\"\n\\}");
  EXPECT_TRUE(std::regex_match(text, form)) << text;
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "varnhelm-data.json").c_str(), &st), 0);
  // The marker may be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Writing again replaces the earlier marker. Absent values are written as null, so the keys are
  // present in either case.
  ASSERT_TRUE(write_marker(tmp.path(), "2", std::nullopt, std::nullopt));
  EXPECT_NE(scratch::read(tmp / "varnhelm-data.json")
                .find("\"ownerSid\": null,\n  \"migratedFrom\": null,"),
            std::string::npos);
  const auto m = std::get<Marker>(read_marker(tmp.path()));
  EXPECT_EQ(m.created_by, "2");
  EXPECT_EQ(m.owner_sid, std::nullopt);

  // A regular file in place of the folder makes the write fail, and the error text has to begin
  // with that path.
  scratch::write(tmp / "file", "x");
  auto failed = write_marker(tmp / "file", "2", std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with((tmp / "file").string()))
      << failed.error().display();
}

TEST(DataDirProbe, LeavesNothingBehind) {
  scratch::Dir tmp;
  EXPECT_TRUE(probe_writable(tmp.path()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  // A folder that does not exist yet can still be judged writable, but it must be gone again after
  // the probe, or the mere question would leave an empty data folder beside the program.
  EXPECT_TRUE(probe_writable(tmp / "data"));
  EXPECT_FALSE(fs::exists(tmp / "data"));

  scratch::write(tmp / "file", "x");
  // Neither a path below a regular file nor the file itself can serve as a folder.
  EXPECT_FALSE(probe_writable(tmp / "file" / "data"));
  EXPECT_FALSE(probe_writable(tmp / "file"));
}

TEST(DataDirPathRules, NormaliseAndCompare) {
  // The long-path prefix with UNC turns back into the two leading backslashes of a share.
  EXPECT_EQ(normalize_windows_path(R"(\\?\UNC\srv\share\x)"), R"(\\srv\share\x)");
  EXPECT_EQ(normalize_windows_path(R"(\\?\C:\Program Files)"), R"(C:\Program Files)");
  EXPECT_EQ(normalize_windows_path(R"(\\?\)"), "");
  // Without a separator after it, UNC is an ordinary name, so just the prefix is removed.
  EXPECT_EQ(normalize_windows_path(R"(\\?\UNC)"), "UNC");
  // Normalising leaves forward slashes and case alone; comparable() deals with those.
  EXPECT_EQ(normalize_windows_path("C:/x"), "C:/x");

  // Slash direction, case beyond ASCII and a closing separator make no difference.
  EXPECT_EQ(comparable("C:/Program Files/Ä/"), comparable(R"(c:\program files\ä)"));
  EXPECT_EQ(comparable(R"(C:\)"), "c:");
  EXPECT_EQ(comparable("\xC4\xB0X"), "i\xCC\x87x");  // U+0130 lower-cases to two characters
  // The literals are split because B and b are hex digits and would otherwise be read as part of
  // the \xFF escape.
  EXPECT_EQ(comparable("A\xFF"
                       "B"),
            "a\xFF"
            "b");  // bytes that are not UTF-8 stay

  // A match has to end at a separator, so "Program Files Extra" is not below "Program Files". A
  // folder counts as below itself, and an empty base contains nothing, not even an empty path.
  struct Case {
    std::string_view path, base;
    bool below;
  } cases[] = {
      {R"(C:\Program Files\App)", R"(C:\Program Files)", true},
      {R"(c:/program files/app/bin)", R"(C:\PROGRAM FILES\)", true},
      {R"(\\?\C:\Program Files\App)", R"(C:\Program Files)", true},
      {R"(C:\Program Files Extra\App)", R"(C:\Program Files)", false},
      {R"(C:\Program Files)", R"(C:\Program Files)", true},
      {R"(D:\x)", R"(D:\)", true},
      {R"(C:\x)", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_below(c.path, c.base), c.below) << c.path << " below " << c.base;
  }

  // The empty variable stands for a system without that folder. It must not turn each path into a
  // protected one, which the D: case below would show.
  const auto env = scratch::env({{"ProgramFiles", R"(C:\Program Files)"},
                                 {"ProgramFiles(x86)", ""},
                                 {"SystemRoot", R"(C:\Windows)"}});
  EXPECT_TRUE(is_protected_dir(R"(C:\Program Files\Varnhelm)", env));
  EXPECT_TRUE(is_protected_dir(R"(c:/windows/system32)", env));
  EXPECT_FALSE(is_protected_dir(R"(C:\Program Files Extra\Varnhelm)", env));
  EXPECT_FALSE(is_protected_dir(R"(D:\Tools\Varnhelm)", env));
}

TEST(DataDirMoveSources, OrderByEdition) {
  const auto env = scratch::env({{"XDG_CONFIG_HOME", "/c"}});
  // The edition's own folder comes first in both lists. The preview edition puts the other preview
  // folder ahead of the two plain ones and leaves out quorbel.
  EXPECT_EQ(
      move_sources(Platform::Linux, env, false),
      (std::vector<fs::path>{"/c/Varnhelm", "/c/Ornivale", "/c/Ornivale-preview", "/c/quorbel"}));
  EXPECT_EQ(move_sources(Platform::Linux, env, true),
            (std::vector<fs::path>{"/c/Varnhelm-preview", "/c/Ornivale-preview", "/c/Varnhelm",
                                   "/c/Ornivale"}));
  // XDG_CONFIG_HOME means nothing on Windows, so there is no base folder and hence no source.
  EXPECT_TRUE(move_sources(Platform::Windows, env, false).empty());
}

TEST(DataDirLocation, Json) {
  Location loc{.dir = "/d",
               .reason = Reason::BesideExe,
               .readable_by_others = true,
               .copied_from = std::nullopt};
  EXPECT_EQ(orv_core::jsjson::to_js_compact(loc.to_json()),
            R"({"dir":"/d","reason":"besideExe","readableByOthers":true})");
  // The last part of the path is compared without regard to case or a closing slash, so a copy
  // from a folder of the same name is not reported as a rename.
  loc.copied_from = fs::path("/home/u/.config/VARNHELM/");
  EXPECT_FALSE(loc.to_json().contains("renamedFrom"));
  loc.copied_from = fs::path("/home/u/.config/Ornivale");
  loc.reason = Reason::LegacyFolder;
  EXPECT_EQ(
      orv_core::jsjson::to_js_compact(loc.to_json()),
      R"({"dir":"/d","reason":"legacyFolder","readableByOthers":true,"renamedFrom":"/home/u/.config/Ornivale"})");

  // The names appear in the JSON as the reason, so changing one changes what readers of that JSON
  // receive.
  const std::pair<Reason, std::string_view> names[] = {{Reason::Env, "env"},
                                                       {Reason::Default, "default"},
                                                       {Reason::Unwritable, "unwritable"},
                                                       {Reason::ProtectedDir, "protectedDir"},
                                                       {Reason::OtherOwner, "otherOwner"},
                                                       {Reason::Occupied, "occupied"},
                                                       {Reason::UserChoice, "userChoice"}};
  for (const auto& [reason, name] : names) EXPECT_EQ(reason_name(reason), name);
}

TEST(DataDirTime, IsoUtc) {
  using namespace std::chrono;
  // The fraction is cut off, not rounded: 999 ms later is still second 02.
  EXPECT_EQ(iso_utc(system_clock::time_point(seconds(1709967902)) + milliseconds(999)),
            "2024-03-09T07:05:02Z");
  // Times before 1970 are held at the epoch.
  EXPECT_EQ(iso_utc(system_clock::time_point(seconds(-5))), "1970-01-01T00:00:00Z");
  EXPECT_TRUE(std::regex_match(iso_utc_now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
}

}  // namespace
