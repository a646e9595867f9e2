// The vault's secret buffers are the foundation's.
#pragma once

#include "orv_core/secret.hpp"

namespace orv_vault {

using orv_core::equal;
using orv_core::SecretBytes;
using orv_core::SecretString;

}  // namespace orv_vault
