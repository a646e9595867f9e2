// The fast half of a sample from one run of the fast script. Percentages and
// rates need two readings, so a Calc keeps the previous one; it belongs to
// one collector run and is never shared.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_monitor/parse.hpp"
#include "orv_monitor/types.hpp"

namespace orv_monitor::calc {

struct Fast {
  types::Cpu cpu;
  types::Mem mem;
  std::optional<std::vector<types::NetRate>> net;  // absent when no rate could be taken
  std::uint64_t uptime_sec = 0;                    // 0 when unreadable

  bool operator==(const Fast&) const = default;
};

// No message: the output held no data. A message (the rendered
// "be.monitor.badValues"): data was there but unreadable.
struct CalcFailure {
  std::optional<std::string> message;
};

class Calc {
 public:
  // `label` names the collector in the diagnostic log.
  explicit Calc(std::string label = {}) : label_(std::move(label)) {}

  // Updates the stored readings unless it fails.
  std::expected<Fast, CalcFailure> fast(std::string_view output);

 private:
  void warn_once(unsigned bit, std::string_view field);

  std::string label_;
  std::optional<parse::CpuTimes> prev_cpu_;
  double prev_uptime_ = 0;
  std::optional<std::vector<parse::IfaceCounters>> prev_net_;
  unsigned warned_ = 0;  // fields already reported as out of range
};

}  // namespace orv_monitor::calc
