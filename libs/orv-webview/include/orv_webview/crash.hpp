// What the program does when a window's browser process fails: reload the
// page while the limiter allows it, otherwise ask the user in the crash
// dialog whether to reopen the page, export diagnostics (and ask again) or
// close everything and quit. The window, the message box and the closing of
// the sessions belong to the caller; this decides and logs (target "webview").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orv_webview/failure.hpp"
#include "orv_webview/limiter.hpp"

namespace orv_webview {

enum class Response { Reload, AskUser };

// A process failure of the window `label`, which had `sessions` live
// sessions: logged, then a repairable one reloads unless it is the fourth
// within the limiter's window; any other asks the user at once.
Response on_failure(CrashLimiters& limiters, std::string_view label, const ProcessFailure& failure,
                    std::uint64_t sessions, Clock::time_point now = Clock::now());

// The dialog's texts in the current language. The body names the
// diagnostics folder when it is known.
struct DialogText {
  std::string title;
  std::string body;
  std::string reopen;
  std::string export_diag;
  std::string quit;
};
std::string dialog_body(std::uint64_t sessions, const std::optional<std::filesystem::path>& diag_dir);

enum class DialogAnswer { Reopen, ExportDiag, Quit, Closed };

struct DialogHooks {
  // Shows the message box and waits for the answer.
  std::function<DialogAnswer(const DialogText&)> show;
  // Exports a masked bundle without audit entries through the save dialog;
  // the error text when that failed.
  std::function<std::optional<std::string>()> export_diag;
};

// Runs the crash dialog of window `label` on the calling thread until the
// user reopens or quits; before each showing the log is flushed and the
// connection-failure records saved. True for reopen; a box closed without
// an answer counts as quit.
bool run_crash_dialog(std::string_view label, std::uint64_t sessions, const DialogHooks& hooks);

}  // namespace orv_webview
