/*
 * Checks how an editor program is chosen, started, remembered and listed for a file. The rule
 * functions run on plain values first. The fixture then builds Programs over a scratch settings
 * file, a folder of fake shell-script editors and one desktop entry, so the editors installed on
 * the machine play no part. A started script writes its arguments to a file that the test waits
 * for, while saved choices are read back from the settings file and seen as events in the memory
 * sink.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orv_api/edit/programs.hpp"
#include "orv_i18n/message.hpp"
#include "support.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"

namespace {

using namespace std::chrono_literals;
using orv_api::edit::EditPlan;
using orv_api::edit::OpenOpts;
using orv_api::edit::Programs;
using orv_core::Json;
using orv_store::settings::SettingsStore;
using test_support::ScratchDir;
using test_support::write_file;

void make_program(const std::filesystem::path& p, const std::string& body = "") {
  write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
}

// Writes one argument per line, so a path with blanks still shows up as a single argument. The
// list goes to a .tmp file first and is moved into place, which means that the record is complete
// as soon as it exists.
void make_recorder(const std::filesystem::path& p, const std::filesystem::path& record) {
  make_program(p, "printf '%s\\n' \"$@\" > '" + record.string() + ".tmp' && mv '" + record.string() + ".tmp' '" +
                      record.string() + "'\n");
}

// Waiting for the file to exist is enough because the recorder renames a finished file into place.
// The 60 s limit keeps an editor that never ran from hanging the test.
std::vector<std::string> wait_lines(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return test_support::read_lines(file);
}

OpenOpts opts(std::optional<std::string> program, bool remember = false, bool ask = false) {
  return OpenOpts{std::move(program), remember, ask};
}

// Programs over a scratch settings file and a machine of its own: "gedit" and
// a recording editor on PATH, a desktop entry for plain text.
class EditPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    orv_i18n::set_language("en");
    make_program(bin / "gedit");
    make_recorder(bin / "rec-ed", dir / "argv");
    write_file(dir / "data/applications/rec.desktop",
               "[Desktop Entry]\nType=Application\nName=Recorder\nExec=rec-ed --from-entry %f\nMimeType=text/plain;\n");
    env.os = orv_api::editors::DetectOs::Linux;
    // Only the scratch folder is searched, so an editor installed on the machine can't turn up in
    // the detected list.
    env.path_dirs = {bin};
    // The "none" folder is never created, which keeps the system's own desktop entries out.
    env.vars = {{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_DATA_DIRS", (dir / "none").string()}};
  }
  // A test that changes env calls make again to get a Programs built from the new values. Passing
  // a folder as the settings path gives one whose settings can't be loaded.
  Programs make(std::filesystem::path settings_path = {}) {
    if (settings_path.empty()) settings_path = dir / "settings.json";
    return Programs(env, SettingsStore(settings_path, orv_core::Platform::Linux), sink);
  }
  // Tests also call this while a Programs is alive, so Programs has to read the file again at each
  // use for the new document to count.
  void store(const Json& doc) {
    ASSERT_TRUE(SettingsStore(dir / "settings.json", orv_core::Platform::Linux).save(doc));
  }
  // Loads the file afresh, so the checks see what reached the disk and not what a Programs holds
  // in memory.
  orv_store::settings::AppSettings stored() {
    return SettingsStore(dir / "settings.json", orv_core::Platform::Linux).load().value();
  }

  // Declared before bin, whose initializer uses it.
  ScratchDir dir;
  std::filesystem::path bin = dir / "bin";
  orv_api::editors::DetectEnv env;
  std::shared_ptr<apitest::MemorySink> sink = std::make_shared<apitest::MemorySink>();
};

TEST(EditProgramRules, ExtensionsAndWhichCanBeRemembered) {
  using orv_api::edit::ext_storable;
  using orv_api::edit::file_ext;
  struct Case {
    std::string_view name;
    std::optional<std::string> ext;
  };
  // The extension is what follows the last dot of the last path part, in lower case even beyond
  // ASCII: "archive.tar.GZ" gives "gz" and "ÄRGER.ÖL" gives "öl". A dot that starts or ends the
  // name doesn't count, nor does one in a folder name such as "/etc/a.b/file".
  const Case cases[] = {
      {"Makefile", std::nullopt}, {".bashrc", std::nullopt}, {"notes.", std::nullopt}, {"README.TXT", "txt"},
      {"/etc/a.b/file", std::nullopt}, {"/etc/x.CONF", "conf"}, {"..", std::nullopt}, {"a/..", std::nullopt},
      {"archive.tar.GZ", "gz"}, {"ÄRGER.ÖL", "öl"}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_ext(c.name), c.ext) << c.name;

  EXPECT_TRUE(ext_storable("txt"));
  EXPECT_TRUE(ext_storable("한글"));
  // Sixteen letters are the longest extension that can be remembered; the next line fails with one
  // more.
  EXPECT_TRUE(ext_storable(std::string(16, 'a')));
  EXPECT_FALSE(ext_storable(std::string(17, 'a')));
  EXPECT_FALSE(ext_storable("my-ext"));
  EXPECT_FALSE(ext_storable(""));
}

TEST(EditProgramRules, ChoiceFromTheSettings) {
  using orv_api::edit::Choice;
  orv_store::settings::AppSettings s;
  // One rule of each sort: a usable path, the "@os" mark, a path that the check below rejects, and
  // a value that is not a string.
  s.transfer_editor_by_ext = Json{{"txt", "/opt/ed"}, {"sh", "@os"}, {"md", "/gone"}, {"py", 7}};
  s.transfer_editor_no_ext = "/opt/noext";
  // The check is passed in, so the rules can be tested without real programs on disk.
  auto usable = [](std::string_view p) { return p != "/gone"; };
  struct Case {
    std::string_view file;
    Choice::Kind kind;
    std::string program;
    std::optional<std::string> missing;
  };
  // An unusable program leads to a question that names it in missing. The number stored for "py"
  // counts as no rule at all, so its question names nothing.
  const Case none_set[] = {
      {"a.txt", Choice::Kind::Use, "/opt/ed", std::nullopt},
      {"run.sh", Choice::Kind::SystemDefault, "", std::nullopt},
      {"x.md", Choice::Kind::Ask, "", "/gone"},
      {"x.py", Choice::Kind::Ask, "", std::nullopt},
      {"Makefile", Choice::Kind::Use, "/opt/noext", std::nullopt},
  };
  for (const auto& c : none_set) {
    auto got = orv_api::edit::choose_program(s, c.file, usable);
    EXPECT_EQ(got.kind, c.kind) << c.file;
    EXPECT_EQ(got.program, c.program) << c.file;
    EXPECT_EQ(got.missing, c.missing) << c.file;
  }
  // The general editor is the last resort before asking. "x.py" reaches it because its rule is not
  // a string, and ".profile" because it has no extension and the setting for such files is now
  // empty.
  s.transfer_editor = "/opt/all";
  s.transfer_editor_no_ext.clear();
  EXPECT_EQ(orv_api::edit::choose_program(s, "x.py", usable).program, "/opt/all");
  EXPECT_EQ(orv_api::edit::choose_program(s, ".profile", usable).program, "/opt/all");
}

TEST(EditProgramRules, OptionsParse) {
  EXPECT_EQ(OpenOpts::parse(Json{{"program", "  /bin/ed \t"}, {"remember", true}, {"ask", 1}}).program, "/bin/ed");
  // U+3000 is a wide blank and is trimmed like the others, which leaves no program. The text
  // "true" is not the boolean true, so ask stays off.
  auto o = OpenOpts::parse(Json{{"program", " \u3000"}, {"remember", true}, {"ask", "true"}});
  EXPECT_FALSE(o.program);
  EXPECT_TRUE(o.remember);
  EXPECT_FALSE(o.ask);
  // Options that are not an object give the defaults instead of an error.
  EXPECT_FALSE(OpenOpts::parse(Json::array({"x"})).remember);
}

TEST_F(EditPrograms, PlanningWithAGivenProgram) {
  auto p = make();
  // A program named in the call wins over ask, since the question has already been answered.
  EXPECT_EQ(p.plan("a.txt", opts("@os", false, true))->kind, EditPlan::Kind::SystemDefault);
  // Planning doesn't look for the program on disk; a wrong path comes out as an error from start.
  auto given = p.plan("a.txt", opts("/no/such/editor", false, true));
  ASSERT_TRUE(given);
  EXPECT_EQ(given->kind, EditPlan::Kind::Program);
  EXPECT_EQ(given->program_or_none(), "/no/such/editor");
  // Editors that need a terminal are refused by name, whatever the case, the .EXE ending or the
  // folder in front. The message points to "Edit with vim" instead.
  for (const char* terminal : {"vim", "NANO.EXE", "/usr/bin/nvim"}) {
    auto refused = p.plan("a.txt", opts(terminal));
    ASSERT_FALSE(refused) << terminal;
    EXPECT_EQ(refused.error().detail, "editor_program");
    EXPECT_NE(refused.error().message.find("Edit with vim"), std::string::npos);
  }
}

TEST_F(EditPrograms, PlanningFromTheSettingsAsksWithTheQuestion) {
  // The "gone" file is never created, so the rule for txt names a program that can't be used.
  store(Json{{"transferEditorByExt", {{"txt", (dir / "gone").string()}, {"conf", (bin / "gedit").string()}}}});
  auto p = make();
  EXPECT_EQ(p.plan("app.conf", opts(std::nullopt))->program, (bin / "gedit").string());

  // The upper-case ending still finds the txt rule. The question keeps the file name as given but
  // carries the extension in lower case.
  auto missing = p.plan("README.TXT", opts(std::nullopt));
  ASSERT_TRUE(missing);
  ASSERT_EQ(missing->kind, EditPlan::Kind::Ask);
  EXPECT_EQ(missing->question.dump(), Json({{"needProgram", true},
                                            {"fileName", "README.TXT"},
                                            {"ext", "txt"},
                                            {"canRemember", true},
                                            {"executable", false},
                                            {"missing", (dir / "gone").string()}})
                                          .dump());
  // Asking is forced even with a usable rule, and names nothing missing.
  auto asked = p.plan("app.conf", opts(std::nullopt, false, true));
  ASSERT_EQ(asked->kind, EditPlan::Kind::Ask);
  EXPECT_TRUE(asked->question["missing"].is_null());

  // The name alone decides this: plan is given no file to look at, and "deploy.sh" doesn't exist
  // here.
  auto script = p.plan("deploy.sh", opts(std::nullopt))->question;
  EXPECT_TRUE(script["executable"].get<bool>());
  // Having no extension doesn't prevent remembering, because such files share a setting of their
  // own.
  auto makefile = p.plan("Makefile", opts(std::nullopt))->question;
  EXPECT_TRUE(makefile["ext"].is_null());
  EXPECT_TRUE(makefile["canRemember"].get<bool>());
  // The hyphen makes this extension one that can't be stored, so the offer to remember is
  // withdrawn.
  EXPECT_FALSE(p.plan("a.my-ext", opts(std::nullopt))->question["canRemember"].get<bool>());

  // A folder in place of the settings file makes loading fail. Planning then fails when it depends
  // on the rules, but still works when the call names the program.
  std::filesystem::create_directories(dir / "unreadable");
  auto broken = make(dir / "unreadable");
  EXPECT_FALSE(broken.plan("a.txt", opts(std::nullopt)));
  EXPECT_TRUE(broken.plan("a.txt", opts("/x")));
}

TEST_F(EditPrograms, StartingAProgramAndItsErrors) {
  auto p = make();
  const auto file = dir / "a file.txt";
  write_file(file, "x");
  // The bare name can be found only through env.path_dirs. The answer repeats the name as given,
  // not the path it was found at.
  auto started = p.start(std::string("rec-ed"), "a file.txt", file);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(*started, "rec-ed");
  // A single line shows that the blank in "a file.txt" did not split the argument.
  EXPECT_EQ(wait_lines(dir / "argv"), (std::vector<std::string>{file.string()}));

  auto missing = p.start(std::string("/no/such/ed"), "a.txt", file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail, "editor_program");
  EXPECT_EQ(missing.error().message, "Couldn't find the editor program: /no/such/ed");

  // The file exists but has no execute bit, which must be told apart from a program that isn't
  // there.
  write_file(dir / "plain-ed", "#!/bin/sh\n");
  ::chmod((dir / "plain-ed").c_str(), 0644);
  auto denied = p.start((dir / "plain-ed").string(), "a.txt", file);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().detail, "editor_program");
  EXPECT_EQ(denied.error().message, "No permission to run the editor program: " + (dir / "plain-ed").string());
}

TEST_F(EditPrograms, SystemDefaultOpensScriptsInTheTextEditorAndLeavesOthersToTheDesktop) {
  // The lookup answers nothing usable, so the first detected editor (the
  // desktop entry) opens the script.
  // Restored for the later tests of this process.
  const test_support::ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  // These change the environment of the process itself, which child processes inherit. The values
  // in env.vars reach only Programs.
  const test_support::ScopedEnv config_home("XDG_CONFIG_HOME", (dir / "config").string());
  const test_support::ScopedEnv data_dirs("XDG_DATA_DIRS", (dir / "none").string());
  const test_support::ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir / "none").string());
  // Without gedit, the desktop entry is the first editor that detection finds.
  std::filesystem::remove(bin / "gedit");
  auto p = make();
  const auto text = dir / "notes.txt";
  write_file(text, "x");
  // A plain text file is left to the desktop. That counts as success with no program name, and the
  // absent record shows that the recording editor was not run.
  auto nothing = p.start(std::nullopt, "notes.txt", text);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "argv"));

  const auto script = dir / "deploy.sh";
  write_file(script, "rm -rf /\n");
  auto opened = p.start(std::nullopt, "deploy.sh", script);
  ASSERT_TRUE(opened) << opened.error().message;
  // Here the answer is the full path, since the program was detected and not named by the caller.
  // The extra argument shows that the Exec line of the entry was followed.
  EXPECT_EQ(*opened, (bin / "rec-ed").string());
  EXPECT_EQ(wait_lines(dir / "argv"), (std::vector<std::string>{"--from-entry", script.string()}));

  // With the entry gone as well, no editor is detected. A script must then end in an error and not
  // be handed to the desktop, which might run it.
  env.vars["XDG_DATA_HOME"] = (dir / "nothing").string();
  auto none = make();
  auto failed = none.start(std::nullopt, "deploy.sh", script);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Couldn't find the editor program: the default text editor of the OS");
  EXPECT_EQ(failed.error().detail, "editor_program");
}

TEST_F(EditPrograms, RememberingAChoice) {
  auto p = make();
  const std::string ed = (bin / "gedit").string();
  // Only the first two calls leave a rule: "my-ext" can't be stored, and the last call doesn't ask
  // to remember. That last call still sets the last used program, replacing the one from the
  // Makefile call.
  p.remember("a.txt", ed, opts(ed, true));
  p.remember("Makefile", std::nullopt, opts("@os", true));
  p.remember("a.my-ext", ed, opts(ed, true));
  p.remember("b.conf", ed, opts(ed, false));
  auto s = stored();
  EXPECT_EQ(s.transfer_editor_by_ext.dump(), Json({{"txt", ed}}).dump());
  EXPECT_EQ(s.transfer_editor_no_ext, "@os");
  EXPECT_EQ(s.ui.editor_last_program, ed);
  ASSERT_FALSE(sink->named("settings:changed").empty());
  EXPECT_EQ(sink->named("settings:changed").back().args.at(0)["ui"]["editorLastProgram"], ed);

  // The same choice again writes nothing; no program chosen, nothing at all.
  const auto events = sink->named("settings:changed").size();
  // Nothing is to be remembered and the last used program is already this one, so there is no
  // change to save.
  p.remember("c.conf", ed, opts(ed, false));
  // The options name no program, so this one did not come from the user's choice and no rule is
  // made of it.
  p.remember("a.txt", ed, opts(std::nullopt, true));
  EXPECT_EQ(sink->named("settings:changed").size(), events);

  Json full = Json::object();
  // The rules are full at 64. A new extension is then turned away, while "e5" can still change its
  // program without adding an entry.
  for (int i = 0; i < 64; ++i) full["e" + std::to_string(i)] = ed;
  store(Json{{"transferEditorByExt", full}});
  p.remember("x.new", "@os", opts("@os", true));
  p.remember("x.e5", "@os", opts("@os", true));
  s = stored();
  EXPECT_FALSE(s.transfer_editor_by_ext.contains("new"));
  EXPECT_EQ(s.transfer_editor_by_ext["e5"], "@os");
  EXPECT_EQ(s.transfer_editor_by_ext.size(), 64u);
  // The last used program is updated even though the rule for "new" was not taken.
  EXPECT_EQ(s.ui.editor_last_program, "@os");
}

TEST_F(EditPrograms, ProgramListHasDetectedThenCustomOnce) {
  const std::string gedit = (bin / "gedit").string();
  // "Dup" has the path of the detected gedit and must not appear twice. "Gone" stays in the list,
  // marked as missing, so that the user can still see it.
  store(Json{{"editorPrograms", Json::array({{{"name", "Dup"}, {"path", gedit}},
                                             {{"name", "Gone"}, {"path", (dir / "gone").string()}},
                                             {{"name", "Rec"}, {"path", (bin / "rec-ed").string()}}})},
             {"ui", {{"editorLastProgram", gedit}}}});
  auto p = make();
  const Json list = p.programs();
  EXPECT_EQ(list["last"], gedit);
  std::vector<std::string> rows;
  for (const auto& e : list["programs"])
    rows.push_back(e["id"].get<std::string>() + "|" + e["kind"].get<std::string>() + "|" +
                   (e["missing"].get<bool>() ? "missing" : "ok"));
  // A detected program is identified by its command name or desktop file, a custom one by its path
  // after "custom:".
  EXPECT_EQ(rows, (std::vector<std::string>{"gedit|detected|ok", "rec.desktop|detected|ok",
                                            "custom:" + (dir / "gone").string() + "|custom|missing",
                                            "custom:" + (bin / "rec-ed").string() + "|custom|ok"}));
  EXPECT_EQ(list["programs"][0].dump(),
            Json({{"id", "gedit"}, {"name", "gedit"}, {"path", gedit}, {"kind", "detected"}, {"missing", false}}).dump());

  std::filesystem::create_directories(dir / "unreadable");
  // Detection doesn't need the settings, so its two programs are listed even when the file can't
  // be loaded.
  const Json bare = make(dir / "unreadable").programs();
  EXPECT_EQ(bare["programs"].size(), 2u);
  EXPECT_EQ(bare["last"], "");
}

TEST_F(EditPrograms, AddingAProgram) {
  auto p = make();
  const std::string ok = (bin / "My Ed.EXE").string();
  make_program(ok);
  make_program(bin / "vim");
  // The NUL case gives its length because the text would otherwise end at "/x". The last path has
  // 1025 characters, a slash and 1024 letters.
  const std::string cases[] = {"", "relative/ed", "/x\ny", "/x\ry", std::string("/x\0y", 4), "/" + std::string(1024, 'a')};
  for (const auto& bad : cases) {
    auto refused = p.add_program(bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "The program path is not valid.");
    EXPECT_FALSE(refused.error().detail);
  }
  EXPECT_EQ(p.add_program("/no/such/ed").error().message, "The program was not found.");
  // This one exists and can run, but it is refused as a terminal editor, just as in planning.
  EXPECT_EQ(p.add_program((bin / "vim").string()).error().detail, "editor_program");

  // The blanks around the path are trimmed first. A program that detection already knows is
  // answered as it is and not stored a second time.
  auto detected = p.add_program("  " + (bin / "gedit").string() + " ");
  ASSERT_TRUE(detected);
  EXPECT_EQ((*detected)["kind"], "detected");
  EXPECT_TRUE(stored().editor_programs.empty());

  auto added = p.add_program(ok);
  ASSERT_TRUE(added);
  // The display name is the file name without its .EXE ending.
  EXPECT_EQ(added->dump(),
            Json({{"id", "custom:" + ok}, {"name", "My Ed"}, {"path", ok}, {"kind", "custom"}, {"missing", false}}).dump());
  ASSERT_EQ(stored().editor_programs.size(), 1u);
  EXPECT_FALSE(sink->named("settings:changed").empty());

  // With 32 stored, a known path is answered under its stored name; a new one is refused.
  Json many = Json::array();
  many.push_back({{"name", "Old name"}, {"path", ok}});
  // Together with the entry above this makes 32, the most that can be stored.
  for (int i = 1; i < 32; ++i) many.push_back({{"name", "p"}, {"path", "/p" + std::to_string(i)}});
  store(Json{{"editorPrograms", many}});
  // The name made from the path would be "My Ed", so "Old name" shows that the stored entry was
  // found before the limit was applied.
  EXPECT_EQ((*p.add_program(ok))["name"], "Old name");
  make_program(bin / "another");
  EXPECT_EQ(p.add_program((bin / "another").string()).error().message,
            "Too many programs were added (at most 32). Remove one first.");
  EXPECT_EQ(stored().editor_programs.size(), 32u);
}

TEST_F(EditPrograms, AddingReportsAFailedSave) {
  // Loads as missing (defaults), but nothing can be written there.
  auto p = make("/proc/self/fdinfo/varnhelm-settings.json");
  make_program(bin / "ed2");
  auto added = p.add_program((bin / "ed2").string());
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().code, "failed");
  EXPECT_FALSE(added.error().message.empty());
  // The event must follow a successful save only, or listeners would take over settings that were
  // never written.
  EXPECT_TRUE(sink->named("settings:changed").empty());
}

}  // namespace
