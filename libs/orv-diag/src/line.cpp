/*
 * Builds the text of one log line. Fields collects an event's message and its name=value pairs,
 * quoting values where needed and blanking text whose key is secret. format_line then joins
 * timestamp, level, target, message and fields, flattens message and values to one line, redacts
 * secrets and cuts the result at a length limit; the order of those last steps matters.
 */
#include "orv_diag/line.hpp"

#include <time.h>

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "orv_diag/filter.hpp"
#include "orv_diag/redact.hpp"
#include "unicode.hpp"

namespace orv_diag::core {

namespace {

constexpr std::string_view kOmitted = "[omitted]";

// Rounds toward negative infinity where / rounds toward zero. A time of -1 ms gives second -1
// instead of 0, so for times before 1970 the remainder in timestamp() is not negative.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace

LocalTime local_time_at(std::int64_t unix_ms) {
  const time_t secs = static_cast<time_t>(floor_div(unix_ms, 1000));
  struct tm tm {};
  LocalTime out{unix_ms, 0};
  // If the conversion fails the offset stays 0 and the time prints as UTC.
  if (localtime_r(&secs, &tm) != nullptr) out.utc_offset_s = static_cast<std::int32_t>(tm.tm_gmtoff);
  return out;
}

LocalTime local_now() {
  using namespace std::chrono;
  return local_time_at(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Adds the offset first and then does plain calendar arithmetic, with no second time zone lookup.
// unix_ms 0 with offset 3600 gives 1970-01-01 01:00:00.000+01:00.
std::string timestamp(const LocalTime& now) {
  using namespace std::chrono;
  const std::int64_t local_ms = now.unix_ms + std::int64_t{now.utc_offset_s} * 1000;
  const std::int64_t days = floor_div(local_ms, 86'400'000);
  const std::int64_t in_day = local_ms - days * 86'400'000;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  const std::int64_t ms = in_day % 1000;
  const std::int64_t secs = in_day / 1000;
  const std::int32_t offset_min = now.utc_offset_s / 60;
  // The sign comes from the whole offset, since the hour part alone can lose it: -1800 s is -30
  // minutes and prints as -00:30.
  const char sign = offset_min < 0 ? '-' : '+';
  const std::int32_t abs_min = offset_min < 0 ? -offset_min : offset_min;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}{}{:02}:{:02}",
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), secs / 3600, (secs / 60) % 60, secs % 60, ms,
                     sign, abs_min / 60, abs_min % 60);
}

std::string quoted_debug(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = unicode::next(text, pos);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (unicode::is_printable(cp)) {
          unicode::append_utf8(out, cp);
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        }
    }
  }
  out.push_back('"');
  return out;
}

// Empty text, or text with white space, a quote or =, would blur where a name=value pair ends.
bool needs_quotes(std::string_view text) {
  if (text.empty()) return true;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = unicode::next(text, pos);
    if (cp == '"' || cp == '=' || unicode::is_space(cp)) return true;
  }
  return false;
}

// Keeps an event on one physical line: a, CR, LF, b comes out as a\nb, with a literal backslash
// and n.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = unicode::next(text, pos);
    if (cp == '\t') {
      out.push_back(' ');
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      continue;
    } else if (is_control(cp)) {
      out.push_back('?');
    } else {
      unicode::append_utf8(out, cp);
    }
  }
  return out;
}

// A second message replaces the first, while repeated field names are all kept in order. Names
// starting with log. are dropped.
void Fields::push(std::string_view name, std::string value) {
  if (name == "message") {
    message_ = std::move(value);
    has_message_ = true;
  } else if (!name.starts_with("log.")) {
    fields_.emplace_back(std::string(name), std::move(value));
  }
}

// The message is stored raw, without quotes; secrets inside it are left to the redaction in
// format_line.
void Fields::record_str(std::string_view name, std::string_view value) {
  if (name == "message") {
    push(name, std::string(value));
  } else if (redact::is_secret_key(name)) {
    push(name, std::string(kOmitted));
  } else {
    push(name, needs_quotes(value) ? quoted_debug(value) : std::string(value));
  }
}

void Fields::record_debug(std::string_view name, std::string_view debug_text) {
  if (name == "message") {
    push(name, std::string(debug_text));
  } else if (redact::is_secret_key(name)) {
    push(name, std::string(kOmitted));
  } else if (debug_text.starts_with('"') || !needs_quotes(debug_text)) {
    // Text that opens with a quote counts as already quoted; quoting it again would double the
    // escapes.
    push(name, std::string(debug_text));
  } else {
    push(name, quoted_debug(debug_text));
  }
}

void Fields::record_i64(std::string_view name, std::int64_t value) { push(name, std::to_string(value)); }
void Fields::record_u64(std::string_view name, std::uint64_t value) { push(name, std::to_string(value)); }
void Fields::record_f64(std::string_view name, double value) { push(name, format_f64(value)); }
void Fields::record_bool(std::string_view name, bool value) { push(name, value ? "true" : "false"); }

void Fields::record(const Field& field) {
  const FieldValue& v = field.value;
  switch (v.kind()) {
    case FieldValue::Kind::Text: record_str(field.name, v.text()); break;
    case FieldValue::Kind::Debug: record_debug(field.name, v.text()); break;
    case FieldValue::Kind::I64: record_i64(field.name, v.i64()); break;
    case FieldValue::Kind::U64: record_u64(field.name, v.u64()); break;
    case FieldValue::Kind::F64: record_f64(field.name, v.f64()); break;
    case FieldValue::Kind::Bool: record_bool(field.name, v.boolean()); break;
  }
}

std::string format_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of the shortest round-trip digits: at most 309 integer
  // digits, or 324 places after the point for the smallest subnormal.
  char buf[400];
  // The buffer has room for any finite double, so the error code is not read. 1.0 comes out as 1.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string format_line(const LocalTime& now, EventLevel level, std::string_view target,
                        std::string_view message,
                        std::span<const std::pair<std::string, std::string>> fields) {
  std::string line;
  line.reserve(message.size() + 96);
  line += timestamp(now);
  line.push_back(' ');
  line += level_text(level);
  line += " [";
  line += short_target(target);
  line += "] ";
  line += one_line(message);
  for (const auto& [name, value] : fields) {
    line.push_back(' ');
    line += name;
    line.push_back('=');
    line += one_line(value);
  }
  // Redaction runs before the cut: a secret split at the limit might no longer be recognised, and
  // its first half would stay in the line.
  line = redact::secrets(line);
  if (line.size() > kMaxLineBytes) {
    // Moves back to the first byte of a character, so no UTF-8 sequence is split. If a three-byte
    // character starts one byte before the limit, cut drops by 1 and the whole character goes. The
    // marker comes on top of kMaxLineBytes, so the result is slightly longer than that.
    std::size_t cut = kMaxLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) --cut;
    const std::size_t removed = line.size() - cut;
    line.resize(cut);
    line += fmt::format("\u2026[+{} bytes]", removed);
  }
  return line;
}

}  // namespace orv_diag::core
