// The signals process 1 answers by stopping the machine: systemd reboots on
// SIGINT (its ctrl-alt-del) and on SIGRTMIN+5, +6 and +15, +16, halts or
// powers off on SIGRTMIN+3, +4 and +13, +14.
#pragma once

#include "orv_guard/normalize.hpp"

namespace orv_guard::builtin::detail {

enum class InitStop { None, Reboot, PowerOff };

// What a kill command sending its signal to process 1 makes the machine do:
// "kill -s INT 1", "kill -SIGRTMIN+4 1", "kill -n 38 1", "kill --signal=RTMAX-11 1".
InitStop init_stop(const normalize::Cmd& cmd);

}  // namespace orv_guard::builtin::detail
