// The windowed program: builds the application with the window framework
// (single instance, navigation guard, commands, window events, page loads,
// the start-up hook) and runs its event loop on the calling thread.
#pragma once

namespace varnhelm {

// The exit code of the program.
int run_program(int argc, char** argv);

}  // namespace varnhelm
