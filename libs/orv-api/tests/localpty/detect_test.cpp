// Shell detection: this machine's shells, the Windows shell table and the WSL
// list as pure functions, and the environment of a local shell.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "orv_api/localshell.hpp"
#include "orv_i18n/message.hpp"

namespace {

using namespace orv_api::localshell;

// Keeps the order of the list, so comparing the result checks the order as well.
std::vector<std::string> ids(const std::vector<ShellEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.id);
  return out;
}

TEST(ShellDetect, UnixShellsLoginFirstOnePerProgram) {
  UnixFacts facts;
  // The login shell comes first and claims /usr/bin/bash, so /bin/bash and /bin/rbash, which
  // resolve to it, are dropped. /bin/sh and /usr/bin/sh both resolve to dash, and the first one
  // listed stays. Blanks around a path and the comment behind tmux are cut off.
  facts.shells_file = "# valid login shells\n/bin/sh\n/usr/bin/sh\n  /bin/bash  \n/bin/rbash\nrelative/sh\n/bin/gone\n/usr/bin/tmux # multiplexer\n";
  facts.login_shell = "/usr/bin/bash";
  // Says yes to "relative/sh", so that entry has to be dropped for not being absolute.
  facts.is_executable_file = [](const std::string& p) { return p != "/bin/gone"; };
  const std::map<std::string, std::string> canon{{"/bin/sh", "/usr/bin/dash"},   {"/usr/bin/sh", "/usr/bin/dash"},
                                                 {"/bin/bash", "/usr/bin/bash"},  {"/bin/rbash", "/usr/bin/bash"},
                                                 {"/usr/bin/bash", "/usr/bin/bash"}, {"/usr/bin/tmux", "/usr/bin/tmux"}};
  facts.canonical = [&](const std::string& p) { return canon.count(p) ? canon.at(p) : p; };
  const auto list = unix_shells(facts);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"path:/usr/bin/bash", "path:/bin/sh", "path:/usr/bin/tmux"}));
  EXPECT_EQ(list[0], (ShellEntry{"path:/usr/bin/bash", "bash", "/usr/bin/bash", {}}));
  // The label comes from the path as listed, not from dash, the program it resolves to.
  EXPECT_EQ(list[1].label, "sh");
}

// The host decides which shells there are, so this checks rules that hold for any list instead of
// fixed entries.
TEST(ShellDetect, ThisMachine) {
  const auto list = detect();
  ASSERT_FALSE(list.empty());
  std::set<std::string> canonical;
  for (const auto& e : list) {
    EXPECT_EQ(e.id, "path:" + e.program);
    EXPECT_EQ(access(e.program.c_str(), X_OK), 0) << e.program;
    // The insert reports false for a path already in the set, so two entries leading to one
    // program fail here.
    EXPECT_TRUE(canonical.insert(std::filesystem::canonical(e.program).string()).second) << e.program;
  }
  // A user may have no passwd entry, or a login shell that can't be run; the first place is only
  // promised otherwise.
  if (const passwd* pw = getpwuid(getuid()); pw && access(pw->pw_shell, X_OK) == 0) {
    EXPECT_EQ(list[0].program, pw->pw_shell);
  }
}

// The set stands in for the disk and is matched as exact text, so a path must be spelled just as
// the table builds it.
WindowsFacts windows(std::set<std::string> files, std::vector<std::string> wsl = {}) {
  WindowsFacts f;
  f.windows_dir = "C:\\Windows";
  f.program_files = {"C:\\Program Files", "C:\\Program Files (x86)"};
  f.local_app_data = "C:\\Users\\u\\AppData\\Local";
  f.wsl_names = std::move(wsl);
  f.is_file = [files = std::move(files)](const std::string& p) { return files.count(p) > 0; };
  return f;
}

TEST(ShellDetect, WindowsTable) {
  orv_i18n::set_language("en");
  const std::string apps = "C:\\Users\\u\\AppData\\Local\\Microsoft\\WindowsApps\\pwsh.exe";
  const std::string pf7 = "C:\\Program Files\\PowerShell\\7\\pwsh.exe";
  const std::string wsl = "C:\\Windows\\System32\\wsl.exe";

  auto only_local = windows_shells(windows({apps}));
  ASSERT_EQ(only_local.size(), 1u);
  EXPECT_EQ(only_local[0], (ShellEntry{"pwsh", "PowerShell 7", apps, {"-NoLogo"}}));
  // With both copies present, the one under Program Files wins over the one in WindowsApps.
  EXPECT_EQ(windows_shells(windows({apps, pf7}))[0].program, pf7);

  // Three of the names must go: one that begins with a dash and would look like an option after
  // "-d", one with a slash, and one of 129 characters. Blanks, dots, underscores and non-ASCII
  // letters are fine. Git lies only in the second Program Files folder, so both have to be
  // searched.
  auto all = windows_shells(windows(
      {pf7, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "C:\\Windows\\System32\\cmd.exe", wsl,
       "C:\\Program Files (x86)\\Git\\bin\\bash.exe"},
      {"Ubuntu", "-bad", "a/b", std::string(129, 'x'), "Debian 12.x_y", "\xED\x95\x9C"}));
  EXPECT_EQ(ids(all), (std::vector<std::string>{"pwsh", "powershell", "cmd", "wsl:Ubuntu", "wsl:Debian 12.x_y",
                                                "wsl:\xED\x95\x9C", "gitbash"}));
  EXPECT_EQ(all[2].label, "Command Prompt");
  EXPECT_EQ(all[3], (ShellEntry{"wsl:Ubuntu", "WSL \u00B7 Ubuntu", wsl, {"-d", "Ubuntu"}}));
  EXPECT_EQ(all.back().args, (std::vector<std::string>{"--login", "-i"}));

  // Without Git the list ends with the distributions; without wsl.exe there are none.
  EXPECT_EQ(ids(windows_shells(windows({wsl}, {"Ubuntu"}))), (std::vector<std::string>{"wsl:Ubuntu"}));
  EXPECT_TRUE(windows_shells(windows({}, {"Ubuntu"})).empty());

  auto env = [](std::map<std::string, std::string> m) {
    return [m](const std::string& k) -> std::optional<std::string> {
      return m.count(k) ? std::optional<std::string>(m.at(k)) : std::nullopt;
    };
  };
  // SystemRoot goes before windir, and C:\Windows is used when neither is set.
  EXPECT_EQ(windows_dir(env({})), "C:\\Windows");
  EXPECT_EQ(windows_dir(env({{"windir", "D:\\Win"}})), "D:\\Win");
  EXPECT_EQ(windows_dir(env({{"windir", "D:\\Win"}, {"SystemRoot", "E:\\W"}})), "E:\\W");
}

// Writes the low byte first, so "U" becomes 55 00. Units are not checked for pairing, which lets a
// case include a lone surrogate.
std::string utf16le(std::u16string_view text, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(ShellDetect, WslListDecoding) {
  const std::vector<std::string> two{"Ubuntu", "Debian"};
  struct Case {
    std::string bytes;
    std::vector<std::string> names;
  };
  // The same list must come out of UTF-16 with or without a byte order mark and out of plain
  // bytes. The length 6 is given because the text holds zero bytes. Dropped are the "(Default)"
  // mark, the two docker-desktop entries, a repeated name, a line with a control character and a
  // name of 129 characters; a lone surrogate turns into U+FFFD. "\x01" is a separate literal
  // because the escape would otherwise swallow the letters of "bad".
  const std::vector<Case> cases{
      {utf16le(u"Ubuntu\r\nDebian\r\n", true), two},
      {utf16le(u"Ubuntu\r\nDebian\r\n", false), two},
      {"Ubuntu\r\nDebian\r\n", two},
      {std::string("\xFF\xFEU\0b\0", 6), {"Ub"}},
      {"Ubuntu (Default)\nDebian\n", two},
      {"docker-desktop\ndocker-desktop-data\nUbuntu\nUbuntu\nDebian\n", two},
      {"  \xEF\xBB\xBFUbuntu \n\x01" "bad\nDebian\n", two},
      {std::string(129, 'x') + "\nUbuntu\nDebian", two},
      {utf16le(u"Ubuntu\r\n\xD800\r\nDebian", true), {"Ubuntu", "\xEF\xBF\xBD", "Debian"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_wsl_list(c.bytes), c.names) << c.bytes;
}

TEST(ShellDetect, ShellEnvironment) {
  // Names starting with VARNHELM_ are removed in either case, while VARNHELMX lacks the underscore
  // and stays. The second list overrides the first, so TERM is "dumb", and the later of two FOO
  // entries wins.
  const auto env = shell_env({{"VARNHELM_USER_DATA", "/d"}, {"varnhelm_log", "debug"}, {"VARNHELMX", "1"},
                              {"ORNIVALE_LOG", "kept"}, {"TERM", "vt100"}, {"HOME", "/home/u"}},
                             {{"TERM", "dumb"}, {"FOO", "a=b;c"}, {"FOO", "last"}});
  const std::map<std::string, std::string> want{{"COLORTERM", "truecolor"}, {"FOO", "last"}, {"HOME", "/home/u"},
                                                {"ORNIVALE_LOG", "kept"},   {"TERM", "dumb"}, {"VARNHELMX", "1"}};
  EXPECT_EQ(env, want);
  // With nothing given at all, TERM still gets a value.
  EXPECT_EQ(shell_env({}, {}).at("TERM"), "xterm-256color");
}

}  // namespace
