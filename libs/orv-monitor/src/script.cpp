/*
 * Builds the shell commands whose output the parsers read. Each script is one line of segments
 * joined by "; ", setting the C locale first so that tools print untranslated text. The fast and
 * disk scripts mark their parts with "@@" lines, which split_sections looks for, and are built
 * once; the mount script is built per path and ends with its exit status.
 */
#include "orv_monitor/script.hpp"
#include "orv_core/shell_quote.hpp"

#include <initializer_list>

namespace orv_monitor::script {
namespace {

// A segment must be valid before a semicolon, which is why "then" and "else" share a segment with
// their command.
std::string join(std::initializer_list<std::string_view> segments) {
  std::string out;
  for (std::string_view s : segments) {
    if (!out.empty()) out += "; ";
    out += s;
  }
  return out;
}

}  // namespace

std::string sh_quote(std::string_view text) { return orv_core::shell_quote(text); }

std::string sh_command(std::string_view script) { return "sh -c " + sh_quote(script); }

// The order within a section matters: parse_stat expects the core count on the line after the
// totals. The grep pattern requires a digit, so the totals line isn't counted as a core.
const std::string& fast_script() {
  static const std::string text = join({
      "LC_ALL=C",
      "export LC_ALL",
      "echo '@@stat'",
      "head -n 1 /proc/stat",
      "grep -c '^cpu[0-9]' /proc/stat",
      "echo '@@mem'",
      "cat /proc/meminfo",
      "echo '@@load'",
      "cat /proc/loadavg",
      "cat /proc/uptime",
      "echo '@@net'",
      "cat /proc/net/dev",
  });
  return text;
}

// The $mps test keeps df from running without arguments, which would list every file system,
// network ones included. The closing "true" makes the script succeed even if df fails for some
// mount.
const std::string& disk_script() {
  // Network file systems are left to the per-mount check, which has its own
  // time limit; mount points the mount table escapes (\040 ...) never reach
  // df. $mps is unquoted on purpose: one word per mount point.
  static const std::string text = join({
      "LC_ALL=C",
      "export LC_ALL",
      R"(T() { if command -v timeout >/dev/null 2>&1; then timeout 5 "$@"; else "$@"; fi; })",
      "echo '@@mounts'",
      "cat /proc/self/mountinfo",
      R"(mps=$(awk '{n=0; for(i=7;i<=NF;i++) if($i=="-"){n=i;break} if(n==0) next; if($(n+1) ~ /^(nfs|nfs4|cifs|smb3|smbfs|ceph|glusterfs|9p|afs|lustre|gpfs|beegfs|davfs|ncpfs|fuse\.sshfs|fuse\.glusterfs|fuse\.davfs2|fuse\.rclone|fuse\.s3fs)$/) next; if($5 ~ /\\/) next; print $5}' /proc/self/mountinfo | sort -u | head -n 300))",
      "echo '@@df'",
      R"([ -n "$mps" ] && T df -P -k $mps 2>/dev/null)",
      "echo '@@dfi'",
      R"([ -n "$mps" ] && T df -P -i $mps 2>/dev/null)",
      "true",
  });
  return text;
}

// The path is quoted for the shell, and "--" keeps one that starts with a dash from being read as
// an option. After "fi", $? is the status of the branch that ran.
std::string mount_script(std::string_view path) {
  const std::string p = sh_quote(path);
  return join({
      "LC_ALL=C",
      "export LC_ALL",
      "if command -v timeout >/dev/null 2>&1",
      "then timeout 3 stat -f -c '%S %b %f %a %c %d' -- " + p,
      "else stat -f -c '%S %b %f %a %c %d' -- " + p,
      "fi",
      R"(echo "@@rc=$?")",
  });
}

}  // namespace orv_monitor::script
