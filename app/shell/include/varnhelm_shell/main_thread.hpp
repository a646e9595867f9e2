// Hands work to the GTK main thread. One queue carries all of it, so work
// starts in the order it was handed over, whichever call handed it over.
#pragma once

#include <functional>

namespace varnhelm::shell {

// Queues `work` for the main loop; safe from any thread, the main thread
// included (the work never runs inside the call).
void post_to_main(std::function<void()> work);

// `work` gets a `done` callback to call, on the main thread, exactly once;
// returns after `done` was called. On the main thread, or where no loop runs
// elsewhere (before the loop starts), a nested loop keeps GTK answering
// meanwhile; any other thread just waits.
void on_main_async(std::function<void(std::function<void()> done)> work);

// Runs `work` on the main thread and waits for it.
void on_main(const std::function<void()>& work);

}  // namespace varnhelm::shell
