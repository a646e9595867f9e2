// A private-key file as a user may pick it: any of the formats we read, with
// no passphrase (an encrypted key stops before its key derivation).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "orv_ssh/key_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)orv_ssh::keys::format::detect(text);
  (void)orv_ssh::keys::format::parse(text, std::nullopt);
  return 0;
}
