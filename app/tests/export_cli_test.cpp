// The built program run as a user runs it: "varnhelm --export-diag ..." with
// its home and runtime folders in a temporary folder and no display.
#include "export_cli.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "orv_core/json.hpp"
#include "test_util.hpp"
#include "zip_view.hpp"

namespace varnhelm {
namespace {

namespace fs = std::filesystem;
using orv_core::Json;
using orv_diag::test_util::read_file;
using orv_diag::test_util::read_zip;
using orv_diag::test_util::TempDir;
using orv_diag::test_util::write_file;

// The code stays -1 when the program could not be started, ran past the time limit or was ended by
// a signal, so it matches none of the exit codes the cases expect.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Starts the built program with exactly the variables in `env`; nothing is inherited from the
// test's own environment. Its output goes to files in `scratch` and not to pipes, so a long output
// cannot block the program while this function only waits for its end.
Outcome run_program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const fs::path& scratch) {
  // The char pointers below point into these strings. The list has to be complete before the first
  // pointer is taken, since growing it would move the strings. The same holds for `env_text`.
  std::vector<std::string> argv_text{VARNHELM_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Truncated at each start, so a second run in the same case does not read the output of the
  // first.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  Outcome run;
  // posix_spawn() takes the program as a path and does not search PATH. The arrays of pointers
  // must both end in a null.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) return run;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // A minute, for a sanitiser build on a busy machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // WNOHANG returns at once while the program is still running, which leaves room to check the
  // time limit between naps of 10 ms.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    // A program that hangs is killed and then waited for, so no dead process is left behind. The
    // outcome keeps its code of -1 and empty output.
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // WEXITSTATUS only has a meaning after a normal exit, so an end by a signal is turned into -1.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// Every path below `dir` with its size, to show that nothing changed.
std::map<std::string, std::uintmax_t> snapshot(const fs::path& dir) {
  // A folder is entered with size 0, so one that appears or vanishes changes the map as well.
  // Names and sizes are compared, not contents or times.
  std::map<std::string, std::uintmax_t> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
  }
  return out;
}

class ExportCliTest : public ::testing::Test {
 protected:
  // The data folder itself is not made here, so a case can check that the program did not create
  // it.
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(runtime());
    fs::create_directories(dest());
  }
  fs::path home() const { return tmp.path() / "home"; }
  fs::path runtime() const { return tmp.path() / "run"; }
  fs::path dest() const { return tmp.path() / "out"; }
  fs::path data() const { return home() / ".config" / "Varnhelm"; }
  // Holds no DISPLAY and no WAYLAND_DISPLAY. USER and LANG have fixed values, so the texts in the
  // bundle do not depend on the machine that runs the test.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home().string()}, {"XDG_RUNTIME_DIR", runtime().string()}, {"PATH", "/usr/bin:/bin"},
            {"USER", "alice"}, {"LANG", "ko_KR.UTF-8"}};
  }
  // `vars` adds variables or replaces those of env(), but cannot take one away; the case without
  // HOME therefore builds its own map.
  Outcome run(const std::vector<std::string>& args, std::map<std::string, std::string> vars = {}) const {
    auto e = env();
    for (auto& [k, v] : vars) e[k] = v;
    return run_program(args, e, tmp.path());
  }
  // The captured output lands directly in this folder, beside home() and not below it, so it does
  // not show up in a snapshot of the home folder.
  TempDir tmp;
};

TEST_F(ExportCliTest, WithoutAPathPrintsTheUsage) {
  const Outcome r = run({"--export-diag"});
  // A wrong call ends with 2, a failed export with 1.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "usage: Varnhelm --export-diag <path.zip>\n");
  EXPECT_EQ(r.out, "");
}

// The windowed program needs a display; without one it says so on a line of
// its own and ends before it decides or locks a data folder.
TEST_F(ExportCliTest, WithoutADisplayTheWindowedProgramSaysSoAndEnds) {
  // A variable that is set but empty must count the same as one that is not set.
  for (const auto& vars : std::vector<std::map<std::string, std::string>>{{}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}}) {
    const Outcome r = run({"--from-a-test"}, vars);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Varnhelm needs a graphical display, and none was found (DISPLAY and WAYLAND_DISPLAY are not set).\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(data()));
  }
}

TEST_F(ExportCliTest, WithoutADataFolder) {
  auto e = env();
  // Only HOME is taken away. The destination is valid, so the missing data folder is the one thing
  // that can stop the export, and it must do so before any file is made.
  e.erase("HOME");
  const Outcome r = run_program({"--export-diag", (dest() / "x.zip").string()}, e, tmp.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "--export-diag: the data folder could not be found\n");
  EXPECT_TRUE(fs::is_empty(dest()));
}

TEST_F(ExportCliTest, MaskedBundleFromTheDataFolder) {
  fs::create_directories(data() / "diag");
  write_file(data() / "settings.json", R"({"themeId": "light", "ui": {"language": "en", "sftpLocalPath": "/x"}})");
  // The host and the user name here also stand in the log line below, where they must come out
  // masked.
  write_file(data() / "servers.json", R"({"version": 1, "groups": [{"id": "g1", "name": "Databases"}],
    "servers": [{"id": "s1", "name": "Prod DB", "host": "db1.corp.lan", "port": 22, "username": "dbadmin",
                 "groupId": "g1"}]})");
  write_file(data() / "diag" / "diag.log", "2025-03-10 INFO  [ssh.connect] connected host=db1.corp.lan user=dbadmin "
                                           "from /home/alice/src\n");
  write_file(data() / "diag" / "crash-20250310-091500.txt", "Varnhelm crash report\n");
  // The marker belongs to the program's own bookkeeping: it is not among the names in the bundle,
  // while the crash report it names is.
  write_file(data() / "diag" / "last-crash.marker", "1-1\ncrash-20250310-091500.txt\n");
  // Taken after the last file is written and before the run, so a difference can only come from
  // the program.
  const auto before = snapshot(home());

  // The destination is an existing folder, so the program makes up the file name and prints the
  // full path as its only line.
  const Outcome r = run({"--export-diag", dest().string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with(".zip\n")) << r.out;
  // Cuts off the line end to get back the path.
  const fs::path bundle = r.out.substr(0, r.out.size() - 1);
  EXPECT_EQ(bundle.parent_path(), dest());
  EXPECT_TRUE(bundle.filename().string().starts_with("varnhelm-diag-")) << bundle;
  EXPECT_EQ(snapshot(home()), before);  // nothing created, marked, locked or changed

  const auto zip = read_zip(bundle);
  ASSERT_TRUE(zip.ok);
  // The order counts as well: the readme comes first and the manifest last.
  EXPECT_EQ(zip.names(), (std::vector<std::string>{"README.txt", "system.txt", "settings-sanitized.json",
                                                   "diag/crash-20250310-091500.txt", "diag/diag.log",
                                                   "manifest.json"}));
  const std::string readme = zip.find("README.txt")->text;
  // The readme has Windows line ends, while system.txt is checked with plain ones.
  EXPECT_NE(readme.find("masked: yes\r\nAudit log (last 24 hours) included: no\r\n"), std::string::npos);
  EXPECT_NE(readme.find("user):\r\n(none)\r\n"), std::string::npos);
  const auto manifest = orv_core::json::parse(zip.find("manifest.json")->text);
  ASSERT_TRUE(manifest);
  EXPECT_EQ((*manifest)["masked"], true);
  EXPECT_EQ((*manifest)["includeAudit"], false);

  const std::string system = zip.find("system.txt")->text;
  EXPECT_TRUE(system.starts_with("Varnhelm system information (made by --export-diag, the app was not started)\n"
                                 "app: Varnhelm "))
      << system;
  // LANG was ko_KR.UTF-8: the encoding is dropped and the underscore becomes a hyphen.
  EXPECT_NE(system.find("\nlocale: ko-KR\n"), std::string::npos);
  EXPECT_NE(system.find("(reason: default)\nsettings: see settings-sanitized.json\n"), std::string::npos) << system;

  const auto settings = orv_core::json::parse(zip.find("settings-sanitized.json")->text);
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["themeId"], "light");
  EXPECT_EQ((*settings)["ui"]["language"], "en");
  // A setting that holds a local path is left out altogether, while theme and language pass
  // unchanged.
  EXPECT_FALSE((*settings)["ui"].contains("sftpLocalPath"));
  // Servers and groups appear only as numbers, one of each here, and not by name.
  EXPECT_EQ((*settings)["_counts"], Json::parse(R"({"servers": 1, "serverGroups": 1})"));

  // db1.corp.lan becomes host-1, dbadmin becomes user-1 and /home/alice/src becomes ~/src. The
  // last one holds although HOME is a temporary folder in this run.
  EXPECT_EQ(zip.find("diag/diag.log")->text,
            "2025-03-10 INFO  [ssh.connect] connected host=host-1 user=user-1 from ~/src\n");
}

TEST_F(ExportCliTest, DestinationsAndDefaults) {
  // An override folder that holds nothing: the sanitised defaults, no logs.
  const fs::path empty_data = tmp.path() / "empty-data";
  // This path does not exist yet, so it is taken as the file to write and not as a folder to put a
  // file in.
  const fs::path report = dest() / "report";
  const Outcome r = run({"--export-diag", report.string()}, {{"VARNHELM_USER_DATA", empty_data.string()}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, report.string() + "\n");  // no extension is added
  // Reading from an override folder that does not exist must not create it.
  EXPECT_FALSE(fs::exists(empty_data));
  const auto zip = read_zip(report);
  ASSERT_TRUE(zip.ok);
  // The six entries of a full bundle less the two from the diag folder.
  EXPECT_EQ(zip.names().size(), 4u);
  const auto settings = orv_core::json::parse(zip.find("settings-sanitized.json")->text);
  ASSERT_TRUE(settings);
  EXPECT_EQ((*settings)["themeId"], "varnhelm-dark");
  EXPECT_EQ((*settings)["_counts"], Json::parse(R"({"servers": 0, "serverGroups": 0})"));
  EXPECT_NE(zip.find("system.txt")->text.find("(reason: env)\n"), std::string::npos);

  // A missing parent folder is not created. The system's own error text is passed on, nothing goes
  // to the standard output and the code is 1.
  const Outcome failed = run({"--export-diag", (dest() / "missing" / "x.zip").string()});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "--export-diag failed: No such file or directory (os error 2)\n");
  EXPECT_EQ(failed.out, "");
}

TEST(PeekDataDir, DecidesWithoutTouchingAnything) {
  TempDir tmp;
  namespace dd = orv_core::datadir;
  std::set<std::string> probed;
  dd::Inputs in;
  in.exe_dir = tmp.path() / "app";
  in.user_sid = "S-1-5-21-1";
  in.platform = orv_core::Platform::Windows;
  in.env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "APPDATA") return (tmp.path() / "roaming").string();
    return std::nullopt;
  };
  // The probe reads this through a reference, so changing it later also changes the answer for
  // `in` as already set up.
  bool writable = true;
  in.probe = [&](const fs::path& dir) {
    probed.insert(dir.string());
    return writable;
  };
  // is_directory() follows links, so the second test is needed to keep a link to a folder from
  // counting as a folder.
  const auto is_dir = [](const fs::path& p) { return fs::is_directory(p) && !fs::is_symlink(p); };
  const fs::path portable = tmp.path() / "app" / "data";
  const fs::path per_user = tmp.path() / "roaming" / "Varnhelm";

  // An unclaimed portable folder counts only once it exists.
  auto use = peek_data_dir(in, is_dir);
  // The probe would say yes here, yet the portable folder does not exist and a mere look may not
  // create it. It counts as unwritable and the per-user folder is named.
  ASSERT_TRUE(use);
  EXPECT_EQ(use->dir, per_user);
  EXPECT_EQ(use->reason, dd::Reason::Unwritable);
  // The folder alone is enough to change the answer; there is no marker in it yet.
  fs::create_directories(portable);
  use = peek_data_dir(in, is_dir);
  EXPECT_EQ(use->dir, portable);
  EXPECT_EQ(use->reason, dd::Reason::BesideExe);

  // A portable folder of this user that cannot be written is still named.
  write_file(portable / "varnhelm-data.json", "not json");
  // The marker does not parse but still claims the folder. The reason is Unwritable as in the
  // first step, this time with the portable folder, so the reason alone does not tell which folder
  // was meant.
  writable = false;
  use = peek_data_dir(in, is_dir);
  EXPECT_EQ(use->dir, portable);
  EXPECT_EQ(use->reason, dd::Reason::Unwritable);

  // No per-user folder can be formed: nothing.
  in.platform = orv_core::Platform::Linux;
  // With no variable set there is no home to build a path from. The portable folder with its
  // marker still exists, but does not help on Linux.
  in.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_FALSE(peek_data_dir(in, is_dir));
  // The first step named this folder as the answer, and still none of the calls made it.
  EXPECT_FALSE(fs::exists(per_user));
}

}  // namespace
}  // namespace varnhelm
