/*
 * Drives the decision of the data folder on a scripted machine and checks which folder comes out,
 * for what reason, and which boxes the user saw on the way. A case first sets the environment, the
 * probe answers, the box answers or the folders on disk, and only then resolves, because the
 * machine's callbacks read those fields at the time of the call. Further cases cover the folder
 * lock, the settings paths after a move and the early choice of language, using real files in
 * temporary folders.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "datadir.hpp"
#include "lang.hpp"
#include "orv_core/winsys.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using apptest::Json;
using apptest::ScriptedBoxes;
using apptest::TempDir;
using varnhelm::datadir::Reason;
using varnhelm::datadir::Resolved;

// A Windows-layout machine: the program in <tmp>/prog, per-user data under
// <tmp>/appdata.
struct WindowsMachine {
  // Declared first and so destroyed last, after the machine whose callbacks build paths from it.
  TempDir tmp;
  ScriptedBoxes boxes;
  std::map<std::string, std::string> env;
  std::deque<bool> probes;  // scripted answers, then the real probe
  // What the volume answers about permissions; an empty value means it gives no answer, which is a
  // case apart from false.
  std::optional<bool> acls = true;
  // The callbacks capture `this` and `boxes` is held by address, so a WindowsMachine must stay
  // where it was built. A copy would go on reading the fields of the first one.
  varnhelm::datadir::Machine machine;

  WindowsMachine() {
    env["APPDATA"] = (tmp / "appdata").string();
    machine.program_folder = [this]() -> std::optional<fs::path> { return tmp / "prog"; };
    machine.user_sid = "S-1-5-21-me";
    // A name that is not in the map gives no value rather than an empty one, so a case unsets a
    // variable by erasing it.
    machine.env = [this](const std::string& name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    // With probes {false, true} the first call gets false, the second true, and a third tries the
    // real folder.
    machine.probe = [this](const fs::path& dir) {
      if (probes.empty()) return orv_core::datadir::probe_writable(dir);
      const bool answer = probes.front();
      probes.pop_front();
      return answer;
    };
    machine.platform = orv_core::Platform::Windows;
    machine.volume_has_acls = [this](const fs::path&) { return acls; };
    machine.version = "1.0.6";
    machine.boxes = &boxes;
  }
  fs::path portable() const { return tmp / "prog" / "data"; }
  fs::path per_user() const { return tmp / "appdata" / "Varnhelm"; }
  // Makes the portable folder exist with a marker in it, written as by version 1.0.5 while the
  // machine runs 1.0.6. An empty owner leaves the folder claimed by nobody in particular. A failed
  // ASSERT here leaves only this helper, not the case that called it.
  void claim_portable(std::optional<std::string> owner) {
    fs::create_directories(portable());
    ASSERT_TRUE(orv_core::datadir::write_marker(portable(), "1.0.5", owner, std::nullopt));
  }
  varnhelm::datadir::Resolution resolve() { return varnhelm::datadir::resolve(machine); }
};

// An error text becomes a test failure and a default Resolved, so the caller's checks still have
// something to read. A Quit also gives the default value but reports nothing, which is why cases
// that expect one look at the variant themselves.
Resolved resolved(const varnhelm::datadir::Resolution& r) {
  if (const auto* error = std::get_if<std::string>(&r)) ADD_FAILURE() << *error;
  const auto* ok = std::get_if<Resolved>(&r);
  return ok ? *ok : Resolved{};
}

TEST(DataDir, TheOverrideVariableIsTakenAsItIs) {
  WindowsMachine m;
  m.env["VARNHELM_USER_DATA"] = (m.tmp / "over").string();
  // The portable folder is claimed too, to show that the variable comes before it.
  m.claim_portable(std::nullopt);
  const auto r = resolved(m.resolve());
  EXPECT_EQ(r.dir, m.tmp / "over");
  EXPECT_EQ(r.reason, Reason::Env);
  EXPECT_FALSE(r.readable_by_others);
  EXPECT_FALSE(r.moved);
  EXPECT_TRUE(m.boxes.shown.empty());
  EXPECT_EQ(r.location_json(),
            Json::parse(R"({"dir":")" + (m.tmp / "over").string() + R"(","reason":"env","readableByOthers":false})"));
}

TEST(DataDir, AnUnwritablePortableFolderAsksAndTryAgainDecidesAnew) {
  apptest::English english;
  WindowsMachine m;
  m.claim_portable("S-1-5-21-ME");  // the owner compares without ASCII case
  // Each round takes one probe: false, box, "Try again", false, box, "Try again", true. Two boxes
  // are therefore shown, and the third probe settles on the portable folder.
  m.probes = {false, false, true};
  m.boxes.answers = {0, 0};
  const auto r = resolved(m.resolve());
  ASSERT_EQ(m.boxes.shown.size(), 2u);
  EXPECT_EQ(m.boxes.shown[0].level, varnhelm::BoxLevel::Warning);
  EXPECT_EQ(m.boxes.shown[0].title, "Varnhelm");
  EXPECT_EQ(m.boxes.shown[0].buttons, (std::vector<std::string>{"Try again", "Use %APPDATA% this time", "Quit"}));
  EXPECT_NE(m.boxes.shown[0].text.find(m.portable().string()), std::string::npos);
  EXPECT_EQ(r.dir, m.portable());
  EXPECT_EQ(r.reason, Reason::BesideExe);
  EXPECT_FALSE(r.readable_by_others);  // the volume keeps permissions
}

TEST(DataDir, TheUnwritableBoxLetsTheUserChooseThePerUserFolderOrQuit) {
  WindowsMachine chooser;
  chooser.claim_portable(std::nullopt);
  // Only the first probe is scripted; a later one would try the real folder.
  chooser.probes = {false};
  chooser.boxes.answers = {1};
  const auto r = resolved(chooser.resolve());
  EXPECT_EQ(r.dir, chooser.per_user());
  EXPECT_EQ(r.reason, Reason::UserChoice);

  // Button 2 is "Quit". An empty answer, where no button was picked, must end the same way and not
  // fall through to some folder.
  for (std::optional<std::size_t> answer : {std::optional<std::size_t>(2), std::optional<std::size_t>()}) {
    WindowsMachine quitter;
    quitter.claim_portable(std::nullopt);
    quitter.probes = {false};
    quitter.boxes.answers = {answer};
    EXPECT_TRUE(std::holds_alternative<varnhelm::datadir::Quit>(quitter.resolve()));
  }
}

TEST(DataDir, APortableFolderOfAnotherUserIsToldAndSkipped) {
  WindowsMachine m;
  // This owner differs from the machine's user_sid, so the folder is passed over without a choice:
  // the box has one button and names the folder used instead.
  m.claim_portable("S-1-5-21-other");
  const auto r = resolved(m.resolve());
  ASSERT_EQ(m.boxes.shown.size(), 1u);
  EXPECT_EQ(m.boxes.shown[0].buttons.size(), 1u);
  EXPECT_NE(m.boxes.shown[0].text.find(m.per_user().string()), std::string::npos);
  EXPECT_EQ(r.dir, m.per_user());
  EXPECT_EQ(r.reason, Reason::OtherOwner);
}

TEST(DataDir, APortableFolderOnAVolumeWithoutPermissionsIsReadableByOthers) {
  // Only a clear "no permissions" marks the folder as readable by others; a volume that gives no
  // answer does not.
  for (auto [acls, readable] : {std::pair{std::optional<bool>(false), true}, std::pair{std::optional<bool>(), false}}) {
    WindowsMachine m;
    m.claim_portable(std::nullopt);
    m.acls = acls;
    const auto r = resolved(m.resolve());
    EXPECT_EQ(r.reason, Reason::BesideExe);
    EXPECT_EQ(r.readable_by_others, readable);
  }
}

TEST(DataDir, ANewPortableFolderTakesTheEarlierDataWithItsOrigin) {
  WindowsMachine former;
  // No portable folder exists yet, and the data lies under an earlier folder name in APPDATA.
  apptest::write_file(former.tmp / "appdata" / "Ornivale" / "servers.json", "{}");
  const auto moved = resolved(former.resolve());
  EXPECT_EQ(moved.dir, former.portable());
  EXPECT_EQ(moved.reason, Reason::BesideExe);
  ASSERT_TRUE(moved.moved);
  EXPECT_EQ(moved.moved->from, former.tmp / "appdata" / "Ornivale");
  EXPECT_EQ(moved.moved->copied, std::vector<std::string>{"servers.json"});
  EXPECT_EQ(moved.location_json()["renamedFrom"], (former.tmp / "appdata" / "Ornivale").string());
  EXPECT_TRUE(fs::exists(former.portable() / "servers.json"));

  // Data from the per-user folder of the present name is moved as well, but as the name did not
  // change, the location has no renamedFrom.
  WindowsMachine same;
  apptest::write_file(same.per_user() / "servers.json", "{}");
  const auto r = resolved(same.resolve());
  ASSERT_TRUE(r.moved);
  EXPECT_FALSE(r.location_json().contains("renamedFrom"));
}

TEST(DataDir, WithoutAnyPerUserFolderNothingCanBeDecided) {
  WindowsMachine m;
  m.env.clear();
  // Both sources have to go: with a program folder left, the portable folder could still be
  // chosen. The result is read directly because resolved() would count the error as a failure.
  m.machine.program_folder = [] { return std::optional<fs::path>(); };
  const auto r = m.resolve();
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "no HOME / APPDATA in the environment");
}

TEST(DataDir, OnLinuxThePerUserFolderIsUsedWithoutAsking) {
  WindowsMachine m;
  m.machine.platform = orv_core::Platform::Linux;
  m.env = {{"HOME", m.tmp.path().string()}};
  // On Windows this claimed folder would be taken; here it must be ignored without a box.
  m.claim_portable(std::nullopt);
  const auto r = resolved(m.resolve());
  EXPECT_EQ(r.dir, m.tmp / ".config" / "Varnhelm");
  EXPECT_EQ(r.reason, Reason::Default);
  EXPECT_TRUE(m.boxes.shown.empty());
}

TEST(DataDir, AFolderLockedElsewhereShowsTheInUseBoxAndEndsTheStart) {
  TempDir dir;
  // `held` has to live to the end of the case, as the lock is what makes take_lock() refuse. Both
  // attempts come from this one process.
  auto held = orv_core::winsys::lock_data_dir(dir.path());
  ASSERT_TRUE(held);
  ScriptedBoxes boxes;
  EXPECT_FALSE(varnhelm::datadir::take_lock(dir.path(), boxes));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find(dir.path().string()), std::string::npos);
}

TEST(DataDir, FolderSettingsFollowTheMovedData) {
  TempDir tmp;
  const fs::path old_root = tmp / "old";
  const fs::path new_root = tmp / "new";
  // The settings already lie in the new folder but still name <tmp>/old/logs. The repair must turn
  // that into <tmp>/new/logs and leave the zoom of 110 alone. The old folder is never created, so
  // only the path text can be matched.
  apptest::write_file(new_root / "settings.json",
                      R"({"logging":{"dir":")" + (old_root / "logs").string() + R"("},"ui":{"zoom":110}})");
  Resolved r{new_root, Reason::BesideExe, false, varnhelm::datadir::Moved{old_root, {"settings.json"}}};
  varnhelm::datadir::repair_settings_paths(r, orv_core::Platform::Linux);
  const auto doc = Json::parse(apptest::read_file(new_root / "settings.json"));
  EXPECT_EQ(doc["logging"]["dir"], (new_root / "logs").string());
  EXPECT_EQ(doc["ui"]["zoom"], 110);
}

TEST(Lang, TheFirstFolderWithALanguageSettingWins) {
  // The language is shared by the whole process, so it is kept here and put back at the end for
  // the tests that follow.
  const std::string before(orv_i18n::language());
  TempDir a;
  TempDir b;
  apptest::write_file(a / "settings.json", R"({"ui":{"language":5}})");
  apptest::write_file(b / "settings.json", R"({"ui":{"language":"en"}})");
  orv_i18n::set_language("ko");
  // The missing folder and the one whose language is a number are both passed over. Starting from
  // "ko" shows that "en" really came from the third folder.
  varnhelm::lang::init_early({a.path() / "missing", a.path(), b.path()});
  EXPECT_EQ(orv_i18n::language(), "en");
  // Now both folders hold a usable language, and the earlier one in the list decides.
  apptest::write_file(a / "settings.json", R"({"ui":{"language":"ko"}})");
  varnhelm::lang::init_early({a.path(), b.path()});
  EXPECT_EQ(orv_i18n::language(), "ko");
  orv_i18n::set_language(before);
}

}  // namespace
