// The facade's global subscriber slot.
#pragma once

#include "orv_diag/core.hpp"

namespace orv_diag::detail {

// Sets the subscriber unless one is set; the Diag must outlive the process's
// logging (the process-wide one is never destroyed).
bool set_subscriber(core::Diag* diag);

}  // namespace orv_diag::detail
