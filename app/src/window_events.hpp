// What the program does when its windows change: the shell state's window
// bookkeeping, "window:maximized" and "local:dropPaths" to the page, the
// vault's lock on minimise, the sessions of a destroyed window, and close
// requests handed to the close protocol. Also the preparation every new
// window passes through before it is shown, and a page (re)load forwarded to
// the back end. Everything runs on the event-loop thread.
#pragma once

#include <string_view>

#include "application.hpp"
#include "window_system.hpp"

namespace varnhelm {

void on_window_event(const Application& app, std::string_view label, WindowEvent& event);

// Keeps the minimised set up to date for the window; the first event that
// finds it newly minimised asks the vault to lock.
void note_minimized(const Application& app, AppState& state, std::string_view label);

// Turns the decorations on when asked and shows the window.
void prepare_window(const Application& app, std::string_view label, bool decorations);

// The window's sessions become orphans its new page can attach to again.
void on_page_reload(const Application& app, std::string_view label);

}  // namespace varnhelm
