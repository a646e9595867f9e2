/*
 * Turns a failed browser process into a reload or a question, and runs that question until it is
 * settled. on_failure logs the failure first and consults the limiter only for failures a reload
 * can repair. run_crash_dialog does not touch the limiter, so a caller that reopens the page has
 * to reset it, or the old failures still count.
 */
#include "orv_webview/crash.hpp"

#include "orv_diag/log.hpp"
#include "orv_diag/setup.hpp"
#include "orv_i18n/message.hpp"

namespace orv_webview {

namespace {
constexpr std::string_view kTarget = "webview";
}  // namespace

Response on_failure(CrashLimiters& limiters, std::string_view label, const ProcessFailure& failure,
                    std::uint64_t sessions, Clock::time_point now) {
  orv_diag::warn(kTarget, "web view process ended",
                 {{"window", label}, {"reason", failure.reason}, {"reload_helps", failure.reload_helps},
                  {"sessions", sessions}});
  // Returns before record, so failures a reload cannot repair do not use up the reloads of the
  // repairable ones.
  if (!failure.reload_helps) return Response::AskUser;
  // The count includes this failure: the third gives 3 and still reloads, the fourth gives 4 and
  // asks.
  if (limiters.record(label, now) > CrashLimiter::kReloads) {
    orv_diag::warn(kTarget, "web view died too often, asking the user", {{"window", label}});
    return Response::AskUser;
  }
  orv_diag::info(kTarget, "reloading the page", {{"window", label}});
  return Response::Reload;
}

std::string dialog_body(std::uint64_t sessions, const std::optional<std::filesystem::path>& diag_dir) {
  std::string body = orv_i18n::Msg("be.desktop.crash.body").arg("sessions", sessions).render();
  if (diag_dir) body += "\n\n" + orv_i18n::Msg("be.desktop.crash.diagFolder").arg("dir", *diag_dir).render();
  return body;
}

bool run_crash_dialog(std::string_view label, std::uint64_t sessions, const DialogHooks& hooks) {
  DialogText text;
  text.title = "Varnhelm";
  text.reopen = orv_i18n::Msg("be.desktop.crash.reopen").render();
  text.export_diag = orv_i18n::Msg("be.desktop.crash.exportDiag").render();
  text.quit = orv_i18n::Msg("be.desktop.crash.quit").render();
  for (;;) {
    orv_diag::flush();
    // Built anew for each showing, as the diagnostics folder is looked up again; title and buttons
    // stay the same.
    text.body = dialog_body(sessions, orv_diag::dir());
    const DialogAnswer answer = hooks.show(text);
    if (answer == DialogAnswer::ExportDiag) {
      orv_diag::info(kTarget, "user chose to export diagnostic information");
      if (const auto error = hooks.export_diag()) {
        orv_diag::warn(kTarget, "diagnostic export from the crash dialog failed", {{"error", *error}});
      }
      continue;
    }
    const bool retry = answer == DialogAnswer::Reopen;
    orv_diag::info(kTarget, "crash dialog answered", {{"window", label}, {"retry", retry}});
    return retry;
  }
}

}  // namespace orv_webview
