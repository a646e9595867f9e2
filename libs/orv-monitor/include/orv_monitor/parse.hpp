// Pure readers of the collection scripts' output. All of it comes from a
// possibly hostile server: nothing here fails or logs; bad input gives an
// absent result, an empty list or a skipped line. Numbers that overflow
// their type are not numbers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orv_monitor/types.hpp"

namespace orv_monitor::parse {

// Section name ("@@stat", marker included) -> body; both view the output.
using SectionMap = std::unordered_map<std::string_view, std::string_view>;

// Aggregate processor counters in clock ticks.
struct CpuTimes {
  std::uint64_t total = 0;  // first eight counters summed
  std::uint64_t idle = 0;   // idle + iowait
  std::uint64_t iowait = 0;
  std::uint64_t steal = 0;
  std::uint32_t cores = 1;

  bool operator==(const CpuTimes&) const = default;
};

struct IfaceCounters {
  std::string iface;
  std::uint64_t rx = 0;
  std::uint64_t tx = 0;

  bool operator==(const IfaceCounters&) const = default;
};

struct MountInfo {
  std::string mount;
  std::string fstype;
  std::string source;
  std::vector<std::string> options;  // ro/rw, vers=, sec=, proto= in first-seen order

  bool operator==(const MountInfo&) const = default;
};

// Kibibytes for "@@df", inodes for "@@dfi".
struct DfRow {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t avail = 0;

  bool operator==(const DfRow&) const = default;
};
using DfMap = std::map<std::string, DfRow, std::less<>>;

struct MountFigures {
  std::uint64_t total_kb = 0;  // what unprivileged users see: used + available
  std::uint64_t used_kb = 0;
  std::uint64_t avail_kb = 0;
  std::optional<double> inode_percent;

  bool operator==(const MountFigures&) const = default;
};
struct MountTimedOut {
  bool operator==(const MountTimedOut&) const = default;
};
struct MountFailed {
  bool operator==(const MountFailed&) const = default;
};
using MountCheck = std::variant<MountFigures, MountTimedOut, MountFailed>;

inline constexpr std::size_t kMaxNetRates = 32;

SectionMap split_sections(std::string_view output);
std::optional<CpuTimes> parse_stat(std::string_view body);
// Absent without MemTotal, and when MemTotal is 0 (nothing to divide by).
std::optional<types::Mem> parse_meminfo(std::string_view body);
// Absent unless three finite, non-negative floats lead the line.
std::optional<std::array<double, 3>> parse_loadavg(std::string_view line);
// Seconds since boot; absent unless the first token is a finite, non-negative float.
std::optional<double> parse_uptime(std::string_view line);
std::vector<IfaceCounters> parse_netdev(std::string_view body);
// Per-second rates of the interfaces present in both readings, at most 32;
// empty below 0.2 seconds. A counter that went back gives 0.
std::vector<types::NetRate> net_rates(const std::vector<IfaceCounters>& previous,
                                      const std::vector<IfaceCounters>& current, double seconds);
bool is_network_fs(std::string_view fstype);
bool is_virtual_fs(std::string_view fstype);
// \ooo escapes of the mount table decoded; the result is valid UTF-8.
std::string unescape_octal(std::string_view field);
std::vector<MountInfo> parse_mountinfo(std::string_view body);
DfMap parse_df(std::string_view body);
MountCheck parse_mount_check(std::string_view output);

// round(used * 100 / (used + avail) * 10) / 10; absent when both are 0.
std::optional<double> used_percent(std::uint64_t used, std::uint64_t avail);

}  // namespace orv_monitor::parse
