// A PuTTY registry export read and built into servers: no crash, every
// session name valid UTF-8, and never more servers than sessions plus the
// jump hosts their proxy commands make.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_core/utf8.hpp"
#include "orv_store/portability/sources/putty.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orv_store::portability::sources;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sessions = putty::read_reg(text);
  for (const auto& s : sessions) {
    if (!orv_core::utf8::is_valid(s.name)) std::abort();
  }
  const std::size_t count = sessions.size();
  const auto result = putty::build(std::move(sessions));
  if (result.data.servers && result.data.servers->servers.size() > 2 * count) std::abort();
  return 0;
}
