// One line through the tokenizer: no crash, no loop, and no more tokens than
// the input and the expansions' budget have bytes (a field split off an
// expanded value takes a separator byte of the value).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv_guard/tokenize.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  orv_guard::tokenize::Vars vars;
  const auto lexed = orv_guard::tokenize::lex(line, vars);
  if (lexed.tokens.size() > size + 1 + orv_guard::tokenize::kMaxExpansion) std::abort();
  return 0;
}
