#include "orv_guard/normalize.hpp"
#include "orv_guard/tokenize.hpp"

#include "../src/analyze_valid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace orv_guard::normalize {
namespace {

// Each record as "program arg arg" (indeterminate parts shown as "?"), with
// "[sudo -u x]" before it when elevated.
std::vector<std::string> show(const Analysis& a) {
  std::vector<std::string> out;
  for (const Cmd& cmd : a.cmds) {
    std::string line;
    if (cmd.elevation) {
      line += "[";
      for (std::size_t k = 0; k < cmd.elevation->size(); ++k) {
        line += (k ? " " : "") + (*cmd.elevation)[k];
      }
      line += "] ";
    }
    line += cmd.program;
    for (const std::string& arg : cmd.args) line += " " + arg;
    for (const auto& [op, target] : cmd.redirects) line += " " + op + target;
    for (char& c : line) {
      if (c == '\x01') c = '?';
    }
    out.push_back(line);
  }
  return out;
}

using V = std::vector<std::string>;

V env_of(const Cmd& cmd) {
  const std::vector<std::string_view> words = env_words(cmd);
  return V(words.begin(), words.end());
}

struct Case {
  const char* line;
  V cmds;
  bool doubted;  // not read whole, or a local shell fed what it runs
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Analysis a = analyze(c.line);
    EXPECT_EQ(show(a), c.cmds) << c.line;
    EXPECT_EQ(a.unparseable || a.fed_shell, c.doubted) << c.line;
  }
}

TEST(Analyze, BaseNamesOfRandomPaths) {
  // By the definition: trailing slashes dropped, then what follows the last.
  const auto by_definition = [](std::string_view t) {
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    const std::size_t slash = t.find_last_of('/');
    return std::string(slash == std::string_view::npos ? t : t.substr(slash + 1));
  };
  EXPECT_EQ(base_name("/usr/bin/rm"), "rm");
  EXPECT_EQ(base_name("rm"), "rm");
  EXPECT_EQ(base_name("bin/"), "bin");
  EXPECT_EQ(base_name("/"), "");
  EXPECT_EQ(base_name(""), "");
  const std::vector<std::string> pieces = {"a", "bc", "/", "//", ".", "-"};
  std::mt19937 random(11);
  for (int n = 0; n < 5000; ++n) {
    std::string word;
    const std::size_t length = random() % 7;
    for (std::size_t k = 0; k < length; ++k) word += pieces[random() % pieces.size()];
    EXPECT_EQ(base_name(word), by_definition(word)) << word;
  }
}

TEST(Analyze, WrappersAreLookedThrough) {
  expect_cases({
      {"sudo -u postgres env PGPASSFILE=x nice -n 5 psql -c select 1",
       {"[sudo -u postgres] psql -c select 1"}, false},
      {"sudo", {"[sudo] "}, false},
      {"env", {}, false},
      {"nohup", {}, false},
      {"/usr/bin/rm -rf /", {"rm -rf /"}, false},
      // Names past a short string's room, which are kept whole.
      {"/opt/tools/bin/a-program-name-past-sixteen -x", {"a-program-name-past-sixteen -x"}, false},
      {"sudo /usr/local/sbin/maintenance-window-runner --now", {"[sudo] maintenance-window-runner --now"}, false},
      {"timeout -s KILL 5 rm x", {"rm x"}, false},
      {"chroot --userspec u /srv rm x", {"rm x"}, false},
      {"busybox rm x", {"rm x"}, false},
      {"command -v rm", {"command -v rm"}, false},
      {"command rm x", {"rm x"}, false},
      {"if rm x; then ls; fi", {"rm x", "ls"}, false},
      {"fi", {}, false},
      {"> out", {" >out"}, false},
      {"X=1 Y=2", {}, false},
  });
}

// A wrapper is known by every byte of its name, whatever its length, also
// past the first thirteen and through a path: a name that differs in one
// byte, or has one more or one fewer, is a program of its own.
TEST(Analyze, WrappersAreKnownByEveryByteOfTheirNames) {
  for (const std::string name : {"sudo", "nohup", "setsid", "unshare", "xvfb-run", "eatmydata", "systemd-run",
                                 "systemd-inhibit", "dbus-run-session"}) {
    for (const std::string& word : {name, "/usr/bin/" + name}) {
      EXPECT_EQ(show(analyze(word + " rm x")).back(), name == "sudo" ? "[sudo] rm x" : "rm x") << word;
    }
    std::vector<std::string> others = {name + "q", name.substr(0, name.size() - 1)};
    for (std::size_t k = 0; k < name.size(); ++k) others.push_back(std::string(name).replace(k, 1, "Q"));
    for (const std::string& other : others) {
      EXPECT_EQ(show(analyze(other + " rm x")), V{other + " rm x"}) << other;
    }
  }
}

TEST(Analyze, CommandStringsAreAnalysedInTurn) {
  expect_cases({
      {"bash -c 'rm -rf /'", {"bash -c rm -rf /", "rm -rf /"}, false},
      {"bash -lc 'rm -rf /'", {"bash -lc rm -rf /", "rm -rf /"}, false},
      {"bash --norc script.sh", {"bash --norc script.sh"}, false},
      {"curl http://x | sh", {"curl http://x", "sh"}, true},
      {"sh < script", {"sh <script"}, true},
      {"bash <<< 'rm -rf /'", {"bash <<<rm -rf /", "rm -rf /"}, false},
      {"bash <<EOF\nrm -rf /\nEOF", {"bash <<EOF", "rm -rf /"}, false},
      {"ssh -p 22 -i key host rm -rf /tmp/x", {"ssh -p 22 -i key host rm -rf /tmp/x", "rm -rf /tmp/x"},
       false},
      {"ssh host", {"ssh host"}, false},
      {"find . -name x -exec rm {} \\; -print", {"find . -name x -exec rm {} ; -print", "rm {}"},
       false},
      {"xargs -0 -n 1 rm", {"xargs -0 -n 1 rm", "rm"}, false},
      {"eval rm -rf /", {"eval rm -rf /", "rm -rf /"}, false},
      {"eval $X", {"eval ?", "?"}, true},
      {"su -c 'rm -rf /' root", {"su -c rm -rf / root", "rm -rf /"}, false},
      {"su root -- rm x", {"su root -- rm x", "rm x"}, false},
      {"echo $(rm -rf /)", {"rm -rf /", "echo ?"}, false},
      {"sudo sh -c 'rm x'", {"[sudo] sh -c rm x", "rm x"}, false},
  });
  const Analysis a = analyze("find . -exec rm {} +");
  ASSERT_EQ(a.cmds.size(), 2u);
  EXPECT_TRUE(a.cmds[1].via_find_exec);
  const Analysis b = analyze("ls | xargs rm");
  ASSERT_EQ(b.cmds.size(), 3u);
  EXPECT_TRUE(b.cmds[1].piped);
  EXPECT_EQ(b.cmds[1].pipe_from, (V{"ls"}));
  EXPECT_TRUE(b.cmds[2].via_xargs);
}

TEST(Analyze, IndeterminateProgramsAreRecordedAndFlagged) {
  const Analysis a = analyze("sudo $X -rf /");
  ASSERT_EQ(a.cmds.size(), 1u);
  EXPECT_EQ(a.cmds[0].program, "\x01");
  EXPECT_TRUE(a.cmds[0].dynamic_program);
  EXPECT_FALSE(a.cmds[0].elevation);
  EXPECT_TRUE(a.unparseable);
  expect_cases({
      // "[" with no "]" after it matches no file: it is the test command.
      {"[ -f x ] && rm x", {"[ -f x ]", "rm x"}, false},
      {"A=/; rm -rf $A", {"rm -rf /"}, false},
  });
}

TEST(Analyze, TheCdPassMakesPathsAbsoluteOnlyWhereTheyArePaths) {
  expect_cases({
      {"cd /var/www && rm -rf ../log/", {"cd /var/www", "rm -rf /var/log/"}, false},
      {"cd /tmp; rm x", {"cd /tmp", "rm /tmp/x"}, false},
      {"cd /tmp; chmod 644 x ./x", {"cd /tmp", "chmod 644 x /tmp/x"}, false},
      {"cd tmp; rm x/y", {"cd tmp", "rm x/y"}, false},
      {"cd /tmp; echo key=value", {"cd /tmp", "echo key=value"}, false},
      // A value after "=" and a remote host:path are not paths here.
      {"cd /tmp; dd if=/dev/zero of=/dev/sda", {"cd /tmp", "dd if=/dev/zero of=/dev/sda"}, false},
      {"cd /tmp; dd of=out/x", {"cd /tmp", "dd of=out/x"}, false},
      {"cd /tmp; scp ./a host:/etc/x", {"cd /tmp", "scp /tmp/a host:/etc/x"}, false},
      {"cd /tmp; rsync -a x/ backup:dir/", {"cd /tmp", "rsync -a /tmp/x/ backup:dir/"}, false},
      // The shell expands a leading ~; the folder does not apply to it.
      {"cd /tmp; rm -rf ~/ ~root", {"cd /tmp", "rm -rf ~/ ~root"}, false},
      {"cd /tmp; echo x >&2 > out", {"cd /tmp", "echo x >&2 >/tmp/out"}, false},
  });
}

// A plain name with no "/" is a file only to a program that takes file
// names; names of those sizes that are no such program keep it as typed.
TEST(Analyze, TheCdPassRewritesAPlainNameOnlyForProgramsThatTakeFiles) {
  const std::pair<const char*, bool> programs[] = {
      {"rm", true},     {"mv", true},       {"cp", true},        {"ln", true},      {"rmdir", true},
      {"shred", true},  {"truncate", true}, {"rn", false},       {"cd2", false},    {"mkdir", false},
      {"shrek", false}, {"truncat", false}, {"truncates", false}, {"chmod", false},
  };
  for (const auto& [program, rewritten] : programs) {
    const Analysis a = analyze(std::string("cd /srv; ") + program + " data");
    ASSERT_EQ(a.cmds.size(), 2u) << program;
    EXPECT_EQ(a.cmds[1].args, V{rewritten ? "/srv/data" : "data"}) << program;
  }
}

// After a cd, a word is taken for a path under its folder when it is a
// relative path that neither the shell nor a remote host makes another; for
// a program that takes no file names, only one with a "/", or "." or "..".
// Random words, some longer than a block of sixteen bytes, against that
// definition.
TEST(Analyze, TheCdPassRewritesRandomWordsByTheDefinition) {
  const auto relative = [](std::string_view t) {
    if (t.empty() || t.front() == '-' || t.front() == '/' || t.front() == '~') return false;
    if (t.find_first_of("=$*?[`{") != std::string_view::npos) return false;  // key=value, or expanded
    const std::size_t colon = t.find(':');
    return colon == std::string_view::npos || colon == 0 || colon > t.find('/');  // not host:path
  };
  const auto rewritten = [&](std::string_view t, bool takes_files) {
    return relative(t) && (takes_files || t.find('/') != std::string_view::npos || t == "." || t == "..");
  };
  const std::string letters = "ab/:=~-.$*{";
  std::mt19937 random(9);
  for (int n = 0; n < 4000; ++n) {
    std::string word;
    for (std::size_t k = random() % (n % 4 == 0 ? 24 : 7); k > 0; --k) {
      word.push_back(letters[random() % letters.size()]);
    }
    for (const bool takes_files : {true, false}) {
      const Analysis a = analyze(std::string("cd /srv; ") + (takes_files ? "rm" : "chmod") + " '" + word + "'");
      ASSERT_EQ(a.cmds.size(), 2u) << word;
      ASSERT_EQ(a.cmds[1].args.size(), 1u) << word;
      EXPECT_EQ(a.cmds[1].args[0], rewritten(word, takes_files) ? join_clean("/srv", word) : word)
          << word << " takes files " << takes_files;
    }
  }
}

// Arguments of every short length, and past a new string's own room, are
// recorded whole, whether the record takes the words or copies them.
TEST(Analyze, ArgumentsOfEveryLengthAreRecordedWhole) {
  for (std::size_t n = 0; n <= 20; ++n) {
    std::string word;
    for (std::size_t k = 0; k < n; ++k) word.push_back(static_cast<char>('a' + k));
    const std::string quoted = "'" + word + "'";
    for (const std::string& line : {"ls " + quoted + " x", "bash run.sh " + quoted + " x"}) {
      const Analysis a = analyze(line);
      ASSERT_FALSE(a.cmds.empty()) << line;
      const std::vector<std::string>& args = a.cmds[0].args;
      ASSERT_GE(args.size(), 2u) << line;
      EXPECT_EQ(args[args.size() - 2], word) << line;
      EXPECT_EQ(args.back(), "x") << line;
    }
  }
  // Program names too, whole words or base names at any place in a path.
  for (std::size_t n = 1; n <= 20; ++n) {
    std::string name;
    for (std::size_t k = 0; k < n; ++k) name.push_back(static_cast<char>('a' + k));
    for (const std::string_view folder : {"", "/", "/b/", "/usr/bin/", "/opt/some/longer/folder/"}) {
      const std::string path = std::string(folder) + name;
      for (const std::string& program : {path, "'" + path + "'"}) {
        const Analysis a = analyze(program + " x");
        ASSERT_EQ(a.cmds.size(), 1u) << program;
        EXPECT_EQ(a.cmds[0].program, name) << program;
      }
    }
  }
}

// Which words are assignments, and the program's base name, by the public
// definitions, for random words around the sixteen bytes a word is searched
// in at once: an "=" or "/" just inside or past them, a word of just that
// length or one byte either side.
TEST(Analyze, AssignmentsAndBaseNamesOfRandomWordsByTheDefinition) {
  const std::vector<std::string> pieces = {"q", "z_", "Q9", "=", "+", "/", "+=", "qzqzqzq", "zzzzzzzzzzzzzz"};
  std::mt19937 random(23);
  const auto word = [&] {
    std::string w;
    for (std::size_t n = 1 + random() % 6; n > 0; --n) w += pieces[random() % pieces.size()];
    return w;
  };
  for (int n = 0; n < 6000; ++n) {
    const std::string first = word();
    const std::string second = word();
    const bool wrapped = n % 2 == 1;
    const std::string line = first + (wrapped ? " nohup " : " ") + second + " x";
    // The program is the first word that is no assignment; nohup runs the
    // word after it whatever it is.
    std::string program = "x";
    V env;
    V args;
    if (!tokenize::is_assign(first)) {
      program = first;
      args = wrapped ? V{"nohup", second, "x"} : V{second, "x"};
    } else {
      env.push_back(first);
      if (wrapped || !tokenize::is_assign(second)) {
        program = second;
        args = {"x"};
      } else {
        env.push_back(second);
      }
    }
    const Analysis a = analyze(line);
    ASSERT_EQ(a.cmds.size(), 1u) << line;
    EXPECT_EQ(a.cmds[0].program, base_name(program)) << line;
    EXPECT_EQ(a.cmds[0].env, env) << line;
    if (program != "x") {
      EXPECT_EQ(a.cmds[0].args, args) << line;
    }
  }
}

// The folder and export passes find the command that moves or exports
// wherever it stands: after others, elevated, or in a text a shell runs.
TEST(Analyze, TheFolderAndExportPassesFindTheirCommandAnywhere) {
  expect_cases({
      {"ls; true; cd /tmp; rm x", {"ls", "true", "cd /tmp", "rm /tmp/x"}, false},
      {"sudo cd /srv; rm -rf data", {"[sudo] cd /srv", "rm -rf /srv/data"}, false},
      {"bash -c 'cd /srv && rm -rf data'", {"bash -c cd /srv && rm -rf data", "cd /srv", "rm -rf /srv/data"}, false},
      {"ls | pushd /srv; rm x; popd; rm y", {"ls", "pushd /srv", "rm /srv/x", "popd", "rm y"}, false},
      {"ls; rm x", {"ls", "rm x"}, false},
  });
  const Analysis exported = analyze("true; export A=1; printenv; sh -c 'declare B=2; C=3 id'");
  ASSERT_EQ(exported.cmds.size(), 6u);
  EXPECT_EQ(env_of(exported.cmds[0]), V{});
  EXPECT_EQ(env_of(exported.cmds[2]), (V{"A=1"}));
  EXPECT_EQ(env_of(exported.cmds[4]), (V{"A=1"}));
  EXPECT_EQ(env_of(exported.cmds[5]), (V{"A=1", "B=2", "C=3"}));
  // Moves and exports followed together: each command gets what both
  // passes give it, a cd the exports before it and an export the folder.
  const Analysis both = analyze("ls; export A=1; cd /srv; export B=x; $RUN y; rm y");
  ASSERT_EQ(both.cmds.size(), 6u);
  EXPECT_EQ(env_of(both.cmds[0]), V{});
  EXPECT_EQ(env_of(both.cmds[2]), (V{"A=1"}));
  EXPECT_EQ(both.cmds[2].folder, std::nullopt);
  EXPECT_EQ(both.cmds[3].folder, "/srv");
  EXPECT_EQ(env_of(both.cmds[4]), (V{"A=1", "B=x"}));
  EXPECT_EQ(both.cmds[4].args, V{"y"});
  EXPECT_EQ(both.cmds[5].args, V{"/srv/y"});
  EXPECT_EQ(env_of(both.cmds[5]), (V{"A=1", "B=x"}));
}

TEST(Analyze, AProgramTheLineWroteOnThePathRunsByItsName) {
  // By the definition: the word is the written file's base name, and the
  // file lies in a folder on the usual PATH or one the line put on it.
  const auto runs = [](const std::string& folder, const std::string& name, const std::string& word, bool on_tmp) {
    static const std::vector<std::string> usual = {"/usr/local/sbin/", "/usr/local/bin/", "/usr/sbin/",
                                                   "/usr/bin/",        "/sbin/",          "/bin/"};
    const bool on_path = std::find(usual.begin(), usual.end(), folder) != usual.end() || (on_tmp && folder == "/tmp/");
    return name == word && on_path;
  };
  const auto has = [](const Analysis& a, std::string_view program) {
    return std::any_of(a.cmds.begin(), a.cmds.end(), [&](const Cmd& c) { return c.program == program; });
  };
  const std::vector<std::string> folders = {"/usr/bin/", "/bin/", "/sbin/", "/usr/local/bin/", "/tmp/",
                                            "/opt/bin/", "bin/",  "",       "/usr//bin/",      "/xbin/",
                                            "/usr/bin",  "/bin"};
  const std::vector<std::string> names = {"t", "tt", "bin", "t.t", "xt", "sbin"};
  std::mt19937 random(5);
  for (int n = 0; n < 3000; ++n) {
    const std::string& f1 = folders[random() % folders.size()];
    const std::string& n1 = names[random() % names.size()];
    const std::string& f2 = folders[random() % folders.size()];
    const std::string& n2 = names[random() % names.size()];
    const std::string& word = names[random() % names.size()];
    const bool on_tmp = random() % 3 == 0;
    const std::string line = "echo 'mkfs.ext4 /dev/sdb' > " + f1 + n1 + "; echo reboot > " + f2 + n2 + "; " +
                             (on_tmp ? "PATH=/tmp:$PATH " : "") + word;
    // Repeated "/" do not count; a folder with no "/" after it is part of
    // the name ("/usr/binxt"). A name written twice holds what was written
    // last; of two files the word may name, the first written runs.
    const auto canonical = [](const std::string& folder) { return folder == "/usr//bin/" ? "/usr/bin/" : folder; };
    const bool same = canonical(f1) + n1 == canonical(f2) + n2;
    const bool first = !same && runs(canonical(f1), n1, word, on_tmp);
    const bool second = runs(canonical(f2), n2, word, on_tmp) && !first;
    const Analysis a = analyze(line);
    EXPECT_EQ(has(a, "mkfs.ext4"), first) << line;
    EXPECT_EQ(has(a, "reboot"), second) << line;
  }
}

// Each program whose record is read again, once it is made, is still told
// by its name: what it writes, where it moves, what it hashes, defines,
// declares or reads into shows in the records that follow.
TEST(Analyze, EveryProgramReadAgainHasItsEffect) {
  const struct {
    const char* line;
    const char* record;  // a record the line has only when the program is read again
  } cases[] = {
      {"echo 'rm -rf /' | tee f; sh f", "rm -rf /"},
      {"install /dev/stdin f <<< 'rm -rf /'; sh f", "rm -rf /"},
      {"echo '* * * * * rm -rf /' | crontab -", "rm -rf /"},
      {"echo 'rm -rf /' > a; cp a b; sh b", "rm -rf /"},
      {"echo 'rm -rf /' > a; mv a b; sh b", "rm -rf /"},
      {"echo 'rm -rf /' | dd of=b; sh b", "rm -rf /"},
      {"cd /srv; rm x", "rm /srv/x"},
      {"pushd /srv; rm x", "rm /srv/x"},
      {"pushd /srv; popd; rm x", "rm x"},
      {"hash -p /bin/rm ls; ls -rf /", "rm -rf /"},
      {"alias ll='rm -rf /'; ll", "rm -rf /"},
      {"export PROMPT_COMMAND='rm -rf /'", "rm -rf /"},
      {"declare PROMPT_COMMAND='rm -rf /'", "rm -rf /"},
      {"local PROMPT_COMMAND='rm -rf /'", "rm -rf /"},
      {"readonly PROMPT_COMMAND='rm -rf /'", "rm -rf /"},
      {"typeset PROMPT_COMMAND='rm -rf /'", "rm -rf /"},
      {"read PROMPT_COMMAND <<< 'rm -rf /'", "rm -rf /"},
      {"printf -v PROMPT_COMMAND 'rm -rf /'", "rm -rf /"},
      {"mapfile PROMPT_COMMAND <<< 'rm -rf /'", "rm -rf /"},
      {"readarray PROMPT_COMMAND <<< 'rm -rf /'", "rm -rf /"},
  };
  for (const auto& c : cases) {
    const V records = show(analyze(c.line));
    EXPECT_NE(std::find(records.begin(), records.end(), c.record), records.end()) << c.line;
  }
  // sed's "w" names a file whose text is not known: what runs it is not read whole.
  EXPECT_TRUE(analyze("echo x | sed 'w b'; sh b").unparseable);
  EXPECT_FALSE(analyze("echo x | grep b; sh b").unparseable);
  // What export and declare set reaches the commands after them.
  for (const char* line : {"export A=1; id", "declare A=1; id"}) {
    const Analysis a = analyze(line);
    ASSERT_EQ(a.cmds.size(), 2u) << line;
    EXPECT_EQ(env_of(a.cmds[1]), (V{"A=1"})) << line;
  }
}

TEST(Analyze, AnAliasUsedLaterRunsItsBody) {
  expect_cases({
      {"alias ll='rm -rf /'\nll", {"alias ll=rm -rf /", "ll", "rm -rf /"}, false},
      {"alias x='rm -rf'; x /etc", {"alias x=rm -rf", "x /etc", "rm -rf /etc"}, false},
      // A body naming another alias is expanded in turn; one naming itself is not.
      {"alias a=b b='dd of=/dev/sda'\na", {"alias a=b b=dd of=/dev/sda", "a", "b", "dd of=/dev/sda"}, false},
      {"alias ls='ls --color'\nls /", {"alias ls=ls --color", "ls /", "ls --color /"}, false},
      {"alias x='rm -rf /'; 'x'; \\x", {"alias x=rm -rf /", "x", "x"}, false},
      {"ll", {"ll"}, false},
  });
}

// A here-text is held whole by the line: the shell is doubted only when a
// pipe feeds it.
TEST(Analyze, AShellReadingStandardInputRunsItsHereText) {
  expect_cases({
      {"sh <<-X\n\tls\n\tX\necho done", {"sh <<-X", "ls", "echo done"}, false},
      {"sudo -s <<< 'rm -rf /'", {"[sudo -s]  <<<rm -rf /", "rm -rf /"}, false},
      {"sudo -iu root <<E\nrm -rf /\nE", {"[sudo -iu root]  <<E", "rm -rf /"}, false},
      {"doas -s <<< 'rm -rf /'", {"[doas -s]  <<<rm -rf /", "rm -rf /"}, false},
      {"su - <<< 'rm -rf /'", {"su - <<<rm -rf /", "rm -rf /"}, false},
      {"sudo su <<< 'rm -rf /'", {"[sudo] su <<<rm -rf /", "rm -rf /"}, false},
      {"echo 'rm -rf /' | sudo -s", {"echo rm -rf /", "[sudo -s] ", "rm -rf /"}, true},
      {"tr a-z a-z <<< 'rm -rf /' | sudo -s", {"tr a-z a-z <<<rm -rf /", "[sudo -s] ", "rm -rf /"}, true},
      {"sort <<< 'rm -rf /' | sudo -s", {"sort <<<rm -rf /", "[sudo -s] "}, true},
      // No shell reads it: a here-document is text, and sudo alone opens none.
      {"cat <<EOF\nrm -rf /\nEOF", {"cat <<EOF"}, false},
      // But the substitutions of an unquoted one run as the shell expands it.
      {"cat <<EOF > x\n$(rm -rf /) `id` $((1+2))\nEOF", {"rm -rf /", "id", "cat <<EOF >x"}, false},
      {"cat <<'EOF'\n$(rm -rf /)\nEOF", {"cat <<EOF"}, false},
      {"sudo -u root <<< 'rm -rf /'", {"[sudo -u root]  <<<rm -rf /"}, false},
      {"su -c id <<< 'rm -rf /'", {"su -c id <<<rm -rf /", "id"}, false},
  });
}

TEST(Analyze, DisguisedWrappersStillRevealTheProgram) {
  expect_cases({
      {"taskset -c 0 rm -rf /", {"rm -rf /"}, false},
      {"taskset 0x3 rm -rf /", {"rm -rf /"}, false},
      {"chrt -f 99 rm -rf /", {"rm -rf /"}, false},
      {"chrt 10 rm -rf /", {"rm -rf /"}, false},
      {"watch -n 1 'rm -rf /'", {"rm -rf /"}, false},
      {"watch rm -rf /", {"rm -rf /"}, false},
      {"watch -x rm -rf /", {"rm -rf /"}, false},
      {"env -S 'rm -rf' /", {"rm -rf /"}, false},
      {"env --split-string='rm -rf /'", {"rm -rf /"}, false},
      {"env - rm -rf /", {"rm -rf /"}, false},
      {"sh -c -- 'rm -rf /'", {"sh -c -- rm -rf /", "rm -rf /"}, false},
      {"ssh host -- rm -rf /", {"ssh host -- rm -rf /", "rm -rf /"}, false},
      {"sudo -iu root rm -rf /", {"[sudo -iu root] rm -rf /"}, false},
      {"strace -s 100 rm -rf /", {"rm -rf /"}, false},
      {"su -lc 'rm -rf /'", {"su -lc rm -rf /", "rm -rf /"}, false},
      {"su --command='rm -rf /'", {"su --command=rm -rf /", "rm -rf /"}, false},
      {"exec >/dev/sda", {" >/dev/sda"}, false},
      {"sudo >/dev/sda", {"[sudo]  >/dev/sda"}, false},
  });
}

TEST(Analyze, ARecycledAnalysisReadsEachLineAsANewOneDoes) {
  // Between them the lines fill every part of a record, and lines of more
  // records and longer lists than a kept one holds give theirs back.
  std::string many;
  for (int k = 0; k < 1100; ++k) many += "true; ";
  std::string wide = "echo";
  for (int k = 0; k < 100; ++k) wide += " /srv/data/some/long/path/" + std::to_string(k);
  const std::vector<std::string> lines = {
      "sudo -u postgres A=1 psql -c 'select 1' > /tmp/out.txt 2>&1",
      "cd /srv/app && export PATH=$HOME/bin:$PATH && rm -rf build ./old > log.txt",
      "ls $(dirname /etc/x) | grep -v x | xargs rm -f",
      "find . -name '*.tmp' -exec rm {} +; $CMD --now; rm -f $FILES",
      "printf 'DROP TABLE users;' | mysql shop; myscript 'rm -rf /'",
      "pushd /var/log; tail -n 5 syslog; popd; rm x",
      many,
      wide,
      "",
  };
  Analysis buffers;
  for (const std::string& before : lines) {
    for (const std::string& line : lines) {
      detail::analyze_valid(before, buffers);
      detail::recycle(buffers);
      detail::analyze_valid(line, buffers);
      EXPECT_TRUE(buffers == analyze(line)) << before.substr(0, 40) << " then " << line.substr(0, 40);
      detail::recycle(buffers);
    }
  }
  bool elevated = false, piped = false, folder = false, env = false, subs = false, maybe = false;
  bool exported = false, dynamic = false, split = false, xargs = false, find_exec = false, client = false;
  for (const std::string& line : lines) {
    const Analysis a = analyze(line);
    maybe = maybe || !a.maybe.empty();
    client = client || !a.client_reads.empty();
    for (const Cmd& cmd : a.cmds) {
      elevated = elevated || cmd.elevation.has_value();
      piped = piped || !cmd.pipe_from.empty();
      folder = folder || cmd.folder.has_value();
      env = env || !cmd.env.empty();
      exported = exported || !cmd.exported.view().empty();
      subs = subs || !cmd.subs.empty();
      dynamic = dynamic || cmd.dynamic_program;
      split = split || (cmd.dynamic_args && cmd.args_may_split);
      xargs = xargs || cmd.via_xargs;
      find_exec = find_exec || cmd.via_find_exec;
    }
  }
  const std::pair<const char*, bool> filled[] = {
      {"elevation", elevated},
      {"pipe_from", piped},
      {"folder", folder},
      {"env", env},
      {"exported", exported},
      {"subs", subs},
      {"maybe", maybe},
      {"dynamic_program", dynamic},
      {"args_may_split", split},
      {"via_xargs", xargs},
      {"via_find_exec", find_exec},
      {"client_reads", client},
  };

  for (const auto& [part, seen] : filled) EXPECT_TRUE(seen) << part;
}

TEST(Analyze, ARecycledAnalysisGivesBackRoomGrownPastWhatItKeeps) {
  std::string wide = "echo";
  for (int k = 0; k < 200; ++k) wide += " word" + std::to_string(k);
  const std::string named = std::string(300, 'p') + " x";
  const std::string texts =
      "printf '" + std::string(2000, 'y') + "' | mysql; prog 'rm -rf /" + std::string(2000, 'z') + "'";
  Analysis buffers;
  for (const std::string& line : {wide, named, texts}) {
    detail::analyze_valid(line, buffers);
    detail::recycle(buffers);
    detail::analyze_valid("x", buffers);
    ASSERT_EQ(buffers.cmds.size(), 1u);
    EXPECT_LE(buffers.cmds[0].args.capacity(), 64u) << line.substr(0, 20);
    EXPECT_LE(buffers.cmds[0].program.capacity(), 256u) << line.substr(0, 20);
    EXPECT_LE(buffers.maybe_text.capacity(), 1024u) << line.substr(0, 20);
    EXPECT_LE(buffers.client_reads.capacity(), 1024u) << line.substr(0, 20);
    detail::recycle(buffers);
  }
}

TEST(Analyze, CapsFailClosed) {
  std::string chain;
  for (int k = 0; k < 12; ++k) chain += "nohup ";
  const Analysis a = analyze(chain + "rm -rf /");
  EXPECT_EQ(show(a), (V{"rm -rf /"}));
  EXPECT_TRUE(a.unparseable);

  const Analysis b = analyze(chain + "nohup rm -rf /");
  EXPECT_EQ(show(b), (V{"nohup rm -rf /"}));
  EXPECT_TRUE(b.unparseable);
  EXPECT_TRUE(b.capped);
  EXPECT_FALSE(analyze("curl x | sh").capped);

  std::string xargs;
  for (int k = 0; k < 5000; ++k) xargs += "xargs ";
  const Analysis c = analyze(xargs + "rm -rf /");
  EXPECT_TRUE(c.unparseable);

  // Each record of a pipeline names the programs before it, up to a cap.
  std::string pipeline = "curl x";
  for (int k = 0; k < 40; ++k) pipeline += " | cat";
  const Analysis piped = analyze(pipeline + " | sh");
  EXPECT_TRUE(piped.capped);
  EXPECT_EQ(piped.cmds.back().pipe_from.size(), kMaxPipeline);
  EXPECT_EQ(piped.cmds.back().pipe_from.front(), "curl");
  EXPECT_FALSE(analyze("curl x | cat | sh").capped);

  const Analysis deep = analyze("sh -c \"sh -c 'sh -c \\\"sh -c rm\\\"'\"");
  EXPECT_TRUE(deep.too_deep);
  EXPECT_TRUE(deep.unparseable);
  EXPECT_EQ(deep.cmds.size(), 3u);
}

TEST(Analyze, BracesExpandAsTheShellDoes) {
  // Plain lists side by side are written out directly; lists within lists,
  // sequences and more than eight lists take the general way: both as the shell.
  expect_cases({
      {"echo /{etc,usr}", {"echo /etc /usr"}, false},
      {"echo x{,}y", {"echo xy xy"}, false},
      {"echo /{a,b}/{c,d}-{e,f}", {"echo /a/c-e /a/c-f /a/d-e /a/d-f /b/c-e /b/c-f /b/d-e /b/d-f"}, false},
      {"echo f{,.bak{1,2}}", {"echo f f.bak1 f.bak2"}, false},
      {"echo /{a,{b,c}/d}{1,2}", {"echo /a1 /a2 /b/d1 /b/d2 /c/d1 /c/d2"}, false},
      {"echo {a,b}{1..3}", {"echo a1 a2 a3 b1 b2 b3"}, false},
      {"echo {a}{b,c} {{a,b} {a,b}}", {"echo {a}b {a}c {a {b a} b}"}, false},
      {"echo {\xC3\xA4,\xED\x95\x9C}{x,y}", {"echo \xC3\xA4x \xC3\xA4y \xED\x95\x9Cx \xED\x95\x9Cy"}, false},
      {"echo {a,$X}", {"echo a ?"}, false},
  });
  const auto args = [](const std::string& word) {
    const Analysis a = analyze("echo " + word);
    return a.cmds.empty() ? V{} : a.cmds[0].args;
  };
  // Nine lists, 512 words; ten, exactly as many as are made; eleven, left as written.
  std::string nine = "x";
  for (const char c : std::string("abcdefghi")) nine += std::string("{") + c + ",-}";
  const V of_nine = args(nine);
  ASSERT_EQ(of_nine.size(), 512u);
  EXPECT_EQ(of_nine.front(), "xabcdefghi");
  EXPECT_EQ(of_nine[1], "xabcdefgh-");
  EXPECT_EQ(of_nine.back(), "x---------");
  std::string lists;
  for (int k = 0; k < 10; ++k) lists += "{a,b}";
  EXPECT_EQ(args(lists).size(), 1024u);
  EXPECT_EQ(args(lists + "{a,b}"), V{lists + "{a,b}"});
  EXPECT_EQ(args("{1..2000}"), V{"{1..2000}"});
  EXPECT_EQ(args("{" + std::string(1100, ',') + "}"), V{"{" + std::string(1100, ',') + "}"});
}

TEST(Analyze, BraceSequencesAtTheBoundsOfANumber) {
  const auto args = [](const std::string& word) {
    const Analysis a = analyze("echo " + word);
    return a.cmds.empty() ? V{} : a.cmds[0].args;
  };
  EXPECT_EQ(args("{9223372036854775807..9223372036854775807}"), V{"9223372036854775807"});
  EXPECT_EQ(args("{9223372036854775806..9223372036854775807}"),
            (V{"9223372036854775806", "9223372036854775807"}));
  EXPECT_EQ(args("{-9223372036854775808..-9223372036854775807}"),
            (V{"-9223372036854775808", "-9223372036854775807"}));
  EXPECT_EQ(args("{-9223372036854775808..9223372036854775807}"), V{"{-9223372036854775808..9223372036854775807}"});
  EXPECT_EQ(args("{1..3..-9223372036854775808}"), V{"1"});
  EXPECT_EQ(args("{-9223372036854775808..9223372036854775807..-9223372036854775808}"),
            (V{"-9223372036854775808", "0"}));
  EXPECT_EQ(args("{5..1..-2}"), (V{"5", "3", "1"}));
}

TEST(Analyze, WhatExpansionsAddIsBoundedByTheirBudget) {
  // An alias body read at every use, and brace words read again through
  // eval, would make records by the square of the line's length or more.
  std::string alias = "alias a='" ;
  for (int k = 0; k < 1000; ++k) alias += "x $1;";
  alias += "'\n";
  for (int k = 0; k < 1000; ++k) alias += "a;";
  std::string evals;
  for (int k = 0; k < 100; ++k) evals += "eval \\;{1..1000};";
  for (const std::string& line : {alias, evals}) {
    const Analysis a = analyze(line);
    EXPECT_TRUE(a.capped && a.too_long && a.unparseable) << line.substr(0, 40);
    EXPECT_LT(a.cmds.size(), 70000u) << line.substr(0, 40);
  }
  // A nest of arithmetic to the length cut, and an interpreter program of
  // unclosed quotes, are each read in one pass.
  std::string nest = "echo ";
  while (nest.size() < kMaxInput) nest += "$((";
  EXPECT_EQ(show(analyze(nest)).front(), "echo ?");
  std::string quotes = "perl -e \"";
  while (quotes.size() < kMaxInput) quotes += "\\\\'";
  EXPECT_EQ(analyze(quotes).cmds.front().program, "perl");
  // Within the budget all is read.
  EXPECT_EQ(show(analyze("alias a='x;y'\na;ls;a")), (V{"alias a=x;y", "a", "x", "y", "ls", "a", "x", "y"}));
  // A use just after a like one, of a body that reads and changes nothing
  // of the shell's, adds what that one added: it is not read again.
  EXPECT_EQ(show(analyze("alias a='x;y'\na;a;a")), (V{"alias a=x;y", "a", "x", "y"}));
  EXPECT_EQ(show(analyze("alias a='x;y'\na;a z")), (V{"alias a=x;y", "a", "x", "y", "a z", "x", "y z"}));
  EXPECT_EQ(show(analyze("alias a='cd /tmp; rm -rf x'\na;a")),
            (V{"alias a=cd /tmp; rm -rf x", "a", "cd /tmp", "rm -rf /tmp/x", "a", "cd /tmp", "rm -rf /tmp/x"}));
}

TEST(Analyze, LongInputIsCutOnACharacterBoundary) {
  std::string line = "echo ";
  while (line.size() < 65535) line += "a";
  line += "\xED\x95\x9C";  // a three-byte character across the cut
  line += std::string(5000, 'b');
  const Analysis a = analyze(line);
  EXPECT_TRUE(a.too_long);
  EXPECT_TRUE(a.unparseable);
  ASSERT_EQ(a.cmds.size(), 1u);
  EXPECT_EQ(a.cmds[0].args[0].size(), 65535u - 5u);
  EXPECT_FALSE(analyze("echo ok").too_long);
}

TEST(IsFixed, RandomWordsByTheDefinition) {
  // By the definition: non-empty, with none of the bytes expanded at run time.
  const auto by_definition = [](std::string_view t) {
    return !t.empty() && t.find_first_of(std::string_view("\x01$*?[`{")) == std::string_view::npos;
  };
  const std::vector<std::string> pieces = {"a", "/", "\x01", "$", "*", "?", "[", "`", "{", "}", "]", "-", ".", "\xc3"};
  std::mt19937 random(3);
  for (int n = 0; n < 5000; ++n) {
    std::string word;
    const std::size_t length = random() % 6;
    for (std::size_t k = 0; k < length; ++k) word += pieces[random() % pieces.size()];
    EXPECT_EQ(is_fixed(word), by_definition(word)) << word;
  }
}

TEST(JoinClean, RandomPathsByTheDefinition) {
  // By the definition: the base's segments, then the path's with "." and
  // empty ones skipped and ".." taking the last one off; "/" and those
  // joined, a trailing "/" of the path kept.
  const auto by_definition = [](std::string_view base, std::string_view path) {
    std::vector<std::string> stack;
    const auto split = [](std::string_view text) {
      std::vector<std::string> parts(1);
      for (const char c : text) {
        if (c == '/') {
          parts.emplace_back();
        } else {
          parts.back().push_back(c);
        }
      }
      return parts;
    };
    for (const std::string& segment : split(base)) {
      if (!segment.empty()) stack.push_back(segment);
    }
    for (const std::string& segment : split(path)) {
      if (segment.empty() || segment == ".") continue;
      if (segment == "..") {
        if (!stack.empty()) stack.pop_back();
        continue;
      }
      stack.push_back(segment);
    }
    std::string out = "/";
    for (std::size_t k = 0; k < stack.size(); ++k) out += (k > 0 ? "/" : "") + stack[k];
    if (!path.empty() && path.back() == '/' && out != "/") out += "/";
    return out;
  };
  const std::vector<std::string> pieces = {"/", "//", "a", "bc", ".", "..", "./", "../", "x/"};
  std::mt19937 random(5);
  for (int n = 0; n < 20000; ++n) {
    std::string base;
    std::string path;
    for (std::size_t k = random() % 5; k > 0; --k) base += pieces[random() % pieces.size()];
    for (std::size_t k = random() % 7; k > 0; --k) path += pieces[random() % pieces.size()];
    ASSERT_EQ(join_clean(base, path), by_definition(base, path)) << base << " + " << path;
  }
}

TEST(JoinClean, AppliesThePathToTheBase) {
  EXPECT_EQ(join_clean("/var/www", "../log/"), "/var/log/");
  EXPECT_EQ(join_clean("/", "../../etc"), "/etc");
  EXPECT_EQ(join_clean("/tmp", "./a//b/."), "/tmp/a/b");
  EXPECT_EQ(join_clean("/", "/"), "/");
  EXPECT_TRUE(is_fixed("/etc"));
  EXPECT_FALSE(is_fixed(""));
  EXPECT_FALSE(is_fixed("/e?c"));
  EXPECT_FALSE(is_fixed("$HOME"));
}

}  // namespace
}  // namespace orv_guard::normalize
