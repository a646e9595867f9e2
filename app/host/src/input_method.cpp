#include "input_method.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace varnhelm::host {
namespace {

constexpr std::string_view kXimModule = "xim";

// The server XMODIFIERS names ("@im=NAME"), or "" for none.
std::string named_server(const char* modifiers) {
  if (modifiers == nullptr) return {};
  std::string_view text(modifiers);
  const auto at = text.find("@im=");
  if (at == std::string_view::npos) return {};
  text.remove_prefix(at + 4);
  text = text.substr(0, text.find('@'));
  return text == "none" ? std::string() : std::string(text);
}

// An X input method server owns the selection "@server=NAME" while it runs.
bool server_running(GdkDisplay* display, const std::string& name) {
  if (name.empty() || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom selection = XInternAtom(x, ("@server=" + name).c_str(), True);
  return selection != None && XGetSelectionOwner(x, selection) != None;
}

// The module GTK picks for this process when nothing names one.
std::string default_module() {
  GtkIMContext* probe = gtk_im_multicontext_new();
  // The module is chosen, and named, once the context is first used.
  gtk_im_context_reset(probe);
  const char* id = gtk_im_multicontext_get_context_id(GTK_IM_MULTICONTEXT(probe));
  std::string module = id != nullptr ? id : "";
  g_object_unref(probe);
  return module;
}

}  // namespace

void avoid_serverless_xim() {
  GdkDisplay* display = gdk_display_get_default();
  GtkSettings* settings = gtk_settings_get_default();
  if (display == nullptr || settings == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  const char* env = std::getenv("GTK_IM_MODULE");
  if (env != nullptr && *env != '\0') return;
  gchar* configured = nullptr;
  g_object_get(settings, "gtk-im-module", &configured, nullptr);
  const bool named = configured != nullptr && *configured != '\0';
  g_free(configured);
  if (named || default_module() != kXimModule) return;
  if (server_running(display, named_server(std::getenv("XMODIFIERS")))) return;
  g_object_set(settings, "gtk-im-module", "gtk-im-context-simple", nullptr);
}

}  // namespace varnhelm::host
