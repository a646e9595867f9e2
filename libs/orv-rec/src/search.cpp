#include "orv_rec/search.hpp"

#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "fsio.hpp"
#include "plain_blocks.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"

namespace orv_rec::search {
namespace {

// Event lines beyond this are skipped without being held.
constexpr std::size_t kMaxLine = 16u * 1024 * 1024;
constexpr std::size_t kWindow = 4096;
constexpr std::size_t kDrop = 2048;
constexpr std::size_t kSnippetBefore = 80;

// Sixteen bytes at a time for the long runs of plain text, in the compiler's
// portable vectors (SSE2 on x86-64, NEON on ARM).
using Bytes = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Bytes);

Bytes load(const char* p) {
  Bytes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// The `n` < 16 bytes at `p` and zeros after them.
Bytes load_tail(const char* p, std::size_t n) {
  Bytes v{};
  std::memcpy(&v, p, n);
  return v;
}

// A comparison's result (lanes all ones or zero) as bits, lane k at bit k.
template <class Mask>
unsigned lanes(Mask m) {
  static_assert(sizeof m == kLanes);
#if defined(__SSE2__)
  __m128i v;
  std::memcpy(&v, &m, sizeof v);
  return static_cast<unsigned>(_mm_movemask_epi8(v));
#else
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t halves[2];
    std::memcpy(halves, &m, sizeof halves);
    // Gathers the top bit of each byte into the top byte, byte k to bit k.
    constexpr std::uint64_t kTop = 0x8080808080808080, kGather = 0x0002040810204081;
    return static_cast<unsigned>(((halves[0] & kTop) * kGather) >> 56) |
           static_cast<unsigned>(((halves[1] & kTop) * kGather) >> 56) << 8;
  } else {
    unsigned bits = 0;
    for (std::size_t k = 0; k < kLanes; ++k) bits |= (m[k] != 0 ? 1u : 0u) << k;
    return bits;
  }
#endif
}

// The first index from `i` whose byte `stop` picks, or the end; zero bytes
// must be picked, as they pad the last load.
template <class Stop>
std::size_t find_stop(std::string_view s, std::size_t i, Stop stop) {
  for (; i + kLanes <= s.size(); i += kLanes) {
    if (const unsigned bits = lanes(stop(load(s.data() + i)))) {
      return i + static_cast<std::size_t>(std::countr_zero(bits));
    }
  }
  if (i >= s.size()) return s.size();
  if (s.size() >= kLanes) {
    // The last 16 bytes, without those already looked at.
    const std::size_t from = s.size() - kLanes;
    const unsigned bits = lanes(stop(load(s.data() + from))) >> (i - from);
    return bits == 0 ? s.size() : i + static_cast<std::size_t>(std::countr_zero(bits));
  }
  const unsigned bits = lanes(stop(load_tail(s.data() + i, s.size() - i)));
  return std::min(s.size(), i + static_cast<std::size_t>(std::countr_zero(bits)));
}

// The first code point of the character's lower case: the simple mapping,
// which is what a one-character full mapping starts with.
char32_t fold(char32_t c) {
  if (c >= U'A' && c <= U'Z') return c + 32;
  if (c < 0xC0) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::u32string needle_of(std::string_view query) {
  const std::u32string q = orv_core::utf8::code_points(query);
  std::size_t b = 0, e = q.size();
  while (b < e && orv_core::utf8::is_white_space(q[b])) ++b;
  while (e > b && orv_core::utf8::is_white_space(q[e - 1])) --e;
  if (b == e) return {};
  icu::UnicodeString us;
  for (std::size_t i = b; i < e; ++i) us.append(static_cast<UChar32>(q[i]));
  us.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (std::int32_t i = 0; i < us.length();) {
    const UChar32 c = us.char32At(i);
    out += static_cast<char32_t>(c);
    i += U16_LENGTH(c);
  }
  return out;
}

// Event lines, [time, "code", "text"] and any further elements, are read
// without building a JSON value: what the program's JSON reader would refuse
// is refused here too, so a line that cannot be an event costs no more than
// the look at its first bytes.

// The reader's nesting limit, the event's own array counting as the first.
constexpr std::size_t kMaxDepth = 128;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Only what JSON's number grammar allows, which from_chars alone does not
// check (it takes "inf", "nan" and leading zeros).
bool json_number(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && v[i] == '-') ++i;
  if (i >= v.size()) return false;
  if (v[i] == '0') ++i;
  else if (digit(v[i])) while (i < v.size() && digit(v[i])) ++i;
  else return false;
  if (i < v.size() && v[i] == '.') {
    if (++i >= v.size() || !digit(v[i])) return false;
    while (i < v.size() && digit(v[i])) ++i;
  }
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    if (i >= v.size() || !digit(v[i])) return false;
    while (i < v.size() && digit(v[i])) ++i;
  }
  return i == v.size();
}

int hex_value(char c) {
  if (digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex4(std::string_view s, std::size_t i, char32_t& v) {
  if (i + 4 > s.size()) return false;
  v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int h = hex_value(s[i + k]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<char32_t>(h);
  }
  return true;
}

// The character at `i` inside a JSON string, not its closing quote: an
// escape, a UTF-8 sequence or an ASCII byte, with `i` left after it. False
// where the JSON reader would refuse the text.
bool string_char(std::string_view s, std::size_t& i, char32_t& c) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x20) return false;
  if (b >= 0x80) {
    std::size_t len = 0;
    c = orv_core::utf8::decode_at(s, i, len);
    if (c == 0xFFFD && len == 1) return false;
    i += len;
    return true;
  }
  ++i;
  if (b != '\\') {
    c = b;
    return true;
  }
  if (i >= s.size()) return false;
  switch (s[i++]) {
    case '"': c = '"'; return true;
    case '\\': c = '\\'; return true;
    case '/': c = '/'; return true;
    case 'b': c = '\b'; return true;
    case 'f': c = '\f'; return true;
    case 'n': c = '\n'; return true;
    case 'r': c = '\r'; return true;
    case 't': c = '\t'; return true;
    case 'u': {
      if (!hex4(s, i, c)) return false;
      i += 4;
      if (c >= 0xDC00 && c <= 0xDFFF) return false;
      if (c >= 0xD800 && c <= 0xDBFF) {
        char32_t low = 0;
        if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u' || !hex4(s, i + 2, low) || low < 0xDC00 ||
            low > 0xDFFF) {
          return false;
        }
        i += 6;
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      }
      return true;
    }
    default: return false;
  }
}

// The bytes of a JSON string that stand for themselves; the others end a
// run. Zero bytes are among them, as they pad the last load.
// Byte comparisons are signed in the vector unit: with one added, every
// byte below 0x20 or above 0x7E is below 0x21 taken as signed.
using SignedBytes = signed char __attribute__((vector_size(16)));
constexpr auto run_stop = [](Bytes v) {
  const auto plain = reinterpret_cast<SignedBytes>(v + 1) > 0x20;
  return reinterpret_cast<Bytes>(~plain) | (v == '"') | (v == '\\');
};

// Decodes the JSON string whose opening quote is before `i` into UTF-8;
// leaves `i` after its closing quote. Written through a pointer into room
// for the rest of the line, which no decoding outgrows (an escape is never
// shorter than what it stands for).
bool json_text(std::string_view s, std::size_t& i, std::string& out) {
  bool ok = false;
  out.resize_and_overwrite(s.size() - std::min(i, s.size()), [&](char* const base, std::size_t) -> std::size_t {
    char* o = base;
    while (i < s.size()) {
      if (s[i] == '"') {
        ++i;
        ok = true;
        break;
      }
      const std::size_t j = find_stop(s, i, run_stop);
      if (j > i) {
        std::memcpy(o, s.data() + i, j - i);
        o += j - i;
        i = j;
        continue;
      }
      char32_t c = 0;
      if (!string_char(s, i, c)) break;
      o += orv_core::utf8::encode(c, o);
    }
    return ok ? static_cast<std::size_t>(o - base) : 0;
  });
  return ok;
}

// A number as the JSON reader takes it: JSON's grammar, and finite.
bool json_value_number(std::string_view s, std::size_t& i, double& v) {
  const std::size_t start = i;
  while (i < s.size() && (digit(s[i]) || s[i] == '-' || s[i] == '+' || s[i] == '.' || s[i] == 'e' ||
                          s[i] == 'E')) {
    ++i;
  }
  const std::string_view number = s.substr(start, i - start);
  if (!json_number(number)) return false;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too small is zero or subnormal, too large infinite, which the reader
    // refuses.
    v = std::strtod(std::string(number).c_str(), nullptr);
    return std::isfinite(v);
  }
  return ec == std::errc() && end == number.data() + number.size();
}

// The values after the third element's comma, up to the event's closing
// bracket; only whether they are well formed matters.
bool rest_of_event(std::string_view s, std::size_t& i, std::string& scratch) {
  std::string open = "[";  // containers not yet closed, innermost last
  auto skip = [&] { while (i < s.size() && json_space(s[i])) ++i; };
  auto member_name = [&] {
    skip();
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    if (!json_text(s, i, scratch)) return false;
    skip();
    if (i >= s.size() || s[i] != ':') return false;
    ++i;
    return true;
  };
  auto literal = [&](std::string_view word) {
    if (s.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  for (;;) {
    skip();
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '[' || c == '{') {
      if (open.size() == kMaxDepth) return false;
      ++i;
      skip();
      const char close = c == '[' ? ']' : '}';
      if (i < s.size() && s[i] == close) {
        ++i;
      } else {
        open += c;
        if (c == '{' && !member_name()) return false;
        continue;
      }
    } else if (c == '"') {
      ++i;
      if (!json_text(s, i, scratch)) return false;
    } else if (c == '-' || digit(c)) {
      double ignored = 0;
      if (!json_value_number(s, i, ignored)) return false;
    } else if (!literal("true") && !literal("false") && !literal("null")) {
      return false;
    }
    // After a value: a comma, or the ends of the containers it completes.
    for (;;) {
      skip();
      if (i >= s.size()) return false;
      if (s[i] == ',') {
        ++i;
        if (open.back() == '{' && !member_name()) return false;
        break;
      }
      if (s[i] != (open.back() == '[' ? ']' : '}')) return false;
      ++i;
      open.pop_back();
      if (open.empty()) return true;
    }
  }
}

// An event line up to its text: `i` is left after the text's opening quote.
bool read_head(std::string_view s, std::size_t& i, double& t, bool& input, std::string& code) {
  auto skip = [&] { while (i < s.size() && json_space(s[i])) ++i; };
  auto take = [&](char c) {
    skip();
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  if (!take('[')) return false;
  skip();
  if (!json_value_number(s, i, t)) return false;
  if (!take(',') || !take('"') || !json_text(s, i, code)) return false;
  if (code != "i" && code != "o") return false;
  input = code == "i";
  return take(',') && take('"');
}

// An event line after its text's closing quote: further elements, the
// closing bracket and white space to the end.
bool read_tail(std::string_view s, std::size_t i, std::string& scratch) {
  auto skip = [&] { while (i < s.size() && json_space(s[i])) ++i; };
  skip();
  if (i >= s.size()) return false;
  if (s[i] == ',') {
    ++i;
    if (!rest_of_event(s, i, scratch)) return false;
  } else if (s[i] == ']') {
    ++i;
  } else {
    return false;
  }
  skip();
  return i == s.size();
}

struct Window {
  enum class St { Ground, Escape, Csi, Str, StrEsc } st = St::Ground;
  std::u32string raw;
  bool erase = false;

  // A line is read into the window as it is decoded; one that then proves
  // not to be an event gives back the state and the characters it found.
  // Those are copied only when something of them is about to go.
  St undo_st = St::Ground;
  std::size_t undo_size = 0;
  bool undo_saved = false;
  std::u32string undo_raw;

  void begin_line() {
    undo_st = st;
    undo_size = raw.size();
    undo_saved = false;
  }
  void before_removal() {
    if (undo_saved) return;
    undo_raw.assign(raw, 0, undo_size);
    undo_saved = true;
  }
  void undo() {
    st = undo_st;
    if (undo_saved) raw.swap(undo_raw);
    else raw.resize(undo_size);
  }
  void drop_front() {
    before_removal();
    raw.erase(0, kDrop);
  }
  void clear() {
    if (raw.empty()) return;
    before_removal();
    raw.clear();
  }
};

// Bytes as the code points they are, sixteen at a time where the vector
// unit has the widening steps.
void widen(const char* src, std::size_t k, char32_t* dst) {
  std::size_t q = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; q + kLanes <= k; q += kLanes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + q));
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    auto* out = reinterpret_cast<__m128i*>(dst + q);
    _mm_storeu_si128(out, _mm_unpacklo_epi16(lo, zero));
    _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(lo, zero));
    _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(hi, zero));
    _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(hi, zero));
  }
#endif
  for (; q < k; ++q) dst[q] = static_cast<unsigned char>(src[q]);
}

// A byte of a JSON string that is the character it shows.
bool stands_for_itself(char b) { return static_cast<unsigned char>(b - 0x20) < 0x5F && b != '"' && b != '\\'; }

// After a run: a line break escape at `j`.
bool line_break_at(std::string_view s, std::size_t j) {
  return j + 1 < s.size() && s[j] == '\\' && (s[j + 1] == 'r' || s[j + 1] == 'n');
}

struct Searcher {
  explicit Searcher(std::u32string n)
      : needle(std::move(n)), last_(byte_fold(needle.empty() ? 0 : needle.back())),
        first_(byte_fold(needle.empty() ? 0 : needle.front())), last_want_(Bytes{} + last_.want),
        last_mask_(Bytes{} + last_.mask), first_want_(Bytes{} + first_.want), first_mask_(Bytes{} + first_.mask) {
    // The character before the last: any byte passes for a needle of one.
    const ByteFold before = needle.size() > 1 ? byte_fold(needle[needle.size() - 2]) : ByteFold{0xFF, 0xFF};
    before_last_want_ = Bytes{} + before.want;
    before_last_mask_ = Bytes{} + before.mask;
    probe_ = {last_.want, last_.mask, before.want, before.mask, first_.want, first_.mask,
              needle.empty() ? 0 : needle.size() - 1};
  }

  const std::u32string needle;
  RecordingHit hit;

  bool full() const { return hit.count >= kMaxCount; }

  // A hit whose last character is raw[end - 1].
  void found(const std::u32string& raw, std::size_t end, double t, bool input) {
    hit.count = std::min(hit.count + 1, kMaxCount);
    if (hit.at) return;
    hit.at = t;
    hit.source = input ? "input" : "output";
    const std::size_t take = std::min(end, needle.size() + kSnippetBefore);
    std::u32string_view s(raw.data() + end - take, take);
    while (!s.empty() && orv_core::utf8::is_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && orv_core::utf8::is_white_space(s.back())) s.remove_suffix(1);
    std::string text = end > needle.size() + kSnippetBefore ? "…" : "";
    text += orv_core::utf8::from_code_points(s);
    // A leading ellipsis is not white space, so only the far end was trimmed.
    hit.snippet = std::move(text);
  }

  bool ends_with_needle(const std::u32string& raw, std::size_t end) const {
    const std::size_t base = end - needle.size();
    for (std::size_t k = 0; k < needle.size(); ++k) {
      if (fold(raw[base + k]) != needle[k]) return false;
    }
    return true;
  }

  void push(Window& w, char32_t c, double t, bool input) {
    if (w.raw.size() >= kWindow) w.drop_front();
    w.raw += c;
    const std::size_t n = needle.size();
    if (fold(c) == needle.back() && w.raw.size() >= n && ends_with_needle(w.raw, w.raw.size())) {
      found(w.raw, w.raw.size(), t, input);
    }
  }

  // A needle character as a byte of plain text compares to it: the byte
  // with `mask` set is `want`. `want` is 0 where no printable byte folds to
  // it, which the text's bytes, all printable, never equal.
  struct ByteFold {
    unsigned char want = 0;
    unsigned char mask = 0;
  };
  static ByteFold byte_fold(char32_t c) {
    if (c < 0x20 || c >= 0x7F) return {};
    return {static_cast<unsigned char>(c), static_cast<unsigned char>(c >= U'a' && c <= U'z' ? 0x20 : 0)};
  }

  // The end of the run of bytes that stand for themselves from `i`, and
  // whether a hit may end in it, in one look at sixteen bytes at a time: a
  // byte that folds to the needle's last character, where the needle's
  // first falls on the byte it would start at when that is in the run, and
  // where the `held` characters of the window leave room for the rest when
  // it is not.
  std::size_t scan_run(std::string_view s, std::size_t i, std::size_t held, bool& maybe) const {
    const std::size_t back = needle.size() - 1;
    // The first offset in the run a hit can end at.
    const std::size_t least = back > held ? back - held : 0;
    const char* const d = s.data();
    // Lanes from the k-th on, and those before it.
    auto from = [](std::size_t k) { return k >= kLanes ? 0u : (0xFFFFu << k) & 0xFFFFu; };
    std::size_t p = i;
    for (; p + kLanes <= s.size(); p += kLanes) {
      const Bytes v = load(d + p);
      const unsigned stop = lanes(run_stop(v));
      unsigned cand = lanes((v | last_mask_) == last_want_);
      if (cand != 0) {
        // Lanes whose needle starts in the run; the start byte is read
        // before the run for the others, which the window decides.
        unsigned keep = p >= back ? lanes((load(d + p - back) | first_mask_) == first_want_) : 0xFFFFu;
        if (p < i + back) {
          const std::size_t q = p - i;
          const unsigned outside = ~from(back - q) & 0xFFFFu;
          keep = (keep & ~outside) | (outside & from(least > q ? least - q : 0));
        }
        cand &= keep;
      }
      if (stop != 0) {
        maybe = maybe || (cand & (stop ^ (stop - 1)) >> 1) != 0;
        return p + static_cast<std::size_t>(std::countr_zero(stop));
      }
      maybe = maybe || cand != 0;
    }
    // Under sixteen bytes left: one at a time, by the last character alone.
    for (; p < s.size(); ++p) {
      const auto b = static_cast<unsigned char>(s[p]);
      if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') return p;
      maybe = maybe || (b | last_.mask) == last_.want;
    }
    return p;
  }

  // From `i`, the start of a line with an empty window: passes whole lines of
  // bytes that stand for themselves, each ended by a line break escape, in
  // which no hit can end, without stopping at each break. A block is passed
  // when it holds no byte but plain text and line breaks and no byte that
  // folds to the needle's last character with its second-to-last before it
  // and its first where it would start. Returns the start of the line that
  // needs a closer look, or `i`. A break only empties the window, which is
  // empty already.
  std::size_t skip_plain_lines(std::string_view s, std::size_t i) const {
    const std::size_t back = probe_.back;
    if (i < std::max<std::size_t>(back, 1)) return i;
    const char* const d = s.data();
    // A block's bytes that a closer look must see, and its line breaks.
    auto look = [&](const char* q, unsigned& breaks) {
      const Bytes v = load(q), next = load(q + 1);
      const auto brk = (v == '\\') & ((next == 'r') | (next == 'n'));
      const auto cand = ((v | last_mask_) == last_want_) & ((load(q - 1) | before_last_mask_) == before_last_want_) &
                        ((load(q - back) | first_mask_) == first_want_);
      breaks = lanes(brk);
      return (lanes(run_stop(v)) & ~breaks) | lanes(cand);
    };
    std::size_t p = wide_ ? pass_plain_wide(d, i, s.size(), probe_) : i;
    // Two blocks a round; one byte past them is read, for the letter after
    // a backslash.
    for (; p + 2 * kLanes < s.size(); p += 2 * kLanes) {
      unsigned low = 0, high = 0;
      const std::uint32_t bad = look(d + p, low) | look(d + p + kLanes, high) << kLanes;
      if (bad == 0) continue;
      // The breaks before the first bad byte; the letter after the last one
      // may be the first bad byte itself, which is then passed with it.
      const std::uint32_t passed = (low | high << kLanes) & ((bad & -bad) - 1);
      if (passed != 0) return p + static_cast<std::size_t>(31 - std::countl_zero(passed)) + 2;
      break;
    }
    // Every backslash before `p` starts a line break.
    const void* last = p > i ? ::memrchr(d + i, '\\', p - i) : nullptr;
    return last == nullptr ? i : static_cast<std::size_t>(static_cast<const char*>(last) - d) + 2;
  }

  // Plain text that no hit ends in goes to the window without a look.
  void push_plain(Window& w, std::string_view run) {
    while (!run.empty()) {
      if (w.raw.size() >= kWindow) w.drop_front();
      const std::size_t k = std::min(run.size(), kWindow - w.raw.size());
      const std::size_t base = w.raw.size();
      w.raw.resize_and_overwrite(base + k, [&](char32_t* dst, std::size_t) {
        widen(run.data(), k, dst + base);
        return base + k;
      });
      run.remove_prefix(k);
    }
  }

  // Calls `fn` with each index of `run` (printable ASCII) whose character
  // folds to the needle's last one.
  template <class F>
  void each_last(std::string_view run, F&& fn) const {
    const char32_t last = needle.back();
    if (last < 0x20 || last >= 0x7F) return;
    const unsigned char mask = last >= U'a' && last <= U'z' ? 0x20 : 0;
    const auto want = static_cast<unsigned char>(last);
    auto each = [&](std::size_t q, unsigned bits) {
      for (; bits != 0; bits &= bits - 1) fn(q + static_cast<std::size_t>(std::countr_zero(bits)));
    };
    auto picked = [&](Bytes v) { return lanes((v | mask) == want); };
    std::size_t q = 0;
    for (; q + kLanes <= run.size(); q += kLanes) each(q, picked(load(run.data() + q)));
    if (q == run.size()) return;
    if (run.size() >= kLanes) {
      // The last 16 bytes, without those already looked at.
      const std::size_t from = run.size() - kLanes;
      each(q, picked(load(run.data() + from)) >> (q - from));
    } else {
      // Zeros past the end fold to no printable character.
      each(q, picked(load_tail(run.data() + q, run.size() - q)));
    }
  }

  // Printable ASCII pushed as a run: the window drops its front at the same
  // points as pushing one by one would, and only characters that fold to the
  // needle's last one are tried as the end of a hit.
  void push_ascii(Window& w, std::string_view run, double t, bool input) {
    while (!run.empty()) {
      if (w.raw.size() >= kWindow) w.drop_front();
      const std::size_t k = std::min(run.size(), kWindow - w.raw.size());
      const std::size_t base = w.raw.size();
      w.raw.resize_and_overwrite(base + k, [&](char32_t* dst, std::size_t) {
        widen(run.data(), k, dst + base);
        return base + k;
      });
      each_last(run.substr(0, k), [&](std::size_t q) {
        const std::size_t end = base + q + 1;
        if (end >= needle.size() && ends_with_needle(w.raw, end)) found(w.raw, end, t, input);
      });
      run.remove_prefix(k);
    }
  }

  // A run of printable ASCII that a line break ends, as the break leaves
  // the window (empty): its hits are counted without the run being copied
  // into the window. False, and nothing counted, when the run would drop
  // the window's front or holds the file's first hit, whose snippet needs
  // the window.
  bool count_before_break(Window& w, std::string_view run) {
    const std::size_t held = w.raw.size();
    if (held + run.size() > kWindow) return false;
    const std::size_t n = needle.size();
    std::uint32_t hits = 0;
    bool first = false;
    each_last(run, [&](std::size_t q) {
      const std::size_t end = held + q + 1;  // in the window with the run
      if (first || end < n) return;
      for (std::size_t k = 0, at = end - n; k < n; ++k, ++at) {
        const char32_t c = at < held ? w.raw[at] : static_cast<unsigned char>(run[at - held]);
        if (fold(c) != needle[k]) return;
      }
      first = !hit.at;
      ++hits;
    });
    if (first) return false;
    hit.count = std::min(hit.count + hits, kMaxCount);
    w.clear();
    return true;
  }

  // An event's text as it stands in the line, from after its opening quote
  // to after its closing one, decoded as it is looked at: a run of bytes
  // that stand for themselves goes from the line to the window, or is only
  // counted when a line break follows it. False where the JSON reader would
  // refuse the text.
  bool feed_json(Window& w, std::string_view s, std::size_t& i, double t, bool input) {
    using St = Window::St;
    while (i < s.size()) {
      if (w.st == St::Ground && stands_for_itself(s[i])) {
        bool maybe = false;
        const std::size_t j = scan_run(s, i, w.raw.size(), maybe);
        const std::string_view run = s.substr(i, j - i);
        i = j;
        if (!maybe) {
          // The break after it would empty the window at once.
          if (!line_break_at(s, j)) push_plain(w, run);
        } else if (!line_break_at(s, j) || !count_before_break(w, run)) {
          push_ascii(w, run, t, input);
        }
        if (i >= s.size()) return false;
      }
      if (w.st == St::Ground) {
        // What most often ends a run: line breaks, or the start of a
        // control sequence, taken here without decoding.
        if (s[i] == '\\' && i + 1 < s.size()) {
          if (s[i + 1] == 'r' || s[i + 1] == 'n') {
            w.clear();
            do i += 2;
            while (line_break_at(s, i));
            i = skip_plain_lines(s, i);
            continue;
          }
          if (i + 7 <= s.size() && std::memcmp(s.data() + i + 1, "u001b[", 6) == 0) {
            w.st = St::Csi;
            i += 7;
            continue;
          }
        }
      } else if (w.st == St::Csi) {
        // Parameters and intermediates are passed over as they stand; an
        // escape or a longer character is decoded below.
        while (i < s.size() && s[i] >= 0x20 && s[i] < 0x40 && s[i] != '"') ++i;
        if (i < s.size() && s[i] >= 0x40 && s[i] <= 0x7E && s[i] != '\\') {
          w.st = St::Ground;
          ++i;
          continue;
        }
        if (i >= s.size()) return false;
      }
      if (s[i] == '"') {
        ++i;
        return true;
      }
      char32_t c = 0;
      if (!string_char(s, i, c)) return false;
      feed(w, c, t, input);
    }
    return false;
  }

  void feed(Window& w, char32_t c, double t, bool input) {
    using St = Window::St;
    if (w.st == St::Ground && c >= 0x20 && c != 0x7F) return push(w, c, t, input);
    switch (w.st) {
      case St::Ground:
        if (c == 0x08 || c == 0x7F) {
          if (w.erase && !w.raw.empty()) {
            w.before_removal();
            w.raw.pop_back();
          }
        } else if (c == 0x09) {
          push(w, U' ', t, input);
        } else if (c == 0x0A || c == 0x0D) {
          w.clear();
        } else if (c == 0x1B) {
          w.st = St::Escape;
        } else if (c >= 0x20) {
          push(w, c, t, input);
        }
        return;
      case St::Escape:
        if (c == U'P' || c == U'X' || c == U']' || c == U'^' || c == U'_') w.st = St::Str;
        else if (c == U'[') w.st = St::Csi;
        else w.st = St::Ground;
        return;
      case St::Csi:
        if (c >= 0x40 && c <= 0x7E) w.st = St::Ground;
        return;
      case St::Str:
        if (c == 0x07) w.st = St::Ground;
        else if (c == 0x1B) w.st = St::StrEsc;
        return;
      case St::StrEsc:
        w.st = c == U'\\' ? St::Ground : St::Str;
        return;
    }
  }

 private:
  const ByteFold last_, first_;
  const Bytes last_want_, last_mask_, first_want_, first_mask_;
  Bytes before_last_want_, before_last_mask_;
  PlainProbe probe_{};
  const bool wide_ = have_wide_blocks();
};

}  // namespace

orv_core::Json RecordingHit::to_json() const {
  orv_core::Json j = orv_core::Json::object();
  j["count"] = count;
  if (at) j["at"] = *at;
  if (snippet) j["snippet"] = *snippet;
  if (source) j["source"] = *source;
  if (cancelled) j["cancelled"] = true;
  return j;
}

std::expected<RecordingHit, std::string> search_recording(
    const std::filesystem::path& path, std::string_view query,
    const std::shared_ptr<const std::atomic<bool>>& cancel) {
  Searcher s(needle_of(query));
  if (s.needle.empty()) return s.hit;
  auto fd = fsio::open_regular(path);
  if (!fd) return std::unexpected(orv_i18n::Msg("be.rec.fileNotFound").render());

  Window in, out;
  in.erase = true;
  // Page-aligned: on some processors the kernel copies into a buffer that
  // starts a few bytes into a page, as a large vector's does, at a third of
  // the speed.
  constexpr std::size_t kRead = 256 * 1024;
  constexpr std::align_val_t kPage{4096};
  const auto release = [](char* p) { ::operator delete[](p, kPage); };
  const std::unique_ptr<char[], decltype(release)> buf(new (kPage) char[kRead], release);
  std::string line;
  std::string chars;
  bool header = true;
  bool oversized = false;
  std::uint64_t count = 0;

  auto handle = [&](std::string_view text) -> bool {
    if (header) {
      header = false;
      return true;
    }
    ++count;
    if (cancel && count % 4096 == 0 && cancel->load()) {
      s.hit.cancelled = true;
      return false;
    }
    double t = 0;
    bool input = false;
    std::size_t i = 0;
    if (!read_head(text, i, t, input, chars)) return true;
    Window& w = input ? in : out;
    w.begin_line();
    const std::uint32_t count_before = s.hit.count;
    const bool first_before = s.hit.at.has_value();
    if (!s.feed_json(w, text, i, t, input) || !read_tail(text, i, chars)) {
      // Not an event after all: as if the line had not been read.
      w.undo();
      s.hit.count = count_before;
      if (!first_before) s.hit = RecordingHit{};
      return true;
    }
    // Past the cap nothing more can change.
    return !s.full();
  };

  for (;;) {
    const ssize_t n = ::read(fd->get(), buf.get(), kRead);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.get(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto nl = chunk.find('\n');
      const std::string_view part = chunk.substr(0, nl == std::string_view::npos ? chunk.size() : nl + 1);
      chunk.remove_prefix(part.size());
      if (nl != std::string_view::npos && line.empty() && !oversized) {
        // The whole line is in the buffer: no copy.
        if (!handle(part)) return s.hit;
        continue;
      }
      if (!oversized) {
        if (line.size() + part.size() > kMaxLine) {
          oversized = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line += part;
        }
      }
      if (nl == std::string_view::npos) break;
      if (oversized) {
        oversized = false;
        if (header) header = false;
        else ++count;
        continue;
      }
      const bool go_on = handle(line);
      line.clear();
      if (!go_on) return s.hit;
    }
  }
  if (!line.empty() && !oversized) handle(line);
  return s.hit;
}

}  // namespace orv_rec::search
