/*
 * Pins the shell text the monitor runs on a server, byte for byte, together with its quoting. The
 * fast and disk scripts are fixed strings compared with full literals, while the mount script is
 * built around a path that goes through sh_quote. sh_command wraps a whole script in one more
 * layer of that quoting, and the last test hands the results to a local shell to show that they
 * read back unchanged.
 */
#include "orv_monitor/script.hpp"

#include <gtest/gtest.h>

#include <string>

#include "local_shell.hpp"

namespace orv_monitor::script {
namespace {

TEST(MonitorScripts, FastScriptIsByteExact) {
  const std::string expected =
      "LC_ALL=C; export LC_ALL; echo '@@stat'; head -n 1 /proc/stat; grep -c '^cpu[0-9]' "
      "/proc/stat; "
      "echo '@@mem'; cat /proc/meminfo; echo '@@load'; cat /proc/loadavg; cat /proc/uptime; "
      "echo '@@net'; cat /proc/net/dev";
  EXPECT_EQ(fast_script(), expected);
  EXPECT_EQ(fast_script().size(), 210u);
  // Both calls must return a reference to the same string, so the text isn't built anew on each
  // call.
  EXPECT_EQ(&fast_script(), &fast_script());
}

TEST(MonitorScripts, DiskScriptIsByteExact) {
  const std::string expected =
      R"(LC_ALL=C; export LC_ALL; T() { if command -v timeout >/dev/null 2>&1; then timeout 5 "$@"; else "$@"; fi; }; )"
      R"(echo '@@mounts'; cat /proc/self/mountinfo; )"
      R"(mps=$(awk '{n=0; for(i=7;i<=NF;i++) if($i=="-"){n=i;break} if(n==0) next; if($(n+1) ~ /^(nfs|nfs4|cifs|smb3|smbfs|ceph|glusterfs|9p|afs|lustre|gpfs|beegfs|davfs|ncpfs|fuse\.sshfs|fuse\.glusterfs|fuse\.davfs2|fuse\.rclone|fuse\.s3fs)$/) next; if($5 ~ /\\/) next; print $5}' /proc/self/mountinfo | sort -u | head -n 300); )"
      R"(echo '@@df'; [ -n "$mps" ] && T df -P -k $mps 2>/dev/null; echo '@@dfi'; [ -n "$mps" ] && T df -P -i $mps 2>/dev/null; true)";
  EXPECT_EQ(disk_script(), expected);
  EXPECT_EQ(disk_script().size(), 595u);
  // The mount points go to df unquoted (one word each); the script is sent as
  // it stands, so any glob in it could only ever expand on the server.
  EXPECT_NE(disk_script().find("df -P -k $mps 2>"), std::string::npos);
  EXPECT_NE(disk_script().find("df -P -i $mps 2>"), std::string::npos);
  // mountinfo writes a space in a path as \040. Skipping paths with a backslash keeps each
  // remaining one a single word for the unquoted $mps.
  EXPECT_NE(disk_script().find(R"(if($5 ~ /\\/) next)"), std::string::npos);
  EXPECT_EQ(disk_script().find('\n'), std::string::npos);
}

TEST(MonitorScripts, ShQuote) {
  // A quote inside the text closes the quoted part, adds an escaped quote and opens a new part.
  // Empty text still becomes '' so that it stays an argument.
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "''"},
      {"it's", R"('it'\''s')"},
      {"plain", "'plain'"},
      {"''", R"(''\'''\''')"},
      {"$HOME `x` \"y\" \\", "'$HOME `x` \"y\" \\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(sh_quote(c.in), c.out) << c.in;
  EXPECT_EQ(sh_command("echo 'a'"), R"(sh -c 'echo '\''a'\''')");
}

TEST(MonitorScripts, MountScriptQuotesThePathInBothPlaces) {
  EXPECT_EQ(mount_script("/mnt/it's"),
            "LC_ALL=C; export LC_ALL; if command -v timeout >/dev/null 2>&1; "
            "then timeout 3 stat -f -c '%S %b %f %a %c %d' -- '/mnt/it'\\''s'; "
            "else stat -f -c '%S %b %f %a %c %d' -- '/mnt/it'\\''s'; fi; echo \"@@rc=$?\"");
  // A path starting with a dash must come after --, or stat would read it as options.
  const std::string dash = mount_script("-rf");
  EXPECT_NE(dash.find("timeout 3 stat -f -c '%S %b %f %a %c %d' -- '-rf'"), std::string::npos);
  EXPECT_NE(dash.find("else stat -f -c '%S %b %f %a %c %d' -- '-rf'"), std::string::npos);
}

// sh -c with the quoted script runs exactly the script: the command line a
// POSIX shell reads back gives the same bytes.
TEST(MonitorScripts, ShCommandRoundTripsThroughAShell) {
  for (const std::string* script : {&disk_script(), &fast_script()}) {
    EXPECT_EQ(testing::sh_output("printf %s " + sh_quote(*script)), *script);
  }
  // $x comes back as written: the outer quoting protects it from the first shell and its own
  // quotes from the second.
  EXPECT_EQ(testing::sh_output(sh_command("printf '%s|' \"it's\" '$x'")), "it's|$x|");
}

}  // namespace
}  // namespace orv_monitor::script
