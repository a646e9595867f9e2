// What a failed browser process of a window means: its kind by name, and
// whether reloading the page repairs it.
#pragma once

#include <cstdint>
#include <string>

namespace orv_webview {

struct ProcessFailure {
  std::string reason;         // e.g. "render-process-exited"
  bool reload_helps = false;

  bool operator==(const ProcessFailure&) const = default;
};

// The process kinds of the Windows web view, by their numeric value.
enum class ProcessKind : std::int64_t {
  BrowserExited = 0,
  RenderExited = 1,
  RenderUnresponsive = 2,
  FrameRenderExited = 3,
  UtilityExited = 4,
  SandboxHelperExited = 5,
  GpuExited = 6,
  PluginExited = 7,
  PluginBrokerExited = 8,
};

// The failure of a process kind; any other value is "unknown-process-exited",
// which a reload does not repair.
ProcessFailure failure_for_kind(std::int64_t kind);

// WebKitGTK reports only its web process, which renders the page: it ended
// ("web-process-terminated", whatever the reason), or it stopped answering
// ("is-web-process-responsive" turned false).
ProcessFailure web_process_terminated();
ProcessFailure web_process_unresponsive();

}  // namespace orv_webview
