// One resource sample of a monitored server and its parts, with the JSON the
// windows read: keys in fixed order, absent optional fields left out (never
// null), non-finite floats written as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/json.hpp"

namespace orv_monitor::types {

using orv_core::Json;

enum class Status : std::uint8_t { Starting, Ok, Unsupported, Error, Disabled, Stale };
enum class Health : std::uint8_t { Ok, Slow, Unresponsive, Unknown };

std::string_view status_text(Status status);
std::string_view health_text(Health health);

struct Cpu {
  std::optional<double> percent;
  std::uint32_t cores = 1;
  std::optional<double> iowait;
  std::optional<double> steal;
  std::array<double, 3> load{};  // 1, 5 and 15 minutes

  bool operator==(const Cpu&) const = default;
};

// Kibibytes, as the server reports them.
struct Mem {
  std::uint64_t total_kb = 0;
  std::uint64_t available_kb = 0;  // never above total_kb
  std::optional<std::uint64_t> buffers_kb;
  std::optional<std::uint64_t> cached_kb;
  std::uint64_t swap_total_kb = 0;
  std::uint64_t swap_free_kb = 0;

  bool operator==(const Mem&) const = default;
};

struct NetRate {
  std::string iface;
  std::uint64_t rx_bps = 0;
  std::uint64_t tx_bps = 0;

  bool operator==(const NetRate&) const = default;
};

struct FsUsage {
  std::string mount;
  std::string source;
  std::string fstype;
  bool network = false;
  bool is_virtual = false;
  std::optional<std::uint64_t> total_kb;
  std::optional<std::uint64_t> used_kb;
  std::optional<double> used_percent;
  std::optional<double> inode_percent;
  Health health = Health::Unknown;
  std::optional<std::uint64_t> latency_ms;  // network mounts: how long the check took
  std::vector<std::string> options;

  bool operator==(const FsUsage&) const = default;
};

struct OsSummary {
  std::string kind;  // "linux", "darwin", "freebsd" or "unknown"
  std::optional<std::string> name;
  std::optional<std::string> kernel;

  bool operator==(const OsSummary&) const = default;
};

struct ResourceSample {
  std::string connection_id;
  std::uint64_t at = 0;  // ms since the epoch
  Status status = Status::Starting;
  std::optional<OsSummary> os;
  std::optional<std::uint64_t> uptime_sec;
  std::optional<Cpu> cpu;
  std::optional<Mem> mem;
  std::optional<std::vector<NetRate>> net;  // at most 32
  std::optional<std::vector<FsUsage>> filesystems;
  std::optional<std::string> error;  // already rendered
  std::uint64_t interval_sec = 5;
  std::optional<std::uint64_t> last_ok_at;

  bool operator==(const ResourceSample&) const = default;
};

Json to_json(const Cpu& cpu);
Json to_json(const Mem& mem);
Json to_json(const NetRate& rate);
Json to_json(const FsUsage& fs);
Json to_json(const OsSummary& os);
Json to_json(const ResourceSample& sample);

}  // namespace orv_monitor::types
