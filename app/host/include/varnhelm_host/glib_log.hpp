// GLib's log (GTK, GDK, GIO, WebKit and the libraries on GLib) goes into the
// diagnostic log under the capped targets of those libraries, so their
// chatter stays at warnings unless asked for.
#pragma once

#include <string>
#include <string_view>

namespace varnhelm::host {

// Installs the writer for the whole process; once, before GTK starts.
void route_glib_log();

// The target of a log domain: "gtk", "gdk", "webkit", "gio", "libsoup",
// "libnotify" or "libsecret" for theirs, else "glib".
std::string glib_log_target(std::string_view domain);

}  // namespace varnhelm::host
