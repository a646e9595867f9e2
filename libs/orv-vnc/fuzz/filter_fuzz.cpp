// What a viewer sends toward the server, through the filter in every mode,
// fed whole and split in two: both must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "orv_vnc/filter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t cut = data[1] % (size - 1);
  const std::span<const std::uint8_t> input(data + 2, size - 2);
  auto make = [&] {
    return (mode & 8) ? orv_vnc::filter::ClientFilter::passthrough()
                      : orv_vnc::filter::ClientFilter::after_handshake(mode & 1, (mode >> 1) % 3, (mode & 16) != 0);
  };
  auto whole = make();
  std::vector<std::uint8_t> a;
  const bool ok_whole = whole.feed(input, a).has_value();
  auto split = make();
  std::vector<std::uint8_t> b;
  bool ok_split = split.feed(input.first(std::min(cut, input.size())), b).has_value();
  if (ok_split) ok_split = split.feed(input.subspan(std::min(cut, input.size())), b).has_value();
  if (ok_whole != ok_split || (ok_whole && a != b)) std::abort();
  return 0;
}
