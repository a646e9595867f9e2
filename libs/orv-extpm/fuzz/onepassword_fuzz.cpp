// Any bytes as the account or item listing of the 1Password tool: a list or an
// error, never a crash, and never more records than the input could hold.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_extpm/onepassword.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace op = orv_extpm::onepassword;
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  const auto accounts = op::read_accounts(out);
  if (accounts && accounts->size() > size) std::abort();
  const auto items = op::read_items(out);
  if (items && items->size() > size) std::abort();
  return 0;
}
