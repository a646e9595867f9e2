// Reading rules shared by the parsers and the calculation: lines, tokens,
// strict numbers. Everything here reads views into the script output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv_monitor::read {

// Without ASCII white space at the end.
std::string_view trim_end(std::string_view text);

// Cut after each line feed, without the line feed and a carriage return
// before it; a final line feed starts no empty line.
std::vector<std::string_view> lines(std::string_view text);
// The first line (or the whole text when it has no line feed), cut as above.
std::string_view first_line(std::string_view text);

std::vector<std::string_view> tokens(std::string_view line);

// "+"? digits, fitting the type; anything else (overflow included) is none.
std::optional<std::uint64_t> parse_u64(std::string_view token);
std::optional<std::uint32_t> parse_u32(std::string_view token);
// The leading tokens that are unsigned numbers.
std::vector<std::uint64_t> numbers(std::string_view text);
// A decimal float as a standard parser reads it (nan and inf included).
std::optional<double> parse_float(std::string_view token);

// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string clean_utf8(std::string_view bytes);

// round(x * 10) / 10, halves away from zero.
double round1(double x);

}  // namespace orv_monitor::read
