// The Desktop of this platform: GTK choosers and message boxes shown
// asynchronously on the main thread (a dialog holds only its own request),
// and the openers of opener.hpp.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "varnhelm_shell/app.hpp"

namespace varnhelm::shell {

// `parent_of` gives the GtkWindow* of a label, or null; called on the main
// thread.
std::unique_ptr<Desktop> gtk_desktop(std::function<void*(std::string_view label)> parent_of);

}  // namespace varnhelm::shell
