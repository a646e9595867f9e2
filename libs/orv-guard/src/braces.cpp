#include "braces.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "copy_few.hpp"

namespace orv_guard::detail {
namespace {

using Words = std::vector<std::string>;

// A sequence's bounds: "a..e", "1..10", "10..1..3". The step is a size:
// its sign is the shell's to ignore, and LONG_MIN's has no long.
struct Range {
  long from = 0;
  long to = 0;
  unsigned long step = 1;
  bool letters = false;
};

// |v| for every long, LONG_MIN's included.
unsigned long magnitude(long v) {
  return v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
}

// The bounds, or nothing when it is no sequence.
std::optional<Range> range(std::string_view body) {
  const std::size_t dots = body.find("..");
  if (dots == std::string_view::npos) return std::nullopt;
  const std::string_view from = body.substr(0, dots);
  std::string_view to = body.substr(dots + 2);
  unsigned long step = 1;
  if (const std::size_t again = to.find(".."); again != std::string_view::npos) {
    const std::string_view by = to.substr(again + 2);
    to = to.substr(0, again);
    long given = 0;
    const auto [end, ec] = std::from_chars(by.data(), by.data() + by.size(), given);
    if (ec != std::errc() || end != by.data() + by.size()) return std::nullopt;
    step = magnitude(given);
    if (step == 0) step = 1;
  }
  const auto number = [](std::string_view t, long& v) {
    if (t.starts_with('+')) t.remove_prefix(1);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && ec == std::errc() && end == t.data() + t.size();
  };
  long a = 0, b = 0;
  bool letters = false;
  if (!number(from, a) || !number(to, b)) {
    const auto letter = [](std::string_view t) {
      return t.size() == 1 && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'));
    };
    if (!letter(from) || !letter(to)) return std::nullopt;
    a = from[0];
    b = to[0];
    letters = true;
  }
  return Range{a, b, step, letters};
}

// The steps of a sequence after its first value. Counted in unsigned
// arithmetic, which wraps where the signed would overflow: the distance
// between any two longs fits.
unsigned long steps_of(const Range& r) {
  const auto a = static_cast<unsigned long>(r.from);
  const auto b = static_cast<unsigned long>(r.to);
  return (r.from <= r.to ? b - a : a - b) / r.step;
}

// Calls `put` with each value of a sequence of fewer than kMaxBraceWords
// steps, in order, until it returns false; every value stepped to lies
// between the bounds. Each is made in place: no list of them is kept.
template <class Put>
bool each_value(const Range& r, Put put) {
  const auto a = static_cast<unsigned long>(r.from);
  const bool up = r.from <= r.to;
  const unsigned long steps = steps_of(r);
  char digits[24];
  for (unsigned long k = 0; k <= steps; ++k) {
    const auto v = static_cast<long>(up ? a + k * r.step : a - k * r.step);
    if (r.letters) {
      digits[0] = static_cast<char>(v);
      if (!put(std::string_view(digits, 1))) return false;
      continue;
    }
    const auto made = std::to_chars(std::begin(digits), std::end(digits), v);
    if (!put(std::string_view(digits, static_cast<std::size_t>(made.ptr - digits)))) return false;
  }
  return true;
}

// The first brace expression of a text: where it opens and closes, whether
// its body has commas at its own level (else it is a sequence) and whether
// the body holds braces of its own.
struct Span {
  std::size_t open = 0;
  std::size_t close = 0;
  bool commas = false;
  bool nested = false;
};

std::optional<Span> first_span(std::string_view text) {
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    int depth = 0;
    bool commas = false;
    bool nested = false;
    for (std::size_t k = open + 1; k < text.size(); ++k) {
      if (text[k] == '{') {
        ++depth;
        nested = true;
      } else if (text[k] == '}' && depth > 0) {
        --depth;
      } else if (text[k] == ',' && depth == 0) {
        commas = true;
      } else if (text[k] == '}') {
        if (commas || range(text.substr(open + 1, k - open - 1))) return Span{open, k, commas, nested};
        break;  // "{a}": no expression here; one may open further on
      }
    }
  }
  return std::nullopt;
}

// The first brace expression with its alternatives (or sequence values).
struct Found {
  std::size_t open = 0;
  std::size_t close = 0;
  Words items;                    // the alternatives; none for a sequence, whose values are made in place
  std::optional<Range> sequence;
};

std::optional<Found> first_expression(std::string_view text) {
  const std::optional<Span> span = first_span(text);
  if (!span) return std::nullopt;
  const std::string_view body = text.substr(span->open + 1, span->close - span->open - 1);
  if (!span->commas) return Found{span->open, span->close, {}, range(body)};
  Found f{span->open, span->close, {}, std::nullopt};
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (body[k] == '{') {
      ++depth;
    } else if (body[k] == '}') {
      --depth;
    } else if (body[k] == ',' && depth == 0) {
      f.items.emplace_back(body.substr(start, k - start));
      start = k + 1;
    }
  }
  f.items.emplace_back(body.substr(start));
  return f;
}

// What a word's expansion may make: the bytes any one list of words may
// hold, each counted with one byte more, and whether one went past them.
struct Limits {
  std::size_t bytes = 0;
  bool over = false;
};

bool expand_into(std::string_view text, Words& out, Limits& limits, int depth) {
  if (depth > kMaxBraceDepth) return false;
  const std::optional<Found> found = first_expression(text);
  std::size_t made = 0;
  const auto fits = [&](std::size_t size) {
    made += size + 1;
    if (made <= limits.bytes) return true;
    limits.over = true;
    return false;
  };
  if (!found) {
    if (!fits(text.size())) return false;
    out.emplace_back(text);
    return out.size() <= kMaxBraceWords;
  }
  const std::string_view prefix = text.substr(0, found->open);
  if (found->sequence) {
    const unsigned long steps = steps_of(*found->sequence);
    if (steps >= kMaxBraceWords) return false;
    // Each value is a byte at least, after the prefix: past the budget so,
    // the values are not made.
    if ((steps + 1) * (prefix.size() + 2) > limits.bytes) {
      limits.over = true;
      return false;
    }
  }
  if (found->items.size() > kMaxBraceWords) return false;
  Words tails;
  if (!expand_into(text.substr(found->close + 1), tails, limits, depth + 1)) return false;
  const auto put = [&](std::string_view middle) {
    for (const std::string& tail : tails) {
      if (out.size() == kMaxBraceWords) return false;
      if (!fits(prefix.size() + middle.size() + tail.size())) return false;
      std::string& word = out.emplace_back();
      word.reserve(prefix.size() + middle.size() + tail.size());
      word.append(prefix).append(middle).append(tail);
    }
    return true;
  };
  if (found->sequence) return each_value(*found->sequence, put);
  for (const std::string& item : found->items) {
    Words middles;
    if (!expand_into(item, middles, limits, depth + 1)) return false;
    for (const std::string& middle : middles) {
      if (!put(middle)) return false;
    }
  }
  return true;
}

// Nearly every word with braces holds a few lists of plain alternatives, as
// "/srv/{logs,tmp}-{1,2}": its words are every choice of one alternative
// from each list, the first list changing slowest, and are written straight
// into `out` with no list of the alternatives built. A sequence or a list
// within a list is left to expand_into.
enum class Flat { Expanded, TooMany, Other };

// A part of the word, where it lies. Unlike a string view it is left unset
// where it is made: clearing the room for every list first took longer than
// most words' expansion.
struct Part {
  const char* data;
  std::size_t size;

  Part& operator=(std::string_view text) {
    data = text.data();
    size = text.size();
    return *this;
  }
};

Flat expand_flat(std::string_view text, Words& out, Limits& limits) {
  static constexpr std::size_t kLists = 8;
  std::array<Part, kLists + 1> plain;    // the text before each list, and after the last
  std::array<Part, kLists> lists;        // each list's body
  std::array<std::size_t, kLists> at{};  // where the alternative in use starts in its body
  std::size_t n = 0;
  std::size_t words = 1;
  for (std::string_view rest = text;;) {
    const std::optional<Span> span = first_span(rest);
    if (!span) {
      plain[n] = rest;
      break;
    }
    if (!span->commas || span->nested || n == kLists) return Flat::Other;
    plain[n] = rest.substr(0, span->open);
    lists[n] = rest.substr(span->open + 1, span->close - span->open - 1);
    // Each list makes at least one word of what follows it: past the cap
    // here, the word is past it whatever follows.
    words *= static_cast<std::size_t>(std::count(lists[n].data, lists[n].data + lists[n].size, ',')) + 1;
    if (words > kMaxBraceWords) return Flat::TooMany;
    ++n;
    rest = rest.substr(span->close + 1);
  }
  // Each word holds the text between the lists and one byte more.
  std::size_t between = 0;
  for (std::size_t j = 0; j <= n; ++j) between += plain[j].size;
  if (words * (between + 1) > limits.bytes) {
    limits.over = true;
    return Flat::TooMany;
  }
  std::size_t made = 0;
  out.reserve(words);
  for (;;) {
    // Alternatives are a few bytes: each is measured and copied in place,
    // with no library call for either.
    std::array<std::size_t, kLists> end;
    std::size_t size = plain[n].size;
    for (std::size_t j = 0; j < n; ++j) {
      std::size_t e = at[j];
      while (e < lists[j].size && lists[j].data[e] != ',') ++e;
      end[j] = e;
      size += plain[j].size + e - at[j];
    }
    made += size + 1;
    if (made > limits.bytes) {
      limits.over = true;
      return Flat::TooMany;
    }
    out.emplace_back().resize_and_overwrite(size, [&](char* to, std::size_t) {
      for (std::size_t j = 0; j < n; ++j) {
        copy_few(to, plain[j].data, plain[j].size);
        to += plain[j].size;
        copy_few(to, lists[j].data + at[j], end[j] - at[j]);
        to += end[j] - at[j];
      }
      copy_few(to, plain[n].data, plain[n].size);
      return size;
    });
    // The next choice: the last list moves on, and one at its end starts
    // again as the list before it moves on.
    std::size_t j = n;
    while (j > 0 && end[j - 1] == lists[j - 1].size) at[--j] = 0;
    if (j == 0) return Flat::Expanded;
    at[j - 1] = end[j - 1] + 1;
  }
}

}  // namespace

Braces expand_braces(std::string_view text, std::size_t max_bytes, std::vector<std::string>& out) {
  out.clear();
  if (text.size() > kMaxBraceText) return Braces::Left;
  Limits limits{max_bytes, false};
  switch (expand_flat(text, out, limits)) {
    case Flat::Expanded:
      return Braces::Expanded;
    case Flat::TooMany:
      out.clear();
      return limits.over ? Braces::OverBudget : Braces::Left;
    case Flat::Other:
      break;
  }
  if (expand_into(text, out, limits, 0)) return Braces::Expanded;
  out.clear();
  return limits.over ? Braces::OverBudget : Braces::Left;
}

}  // namespace orv_guard::detail
