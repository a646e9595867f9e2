#pragma once

#include <pthread.h>

#include <cstring>
#include <string_view>

namespace orv_power {

// Names the calling thread; the kernel keeps at most 15 bytes of the name.
inline void set_thread_name(std::string_view name) {
  char buffer[16] = {};
  std::memcpy(buffer, name.data(), name.size() < 15 ? name.size() : 15);
  pthread_setname_np(pthread_self(), buffer);
}

}  // namespace orv_power
