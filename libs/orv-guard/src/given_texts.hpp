// What a program that is not a shell or a wrapper does with the texts its
// words hand it: the command lines it is known to run (an archiver's
// --to-command, rsync's -e, git's pager, alias or exec, an editor's "!"
// command, sed's e, a makefile's recipes, keys sent to a terminal pane, a
// configuration module's effect, a batch of ip or nft commands), the
// word from which its words are a command of their own (docker exec,
// kubectl exec --), and, for any program not known only to print, search
// or store its words, the texts it may run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "name_table.hpp"

namespace orv_guard::detail {

struct Arg {
  std::string_view text;
  bool quoted = false;
};

struct Given {
  std::vector<std::string> lines;      // command lines the program runs
  std::optional<std::size_t> command;  // index of the argument from which the words are a command
  std::vector<std::string> writes;     // files its own commands write (sed's w)
  bool reads_input = false;            // what it runs is read from its standard input
  bool runs_unread = false;            // it runs text the line does not hold
};

// What a program (a base name) is known to do with the texts its words hand
// it: only print, search or store them; run some, as given_texts() tells;
// or nothing known, so it may run any.
enum class Handling : std::uint8_t { MayRun, Keeps, Runs };

// How a program handles the texts its words hand it, and for one known to run
// some, how it takes them.
enum class Runner : std::uint8_t {
  None, Keeper, Archiver, Rsync, Git, Editor, Man, Sed, Make, Container, Compose, Cluster, Tmux, Screen, Sg,
  Ansible, Salt, Parallel, Sort, Split, Ip, Nft, Scp, Sftp, Dpkg, Apt, Tcpdump, Zip, Gdb, Chpasswd, Newusers, Wrapper, Bench,
  Certain
};

// The programs that only print, search or store their words (man is not
// among them: its -P names the pager it runs), and those known to run some.
// In the header: the analysis lays these names into the one table it asks
// of every program word.
inline constexpr NameTable<Runner, 512> kRunners = [] {
  using enum Runner;
  return NameTable<Runner, 512>{
      {"echo", Keeper}, {"printf", Keeper}, {"grep", Keeper}, {"egrep", Keeper}, {"fgrep", Keeper}, {"zgrep", Keeper},
      {"zegrep", Keeper}, {"zfgrep", Keeper}, {"rg", Keeper}, {"ag", Keeper}, {"ack", Keeper}, {"pcregrep", Keeper},
      {"help", Keeper}, {"info", Keeper}, {"apropos", Keeper}, {"whatis", Keeper}, {"logger", Keeper},
      {"notify-send", Keeper}, {"wall", Keeper}, {"banner", Keeper}, {"figlet", Keeper}, {"cowsay", Keeper},
      {"type", Keeper}, {"which", Keeper}, {"whereis", Keeper}, {"test", Keeper}, {"[", Keeper}, {"[[", Keeper},
      {"true", Keeper}, {"false", Keeper}, {":", Keeper}, {"history", Keeper}, {"read", Keeper}, {"mapfile", Keeper}, {"readarray", Keeper}, {"export", Keeper},
      {"declare", Keeper}, {"local", Keeper}, {"readonly", Keeper}, {"typeset", Keeper}, {"alias", Keeper},
      {"unalias", Keeper}, {"let", Keeper}, {"cd", Keeper}, {"pushd", Keeper}, {"mkdir", Keeper}, {"ls", Keeper},
      {"cat", Keeper}, {"touch", Keeper}, {"jq", Keeper}, {"yq", Keeper}, {"column", Keeper}, {"cut", Keeper},
      {"sort", Sort}, {"uniq", Keeper}, {"wc", Keeper}, {"head", Keeper}, {"tail", Keeper}, {"tr", Keeper},
      {"date", Keeper}, {"basename", Keeper}, {"dirname", Keeper}, {"realpath", Keeper}, {"stat", Keeper},
      {"file", Keeper}, {"tar", Archiver}, {"bsdtar", Archiver}, {"gtar", Archiver}, {"rsync", Rsync}, {"git", Git},
      {"vi", Editor}, {"vim", Editor}, {"nvim", Editor}, {"view", Editor}, {"vimdiff", Editor}, {"ex", Editor},
      {"gvim", Editor}, {"rvim", Editor}, {"evim", Editor}, {"ed", Editor}, {"less", Editor}, {"more", Editor}, {"most", Editor},
      {"man", Man}, {"sed", Sed}, {"gsed", Sed}, {"make", Make}, {"gmake", Make}, {"bmake", Make}, {"pmake", Make}, {"docker", Container},
      {"podman", Container}, {"nerdctl", Container}, {"docker-compose", Compose}, {"podman-compose", Compose},
      {"kubectl", Cluster}, {"oc", Cluster}, {"lxc", Cluster}, {"incus", Cluster}, {"multipass", Cluster},
      {"tmux", Tmux}, {"screen", Screen}, {"sg", Sg}, {"ansible", Ansible}, {"salt", Salt}, {"salt-call", Salt},
      {"salt-ssh", Salt}, {"pdsh", Parallel}, {"pssh", Parallel}, {"parallel-ssh", Parallel}, {"clush", Parallel},
      {"split", Split}, {"ip", Ip}, {"nft", Nft}, {"scp", Scp}, {"sftp", Sftp}, {"dpkg", Dpkg}, {"apt", Apt},
      {"apt-get", Apt}, {"aptitude", Apt}, {"tcpdump", Tcpdump}, {"zip", Zip}, {"gdb", Gdb}, {"byobu", Tmux},
      {"chpasswd", Chpasswd}, {"newusers", Newusers}, {"lnewusers", Newusers},
      // Wrappers of a grammar of their own, from its own table.
      {"firejail", Wrapper}, {"bwrap", Wrapper}, {"systemd-nspawn", Wrapper}, {"proot", Wrapper},
      {"faketime", Wrapper}, {"torsocks", Wrapper}, {"torify", Wrapper}, {"proxychains", Wrapper},
      {"proxychains4", Wrapper}, {"cpulimit", Wrapper}, {"trickle", Wrapper}, {"rlwrap", Wrapper}, {"chpst", Wrapper},
      {"softlimit", Wrapper}, {"setuidgid", Wrapper}, {"envuidgid", Wrapper}, {"s6-setuidgid", Wrapper},
      {"envdir", Wrapper}, {"s6-envdir", Wrapper}, {"setlock", Wrapper}, {"lckdo", Wrapper}, {"ssh-agent", Wrapper},
      {"dbus-launch", Wrapper}, {"catchsegv", Wrapper}, {"chronic", Wrapper}, {"ifne", Wrapper}, {"tini", Wrapper},
      {"dumb-init", Wrapper}, {"daemonize", Wrapper}, {"caffeinate", Wrapper}, {"flatpak-spawn", Wrapper},
      {"direnv", Wrapper}, {"pipenv", Wrapper}, {"poetry", Wrapper}, {"bundle", Wrapper}, {"uv", Wrapper},
      {"conda", Wrapper}, {"mamba", Wrapper}, {"micromamba", Wrapper}, {"mise", Wrapper}, {"asdf", Wrapper},
      {"rbenv", Wrapper}, {"pyenv", Wrapper}, {"nodenv", Wrapper}, {"goenv", Wrapper}, {"nvm", Wrapper},
      {"aws-vault", Wrapper}, {"doppler", Wrapper}, {"op", Wrapper}, {"perf", Wrapper}, {"nix", Wrapper},
      {"guix", Wrapper}, {"distrobox", Wrapper}, {"distrobox-enter", Wrapper}, {"toolbox", Wrapper},
      {"machinectl", Wrapper}, {"schroot", Wrapper}, {"lxc-attach", Wrapper}, {"lxc-execute", Wrapper},
      {"pct", Wrapper}, {"runc", Wrapper}, {"crun", Wrapper}, {"crictl", Wrapper}, {"dtach", Wrapper},
      {"abduco", Wrapper}, {"zellij", Wrapper}, {"fd", Wrapper}, {"fdfind", Wrapper}, {"pnpm", Wrapper},
      {"yarn", Wrapper}, {"entr", Wrapper}, {"watchexec", Wrapper}, {"nix-shell", Wrapper}, {"vagrant", Wrapper},
      {"gcloud", Wrapper}, {"scl", Wrapper}, {"sops", Wrapper}, {"az", Wrapper}, {"npx", Wrapper}, {"npm", Wrapper},
      {"lldb", Wrapper}, {"xterm", Wrapper}, {"uxterm", Wrapper}, {"urxvt", Wrapper}, {"rxvt", Wrapper},
      {"st", Wrapper}, {"konsole", Wrapper}, {"alacritty", Wrapper}, {"gnome-terminal", Wrapper},
      {"xfce4-terminal", Wrapper}, {"terminator", Wrapper}, {"tilix", Wrapper}, {"wezterm", Wrapper}, {"fzf", Wrapper}, {"aws", Wrapper},
      {"start-stop-daemon", Wrapper}, {"ld.so", Wrapper}, {"ld-linux.so.2", Wrapper},
      {"ld-linux-x86-64.so.2", Wrapper}, {"ld-linux-aarch64.so.1", Wrapper}, {"ld-linux-armhf.so.3", Wrapper},
      {"ld-musl-x86_64.so.1", Wrapper}, {"ld-musl-aarch64.so.1", Wrapper}, {"systemd-cat", Wrapper},
      {"logsave", Wrapper}, {"srun", Wrapper}, {"tsp", Wrapper}, {"pueue", Wrapper}, {"dialog", Wrapper},
      {"hyperfine", Bench},
      // Text an option certainly runs, from certain_texts().
      {"emacs", Certain}, {"sbatch", Certain}, {"gh", Certain}, {"ctr", Certain}, {"autossh", Certain}};
}();

// How a program of each kind handles the texts its words hand it.
constexpr Handling handling_of(Runner runner) {
  return runner == Runner::None ? Handling::MayRun : runner == Runner::Keeper ? Handling::Keeps : Handling::Runs;
}

// The bytes that make a quoted word read as a command line: a blank or an
// operator.
inline constexpr std::array<bool, 256> kCommandBytes = [] {
  std::array<bool, 256> bytes{};
  for (const char c : std::string_view(" \t\n;|&")) bytes[static_cast<unsigned char>(c)] = true;
  return bytes;
}();

// A word is a text a program may run: quoted, with a blank or an operator.
// Asked of every word of nearly every program, so inline.
inline bool may_run(std::string_view text, bool quoted) {
  if (!quoted) return false;
  for (const char c : text) {
    if (kCommandBytes[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

// What `program` is known to run of `args` (its arguments, after the name).
// `input` is what the line feeds its standard input, where the line holds
// it: here-documents, here-strings, the text a pipe carries.
Given given_texts(std::string_view program, const std::vector<Arg>& args, const std::vector<std::string>& input);
// The same of a program whose kind kRunners gave the caller.
Given given_texts(Runner runner, std::string_view program, const std::vector<Arg>& args,
                  const std::vector<std::string>& input);

// The texts of the arguments a program not known to keep its words may run:
// each quoted word that holds a blank or an operator, or the value of one
// written "name=value".
// Into `out`, emptied first, each with the index of its argument.
void texts_it_may_run(const std::vector<Arg>& args, std::vector<std::pair<std::size_t, std::string_view>>& out);

// The value of NAME=VALUE as the command the variable stands for, when the
// variable names one that programs or the shell run (an editor, a pager, an
// ssh command, a prompt hook, a program's options); nothing for any other.
// NAME+=VALUE stands for what it adds.
std::optional<std::string> command_of_variable(std::string_view assignment);

// The command a git configuration key's value runs, if the key names one.
std::optional<std::string> config_command(std::string_view key, std::string_view value);

}  // namespace orv_guard::detail
