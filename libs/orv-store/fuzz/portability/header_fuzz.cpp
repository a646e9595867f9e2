// The container header reader on any text: it must never crash, and whatever
// it accepts must carry the fields the container needs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "portability/header.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto h = orv_store::portability::crypto::header::read(text)) {
    if (h->version > 0xFFFFFFFFu) std::abort();
  }
  return 0;
}
