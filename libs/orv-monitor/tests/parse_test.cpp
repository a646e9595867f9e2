/*
 * Feeds fixed texts to the parsers of the monitoring output and compares the results with exact
 * values. The parsers keep no state between calls, so each check stands alone. Two ways of
 * handling bad input run through the cases: where one figure set is expected, as for CPU, memory
 * or load, it is refused as a whole, while lists such as interfaces, mounts and df rows lose only
 * the bad line. The last test feeds very large or binary input and checks that limits and results
 * still hold.
 */
#include "orv_monitor/parse.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "test_support/timing.hpp"

namespace orv_monitor::parse {
namespace {

using namespace std::string_literals;

TEST(MonitorParse, SplitSections) {
  // Text before the first marker is dropped. A body runs up to the next marker and keeps its line
  // break.
  const auto s = split_sections("junk\n@@stat\nx\n@@mem\ny");
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s.at("@@stat"), "x\n");
  EXPECT_EQ(s.at("@@mem"), "y");

  // Exit lines, spaced markers and tabs; trailing spaces and CR leave the name.
  const auto t = split_sections("@@a  \r\n@@rc=0\n@@not a marker\n@@b\t1\n@@c");
  EXPECT_EQ(t.at("@@a"), "@@rc=0\n@@not a marker\n");
  EXPECT_EQ(t.at("@@b\t1"), "");
  EXPECT_EQ(t.at("@@c"), "");  // last line: empty body
  EXPECT_EQ(t.size(), 3u);

  // A repeated marker: the later section wins. "@@" alone is a header too.
  const auto r = split_sections("@@x\n1\n@@x\n2\n@@\n");
  EXPECT_EQ(r.at("@@x"), "2\n");
  EXPECT_EQ(r.at("@@"), "");
  EXPECT_TRUE(split_sections("").empty());
  // A line has to start with two "@" side by side to count as a marker.
  EXPECT_TRUE(split_sections("@\n@ @\n").empty());
}

TEST(MonitorParse, StatAcrossKernelFormats) {
  const struct {
    const char* name;
    // A `std::string` and not a C string, so that the case with a NUL keeps the bytes after it.
    std::string body;
    std::optional<CpuTimes> want;
  } cases[] = {
      {"four counters", "cpu 10 0 5 80\n", CpuTimes{95, 80, 0, 0, 1}},
      {"seven (2.6.0)", "cpu  1 2 3 4 5 6 7\n8\n", CpuTimes{28, 9, 5, 0, 8}},
      {"eight with steal", "cpu 1 2 3 4 5 6 7 8\n2\n", CpuTimes{36, 9, 5, 8, 2}},
      {"ten with guest", "cpu  4705 356 584 3699 23 23 0 7 11 13\n16\n",
       CpuTimes{9397, 3722, 23, 7, 16}},
      {"cores zero", "cpu 10 0 5 80\n0\n", CpuTimes{95, 80, 0, 0, 1}},
      {"cores word", "cpu 10 0 5 80\nmany\n", CpuTimes{95, 80, 0, 0, 1}},
      {"cores past 32 bits", "cpu 10 0 5 80\n4294967296\n", CpuTimes{95, 80, 0, 0, 1}},
      {"plus sign, stops at a word", "cpu +10 0 5 80 x 9\n", CpuTimes{95, 80, 0, 0, 1}},
      {"per-cpu line", "cpu0 10 0 5 80\n", std::nullopt},
      {"three counters", "cpu 10 0 5\n", std::nullopt},
      {"negative", "cpu 10 -1 5 80\n", std::nullopt},
      {"overflowing counter", "cpu 18446744073709551616 0 5 80\n", std::nullopt},
      {"sum past 64 bits", "cpu 18446744073709551615 1 0 0\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"NUL inside", "cpu 1\0 2 3 4\n"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stat(c.body), c.want) << c.name;
}

TEST(MonitorParse, Meminfo) {
  const std::string modern =
      "MemTotal:       16318480 kB\nMemFree:         1184312 kB\nMemAvailable:   10226856 kB\n"
      "Buffers:          503972 kB\nCached:          8325908 kB\nSwapCached:            0 kB\n"
      "SwapTotal:       999420 kB\nSwapFree:         999420 kB\n";
  auto m = parse_meminfo(modern);
  ASSERT_TRUE(m);
  // MemFree is not used when MemAvailable is there, and SwapCached is not mistaken for Cached.
  EXPECT_EQ(*m, (types::Mem{16318480, 10226856, 503972, 8325908, 999420, 999420}));

  // Kernels before 3.14: free + buffers + cached, never above the total.
  auto old = parse_meminfo("MemTotal: 1000 kB\nMemFree: 600 kB\nBuffers: 300 kB\nCached: 200 kB\n");
  ASSERT_TRUE(old);
  // 600 + 300 + 200 = 1100, cut to the total of 1000.
  EXPECT_EQ(old->available_kb, 1000u);
  EXPECT_EQ(old->swap_total_kb, 0u);
  EXPECT_EQ(old->swap_free_kb, 0u);
  auto partial = parse_meminfo("MemTotal: 1000 kB\nMemFree: 10 kB\n");
  ASSERT_TRUE(partial);
  // Missing parts count as 0 in the sum but stay absent in the result, so a caller can tell "not
  // reported" from 0.
  EXPECT_EQ(partial->available_kb, 10u);
  EXPECT_FALSE(partial->buffers_kb);
  EXPECT_FALSE(partial->cached_kb);
  // Sums that would wrap saturate, then the total caps them.
  auto huge = parse_meminfo("MemTotal: 5\nMemFree: 18446744073709551615\nCached: 9\n");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->available_kb, 5u);

  EXPECT_FALSE(parse_meminfo("MemFree: 1 kB\n"));
  EXPECT_FALSE(parse_meminfo("MemTotal: 0 kB\nMemFree: 0 kB\n"));  // nothing to divide by
  EXPECT_FALSE(parse_meminfo("MemTotal: -5 kB\n"));
  // One more than 64 bits can hold: the value is refused, not wrapped to 0.
  EXPECT_FALSE(parse_meminfo("MemTotal: 18446744073709551616 kB\n"));
  // A later line replaces an earlier one; lines without a number are skipped.
  auto twice = parse_meminfo("MemTotal: 10\nMemTotal: 20\nMemAvailable: x\n");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->total_kb, 20u);
}

// Values must be finite and not negative, and the load needs three of them. Forms such as "+1",
// "2e0" and "3." are accepted; a decimal comma, "nan", "inf" and the overflowing "1e999" are not.
TEST(MonitorParse, LoadAndUptime) {
  using Load = std::array<double, 3>;
  EXPECT_EQ(parse_loadavg("0.52 0.58 0.59 2/1234 56789"), (Load{0.52, 0.58, 0.59}));
  EXPECT_EQ(parse_loadavg("+1 2e0 3."), (Load{1, 2, 3}));
  for (const char* bad :
       {"0.5 0.5", "a b c", "nan 1 1", "1 inf 1", "1 1 -0.5", "1 1 1e999", "", "1,5 1 1"}) {
    EXPECT_FALSE(parse_loadavg(bad)) << bad;
  }
  // Only the first number is used; the second is idle time.
  EXPECT_EQ(parse_uptime("350735.47 234388.90"), 350735.47);
  for (const char* bad : {"", "  ", "up", "NaN", "-1", "infinity"})
    EXPECT_FALSE(parse_uptime(bad)) << bad;
}

// Received bytes are the first counter and sent bytes the ninth, so a line needs at least nine:
// `eth1` with eight is dropped. The two heading lines have no colon and yield nothing.
TEST(MonitorParse, NetDev) {
  const std::string modern =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
      "drop fifo colls carrier compressed\n"
      "    lo: 1000 10 0 0 0 0 0 0 1000 10 0 0 0 0 0 0\n"
      "  eth0: 5000 50 0 0 0 0 0 0 7000 70 0 0 0 0 0 0\n"
      "  eth1: 1 2 3 4 5 6 7 8\n";
  EXPECT_EQ(parse_netdev(modern),
            (std::vector<IfaceCounters>{{"lo", 1000, 1000}, {"eth0", 5000, 7000}}));
  // Old kernels glue the first counter to the colon.
  EXPECT_EQ(parse_netdev("  eth0:123456 1 0 0 0 0 0 0 654321 1 0 0 0 0 0 0\n"),
            (std::vector<IfaceCounters>{{"eth0", 123456, 654321}}));
  // Overflowing or negative counters make the line too short.
  EXPECT_TRUE(
      parse_netdev("e: 18446744073709551616 1 1 1 1 1 1 1 1\nf: 1 -1 1 1 1 1 1 1 1\n").empty());
  // Invalid UTF-8 in a name is replaced, not passed on.
  EXPECT_EQ(parse_netdev("\xff\xfe: 1 1 1 1 1 1 1 1 2\n").at(0).iface, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(MonitorParse, NetRates) {
  const std::vector<IfaceCounters> before = {{"lo", 100, 100}, {"eth0", 1000, 5000}};
  const std::vector<IfaceCounters> after = {{"eth0", 2000, 4000}, {"new0", 9, 9}, {"lo", 103, 100}};
  // A very short interval, or one that is not a number, gives no rates at all instead of huge or
  // undefined ones.
  EXPECT_TRUE(net_rates(before, after, 0.1).empty());
  EXPECT_TRUE(net_rates(before, after, std::nan("")).empty());
  // The result follows the order of `after`. For `eth0`, 1000 bytes in 2 s make 500, and its sent
  // counter went down, which counts as 0 and not as a wrapped difference. `new0` has no earlier
  // reading and is left out.
  EXPECT_EQ(net_rates(before, after, 2.0),
            (std::vector<types::NetRate>{{"eth0", 500, 0}, {"lo", 2, 0}}));  // 1.5 rounds to 2
  std::vector<IfaceCounters> many_before, many_after;
  for (int i = 0; i < 40; ++i) {
    many_before.push_back({"if" + std::to_string(i), 0, 0});
    many_after.push_back({"if" + std::to_string(i), 10, 10});
  }
  const auto rates = net_rates(many_before, many_after, 1.0);
  // Of the 40 interfaces the first 32 in order are kept, so the last one is `if31`.
  ASSERT_EQ(rates.size(), 32u);
  EXPECT_EQ(rates.back().iface, "if31");
  // A rate beyond 64 bits saturates.
  EXPECT_EQ(net_rates({{"x", 0, 0}}, {{"x", UINT64_MAX, 0}}, 0.25).at(0).rx_bps, UINT64_MAX);
}

TEST(MonitorParse, FileSystemTypes) {
  // Names are compared whole and with their case. A FUSE type counts as a network one only under a
  // known full name, so "fuse.sshfs" does and "fuse.foo" does not.
  for (const char* t : {"nfs", "nfs4", "cifs", "fuse.sshfs", "fuse.s3fs", "9p", "beegfs"})
    EXPECT_TRUE(is_network_fs(t)) << t;
  for (const char* t : {"NFS", "nfs3", "fuse.", "fuse.foo", "ext4", ""})
    EXPECT_FALSE(is_network_fs(t)) << t;
  for (const char* t : {"tmpfs", "overlay", "cgroup2", "fuse.lxcfs", "aufs", "binfmt_misc"})
    EXPECT_TRUE(is_virtual_fs(t)) << t;
  // The two groups don't cover everything: "ext4" and "fuse.other" are neither network nor
  // virtual.
  for (const char* t : {"ext4", "fuse.sshfs", "fuse.other", "Tmpfs"})
    EXPECT_FALSE(is_virtual_fs(t)) << t;
}

// An escape needs three octal digits; "\08x" and the cut-off "\04" stay as they are. UTF-8 is
// checked only after decoding, so the two escapes \303\251 join into one valid character instead
// of being replaced one by one.
TEST(MonitorParse, UnescapeOctal) {
  const std::pair<std::string, std::string> cases[] = {
      {"/mnt/my\\040disk", "/mnt/my disk"},
      {"\\08x", "\\08x"},
      {"a\\134b", "a\\b"},
      {"end\\04", "end\\04"},
      {"\\", "\\"},
      {"\\777", "\xEF\xBF\xBD"},  // 511 % 256 = 0xff, not UTF-8
      {"\\303\\251", "\xC3\xA9"},
      {"\\000", "\0"s},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unescape_octal(in), out) << in;
}

TEST(MonitorParse, Mountinfo) {
  const std::string body =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      // optional fields before the separator, an escaped mount point
      "30 22 0:25 / /mnt/my\\040disk rw,nosuid master:3 shared:9 - vfat /dev/sdb\\0401 "
      "ro,fmask=0022\n"
      "40 22 0:50 / /srv/nfs rw,relatime - nfs4 host:/export "
      "rw,vers=4.2,rsize=1048576,proto=tcp,sec=sys\n"
      // a "-" among the first six tokens is no separator: this line has none after it
      "50 22 0:1 / - rw\n"
      "51 22 0:1 - /x rw a b\n"
      "60 22 0:9 / /short rw - tmpfs\n"
      "bad line\n";
  const auto m = parse_mountinfo(body);
  ASSERT_EQ(m.size(), 3u);
  // Only a few options are kept. "relatime" and "errors=remount-ro" are dropped, and "rw" from
  // both fields appears once.
  EXPECT_EQ(m[0], (MountInfo{"/", "ext4", "/dev/sda1", {"rw"}}));
  // The mount is "rw" but its file system "ro". Both are kept, the mount's own option first.
  EXPECT_EQ(m[1], (MountInfo{"/mnt/my disk", "vfat", "/dev/sdb 1", {"rw", "ro"}}));
  EXPECT_EQ(
      m[2],
      (MountInfo{"/srv/nfs", "nfs4", "host:/export", {"rw", "vers=4.2", "proto=tcp", "sec=sys"}}));
  // A separator found only from the seventh token on.
  const auto late = parse_mountinfo("1 2 3 4 - 6 - t s\n");
  ASSERT_EQ(late.size(), 1u);
  // The fifth token is the mount point, even when it is a dash; the real separator here is the
  // seventh.
  EXPECT_EQ(late[0].mount, "-");
  EXPECT_EQ(late[0].fstype, "t");
}

// A row needs three counts, then a percentage or a lone "-", then the mount point. A bare "10" or
// a negative count drops the row.
TEST(MonitorParse, DfOfGnuAndBusybox) {
  const std::string gnu =
      "Filesystem     1024-blocks     Used Available Capacity Mounted on\n"
      "/dev/sda1        101684308 45353496  51122424      48% /\n"
      "tmpfs              8159240        0   8159240       0% /dev/shm\n"
      "/dev/sdb1             1000      100       900      10% /mnt/with  two spaces\n"
      "weird                 1000      100       900       10 /bare-number\n"
      "neg                   1000     -100       900      10% /neg\n";
  const auto g = parse_df(gnu);
  EXPECT_EQ(g.size(), 3u);
  EXPECT_EQ(g.at("/"), (DfRow{101684308, 45353496, 51122424}));
  // The mount point is joined again from its words, so two spaces in a row come back as one.
  EXPECT_EQ(g.at("/mnt/with two spaces"), (DfRow{1000, 100, 900}));
  EXPECT_FALSE(g.contains("/bare-number"));
  const std::string inodes =
      "Filesystem       Inodes  IUsed    IFree IUse% Mounted on\n"
      "/dev/sda1       6488064 612345  5875719   10% /\n"
      "vfat                  0      0        0     - /boot/efi\n";
  const auto i = parse_df(inodes);
  // File systems without inodes print "-" for the percentage; the row is kept with its zeros.
  EXPECT_EQ(i.at("/boot/efi"), (DfRow{0, 0, 0}));
  EXPECT_EQ(i.at("/"), (DfRow{6488064, 612345, 5875719}));
  const std::string busybox =
      "Filesystem           1024-blocks    Used Available Capacity Mounted on\n"
      "overlay                 61255492  9862028  48252136  17% /\n"
      "Filesystem 1 1 1 1% /not-a-heading-any-more\n";
  const auto b = parse_df(busybox);
  EXPECT_EQ(b.at("/"), (DfRow{61255492, 9862028, 48252136}));
  // Only the first line is treated as a heading. Later, a row whose source is called "Filesystem"
  // is data.
  EXPECT_TRUE(b.contains("/not-a-heading-any-more"));
  EXPECT_TRUE(parse_df("").empty());
}

TEST(MonitorParse, MountCheck) {
  const struct {
    const char* name;
    // The figures are block size, blocks, free, available, inodes and free inodes. With 4096-byte
    // blocks, 100 - 40 = 60 used make 240 KiB and 30 available make 120; the total is their sum,
    // 360, not the 400 of all blocks. More free than total counts as nothing used.
    std::string out;
    MountCheck want;
  } cases[] = {
      {"figures", "4096 100 40 30 10 4\n@@rc=0\n", MountFigures{360, 240, 120, 60.0}},
      {"no inodes", "4096 100 40 30 0 0\n@@rc=0\n", MountFigures{360, 240, 120, std::nullopt}},
      {"free above total", "1024 10 20 5 3 9\n@@rc=0\n", MountFigures{5, 0, 5, 0.0}},
      {"timed out", "@@rc=124\n", MountTimedOut{}},
      {"failed", "stat: cannot read\n@@rc=1\n", MountFailed{}},
      {"no exit line", "4096 100 40 30 10 4\n", MountFailed{}},
      {"last exit line counts", "4096 100 40 30 10 4\n@@rc=124\n@@rc=0\n",
       MountFigures{360, 240, 120, 60.0}},
      {"spaced status", "4096 100 40 30 10 4\n@@rc= +0 \n", MountFigures{360, 240, 120, 60.0}},
      {"word status", "4096 100 40 30 10 4\n@@rc=zero\n", MountFailed{}},
      {"status past 32 bits", "@@rc=4294967420\n", MountFailed{}},
      {"negative status", "@@rc=-124\n", MountFailed{}},
      {"five numbers", "4096 100 40 30 10\n@@rc=0\n", MountFailed{}},
      {"seven numbers", "4096 100 40 30 10 4 5\n@@rc=0\n", MountFailed{}},
      {"zero block size", "0 100 40 30 10 4\n@@rc=0\n", MountFailed{}},
      {"bytes past 64 bits", "1099511627776 18446744073709551615 0 0 1 1\n@@rc=0\n", MountFailed{}},
      {"inode rounding", "1024 1 0 0 3 2\n@@rc=0\n", MountFigures{1, 1, 0, 33.3}},
  };
  // The status 4294967420 is 2^32 + 124: cut to 32 bits it would pass for a timeout, but it must
  // count as a failure. Sizes whose product exceeds 64 bits fail as well.
  for (const auto& c : cases) EXPECT_EQ(parse_mount_check(c.out), c.want) << c.name;
}

TEST(MonitorParse, UsedPercent) {
  // With nothing used and nothing available there is no share to compute, so there is no value
  // instead of 0 %.
  EXPECT_FALSE(used_percent(0, 0));
  EXPECT_EQ(used_percent(1, 2), 33.3);
  EXPECT_EQ(used_percent(2, 1), 66.7);
  // The arguments are used and available, so this is 1 / 16 = 6.25 %, and the half is rounded up
  // to 6.3.
  EXPECT_EQ(used_percent(1, 15), 6.3);
  // The sum of the two doesn't fit in 64 bits; a wrapped sum would not give 50 %.
  EXPECT_EQ(used_percent(UINT64_MAX, UINT64_MAX), 50.0);
}

// What a hostile server can send: nothing crashes, sizes stay bounded by the
// input, and bad figures are left out.
TEST(MonitorParse, HostileOutput) {
  const std::string no_lf(262144, 'x');
  EXPECT_TRUE(split_sections(no_lf).empty());
  EXPECT_FALSE(parse_stat(no_lf));
  EXPECT_FALSE(parse_meminfo(no_lf));
  EXPECT_TRUE(parse_netdev(no_lf).empty());
  EXPECT_TRUE(parse_mountinfo(no_lf).empty());
  EXPECT_TRUE(parse_df(no_lf).empty());
  EXPECT_EQ(parse_mount_check(no_lf), MountCheck{MountFailed{}});

  std::string markers;
  // Seven names repeat 10000 times, and each later section replaces the one before, so the map
  // stays at seven. The `s` suffix keeps the NUL in the body.
  for (int i = 0; i < 10000; ++i) markers += "@@m" + std::to_string(i % 7) + "\n\0\xff\n"s;
  const auto s = split_sections(markers);
  EXPECT_EQ(s.size(), 7u);
  EXPECT_EQ(s.at("@@m0"), "\0\xff\n"s);

  std::string ifaces, mounts;
  for (int i = 0; i < 10000; ++i) {
    ifaces += "i" + std::to_string(i) + ": 1 1 1 1 1 1 1 1 1\n";
    mounts += "1 1 1 / /m" + std::to_string(i) + "\x01\x7f rw - nfs s\\377 rw\n";
  }
  EXPECT_EQ(parse_netdev(ifaces).size(), 10000u);
  // Both readings are equal, so the rates are zero, but such interfaces are still listed up to the
  // limit.
  EXPECT_EQ(net_rates(parse_netdev(ifaces), parse_netdev(ifaces), 1.0).size(), kMaxNetRates);
  const auto m = parse_mountinfo(mounts);
  ASSERT_EQ(m.size(), 10000u);
  // Control characters are valid UTF-8 and pass through the parser; code that uses the path has to
  // deal with them.
  EXPECT_EQ(m[0].mount, "/m0\x01\x7f");
  EXPECT_EQ(m[0].source, "s\xEF\xBF\xBD");

  // A megabyte of distinct kept options on one mount: each was looked for
  // among all those kept before it, which took 24 s.
  std::string options = "rw";
  for (int i = 0; options.size() < 1024 * 1024; ++i) options += ",vers=" + std::to_string(i);
  const auto start = std::chrono::steady_clock::now();
  const auto many = parse_mountinfo("1 1 1 / /m " + options + " - nfs s ro,sec=sys," + options + "\n");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(many.size(), 1u);
  // The list stops at 16: "rw" and then "vers=0" to "vers=14". The "ro" and "sec=sys" of the
  // second field come too late to be kept.
  ASSERT_EQ(many[0].options.size(), 16u);
  EXPECT_EQ(many[0].options.front(), "rw");
  EXPECT_EQ(many[0].options.back(), "vers=14");
  // The time is measured in each build but judged only where the flag allows it.
  if (test_support::kJudgeSpeed) {
    EXPECT_LT(elapsed, std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace orv_monitor::parse
