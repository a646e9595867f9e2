#include "orv_i18n/josa.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "utf.hpp"

namespace orv_i18n::josa {
namespace {

// All fifteen particle texts, each taken as a slice.
constexpr std::string_view kParticles =
    "은는은(는)이가이(가)을를을(를)과와와(과)으로로(으)로";
static_assert(kParticles.size() == 73);

struct Forms {
  std::string_view other, rieul, none, unknown;
};

constexpr std::string_view slice(std::size_t from, std::size_t len) {
  return kParticles.substr(from, len);
}

// Byte offsets into kParticles: each syllable is 3 bytes, "(" and ")" 1 each.
constexpr std::array<Forms, 5> kForms{{
    {slice(0, 3), slice(0, 3), slice(3, 3), slice(6, 8)},      // 은 은 는 은(는)
    {slice(14, 3), slice(14, 3), slice(17, 3), slice(20, 8)},  // 이 이 가 이(가)
    {slice(28, 3), slice(28, 3), slice(31, 3), slice(34, 8)},  // 을 을 를 을(를)
    {slice(42, 3), slice(42, 3), slice(45, 3), slice(48, 8)},  // 과 과 와 와(과)
    {slice(56, 6), slice(62, 3), slice(62, 3), slice(65, 8)},  // 으로 로 로 (으)로
}};

constexpr std::array<std::string_view, 5> kPairs{"은는", "이가", "을를", "와과", "으로"};

// Sino-Korean reading of each digit: 영 일 이 삼 사 오 육 칠 팔 구.
constexpr std::array<Final, 10> kDigits{Final::Other, Final::Rieul, Final::None,  Final::Other,
                                        Final::None,  Final::None,  Final::Other, Final::Rieul,
                                        Final::Rieul, Final::None};

bool is_closing_quote(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case 0x00BB: case 0x2019: case 0x201D:
    case 0x203A: case 0x3009: case 0x300B: case 0x300D: case 0x300F:
      return true;
    default:
      return false;
  }
}

bool is_closing_bracket(char32_t c) {
  return c == U')' || c == U']' || c == 0xFF09 || c == 0xFF3D;
}

bool is_line_break(char32_t c) { return c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029; }

bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

template <class Pred>
void drop_back_while(std::u32string& s, Pred pred) {
  while (!s.empty() && pred(s.back())) s.pop_back();
}

}  // namespace

bool is_js_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool is_trailing(char32_t c) { return is_js_space(c) || is_closing_quote(c) || is_closing_bracket(c); }

std::optional<Pair> parse_pair(std::string_view text) {
  for (std::size_t i = 0; i < kPairs.size(); ++i) {
    if (kPairs[i] == text) return static_cast<Pair>(i);
  }
  return std::nullopt;
}

std::string_view pair_text(Pair pair) { return kPairs[static_cast<std::size_t>(pair)]; }

Final final_consonant(std::string_view text) {
  std::u32string s = utf::decode(text);
  drop_back_while(s, [](char32_t c) { return is_js_space(c) || is_closing_quote(c); });

  // A parenthesised note after a name ("서버 (prod)") does not decide the
  // particle when the name before it ends in a syllable or digit.
  if (!s.empty() && s.back() == U')') {
    const auto open = s.rfind(U'(');
    if (open != std::u32string::npos) {
      std::u32string head = s.substr(0, open);
      drop_back_while(head, is_js_space);
      const std::u32string_view inner(s.data() + open + 1, s.size() - open - 2);
      if (!head.empty() && (is_hangul_syllable(head.back()) || is_ascii_digit(head.back())) &&
          std::ranges::none_of(head, is_line_break) &&
          inner.find(U')') == std::u32string_view::npos) {
        s = std::move(head);
      }
    }
  }

  drop_back_while(s, is_trailing);
  if (s.empty()) return Final::Unknown;
  const char32_t last = s.back();
  if (is_hangul_syllable(last)) {
    const auto jong = (last - 0xAC00) % 28;
    if (jong == 0) return Final::None;
    return jong == 8 ? Final::Rieul : Final::Other;
  }
  if (is_ascii_digit(last)) return kDigits[last - U'0'];
  return Final::Unknown;
}

std::string_view josa(std::string_view text, Pair pair) {
  const Forms& f = kForms[static_cast<std::size_t>(pair)];
  switch (final_consonant(text)) {
    case Final::Other: return f.other;
    case Final::Rieul: return f.rieul;
    case Final::None: return f.none;
    case Final::Unknown: break;
  }
  return f.unknown;
}

}  // namespace orv_i18n::josa
