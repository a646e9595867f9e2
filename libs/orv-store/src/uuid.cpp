#include "orv_store/uuid.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstddef>

namespace orv_store::uuid {

// The kernel's generator straight: libuuid also reseeds a local one from
// the process ids and the clock on every call, which costs an import of a
// hundred thousand records a third of its time.
bool kernel_random(unsigned char* out, std::size_t size) {
  for (std::size_t got = 0; got < size;) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::string v4_text(std::array<unsigned char, 16>& raw) {
  raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
  char text[37];
  uuid_unparse_lower(raw.data(), text);
  return std::string(text, 36);
}

std::string new_v4() {
  std::array<unsigned char, 16> raw;
  if (!kernel_random(raw.data(), raw.size())) uuid_generate_random(raw.data());
  return v4_text(raw);
}

}  // namespace orv_store::uuid
