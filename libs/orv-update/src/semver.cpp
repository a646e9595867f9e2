/*
 * Parses semantic versions strictly and orders them by precedence. parse_semver cuts off build
 * metadata, then the prerelease part, and reads three numbers from what remains; compare_semver
 * ranks two parsed values, and compare_versions joins both steps for raw text. Text that breaks
 * the grammar gives nullopt rather than a guess.
 */
#include "orv_update/semver.hpp"

#include <algorithm>

namespace orv_update::semver {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
// The empty string is not a number, although all_of alone would say yes.
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, digit); }
bool ident_char(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Splits at every '.', keeping empty pieces so that the caller refuses them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

std::size_t scalar_count(std::string_view s) {
  // Continuation bytes do not start a character.
  return static_cast<std::size_t>(std::ranges::count_if(s, [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

std::optional<std::uint64_t> num(std::string_view text) {
  // The 16-digit cap keeps the loop below from overflowing 64 bits before the range check. "0"
  // passes, "007" does not.
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0') || text.size() > 16) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  if (v > kMaxComponent) return std::nullopt;
  return v;
}

std::string_view strip_v(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // The limit counts characters, including a leading 'v' and build metadata.
  if (scalar_count(text) > 64) return std::nullopt;
  text = strip_v(text);
  // Build metadata goes first because it may contain '-': in "1.0.0+a-b" the dash does not start a
  // prerelease. It is validated, then dropped.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (build.empty()) return std::nullopt;
    for (auto id : split_dots(build)) {
      if (id.empty() || !std::ranges::all_of(id, ident_char)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  std::string_view core = text;
  // Kept optional so that "1.0.0-" differs from "1.0.0": its empty prerelease yields one empty
  // piece and is refused.
  std::optional<std::string_view> pre;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
  }
  const auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  SemVer v;
  auto major = num(parts[0]);
  auto minor = num(parts[1]);
  auto patch = num(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (pre) {
    for (auto id : split_dots(*pre)) {
      if (id.empty()) return std::nullopt;
      if (all_digits(id)) {
        if (id.size() > 1 && id[0] == '0') return std::nullopt;
      } else if (!std::ranges::all_of(id, ident_char)) {
        return std::nullopt;
      }
      v.pre.emplace_back(id);
    }
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) {
    // A release ranks above its own prereleases: 1.0.0 is greater than 1.0.0-rc.1.
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    if (x == y) continue;
    const bool xd = all_digits(x);
    const bool yd = all_digits(y);
    if (xd && yd) {
      // With leading zeros refused by the parser, more digits means a larger number, so "9" sorts
      // below "10". Comparing text avoids overflow, as these identifiers have no numeric cap.
      if (x.size() != y.size()) return x.size() <=> y.size();
      return x.compare(y) < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Numeric identifiers rank below alphanumeric ones, so 1.0.0-1 is less than 1.0.0-alpha.
    if (xd != yd) return xd ? std::strong_ordering::less : std::strong_ordering::greater;
    return x.compare(y) < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  // When the shared identifiers are equal, the longer list wins: alpha is less than alpha.1.
  return a.pre.size() <=> b.pre.size();
}

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_semver(a);
  auto y = parse_semver(b);
  if (!x || !y) return std::nullopt;
  return compare_semver(*x, *y);
}

// Unparseable text gives false, the same answer as a release.
bool is_prerelease_version(std::string_view text) {
  auto v = parse_semver(text);
  return v && !v->pre.empty();
}

}  // namespace orv_update::semver
