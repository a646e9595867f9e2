// The hooks by which the running program meets the world around it: a second
// start of the program, a web view that tries to leave the stored front end,
// a page that (re)loads, and the end of the event loop. All run on the
// event-loop thread.
#pragma once

#include <string_view>

#include "application.hpp"

namespace varnhelm {

inline constexpr std::string_view kAppScheme = "varnhelm";
inline constexpr std::string_view kAppHost = "app";

// Brings the most relevant window to the front: the last focused one, else
// "main", else any.
void focus_main(const Application& app);

// Whether a web view may navigate to `url`: "about:" pages and the
// application's own origin only.
bool nav_guard(std::string_view url);

// A page started loading in the window: its sessions become orphans that the
// new page can attach to again.
void on_page_load(const Application& app, std::string_view label, PageLoad kind);

// The event loop is ending: the back end stops, the diagnostic log is flushed
// and the connection-failure records saved.
void on_exit(const Application& app);

}  // namespace varnhelm
