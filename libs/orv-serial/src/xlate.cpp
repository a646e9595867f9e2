/*
 * Rewrites text on its way between a serial line and the screen: line endings, the typed Enter
 * key, local echo and time stamps. RxConverter and Stamper keep state between calls, so a line
 * ending or an escape sequence split over two chunks is treated as if it had come whole. One
 * stream therefore needs one object of its own, fed in order. convert_enter and echo_text look at
 * each character alone and carry nothing over.
 */
#include "orv_serial/xlate.hpp"

#include <ctime>

#include <fmt/format.h>

#include "orv_i18n/message.hpp"

namespace orv_serial::xlate {

using config::EnterSends;
using config::RxNewline;

// In CrCrlf mode "a\r" and then "\nb" in the next call give "a\r\n" and "b". None returns before
// the loop and leaves both flags as they were.
std::string RxConverter::convert(std::string_view text) {
  if (mode == RxNewline::None) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (mode == RxNewline::CrCrlf) {
      if (c == '\r') {
        out += "\r\n";
        cr_expanded = true;
        last_cr = true;
      } else {
        // Drops only the LF that directly follows an expanded CR: "\r\n\n" gives "\r\n\n", not
        // three line breaks.
        if (c != '\n' || !cr_expanded) out += c;
        cr_expanded = false;
        last_cr = false;
      }
    } else {
      if (c == '\n') {
        // A CR just before, even in the previous call, is already out, so "\r\n" passes unchanged
        // while a lone "\n" gains its CR.
        out += last_cr ? "\n" : "\r\n";
        last_cr = false;
      } else {
        out += c;
        last_cr = c == '\r';
      }
      cr_expanded = false;
    }
  }
  return out;
}

Clock system_clock() {
  return [] {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    // The offset is taken anew with each reading, so a daylight saving change shows in the next
    // stamp.
    return ZonedTime{now, std::chrono::seconds(local.tm_gmtoff)};
  };
}

std::string format_stamp(std::string_view format, const ZonedTime& time) {
  using namespace std::chrono;
  // Shifting by the offset first lets plain UTC calendar arithmetic yield local date and time
  // fields.
  auto local = time_point_cast<milliseconds>(time.utc) + time.offset;
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<milliseconds>(local - day)};
  auto millis = std::min<long long>(hms.subseconds().count(), 999);
  std::string out;
  out.reserve(format.size() + 16);
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 == format.size()) {
      out += '%';
      break;
    }
    char spec = format[++i];
    switch (spec) {
      case 'Y': out += fmt::format("{:04}", static_cast<int>(ymd.year())); break;
      case 'm': out += fmt::format("{:02}", static_cast<unsigned>(ymd.month())); break;
      case 'd': out += fmt::format("{:02}", static_cast<unsigned>(ymd.day())); break;
      case 'H': out += fmt::format("{:02}", hms.hours().count()); break;
      case 'M': out += fmt::format("{:02}", hms.minutes().count()); break;
      case 'S': out += fmt::format("{:02}", hms.seconds().count()); break;
      case 'f': out += fmt::format("{:03}", millis); break;
      case '%': out += '%'; break;
      // Unknown specifiers stay as written: "%q" gives "%q".
      default:
        out += '%';
        out += spec;
        break;
    }
  }
  return out;
}

Stamper::Stamper(std::string format, Clock clock) : format_(std::move(format)), clock_(std::move(clock)) {}

// The stamp waits for the first character that shows, not for the LF, so "a\n\nb" gets two stamps
// and the empty line none.
std::string Stamper::stamp(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 32);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    // A UTF-8 continuation byte belongs to the character before it.
    if (c >= 0x80 && c < 0xC0) {
      out += ch;
      continue;
    }
    switch (state_) {
      case State::Ground:
        if (c == 27) {
          state_ = State::Escape;
        } else if (c == '\n') {
          line_start_ = true;
        } else if (c != 7 && c != 8 && c != '\r' && line_start_) {
          // Escape sequences, BEL, BS and CR pass through without using up the pending stamp.
          out += format_stamp(format_, clock_());
          line_start_ = false;
        }
        break;
      case State::Escape:
        // These introducers take one more byte, as in ESC ( B, which must not count as text.
        if (c == '#' || c == '(' || c == ')' || c == '*' || c == '+') {
          state_ = State::OneMore;
        } else if (c == '[') {
          state_ = State::Csi;
        } else if (c == ']') {
          state_ = State::Command;
        } else {
          state_ = State::Ground;
        }
        break;
      case State::OneMore:
        state_ = State::Ground;
        break;
      case State::Csi:
        // In ESC [31m the digits lie below 0x40, and the m (0x6D) ends the sequence.
        if (c >= 0x40 && c <= 0x7E) state_ = State::Ground;
        break;
      case State::Command:
        if (c == 7) {
          state_ = State::Ground;
        } else if (c == 27) {
          state_ = State::CommandEscape;
        }
        break;
      case State::CommandEscape:
        state_ = c == '\\' ? State::Ground : State::Command;
        break;
    }
    out += ch;
  }
  return out;
}

std::string convert_enter(std::string_view typed, EnterSends mode) {
  if (mode == EnterSends::Cr) return std::string(typed);
  std::string out;
  out.reserve(typed.size() + 8);
  for (char c : typed) {
    if (c != '\r') {
      out += c;
    } else {
      out += mode == EnterSends::Lf ? "\n" : "\r\n";
    }
  }
  return out;
}

std::string echo_text(std::string_view typed) {
  std::string out;
  out.reserve(typed.size() + 8);
  for (char c : typed) {
    if (c == '\r') {
      out += "\r\n";
    } else if (c == 127) {
      // Steps back, overwrites the character with a space and steps back again.
      out += "\b \b";
    } else {
      out += c;
    }
  }
  return out;
}

std::string reconnected_line(const ZonedTime& time) {
  return "\r\n" + orv_i18n::Msg("be.serial.reconnected").arg("time", format_stamp("%H:%M:%S", time)).render() +
         "\r\n";
}

}  // namespace orv_serial::xlate
