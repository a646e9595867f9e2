// The display-control adapter against a fake of the library's channel.
#include <gtest/gtest.h>

#include "../src/freerdp_session.hpp"
#include "orv_rdp/session.hpp"

namespace orv_rdp::connect {
namespace {

// Global because the fake's callback is a lambda without captures, stored as a plain function
// pointer.
std::vector<DISPLAY_CONTROL_MONITOR_LAYOUT> layouts;

TEST(RdpDispChannel, LayoutsGoOutOnlyOnceTheServerSentItsCapabilities) {
  layouts.clear();
  Session s;
  s.disconnected = true;
  EXPECT_FALSE(display_layout(s, 1366, 768, 100)) << "no channel";
  DispClientContext c{};
  c.SendMonitorLayout = [](DispClientContext*, UINT32 n, DISPLAY_CONTROL_MONITOR_LAYOUT* m) -> UINT {
    // The entries are copied, since the array belongs to the caller.
    layouts.insert(layouts.end(), m, m + n);
    return CHANNEL_RC_OK;
  };
  attach_display(s, &c);
  // Attaching alone is not enough: until DisplayControlCaps has set disp_ready the call returns
  // false.
  EXPECT_FALSE(display_layout(s, 1366, 768, 100)) << "not ready";
  ASSERT_EQ(c.DisplayControlCaps(&c, 16, 8192, 8192), CHANNEL_RC_OK);
  EXPECT_TRUE(s.disp_ready);
  EXPECT_TRUE(display_layout(s, 1366, 768, 150));
  // A count of one also shows that the two refused calls sent nothing.
  ASSERT_EQ(layouts.size(), 1u);
  const auto& l = layouts[0];
  EXPECT_EQ(l.Flags, DISPLAY_CONTROL_MONITOR_PRIMARY);
  EXPECT_EQ(l.Left, 0);
  EXPECT_EQ(l.Top, 0);
  EXPECT_EQ(l.Width, 1366u);
  EXPECT_EQ(l.Height, 768u);
  const auto [mm_w, mm_h] = session::physical_mm(1366, 768, 150);
  EXPECT_EQ(l.PhysicalWidth, mm_w);
  EXPECT_EQ(l.PhysicalHeight, mm_h);
  EXPECT_EQ(l.Orientation, static_cast<UINT32>(ORIENTATION_LANDSCAPE));
  EXPECT_EQ(l.DesktopScaleFactor, 150u);
  // The requested 150 percent goes only into the desktop scale; the device scale stays at 100.
  EXPECT_EQ(l.DeviceScaleFactor, 100u);
}

}  // namespace
}  // namespace orv_rdp::connect
