// One answer through the text tool protocol's reader: no crash or loop, and
// the item cap holds.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_ai/textproto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = orv_ai::textproto::parse(text);
  // 15 items before a line, plus at most 17 values of 16 actions from it.
  if (parsed.items.size() > 15 + 17 * 16) std::abort();
  if (!parsed.items.empty() && parsed.mentions_protocol) std::abort();
  return 0;
}
