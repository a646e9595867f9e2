#include "wrapper_table.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orv_guard::detail {
namespace {

using namespace std::string_view_literals;

// Its own words run up to a "--", however many.
constexpr std::uint8_t kUpToDashes = 255;

// How one program takes the command it runs. The option lists are words
// apart by blanks; "NAME:2" takes two words.
struct Wrapper {
  std::string_view name;
  std::string_view sub;       // the subcommands under which it runs one ("" none)
  std::string_view values;    // its options that take words
  std::string_view none = {};      // options with which it runs no command of its own
  std::string_view commands = {};  // options the command follows, anywhere; then only there
  std::uint8_t own = 0;            // its own words after its options (a user, a folder)
  bool dashes = false;             // the command only after "--"
};

// The dynamic loader's options, as ld.so(8) gives them.
constexpr std::string_view kLoaderValues =
    "--library-path --inhibit-rpath --audit --preload --argv0 --glibc-hwcaps-prepend --glibc-hwcaps-mask";
constexpr std::string_view kLoaderNone = "--list --verify --list-tunables --list-diagnostics --help --version";

// As each program's manual gives its options.
constexpr std::array kWrappers = {
    Wrapper{"firejail", "", ""},
    Wrapper{"bwrap", "",
            "--bind:2 --bind-try:2 --dev-bind:2 --dev-bind-try:2 --ro-bind:2 --ro-bind-try:2 --symlink:2 --setenv:2 "
            "--file:2 --bind-data:2 --ro-bind-data:2 --chmod:2 --overlay:3 --args --argv0 --userns --userns2 --pidns "
            "--uid --gid --hostname --chdir --unsetenv --lock-file --sync-fd --remount-ro --exec-label --file-label "
            "--proc --dev --tmpfs --mqueue --dir --seccomp --add-seccomp-fd --block-fd --userns-block-fd --info-fd "
            "--json-status-fd --cap-add --cap-drop --perms --size --overlay-src --tmp-overlay --ro-overlay"},
    // With -b its words are the arguments of the container's init.
    Wrapper{"systemd-nspawn", "",
            "-D --directory -i --image -u --user -M --machine -E --setenv -S --slice -p --property --chdir --bind "
            "--bind-ro --tmpfs --overlay --overlay-ro --uuid --capability --drop-capability --private-users "
            "--kill-signal --link-journal --resolv-conf --timezone --personality --network-interface "
            "--network-macvlan --network-ipvlan --network-bridge --network-zone --port --console --pivot-root",
            "-b --boot"},
    Wrapper{"proot", "", "-r -R -S -b -m -q -w -k -i -v -p --rootfs --bind --mount --qemu --cwd --kernel-release"},
    Wrapper{"faketime", "", "--date-prog", "", "", 1},
    Wrapper{"torsocks", "", "-u --user -p --pass -a --address -P --port", "--shell"},
    Wrapper{"torify", "", "-u --user -p --pass -a --address -P --port", "--shell"},
    Wrapper{"proxychains", "", "-f"},
    Wrapper{"proxychains4", "", "-f"},
    // Given a process or a program already running, it starts none.
    Wrapper{"cpulimit", "", "-l --limit -c --cpu", "-p --pid -e --exe -P --path"},
    Wrapper{"trickle", "", "-d -u -w -t -l -n"},
    Wrapper{"rlwrap", "",
            "-b -C -D -e -f -F -g -H -l -M -O -P -q -s -S -t -w -z --break-chars --command-name --history-no-dupes "
            "--extra-char-after-completion --file --history-format --forget-matching --history-filename --logfile "
            "--multi-line-ext --only-cook --pre-given --quote-characters --histsize --substitute-prompt "
            "--set-term-name --polling --filter"},
    Wrapper{"chpst", "", "-u -U -b -e -/ -n -l -L -m -d -o -p -f -c -r -t"},
    Wrapper{"softlimit", "", "-m -d -s -l -a -o -p -f -c -r -t"},
    Wrapper{"setuidgid", "", "", "", "", 1},
    Wrapper{"envuidgid", "", "", "", "", 1},
    Wrapper{"s6-setuidgid", "", "", "", "", 1},
    Wrapper{"envdir", "", "", "", "", 1},
    Wrapper{"s6-envdir", "", "", "", "", 1},
    Wrapper{"setlock", "", "", "", "", 1},
    Wrapper{"lckdo", "", "-W", "", "", 1},
    Wrapper{"ssh-agent", "", "-a -E -t -P -O", "-k"},
    Wrapper{"dbus-launch", "", ""},
    Wrapper{"catchsegv", "", ""},
    Wrapper{"chronic", "", ""},
    Wrapper{"ifne", "", ""},
    Wrapper{"tini", "", "-p -e"},
    Wrapper{"dumb-init", "", "-r --rewrite"},
    Wrapper{"daemonize", "", "-c -e -E -o -p -l -u"},
    Wrapper{"caffeinate", "", "-t -w"},
    Wrapper{"flatpak-spawn", "", ""},
    Wrapper{"direnv", "exec", "", "", "", 1},
    Wrapper{"pipenv", "run", ""},
    Wrapper{"poetry", "run", ""},
    Wrapper{"bundle", "exec", ""},
    Wrapper{"uv", "run",
            "--with --with-editable --with-requirements -p --python --project --directory --package --extra --group "
            "--only-group --env-file --index --default-index -i --index-url --extra-index-url -f --find-links "
            "--index-strategy --keyring-provider -P --upgrade-package --reinstall-package --refresh-package "
            "--resolution --prerelease --exclude-newer -C --config-setting --link-mode --cache-dir --config-file "
            "--color --python-preference --python-platform --allow-insecure-host"},
    Wrapper{"conda", "run", "-n --name -p --prefix --cwd"},
    Wrapper{"mamba", "run", "-n --name -p --prefix --cwd"},
    Wrapper{"micromamba", "run", "-n --name -p --prefix --cwd"},
    Wrapper{"mise", "exec x", "-C --cd -j --jobs -c --command", "", "", kUpToDashes, true},
    Wrapper{"asdf", "exec", ""},
    Wrapper{"rbenv", "exec", ""},
    Wrapper{"pyenv", "exec", ""},
    Wrapper{"nodenv", "exec", ""},
    Wrapper{"goenv", "exec", ""},
    Wrapper{"nvm", "exec", "", "", "", 1},
    Wrapper{"aws-vault", "exec", "-d --duration -t --mfa-token --region --prompt --server --lazy", "", "", 1},
    Wrapper{"doppler", "run",
            "-p --project -c --config --token --scope --fallback --name-transformer --mount --mount-format "
            "--mount-template --mount-max-reads",
            "", "", 0, true},
    Wrapper{"op", "run", "--env-file --account", "", "", 0, true},
    Wrapper{"perf", "stat record trace",
            "-e --event -o --output -p --pid -t --tid -C --cpu -G --cgroup -r --repeat -x --field-separator -I "
            "--interval-print -F --freq -c --count -m --mmap-pages -u --uid -D --delay --call-graph -j "
            "--branch-filter -M --metrics --filter --switch-output"},
    // Without -c it starts an interactive shell, which the line does not fill.
    Wrapper{"nix", "develop shell", "", "", "-c --command"},
    Wrapper{"guix", "shell environment", "", "", "", kUpToDashes, true},
    Wrapper{"distrobox", "enter", "-n --name -a --additional-flags", "", "", kUpToDashes, true},
    Wrapper{"distrobox-enter", "", "-n --name -a --additional-flags", "", "", kUpToDashes, true},
    Wrapper{"toolbox", "run", "-c --container -d --distro -r --release"},
    Wrapper{"machinectl", "shell", "--uid -E --setenv -M --machine", "", "", 1},
    Wrapper{"schroot", "", "-c --chroot -u --user -d --directory -o --option",
            "-l --list -i --info -b --begin-session -e --end-session --config"},
    Wrapper{"lxc-attach", "",
            "-n --name -P --lxcpath -s --namespaces -v --set-var --keep-var -u --uid -g --gid -f --rcfile -o --logfile "
            "-l --logpriority"},
    Wrapper{"lxc-execute", "", "-n --name -P --lxcpath -f --rcfile -s --define -u --uid -g --gid -o --logfile"},
    Wrapper{"pct", "exec", "", "", "", 1},
    Wrapper{"runc", "exec",
            "--cwd --env -e --user -u --process -p --console-socket --pid-file --cap -c --apparmor --process-label "
            "--preserve-fds --cgroup",
            "", "", 1},
    Wrapper{"crun", "exec", "--cwd --env -e --user -u --process -p --console-socket --pid-file --cap -c", "", "", 1},
    Wrapper{"crictl", "exec", "--timeout", "", "", 1},
    // Pushing into or attaching to a session starts nothing.
    Wrapper{"dtach", "", "-n -c -A -N -e -r", "-a -p"},
    Wrapper{"abduco", "", "-c -n -A -e", "-a"},
    Wrapper{"zellij", "run", "-n --name -d --direction --cwd"},
    Wrapper{"fd", "", "", "", "-x --exec -X --exec-batch"},
    Wrapper{"fdfind", "", "", "", "-x --exec -X --exec-batch"},
    Wrapper{"pnpm", "exec", "-C --dir --filter --workspace-concurrency --reporter"},
    Wrapper{"yarn", "exec", ""},
    // With -s its word is a text for the shell, read as one.
    Wrapper{"entr", "", "", "-s"},
    Wrapper{"watchexec", "",
            "-w --watch -W --watch-non-recursive -F --watch-file -e --exts -f --filter --filter-file -j --filter-prog "
            "-i --ignore --ignore-file --fs-events -E --env --shell --delay-run -d --debounce --on-busy-update -s "
            "--signal --stop-signal --stop-timeout --timeout --poll --emit-events-to --project-origin --workdir "
            "--log-file --color --wrap-process --socket"},
    // The dynamic loader run as a program starts the program it is given;
    // with --list or --verify it only reads it.
    Wrapper{"ld.so", "", kLoaderValues, kLoaderNone},
    Wrapper{"ld-linux.so.2", "", kLoaderValues, kLoaderNone},
    Wrapper{"ld-linux-x86-64.so.2", "", kLoaderValues, kLoaderNone},
    Wrapper{"ld-linux-aarch64.so.1", "", kLoaderValues, kLoaderNone},
    Wrapper{"ld-linux-armhf.so.3", "", kLoaderValues, kLoaderNone},
    Wrapper{"ld-musl-x86_64.so.1", "", kLoaderValues, kLoaderNone},
    Wrapper{"ld-musl-aarch64.so.1", "", kLoaderValues, kLoaderNone},
    // Logging and job runners: the command after their options (and
    // logsave's log file), run as it is written.
    Wrapper{"systemd-cat", "", "-t --identifier -p --priority --stderr-priority --namespace"},
    Wrapper{"logsave", "", "", "", "", 1},
    Wrapper{"srun", "",
            "-A --account -b --begin -c --cpus-per-task -C --constraint -d --dependency -D --chdir -e --error -G "
            "--gpus -i --input -J --job-name -L --licenses -m --distribution -n --ntasks -N --nodes -o --output -p "
            "--partition -q --qos -t --time -w --nodelist -x --exclude -F --nodefile --mem --mem-per-cpu "
            "--mem-per-gpu --gres --reservation --ntasks-per-node --gpus-per-node --cpu-bind --export --mpi"},
    // Given a job to query or change, it queues nothing.
    Wrapper{"tsp", "", "-L -D -N -W",
            "-K -C -l -S -t -c -o -i -p -s -r -w -k -T -u -U -h -V -a -q -R -M"},
    Wrapper{"pueue", "add",
            "-w --working-directory -d --delay -g --group -a --after -o --priority -l --label"},
    // Terminals started on a command: the rest of their words after it.
    Wrapper{"xterm", "", "", "", "-e"},
    Wrapper{"uxterm", "", "", "", "-e"},
    Wrapper{"urxvt", "", "", "", "-e"},
    Wrapper{"rxvt", "", "", "", "-e"},
    Wrapper{"st", "", "", "", "-e"},
    Wrapper{"konsole", "", "", "", "-e"},
    Wrapper{"alacritty", "", "", "", "-e --command"},
    Wrapper{"gnome-terminal", "", "", "", "-- -x --execute"},
    Wrapper{"xfce4-terminal", "", "", "", "-x --execute"},
    Wrapper{"terminator", "", "", "", "-x --execute"},
    Wrapper{"tilix", "", "", "", "-x --execute"},
    Wrapper{"wezterm", "start", "", "", "--"},
};

// Programs that hand a text of theirs to the shell: the value of one of
// their options, or their last operand, after the subcommand words they run
// it under.
struct Texts {
  std::string_view name;
  std::string_view path;     // its subcommand words, in order ("" none)
  std::string_view options;  // the options whose value is the text
  bool last = false;         // its last operand is the text
};

constexpr std::array kTexts = {
    Texts{"nix-shell", "", "--run --command"},
    Texts{"vagrant", "ssh", "-c --command"},
    Texts{"gcloud", "compute ssh", "--command"},
    Texts{"scl", "enable", "", true},
    Texts{"sops", "exec-env", "", true},
    Texts{"sops", "exec-file", "", true},
    Texts{"az", "vm run-command invoke", "--scripts"},
    Texts{"npx", "", "-c --call"},
    Texts{"npm", "exec", "-c --call"},
    Texts{"npm", "x", "-c --call"},
    Texts{"xfce4-terminal", "", "-e --command"},
    Texts{"terminator", "", "-e --command"},
    Texts{"tilix", "", "-e --command"},
    Texts{"mise", "exec", "-c --command"},
    Texts{"mise", "x", "-c --command"},
    Texts{"doppler", "run", "--command"},
    // Keys typed into the focused pane.
    Texts{"zellij", "action write-chars", "", true},
    // Run as soon as the list shows its first line.
    Texts{"fzf", "", "--preview"},
};

// Whether `word` is one of the blank-separated `list`; how many words it
// takes when the list gives a count.
std::optional<std::size_t> listed(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(' '), list.size());
    std::string_view item = list.substr(0, end);
    list.remove_prefix(std::min(end + 1, list.size()));
    std::size_t count = 1;
    if (const std::size_t colon = item.find(':', 1); colon != std::string_view::npos) {
      count = static_cast<std::size_t>(item[colon + 1] - '0');
      item = item.substr(0, colon);
    }
    if (item == word) return count;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> wrapped_at(std::string_view program, const std::vector<Arg>& args) {
  const auto found =
      std::find_if(kWrappers.begin(), kWrappers.end(), [&](const Wrapper& w) { return w.name == program; });
  if (found == kWrappers.end()) return std::nullopt;
  const Wrapper& w = *found;
  const std::size_t n = args.size();
  std::size_t k = 0;
  if (!w.sub.empty()) {
    if (n == 0 || args[0].quoted || !listed(w.sub, args[0].text)) return std::nullopt;
    k = 1;
  }
  if (!w.commands.empty()) {
    // The command is the rest of the words after its option, wherever
    // that stands.
    for (; k < n; ++k) {
      if (!args[k].quoted && listed(w.commands, args[k].text)) return k + 1 < n ? std::optional(k + 1) : std::nullopt;
    }
    return std::nullopt;
  }
  bool dashes = false;
  while (k < n) {
    const std::string_view t = args[k].text;
    if (t == "--"sv) {
      ++k;
      dashes = true;
      break;
    }
    if (t.size() < 2 || t[0] != '-') break;
    const std::string_view name = t.substr(0, t.find('='));
    if (listed(w.none, name)) return std::nullopt;
    if (name.size() == t.size()) {
      if (const std::optional<std::size_t> count = listed(w.values, name)) {
        k += 1 + *count;
        continue;
      }
      // A cluster of letters: the first that takes a value takes the rest
      // of the word, or the next word when it ends the cluster.
      if (t[1] != '-') {
        bool next = false;
        for (std::size_t j = 1; j < t.size(); ++j) {
          const char option[] = {'-', t[j]};
          if (listed(w.none, std::string_view(option, 2))) return std::nullopt;
          if (listed(w.values, std::string_view(option, 2))) {
            next = j + 1 == t.size();
            break;
          }
        }
        k += next ? 2 : 1;
        continue;
      }
    }
    ++k;
  }
  if (!dashes) {
    if (w.own == kUpToDashes) {
      const auto at = std::find_if(args.begin() + static_cast<std::ptrdiff_t>(std::min(k, n)), args.end(),
                                   [](const Arg& a) { return a.text == "--"sv; });
      if (at == args.end()) return std::nullopt;
      k = static_cast<std::size_t>(at - args.begin()) + 1;
      dashes = true;
    } else {
      k += w.own;
      if (k < n && args[k].text == "--"sv) {
        ++k;
        dashes = true;
      }
    }
  }
  if (w.dashes && !dashes) return std::nullopt;
  return k < n ? std::optional(k) : std::nullopt;
}

std::vector<std::string_view> shell_texts(std::string_view program, const std::vector<Arg>& args) {
  std::vector<std::string_view> out;
  for (const Texts& t : kTexts) {
    if (t.name != program) continue;
    // Its subcommand words come first among its operands.
    std::size_t k = 0;
    std::string_view path = t.path;
    std::vector<std::size_t> operands;
    for (; k < args.size(); ++k) {
      const std::string_view a = args[k].text;
      if (a.size() > 1 && a[0] == '-') {
        const std::size_t eq = a.find('=');
        if (listed(t.options, a.substr(0, eq))) {
          if (!path.empty()) break;
          if (eq != std::string_view::npos) {
            out.push_back(a.substr(eq + 1));
          } else if (k + 1 < args.size()) {
            out.push_back(args[++k].text);
          }
        }
        continue;
      }
      if (!path.empty()) {
        const std::size_t end = std::min(path.find(' '), path.size());
        if (a != path.substr(0, end)) break;
        path.remove_prefix(std::min(end + 1, path.size()));
        continue;
      }
      operands.push_back(k);
    }
    if (!path.empty()) continue;
    if (t.last && !operands.empty()) out.push_back(args[operands.back()].text);
  }
  // entr -s: its first operand is the text.
  if (program == "entr"sv) {
    std::size_t k = 0;
    bool shell = false;
    for (; k < args.size() && args[k].text.size() > 1 && args[k].text[0] == '-'; ++k) {
      if (args[k].text[1] != '-' && args[k].text.find('s') != std::string_view::npos) shell = true;
    }
    if (shell && k < args.size()) out.push_back(args[k].text);
  }
  // dialog --prgbox [TEXT] COMMAND HEIGHT WIDTH: the shell runs the command
  // and the box shows what it prints. With three words there is no text.
  if (program == "dialog"sv) {
    for (std::size_t k = 0; k < args.size(); ++k) {
      if (args[k].text != "--prgbox"sv) continue;
      std::size_t words = 0;
      while (k + 1 + words < args.size() && !args[k + 1 + words].text.starts_with("--")) ++words;
      if (words >= 4) {
        out.push_back(args[k + 2].text);
      } else if (words >= 1) {
        out.push_back(args[k + 1].text);
      }
    }
  }
  // lldb's own commands: "platform shell" (or its alias "shell") runs the rest.
  if (program == "lldb"sv) {
    static constexpr std::string_view kCommands = "-o --one-line -O --one-line-before-file -k --one-line-on-crash";
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      if (!listed(kCommands, args[k].text)) continue;
      std::string_view c = args[++k].text;
      while (!c.empty() && (c.front() == ' ' || c.front() == '\t')) c.remove_prefix(1);
      if (c.starts_with("platform ")) {
        c.remove_prefix(9);
        while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
      }
      if (c.starts_with("shell ")) out.push_back(c.substr(6));
    }
  }
  return out;
}

std::optional<std::string> daemon_started(std::string_view program, const std::vector<Arg>& args) {
  if (program != "start-stop-daemon"sv) return std::nullopt;
  bool start = false;
  std::string_view exec, startas;
  std::size_t k = 0;
  for (; k < args.size(); ++k) {
    const std::string_view t = args[k].text;
    if (t == "--"sv) break;
    const std::size_t eq = t.find('=');
    const std::string_view name = t.substr(0, eq);
    start = start || name == "--start"sv || name == "-S"sv;
    std::string_view* into = name == "--exec"sv || name == "-x"sv          ? &exec
                             : name == "--startas"sv || name == "-a"sv ? &startas
                                                                       : nullptr;
    if (!into) continue;
    if (eq != std::string_view::npos) {
      *into = t.substr(eq + 1);
    } else if (k + 1 < args.size()) {
      *into = args[++k].text;
    }
  }
  const std::string_view run = startas.empty() ? exec : startas;
  if (!start || run.empty()) return std::nullopt;
  // The program and the words after "--", each quoted as one word.
  std::string line;
  const auto quote = [&](std::string_view word) {
    line.push_back('\'');
    for (const char c : word) {
      if (c == '\'') {
        line += "'\\''";
      } else {
        line.push_back(c);
      }
    }
    line.push_back('\'');
  };
  quote(run);
  for (++k; k < args.size(); ++k) {
    line.push_back(' ');
    quote(args[k].text);
  }
  return line;
}

std::vector<std::string> remote_commands(std::string_view program, const std::vector<Arg>& args) {
  std::vector<std::string> out;
  if (program != "aws"sv) return out;
  const auto has = [&](std::string_view word) {
    return std::any_of(args.begin(), args.end(), [&](const Arg& a) { return a.text == word; });
  };
  if (!has("ssm") || !has("send-command")) return out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    std::string_view v = args[k].text;
    if (v == "--parameters"sv && k + 1 < args.size()) {
      v = args[++k].text;
    } else if (v.starts_with("--parameters=")) {
      v.remove_prefix(13);
    } else {
      continue;
    }
    // commands=["a","b"] or {"commands":["a"]}, or commands=a: each a line.
    const std::size_t key = v.find("commands");
    if (key == std::string_view::npos) continue;
    std::size_t p = key + 8;
    while (p < v.size() && (v[p] == '"' || v[p] == ':' || v[p] == '=' || v[p] == ' ')) ++p;
    if (p < v.size() && v[p] != '[') {
      out.emplace_back(v.substr(p, v.find_first_of(",}", p) - p));
      continue;
    }
    for (++p; p < v.size() && v[p] != ']';) {
      if (v[p] != '"') {
        ++p;
        continue;
      }
      std::string line;
      for (++p; p < v.size() && v[p] != '"'; ++p) {
        if (v[p] == '\\' && p + 1 < v.size()) ++p;
        line.push_back(v[p]);
      }
      ++p;
      out.push_back(std::move(line));
    }
  }
  return out;
}

std::vector<std::string_view> benchmarked(const std::vector<Arg>& args) {
  // The options whose value is a command, and those that take other words.
  static constexpr std::string_view kCommands = "-p --prepare -s --setup -c --cleanup --conclude --reference";
  static constexpr std::string_view kValues =
      "-w --warmup -m --min-runs -M --max-runs -r --runs -P:3 --parameter-scan:3 -D --parameter-step-size "
      "-L:2 --parameter-list:2 -S --shell --style --sort -u --time-unit --export-asciidoc --export-csv "
      "--export-json --export-markdown --export-orgmode --output --input -n --command-name";
  std::vector<std::string_view> out;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view t = args[k].text;
    const std::size_t eq = t.find('=');
    const std::string_view name = t.substr(0, eq);
    if (t.size() > 1 && t[0] == '-') {
      if (listed(kCommands, name)) {
        if (eq != std::string_view::npos) {
          out.push_back(t.substr(eq + 1));
        } else if (k + 1 < args.size()) {
          out.push_back(args[++k].text);
        }
      } else if (const std::optional<std::size_t> count = listed(kValues, name);
                 count && eq == std::string_view::npos) {
        k += *count;
      }
      continue;
    }
    out.push_back(t);
  }
  return out;
}

}  // namespace orv_guard::detail
