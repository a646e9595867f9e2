// UTF-8 checks and walking by code points for text that arrives from outside
// (environment, files, peers).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orv_core::utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// The code point at `i` and its length; an ill-formed sequence is U+FFFD of
// length 1.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len);

// The code point at `i`, advancing `i` past it (by one byte when ill-formed).
char32_t next(std::string_view text, std::size_t& i);

// Writes `c` encoded as UTF-8 to `out` (room for four bytes); the length.
std::size_t encode(char32_t c, char* out);

// Appends `c` encoded as UTF-8.
void append(std::string& out, char32_t c);

// The number of code points, ill-formed bytes counting one each.
std::size_t count_chars(std::string_view text);

// The code points; an ill-formed byte is U+FFFD.
std::u32string code_points(std::string_view text);

// The code points encoded as UTF-8.
std::string from_code_points(std::u32string_view text);

// The first `n` code points.
std::string_view first_chars(std::string_view text, std::size_t n);

// The WHATWG UTF-8 decoder for a stream of chunks: a malformed sequence
// becomes one U+FFFD per maximal subpart, a sequence cut at the end of a chunk
// stays pending until the next chunk (or finish) comes.
class Decoder {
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

// Valid UTF-8, malformed sequences replaced as the decoder does.
std::string lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// Whether the text is empty or White_Space only.
bool is_blank(std::string_view text);

}  // namespace orv_core::utf8
