// libssh's own log lines, routed into the diagnostic log under the target
// "libssh", which the log filter caps (warn, debug while tracing).
//
// libssh keeps its log level and callback per thread, so every thread that
// drives a libssh session calls sync_libssh_log() before it does, and again
// now and then to follow changes of the filter. The libssh level follows the
// filter, so lines the filter would drop are never formatted by libssh.
#pragma once

namespace orv_ssh {

void sync_libssh_log();

// While one lives on this thread, libssh's report that a cancel-tcpip-forward
// request was refused is dropped: the keep-alive probe's answer is read
// through that call, and servers refuse the probe by design.
class QuietProbeAnswer {
 public:
  QuietProbeAnswer();
  ~QuietProbeAnswer();
  QuietProbeAnswer(const QuietProbeAnswer&) = delete;
  QuietProbeAnswer& operator=(const QuietProbeAnswer&) = delete;
};

}  // namespace orv_ssh
