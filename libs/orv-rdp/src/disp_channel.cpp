// The display-control dynamic channel: ready once the server sent its
// capabilities (nothing is answered to them); resize layouts are the session
// loop's.
#include <freerdp/channels/disp.h>

#include "freerdp_session.hpp"
#include "orv_rdp/session.hpp"

namespace orv_rdp::connect {

namespace {

UINT display_caps(DispClientContext* c, UINT32, UINT32, UINT32) {
  static_cast<Session*>(c->custom)->disp_ready = true;
  return CHANNEL_RC_OK;
}

}  // namespace

void attach_display(Session& s, DispClientContext* c) {
  c->custom = &s;
  c->DisplayControlCaps = display_caps;
  s.disp = c;
}

bool display_layout(Session& s, std::uint32_t width, std::uint32_t height, std::uint32_t scale) {
  DispClientContext* c = s.disp;
  if (!c || !s.disp_ready) return false;
  const auto [mm_w, mm_h] = session::physical_mm(width, height, scale);
  DISPLAY_CONTROL_MONITOR_LAYOUT layout{};
  layout.Flags = DISPLAY_CONTROL_MONITOR_PRIMARY;
  layout.Width = width;
  layout.Height = height;
  layout.PhysicalWidth = mm_w;
  layout.PhysicalHeight = mm_h;
  layout.Orientation = ORIENTATION_LANDSCAPE;
  layout.DesktopScaleFactor = scale;
  layout.DeviceScaleFactor = 100;
  return c->SendMonitorLayout(c, 1, &layout) == CHANNEL_RC_OK;
}

}  // namespace orv_rdp::connect
