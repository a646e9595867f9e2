#include "libssh_log.hpp"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <string_view>

#include "orv_diag/log.hpp"

namespace orv_ssh {
namespace {

constexpr std::string_view kTarget = "libssh";

// What this thread last told libssh; -1 before the first sync.
thread_local int tl_level = -1;
thread_local bool tl_quiet_probe = false;
constexpr std::string_view kProbeRefused = "Global request cancel-tcpip-forward failed";

orv_diag::EventLevel event_level(int priority) {
  if (priority <= SSH_LOG_WARNING) return orv_diag::EventLevel::Warn;
  if (priority == SSH_LOG_PROTOCOL) return orv_diag::EventLevel::Debug;
  return orv_diag::EventLevel::Trace;  // packets and function traces
}

// The most verbose libssh level whose lines the filter lets through.
int wanted_level() {
  using orv_diag::EventLevel;
  if (orv_diag::enabled(EventLevel::Trace, kTarget)) return SSH_LOG_FUNCTIONS;
  if (orv_diag::enabled(EventLevel::Debug, kTarget)) return SSH_LOG_PROTOCOL;
  if (orv_diag::enabled(EventLevel::Warn, kTarget)) return SSH_LOG_WARNING;
  return SSH_LOG_NOLOG;
}

void on_line(int priority, const char* function, const char* buffer, void*) {
  std::string_view text = buffer != nullptr ? buffer : "";
  const std::string_view fn = function != nullptr ? function : "";
  // libssh puts "function: " in front of the text; the function is a field.
  if (!fn.empty() && text.starts_with(fn) && text.substr(fn.size()).starts_with(": ")) {
    text.remove_prefix(fn.size() + 2);
  }
  if (tl_quiet_probe && text == kProbeRefused) return;
  orv_diag::event(event_level(priority), kTarget, text, {{"function", fn}});
}

}  // namespace

void sync_libssh_log() {
  if (tl_level < 0) ssh_set_log_callback(&on_line);
  const int want = wanted_level();
  if (want != tl_level) {
    ssh_set_log_level(want);
    tl_level = want;
  }
}

QuietProbeAnswer::QuietProbeAnswer() { tl_quiet_probe = true; }

QuietProbeAnswer::~QuietProbeAnswer() { tl_quiet_probe = false; }

}  // namespace orv_ssh
