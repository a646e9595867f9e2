// The one-call SHA-256 functions are deprecated in OpenSSL 3 in favour of EVP,
// whose per-call set-up costs as much as hashing a command line twice.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "orv_guard/mask.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "orv_core/ascii.hpp"
#include "orv_core/hex.hpp"
#include "orv_core/pattern.hpp"
#include "orv_core/utf8.hpp"
#include "orv_core/wiped_json.hpp"
#include "orv_guard/builtin.hpp"
#include "word_bytes.hpp"

namespace orv_guard::mask {
namespace {

using orv_core::pattern::Match;
using orv_core::pattern::Pattern;

// Masking runs over whole lines of up to a megabyte; the patterns are linear
// in practice, and the budget only stops hostile backtracking.
constexpr std::uint32_t kMaskMatchLimit = 1'000'000;

// The value after an option or "=": a double-quoted string, a single-quoted
// string or a run of non-blanks; quotes are masked with it.
struct Res {
  Pattern long_option{
      "(?i)(^|[^\\w-])(--(?:password|passwd|pass|token|secret|api-key|apikey|access-key|secret-key)"
      "(?:=|\\s+))"
      "((?:\"[^\"]*\"|'[^']*'|\\S+))",
      kMaskMatchLimit};
  Pattern assignment{
      "(?i)(^|[^\\w-])([A-Za-z0-9_]*(?:PASSWORD|PASSWD|PASS|SECRET|TOKEN|API_?KEY)[A-Za-z0-9_]*=)"
      "((?:\"[^\"]*\"|'[^']*'|\\S+))",
      kMaskMatchLimit};
  Pattern authorization{
      "(?i)(Authorization\\s*[:=]\\s*(?:(?:Bearer|Basic|Token|Digest|Negotiate)\\s+)?)[^'\"\\s]+",
      kMaskMatchLimit};
  Pattern api_header{"(?i)((?:X-Api-Key|X-Auth-Token)\\s*:\\s*)[^'\"\\s]+", kMaskMatchLimit};
  Pattern url{"(://[^\\s:/@'\"]+:)[^\\s@/'\"]+(@)", kMaskMatchLimit};
  Pattern curl_user{"(?i)(\\bcurl\\b[^|;&\\n]*?\\s(?:-u|--user)(?:=|\\s+)[^\\s:'\"]+:)[^\\s'\"]+",
                    kMaskMatchLimit};
  Pattern mysql{"(?i)(?:^|[\\s|;&(/])(?:mysql[\\w-]*|mariadb[\\w-]*)(?:\\s|$)", kMaskMatchLimit};
  Pattern mysql_password{"(^|[^\\w-])(-p)((?:\"[^\"]*\"|'[^']*'|\\S+))", kMaskMatchLimit};
};

const Res& res() {
  static const Res patterns;
  return patterns;
}

using Replace = std::function<std::string(std::string_view subject, const Match&)>;

// The text with every match replaced; false when the search gave up.
bool apply(const Pattern& pattern, std::string& text, const Replace& replace) {
  // The text is only read until the search ends, so it is searched in place.
  const std::string_view subject = text;
  auto out = pattern.replace_all(subject, [&](const Match& m) { return replace(subject, m); });
  if (!out) return false;
  if (*out) text = std::move(**out);
  return true;
}

std::string groups_then_mask(std::string_view subject, const Match& m, int last_group) {
  std::string out;
  for (int g = 1; g <= last_group; ++g) out.append(m.group(subject, g));
  out.append(kMask);
  return out;
}

// The words (in any case), and what must stand next to them, without which a
// pattern cannot match, read from an ASCII text. Only such texts are passed
// over: in other text a caseless match may use non-ASCII letters. A pattern
// that cannot match masks nothing, so passing it over changes no text; on a
// long pasted line it also spares a search that could only run out of
// budget. Masking adds no ASCII next to ASCII it did not keep, so a word
// missing from the text is missing after every replacement too.
struct Words {
  bool known = false;  // ASCII: the flags below can be trusted
  bool option = false;
  bool assignment = false;
  bool authorization = false;
  bool api_header = false;
  bool url = false;
  bool curl = false;
  bool mysql = false;

  bool none() const {
    return known && !option && !assignment && !authorization && !api_header && !url && !curl && !mysql;
  }
  // Whether the pattern keyed by `flag` may match.
  bool may(bool flag) const { return !known || flag; }
};

constexpr std::size_t kShortText = 200;

// What one pass over a text, eight bytes at a time, tells of it: most
// texts shown for a hit are plain, and are neither lowered nor searched.
enum class Glance : std::uint8_t {
  Foreign,  // a byte of 0x80 or above
  Plain,    // ASCII, with no "=", no ":" and no "-" before "-", "p" or "P"
  Other,
};

// `padded` holds the text's `size` bytes followed by nine zero bytes.
Glance glance(const char* padded, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTop = 0x8080808080808080u;
  // The top bit of every zero byte, and of some just above one: a byte
  // marked wrongly only sends the text the long way, and none is missed.
  const auto zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kTop; };
  const auto equal = [&](std::uint64_t v, char c) { return zero(v ^ (kOnes * static_cast<unsigned char>(c))); };
  std::uint64_t high = 0;
  bool other = false;
  for (std::size_t k = 0; k < size; k += 8) {
    std::uint64_t word = 0;
    std::uint64_t next = 0;  // the bytes one place on: each byte's follower
    std::memcpy(&word, padded + k, sizeof word);
    std::memcpy(&next, padded + k + 1, sizeof next);
    high |= word;
    other = other || (equal(word, '=') | equal(word, ':') |
                      (equal(word, '-') & (equal(next, '-') | equal(next | (kOnes * 0x20), 'p')))) != 0;
  }
  if ((high & kTop) != 0) return Glance::Foreign;
  return other ? Glance::Other : Glance::Plain;
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The words searched for in a lowered text, each found by its rarest byte: a
// long pasted line holds its common first letters hundreds of times.
struct Needles {
  builtin::Needle authorization{"authorization"};
  builtin::Needle api_key_header{"x-api-key"};
  builtin::Needle auth_token_header{"x-auth-token"};
  builtin::Needle curl{"curl"};
  builtin::Needle user_option{"-u"};
  builtin::Needle mysql{"mysql"};
  builtin::Needle mariadb{"mariadb"};
};

const Needles& needles() {
  static const Needles words;
  return words;
}

constexpr tokenize::detail::Stops<1> kEquals = {'='};

// Whether `take` accepts one of the places of a byte of `Set` in `text`,
// each asked in order. Found sixteen bytes at a time in place: a long pasted
// line holds these bytes a few dozen bytes apart, each otherwise found by a
// library search of its own.
template <const auto& Set, class Take>
bool any_place_of(std::string_view text, Take take) {
  for (std::size_t k = tokenize::detail::first_stop<Set>(text, 0); k < text.size();
       k = tokenize::detail::first_stop<Set>(text, k + 1)) {
    if (take(k)) return true;
  }
  return false;
}

// The places where the byte pair `a` `b` begins, as any_pair_place() finds
// them: a long pasted line holds its dashes a few bytes apart, few of them
// the first of "--" or "-p".
template <class Take>
bool any_pair_place(std::string_view text, char a, char b, Take take) {
  return tokenize::detail::any_pair_place(
      text, 0, [a, b](const char* block) { return tokenize::detail::pair_lanes(block, a, b); }, take);
}

// Whether a secret's word is part of a name that "=" follows, as in every
// assignment the pattern masks. The words are all word letters, so one stands
// within the run of word letters just before an "=": each "=" is looked at,
// not each place of the words' common letters.
bool names_assignment(std::string_view lower) {
  static constexpr std::string_view kWords[] = {"pass", "secret", "token", "apikey", "api_key"};
  return any_place_of<kEquals>(lower, [&](std::size_t eq) {
    std::size_t start = eq;
    while (start > 0 && is_name_byte(lower[start - 1])) --start;
    const std::string_view name = lower.substr(start, eq - start);
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&](std::string_view word) { return name.find(word) != std::string_view::npos; });
  });
}

// Whether the byte after `at` is `c`.
bool followed_by(std::string_view text, std::size_t at, char c) { return at + 1 < text.size() && text[at + 1] == c; }

// Whether "--" stands before one of the secret options' words, each "--"
// looked at once rather than the text searched for each option.
bool secret_option(std::string_view lower) {
  static constexpr std::string_view kWords[] = {"pass", "token", "secret", "api", "access"};
  return any_pair_place(lower, '-', '-', [&](std::size_t q) {
    const std::string_view after = lower.substr(q + 2);
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&](std::string_view word) { return after.starts_with(word); });
  });
}

// Whether a client's "-p" with a value may be here: not within a word or
// after "-" ("--prefix", "python3-pip"), and not followed by a blank
// ("mkdir -p"). Masking cannot make one: a mask stands where a value began
// after a kept ":", "=" or blank, or after a quoted value's closing quote.
// Only bytes surely blank to the engine count as blank.
bool client_password_option(std::string_view lower) {
  return any_pair_place(lower, '-', 'p', [&](std::size_t q) {
    if (q > 0 && (is_name_byte(lower[q - 1]) || lower[q - 1] == '-')) return false;
    if (q + 2 == lower.size()) return false;
    const char next = lower[q + 2];
    return next != ' ' && next != '\t' && next != '\n' && next != '\r';
  });
}

// Read from an ASCII text with its capitals lowered.
Words searched(std::string_view lower) {
  const auto has = [&](const builtin::Needle& word) { return word.find_in(lower) != std::string_view::npos; };
  const Needles& words = needles();
  Words w;
  w.known = true;
  // Every pattern needs an "=" (assignments, and a header written so), a ":"
  // (headers, URLs, curl's user) or a "-" (options): these three bytes are
  // looked for first, and most texts shown for a hit hold only the "-".
  const bool equals = lower.find('=') != std::string_view::npos;
  const bool colon = lower.find(':') != std::string_view::npos;
  const bool dash = lower.find('-') != std::string_view::npos;
  w.assignment = equals && names_assignment(lower);
  // Every option the pattern masks is "--" and one of the secret's words.
  w.option = dash && secret_option(lower);
  w.authorization = (equals || colon) && has(words.authorization);
  w.api_header = colon && (has(words.api_key_header) || has(words.auth_token_header));
  // A password in a URL ends at "@"; curl's user option is "-u" or "--user",
  // its password after a ":"; a client's is after "-p", a byte pair common
  // in any command, so looked for after the client's name.
  w.url = colon && lower.find("://") != std::string_view::npos && lower.find('@') != std::string_view::npos;
  w.curl = colon && dash && has(words.user_option) && has(words.curl);
  w.mysql = dash && (has(words.mysql) || has(words.mariadb)) && client_password_option(lower);
  return w;
}

// Read from `padded`, the text's `size` bytes followed by nine zero bytes,
// which it lowers in place.
Words words_in(char* padded, std::size_t size) {
  // Every pattern needs one of the bytes a plain text lacks (see below).
  switch (glance(padded, size)) {
    case Glance::Foreign:
      return Words{};
    case Glance::Plain: {
      Words w;
      w.known = true;
      return w;
    }
    case Glance::Other:
      break;
  }
  builtin::lower_ascii_in_place(std::span<char>(padded, size));
  return searched(std::string_view(padded, size));
}

Words words_of(std::string_view text) {
  // Short texts, most of those shown for a hit, are lowered on the stack.
  if (text.size() <= kShortText) {
    std::array<char, kShortText + 9> buffer;
    std::memcpy(buffer.data(), text.data(), text.size());
    std::memset(buffer.data() + text.size(), 0, 9);
    return words_in(buffer.data(), text.size());
  }
  // A long pasted line is nearly never plain: it is searched with no glance
  // at it first, which for a plain text finds no word all the same.
  if (!orv_core::ascii::is_ascii(text)) return Words{};
  // Its hits reuse the thread's room, wiped after use, as the text may hold
  // a secret. It is copied and lowered in one pass.
  thread_local std::string room;
  if (room.size() < text.size()) room.resize(text.size());
  builtin::lower_ascii_into(room.data(), text);
  const Words w = searched(std::string_view(room.data(), text.size()));
  orv_core::wiped::wipe(room.data(), text.size());
  return w;
}

// What glance() calls plain, eight bytes at a time while a byte past them
// lies in the text, and then byte by byte: most texts shown for a hit are a
// few plain words, which this passes without copying them. As in glance(),
// a byte marked wrongly only sends the text the long way.
bool plain(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTop = 0x8080808080808080u;
  const auto zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kTop; };
  const auto equal = [&](std::uint64_t v, char c) { return zero(v ^ (kOnes * static_cast<unsigned char>(c))); };
  std::size_t k = 0;
  for (; k + sizeof(std::uint64_t) < text.size(); k += sizeof(std::uint64_t)) {
    std::uint64_t word = 0;
    std::uint64_t next = 0;  // the bytes one place on: each byte's follower
    std::memcpy(&word, text.data() + k, sizeof word);
    std::memcpy(&next, text.data() + k + 1, sizeof next);
    if (((word & kTop) | equal(word, '=') | equal(word, ':') |
         (equal(word, '-') & (equal(next, '-') | equal(next | (kOnes * 0x20), 'p')))) != 0) {
      return false;
    }
  }
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if ((static_cast<unsigned char>(c) & 0x80) != 0 || c == '=' || c == ':') return false;
    if (c == '-' && k + 1 < text.size() && (text[k + 1] == '-' || (text[k + 1] | 0x20) == 'p')) return false;
  }
  return true;
}

// Whether the text has at most `limit` characters. No text has more
// characters than bytes, nor a character of more than four bytes, so most
// are judged by their size; of the others no more than `limit` characters
// are read.
bool within(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return true;
  if ((text.size() - 1) / 4 >= limit) return false;  // more than four bytes for each
  return orv_core::utf8::first_chars(text, limit).size() == text.size();
}

// The client patterns matched by hand in the text of an ASCII line, whose
// only other bytes are those of the masks put in, neither word letters nor
// blanks to the engine: it tries the patterns' first groups at every byte,
// which on a long pasted line costs more than the rest of masking.

// The engine's blanks among ASCII bytes are ASCII's white space.
using orv_core::ascii::is_space;

bool at_caseless(std::string_view text, std::size_t k, std::string_view word) {
  return orv_core::ascii::iequal(text.substr(k, word.size()), word);
}

constexpr tokenize::detail::Stops<2> kClientFirst = {'m', 'M'};

// As the mysql pattern: "mysql" or "mariadb" in any case, at the start or
// after a blank or one of "|;&(/", then word letters and dashes up to a
// blank or the end. Each "m" is found by the block search, not byte by byte
// through a long pasted line.
bool runs_client(std::string_view text) {
  return any_place_of<kClientFirst>(text, [&](std::size_t q) {
    const std::size_t name = at_caseless(text, q, "mysql") ? 5 : at_caseless(text, q, "mariadb") ? 7 : 0;
    if (name == 0) return false;
    if (q > 0 && !is_space(text[q - 1]) && std::string_view("|;&(/").find(text[q - 1]) == std::string_view::npos) {
      return false;
    }
    std::size_t end = q + name;
    while (end < text.size() && (is_name_byte(text[end]) || text[end] == '-')) ++end;
    return end == text.size() || is_space(text[end]);
  });
}

// As the mysql_password pattern's replacement: each "-p" at the start or
// after a byte neither a word letter nor "-" that the previous match did not
// take, with its value (a double-quoted or single-quoted string up to its
// closing quote, else a run of non-blanks) masked.
void mask_client_passwords(std::string& text) {
  constexpr std::size_t npos = std::string_view::npos;
  const std::string_view t = text;
  std::string out;
  std::size_t kept = 0;  // where the previous match ended
  for (std::size_t q = t.find('-'); q != npos; q = t.find('-', q + 1)) {
    if (!followed_by(t, q, 'p')) continue;
    if (q != 0 && (q == kept || is_name_byte(t[q - 1]) || t[q - 1] == '-')) continue;
    const std::size_t value = q + 2;
    std::size_t end = npos;
    if (value < t.size() && (t[value] == '"' || t[value] == '\'')) {
      const std::size_t close = t.find(t[value], value + 1);
      if (close != npos) end = close + 1;
    }
    if (end == npos) {
      end = value;
      while (end < t.size() && !is_space(t[end])) ++end;
      if (end == value) continue;
    }
    out.append(t.substr(kept, value - kept));
    out.append(kMask);
    kept = end;
    q = end - 1;
  }
  if (kept == 0) return;
  out.append(t.substr(kept));
  text = std::move(out);
}

// The text with every secret masked; nothing where its words show it holds
// none, being its own masked form: a long text shown for a hit is then cut
// from where it stands, not copied whole first.
std::optional<std::string> masked_if_any(std::string_view input) {
  const Words words = words_of(input);
  if (words.none()) return std::nullopt;
  const Res& r = res();
  // The searches skip the UTF-8 check, so foreign bytes are replaced first.
  // A text whose words are known is ASCII, so valid.
  std::string text =
      words.known || orv_core::utf8::is_valid(input) ? std::string(input) : orv_core::utf8::lossy(input);
  const auto keep_two = [](std::string_view s, const Match& m) { return groups_then_mask(s, m, 2); };
  const auto keep_one = [](std::string_view s, const Match& m) { return groups_then_mask(s, m, 1); };
  // A pattern whose word the text lacks is not searched.
  const auto step = [&](bool may, const Pattern& pattern, const Replace& replace) {
    return !words.may(may) || apply(pattern, text, replace);
  };
  const bool ok =
      step(words.option, r.long_option,
           [](std::string_view s, const Match& m) {
             // "--password --verbose": the next option is not the value.
             if (m.group(s, 3).starts_with('-')) return std::string(m.group(s, 0));
             return groups_then_mask(s, m, 2);
           }) &&
      step(words.assignment, r.assignment, keep_two) &&
      step(words.authorization, r.authorization, keep_one) &&
      step(words.api_header, r.api_header, keep_one) &&
      step(words.url, r.url,
           [](std::string_view s, const Match& m) {
             return std::string(m.group(s, 1)) + std::string(kMask) + std::string(m.group(s, 2));
           }) &&
      step(words.curl, r.curl_user, keep_one);
  if (!ok) return std::string(kMask);
  if (!words.may(words.mysql)) return text;
  if (words.known) {
    if (runs_client(text)) mask_client_passwords(text);
    return text;
  }
  const auto runs_mysql = r.mysql.is_match(text);
  if (!runs_mysql.has_value()) return std::string(kMask);
  if (*runs_mysql && !apply(r.mysql_password, text, [](std::string_view s, const Match& m) {
        return std::string(m.group(s, 1)) + "-p" + std::string(kMask);
      })) {
    return std::string(kMask);
  }
  return text;
}

}  // namespace

std::string mask_secrets(std::string_view input) {
  std::optional<std::string> masked = masked_if_any(input);
  return masked ? std::move(*masked) : std::string(input);
}

void prepare() { (void)res(); }

bool shown_as_is(std::string_view text, std::size_t limit) {
  // The length first: a long text is cut, whatever it holds.
  return within(text, limit) && (plain(text) || words_of(text).none());
}

std::string mask_limited(std::string_view text, std::size_t limit) {
  std::optional<std::string> masked = masked_if_any(text);
  const std::string_view shown = masked ? std::string_view(*masked) : text;
  if (within(shown, limit)) return masked ? std::move(*masked) : std::string(text);
  std::string out(limit == 0 ? std::string_view() : orv_core::utf8::first_chars(shown, limit - 1));
  out.append(kCut);
  return out;
}

std::optional<std::string> mask_command(std::string_view text, CommandTextMode mode) {
  switch (mode) {
    case CommandTextMode::Masked:
      return mask_limited(text, 200);
    case CommandTextMode::Hash:
      return std::nullopt;
    case CommandTextMode::Full:
      break;
  }
  return std::string(text);
}

model::Digest command_sha256(std::string_view text) {
  // Every check takes one or two of these: the context lives on the stack and
  // nothing is allocated or looked up.
  SHA256_CTX context;
  model::Digest digest{};
  if (SHA256_Init(&context) != 1 || SHA256_Update(&context, text.data(), text.size()) != 1 ||
      SHA256_Final(digest.data(), &context) != 1) {
    std::abort();  // no SHA-256 means no ticket can be bound safely
  }
  return digest;
}

std::string sha256_hex(const model::Digest& digest) { return orv_core::hex::encode(digest); }

}  // namespace orv_guard::mask
