// A damaged data file as found at start: whatever the bytes, the salvage
// ends, keeps an object, and what it kept writes out as JSON again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_core/json_salvage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 2> kLists = {"servers", "groups"};
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto kept = orv_core::json_salvage::salvage_object(bytes, kLists);
  if (!kept.doc.is_object()) std::abort();
  (void)kept.doc.dump();
  return 0;
}
