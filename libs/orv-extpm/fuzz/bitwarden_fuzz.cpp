// Any bytes as the output of each Bitwarden tool command: the readers answer a
// record or an error, never crash, and a record read once reads the same again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_extpm/bitwarden.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bw = orv_extpm::bitwarden;
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  (void)bw::read_status(out);
  (void)bw::read_edited(out);
  const auto items = bw::read_items(out);
  if (items && items->size() > size) std::abort();
  const auto first = bw::read_secret_item(out);
  const auto again = bw::read_secret_item(out);
  if (first.has_value() != again.has_value()) std::abort();
  if (first && first->login && first->login->password &&
      first->login->password->view() != again->login->password->view())
    std::abort();
  return 0;
}
