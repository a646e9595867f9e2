// Any bytes as an event stream, fed whole and split at a point the input
// chooses: no crash, both readings agree, and every data text is valid
// UTF-8 no longer than the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/utf8.hpp"
#include "sse.hpp"

namespace {

struct Reading {
  std::vector<std::string> data;
  bool ok = true;
};

Reading read(std::string_view bytes, std::size_t split) {
  orv_ai::http::sse::Reader r;
  Reading out;
  const auto keep = [&](std::string_view d) { out.data.emplace_back(d); };
  out.ok = r.feed(bytes.substr(0, split), keep) && r.feed(bytes.substr(split), keep) && r.finish(keep);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto whole = read(bytes, size);
  const auto split = read(bytes, size == 0 ? 0 : data[0] % size);
  if (whole.ok != split.ok || whole.data != split.data) std::abort();
  for (const auto& d : whole.data) {
    if (d.empty() || d.size() > size || !orv_core::utf8::is_valid(d)) std::abort();
  }
  return 0;
}
