/*
 * Turns one output of the fast script into figures, comparing its counters with those kept from an
 * earlier call. The processor and memory sections must both parse, or the call fails with the
 * stored readings untouched; load, uptime and network are optional. Processor shares are measured
 * against elapsed clock ticks and network rates against elapsed server uptime, so neither needs
 * the local clock. The first successful call therefore sets a baseline and gives no percentages or
 * rates.
 */
#include "orv_monitor/calc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "orv_core/ascii.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "read.hpp"

namespace orv_monitor::calc {
namespace {

constexpr unsigned kLoadBit = 1;
constexpr unsigned kUptimeBit = 2;

bool has_content(const parse::SectionMap& sections, std::string_view name) {
  auto it = sections.find(name);
  return it != sections.end() && !orv_core::ascii::is_blank(it->second);
}

std::string_view section(const parse::SectionMap& sections, std::string_view name) {
  auto it = sections.find(name);
  return it == sections.end() ? std::string_view{} : it->second;
}

double share(std::uint64_t part, std::uint64_t whole) {
  return read::round1(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

// A counter can restart below its last value; unsigned subtraction would then wrap to a huge
// number, so the difference becomes 0.
std::uint64_t delta(std::uint64_t now, std::uint64_t before) {
  return now >= before ? now - before : 0;
}

// The negated test also catches NaN, and the upper bound is 2^64: casting a double outside the
// target's range is undefined.
std::uint64_t truncate_u64(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(seconds);
}

// True when the tokens are floats a parser accepts but not finite and
// non-negative ones: a figure dropped as out of range, not as garbage.
bool all_floats(const std::vector<std::string_view>& words, std::size_t count) {
  if (words.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!read::parse_float(words[i])) return false;
  }
  return true;
}

}  // namespace

void Calc::warn_once(unsigned bit, std::string_view field) {
  if (warned_ & bit) return;
  warned_ |= bit;
  orv_diag::warn("orv_monitor::calc", "figure out of range left out",
                 {{"monitor", label_}, {"field", field}});
}

std::expected<Fast, CalcFailure> Calc::fast(std::string_view output) {
  const parse::SectionMap sections = parse::split_sections(output);
  if (sections.empty()) return std::unexpected(CalcFailure{});

  const auto stat =
      sections.contains("@@stat") ? parse::parse_stat(section(sections, "@@stat")) : std::nullopt;
  const auto mem =
      sections.contains("@@mem") ? parse::parse_meminfo(section(sections, "@@mem")) : std::nullopt;
  if (!stat || !mem) {
    CalcFailure failure;
    if (has_content(sections, "@@stat") || has_content(sections, "@@mem")) {
      failure.message = orv_i18n::Msg("be.monitor.badValues").render();
    }
    return std::unexpected(std::move(failure));
  }

  const std::vector<std::string_view> load_lines = read::lines(section(sections, "@@load"));
  const std::string_view load_line = load_lines.empty() ? std::string_view{} : load_lines[0];
  const auto load = parse::parse_loadavg(load_line);
  if (!load && all_floats(read::tokens(load_line), 3)) warn_once(kLoadBit, "load");
  std::optional<double> uptime;
  if (load_lines.size() > 1) {
    uptime = parse::parse_uptime(load_lines[1]);
    if (!uptime && all_floats(read::tokens(load_lines[1]), 1)) warn_once(kUptimeBit, "uptime");
  }

  Fast out;
  out.cpu.cores = stat->cores;
  out.cpu.load = load.value_or(std::array<double, 3>{0, 0, 0});
  // Needs strictly more ticks: dt is the divisor below, and a total that restarted gives no shares
  // this time. With 400 more ticks, 300 of them idle, 100 are busy: 25.0 percent.
  if (prev_cpu_ && stat->total > prev_cpu_->total) {
    const std::uint64_t dt = stat->total - prev_cpu_->total;
    const std::uint64_t di = delta(stat->idle, prev_cpu_->idle);
    const std::uint64_t busy = delta(dt, di);
    out.cpu.percent = std::min(100.0, share(busy, dt));
    out.cpu.iowait = share(delta(stat->iowait, prev_cpu_->iowait), dt);
    // The counter is cumulative, so 0 means no steal counted so far and the field stays absent;
    // above 0, a quiet interval reports 0.
    if (stat->steal != 0) out.cpu.steal = share(delta(stat->steal, prev_cpu_->steal), dt);
  }
  prev_cpu_ = *stat;
  out.mem = *mem;

  std::vector<parse::IfaceCounters> counters = parse::parse_netdev(section(sections, "@@net"));
  // Counters and uptime are stored as a pair. An unreadable uptime leaves both alone, so the next
  // rate spans the longer gap with a matching divisor.
  if (uptime) {
    if (prev_net_ && *uptime > prev_uptime_) {
      out.net = parse::net_rates(*prev_net_, counters, *uptime - prev_uptime_);
    }
    prev_net_ = std::move(counters);
    prev_uptime_ = *uptime;
  }
  out.uptime_sec = uptime ? truncate_u64(*uptime) : 0;
  return out;
}

}  // namespace orv_monitor::calc
