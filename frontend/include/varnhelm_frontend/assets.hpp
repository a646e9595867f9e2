// The built front end, compiled into the program.
#pragma once

#include <span>

#include "varnhelm_host/assets.hpp"

namespace varnhelm::frontend {

// Every file of the front end's production build, sorted by path.
std::span<const varnhelm::host::Asset> assets();

}  // namespace varnhelm::frontend
