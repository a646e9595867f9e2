/*
 * Judges from the text alone, without a lookup, whether it can be a machine address. is_address
 * picks one form by the characters present: a colon means IPv6, digits and dots alone mean IPv4,
 * and the rest is checked label by label.
 */
#include "host.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <string>

namespace orv_store::host {
namespace {

bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool label_ok(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::ranges::all_of(label, [](char ch) {
    // char may be signed, so without this cast bytes from 0x80 up could compare as negative and
    // fail the last test.
    const auto c = static_cast<unsigned char>(ch);
    return ascii_alnum(c) || c == '-' || c == '_' || c >= 0x80;
  });
}

bool all_digits_and_dots(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool ipv4_ok(std::string_view s) {
  in_addr out{};
  // inet_pton needs a terminated string, which a view does not promise, and returns 1 only on
  // success.
  return inet_pton(AF_INET, std::string(s).c_str(), &out) == 1;
}

bool ipv6_ok(std::string_view s) {
  std::string_view zone;
  // The zone is split off and checked here because inet_pton does not accept one.
  if (const auto pct = s.find('%'); pct != std::string_view::npos) {
    zone = s.substr(pct + 1);
    s = s.substr(0, pct);
    const bool zone_ok = !zone.empty() && zone.size() <= 64 &&
                         std::ranges::all_of(zone, [](char ch) {
                           const auto c = static_cast<unsigned char>(ch);
                           return ascii_alnum(c) || c == '-' || c == '_' || c == '.';
                         });
    if (!zone_ok) return false;
  }
  in6_addr out{};
  return inet_pton(AF_INET6, std::string(s).c_str(), &out) == 1;
}

}  // namespace

bool is_address(std::string_view host) {
  if (host.empty()) return false;
  if (host.find(':') != std::string_view::npos) return ipv6_ok(host);
  // Numbers and dots alone are an IPv4 address or nothing: "10.0.0.256" is
  // not a host name either.
  if (all_digits_and_dots(host)) return ipv4_ok(host);
  std::string_view name = host;
  // Only one final dot is removed: "a.b." passes, while "a.." leaves an empty last label and
  // fails.
  if (name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = name.find('.', start);
    if (!label_ok(name.substr(start, dot == std::string_view::npos ? dot : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace orv_store::host
