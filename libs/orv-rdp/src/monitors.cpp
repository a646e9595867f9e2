/*
 * Checks a requested arrangement of monitors and compares it with the one the server reports.
 * resolve() decides whether and with how many monitors to ask, and validate() builds the layout
 * with its bounding box. client_data() puts that into the protocol's form, and judge() turns the
 * server's answer into rectangles within the desktop.
 */
#include "orv_rdp/monitors.hpp"

#include <algorithm>

namespace orv_rdp::monitors {

// Right and bottom are inclusive: a monitor 1920 wide at x = 0 ends at 1919.
std::vector<MonitorLayout::Def> MonitorLayout::client_data() const {
  std::vector<Def> out;
  out.reserve(monitors.size());
  for (const Placed& m : monitors) {
    out.push_back(Def{m.x, m.y, m.x + m.w - 1, m.y + m.h - 1, m.primary ? 1u : 0u});
  }
  return out;
}

std::expected<MonitorLayout, Problem> validate(std::span<const MonitorSpec> specs, std::size_t count) {
  if (count < 2 || count > kMaxMonitors || count > specs.size()) return std::unexpected(Problem::Count);
  MonitorLayout layout;
  for (std::size_t i = 0; i < count; ++i) {
    const MonitorSpec& s = specs[i];
    if (s.w < kMinSide || s.w > kMaxSide || s.h < kMinSide || s.h > kMaxSide) {
      return std::unexpected(Problem::Size);
    }
    Placed p;
    // A scale outside 100 to 500 does not reject the monitor: 600 is kept in p.scale, but scaled
    // stays false.
    p.scaled = s.scale && *s.scale >= 100 && *s.scale <= 500;
    p.scale = s.scale.value_or(0);
    p.x = s.x;
    p.y = s.y;
    // The width is rounded down to even before the overlap test: 1367 becomes 1366. A neighbour at
    // x = 1367 then leaves a gap of one column, which is allowed.
    p.w = static_cast<std::uint16_t>(s.w & ~1u);
    p.h = static_cast<std::uint16_t>(s.h);
    p.primary = i == 0;
    layout.monitors.push_back(p);
  }
  const auto& ms = layout.monitors;
  // The first monitor is the primary one and must be the origin, so others may have negative
  // positions.
  if (ms[0].x != 0 || ms[0].y != 0) return std::unexpected(Problem::Primary);
  // Positions are signed 32-bit: sums in 64 bits never wrap.
  const auto right = [](const Placed& m) { return std::int64_t{m.x} + m.w; };
  const auto bottom = [](const Placed& m) { return std::int64_t{m.y} + m.h; };
  for (std::size_t a = 0; a < ms.size(); ++a) {
    for (std::size_t b = a + 1; b < ms.size(); ++b) {
      // The comparisons are strict, so monitors that only touch do not overlap: one ends at 1920
      // where the next begins.
      if (ms[a].x < right(ms[b]) && ms[b].x < right(ms[a]) && ms[a].y < bottom(ms[b]) &&
          ms[b].y < bottom(ms[a])) {
        return std::unexpected(Problem::Overlap);
      }
    }
  }
  // Starting at 0 is right because the primary's corner is the origin.
  std::int64_t left = 0, top = 0, r = 0, bt = 0;
  for (const Placed& m : ms) {
    left = std::min<std::int64_t>(left, m.x);
    top = std::min<std::int64_t>(top, m.y);
    r = std::max(r, right(m));
    bt = std::max(bt, bottom(m));
  }
  // Monitors from -1280 to 0 and from 0 to 1920 give a width of 3200.
  const std::int64_t w = r - left, h = bt - top;
  if (w > kMaxBox || h > kMaxBox) return std::unexpected(Problem::Box);
  if (w * h > kMaxArea) return std::unexpected(Problem::Area);
  layout.left = static_cast<std::int32_t>(left);
  layout.top = static_cast<std::int32_t>(top);
  layout.width = static_cast<std::uint16_t>(w);
  layout.height = static_cast<std::uint16_t>(h);
  return layout;
}

// With three specs and a limit of 2, the first two are validated and the outcome is Limited. The
// list is cut from the end, so the primary stays, and a fault in a dropped spec does not matter.
Resolved resolve(bool enabled, std::span<const MonitorSpec> specs, std::uint32_t limit, bool allowed) {
  if (!enabled) return {};
  if (specs.size() < 2) return {std::nullopt, Outcome::Invalid, Problem::Count};
  if (!allowed || limit < 2) return {std::nullopt, Outcome::Limited, std::nullopt};
  const std::size_t n = std::min<std::size_t>(specs.size(), std::min<std::size_t>(limit, kMaxMonitors));
  auto layout = validate(specs, n);
  if (!layout) return {std::nullopt, Outcome::Invalid, layout.error()};
  const Outcome outcome = n < specs.size() ? Outcome::Limited : Outcome::None;
  return {std::move(*layout), outcome, std::nullopt};
}

std::optional<std::vector<frame::MonitorRect>> judge(const MonitorLayout& requested,
                                                     std::optional<std::span<const MonitorLayout::Def>> server,
                                                     std::uint16_t desktop_w, std::uint16_t desktop_h) {
  // No answer, or one with another number of monitors, means the request was not followed.
  if (!server || server->size() != requested.monitors.size() || server->empty()) return std::nullopt;
  std::int64_t left0 = (*server)[0].left, top0 = (*server)[0].top;
  for (const auto& m : *server) {
    left0 = std::min<std::int64_t>(left0, m.left);
    top0 = std::min<std::int64_t>(top0, m.top);
  }
  std::vector<frame::MonitorRect> out;
  for (const auto& m : *server) {
    if (m.right < m.left || m.bottom < m.top) return std::nullopt;
    // left0 and top0 have 64 bits, so these sums do not wrap. One monitor beyond the desktop voids
    // the whole answer.
    if (m.right - left0 + 1 > desktop_w || m.bottom - top0 + 1 > desktop_h) return std::nullopt;
    // Within the desktop, so every side fits 16 bits.
    out.push_back(frame::MonitorRect{static_cast<std::uint16_t>(m.left - left0),
                                     static_cast<std::uint16_t>(m.top - top0),
                                     static_cast<std::uint16_t>(std::int64_t{m.right} - m.left + 1),
                                     static_cast<std::uint16_t>(std::int64_t{m.bottom} - m.top + 1),
                                     (m.flags & 1) != 0});
  }
  return out;
}

}  // namespace orv_rdp::monitors
