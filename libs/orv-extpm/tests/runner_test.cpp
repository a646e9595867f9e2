/*
 * Runs small shell scripts through the external-program runner and checks what comes back: which
 * paths are refused, what the child inherits, how much output is kept, and how time limits and
 * stop requests end a run. The Runner fixture gives a scratch directory that holds the scripts and
 * is also the child's working directory. The scripts leave marker files beside themselves, found
 * through $0, so a test can tell from outside whether a program ran and under which pid. A CliSpec
 * carries its pin from one run to the next, so reusing one or making a new one changes what a test
 * proves. The helper rules at the end start no program.
 */
#include "orv_extpm/runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orv_core/wiped_json.hpp"
#include "test_support/process.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orv_extpm::runner;
using Code = orv_extpm::types::ExtPmError::Code;
namespace fs = std::filesystem;

// chmod sets the mode exactly, whatever the umask, and gives back the execute bit when a case has
// taken it away and the tool is written again.
fs::path write_tool(const fs::path& file, const std::string& body) {
  test_support::write_file(file, "#!/bin/sh\n" + body);
  ::chmod(file.c_str(), 0755);
  return file;
}

// Gone, or a zombie nobody reaps.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // Once the process has been reaped its /proc entry is gone and the open fails.
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  // The command name stands in parentheses and may itself hold blanks or a parenthesis, so the
  // state letter is found from the last one: in "41 (a) b) Z 1" it is two characters after the
  // final parenthesis.
  const auto close = all.rfind(')');
  return close != std::string::npos && all.size() > close + 2 && all[close + 2] == 'Z';
}

// Polls until the text ends in a newline, because the shell creates the file before echo fills it,
// and half a number would parse as another pid. The result stays 0 if no complete line turns up.
pid_t read_pid(const fs::path& file) {
  pid_t pid = 0;
  test_support::eventually([&] {
    const std::string text = test_support::read_file(file);
    if (text.empty() || text.back() != '\n') return false;
    pid = std::stoi(text);
    return true;
  });
  return pid;
}

// Sets the shared timeout scale for one scope. The destructor puts back 100, not the earlier
// value, and runs even when a failed ASSERT leaves the test early, so later tests keep their
// normal limits. Direct assignments made in the same scope are undone with it.
class ScaleGuard {
 public:
  explicit ScaleGuard(std::uint64_t pct) { timeout_scale_percent = pct; }
  ~ScaleGuard() { timeout_scale_percent = 100; }
};

class Runner : public ::testing::Test {
 protected:
  // Runs a tool in the scratch directory, with a limit far above what the scripts normally need.
  // The spec is const here, yet a run still records its pin in it, which later checks read through
  // pinned().
  std::expected<RunOutput, orv_extpm::types::ExtPmError> go(const CliSpec& spec,
                                                            std::vector<std::string> args = {},
                                                            Env env = {},
                                                            std::chrono::nanoseconds limit = 60s) {
    return run(spec, args, std::move(env), limit, dir.path());
  }
  test_support::ScratchDir dir;
};

// Takes each path through run. A refused one must also get the same code from check_cli, and the
// missing ran marker shows that nothing was started.
TEST_F(Runner, ProgramCheckTable) {
  const auto tool = write_tool(dir / "tool", "echo ran > \"$(dirname \"$0\")/ran\"\n");
  fs::create_directory(dir / "folder");
  fs::create_symlink(tool, dir / "link");
  // A plain blocking open of a fifo for reading waits for a writer, and none comes here, so a
  // check that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "fifo-link");
  // Looking up a path beneath a regular file fails with ENOTDIR rather than ENOENT; both have to
  // end as NoCli.
  write_tool(dir / "sub-file", "");
  struct Case {
    std::string path;
    std::optional<Code> refused;
  };
  // Relative names are refused even though the child's working directory holds a tool of that
  // name. A path that leads nowhere gives NoCli, one that leads to something other than a regular
  // file gives UnsafeCli.
  const Case cases[] = {
      {"tool", Code::UnsafeCli},
      {"./tool", Code::UnsafeCli},
      {(dir / "missing").string(), Code::NoCli},
      {(dir / "sub-file" / "x").string(), Code::NoCli},
      {(dir / "folder").string(), Code::UnsafeCli},
      {(dir / "fifo").string(), Code::UnsafeCli},
      {(dir / "fifo-link").string(), Code::UnsafeCli},
      {(dir / "link").string(), std::nullopt},
      {tool.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the marker so that a ran file found below can only come from this case.
    fs::remove(dir / "ran");
    CliSpec spec(c.path);
    auto out = go(spec);
    if (c.refused) {
      ASSERT_FALSE(out) << c.path;
      EXPECT_EQ(out.error().code(), *c.refused) << c.path;
      EXPECT_FALSE(fs::exists(dir / "ran")) << c.path;
      EXPECT_EQ(check_cli(c.path).error().code(), *c.refused) << c.path;
    } else {
      ASSERT_TRUE(out) << c.path << ": " << out.error().code_name();
      EXPECT_TRUE(fs::exists(dir / "ran"));
      // The pin is the file reached, not the link.
      EXPECT_EQ(spec.pinned()->size, fs::file_size(tool));
    }
  }
}

// The first run pins the program in the spec, a case then alters the file behind that pin, and the
// second run with the same spec must refuse it.
TEST_F(Runner, AChangedProgramIsRefusedBeforeStart) {
  const auto tool = dir / "tool";
  // Appends instead of overwriting, so the number of lines in ran is the number of runs.
  const std::string body = "echo ran >> \"$(dirname \"$0\")/ran\"\n";
  struct Case {
    const char* what;
    std::function<void()> change;
    bool may_not_run = false;  // the refusal also says the file may not be run
  };
  const Case cases[] = {
      {"longer", [&] { write_tool(tool, body + "# more\n"); }},
      {"no longer executable", [&] { ::chmod(tool.c_str(), 0644); }, true},
      {"older", [&] {
         // UTIME_OMIT leaves the access time alone, and the last-write time moves back to
         // 1,000,000 seconds after the epoch. A check that looked only for newer files would miss
         // this.
         const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
         ::utimensat(AT_FDCWD, tool.c_str(), times, 0);
       }},
      // Same size, same last-write time: only the change time tells.
      {"same size, time put back", [&] {
         struct stat before {};
         ::stat(tool.c_str(), &before);
         std::string other = body;
         // Index 5 is the r of "echo ran", so the script keeps its length and still works, but
         // would write Xan.
         other[5] = 'X';
         write_tool(tool, other);
         // utimensat can put the last-write time back but not the change time, which the call
         // itself moves on.
         const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
         ::utimensat(AT_FDCWD, tool.c_str(), times, 0);
       }},
      {"replaced by another file of that size", [&] {
         write_tool(dir / "other", body);
         struct stat before {};
         ::stat(tool.c_str(), &before);
         const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
         ::utimensat(AT_FDCWD, (dir / "other").c_str(), times, 0);
         // The rename puts a different file under the same name, with the old size and last-write
         // time already copied onto it.
         fs::rename(dir / "other", tool);
       }},
  };
  for (const auto& c : cases) {
    write_tool(tool, body);
    fs::remove(dir / "ran");
    // A new spec has no pin yet, so the first run accepts the program as just written and nothing
    // carries over from the case before.
    CliSpec spec(tool);
    ASSERT_TRUE(go(spec)) << c.what;
    c.change();
    auto again = go(spec);
    ASSERT_FALSE(again) << c.what;
    EXPECT_EQ(again.error().code(), Code::UnsafeCli) << c.what;
    const auto& exit = again.error().exit();
    // Exit details come with the refusal only where the execute bit was removed; they hold the
    // start error and the program's name without its folder.
    EXPECT_EQ(exit.has_value(), c.may_not_run) << c.what;
    if (exit) {
      EXPECT_EQ(exit->start_error, EACCES) << c.what;
      EXPECT_EQ(exit->program, "tool") << c.what;
    }
    EXPECT_EQ(test_support::read_lines(dir / "ran").size(), 1u) << c.what;
  }

  // A stamp from the profiles file that no longer matches refuses the first run.
  write_tool(tool, body);
  auto stamp = check_cli(tool);
  ASSERT_TRUE(stamp);
  // A stamp handed in takes the place of the pin a first run would make, so even that first run is
  // compared: the matching stamp starts the tool, a size off by one is refused.
  CliSpec fresh(tool, *stamp);
  EXPECT_TRUE(go(fresh));
  CliSpec stale(tool, CliStamp{stamp->size + 1, stamp->mtime_ns});
  EXPECT_EQ(go(stale).error().code(), Code::UnsafeCli);
}

TEST_F(Runner, EnvironmentIsTheAllowListPlusOneFixedVariableAndThePairs) {
  // /proc/$$/environ holds the environment as exec handed it over, in that order, so variables the
  // shell sets for itself do not show. Its entries end in NUL, which tr turns into lines.
  const auto tool = write_tool(dir / "tool",
                               "tr '\\0' '\\n' < /proc/$$/environ > \"$(dirname \"$0\")/env\"\n"
                               "pwd > \"$(dirname \"$0\")/cwd\"\n"
                               "ls /proc/self/fd > \"$(dirname \"$0\")/fds\"\n"
                               "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
  // HOME gets a value here so that the pair passed below has something to replace.
  test_support::ScopedEnv home("HOME", "/home/somebody");
  test_support::ScopedEnv lang("LANG", std::nullopt);
  test_support::ScopedEnv other("VARNHELM_NOT_PASSED", "x");
  Env env;
  env.push_back({"BW_SESSION", SecretString("tok en")});
  env.push_back({"path", SecretString("lower-case is another name")});
  env.push_back({"HOME", SecretString("/replaced")});
  CliSpec spec(tool);
  ASSERT_TRUE(go(spec, {"a b", "", "--x=1"}, std::move(env)));
  std::vector<std::string> names;
  for (const auto& line : test_support::read_lines(dir / "env")) names.push_back(line.substr(0, line.find('=')));
  const std::vector<std::string> allowed = {"PATH", "HOME", "USERPROFILE", "SystemRoot", "SYSTEMROOT",
                                            "APPDATA", "LOCALAPPDATA", "TEMP", "TMP", "XDG_RUNTIME_DIR",
                                            "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"};
  // The order counts too: first the allowed names that this process has set, then the fixed
  // variable, then the pairs with new names. HOME is replaced at its place in the list, so it does
  // not appear again at the end.
  std::vector<std::string> expected;
  for (const auto& n : allowed)
    if (std::getenv(n.c_str()) != nullptr) expected.push_back(n);
  expected.insert(expected.end(), {"BW_NOINTERACTION", "BW_SESSION", "path"});
  EXPECT_EQ(names, expected);
  const auto lines = test_support::read_lines(dir / "env");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "HOME=/replaced"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "BW_NOINTERACTION=true"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "BW_SESSION=tok en"), lines.end());
  // The argument with a blank stays on one line and the empty one leaves an empty line, so
  // arguments are neither split nor dropped.
  EXPECT_EQ(test_support::read_lines(dir / "args"), (std::vector<std::string>{"a b", "", "--x=1"}));
  EXPECT_EQ(test_support::read_file(dir / "cwd"), fs::canonical(dir.path()).string() + "\n");
  // The standard three and the listing's own folder: nothing of ours leaks.
  EXPECT_EQ(test_support::read_lines(dir / "fds"), (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST_F(Runner, OutputCapsAndExitForms) {
  // One script plays every part, chosen by its first argument, and writes its pid before anything
  // else so that the kill can be checked afterwards.
  const auto tool = write_tool(
      dir / "tool",
      "echo $$ > \"$(dirname \"$0\")/pid\"\n"
      "case \"$1\" in\n"
      "  exact) head -c 8388608 /dev/zero ;;\n"
      "  over) head -c 8388609 /dev/zero; sleep 300 ;;\n"
      "  noisy) head -c 100000 /dev/zero >&2; echo done ;;\n"
      "  fail) echo 'Not Logged In.' >&2; exit 1 ;;\n"
      "  signal) kill -9 $$ ;;\n"
      "esac\n");
  CliSpec spec(tool);

  auto exact = go(spec, {"exact"});
  ASSERT_TRUE(exact) << exact.error().code_name();
  EXPECT_EQ(exact->out.size(), kStdoutMax);
  EXPECT_EQ(exact->code, 0);

  // One byte above the cap ends the run as a failure. The script would go on to sleep for 300
  // seconds, so its early end has to come from the runner.
  auto over = go(spec, {"over"});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), orv_extpm::types::ExtPmError::failed("outputTooLarge"));
  EXPECT_TRUE(test_support::eventually([&] { return process_gone(read_pid(dir / "pid")); }));

  // Too much error output does not fail a run; the kept part is bounded instead. The script prints
  // done only after writing 100,000 bytes to stderr, so the runner has to keep draining that pipe
  // or the script would block on it.
  auto noisy = go(spec, {"noisy"});
  ASSERT_TRUE(noisy);
  EXPECT_LE(noisy->err.size(), kStderrMax);
  EXPECT_GT(noisy->err.size(), 0u);
  EXPECT_EQ(noisy->stdout_text().view(), "done");

  // A non-zero exit code is still a result, not an error; the caller judges it by code and text.
  auto fail = go(spec, {"fail"});
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->code, 1);
  // Case does not count and one matching phrase is enough. An empty list finds nothing, while an
  // empty phrase is found.
  EXPECT_TRUE(fail->stderr_has({"nothing", "not logged in"}));
  EXPECT_FALSE(fail->stderr_has({"logged out"}));
  EXPECT_FALSE(fail->stderr_has({}));
  EXPECT_TRUE(fail->stderr_has({""}));

  // A program ended by a signal has no exit code, so code stays empty, ok() is false and the
  // number is in signal.
  auto signal = go(spec, {"signal"});
  ASSERT_TRUE(signal);
  EXPECT_FALSE(signal->code);
  EXPECT_FALSE(signal->ok());
  EXPECT_EQ(signal->signal, 9);
}

TEST_F(Runner, StandardInputCarriesTheSecretOrNothing) {
  const auto reader = write_tool(dir / "reader", "cat > \"$(dirname \"$0\")/got\"\n");
  const auto deaf = write_tool(dir / "deaf", "exec 0<&-; echo fine\n");
  const auto quiet = write_tool(dir / "quiet", "cat > \"$(dirname \"$0\")/none\"\n");
  // More than a pipe holds, to a reader and to a program that never reads.
  SecretBytes big(std::string(300000, 's'));
  CliSpec read_spec(reader), deaf_spec(deaf), quiet_spec(quiet);
  auto read = run_with_stdin(read_spec, {}, {}, 60s, dir.path(), big);
  ASSERT_TRUE(read);
  EXPECT_EQ(test_support::read_file(dir / "got").size(), big.size());
  // The script closes its input first, so the write meets a pipe without a reader. SIGPIPE at its
  // default action would end the test process; the run must instead count as a success.
  auto ignored = run_with_stdin(deaf_spec, {}, {}, 60s, dir.path(), big);
  ASSERT_TRUE(ignored);
  EXPECT_EQ(ignored->stdout_text().view(), "fine");
  // Without input, cat has to see end of file at once; sharing the test's own input could leave it
  // waiting.
  ASSERT_TRUE(go(quiet_spec));
  EXPECT_EQ(test_support::read_file(dir / "none"), "");
}

// The script puts a second sleep in the background and notes its pid. That grandchild must be gone
// as well, which killing the direct child alone would not achieve.
TEST_F(Runner, TimeLimitIsScaledAndKillsTheWholeGroup) {
  const auto tool = write_tool(dir / "tool",
                               "sleep 300 & echo $! > \"$(dirname \"$0\")/grandchild\"\n"
                               "sleep 300\n");
  CliSpec spec(tool);
  // Past 4,294,967,295 the percentage counts as 100.
  for (const std::uint64_t pct : {100ull, 200ull, 4'294'967'296ull}) {
    ScaleGuard scale(pct);
    const std::uint64_t factor = pct > 4'294'967'295ull ? 100 : pct;
    // Otherwise read_pid could pick up the pid of the round before.
    fs::remove(dir / "grandchild");
    const auto start = std::chrono::steady_clock::now();
    auto out = go(spec, {}, {}, 300ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code(), Code::Timeout);
    // At 200 the 300 ms limit becomes 600 ms; at 100 and at the oversized value it stays 300 ms.
    // The 30 s ceiling shows that the run did not wait for the sleeps.
    EXPECT_GE(took, 300ms * factor / 100) << pct;
    EXPECT_LT(took, 30s) << pct;
    const pid_t grandchild = read_pid(dir / "grandchild");
    // A pid of 0 would pass the next check for the wrong reason, since /proc has no entry 0.
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test_support::eventually([&] { return process_gone(grandchild); })) << pct;
  }
  // From here scaled is called directly, and the guard puts back 100 after the assignments below.
  ScaleGuard huge(4'294'967'296ull);
  EXPECT_EQ(scaled(20s), 20s);
  timeout_scale_percent = 4'294'967'295ull;
  // The largest accepted percentage counts in full: 1,000,000 ns times 4,294,967,295 divided by
  // 100.
  EXPECT_EQ(scaled(1ms), 42'949'672'950'000ns);
  timeout_scale_percent = 200;
  EXPECT_EQ(scaled(20s), 40s);
  EXPECT_EQ(scaled(1500ms), 3s);
  timeout_scale_percent = 50;
  // Half of 3 ns is 1.5 ns, and the fraction is cut off.
  EXPECT_EQ(scaled(3ns), 1ns);
}

TEST_F(Runner, AStopRequestEndsTheRunAsCancelled) {
  const auto tool = write_tool(dir / "tool", "echo $$ > \"$(dirname \"$0\")/pid\"\nsleep 300\n");
  CliSpec spec(tool);
  std::stop_source stop;
  // Waits for the pid file before asking to stop, so the request arrives while the program is
  // running.
  std::thread stopper([&] {
    read_pid(dir / "pid");
    stop.request_stop();
  });
  auto out = run(spec, {}, {}, 300s, dir.path(), stop.get_token());
  // Joined before the first ASSERT, which may return early: destroying a thread that is still
  // joinable calls std::terminate.
  stopper.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code(), Code::Cancelled);
  // Looked at once, without polling: the program must already be gone when run returns.
  EXPECT_TRUE(process_gone(read_pid(dir / "pid")));

  // A run asked to stop before it starts starts nothing.
  fs::remove(dir / "pid");
  // The stop source stays in its requested state, so this token is already set on entry.
  auto late = run(spec, {}, {}, 300s, dir.path(), stop.get_token());
  EXPECT_EQ(late.error().code(), Code::Cancelled);
  EXPECT_FALSE(fs::exists(dir / "pid"));
}

TEST(RunnerHelpers, SmallRules) {
  struct Version {
    const char* text;
    std::uint32_t ma, mi, pa;
    bool at_least;
  };
  // Parts compare as numbers, so 10 beats 6 in v2024.10.1. Blanks and small v's in front are
  // skipped, a missing part counts as 0, and a suffix such as -beta is ignored. A capital V is not
  // skipped, so V3.0.0 does not even reach 1.0.0.
  const Version versions[] = {
      {"2024.6.0", 2024, 6, 0, true},    {"v2024.10.1", 2024, 6, 0, true},
      {"2024.5.99", 2024, 6, 0, false},  {"", 0, 0, 0, true},
      {"  vv2.30.1-beta ", 2, 30, 1, true}, {"2.30.0+x", 2, 30, 1, false},
      {"1.2", 1, 2, 0, true},            {"abc", 0, 0, 1, false},
      {"2.19.9", 2, 20, 0, false},       {"2.20.0\n", 2, 20, 0, true},
      {"3.x.0", 2, 99, 99, true},        {"V3.0.0", 1, 0, 0, false},
  };
  for (const auto& v : versions)
    EXPECT_EQ(version_at_least(v.text, v.ma, v.mi, v.pa), v.at_least) << v.text;

  EXPECT_TRUE(is_safe_id("Ab-9_z"));
  EXPECT_TRUE(is_safe_id(std::string(128, 'a')));
  // The last value is one accented letter in UTF-8, two bytes that a locale-aware letter test
  // might let through.
  for (const std::string& bad : {std::string(""), std::string(129, 'a'), std::string("a.b"),
                                std::string("a b"), std::string("a/b"), std::string("\xc3\xa9")})
    EXPECT_FALSE(is_safe_id(bad)) << bad;

  for (const char* ok : {"db01 prod", "a@b.c-d_e", "", "서버 ٣", "Ünïcödé"})
    EXPECT_TRUE(query_allowed_for_cmd(ok)) << ok;
  // Apart from the tab, these characters have a meaning of their own to cmd.exe. Letters outside
  // ASCII and an empty query pass.
  for (const char* bad : {"a&b", "a|b", "a^b", "50%", "\"q\"", "<x>", "a>b", "a\tb"})
    EXPECT_FALSE(query_allowed_for_cmd(bad)) << bad;

  for (const char* yes : {"/x/BW.CMD", "/x/bw.bat", "/x/y.Cmd"}) EXPECT_TRUE(CliSpec(yes).is_cmd_script()) << yes;
  for (const char* no : {"/x/bw.exe", "/x/.cmd", "/x/bw.cmd.exe", "/x/bw", "/x/..", "/x/bw.cmdx"})
    EXPECT_FALSE(CliSpec(no).is_cmd_script()) << no;

  RunOutput out;
  // The literal is split because the e would otherwise be read as part of the hex escape. The
  // invalid byte becomes U+FFFD and the trailing blanks and line ends are cut.
  out.out.append(std::string_view("tok\xff" "en \r\n\t"));
  EXPECT_EQ(out.stdout_text().view(), "tok\xEF\xBF\xBD" "en");

  // A count in seconds, or one since boot, would stay far below this bound.
  EXPECT_GT(now_ms(), 1'600'000'000'000u);

  auto doc = orv_core::wiped::parse(R"({"s":"pw","n":null,"x":1})");
  ASSERT_TRUE(doc);
  // The result has two layers: the outer one fails on a value of the wrong type, the inner one is
  // empty for null or an absent key.
  EXPECT_EQ((*de_secret(doc->find("s")))->view(), "pw");
  EXPECT_FALSE(*de_secret(doc->find("n")));
  EXPECT_FALSE(*de_secret(doc->find("absent")));
  EXPECT_FALSE(de_secret(doc->find("x")));
}

TEST(RunnerHelpers, PrivateDataFolder) {
  test_support::ScratchDir dir;
  const auto folder = dir / "a" / "b" / "profile";
  // The parents a and b do not exist yet, so they have to be created on the way.
  ASSERT_TRUE(ensure_private_dir(folder));
  EXPECT_EQ(test_support::file_mode(folder), 0700u);
  ::chmod(folder.c_str(), 0755);
  // A folder that exists with wider rights is narrowed to 0700 rather than refused.
  ASSERT_TRUE(ensure_private_dir(folder));
  EXPECT_EQ(test_support::file_mode(folder), 0700u);
  fs::create_symlink(folder, dir / "link");
  test_support::write_file(dir / "file", "");
  // Somebody else's folder is not ours to keep a vault in.
  fs::create_directory(dir / "theirs");
  // Giving a folder away normally needs root, so the check that depends on it is left out when
  // chown fails.
  const bool chowned = ::chown((dir / "theirs").c_str(), 65534, 65534) == 0;
  // The link is refused although it points to a folder that passed just above, and nothing can be
  // created beneath a regular file.
  for (const auto& bad : {dir / "link", dir / "file", dir / "file" / "under"})
    EXPECT_EQ(ensure_private_dir(bad).error(), orv_extpm::types::ExtPmError::failed("dataDir")) << bad;
  if (chowned) {
    EXPECT_EQ(ensure_private_dir(dir / "theirs").error(), orv_extpm::types::ExtPmError::failed("dataDir"));
  }
}

}  // namespace
