/*
 * Converts samples and their parts to JSON. The overload for ResourceSample calls the others for
 * its nested values, and put handles optional fields. An unset optional leaves its key out, so a
 * reader can tell "not measured" from zero.
 */
#include "orv_monitor/types.hpp"

#include <cmath>

namespace orv_monitor::types {
namespace {

// JSON has no notation for NaN or infinity, so these become null.
Json number(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

// Doubles take the detour through number() for its finite check; other types are stored directly.
// The choice is made at compile time, so each type only needs to support its own branch.
template <class T>
void put(Json& out, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_same_v<T, double>) {
    out[key] = number(*value);
  } else {
    out[key] = *value;
  }
}

}  // namespace

// These texts are part of the JSON output, so changing one changes what readers receive. The
// switch has no default, which lets compilers warn about a missing enumerator; the return after it
// covers values outside the enum.
std::string_view status_text(Status status) {
  switch (status) {
    case Status::Starting:
      return "starting";
    case Status::Ok:
      return "ok";
    case Status::Unsupported:
      return "unsupported";
    case Status::Error:
      return "error";
    case Status::Disabled:
      return "disabled";
    case Status::Stale:
      return "stale";
  }
  return "error";
}

std::string_view health_text(Health health) {
  switch (health) {
    case Health::Ok:
      return "ok";
    case Health::Slow:
      return "slow";
    case Health::Unresponsive:
      return "unresponsive";
    case Health::Unknown:
      return "unknown";
  }
  return "unknown";
}

// percent, iowait and steal are differences between two readings and may be unset, whereas cores
// and load are written every time.
Json to_json(const Cpu& cpu) {
  Json out = Json::object();
  put(out, "percent", cpu.percent);
  out["cores"] = cpu.cores;
  put(out, "iowait", cpu.iowait);
  put(out, "steal", cpu.steal);
  Json load = Json::array();
  for (double x : cpu.load) load.push_back(number(x));
  out["load"] = std::move(load);
  return out;
}

Json to_json(const Mem& mem) {
  Json out = Json::object();
  out["totalKb"] = mem.total_kb;
  out["availableKb"] = mem.available_kb;
  put(out, "buffersKb", mem.buffers_kb);
  put(out, "cachedKb", mem.cached_kb);
  out["swapTotalKb"] = mem.swap_total_kb;
  out["swapFreeKb"] = mem.swap_free_kb;
  return out;
}

Json to_json(const NetRate& rate) {
  Json out = Json::object();
  out["iface"] = rate.iface;
  out["rxBps"] = rate.rx_bps;
  out["txBps"] = rate.tx_bps;
  return out;
}

Json to_json(const FsUsage& fs) {
  Json out = Json::object();
  out["mount"] = fs.mount;
  out["source"] = fs.source;
  out["fstype"] = fs.fstype;
  out["network"] = fs.network;
  out["virtual"] = fs.is_virtual;
  put(out, "totalKb", fs.total_kb);
  put(out, "usedKb", fs.used_kb);
  put(out, "usedPercent", fs.used_percent);
  put(out, "inodePercent", fs.inode_percent);
  out["health"] = health_text(fs.health);
  put(out, "latencyMs", fs.latency_ms);
  // An empty option list is left out, not written as an empty array.
  if (!fs.options.empty()) out["options"] = fs.options;
  return out;
}

Json to_json(const OsSummary& os) {
  Json out = Json::object();
  out["kind"] = os.kind;
  put(out, "name", os.name);
  put(out, "kernel", os.kernel);
  return out;
}

// Only the identity, time, status and interval are certain to be present; the rest depends on what
// the sample holds.
Json to_json(const ResourceSample& sample) {
  Json out = Json::object();
  out["connectionId"] = sample.connection_id;
  out["at"] = sample.at;
  out["status"] = status_text(sample.status);
  if (sample.os) out["os"] = to_json(*sample.os);
  put(out, "uptimeSec", sample.uptime_sec);
  if (sample.cpu) out["cpu"] = to_json(*sample.cpu);
  if (sample.mem) out["mem"] = to_json(*sample.mem);
  // A list that is set but empty is written as [], which differs from a missing key: measured with
  // nothing to show, against not measured.
  if (sample.net) {
    Json list = Json::array();
    for (const auto& r : *sample.net) list.push_back(to_json(r));
    out["net"] = std::move(list);
  }
  if (sample.filesystems) {
    Json list = Json::array();
    for (const auto& f : *sample.filesystems) list.push_back(to_json(f));
    out["filesystems"] = std::move(list);
  }
  put(out, "error", sample.error);
  out["intervalSec"] = sample.interval_sec;
  put(out, "lastOkAt", sample.last_ok_at);
  return out;
}

}  // namespace orv_monitor::types
