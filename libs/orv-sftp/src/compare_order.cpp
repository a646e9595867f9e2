/*
 * Orders names and relative paths for a folder comparison. A name is normalized and turned into a
 * sequence of keys, in which accents drop out, letters are lowercased and digit runs can count as
 * numbers. Names with equal keys fall back to the UTF-16 order of their text. The bulk sorts build
 * keys once per distinct name, encode them as byte strings, sort those and then compare integer
 * ranks. Both routes have to agree, so a change to how keys compare must be made in the byte
 * encoding too.
 */
#include "orv_sftp/compare/order.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"

namespace orv_sftp::compare {

namespace {

// A character's index here is its sort rank: '_' gets 0, '-' gets 1 and '$' gets 31. Moving a
// character changes the order of names.
constexpr std::u32string_view kPunctuation = U"_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

bool is_mark(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0; }

bool is_white_space_or_control(char32_t c) {
  return in(c, 0x09, 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         in(c, 0x2000, 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c < 0x20 || in(c, 0x7F, 0x9F);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  const auto ch = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(ch, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(ch);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The first character of the full lowercase mapping.
char32_t lower_first(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  icu::UnicodeString s(static_cast<UChar32>(c));
  s.toLower(icu::Locale::getRoot());
  return s.isEmpty() ? c : static_cast<char32_t>(s.char32At(0));
}

// Ligature-like letters that decomposition leaves whole, as their Latin base.
std::u32string_view expansion(char32_t c) {
  switch (c) {
    case 0xC6: case 0xE6: return U"ae";
    case 0x152: case 0x153: return U"oe";
    case 0xDF: return U"ss";
    case 0xD8: case 0xF8: return U"o";
    case 0x141: case 0x142: return U"l";
    case 0xD0: case 0xF0: case 0x110: case 0x111: return U"d";
    case 0x126: case 0x127: return U"h";
    default: return {};
  }
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    out.push_back(orv_core::utf8::decode_at(text, i, len));
    i += len;
  }
  return out;
}

std::u32string code_points(const icu::UnicodeString& text) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
    out.push_back(static_cast<char32_t>(text.char32At(i)));
  return out;
}

// Ill-formed bytes become U+FFFD, so different inputs can give equal results.
icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// NFKD or NFD of `text`; ASCII text is its own normal form.
std::u32string normalized(std::string_view text, bool compatibility) {
  if (orv_core::ascii::is_ascii(text)) return code_points(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form = compatibility ? icu::Normalizer2::getNFKDInstance(status)
                                               : icu::Normalizer2::getNFDInstance(status);
  // If ICU fails, the plain code points still give an order, though accented letters are then not
  // split into base and mark.
  if (U_FAILURE(status)) return code_points(text);
  const icu::UnicodeString out = form->normalize(to_icu(text), status);
  return U_FAILURE(status) ? code_points(text) : code_points(out);
}

Key space(char32_t c) { return Key{Key::Kind::Space, c, 0, {}}; }
Key symbol(std::uint32_t rank) { return Key{Key::Kind::Symbol, rank, 0, {}}; }
Key letter(char32_t c) { return Key{Key::Kind::Letter, c, script_rank(c), {}}; }

// Ends a digit run as one Number key. Leading zeros go, and the digit count in eight places stands
// before the digits, so comparing the strings compares the values: "9" becomes "000000019" and
// "10" the greater "0000000210". "007" gives the same key as "7", and a run of zeros gives
// "00000000". An empty run adds nothing.
void flush_run(std::string& run, std::vector<Key>& out) {
  if (run.empty()) return;
  const std::size_t first = run.find_first_not_of('0');
  const std::string_view digits =
      first == std::string::npos ? std::string_view() : std::string_view(run).substr(first);
  out.push_back(Key{Key::Kind::Number, 0, 0, fmt::format("{:08}{}", digits.size(), digits)});
  run.clear();
}

std::weak_ordering compare_keys(const std::vector<Key>& a, const std::vector<Key>& b) {
  const auto order = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  return order == 0 ? std::weak_ordering::equivalent
                    : (order < 0 ? std::weak_ordering::less : std::weak_ordering::greater);
}

// The combining marks alone, in text order. "résumé" gives two acute accents; "resume" gives an
// empty string, which sorts first.
std::string marks_of(std::string_view text) {
  std::string out;
  for (const char32_t c : normalized(text, false))
    if (is_mark(c)) orv_core::utf8::append(out, c);
  return out;
}

// One flag per code point, true for upper case. False sorts before true, so "ab" comes before
// "Ab".
std::vector<bool> case_pattern(std::string_view text) {
  std::vector<bool> out;
  for (const char32_t c : code_points(text))
    out.push_back(c < 0x80 ? (c >= 'A' && c <= 'Z')
                           : u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0);
  return out;
}

// Compares UTF-16 code units, not code points: U+1F600 starts with the unit D83D and so comes
// before U+FF5E, the reverse of UTF-8 byte order. For ASCII the two orders agree, which makes the
// conversion unnecessary.
std::strong_ordering utf16_order(std::string_view a, std::string_view b) {
  if (orv_core::ascii::is_ascii(a) && orv_core::ascii::is_ascii(b)) return a.compare(b) <=> 0;
  const int c = to_icu(a).compare(to_icu(b));
  if (c != 0) return c <=> 0;
  return a.compare(b) <=> 0;  // distinct ill-formed bytes both read as U+FFFD
}

// Equal comes back only for identical strings: "A" and "a" tie on keys, then 0x41 against 0x61
// puts "A" first.
std::strong_ordering name_order(std::string_view a, const std::vector<Key>& ka, std::string_view b,
                                const std::vector<Key>& kb) {
  const auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(), kb.end());
  if (order != 0) return order;
  return utf16_order(a, b);
}

// The keys as bytes whose plain byte order is the keys' order: the kind,
// then the script and a 4-byte value, or a number's length and digits. Each
// element's length follows from its first bytes, so a key sequence that is a
// prefix of another stays a prefix.
std::string encode(const std::vector<Key>& keys) {
  std::string out;
  out.reserve(keys.size() * 6);
  for (const Key& k : keys) {
    out.push_back(static_cast<char>(k.kind));
    if (k.kind == Key::Kind::Number) {
      out += k.digits;
      continue;
    }
    out.push_back(static_cast<char>(k.script));
    // Highest byte first, so that comparing bytes from the left compares the numbers; std::string
    // compares its bytes as unsigned.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((k.value >> shift) & 0xFF));
  }
  return out;
}

// The parts are views into path. Empty parts are kept: "a//b" gives "a", "" and "b", and an empty
// path gives one empty part.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(path.substr(start));
      return parts;
    }
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

// Kind decides first, so values of different kinds are never weighed against each other. encode()
// writes the fields in this same order.
std::strong_ordering operator<=>(const Key& a, const Key& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  switch (a.kind) {
    case Key::Kind::Number:
      return a.digits.compare(b.digits) <=> 0;
    case Key::Kind::Letter:
      if (a.script != b.script) return a.script <=> b.script;
      return a.value <=> b.value;
    default:
      return a.value <=> b.value;
  }
}

// Letters sort by this rank before their code point, so 'z' comes before Cyrillic 'и' (0x438, rank
// 2). Letters outside the listed ranges share rank 5, between Cyrillic and Hangul. NFKD splits
// Hangul syllables into jamo, which the 0x1100 range covers.
std::uint8_t script_rank(char32_t c) {
  if (c < 0x250 || in(c, 0x1E00, 0x1EFF)) return 0;
  if (in(c, 0x370, 0x3FF) || in(c, 0x1F00, 0x1FFF)) return 1;
  if (in(c, 0x400, 0x52F)) return 2;
  if (in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xAC00, 0xD7AF)) return 8;
  if (in(c, 0x3040, 0x30FF)) return 9;
  if (in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) || in(c, 0x20000, 0x2FFFF)) return 10;
  return 5;
}

// Builds the sort keys from the NFKD form. With numeric set, digits collect in run until another
// character ends it, so "Été 07" becomes the letters e, t, e, a space and the number "000000017".
// Without it, each digit is a key of its own.
std::vector<Key> keys(std::string_view text, bool numeric) {
  std::vector<Key> out;
  std::string run;
  for (const char32_t c : normalized(text, true)) {
    // Skipped before the run is flushed, so a mark between two digits does not split the number.
    if (is_mark(c)) continue;
    if (const auto letters = expansion(c); !letters.empty()) {
      flush_run(run, out);
      for (const char32_t l : letters) out.push_back(Key{Key::Kind::Letter, l, 0, {}});
      continue;
    }
    if (c >= '0' && c <= '9') {
      if (numeric) {
        run.push_back(static_cast<char>(c));
      } else {
        // The form flush_run gives a single nonzero digit: a length of 1, then the digit. "10"
        // becomes the keys 1 and 0 and so sorts before "9".
        out.push_back(Key{Key::Kind::Number, 0, 0, std::string("00000001") + static_cast<char>(c)});
      }
      continue;
    }
    flush_run(run, out);
    if (is_white_space_or_control(c)) {
      out.push_back(space(c));
    } else if (const auto pos = kPunctuation.find(c); pos != std::u32string_view::npos) {
      out.push_back(symbol(static_cast<std::uint32_t>(pos)));
    } else if (is_alphanumeric(c)) {
      char32_t l = lower_first(c);
      if (in(l, 0x3041, 0x3096)) l += 0x60;  // hiragana as the katakana of the same sound
      out.push_back(letter(l));
    } else {
      // The offset puts other symbols after the 32 in kPunctuation: '€' (8364) gets 9364.
      out.push_back(symbol(static_cast<std::uint32_t>(c) + 1000));
    }
  }
  flush_run(run, out);
  return out;
}

// Compares in three levels, each used only when the one before ties: base characters, accents,
// case. "resume" and "Résumé" have equal keys, so the accents put "resume" first. Different texts
// can be equivalent, such as one sound written in hiragana and in katakana.
std::weak_ordering locale_compare(std::string_view a, std::string_view b) {
  if (const auto order = compare_keys(keys(a, false), keys(b, false)); order != 0) return order;
  if (const int marks = marks_of(a).compare(marks_of(b)); marks != 0)
    return marks < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  const std::vector<bool> ca = case_pattern(a);
  const std::vector<bool> cb = case_pattern(b);
  const auto order = std::lexicographical_compare_three_way(ca.begin(), ca.end(), cb.begin(), cb.end());
  return order == 0 ? std::weak_ordering::equivalent
                    : (order < 0 ? std::weak_ordering::less : std::weak_ordering::greater);
}

// Reads digit runs as numbers, so "file9" comes before "file10". Identical names skip the building
// of keys.
std::strong_ordering cmp_name(std::string_view a, std::string_view b) {
  if (a == b) return std::strong_ordering::equal;
  return name_order(a, keys(a, true), b, keys(b, true));
}

// Compares part by part, so '/' itself is not weighed and a folder's contents stay right behind
// it: "a", "a/b", "a.txt". When one path is the start of the other, the parent comes first.
std::strong_ordering compare_rel_path(std::string_view a, std::string_view b) {
  const auto pa = split_path(a);
  const auto pb = split_path(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (pa[i] == pb[i]) continue;
    return cmp_name(pa[i], pb[i]);
  }
  return pa.size() <=> pb.size();
}

namespace {

// The place in cmp_name order of each of the distinct `names`, computed
// once per name: their key encodings sort as the keys do, and names are equal
// under cmp_name only when identical.
std::vector<std::uint32_t> name_ranks(const std::vector<std::string_view>& names) {
  std::vector<std::string> encoded(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) encoded[i] = encode(keys(names[i], true));
  std::vector<std::uint32_t> by_name(names.size());
  for (std::size_t i = 0; i < by_name.size(); ++i) by_name[i] = static_cast<std::uint32_t>(i);
  std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t x, std::uint32_t y) {
    // The same two steps as name_order, so that the ranks match cmp_name.
    if (const int c = encoded[x].compare(encoded[y]); c != 0) return c < 0;
    return utf16_order(names[x], names[y]) < 0;
  });
  std::vector<std::uint32_t> rank(names.size());
  // Turns the sorted list around: for "b", "c", "a", by_name is 2, 0, 1 and rank is 1, 2, 0.
  for (std::size_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = static_cast<std::uint32_t>(r);
  return rank;
}

// Numbers the distinct names it is given, in the order first given.
class NameIds {
 public:
  // Ids are positions in names_, so the vector from ranks() can be indexed by id. Both members
  // hold views, so the named strings must stay in place until ranks() has run.
  std::uint32_t id(std::string_view name) {
    const auto [it, added] = ids_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
    if (added) names_.push_back(name);
    return it->second;
  }
  std::vector<std::uint32_t> ranks() const { return name_ranks(names_); }

 private:
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::string_view> names_;
};

bool holds_folder(const CompareItem& row) {
  return (row.left && row.left->kind == FileKind::Dir) || (row.right && row.right->kind == FileKind::Dir);
}

}  // namespace

void sort_items(std::vector<CompareItem>& rows) {
  // Every distinct name is keyed and ranked once; rows then compare as
  // sequences of ranks, which gives exactly compare_rel_path's order.
  NameIds ids;
  std::vector<std::uint32_t> parts;
  // Row i owns parts from start[i] up to, but not including, start[i + 1]. For "b/x" and "a",
  // parts is 0, 1, 2 and start is 0, 2, 3; ranking turns parts into 1, 2, 0, so "a" sorts first.
  std::vector<std::size_t> start(rows.size() + 1, 0);
  parts.reserve(rows.size() * 2);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view path = rows[i].rel_path;
    std::size_t from = 0;
    for (;;) {
      const std::size_t slash = path.find('/', from);
      parts.push_back(ids.id(path.substr(from, slash == std::string_view::npos ? slash : slash - from)));
      if (slash == std::string_view::npos) break;
      from = slash + 1;
    }
    start[i + 1] = parts.size();
  }
  const std::vector<std::uint32_t> rank = ids.ranks();
  for (std::uint32_t& p : parts) p = rank[p];

  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices instead of whole rows, and stably, so rows with the same path keep their order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return std::lexicographical_compare(parts.begin() + static_cast<std::ptrdiff_t>(start[x]),
                                        parts.begin() + static_cast<std::ptrdiff_t>(start[x + 1]),
                                        parts.begin() + static_cast<std::ptrdiff_t>(start[y]),
                                        parts.begin() + static_cast<std::ptrdiff_t>(start[y + 1]));
  });

  std::vector<CompareItem> sorted;
  sorted.reserve(rows.size());
  for (const std::size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

// Joins the rows of separate folders into one list by sorting each folder on its own and then
// walking the tree. The last name alone gives path order only if the rows of one folder share the
// rest of their path.
std::vector<CompareItem> sort_folders(std::vector<FolderRows> folders) {
  // Each folder's rows by the rank of their last name, stably.
  NameIds ids;
  std::vector<std::vector<std::uint32_t>> names(folders.size());
  std::size_t total = 0;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    names[f].reserve(folders[f].rows.size());
    for (const CompareItem& row : folders[f].rows) {
      const std::string_view path = row.rel_path;
      const std::size_t slash = path.rfind('/');
      names[f].push_back(ids.id(slash == std::string_view::npos ? path : path.substr(slash + 1)));
    }
    total += folders[f].rows.size();
  }
  const std::vector<std::uint32_t> rank = ids.ranks();
  std::vector<std::vector<std::uint32_t>> order(folders.size());
  for (std::size_t f = 0; f < folders.size(); ++f) {
    order[f].resize(folders[f].rows.size());
    for (std::size_t i = 0; i < order[f].size(); ++i) order[f][i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order[f].begin(), order[f].end(),
                     [&](std::uint32_t x, std::uint32_t y) { return rank[names[f][x]] < rank[names[f][y]]; });
  }

  // Depth first from the root folder, each folder's rows right after its own.
  std::unordered_map<std::string_view, std::size_t> by_rel;
  // For a repeated path the first folder wins; rows of the second are not placed, which the count
  // at the end detects.
  for (std::size_t f = 0; f < folders.size(); ++f) by_rel.try_emplace(folders[f].rel, f);
  std::vector<std::pair<std::size_t, std::uint32_t>> placed;  // folder, row
  placed.reserve(total);
  std::vector<bool> entered(folders.size(), false);
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // folder, rows placed of it
  // Does nothing for a path with no folder in the list, or one already entered, so a row is placed
  // at most once and the walk ends.
  const auto enter = [&](std::string_view rel) {
    const auto it = by_rel.find(rel);
    if (it == by_rel.end() || entered[it->second]) return;
    entered[it->second] = true;
    stack.emplace_back(it->second, 0);
  };
  enter("");
  while (!stack.empty()) {
    auto& [f, next] = stack.back();
    if (next == order[f].size()) {
      stack.pop_back();
      continue;
    }
    // Copied, and next advanced, before enter() runs: it can grow the stack, which would leave f
    // and next dangling.
    const std::size_t folder = f;
    const std::uint32_t row = order[f][next++];
    placed.emplace_back(folder, row);
    const CompareItem& item = folders[folder].rows[row];
    if (holds_folder(item)) enter(item.rel_path);
  }

  std::vector<CompareItem> out;
  out.reserve(total);
  // Rows are placed at most once, so equal counts mean none is missing. No row has been moved yet,
  // which leaves them whole for the fallback.
  if (placed.size() == total) {
    for (const auto& [f, row] : placed) out.push_back(std::move(folders[f].rows[row]));
    return out;
  }
  // A folder that is not below a row of its own, or a second folder of the
  // same path: its rows are placed as paths.
  for (auto& folder : folders) std::move(folder.rows.begin(), folder.rows.end(), std::back_inserter(out));
  sort_items(out);
  return out;
}

}  // namespace orv_sftp::compare
