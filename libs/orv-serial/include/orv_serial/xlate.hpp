// Text transforms of a serial terminal, on UTF-8 text: newline translation of
// received text, time stamps at line starts (never inside escape sequences),
// the Enter key's bytes, the local echo and the reconnect notice. Every
// character that a transform does not name is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "orv_serial/config.hpp"

namespace orv_serial::xlate {

// Keeps its state between calls, so a CR ending one chunk and an LF opening
// the next are one pair; the mode may change between calls.
struct RxConverter {
  bool last_cr = false;
  bool cr_expanded = false;
  config::RxNewline mode = config::RxNewline::None;

  std::string convert(std::string_view text);
};

// A moment and the local offset from UTC at it.
struct ZonedTime {
  std::chrono::system_clock::time_point utc;
  std::chrono::seconds offset{0};
};
using Clock = std::function<ZonedTime()>;
Clock system_clock();

// %Y %m %d %H %M %S %f (milliseconds) and %%; any other "%x" is kept.
std::string format_stamp(std::string_view format, const ZonedTime& time);

class Stamper {
 public:
  Stamper(std::string format, Clock clock);
  std::string stamp(std::string_view text);

 private:
  enum class State : std::uint8_t { Ground, Escape, OneMore, Csi, Command, CommandEscape };
  std::string format_;
  Clock clock_;
  bool line_start_ = true;
  State state_ = State::Ground;
};

std::string convert_enter(std::string_view typed, config::EnterSends mode);
std::string echo_text(std::string_view typed);
// CR LF, "── Reconnected 13:45:07 ──" in the current language, CR LF.
std::string reconnected_line(const ZonedTime& time);

}  // namespace orv_serial::xlate
