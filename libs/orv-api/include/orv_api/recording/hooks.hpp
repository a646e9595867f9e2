// Connects the terminal services to the recording service: each new session
// gets its recording and its text log, joined into the one tap it feeds.
#pragma once

#include <memory>

#include "orv_api/localpty.hpp"
#include "orv_api/recording/service.hpp"
#include "orv_api/ssh/service.hpp"

namespace orv_api::recording {

// Fills the SSH terminal service's recording and text-log hooks.
void install_ssh_hooks(ssh::Hooks& hooks, std::shared_ptr<RecordingService> service);

// The local-shell service's recording. A shell's text log follows the saved
// terminal settings with the profile's own overrides.
std::shared_ptr<localpty::Recording> local_shell_recording(std::shared_ptr<RecordingService> service);

}  // namespace orv_api::recording
