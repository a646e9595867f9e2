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

}  // namespace orv_ssh
