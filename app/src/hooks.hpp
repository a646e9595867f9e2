// The hooks by which the running program meets the world around it: a second
// start of the program, a web view that tries to leave the stored front end,
// a page that (re)loads, and the end of the event loop. All run on the
// event-loop thread.
#pragma once

#include <chrono>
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

// What the back end's shutdown may take: the waits its order allows itself
// (agent runs 3 s, tunnels 2.5 s, syslog 0.8 s, the runtime's blocking tasks
// 2 s) and a margin for the steps between.
inline constexpr std::chrono::milliseconds kShutdownLimit{10000};

// The event loop is ending: the back end stops, waited for at most `limit`
// (an audit flush may hang on a keyring prompt), then the diagnostic log is
// flushed and the connection-failure records saved. False when the back end
// was still stopping: its thread is left behind, and the process should end
// without running static destructors under it.
bool on_exit(const Application& app, std::chrono::milliseconds limit = kShutdownLimit);

}  // namespace varnhelm
