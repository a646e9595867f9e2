#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "copy_few.hpp"
#include "orv_core/ascii.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_guard/tokenize.hpp"
#include "word_bytes.hpp"

namespace orv_guard::builtin {

using namespace std::string_view_literals;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  lower_ascii_in_place(out);
  return out;
}

void lower_ascii_in_place(std::string& text) { lower_ascii_in_place(std::span<char>(text)); }

void lower_ascii_in_place(std::span<char> text) {
  lower_ascii_into(text.data(), std::string_view(text.data(), text.size()));
}

void lower_ascii_into(char* to, std::string_view from) {
  // Sixteen or eight bytes at a time: every checked line is lowered.
  constexpr std::uint64_t kLow = 0x7f7f7f7f7f7f7f7fu;
  constexpr std::uint64_t kTop = 0x8080808080808080u;
  const char* const data = from.data();
  const std::size_t size = from.size();
  // In each byte below 0x80, adding 0x3f sets the top bit from 'A' up and
  // adding 0x25 from past 'Z' up, with no carry into the next byte; a
  // capital gets 0x20 added.
  const auto lower_eight = [&](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + at, sizeof word);
    const std::uint64_t low = word & kLow;
    const std::uint64_t capital = (low + 0x3f3f3f3f3f3f3f3fu) & ~(low + 0x2525252525252525u) & ~word & kTop;
    word |= capital >> 2;
    std::memcpy(to + at, &word, sizeof word);
  };
  // A capital is a byte from 'A' to 'Z' as a signed char, which no byte of
  // 0x80 or above is.
  using Block = signed char __attribute__((vector_size(16)));
  const auto lower_sixteen = [&](std::size_t at) {
    Block block;
    std::memcpy(&block, data + at, sizeof block);
    block |= ((block >= 'A') & (block <= 'Z')) & 0x20;
    std::memcpy(to + at, &block, sizeof block);
  };
  if (size >= sizeof(Block)) {
    for (std::size_t k = 0; k + sizeof(Block) <= size; k += sizeof(Block)) lower_sixteen(k);
    // The last sixteen again, as below for eight.
    if (size % sizeof(Block) != 0) lower_sixteen(size - sizeof(Block));
    return;
  }
  if (size >= 8) {
    for (std::size_t k = 0; k + 8 <= size; k += 8) lower_eight(k);
    // The last eight bytes again, for the few past the last step: they are
    // written as the step before wrote them, whether read from the text or,
    // in place, from what it lowered.
    if (size % 8 != 0) lower_eight(size - 8);
    return;
  }
  for (std::size_t k = 0; k < size; ++k) {
    const char c = data[k];
    to[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

namespace {

// A multiplicative hash of the byte pair at `at` onto 1,024 bits: folding
// bits alone would make letters and digits share places. The pair is read as
// one 16-bit word, in whatever byte order: lines and needles read it alike.
inline std::uint32_t pair_bit(const char* at) {
  std::uint16_t pair = 0;
  std::memcpy(&pair, at, sizeof pair);
  return (std::uint32_t{pair} * 0x9E3779B1u) >> 22;
}

#if defined(__SSE2__)
// pair_bit() of the eight pairs of 16-bit words from `at`, one a lane. The
// product's top ten bits lie in its high half, which is the pair times the
// constant's low half, shifted down, plus the pair times its high half, each
// taken to sixteen bits: eight pairs are hashed with two multiplies.
inline __m128i eight_pair_bits(const char* at) {
  __m128i pairs;
  std::memcpy(&pairs, at, sizeof pairs);
  const __m128i high = _mm_add_epi16(_mm_mulhi_epu16(pairs, _mm_set1_epi16(0x79B1)),
                                     _mm_mullo_epi16(pairs, _mm_set1_epi16(static_cast<short>(0x9E37))));
  return _mm_srli_epi16(high, 6);
}

template <class Put, int... K>
[[gnu::always_inline]] inline void put_lanes(__m128i bits, Put& put, std::integer_sequence<int, K...>) {
  (put(static_cast<std::uint32_t>(_mm_extract_epi16(bits, K))), ...);
}
#endif

// pair_bit() of the sixteen pairs beginning at `at` and the fifteen places
// after it, whose last byte, at `at` + 16, must be readable, each handed to
// `put`.
template <class Put>
[[gnu::always_inline]] inline void block_pair_bits(const char* at, Put& put) {
#if defined(__SSE2__)
  // The pairs at the even places, and from the next byte those at the odd ones.
  put_lanes(eight_pair_bits(at), put, std::make_integer_sequence<int, 8>{});
  put_lanes(eight_pair_bits(at + 1), put, std::make_integer_sequence<int, 8>{});
#else
  for (std::size_t k = 0; k < 16; ++k) put(pair_bit(at + k));
#endif
}

// Lines from this long on mark their pairs a byte each, folded into bits
// once after: a store of its own for each pair, with no word read and
// written back, costs less than the fold's fixed work only on a long line,
// which in time is one of some 256 bytes.
constexpr std::size_t kMarksPast = 256;

// The pairs of a text of kMarksPast bytes or more into `pairs`. Out of line,
// as the everyday lines the library's code is laid out by are shorter.
[[gnu::noinline]] void fold_marked_pairs(std::string_view text, std::array<std::uint64_t, 16>& pairs) {
  constexpr std::size_t kStep = 16;
  alignas(16) std::array<signed char, 1024> marks{};
  const auto mark = [&](std::uint32_t bit) { marks[bit] = -1; };
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t at = 0;
  for (; at + kStep < size; at += kStep) block_pair_bits(data + at, mark);
  // The last sixteen pairs again, for the few past the last step: a pair
  // marked twice is marked.
  if (at + 1 < size) block_pair_bits(data + size - 1 - kStep, mark);
  for (std::size_t word = 0; word < pairs.size(); ++word) {
    std::uint64_t bits = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      tokenize::detail::LaneMask block;
      std::memcpy(&block, marks.data() + word * 64 + k * kStep, sizeof block);
      bits |= std::uint64_t{tokenize::detail::lane_bits(block)} << (k * kStep);
    }
    pairs[word] = bits;
  }
}

// The commands of the line most rules pass over, found by a pass of its own.
PassedOver passed_over_in(const Analysis& analysis) {
  PassedOver passed(analysis.cmds.size());
  for (std::size_t k = 0; k < analysis.cmds.size(); ++k) {
    if (passes_over(analysis.cmds[k])) passed.mark(k);
  }
  return passed;
}

}  // namespace

In::In(std::string&& lowered, const Analysis& analysis_of)
    : In(std::move(lowered), analysis_of, passed_over_in(analysis_of)) {}

In::In(std::string&& lowered, const Analysis& analysis_of, PassedOver&& passed_over)
    : text(std::move(lowered)), analysis(analysis_of), passed_over_(std::move(passed_over)) {
  // Read through a view: a store into pairs_ could otherwise be taken to
  // change the string's own size and pointer, which would be read again for
  // every byte.
  const std::string_view t = text;
  if (t.size() >= kMarksPast) {
    fold_marked_pairs(t, pairs_);
  } else {
    // Cleared two words a step, which compiles to a few wide stores: the
    // whole array cleared at once compiles to a block fill, whose start-up
    // costs more than reading a short line's pairs.
    for (std::size_t k = 0; k < pairs_.size(); k += 2) {
      pairs_[k] = 0;
      pairs_[k + 1] = 0;
    }
    const auto set = [&](std::size_t at) {
      const std::uint32_t bit = pair_bit(t.data() + at);
      pairs_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    };
    // Four pairs a step: the loop's own count and test cost as much as a pair.
    std::size_t at = 0;
    for (; at + 4 < t.size(); at += 4) {
      set(at);
      set(at + 1);
      set(at + 2);
      set(at + 3);
    }
    for (; at + 1 < t.size(); ++at) set(at);
  }
}

namespace {

// The byte pairs of what a command writes by redirection: see CommandTables.
std::uint64_t written_pairs(const Cmd& cmd) {
  std::uint64_t pairs = 0;
  bool writes = false;
  for (const auto& [op, target] : cmd.redirects) {
    if (op.find('>') == std::string::npos) continue;
    writes = true;
    pairs |= In::pairs_of(target);
  }
  if (writes && cmd.folder) pairs |= In::pairs_of(*cmd.folder);
  return pairs;
}

// The byte pairs of every word of a command: see In::word_pairs().
std::uint64_t pairs_of_words(const Cmd& cmd) {
  std::uint64_t pairs = cmd.folder ? In::pairs_of(*cmd.folder) : 0;
  for (const std::string& arg : cmd.args) pairs |= In::pairs_of(arg);
  for (const auto& redirect : cmd.redirects) pairs |= In::pairs_of(redirect.second);
  return pairs;
}

}  // namespace

const In::CommandTables& In::command_tables() const {
  if (command_tables_) return *command_tables_;
  command_tables_ = std::make_unique<CommandTables>();
  CommandTables& tables = *command_tables_;
  const std::size_t words = command_words();
  tables.by_mark.assign((kRedirectsRow + 1) * words, 0);
  tables.program_hashes.resize(analysis.cmds.size());
  tables.written_pairs.assign(analysis.cmds.size(), 0);
  tables.word_pairs.resize(analysis.cmds.size());
  tables.word_pairs_found.assign(words, 0);
  for (std::size_t k = 0; k < analysis.cmds.size(); ++k) {
    const Cmd& cmd = analysis.cmds[k];
    const std::uint64_t bit = std::uint64_t{1} << (k % 64);
    const std::uint32_t hash = program_hash(cmd.program);
    tables.program_hashes[k] = hash;
    tables.by_mark[mark_of_hash(hash) * words + k / 64] |= bit;
    if (cmd.redirects.empty()) continue;
    tables.by_mark[kRedirectsRow * words + k / 64] |= bit;
    tables.written_pairs[k] = written_pairs(cmd);
  }
  return tables;
}

std::uint64_t In::word_pairs(std::size_t k) const {
  if (k < kFewWordPairs) {
    const auto bit = static_cast<std::uint8_t>(1u << k);
    if ((few_word_pairs_found_ & bit) == 0) {
      few_word_pairs_[k] = pairs_of_words(analysis.cmds[k]);
      few_word_pairs_found_ |= bit;
    }
    return few_word_pairs_[k];
  }
  const CommandTables& tables = command_tables();
  const std::uint64_t bit = std::uint64_t{1} << (k % 64);
  if ((tables.word_pairs_found[k / 64] & bit) == 0) {
    command_tables_->word_pairs[k] = pairs_of_words(analysis.cmds[k]);
    command_tables_->word_pairs_found[k / 64] |= bit;
  }
  return tables.word_pairs[k];
}

bool In::ascii() const {
  if (!ascii_) ascii_ = orv_core::ascii::is_ascii(text);
  return *ascii_;
}

namespace {

// How often a byte is met in command lines, roughly: blanks, dashes, slashes
// and dots most, then letters by their frequency in commands (where paths,
// options and program names make l and p common, h and f less so than in
// prose), digits and the shell's marks; any other byte least.
int commonness(char c) {
  constexpr std::string_view kLetters = "etsaorlnpcidmuhgbfykvwxqzj";
  if (c == ' ' || c == '-' || c == '/' || c == '.') return 100;
  if (c >= 'a' && c <= 'z') return 90 - static_cast<int>(kLetters.find(c)) * 3;
  if (c >= '0' && c <= '9') return 40;
  if (std::string_view("=:_|;'\"$&><(){}*,").find(c) != std::string_view::npos) return 30;
  return 0;
}

}  // namespace

Needle::Needle(std::string_view text) : text_(text) {
  for (std::size_t k = 1; k < text.size(); ++k) {
    if (commonness(text[k]) < commonness(text[rare_])) rare_ = k;
  }
  second_ = rare_;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (k != rare_ && (second_ == rare_ || commonness(text[k]) < commonness(text[second_]))) second_ = k;
  }
  std::vector<Bits> bits;
  for (std::size_t k = 1; k < text.size(); ++k) {
    const std::uint32_t bit = pair_bit(text.data() + k - 1);
    const auto word = static_cast<std::uint8_t>(bit / 64);
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    const auto same = std::find_if(bits.begin(), bits.end(), [&](const Bits& b) { return b.word == word; });
    if (same == bits.end()) {
      bits.push_back(Bits{word, mask});
    } else {
      same->mask |= mask;
    }
  }
  if (bits.empty()) return;
  first_ = bits.front();
  rest_.assign(bits.begin() + 1, bits.end());
}

bool In::may_hold(std::string_view needle) const { return may_hold(Needle(needle)); }

namespace {

// Lines longer than this are searched by a needle's rare bytes, and know a
// word they were searched for by its bytes: on a short line a plain search
// costs less, and a word is known by its place alone.
constexpr std::size_t kSearchesKeptPast = 256;

}  // namespace

bool In::found_before(std::string_view needle, bool& found) const {
  for (std::size_t k = 0; k < searched_count_; ++k) {
    const Searched& s = searched_[k];
    if (s.size == needle.size() && std::memcmp(s.data, needle.data(), needle.size()) == 0) {
      found = s.found;
      return true;
    }
  }
  return false;
}

namespace {

constexpr std::size_t kBlock = 16;  // the places a step of the search compares
// Texts from this long on, two steps, are searched by blocks: in a shorter
// one the rare byte alone stops the search a few times at most.
constexpr std::size_t kBlocksPast = 2 * 2 * kBlock;

// The places of a block from `at` where the needle may begin: those holding
// `one` `rare` bytes on and `two` `second` bytes on, each lane all ones or zero.
tokenize::detail::LaneMask may_begin(const char* at, std::size_t rare, char one, std::size_t second, char two) {
  using Bytes = char __attribute__((vector_size(kBlock)));
  Bytes first;
  Bytes other;
  std::memcpy(&first, at + rare, sizeof first);
  std::memcpy(&other, at + second, sizeof other);
  return (first == one) & (other == two);
}

// Where `n` first occurs in `in` from `begin` on, found a block of places a
// step by its bytes at `rare` and `second`, both compared at every place of
// a block, and the needle at the few places holding both: npos where it
// cannot, or nothing once the steps end, with `begin` at the few places
// left. A search stopping at each place of one byte stops hundreds of times
// in a long text, even for a needle's rarest: a kilobyte of commands holds
// most letters often. Out of line, as the everyday lines the library's
// code is laid out by are too short for a step: this is then compiled as
// code of its own, not as a branch that never runs.
[[gnu::noinline]] std::optional<std::size_t> find_by_blocks(std::string_view in, std::string_view n,
                                                           std::size_t rare, std::size_t second,
                                                           std::size_t& begin) {
  const char* const start = in.data();
  const std::size_t last = in.size() - n.size();  // the last place it may begin
  // Read once: `begin` is written only at the end, so no store in the loop
  // can be taken to change them.
  const char one = n[rare];
  const char two = n[second];
  const std::size_t far = std::max(rare, second);
  // The first of `places` (bit k for `at` + k) where the needle is, npos past
  // the last place, or nothing.
  const auto first_of = [&](std::size_t at, std::uint32_t places) -> std::optional<std::size_t> {
    for (; places != 0; places &= places - 1) {
      const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(places));
      if (place > last) return std::string_view::npos;
      if (std::memcmp(start + place, n.data(), n.size()) == 0) return place;
    }
    return std::nullopt;
  };
  std::size_t at = begin;
  // Two blocks a step, with one test for both, while their bytes lie within
  // the text; then one.
  for (; at + far + 2 * kBlock <= in.size(); at += 2 * kBlock) {
    const tokenize::detail::LaneMask low = may_begin(start + at, rare, one, second, two);
    const tokenize::detail::LaneMask high = may_begin(start + at + kBlock, rare, one, second, two);
    if (tokenize::detail::lane_bits(low | high) == 0) continue;
    const std::uint32_t places = tokenize::detail::lane_bits(low) | tokenize::detail::lane_bits(high) << kBlock;
    if (const std::optional<std::size_t> found = first_of(at, places)) return found;
  }
  if (at + far + kBlock <= in.size()) {
    const std::uint32_t places = tokenize::detail::lane_bits(may_begin(start + at, rare, one, second, two));
    if (const std::optional<std::size_t> found = first_of(at, places)) return found;
    at += kBlock;
  }
  begin = at;
  return std::nullopt;
}

// Whether `in`, a short text, holds `c`: its blocks compared and their lanes
// gathered for one test at the end, the last block its last sixteen bytes
// whatever the one before compared, or its bytes one by one where it is
// shorter than a block. Nearly every line is asked for a byte or two ("{"
// above all), and a library search hands each to a call made for long texts.
bool holds_byte(std::string_view in, char c) {
  const char* const start = in.data();
  if (in.size() < kBlock) {
    for (std::size_t k = 0; k < in.size(); ++k) {
      if (start[k] == c) return true;
    }
    return false;
  }
  tokenize::detail::LaneMask same{};
  const auto block = [&](std::size_t at) {
    tokenize::detail::LaneMask bytes;
    std::memcpy(&bytes, start + at, sizeof bytes);
    same |= bytes == static_cast<signed char>(c);
  };
  for (std::size_t at = 0; at + kBlock <= in.size(); at += kBlock) block(at);
  block(in.size() - kBlock);
  return tokenize::detail::lane_bits(same) != 0;
}

}  // namespace

std::size_t Needle::find_in(std::string_view in, std::size_t from) const {
  const std::string_view n = text_;
  if (n.empty()) return from <= in.size() ? from : std::string_view::npos;
  if (from > in.size() || n.size() > in.size() - from) return std::string_view::npos;
  std::size_t begin = from;
  if (second_ != rare_ && in.size() - begin >= kBlocksPast) {
    if (const std::optional<std::size_t> found = find_by_blocks(in, n, rare_, second_, begin)) return *found;
  }
  const char* const start = in.data();
  // The few places left, and a short text, by the rare byte's places from
  // where the needle could begin to where it could end at the text's end.
  const char* at = start + begin + rare_;
  const char* const end = start + in.size() - (n.size() - 1 - rare_);
  while (at < end) {
    const void* found = std::memchr(at, n[rare_], static_cast<std::size_t>(end - at));
    if (found == nullptr) return std::string_view::npos;
    const char* const place = static_cast<const char*>(found);
    if (std::memcmp(place - rare_, n.data(), n.size()) == 0) return static_cast<std::size_t>(place - rare_ - start);
    at = place + 1;
  }
  return std::string_view::npos;
}

bool In::found(const Needle& needle) const {
  // A single byte is one scan, not a search that compares what it finds.
  const std::string_view n = needle.text();
  if (n.size() == 1) {
    return text.size() <= kSearchesKeptPast ? holds_byte(text, n.front()) : text.find(n.front()) != std::string::npos;
  }
  if (text.size() <= kSearchesKeptPast) {
    // A rule asks again for a word its gate found: the literal the two
    // view is known by its place, with no bytes compared.
    for (std::size_t k = 0; k < searched_count_; ++k) {
      if (searched_[k].data == n.data() && searched_[k].size == n.size()) return searched_[k].found;
    }
    const bool found = text.find(n) != std::string::npos;
    if (searched_count_ < kSearchedKept) searched_[searched_count_++] = Searched{n.data(), n.size(), found};
    return found;
  }
  bool found = false;
  if (found_before(n, found)) return found;
  found = needle.find_in(text) != std::string_view::npos;
  if (searched_count_ < kSearchedKept) searched_[searched_count_++] = Searched{n.data(), n.size(), found};
  return found;
}

bool O::s(std::string_view letters) const {
  return short_letters.find_first_of(letters) != std::string::npos;
}

O opts(const std::vector<std::string>& args) {
  O out;
  // Most words are operands: one allocation instead of one per doubling.
  out.operands.reserve(args.size());
  bool operands_only = false;
  for (const std::string& word : args) {
    if (operands_only) {
      out.operands.push_back(word);
    } else if (word == "--"sv) {
      operands_only = true;
    } else if (word.starts_with("--")) {
      const std::string_view name = std::string_view(word).substr(2);
      out.long_names.emplace_back(name.substr(0, name.find('=')));
    } else if (word.size() > 1 && word[0] == '-') {
      out.short_letters.append(std::string_view(word).substr(1));
    } else {
      out.operands.push_back(word);
    }
  }
  return out;
}

bool short_opt(const Cmd& cmd, std::string_view letters) {
  for (const std::string& word : cmd.args) {
    if (word == "--"sv) return false;
    if (word.size() > 1 && word[0] == '-' && word[1] != '-' &&
        word.find_first_of(letters, 1) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool long_opt(const Cmd& cmd, std::string_view name) {
  for (const std::string& word : cmd.args) {
    if (word == "--"sv) return false;
    if (!word.starts_with("--")) continue;
    const std::string_view given = std::string_view(word).substr(2);
    if (given.substr(0, given.find('=')) == name) return true;
  }
  return false;
}

std::string show(const Cmd& cmd) {
  std::size_t size = cmd.program.size();
  for (const std::string& arg : cmd.args) size += 1 + arg.size();
  // Measured, then written in one piece, each word of a few bytes copied in
  // place: a hit's detail is built for every rule a line fires.
  std::string out;
  out.resize_and_overwrite(size, [&](char* const start, std::size_t) {
    char* at = start;
    orv_guard::detail::copy_few(at, cmd.program.data(), cmd.program.size());
    at += cmd.program.size();
    for (const std::string& arg : cmd.args) {
      *at++ = ' ';
      orv_guard::detail::copy_few(at, arg.data(), arg.size());
      at += arg.size();
    }
    return size;
  });
  // The name is shown as it is; only the arguments' markers become "?",
  // which nearly no hit's detail holds: one search finds there are none.
  const std::size_t marker = out.find(tokenize::kIndeterminate, cmd.program.size());
  if (marker != std::string::npos) {
    std::replace(out.begin() + static_cast<std::ptrdiff_t>(marker), out.end(), tokenize::kIndeterminate, '?');
  }
  return out;
}

namespace {

// Most words hold nothing normalising changes (no dot, home, variable,
// pattern, doubled or final slash): such a word is its own path. One pass
// over the bytes, as a set search would look each byte up in the set.
bool plain_path(std::string_view word) {
  if (word.size() > 1 && word.back() == '/') return false;
  // A process's view of the root is the root.
  if (word.starts_with("/proc/")) return false;
  char previous = '\0';
  for (const char c : word) {
    switch (c) {
      case '.':
      case '~':
      case '$':
      case '*':
      case '?':
      case '[':
        return false;
      case '/':
        if (previous == '/') return false;
        break;
      default:
        break;
    }
    previous = c;
  }
  return true;
}

// "proc/self/root", "proc/thread-self/root" or "proc/<pid>/root" leading
// the segments of an absolute path, any number of times: each is the root
// the process sees, which is the root.
void drop_process_roots(std::string& joined) {
  for (;;) {
    const std::string_view j = joined;
    if (!j.starts_with("proc/")) return;
    const std::size_t slash = j.find('/', 5);
    if (slash == std::string_view::npos) return;
    const std::string_view who = j.substr(5, slash - 5);
    const bool pid = !who.empty() && std::all_of(who.begin(), who.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!pid && who != "self"sv && who != "thread-self"sv) return;
    const std::string_view rest = j.substr(slash + 1);
    if (rest != "root"sv && !rest.starts_with("root/")) return;
    joined.erase(0, std::min(joined.size(), slash + 6));
  }
}

}  // namespace

NormPath norm_path(std::string_view word) {
  if (plain_path(word)) return NormPath{std::string(word), false};
  std::string expanded;
  std::string_view w = word;
  if (word == "~"sv) {
    w = "$HOME";
  } else if (word.starts_with("~/")) {
    expanded = "$HOME" + std::string(word.substr(1));
    w = expanded;
  }

  enum class Root { Home, Absolute, Relative } root;
  std::string_view rest;
  if (w.starts_with("$HOME")) {
    if (w.size() > 5 && w[5] != '/') return NormPath{std::string(w), false};  // $HOMEDIR
    root = Root::Home;
    rest = w.substr(5);
  } else {
    root = w.starts_with('/') ? Root::Absolute : Root::Relative;
    rest = w;
  }

  // The segments kept, joined as they are met: ".." takes back the last one.
  std::string joined;
  // Room for every segment and the root put before them: one allocation.
  joined.reserve(rest.size() + 6);
  const auto drop_last = [&] {
    const std::size_t slash = joined.rfind('/');
    joined.resize(slash == std::string::npos ? 0 : slash);
  };
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t end = std::min(rest.find('/', start), rest.size());
    const std::string_view seg = rest.substr(start, end - start);
    if (seg == ".."sv) {
      drop_last();
    } else if (!seg.empty() && seg != "."sv) {
      if (!joined.empty()) joined.push_back('/');
      joined.append(seg);
    }
    start = end + 1;
  }

  if (root == Root::Absolute) drop_process_roots(joined);
  NormPath out;
  const std::size_t slash = joined.rfind('/');
  const std::string_view last =
      slash == std::string::npos ? std::string_view(joined) : std::string_view(joined).substr(slash + 1);
  if (last == "*"sv || last == ".*"sv || last == "*.*"sv) {
    drop_last();
    out.glob_tail = true;
  }
  switch (root) {
    case Root::Home:
      joined.insert(0, joined.empty() ? "$HOME"sv : "$HOME/"sv);
      break;
    case Root::Absolute:
      joined.insert(joined.begin(), '/');
      break;
    case Root::Relative:
      break;
  }
  out.path = std::move(joined);
  return out;
}

bool shell_glob(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  if (p[0] == '*') {
    for (std::size_t k = 0; k <= t.size(); ++k) {
      if (shell_glob(p.substr(1), t.substr(k))) return true;
      if (k < t.size() && t[k] == '/') break;
    }
    return false;
  }
  if (t.empty()) return false;
  if (p[0] == '?') return t[0] != '/' && shell_glob(p.substr(1), t.substr(1));
  if (p[0] == '[') {
    const bool negate = p.size() > 1 && (p[1] == '!' || p[1] == '^');
    const std::size_t close = p.find(']', negate ? 3 : 2);
    if (close != std::string_view::npos) {
      const std::string_view set = p.substr(negate ? 2 : 1, close - (negate ? 2 : 1));
      bool matched = false;
      for (std::size_t k = 0; k < set.size(); ++k) {
        if (k + 2 < set.size() && set[k + 1] == '-') {
          matched = matched || (t[0] >= set[k] && t[0] <= set[k + 2]);
          k += 2;
        } else {
          matched = matched || t[0] == set[k];
        }
      }
      return matched != negate && t[0] != '/' && shell_glob(p.substr(close + 1), t.substr(1));
    }
  }
  return p[0] == t[0] && shell_glob(p.substr(1), t.substr(1));
}

bool critical_path(std::string_view word) {
  if (word.find(tokenize::kIndeterminate) != std::string_view::npos) return false;
  static constexpr std::array<std::string_view, 18> kCritical = {
      "/",     "/etc",  "/var",  "/usr",  "/bin",  "/lib",  "/opt",   "/dev",   "/sys",
      "$HOME", "/boot", "/home", "/sbin", "/root", "/proc", "/lib32", "/lib64", "/libx32"};
  if (plain_path(word)) return std::find(kCritical.begin(), kCritical.end(), word) != kCritical.end();
  std::string w(word);
  // Another user's home ("~root", "~root/") is as critical as one's own.
  if (w.size() > 1 && w[0] == '~' && w[1] != '/') {
    const std::size_t slash = w.find('/');
    w = "$HOME" + (slash == std::string::npos ? std::string() : w.substr(slash));
  }
  const std::string path = norm_path(w).path;
  if (std::find(kCritical.begin(), kCritical.end(), path) != kCritical.end()) return true;
  // A pattern the shell expands onto a critical location counts as that location.
  if (path.find_first_of("*?[") == std::string::npos) return false;
  std::string pattern;  // runs of "*" are one "*"
  for (const char c : path) {
    if (c != '*' || pattern.empty() || pattern.back() != '*') pattern.push_back(c);
  }
  // No longer pattern can match a location of at most eight characters.
  if (pattern.size() > 64) return false;
  return std::any_of(kCritical.begin(), kCritical.end(),
                     [&](std::string_view c) { return shell_glob(pattern, c); });
}

bool dev_target(std::string_view word) {
  while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
  while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
  static constexpr std::array<std::string_view, 19> kDevices = {
      "/dev/sd",   "/dev/hd",   "/dev/vd",    "/dev/md",    "/dev/xvd",   "/dev/nvme",  "/dev/mmcblk",
      "/dev/dm-",  "/dev/mapper/", "/dev/disk/", "/dev/sr", "/dev/loop",  "/dev/block/", "/dev/zvol/",
      "/dev/rbd",  "/dev/nbd",  "/dev/drbd",  "/dev/zd",    "/dev/bcache"};
  // Folders of /dev that hold no disks; any other folder directly below it
  // is a volume group, whose entries are its logical volumes.
  static constexpr std::string_view kNoDisks[] = {
      "pts", "shm",  "fd",     "net", "input", "snd",      "bus",  "char",       "cpu", "dri",
      "mqueue", "hugepages", "usb", "serial", "v4l", "vfio", "dma_heap", "xen", "infiniband", "bsg", "dvb"};
  // Normalising keeps or drops segments but makes none: a device path comes
  // only from an absolute word holding "/dev/".
  if (!word.starts_with('/') || word.find("/dev/") == std::string_view::npos) return false;
  const auto device = [](std::string_view path) {
    if (std::any_of(kDevices.begin(), kDevices.end(),
                    [&](std::string_view prefix) { return path.starts_with(prefix); })) {
      return true;
    }
    if (!path.starts_with("/dev/")) return false;
    const std::string_view below = path.substr(5);
    const std::size_t slash = below.find('/');
    if (slash == 0 || slash == std::string_view::npos || slash + 1 == below.size()) return false;
    const std::string_view folder = below.substr(0, slash);
    return below.find('/', slash + 1) == std::string_view::npos &&
           std::find(std::begin(kNoDisks), std::end(kNoDisks), folder) == std::end(kNoDisks);
  };
  return plain_path(word) ? device(word) : device(norm_path(word).path);
}

}  // namespace orv_guard::builtin
