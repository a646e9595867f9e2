// Bedrock's event-stream body bytes: the raw decoder never throws, and the
// events do not depend on how the bytes were cut into chunks. The first byte
// sets the chunk size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "orv_ai/provider.hpp"

namespace {

std::vector<orv_ai::StreamEvent> decode(std::string_view body, std::size_t chunk) {
  orv_ai::provider::RawDecoder decoder(orv_ai::ProviderKind::Bedrock);
  std::vector<orv_ai::StreamEvent> all;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    for (auto& e : decoder.push(body.substr(at, chunk))) all.push_back(std::move(e));
  }
  for (auto& e : decoder.finish()) all.push_back(std::move(e));
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t chunk = data[0] % 64 + 1;
  if (decode(body, body.size() + 1) != decode(body, chunk)) std::abort();
  return 0;
}
