// An OpenSSH certificate file ("<type>-cert-v01@openssh.com <base64> ...").

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "orv_ssh/cert.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)orv_ssh::keys::cert::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // The parse result is dropped, so refused input also returns 0; only crashes or sanitizer
  // reports count.
  return 0;
}
