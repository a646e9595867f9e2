#include "orv_guard/normalize.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <list>
#include <map>
#include <memory>

#include "analyze_valid.hpp"
#include "braces.hpp"
#include "client_shell.hpp"
#include "git_aliases.hpp"
#include "given_texts.hpp"
#include "inline_code.hpp"
#include "kept_room.hpp"
#include "copy_few.hpp"
#include "decompressed.hpp"
#include "fed_operands.hpp"
#include "fed_texts.hpp"
#include "lex_valid.hpp"
#include "library_calls.hpp"
#include "printed.hpp"
#include "program_glob.hpp"
#include "program_copies.hpp"
#include "prose.hpp"
#include "self_starts.hpp"
#include "sql_joins.hpp"
#include "substitution_output.hpp"
#include "literal.hpp"
#include "multicall.hpp"
#include "name_table.hpp"
#include "word_bytes.hpp"
#include "written_files.hpp"
#include "library_deletes.hpp"
#include "certain_texts.hpp"
#include "computed_output.hpp"
#include "saved_files.hpp"
#include "redis_scripts.hpp"
#include "snmp_writes.hpp"
#include "tool_files.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_guard/tokenize.hpp"

namespace orv_guard::normalize {

using namespace std::string_view_literals;
namespace {

using tokenize::W;
using Words = std::vector<W*>;  // into the lexed tokens, which own them
using Redirects = std::vector<std::pair<std::string, std::string>>;
using Docs = std::vector<std::string>;  // a command's here-document bodies
using Names = std::initializer_list<std::string_view>;

bool starts_with(std::string_view text, char c) { return !text.empty() && text.front() == c; }

using orv_guard::detail::empty_keeping;
using orv_guard::detail::is_literal;

// Inline: asked of every program word.
[[gnu::always_inline]] inline std::string_view base_view(std::string_view text) {
  // Nearly no program word holds a "/": one search tells so, where the search
  // from its end would stop at a place that differs from word to word.
  if (text.find('/') == std::string_view::npos) return text;
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  const std::size_t slash = text.rfind('/');
  if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
  return text;
}

// Whether `word` holds `c`. A string's room always reaches sixteen bytes
// from its start (its own buffer holds fifteen and the ending NUL), so a
// word of up to sixteen bytes, as nearly every program and wrapper word is,
// is searched as one block, the bytes past its end masked off: no library
// call to search a few bytes.
[[gnu::always_inline]] inline bool holds(const std::string& word, char c) {
  if (word.size() > 16) [[unlikely]] return word.find(c) != std::string::npos;
  const unsigned in_word = (1u << word.size()) - 1;
  return (tokenize::detail::lanes_of(word.data(), c) & in_word) != 0;
}

// tokenize::is_assign() of a whole word, its "=" looked for by holds().
[[gnu::always_inline]] inline bool assigns_word(const std::string& text) {
  return holds(text, '=') && tokenize::detail::assigns(text);
}

// base_view() of a whole word, its "/" looked for by holds().
[[gnu::always_inline]] inline std::string_view word_base(const std::string& word) {
  return holds(word, '/') ? base_view(word) : std::string_view(word);
}

// Programs whose record is read again once it is made: those that write
// files they name, change the folder, declare names or read into them.
inline constexpr std::array<std::string_view, 14> kWritesByName = {
    "tee", "install", "crontab", "cp", "mv", "dd", "sed", "sponge", "ln", "curl", "wget", "git", "patch", "npm"};
inline constexpr std::array<std::string_view, 3> kMoves = {"cd", "pushd", "popd"};
inline constexpr std::array<std::string_view, 5> kDeclares = {"export", "declare", "local", "readonly", "typeset"};
inline constexpr std::array<std::string_view, 4> kReadsInto = {"read", "printf", "mapfile", "readarray"};
inline constexpr std::array<std::string_view, 2> kDefines = {"hash", "alias"};

// For each byte, the lengths of those names it begins, a bit a length, and
// the lengths of those it ends: nearly no command is one, and a name whose
// first byte and last byte begin and end no name of its length is none of
// them, which rules out most others with one test before any name is
// compared.
struct ReadAgainLengths {
  std::array<std::uint16_t, 256> first{};
  std::array<std::uint16_t, 256> last{};
};
inline constexpr ReadAgainLengths kReadAgainLengths = [] {
  ReadAgainLengths table;
  const auto add = [&](const auto& names) {
    for (const std::string_view name : names) {
      const auto length = static_cast<std::uint16_t>(1u << name.size());
      table.first[static_cast<unsigned char>(name.front())] |= length;
      table.last[static_cast<unsigned char>(name.back())] |= length;
    }
  };
  add(kWritesByName);
  add(kMoves);
  add(kDeclares);
  add(kReadsInto);
  add(kDefines);
  return table;
}();

// The table holds a name's length as a bit of sixteen.
static_assert([] {
  const auto short_names = [](const auto& names) {
    return std::all_of(names.begin(), names.end(), [](std::string_view name) { return name.size() < 16; });
  };
  return short_names(kWritesByName) && short_names(kMoves) && short_names(kDeclares) && short_names(kReadsInto) &&
         short_names(kDefines);
}());

bool may_be_read_again(std::string_view program) {
  if (program.empty() || program.size() >= 16) return false;
  const unsigned both = kReadAgainLengths.first[static_cast<unsigned char>(program.front())] &
                        kReadAgainLengths.last[static_cast<unsigned char>(program.back())];
  return (both >> program.size() & 1u) != 0;
}

// Which of the lists above names a program, found once for each command
// and asked of as often as needed: a walk of each list in turn compared the
// name with each of its names again.
enum class ReadAgain : std::uint8_t { No, WritesByName, Moves, Declares, ReadsInto, Hash, Alias };
constexpr orv_guard::detail::NameTable<ReadAgain, 64> kReadAgain = []() consteval {
  orv_guard::detail::NameTable<ReadAgain, 64> table;
  const auto add = [&](const auto& names, ReadAgain kind) consteval {
    for (const std::string_view name : names) table.add({name, kind});
  };
  add(kWritesByName, ReadAgain::WritesByName);
  add(kMoves, ReadAgain::Moves);
  add(kDeclares, ReadAgain::Declares);
  add(kReadsInto, ReadAgain::ReadsInto);
  add(std::array<std::string_view, 1>{kDefines[0]}, ReadAgain::Hash);
  add(std::array<std::string_view, 1>{kDefines[1]}, ReadAgain::Alias);
  return table;
}();
static_assert(kDefines[0] == "hash" && kDefines[1] == "alias");

// Nearly no program is one: the bit test tells most apart before the probe,
// inline.
[[gnu::always_inline]] inline ReadAgain read_again(std::string_view program) {
  return may_be_read_again(program) ? kReadAgain.find(program).value_or(ReadAgain::No) : ReadAgain::No;
}

// A plain loop: the library's unrolled search costs more than it saves on
// lists this short, and this runs for nearly every word. By size and last
// byte first: most names are options of one size, told apart by their end,
// and then no library compare is made.
template <class List>
bool listed(std::string_view word, const List& names) {
  for (const std::string_view name : names) {
    if (name.size() == word.size() && (word.empty() || name.back() == word.back()) && name == word) return true;
  }
  return false;
}
bool listed(std::string_view word, Names names) { return listed<Names>(word, names); }

// Whether "-" and `letter` is one of `names`: a cluster's letters are asked
// one by one, with no text made for each.
bool listed_letter(char letter, Names names) {
  for (const std::string_view name : names) {
    if (name.size() == 2 && name[1] == letter && name[0] == '-') return true;
  }
  return false;
}

// A word with an unquoted "*", "?" or "[" that the shell would match against
// file names: a "[" needs a "]" after it.
bool pattern(std::string_view text) {
  if (text.find_first_of("*?") != std::string_view::npos) return true;
  const std::size_t open = text.find('[');
  return open != std::string_view::npos && text.find(']', open + 1) != std::string_view::npos;
}

bool is_cluster(std::string_view word) {
  return word.size() >= 2 && word[0] == '-' && word[1] != '-';
}

// A single-dash cluster ("-iu") read as getopt does: the first letter whose
// option takes a value ends the cluster, taking the rest of the word or, when
// it is the last letter, the next word. A word that is itself one of the
// options takes the next word.
enum class Takes { Nothing, NextWord, Attached };
Takes cluster_value(std::string_view word, Names value_options) {
  if (listed(word, value_options)) return Takes::NextWord;
  if (!is_cluster(word)) return Takes::Nothing;
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (listed_letter(word[k], value_options)) {
      return k + 1 == word.size() ? Takes::NextWord : Takes::Attached;
    }
  }
  return Takes::Nothing;
}

// Where the first value-taking letter of a single-dash cluster stands.
std::size_t first_value_letter(std::string_view t, Names value_options) {
  if (!is_cluster(t)) return std::string_view::npos;
  for (std::size_t k = 1; k < t.size(); ++k) {
    if (listed_letter(t[k], value_options)) return k;
  }
  return std::string_view::npos;
}

// Skips options from `start`; the stop index.
std::size_t skip_opts(const Words& w, std::size_t start, Names value_options) {
  std::size_t j = start;
  while (j < w.size()) {
    const std::string& t = w[j]->text;
    if (t.size() < 2 || t[0] != '-') break;
    if (is_literal(t, "--")) return j + 1;
    j += cluster_value(t, value_options) == Takes::NextWord ? 2 : 1;
  }
  return std::min(j, w.size());
}

// The host word's index after ssh's options.
std::size_t skip_opts_ssh(const Words& w, std::size_t start) {
  static const Names kValue = {"-b", "-B", "-c", "-D", "-E", "-e", "-F", "-I", "-i", "-J", "-L",
                                   "-l", "-m", "-O", "-o", "-p", "-Q", "-R", "-S", "-W", "-w"};
  std::size_t j = start;
  while (j < w.size()) {
    const std::string& t = w[j]->text;
    if (t.size() < 2) break;
    if (is_literal(t, "--")) return j + 1;
    if (t.size() == 2) {
      if (t[0] != '-') break;
      j += listed(t, kValue) ? 2 : 1;
    } else if (t[0] == '-') {
      j += cluster_value(t, kValue) == Takes::NextWord ? 2 : 1;
    } else {
      break;
    }
  }
  return std::min(j, w.size());
}

std::string join_texts(const Words& w, std::size_t from) {
  std::string out;
  for (std::size_t k = from; k < w.size(); ++k) {
    if (k > from) out.push_back(' ');
    out += w[k]->text;
  }
  return out;
}

// Whether a program name beginning with `c` may be one language_of() knows:
// every one of those begins with one of these letters.
constexpr bool interpreter_initial(char c) {
  constexpr std::uint32_t kInitials = 1u << ('p' - 'a') | 1u << ('r' - 'a') | 1u << ('n' - 'a') |
                                      1u << ('a' - 'a') | 1u << ('g' - 'a') | 1u << ('m' - 'a') |
                                      1u << ('l' - 'a');
  return c >= 'a' && c <= 'z' && (kInitials >> (c - 'a') & 1u) != 0;
}

// The programs the wrapper loop treats on its own (wrappers, shells and the
// programs that carry a command), by what it does with each (None: any
// other). Asked of every program, in kKnown below: one probe of a table laid
// out when compiled, with no chain of tests on the name, whose outcomes vary
// from line to line.
enum class Special : std::uint8_t {
  None, Elevates, Plain, Setarch, Runcon, Env, NoValues, Strace, Ltrace, Taskset, Chrt, Time, Exec, Nice, Watch, Stdbuf,
  Chroot, Timeout, Box, Applets, Nsenter, Sshpass, SystemdRun, Unshare, Setpriv, Flock, Coproc, Command, Runuser, Su,
  Shell, Parallel, At, Script, Trap, Ssh, Eval, Xargs, Find
};
constexpr orv_guard::detail::NameTable<Special, 256> kSpecial = [] {
  using enum Special;
  return orv_guard::detail::NameTable<Special, 256>{
      {"sudo", Elevates}, {"doas", Elevates}, {"pkexec", Elevates}, {"run0", Elevates}, {"eatmydata", Plain},
      {"nocache", Plain}, {"valgrind", Plain}, {"linux32", Plain}, {"linux64", Plain}, {"fakeroot", Plain},
      {"prlimit", Plain}, {"numactl", Plain}, {"cgexec", Plain}, {"gosu", Plain}, {"su-exec", Plain},
      {"systemd-inhibit", Plain}, {"dbus-run-session", Plain}, {"xvfb-run", Plain}, {"setarch", Setarch},
      {"runcon", Runcon}, {"env", Env}, {"nohup", NoValues}, {"setsid", NoValues}, {"builtin", NoValues},
      {"unbuffer", NoValues}, {"strace", Strace}, {"ltrace", Ltrace}, {"taskset", Taskset}, {"chrt", Chrt},
      {"time", Time}, {"exec", Exec}, {"nice", Nice}, {"ionice", Nice}, {"watch", Watch}, {"stdbuf", Stdbuf},
      {"chroot", Chroot}, {"timeout", Timeout}, {"busybox", Box}, {"toybox", Box}, {"xtables-multi", Applets},
      {"xtables-nft-multi", Applets}, {"xtables-legacy-multi", Applets}, {"k3s", Applets}, {"k0s", Applets},
      {"microk8s", Applets}, {"minikube", Applets}, {"coreutils", Applets}, {"microk8s.kubectl", Applets},
      {"microk8s.ctr", Applets}, {"microk8s.helm", Applets}, {"microk8s.helm3", Applets}, {"nsenter", Nsenter},
      {"sshpass", Sshpass}, {"systemd-run", SystemdRun}, {"unshare", Unshare}, {"setpriv", Setpriv},
      {"flock", Flock}, {"coproc", Coproc}, {"command", Command}, {"runuser", Runuser}, {"su", Su}, {"sh", Shell},
      {"ash", Shell}, {"csh", Shell}, {"ksh", Shell}, {"zsh", Shell}, {"bash", Shell}, {"dash", Shell},
      {"fish", Shell}, {"mksh", Shell}, {"tcsh", Shell}, {"parallel", Parallel}, {"at", At}, {"batch", At},
      {"script", Script}, {"trap", Trap}, {"ssh", Ssh}, {"eval", Eval}, {"xargs", Xargs}, {"find", Find},
  };
}();

// What the wrapper loop asks of a program word, from one probe: what it does
// with the program itself, and, for any other program, the kind kRunners
// lists it as, which tells how it handles the texts its words hand it. The
// loop treats a program of its own first.
struct Known {
  Special special = Special::None;
  orv_guard::detail::Runner runner = orv_guard::detail::Runner::None;
};
constexpr orv_guard::detail::NameTable<Known, 1024> kKnown = []() consteval {
  orv_guard::detail::NameTable<Known, 1024> table;
  kSpecial.for_each(
      [&](const auto& e) consteval { table.add({e.name, {e.value, orv_guard::detail::Runner::None}}); });
  orv_guard::detail::kRunners.for_each([&](const auto& e) consteval {
    if (!table.contains(e.name)) table.add({e.name, {Special::None, e.value}});
  });
  return table;
}();

// kKnown again, for the probe of every program word: each slot holds its
// name's bytes in place, so that a probe reads the one slot and compares two
// blocks, where a slot of kKnown points to its name elsewhere in memory,
// compared byte by byte. A slot is sixteen bytes, four to a cache line: the
// name's first thirteen, its size and its value. kKnown answers for a
// longer word.
class KnownByBytes {
 public:
  static constexpr std::size_t kLongest = 13;

  // A word of up to kLongest bytes as a slot holds it: its first eight bytes,
  // then the next five and its size, the bytes past its end as zero.
  struct Key {
    std::uint64_t low = 0;
    std::uint64_t rest = 0;
  };

  static constexpr Key key_of(std::string_view name) {
    Key key;
    for (std::size_t k = 0; k < name.size(); ++k) {
      const std::uint64_t byte = static_cast<unsigned char>(name[k]);
      (k < 8 ? key.low : key.rest) |= byte << (8 * (k % 8));
    }
    key.rest |= static_cast<std::uint64_t>(name.size()) << kSizeShift;
    return key;
  }

  // key_of() of a whole word: its room always reaches sixteen bytes from
  // its start (see holds()), which are read as two blocks and cut to its
  // size, with no loop over its bytes.
  static Key key_of_word(const std::string& word) {
    static_assert(std::endian::native == std::endian::little);
    Key key;
    std::memcpy(&key.low, word.data(), 8);
    std::memcpy(&key.rest, word.data() + 8, 8);
    const unsigned bits = static_cast<unsigned>(word.size()) * 8;
    key.low &= bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    key.rest &= bits <= 64 ? 0 : (std::uint64_t{1} << (bits - 64)) - 1;
    key.rest |= static_cast<std::uint64_t>(word.size()) << kSizeShift;
    return key;
  }

  consteval KnownByBytes() {
    kKnown.for_each([&](const auto& e) consteval {
      if (e.name.size() > kLongest) return;
      const Key key = key_of(e.name);
      std::size_t k = slot_of(key);
      while (slots_[k].rest != 0) k = (k + 1) % kSlots;
      slots_[k] = {key.low, key.rest | static_cast<std::uint64_t>(e.value.special) << kSpecialShift |
                                static_cast<std::uint64_t>(e.value.runner) << kRunnerShift};
    });
  }

  // kKnown's value for a word of 1 to kLongest bytes, none for one it does
  // not list.
  constexpr Known find(const Key& key) const {
    for (std::size_t k = slot_of(key);; k = (k + 1) % kSlots) {
      const Slot& slot = slots_[k];
      if (slot.low == key.low && (slot.rest & kKeyBits) == key.rest) {
        return {static_cast<Special>(slot.rest >> kSpecialShift & 0xFF),
                static_cast<orv_guard::detail::Runner>(slot.rest >> kRunnerShift & 0xFF)};
      }
      if (slot.rest == 0) return Known{};
    }
  }

 private:
  static constexpr int kSizeShift = 40;
  static constexpr int kSpecialShift = 48;
  static constexpr int kRunnerShift = 56;
  static constexpr std::uint64_t kKeyBits = (std::uint64_t{1} << kSpecialShift) - 1;
  // As many as kKnown's: as sparse, so that nearly every miss ends on the
  // first empty slot.
  static constexpr std::size_t kSlots = 1024;
  struct Slot {
    std::uint64_t low = 0;
    std::uint64_t rest = 0;  // zero for an empty slot: a name's size is never zero
  };
  static constexpr std::size_t slot_of(const Key& key) {
    const std::uint64_t mixed = (key.low ^ (key.rest * 0xC2B2AE3D27D4EB4Full)) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed >> 54);
  }
  std::array<Slot, kSlots> slots_{};
};
inline constexpr KnownByBytes kKnownByBytes;

// Every name of kKnown that fits is found in kKnownByBytes with its value.
static_assert([]() consteval {
  bool all = true;
  kKnown.for_each([&](const auto& e) {
    if (e.name.size() > KnownByBytes::kLongest) return;
    const Known found = kKnownByBytes.find(KnownByBytes::key_of(e.name));
    all = all && found.special == e.value.special && found.runner == e.value.runner;
  });
  return all;
}());

// What kKnown lists for a program word's base name `base`, a view into `word`.
// Inline: asked of every program word.
[[gnu::always_inline]] inline Known known_of(const std::string& word, std::string_view base) {
  if (base.empty()) return Known{};
  if (base.size() > KnownByBytes::kLongest || base.data() != word.data() || base.size() != word.size()) {
    return kKnown.find(base).value_or(Known{});
  }
  return kKnownByBytes.find(KnownByBytes::key_of_word(word));
}

// Programs that run the command their words name after their own options
// (and after as many words of their own), as their manuals give those: where
// that command begins.
std::optional<std::size_t> plain_wrapper(std::string_view base, const Words& w, std::size_t i) {
  const auto after = [&](Names values, std::size_t positionals = 0) -> std::optional<std::size_t> {
    return std::min(skip_opts(w, i + 1, values) + positionals, w.size());
  };
  if (is_literal(base, "eatmydata") || is_literal(base, "nocache") || is_literal(base, "valgrind") ||
      is_literal(base, "linux32") || is_literal(base, "linux64")) {
    return after({});
  }
  if (is_literal(base, "fakeroot")) return after({"-l", "--lib", "-f", "--faked", "-i", "-s", "-b", "--fd-base"});
  if (is_literal(base, "prlimit")) return after({"-p", "--pid", "-o", "--output"});
  if (is_literal(base, "numactl")) {
    return after({"-i", "--interleave", "-m", "--membind", "-N", "--cpunodebind", "-C", "--physcpubind", "-p",
                  "--preferred", "-P", "--preferred-many", "-w", "--weighted-interleave"});
  }
  if (is_literal(base, "cgexec")) return after({"-g"});
  if (is_literal(base, "gosu") || is_literal(base, "su-exec")) return after({}, 1);
  if (is_literal(base, "systemd-inhibit")) return after({"--what", "--who", "--why", "--mode"});
  if (is_literal(base, "dbus-run-session")) return after({"--dbus-daemon", "--config-file"});
  if (is_literal(base, "xvfb-run")) {
    return after({"-e", "--error-file", "-f", "--auth-file", "-n", "--server-num", "-p", "--xauth-protocol", "-s",
                  "--server-args", "-w", "--wait"});
  }
  return std::nullopt;
}

bool is_descriptor(std::string_view op, std::string_view target);

// The bytes of a part expanded at run time. Asked of every argument after a
// cd, byte by byte: a table answers each, where a search of the list would
// be a call a byte.
inline constexpr std::array<bool, 256> kExpanded = [] {
  std::array<bool, 256> table{};
  for (const char c : std::string_view("\x01$*?[`{")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

struct Pipeline {
  std::vector<std::string> names;
  bool piped = false;
  std::optional<std::string> fed;  // what the command before the pipe prints, when the line holds it
  bool decoded = false;            // a command earlier in the pipeline decodes what it prints
  std::size_t stage = kNoStage;    // the record of the command before the pipe
  static constexpr std::size_t kNoStage = std::numeric_limits<std::size_t>::max();
};

class Ctx {
 public:
  explicit Ctx(Analysis& out) : result(out) {}

  Analysis& result;

  void string(std::string_view text, int depth) {
    // The variables a shell text starts with: those of the line that runs
    // it, and its positional parameters.
    // Nearly every text starts with none: the empty map is not moved.
    tokenize::Vars vars;
    if (!seed_.empty()) vars.swap(seed_);
    if (depth >= kMaxDepth) {
      result.unparseable = true;
      result.too_deep = true;
      result.capped = true;
      return;
    }
    vars_at_[static_cast<std::size_t>(depth)] = &vars;
    Room& room = room_at(depth);
    // A body fed what its command writes reads it as from a pipe.
    if (feed_) [[unlikely]] {
      room.pipe.piped = true;
      room.pipe.names.push_back(std::move(feed_->from));
      room.pipe.fed = std::move(feed_->text);
      feed_.reset();
    }
    const tokenize::Lexed& lexed = room.lexed;
    tokenize::detail::lex_valid(text, vars, room.lexed, expansion_budget_);
    if (lexed.unterminated) {
      if (!result.unread && !result.unparseable) result.doubt = model::Doubt::Unclosed;
      result.unparseable = true;
    }
    // What an expansion past the budget stood for is not known: the line is
    // not trusted, as one past the length cut.
    if (lexed.capped) {
      result.unparseable = true;
      result.too_long = true;
      result.capped = true;
    }
    if (lexed.runs_unknown) unread();
    if (!lexed.functions.empty()) [[unlikely]] {
      forking_functions(lexed);
      defined(room.lexed.functions);
    }

    Words& words = room.words;
    // The room kept for the thread is nearly always enough: the library's
    // call is made only when it is not.
    if (words.capacity() < lexed.tokens.size()) words.reserve(lexed.tokens.size());
    Redirects& redirects = room.redirects;
    Docs& docs = room.docs;
    Pipeline& pipe = room.pipe;
    tokenize::Tok* pending = nullptr;
    for (tokenize::Tok& tok : room.lexed.tokens) {
      if (W* w = tok.word()) {
        for (const std::string& sub : w->subs) string(sub, depth + 1);
        // Written into by its command: the body reads what the command writes.
        if (w->feeds_sub && !w->subs.empty() && (!pending || pending->text.find('>') != std::string::npos)) [[unlikely]] {
          fed_subs_.push_back(FedSub{w->subs.back(), depth, pending != nullptr});
        }
        if (pending) {
          // What an input redirection reads from a substitution is the
          // command's to judge, as its words' are.
          if (!w->subs.empty() && pending->text.starts_with('<') && !is_literal(pending->text, "<>")) [[unlikely]] {
            room.input_subs.insert(room.input_subs.end(), w->subs.begin(), w->subs.end());
          }
          redirects.emplace_back(std::move(pending->text), std::move(w->text));
          if (pending->doc && !pending->doc->empty()) docs.push_back(std::move(*pending->doc));
          pending = nullptr;
        } else if (w->brace) {
          expand(*w, room);
        } else {
          words.push_back(w);
        }
      } else if (tok.kind == tokenize::Tok::Kind::Redir) {
        pending = &tok;
      } else {
        // An operator left without its target is a syntax error the shell
        // refuses; it does not reach past the control operator.
        pending = nullptr;
        const bool into_pipe = tok.op == tokenize::OpKind::Pipe;
        hand(words, redirects, docs, room.input_subs, pipe, depth, into_pipe);
        if (into_pipe) {
          pipe.piped = true;
        } else {
          pipe.names.clear();
          pipe.piped = false;
          pipe.fed.reset();
          pipe.decoded = false;
          pipe.stage = Pipeline::kNoStage;
        }
      }
    }
    // The top text's last command is the line's: no command after it reads
    // the files it writes.
    if (depth == 0) line_ends_ = true;
    hand(words, redirects, docs, room.input_subs, pipe, depth, false);
    room.release();
  }

 private:
  // Room for one depth's tokens, words and the command being read, kept for
  // the thread: a line then allocates and frees none of them once the thread
  // has checked one like it. A text at one depth is read only while the one
  // above it is, so one room a depth serves every text.
  struct Room {
    tokenize::Lexed lexed;
    Words words;
    Redirects redirects;
    Docs docs;
    Docs input_subs;  // the bodies of substitutions an input redirection reads
    Pipeline pipe;
    std::deque<W> expanded;  // the words brace expansion made, which `words` points into

    // What the last text left is dropped; room grown by a long line is given
    // back rather than held for the thread's life. The command's words,
    // redirections and documents were emptied when its last command was
    // handed on.
    void release() {
      // A token list with room for a long paste's (some thousand tokens);
      // the lists of one command's words with room for a long command's.
      static constexpr std::size_t kKeptTokens = 4096;
      static constexpr std::size_t kKept = 64;
      empty_keeping(lexed.tokens, kKeptTokens);
      pipe.names.clear();
      pipe.piped = false;
      pipe.fed.reset();
      pipe.decoded = false;
      pipe.stage = Pipeline::kNoStage;
      // Nearly no line's words hold braces: an empty list's clearing walks
      // code no other line needs.
      if (!expanded.empty()) expanded.clear();
      // Already empty: only room past the bound is given back.
      if (words.capacity() > kKept) [[unlikely]] words.shrink_to_fit();
      if (redirects.capacity() > kKept) [[unlikely]] redirects.shrink_to_fit();
      if (docs.capacity() > kKept) [[unlikely]] docs.shrink_to_fit();
    }
  };

  // A word with braces as the words the shell makes of it; one that would
  // make too many stays as written. The words made take their bytes from the
  // expansions' budget: a line of many such words, or one read again through
  // eval, would otherwise make a number of words that grows with the square
  // of its length or faster.
  [[gnu::noinline]] void expand(W& word, Room& room) {
    // Kept for the thread: its room serves every word after the first.
    thread_local std::vector<std::string> texts;
    const orv_guard::detail::Braces made = orv_guard::detail::expand_braces(word.text, expansion_budget_, texts);
    if (made != orv_guard::detail::Braces::Expanded) {
      // Words past the budget are refused before they are made.
      if (made == orv_guard::detail::Braces::OverBudget) spend(expansion_budget_ + 1);
      room.words.push_back(&word);
      return;
    }
    if (!spend(texts)) {
      room.words.push_back(&word);
      return;
    }
    for (std::size_t k = 0; k < texts.size(); ++k) {
      W& piece = room.expanded.emplace_back();
      piece.text = std::move(texts[k]);
      if (k == 0) piece.subs = word.subs;
      // Braces make no unknown part: only a word that holds one may.
      piece.dynamic = word.dynamic && piece.text.find(tokenize::kIndeterminate) != std::string::npos;
      piece.computed = piece.dynamic && word.computed;
      piece.glob = word.glob;
      piece.quoted = word.quoted;
      piece.unsplit = word.unsplit;
      room.words.push_back(&piece);
    }
    // Room grown by a word of many is given back, as the rooms' is.
    empty_keeping(texts, 64);
  }

  // Takes the bytes of texts an expansion makes from the budget; past it,
  // the line is not read further than the budget went.
  bool spend(const std::vector<std::string>& texts) {
    std::size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size() + 1;
    return spend(bytes);
  }
  bool spend(std::size_t bytes) {
    if (bytes <= expansion_budget_) {
      expansion_budget_ -= bytes;
      return true;
    }
    // Spent: what would have fitted after it is not made either, so that
    // each later expansion is refused at once, not made to its end first.
    expansion_budget_ = 0;
    result.unparseable = true;
    result.too_long = true;
    result.capped = true;
    return false;
  }

  // Out of line: the room's address then comes back as a plain pointer,
  // which string() keeps, where an inlined thread-local address was worked
  // out again for each member string() and release() touch.
  [[gnu::noinline]] static Room& room_at(int depth) {
    thread_local std::array<Room, kMaxDepth> rooms;
    return rooms[static_cast<std::size_t>(depth)];
  }

  // The command read so far recorded, and what it hands a pipe it goes
  // into. Inlined in string(), its only caller, which hands on every command
  // of the line: it gives nothing back, as an optional index given back was
  // written to memory in two parts and read back whole, which the processor
  // cannot forward, for every command.
  [[gnu::always_inline]] void hand(Words& words, Redirects& redirects, Docs& docs, Docs& input_subs, Pipeline& pipe,
                                   int depth, bool into_pipe) {
    if (!words.empty() || !redirects.empty()) {
      const std::size_t before = result.cmds.size();
      // What the command before the pipe printed is this one's input.
      const std::optional<std::string> feeds = std::exchange(pipe.fed, std::nullopt);
      const std::string* const outer = std::exchange(fed_, feeds ? &*feeds : nullptr);
      const bool outer_decoded = std::exchange(fed_decoded_, pipe.decoded);
      const std::size_t outer_stage = std::exchange(fed_by_, pipe.piped ? pipe.stage : Pipeline::kNoStage);
      emit(Shape{words, redirects, docs, pipe.names, pipe.piped, depth, Marks{}});
      fed_ = outer;
      fed_decoded_ = outer_decoded;
      fed_by_ = outer_stage;
      if (!fed_subs_.empty()) [[unlikely]] feed_subs(before, docs, feeds, depth);
      if (!input_subs.empty() && result.cmds.size() > before) [[unlikely]] {
        std::vector<std::string>& subs = result.cmds[before].subs;
        subs.insert(subs.end(), std::make_move_iterator(input_subs.begin()),
                    std::make_move_iterator(input_subs.end()));
      }
      if (result.cmds.size() > before) {
        const ReadAgain kind = read_again(result.cmds[before].program);
        if (!result.cmds[before].redirects.empty() || kind == ReadAgain::WritesByName) {
          wrote(result.cmds[before], docs, feeds, depth);
          // Text it wrote that runs later is read once it is done with its
          // record: reading adds records, which may move that one.
          if (rare_ && !rare_->later.empty()) [[unlikely]] read_later();
        }
        const Cmd& cmd = result.cmds[before];
        if (kind == ReadAgain::Moves) [[unlikely]] moved(cmd);
        if (kind == ReadAgain::Hash) [[unlikely]] hashed(cmd);
        const bool decodes =
            orv_guard::detail::may_decode(cmd.program) && orv_guard::detail::decodes(cmd.program, cmd.args);
        decoded_ = decoded_ || decodes;
        // What it prints is read only by a command it pipes into.
        if (into_pipe) {
          // A filter of lines hands on what the command before it printed.
          if (pipe.stage == Pipeline::kNoStage || !orv_guard::detail::passes_lines(cmd)) pipe.stage = before;
          pipe.fed = output_of(cmd, docs, feeds, decodes);
          pipe.decoded = pipe.decoded || decodes;
          piped_on(pipe, before);
        }
      }
    }
    words.clear();
    redirects.clear();
    docs.clear();
    input_subs.clear();
  }

  // The program of the record at `first` named to the commands after the
  // pipe it goes into. Only a pipe hands the program on: most commands end
  // otherwise, and keep no copy of their name.
  void piped_on(Pipeline& pipe, std::size_t first) {
    if (pipe.names.size() < kMaxPipeline) {
      pipe.names.push_back(result.cmds[first].program);
    } else {
      result.unparseable = true;
      result.capped = true;
    }
  }

  struct Marks {
    bool via_xargs = false;
    bool via_find_exec = false;
    bool inside = false;  // run inside a container or as another user, fed what its runner is
  };

  // What one simple command is read from, made once by its caller: passed on
  // whole, not as its parts to be put together again.
  struct Shape {
    Words& w;  // spent once the command is recorded
    const Redirects& redirects;
    const Docs& docs;
    const std::vector<std::string>& pipe_from;
    bool piped;
    int depth;
    Marks marks;
  };

  // The records of one simple command.
  void emit(const Shape& shape) {
    Words& w = shape.w;
    elevation_.reset();
    std::size_t i = 0;
    bool script_on_input = false;
    // An assignment's value may be quoted; only a reserved word may not.
    while (i < w.size() && ((!w[i]->quoted && tokenize::detail::reserved(w[i]->text)) ||
                            assigns_word(w[i]->text))) {
      if (!tokenize::detail::reserved(w[i]->text)) {
        script_on_input = assigned(*w[i], shape.depth, w) || script_on_input;
      }
      // "function NAME" defines NAME: the body that follows is the command.
      i += is_literal(w[i]->text, "function") ? 2 : 1;
    }
    i = std::min(i, w.size());
    if (script_on_input) stdin_script(shape);
    if (i == w.size()) {
      if (!shape.redirects.empty()) bare(shape);
      return;
    }
    for (int wrappers = 0;; ++wrappers) {
      if (i >= w.size()) {
        // Wrappers with nothing to run: what they redirect or elevate still
        // counts, and an elevation that opens a shell reads standard input.
        const bool opens_shell = elevation_ && elevated_shell(*elevation_);
        if (elevation_ || !shape.redirects.empty()) bare(shape);
        if (opens_shell) stdin_script(shape);
        return;
      }
      if (wrappers == kMaxWrappers) {
        // Past the cap the next word is the program whatever it is, and the line
        // is not trusted: a long chain must not hide what it runs.
        result.unparseable = true;
        result.capped = true;
        result.wrappers_capped = true;
        push(shape, i, base_view(w[i]->text));
        return;
      }
      const std::size_t next = step(shape, i);
      if (next == kEnded) return;
      i = next;
    }
  }

  // A record with no program: only redirections and a pending elevation.
  // Records are built in place: one is large to move.
  void bare(const Shape& s) {
    Cmd& cmd = result.cmds.emplace_back();
    inherit(cmd, s);
    cmd.piped = s.piped;
    cmd.elevation = std::exchange(elevation_, std::nullopt);
  }

  // The command's redirections and the programs piped into it, copied into a
  // new record. Most commands have neither: an empty copy is not made.
  static void inherit(Cmd& cmd, const Shape& s) {
    if (!s.redirects.empty()) cmd.redirects = s.redirects;
    if (!s.pipe_from.empty()) cmd.pipe_from = s.pipe_from;
  }

  static constexpr std::size_t kShort = 15;  // what a new string holds without asking for room

  // `from`, a view into `holder`, written into the new string `to`, whose
  // own room it must fit. When `holder`'s room runs kShort bytes on from the
  // view's start, as it does for a whole word, kShort bytes are copied as two
  // blocks of eight that overlap and the string cut to the view's length:
  // no branch on that length, which varies from word to word.
  static void copy_short(std::string& to, std::string_view from, const std::string& holder) {
    if (from.data() + kShort <= holder.data() + holder.capacity()) {
      to.resize_and_overwrite(kShort, [&](char* at, std::size_t) {
        std::memcpy(at, from.data(), 8);
        std::memcpy(at + kShort - 8, from.data() + kShort - 8, 8);
        return from.size();
      });
      return;
    }
    to.resize_and_overwrite(from.size(), [&](char* at, std::size_t) {
      orv_guard::detail::copy_few(at, from.data(), from.size());
      return from.size();
    });
  }

  // A word's text as a new argument. A short one, as most are, is copied
  // into the new string's own room in place: a library copy of a few bytes
  // costs more than they do. A long one is copied, or its room taken when
  // the caller reads the words no more.
  static void add_arg(std::vector<std::string>& args, std::string& text, bool keep) {
    std::string& arg = args.emplace_back();
    if (text.size() <= kShort) {
      copy_short(arg, text, text);
    } else if (keep) {
      arg = text;
    } else {
      arg.swap(text);
    }
  }

  // A word's substitutions after the record's, moved out unless the caller
  // still reads the words.
  static void take_subs(std::vector<std::string>& subs, W& word, bool keep) {
    if (keep) {
      subs.insert(subs.end(), word.subs.begin(), word.subs.end());
    } else {
      subs.insert(subs.end(), std::make_move_iterator(word.subs.begin()), std::make_move_iterator(word.subs.end()));
    }
  }

  // Records the program word at i as it stands, its base name `program` found
  // by the caller in that word. The words after it are moved out unless the
  // caller still reads them.
  void push(const Shape& s, std::size_t i, std::string_view program, bool keep_words = false) {
    Cmd& cmd = result.cmds.emplace_back();
    // Written into the new record's empty name directly, with no general
    // assignment.
    if (program.size() <= kShort) {
      copy_short(cmd.program, program, s.w[i]->text);
    } else {
      cmd.program.assign(program);
    }
    // Assignments among the words before the program are its environment.
    for (std::size_t k = 0; k < i; ++k) {
      if (assigns_word(s.w[k]->text)) cmd.env.push_back(s.w[k]->text);
    }
    // A kept record's list has room for most commands: the library is asked
    // only for one that has not.
    if (const std::size_t words = s.w.size() - i - 1; cmd.args.capacity() < words) {
      cmd.args.reserve(words);
    }
    // Gathered in locals and written once: the record's own flags would be
    // stored and read back around each word's copy, which may write anywhere.
    bool dynamic = false;
    bool may_split = false;
    // Nearly no word holds a substitution: the empty ones are not inserted.
    if (!s.w[i]->subs.empty()) take_subs(cmd.subs, *s.w[i], keep_words);
    for (std::size_t k = i + 1; k < s.w.size(); ++k) {
      W& word = *s.w[k];
      dynamic |= word.dynamic;
      may_split |= word.dynamic & !word.unsplit;
      add_arg(cmd.args, word.text, keep_words);
      if (!word.subs.empty()) take_subs(cmd.subs, word, keep_words);
    }
    cmd.dynamic_args = dynamic;
    cmd.args_may_split = may_split;
    inherit(cmd, s);
    // Nearly no command is elevated: the empty one is not moved in.
    if (elevation_) cmd.elevation = std::exchange(elevation_, std::nullopt);
    cmd.piped = s.piped;
    cmd.via_xargs = s.marks.via_xargs;
    cmd.via_find_exec = s.marks.via_find_exec;
  }

  // What runs when the line runs, not before: the line was not read whole.
  void unread(model::Doubt why = model::Doubt::Substitution) {
    if (!result.unread) result.doubt = why;
    result.unparseable = true;
    result.unread = true;
  }

  void nested(const W& word, int depth) {
    if (word.dynamic) result.unparseable = true;
    if (word.computed) unread();
    string(word.text, depth + 1);
  }

  // The words of xargs, find -exec or su -- as a command of their own. A chain
  // of these counts against the wrapper cap, so it cannot nest without end.
  // The words are spent: their caller has recorded its own copies and reads
  // none of them again. With `input`, the command reads what the line feeds
  // the one that runs it (docker exec -i, runuser): its input redirections,
  // here-documents and pipe.
  void own_command(const Shape& s, std::size_t from, std::size_t to, Marks marks, bool input = false) {
    if (own_depth_ == kMaxWrappers) {
      result.unparseable = true;
      result.capped = true;
      result.wrappers_capped = true;
      return;
    }
    ++own_depth_;
    Words part(s.w.begin() + static_cast<std::ptrdiff_t>(from),
               s.w.begin() + static_cast<std::ptrdiff_t>(to));
    Redirects inputs;
    if (input) {
      for (const auto& redirect : s.redirects) {
        if (starts_with(redirect.first, '<')) inputs.push_back(redirect);
      }
    }
    marks.inside = input;
    const Docs no_docs;
    const std::vector<std::string> no_pipe;
    emit(Shape{part, inputs, input ? s.docs : no_docs, no_pipe, input && s.piped, s.depth, marks});
    --own_depth_;
  }

  // What step() gives when the command has ended.
  static constexpr std::size_t kEnded = std::numeric_limits<std::size_t>::max();

  // One turn of the wrapper loop on the word at i: where the loop goes on, or
  // kEnded when the command has ended. Inlined in emit(), its only caller. A
  // plain index, not an optional one: the optional its many returns made was
  // written to memory in two parts and read back whole, which the processor
  // cannot forward, for every command.
  [[gnu::always_inline]] std::size_t step(const Shape& s, std::size_t i) {
    W& word = *s.w[i];
    const Words& w = s.w;
    // "/bin/r[m]": brackets that each hold one character name one program.
    if (word.glob && !word.dynamic && !word.brace) single_name(word);
    // A "[" with no "]" after it matches no file name: "[" is the test.
    if (word.glob && !word.brace && !pattern(word.text)) word.glob = false;
    if (word.dynamic || word.glob || word.brace) {
      result.unparseable = true;
      // What a pattern or an unexpanded brace names is known only where the
      // line runs. "[" alone is the test command.
      if (word.computed) {
        unread();
      } else if (word.brace || (word.glob && pattern(word.text))) {
        unread(model::Doubt::Pattern);
      }
      elevation_.reset();
      Cmd& cmd = result.cmds.emplace_back();
      cmd.program = word.text;
      // Assignments among the words before the program are its environment.
      for (std::size_t k = 0; k < i; ++k) {
        if (assigns_word(s.w[k]->text)) cmd.env.push_back(s.w[k]->text);
      }
      for (std::size_t k = i + 1; k < s.w.size(); ++k) cmd.args.push_back(std::move(s.w[k]->text));
      inherit(cmd, s);
      cmd.subs = std::move(s.w[i]->subs);
      cmd.dynamic_program = true;
      cmd.piped = s.piped;
      return kEnded;
    }
    if (rare_ && !rare_->copies.empty() && holds(word.text, '/')) [[unlikely]] copy_run(word);
    if (!written_.empty()) {
      const std::optional<std::string>* text =
          holds(word.text, '/') ? written_.script(word.text) : written_.program_named(word.text);
      if (text) {
        script_forks(word.text, *text);
        run_file(text, s.depth);
      }
    }
    if (!word.quoted && rare_ && (rare_->bound & bound_bit(word.text)) != 0) [[unlikely]] {
      named_elsewhere(s, i);
    }
    // Compared as a view: each test against a literal is then a length check
    // first, not a call.
    const std::string_view base = word_base(word.text);
    if (rare_ && !rare_->aliases.empty() && !word.quoted && aliased(s, i, base)) return kEnded;
    const Known known = known_of(word.text, base);
    if (known.special == Special::None) {
      if (const orv_guard::detail::Handling handling = orv_guard::detail::handling_of(known.runner);
          !base.empty() && handling != orv_guard::detail::Handling::Keeps) {
        // Nearly every program is none known to run a text it is given, and
        // is handed no quoted text that reads as a command: its words are
        // not listed for the tests at all.
        if (handling == orv_guard::detail::Handling::Runs ||
            std::any_of(s.w.begin() + static_cast<std::ptrdiff_t>(i) + 1, s.w.end(),
                        [](const W* arg) { return orv_guard::detail::may_run(arg->text, arg->quoted); })) {
          handed(s, i, base, known.runner);
        } else {
          recorded(s, i, base, false);
        }
        return kEnded;
      }
      push(s, i, base);
      switch (read_again(base)) {
        case ReadAgain::Alias:
          define_aliases(result.cmds.back().args);
          break;
        case ReadAgain::Declares:
          declared(s.depth);
          break;
        case ReadAgain::ReadsInto:
          read_into(s);
          break;
        default:
          break;
      }
      return kEnded;
    }
    switch (known.special) {
      case Special::Elevates:
        return sudo(s, i, base).value_or(kEnded);
      case Special::Plain:
        // Each of these is one plain_wrapper() knows, which then gives where its command begins.
        return plain_wrapper(base, w, i).value_or(kEnded);
      case Special::Setarch:
        // setarch's architecture comes before its options.
        return std::min(skip_opts(w, std::min(i + 2, w.size()), {}), w.size());
      case Special::Runcon: {
        // runcon's context stands alone when no option gives its parts.
        const std::size_t j = skip_opts(w, i + 1, {"-u", "--user", "-r", "--role", "-t", "--type", "-l", "--range"});
        return std::min(j == i + 1 ? j + 1 : j, w.size());
      }
      case Special::Env:
        return env(s, i).value_or(kEnded);
      case Special::NoValues:
        // None of their options takes a word (unbuffer's -p reads its input).
        return skip_opts(w, i + 1, {});
      case Special::Strace: {
        // An output file that begins with "|" or "!" is a command its trace is piped to.
        const std::size_t j = skip_opts(w, i + 1, {"-n", "-o", "-p", "-e", "-s", "-u", "-E", "-S", "-P", "-a", "-X",
                                                   "-O", "--output", "-I", "-b"});
        for (std::size_t k = i + 1; k < j; ++k) {
          std::string_view file;
          const std::string_view t = w[k]->text;
          if ((is_literal(t, "-o") || is_literal(t, "--output")) && k + 1 < j) {
            file = w[++k]->text;
          } else if (t.starts_with("--output=")) {
            file = t.substr(9);
          } else if (t.starts_with("-o")) {
            file = t.substr(2);
          }
          if (starts_with(file, '|') || starts_with(file, '!')) command_text(*w[k], file.substr(1), s.depth);
        }
        return j;
      }
      case Special::Ltrace:
        return skip_opts(w, i + 1, {"-n", "-o", "-p", "-e", "-s", "-u", "-a", "-A", "-D", "-l", "-x", "-F"});
      // Both take one positional before the command: the CPU mask or list, the
      // priority.
      case Special::Taskset:
        return std::min(skip_opts(w, i + 1, {}) + 1, w.size());
      case Special::Chrt: {
        const std::size_t j =
            skip_opts(w, i + 1, {"-T", "-P", "-D", "--sched-runtime", "--sched-period", "--sched-deadline"});
        return std::min(j + 1, w.size());
      }
      case Special::Time:
        return skip_opts(w, i + 1, {"-f", "-o"});
      case Special::Exec:
        return skip_opts(w, i + 1, {"-a"});
      case Special::Nice:
        return skip_opts(w, i + 1, {"-n", "-c", "-p", "-P", "-u"});
      case Special::Watch:
        return watch(s, i).value_or(kEnded);
      case Special::Stdbuf:
        return skip_opts(w, i + 1, {"-i", "-o", "-e"});
      case Special::Chroot:
        return std::min(skip_opts(w, i + 1, {"--userspec", "--groups"}) + 1, w.size());
      case Special::Timeout: {
        const std::size_t j = skip_opts(w, i + 1, {"-s", "-k", "--signal", "--kill-after"});
        return std::min(j + 1, w.size());
      }
      case Special::Box:
        return i + 1;
      case Special::Applets:
        if (const std::optional<std::size_t> at = applet(s, i, base)) return *at;
        break;
      case Special::Nsenter:
        return skip_opts(w, i + 1, {"-t", "--target", "-S", "--setuid", "-G", "--setgid", "-w", "--wd", "-r",
                                    "--root", "--env"});
      case Special::Sshpass:
        return skip_opts(w, i + 1, {"-p", "-f", "-d", "-P"});
      case Special::SystemdRun:
        return skip_opts(w, i + 1,
                         {"-u", "--unit", "-p", "--property", "-H", "--host", "-M", "--machine", "-E", "--setenv",
                          "--description", "--slice", "--uid", "--gid", "--nice", "--working-directory", "--on-active",
                          "--on-boot", "--on-startup", "--on-unit-active", "--on-unit-inactive", "--on-calendar",
                          "--on-timezone-change", "--on-clock-change", "--timer-property", "--path-property",
                          "--socket-property", "--service-type", "-C", "--capsule"});
      case Special::Unshare:
        return skip_opts(w, i + 1, {"-S", "--setuid", "-G", "--setgid", "-R", "--root", "-w", "--wd", "--propagation",
                                    "--setgroups", "--map-user", "--map-group", "--map-users", "--map-groups"});
      case Special::Setpriv:
        return skip_opts(w, i + 1, {"--ruid", "--euid", "--rgid", "--egid", "--reuid", "--regid", "--groups",
                                    "--inh-caps", "--ambient-caps", "--bounding-set", "--securebits", "--pdeathsig",
                                    "--selinux-label", "--apparmor-profile", "--landlock-access", "--landlock-rule"});
      case Special::Flock:
        return flock(s, i).value_or(kEnded);
      case Special::Coproc:
        // "coproc NAME { ...; }" names the coprocess; otherwise the command follows.
        if (i + 2 < w.size() && !w[i + 2]->quoted && is_literal(w[i + 2]->text, "{")) return i + 3;
        return i + 1;
      case Special::Command:
        return command(s, i).value_or(kEnded);
      case Special::Runuser:
        if (!user_form(w, i)) break;
        {
          // "runuser -u USER [--] COMMAND": the command is no string for a shell.
          push(s, i, base, true);
          std::size_t j = skip_opts(w, i + 1, {"-u", "--user", "-g", "--group", "-G", "--supp-group", "-w",
                                               "--whitelist-environment"});
          if (j < w.size()) own_command(s, j, w.size(), Marks{}, true);
          return kEnded;
        }
      case Special::Su:
      case Special::Shell:
      case Special::Parallel:
      case Special::At:
      case Special::Script:
      case Special::Trap:
      case Special::Ssh:
      case Special::Eval:
      case Special::Xargs:
      case Special::Find:
      case Special::None:
        break;
    }
    // The rest carry a command in their words, which they are recorded with.
    push(s, i, base, true);
    switch (known.special) {
      case Special::Parallel:
        parallel(s, i);
        break;
      case Special::At:
        at(s, i);
        break;
      case Special::Script:
        script(s, i);
        break;
      case Special::Trap:
        trap(s, i);
        break;
      case Special::Su:
      case Special::Runuser:
        su(s, i);
        break;
      case Special::Shell:
        shell(s, i);
        break;
      case Special::Ssh: {
        const std::size_t host = skip_opts_ssh(w, i + 1);
        // ssh reads options after the host too, up to the command or "--".
        const std::size_t h = host < w.size() ? skip_opts_ssh(w, host + 1) : w.size();
        ssh_option_commands(s, i + 1, h);
        if (h < w.size()) {
          const std::string text = join_texts(w, h);
          remote(text);
          string(text, s.depth + 1);
        }
        // With no command, or a shell that reads its own, what ssh is fed runs there.
        if (h >= w.size() || remote_shell_reads_input(w, h)) {
          remote_feed_ = true;
          stdin_script(s, true, false);
        }
        break;
      }
      case Special::Eval: {
        if (i + 2 == w.size() && shell_setup(*w[i + 1])) return kEnded;
        for (std::size_t k = i + 1; k < w.size(); ++k) {
          if (w[k]->dynamic) result.unparseable = true;
          if (w[k]->computed) unread();
        }
        const std::string text = join_texts(w, i + 1);
        // eval runs in the line's own shell, with its variables.
        if (!text.empty()) {
          seed_ = *vars_at_[static_cast<std::size_t>(s.depth)];
          string(text, s.depth + 1);
        }
        break;
      }
      case Special::Xargs:
        xargs(s, i);
        break;
      case Special::Find:
        find(s, i);
        break;
      default:
        break;
    }
    return kEnded;
  }

  // A multicall program's applet: the word that names what it runs, made
  // the program word. Nothing when this use runs none.
  std::optional<std::size_t> applet(const Shape& s, std::size_t i, std::string_view base) {
    std::vector<std::string_view> after;
    for (std::size_t k = i + 1; k < s.w.size(); ++k) after.emplace_back(s.w[k]->text);
    const std::optional<orv_guard::detail::Applet> found = orv_guard::detail::applet_of(base, after);
    if (!found || found->name.find(tokenize::kIndeterminate) != std::string_view::npos) return std::nullopt;
    const std::size_t at = i + found->at;
    if (!found->name.empty()) s.w[at]->text = std::string(found->name);
    const auto from = s.w.begin() + static_cast<std::ptrdiff_t>(at) + 1;
    s.w.erase(from, from + static_cast<std::ptrdiff_t>(found->dropped));
    return at;
  }

  // A program that may run the texts its words hand it: what it is known to
  // run is read as the line's own commands; what it may run, as commands
  // that answer only for themselves. Interpreters' programs are read too.
  // `runner`: what kind of program kRunners lists it as. One known to run
  // some texts has given_texts() tell them; any other is known to run none,
  // and its input is not gathered.
  [[gnu::noinline]] void handed(const Shape& s, std::size_t i, std::string_view base,
                                orv_guard::detail::Runner runner) {
    const bool runs = orv_guard::detail::handling_of(runner) == orv_guard::detail::Handling::Runs;
    thread_local std::vector<orv_guard::detail::Arg> args;
    thread_local std::vector<std::pair<std::size_t, std::string_view>> texts;
    // Each argument is filled where it lies: one made whole first and copied
    // in was written in parts and read back at once, which the processor
    // cannot forward from its stores, for every word.
    args.resize(s.w.size() - i - 1);
    for (std::size_t k = 0; k < args.size(); ++k) {
      const W& word = *s.w[i + 1 + k];
      args[k].text = word.text;
      args[k].quoted = word.quoted;
    }
    const std::vector<std::string> input = runs ? input_texts(s) : std::vector<std::string>{};
    const orv_guard::detail::Given given =
        runs ? orv_guard::detail::given_texts(runner, base, args, input) : orv_guard::detail::Given{};
    const std::optional<std::string> alias = runner == orv_guard::detail::Runner::Git ? git_alias(args) : std::nullopt;
    orv_guard::detail::texts_it_may_run(args, texts);
    orv_guard::detail::drop_prose(base, args, texts);
    const std::vector<std::pair<std::size_t, std::string>> maybe(texts.begin(), texts.end());
    // Their views end where push() takes the words.
    args.clear();
    texts.clear();
    // What it reads from a pipe or a file the line does not hold is not known.
    if ((given.reads_input && input.empty() && redirected_input(s)) || given.runs_unread) {
      unread(model::Doubt::Input);
    }
    // Read while its words are whole: the record takes them.
    if (is_literal(base, "make") || is_literal(base, "gmake") || is_literal(base, "bmake")) computed_makefiles(s, i, base);
    // An interpreter's program that is read whole in its own language is not
    // read again as a line.
    const std::size_t record = result.cmds.size();
    const std::optional<std::size_t> code = recorded(s, i, base, given.command.has_value());
    // The files its own commands write are written as by a redirection.
    for (const std::string& file : given.writes) result.cmds[record].redirects.emplace_back(">", file);
    for (const std::string& line : given.lines) string(line, s.depth + 1);
    if (alias) string(*alias, s.depth + 1);
    if (given.command) own_command(s, i + 1 + *given.command, s.w.size(), Marks{}, true);
    for (const auto& [index, text] : maybe) {
      if (index != code) maybe_line(text, s.depth + 1);
    }
  }

  // What a call of a git alias runs; an alias it sets is kept for the
  // line's later calls.
  std::optional<std::string> git_alias(const std::vector<orv_guard::detail::Arg>& args) {
    static const orv_guard::detail::GitAliases kNone;
    std::optional<std::string> line = orv_guard::detail::alias_run(args, rare_ ? rare_->git_aliases : kNone);
    if (!line) {
      if (auto set = orv_guard::detail::alias_set(args)) rare().git_aliases.push_back(std::move(*set));
    }
    return line;
  }

  // A makefile named by a substitution ("make -f <(...)") is what its body
  // prints, where that is known; else what it runs is not.
  void computed_makefiles(const Shape& s, std::size_t i, std::string_view base) {
    for (std::size_t k = i + 1; k < s.w.size(); ++k) {
      const std::string_view t = s.w[k]->text;
      const W* file = nullptr;
      if ((is_literal(t, "-f") || is_literal(t, "--file") || is_literal(t, "--makefile")) && k + 1 < s.w.size()) {
        file = s.w[++k];
      } else if (t.starts_with("--file=") || t.starts_with("--makefile=") || (t.starts_with("-f") && t.size() > 2)) {
        file = s.w[k];
      }
      if (!file || file->subs.empty()) continue;
      for (const std::string& body : file->subs) {
        const std::optional<std::string> text = printed_text(body);
        if (!text) {
          unread(model::Doubt::Input);
          continue;
        }
        const std::vector<orv_guard::detail::Arg> from_input{{"-f", false}, {"-", false}};
        for (const std::string& line : orv_guard::detail::given_texts(base, from_input, {*text}).lines) {
          string(line, s.depth + 1);
        }
      }
    }
  }

  // What the line feeds a command's standard input, where it holds it: a
  // here-document or here-string, a file the line wrote, what the command
  // before a pipe prints.
  std::vector<std::string> input_texts(const Shape& s) const {
    std::optional<std::string> in = input_of(s.redirects, s.docs, s.piped ? fed_ : nullptr);
    if (!in) return {};
    return {std::move(*in)};
  }

  // The command's input is redirected or piped, not the terminal's.
  static bool redirected_input(const Shape& s) {
    return s.piped || std::any_of(s.redirects.begin(), s.redirects.end(),
                                  [](const auto& r) { return starts_with(r.first, '<'); });
  }


  // A database client reads what the program before the pipe prints: that
  // text as printed is judged, and one whose printing is not known leaves
  // what the server runs unknown.
  [[gnu::noinline]] void client_fed(const Shape& s) {
    if (fed_) {
      result.client_reads += *fed_;
      result.client_reads.push_back('\n');
    } else if (!s.pipe_from.empty() && (is_literal(s.pipe_from.back(), "printf") ||
                                        is_literal(s.pipe_from.back(), "echo"))) {
      unread(model::Doubt::Input);
    }
  }

  // What a database client is handed in its words and here-strings, as it
  // reads them: a keyword may come from a variable, a substitution's known
  // output or a line joined inside quotes, which the line as typed does not
  // show. Each word is a line of its own, as each is read apart.
  void client_words(const Shape& s) {
    const auto read = [&](const std::string& text) {
      if (text.empty() || starts_with(text, '-') || text.find(tokenize::kIndeterminate) != std::string::npos) return;
      result.client_reads += text;
      result.client_reads.push_back('\n');
      // A statement the client joins from literals before it runs it.
      if (std::optional<std::string> joined = orv_guard::detail::joined_literals(text)) {
        result.client_reads += *joined;
        result.client_reads.push_back('\n');
      }
      // The commands a store's script runs, its strings worked out.
      for (const std::string& command : orv_guard::detail::script_commands(text)) {
        result.client_reads += command;
        result.client_reads.push_back('\n');
      }
      if (!written_.empty()) read_sourced(text);
    };
    // The words are the record's now, just pushed.
    const std::vector<std::string>& args = result.cmds.back().args;
    for (const std::string& arg : args) read(arg);
    for (const auto& [op, target] : s.redirects) {
      if (is_literal(op, "<<<")) read(target);
      if (is_literal(op, "<")) read_written(target);
    }
    // A file of statements the line wrote: psql -f, duckdb -f, -init.
    if (written_.empty()) return;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string& a = args[k];
      if ((is_literal(a, "-f") || is_literal(a, "--file") || is_literal(a, "-init")) && k + 1 < args.size()) {
        read_written(args[k + 1]);
      } else if (a.starts_with("--file=")) {
        read_written(a.substr(7));
      }
    }
  }

  // The files a client's own commands read statements from: MySQL's source
  // and \., psql's \i, \ir and \include, SQLite's .read; each a command of
  // its own at the start of a line or after a ";".
  void read_sourced(std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find_first_of(";\n", start), text.size());
      std::string_view piece = text.substr(start, end - start);
      start = end + 1;
      while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
      for (const std::string_view command : {"source "sv, "\\. "sv, "\\i "sv, "\\ir "sv, "\\include "sv, ".read "sv}) {
        if (!piece.starts_with(command)) continue;
        std::string_view name = piece.substr(command.size());
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.remove_suffix(1);
        if (name.size() >= 2 && (name.front() == '\'' || name.front() == '"') && name.back() == name.front()) {
          name = name.substr(1, name.size() - 2);
        }
        if (!name.empty()) read_written(std::string(name));
        break;
      }
    }
  }

  // What the line wrote to a file a client reads, where it is known.
  void read_written(const std::string& name) {
    if (written_.empty()) return;
    const std::optional<std::string>* text = written_.file(name);
    if (!text || !*text) return;
    result.client_reads += **text;
    result.client_reads.push_back('\n');
  }

  // A program's record, with what it runs as an interpreter or reads as a
  // sourced script; which of its arguments holds an interpreter's program
  // read whole.
  std::optional<std::size_t> recorded(const Shape& s, std::size_t i, std::string_view base, bool keep_words) {
    const bool sourced = is_literal(base, "source") || is_literal(base, ".");
    push(s, i, base, keep_words || sourced);
    if (!written_.empty()) tool_files(base, s.depth);
    if (orv_guard::detail::may_be_client(base)) {
      if (const std::optional<orv_guard::detail::Client> client = orv_guard::detail::client_of(base)) {
        client_shell(*client, s, i);
      }
    }
    const std::optional<std::size_t> code = interpreter(s, i, base);
    if (orv_guard::detail::reads_statements(base)) [[unlikely]] {
      if (s.piped) client_fed(s);
      client_words(s);
    }
    if (sourced && i + 1 < s.w.size()) script_named(s, *s.w[i + 1], true);
    // A device told by SNMP to restart runs its own reload.
    if (is_literal(base, "snmpset")) [[unlikely]] {
      for (const std::string& command : orv_guard::detail::snmp_device_commands(result.cmds.back().args)) remote(command);
    }
    if (decoded_ && orv_guard::detail::database_client(base)) [[unlikely]] decoded_statements(s);
    if (!code && orv_guard::detail::may_be_other_interpreter(base)) {
      if (const std::optional<orv_guard::detail::OtherInterpreter> other = orv_guard::detail::other_interpreter(base)) {
        other_interpreted(*other, s);
      }
    }
    return code;
  }

  // A database client reading what a decoder made: the statements are not
  // in the line as they will be read.
  void decoded_statements(const Shape& s) {
    const Cmd& cmd = result.cmds.back();
    bool computed = cmd.dynamic_args || (s.piped && fed_decoded_);
    for (const auto& [op, target] : s.redirects) {
      // A here-string or an input file the line computes ("< <(...)").
      computed = computed || ((is_literal(op, "<<<") || is_literal(op, "<")) &&
                              target.find(tokenize::kIndeterminate) != std::string::npos);
    }
    if (computed) unread(model::Doubt::Input);
  }

  // An interpreter whose programs the check does not read: a program that
  // may call out to another, or one read from an input the line does not
  // hold, leaves what runs unknown.
  void other_interpreted(const orv_guard::detail::OtherInterpreter& interpreter, const Shape& s) {
    const auto calls_out = [&](std::string_view code) {
      return interpreter.runs_commands || orv_guard::detail::may_call_out(code);
    };
    const std::string program = result.cmds.back().program;
    const std::vector<std::string> args = result.cmds.back().args;
    // A program whose commands are read is judged by them; any other that
    // may call out leaves what runs unknown.
    const auto judged = [&](std::string_view text) {
      const std::optional<orv_guard::detail::CodeCommands> read = orv_guard::detail::code_commands(program, text);
      if (!read) {
        if (calls_out(text)) unread(model::Doubt::Code);
        return;
      }
      if (!read->whole) unread(model::Doubt::Code);
      for (const std::string& line : read->lines) string(line, s.depth + 1);
    };
    const orv_guard::detail::OtherCode code = orv_guard::detail::other_code(interpreter, args);
    if (code.unknown) unread(model::Doubt::Code);
    for (const std::string& text : code.texts) judged(text);
    if (code.script && !written_.empty()) {
      if (const std::optional<std::string>* text = written_.file(args[*code.script])) {
        if (!*text) {
          unread(model::Doubt::Code);
        } else {
          judged(std::string(**text));
        }
      }
    }
    if (!code.from_input) return;
    const bool redirected = std::any_of(s.redirects.begin(), s.redirects.end(),
                                        [](const auto& r) { return starts_with(r.first, '<'); });
    if (!s.piped && !redirected) return;
    const std::optional<std::string> input = input_of(s.redirects, s.docs, s.piped ? fed_ : nullptr);
    if (!input) return unread(model::Doubt::Input);
    judged(*input);
  }

  // The program of the record just pushed given to an interpreter: its
  // names begin with one of these letters, so most programs are passed over
  // on a test of bits rather than a search.
  // Which of its arguments is the program, when it was read whole.
  std::optional<std::size_t> interpreter(const Shape& s, std::size_t i, std::string_view base) {
    if (base.size() >= 3 && interpreter_initial(base[0])) {
      if (const std::optional<orv_guard::detail::Language> language = orv_guard::detail::language_of(base)) {
        return interpreted(*language, s, i);
      }
    }
    return std::nullopt;
  }

  // A text that may run, read as commands of its own: what it holds answers
  // for it alone, and what cannot be read of it leaves the line as it was.
  void maybe_line(const std::string& text, int depth) {
    const Analysis flags{{},          result.unparseable,     result.too_deep,  result.too_long, result.capped,
                         result.unread, result.wrappers_capped, result.fed_shell, result.doubt,   {},
                         {},            {},            {},            {}};
    const std::size_t before = result.cmds.size();
    string(text, depth);
    result.unparseable = flags.unparseable;
    result.too_deep = flags.too_deep;
    result.too_long = flags.too_long;
    result.capped = flags.capped;
    result.unread = flags.unread;
    result.wrappers_capped = flags.wrappers_capped;
    result.fed_shell = flags.fed_shell;
    result.doubt = flags.doubt;
    if (result.cmds.size() == before) return;
    result.maybe.take_tail(result.cmds, before);
    result.maybe_text += text;
    result.maybe_text.push_back('\n');
  }

  // export and the like of a variable whose value is a command; declare -n
  // makes a name stand for another.
  void declared(int depth) {
    const std::vector<std::string>& args = result.cmds.back().args;
    const bool reference = std::any_of(args.begin(), args.end(), [](const std::string& a) {
      return is_cluster(a) && a.find('n') != std::string::npos;
    });
    std::vector<std::string> commands;
    for (const std::string& a : args) {
      if (a.starts_with("PATH=")) written_.searched(std::string_view(a).substr(5));
      if (reference && tokenize::is_assign(a) && rare().refers.size() < 16) {
        const std::size_t eq = a.find('=');
        rare_->refers.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        continue;
      }
      if (auto command = orv_guard::detail::command_of_variable(referred(a))) commands.push_back(std::move(*command));
    }
    for (const std::string& command : commands) string(command, depth + 1);
  }

  // NAME=value with NAME a reference declare -n made written as the
  // variable it stands for.
  std::string referred(std::string_view assignment) const {
    std::string out(assignment);
    if (!rare_) return out;
    const auto& refers = rare_->refers;
    for (int hops = 0; hops < 8 && !refers.empty(); ++hops) {
      const std::size_t eq = out.find('=');
      if (eq == std::string::npos) break;
      std::string_view name = std::string_view(out).substr(0, eq);
      if (name.ends_with('+')) name.remove_suffix(1);
      const auto it = std::find_if(refers.rbegin(), refers.rend(), [&](const auto& r) { return r.first == name; });
      if (it == refers.rend()) break;
      out = it->second + out.substr(name.size());
    }
    return out;
  }

  // read or printf -v setting a variable whose value is a command: read
  // takes its value from the here-text the line feeds it, printf from its
  // format and words.
  void read_into(const Shape& s) {
    const Cmd& cmd = result.cmds.back();
    const bool printf = is_literal(cmd.program, "printf");
    // mapfile makes each line an element; a command variable's every element runs.
    const bool lines = is_literal(cmd.program, "mapfile") || is_literal(cmd.program, "readarray");
    std::vector<std::string> names;
    std::size_t k = 0;
    for (; k < cmd.args.size() && starts_with(cmd.args[k], '-') && cmd.args[k].size() > 1; ++k) {
      const std::string& t = cmd.args[k];
      if (is_literal(t, "--")) {
        ++k;
        break;
      }
      // The options that take a value, the name of -a and -v among them.
      const std::size_t letter =
          first_value_letter(t, printf  ? Names{"-v"}
                                : lines ? Names{"-d", "-n", "-O", "-s", "-u", "-C", "-c"}
                                        : Names{"-a", "-d", "-i", "-n", "-N", "-p", "-t", "-u"});
      if (letter == std::string::npos) continue;
      std::string value = t.substr(letter + 1);
      if (value.empty() && k + 1 < cmd.args.size()) value = cmd.args[++k];
      if (t[letter] == 'a' || t[letter] == 'v') names.push_back(std::move(value));
    }
    if (lines) {
      names.push_back(k < cmd.args.size() ? cmd.args[k] : std::string("MAPFILE"));
    } else if (!printf) {
      names.insert(names.end(), cmd.args.begin() + static_cast<std::ptrdiff_t>(k), cmd.args.end());
    }
    std::optional<std::string> value;
    bool known = true;
    if (printf) {
      if (names.empty() || k >= cmd.args.size()) return;
      const std::vector<std::string_view> words(cmd.args.begin() + static_cast<std::ptrdiff_t>(k), cmd.args.end());
      value = printed("printf", words, std::nullopt);
    } else {
      for (const auto& [op, target] : cmd.redirects) {
        if (is_literal(op, "<<<")) value = target;
      }
      if (!value && !s.docs.empty()) value = lines ? s.docs.front() : s.docs.front().substr(0, s.docs.front().find('\n'));
    }
    if (!value) known = false;
    for (const std::string& name : names) {
      const std::optional<std::string> command =
          orv_guard::detail::command_of_variable(referred(name + "=" + (value ? *value : std::string("\x01"))));
      if (!command) continue;
      if (!known || command->find(tokenize::kIndeterminate) != std::string::npos) {
        unread();
        continue;
      }
      string(*command, s.depth + 1);
    }
  }

  // An assignment before a command or alone. A variable that holds a command
  // a program or the shell runs has it read; a start-up file a shell reads
  // named as its input is that input (answered true). git's configuration
  // given in its variables, a key and a value of the same number, runs what
  // a command key's value names.
  bool assigned(const W& w, int depth, const Words& words = {}) {
    const std::string_view t = w.text;
    if (t.starts_with("PATH=")) [[unlikely]] written_.searched(t.substr(5));
    if (const std::optional<std::string> command = orv_guard::detail::command_of_variable(referred(t))) {
      if (w.computed) unread();
      string(*command, depth + 1);
      return false;
    }
    if (t.starts_with("GIT_CONFIG_VALUE_")) {
      const std::size_t eq = t.find('=');
      const std::string key = "GIT_CONFIG_KEY_" + std::string(t.substr(17, eq - 17)) + "=";
      for (const W* other : words) {
        if (!other->text.starts_with(key)) continue;
        if (auto command = orv_guard::detail::config_command(other->text.substr(key.size()), t.substr(eq + 1))) {
          if (w.computed) unread();
          string(*command, depth + 1);
        }
      }
      return false;
    }
    if (!t.starts_with("BASH_ENV=") && !t.starts_with("ENV=")) return false;
    if (w.computed) {
      from_substitution(w, depth);
      return false;
    }
    const std::string_view file = t.substr(t.find('=') + 1);
    if (!written_.empty()) {
      if (const std::optional<std::string>* text = written_.file(file)) {
        run_written(*text, depth);
        return false;
      }
    }
    return input_name(file);
  }

  static bool input_name(std::string_view name) {
    return listed(name, {"/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"});
  }

  // A script named by a word: the line's own input, or what a substitution
  // prints, is read; a name the line computes otherwise is not known.
  void script_named(const Shape& s, const W& word, bool runs) {
    if (!written_.empty()) {
      if (const std::optional<std::string>* text = written_.script(word.text)) {
        if (runs) {
          script_forks(word.text, *text);
          run_file(text, s.depth);
        }
        return;
      }
      // A name the line computes, or one relative to a folder not known, may
      // be a file the line wrote.
      if (runs && written_.key(word.text).empty()) unread(model::Doubt::Input);
    }
    if (input_name(word.text) || (is_literal(word.text, "-") && !word.quoted)) {
      stdin_script(s, runs);
    } else if (word.computed && runs && !shell_setup(word) && !in_named_folder(word.text)) {
      from_substitution(word, s.depth);
    }
  }

  // "$(poetry env info --path)/bin/activate": a file below a folder a
  // program names, read from the disk as any file named is, never the
  // program's output or the line's input.
  static bool in_named_folder(std::string_view text) {
    const std::size_t last = text.rfind(tokenize::kIndeterminate);
    if (last == std::string_view::npos) return false;
    const std::string_view tail = text.substr(last + 1);
    return tail.size() > 1 && tail[0] == '/' && tail.find_first_not_of('/') != std::string_view::npos;
  }

  // A word that is the set-up code a tool prints for the shell, as eval or
  // source of "$(ssh-agent -s)" or <(kubectl completion bash) run it: the
  // tool's own, which the user means to run.
  static bool shell_setup(const W& word) {
    return word.subs.size() == 1 && is_literal(word.text, "\x01") &&
           orv_guard::detail::substitution_output(word.subs.front()) == orv_guard::detail::Output::ShellSetup;
  }

  // The script a substitution's output is: read when it only prints text the
  // line holds, as written or decoded ("bash <(echo ... | base64 -d)").
  void from_substitution(const W& word, int depth) {
    if (word.subs.empty()) return unread();
    for (const std::string& body : word.subs) {
      std::optional<std::string> text = printed_text(body);
      if (!text) text = orv_guard::detail::computed_output(body);
      if (text) {
        string(*text, depth + 1);
      } else {
        unread(model::Doubt::Input);
      }
    }
  }

  // What a command prints when it is echo, printf or cat of a here-text with
  // nothing but fixed words; nothing for any other.
  static std::optional<std::string> printed(std::string_view program, const std::vector<std::string_view>& args,
                                            const std::optional<std::string_view>& here) {
    for (const std::string_view a : args) {
      if (a.find(tokenize::kIndeterminate) != std::string_view::npos) return std::nullopt;
    }
    if (is_literal(program, "echo")) return orv_guard::detail::echo_output(args);
    if (is_literal(program, "printf")) return orv_guard::detail::printf_output(args);
    if (is_literal(program, "cat") && here && (args.empty() || (args.size() == 1 && is_literal(args[0], "-")))) {
      return std::string(*here);
    }
    return std::nullopt;
  }

  // printed() of a substitution's body, lexed on its own.
  static std::optional<std::string> printed_text(std::string_view body) {
    tokenize::Vars vars;
    const tokenize::Lexed lexed = tokenize::lex(body, vars);
    if (lexed.unterminated) return std::nullopt;
    std::vector<std::string_view> words;
    std::optional<std::string_view> here;
    const tokenize::Tok* pending = nullptr;
    for (const tokenize::Tok& tok : lexed.tokens) {
      if (const W* w = tok.word()) {
        if (!pending) {
          words.push_back(w->text);
          continue;
        }
        if (is_literal(pending->text, "<<<")) {
          here = w->text;
        } else if (is_literal(pending->text, "<<") || is_literal(pending->text, "<<-")) {
          here = pending->doc ? std::string_view(*pending->doc) : std::string_view();
        } else if (pending->text.find('>') == std::string::npos) {
          return std::nullopt;
        }
        pending = nullptr;
      } else if (tok.kind == tokenize::Tok::Kind::Redir) {
        pending = &tok;
      } else if (tok.op != tokenize::OpKind::Newline) {
        return std::nullopt;
      }
    }
    if (words.empty()) return std::nullopt;
    const std::vector<std::string_view> args(words.begin() + 1, words.end());
    return printed(base_view(words[0]), args, here);
  }

  // What the command just recorded prints into a pipe, as printed() reads it.
  static std::optional<std::string> printed_by(const Cmd& cmd, const Docs& docs) {
    const std::string_view program = cmd.program;
    if (!is_literal(program, "echo") && !is_literal(program, "printf") && !is_literal(program, "cat")) {
      return std::nullopt;
    }
    std::optional<std::string_view> here;
    for (const auto& [op, target] : cmd.redirects) {
      if (is_literal(op, "<<<")) here = target;
      if ((is_literal(op, "<<") || is_literal(op, "<<-")) && !docs.empty()) here = docs.front();
    }
    const std::vector<std::string_view> args(cmd.args.begin(), cmd.args.end());
    return printed(cmd.program, args, here);
  }

  // xargs runs its command with the operands it reads: those the line
  // holds (a here-text, a literal piped in, a file it wrote) are the
  // command's words. Those of a list computed when it runs are not known: a
  // command whose rule needs its target is then unread, and a shell text
  // they fill is asked about.
  void xargs(const Shape& s, std::size_t i) {
    const Words& w = s.w;
    std::optional<std::string> replace;
    std::optional<std::string> file;
    std::optional<char> delimiter;  // none: blanks and quotes, as xargs reads by default
    bool lines = false;
    std::size_t j = i + 1;
    for (; j < w.size() && starts_with(w[j]->text, '-') && w[j]->text.size() > 1; ++j) {
      const std::string& t = w[j]->text;
      const bool next = j + 1 < w.size();
      if (is_literal(t, "--")) {
        ++j;
        break;
      }
      if (is_literal(t, "-I") && next) {
        replace = w[++j]->text;
      } else if (t.starts_with("-I") || t.starts_with("--replace=")) {
        replace = t.substr(t.find_first_of("I=") + 1);
      } else if (is_literal(t, "-i") || is_literal(t, "--replace")) {
        replace = "{}";
      } else if (t.starts_with("-i")) {
        replace = t.substr(2);
      } else if (is_literal(t, "-0") || is_literal(t, "--null")) {
        delimiter = '\0';
      } else if ((is_literal(t, "-d") || is_literal(t, "--delimiter")) && next) {
        delimiter = delimiter_of(w[++j]->text);
      } else if (t.starts_with("--delimiter=") || (t.starts_with("-d") && !t.starts_with("--"))) {
        delimiter = delimiter_of(t.substr(t.starts_with("-d") ? 2 : 12));
      } else if ((is_literal(t, "-a") || is_literal(t, "--arg-file")) && next) {
        file = w[++j]->text;
      } else if (t.starts_with("--arg-file=")) {
        file = t.substr(11);
      } else if (is_literal(t, "-L") || is_literal(t, "-l") || t.starts_with("--max-lines")) {
        lines = true;
        if (is_literal(t, "-L") && next) ++j;
      } else if (listed(t, {"-n", "-P", "-s", "-E", "--max-args", "--max-procs", "--max-chars"}) && next) {
        // -e and --eof take their value only when it is attached: the word
        // after them is the command.
        ++j;
      }
    }
    if (j >= w.size()) return;
    std::optional<std::string> input;
    if (file) {
      const std::optional<std::string>* text = written_.file(*file);
      if (text) input = *text;
    } else {
      input = input_of(s.redirects, s.docs, fed_);
    }
    if (!input) return unknown_operands(s, j, w.size(), replace, !file);
    std::vector<std::string> operands = xargs_operands(*input, delimiter, lines || replace.has_value());
    if (!replace) {
      Words part(w.begin() + static_cast<std::ptrdiff_t>(j), w.end());
      for (std::string& operand : operands) {
        W& made = rare().made.emplace_back();
        made.text = std::move(operand);
        part.push_back(&made);
      }
      return own_words(s, part);
    }
    std::size_t runs = 0;
    for (const std::string& operand : operands) {
      if (runs++ == kMaxWrappers) {
        result.unparseable = true;
        result.capped = true;
        return;
      }
      Words part;
      for (std::size_t k = j; k < w.size(); ++k) {
        W& made = rare().made.emplace_back(*w[k]);
        for (std::size_t at = made.text.find(*replace); !replace->empty() && at != std::string::npos;
             at = made.text.find(*replace, at + operand.size())) {
          made.text.replace(at, replace->size(), operand);
        }
        part.push_back(&made);
      }
      own_words(s, part);
    }
  }

  // A command run with operands computed when it runs: a rule that needs
  // its target cannot tell it, and a shell text they fill is not known.
  // What it is given is still of the kind the command before the pipe
  // prints (paths under find's start paths, a cluster's objects), and the
  // command's own effect holds whatever they are: a command whose rules read
  // its target is given words that stand in for them, where xargs puts its
  // operands.
  void unknown_operands(const Shape& s, std::size_t from, std::size_t to, const std::optional<std::string>& replace,
                        bool from_pipe) {
    const std::size_t before = result.cmds.size();
    const std::size_t feeder = from_pipe && s.piped ? fed_by_ : Pipeline::kNoStage;
    own_command(s, from, to, Marks{true, false});
    for (std::size_t k = before; k < result.cmds.size(); ++k) {
      Cmd& cmd = result.cmds[k];
      if (!cmd.via_xargs || cmd.dynamic_program || !needs_target(cmd)) continue;
      const std::vector<std::string> operands = feeder < before
                                                    ? orv_guard::detail::printed_operands(result.cmds[feeder])
                                                    : std::vector<std::string>{orv_guard::detail::unknown_operand()};
      bool placed = false;
      if (replace && !replace->empty()) {
        for (std::string& a : cmd.args) {
          for (std::size_t at = a.find(*replace); at != std::string::npos;
               at = a.find(*replace, at + operands.front().size())) {
            a.replace(at, replace->size(), operands.front());
            placed = true;
          }
        }
      } else {
        cmd.args.insert(cmd.args.end(), operands.begin(), operands.end());
        placed = true;
      }
      cmd.dynamic_args = cmd.dynamic_args || placed;
      cmd.args_may_split = cmd.args_may_split || placed;
    }
    for (std::size_t k = before; k < result.cmds.size(); ++k) {
      if (needs_target(result.cmds[k])) unread(model::Doubt::Input);
      if (shell_text(result.cmds[k]) && !result.unparseable) {
        result.doubt = model::Doubt::Input;
        result.unparseable = true;
      }
    }
  }

  // Words made for the line, run as a command of their own.
  void own_words(const Shape& s, Words& part) {
    const Redirects none;
    const Docs no_docs;
    const std::vector<std::string> no_pipe;
    const Shape inner{part, none, no_docs, no_pipe, false, s.depth, Marks{}};
    own_command(inner, 0, part.size(), Marks{});
  }

  // xargs's delimiter as written: a character, or an escape of C's.
  static char delimiter_of(std::string_view d) {
    if (d.size() == 2 && d[0] == '\\') {
      switch (d[1]) {
        case 'n': return '\n';
        case 't': return '\t';
        case '0': return '\0';
        default: return d[1];
      }
    }
    return d.empty() ? '\n' : d[0];
  }

  // The operands xargs reads from a text: split at the delimiter, or, by
  // default, at blanks and newlines with quotes and backslashes as it reads
  // them; one a line when it runs its command per line.
  static std::vector<std::string> xargs_operands(std::string_view text, std::optional<char> delimiter, bool by_line) {
    std::vector<std::string> out;
    if (delimiter || by_line) {
      const char end = delimiter.value_or('\n');
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t stop = std::min(text.find(end, at), text.size());
        std::string_view piece = text.substr(at, stop - at);
        if (by_line && !delimiter) {
          while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
        }
        if (!piece.empty()) out.emplace_back(piece);
        at = stop + 1;
      }
      return out;
    }
    std::string word;
    bool in_word = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      if (c == ' ' || c == '\t' || c == '\n') {
        if (in_word) out.push_back(std::move(word));
        word.clear();
        in_word = false;
      } else if ((c == '\'' || c == '"') && text.find(c, k + 1) != std::string_view::npos) {
        const std::size_t close = text.find(c, k + 1);
        word.append(text.substr(k + 1, close - k - 1));
        in_word = true;
        k = close;
      } else if (c == '\\' && k + 1 < text.size()) {
        word.push_back(text[++k]);
        in_word = true;
      } else {
        word.push_back(c);
        in_word = true;
      }
    }
    if (in_word) out.push_back(std::move(word));
    return out;
  }

  // A command whose rules need its target to judge it: a recursive delete
  // or change of mode, a truncation, a cluster's or container's removal.
  static bool needs_target(const Cmd& cmd) {
    const std::string_view p = cmd.program;
    const auto has = [&](std::initializer_list<std::string_view> words) {
      return std::any_of(cmd.args.begin(), cmd.args.end(), [&](const std::string& a) { return listed(a, words); });
    };
    const auto recursive = [&] {
      return std::any_of(cmd.args.begin(), cmd.args.end(), [](const std::string& a) {
        return is_literal(a, "--recursive") || (is_cluster(a) && a.find_first_of("rR") != std::string::npos);
      });
    };
    if (is_literal(p, "rm")) return recursive();
    if (is_literal(p, "chmod") || is_literal(p, "chown") || is_literal(p, "chgrp")) return recursive();
    if (is_literal(p, "truncate") || is_literal(p, "shred") || is_literal(p, "wipefs")) return true;
    if (is_literal(p, "kubectl") || is_literal(p, "oc")) return has({"delete"});
    if (is_literal(p, "docker") || is_literal(p, "podman") || is_literal(p, "nerdctl")) {
      return has({"rm", "rmi", "kill", "prune"});
    }
    return false;
  }

  // A shell given a text to run ("sh -c TEXT").
  static bool shell_text(const Cmd& cmd) {
    if (!listed(cmd.program, {"sh", "ash", "bash", "dash", "ksh", "zsh", "mksh"})) return false;
    return std::any_of(cmd.args.begin(), cmd.args.end(),
                       [](const std::string& a) { return is_cluster(a) && a.find('c') != std::string::npos; });
  }

  // A function the text defines and calls that starts itself twice at once.
  void forking_functions(const tokenize::Lexed& lexed) {
    if (!result.forks_itself.empty()) return;
    for (const auto& [name, body] : lexed.functions) {
      if (orv_guard::detail::starts_itself_twice(body, name, false) &&
          orv_guard::detail::called_outside_definition(lexed.tokens, name)) {
        result.forks_itself = name + "() { " + body + " }";
        return;
      }
    }
  }

  // Functions the text defines, kept for their calls.
  void defined(std::vector<std::pair<std::string, std::string>>& functions) {
    static constexpr std::size_t kMostFunctions = 16;
    for (auto& f : functions) {
      if (rare().functions.size() == kMostFunctions) break;
      rare_->bound |= bound_bit(f.first);
      rare_->functions.push_back(std::move(f));
    }
  }

  // Where a cd goes, for the files the line names by relative paths after
  // it; popd, "cd -" and a folder the line computes go where it is not known.
  void moved(const Cmd& cmd) {
    std::optional<std::string_view> to = "~";
    bool named = false;
    for (const std::string& a : cmd.args) {
      if (!named && starts_with(a, '-') && !is_literal(a, "-") && !is_literal(a, "--")) continue;
      if (is_literal(a, "--") && !named) continue;
      to = a;
      named = true;
    }
    if (is_literal(cmd.program, "popd") || (is_literal(cmd.program, "pushd") && !named) ||
        to->find(tokenize::kIndeterminate) != std::string_view::npos) {
      to.reset();
    }
    written_.moved(to);
  }

  // "hash -p PATH NAME": the name runs the program at the path.
  void hashed(const Cmd& cmd) {
    for (std::size_t k = 0; k + 2 < cmd.args.size(); ++k) {
      if (!is_literal(cmd.args[k], "-p")) continue;
      const std::string& path = cmd.args[k + 1];
      for (std::size_t n = k + 2; n < cmd.args.size(); ++n) {
        rare().hashed.insert_or_assign(cmd.args[n], path);
        rare_->bound |= bound_bit(cmd.args[n]);
        if (path.find(tokenize::kIndeterminate) != std::string::npos) unread();
      }
      return;
    }
  }

  // A program word that names what the line bound elsewhere: a name hash
  // bound to a path is that program; a function the line defined runs its
  // body, the call's words its positional parameters. Asked only of a word
  // whose bit among the bound names' is set.
  void named_elsewhere(const Shape& s, std::size_t i) {
    Rare& bound = *rare_;
    W& word = *s.w[i];
    if (const auto it = bound.hashed.find(word.text); it != bound.hashed.end()) {
      word.text = it->second;
      word.dynamic = word.text.find(tokenize::kIndeterminate) != std::string::npos;
      return;
    }
    const auto f = std::find_if(bound.functions.rbegin(), bound.functions.rend(),
                                [&](const auto& function) { return function.first == word.text; });
    if (f == bound.functions.rend()) return;
    if (std::find(bound.expanding.begin(), bound.expanding.end(), f->first) != bound.expanding.end()) return;
    // Functions calling each other past the nesting cap are read no
    // deeper: the line is not read whole, but nothing is hidden past a cap
    // of the input's making, so it is not asked of whoever types it.
    if (s.depth + 1 >= kMaxDepth) {
      result.unparseable = true;
      result.too_deep = true;
      return;
    }
    const std::string name = f->first;
    const std::string body = f->second;
    if (!spend(body.size())) return;
    seed_ = *vars_at_[static_cast<std::size_t>(s.depth)];
    seed_.insert_or_assign("0", name);
    seed_positional(s.w, i + 1);
    bound.expanding.push_back(name);
    string(body, s.depth + 1);
    bound.expanding.pop_back();
  }


  // What a command prints when the line holds it: tee and cat pass on what
  // they are fed, cat what the files the line wrote hold, echo and printf
  // print their words, and a decoder what the check can decode of its input.
  std::optional<std::string> output_of(const Cmd& cmd, const Docs& docs, const std::optional<std::string>& feeds,
                                       bool decodes) const {
    // What gunzip and its kin unpack from an input the line holds.
    if (orv_guard::detail::unpacks(cmd.program, cmd.args)) [[unlikely]] {
      const std::optional<std::string> input = input_of(cmd.redirects, docs, feeds ? &*feeds : nullptr);
      return input ? orv_guard::detail::unpacked(cmd.program, *input) : std::nullopt;
    }
    if (!decodes && !passes_input(cmd)) {
      if (!written_.empty() && !cmd.args.empty() && is_literal(cmd.program, "cat")) return written_cat(cmd);
      return printed_by(cmd, docs);
    }
    const std::optional<std::string> input = input_of(cmd.redirects, docs, feeds ? &*feeds : nullptr);
    if (!decodes || !input) return input;
    return orv_guard::detail::decoded(cmd.program, cmd.args, *input);
  }

  // cat of files the line wrote: what they hold, one after another. An
  // option changes what it prints.
  std::optional<std::string> written_cat(const Cmd& cmd) const {
    std::string out;
    for (const std::string& a : cmd.args) {
      if (starts_with(a, '-')) return std::nullopt;
      const std::optional<std::string>* text = written_.file(a);
      if (!text || !*text) return std::nullopt;
      out += **text;
    }
    return out;
  }

  static bool passes_input(const Cmd& cmd) {
    if (is_literal(cmd.program, "tee")) return true;
    return is_literal(cmd.program, "cat") &&
           (cmd.args.empty() || (cmd.args.size() == 1 && is_literal(cmd.args[0], "-")));
  }

  // What a command reads as its input when the line holds it: a here-text,
  // a file the line wrote, or what it is fed through the pipe.
  std::optional<std::string> input_of(const Redirects& redirects, const Docs& docs, const std::string* feeds) const {
    std::optional<std::string> in = feeds ? std::optional<std::string>(*feeds) : std::nullopt;
    std::size_t doc = 0;
    for (const auto& [op, target] : redirects) {
      if (is_literal(op, "<<<")) {
        in = target.find(tokenize::kIndeterminate) == std::string::npos ? std::optional(target + "\n") : std::nullopt;
      } else if (is_literal(op, "<<") || is_literal(op, "<<-")) {
        in = doc < docs.size() ? docs[doc++] : std::string();
      } else if (is_literal(op, "<")) {
        const std::optional<std::string>* file = written_.file(target);
        in = file ? *file : std::nullopt;
      } else if (starts_with(op, '<')) {
        in.reset();
      }
    }
    return in;
  }

  // A redirection that writes a file: not a descriptor or a device.
  static bool into_file(std::string_view op, std::string_view target) {
    return op.find('>') != std::string_view::npos && !starts_with(op, '<') && !is_descriptor(op, target) &&
           !target.starts_with("/dev/");
  }

  // Whether wrote() may find a text the command writes run later, by a
  // shell's start-up file, a cron table or a unit. Asked of the line's last
  // command, whose files no later command reads: one that writes none such
  // is then not recorded at all. The other programs wrote() reads (those
  // that copy, install or edit files or feed cron) are taken to, as is a
  // redirection or tee into such a file.
  bool writes_for_later(const Cmd& cmd) const {
    using orv_guard::detail::Later;
    if (cmd.dynamic_program) return false;
    const auto runs_later = [&](std::string_view name) {
      return orv_guard::detail::runs_later(written_.key(name)) != Later::No;
    };
    for (const auto& [op, target] : cmd.redirects) {
      if (into_file(op, target) && runs_later(target)) return true;
    }
    if (is_literal(cmd.program, "tee")) {
      return std::any_of(cmd.args.begin(), cmd.args.end(),
                         [&](const std::string& a) { return !starts_with(a, '-') && runs_later(a); });
    }
    return read_again(cmd.program) == ReadAgain::WritesByName;
  }

  // The files a command writes, with the text it writes into each when the
  // line holds it: kept by name for a later run, and read now when a shell's
  // start-up file or a cron table will run it later.
  [[gnu::noinline]] void wrote(const Cmd& cmd, const Docs& docs, const std::optional<std::string>& feeds, int depth) {
    if (cmd.dynamic_program) return;
    // The line's last command (the only one of the top text handed on once
    // line_ends_ is set; the texts within it are deeper) writes files no
    // command reads after it: only a text that runs later needs the record.
    if (depth == 0 && line_ends_ && !writes_for_later(cmd)) return;
    const bool tee = is_literal(cmd.program, "tee");
    std::optional<std::optional<std::string>> out;  // what it prints, found once
    const auto printed_out = [&]() -> const std::optional<std::string>& {
      if (!out) {
        out = output_of(cmd, docs, feeds,
                        orv_guard::detail::may_decode(cmd.program) && orv_guard::detail::decodes(cmd.program, cmd.args));
      }
      return *out;
    };
    for (const auto& [op, target] : cmd.redirects) {
      if (is_descriptor(op, target)) {
        // Nearly every line opens no file by exec: "2>&1" and the like write
        // nowhere the line keeps.
        if (!opened_.empty()) [[unlikely]] {
          if (is_literal(target, "-")) {
            if (cmd.program.empty()) opened_.clear();
          } else if (!orv_guard::detail::is_one_of(target, "0", "1", "2")) {
            descriptor_write(printed_out(), depth);
          }
        }
        continue;
      }
      if (!into_file(op, target)) continue;
      if (cmd.program.empty()) [[unlikely]] {
        // Opened by exec, or emptied: nothing is written yet, and what is
        // written through a descriptor later goes there.
        std::string key = written_.key(target);
        if (!key.empty() && opened_.size() < 8) opened_.push_back(key);
        record_write(std::move(key), std::string(), op.find(">>") != std::string::npos, depth);
        continue;
      }
      if (orv_guard::detail::is_one_of(cmd.program, "curl", "wget")) {
        if (std::optional<std::string> url = orv_guard::detail::printed_download(cmd.program, cmd.args)) {
          written_.downloaded(written_.key(target), std::move(*url));
          continue;
        }
      }
      record_write(written_.key(target), printed_out(), op.find(">>") != std::string::npos, depth);
    }
    if (tee) {
      bool append = false;
      std::vector<std::string_view> names;
      for (const std::string& a : cmd.args) {
        if (is_literal(a, "-a") || is_literal(a, "--append")) {
          append = true;
        } else if (!starts_with(a, '-')) {
          names.push_back(a);
        }
      }
      for (const std::string_view name : names) {
        std::string key = written_.key(name);
        if (!key.starts_with("/dev/")) record_write(std::move(key), printed_out(), append, depth);
      }
    } else if (is_literal(cmd.program, "install")) {
      installed(cmd, docs, feeds, depth);
    } else if (is_literal(cmd.program, "cp") || is_literal(cmd.program, "mv")) {
      copied(cmd, docs, feeds, depth);
    } else if (is_literal(cmd.program, "dd")) {
      dd_wrote(cmd, docs, feeds, depth);
    } else if (is_literal(cmd.program, "sed")) {
      sed_in_place(cmd, depth);
    } else if (is_literal(cmd.program, "crontab")) {
      crontab_input(cmd, docs, feeds, depth);
    } else if (is_literal(cmd.program, "sponge")) {
      // What it soaks up from its input, written once the input ends.
      const bool append = std::any_of(cmd.args.begin(), cmd.args.end(), [](const std::string& a) {
        return is_literal(a, "-a");
      });
      for (const std::string& a : cmd.args) {
        if (starts_with(a, '-')) continue;
        record_write(written_.key(a), input_of(cmd.redirects, docs, feeds ? &*feeds : nullptr), append, depth);
        break;
      }
    } else {
      saved(cmd, depth);
    }
    if (const std::optional<orv_guard::detail::ProgramCopy> copy = orv_guard::detail::program_copy(cmd)) {
      named_copy(*copy);
    }
  }

  // A program copied, moved or linked to a new name: that name runs it for
  // the rest of the line, on PATH too when put in one of its usual folders.
  // A file the line wrote keeps its text instead, as does one copied from
  // the line's input.
  void named_copy(const orv_guard::detail::ProgramCopy& copy) {
    // Its input, a device or a process's file is no program.
    if (written_.file(copy.from) || copy.from.starts_with("/dev/") || copy.from.starts_with("/proc/")) return;
    std::string to = written_.key(copy.to);
    if (to.empty()) return;
    std::string from(copy.from);
    if (rare_) {
      if (const auto it = rare_->copies.find(written_.key(from)); it != rare_->copies.end()) from = it->second;
    }
    const std::size_t slash = to.rfind('/');
    if (slash != std::string::npos &&
        listed(std::string_view(to).substr(0, slash),
               {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})) {
      const std::string name = to.substr(slash + 1);
      rare().hashed.insert_or_assign(name, from);
      rare_->bound |= bound_bit(name);
    }
    rare().copies.insert_or_assign(std::move(to), std::move(from));
  }

  // A script the line wrote that starts itself twice at once when run.
  void script_forks(std::string_view name, const std::optional<std::string>& text) {
    if (text && result.forks_itself.empty() && orv_guard::detail::starts_itself_twice(*text, name, true)) {
      result.forks_itself = std::string(name) + ": " + *text;
    }
  }

  // A program word naming a copy the line made of a program: that program.
  void copy_run(W& word) const {
    const auto it = rare_->copies.find(written_.key(word.text));
    if (it != rare_->copies.end()) word.text = it->second;
  }

  // A write through a descriptor ">&N" after exec opened files: into the
  // one it opened, or a text not known into each when it opened more.
  void descriptor_write(const std::optional<std::string>& text, int depth) {
    const std::vector<std::string> files = opened_;
    for (const std::string& key : files) {
      record_write(key, files.size() == 1 ? text : std::nullopt, true, depth);
    }
  }

  // The bodies of the >(...) a command writes into read what it writes:
  // what it prints into a redirection, what tee copies into its files.
  void feed_subs(std::size_t record, const Docs& docs, const std::optional<std::string>& feeds, int depth) {
    std::vector<FedSub> bodies;
    for (auto it = fed_subs_.begin(); it != fed_subs_.end();) {
      if (it->depth == depth) {
        bodies.push_back(std::move(*it));
        it = fed_subs_.erase(it);
      } else {
        ++it;
      }
    }
    if (bodies.empty() || result.cmds.size() <= record) return;
    const Cmd cmd = result.cmds[record];
    const std::optional<std::string> out = output_of(cmd, docs, feeds, false);
    for (FedSub& sub : bodies) {
      if (!sub.redirected && !is_literal(cmd.program, "tee")) continue;
      feed_ = Feed{cmd.program, out};
      string(sub.body, depth + 1);
      feed_.reset();
    }
  }

  // What a download, a link, a patch or a checkout leaves in the files it
  // names.
  void saved(const Cmd& cmd, int depth) {
    using Kind = orv_guard::detail::Saved::Kind;
    for (orv_guard::detail::Saved& file : orv_guard::detail::saved_by(cmd.program, cmd.args)) {
      switch (file.kind) {
        case Kind::Download:
          written_.downloaded(written_.key(file.name), std::move(file.from));
          break;
        case Kind::Patched:
          written_.patched();
          break;
        case Kind::Unknown:
          record_write(written_.key(file.name), std::nullopt, false, depth);
          break;
        case Kind::Appended:
          record_write(written_.key(file.name), file.from, true, depth);
          break;
        case Kind::Link:
          if (const std::string* url = written_.download(file.from)) {
            const std::string from = *url;
            written_.downloaded(written_.key(file.name), from);
          } else if (const std::optional<std::string>* text = written_.file(file.from)) {
            const std::optional<std::string> copy = *text;
            record_write(written_.key(file.name), copy, false, depth);
          }
          break;
      }
    }
  }

  // A file the line wrote, run as a program or a shell's script: what a
  // download holds is run as a download piped into a shell is.
  void run_file(const std::optional<std::string>* text, int depth) {
    if (const std::string* url = written_.download(text)) {
      if (!spend(url->size())) return;
      std::string line = "curl -fsSL '";
      for (const char c : *url) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
      line += "' | sh";
      return string(line, depth + 1);
    }
    run_written(*text, depth);
  }

  // The files a build or task tool reads when it runs: the commands in one
  // the line wrote are the line's.
  void tool_files(std::string_view base, int depth) {
    const std::optional<orv_guard::detail::ToolRead> read =
        orv_guard::detail::tool_reads(base, result.cmds.back().args);
    if (!read) return;
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    for (const std::string& name : read->names) {
      if (name.ends_with('/')) {
        for (const auto* file : written_.under_folder(name, read->any_with)) {
          if (read->kind == orv_guard::detail::ToolFile::Program) {
            run_file(&file->second, depth);
          } else {
            files.push_back(*file);
          }
        }
      } else if (const std::optional<std::string>* text = written_.file(name)) {
        if (read->kind == orv_guard::detail::ToolFile::Program) {
          run_file(text, depth);
        } else {
          files.emplace_back(name, *text);
        }
      }
    }
    for (const auto& [name, text] : files) {
      if (!text) {
        unread(model::Doubt::Input);
        continue;
      }
      if (!spend(text->size())) return;
      const orv_guard::detail::FileCommands commands = orv_guard::detail::file_commands(*read, *text);
      if (!commands.whole) unread(model::Doubt::Code);
      std::size_t runs = 0;
      for (const std::string& line : commands.lines) {
        if (runs++ == kMaxWrappers * 4) {
          result.unparseable = true;
          result.capped = true;
          return;
        }
        string(line, depth + 1);
      }
      if (commands.language) program_lines(*commands.language, *text, depth, runs);
    }
  }

  // "install [options] /dev/stdin DEST": what it reads is what DEST holds.
  void installed(const Cmd& cmd, const Docs& docs, const std::optional<std::string>& feeds, int depth) {
    static const Names kValue = {"-m", "--mode", "-o", "--owner", "-g", "--group", "-S", "--suffix"};
    std::vector<std::string_view> operands;
    for (std::size_t k = 0; k < cmd.args.size(); ++k) {
      const std::string& a = cmd.args[k];
      if (listed(a, kValue)) {
        ++k;
      } else if (is_literal(a, "-t") || is_literal(a, "-d") || a.starts_with("--target-directory")) {
        return;
      } else if (!starts_with(a, '-') || is_literal(a, "-")) {
        operands.push_back(a);
      }
    }
    if (operands.size() != 2 || !input_name(operands[0])) return;
    record_write(written_.key(operands[1]), input_of(cmd.redirects, docs, feeds ? &*feeds : nullptr), false, depth);
  }

  // "cp SOURCE DEST" and mv: DEST holds what SOURCE held, when the line
  // wrote it or feeds it as the input; a file the line wrote that another
  // overwrites then holds a text not known.
  void copied(const Cmd& cmd, const Docs& docs, const std::optional<std::string>& feeds, int depth) {
    static const Names kValue = {"-S", "--suffix"};
    std::vector<std::string_view> operands;
    for (std::size_t k = 0; k < cmd.args.size(); ++k) {
      const std::string& a = cmd.args[k];
      if (listed(a, kValue)) {
        ++k;
      } else if (is_literal(a, "-t") || a.starts_with("--target-directory")) {
        return;
      } else if (!starts_with(a, '-') || is_literal(a, "-")) {
        operands.push_back(a);
      }
    }
    if (operands.size() != 2) return;
    std::string to(operands[1]);
    // Into a folder named as one: the file of the source's name there.
    if (to.ends_with('/')) to += base_view(operands[0]);
    if (input_name(operands[0])) {
      return record_write(written_.key(to), input_of(cmd.redirects, docs, feeds ? &*feeds : nullptr), false, depth);
    }
    if (const std::optional<std::string>* text = written_.file(operands[0])) {
      const std::optional<std::string> copy = *text;
      return record_write(written_.key(to), copy, false, depth);
    }
    if (written_.file(to)) record_write(written_.key(to), std::nullopt, false, depth);
  }

  // "sed -i SCRIPT FILE...": the text its a, i and c commands add, and an
  // s command's replacement, enter the file. Added to a start-up file or a
  // cron table, that text runs later; a file the line wrote then holds what
  // an append or an insert makes of it, or a text not known.
  void sed_in_place(const Cmd& cmd, int depth) {
    bool in_place = false;
    std::vector<std::string_view> scripts;
    std::vector<std::string_view> files;
    bool script_file = false;
    for (std::size_t k = 0; k < cmd.args.size(); ++k) {
      const std::string_view a = cmd.args[k];
      if (a == "-e" || a == "--expression") {
        if (k + 1 < cmd.args.size()) scripts.emplace_back(cmd.args[++k]);
      } else if (a.starts_with("--expression=")) {
        scripts.push_back(a.substr(13));
      } else if (a == "-f" || a.starts_with("--file")) {
        script_file = true;
        if (a == "-f") ++k;
      } else if (a.starts_with("--in-place")) {
        in_place = true;
      } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
        // What follows -i in its cluster is the backup's suffix; an "e"
        // ending a cluster without it takes the next word as a script.
        if (a.find('i') != std::string_view::npos) {
          in_place = true;
        } else if (a.back() == 'e' && k + 1 < cmd.args.size()) {
          scripts.emplace_back(cmd.args[++k]);
        }
      } else if (!a.starts_with('-')) {
        if (scripts.empty() && !script_file) {
          scripts.push_back(a);
        } else {
          files.push_back(a);
        }
      }
    }
    if (!in_place || files.empty()) return;
    std::string appended;
    std::string inserted;
    bool known = !script_file;
    for (const std::string_view script : scripts) {
      const orv_guard::detail::SedEdit edit = orv_guard::detail::sed_edit(script);
      appended += edit.appended;
      inserted += edit.inserted;
      known = known && edit.known;
    }
    using orv_guard::detail::Later;
    for (const std::string_view file : files) {
      std::string key = written_.key(file);
      if (orv_guard::detail::runs_later(key) != Later::No) {
        record_write(key, inserted + appended, true, depth);
      } else if (const std::optional<std::string>* text = written_.file(file)) {
        std::optional<std::string> edited;
        if (known && *text) edited = inserted + **text + appended;
        record_write(std::move(key), edited, false, depth);
      }
    }
  }

  // "dd of=DEST" writes what it reads, from its input or if=, as it reads
  // it when no operand but those changes it.
  void dd_wrote(const Cmd& cmd, const Docs& docs, const std::optional<std::string>& feeds, int depth) {
    std::optional<std::string_view> from;
    std::optional<std::string_view> to;
    bool changed = false;
    for (const std::string& a : cmd.args) {
      const std::string_view arg = a;
      if (arg.starts_with("of=")) {
        to = arg.substr(3);
      } else if (arg.starts_with("if=")) {
        from = arg.substr(3);
      } else if (!arg.starts_with("bs=") && !arg.starts_with("status=")) {
        changed = true;
      }
    }
    if (!to || to->starts_with("/dev/")) return;
    std::optional<std::string> text;
    if (!changed && (!from || input_name(*from))) {
      text = input_of(cmd.redirects, docs, feeds ? &*feeds : nullptr);
    } else if (const std::optional<std::string>* written = changed ? nullptr : written_.file(*from)) {
      text = *written;
    }
    record_write(written_.key(*to), text, false, depth);
  }

  // crontab given a table on its input or in a file the line wrote installs
  // it: its entries run later.
  void crontab_input(const Cmd& cmd, const Docs& docs, const std::optional<std::string>& feeds, int depth) {
    std::optional<std::string_view> file;
    for (std::size_t k = 0; k < cmd.args.size(); ++k) {
      const std::string& a = cmd.args[k];
      if (is_literal(a, "-u")) {
        ++k;
      } else if (is_literal(a, "-")) {
        file.reset();
      } else if (starts_with(a, '-')) {
        return;  // listing, editing, removing or testing a table
      } else {
        file = a;
      }
    }
    std::optional<std::string> table;
    if (file) {
      if (const std::optional<std::string>* text = written_.file(*file)) table = *text;
    } else {
      table = input_of(cmd.redirects, docs, feeds ? &*feeds : nullptr);
    }
    if (!table) return;
    for (const std::string& command : orv_guard::detail::cron_commands(*table, false)) later_text(command, depth);
  }

  void record_write(std::string key, const std::optional<std::string>& text, bool append, int depth) {
    using orv_guard::detail::Later;
    // Written over, a copy of a program is that no more.
    if (rare_ && !rare_->copies.empty()) rare_->copies.erase(key);
    const Later later = orv_guard::detail::runs_later(key);
    written_.wrote(std::move(key), text ? std::optional<std::string_view>(*text) : std::nullopt, append);
    if (later == Later::No || !text) return;
    if (later == Later::Startup || later == Later::CronScript) return later_text(*text, depth);
    if (later == Later::ServiceUnit) {
      for (const std::string& command : orv_guard::detail::unit_commands(*text)) later_text(command, depth);
      return;
    }
    for (const std::string& command : orv_guard::detail::cron_commands(*text, later == Later::SystemCronTable)) {
      later_text(command, depth);
    }
  }

  // A file the line wrote, run by the line: its text is read as the line's
  // own; a text not known leaves what runs unknown.
  void run_written(const std::optional<std::string>& text, int depth) {
    if (!text) return unread(model::Doubt::Input);
    if (!spend(text->size())) return;
    const std::string copy = *text;  // reading it may write the file again
    string(copy, depth + 1);
  }

  // Text a start-up file or cron table runs later, outside the line: its
  // commands are the line's, and what cannot be read of it leaves the line
  // as it was.
  // Kept until the command that wrote it is done with: reading it adds
  // records, which the writer's record must not move under.
  void later_text(std::string text, int depth) { rare().later.emplace_back(std::move(text), depth); }

  // Asked only once a text is kept.
  void read_later() {
    while (!rare_->later.empty()) {
      std::vector<std::pair<std::string, int>> texts;
      texts.swap(rare_->later);
      for (const auto& [text, depth] : texts) read_later(text, depth);
    }
  }

  // An alias it defines runs its body where it is used later: the body is
  // read as such text too, and the alias is not the line's own.
  void read_later(const std::string& text, int depth) {
    if (!spend(text.size())) return;
    const bool unparseable = result.unparseable;
    const bool was_unread = result.unread;
    const model::Doubt doubt = result.doubt;
    // It runs in a shell of its own, which has none of the line's aliases.
    Aliases aliases;
    aliases.swap(rare().aliases);
    string(text, depth + 1);
    aliases.swap(rare_->aliases);
    for (const auto& [name, body] : aliases) {
      if (spend(body.size())) string(body, depth + 1);
    }
    result.unparseable = unparseable;
    result.unread = was_unread;
    result.doubt = doubt;
  }

  [[gnu::noinline]] static void single_name(W& word) {
    if (word.text.find_first_of("*?") != std::string::npos) {
      if (std::optional<std::string> program = orv_guard::detail::globbed_program(word.text)) {
        word.text = std::move(*program);
        word.glob = false;
      }
      return;
    }
    std::string name;
    for (std::size_t k = 0; k < word.text.size(); ++k) {
      const char c = word.text[k];
      if (c == ']') return;
      if (c != '[') {
        name.push_back(c);
        continue;
      }
      if (k + 2 >= word.text.size() || word.text[k + 2] != ']' || word.text[k + 1] == '!' || word.text[k + 1] == '^') {
        return;
      }
      name.push_back(word.text[k + 1]);
      k += 2;
    }
    word.text = std::move(name);
    word.glob = false;
  }

  // The shell commands a program given to an interpreter on the line runs,
  // its record being the last; which of its arguments holds the program,
  // when it was read whole.
  [[gnu::noinline]] std::optional<std::size_t> interpreted(orv_guard::detail::Language language, const Shape& s,
                                                           std::size_t i) {
    const std::vector<std::string>& args = result.cmds.back().args;
    const std::optional<orv_guard::detail::CodeAt> at = orv_guard::detail::code_at(language, args);
    if (!at) {
      if (program_from_input(language, args)) {
        stdin_program(language, s);
      } else if (!written_.empty()) {
        written_program(language, args, s.depth);
      }
      return std::nullopt;
    }
    const W& word = *s.w[i + 1 + at->word];
    std::size_t runs = 0;
    bool whole = false;
    program_lines(language, std::string_view(args[at->word]).substr(at->offset), s.depth, runs, word.computed, &whole);
    if (!whole) return std::nullopt;
    return at->word;
  }

  // The commands a program hands to a shell, each read as a line; a program
  // the line computes runs what it is only known to run then. False once
  // more than the cap have run; `whole` is told whether the program was read
  // whole.
  bool program_lines(orv_guard::detail::Language language, std::string_view code, int depth, std::size_t& runs,
                     bool computed = false, bool* whole = nullptr) {
    orv_guard::detail::ShellCalls calls = orv_guard::detail::shell_calls(language, code);
    // What its library does to the system, as the commands that do the same.
    for (std::string& line : orv_guard::detail::library_calls(language, code)) calls.lines.push_back(std::move(line));
    if (whole) *whole = !calls.unknown;
    if (calls.unknown) unread(model::Doubt::Code);
    if (computed && !calls.lines.empty()) unread();
    std::vector<std::string> lines = calls.lines;
    for (std::string& line : orv_guard::detail::library_deletes(language, code)) lines.push_back(std::move(line));
    for (const std::string& line : lines) {
      if (runs++ == kMaxWrappers) {
        result.unparseable = true;
        result.capped = true;
        return false;
      }
      string(line, depth + 1);
    }
    return true;
  }

  // An interpreter given no program and no script file, or "-" or
  // /dev/stdin for it, reads its program from its input. awk always has one.
  static bool program_from_input(orv_guard::detail::Language language, const std::vector<std::string>& args) {
    if (language == orv_guard::detail::Language::Awk) return false;
    for (const std::string& a : args) {
      if (is_literal(a, "-") || is_literal(a, "/dev/stdin")) return true;
      if (is_literal(a, "--")) continue;
      // A module (-m), a script, or a word some option takes: not its input.
      if (!starts_with(a, '-') || is_literal(a, "-m") || a.starts_with("-m")) return false;
    }
    return true;
  }

  // The program an interpreter reads from its input: a here-document or
  // here-string the line holds is read as its code; a pipe or a file is not
  // known.
  void stdin_program(orv_guard::detail::Language language, const Shape& s) {
    if (!redirected_input(s)) return;  // typed at its own prompt
    const std::optional<std::string> input = input_of(s.redirects, s.docs, s.piped ? fed_ : nullptr);
    if (!input) return unread(model::Doubt::Input);
    std::size_t runs = 0;
    program_lines(language, *input, s.depth, runs);
  }

  // An interpreter's script, its first operand, that the line wrote: what
  // the line wrote is its program.
  void written_program(orv_guard::detail::Language language, const std::vector<std::string>& args, int depth) {
    const auto script = std::find_if(args.begin(), args.end(), [](const std::string& a) { return !starts_with(a, '-'); });
    if (script == args.end()) return;
    const std::optional<std::string>* text = written_.file(*script);
    if (!text) return;
    if (!*text) return unread(model::Doubt::Input);
    const std::string code = **text;
    std::size_t runs = 0;
    program_lines(language, code, depth, runs);
  }

  // The commands ssh's -o options run: a proxy, a local command, the remote
  // command, a known-hosts command.
  void ssh_option_commands(const Shape& s, std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      std::string_view t = s.w[k]->text;
      if (is_literal(t, "-o") && k + 1 < to) {
        t = s.w[++k]->text;
      } else if (t.starts_with("-o")) {
        t.remove_prefix(2);
      } else {
        continue;
      }
      const std::size_t end = std::min(t.find_first_of("= \t"), t.size());
      std::string key(t.substr(0, end));
      for (char& c : key) c = orv_core::ascii::lower(c);
      if (!listed(key, {"proxycommand", "localcommand", "remotecommand", "knownhostscommand"})) continue;
      std::size_t value = end;
      while (value < t.size() && (t[value] == '=' || t[value] == ' ' || t[value] == '\t')) ++value;
      if (value < t.size()) command_text(*s.w[k], t.substr(value), s.depth);
    }
  }

  // A database client's shell escapes, in the texts it is given to read and
  // the here-texts fed to it, run their lines as commands.
  [[gnu::noinline]] void client_shell(orv_guard::detail::Client client, const Shape& s, std::size_t i) {
    // Gathered first: reading a line adds records, and the arguments are the last one's.
    bool computed = false;
    const std::vector<std::string>& args = result.cmds.back().args;
    // SQL that builds the statements it runs is read no further than it is written.
    bool built = false;
    std::vector<std::string> lines = orv_guard::detail::option_lines(client, args);
    for (const orv_guard::detail::CodeAt& at : orv_guard::detail::client_texts(client, args)) {
      const std::string_view text = std::string_view(args[at.word]).substr(at.offset);
      built = built || orv_guard::detail::builds_statements(text);
      std::vector<std::string> found = orv_guard::detail::shell_lines(client, text);
      computed = computed || (!found.empty() && s.w[i + 1 + at.word]->computed);
      std::move(found.begin(), found.end(), std::back_inserter(lines));
    }
    for (const auto& [op, target] : s.redirects) {
      if (!is_literal(op, "<<<")) continue;
      built = built || orv_guard::detail::builds_statements(target);
      std::vector<std::string> found = orv_guard::detail::shell_lines(client, target);
      computed = computed || (!found.empty() && target.find(tokenize::kIndeterminate) != std::string::npos);
      std::move(found.begin(), found.end(), std::back_inserter(lines));
    }
    for (const std::string& doc : s.docs) {
      built = built || orv_guard::detail::builds_statements(doc);
      std::vector<std::string> found = orv_guard::detail::shell_lines(client, doc);
      std::move(found.begin(), found.end(), std::back_inserter(lines));
    }
    // What the command before the pipe prints, where the line holds it.
    if (s.piped && fed_) {
      built = built || orv_guard::detail::builds_statements(*fed_);
      std::vector<std::string> found = orv_guard::detail::shell_lines(client, *fed_);
      std::move(found.begin(), found.end(), std::back_inserter(lines));
    }
    if (built) unread(model::Doubt::Code);
    if (computed) unread();
    std::size_t runs = 0;
    for (const std::string& line : lines) {
      // What the shell is given holds a value known only where it runs.
      if (line.find(tokenize::kIndeterminate) != std::string::npos) unread();
      if (runs++ == kMaxWrappers) {
        result.unparseable = true;
        result.capped = true;
        return;
      }
      string(line, s.depth + 1);
    }
  }

  static bool user_form(const Words& w, std::size_t i) {
    for (std::size_t k = i + 1; k < w.size() && starts_with(w[k]->text, '-'); ++k) {
      const std::string& t = w[k]->text;
      if (is_literal(t, "-u") || is_literal(t, "--user") || t.starts_with("--user=")) return true;
    }
    return false;
  }

  // "sh -s", "bash", "sudo bash -s" and the like as the command ssh runs.
  static bool remote_shell_reads_input(const Words& w, std::size_t h) {
    // Kept for the thread, as the rooms are: the words need no allocation,
    // and room a long command grew is given back.
    thread_local std::vector<std::string_view> words;
    for (std::size_t k = h; k < w.size(); ++k) {
      // The remote shell splits the joined words again.
      std::string_view t = w[k]->text;
      while (!t.empty()) {
        const std::size_t space = t.find(' ');
        if (space != 0) words.push_back(t.substr(0, space));
        if (space == std::string_view::npos) break;
        t.remove_prefix(space + 1);
      }
    }
    const bool reads = shell_reads_input(words);
    empty_keeping(words, 64);
    return reads;
  }

  // Whether those words run a shell that reads its commands from its input:
  // no script file and no -c.
  static bool shell_reads_input(const std::vector<std::string_view>& words) {
    std::size_t k = 0;
    while (k < words.size() && listed(words[k], {"sudo", "doas", "exec", "env", "nohup"})) ++k;
    while (k < words.size() && starts_with(words[k], '-')) ++k;
    if (k >= words.size()) return false;
    if (!listed(base_view(words[k]), {"sh", "ash", "bash", "dash", "ksh", "zsh", "mksh"})) return false;
    for (++k; k < words.size(); ++k) {
      if (!starts_with(words[k], '-') && !starts_with(words[k], '+')) return false;  // a script file
      if (!words[k].starts_with("--") && words[k].find('c') != std::string_view::npos) return false;
    }
    return true;
  }

  // "flock [options] FILE -c STRING" or "flock [options] FILE COMMAND ...".
  std::optional<std::size_t> flock(const Shape& s, std::size_t i) {
    static const Names kValue = {"-w", "--wait", "--timeout", "-E", "--conflict-exit-code"};
    const Words& w = s.w;
    const auto string_at = [&](std::size_t k) {
      return k + 1 < w.size() && (is_literal(w[k]->text, "-c") || is_literal(w[k]->text, "--command"));
    };
    // The string may come among the options or after the file, not in the
    // command's own words.
    std::size_t k = i + 1;
    while (k < w.size() && w[k]->text.size() > 1 && starts_with(w[k]->text, '-') && !string_at(k)) {
      k += listed(w[k]->text, kValue) ? 2 : 1;
    }
    if (k < w.size() && !string_at(k)) ++k;  // the lock file or descriptor
    if (string_at(k)) {
      nested(*w[k + 1], s.depth);
      return std::nullopt;
    }
    return std::min(k, w.size());
  }

  // GNU parallel runs its command with each argument after ":::", or with
  // each line it reads; with no command, each of those is a command.
  void parallel(const Shape& s, std::size_t i) {
    static const Names kValue = {"-j", "--jobs", "-S", "--sshlogin", "-a", "--arg-file", "-d", "--delimiter",
                                 "-I", "--colsep", "-N", "-n", "--max-args", "-L", "--max-lines", "--tmpdir",
                                 "--results", "--joblog", "-E", "--timeout", "--delay", "--retries", "--env",
                                 "--workdir", "--tag-string", "--basefile", "--transfer-file", "--return"};
    const Words& w = s.w;
    const std::size_t from = skip_opts(w, i + 1, kValue);
    std::size_t to = from;
    while (to < w.size() && !w[to]->text.starts_with(":::")) ++to;
    std::string command;
    for (std::size_t k = from; k < to; ++k) {
      if (k > from) command.push_back(' ');
      command += w[k]->text;
    }
    // -a names a file of arguments, read in place of the input.
    std::optional<std::string_view> arg_file;
    for (std::size_t k = i + 1; k < from; ++k) {
      const std::string_view t = w[k]->text;
      if ((t == "-a" || t == "--arg-file") && k + 1 < from) arg_file = w[k + 1]->text;
      if (t.starts_with("--arg-file=")) arg_file = t.substr(11);
    }
    if (to == w.size()) {
      // The arguments are read from standard input.
      if (command.empty() && !arg_file) {
        stdin_script(s);
        return;
      }
      std::optional<std::string> input;
      if (!arg_file) {
        input = input_of(s.redirects, s.docs, fed_);
      } else if (const std::optional<std::string>* text = written_.file(*arg_file)) {
        input = *text;
      }
      if (!input) return unknown_operands(s, from, to, parallel_mark(command), !arg_file);
      std::size_t runs = 0;
      for (const std::string& operand : xargs_operands(*input, std::nullopt, true)) {
        if (runs++ == kMaxWrappers) {
          result.unparseable = true;
          result.capped = true;
          return;
        }
        std::string text = command;
        if (const std::size_t mark = text.find("{}"); mark != std::string::npos) {
          text.replace(mark, 2, operand);
        } else {
          (text += ' ') += operand;
        }
        string(text, s.depth + 1);
      }
      return;
    }
    // After ":::" the words are the arguments; after "::::", files of them.
    std::size_t runs = 0;
    const auto run = [&](std::string_view operand, const W* word) {
      if (runs++ == kMaxWrappers) {
        result.unparseable = true;
        result.capped = true;
        return false;
      }
      std::string text = command;
      const std::size_t mark = text.find("{}");
      if (mark != std::string::npos) {
        text.replace(mark, 2, operand);
      } else {
        if (!text.empty()) text.push_back(' ');
        text += operand;
      }
      if (word) {
        command_text(*word, text, s.depth);
      } else {
        string(text, s.depth + 1);
      }
      return true;
    };
    bool files = false;
    for (std::size_t k = to; k < w.size(); ++k) {
      const std::string& t = w[k]->text;
      if (t.starts_with(":::")) {
        files = t.starts_with("::::");
        continue;
      }
      if (!files) {
        if (!run(t, w[k])) return;
        continue;
      }
      const std::optional<std::string>* text = written_.file(t);
      if (!text || !*text) return unknown_operands(s, from, to, parallel_mark(command), false);
      for (const std::string& operand : xargs_operands(**text, std::nullopt, true)) {
        if (!run(operand, nullptr)) return;
      }
    }
  }

  // parallel puts each operand in place of "{}", or after the command.
  static std::optional<std::string> parallel_mark(std::string_view command) {
    if (command.find("{}") == std::string_view::npos) return std::nullopt;
    return "{}";
  }

  // at and batch read the commands they schedule from standard input or -f.
  void at(const Shape& s, std::size_t i) {
    const Words& w = s.w;
    for (std::size_t k = i + 1; k < w.size() && starts_with(w[k]->text, '-'); ++k) {
      const std::string& t = w[k]->text;
      if (is_literal(t, "-f")) {
        const std::optional<std::string>* text = k + 1 < w.size() ? written_.file(w[k + 1]->text) : nullptr;
        return text ? run_written(*text, s.depth) : unread(model::Doubt::Input);
      }
      // Listing, removing or showing jobs schedules nothing.
      if (listed(t, {"-l", "-d", "-r", "-c", "--list", "--remove"})) return;
    }
    // Typed at its own prompt otherwise, where the guard sees nothing of it.
    stdin_script(s, true, false);
  }

  // "script -c STRING" runs the string; without it, a shell on its input.
  void script(const Shape& s, std::size_t i) {
    static const Names kValue = {"-c", "-E", "-I", "-O", "-B", "-T", "-m"};
    const Words& w = s.w;
    for (std::size_t k = i + 1; k < w.size(); ++k) {
      const std::string& t = w[k]->text;
      if (is_literal(t, "--command") && k + 1 < w.size()) return nested(*w[k + 1], s.depth);
      if (t.starts_with("--command=")) return command_text(*w[k], t.substr(10), s.depth);
      const std::size_t letter = first_value_letter(t, kValue);
      if (letter == std::string::npos) continue;
      if (t[letter] != 'c') {
        if (letter + 1 == t.size()) ++k;
        continue;
      }
      if (letter + 1 < t.size()) return command_text(*w[k], t.substr(letter + 1), s.depth);
      if (k + 1 < w.size()) nested(*w[k + 1], s.depth);
      return;
    }
    stdin_script(s);
  }

  // "trap STRING SIGNAL...": the string runs when a signal comes.
  void trap(const Shape& s, std::size_t i) {
    const Words& w = s.w;
    std::size_t k = i + 1;
    if (k < w.size() && is_literal(w[k]->text, "--")) ++k;
    if (k + 1 >= w.size() || starts_with(w[k]->text, '-')) return;  // a listing, or a reset
    // It runs in the line's own shell, with the variables the line set.
    seed_ = *vars_at_[static_cast<std::size_t>(s.depth)];
    nested(*w[k], s.depth);
  }

  std::optional<std::size_t> sudo(const Shape& s, std::size_t i, std::string_view base) {
    static const Names kValue = {"-u", "-g", "-h", "-p", "-C", "-T", "-r", "-t", "-U", "-D",
                                     "-R", "--user", "--host", "--role", "--type", "--group",
                                     "--chdir", "--prompt", "--chroot", "--close-from",
                                     "--other-user", "--command-timeout"};
    // run0's, as its manual lists them.
    static const Names kRun0Value = {"-u", "--user", "-g", "--group", "-D", "--chdir", "--unit", "--property",
                                     "--description", "--slice", "--nice", "--setenv", "--background", "--machine",
                                     "--shell-prompt-prefix", "--area"};
    const Names& values = is_literal(base, "run0") ? kRun0Value : kValue;
    const Words& w = s.w;
    std::vector<std::string> elevation{std::string(base)};
    std::size_t j = i + 1;
    while (j < w.size()) {
      const W& word = *w[j];
      if (word.quoted && !starts_with(word.text, '-')) break;
      if (is_literal(word.text, "--")) {
        elevation.push_back(word.text);
        ++j;
        break;
      }
      if (!starts_with(word.text, '-') || word.text.size() < 2) break;
      elevation.push_back(word.text);
      ++j;
      if (cluster_value(word.text, values) == Takes::NextWord &&
          j < w.size()) {
        elevation.push_back(w[j]->text);
        ++j;
      }
    }
    while (j < w.size() && tokenize::is_assign(w[j]->text)) ++j;
    elevation_ = std::move(elevation);
    return j;
  }

  std::optional<std::size_t> env(const Shape& s, std::size_t i) {
    static const Names kValue = {"-u", "-C", "--unset", "--chdir"};
    const Words& w = s.w;
    std::size_t j = i + 1;
    for (bool progress = true; progress;) {
      progress = false;
      while (j < w.size()) {
        const W& word = *w[j];
        const std::string& t = word.text;
        if (word.quoted && !starts_with(t, '-')) break;
        if (is_literal(t, "--")) {
          ++j;
          progress = true;
          break;
        }
        // "-" alone is the old spelling of -i.
        if (is_literal(t, "-")) {
          ++j;
          progress = true;
          continue;
        }
        if (!starts_with(t, '-') || t.size() < 2) break;
        // -S splits its value into the command and its first arguments.
        if (const std::optional<std::string> split = split_string(w, j)) {
          std::string text = *split;
          const std::size_t rest = j + (split_attached(t) ? 1 : 2);
          if (rest < w.size()) {
            text.push_back(' ');
            text += join_texts(w, rest);
          }
          string(text, s.depth + 1);
          return std::nullopt;
        }
        j += cluster_value(t, kValue) == Takes::NextWord ? 2 : 1;
        progress = true;
      }
      // env reads NAME=value in its arguments, however the shell quoted them.
      while (j < w.size() && tokenize::is_assign(w[j]->text)) {
        if (assigned(*w[j], s.depth, w)) stdin_script(s);
        ++j;
        progress = true;
      }
      if (j >= w.size()) break;
    }
    return std::min(j, w.size());
  }

  // Where the S of a cluster of env's letters stands ("-S", "-iS", "-vS..."):
  // the letters before it take no value.
  static std::size_t split_letter(std::string_view t) {
    if (!is_cluster(t)) return std::string_view::npos;
    for (std::size_t k = 1; k < t.size(); ++k) {
      if (t[k] == 'S') return k;
      if (t[k] != 'i' && t[k] != 'v' && t[k] != '0') return std::string_view::npos;
    }
    return std::string_view::npos;
  }

  static bool split_attached(std::string_view t) {
    const std::size_t s = split_letter(t);
    return t.starts_with("--split-string=") || (s != std::string_view::npos && s + 1 < t.size());
  }

  // The value of env's -S / --split-string at j, if that word is one.
  static std::optional<std::string> split_string(const Words& w, std::size_t j) {
    const std::string& t = w[j]->text;
    if (t.starts_with("--split-string=")) return t.substr(15);
    const std::size_t s = split_letter(t);
    if (is_literal(t, "--split-string") || (s != std::string_view::npos && s + 1 == t.size())) {
      return j + 1 < w.size() ? std::optional<std::string>(w[j + 1]->text) : std::string();
    }
    if (s != std::string_view::npos) return t.substr(s + 1);
    return std::nullopt;
  }

  // watch runs its command through "sh -c" with the words joined, unless -x.
  std::optional<std::size_t> watch(const Shape& s, std::size_t i) {
    static const Names kValue = {"-n", "--interval", "-q", "--equexit"};
    const Words& w = s.w;
    const std::size_t j = skip_opts(w, i + 1, kValue);
    bool exec = false;
    for (std::size_t k = i + 1; k < j; ++k) {
      const std::string& t = w[k]->text;
      const std::size_t x = t.find('x');
      if (is_literal(t, "--exec") || (is_cluster(t) && x != std::string::npos &&
                            x < first_value_letter(t, kValue))) {
        exec = true;
      }
    }
    if (exec || j >= w.size()) return j;
    string(join_texts(w, j), s.depth + 1);
    return std::nullopt;
  }

  std::optional<std::size_t> command(const Shape& s, std::size_t i) {
    const Words& w = s.w;
    std::size_t j = i + 1;
    bool lookup = false;
    while (j < w.size()) {
      const std::string& t = w[j]->text;
      if (is_literal(t, "--")) {
        ++j;
        break;
      }
      if (t.size() < 2 || t[0] != '-') break;
      if (t.find_first_of("vV") != std::string::npos) lookup = true;
      ++j;
    }
    if (lookup) {
      push(s, i, base_view(s.w[i]->text));
      return std::nullopt;
    }
    return j;
  }

  void command_text(const W& word, std::string_view text, int depth) {
    if (word.dynamic) result.unparseable = true;
    if (word.computed) unread();
    string(text, depth + 1);
  }

  void su(const Shape& s, std::size_t i) {
    static const Names kShortValue = {"-c", "-g", "-G", "-s", "-w"};
    static const Names kLongValue = {"--group", "--supp-group", "--shell",
                                         "--whitelist-environment"};
    const Words& w = s.w;
    for (std::size_t k = i + 1; k < w.size(); ++k) {
      const std::string& t = w[k]->text;
      if (is_literal(t, "--")) {
        if (k + 1 < w.size()) own_command(s, k + 1, w.size(), Marks{});
        return;
      }
      if (is_literal(t, "-c") || is_literal(t, "--command")) {
        if (k + 1 < w.size()) nested(*w[k + 1], s.depth);
        return;
      }
      if (t.starts_with("--command=")) return command_text(*w[k], t.substr(10), s.depth);
      if (listed(t, kLongValue)) {
        ++k;
        continue;
      }
      const std::size_t letter = first_value_letter(t, kShortValue);
      if (letter == std::string::npos) continue;
      if (t[letter] == 'c') {
        if (letter + 1 < t.size()) return command_text(*w[k], t.substr(letter + 1), s.depth);
        if (k + 1 < w.size()) nested(*w[k + 1], s.depth);
        return;
      }
      if (letter + 1 == t.size()) ++k;
    }
    stdin_script(s);  // no command given: the shell it opens reads standard input
  }

  void shell(const Shape& s, std::size_t i) {
    const Words& w = s.w;
    std::size_t j = i + 1;
    bool noexec = false;
    bool from_input = false;  // -s: the words after the options are $1, $2, ...
    while (j < w.size()) {
      const std::string& t = w[j]->text;
      if (is_literal(t, "-o") || is_literal(t, "+o") || is_literal(t, "-O")) {
        j += 2;
      } else if (from_input && (is_literal(t, "--") || is_literal(t, "-"))) {
        input_parameters(s, j + 1);
        break;
      } else if (t.starts_with("--") || t.starts_with("+") || is_literal(t, "-")) {
        ++j;
      } else if (starts_with(t, '-')) {
        // -n reads the commands and runs none of them.
        if (t.find('n', 1) != std::string::npos && t.find('c', 1) == std::string::npos) noexec = true;
        if (t.find('s', 1) != std::string::npos && t.find('c', 1) == std::string::npos) from_input = true;
        if (t.find('c', 1) != std::string::npos) {
          std::size_t k = j + 1;
          // "--" after -c ends the options; the command string follows it.
          if (k < w.size() && is_literal(w[k]->text, "--") && !w[k]->quoted) ++k;
          if (k < w.size()) {
            // The words after the string are $0, $1, ...
            seed_ = *vars_at_[static_cast<std::size_t>(s.depth)];
            std::string all;
            for (std::size_t p = k + 1; p < w.size() && p - k - 1 <= static_cast<std::size_t>(tokenize::kMostPositional);
                 ++p) {
              seed_.insert_or_assign(std::to_string(p - k - 1), w[p]->text);
              if (p == k + 1) continue;
              if (!all.empty()) all.push_back(' ');
              all += w[p]->text;
            }
            if (k + 2 < w.size()) seed_.insert_or_assign("@", all);
            nested(*w[k], s.depth);
          }
          return;
        }
        ++j;
      } else if (from_input) {
        input_parameters(s, j);
        break;
      } else {
        // A script file, or an empty word: nothing more to read, but for a
        // script the line's own input or a substitution gives.
        script_named(s, *w[j], !noexec);
        return;
      }
    }
    stdin_script(s, !noexec);
  }

  // "sh -s WORDS": the commands it reads have the words as their positional
  // parameters.
  void input_parameters(const Shape& s, std::size_t from) {
    seed_ = *vars_at_[static_cast<std::size_t>(s.depth)];
    seed_positional(s.w, from);
  }

  // The words from `from` on as the positional parameters of a text about
  // to be read ($1, $2, ... and "$@"); past the ones followed, "$@" ends in
  // an unknown part.
  void seed_positional(const Words& w, std::size_t from) {
    for (int p = 1; p <= tokenize::kMostPositional; ++p) seed_.erase(std::to_string(p));
    std::string all;
    for (std::size_t k = from; k < w.size(); ++k) {
      if (!all.empty()) all.push_back(' ');
      if (k - from == static_cast<std::size_t>(tokenize::kMostPositional)) {
        all.push_back(tokenize::kIndeterminate);
        break;
      }
      const std::string value = w[k]->dynamic ? std::string(1, tokenize::kIndeterminate) : w[k]->text;
      seed_.insert_or_assign(std::to_string(k - from + 1), value);
      all += value;
    }
    seed_.insert_or_assign("@", all);
  }

  // A shell reading its commands from standard input runs what a here-string
  // or here-document gives it: that is read as commands. What a pipe or a
  // file gives it is not known.
  // A remote shell or a job queue fed a text the line holds whole is read as
  // well as any line (`marks` false); a local shell so fed is flagged, as
  // it always was.
  void stdin_script(const Shape& s, bool runs = true, bool marks = true) {
    // Only this feed is ssh's: the commands it holds feed their own.
    const bool to_remote = std::exchange(remote_feed_, false);
    const auto string = [&](std::string_view text, int depth) {
      if (to_remote) remote(text);
      this->string(text, depth);
    };
    // A shell in a container or of another user is fed as a remote one is.
    marks = marks && !s.marks.inside;
    bool input_redirected = false;
    for (const auto& [op, target] : s.redirects) {
      if (starts_with(op, '<')) input_redirected = true;
    }
    if (!s.piped && !input_redirected) return;
    const bool fed = s.piped && fed_;
    // A here-string or here-document the line holds whole is read as any
    // line is: only a pipe or a file leaves the shell's input to be judged.
    if (marks && (s.piped || !held_whole(s))) result.fed_shell = true;
    if (s.piped && runs) {
      if (fed) {
        const std::string text = *fed_;
        string(text, s.depth + 1);
      } else {
        unread(model::Doubt::Input);
      }
    }
    for (const auto& [op, target] : s.redirects) {
      if (is_literal(op, "<<<")) {
        if (runs && target.find(tokenize::kIndeterminate) != std::string::npos) unread();
        string(target, s.depth + 1);
      } else if (runs && starts_with(op, '<') && !is_literal(op, "<<") && !is_literal(op, "<<-")) {
        // A file or descriptor; output redirections feed nothing in. A file
        // the line wrote holds what it wrote.
        const std::optional<std::string>* text = is_literal(op, "<") ? written_.script(target) : nullptr;
        if (text) {
          run_file(text, s.depth);
        } else {
          unread(model::Doubt::Input);
        }
      }
    }
    for (const std::string& doc : s.docs) string(doc, s.depth + 1);
  }

  // Whether all the input a command is given is text the line holds: here-
  // strings and here-documents, nothing unknown in them.
  static bool held_whole(const Shape& s) {
    const auto known = [](std::string_view text) { return text.find(tokenize::kIndeterminate) == std::string_view::npos; };
    for (const auto& [op, target] : s.redirects) {
      if (!starts_with(op, '<')) continue;
      if (is_literal(op, "<<<") ? !known(target) : !is_literal(op, "<<") && !is_literal(op, "<<-")) return false;
    }
    return std::all_of(s.docs.begin(), s.docs.end(), known);
  }

  // sudo -s or -i, doas -s, and pkexec with no program open a shell.
  static bool elevated_shell(const std::vector<std::string>& elevation) {
    static const Names kSudoValue = {"-u", "-g", "-h", "-p", "-C", "-T", "-r", "-t", "-U", "-D", "-R"};
    const std::string_view wrapper = elevation.front();
    if (is_literal(wrapper, "pkexec") || is_literal(wrapper, "run0")) return true;
    for (std::size_t k = 1; k < elevation.size(); ++k) {
      const std::string_view t = elevation[k];
      if (is_literal(wrapper, "sudo") && (is_literal(t, "--shell") || is_literal(t, "--login"))) return true;
      if (!is_cluster(t)) continue;
      const std::size_t stop = std::min(first_value_letter(t, kSudoValue), t.size());
      const std::string_view letters = t.substr(1, stop - 1);
      if (letters.find('s') != std::string_view::npos) return true;
      if (is_literal(wrapper, "sudo") && letters.find('i') != std::string_view::npos) return true;
      if (stop + 1 == t.size()) ++k;  // the value is the next word when its letter ends the cluster
    }
    return false;
  }

  void find(const Shape& s, std::size_t i) {
    const Words& w = s.w;
    // The start paths: the words before the first test, after -H, -L, -P.
    std::size_t first = i + 1;
    while (first < w.size() && listed(w[first]->text, {"-H", "-L", "-P"})) ++first;
    std::size_t tests = first;
    while (tests < w.size() && !starts_with(w[tests]->text, '-') && !is_literal(w[tests]->text, "(") &&
           !is_literal(w[tests]->text, "!")) {
      ++tests;
    }
    for (std::size_t k = i + 1; k < w.size(); ++k) {
      if (!listed(w[k]->text, {"-exec", "-execdir", "-ok", "-okdir"})) continue;
      std::size_t end = k + 1;
      while (end < w.size() && !is_literal(w[end]->text, ";") && !is_literal(w[end]->text, "+")) ++end;
      if (end > k + 1) {
        if (is_literal(base_view(w[k + 1]->text), "rm") || tests == first) {
          // rm's own rules read find's paths; with none given, "." stays as written.
          own_command(s, k + 1, end, Marks{false, true});
        } else {
          for (std::size_t p = first; p < tests && p < first + 4; ++p) at_start(s, k + 1, end, *w[p]);
        }
      }
      k = end;
    }
  }

  // The command of -exec with "{}" standing for the start path, what each
  // path it is given lies under.
  void at_start(const Shape& s, std::size_t from, std::size_t to, const W& start) {
    // Copies: the command is read once for each start path, and reading spends words.
    Words part;
    for (std::size_t k = from; k < to; ++k) {
      W& made = rare().made.emplace_back(*s.w[k]);
      if (made.text.find("{}") != std::string::npos) {
        for (std::size_t mark = made.text.find("{}"); mark != std::string::npos;
             mark = made.text.find("{}", mark + start.text.size())) {
          made.text.replace(mark, 2, start.text);
        }
        made.dynamic = made.dynamic || start.dynamic;
        made.computed = made.computed || start.computed;
        made.glob = made.glob || start.glob;
      }
      part.push_back(&made);
    }
    const Redirects none;
    const Docs no_docs;
    const std::vector<std::string> no_pipe;
    const Shape inner{part, none, no_docs, no_pipe, false, s.depth, Marks{false, true}};
    own_command(inner, 0, part.size(), Marks{false, true});
  }

  // An alias the input defined earlier runs its body: that is read, as the
  // shell expands it, with the words that follow. Kept out of the wrapper
  // loop, which nearly no line needs it in. Asked only once the line has
  // defined one.
  [[gnu::noinline]] bool aliased(const Shape& s, std::size_t i, std::string_view base) {
    const Words& w = s.w;
    const auto body = alias_body(w[i]->text);
    if (!body) return false;
    const std::string words = i + 1 < w.size() ? join_texts(w, i + 1) : std::string();
    // A use just like the one before it, with nothing recorded between
    // them (an alias defined again is recorded), of a text that reads and
    // changes nothing of the shell's, adds the records that use added: it
    // is not read again.
    const bool alone = !s.piped && s.redirects.empty() && s.docs.empty() && !elevation_;
    if (alone && rare_->last_stateless && result.cmds.size() == rare_->records_after_use &&
        w[i]->text == rare_->last_alias && words == rare_->last_words) {
      return true;
    }
    std::string text = body->second;
    if (!words.empty()) {
      text.push_back(' ');
      text += words;
    }
    // Each other use reads the body again: it is what the alias adds to the
    // line. Past the budget neither the body nor the use is kept, use after
    // use: the line is not read past it, and a record a use would cost.
    if (!spend(body->second.size())) return true;
    push(s, i, base, true);
    rare_->expanding.push_back(w[i]->text);
    string(text, s.depth + 1);
    rare_->expanding.pop_back();
    rare_->last_stateless = alone && stateless(text);
    rare_->last_alias = w[i]->text;
    rare_->last_words = words;
    rare_->records_after_use = result.cmds.size();
    return true;
  }

  // A command text whose reading leaves the shell as it found it and
  // depends on nothing the line set: no expansion, redirection, grouping or
  // assignment, and no word (quoted or not) of a builtin or program that
  // changes a folder, a name, a variable or a file the line keeps.
  static bool stateless(std::string_view text) {
    if (text.find_first_of("$`<>(){}=") != std::string_view::npos) return false;
    for (const std::string_view word :
         {"cd", "pushd", "popd", "alias", "hash", "source", ".", "export", "set", "shift", "eval", "trap", "exec",
          "read", "mapfile", "declare", "local", "unset", "typeset", "readonly", "enable", "tee", "cp", "mv", "dd",
          "install", "ln", "rsync", "ssh", "sh", "bash", "xargs", "find", "sudo"}) {
      for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == ';' || text[at - 1] == '|' ||
                            text[at - 1] == '&' || text[at - 1] == '\n' || text[at - 1] == '\t';
        const std::size_t end = at + word.size();
        const bool ends = end == text.size() || text[end] == ' ' || text[end] == ';' || text[end] == '|' ||
                          text[end] == '&' || text[end] == '\n' || text[end] == '\t';
        if (starts && ends) return false;
      }
    }
    return true;
  }

  // "alias name=body" words: the last definition of a name counts.
  void define_aliases(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
      const std::size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0 || starts_with(a, '-')) continue;
      rare().aliases.insert_or_assign(a.substr(0, eq), a.substr(eq + 1));
    }
  }

  // An alias of that name, unless it is being expanded: the shell does not
  // expand a name inside its own body again.
  const std::pair<const std::string, std::string>* alias_body(std::string_view name) const {
    if (!rare_) return nullptr;
    const std::vector<std::string>& expanding = rare_->expanding;
    if (std::find(expanding.begin(), expanding.end(), name) != expanding.end()) return nullptr;
    const auto it = rare_->aliases.find(name);
    return it == rare_->aliases.end() ? nullptr : &*it;
  }

  std::optional<std::vector<std::string>> elevation_;
  const std::string* fed_ = nullptr;  // what the pipe into the command being read carries, when known
  std::size_t fed_by_ = Pipeline::kNoStage;  // the record of the command before that pipe
  // What the next text read is fed as its input, by the command named.
  struct Feed {
    std::string from;
    std::optional<std::string> text;
  };
  std::optional<Feed> feed_;
  std::vector<std::string> opened_;  // the files exec opened for writing, by key
  // The bodies of >(...) the commands being read write into: by a
  // redirection, or as a file they are given; each at its text's depth.
  struct FedSub {
    std::string body;
    int depth = 0;
    bool redirected = false;
  };
  std::vector<FedSub> fed_subs_;
  bool fed_decoded_ = false;          // a command before it in the pipe decodes what it prints
  bool decoded_ = false;              // a command of the line decodes what it prints
  bool line_ends_ = false;            // the top text's last command is being handed on
  orv_guard::detail::WrittenFiles written_;  // the files the line wrote, by name
  tokenize::Vars seed_;  // for the next text read
  std::array<const tokenize::Vars*, kMaxDepth> vars_at_{};  // of the text read at each depth
  // The next stdin_script() feeds ssh, whose texts run on another host.
  bool remote_feed_ = false;
  void remote(std::string_view text) {
    result.remote_text += text;
    result.remote_text.push_back('\n');
  }
  // By name, looked up at every command once one is defined: a line of
  // many is not searched through for each.
  using Aliases = std::map<std::string, std::string, std::less<>>;
  // What only some lines bind or keep, made when the first thing is: a line
  // with none of it neither makes nor drops its lists.
  struct Rare {
    std::vector<std::pair<std::string, int>> later;  // text that runs later, with its depth, not yet read
    std::vector<std::pair<std::string, std::string>> functions;  // name, body
    std::map<std::string, std::string, std::less<>> hashed;     // name to path, the last binding of each
    std::map<std::string, std::string, std::less<>> copies;     // a program copy's file (its key) to what it copies
    // Words written for find's start paths, which records point into. A
    // list, not a deque: it allocates nothing until a word is written.
    std::list<W> made;
    Aliases aliases;
    orv_guard::detail::GitAliases git_aliases;  // set by git config earlier on the line
    std::vector<std::pair<std::string, std::string>> refers;  // declare -n NAME=TARGET
    std::vector<std::string> expanding;  // the aliases and functions being read, innermost last
    // The last use of an alias read in full: its name, the words after it,
    // whether its text leaves the shell as it was, and the records the line
    // held once it was read.
    std::string last_alias;
    std::string last_words;
    bool last_stateless = false;
    std::size_t records_after_use = 0;
    // A bit for each name in `functions` and `hashed`, by bound_bit(): a
    // line that defines a function asks of each later program word whether
    // it calls one, and nearly none does.
    std::uint64_t bound = 0;
  };
  // Of a name's length and last byte.
  static std::uint64_t bound_bit(std::string_view name) {
    if (name.empty()) return 1;
    return std::uint64_t{1} << ((name.size() * 7 + static_cast<unsigned char>(name.back())) & 63);
  }
  std::unique_ptr<Rare> rare_;
  Rare& rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
  }
  int own_depth_ = 0;
  std::size_t expansion_budget_ = tokenize::kMaxExpansion;
};

// What the bytes of a word tell relative_kind(): most nothing; "=" or a
// part expanded at run time rule a path out; a ":" before the first "/"
// makes a remote host's.
enum class PathByte : std::uint8_t { Plain, Stops, Colon, Slash };
inline constexpr std::array<PathByte, 256> kPathBytes = [] {
  std::array<PathByte, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (kExpanded[static_cast<std::size_t>(c)]) table[static_cast<std::size_t>(c)] = PathByte::Stops;
  }
  table['='] = PathByte::Stops;
  table[':'] = PathByte::Colon;
  table['/'] = PathByte::Slash;
  return table;
}();

// What the cd pass makes of a word: no relative path, or one that holds a
// "/", or a plain name.
enum class Relative : std::uint8_t { No, Path, Name };

// A relative path that no expansion or remote host makes uncertain: not an
// option, absolute, "~" (which the shell expands), key=value (of=/dev/sda)
// or host:path, its first ":" after its first byte and before any "/".
// Asked of every argument after a cd, in one pass over its bytes with one
// test of each.
Relative relative_kind(std::string_view arg) {
  if (arg.empty() || arg.front() == '-' || arg.front() == '/' || arg.front() == '~') return Relative::No;
  bool slash = false;
  bool colon = false;
  bool host = false;
  for (std::size_t k = 0; k < arg.size(); ++k) {
    switch (kPathBytes[static_cast<unsigned char>(arg[k])]) {
      case PathByte::Plain:
        break;
      case PathByte::Stops:
        return Relative::No;
      case PathByte::Colon:
        if (!colon) host = k > 0 && !slash;
        colon = true;
        break;
      case PathByte::Slash:
        slash = true;
        break;
    }
  }
  if (host) return Relative::No;
  return slash ? Relative::Path : Relative::Name;
}

bool relative_path(std::string_view arg) { return relative_kind(arg) != Relative::No; }

// `names_files`: the program takes file names, so that any relative word is
// one.
bool rewritable(std::string_view arg, bool names_files) {
  switch (relative_kind(arg)) {
    case Relative::No:
      return false;
    case Relative::Path:
      return true;
    case Relative::Name:
      return is_literal(arg, ".") || is_literal(arg, "..") || names_files;
  }
  return false;
}

bool is_descriptor(std::string_view op, std::string_view target) {
  if (!is_literal(op, ">&") && !is_literal(op, "<&")) return false;
  if (is_literal(target, "-")) return true;
  return !target.empty() &&
         std::all_of(target.begin(), target.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What an export sets reaches every later command of the line: each export
// makes the list anew, and the commands after it share that one.
class Exports {
 public:
  // The list the exports before `cmd` made, shared with it.
  void give(Cmd& cmd) const {
    if (!exported_.empty()) cmd.exported = shared_;
  }
  // What `cmd` exports, for the commands after it.
  void take(const Cmd& cmd) {
    if (!(is_literal(cmd.program, "export") || is_literal(cmd.program, "declare"))) return;
    const std::size_t before = exported_.size();
    for (const std::string& a : cmd.args) {
      if (tokenize::is_assign(a) && exported_.size() < 64) exported_.push_back(a);
    }
    if (exported_.size() > before) shared_ = SharedWords(exported_);
  }

 private:
  std::vector<std::string> exported_;
  SharedWords shared_;
};

// The programs that take file names, so that any relative word they are
// given is one.
bool takes_files(std::string_view program) {
  return orv_guard::detail::is_one_of(program, "rm", "mv", "cp", "ln", "rmdir", "shred", "truncate");
}

// Where cd, pushd or popd leaves the line's folder: `folder` set only when a
// fixed absolute path made it certain. False for any other program.
bool follow_move(const Cmd& cmd, std::optional<std::string>& folder, std::vector<std::optional<std::string>>& pushed) {
  const bool cd = is_literal(cmd.program, "cd");
  const bool pushd = is_literal(cmd.program, "pushd");
  if (cd || pushd) {
    std::vector<std::string_view> rest;
    bool stays = false;  // pushd -n changes only the stack
    for (const std::string& a : cmd.args) {
      if (pushd && is_literal(a, "-n")) stays = true;
      if (!is_literal(a, "--") && !is_literal(a, "-P") && !is_literal(a, "-L") && !is_literal(a, "-n")) {
        rest.push_back(a);
      }
    }
    if (stays) return true;
    if (pushd) pushed.push_back(folder);
    if (rest.size() == 1 && starts_with(rest[0], '/') && is_fixed(rest[0])) {
      folder = join_clean("/", rest[0]);
    } else {
      folder.reset();
    }
    return true;
  }
  if (is_literal(cmd.program, "popd")) {
    if (!cmd.args.empty() || pushed.empty()) {
      folder.reset();
    } else {
      folder = std::move(pushed.back());
      pushed.pop_back();
    }
    return true;
  }
  return false;
}

// A command run in a certain folder: its relative words, and the files it
// writes by a relative name, are read as that folder's.
void resolve_words(Cmd& cmd, const std::string& folder) {
  cmd.folder = folder;
  // A program that takes no file names is given a relative path only in a
  // word with a "/", or in "." or "..": nearly every word is none, which one
  // test of its block tells, where relative_kind() reads it byte by byte.
  const bool files = takes_files(cmd.program);
  for (std::string& a : cmd.args) {
    if (!files && !holds(a, '/') && !is_literal(a, ".") && !is_literal(a, "..")) continue;
    if (rewritable(a, files)) a = join_clean(folder, a);
  }
  for (auto& [op, target] : cmd.redirects) {
    if (op.find('>') != std::string::npos && is_fixed(target) && !starts_with(target, '&') &&
        !starts_with(target, '/') && !is_descriptor(op, target)) {
      target = join_clean(folder, target);
    }
  }
}

// Where the line's folder moves and what it exports, followed from its
// first command that moves or exports, in one pass over the records: the
// commands before it have neither. Nearly no program is cd, pushd, popd,
// export or declare; one that may be read again is compared with them, and
// the others are told apart with a single test.
[[gnu::noinline]] void follow_moves_and_exports(Cmds& cmds, std::size_t first) {
  std::optional<std::string> folder;
  // pushd moves as cd does and keeps where it was; popd goes back there.
  std::vector<std::optional<std::string>> pushed;
  Exports exports;
  for (Cmd* cmd = cmds.begin() + first; cmd != cmds.end(); ++cmd) {
    exports.give(*cmd);
    if (cmd->dynamic_program) continue;
    const bool named = may_be_read_again(cmd->program);
    if (named && follow_move(*cmd, folder, pushed)) continue;
    if (folder) resolve_words(*cmd, *folder);
    if (named) exports.take(*cmd);
  }
}

// Input past the limit is cut on a character boundary and flagged.
std::string_view within_limit(std::string_view text, Analysis& out) {
  if (text.size() <= kMaxInput) return text;
  std::size_t cut = kMaxInput;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  out.too_long = true;
  out.unparseable = true;
  out.unread = true;
  return text.substr(0, cut);
}

// The first command of the line that changes its folder or exports a
// variable, or the end: nearly no line has one, and then the pass that
// follows them has nothing to do.
std::size_t first_move_or_export(const Cmds& cmds) {
  const Cmd* found = std::find_if(cmds.begin(), cmds.end(), [](const Cmd& cmd) {
    const std::string& p = cmd.program;
    if (!may_be_read_again(p)) return false;
    return is_literal(p, "cd") || is_literal(p, "pushd") || is_literal(p, "popd") || is_literal(p, "export") ||
           is_literal(p, "declare");
  });
  return static_cast<std::size_t>(found - cmds.begin());
}

void analyze_into(std::string_view valid, Analysis& out) {
  out.cmds.reserve(4);  // a typical line's commands, without regrowing
  Ctx ctx(out);
  ctx.string(valid, 0);
  const std::size_t first = first_move_or_export(out.cmds);
  if (first < out.cmds.size()) [[unlikely]] follow_moves_and_exports(out.cmds, first);
}

// Records kept for the next line: enough for a long paste's commands (some
// hundred), each list with room for a long command's words; and the texts
// beside them, with room for most lines' own.
constexpr std::size_t kKeptRecords = 1024;
constexpr std::size_t kKeptWords = 64;
constexpr std::size_t kKeptName = 256;
constexpr std::size_t kKeptText = 1024;


}  // namespace

Analysis analyze(std::string_view text) {
  Analysis out;
  text = within_limit(text, out);
  // Every command text read out of a valid line is valid: the line is checked
  // here once, not each nested text again.
  std::string repaired;
  if (!orv_core::utf8::is_valid(text)) {
    repaired = tokenize::detail::valid_utf8(text);
    text = repaired;
  }
  analyze_into(text, out);
  return out;
}

namespace detail {

void analyze_valid(std::string_view text, Analysis& out) {
  analyze_into(within_limit(text, out), out);
}

void recycle(Analysis& analysis) {
  analysis.cmds.clear();
  analysis.maybe.clear();
  empty_keeping(analysis.maybe_text, kKeptText);
  empty_keeping(analysis.client_reads, kKeptText);
  empty_keeping(analysis.remote_text, kKeptText);
  analysis.forks_itself.clear();
  // The flags as a new analysis has them, set in place: a new analysis moved
  // in costs as much again as the rest.
  analysis.unparseable = analysis.too_deep = analysis.too_long = analysis.capped = analysis.unread =
      analysis.wrappers_capped = analysis.fed_shell = false;
  analysis.doubt = Analysis{}.doubt;
}

}  // namespace detail

namespace {

// A used record made as a new one is, in place.
void empty_record(Cmd& cmd) {
  empty_keeping(cmd.program, kKeptName);
  empty_keeping(cmd.args, kKeptWords);
  empty_keeping(cmd.redirects, kKeptWords);
  empty_keeping(cmd.pipe_from, kKeptWords);
  empty_keeping(cmd.subs, kKeptWords);
  cmd.elevation.reset();
  empty_keeping(cmd.env, kKeptWords);
  cmd.exported.reset();
  cmd.dynamic_program = cmd.dynamic_args = cmd.args_may_split = cmd.piped = cmd.via_xargs = cmd.via_find_exec =
      false;
  cmd.folder.reset();
}

}  // namespace

Cmds& Cmds::operator=(const Cmds& other) {
  if (this == &other) return *this;
  records_.assign(other.begin(), other.end());
  used_ = other.used_;
  return *this;
}

Cmds& Cmds::operator=(Cmds&& other) noexcept {
  records_ = std::move(other.records_);
  used_ = std::exchange(other.used_, 0);
  return *this;
}

void Cmds::take_tail(Cmds& from, std::size_t first) {
  for (std::size_t k = first; k < from.used_; ++k) std::swap(emplace_back(), from.records_[k]);
  from.used_ = std::min(from.used_, first);
}

void Cmds::clear() {
  for (Cmd& cmd : *this) empty_record(cmd);
  used_ = 0;
  // A longer line's records past those are given back, not held for the
  // thread's life.
  if (records_.size() > kKeptRecords) {
    records_.resize(kKeptRecords);
    records_.shrink_to_fit();
  }
}

bool Cmds::operator==(const Cmds& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

std::string base_name(std::string_view text) { return std::string(base_view(text)); }

namespace {

// Each "/"-free segment of `text`, empty ones too, found by a plain loop:
// segments are short, and a library search for each costs a call.
template <class Each>
void each_segment(std::string_view text, Each&& each) {
  std::size_t start = 0;
  for (std::size_t k = 0; k <= text.size(); ++k) {
    if (k < text.size() && text[k] != '/') continue;
    each(std::string_view(text.data() + start, k - start));
    start = k + 1;
  }
}

}  // namespace

// Built in the output itself, a segment at a time, in room taken once for
// both texts whole (the result is never longer): the segments as a list of
// their own cost an allocation for each folder a cd made certain, and each
// later command's relative words are joined to it. A segment holds no "/",
// so ".." drops the output back to its last one.
std::string join_clean(std::string_view base, std::string_view path) {
  std::string out;
  out.resize_and_overwrite(base.size() + path.size() + 3, [&](char* to, std::size_t) {
    std::size_t size = 1;
    to[0] = '/';
    const auto add = [&](std::string_view segment) {
      if (size > 1) to[size++] = '/';
      std::memcpy(to + size, segment.data(), segment.size());
      size += segment.size();
    };
    each_segment(base, [&](std::string_view segment) {
      if (!segment.empty()) add(segment);
    });
    each_segment(path, [&](std::string_view segment) {
      if (segment.empty() || is_literal(segment, ".")) return;
      if (is_literal(segment, "..")) {
        std::size_t last = size - 1;
        while (to[last] != '/') --last;
        size = std::max<std::size_t>(last, 1);
        return;
      }
      add(segment);
    });
    if (!path.empty() && path.back() == '/' && size > 1) to[size++] = '/';
    return size;
  });
  return out;
}

bool is_fixed(std::string_view text) {
  return !text.empty() &&
         std::none_of(text.begin(), text.end(), [](char c) { return kExpanded[static_cast<unsigned char>(c)]; });
}

std::vector<std::string_view> env_words(const Cmd& cmd) {
  const std::span<const std::string> exported = cmd.exported.view();
  std::vector<std::string_view> words(exported.begin(), exported.end());
  words.insert(words.end(), cmd.env.begin(), cmd.env.end());
  return words;
}

std::string at_folder(const Cmd& cmd, std::string_view word) {
  if (!cmd.folder || !relative_path(word)) return std::string(word);
  return join_clean(*cmd.folder, word);
}

}  // namespace orv_guard::normalize
