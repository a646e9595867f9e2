// Viewer input bodies: decoding never reads past the body, and a body that
// decodes gives events whose conversion cannot fail either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <variant>

#include "orv_rdp/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto events = orv_rdp::input::decode_all(std::span<const std::uint8_t>(data, size));
  if (!events) {
    (void)events.error().display();
    return 0;
  }
  if (size > 0 && events->empty()) std::abort();
  for (const auto& e : *events) (void)orv_rdp::input::operations(e);
  return 0;
}
