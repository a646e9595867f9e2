#include "orv_rec/search.hpp"

#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "fsio.hpp"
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

bool printable(char b) { return b >= 0x20 && b < 0x7F; }

// The end of the run of printable ASCII that starts at `i`.
std::size_t printable_end(std::string_view s, std::size_t i) {
  return find_stop(s, i, [](Bytes v) { return (v < 0x20) | (v > 0x7E); });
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
enum class Line { Event, Skip };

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

// Decodes the JSON string whose opening quote is before `i` into UTF-8;
// leaves `i` after its closing quote. Written through a pointer into room
// for the rest of the line, which no decoding outgrows (an escape is never
// shorter than what it stands for): appending piece by piece cost about a
// tenth of a whole search.
bool json_text(std::string_view s, std::size_t& i, std::string& out) {
  bool ok = false;
  out.resize_and_overwrite(s.size() - std::min(i, s.size()), [&](char* const base, std::size_t) -> std::size_t {
    char* o = base;
    while (i < s.size()) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b == '"') {
        ++i;
        ok = true;
        return static_cast<std::size_t>(o - base);
      }
      if (b < 0x20) return 0;
      if (b < 0x80 && b != '\\') {
        const std::size_t j = find_stop(
            s, i + 1, [](Bytes v) { return (v < 0x20) | (v >= 0x80) | (v == '"') | (v == '\\'); });
        std::memcpy(o, s.data() + i, j - i);
        o += j - i;
        i = j;
        continue;
      }
      if (b >= 0x80) {
        // The decoder is strict, so a sequence it takes is copied as it is.
        std::size_t len = 0;
        const char32_t c = orv_core::utf8::decode_at(s, i, len);
        if (c == 0xFFFD && len == 1) return 0;
        std::memcpy(o, s.data() + i, len);
        o += len;
        i += len;
        continue;
      }
      if (++i >= s.size()) return 0;
      switch (s[i++]) {
        case '"': *o++ = '"'; break;
        case '\\': *o++ = '\\'; break;
        case '/': *o++ = '/'; break;
        case 'b': *o++ = '\b'; break;
        case 'f': *o++ = '\f'; break;
        case 'n': *o++ = '\n'; break;
        case 'r': *o++ = '\r'; break;
        case 't': *o++ = '\t'; break;
        case 'u': {
          char32_t c = 0;
          if (!hex4(s, i, c)) return 0;
          i += 4;
          if (c >= 0xDC00 && c <= 0xDFFF) return 0;
          if (c >= 0xD800 && c <= 0xDBFF) {
            char32_t low = 0;
            if (i + 2 > s.size() || s[i] != '\\' || s[i + 1] != 'u' || !hex4(s, i + 2, low) ||
                low < 0xDC00 || low > 0xDFFF) {
              return 0;
            }
            i += 6;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          }
          o += orv_core::utf8::encode(c, o);
          break;
        }
        default: return 0;
      }
    }
    return 0;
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

Line read_event(std::string_view s, double& t, bool& input, std::string& text) {
  std::size_t i = 0;
  auto skip = [&] { while (i < s.size() && json_space(s[i])) ++i; };
  auto take = [&](char c) {
    skip();
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  if (!take('[')) return Line::Skip;
  skip();
  if (!json_value_number(s, i, t)) return Line::Skip;
  if (!take(',') || !take('"') || !json_text(s, i, text)) return Line::Skip;
  if (text != "i" && text != "o") return Line::Skip;
  input = text == "i";
  if (!take(',') || !take('"') || !json_text(s, i, text)) return Line::Skip;
  skip();
  if (i >= s.size()) return Line::Skip;
  if (s[i] == ',') {
    ++i;
    std::string scratch;
    if (!rest_of_event(s, i, scratch)) return Line::Skip;
  } else if (s[i] == ']') {
    ++i;
  } else {
    return Line::Skip;
  }
  skip();
  return i == s.size() ? Line::Event : Line::Skip;
}

struct Window {
  enum class St { Ground, Escape, Csi, Str, StrEsc } st = St::Ground;
  std::u32string raw;
  bool erase = false;
};

struct Searcher {
  std::u32string needle;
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
    if (w.raw.size() >= kWindow) {
      w.raw.erase(0, kDrop);
    }
    w.raw += c;
    const std::size_t n = needle.size();
    if (fold(c) == needle.back() && w.raw.size() >= n && ends_with_needle(w.raw, w.raw.size())) {
      found(w.raw, w.raw.size(), t, input);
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
      if (w.raw.size() >= kWindow) w.raw.erase(0, kDrop);
      const std::size_t k = std::min(run.size(), kWindow - w.raw.size());
      const std::size_t base = w.raw.size();
      w.raw.resize_and_overwrite(base + k, [&](char32_t* dst, std::size_t) {
        for (std::size_t q = 0; q < k; ++q) dst[base + q] = static_cast<unsigned char>(run[q]);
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
    w.raw.clear();
    return true;
  }

  void feed_text(Window& w, std::string_view text, double t, bool input) {
    for (std::size_t i = 0; i < text.size();) {
      if (w.st == Window::St::Ground && printable(text[i])) {
        const std::size_t j = printable_end(text, i + 1);
        const std::string_view run = text.substr(i, j - i);
        if (j < text.size() && (text[j] == '\r' || text[j] == '\n') && count_before_break(w, run)) {
          // Further breaks only empty the window again.
          for (i = j + 1; i < text.size() && (text[i] == '\r' || text[i] == '\n');) ++i;
          continue;
        }
        push_ascii(w, run, t, input);
        i = j;
        continue;
      }
      if (w.st == Window::St::Csi) {
        // The text is valid UTF-8, so no byte of a longer character is a
        // final one: everything up to that is skipped byte by byte.
        while (i < text.size() && (text[i] < 0x40 || text[i] > 0x7E)) ++i;
        if (i < text.size()) {
          w.st = Window::St::Ground;
          ++i;
        }
        continue;
      }
      std::size_t len = 0;
      feed(w, orv_core::utf8::decode_at(text, i, len), t, input);
      i += len;
    }
  }

  void feed(Window& w, char32_t c, double t, bool input) {
    using St = Window::St;
    if (w.st == St::Ground && c >= 0x20 && c != 0x7F) return push(w, c, t, input);
    switch (w.st) {
      case St::Ground:
        if (c == 0x08 || c == 0x7F) {
          if (w.erase && !w.raw.empty()) {
            w.raw.pop_back();
          }
        } else if (c == 0x09) {
          push(w, U' ', t, input);
        } else if (c == 0x0A || c == 0x0D) {
          w.raw.clear();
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
  Searcher s;
  s.needle = needle_of(query);
  if (s.needle.empty()) return s.hit;
  auto fd = fsio::open_regular(path);
  if (!fd) return std::unexpected(orv_i18n::Msg("be.rec.fileNotFound").render());

  Window in, out;
  in.erase = true;
  std::vector<char> buf(256 * 1024);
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
    if (read_event(text, t, input, chars) == Line::Skip) return true;
    s.feed_text(input ? in : out, chars, t, input);
    // Past the cap nothing more can change.
    return !s.full();
  };

  for (;;) {
    const ssize_t n = ::read(fd->get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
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
