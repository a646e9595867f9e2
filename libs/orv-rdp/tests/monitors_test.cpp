#include <gtest/gtest.h>

#include <vector>

#include "orv_rdp/monitors.hpp"

using namespace orv_rdp::monitors;
using orv_rdp::frame::MonitorRect;
using Def = MonitorLayout::Def;

namespace {

MonitorSpec mon(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y,
                std::optional<std::uint16_t> scale = std::nullopt) {
  return MonitorSpec{scale, w, h, x, y};
}

std::vector<MonitorSpec> row(std::size_t n) {
  std::vector<MonitorSpec> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(mon(800, 600, static_cast<std::int32_t>(i * 800), 0));
  return out;
}

}  // namespace

TEST(Monitors, ValidateProblems) {
  struct Case {
    const char* name;
    std::vector<MonitorSpec> specs;
    std::optional<Problem> want;
  };
  const Case cases[] = {
      {"one", {mon(1920, 1080, 0, 0)}, Problem::Count},
      {"seventeen", row(17), Problem::Count},
      {"sixteen", row(16), std::nullopt},
      {"199 wide", {mon(1920, 1080, 0, 0), mon(199, 1080, 1920, 0)}, Problem::Size},
      {"8193 high", {mon(1920, 1080, 0, 0), mon(1920, 8193, 1920, 0)}, Problem::Size},
      // Size is checked for every monitor before the primary's place.
      {"primary off origin", {mon(1920, 1080, 1920, 0), mon(1920, 1080, 0, 0)}, Problem::Primary},
      {"touching", {mon(1920, 1080, 0, 0), mon(1920, 1080, 1920, 0)}, std::nullopt},
      {"overlapping", {mon(1920, 1080, 0, 0), mon(1920, 1080, 1919, 0)}, Problem::Overlap},
      {"odd width made even", {mon(1921, 1080, 0, 0), mon(1920, 1080, 1920, 0)}, std::nullopt},
      {"box", {mon(8192, 1080, 0, 0), mon(8192, 1080, 8192, 0)}, Problem::Box},
      {"area", {mon(8192, 8192, 0, 0), mon(8192, 4096, 0, 8192)}, Problem::Area},
      {"left of primary", {mon(1920, 1080, 0, 0), mon(1280, 1024, -1280, 0)}, std::nullopt},
      {"far apart", {mon(1920, 1080, 0, 0), mon(1920, 1080, 2147483000, 0)}, Problem::Box},
  };
  for (const auto& c : cases) {
    auto got = validate(c.specs, c.specs.size());
    if (c.want) {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error(), *c.want) << c.name;
    } else {
      EXPECT_TRUE(got.has_value()) << c.name;
    }
  }
}

TEST(Monitors, LayoutAndClientData) {
  const std::vector<MonitorSpec> specs{mon(1921, 1080, 0, 0, 150), mon(1280, 1024, -1280, -100, 99)};
  auto layout = validate(specs, 2);
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->left, -1280);
  EXPECT_EQ(layout->top, -100);
  EXPECT_EQ(layout->width, 1280 + 1920);
  EXPECT_EQ(layout->height, 1180);
  EXPECT_EQ(layout->monitors[0], (Placed{true, 150, 0, 0, 1920, 1080, true}));
  EXPECT_EQ(layout->monitors[1], (Placed{false, 99, -1280, -100, 1280, 1024, false}));
  EXPECT_EQ(layout->client_data(),
            (std::vector<Def>{{0, 0, 1919, 1079, 1}, {-1280, -100, -1, 923, 0}}));
}

TEST(Monitors, ResolveRule) {
  struct Case {
    const char* name;
    bool enabled;
    std::vector<MonitorSpec> specs;
    std::uint32_t limit;
    bool allowed;
    bool layout;
    Outcome outcome;
    std::optional<Problem> problem;
    std::size_t placed = 0;
  };
  const Case cases[] = {
      {"off", false, row(3), 16, true, false, Outcome::None, std::nullopt},
      {"one spec", true, row(1), 16, true, false, Outcome::Invalid, Problem::Count},
      {"none", true, {}, 16, true, false, Outcome::Invalid, Problem::Count},
      {"not allowed", true, row(3), 16, false, false, Outcome::Limited, std::nullopt},
      {"limit 1", true, row(3), 1, true, false, Outcome::Limited, std::nullopt},
      {"valid", true, row(3), 16, true, true, Outcome::None, std::nullopt, 3},
      {"cut by limit", true, row(3), 2, true, true, Outcome::Limited, std::nullopt, 2},
      {"seventeen", true, row(17), 16, true, true, Outcome::Limited, std::nullopt, 16},
      {"limit above 16", true, row(17), 100, true, true, Outcome::Limited, std::nullopt, 16},
      {"invalid", true, {mon(800, 600, 0, 0), mon(800, 600, 10, 0)}, 16, true, false, Outcome::Invalid,
       Problem::Overlap},
  };
  for (const auto& c : cases) {
    const Resolved r = resolve(c.enabled, c.specs, c.limit, c.allowed);
    EXPECT_EQ(r.layout.has_value(), c.layout) << c.name;
    EXPECT_EQ(r.outcome, c.outcome) << c.name;
    EXPECT_EQ(r.problem, c.problem) << c.name;
    if (r.layout) {
      EXPECT_EQ(r.layout->monitors.size(), c.placed) << c.name;
    }
  }
}

TEST(Monitors, JudgeServerAnswer) {
  const auto layout = *validate(std::vector{mon(1920, 1080, 0, 0), mon(1920, 1080, -1920, 0)}, 2);
  struct Case {
    const char* name;
    std::optional<std::vector<Def>> server;
    std::uint16_t dw, dh;
    std::optional<std::vector<MonitorRect>> want;
  };
  const Case cases[] = {
      {"shifted to the origin", std::vector<Def>{{0, 0, 1919, 1079, 1}, {-1920, 0, -1, 1079, 0}}, 3840, 1080,
       std::vector<MonitorRect>{{1920, 0, 1920, 1080, true}, {0, 0, 1920, 1080, false}}},
      {"no answer", std::nullopt, 3840, 1080, std::nullopt},
      {"other count", std::vector<Def>{{0, 0, 1919, 1079, 1}}, 3840, 1080, std::nullopt},
      {"wider than the desktop", std::vector<Def>{{0, 0, 1919, 1079, 1}, {-1920, 0, -1, 1079, 0}}, 3839, 1080,
       std::nullopt},
      {"inverted", std::vector<Def>{{0, 0, 1919, 1079, 1}, {-1, 0, -1920, 1079, 0}}, 3840, 1080, std::nullopt},
      {"extreme edges", std::vector<Def>{{INT32_MIN, 0, INT32_MAX, 10, 1}, {0, 0, 1, 1, 0}}, 65535, 65535,
       std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::span<const Def>> server;
    if (c.server) server = std::span<const Def>(*c.server);
    EXPECT_EQ(judge(layout, server, c.dw, c.dh), c.want) << c.name;
  }
}
