// Crash recording for the whole process. orv_diag::install() sets it up once:
// an exception that nothing catches (std::terminate) and a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) each leave a crash report, an
// ERROR line with target "panic" and, in the main program, the crash marker,
// before the process ends as it would have without them. A signal report is
// written from a context prepared in advance, with write(2) and no
// allocation, on the thread's alternate signal stack where it has one.
//
// Every thread the program starts runs its body through guard_thread():
//
//   std::thread([this] { orv_diag::guard_thread("orv-session", [this] { run(); }); });
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orv_diag {

// Runs `body` as the current thread's work under the name `name` (also given
// to the system, cut to its 15 bytes), with an alternate signal stack for the
// time it runs. An exception escaping `body` is recorded as a panic and ends
// the body; the thread goes on to return normally. False when that happened.
bool guard_thread(std::string_view name, const std::function<void()>& body);

// The name crash reports give the current thread: "main" for the main
// thread, the name given to guard_thread, else the system's name for it, or
// "<unnamed>".
std::string current_thread_name();

}  // namespace orv_diag
