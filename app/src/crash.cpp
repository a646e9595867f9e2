#include "crash.hpp"

#include <string>
#include <thread>

#include "orv_diag/log.hpp"
#include "orv_diag/panic.hpp"
#include "orv_webview/crash.hpp"
#include "varnhelm_shell/dialogs.hpp"

namespace varnhelm::crash {

namespace {

using orv_core::Json;

orv_webview::DialogAnswer ask(MessageBoxes& boxes, const orv_webview::DialogText& text) {
  const auto chosen = boxes.show(BoxLevel::Error, text.title, text.body, {text.reopen, text.export_diag, text.quit});
  if (!chosen) return orv_webview::DialogAnswer::Closed;
  if (*chosen == text.reopen) return orv_webview::DialogAnswer::Reopen;
  if (*chosen == text.export_diag) return orv_webview::DialogAnswer::ExportDiag;
  return orv_webview::DialogAnswer::Quit;
}

// A masked bundle without audit entries, through the save dialog; a cancel
// is no failure.
std::optional<std::string> export_diag(const Application& app) {
  Json options = Json::object();
  options["mask"] = true;
  options["includeAudit"] = false;
  options["note"] = "";
  const Json args[] = {std::move(options)};
  auto exported = shell::diag_export_with(app.shell(), std::nullopt, args);
  if (!exported) return exported.error().message;
  return std::nullopt;
}

void run_dialog(const Application& app, MessageBoxes& boxes, const std::string& label, std::size_t sessions) {
  orv_webview::DialogHooks hooks;
  hooks.show = [&boxes](const orv_webview::DialogText& text) { return ask(boxes, text); };
  hooks.export_diag = [&app] { return export_diag(app); };
  const bool retry = orv_webview::run_crash_dialog(label, sessions, hooks);
  const auto state = app.state();
  if (!state) return;
  if (retry) {
    state->crash.reset(label);
    app.windows().reload(label);
    return;
  }
  state->api->close_all("renderer-crash");
  app.windows().exit(0);
}

}  // namespace

void on_failure(const Application& app, MessageBoxes& boxes, std::string_view label,
                const orv_webview::ProcessFailure& failure) {
  // The drag preview shows no page of the user's.
  if (label == kDragPreview) return;
  const auto state = app.state();
  if (!state) return;
  const std::size_t sessions = state->api->on_renderer_crash(label, failure.reason);
  if (orv_webview::on_failure(state->crash, label, failure, sessions) == orv_webview::Response::Reload) {
    app.windows().reload(label);
    return;
  }
  ask_in_thread(app, boxes, label, sessions);
}

void ask_in_thread(const Application& app, MessageBoxes& boxes, std::string_view label, std::size_t sessions) {
  try {
    std::thread([&app, &boxes, label = std::string(label), sessions] {
      orv_diag::guard_thread("crash-dialog", [&] { run_dialog(app, boxes, label, sessions); });
    }).detach();
  } catch (const std::system_error& e) {
    // Without a thread the window stays as it is; the next failure asks anew.
    orv_diag::error("webview", "crash dialog could not start", {{"window", label}, {"error", e.what()}});
  }
}

}  // namespace varnhelm::crash
