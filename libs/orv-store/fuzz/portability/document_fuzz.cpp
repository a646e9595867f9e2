// The plain backup reader on any bytes: refusals are values, and a document
// that opens writes and reads back to the same JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "orv_store/portability/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace format = orv_store::portability::format;
  auto opened = format::open_bytes(std::span(data, size), std::nullopt);
  if (!opened) return 0;
  const auto written = orv_store::portability::to_json(opened->file.data);
  auto again = orv_store::portability::read_backup_data(written);
  if (!again || orv_store::portability::to_json(*again) != written) std::abort();
  return 0;
}
