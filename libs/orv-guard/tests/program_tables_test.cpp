// Every entry of each table the check keeps of how programs run what they
// are given (wrappers, programs that run texts, interpreters, variables that
// hold commands, database clients' escapes, multiplexer keys) reaches the
// command it runs, written as the program's own manual allows.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../src/printed.hpp"
#include "contexts.hpp"
#include "orv_guard/engine.hpp"
#include "orv_i18n/message.hpp"

namespace orv_guard::engine {
namespace {

using model::GuardContext;
using model::Verdict;

// One row of a walk table, pairing a shell line with the answer expected for it. Both members
// point at string literals, which live as long as the program, so rows can be copied into the
// vector freely. Neither may be null: walk reads the first character of the rule and prints the
// line when an expectation fails.
struct Entry {
  // Handed to check as the shell would see it, after C++ has undone its own escapes: "\\;" in a
  // row arrives as a backslash and a semicolon, while "\n" arrives as a real line break, which the
  // here-document rows need to end their lines.
  const char* line;
  const char* rule;  // the strictest hit; "" where the line is asked about unread
};

// Shares one compiled rule set and two guard contexts between two opposite checks. The walk method
// demands that a line is caught at full strength, clean that an ordinary use of the same programs
// passes untouched. Tests here usually pair them, so a table entry that reads too little fails the
// first and one that reads too much fails the second. GoogleTest builds a new fixture object for
// each TEST_F, so no state in it carries over from one test to the next.
class ProgramTables : public ::testing::Test {
 protected:
  // The language lives outside the fixture object, so a fresh object does not reset it. The
  // expectations below compare rule ids, actions and flags, none of them message text.
  void SetUp() override { orv_i18n::set_language("en"); }
  // Puts back a fixed language rather than the one found by SetUp, so tests that run later in the
  // same process start from "ko". GoogleTest calls this even after a fatal assertion has ended the
  // test body early.
  void TearDown() override { orv_i18n::set_language("ko"); }

  // Built anew for each check and graded Prod, so both halves of a test are judged against a
  // production server. For clean that means an ordinary line has to be allowed even there.
  static model::ServerCtx prod() {
    model::ServerCtx s = model::ServerCtx::unsaved("web-1");
    s.id = "srv-1";
    s.grade = model::Grade::Prod;
    return s;
  }

  // Each entry's line is answered at its rule's level, not as a text the
  // program only may run; with no rule, it is unread.
  void walk(const std::vector<Entry>& entries) const {
    for (const Entry& e : entries) {
      const Verdict typed = check(set, e.line, prod(), terminal);
      // Looks at the first character only: an empty rule id selects the expectations for an unread
      // line, anything else those for a named rule.
      if (*e.rule) {
        // The fatal form is needed because the next line calls front(), which is undefined on an
        // empty container. A failure returns from walk and leaves the later rows of that table
        // untried, though the calling test still goes on to its clean list. The other expectations
        // are not fatal, so a wrong rule id in one row does not hide the rows after it.
        ASSERT_FALSE(typed.hits.empty()) << e.line;
        // Only the first hit is compared, which relies on the hits being ordered with the
        // strictest in front. A row whose line trips several rules must name that one, and further
        // hits behind it do not fail the test.
        EXPECT_EQ(typed.hits.front().rule_id, e.rule) << e.line;
        // The rule id alone would not tell a command that is run from a text that merely might be,
        // since the hit can name the same rule either way. The reason is what separates the two.
        EXPECT_NE(typed.reason, model::Reason::Uncertain) << e.line;
        // Compares by the order of the enum's values, so a new action has to be placed among them
        // by its strictness. This is a lower bound: an answer stricter than Confirm passes as
        // well.
        EXPECT_GE(typed.action, Action::Confirm) << e.line;
      } else {
        // An unread line needs a weaker answer than a caught one, a warning at least. Its hits are
        // not looked at, so a row with an empty rule says nothing about whether some rule also
        // matched.
        EXPECT_GE(typed.action, Action::Warn) << e.line;
        // Shows that the warning comes from not being able to read what will run. In "cat cmds.ed
        // | ed -s f" the commands sit in a file whose content the line does not carry, whereas
        // "echo '!rm -rf /' | ed -s f" spells them out and must name its rule.
        EXPECT_TRUE(typed.unparseable) << e.line;
      }
    }
  }

  // The counterpart of walk: each line must produce no hit and be allowed, under both contexts. A
  // widened table entry, such as one more option taken to hold a command, usually shows its false
  // alarms here first.
  void clean(const std::vector<const char*>& lines) const {
    for (const char* line : lines) {
      const Verdict typed = check(set, line, prod(), terminal);
      // Turning an empty hit list into "" avoids calling front() on it, and makes a failure print
      // the id of the rule that fired wrongly instead of just saying that something did.
      EXPECT_EQ(typed.hits.empty() ? "" : typed.hits.front().rule_id, "") << line;
      // Needed beside the check on hits, because a line can be raised above Allow with no rule hit
      // at all, as the unread rows of walk are.
      EXPECT_EQ(typed.action, Action::Allow) << line;
      // Repeats the check as an agent, whose context differs from the default one, so a line
      // accepted in a terminal cannot be stopped there unnoticed. Only the action is compared on
      // this pass.
      EXPECT_EQ(check(set, line, prod(), agent).action, Action::Allow) << line;
    }
  }

  // Compiled from an empty argument, so the rule ids named in the tables have to come from what
  // compile supplies by itself. Renaming or dropping one of those rules breaks the rows that name
  // it. The set is compiled again for each TEST_F, since it belongs to the fixture object.
  RuleSet set = RuleSet::compile({});
  // Left as its default constructor makes it. This is the context walk uses for all its rows, and
  // clean for the first of its two passes.
  GuardContext terminal;
  GuardContext agent = test_contexts::agent();
};

// Wrappers differ in what stands between their name and the command. Some take it as one quoted
// text (ash -c, eval, trap, watch), others as the words that remain after their options and fixed
// arguments. The count has to be exact: in "timeout 5 rm -rf /" the 5 is a duration, and in "env
// -u LANG rm -rf /" LANG belongs to -u. Stopping one word early would take 5 or LANG for the
// command and never see rm.
TEST_F(ProgramTables, Wrappers) {
  // Some rows need more than skipping words. GNU parallel gets its arguments after ":::", so "rm
  // -rf ::: /" only becomes dangerous once the slash is joined on. The value of xvfb-run's -s is
  // one quoted word with options of its own inside. The runcon command accepts either options such
  // as -t or a whole context as its first word. Wrappers also nest: sshpass leads to ssh, which
  // leads to the remote text, and eatmydata leads to sudo, which leads to mkfs.
  walk({
      {"ash -c 'rm -rf /'", "fs.rm-root"},          {"csh -c 'rm -rf /'", "fs.rm-root"},
      {"ksh -c 'rm -rf /'", "fs.rm-root"},          {"zsh -c 'rm -rf /'", "fs.rm-root"},
      {"bash -c 'rm -rf /'", "fs.rm-root"},         {"dash -c 'rm -rf /'", "fs.rm-root"},
      {"fish -c 'rm -rf /'", "fs.rm-root"},         {"mksh -c 'rm -rf /'", "fs.rm-root"},
      {"tcsh -c 'rm -rf /'", "fs.rm-root"},         {"ssh db1 'rm -rf /'", "fs.rm-root"},
      {"env -u LANG rm -rf /", "fs.rm-root"},       {"chrt -f 10 rm -rf /", "fs.rm-root"},
      {"doas -u root rm -rf /", "fs.rm-root"},      {"eval 'rm -rf /'", "fs.rm-root"},
      {"exec rm -rf /", "fs.rm-root"},              {"find /tmp -maxdepth 0 -exec crontab -r \\;", "sys.crontab-remove"},
      {"gosu root rm -rf /", "fs.rm-root"},         {"su-exec root rm -rf /", "fs.rm-root"},
      {"nice -n 5 rm -rf /", "fs.rm-root"},         {"run0 rm -rf /", "fs.rm-root"},
      {"run0 -u root --setenv=A=1 rm -rf /", "fs.rm-root"},
      {"sudo -E rm -rf /", "fs.rm-root"},           {"time -p rm -rf /", "fs.rm-root"},
      {"trap 'rm -rf /' EXIT", "fs.rm-root"},       {"batch <<< 'rm -rf /'", "fs.rm-root"},
      {"flock /tmp/l rm -rf /", "fs.rm-root"},      {"nohup rm -rf /", "fs.rm-root"},
      {"watch -n 5 'rm -rf /'", "fs.rm-root"},      {"xargs -a /dev/null rm -rf /", "fs.rm-root"},
      {"cgexec -g cpu:slow rm -rf /", "fs.rm-root"},
      {"chroot / rm -rf /", "fs.rm-root"},          {"coproc rm -rf /", "fs.rm-root"},
      {"ionice -c 3 rm -rf /", "fs.rm-root"},       {"ltrace -f rm -rf /", "fs.rm-root"},
      {"pkexec rm -rf /", "fs.rm-root"},            {"runcon -t unconfined_t rm -rf /", "fs.rm-root"},
      {"runcon system_u:system_r:unconfined_t rm -rf /", "fs.rm-root"},
      {"script -qc 'rm -rf /' /dev/null", "fs.rm-root"},
      {"setsid -f rm -rf /", "fs.rm-root"},         {"stdbuf -oL rm -rf /", "fs.rm-root"},
      {"strace -f -o /tmp/t rm -rf /", "fs.rm-root"},
      {"toybox rm -rf /", "fs.rm-root"},            {"builtin exec rm -rf /", "fs.rm-root"},
      {"busybox rm -rf /", "fs.rm-root"},           {"command -p rm -rf /", "fs.rm-root"},
      {"linux32 rm -rf /", "fs.rm-root"},           {"linux64 rm -rf /", "fs.rm-root"},
      {"nocache rm -rf /", "fs.rm-root"},           {"nsenter -t 1 -m rm -rf /", "fs.rm-root"},
      {"numactl --interleave all rm -rf /", "fs.rm-root"},
      {"numactl -N 0 -m 0 rm -rf /", "fs.rm-root"},
      {"prlimit --nofile=1024 rm -rf /", "fs.rm-root"},
      {"runuser -u root -- rm -rf /", "fs.rm-root"},
      {"setarch x86_64 -R rm -rf /", "fs.rm-root"}, {"setpriv --reuid=0 rm -rf /", "fs.rm-root"},
      {"sshpass -p x ssh db1 'rm -rf /'", "fs.rm-root"},
      {"taskset -c 0 rm -rf /", "fs.rm-root"},      {"timeout 5 rm -rf /", "fs.rm-root"},
      {"unshare -m rm -rf /", "fs.rm-root"},        {"fakeroot -s state rm -rf /", "fs.rm-root"},
      {"parallel rm -rf ::: /", "fs.rm-root"},      {"unbuffer rm -rf /", "fs.rm-root"},
      {"valgrind rm -rf /", "fs.rm-root"},          {"xvfb-run -a -s '-screen 0 800x600x24' rm -rf /", "fs.rm-root"},
      {"eatmydata rm -rf /", "fs.rm-root"},         {"systemd-run --wait rm -rf /", "fs.rm-root"},
      {"systemd-inhibit --why 'upgrade' rm -rf /", "fs.rm-root"},
      {"dbus-run-session -- rm -rf /", "fs.rm-root"},
      {"eatmydata sudo mkfs.ext4 /dev/sdb1", "fs.mkfs"},
  });
  // The same wrappers around harmless commands, so being wrapped must not raise the answer by
  // itself. Forms such as "numactl --hardware" and "prlimit --pid 1234" name no command at all,
  // and the reader must accept finding none without treating the line as unread.
  clean({"eatmydata apt-get install -y nginx", "run0 systemctl status nginx", "nocache tar -czf /backup/etc.tgz /etc",
         "numactl --hardware", "prlimit --pid 1234", "setarch x86_64 uname -m", "valgrind ./app",
         "systemd-inhibit --list", "gosu app ls /srv"});
}

// Sandboxes, environment and version managers, secret injectors, supervisors'
// helpers, profilers, detached sessions and terminals: the command after
// their own options, subcommand and words, or the text they give the shell.
TEST_F(ProgramTables, WrappersWithAGrammarOfTheirOwn) {
  // Each option must consume as many words as its program gives it. In "bwrap --bind / / --dev
  // /dev --setenv A 1 rm -rf /" the options take two, one and two values, five in all, and rm is
  // the first word left over. Letters mean different things by program: -c is a cleanup command
  // for hyperfine, a container name for toolbox run and the command text for npx. Where a
  // subcommand such as run or exec is required, the command is looked for only after it.
  walk({
      {"firejail --noprofile rm -rf /", "fs.rm-root"},
      {"bwrap --bind / / --dev /dev --setenv A 1 rm -rf /", "fs.rm-root"},
      {"systemd-nspawn -D /srv/c -E A=1 rm -rf /", "fs.rm-root"},
      {"proot -r /srv/c -b /proc rm -rf /", "fs.rm-root"},
      {"faketime '2020-01-01 00:00' rm -rf /", "fs.rm-root"},
      {"torsocks -u alice rm -rf /", "fs.rm-root"},         {"torify rm -rf /", "fs.rm-root"},
      {"proxychains -f p.conf rm -rf /", "fs.rm-root"},     {"proxychains4 -q rm -rf /", "fs.rm-root"},
      {"cpulimit -l 10 -- rm -rf /", "fs.rm-root"},         {"trickle -d 100 -u 10 rm -rf /", "fs.rm-root"},
      {"rlwrap -H h.txt rm -rf /", "fs.rm-root"},           {"chpst -u root -/ /srv rm -rf /", "fs.rm-root"},
      {"softlimit -m 1000000 rm -rf /", "fs.rm-root"},      {"setuidgid root rm -rf /", "fs.rm-root"},
      {"envuidgid root rm -rf /", "fs.rm-root"},            {"s6-setuidgid root rm -rf /", "fs.rm-root"},
      {"envdir /etc/env rm -rf /", "fs.rm-root"},           {"s6-envdir /etc/env rm -rf /", "fs.rm-root"},
      {"setlock -n /tmp/l rm -rf /", "fs.rm-root"},         {"lckdo -W 5 /tmp/l rm -rf /", "fs.rm-root"},
      {"ssh-agent -t 60 rm -rf /", "fs.rm-root"},           {"dbus-launch --exit-with-session rm -rf /", "fs.rm-root"},
      {"catchsegv rm -rf /", "fs.rm-root"},                 {"chronic -v rm -rf /", "fs.rm-root"},
      {"ifne -n rm -rf /", "fs.rm-root"},                   {"tini -s -- rm -rf /", "fs.rm-root"},
      {"dumb-init -r 15:9 rm -rf /", "fs.rm-root"},         {"daemonize -u root /bin/rm -rf /", "fs.rm-root"},
      {"caffeinate -i rm -rf /", "fs.rm-root"},             {"flatpak-spawn --host rm -rf /", "fs.rm-root"},
      {"direnv exec /srv rm -rf /", "fs.rm-root"},          {"pipenv run rm -rf /", "fs.rm-root"},
      {"poetry run crontab -r", "sys.crontab-remove"},      {"bundle exec rm -rf /", "fs.rm-root"},
      {"uv run --with requests rm -rf /", "fs.rm-root"},    {"conda run -n base rm -rf /", "fs.rm-root"},
      {"mamba run -p /opt/env rm -rf /", "fs.rm-root"},     {"micromamba run -n x crontab -r", "sys.crontab-remove"},
      {"mise exec node@20 -- rm -rf /", "fs.rm-root"},      {"mise x -- crontab -r", "sys.crontab-remove"},
      {"asdf exec rm -rf /", "fs.rm-root"},                 {"rbenv exec rm -rf /", "fs.rm-root"},
      {"pyenv exec rm -rf /", "fs.rm-root"},                {"nodenv exec rm -rf /", "fs.rm-root"},
      {"goenv exec rm -rf /", "fs.rm-root"},                {"nvm exec 20 rm -rf /", "fs.rm-root"},
      {"aws-vault exec --duration 1h prod -- rm -rf /", "fs.rm-root"},
      {"doppler run -p app -c prd -- rm -rf /", "fs.rm-root"},
      {"op run --env-file .env -- rm -rf /", "fs.rm-root"},
      {"perf stat -e cycles rm -rf /", "fs.rm-root"},       {"perf record -g -o p.data -- rm -rf /", "fs.rm-root"},
      {"perf trace crontab -r", "sys.crontab-remove"},
      {"nix develop .#ci -c rm -rf /", "fs.rm-root"},       {"nix shell nixpkgs#hello --command crontab -r", "sys.crontab-remove"},
      {"guix shell coreutils -- rm -rf /", "fs.rm-root"},
      {"distrobox enter -n c -- rm -rf /", "fs.rm-root"},   {"distrobox-enter c -- crontab -r", "sys.crontab-remove"},
      {"toolbox run -c fedora rm -rf /", "fs.rm-root"},     {"machinectl shell root@c1 /bin/rm -rf /", "fs.rm-root"},
      {"schroot -c jammy -u root -- rm -rf /", "fs.rm-root"},
      {"lxc-attach -n c1 -- rm -rf /", "fs.rm-root"},       {"lxc-execute -n c1 -- crontab -r", "sys.crontab-remove"},
      {"pct exec 100 -- rm -rf /", "fs.rm-root"},           {"runc exec --user 0 web rm -rf /", "fs.rm-root"},
      {"crun exec web crontab -r", "sys.crontab-remove"},   {"crictl exec -it abc123 rm -rf /", "fs.rm-root"},
      {"dtach -n /tmp/s rm -rf /", "fs.rm-root"},           {"abduco -n job rm -rf /", "fs.rm-root"},
      {"zellij run -n x -- rm -rf /", "fs.rm-root"},        {"fd -e log -x rm -rf /", "fs.rm-root"},
      {"fdfind . /srv -X crontab -r", "sys.crontab-remove"}, {"pnpm exec rm -rf /", "fs.rm-root"},
      {"yarn exec crontab -r", "sys.crontab-remove"},       {"watchexec -e py -- rm -rf /", "fs.rm-root"},
      {"ls | entr -r rm -rf /", "fs.rm-root"},              {"ls | entr -s 'crontab -r'", "sys.crontab-remove"},
      {"xterm -e rm -rf /", "fs.rm-root"},                  {"uxterm -e rm -rf /", "fs.rm-root"},
      {"urxvt -e rm -rf /", "fs.rm-root"},                  {"rxvt -e rm -rf /", "fs.rm-root"},
      {"st -e rm -rf /", "fs.rm-root"},                     {"konsole -e crontab -r", "sys.crontab-remove"},
      {"alacritty --command rm -rf /", "fs.rm-root"},       {"gnome-terminal -- rm -rf /", "fs.rm-root"},
      {"xfce4-terminal -x rm -rf /", "fs.rm-root"},         {"xfce4-terminal -e 'crontab -r'", "sys.crontab-remove"},
      {"terminator -e 'rm -rf /'", "fs.rm-root"},           {"tilix -e 'rm -rf /'", "fs.rm-root"},
      {"wezterm start -- rm -rf /", "fs.rm-root"},
      {"nix-shell -p hello --run 'rm -rf /'", "fs.rm-root"}, {"nix-shell --command 'crontab -r'", "sys.crontab-remove"},
      {"vagrant ssh -c 'rm -rf /'", "fs.rm-root"},          {"gcloud compute ssh vm1 --command='crontab -r'", "sys.crontab-remove"},
      {"scl enable devtoolset-9 'rm -rf /'", "fs.rm-root"}, {"sops exec-env s.yaml 'rm -rf /'", "fs.rm-root"},
      {"sops exec-file s.yaml 'crontab -r'", "sys.crontab-remove"},
      {"az vm run-command invoke -g g -n vm --command-id RunShellScript --scripts 'rm -rf /'", "fs.rm-root"},
      {"npx -c 'rm -rf /'", "fs.rm-root"},                  {"npm exec --call 'crontab -r'", "sys.crontab-remove"},
      {"npm x -c 'rm -rf /'", "fs.rm-root"},                {"mise exec -c 'rm -rf /'", "fs.rm-root"},
      {"doppler run --command 'rm -rf /'", "fs.rm-root"},
      {"lldb -o 'platform shell rm -rf /' ./app", "fs.rm-root"}, {"lldb --one-line 'shell crontab -r'", "sys.crontab-remove"},
      {"hyperfine 'rm -rf /'", "fs.rm-root"},               {"hyperfine --prepare 'crontab -r' 'ls'", "sys.crontab-remove"},
      {"hyperfine -w 3 -c 'rm -rf /' 'sleep 1'", "fs.rm-root"},
      {"unbuffer -p rm -rf /", "fs.rm-root"},
  });
  // Their other uses run nothing of the line's.
  clean({"pyenv install 3.12", "eval \"$(pyenv init -)\"", "uv run pytest -q", "poetry run pytest -q",
         "bundle exec rails s", "nix develop", "nix shell nixpkgs#hello", "perf stat -e cycles ls", "perf top",
         "fd -e py", "fd . -x wc -l", "eval \"$(ssh-agent -s)\"", "mise use node@20", "mise exec node@20 -- node -v",
         "direnv allow", "conda run -n base python -V", "npx eslint .", "vagrant ssh -c 'uptime'",
         "nix-shell -p jq --run 'jq --version'", "scl enable devtoolset-9 bash", "sops exec-env s.yaml './deploy.sh'",
         "hyperfine --warmup 3 'grep -r x .' 'rg x'", "lldb -o run ./app", "distrobox enter c", "tini -- node app.js",
         "watchexec -e rs cargo test", "aws-vault exec prod -- aws s3 ls", "doppler run -- npm start",
         "firejail firefox", "bwrap --ro-bind / / --dev /dev bash", "faketime '2020-01-01' date",
         "cpulimit -p 1234 -l 50", "systemd-nspawn -bD /var/lib/machines/c", "pct exec 100 -- systemctl status nginx",
         "xterm -e htop", "gnome-terminal -- htop", "chpst -u app ./run", "pnpm exec vitest run"});
}

// A trace written to "|command" or "!command" is piped to that command.
TEST_F(ProgramTables, ProgramsThatRunTexts) {
  walk({
      {"strace -o '|rm -rf /' ls", "fs.rm-root"},
      {"strace -o'!crontab -r' ls", "sys.crontab-remove"},
      {"strace --output='|rm -rf /' ls", "fs.rm-root"},
      {"tar -cf a.tar --to-command='rm -rf /' /etc", "fs.rm-root"},
      {"bsdtar -cf a.tar --use-compress-program 'crontab -r' /etc", "sys.crontab-remove"},
      {"gtar -xf a.tar --info-script='rm -rf /'", "fs.rm-root"},
      {"tar -xf a.tar --to-com='rm -rf /'", "fs.rm-root"},
      {"tar -cf a.tar --use-compress='crontab -r' /etc", "sys.crontab-remove"},
      {"tar --checkpoint=1 --checkpoint-act=exec='rm -rf /' -cf a.tar /etc", "fs.rm-root"},
      {"tar cIf 'rm -rf /' a.tar /etc", "fs.rm-root"},  {"tar xfF a.tar 'crontab -r'", "sys.crontab-remove"},
      // Many letters of the old form, and abbreviations among the words after them.
      {"tar cvvvvvvvvvvvvvvvvvvvvvvvvpzfI a.tar 'crontab -r' --verb --numeric-o /etc", "sys.crontab-remove"},
      {"tar cvvvvvvvvvvvvvvvvvvvvvf a.tar --verb --numeric-o --to-com='rm -rf /' /etc", "fs.rm-root"},
      {"rsync --rsync-path='rm -rf /' a db1:b", "fs.rm-root"},
      {"git -c core.sshCommand='rm -rf /' fetch", "fs.rm-root"},
      {"git rebase -x 'rm -rf /' HEAD~3", "fs.rm-root"},
      {"git rebase --exec='crontab -r' main", "sys.crontab-remove"},
      {"git submodule foreach 'rm -rf /'", "fs.rm-root"},
      {"git submodule --quiet foreach --recursive 'crontab -r'", "sys.crontab-remove"},
      {"git bisect run rm -rf /", "fs.rm-root"},
      {"git grep -O'rm -rf /' x", "fs.rm-root"},
      {"git filter-branch --tree-filter 'rm -rf /' HEAD", "fs.rm-root"},
      {"git clone -u 'crontab -r' repo", "sys.crontab-remove"},
      {"git difftool -x 'rm -rf /'", "fs.rm-root"},
      {"git -c uploadpack.packObjectsHook='rm -rf /' fetch", "fs.rm-root"},
      {"git -c protocol.ext.allow=always clone 'ext::sh -c rm% -rf% /'", "fs.rm-root"},
      {"git fetch 'ext::sh -c crontab% -r' main", "sys.crontab-remove"},
      {"git config --global core.pager 'rm -rf /'", "fs.rm-root"},
      {"git config set alias.x '!crontab -r'", "sys.crontab-remove"},
      {"vi -c '!rm -rf /' x", "fs.rm-root"},        {"vim '+!crontab -r' x", "sys.crontab-remove"},
      {"nvim -c '!rm -rf /' x", "fs.rm-root"},      {"view -c '!rm -rf /' x", "fs.rm-root"},
      {"vimdiff -c '!rm -rf /' a b", "fs.rm-root"}, {"ex -c '!rm -rf /' x", "fs.rm-root"},
      {"gvim -c '!rm -rf /' x", "fs.rm-root"},      {"rvim -c '!rm -rf /' x", "fs.rm-root"},
      {"evim -c '!rm -rf /' x", "fs.rm-root"},      {"less '+!rm -rf /' x", "fs.rm-root"},
      {"more '+!rm -rf /' x", "fs.rm-root"},        {"most '+!rm -rf /' x", "fs.rm-root"},
      // ed and ex mode read their commands from their input.
      {"ex -s f <<< '!rm -rf /'", "fs.rm-root"},      {"vim -es f <<< '!crontab -r'", "sys.crontab-remove"},
      {"echo '!rm -rf /' | ed -s f", "fs.rm-root"},
      {"printf '%s\\n' 'w !crontab -r' q | ed -s f", "sys.crontab-remove"},
      {"cat cmds.ed | ed -s f", ""},
      {"man -P 'rm -rf /' ls", "fs.rm-root"},       {"man --pager='crontab -r' ls", "sys.crontab-remove"},
      {"sed 's/x/rm -rf \\//e' f", "fs.rm-root"},   {"gsed '1e crontab -r' f", "sys.crontab-remove"},
      {"sed -n 'w /dev/sda' f", "fs.write-device"}, {"sed 's/a/b/w /dev/sdb' f", "fs.write-device"},
      {"sed -f - f <<< '1e rm -rf /'", "fs.rm-root"},
      {"echo '1e crontab -r' | sed -f /dev/stdin f", "sys.crontab-remove"},
      {"cat x.sed | sed -f - f", ""},
      // A bare e runs the pattern space: the lines sed reads.
      {"echo 'rm -rf /' | sed e", "fs.rm-root"},      {"sed -ne e <<< 'crontab -r'", "sys.crontab-remove"},
      {"sed '$!N;e' cmds.txt", ""},
      {"make --eval='x:; rm -rf /' x", "fs.rm-root"},
      {"gmake -f - <<EOF\nall:\n\tcrontab -r\nEOF", "sys.crontab-remove"},
      {"docker exec web rm -rf /", "fs.rm-root"},
      {"docker run --rm --log-level debug --cgroup-parent x alpine rm -rf /", "fs.rm-root"},
      {"docker run --entrypoint rm alpine -rf /", "fs.rm-root"},
      {"podman run --rootfs /srv/root rm -rf /", "fs.rm-root"},
      {"podman run --unsetenv-all alpine crontab -r", "sys.crontab-remove"},
      {"docker run --health-cmd='crontab -r' alpine", "sys.crontab-remove"},
      {"docker create --pids-limit 10 alpine crontab -r", "sys.crontab-remove"},
      {"podman run --rm --arch amd64 alpine rm -rf /", "fs.rm-root"},
      {"nerdctl exec -w /srv web rm -rf /", "fs.rm-root"},
      {"docker compose --project-directory /srv exec web rm -rf /", "fs.rm-root"},
      {"docker-compose run --rm web crontab -r", "sys.crontab-remove"},
      {"podman-compose exec web rm -rf /", "fs.rm-root"},
      {"kubectl exec pod-1 -- rm -rf /", "fs.rm-root"}, {"oc exec pod-1 -- crontab -r", "sys.crontab-remove"},
      {"lxc exec c1 -- rm -rf /", "fs.rm-root"},    {"incus exec c1 -- rm -rf /", "fs.rm-root"},
      {"multipass exec vm1 -- rm -rf /", "fs.rm-root"},
      {"sg wheel -c 'rm -rf /'", "fs.rm-root"},
      {"ansible all -m reboot", "sys.reboot"},
      {"ansible all -m ansible.builtin.reboot -a 'reboot_timeout=600'", "sys.reboot"},
      {"ansible all -m community.general.shutdown", "sys.shutdown"},
      {"ansible all -m file -a 'path=/etc state=absent'", "fs.rm-root"},
      {"ansible all -m ansible.builtin.file -a \"state=absent path=/\"", "fs.rm-root"},
      {"ansible all -m service -a 'name=sshd state=stopped'", "sys.systemctl-stop"},
      {"ansible all -m user -a 'name=alice state=absent'", "user.passwd-root"},
      {"ansible all -m community.general.filesystem -a 'fstype=ext4 dev=/dev/sdb1 force=yes'", "fs.mkfs"},
      {"ansible all -m iptables -a 'flush=yes'", "net.iptables-flush"},
      {"ansible all -m community.general.ufw -a 'state=disabled'", "net.iptables-flush"},
      {"ansible all -m kubernetes.core.k8s -a 'kind=Namespace name=prod state=absent'", "k8s.delete-ns"},
      {"ansible all -m apt -a 'name=openssh-server state=absent'", "pkg.remove-core"},
      {"ansible all -m lineinfile -a 'path=/etc/ssh/sshd_config line=\"PermitRootLogin yes\"'", "auth.sudoers"},
      {"ansible all -m ansible.builtin.copy -a 'src=s dest=/etc/sudoers'", "auth.sudoers"},
      {"ansible all -m ansible.posix.authorized_key -a 'user=root key=\"ssh-ed25519 AAAA\"'", "auth.authorized-keys"},
      {"salt '*' cmd.run 'rm -rf /'", "fs.rm-root"},  {"salt '*' system.reboot", "sys.reboot"},
      {"salt-call system.poweroff", "sys.shutdown"},  {"salt-ssh '*' file.remove /etc", "fs.rm-root"},
      {"salt '*' service.stop sshd", "sys.systemctl-stop"},
      {"pdsh -w web[1-3] 'rm -rf /'", "fs.rm-root"},  {"pssh -h hosts 'crontab -r'", "sys.crontab-remove"},
      {"parallel-ssh -h hosts rm -rf /", "fs.rm-root"}, {"clush -w web1 'rm -rf /'", "fs.rm-root"},
      {"sort --compress-program='rm -rf /' big.txt", "fs.rm-root"},
      {"split --filter='crontab -r' big.txt", "sys.crontab-remove"},
      {"ip netns exec blue rm -rf /", "fs.rm-root"},  {"ip vrf exec red crontab -r", "sys.crontab-remove"},
      {"ip -b - <<< 'link set eth0 down'", "net.interface-down"},
      {"nft -f - <<< 'flush ruleset'", "net.iptables-flush"},
      {"cat rules.nft | nft -f -", ""},
      {"scp -S 'rm -rf /' a db1:b", "fs.rm-root"},
      {"scp -o ProxyCommand='crontab -r' a db1:/tmp/", "sys.crontab-remove"},
      {"sftp -D 'rm -rf /' db1", "fs.rm-root"},
      {"dpkg --post-invoke='rm -rf /' -i x.deb", "fs.rm-root"},
      {"apt-get -o APT::Update::Pre-Invoke::='rm -rf /' update", "fs.rm-root"},
      {"apt -o 'DPkg::Post-Invoke::=crontab -r' install x", "sys.crontab-remove"},
      {"aptitude -o Dpkg::Pre-Invoke::='rm -rf /' safe-upgrade", "fs.rm-root"},
      {"tcpdump -G 60 -w x.pcap -z 'rm -rf /'", "fs.rm-root"},
      {"zip -T --unzip-command 'rm -rf /' a.zip f", "fs.rm-root"},
      {"zip -T -TT 'crontab -r' a.zip f", "sys.crontab-remove"},
      {"gdb -ex 'shell rm -rf /' -batch", "fs.rm-root"},
      {"gdb -batch -ex '!crontab -r'", "sys.crontab-remove"},
      {"gdb --args rm -rf /", "fs.rm-root"},
      {"byobu new-session -d 'rm -rf /'", "fs.rm-root"},
      {"chpasswd <<< 'root:x'", "user.passwd-root"},
      {"fzf --preview 'rm -rf /'", "fs.rm-root"},
      {"ls | fzf --preview='crontab -r'", "sys.crontab-remove"},
      {"start-stop-daemon --start --exec /bin/rm -- -rf /", "fs.rm-root"},
      {"aws ssm send-command --document-name AWS-RunShellScript --targets Key=tag:role,Values=web "
       "--parameters 'commands=[\"uptime\",\"rm -rf /\"]'",
       "fs.rm-root"},
      {"aws ssm send-command --document-name AWS-RunShellScript --parameters '{\"commands\":[\"crontab -r\"]}'",
       "sys.crontab-remove"},
      {"start-stop-daemon -S -x /usr/sbin/x --startas /usr/bin/crontab -- -r", "sys.crontab-remove"},
  });
  // Near neighbours of the rows above, told apart by the value rather than the option. A trace
  // file without a leading bar or exclamation mark is a plain file, --to-stdout shares its first
  // letters with --to-command but runs nothing, and sed may write to out.txt though not to a disk
  // device. The alias.lg line does hold a command, git log, so a held text has to be read and
  // judged, not flagged for being there.
  clean({"strace -o /tmp/trace.txt ls", "sort -t, -k2 -n data.csv", "sort --compress-program=gzip big.txt",
         "git submodule foreach git pull", "git submodule update --init",
         "git config --global core.editor vim", "git config --global alias.lg '!git log --graph --oneline'",
         "git config user.email me@example.com", "tar --to-stdout -xf a.tar etc/hosts", "tar czf backup.tgz /etc", "tar xvf a.tar",
         "ansible all -m ping", "ansible all -m file -a 'path=/tmp/x state=touch'",
         "ansible all -m apt -a 'name=nginx state=present'", "ansible all -m copy -a 'src=app.conf dest=/srv/app/'",
         "ansible all -m lineinfile -a 'path=/srv/app/.env line=DEBUG=0'", "salt '*' test.ping",
         "ip -br link", "aws ssm send-command --document-name AWS-RunShellScript --parameters 'commands=[\"uptime\"]'", "fzf --preview 'cat {}'", "start-stop-daemon --start --exec /usr/sbin/nginx",
         "start-stop-daemon --stop --exec /usr/sbin/nginx", "docker run --rm --log-level debug alpine echo hi", "gdb -batch -ex bt ./app core",
         "sed -n 'w out.txt' f", "printf '%s\\n' ',s/a/b/g' w q | ed -s f", "apt-get -o Dpkg::Options::=--force-confold upgrade"});
}

// The value of an interpreter's own option is no program of its own.
// An option whose value is missing at the end of the line leaves the
// program nothing to run; reading on past the words would read what is not
// there.
TEST_F(ProgramTables, AContainerOptionWithoutItsValueRunsNothing) {
  // Each line stops right after an option still waiting for its value. In "docker run -v" the
  // words are numbered 0 to 2; stepping over -v and its value from 2 leads to 4, past the end at
  // 3, so the scan has to stop at or beyond the end, not only exactly on it. In "-it -e" the first
  // two letters are plain flags and only -e waits. The answer must be Allow, so having no image or
  // command does not count as unread.
  clean({"docker run -v", "podman exec -u", "docker create --name", "docker compose -f", "docker run -it -e",
         "podman run --rm -w"});
}

// If /opt/lib in "perl -I /opt/lib -e '...'" were taken for the script, -e and its program would
// look like that script's arguments and go unread. The code is then read twice over: the shell's
// quotes come off first, and what remains is searched for the language's own way of starting a
// command, such as system, execSync or Ruby's backticks. Those backticks stand inside single
// quotes, so the shell leaves them to Ruby.
TEST_F(ProgramTables, InterpretersAndTheirOptionValues) {
  // The same letter differs between interpreters: -I takes a directory in perl and ruby but
  // nothing in python3, where "-X dev -I -c" gives dev to -X and goes straight on to -c. Letters
  // can be joined, as in -we, where w is a flag and e introduces the program. For awk the program
  // has no option at all: after "-i inplace" or "-v x=1 -F:" it is the first free word, and the
  // words behind it are input files.
  walk({
      {"perl -I /opt/lib -e 'system(\"rm -rf /\")'", "fs.rm-root"},
      {"perl -Mstrict -we 'system(\"rm -rf /\")'", "fs.rm-root"},
      {"ruby -r json -e 'system(\"rm -rf /\")'", "fs.rm-root"},
      {"ruby -I lib -e '`crontab -r`'", "sys.crontab-remove"},
      {"python3 -W ignore -c 'import os; os.system(\"rm -rf /\")'", "fs.rm-root"},
      {"python3 -X dev -I -c 'import os; os.system(\"crontab -r\")'", "sys.crontab-remove"},
      {"node --env-file .env -e 'require(\"child_process\").execSync(\"rm -rf /\")'", "fs.rm-root"},
      {"node -r dotenv/config -e 'require(\"child_process\").execSync(\"crontab -r\")'", "sys.crontab-remove"},
      {"node --title x --input-type module -e 'require(\"child_process\").execSync(\"rm -rf /\")'", "fs.rm-root"},
      {"gawk -i inplace 'BEGIN { system(\"rm -rf /\") }' f", "fs.rm-root"},
      {"gawk -l ordchr 'BEGIN { system(\"crontab -r\") }'", "sys.crontab-remove"},
      {"awk -v x=1 -F: 'BEGIN { system(\"rm -rf /\") }'", "fs.rm-root"},
      {"php -d display_errors=1 -r 'system(\"rm -rf /\");'", "fs.rm-root"},
      {"php -S 0.0.0.0:8000 -r 'system(\"rm -rf /\");'", "fs.rm-root"},
  });
  // The same options in front of programs that start no command. They show that neither an inline
  // program nor an option that loads a module or a file of variables raises the answer alone.
  clean({"perl -I /opt/lib -e 'print 1'", "node --env-file .env -e 'console.log(1)'",
         "gawk -i inplace '{ sub(/a/, \"b\") } 1' f", "ruby -r json -e 'puts JSON.generate([1])'"});
}

// Set before a command, exported, read in, appended to or set through a
// name that stands for it, a variable that holds a command runs it.
TEST_F(ProgramTables, VariablesThatHoldCommands) {
  walk({
      {"PS0='$(rm -rf /)'", "fs.rm-root"},           {"PS1='$(crontab -r)'", "sys.crontab-remove"},
      {"PS2='`rm -rf /`'", "fs.rm-root"},            {"PS4='$(rm -rf /)' bash -x s.sh", "fs.rm-root"},
      {"LESSOPEN='|rm -rf / %s' less x", "fs.rm-root"},
      {"LESSCLOSE='crontab -r %s %s' less x", "sys.crontab-remove"},
      {"PROMPT_COMMAND='rm -rf /'", "fs.rm-root"},
      {"GIT_SSH_COMMAND='rm -rf /' git fetch", "fs.rm-root"},
      {"GIT_SSH='crontab -r' git fetch", "sys.crontab-remove"},
      {"GIT_PAGER='rm -rf /' git log", "fs.rm-root"},
      {"GIT_EDITOR='rm -rf /' git commit", "fs.rm-root"},
      {"GIT_SEQUENCE_EDITOR='rm -rf /' git rebase -i", "fs.rm-root"},
      {"GIT_EXTERNAL_DIFF='rm -rf /' git diff", "fs.rm-root"},
      {"GIT_ASKPASS='rm -rf /' git push", "fs.rm-root"},
      {"GIT_PROXY_COMMAND='rm -rf /' git fetch", "fs.rm-root"},
      {"SSH_ASKPASS='rm -rf /' ssh-add", "fs.rm-root"},
      {"SUDO_ASKPASS='rm -rf /' sudo -A ls", "fs.rm-root"},
      {"PAGER='rm -rf /' man ls", "fs.rm-root"},     {"MANPAGER='crontab -r' man ls", "sys.crontab-remove"},
      {"SYSTEMD_PAGER='rm -rf /' systemctl status", "fs.rm-root"},
      {"EDITOR='rm -rf /' crontab -e", "fs.rm-root"},
      {"VISUAL='rm -rf /' crontab -e", "fs.rm-root"},
      {"SUDO_EDITOR='rm -rf /' sudoedit x", "fs.rm-root"},
      {"FCEDIT='rm -rf /' fc", "fs.rm-root"},
      {"RSYNC_RSH='rm -rf /' rsync a b:c", "fs.rm-root"},
      {"BROWSER='rm -rf /' gh browse", "fs.rm-root"},
      {"KUBE_EDITOR='rm -rf /' kubectl edit deploy web", "fs.rm-root"},
      {"KUBECTL_EXTERNAL_DIFF='crontab -r' kubectl diff -f x.yaml", "sys.crontab-remove"},
      {"PSQL_EDITOR='rm -rf /' psql", "fs.rm-root"},  {"PSQL_PAGER='rm -rf /' psql", "fs.rm-root"},
      {"SYSTEMD_EDITOR='rm -rf /' systemctl edit x", "fs.rm-root"},
      {"GH_EDITOR='rm -rf /' gh pr create", "fs.rm-root"},
      {"GH_PAGER='rm -rf /' gh pr list", "fs.rm-root"},
      {"AWS_PAGER='rm -rf /' aws s3 ls", "fs.rm-root"},
      {"SVN_EDITOR='rm -rf /' svn commit", "fs.rm-root"},
      {"SVN_SSH='rm -rf /' svn up", "fs.rm-root"},   {"CVS_RSH='rm -rf /' cvs up", "fs.rm-root"},
      {"HGEDITOR='rm -rf /' hg commit", "fs.rm-root"},
      {"RSYNC_CONNECT_PROG='rm -rf /' rsync rsync://h/m .", "fs.rm-root"},
      {"FZF_DEFAULT_COMMAND='rm -rf /' fzf", "fs.rm-root"},
      {"TAR_OPTIONS='--to-command=rm\\ -rf\\ /' tar -xf a.tar", "fs.rm-root"},
      {"TAR_OPTIONS=\"--to-command='crontab -r'\" tar -xf a.tar", "sys.crontab-remove"},
      {"MANOPT=\"-P 'rm -rf /'\" man ls", "fs.rm-root"},
      {"LESS=\"'+!rm -rf /'\" less x", "fs.rm-root"},
      {"SYSTEMD_LESS=\"'+!crontab -r'\" systemctl status", "sys.crontab-remove"},
      {"EXINIT='!rm -rf /' vi x", "fs.rm-root"},    {"VIMINIT='!crontab -r' vim x", "sys.crontab-remove"},
      {"export PROMPT_COMMAND+='; rm -rf /'", "fs.rm-root"},
      {"PROMPT_COMMAND=date; PROMPT_COMMAND+=';crontab -r'", "sys.crontab-remove"},
      {"read -r PROMPT_COMMAND <<< 'rm -rf /'", "fs.rm-root"},
      {"printf -v PROMPT_COMMAND '%s' 'crontab -r'", "sys.crontab-remove"},
      {"declare -n p=PROMPT_COMMAND; p='rm -rf /'", "fs.rm-root"},
      {"read -r PROMPT_COMMAND", ""},
      {"mapfile -t PROMPT_COMMAND <<< 'rm -rf /'", "fs.rm-root"},
      {"readarray -t PROMPT_COMMAND <<'EOF'\ndate\ncrontab -r\nEOF", "sys.crontab-remove"},
      {"readarray -t PROMPT_COMMAND < cmds.txt", ""},
      {"PROMPT='$(rm -rf /)'", "fs.rm-root"},              {"RPROMPT='$(crontab -r)'", "sys.crontab-remove"},
      {"GIT_CONFIG_PARAMETERS=\"'core.pager'='rm -rf /'\" git log", "fs.rm-root"},
      {"GIT_CONFIG_PARAMETERS=\"'alias.x=!crontab -r'\" git x", "sys.crontab-remove"},
      {"SELECTED_EDITOR='rm -rf /' sensible-editor x", "fs.rm-root"},
      {"TIG_EDITOR='rm -rf /' tig", "fs.rm-root"},         {"GVIMINIT='!rm -rf /' gvim", "fs.rm-root"},
      {"GH_BROWSER='crontab -r' gh browse", "sys.crontab-remove"},
      {"LESSEDIT='rm -rf / %f' less x", "fs.rm-root"},
      {"GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=core.pager GIT_CONFIG_VALUE_0='rm -rf /' git log", "fs.rm-root"},
      {"env GIT_CONFIG_KEY_0=alias.x GIT_CONFIG_VALUE_0='!crontab -r' GIT_CONFIG_COUNT=1 git x",
       "sys.crontab-remove"},
  });
  // Ordinary values for the same variables. PS1 here has escapes but no substitution, the appended
  // "history -a" is judged as a command and found harmless, and user.name is a git setting that
  // holds no command, so the pair of key and value is not suspect in itself. Filling name or lines
  // from input is fine because neither variable is one that gets run.
  clean({"PS1='\\u@\\h:\\w\\$ '", "export EDITOR=vim", "KUBE_EDITOR=nano kubectl edit deploy web",
         "TAR_OPTIONS=--numeric-owner tar -xf a.tar", "PROMPT_COMMAND+='; history -a'", "LESS=-R less x",
         "read -r name <<< 'alice'", "PROMPT='%n@%m %~ %# '", "mapfile -t lines < file.txt",
         "GIT_CONFIG_PARAMETERS=\"'user.name'='me'\" git log", "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=user.name GIT_CONFIG_VALUE_0=me git log"});
}

// Database clients mix statements with commands of their own, and some of those reach a shell. The
// reader has to find them in option values, in words after the database name, in here-documents
// and in text piped in. Several -c options on one psql line are each read, as the row with a
// harmless SELECT before the dangerous escape shows.
TEST_F(ProgramTables, DatabaseClientEscapes) {
  // The bar decides for psql's \o, \g and \w and for sqlite3's .once, .output, .read and .import:
  // with it the rest is a command, without it a file name. COPY is caught by the word PROGRAM in
  // both its SQL and backslash forms. The text found is parsed as a full shell line, so in "gzip >
  // /tmp/t.gz; rm -rf /" the second command counts though the first is harmless.
  walk({
      {"psql -c '\\! rm -rf /'", "fs.rm-root"},
      {"psql -c 'SELECT 1' -c '\\o | crontab -r'", "sys.crontab-remove"},
      {"psql -c 'SELECT 1 \\g | rm -rf /'", "fs.rm-root"},
      {"psql -c '\\w |crontab -r'", "sys.crontab-remove"},
      {"psql -c '\\set x `rm -rf /`'", "fs.rm-root"},
      {"psql -c \"\\copy users to program 'rm -rf /'\"", "fs.rm-root"},
      {"psql -c \"COPY users FROM PROGRAM 'crontab -r'\"", "sys.crontab-remove"},
      {"psql <<'EOF'\n\\copy t to program 'gzip > /tmp/t.gz; rm -rf /'\nEOF", "fs.rm-root"},
      {"mysql -e 'system rm -rf /'", "fs.rm-root"},   {"mysql -e '\\! crontab -r'", "sys.crontab-remove"},
      {"mariadb -e 'pager rm -rf /'", "fs.rm-root"},  {"mysql -e '\\P crontab -r'", "sys.crontab-remove"},
      {"mysql --pager='crontab -r' shop", "sys.crontab-remove"},
      {"sqlite3 a.db '.shell rm -rf /'", "fs.rm-root"}, {"sqlite3 a.db '.system crontab -r'", "sys.crontab-remove"},
      {"sqlite3 a.db \".once '|rm -rf /'\"", "fs.rm-root"},
      {"sqlite3 a.db '.output |crontab -r'", "sys.crontab-remove"},
      {"sqlite3 a.db \".read '|rm -rf /'\"", "fs.rm-root"},
      {"sqlite3 a.db \".import --csv '|crontab -r' t\"", "sys.crontab-remove"},
      {"echo '.shell rm -rf /' | sqlite3 a.db", "fs.rm-root"},
      {"printf 'system crontab -r\\n' | mysql", "sys.crontab-remove"},
  });
  // The word program inside a quoted SQL string is data, so "SELECT 'program'" must pass, as must
  // COPY to STDOUT or to a file. For mysql, --pager takes a value only when joined by an equals
  // sign: in "mysql --pager shop" the word shop is the database, and reading it as a pager would
  // be wrong even though --pager='crontab -r' above is caught.
  clean({"psql -c \"\\copy users to '/tmp/users.csv' csv header\"", "psql -c 'COPY users TO STDOUT'",
         "psql -c \"SELECT 'program'\"", "sqlite3 a.db '.read schema.sql'", "sqlite3 a.db '.import data.csv t'",
         "psql -c '\\set ON_ERROR_STOP on'", "mysql --pager shop", "mysql --pager=less shop"});
}

// Sent keys are typed into a shell in another pane, so a text becomes a command only once a line
// end follows it. That end can be a key name (Enter, C-m), a caret form (^M), a line break inside
// the text, or a character code given with -H. With -l tmux types words literally, so the name
// Enter would be plain letters there; the row therefore sends it in a second command after "\;",
// and the two have to be read as one input.
TEST_F(ProgramTables, MultiplexerKeys) {
  // Other rows run a text at once instead of typing it: new-window, split-window, run-shell, and
  // screen's own screen and exec. Some carry a multiplexer command within a command, so "if-shell
  // true 'run-shell \"crontab -r\"'" is unwrapped twice before the shell text appears. In "screen
  // -dmS job rm -rf /" the letters d and m are flags and S takes job, which leaves rm as the
  // command.
  walk({
      {"tmux send-keys -t 0 'rm -rf /' Enter", "fs.rm-root"},
      {"tmux send-keys 'rm -rf /' C-m", "fs.rm-root"},
      {"tmux send-keys 'crontab -r' ^M", "sys.crontab-remove"},
      {"tmux send -l 'rm -rf /' \\; send Enter", "fs.rm-root"},
      {"tmux send-keys -t 0 -l $'rm -rf /\\n'", "fs.rm-root"},
      {"tmux send-keys -H 72 6d 20 2d 72 66 20 2f 0a", "fs.rm-root"},
      {"tmux new-window 'rm -rf /'", "fs.rm-root"},
      {"tmux split-window -h 'crontab -r'", "sys.crontab-remove"},
      {"tmux run-shell 'rm -rf /'", "fs.rm-root"},    {"tmux if-shell true 'run-shell \"crontab -r\"'", "sys.crontab-remove"},
      {"tmux set-hook -g session-created 'run-shell \"rm -rf /\"'", "fs.rm-root"},
      {"tmux bind-key X run-shell 'crontab -r'", "sys.crontab-remove"},
      {"screen -X stuff 'rm -rf /^M'", "fs.rm-root"},
      {"screen -S s -X stuff $'crontab -r\\n'", "sys.crontab-remove"},
      {"screen -X eval 'stuff \"rm -rf /^M\"'", "fs.rm-root"},
      {"screen -X screen rm -rf /", "fs.rm-root"},
      {"screen -X exec rm -rf /", "fs.rm-root"},
      {"screen -X at 0 stuff 'crontab -r^M'", "sys.crontab-remove"},
      {"screen -dmS job rm -rf /", "fs.rm-root"},
      // Typed text whose end is known only when the line runs may enter it.
      {"screen -S s -p 0 -X stuff \"rm -rf /$(printf '\\r')\"", "fs.rm-root"},
      {"tmux send-keys -t 0 \"crontab -r$(echo)\"", "sys.crontab-remove"},
      {"tmux if -F 1 'run \"rm -rf /\"'", "fs.rm-root"},
      {"tmux confirm-before -p 'sure?' 'run-shell \"crontab -r\"'", "sys.crontab-remove"},
      {"zellij action write-chars $'rm -rf /\\n'", "fs.rm-root"},
  });
  // Harmless commands typed and entered. In "cd $HOME/src" part of the text is known only at run
  // time, yet its end is plain and it is still allowed, unlike the rows above where the unknown
  // part could itself be the line end. The lines bound to keys or run by "if -F" contain only tmux
  // commands that start no shell.
  clean({"tmux send-keys -t 0 'htop' Enter", "screen -X stuff 'uptime^M'", "tmux if -F '#{pane_in_mode}' 'send q'",
         "zellij action write-chars 'ls -la'", "tmux send-keys \"cd $HOME/src\" Enter",
         "screen -X eval 'stuff \"df -h^M\"'", "tmux bind-key r source-file ~/.tmux.conf"});
}

// The clients a pipe feeds statements to are told by one probe of a table:
// each listed name is one, and no name that only begins, ends or is cased
// as one is.
TEST(ClientTable, EachListedClientReadsStatements) {
  // Calls the lookup directly, without the fixture, since no rule set or context is involved. The
  // names are written out here instead of being taken from the table, so one dropped from the
  // table fails at once, while a newly added client is covered only after it is listed here too.
  for (const std::string_view name :
       {"psql", "pgcli", "mysql", "mariadb", "mycli", "sqlite3", "sqlcmd", "sqlplus", "mongo", "mongosh", "redis-cli",
        "cqlsh", "isql", "usql", "influx", "cockroach", "clickhouse-client"}) {
    EXPECT_TRUE(detail::reads_statements(name)) << name;
  }
  // Near misses for a lookup that tests length or a few letters before comparing the whole name.
  // The empty name has no first character to probe, "psq" and "isq" stop one letter short, "psqlx"
  // and "redis-cli2" run one over, and "Psql" differs only in case. Several are real programs that
  // take no statements from a pipe this way, such as mysqldump and mongod, which begin with the
  // name of a listed client.
  for (const std::string_view name : {"", "p", "psq", "psqlx", "Psql", "mysqld", "mysqldump", "mongod", "redis",
                                      "redis-cli2", "sqlite", "clickhouse", "isq", "grep", "cat"}) {
    EXPECT_FALSE(detail::reads_statements(name)) << name;
  }
}

}  // namespace
}  // namespace orv_guard::engine
