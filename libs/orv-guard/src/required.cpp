/*
 * Works out, from a regular expression, a set of words of which at least one occurs in any text it
 * matches, so that a plain search can rule texts out first. Reader is a recursive descent over the
 * pattern: alternatives() gathers the words of all branches, sequence() picks the best set within
 * one branch, and atom() and quantifier() read a single item and its repeat, with atom() going
 * back to alternatives() for a group. They share the position at_ and the flag failed_; once it is
 * set, the callers return and the pattern yields nothing.
 */
#include "orv_guard/required.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace orv_guard::required {
namespace {

using Set = std::vector<std::string>;

// A bound well past any pattern a rule may hold, so no input runs the
// reading's recursion deep.
constexpr int kMaxDepth = 64;

// The better filter of two: the one whose shortest word is longer, then the
// one with fewer words.
bool better(const Set& a, const std::optional<Set>& b) {
  // Both sets must hold at least one word, as front() is read. {"rm"} beats {"dd", "mv"}: the
  // shortest words tie at 2 bytes, and one word is fewer than two.
  if (!b) return true;
  const auto shortest = [](const Set& s) {
    std::size_t n = s.front().size();
    for (const std::string& w : s) n = std::min(n, w.size());
    return n;
  };
  const std::size_t sa = shortest(a);
  const std::size_t sb = shortest(*b);
  return sa != sb ? sa > sb : a.size() < b->size();
}

// Literals are lowered with or without "(?i)", so the words have to be looked for in lowered text.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

class Reader {
 public:
  explicit Reader(std::string_view p) : p_(p) {}

  std::optional<Words> read() {
    Words words;
    if (p_.starts_with("(?i)")) {
      words.caseless = true;
      at_ = 4;
    }
    std::optional<Set> found = alternatives(0);
    // A stray ")" stops alternatives() before the end of the pattern; the position test catches
    // it.
    if (failed_ || at_ != p_.size() || !found) return std::nullopt;
    words.any_of = std::move(*found);
    return words;
  }

 private:
  // Other is an item with no fixed text, such as a class, a dot or an anchor; it ends the run of
  // literals.
  enum class Kind { Char, Group, Other };
  struct Atom {
    Kind kind = Kind::Other;
    char c = 0;
    std::optional<Set> words;  // a group's
  };

  // One word from every branch, or nothing when some branch has none.
  std::optional<Set> alternatives(int depth) {
    if (depth > kMaxDepth) return fail();
    Set all;
    bool missing = false;
    while (true) {
      std::optional<Set> branch = sequence(depth);
      if (failed_) return std::nullopt;
      if (branch) {
        all.insert(all.end(), branch->begin(), branch->end());
      } else {
        // A text may match through this branch and hold none of the others' words, so "rm|.*" has
        // no set. Reading goes on all the same, to reach the group's ")" and notice what cannot be
        // read.
        missing = true;
      }
      if (at_ < p_.size() && p_[at_] == '|') {
        ++at_;
        continue;
      }
      break;
    }
    if (missing) return std::nullopt;
    // Duplicates would make the set look larger than it is when better() compares sizes.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }

  // The best filter among the branch's runs of literal characters and its
  // groups that must match at least once.
  std::optional<Set> sequence(int depth) {
    std::optional<Set> best;
    std::string run;
    const auto offer = [&](Set s) {
      if (better(s, best)) best = std::move(s);
    };
    const auto flush = [&] {
      if (!run.empty()) offer(Set{run});
      run.clear();
    };
    while (at_ < p_.size() && p_[at_] != '|' && p_[at_] != ')') {
      Atom a = atom(depth);
      if (failed_) return std::nullopt;
      // Nothing means no quantifier, so exactly once; 0 means the item may be absent. The tests
      // below depend on the difference.
      const std::optional<std::size_t> min = quantifier();
      if (failed_) return std::nullopt;
      if (a.kind == Kind::Char && !min) {
        run.push_back(a.c);
      } else if (a.kind == Kind::Char && *min > 0) {
        // "ab+c" holds "ab" and, from the last repeat on, "bc".
        run.push_back(a.c);
        flush();
        run.push_back(a.c);
      } else {
        // An item that may be absent parts the run: "ab?c" offers "a" and "c", not "abc". A group
        // parts it too, and its words count only if it must occur: "rm(foo)?" gives "rm".
        flush();
        if (a.kind == Kind::Group && a.words && (!min || *min > 0)) offer(std::move(*a.words));
      }
    }
    flush();
    return best;
  }

  Atom atom(int depth) {
    const char c = p_[at_];
    // A character past ASCII takes several bytes in UTF-8, and a reader of single bytes would
    // split it, so the pattern is given up.
    if (static_cast<unsigned char>(c) >= 0x80) return fail_atom();
    switch (c) {
      case '(': {
        if (p_.substr(at_).starts_with("(?:")) {
          at_ += 3;
        } else if (at_ + 1 < p_.size() && p_[at_ + 1] == '?') {
          return fail_atom();  // options, names, atomic and other groups
        } else {
          ++at_;
        }
        Atom a{Kind::Group, 0, alternatives(depth + 1)};
        // alternatives() stops at a ")" or at the end; only the first closes this group.
        if (failed_ || at_ >= p_.size() || p_[at_] != ')') return fail_atom();
        ++at_;
        return a;
      }
      case '[':
        skip_class();
        return Atom{};
      case '.':
      case '^':
      case '$':
        ++at_;
        return Atom{};
      case '\\':
        return escape();
      case '*':
      case '+':
      case '?':
      case '{':
      case '}':
      case ']':
        // quantifier() takes the repeat that follows an item, so one met here has nothing to
        // repeat, as in "*a" or "a{2}{3}".
        return fail_atom();
      default:
        ++at_;
        return Atom{Kind::Char, lower(c), std::nullopt};
    }
  }

  Atom escape() {
    if (at_ + 1 >= p_.size()) return fail_atom();
    const char e = p_[at_ + 1];
    at_ += 2;
    // Classes, anchors and the like: they match, but add no literal.
    if (std::string_view("sSdDwWhHvVRbBAzZG").find(e) != std::string_view::npos) return Atom{};
    if (e == 'N') {
      // "\N{U+...}" names a character.
      if (at_ < p_.size() && p_[at_] == '{') return fail_atom();
      return Atom{};
    }
    if (e == 't') return Atom{Kind::Char, '\t', std::nullopt};
    if (e == 'n') return Atom{Kind::Char, '\n', std::nullopt};
    if (e == 'r') return Atom{Kind::Char, '\r', std::nullopt};
    const bool punctuation = e > ' ' && e < '\x7f' && !(e >= '0' && e <= '9') && !(e >= 'a' && e <= 'z') &&
                             !(e >= 'A' && e <= 'Z');
    if (punctuation) return Atom{Kind::Char, e, std::nullopt};
    // Digits and the remaining letters, as in "\1" or "\x41", are not worked out.
    return fail_atom();
  }

  // Past the closing "]"; a nested "[" (a POSIX class) or a quoted run is
  // not followed.
  void skip_class() {
    ++at_;
    if (at_ < p_.size() && p_[at_] == '^') ++at_;
    // A "]" in first place is a member, so "[]a]" is one class.
    if (at_ < p_.size() && p_[at_] == ']') ++at_;
    while (at_ < p_.size() && p_[at_] != ']') {
      if (p_[at_] == '[') {
        fail();
        return;
      }
      if (p_[at_] == '\\') {
        if (at_ + 1 >= p_.size() || p_[at_ + 1] == 'Q' || p_[at_ + 1] == 'E') {
          fail();
          return;
        }
        // Passes the backslash, and the step below the escaped byte, so "\]" does not close the
        // class.
        ++at_;
      }
      ++at_;
    }
    if (at_ >= p_.size()) {
      fail();
      return;
    }
    ++at_;
  }

  // The least number of repeats a quantifier allows; nothing without one.
  std::optional<std::size_t> quantifier() {
    if (at_ >= p_.size()) return std::nullopt;
    std::size_t min = 0;
    switch (p_[at_]) {
      case '?':
      case '*':
        ++at_;
        break;
      case '+':
        ++at_;
        min = 1;
        break;
      case '{': {
        std::size_t k = at_ + 1;
        const std::size_t digits = k;
        while (k < p_.size() && p_[k] >= '0' && p_[k] <= '9') {
          // The cap keeps a long row of digits from overflowing; sequence() only asks whether the
          // number is above 0.
          min = std::min<std::size_t>(min * 10 + static_cast<std::size_t>(p_[k++] - '0'), 1000);
        }
        if (k == digits) {
          fail();
          return std::nullopt;
        }
        if (k < p_.size() && p_[k] == ',') {
          ++k;
          while (k < p_.size() && p_[k] >= '0' && p_[k] <= '9') ++k;
        }
        if (k >= p_.size() || p_[k] != '}') {
          fail();
          return std::nullopt;
        }
        // The upper bound was read over and not kept: "a{0,3}" gives 0, "a{2,}" gives 2.
        at_ = k + 1;
        break;
      }
      default:
        return std::nullopt;
    }
    if (at_ < p_.size() && (p_[at_] == '?' || p_[at_] == '+')) ++at_;  // lazy or possessive
    return min;
  }

  std::nullopt_t fail() {
    failed_ = true;
    return std::nullopt;
  }
  Atom fail_atom() {
    failed_ = true;
    return Atom{};
  }

  std::string_view p_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

// "(?i)(?:rm|shred)\s+-rf" offers {"rm", "shred"}, then {"-rf"}; the latter wins, its shortest
// word having 3 bytes against 2.
std::optional<Words> words_of(std::string_view pattern) { return Reader(pattern).read(); }

}  // namespace orv_guard::required
