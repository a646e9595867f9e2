/*
 * Maps a numeric process kind to the reason that is logged and to whether a reload helps. The
 * WebKitGTK functions go through the same table, so both platforms report the same reasons.
 */
#include "orv_webview/failure.hpp"

namespace orv_webview {

ProcessFailure failure_for_kind(std::int64_t kind) {
  // The enum has a fixed underlying type, so casting a value without an enumerator, such as 9 or
  // -1, is well defined; it matches no case and reaches the return below.
  switch (static_cast<ProcessKind>(kind)) {
    case ProcessKind::BrowserExited: return {"browser-process-exited", false};
    case ProcessKind::RenderExited: return {"render-process-exited", true};
    case ProcessKind::RenderUnresponsive: return {"render-process-unresponsive", false};
    case ProcessKind::FrameRenderExited: return {"frame-render-process-exited", true};
    case ProcessKind::UtilityExited: return {"utility-process-exited", false};
    case ProcessKind::SandboxHelperExited: return {"sandbox-helper-process-exited", false};
    case ProcessKind::GpuExited: return {"gpu-process-exited", true};
    case ProcessKind::PluginExited:
    case ProcessKind::PluginBrokerExited: return {"ppapi-process-exited", false};
  }
  return {"unknown-process-exited", false};
}

ProcessFailure web_process_terminated() {
  return failure_for_kind(static_cast<std::int64_t>(ProcessKind::RenderExited));
}

ProcessFailure web_process_unresponsive() {
  return failure_for_kind(static_cast<std::int64_t>(ProcessKind::RenderUnresponsive));
}

}  // namespace orv_webview
