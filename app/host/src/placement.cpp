#include "varnhelm_host/placement.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace varnhelm::host {

std::pair<int, int> keep_inside(const ScreenArea& area, int x, int y, int width, int height) {
  const int right = area.x + std::max(0, area.width - width);
  const int bottom = area.y + std::max(0, area.height - height);
  return {std::clamp(x, area.x, right), std::clamp(y, area.y, bottom)};
}

ScreenArea work_area_at(void* widget, int x, int y) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(widget));
  // The monitor that holds the point, else the one nearest it (GDK's own choice).
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return {};
  GdkRectangle area{};
  // Without a window manager no work area is set: the monitor's whole geometry is it.
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

}  // namespace varnhelm::host
