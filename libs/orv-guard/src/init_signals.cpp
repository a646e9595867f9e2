/*
 * Judges one parsed kill command: its arguments are walked once, gathering the signal last given
 * and whether process 1 is among the operands. Signal texts become numbers first, so every
 * spelling of a signal meets the same test. Only when both facts are known does the number decide
 * between reboot, power-off and nothing.
 */
#include "init_signals.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "orv_core/ascii.hpp"

namespace orv_guard::builtin::detail {

namespace {

using namespace std::string_view_literals;

// Linux's numbering, as kill -l gives it.
constexpr int kSigint = 2;
constexpr int kRtMin = 34;
constexpr int kRtMax = 64;

std::optional<int> number(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be digits after an optional minus: "9x" stops early and gives nothing.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// A signal as kill takes it: a number, or a name with or without "SIG",
// in either case.
std::optional<int> signal_number(std::string_view text) {
  if (const auto n = number(text)) return n;
  std::string name(text);
  for (char& c : name) c = orv_core::ascii::lower(c);
  std::string_view s = name;
  if (s.starts_with("sig")) s.remove_prefix(3);
  if (s == "int"sv) return kSigint;
  // Offsets count from either end of the range: "SIGRTMIN+4" is 34 + 4 = 38, "rtmax-14" is 64 - 14
  // = 50.
  for (const auto& [base, from] : {std::pair{"rtmin"sv, kRtMin}, std::pair{"rtmax"sv, kRtMax}}) {
    if (!s.starts_with(base)) continue;
    std::string_view rest = s.substr(base.size());
    if (rest.empty()) return from;
    const char sign = rest.front();
    const auto n = number(rest.substr(1));
    if (!n || (sign != '+' && sign != '-')) return std::nullopt;
    return sign == '+' ? from + *n : from - *n;
  }
  return std::nullopt;
}

InitStop stop_of(int signal) {
  if (signal == kSigint) return InitStop::Reboot;
  // Signal 38 gives 4, a power-off; 50 gives 16, a reboot.
  switch (signal - kRtMin) {
    case 3:
    case 4:
    case 13:
    case 14:
      return InitStop::PowerOff;
    case 5:
    case 6:
    case 15:
    case 16:
      return InitStop::Reboot;
    default:
      return InitStop::None;
  }
}

}  // namespace

InitStop init_stop(const normalize::Cmd& cmd) {
  if (cmd.program != "kill") return InitStop::None;
  std::optional<int> signal;
  bool to_init = false;
  bool operands = false;
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view a = cmd.args[k];
    // "-1" counts as an operand here, not a signal, and does not match "1".
    if (operands || !a.starts_with('-') || a == "-1"sv) {
      to_init = to_init || a == "1"sv;
    } else if (a == "--"sv) {
      operands = true;
    } else if ((a == "-s"sv || a == "-n"sv || a == "--signal"sv) && k + 1 < cmd.args.size()) {
      signal = signal_number(cmd.args[++k]);
    } else if (a.starts_with("--signal=")) {
      signal = signal_number(a.substr(9));
    } else {
      // A later option replaces an earlier signal, even with nothing when its text is unreadable.
      signal = signal_number(a.substr(1));
    }
  }
  // Without a signal option, as in "kill 1", the answer is None.
  return to_init && signal ? stop_of(*signal) : InitStop::None;
}

}  // namespace orv_guard::builtin::detail
