// Both directions work by rendering catalogue texts with marker characters in
// place of the arguments and matching the literal pieces between markers.

#include "orv_i18n/twin.hpp"

#include <algorithm>

#include <unicode/uchar.h>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "utf.hpp"

namespace orv_i18n::twin {
namespace {

constexpr std::string_view kRecognizeMarker = "\x01";
constexpr char32_t kHoleBase = 0xE000;
constexpr std::size_t kMaxHoles = 64;

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_name_char(char32_t c) { return is_alphabetic(c) || is_numeric(c) || c == U'_'; }

// The names after "{" in order of first appearance.
std::vector<std::string> argument_names(std::string_view text) {
  const std::u32string s = utf::decode(text);
  std::vector<std::string> names;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != U'{' || !(is_alphabetic(s[i + 1]) || s[i + 1] == U'_')) continue;
    std::size_t j = i + 1;
    while (j < s.size() && is_name_char(s[j])) ++j;
    std::string name = orv_core::utf8::from_code_points(std::u32string_view(s).substr(i + 1, j - i - 1));
    if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<Tok> tokenize(std::string_view rendered) {
  std::vector<Tok> toks;
  std::string lit;
  for (char32_t c : utf::decode(rendered)) {
    if (c >= kHoleBase && c < kHoleBase + kMaxHoles) {
      if (!lit.empty()) toks.emplace_back(std::move(lit));
      lit.clear();
      toks.emplace_back(static_cast<std::size_t>(c - kHoleBase));
    } else {
      utf::append(lit, c);
    }
  }
  if (!lit.empty()) toks.emplace_back(std::move(lit));
  return toks;
}

std::size_t score_of(const std::vector<Tok>& toks) {
  std::size_t score = 0;
  for (const auto& t : toks) {
    const auto* lit = std::get_if<std::string>(&t);
    if (!lit) continue;
    const std::u32string w = utf::decode(*lit);
    std::size_t lo = 0, hi = w.size();
    while (lo < hi && orv_core::utf8::is_white_space(w[lo])) ++lo;
    while (hi > lo && orv_core::utf8::is_white_space(w[hi - 1])) --hi;
    score += hi - lo;
  }
  return score;
}

// Fills `captures` when the tokens cover the whole text.
bool match(const std::vector<Tok>& toks, std::string_view text,
           std::vector<std::optional<std::string>>& captures) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t pos = 0;
  std::size_t pending = kNone;
  const auto capture = [&](std::size_t hole, std::string_view value) {
    if (!captures[hole]) captures[hole] = std::string(value);
  };
  for (std::size_t k = 0; k < toks.size(); ++k) {
    if (const auto* hole = std::get_if<std::size_t>(&toks[k])) {
      if (pending != kNone || *hole >= captures.size()) return false;
      pending = *hole;
      continue;
    }
    const std::string& lit = std::get<std::string>(toks[k]);
    if (pending == kNone) {
      if (text.substr(pos).substr(0, lit.size()) != lit) return false;
      pos += lit.size();
      continue;
    }
    std::size_t at = 0;
    if (k + 1 == toks.size()) {
      if (text.size() < lit.size() || !text.ends_with(lit)) return false;
      at = text.size() - lit.size();
      if (at < pos) return false;
    } else {
      at = text.find(lit, pos);
      if (at == std::string_view::npos) return false;
    }
    capture(pending, text.substr(pos, at - pos));
    pending = kNone;
    pos = at + lit.size();
  }
  if (pending != kNone) {
    capture(pending, text.substr(pos));
    return true;
  }
  return pos == text.size();
}

}  // namespace

bool recognizes(const Registry& reg, const Msg& msg, std::string_view text,
                const std::vector<std::string_view>& names, bool anchored) {
  Msg copy = msg;
  for (std::string_view n : names) copy.set_text(n, std::string(kRecognizeMarker));
  for (const auto& lang : reg.languages) {
    const std::string rendered = render_in(reg, copy, lang.code);
    std::size_t pos = 0;
    bool anchor = anchored;
    bool ok = true;
    std::string_view rest = rendered;
    for (;;) {
      const std::size_t cut = rest.find(kRecognizeMarker);
      const std::string_view piece = rest.substr(0, cut);
      if (piece.empty()) {
        anchor = false;
      } else if (anchor) {
        if (text.substr(pos).substr(0, piece.size()) != piece) {
          ok = false;
          break;
        }
        pos += piece.size();
        anchor = false;
      } else {
        const std::size_t at = text.find(piece, pos);
        if (at == std::string_view::npos) {
          ok = false;
          break;
        }
        pos = at + piece.size();
      }
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + kRecognizeMarker.size());
    }
    if (ok) return true;
  }
  return false;
}

std::optional<std::pair<std::string, std::size_t>> try_key(const Registry& reg,
                                                           std::string_view text,
                                                           std::string_view key,
                                                           std::string_view target) {
  const auto* target_table = reg.catalogue(target);
  if (!target_table) return std::nullopt;
  const auto target_text = target_table->find(std::string(key));
  if (target_text == target_table->end()) return std::nullopt;

  for (const auto& lang : reg.languages) {
    const auto* table = reg.catalogue(lang.code);
    if (!table) continue;
    const auto it = table->find(std::string(key));
    if (it == table->end()) continue;

    const std::vector<std::string> names = argument_names(it->second);
    message::ArgMap markers;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string m;
      utf::append(m, kHoleBase + static_cast<char32_t>(i));
      markers.emplace(names[i], std::move(m));
    }
    const std::vector<Tok> toks = tokenize(message::format(it->second, markers, lang.code));
    const std::size_t score = score_of(toks);
    if (score == 0) continue;

    std::vector<std::optional<std::string>> captures(names.size());
    if (!match(toks, text, captures)) continue;

    message::ArgMap args;
    for (std::size_t i = 0; i < names.size(); ++i) args.emplace(names[i], captures[i].value_or(""));
    return std::pair(message::format(target_text->second, args, target), score);
  }
  return std::nullopt;
}

std::optional<std::string> rerender_in(const Registry& reg, std::string_view text,
                                       std::string_view target, std::string_view prefix) {
  const auto* table = reg.catalogue(target);
  if (!table) return std::nullopt;
  std::vector<std::string_view> keys;
  for (const auto& [key, _] : *table) {
    if (std::string_view(key).starts_with(prefix)) keys.push_back(key);
  }
  std::ranges::sort(keys);
  std::optional<std::pair<std::string, std::size_t>> best;
  for (std::string_view key : keys) {
    auto r = try_key(reg, text, key, target);
    if (r && (!best || r->second > best->second)) best = std::move(r);
  }
  if (!best) return std::nullopt;
  return std::move(best->first);
}

std::optional<std::string> rerender_in(std::string_view text, std::string_view target,
                                       std::string_view prefix) {
  return rerender_in(registry(), text, target, prefix);
}

}  // namespace orv_i18n::twin

namespace orv_i18n {

bool Msg::recognizes(std::string_view text, const std::vector<std::string_view>& names,
                     bool anchored) const {
  return twin::recognizes(registry(), *this, text, names, anchored);
}

}  // namespace orv_i18n
