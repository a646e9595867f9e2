/*
 * Turns the text printed by the monitor's shell scripts into typed readings. split_sections cuts
 * one output into bodies at its "@@" header lines and the parsers each take one body, while
 * parse_mount_check takes the whole output of the single-mount script. Text that lacks what a
 * parser needs gives an empty optional, a skipped row or MountFailed, and sums that could pass 64
 * bits are checked or saturated. Interface names, mount points and options go through clean_utf8
 * on their way into the results. Rates need two readings, so net_rates compares two lists from
 * parse_netdev.
 */
#include "orv_monitor/parse.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orv_core/ascii.hpp"
#include "read.hpp"

namespace orv_monitor::parse {
namespace {

using read::lines;
using read::numbers;
using read::tokens;

// Keep in step with the pattern in disk_script's awk program: a type listed only here would still
// be handed to df there, where an unreachable server can block the call.
constexpr std::array<std::string_view, 19> kNetworkFs = {
    "nfs",       "nfs4",  "cifs",       "smb3",           "smbfs",       "ceph",
    "glusterfs", "9p",    "afs",        "lustre",         "gpfs",        "beegfs",
    "davfs",     "ncpfs", "fuse.sshfs", "fuse.glusterfs", "fuse.davfs2", "fuse.rclone",
    "fuse.s3fs"};

constexpr std::array<std::string_view, 30> kVirtualFs = {
    "tmpfs",       "devtmpfs",      "overlay",
    "squashfs",    "proc",          "sysfs",
    "cgroup",      "cgroup2",       "devpts",
    "mqueue",      "debugfs",       "tracefs",
    "securityfs",  "pstore",        "bpf",
    "configfs",    "fusectl",       "hugetlbfs",
    "autofs",      "binfmt_misc",   "rpc_pipefs",
    "nsfs",        "ramfs",         "efivarfs",
    "selinuxfs",   "fuse.lxcfs",    "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.snapfuse", "aufs"};

// On overflow acc holds the wrapped sum, so a caller that gets false must drop it.
bool checked_add(std::uint64_t& acc, std::uint64_t v) {
  return !__builtin_add_overflow(acc, v, &acc);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}

// parse_float accepts "nan" and "inf", which no load or uptime can be, so they are refused here
// along with negative values.
std::optional<double> finite_non_negative(std::string_view token) {
  auto v = read::parse_float(token);
  if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
  return *v;
}

// Casting a double outside the target's range is undefined behaviour, so both ends are caught
// first. The limit is 2^64 itself, because 2^64 - 1 has no exact double. The negated test also
// sends NaN to 0.
std::uint64_t saturate_u64(double x) {
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(x);
}

// A counter that went back (reset or reboot) counts as no traffic instead of wrapping to a huge
// difference. 1000 to 3000 bytes over 2 seconds gives 1000. The caller must keep seconds above
// zero.
std::uint64_t rate(std::uint64_t now, std::uint64_t before, double seconds) {
  const std::uint64_t diff = now >= before ? now - before : 0;
  return saturate_u64(std::round(static_cast<double>(diff) / seconds));
}

bool keep_option(std::string_view part) {
  return part == "ro" || part == "rw" || part.starts_with("vers=") || part.starts_with("sec=") ||
         part.starts_with("proto=");
}

// A real mount keeps four at most (ro or rw, vers=, sec=, proto=); a mount
// table listing thousands of distinct ones is hostile, and the cap keeps the
// search for an option already kept short.
constexpr std::size_t kMaxOptions = 16;

// Appends the wanted parts of a comma-separated field: "rw,relatime,vers=4.2" adds "rw" and
// "vers=4.2". Since out may already hold entries, the duplicate check and the cap span all calls
// made for one mount.
void add_options(std::vector<std::string>& out, std::string_view field) {
  std::size_t start = 0;
  while (start <= field.size() && out.size() < kMaxOptions) {
    const std::size_t comma = field.find(',', start);
    const std::string_view part = field.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (keep_option(part) && std::find(out.begin(), out.end(), part) == out.end()) {
      out.push_back(read::clean_utf8(part));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

}  // namespace

// Maps each header line, "@@" included, to the text between it and the next header. Text before
// the first header is dropped, and a repeated header replaces the earlier body.
SectionMap split_sections(std::string_view output) {
  SectionMap sections;
  std::optional<std::string_view> name;
  std::size_t body_start = 0;
  std::size_t pos = 0;
  while (pos < output.size()) {
    const std::size_t lf = output.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? output.size() : lf + 1;
    const std::string_view candidate = read::trim_end(output.substr(pos, end - pos));
    // "@@rc=" lines carry an exit status and stay in the body. A line with an inner space is no
    // header either, but trailing white space, such as a carriage return, is trimmed before the
    // test.
    const bool header = candidate.size() >= 2 && candidate.starts_with("@@") &&
                        !candidate.starts_with("@@rc=") &&
                        candidate.find(' ') == std::string_view::npos;
    if (header) {
      // A body is stored only once the next header shows where it ends; the last one is stored
      // after the loop.
      if (name) sections[*name] = output.substr(body_start, pos - body_start);
      name = candidate;
      body_start = end;
    }
    pos = end;
  }
  if (name) sections[*name] = output.substr(body_start);
  return sections;
}

// Expects the "cpu" totals line, then a line with the core count, as fast_script prints them.
// Without a usable count, t.cores keeps its default.
std::optional<CpuTimes> parse_stat(std::string_view body) {
  const std::vector<std::string_view> ls = lines(body);
  if (ls.empty()) return std::nullopt;
  const std::string_view first = orv_core::ascii::trim(ls[0]);
  const std::vector<std::string_view> words = tokens(first);
  if (words.empty() || words[0] != "cpu") return std::nullopt;
  std::vector<std::uint64_t> n = numbers(first.substr(3));
  if (n.size() < 4) return std::nullopt;
  // Short lines are padded with zeros so that the fixed indexes below exist. Longer ones lose the
  // guest columns, which the kernel already includes in user and nice time and which would
  // otherwise count twice in the total.
  n.resize(8, 0);
  CpuTimes t;
  for (std::uint64_t v : n) {
    if (!checked_add(t.total, v)) return std::nullopt;  // no real counter sums past 64 bits
  }
  t.idle = n[3];
  // Waiting for I/O counts as idle time, so it doesn't show up as load on the processor.
  if (!checked_add(t.idle, n[4])) return std::nullopt;
  t.iowait = n[4];
  t.steal = n[7];
  if (ls.size() > 1) {
    auto cores = read::parse_u32(orv_core::ascii::trim(ls[1]));
    if (cores && *cores > 0) t.cores = *cores;
  }
  return t;
}

// Each "Key: value kB" line goes into a map and the unit is ignored. Lines without a colon or a
// number are skipped, so one odd line doesn't spoil the reading; only MemTotal is required.
std::optional<types::Mem> parse_meminfo(std::string_view body) {
  std::unordered_map<std::string_view, std::uint64_t> values;
  for (std::string_view line : lines(body)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::vector<std::string_view> rest = tokens(line.substr(colon + 1));
    if (rest.empty()) continue;
    auto v = read::parse_u64(rest[0]);
    if (!v) continue;
    values[orv_core::ascii::trim(line.substr(0, colon))] = *v;
  }
  auto get = [&](std::string_view key) -> std::optional<std::uint64_t> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  const auto total = get("MemTotal");
  if (!total || *total == 0) return std::nullopt;
  types::Mem mem;
  mem.total_kb = *total;
  mem.buffers_kb = get("Buffers");
  mem.cached_kb = get("Cached");
  std::uint64_t available = 0;
  if (auto a = get("MemAvailable")) {
    available = *a;
  } else {
    // Older kernels have no MemAvailable; free memory plus buffers and cache is the usual
    // estimate.
    available =
        saturating_add(saturating_add(get("MemFree").value_or(0), mem.buffers_kb.value_or(0)),
                       mem.cached_kb.value_or(0));
  }
  // Capped so that total minus available can't go below zero.
  mem.available_kb = std::min(*total, available);
  mem.swap_total_kb = get("SwapTotal").value_or(0);
  mem.swap_free_kb = get("SwapFree").value_or(0);
  return mem;
}

// All three averages must be readable, or none is returned.
std::optional<std::array<double, 3>> parse_loadavg(std::string_view line) {
  const std::vector<std::string_view> t = tokens(line);
  if (t.size() < 3) return std::nullopt;
  std::array<double, 3> load{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = finite_non_negative(t[i]);
    if (!v) return std::nullopt;
    load[i] = *v;
  }
  return load;
}

std::optional<double> parse_uptime(std::string_view line) {
  const std::vector<std::string_view> t = tokens(line);
  if (t.empty()) return std::nullopt;
  return finite_non_negative(t[0]);
}

// The two heading lines of /proc/net/dev have no colon and drop out. After the colon come eight
// receive columns, then the transmit columns, so n[0] is bytes received and n[8] bytes sent.
std::vector<IfaceCounters> parse_netdev(std::string_view body) {
  std::vector<IfaceCounters> out;
  for (std::string_view line : lines(body)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::vector<std::uint64_t> n = numbers(line.substr(colon + 1));
    if (n.size() < 9) continue;
    out.push_back({read::clean_utf8(orv_core::ascii::trim(line.substr(0, colon))), n[0], n[8]});
  }
  return out;
}

// Gives rates for interfaces found in both lists, in the order of the current one, up to
// kMaxNetRates. One that has just appeared has nothing to compare with and is left out.
std::vector<types::NetRate> net_rates(const std::vector<IfaceCounters>& previous,
                                      const std::vector<IfaceCounters>& current, double seconds) {
  std::vector<types::NetRate> out;
  // Very short intervals would blow small differences up into large rates. Written as a negation,
  // the test also refuses NaN, zero and negative intervals, which rate() can't take.
  if (!(seconds >= 0.2)) return out;
  // Keys and pointers refer into previous, which must stay unchanged while the map is in use.
  std::unordered_map<std::string_view, const IfaceCounters*> before;
  for (const auto& c : previous) before[c.iface] = &c;
  for (const auto& c : current) {
    if (out.size() == kMaxNetRates) break;
    auto it = before.find(c.iface);
    if (it == before.end()) continue;
    out.push_back(
        {c.iface, rate(c.rx, it->second->rx, seconds), rate(c.tx, it->second->tx, seconds)});
  }
  return out;
}

// Types are compared whole: "nfs" doesn't cover "nfs4", and a FUSE type needs its subtype, as in
// "fuse.sshfs".
bool is_network_fs(std::string_view fstype) {
  return std::find(kNetworkFs.begin(), kNetworkFs.end(), fstype) != kNetworkFs.end();
}

bool is_virtual_fs(std::string_view fstype) {
  return std::find(kVirtualFs.begin(), kVirtualFs.end(), fstype) != kVirtualFs.end();
}

// Undoes the escapes of the kernel's mount table: "\040" is 0*64 + 4*8 + 0 = 32, a space. A
// backslash without three octal digits after it stays as it is.
std::string unescape_octal(std::string_view field) {
  std::string bytes;
  bytes.reserve(field.size());
  for (std::size_t i = 0; i < field.size();) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) &&
        is_octal(field[i + 2]) && is_octal(field[i + 3])) {
      const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
      // Three octal digits reach 511, so the value is reduced to one byte.
      bytes += static_cast<char>(v % 256);
      i += 4;
    } else {
      bytes += field[i];
      ++i;
    }
  }
  // Cleaned only at the end, because a multi-byte character may be spread over several escapes.
  return read::clean_utf8(bytes);
}

std::vector<MountInfo> parse_mountinfo(std::string_view body) {
  std::vector<MountInfo> out;
  for (std::string_view line : lines(body)) {
    const std::vector<std::string_view> t = tokens(line);
    if (t.size() < 7) continue;
    // A variable number of optional fields sits between the mount options and a lone "-", so the
    // type and source can only be found by searching for that separator.
    std::size_t k = 6;
    while (k < t.size() && t[k] != "-") ++k;
    if (k == t.size() || t.size() < k + 3) continue;
    MountInfo m;
    m.mount = unescape_octal(t[4]);
    m.fstype = read::clean_utf8(t[k + 1]);
    m.source = unescape_octal(t[k + 2]);
    // Options of the mount come first, then those of the file system behind the separator; vers=,
    // sec= and proto= are usually in the latter.
    add_options(m.options, t[5]);
    for (std::size_t i = k + 3; i < t.size(); ++i) add_options(m.options, t[i]);
    out.push_back(std::move(m));
  }
  return out;
}

// Reads rows of "df -P", whose six columns are the same for blocks (-k) and inodes (-i). A later
// row for the same mount point replaces the earlier one.
DfMap parse_df(std::string_view body) {
  DfMap out;
  bool heading = true;
  for (std::string_view line : lines(body)) {
    // Only leading headings are skipped; after the first other line, a source whose name starts
    // with "Filesystem" is read as data.
    if (heading && line.starts_with("Filesystem")) continue;
    heading = false;
    const std::vector<std::string_view> t = tokens(line);
    if (t.size() < 6) continue;
    if (!t[4].ends_with('%') && t[4] != "-") continue;
    auto total = read::parse_u64(t[1]);
    auto used = read::parse_u64(t[2]);
    auto avail = read::parse_u64(t[3]);
    if (!total || !used || !avail) continue;
    // Splitting into tokens broke a mount point with spaces apart; it is joined again with single
    // spaces.
    std::string mount(t[5]);
    for (std::size_t i = 6; i < t.size(); ++i) {
      mount += ' ';
      mount += t[i];
    }
    out.insert_or_assign(read::clean_utf8(mount), DfRow{*total, *used, *avail});
  }
  return out;
}

// Reads mount_script's output: six figures on the first line (block size, then total, free and
// available blocks, then total and free inodes) and the exit status on an "@@rc=" line. The status
// is judged first, and figures count only when it is 0.
MountCheck parse_mount_check(std::string_view output) {
  const std::vector<std::string_view> ls = lines(output);
  // Searched from the end, since the script prints its status last.
  auto rc_line = std::find_if(ls.rbegin(), ls.rend(),
                              [](std::string_view l) { return l.starts_with("@@rc="); });
  if (rc_line == ls.rend()) return MountFailed{};
  std::string_view rc = orv_core::ascii::trim(rc_line->substr(5));
  const bool negative = rc.starts_with('-');
  if (negative) rc.remove_prefix(1);
  // parse_u32 would accept the plus in "-+5", so a second sign is refused here.
  if (negative && rc.starts_with('+')) return MountFailed{};
  const auto magnitude = read::parse_u32(rc);  // takes one "+"
  // Keeps the status within a signed 32-bit integer, whose negative side reaches one further.
  if (!magnitude || *magnitude > (negative ? 2147483648u : 2147483647u)) return MountFailed{};
  const std::int64_t status = negative ? -static_cast<std::int64_t>(*magnitude) : *magnitude;
  // 124 is what the timeout command returns when it had to stop its child.
  if (status == 124) return MountTimedOut{};
  if (status != 0) return MountFailed{};

  const std::vector<std::uint64_t> n = numbers(ls.empty() ? std::string_view{} : ls[0]);
  if (n.size() != 6 || n[0] == 0) return MountFailed{};
  const std::uint64_t s = n[0], a = n[3];
  const std::uint64_t used = n[1] >= n[2] ? n[1] - n[2] : 0;
  // Byte counts past 64 bits (16 EiB) can only be a lie; such figures are
  // dropped rather than wrapped.
  std::uint64_t visible = 0, total_bytes = 0, used_bytes = 0, avail_bytes = 0;
  // Total is used plus available, which leaves out blocks reserved for root, as df does for its
  // percentage. Block size 4096 with 1000 blocks, 400 free and 350 available gives 600 used and
  // 950 visible: 3800 KiB in total, 2400 used and 1400 available.
  if (__builtin_add_overflow(used, a, &visible) ||
      __builtin_mul_overflow(visible, s, &total_bytes) ||
      __builtin_mul_overflow(used, s, &used_bytes) || __builtin_mul_overflow(a, s, &avail_bytes)) {
    return MountFailed{};
  }
  MountFigures fig;
  fig.total_kb = total_bytes / 1024;
  fig.used_kb = used_bytes / 1024;
  fig.avail_kb = avail_bytes / 1024;
  // Some file systems report no inode total; the percentage then stays unset and a division by
  // zero is avoided.
  if (n[4] != 0) {
    const std::uint64_t used_inodes = n[4] >= n[5] ? n[4] - n[5] : 0;
    fig.inode_percent =
        std::round(static_cast<double>(used_inodes) * 100.0 / static_cast<double>(n[4]) * 10.0) /
        10.0;
  }
  return fig;
}

// The share of the space ordinary users can fill, to one decimal: 600 used and 350 available give
// 63.2. Adding as doubles can't overflow, and with both at zero there is no share to give.
std::optional<double> used_percent(std::uint64_t used, std::uint64_t avail) {
  if (used == 0 && avail == 0) return std::nullopt;
  const double u = static_cast<double>(used);
  return std::round(u * 100.0 / (u + static_cast<double>(avail)) * 10.0) / 10.0;
}

}  // namespace orv_monitor::parse
