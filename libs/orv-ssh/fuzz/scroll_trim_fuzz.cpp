// Terminal output through the scroll trim, for a terminal size and history
// length from the input, whole and in pieces, with resizes between pieces:
// no crash; a call never lengthens its text and says whether it shortened
// it; the lines kept are asked for at most once a call, and only of a text
// with more lines than the smallest history; and the parser ends in the same
// state whether the text came whole or in pieces, and whether it read the
// text or what was left of it (a long flood afterwards is trimmed alike).
//
// The input: two bytes of rows, two of scrollback, then steps: a step byte
// whose low two bits say what it is: 0, up to 63 bytes of text (their count
// in the next byte); 1, a unit of 1 to 16 bytes (the count in the step
// byte's other bits) repeated 1 to 4096 times (two bytes); 2, the end of a
// piece; 3, the end of a piece and a resize to the next byte's rows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ssh/scroll_trim.hpp"

namespace {

namespace st = orv_ssh::scroll_trim;

constexpr std::size_t kMaxText = 256 * 1024;
constexpr std::uint64_t kFewest = 1000;

struct Piece {
  std::string text;
  bool resize = false;
  std::uint32_t rows = 0;  // after this piece
};

// A piece may end only where no character of the text is cut in two, however
// its bytes are read: the three bytes before are single-byte characters.
bool whole_characters_before(const std::string& text) {
  const std::size_t from = text.size() < 3 ? 0 : text.size() - 3;
  for (std::size_t k = from; k < text.size(); ++k) {
    if (static_cast<unsigned char>(text[k]) >= 0x80) return false;
  }
  return true;
}

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (std::size_t k = 0; k < times; ++k) out += unit;
  return out;
}

// Trims `text` once and holds what every call promises.
std::string trimmed(st::ScrollTrim& trim, std::string text, std::uint64_t kept) {
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  int asked = 0;
  std::string out = text;
  const bool cut = trim.trim(out, [&] {
    ++asked;
    return kept;
  });
  if (out.size() > text.size()) std::abort();
  if (cut != (out != text)) std::abort();
  if (cut && out.size() == text.size()) std::abort();
  if (asked > 1 || (asked == 1 && lines <= kFewest)) std::abort();
  return out;
}

// What a flood of plain lines comes to after what `trim` read.
std::string probe(st::ScrollTrim& trim) {
  static const std::string flood = repeat("y\r\n", kFewest + 100);
  return trimmed(trim, flood, kFewest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t rows = ((std::uint32_t{data[0]} << 8) | data[1]) % 401;
  const std::uint64_t scrollback = ((std::uint64_t{data[2]} << 8) | data[3]) % 4096;
  const std::uint64_t kept = st::kept_lines(scrollback, rows);

  std::vector<Piece> pieces(1);
  std::string whole;
  bool resized = false;
  std::size_t at = 4;
  auto add = [&](std::string_view bytes) {
    pieces.back().text += bytes;
    whole += bytes;
  };
  while (at < size && whole.size() < kMaxText) {
    const std::uint8_t step = data[at++];
    switch (step & 3) {
      case 0: {
        if (at >= size) break;
        const std::size_t count = data[at++] % 64;
        const std::size_t length = std::min(count, size - at);
        add(std::string_view(reinterpret_cast<const char*>(data + at), length));
        at += length;
        break;
      }
      case 1: {
        if (at + 2 > size) {
          at = size;
          break;
        }
        const std::size_t times = ((std::size_t{data[at]} << 8) | data[at + 1]) % 4096 + 1;
        at += 2;
        const std::size_t length = std::min<std::size_t>((step >> 2) % 16 + 1, size - at);
        const std::string_view unit(reinterpret_cast<const char*>(data + at), length);
        at += length;
        add(repeat(unit, std::min(times, (kMaxText - whole.size()) / std::max<std::size_t>(length, 1) + 1)));
        break;
      }
      default: {
        const bool resize = (step & 3) == 3 && at < size;
        const std::uint32_t to = resize ? (std::uint32_t{data[at++]} + ((step >> 2) & 1) * 256) % 401 : 0;
        if (!whole_characters_before(pieces.back().text)) break;
        pieces.back().resize = resize;
        pieces.back().rows = to;
        resized = resized || resize;
        pieces.emplace_back();
        break;
      }
    }
  }

  // Whole, and what it left read again.
  st::ScrollTrim whole_trim(rows);
  const std::string whole_out = trimmed(whole_trim, whole, kept);
  st::ScrollTrim whole_again(rows);
  (void)trimmed(whole_again, whole_out, kept);

  // In pieces, resized between them, and what they left read again with the
  // same resizes.
  st::ScrollTrim piece_trim(rows);
  st::ScrollTrim piece_again(rows);
  for (const Piece& piece : pieces) {
    const std::string out = trimmed(piece_trim, piece.text, kept);
    (void)trimmed(piece_again, out, kept);
    if (piece.resize) {
      piece_trim.resized(piece.rows);
      piece_again.resized(piece.rows);
    }
  }

  const std::string after_whole = probe(whole_trim);
  if (probe(whole_again) != after_whole) std::abort();
  const std::string after_pieces = probe(piece_trim);
  if (probe(piece_again) != after_pieces) std::abort();
  if (!resized && after_pieces != after_whole) std::abort();
  return 0;
}
