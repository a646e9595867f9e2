// UTF-8 helpers shared by the library's parsers and decoders.
#pragma once

#include <string>
#include <string_view>

#include "orv_core/utf8.hpp"

namespace orv_ssh::text {

// The WHATWG UTF-8 decoder, one byte at a time: a malformed sequence becomes
// one U+FFFD per maximal subpart, a sequence cut at the end of the input stays
// pending until more bytes (or finish) come.
class Utf8Decoder {
 public:
  void feed(unsigned char byte, std::string& out);
  // The same for every byte; runs of ASCII are copied whole.
  void feed(std::string_view bytes, std::string& out);
  // End of input: a pending sequence becomes U+FFFD.
  void finish(std::string& out);
  bool pending() const { return needed_ != 0; }

 private:
  char32_t cp_ = 0;
  int seen_ = 0;
  int needed_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

inline void append_utf8(std::string& out, char32_t cp) { orv_core::utf8::append(out, cp); }

// Valid UTF-8, invalid sequences replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// Decodes one code point at `i` and advances `i`; an ill-formed sequence
// (overlong, surrogate, above U+10FFFF, cut short) is returned as U+FFFD and
// its first byte skipped alone.
char32_t next(std::string_view s, std::size_t& i);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// Surrounding Unicode white space removed.
std::string_view trim(std::string_view s);

// U+0000..U+001F and U+007F..U+009F.
inline bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace orv_ssh::text
