// Facts about the desktop the program runs on, for the start-up notes of the
// diagnostics. Call on the GTK main thread, after GTK is initialised.
#pragma once

#include <optional>
#include <string>

namespace varnhelm::host {

// "major.minor.micro" of the WebKitGTK library in use.
std::string webview_version();

// The primary monitor's scale factor; nothing when the display reports no
// primary monitor (as Wayland compositors may).
std::optional<double> primary_scale();

}  // namespace varnhelm::host
