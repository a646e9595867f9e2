// Any bytes as a CA file: no crash, and what is kept is only whole, readable
// certificate sections, so keeping them again changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trust.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view pem(reinterpret_cast<const char*>(data), size);
  const auto kept = orv_http::trust::certificates(pem);
  if (kept.size() > size + size / 2 + 1) std::abort();
  if (!kept.empty() && !kept.starts_with("-----BEGIN CERTIFICATE-----")) std::abort();
  if (orv_http::trust::certificates(kept) != kept) std::abort();
  return 0;
}
