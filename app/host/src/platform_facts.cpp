/*
 * Asks the WebKitGTK library loaded at run time for its version, rather than using the headers'
 * constants, and reads GDK's whole-number scale factor, returned as a double: 2 becomes 2.0.
 */
#include "varnhelm_host/platform_facts.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace varnhelm::host {

std::string webview_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

std::optional<double> primary_scale() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  return static_cast<double>(gdk_monitor_get_scale_factor(monitor));
}

}  // namespace varnhelm::host
