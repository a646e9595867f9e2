// Hands work to the GTK main thread.
#pragma once

#include <functional>

namespace varnhelm::host {

// Runs `work` on the main loop, soon; safe from any thread.
void post_to_main(std::function<void()> work);

}  // namespace varnhelm::host
