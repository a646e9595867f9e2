// Texts a one-line program decodes from literals with its language's pack
// and unpack, which then stand where the literal would: Perl's and PHP's
// pack("H*", HEX) (and "h*", the nibbles the other way round), Perl's
// unpack("m", BASE64), Ruby's [HEX].pack("H*") and BASE64.unpack1("m").
// A command given to system() so is the command decoded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "inline_code.hpp"

namespace orv_guard::detail {

struct Packed {
  std::string text;
  std::size_t end = 0;  // where the call ends in the program
};

// The text decoded by a pack or unpack call beginning at k; nothing when k
// holds none, a value is not a literal, or what it decodes is not text.
std::optional<Packed> packed_at(Language language, std::string_view code, std::size_t k);

}  // namespace orv_guard::detail
