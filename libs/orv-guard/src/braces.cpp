#include "braces.hpp"

#include <charconv>
#include <cstdlib>

namespace orv_guard::detail {
namespace {

using Words = std::vector<std::string>;

// "a..e", "1..10", "10..1..3": the values, or nothing when it is no sequence.
std::optional<Words> sequence(std::string_view body) {
  const std::size_t dots = body.find("..");
  if (dots == std::string_view::npos) return std::nullopt;
  const std::string_view from = body.substr(0, dots);
  std::string_view to = body.substr(dots + 2);
  long step = 1;
  if (const std::size_t again = to.find(".."); again != std::string_view::npos) {
    const std::string_view by = to.substr(again + 2);
    to = to.substr(0, again);
    const auto [end, ec] = std::from_chars(by.data(), by.data() + by.size(), step);
    if (ec != std::errc() || end != by.data() + by.size()) return std::nullopt;
    step = std::labs(step);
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
  if ((std::labs(b - a) / step) + 1 > static_cast<long>(kMaxBraceWords)) return Words(kMaxBraceWords + 1);
  Words out;
  for (long v = a; a <= b ? v <= b : v >= b; v += a <= b ? step : -step) {
    out.push_back(letters ? std::string(1, static_cast<char>(v)) : std::to_string(v));
  }
  return out;
}

// The first brace expression from `from`: where it opens and closes and its
// alternatives (or sequence values).
struct Found {
  std::size_t open = 0;
  std::size_t close = 0;
  Words items;
  bool sequence = false;
};

std::optional<Found> first_expression(std::string_view text) {
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    int depth = 0;
    std::vector<std::size_t> commas;
    for (std::size_t k = open + 1; k < text.size(); ++k) {
      if (text[k] == '{') {
        ++depth;
      } else if (text[k] == '}' && depth > 0) {
        --depth;
      } else if (text[k] == ',' && depth == 0) {
        commas.push_back(k);
      } else if (text[k] == '}') {
        const std::string_view body = text.substr(open + 1, k - open - 1);
        if (!commas.empty()) {
          Found f{open, k, {}, false};
          std::size_t start = open + 1;
          for (const std::size_t c : commas) {
            f.items.emplace_back(text.substr(start, c - start));
            start = c + 1;
          }
          f.items.emplace_back(text.substr(start, k - start));
          return f;
        }
        if (std::optional<Words> values = sequence(body)) return Found{open, k, std::move(*values), true};
        break;  // "{a}": no expression here; one may open further on
      }
    }
  }
  return std::nullopt;
}

bool expand_into(std::string_view text, Words& out) {
  const std::optional<Found> found = first_expression(text);
  if (!found) {
    out.emplace_back(text);
    return out.size() <= kMaxBraceWords;
  }
  if (found->items.size() > kMaxBraceWords) return false;
  const std::string_view prefix = text.substr(0, found->open);
  Words tails;
  if (!expand_into(text.substr(found->close + 1), tails)) return false;
  for (const std::string& item : found->items) {
    Words middles;
    if (found->sequence) {
      middles.push_back(item);
    } else if (!expand_into(item, middles)) {
      return false;
    }
    for (const std::string& middle : middles) {
      for (const std::string& tail : tails) {
        if (out.size() == kMaxBraceWords) return false;
        std::string word(prefix);
        word += middle;
        word += tail;
        out.push_back(std::move(word));
      }
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> expand_braces(std::string_view text) {
  if (text.size() > kMaxBraceText) return std::nullopt;
  Words out;
  if (!expand_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace orv_guard::detail
