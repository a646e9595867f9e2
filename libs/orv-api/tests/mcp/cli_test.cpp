// AI command-line tools: detection with fake tools (small scripts) in
// scratch folders, the launch plan, and the removal of per-tab files, which
// must never reach through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "orv_api/mcp/cli.hpp"
#include "orv_i18n/message.hpp"
#include "test_support/scratch.hpp"
#include "test_support/wait.hpp"

namespace {

namespace fs = std::filesystem;
namespace cli = orv_api::mcp::cli;
using orv_core::Json;
using namespace std::chrono_literals;

// Writes a shell script and sets its mode outright, so the umask has no say in whether it can run.
// With executable false it gets 0644, which stands for a broken install. The folders above p need
// not exist beforehand.
void script(const fs::path& p, std::string_view body, bool executable = true) {
  test_support::write_file(p, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

class Detect : public ::testing::Test {
 protected:
  void SetUp() override { orv_i18n::set_language("en"); }
  // Passes the fixture's search as it is at the time of the call, so a test can replace that
  // member between two detections. A user path of nullopt means looking through the folders.
  Json detect(std::string_view kind, std::optional<std::string> user = std::nullopt, bool allowed = true,
              std::chrono::milliseconds limit = cli::kVersionLimit) {
    return cli::detect_one(kind, user, search, allowed, limit);
  }
  test_support::ScratchDir dir;
  // The order of these members matters: a and b are built from dir, and search from a and b.
  fs::path a = dir / "a", b = dir / "b";
  // The first list stands for PATH and starts with a relative folder, which detection has to pass
  // over to reach a. The second stands for the install folders, looked through after PATH.
  cli::Search search{{"relative", a}, {b}};
};

TEST_F(Detect, FindsTheToolAndJudgesItsVersionSeries) {
  // The shell's printf gets a CR LF ending and a second line; the version must hold neither the CR
  // nor "more".
  script(a / "claude", "printf '2.1.3 (Claude Code)\\r\\nmore\\n'");
  script(b / "codex", "echo 'codex-cli 0.168.0'");
  // A tool that prints nothing still counts as found. Its version is an empty string rather than
  // absent, and it falls outside the supported series.
  script(b / "gemini", "true");

  // Text is compared with text, which checks the order of the keys as well as their values.
  EXPECT_EQ(detect("claude-code").dump(),
            Json::parse(R"({"kind":"claude-code","found":true,"autoConnect":"supported","allowed":true,"path":")" +
                        (a / "claude").string() + R"j(","version":"2.1.3 (Claude Code)"})j").dump());
  const Json codex = detect("codex");
  EXPECT_EQ(codex["autoConnect"], "versionOutOfRange");
  EXPECT_EQ(codex["version"], "codex-cli 0.168.0");
  const Json gemini = detect("gemini");
  EXPECT_EQ(gemini["autoConnect"], "versionOutOfRange");
  EXPECT_EQ(gemini["version"], "");
  EXPECT_EQ(gemini["needsTrustHint"], true);

  // With no folders at all the problem is notFound even though running is not allowed: absence is
  // reported ahead of the policy. The record has no path then.
  search = cli::Search{};
  EXPECT_EQ(detect("claude-code", std::nullopt, false).dump(),
            R"({"kind":"claude-code","found":false,"autoConnect":"manualOnly","allowed":false,"problem":"notFound"})");
}

TEST_F(Detect, VersionTextIsTheFirstLineCleanedAndCut) {
  // The shell prints an escape character, "2.1.", a tab and a hundred zeros. The two control
  // characters are dropped and the rest is cut to 80 characters, the 4 of "2.1." and 76 zeros.
  script(a / "claude", "printf '\\0332.1.\\t%0100d\\n' 0");
  const Json r = detect("claude-code");
  EXPECT_EQ(r["version"], "2.1." + std::string(76, '0'));
  EXPECT_EQ(r["autoConnect"], "supported");
}

TEST_F(Detect, TheSeriesMarkerCountsOnlyAsAVersionOfItsOwn) {
  // The marker must not follow a digit, so the "2.1." inside "12.1.0" and "102.1.5" does not
  // count, while the letter in "v2.1.0" does no harm. A rejected match must not end the search:
  // "claude 12.1.0, built on 2.1.3" is accepted for its second number. "2.10.1" lacks the dot
  // after the 1.
  const std::pair<const char*, const char*> table[] = {
      {"2.1.7 (Claude Code)", "supported"},  {"v2.1.0", "supported"},
      {"12.1.0", "versionOutOfRange"},        {"claude 12.1.0, built on 2.1.3", "supported"},
      {"2.10.1", "versionOutOfRange"},        {"102.1.5", "versionOutOfRange"},
  };
  for (const auto& [version, verdict] : table) {
    // The same file is rewritten in every round, so a result remembered by path would fail here.
    script(a / "claude", std::string("echo '") + version + "'");
    EXPECT_EQ(detect("claude-code")["autoConnect"], verdict) << version;
  }
}

TEST_F(Detect, RunsTheToolOnlyWhenAllowedAndWithinTheLimit) {
  const fs::path marker = dir / "ran";
  // The marker file is the proof of a run: if detection started the script in spite of the policy,
  // the file would exist afterwards.
  script(a / "gemini", "touch '" + marker.string() + "'; echo 0.72.1");
  const Json off = detect("gemini", std::nullopt, false);
  // The tool is reported with its path and trust hint, but without a version, since learning that
  // would mean running it. The verdict is manualOnly although 0.72.1 would be in the series.
  EXPECT_EQ(off.dump(), Json::parse(R"({"kind":"gemini","found":true,"autoConnect":"manualOnly","allowed":false,"path":")" +
                                    (a / "gemini").string() + R"(","needsTrustHint":true,"problem":"policy"})").dump());
  EXPECT_FALSE(fs::exists(marker));

  // Printed and then hangs: the version counts. Silent and hanging: a time-out.
  script(a / "claude", "echo 2.1.0; exec sleep 60");
  EXPECT_EQ(detect("claude-code", std::nullopt, true, 300ms)["autoConnect"], "supported");
  script(a / "codex", "exec sleep 60");
  const Json slow = detect("codex", std::nullopt, true, 300ms);
  // A time-out has its own problem code and no "error" text; the unknown version counts as out of
  // range.
  EXPECT_EQ(slow["problem"], "versionTimeout");
  EXPECT_EQ(slow["autoConnect"], "versionOutOfRange");
  EXPECT_FALSE(slow.contains("error"));
}

TEST_F(Detect, AToolThatTakesSecondsToStartStillGivesItsVersion) {
  // As a node program does on a busy machine before it prints anything.
  script(a / "gemini", "sleep 4; echo 0.72.0");
  // Uses the default limit, which therefore has to be longer than the four seconds the script
  // sleeps.
  const Json r = detect("gemini");
  EXPECT_FALSE(r.contains("problem")) << r.dump();
  EXPECT_EQ(r["version"], "0.72.0");
  EXPECT_EQ(r["autoConnect"], "supported");
}

TEST_F(Detect, AToolThatLeavesAChildBehindIsStoppedWithIt) {
  // The child keeps the output open after the tool's own end; the version
  // still counts and the child goes with the tool's process group.
  const fs::path pid_file = dir / "child.pid";
  // The background sleep inherits the script's output, so the pipe stays open after the script
  // ends. "$!" is the child's process id, saved for the check below.
  script(a / "claude", "sleep 60 & echo $! > '" + pid_file.string() + "'; echo '2.1.3 (Claude Code)'");
  const auto began = std::chrono::steady_clock::now();
  const Json r = detect("claude-code", std::nullopt, true, 500ms);
  // Ten seconds leaves room for a busy machine yet is far less than the child's sixty, so a
  // detection that waited for the output to close would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_EQ(r["version"], "2.1.3 (Claude Code)");
  EXPECT_EQ(r["autoConnect"], "supported");
  std::string pid_text;
  // The file is opened afresh on every try, because a stream that has once failed would stay
  // failed. The conditional is needed because a stream does not turn into a bool return value by
  // itself.
  ASSERT_TRUE(test_support::eventually([&] { return std::ifstream(pid_file) >> pid_text ? true : false; }, 5s));
  const pid_t child = std::stoi(pid_text);
  // The stat file starts with the process id, the name in parentheses and the state. "(sleep)" has
  // no spaces, so three plain reads are enough. A killed child whose exit status is not yet
  // collected still has an entry with state Z, and that counts as gone.
  auto gone = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, comm, state;
    return !(stat >> pid >> comm >> state) || state == "Z";
  };
  EXPECT_TRUE(test_support::eventually(gone, 10s));
}

TEST_F(Detect, BrokenInstallsAreSkippedForAWorkingOne) {
  // Not runnable (no execute bit), then a placeholder left by a broken npm
  // install, then a working copy.
  script(a / "claude", "echo 2.1.0", false);
  const fs::path npm = dir / "npm" / "bin";
  script(npm / "claude", "echo 2.1.0");
  // The script in this folder could run. What marks the install as broken is the stub lying in the
  // package folder beside it.
  test_support::write_file(npm / "node_modules" / "@anthropic-ai" / "claude-code" / "bin" / "claude.exe", "stub");
  script(b / "claude", "echo 2.1.0");
  // The folder a is listed twice on purpose: its broken copy must appear in "skipped" once.
  search = cli::Search{{a, npm, a}, {b}};
  const Json r = detect("claude-code");
  EXPECT_EQ(r["path"], (b / "claude").string());
  EXPECT_EQ(r["skipped"], Json::array({(a / "claude").string(), (npm / "claude").string()}));
  EXPECT_FALSE(r.contains("problem"));

  // With no working copy left, the first broken one is reported as the tool itself, so it is no
  // longer "skipped". No version is given for it.
  fs::remove(b / "claude");
  const Json only = detect("claude-code");
  EXPECT_EQ(only["path"], (a / "claude").string());
  EXPECT_EQ(only["problem"], "brokenInstall");
  EXPECT_FALSE(only.contains("skipped"));
  EXPECT_FALSE(only.contains("version"));

  // A link to nothing is no candidate at all.
  fs::create_symlink(dir / "gone" / "cli.js", b / "codex");
  EXPECT_EQ(detect("codex")["problem"], "notFound");
}

TEST_F(Detect, UserSetPaths) {
  const fs::path tools = dir / "tools";
  script(tools / "claude", "echo 2.1.0");
  // The names accepted for a user-set path are compared without regard to case, and an extension
  // as in gemini.js is allowed; run-anything is refused however well it would run.
  script(tools / "Codex", "echo 0.167.2");
  script(tools / "gemini.js", "echo 0.72.0");
  script(tools / "run-anything", "echo 2.1.0");
  // Writing a file below it makes "claude" a folder here: a right name that is not a program.
  test_support::write_file(tools / "sub" / "claude" / "x", "");
  script(tools / "bad" / "claude", "echo 2.1.0", false);
  test_support::write_file(tools / "interp" / "claude", "#!/nonexistent/interpreter\n");
  ::chmod((tools / "interp" / "claude").c_str(), 0755);
  // Found on the search folders too, but a user-set path is checked alone.
  script(a / "claude", "echo 2.1.0");
  // "found" tells whether the path was accepted as a tool file. It stays true for a file without
  // the execute bit and for one whose interpreter is missing, and is false for a wrong name, a
  // folder, a relative path or nothing there. A missing execute bit is brokenInstall, while a
  // failed start is notExecutable.
  struct Case {
    const char* kind;
    std::string path;
    bool found;
    const char* problem;  // "" for none
  } cases[] = {
      {"claude-code", (tools / "claude").string(), true, ""},
      {"codex", (tools / "Codex").string(), true, ""},
      {"gemini", (tools / "gemini.js").string(), true, ""},
      {"claude-code", (tools / "run-anything").string(), false, "nameNotAllowed"},
      {"claude-code", (tools / "sub" / "claude").string(), false, "notExecutable"},
      {"claude-code", (tools / "bad" / "claude").string(), true, "brokenInstall"},
      {"claude-code", (tools / "interp" / "claude").string(), true, "notExecutable"},
      {"claude-code", "tools/claude", false, "notFound"},
      {"claude-code", (tools / "missing" / "claude").string(), false, "notFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Json r = detect(c.kind, c.path);
    EXPECT_EQ(r["found"], c.found);
    EXPECT_EQ(r.value("problem", ""), c.problem);
    // Set even when nothing was found, so a caller can tell a failed user-set path from a failed
    // search.
    EXPECT_EQ(r["userPath"], true);
    if (c.found) {
      EXPECT_EQ(r["path"], c.path);
    }
  }
  // The interpreter that is gone is named.
  EXPECT_FALSE(detect("claude-code", (tools / "interp" / "claude").string())["error"].get<std::string>().empty());
}

TEST_F(Detect, NodeIsLookedForBesideTheToolFirst) {
  // Node in the install folder is the fallback while the tool's own folder has none. Once one
  // appears beside the tool, the same call must prefer it.
  script(b / "node", "true");
  EXPECT_EQ(cli::search_node(search, dir / "tool"), b / "node");
  script(dir / "tool" / "node", "true");
  EXPECT_EQ(cli::search_node(search, dir / "tool"), dir / "tool" / "node");
  script(dir / "node", "true");
  // Both the search folder and the tool's folder are relative here, and no node comes of either.
  EXPECT_EQ(cli::search_node(cli::Search{{"."}, {}}, "none"), std::nullopt);
}

// Builds a Search from the given variables alone. A name missing from the map is unset, so the
// machine's own PATH or HOME cannot change the outcome, and either platform's rules can be tried
// on one host.
cli::Search search_from(cli::Platform platform, std::map<std::string, std::string> vars) {
  return cli::Search::from(platform, [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  });
}

TEST(SearchEnv, PathFoldersThenTheInstallFoldersWithNvmNewestFirst) {
  test_support::ScratchDir home;
  // 20.11.1 has to come before 20.9.0, which a comparison as text would get wrong because "1"
  // sorts before "9". "system" is no version and gives no row.
  for (const char* v : {"v18.19.0", "v20.11.1", "v20.9.0", "system"}) fs::create_directories(home / ".nvm/versions/node" / v);
  const cli::Search s = search_from(cli::Platform::unix_like, {{"PATH", "/usr/bin::relative/bin"}, {"HOME", home.path()}});
  // The empty entry between the two colons and the relative folder are both kept here; reading
  // PATH only splits it.
  EXPECT_EQ(s.path_dirs, (std::vector<fs::path>{"/usr/bin", "", "relative/bin"}));
  const fs::path nvm = home / ".nvm/versions/node";
  EXPECT_EQ(s.extra_dirs, (std::vector<fs::path>{home / ".local/bin", home / ".claude/local", home / ".npm-global/bin",
                                                 home / ".local/share/npm/bin", home / ".volta/bin", home / ".bun/bin",
                                                 nvm / "v20.11.1/bin", nvm / "v20.9.0/bin", nvm / "v18.19.0/bin",
                                                 "/usr/local/bin", "/opt/homebrew/bin"}));

  // Copied into a string before setenv runs, because the pointer from getenv may be invalid after
  // the variable changes.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", "/x/bin:/y/bin", 1);
  const cli::Search live = cli::Search::from_env();
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(live.path_dirs, (std::vector<fs::path>{"/x/bin", "/y/bin"}));
}

TEST(SearchEnv, TheInstallersOwnVariablesAndNpmsConfiguration) {
  test_support::ScratchDir home, nvm;
  fs::create_directories(nvm / "versions/node/v22.1.0");
  // Covers a comment line, spaces around "=", and "~", which stands for HOME.
  test_support::write_file(home / ".npmrc", "; comment\nprefix = ~/.npm-packages\ncolor=false\n");
  const cli::Search s = search_from(cli::Platform::unix_like, {{"HOME", home.path()},
                                                               {"NVM_BIN", "/n/bin"},
                                                               {"NVM_DIR", nvm.path()},
                                                               {"VOLTA_HOME", "/v"}});
  // An unset PATH gives no folders, not one empty entry.
  EXPECT_EQ(s.path_dirs, std::vector<fs::path>{});
  // The npm prefix takes the fifth place, after the four fixed home rows. VOLTA_HOME adds its
  // folder ahead of the home one without replacing it, while NVM_DIR is where the installed node
  // versions are read from.
  EXPECT_EQ(s.extra_dirs, (std::vector<fs::path>{home / ".local/bin", home / ".claude/local", home / ".npm-global/bin",
                                                 home / ".local/share/npm/bin", home / ".npm-packages/bin", "/n/bin",
                                                 "/v/bin", home / ".volta/bin", home / ".bun/bin",
                                                 nvm / "versions/node/v22.1.0/bin", "/usr/local/bin",
                                                 "/opt/homebrew/bin"}));

  // The variable wins over the file; no home, no home rows and no npmrc.
  const cli::Search env_prefix =
      search_from(cli::Platform::unix_like, {{"HOME", home.path()}, {"NPM_CONFIG_PREFIX", "/p"}});
  // Index 4 is the npm prefix's place after the four home rows. The .npmrc from above still names
  // another prefix.
  EXPECT_EQ(env_prefix.extra_dirs[4], fs::path("/p/bin"));
  EXPECT_EQ(search_from(cli::Platform::unix_like, {}).extra_dirs,
            (std::vector<fs::path>{"/usr/local/bin", "/opt/homebrew/bin"}));
}

TEST(SearchEnv, NpmrcIsReadNoFurtherThan64KiB) {
  test_support::ScratchDir home;
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string early = "prefix=/early\n";
  // The file is an early prefix line, a comment of pad characters and the tail. The comment costs
  // 3 bytes besides its padding, "; " and the line's end, which is the 3 in the sums below.
  auto npmrc_with = [&](std::size_t pad, std::string_view tail) {
    std::string text = early + "; " + std::string(pad, 'x') + "\n" + std::string(tail);
    test_support::write_file(home / ".npmrc", text);
    return text;
  };
  // Reads the file anew on every call and picks the row of the npm prefix, the fifth.
  auto prefix_dir = [&] { return search_from(cli::Platform::unix_like, {{"HOME", home.path()}}).extra_dirs[4]; };
  const std::string late = "prefix=/late/one\n";
  // The later line ends within the limit, exactly at it: it counts.
  ASSERT_EQ(npmrc_with(kLimit - early.size() - 3 - late.size(), late).size(), kLimit);
  EXPECT_EQ(prefix_dir(), fs::path("/late/one/bin"));
  // The limit falls inside the later line: only the lines before it count.
  ASSERT_GT(npmrc_with(kLimit - early.size() - 3 - 10, late).size(), kLimit);
  EXPECT_EQ(prefix_dir(), fs::path("/early/bin"));
  // Past the limit altogether.
  npmrc_with(kLimit, late);
  EXPECT_EQ(prefix_dir(), fs::path("/early/bin"));
}

TEST(NodeOptions, TheFirstLineMustEndWithin64KiB) {
  test_support::ScratchDir dir;
  constexpr std::size_t kLimit = 64 * 1024;
  const fs::path p = dir / "cli.js";
  // With "env -S" the rest of the line is split into words; the ones after "node" are the options
  // to be returned.
  const std::string start = "#!/usr/bin/env -S node --no-warnings";
  // A long script with a short first line.
  test_support::write_file(p, start + "\n" + std::string(200 * 1024, '/') + "\n");
  EXPECT_EQ(cli::node_options(p), (std::vector<std::string>{"--no-warnings"}));
  // The line's end is the limit's last byte.
  std::string line = start + " " + std::string(kLimit - start.size() - 2, 'x');
  test_support::write_file(p, line + "\nrest");
  // Two options, "--no-warnings" and the run of x's. value_or makes a missing result fail as a
  // size of 0 instead of dereferencing nothing.
  ASSERT_EQ(cli::node_options(p).value_or(std::vector<std::string>{}).size(), 2u);
  // One byte further: no "#!" line that could be judged.
  test_support::write_file(p, line + "y\nrest");
  EXPECT_EQ(cli::node_options(p), std::nullopt);
}

TEST(SearchEnv, WindowsRowsAndPathQuoting) {
  // Folders are split at ";", but not inside quotes, and the quotes themselves are dropped:
  // "C:\b;c" is one folder. The empty entry is kept, as on Unix.
  const cli::Search s = search_from(cli::Platform::windows, {{"PATH", R"(C:\a;"C:\b;c";;D:\d)"},
                                                             {"USERPROFILE", R"(C:\Users\u)"},
                                                             {"APPDATA", R"(C:\R)"},
                                                             {"NVM_SYMLINK", R"(C:\nodejs)"},
                                                             {"LOCALAPPDATA", R"(C:\L)"},
                                                             {"NVM_BIN", "/ignored"}});
  EXPECT_EQ(s.path_dirs, (std::vector<fs::path>{R"(C:\a)", R"(C:\b;c)", "", R"(D:\d)"}));
  const fs::path u(R"(C:\Users\u)");
  // HOME unset: the Volta, bun and nvm rows of the home folder are absent.
  EXPECT_EQ(s.extra_dirs, (std::vector<fs::path>{u / ".local/bin", u / ".claude/local", u / ".npm-global/bin",
                                                 u / ".local/share/npm/bin", fs::path(R"(C:\R)") / "npm",
                                                 R"(C:\nodejs)", fs::path(R"(C:\L)") / "Volta" / "bin"}));
}

TEST(PathWith, PutsTheFolderFirstOnce) {
  EXPECT_EQ(cli::path_with(fs::path("/opt/t"), "/usr/bin:/bin"), "/opt/t:/usr/bin:/bin");
  // A trailing slash does not make it another folder. It is on PATH already, so PATH stays as it
  // was and the folder is not moved to the front.
  EXPECT_EQ(cli::path_with(fs::path("/opt/t"), "/usr/bin:/opt/t/:/bin"), "/usr/bin:/opt/t/:/bin");
  EXPECT_EQ(cli::path_with(fs::path("/opt/t"), std::nullopt), "/opt/t");
  EXPECT_EQ(cli::path_with(std::nullopt, "/bin"), "/bin");
  // A colon separates PATH entries and cannot be quoted, so such a folder has no valid form there.
  // The result is nullopt rather than a PATH with "/opt/a" and "b" in it.
  EXPECT_EQ(cli::path_with(fs::path("/opt/a:b"), "/bin"), std::nullopt);
}

TEST(EnvRemoved, ProductVariablesAndTheAgentSocket) {
  // Case does not matter. The product's variables go by prefix with its underscore, which is why
  // the bare name and the one ending in X below stay. The agent's two go by whole name, so
  // SSH_AUTH_SOCKET stays too.
  for (const char* name : {"VARNHELM_MCP_PAIR", "varnhelm_x", "Ssh_Auth_Sock", "SSH_AGENT_PID"}) {
    EXPECT_TRUE(cli::env_removed(name)) << name;
  }
  for (const char* name : {"VARNHELM", "VARNHELMX", "SSH_AUTH_SOCKET", "QUORBEL_X", "HOME"}) {
    EXPECT_FALSE(cli::env_removed(name)) << name;
  }
}

TEST(Prepare, UnpairedLaunchOfTheToolItself) {
  orv_i18n::set_language("en");
  test_support::ScratchDir dir;
  script(dir / "npm" / "bin" / "claude", "echo 2.1.0");
  // In order: the inherited environment, the kind, the program, the folder of all tabs, the tab's
  // id and the pairing. A last field of nullopt means a launch without the bridge. The id mixes
  // upper and lower case hex digits, which is accepted.
  cli::LaunchIn in{{{"PATH", "/usr/bin:/bin"},
                    {"VARNHELM_MCP_ENDPOINT", "e"},
                    {"varnhelm_mcp_pair", "p"},
                    {"SSH_AUTH_SOCK", "/tmp/agent"},
                    {"TERM", "dumb"},
                    {"LANG", "C.UTF-8"}},
                   "claude-code",
                   dir / "npm" / "bin" / "claude",
                   dir / "mcp-tabs",
                   "0123456789abcdef0123456789ABCDEF",
                   std::nullopt};
  int asked = 0;
  // The callback supplies node's path and is asked when the program turns out to be a node script.
  // Counting the calls shows that a plain tool does not cause the lookup.
  auto plan = cli::prepare(in, [&] {
    ++asked;
    return std::optional<fs::path>("/opt/node/bin/node");
  });
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->program, (dir / "npm" / "bin" / "claude").string());
  EXPECT_TRUE(plan->args.empty());
  EXPECT_FALSE(plan->mcp_attached);
  // TERM is replaced, COLORTERM added, LANG kept, and the product's variables and the agent socket
  // are gone. The whole map is compared, so a variable that slipped through would fail the test.
  EXPECT_EQ(plan->env, (std::map<std::string, std::string>{
                           {"COLORTERM", "truecolor"},
                           {"LANG", "C.UTF-8"},
                           {"PATH", (dir / "npm" / "bin").string() + ":/usr/bin:/bin"},
                           {"TERM", "xterm-256color"}}));
  EXPECT_EQ(asked, 0);  // a binary, not a node script
  // Without a pairing there is nothing to write, so not even the folder of all tabs is made.
  EXPECT_FALSE(fs::exists(dir / "mcp-tabs"));

  // The same path now holds a node script. The plan then starts node and passes the script with
  // its links resolved as the argument.
  test_support::write_file(in.program, "#!/usr/bin/env node\nconsole.log('2.1.0')\n");
  ::chmod(in.program.c_str(), 0755);
  plan = cli::prepare(in, [&] { return std::optional<fs::path>("/opt/node/bin/node"); });
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->program, "/opt/node/bin/node");
  EXPECT_EQ(plan->args, std::vector<std::string>{fs::canonical(in.program).string()});
  // The tool's folder comes first and node's next, so programs the tool starts by name can find
  // both.
  EXPECT_EQ(plan->env["PATH"], (dir / "npm" / "bin").string() + ":/opt/node/bin:/usr/bin:/bin");

  // The right length, but "g" is no hex digit. The id becomes a folder name, so it is checked
  // before anything else is used; the empty callback is not reached.
  in.tab_id = "0123456789abcdef0123456789abcdeg";
  EXPECT_EQ(cli::prepare(in, {}).error(), "bad tab id");
}

// A linked tab: the credential's variables, the tool's registration of the
// bridge, and the tab's folder and files for this user alone.
TEST(Prepare, LinkedTabsRegisterTheBridgePerTool) {
  test_support::ScratchDir dir;
  const fs::path tool = dir / "bin" / "claude";
  script(tool, "true");
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Has letters outside ASCII, a space and quotes, to try the escaping in each format. The folder
  // is not created: preparing a launch does not require the bridge to exist.
  const fs::path bridge = dir / "브리지 \"q\"" / "varnhelm-mcp";
  cli::LaunchIn in{{{"PATH", "/bin"}, {"VARNHELM_MCP_PAIR", "inherited"}}, "claude-code", tool, dir / "mcp-tabs", id,
                   cli::TabPair{bridge, "cli-1", orv_core::SecretString("s3cret"), "/run/u/mcp.sock"}};
  const fs::path tab = dir / "mcp-tabs" / id;

  // The tool is a plain shell script, so an empty callback is enough.
  auto plan = cli::prepare(in, {});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->mcp_attached);
  EXPECT_EQ(plan->args, (std::vector<std::string>{"--mcp-config", (tab / "mcp.json").string()}));
  // The pairing's secret replaces the inherited value of the same name.
  EXPECT_EQ(plan->env["VARNHELM_MCP_PAIR"], "s3cret");
  EXPECT_EQ(plan->env["VARNHELM_MCP_CLIENT"], "cli-1");
  EXPECT_EQ(plan->env["VARNHELM_MCP_ENDPOINT"], "/run/u/mcp.sock");
  const std::string escaped = (dir / "브리지 \\\"q\\\"" / "varnhelm-mcp").string();
  // The file names the variables as ${...} and does not contain the secret, which travels in the
  // environment alone. The text is compared to the byte, so order, indentation and the last
  // newline count.
  EXPECT_EQ(test_support::read_file(tab / "mcp.json"),
            "{\n  \"mcpServers\": {\n    \"varnhelm\": {\n      \"command\": \"" + escaped +
                "\",\n      \"args\": [\n        \"--client\",\n        \"tab\"\n      ],\n      \"env\": {\n"
                "        \"VARNHELM_MCP_PAIR\": \"${VARNHELM_MCP_PAIR}\",\n"
                "        \"VARNHELM_MCP_ENDPOINT\": \"${VARNHELM_MCP_ENDPOINT}\"\n      },\n"
                "      \"timeout\": 310000\n    }\n  }\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat(tab.c_str(), &st), 0);
  // Compared exactly, since any bit for group or others would open the tab's folder to more than
  // its user.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((tab / "mcp.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The same id serves all three kinds, so the folder is removed before the next one and no file
  // of an earlier kind can satisfy a later check.
  cli::cleanup(in.tabs_dir, id);

  in.kind = "gemini";
  plan = cli::prepare(in, {});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->args.empty());
  // This kind learns of its settings file through a variable, so its argument list stays empty.
  EXPECT_EQ(plan->env["GEMINI_CLI_SYSTEM_SETTINGS_PATH"], (tab / "settings.json").string());
  EXPECT_NE(test_support::read_file(tab / "settings.json").find("\"VARNHELM_MCP_PAIR\": \"$VARNHELM_MCP_PAIR\""),
            std::string::npos);
  cli::cleanup(in.tabs_dir, id);

  in.kind = "codex";
  plan = cli::prepare(in, {});
  ASSERT_TRUE(plan) << plan.error();
  const std::string toml_bridge = (dir / "브리지 \\\"q\\\"" / "varnhelm-mcp").string();
  // Everything is passed as TOML text in "-c" arguments, with the path's quotes escaped. The
  // secret is not among them: env_vars lists the names of the variables to hand on.
  EXPECT_EQ(plan->args, (std::vector<std::string>{
                            "-c", "mcp_servers.varnhelm.command=\"" + toml_bridge + "\"",
                            "-c", R"(mcp_servers.varnhelm.args=["--client", "tab"])",
                            "-c", R"(mcp_servers.varnhelm.env_vars=["VARNHELM_MCP_PAIR", "VARNHELM_MCP_ENDPOINT"])",
                            "-c", "mcp_servers.varnhelm.tool_timeout_sec=310"}));
  // The tab's folder is made for this kind as well, though it needs no file in it.
  EXPECT_TRUE(fs::is_empty(tab));
  cli::cleanup(in.tabs_dir, id);

  // Refusals leave no folder behind.
  in.pair->bridge = "relative/varnhelm-mcp";
  EXPECT_EQ(cli::prepare(in, {}).error(), "bridge path is not absolute");
  // The bytes c2 85 are U+0085 in UTF-8, a control character above the ASCII range, so looking at
  // bytes below 0x20 would miss it.
  in.pair->bridge = "/opt/x\xc2\x85y";
  EXPECT_EQ(cli::prepare(in, {}).error(), "control character");
  // 1025 bytes with the slash. The limit holds for the command-line form used by codex.
  in.pair->bridge = "/" + std::string(1024, 'a');
  EXPECT_EQ(cli::prepare(in, {}).error(), "length");
  in.kind = "claude-code";
  // This one succeeds and makes the tab's folder, hence the cleanup before the check that none is
  // left.
  EXPECT_TRUE(cli::prepare(in, {}));  // JSON has no such limit
  cli::cleanup(in.tabs_dir, id);
  // Kinds are compared with case, unlike the file names of user-set paths.
  in.kind = "Gemini";
  EXPECT_EQ(cli::prepare(in, {}).error(), "unknown CLI");
  EXPECT_FALSE(fs::exists(tab));

  // A launch folder that can't be made: the system's text.
  test_support::ScratchDir other;
  // A plain file stands where the folder of all tabs should be, so making a tab's folder below it
  // fails with the system's own error.
  test_support::write_file(other / "mcp-tabs", "");
  in.kind = "codex";
  in.pair->bridge = bridge;
  in.tabs_dir = other / "mcp-tabs";
  auto blocked = cli::prepare(in, {});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");
}

TEST(NoLink, RefusesEveryPairing) {
  orv_i18n::set_language("en");
  cli::NoLink link;
  // The refusal is worded for the user in the chosen language, which is why the language is set
  // first.
  auto r = link.issue("0123456789abcdef0123456789abcdef", "codex");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The MCP server is not on.");
  EXPECT_FALSE(link.latched());
}

class TabFiles : public ::testing::Test {
 protected:
  // keep.txt lies outside the tabs folder and is what the links made below lead to. If it is still
  // there, nothing was removed through a link.
  void SetUp() override {
    fs::create_directories(tabs);
    test_support::write_file(outside / "keep.txt", "mine");
  }
  // A tab folder with nested files and links out of it.
  void make_tab(const std::string& id) {
    test_support::write_file(tabs / id / "config.json", "{}");
    test_support::write_file(tabs / id / "deep" / "er" / "x", "x");
    fs::create_directory_symlink(outside, tabs / id / "out");
    fs::create_symlink(outside / "keep.txt", tabs / id / "deep" / "file-link");
  }
  test_support::ScratchDir dir;
  fs::path tabs = dir / "mcp-tabs", outside = dir / "outside";
  const std::string id1 = "0123456789abcdef0123456789abcdef";
  const std::string id2 = "fedcba9876543210fedcba9876543210";
};

TEST_F(TabFiles, CleanupRemovesTheTabFolderAndNothingBeyondIt) {
  make_tab(id1);
  make_tab(id2);
  cli::cleanup(tabs, id1);
  // symlink_status looks at the name itself. Plain exists follows links and would also report a
  // leftover dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tabs / id1)));
  EXPECT_TRUE(fs::exists(tabs / id2 / "config.json"));
  EXPECT_EQ(test_support::read_file(outside / "keep.txt"), "mine");
  cli::cleanup(tabs, id1);  // gone already: nothing happens
}

TEST_F(TabFiles, CleanupLeavesLinksAndOtherNamesAlone) {
  // A valid tab id, so what protects this entry is that it is a link and not its name. The link
  // itself stays too.
  const std::string link_id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  fs::create_directory_symlink(outside, tabs / link_id);
  cli::cleanup(tabs, link_id);
  EXPECT_TRUE(fs::is_symlink(tabs / link_id));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  fs::create_directories(tabs / "notes");
  // Not hex, the parent folder, 31 digits instead of 32, a path that leaves the folder, and 32
  // characters ending in "g". "notes", ".." and "../outside" lead to real folders, so accepting
  // one of them would do visible harm.
  for (const std::string bad : {"notes", "..", "0123456789abcdef0123456789abcde", "../outside",
                                "0123456789abcdef0123456789abcdeg"}) {
    cli::cleanup(tabs, bad);
  }
  EXPECT_TRUE(fs::exists(tabs / "notes"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));

  // A per-tab folder that is itself a link is not entered.
  make_tab(id1);
  // The real folder is moved away and a link takes its old name. Both cleanup and sweep must then
  // stop at the top, though the id below is a valid one.
  fs::rename(tabs, dir / "real-tabs");
  fs::create_directory_symlink(dir / "real-tabs", tabs);
  cli::cleanup(tabs, id1);
  cli::sweep(tabs, {});
  EXPECT_TRUE(fs::exists(dir / "real-tabs" / id1 / "config.json"));
}

TEST_F(TabFiles, SweepRemovesEveryTabButTheKeptOnes) {
  make_tab(id1);
  make_tab(id2);
  // Not named like a tab, so the sweep leaves it although it is not in the kept list.
  test_support::write_file(tabs / "README", "not a tab");
  cli::sweep(tabs, {id2});
  EXPECT_FALSE(fs::exists(tabs / id1));
  EXPECT_TRUE(fs::exists(tabs / id2 / "config.json"));
  EXPECT_TRUE(fs::exists(tabs / "README"));
  EXPECT_EQ(test_support::read_file(outside / "keep.txt"), "mine");
  // A tabs folder that does not exist is no error.
  cli::sweep(dir / "missing", {});
}

}  // namespace
