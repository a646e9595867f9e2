// Asio before any standard header, as the engine's own TCP file has it.
#include "orv_vnc/tcp.hpp"

namespace asio_config {

bool aligned_alloc_with_asio_first() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  return true;
#else
  return false;
#endif
}

}  // namespace asio_config
