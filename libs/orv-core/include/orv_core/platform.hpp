// The operating-system family whose folder rules apply. Folder decisions take
// it as an input, so the rules of every family can be exercised on any host.
#pragma once

namespace orv_core {

enum class Platform { Windows, Linux, MacOs };

}  // namespace orv_core
