// Hands work to the GTK main thread.
#pragma once

#include <functional>

namespace varnhelm::host {

// Queues `work` for the main loop; safe from any thread, the main thread
// included (the work never runs inside the call). Work runs in the order it
// was queued.
void post_to_main(std::function<void()> work);

}  // namespace varnhelm::host
