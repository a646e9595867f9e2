/*
 * Asks a remote host which terminals an SSH connection has open, and turns the printed answers
 * into typed records. Two functions build "sh -c" command lines whose scripts look up the sshd
 * process above them and inspect its children on terminals. The folder script prints "SH|" and
 * "CWD|" lines, read by parse_shells and parse_cwd, while the foreground script prints bare ps
 * rows for parse_foreground. When several shells share a connection, pick_by_idle matches one by
 * its idle time. The functions keep no state, so the field order in the scripts and the order in
 * the parsers must change together.
 */
#include "orv_ssh/facts.hpp"

#include <array>
#include <algorithm>
#include <charconv>
#include <limits>

#include "orv_core/utf8.hpp"
#include "text.hpp"
#include "orv_core/shell_quote.hpp"

namespace orv_ssh::facts {
namespace {

// The folder script, line by line. A folder whose name holds a line feed is
// left out: its line would be cut there and name another folder.
constexpr std::string_view kCwdScript[] = {
    R"sh(kindof() { c=${1##*/}; case "$c" in tmux*) echo tmux;; screen*|SCREEN*) echo screen;; ssh) echo ssh;; sudo|su|doas|login) echo sudo;; *) echo shell;; esac; };)sh",
    R"sh(tmuxpane() { S=$(tr '\0' '\n' </proc/$1/cmdline 2>/dev/null | sed -n '/^-S$/{n;p;q;}'); L=$(tr '\0' '\n' </proc/$1/cmdline 2>/dev/null | sed -n '/^-L$/{n;p;q;}'); T=$(tr '\0' '\n' </proc/$1/environ 2>/dev/null | sed -n 's/^TMUX_TMPDIR=//p'); if [ -n "$S" ]; then TMUX_TMPDIR=$T tmux -S "$S" display-message -p -c "$2" '#{pane_current_path}' 2>/dev/null; elif [ -n "$L" ]; then TMUX_TMPDIR=$T tmux -L "$L" display-message -p -c "$2" '#{pane_current_path}' 2>/dev/null; else TMUX_TMPDIR=$T tmux display-message -p -c "$2" '#{pane_current_path}' 2>/dev/null; fi | head -n 1; };)sh",
    R"sh(if [ -r /proc/$$/stat ]; then)sh",
    R"sh(readstat() { l=; read -r l <"/proc/$1/stat" 2>/dev/null; [ -n "$l" ] || return 1; set -- ${l##*) }; pp=$2; tn=$5; tg=$6; };)sh",
    R"sh(cwdof() { readlink /proc/$1/cwd 2>/dev/null; };)sh",
    R"sh(ppidof() { readstat "$1" && echo "$pp"; };)sh",
    R"sh(commof() { c=; { read -r c </proc/$1/comm; } 2>/dev/null; echo "$c"; };)sh",
    R"sh(ttyname() { n=$1; ma=$(( (n/256)%4096 )); mi=$(( n%256 + (n/1048576)*256 )); case "$ma" in 4) echo tty$mi;; 13[6-9]|14[0-3]) echo pts/$(( (ma-136)*256+mi ));; *) echo dev$ma:$mi;; esac; };)sh",
    R"sh(p=$PPID; c=$(commof $p); case "$c" in sshd*) ;; *) p=$(ppidof $p);; esac;)sh",
    R"sh(list() { for f in /proc/[0-9]*/stat; do s=${f#/proc/}; s=${s%/stat}; readstat $s || continue; [ "$pp" = "$p" ] || continue; [ "$tn" != 0 ] || continue; echo "$s $(ttyname $tn) $tg"; done; };)sh",
    R"sh(else)sh",
    R"sh(cwdof() { lsof -a -p "$1" -d cwd -Fn 2>/dev/null | sed -n 's/^n//p' | head -n 1; };)sh",
    R"sh(ppidof() { ps -o ppid= -p "$1" 2>/dev/null | tr -d ' '; };)sh",
    R"sh(commof() { ps -o comm= -p "$1" 2>/dev/null; };)sh",
    R"sh(p=$PPID; c=$(commof $p); case "$c" in sshd*) ;; *) p=$(ppidof $p);; esac;)sh",
    R"sh(list() { for s in $(ps -A -o pid= -o ppid= 2>/dev/null | awk -v P="$p" '$2==P{print $1}'); do t=$(ps -o tty= -p "$s" 2>/dev/null | tr -d ' '); case "$t" in ''|'?'*|'-') continue;; esac; g=$(ps -o tpgid= -p "$s" 2>/dev/null | tr -d ' '); echo "$s $t $g"; done; };)sh",
    R"sh(fi;)sh",
    R"sh(nl=$(printf '\n.'); nl=${nl%.}; now=$(date +%s 2>/dev/null); list | while read s t g; do m=$(stat -c %Y /dev/$t 2>/dev/null); a=; [ -n "$m" ] && [ -n "$now" ] && a=$((now-m)); printf 'SH|%s|%s|%s\n' "$s" "$t" "$a"; case "$g" in ''|-*|0) g=$s;; esac; q=$g; n=0; d=; while [ "$q" -gt 1 ] 2>/dev/null && [ $n -lt 8 ]; do d=$(cwdof "$q"); [ -n "$d" ] && break; q=$(ppidof "$q"); [ -n "$q" ] || break; n=$((n+1)); done; k=0; [ "$q" != "$g" ] && k=1; kd=$(kindof "$(commof $g)"); if [ "$kd" = tmux ]; then r=$(tmuxpane $g /dev/$t); if [ -n "$r" ]; then d=$r; k=0; else kd=tmuxc; fi; fi; case "$d" in *"$nl"*) d=;; esac; [ -n "$d" ] && printf 'CWD|%s|%s|%s|%s|%s\n' "$s" "$t" "$k" "$kd" "$d"; done)sh",
};

// Each "=" after a ps column name leaves its header empty, so rows come without a heading. The
// columns must stay in the order tty, stat, etime, args, with args last because it may hold
// spaces.
constexpr std::string_view kForegroundScript =
    R"sh(p=$PPID; c=$(ps -o comm= -p "$p" 2>/dev/null); case "$c" in sshd*) ;; *) p=$(ps -o ppid= -p "$p" 2>/dev/null | tr -d ' ');; esac; for t in $(ps -o tty= --ppid "$p" 2>/dev/null | sort -u); do case "$t" in \?*|'') ;; *) ps -o tty= -o stat= -o etime= -o args= -t "$t" 2>/dev/null;; esac; done)sh";

// The position in this table is the numeric value of the ShellKind, cast in both directions, so
// the order must follow the enumerators. The words must also match what kindof and the tmuxc
// fallback print.
constexpr std::array<std::string_view, 6> kKinds = {"shell", "tmux", "tmuxc", "screen", "ssh", "sudo"};
// Names are compared after the folder and leading dashes are cut off, so "/bin/bash" and "-bash"
// both match "bash".
constexpr std::array<std::string_view, 15> kShells = {"sh",   "nu",   "zsh",  "ksh",   "csh",
                                                      "ash",  "bash", "dash", "fish",  "mksh",
                                                      "tcsh", "pdksh", "xonsh", "elvish", "busybox"};

// "sh -c '...'" with every single quote of the script written as '\''.
std::string sh_c(std::string_view script) { return "sh -c " + orv_core::shell_quote(script); }

// The output's lines split at line feeds, a carriage return before each
// line feed removed.
std::vector<std::string_view> lines_of(std::string_view output) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Position size() is allowed: after a final line feed the search finds nothing, the rest is
  // empty and the loop ends. So "a\n\nb\n" gives "a", "" and "b", with no extra empty line at the
  // end.
  while (start <= output.size()) {
    const std::size_t lf = output.find('\n', start);
    std::string_view line = output.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lf == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

// Unlike lines_of, this drops a whole run of carriage returns, and also one on a last line that
// has no line feed.
std::string_view strip_trailing_cr(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// Splits at '|' into at most `max` parts; the last part keeps further bars.
std::vector<std::string_view> split_bars(std::string_view s, std::size_t max) {
  std::vector<std::string_view> parts;
  // With max 5, "7|pts/0|0|shell|/a|b" gives "7", "pts/0", "0", "shell" and "/a|b". The rest is
  // always pushed, so the result has at least one part even for empty input.
  while (parts.size() + 1 < max) {
    const std::size_t bar = s.find('|');
    if (bar == std::string_view::npos) break;
    parts.push_back(s.substr(0, bar));
    s.remove_prefix(bar + 1);
  }
  parts.push_back(s);
  return parts;
}

// A decimal number with an optional leading '+', nothing else.
template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  // std::from_chars does not take a plus sign, so one is removed first; "+5" reads as 5 and "++5"
  // fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Trailing characters and values too large for T both give no result, rather than a partial or
  // wrapped number.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty text passes, so a caller that needs a number must test for emptiness itself.
bool all_digits(std::string_view s) {
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The white-space separated words of a line with their end positions.
struct Word {
  std::string_view text;
  // Offset just past the word within the line; parse_foreground cuts the command out from there.
  std::size_t end;
};

std::vector<Word> words_of(std::string_view line, std::size_t max) {
  std::vector<Word> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < max) {
    // The position is tried on a copy, so that i still marks the start of the word when the
    // character is not white space.
    std::size_t j = i;
    if (text::is_white_space(text::next(line, j))) {
      i = j;
      continue;
    }
    const std::size_t begin = i;
    while (i < line.size()) {
      std::size_t k = i;
      if (text::is_white_space(text::next(line, k))) break;
      i = k;
    }
    words.push_back({line.substr(begin, i - begin), i});
  }
  return words;
}

}  // namespace

std::string_view kind_name(ShellKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// The script lines are joined by single spaces into one line. Each line must therefore bring its
// own semicolons, and a shell comment in one would swallow all the lines after it.
std::string cwd_command() {
  std::string joined;
  for (const std::string_view line : kCwdScript) {
    const std::string_view trimmed = orv_core::utf8::trim_white_space(line);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += trimmed;
  }
  return sh_c(joined);
}

std::string foreground_command() { return sh_c(kForegroundScript); }

// "SH|812|pts/0|5" gives pid 812, terminal "pts/0" and 5 idle seconds. Lines of other types and
// lines without a valid pid or terminal are skipped, so stray output does not fail the call.
std::vector<ShellProc> parse_shells(std::string_view output) {
  std::vector<ShellProc> shells;
  for (std::string_view line : lines_of(output)) {
    line = strip_trailing_cr(line);
    if (!line.starts_with("SH|")) continue;
    const auto parts = split_bars(line.substr(3), 3);
    const auto pid = parse_unsigned<std::uint32_t>(parts[0]);
    if (!pid || parts.size() < 2 || parts[1].empty()) continue;
    ShellProc shell{*pid, std::string(parts[1]), std::nullopt};
    // The script leaves this field empty when it cannot work out the age, and a clock difference
    // can make it negative. Both leave idle_secs empty, and pick_by_idle then passes over the
    // shell.
    if (parts.size() == 3) shell.idle_secs = parse_unsigned<std::uint64_t>(orv_core::utf8::trim_white_space(parts[2]));
    shells.push_back(std::move(shell));
  }
  return shells;
}

std::expected<ShellCwd, std::string> parse_cwd(std::string_view output,
                                               const std::optional<std::string>& tty) {
  std::vector<ShellCwd> kept;
  for (const std::string_view line : lines_of(output)) {
    if (!line.starts_with("CWD|")) continue;
    // The folder is the fifth and last part, so a folder name containing bars stays whole.
    const auto parts = split_bars(line.substr(4), 5);
    if (parts.size() < 5) continue;
    if (parts[0].empty() || !all_digits(parts[0]) || parts[1].empty()) continue;
    std::optional<ShellKind> kind;
    // Turns the printed word back into its enumerator by table position; a line with an unknown
    // word is dropped.
    for (std::size_t k = 0; k < kKinds.size(); ++k) {
      if (parts[3] == kKinds[k]) kind = static_cast<ShellKind>(k);
    }
    if (!kind) continue;
    const std::string_view folder = strip_trailing_cr(parts[4]);
    // An absolute path is required, which also drops error text that lands in the folder field.
    if (folder.empty() || folder.front() != '/') continue;
    // The third field is "1" when the script had to climb from the terminal's foreground process
    // to a parent to find a readable folder.
    kept.push_back({std::string(folder), std::string(parts[1]), parts[2] == "1", *kind});
  }
  // With a terminal given, the first entry for it wins and other terminals do not matter. Without
  // one, the answer must be unambiguous, so exactly one entry is accepted.
  if (tty) {
    for (ShellCwd& entry : kept) {
      if (entry.tty == *tty) return std::move(entry);
    }
    return std::unexpected(std::string("no shell folder"));
  }
  if (kept.empty()) return std::unexpected(std::string("no shell folder"));
  if (kept.size() > 1) return std::unexpected(std::string("more than one terminal on this connection"));
  return std::move(kept.front());
}

// Finds the shell whose idle time is nearest to the given one, or null when the match is too far
// off or too close to call. The pointer refers into the caller's vector and lasts only while its
// elements stay in place.
const ShellProc* pick_by_idle(const std::vector<ShellProc>& shells, std::uint64_t idle) {
  const ShellProc* best = nullptr;
  std::uint64_t best_d = 0;
  std::uint64_t runner_up = std::numeric_limits<std::uint64_t>::max();
  for (const ShellProc& shell : shells) {
    if (!shell.idle_secs) continue;
    const std::uint64_t s = *shell.idle_secs;
    // The smaller value is subtracted from the larger, as an unsigned difference below zero would
    // wrap to a huge distance.
    const std::uint64_t d = s > idle ? s - idle : idle - s;
    if (!best) {
      best = &shell;
      best_d = d;
    } else if (d < best_d) {
      // The displaced best becomes the runner-up, so the second smallest distance is kept whatever
      // order the shells come in.
      runner_up = std::min(runner_up, best_d);
      best = &shell;
      best_d = d;
    } else {
      runner_up = std::min(runner_up, d);
    }
  }
  if (!best || best_d >= 3) return nullptr;
  // The winner must lead by at least 2 seconds. For idle 11, shells at 10 and 14 have distances 1
  // and 3, and the first is picked; at 10 and 13 they are 1 and 2, and none is. A lone candidate
  // passes because runner_up is still the maximum.
  if (runner_up < best_d + 2) return nullptr;
  return best;
}

std::expected<std::vector<Foreground>, std::string> parse_foreground(std::string_view output,
                                                                     bool all) {
  const std::string unexpected = "unexpected ps output";
  std::vector<Foreground> out;
  for (const std::string_view raw : lines_of(output)) {
    const std::string_view line = orv_core::utf8::trim_white_space(raw);
    if (line.empty()) continue;
    const std::vector<Word> words = words_of(line, 3);
    // A malformed row fails the whole call, unlike in the other parsers. The check comes before
    // the foreground filter, so a bad background row counts too.
    if (words.size() < 3) return std::unexpected(unexpected);
    const std::string_view tty = words[0].text, stat = words[1].text, elapsed = words[2].text;
    // ps writes elapsed time as [[dd-]hh:]mm:ss, so a colon is required and just digits, colons
    // and dashes may appear: "02-03:04:05" passes, "345" does not.
    bool elapsed_ok = elapsed.find(':') != std::string_view::npos;
    for (const char c : elapsed) {
      if (!((c >= '0' && c <= '9') || c == ':' || c == '-')) elapsed_ok = false;
    }
    const char t0 = tty.front();
    const bool tty_ok = (t0 >= 'a' && t0 <= 'z') || (t0 >= 'A' && t0 <= 'Z');
    if (!elapsed_ok || !tty_ok) return std::unexpected(unexpected);
    const std::string_view command = orv_core::utf8::trim_white_space(line.substr(words[2].end));
    // ps puts "+" in the state of a process in its terminal's foreground group.
    if (!all && stat.find('+') == std::string_view::npos) continue;
    if (command.empty()) continue;
    const std::vector<Word> first = words_of(command, 1);
    // The program name is the first word without its folder: "/usr/bin/vim a.txt" gives "vim".
    std::string_view base = first.front().text;
    if (const std::size_t slash = base.rfind('/'); slash != std::string_view::npos) {
      base.remove_prefix(slash + 1);
    }
    std::string_view shell = base;
    while (!shell.empty() && shell.front() == '-') shell.remove_prefix(1);
    bool is_shell = false;
    for (const std::string_view s : kShells) {
      if (shell == s) is_shell = true;
    }
    if (is_shell) continue;
    // Leaves out ps itself and processes whose arguments carry the text of the foreground script,
    // so the query does not report itself.
    if (base == "ps" || command.find("ps -o tty=") != std::string_view::npos) continue;
    out.push_back({std::string(tty), std::string(stat), std::string(elapsed), std::string(command)});
  }
  return out;
}

}  // namespace orv_ssh::facts
