/*
 * Turns each file name into a sequence of Elem values and orders names by comparing those
 * sequences, so that digit runs compare as numbers and letters compare without case or accents.
 * elements() builds the sequence; locale_cmp() compares two of them. compare_entries() adds the
 * folder rule before that and a byte comparison after it. sort_entries() applies the same three
 * steps to sequences built beforehand, so a change to the order in one must be made in the other
 * too.
 */
#include "orv_sftp/names.hpp"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "orv_core/utf8.hpp"

namespace orv_sftp::names {

namespace {

// A character's place here is its rank: '_' gets 1, '-' gets 2, and so on, with 0 left for white
// space. Moving a character changes the sort order.
constexpr std::u32string_view kPunctuation = U"_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Smaller classes sort first, because letters compare by class before value. Letters outside the
// listed ranges get 20, after 13 and before 30. Hangul syllables normally arrive as jamo from
// U+1100 on, since the name was decomposed first.
std::uint8_t script_class(char32_t c) {
  if (c < 0x250 || in(c, 0x1E00, 0x1EFF)) return 10;
  if (in(c, 0x370, 0x3FF)) return 11;
  if (in(c, 0x400, 0x52F)) return 12;
  if (in(c, 0x590, 0x6FF)) return 13;
  if (in(c, 0x1100, 0x11FF) || in(c, 0x3130, 0x318F) || in(c, 0xA960, 0xA97F) ||
      in(c, 0xAC00, 0xD7FF))
    return 30;
  if (in(c, 0x3040, 0x30FF)) return 31;
  if (in(c, 0x3400, 0x4DBF) || in(c, 0x4E00, 0x9FFF) || in(c, 0xF900, 0xFAFF) ||
      in(c, 0x20000, 0x2FFFF))
    return 32;
  return 20;
}

bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

Elem symbol(std::uint32_t rank) { return Elem{Elem::Kind::symbol, rank, 0, {}}; }

// Ends a digit run, if there is one, as a single number element without leading zeros: "007" gives
// "7". A run of zeros gives empty digits, which sort before every other number.
void flush_digits(std::string& run, std::vector<Elem>& out) {
  if (run.empty()) return;
  const std::size_t first = run.find_first_not_of('0');
  out.push_back(Elem{Elem::Kind::number, 0, 0,
                     first == std::string::npos ? std::string() : run.substr(first)});
  run.clear();
}

icu::UnicodeString decomposed(std::string_view name) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // If ICU fails, the name is still compared, just in its undecomposed form.
  if (U_FAILURE(status)) return text;
  icu::UnicodeString out = nfd->normalize(text, status);
  return U_FAILURE(status) ? text : out;
}

}  // namespace

std::strong_ordering operator<=>(const Elem& a, const Elem& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  switch (a.kind) {
    case Elem::Kind::number:
      // With no leading zeros, the longer number is the larger: "10" has two digits and follows
      // "9". Comparing text this way lets a run of any length work without integer overflow.
      if (a.digits.size() != b.digits.size()) return a.digits.size() <=> b.digits.size();
      return a.digits.compare(b.digits) <=> 0;
    case Elem::Kind::letter:
      if (a.script != b.script) return a.script <=> b.script;
      return a.value <=> b.value;
    default:
      return a.value <=> b.value;
  }
}

std::vector<Elem> elements(std::string_view name) {
  const icu::UnicodeString text = decomposed(name);
  std::vector<Elem> out;
  std::string run;
  for (int32_t i = 0; i < text.length();) {
    const char32_t c = static_cast<char32_t>(text.char32At(i));
    // Steps by whole code point, so a surrogate pair is read once.
    i = text.moveIndex32(i, 1);
    if (c >= U'0' && c <= U'9') {
      run += static_cast<char>(c);
      continue;
    }
    // This comes before the combining mark test, so a mark between two digits still splits them
    // into two numbers.
    flush_digits(run, out);
    // Dropping the marks left by decomposition makes "é" and "e" equal here; compare_entries()
    // separates them later by bytes.
    if (in(c, 0x300, 0x36F)) continue;
    if (orv_core::utf8::is_white_space(c)) {
      out.push_back(symbol(0));
    } else if (const auto p = kPunctuation.find(c); p != std::u32string_view::npos) {
      out.push_back(symbol(static_cast<std::uint32_t>(p + 1)));
    } else if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      icu::UnicodeString lower(static_cast<UChar32>(c));
      // The root locale keeps the order independent of the user's language, for example for the
      // Turkish dotless i.
      lower.toLower(icu::Locale::getRoot());
      for (int32_t j = 0; j < lower.length();) {
        const char32_t l = static_cast<char32_t>(lower.char32At(j));
        j = lower.moveIndex32(j, 1);
        out.push_back(Elem{Elem::Kind::letter, static_cast<std::uint32_t>(l), script_class(l), {}});
      }
    } else if (is_numeric(c)) {
      out.push_back(Elem{Elem::Kind::numeric, static_cast<std::uint32_t>(c), 0, {}});
    } else {
      // The offset keeps these symbols behind all the punctuation ranks.
      out.push_back(symbol(static_cast<std::uint32_t>(c) + 1000));
    }
  }
  flush_digits(run, out);
  return out;
}

// The order is weak since different names can be equivalent, such as "A1" and "a01".
std::weak_ordering locale_cmp(std::string_view a, std::string_view b) {
  const std::vector<Elem> ka = elements(a);
  const std::vector<Elem> kb = elements(b);
  const auto order = std::lexicographical_compare_three_way(ka.begin(), ka.end(), kb.begin(),
                                                            kb.end());
  return order == 0 ? std::weak_ordering::equivalent
                    : order < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
}

std::strong_ordering compare_entries(const FileEntry& a, const FileEntry& b) {
  if (a.folder_like() != b.folder_like())
    return a.folder_like() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (const auto order = locale_cmp(a.name, b.name); order != 0)
    return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  // Bytes as unsigned: UTF-8 order is code point order.
  return std::string_view(a.name).compare(b.name) <=> 0;
}

void sort_entries(std::vector<FileEntry>& entries) {
  // The order of compare_entries, with each name's elements made once: a
  // large folder would otherwise decompose every name at each comparison.
  struct Keyed {
    bool folder;
    std::vector<Elem> key;
    FileEntry* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (auto& e : entries) keyed.push_back(Keyed{e.folder_like(), elements(e.name), &e});
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.folder != b.folder) return a.folder;
    const auto order = std::lexicographical_compare_three_way(a.key.begin(), a.key.end(), b.key.begin(), b.key.end());
    if (order != 0) return order < 0;
    return std::string_view(a.entry->name).compare(b.entry->name) < 0;
  });
  std::vector<FileEntry> sorted;
  sorted.reserve(entries.size());
  // Entries are moved out only after sorting, because the comparison reads names through these
  // pointers.
  for (auto& k : keyed) sorted.push_back(std::move(*k.entry));
  entries = std::move(sorted);
}

}  // namespace orv_sftp::names
