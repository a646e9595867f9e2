#include "orv_guard/engine.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include "analyze_valid.hpp"
#include "kept_room.hpp"
#include "orv_core/ascii.hpp"
#include "orv_core/utf8.hpp"
#include "orv_guard/localtools.hpp"
#include "orv_guard/mask.hpp"
#include "orv_guard/tokenize.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/text.hpp"
#include "substitution_output.hpp"

namespace orv_guard::engine {
namespace {

using model::GuardMode;
using normalize::Analysis;
using normalize::Cmd;
using orv_core::ascii::is_ascii;

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

std::string nfkc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::UnicodeString folded = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  folded.toUTF8String(out);
  return out;
}

// The line is tokenised as the remote shell reads it; only then are look-alike
// letters folded for the rules, so a full-width ";" or "#" never becomes syntax.
// `raw` is valid UTF-8.
[[gnu::noinline]] void fold(Analysis& a) {
  for (Cmd& cmd : a.cmds) {
    if (!cmd.dynamic_program) cmd.program = normalize::base_name(nfkc(cmd.program));
    for (std::string& arg : cmd.args) arg = nfkc(arg);
    for (auto& [op, target] : cmd.redirects) target = nfkc(target);
    for (std::string& sub : cmd.subs) sub = nfkc(sub);
    for (std::string& name : cmd.pipe_from) name = normalize::base_name(nfkc(name));
  }
}
// Inline: nearly every line is ASCII, and then only analysed.
inline void analyse_folded(std::string_view raw, bool ascii, Analysis& a) {
  normalize::detail::analyze_valid(raw, a);
  if (!ascii) fold(a);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

Action raise(Action a) { return a < Action::TypeName ? static_cast<Action>(static_cast<int>(a) + 1) : a; }

std::optional<Action> find_action(const std::map<Grade, Action>& map, Grade grade) {
  const auto it = map.find(grade);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

Grade nested_grade(Grade e, bool nested) {
  return nested && (e == Grade::Dev || e == Grade::Test || e == Grade::Local) ? Grade::Stage : e;
}

// Programs whose dangerous forms the built-in rules tell apart by their
// targets: an unknown target there leaves the line undecided.
// kill's rule reads its target only with the KILL signal: a fixed other
// signal leaves no target that could make it fire.
bool other_signal(const Cmd& kill) {
  if (kill.args.empty()) return false;
  std::string_view signal = kill.args[0];
  if ((signal == "-s" || signal == "-n" || signal == "--signal") && kill.args.size() > 1) {
    signal = kill.args[1];
  } else if (signal.size() > 1 && signal[0] == '-' && signal[1] != '-') {
    signal.remove_prefix(1);
  } else {
    return false;
  }
  if (signal.empty() || signal.find(tokenize::kIndeterminate) != std::string_view::npos) return false;
  std::string upper(signal);
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return upper != "9" && upper != "KILL" && upper != "SIGKILL";
}

// A word known only when the line runs: one that names a path mktemp made
// for the line is known to be no one else's.
bool unknown_target(std::string_view w) {
  return w.find(tokenize::kIndeterminate) != std::string_view::npos && !orv_guard::detail::under_fresh_path(w);
}

// A delete or mode change fires only when recursive: unknown words decide it
// when one could be the recursive option with a target that would then
// fire, or when the option is written and a target is unknown.
bool recursion_decides(const Cmd& cmd, bool rm) {
  const auto unknown = [](std::string_view w) { return unknown_target(w); };
  const auto may_fire = [&](std::string_view w) {
    if (unknown(w)) return true;
    // Past the recursive option a delete fires on an absolute, home or
    // parent path, or on the folder's whole content.
    return rm ? (w.starts_with('/') || w.starts_with('~') || w.starts_with('.') || w.starts_with('*'))
              : builtin::critical_path(w);
  };
  const bool recursive = builtin::short_opt(cmd, rm ? "rR" : "R") || builtin::long_opt(cmd, "recursive");
  // The words that are operands as written, and the unknown ones standing
  // where an option may: "$f" may be "-r", but not after "--".
  std::vector<std::string_view> operands;
  std::size_t may_be_option = 0;
  bool options = true;
  for (const std::string& w : cmd.args) {
    if (options && w == "--") {
      options = false;
      continue;
    }
    if (options && w.size() > 1 && w[0] == '-' && !unknown(w)) continue;
    if (options && unknown(w) && (w[0] == '-' || w[0] == tokenize::kIndeterminate)) ++may_be_option;
    operands.push_back(w);
  }
  // The first operand of the others is the mode, owner or group.
  const std::size_t first = rm ? 0 : 1;
  if (recursive) {
    return std::any_of(operands.begin() + static_cast<std::ptrdiff_t>(std::min(first, operands.size())),
                       operands.end(), unknown);
  }
  if (may_be_option == 0) return false;
  // One unknown word as the option, the rest shifted up by it.
  for (const std::string_view w : operands) {
    if (!unknown(w) || !(w[0] == '-' || w[0] == tokenize::kIndeterminate)) continue;
    std::vector<std::string_view> rest;
    for (const std::string_view o : operands) {
      if (o.data() != w.data()) rest.push_back(o);
    }
    for (std::size_t k = first; k < rest.size(); ++k) {
      if (may_fire(rest[k])) return true;
    }
  }
  return false;
}

// curl whose unknown parts are each one word: one that begins unknown may be
// an option or a file to send ("@/etc/shadow"), and the value of an option
// that sends, uploads, writes or configures may name a file; the rest (a
// header, a user, a URL with its host written) names none.
bool curl_target_decides(const Cmd& cmd) {
  static constexpr std::string_view kFileValues[] = {
      "-d", "--data", "--data-binary", "--data-raw", "--data-urlencode", "--data-ascii", "-F", "--form",
      "--form-string", "-T", "--upload-file", "--json", "-o", "--output", "-K", "--config", "-D", "--dump-header",
      "-c", "--cookie-jar", "--output-dir", "--trace", "--trace-ascii", "--stderr", "--libcurl", "--etag-save",
      "--hsts", "--alt-svc", "-w", "--write-out"};
  const auto files = [](std::string_view option) {
    return std::find(std::begin(kFileValues), std::end(kFileValues), option) != std::end(kFileValues);
  };
  // Options whose value is a name, a header, a time or a host: the word
  // after one is its value whatever it holds, never an option.
  static constexpr std::string_view kOtherValues[] = {
      "-u", "--user", "-H", "--header", "-A", "--user-agent", "-e", "--referer", "-X", "--request", "-m",
      "--max-time", "--connect-timeout", "--retry", "--oauth2-bearer", "-x", "--proxy", "-U", "--proxy-user",
      "--resolve", "--connect-to"};
  const auto unknown = [](std::string_view w) { return w.find(tokenize::kIndeterminate) != std::string_view::npos; };
  for (std::size_t k = 0; k < cmd.args.size(); ++k) {
    const std::string_view w = cmd.args[k];
    if (!unknown(w)) continue;
    if (k > 0 && files(cmd.args[k - 1])) return true;
    if (k > 0 && std::find(std::begin(kOtherValues), std::end(kOtherValues), cmd.args[k - 1]) !=
                     std::end(kOtherValues)) {
      // "-H @file" sends the file's lines as headers.
      if (w.front() == tokenize::kIndeterminate && (cmd.args[k - 1] == "-H" || cmd.args[k - 1] == "--header")) {
        return true;
      }
      continue;
    }
    if (w.front() == tokenize::kIndeterminate) return true;
    const std::size_t eq = w.find('=');
    if (w.starts_with("--") && eq != std::string_view::npos && files(w.substr(0, eq))) return true;
    // "-dVALUE", "-oFILE": a short option's value glued on.
    if (w.size() > 2 && w[0] == '-' && w[1] != '-' && files(w.substr(0, 2))) return true;
  }
  return false;
}

bool target_decides(const Cmd& cmd) {
  static const std::vector<std::string> kPrograms = {
      "rm", "dd", "tee", "chmod", "chown", "chgrp", "mv", "cp", "ln", "install", "truncate", "shred",
      "find", "kill", "crontab", "scp", "rsync", "curl", "fdisk", "parted", "sfdisk", "gdisk"};
  if (cmd.dynamic_program || !cmd.dynamic_args || !contains(kPrograms, cmd.program)) return false;
  // Words known only when the line runs that all name mktemp's fresh folder
  // or a path under it: no one else's file is the target.
  if (cmd.subs.empty() && std::none_of(cmd.args.begin(), cmd.args.end(), [](const std::string& w) { return unknown_target(w); })) {
    return false;
  }
  // A substitution's output is split into as many words as it likes, the
  // recursive option and a target among them.
  if (cmd.subs.empty() && !cmd.via_find_exec) {
    if (cmd.program == "rm" && !cmd.via_xargs) return recursion_decides(cmd, true);
    if (cmd.program == "chmod" || cmd.program == "chown" || cmd.program == "chgrp") {
      return recursion_decides(cmd, false);
    }
  }
  if (cmd.program == "curl" && !cmd.args_may_split) return curl_target_decides(cmd);
  return cmd.program != "kill" || !other_signal(cmd);
}

// A recursive delete or mode change whose target is known only when it runs:
// the rules read such targets as harmless, yet whoever sends the line is told.
[[gnu::noinline]] bool recursive_to_unknown(const Cmd& cmd) {
  const bool rm = cmd.program == "rm";
  if (!rm && cmd.program != "chmod" && cmd.program != "chown" && cmd.program != "chgrp") return false;
  if (!builtin::short_opt(cmd, rm ? "rR" : "R") && !builtin::long_opt(cmd, "recursive")) return false;
  // The first operand of the others is the mode, owner or group.
  bool skip = !rm;
  return builtin::any_operand(cmd, [&](std::string_view op) {
    return !std::exchange(skip, false) && unknown_target(op);
  });
}
// Inline up to the test nearly every command fails: no argument is dynamic.
inline bool unknown_recursive_target(const Cmd& cmd) {
  return !cmd.dynamic_program && cmd.dynamic_args && recursive_to_unknown(cmd);
}

// A rule that fired, its matched text kept apart (Buffers::texts), so that
// the list is sorted as plain records.
struct Found {
  std::size_t index = 0;
  std::size_t text = 0;  // the matched text's place among the texts
  Action action = Action::Allow;
  bool prod_block = false;
  bool maybe = false;  // found only in a text a program may run
};

// A line that starts and ends with a printable ASCII character has no white
// space to trim, whatever its middle holds: most lines are answered here.
std::string_view trimmed_line(std::string_view line) {
  const auto graphic = [](char c) { return c > ' ' && c < '\x7f'; };
  if (!line.empty() && graphic(line.front()) && graphic(line.back())) return line;
  return orv_core::utf8::trim_white_space(line);
}

// Two single-character searches: find_first_of would test every byte of the
// line against the set one call at a time.
bool needs_canonical(std::string_view text) {
  return text.find('\r') != std::string_view::npos || text.find('\x1b') != std::string_view::npos;
}

// What the check asks of every byte of a line before reading it, found in
// one pass: four searches and an ASCII test would each walk the line again.
struct Bytes {
  bool nul = false;
  bool newline = false;
  bool canonical = false;  // a CR or an escape: canonical_input() changes the text
  bool ascii = true;
};

Bytes bytes_of(std::string_view text) {
  Bytes out;
  std::uint64_t high = 0;
  const auto control = [&](char c) {
    out.nul = out.nul || c == '\0';
    out.newline = out.newline || c == '\n';
    out.canonical = out.canonical || c == '\r' || c == '\x1b';
  };
  // Every byte looked for is below 0x20, which nearly no eight bytes of a
  // line hold: the test sets a top bit only when one of them is.
  const auto any_control = [](std::uint64_t word) {
    return ((word - 0x2020202020202020u) & ~word & 0x8080808080808080u) != 0;
  };
  if (text.empty()) return out;  // its data may be null, which no copy may read
  if (text.size() < 8) {
    // Padded with spaces, which are neither control bytes nor foreign.
    std::uint64_t word = 0x2020202020202020u;
    std::memcpy(&word, text.data(), text.size());
    if (any_control(word)) {
      for (const char c : text) control(c);
    }
    out.ascii = (word & 0x8080808080808080u) == 0;
    return out;
  }
  const auto eight = [&](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    high |= word;
    if (any_control(word)) {
      for (std::size_t k = at; k < at + 8; ++k) control(text[k]);
    }
  };
  for (std::size_t k = 0; k + 8 <= text.size(); k += 8) eight(k);
  // The last eight bytes again, for the few past the last step: what is
  // found is only ever added to, so a line of whole steps may read them twice
  // rather than have its length tested.
  eight(text.size() - 8);
  out.ascii = (high & 0x8080808080808080u) == 0;
  return out;
}

model::Verdict refused(const RuleSet& set, const model::ServerCtx& server, model::Reason reason) {
  model::Verdict v;
  v.action = Action::Block;
  v.reason = reason;
  v.grade = server.grade;
  v.rule_set = set.id();
  v.unparseable = true;
  return v;
}

// A lowered line's room is kept for lines up to a long paste's size; a
// longer one's is given back.
constexpr std::size_t kKeptLowered = 16 * 1024;

// The check's buffers, one set per thread.
struct Buffers {
  Analysis analysis;
  std::string lowered;
  std::vector<Found> found;
  std::vector<std::string> texts;  // the found rules' matched texts
};

// A lease on the thread's buffers, which empties them when it ends.
class Kept {
 public:
  Kept() : buffers(mine()) {}
  ~Kept() {
    static constexpr std::size_t kKeptHits = 64;
    normalize::detail::recycle(buffers.analysis);
    orv_guard::detail::empty_keeping(buffers.lowered, kKeptLowered);
    orv_guard::detail::empty_keeping(buffers.found, kKeptHits);
    orv_guard::detail::empty_keeping(buffers.texts, kKeptHits);
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  Buffers& buffers;

 private:
  static Buffers& mine() {
    thread_local Buffers buffers;
    return buffers;
  }
};

// The texts a line's programs may run, as an input of their own.
struct MaybeRead {
  explicit MaybeRead(Analysis& of) : analysis(side(of)), input(builtin::lower_ascii(analysis.maybe_text), analysis) {}

  Analysis analysis;
  builtin::In input;

 private:
  static Analysis side(Analysis& of) {
    Analysis a;
    a.cmds = of.maybe;
    a.maybe_text = of.maybe_text;
    return a;
  }
};

// Whether the rule fires on the first `count` lines read together.
bool fires_on_first(const Compiled& rule, std::span<const std::string_view> lines, std::size_t count) {
  const std::string_view first = lines.front();
  const std::string_view last = lines[count - 1];
  const std::string_view text(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
  Analysis analysis;
  analyse_folded(text, is_ascii(text), analysis);
  const std::string folded = nfkc(text);
  const builtin::In input{builtin::lower_ascii(folded), analysis};
  if (match::rule_matches(rule.matcher, input, folded)) return true;
  if (analysis.maybe.empty()) return false;
  const MaybeRead maybe(analysis);
  return match::rule_matches(rule.matcher, maybe.input, maybe.analysis.maybe_text).has_value();
}

// A hit's texts are copied through one function, not laid out inline for
// each. Assigned from their bytes, they go to the library's memcpy: a whole
// string's assignment here copies inline, with a branch on each low bit of
// the length, which texts of every length mispredict.
[[gnu::noinline]] void copy_text(std::string& to, const std::string& from) { to.assign(from.data(), from.size()); }

// The rule's name and message in the current language, copied into the
// hit: a built-in's language is looked up once for both.
void put_texts(const Compiled& rule, model::Hit& hit) {
  if (rule.builtin) {
    if (const builtin::Rendered* texts = rule.builtin->rendered_now()) {
      copy_text(hit.name, texts->name);
      copy_text(hit.message.emplace(), texts->message);
      return;
    }
  }
  hit.name = rule.name();
  hit.message = rule.message();
}

// One line of an input of several, read once for every hit asked of it: its
// folded text, its analysis and the rules' input made of them. It stays
// where it is built, as the input refers to the analysis beside it.
struct LineRead {
  explicit LineRead(std::string_view line)
      : folded(nfkc(line)), analysis(analysed(line)), input(builtin::lower_ascii(folded), analysis) {}
  LineRead(const LineRead&) = delete;
  LineRead& operator=(const LineRead&) = delete;

  bool fires(const Compiled& rule) {
    if (match::rule_matches(rule.matcher, input, folded)) return true;
    if (analysis.maybe.empty()) return false;
    if (!maybe) maybe = std::make_unique<MaybeRead>(analysis);
    return match::rule_matches(rule.matcher, maybe->input, maybe->analysis.maybe_text).has_value();
  }

  std::string folded;
  Analysis analysis;
  builtin::In input;
  std::unique_ptr<MaybeRead> maybe;

 private:
  static Analysis analysed(std::string_view line) {
    Analysis a;
    analyse_folded(line, is_ascii(line), a);
    return a;
  }
};

// In an input of several lines, the lines each hit's rule fires on, each
// line read once for all of them.
[[gnu::noinline]] void number_lines(const std::vector<Compiled>& compiled, const std::vector<Found>& found,
                                    std::span<const std::string_view> lines, std::vector<model::Hit>& hits) {
  std::vector<std::unique_ptr<LineRead>> per_line(lines.size());
  for (std::size_t h = 0; h < hits.size(); ++h) {
    const Compiled& rule = compiled[found[h].index];
    model::Hit& hit = hits[h];
    for (std::size_t k = 0; k < lines.size() && hit.lines.size() < 200; ++k) {
      std::unique_ptr<LineRead>& read = per_line[k];
      if (!read) read = std::make_unique<LineRead>(lines[k]);
      if (read->fires(rule)) hit.lines.push_back(static_cast<std::uint32_t>(k + 1));
    }
    // Fired by no line alone: it runs where a name an earlier line defined
    // (an alias, a function) is used, the first line with which it fires.
    if (hit.lines.empty()) {
      std::size_t low = 1, high = lines.size();
      while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (fires_on_first(rule, lines, mid)) high = mid; else low = mid + 1;
      }
      hit.lines.push_back(static_cast<std::uint32_t>(low));
    }
    hit.line = hit.lines.front();
    if (hit.lines.size() < 2) hit.lines.clear();
  }
}

// The detail shown for a hit, masked and cut in its place: most are shown as
// they are.
void put_shown(std::string& matched, model::Hit& hit) {
  hit.matched = std::move(matched);
  const std::size_t marker = hit.matched.find(tokenize::kIndeterminate);
  if (marker != std::string::npos) {
    std::replace(hit.matched.begin() + static_cast<std::ptrdiff_t>(marker), hit.matched.end(),
                 tokenize::kIndeterminate, '?');
  }
  if (!mask::shown_as_is(hit.matched, 80)) hit.matched = mask::mask_limited(hit.matched, 80);
}

// The hits in the order found, each with its masked excerpt and, in an input
// of several lines, the lines it fires on, into `hits`. Most lines fire
// nothing: this is kept out of the check's own path.
[[gnu::noinline]] void hits_of(const std::vector<Compiled>& compiled, const std::vector<Found>& found,
                               std::vector<std::string>& texts, std::span<const std::string_view> lines,
                               std::vector<model::Hit>& hits) {
  hits.reserve(found.size());
  for (const Found& f : found) {
    const Compiled& rule = compiled[f.index];
    // Built in its place in the list: a hit is several strings to move.
    model::Hit& hit = hits.emplace_back();
    copy_text(hit.rule_id, rule.id);
    put_texts(rule, hit);
    hit.severity = rule.severity;
    hit.source = rule.source;
    hit.action = f.action;
    put_shown(texts[f.text], hit);
  }
  if (lines.size() >= 2 && lines.size() <= 5000) number_lines(compiled, found, lines, hits);
}

// A rule kept to some grades or server tags applies to this server.
bool applies(const Compiled& rule, Grade e, Grade n, const model::ServerCtx& server,
             bool device_rules_everywhere) {
  if (!rule.grades.empty() && std::find(rule.grades.begin(), rule.grades.end(), e) == rule.grades.end() &&
      std::find(rule.grades.begin(), rule.grades.end(), n) == rule.grades.end()) {
    return false;
  }
  if (!rule.server_tags.empty() &&
      std::none_of(rule.server_tags.begin(), rule.server_tags.end(),
                   [&](const std::string& t) { return tag_has(server.tags, t); })) {
    return false;
  }
  return !rule.server_tag || device_rules_everywhere ||
         (!server.tags.empty() && tag_has(server.tags, *rule.server_tag));
}

// The length and three letters, mixed: enough to spread a few hundred
// program names, and read without a loop, as every command is looked up.
// `name` is not empty.
std::size_t program_hash(std::string_view name) {
  const auto byte = [&](std::size_t k) -> std::uint64_t { return static_cast<unsigned char>(name[k]); };
  std::uint64_t h = name.size() ^ byte(0) << 8 ^ byte(name.size() / 2) << 16 ^ byte(name.size() - 1) << 24;
  h *= 0xff51afd7ed558ccdu;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

// The hash's top byte, which picks no slot, with a bit set so that it is
// never the free slot's zero.
std::uint8_t program_tag(std::size_t hash) { return static_cast<std::uint8_t>(hash >> 56 | 0x80); }

// Whether `text` holds one of `words`.
bool holds_one(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// Whether a redirection operator writes: every one that does holds ">". A
// loop, as operators are a byte or three, each a library call to search.
bool writes(std::string_view op) {
  return std::find(op.begin(), op.end(), '>') != op.end();
}

// Whether word k of a built-in's words holds another of them (or is the same
// as one listed before it): a line holds it only where it holds that one,
// which the gate, passed by any of its words, looks for already.
bool holds_another_word(std::span<const std::string_view> words, std::size_t k) {
  for (std::size_t j = 0; j < words.size(); ++j) {
    if (j == k) continue;
    const bool same = words[j] == words[k];
    if ((same && j < k) || (!same && words[k].find(words[j]) != std::string_view::npos)) return true;
  }
  return false;
}

void put(RuleBits& bits, std::size_t index) {
  if (bits.size() <= index / 64) bits.resize(index / 64 + 1);
  bits[index / 64] |= std::uint64_t{1} << (index % 64);
}

}  // namespace

std::string Compiled::name() const { return builtin ? builtin->name() : stored_name; }

std::optional<std::string> Compiled::message() const {
  if (builtin) return builtin->message();
  if (stored_message.empty()) return std::nullopt;
  return stored_message;
}

RuleSet RuleSet::compile(RuleConfig config) {
  mask::prepare();
  // The folding's tables are loaded on first use, which costs as much as
  // checking a hundred lines: taken here, not in the first foreign line's check.
  (void)nfkc("\uff41");
  RuleSet set;
  std::map<std::string_view, RuleBits> gated;
  for (const builtin::Builtin& b : builtin::all()) {
    if (contains(config.disabled_builtin, b.id)) continue;
    if (b.opt_in && !contains(config.enabled_builtin, b.id)) continue;
    Compiled c;
    c.id = b.id;
    if (b.prod_only) c.grades = {Grade::Prod};
    c.matcher = match::Matcher{match::BuiltinKind{b.predicate}, b.raw, {}};
    c.server_tag = b.server_tag;
    c.severity = b.severity;
    c.builtin = &b;
    const std::size_t index = set.compiled_.size();
    for (const std::string_view program : b.fires_on) put(gated[program], index);
    const bool ungated = b.fires_on.empty() && !b.fires_on_name;
    if (b.fires_on_name) set.by_name_.push_back(ByName{index, b.fires_on_name});
    if (ungated) put(set.ungated_, index);
    if (ungated && !b.server_tag) put(set.ungated_untagged_, index);
    if (!b.fires_on.empty() && b.on_redirects && b.redirect_needs.empty()) put(set.on_redirects_, index);
    if (!b.fires_on.empty() && b.on_redirects && !b.redirect_needs.empty()) {
      set.by_redirect_.push_back(ByRedirect{index, b.redirect_needs});
    }
    if (!b.needs.empty()) {
      put(set.gated_, index);
      set.gate_of_.resize(index + 1);
      const auto begin = static_cast<std::uint32_t>(set.needles_.size());
      for (std::size_t k = 0; k < b.needs.size(); ++k) {
        if (!holds_another_word(b.needs, k)) set.needles_.emplace_back(b.needs[k]);
      }
      set.gate_of_[index] = Gate{begin, static_cast<std::uint32_t>(set.needles_.size())};
      for (std::size_t n = begin; n < set.needles_.size(); ++n) set.first_bits_.push_back(set.needles_[n].first_bits());
    }
    set.add(std::move(c));
  }
  std::set<std::string> taken;
  for (const auto* list : {&config.admin_rules, &config.user_rules}) {
    for (const rules::RuleDef& rule : *list) {
      if (!rule.enabled || !taken.insert(rule.id).second) continue;
      Compiled c;
      switch (rule.mode) {
        case rules::RuleMode::Command:
          c.matcher.kind = match::CommandKind{rule.program.value_or(""), rule.flags, rule.flags_exclude,
                                              rule.args, rule.args_exclude};
          break;
        case rules::RuleMode::Regex: {
          auto re = rules::compile_regex(rule.pattern.value_or(""));
          if (!re) {
            set.errors_.push_back(rules::RuleError{rule.id, std::move(re.error())});
            continue;
          }
          c.matcher.kind = match::RegexKind{std::move(*re), required::words_of(rule.pattern.value_or(""))};
          break;
        }
        case rules::RuleMode::Text:
          c.matcher.kind = match::TextKind{orv_store::text::to_lower(rule.pattern.value_or(""))};
          break;
      }
      c.matcher.raw = rule.mode != rules::RuleMode::Command && rule.scope == rules::RuleScope::Raw;
      c.matcher.needs_program = rule.needs_program;
      c.id = rule.id;
      c.stored_name = rule.name;
      c.stored_message = rule.message;
      c.grades = rule.grades;
      c.server_tags = rule.server_tags;
      c.actions = rule.actions;
      c.severity = rule.severity;
      c.source = rule.source;
      put(set.ungated_, set.compiled_.size());
      put(set.ungated_untagged_, set.compiled_.size());
      set.add(std::move(c));
    }
  }
  // A name test reads the name alone: its answers for the programs in the
  // table are kept with their rules, and only other names are tested.
  for (auto& [program, bits] : gated) {
    for (const ByName& rule : set.by_name_) {
      if (rule.test(program)) put(bits, rule.index);
    }
  }
  // Every set as wide as the rules, so that a line's are merged word by word.
  const std::size_t words = (set.compiled_.size() + 63) / 64;
  for (RuleBits* bits : {&set.ungated_, &set.ungated_untagged_, &set.on_redirects_, &set.gated_}) {
    bits->resize(words);
  }
  for (auto& [program, bits] : gated) bits.resize(words);
  set.by_program_ = ByProgram(gated);
  set.id_ = model::RuleSetId{1, config.user_hash, config.policy_hash};
  set.config_ = std::move(config);
  return set;
}

// Inline in the one loop that asks it, once for every command of a line.
[[gnu::always_inline]] inline const RuleBits* RuleSet::ByProgram::find(std::string_view program) const {
  if (slots_.empty() || program.empty()) return nullptr;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTop = 0x8080808080808080u;
  const std::size_t hash = program_hash(program);
  const std::size_t first = hash & mask_;
  std::uint64_t group = 0;
  static_assert(sizeof group == kGroup);
  std::memcpy(&group, tags_.data() + first, sizeof group);
  // The group's bytes equal to the tag are zero after the xor, and marked
  // with a zero's test that may also mark a byte above a zero one: the name
  // compared rules such a slot out.
  const std::uint64_t same = group ^ (kOnes * program_tag(hash));
  for (std::uint64_t marked = (same - kOnes) & ~same & kTop; marked != 0; marked &= marked - 1) {
    const auto& slot = slots_[first + static_cast<std::size_t>(std::countr_zero(marked)) / 8];
    if (slot.first == program) return &slot.second;
  }
  return nullptr;
}

void RuleSet::candidates(const Analysis& analysis, bool device_rules, RuleBits& out) const {
  // Word by word: the sets are a word or two, which a general copy would
  // hand to the library.
  const RuleBits& first = device_rules ? ungated_ : ungated_untagged_;
  if (out.size() != first.size()) out.resize(first.size());  // once per thread and set
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = first[k];
  const auto merge = [&](const RuleBits& bits) {
    for (std::size_t k = 0; k < out.size(); ++k) out[k] |= bits[k];
  };
  bool redirects = false;
  for (const Cmd& cmd : analysis.cmds) {
    redirects = redirects || !cmd.redirects.empty();
    if (const RuleBits* bits = by_program_.find(cmd.program)) {
      merge(*bits);  // with the name tests' answers for it
      continue;
    }
    // A rule some command has made a candidate already is not tested again:
    // a long paste names many programs that are in no table.
    for (const ByName& rule : by_name_) {
      std::uint64_t& word = out[rule.index / 64];
      const std::uint64_t bit = std::uint64_t{1} << (rule.index % 64);
      if ((word & bit) == 0 && rule.test(cmd.program)) word |= bit;
    }
  }
  if (redirects) add_redirected(analysis, out);
}

void RuleSet::add_redirected(const Analysis& analysis, RuleBits& out) const {
  for (std::size_t k = 0; k < out.size(); ++k) out[k] |= on_redirects_[k];
  const auto taken = [&](const ByRedirect& rule) {
    return (out[rule.index / 64] & std::uint64_t{1} << (rule.index % 64)) != 0;
  };
  // A long paste runs the programs of most of these rules already.
  std::size_t pending = static_cast<std::size_t>(
      std::count_if(by_redirect_.begin(), by_redirect_.end(), [&](const ByRedirect& rule) { return !taken(rule); }));
  // Each redirection that writes is asked of every rule in turn, so that the
  // commands and their redirections are walked once, not once a rule. A rule
  // is added when the target, or the folder of the command making it, holds
  // one of its words.
  for (const Cmd& cmd : analysis.cmds) {
    for (const auto& [op, target] : cmd.redirects) {
      if (pending == 0) return;
      if (!writes(op)) continue;
      for (const ByRedirect& rule : by_redirect_) {
        if (taken(rule)) continue;
        if (holds_one(target, rule.words) || (cmd.folder && holds_one(*cmd.folder, rule.words))) {
          out[rule.index / 64] |= std::uint64_t{1} << (rule.index % 64);
          --pending;
        }
      }
    }
  }
}

void RuleSet::pass_over_unneeded(const builtin::In& input, RuleBits& candidates) const {
  // Held apart from the sets: a search the loop may make could otherwise be
  // taken to move them, and they would be read again for every word.
  const builtin::Needle::Bits* const first_bits = first_bits_.data();
  const builtin::Needle* const needles = needles_.data();
  // Only the gated rules still among the candidates are read: most gates a
  // line's programs have ruled out already.
  for (std::size_t k = 0; k < gated_.size(); ++k) {
    std::uint64_t& word = candidates[k];
    for (std::uint64_t bits = word & gated_[k]; bits != 0; bits &= bits - 1) {
      const std::size_t index = k * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      // A plain loop: the library's unrolled search costs more than it saves
      // on a gate's few words, and every line asks it of several gates.
      bool held = false;
      const Gate gate = gate_of_[index];
      for (const builtin::Needle::Bits* first = first_bits + gate.begin; first != first_bits + gate.end; ++first) {
        if (input.holds_bits(*first) && input.holds(needles[first - first_bits])) {
          held = true;
          break;
        }
      }
      if (!held) word &= ~(bits & -bits);
    }
  }
}

RuleSet::ByProgram::ByProgram(const std::map<std::string_view, RuleBits>& gated) {
  if (gated.empty()) return;
  // At most half full, so that nearly every name lies in its first slot;
  // larger only if some name could not be placed within its group.
  std::size_t size = std::bit_ceil(gated.size() * 2);
  while (!placed(gated, size)) size *= 2;
}

bool RuleSet::ByProgram::placed(const std::map<std::string_view, RuleBits>& gated, std::size_t size) {
  tags_.assign(size + kGroup - 1, 0);
  slots_.assign(tags_.size(), {});
  mask_ = size - 1;
  for (const auto& [program, bits] : gated) {
    const std::size_t hash = program_hash(program);
    const std::size_t first = hash & mask_;
    std::size_t at = first;
    while (tags_[at] != 0) ++at;
    if (at - first >= kGroup) return false;
    tags_[at] = program_tag(hash);
    slots_[at] = {program, bits};
  }
  return true;
}

void RuleSet::add(Compiled rule) {
  limited_.push_back(!rule.grades.empty() || !rule.server_tags.empty() || rule.server_tag.has_value());
  compiled_.push_back(std::move(rule));
}

model::Digest command_digest(std::string_view command, const model::Verdict& verdict) {
  if (verdict.line_hashes.size() == 1 && command.find('\n') == std::string_view::npos && !needs_canonical(command) &&
      trimmed_line(command).size() == command.size() &&
      (is_ascii(command) || orv_core::utf8::is_valid(command))) {
    return verdict.line_hashes.front();
  }
  return mask::command_sha256(command);
}

model::Digest normalized_digest(const model::Verdict& verdict) {
  return verdict.normalized ? mask::command_sha256(*verdict.normalized) : model::Digest{};
}

std::string canonical_input(std::string_view text) {
  if (!needs_canonical(text)) return std::string(text);
  std::string s(text);
  for (bool again = true; again;) {
    again = false;
    for (const std::string_view marker : {"\x1b[200~", "\x1b[201~"}) {
      for (std::size_t at; (at = s.find(marker)) != std::string::npos;) {
        s.erase(at, marker.size());
        again = true;
      }
    }
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k] != '\r') {
      out.push_back(s[k]);
    } else {
      out.push_back('\n');
      if (k + 1 < s.size() && s[k + 1] == '\n') ++k;
    }
  }
  return out;
}

namespace {

// The length of a command's normalised text, and whether most rules pass
// over the command (see builtin::passes_over()), from one walk of its words:
// a paste's records are far from the nearest cache, and a second walk for
// the rules would fetch every one again.
std::size_t measured(const Cmd& cmd, bool& passed_over) {
  std::size_t size = cmd.program.size();
  bool reports = false;
  for (const std::string& arg : cmd.args) {
    size += 1 + arg.size();
    reports = reports || builtin::reports_only(cmd, arg);
  }
  for (const auto& [op, target] : cmd.redirects) size += 2 + op.size() + target.size();
  passed_over = builtin::passes_over(cmd, reports);
  return size;
}

// Pieces of up to a block's length are copied as a whole block, with no
// branch on their length to mispredict: a text is written with room for one
// block past its end.
constexpr std::size_t kBlock = 16;

// A string owns its capacity and the terminator after it, which is a block or
// more for every string here (its own buffer holds fifteen), so the block is
// read within the piece's own storage; what it copies past the piece the next
// piece overwrites, or the end cuts off.
char* put_piece(char* at, const std::string& piece) {
  if (piece.size() <= kBlock && piece.capacity() + 1 >= kBlock) {
    std::memcpy(at, piece.data(), kBlock);
  } else {
    std::memcpy(at, piece.data(), piece.size());
  }
  return at + piece.size();
}

// The command's normalised text written at `at`, with a block's room past it;
// the end of what was written.
char* put_normalized(char* at, const Cmd& cmd) {
  at = put_piece(at, cmd.program);
  for (const std::string& arg : cmd.args) {
    *at++ = ' ';
    at = put_piece(at, arg);
  }
  for (const auto& [op, target] : cmd.redirects) {
    *at++ = ' ';
    at = put_piece(at, op);
    *at++ = ' ';
    at = put_piece(at, target);
  }
  return at;
}

// A line of a few commands is measured whole first: a text the string holds
// in itself is then written on the stack and copied in, where given room for
// a block past it the string would take memory of its own.
std::string few_normalized(const Analysis& analysis, builtin::PassedOver& passed_over) {
  std::size_t size = analysis.cmds.size() - 1;
  for (std::size_t k = 0; k < analysis.cmds.size(); ++k) {
    const Cmd& cmd = analysis.cmds[k];
    bool passed = false;
    size += measured(cmd, passed);
    if (passed) passed_over.mark(k);
  }
  const auto write = [&](char* const start) {
    char* at = start;
    for (std::size_t k = 0; k < analysis.cmds.size(); ++k) {
      if (k > 0) *at++ = '\n';
      at = put_normalized(at, analysis.cmds[k]);
    }
    return static_cast<std::size_t>(at - start);
  };
  std::string out;
  constexpr std::size_t kHeld = 15;
  if (size <= kHeld) {
    std::array<char, kHeld + kBlock> room;
    out.assign(room.data(), write(room.data()));
    return out;
  }
  out.resize_and_overwrite(size + kBlock, [&](char* const start, std::size_t) { return write(start); });
  return out;
}

// The commands of a long paste do not all stay in the nearest cache: each is
// measured just before it is written, where a pass measuring them all first
// would read every one of them twice from further out. The text is written in
// room about the line's length, which it nearly never outgrows; when a
// command would not fit, the room is doubled, keeping what was written.
std::string many_normalized(const Analysis& analysis, std::size_t line_size, builtin::PassedOver& passed_over) {
  std::string out;
  std::size_t written = 0;
  std::size_t next = 0;
  for (std::size_t room = line_size + kBlock; next < analysis.cmds.size(); room *= 2) {
    out.resize_and_overwrite(room, [&](char* const start, std::size_t) {
      char* at = start + written;
      for (; next < analysis.cmds.size(); ++next) {
        const Cmd& cmd = analysis.cmds[next];
        const std::size_t newline = next > 0 ? 1 : 0;
        bool passed = false;
        if (static_cast<std::size_t>(at - start) + newline + measured(cmd, passed) + kBlock > room) break;
        if (newline) *at++ = '\n';
        at = put_normalized(at, cmd);
        if (passed) passed_over.mark(next);
      }
      written = static_cast<std::size_t>(at - start);
      return written;
    });
  }
  return out;
}

// A line of up to this many commands stays in the nearest cache between the
// pass measuring it and the one writing it; past it, each command is measured
// as it is written.
constexpr std::size_t kFewCommands = 16;

}  // namespace

// The text is built where the verdict keeps it, not in a buffer kept for the
// thread, which would have to be copied.
std::string normalized_text(const Analysis& analysis, std::string_view text, builtin::PassedOver& passed_over) {
  if (analysis.cmds.size() > kFewCommands) return many_normalized(analysis, text.size(), passed_over);
  if (!analysis.cmds.empty()) return few_normalized(analysis, passed_over);
  std::string out;
  out.reserve(text.size());  // about as long as the line; it grows past that only at need
  std::size_t word_start = std::string_view::npos;
  for (std::size_t i = 0; i <= text.size();) {
    const std::size_t at = i;
    const bool blank = i == text.size() || orv_store::text::is_unicode_ws(orv_store::text::decode_next(text, i));
    if (at == text.size()) ++i;
    if (blank && word_start != std::string_view::npos) {
      if (!out.empty()) out.push_back(' ');
      out.append(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!blank && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  return out;
}

Cell action_cell(Severity severity, Grade e, const ActionParams& p) {
  const Grade g = nested_grade(e, p.nested);
  static constexpr Action kDefault[3][6] = {
      // prod, stage, dev, test, local, unset
      {Action::Confirm, Action::Warn, Action::Allow, Action::Allow, Action::Allow, Action::Warn},
      {Action::TypeName, Action::Confirm, Action::Warn, Action::Warn, Action::Warn, Action::Confirm},
      {Action::TypeName, Action::TypeName, Action::Confirm, Action::Confirm, Action::Confirm,
       Action::TypeName},
  };
  Cell cell;
  cell.action = kDefault[static_cast<int>(severity)][static_cast<int>(g)];
  if (const auto row = p.grade_actions.find(g); row != p.grade_actions.end()) {
    if (const auto it = row->second.find(severity); it != row->second.end()) {
      cell.action = it->second;
      cell.from = "user";
    }
  }
  if (p.rule_action) {
    cell.action = *p.rule_action;
    cell.from = "user";
  }
  if (p.guard == GuardMode::Strict) cell.action = raise(cell.action);
  if (g == Grade::Prod && severity != Severity::Caution && p.block_prod && cell.action != Action::Block) {
    cell.action = Action::Block;
    cell.prod_block = true;
    cell.from = "prodBlock";
  }
  if (const auto min = find_action(p.min_actions, g); min && *min > cell.action) {
    cell.action = *min;
    cell.from = "policyMin";
  }
  return cell;
}

bool tag_has(const std::vector<std::string>& tags, std::string_view tag) {
  if (tags.empty()) return false;  // most servers, for every rule limited to a tag
  const std::string wanted = builtin::lower_ascii(tag);
  return std::any_of(tags.begin(), tags.end(),
                     [&](const std::string& t) { return builtin::lower_ascii(t) == wanted; });
}

namespace {

// Whether the line was pasted or written by the AI, not typed: what the check
// is unsure of is then asked about, where a typed line gets the warn band.
bool asked_when_unsure(const model::GuardContext& context) {
  return context.from_ai || context.source == model::Source::AiInsert || context.source == model::Source::Paste;
}

// The strictest a critical rule asks on the server, and never less than a
// confirmation.
Action hidden_action(const RuleConfig& config, const model::ServerCtx& server, const model::GuardContext& context,
                     Grade e) {
  const ActionParams params{config.grade_actions, config.min_actions, std::nullopt,
                            server.guard,         config.block_prod,  context.nested};
  return std::max(action_cell(Severity::Critical, e, params).action, Action::Confirm);
}

// The rules that fire on a line, each with what it adds to the line's list
// by the configuration, the server and how the line was sent. What a hit
// adds is worked out out of the loop over the candidates, which most lines
// walk without one; what few checks meet (exceptions, snoozed rules, a whole
// screen line) is further out.
class Policy {
 public:
  Policy(const RuleSet& set, const model::ServerCtx& server, const model::GuardContext& context, Grade e,
         const std::string& normalized_command, std::optional<model::Digest>& normalized, Buffers& buffers)
      : set_(set),
        config_(set.config()),
        server_(server),
        context_(context),
        e_(e),
        n_(nested_grade(e, context.nested)),
        normalized_command_(normalized_command),
        normalized_(normalized),
        found_(buffers.found),
        texts_(buffers.texts) {}

  // The rules of `bits_of` that fire on `text` (`in` its lowered form) and
  // apply to the server, each kept. One function for the line's own text and
  // for the texts its programs may run or its clients read, so that a line
  // with those walks the loop's code once.
  // `remote`: a text ssh hands another host, which may be a device or a
  // Windows machine whatever this server's tags say.
  [[gnu::noinline]] void judge(const RuleBits& bits_of, const builtin::In& in, std::string_view text, bool maybe,
                               bool remote = false) {
    const auto& compiled = set_.compiled();
    for (std::size_t word = 0; word < bits_of.size(); ++word) {
      for (std::uint64_t bits = bits_of[word]; bits != 0; bits &= bits - 1) {
        const std::size_t index = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
        const Compiled& rule = compiled[index];
        if (set_.limited(index) && !applies(rule, e_, n_, server_, config_.device_rules_everywhere || remote)) {
          continue;
        }
        std::optional<std::string> matched = match::rule_matches(rule.matcher, in, text);
        if (matched) keep(rule, index, *matched, maybe);
      }
    }
  }

 private:
  // `maybe`: found only in a text a program may run.
  [[gnu::noinline]] void keep(const Compiled& rule, std::size_t index, std::string& matched, bool maybe) {
    if (!config_.exceptions.empty() && rule.severity != Severity::Critical && excepted(rule)) return;
    const std::size_t text = texts_.size();
    texts_.push_back(std::move(matched));
    if (maybe) {
      found_.push_back(Found{index, text, maybe_action(context_), false, true});
      return;
    }
    Cell cell = rule.actions.empty() ? action_cell(rule.severity, e_, params(std::nullopt)) : user_cell(rule);
    if (!context_.snoozed.empty() || context_.line_method == model::LineMethod::Whole) {
      cell.action = lowered(rule, cell.action);
    }
    found_.push_back(Found{index, text, cell.action, cell.prod_block});
  }

  // A rule firing only in a text a program may run is asked about: the warn
  // band when typed, a confirmation when pasted or written by the AI.
  static Action maybe_action(const model::GuardContext& context) {
    return asked_when_unsure(context) ? Action::Confirm : Action::Warn;
  }

  ActionParams params(std::optional<Action> rule_action) const {
    return ActionParams{config_.grade_actions, config_.min_actions, rule_action,
                        server_.guard,         config_.block_prod,  context_.nested};
  }

  // Only an exception reads the line's digest: it is taken for the first one
  // that names a rule the line fires.
  [[gnu::cold, gnu::noinline]] bool excepted(const Compiled& rule) {
    return std::any_of(config_.exceptions.begin(), config_.exceptions.end(), [&](const ExceptionCfg& x) {
      if (x.rule_id != rule.id) return false;
      if (!normalized_) normalized_ = mask::command_sha256(normalized_command_);
      return *normalized_ == x.command_hash &&
             ((x.server_id && server_.id && *x.server_id == *server_.id) || (x.grade && *x.grade == e_));
    });
  }

  // A rule of the user's or the administrator's may name its own action.
  [[gnu::cold, gnu::noinline]] Cell user_cell(const Compiled& rule) const {
    std::optional<Action> rule_action = find_action(rule.actions, n_);
    if (!rule_action) rule_action = find_action(rule.actions, e_);
    return action_cell(rule.severity, e_, params(rule_action));
  }

  // A snoozed rule's confirmation, and on a whole screen line, which may hold
  // the prompt, any confirmation, are lowered; never a block.
  [[gnu::cold, gnu::noinline]] Action lowered(const Compiled& rule, Action action) const {
    const std::optional<Action> min = find_action(config_.min_actions, n_);
    if (action == Action::Confirm && n_ != Grade::Prod && contains(context_.snoozed, rule.id)) {
      action = min && *min >= Action::Confirm ? Action::Confirm : Action::Warn;
    }
    if (context_.line_method == model::LineMethod::Whole && !rule.matcher.raw &&
        (action == Action::Confirm || action == Action::TypeName)) {
      action = min && *min >= Action::Confirm ? *min : Action::Warn;
    }
    return action;
  }

  const RuleSet& set_;
  const RuleConfig& config_;
  const model::ServerCtx& server_;
  const model::GuardContext& context_;
  Grade e_;
  Grade n_;
  const std::string& normalized_command_;
  std::optional<model::Digest>& normalized_;
  std::vector<Found>& found_;
  std::vector<std::string>& texts_;
};

// The rules that fire on what a line's programs may run, judged by `policy`
// as the line's own are.
[[gnu::noinline]] void maybe_hits(const RuleSet& set, Analysis& analysis, bool device_rules,
                                  const std::vector<Found>& found, Policy& policy) {
  // Lent to an analysis of their own for the search, not copied.
  Analysis side;
  side.cmds = std::move(analysis.maybe);
  // Lowered in the thread's own buffer, given back after.
  thread_local std::string lowered;
  lowered.assign(analysis.maybe_text);
  builtin::lower_ascii_in_place(lowered);
  builtin::In in(std::move(lowered), side);
  thread_local RuleBits bits;
  set.candidates(side, device_rules, bits);
  // A rule the line fires already answers at its own level: neither its
  // gate nor its test is asked again.
  for (const Found& f : found) bits[f.index / 64] &= ~(std::uint64_t{1} << (f.index % 64));
  set.pass_over_unneeded(in, bits);
  policy.judge(bits, in, analysis.maybe_text, true);
  lowered = std::move(in.text);
  orv_guard::detail::empty_keeping(lowered, kKeptLowered);
  analysis.maybe = std::move(side.cmds);
}

// The rules that fire on what the line's database clients read as it was
// printed for them, judged as the line's own are: the rules the line fires
// already are not asked again.
[[gnu::noinline]] void client_hits(const RuleSet& set, const Analysis& analysis, bool device_rules,
                                   const std::vector<Found>& found, Policy& policy) {
  builtin::In in(builtin::lower_ascii(analysis.client_reads), analysis);
  thread_local RuleBits bits;
  set.candidates(analysis, device_rules, bits);
  for (const Found& f : found) bits[f.index / 64] &= ~(std::uint64_t{1} << (f.index % 64));
  set.pass_over_unneeded(in, bits);
  policy.judge(bits, in, analysis.client_reads, false);
}

// The rules kept to network devices and Windows machines that fire on what
// ssh hands another host: that host's kind is not known, and the rest of
// the rules read those texts already as the line's own commands.
[[gnu::noinline]] void remote_hits(const RuleSet& set, const Analysis& analysis, const std::vector<Found>& found,
                                   Policy& policy) {
  const Analysis side = normalize::analyze(analysis.remote_text);
  builtin::In in(builtin::lower_ascii(analysis.remote_text), side);
  thread_local RuleBits bits;
  set.candidates(side, true, bits);
  const auto& compiled = set.compiled();
  for (std::size_t word = 0; word < bits.size(); ++word) {
    for (std::uint64_t b = bits[word]; b != 0; b &= b - 1) {
      const std::size_t index = word * 64 + static_cast<std::size_t>(std::countr_zero(b));
      if (!compiled[index].server_tag) bits[word] &= ~(std::uint64_t{1} << (index % 64));
    }
  }
  for (const Found& f : found) bits[f.index / 64] &= ~(std::uint64_t{1} << (f.index % 64));
  set.pass_over_unneeded(in, bits);
  policy.judge(bits, in, analysis.remote_text, false, true);
}

// The check of a line it reads. Its verdict is only ever returned by name, so
// the compiler builds it in the caller's place: check() has other answers,
// and a verdict returned beside them would be moved out whole.
model::Verdict judged(const RuleSet& set, std::string_view command, const Bytes& bytes,
                      const model::ServerCtx& server, const model::GuardContext& context) {
  const RuleConfig& config = set.config();
  // Searches skip the UTF-8 check, so the text is made valid first. Nearly
  // every line is ASCII, so valid, and holds no CR or escape: it is read where
  // it stands. Neither repair makes a line ASCII or takes that from it, and
  // the UTF-8 repair adds or drops no CR or escape.
  const bool ascii = bytes.ascii;
  std::string owned;
  std::string_view raw = command;
  if (!ascii && !orv_core::utf8::is_valid(raw)) {
    owned = orv_core::utf8::lossy(raw);
    raw = owned;
  }
  if (bytes.canonical) {
    std::string canonical = canonical_input(raw);
    owned = std::move(canonical);
    raw = owned;
  }
  // ASCII text, nearly every line, is its own folded form and is not copied.
  const std::string folded_copy = ascii ? std::string() : nfkc(raw);
  const std::string_view folded = ascii ? std::string_view(raw) : std::string_view(folded_copy);
  // These are wanted for every check and kept for the thread; a lease empties
  // them afterwards and gives back any grown for a long paste.
  const Kept kept;
  Analysis& analysis = kept.buffers.analysis;
  analyse_folded(raw, ascii, analysis);
  std::string& lowered = kept.buffers.lowered;
  // Copied and lowered in the buffer's own room, with no general assignment.
  // The writer goes by the length it was asked for: this library may offer
  // it more room than that when the buffer grows.
  lowered.resize_and_overwrite(folded.size(), [&](char* at, std::size_t) {
    builtin::lower_ascii_into(at, folded);
    return folded.size();
  });
  builtin::PassedOver passed_over(analysis.cmds.size());
  std::string normalized_command = normalized_text(analysis, folded, passed_over);
  builtin::In input{std::move(lowered), analysis, std::move(passed_over)};

  Grade e = server.grade;
  if (e != Grade::Prod &&
      localtools::prod_context(analysis, context.prod_patterns, context.cluster_context)) {
    e = Grade::Prod;
  }
  // Taken only by an exception, and then reused for a line's digest.
  std::optional<model::Digest> normalized;

  // The set is kept for the thread: it is wanted for every check.
  thread_local RuleBits candidates;
  // Most servers have no tags: the rules kept to one are not even listed.
  set.candidates(analysis, config.device_rules_everywhere || !server.tags.empty(), candidates);
  set.pass_over_unneeded(input, candidates);
  std::vector<Found>& found = kept.buffers.found;
  const auto& compiled = set.compiled();
  Policy policy(set, server, context, e, normalized_command, normalized, kept.buffers);
  policy.judge(candidates, input, folded, false);
  if (!analysis.maybe.empty()) {
    maybe_hits(set, analysis, config.device_rules_everywhere || !server.tags.empty(), found, policy);
  }
  if (!analysis.client_reads.empty()) {
    client_hits(set, analysis, config.device_rules_everywhere || !server.tags.empty(), found, policy);
  }
  if (!analysis.remote_text.empty()) remote_hits(set, analysis, found, policy);
  lowered = std::move(input.text);  // the line is read no further: its buffer is kept
  // The index breaks every tie, so the order is total and a plain sort, which
  // needs no buffer, gives what a stable one would.
  // Most lines that fire fire one rule, which a sort would still walk.
  if (found.size() > 1) std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
    if (a.action != b.action) return a.action > b.action;
    const Severity sa = compiled[a.index].severity;
    const Severity sb = compiled[b.index].severity;
    if (sa != sb) return sa > sb;
    return a.index < b.index;
  });

  // Nearly every input is one line: it is its own list, with nothing allocated.
  std::vector<std::string_view> several;
  std::array<std::string_view, 1> single{raw};
  std::span<const std::string_view> lines;
  // The canonical form may have made a CR a newline.
  if (bytes.canonical ? raw.find('\n') != std::string_view::npos : bytes.newline) {
    several = lines_of(raw);
    lines = several;
  } else if (!raw.empty()) {
    lines = single;
  }
  model::Verdict verdict;
  if (!found.empty()) hits_of(compiled, found, kept.buffers.texts, lines, verdict.hits);

  verdict.action = found.empty() ? Action::Allow : found.front().action;
  const bool prod_block = !found.empty() && found.front().prod_block;
  // A line cut off by a cap may hide what runs past it: whoever sends it is
  // asked, and an agent is asked about anything it could not be read whole.
  // A line read only in part is asked when pasted or written by the AI, and
  // gets the warn band when typed. Only an agent's lines are searched for an
  // undecided target.
  const bool undecided =
      analysis.capped ||
      (context.from_ai &&
       (analysis.unparseable || analysis.fed_shell || std::any_of(analysis.cmds.begin(), analysis.cmds.end(), target_decides))) ||
      (analysis.unread && asked_when_unsure(context));
  // What a wrapper chain past the cap hides may be the worst a line can
  // run: it is asked as a critical rule would be on this server.
  const Action hidden = analysis.wrappers_capped ? hidden_action(config, server, context, e) : Action::Confirm;
  if (analysis.wrappers_capped && verdict.action < hidden) {
    verdict.action = hidden;
    verdict.reason = model::Reason::TooDeep;
  } else if (undecided && verdict.action <= Action::Warn) {
    verdict.action = Action::Confirm;
    verdict.reason = analysis.too_long      ? model::Reason::TooLong
                     : analysis.capped      ? model::Reason::TooDeep
                     : analysis.unparseable || analysis.fed_shell ? model::Reason::Unparseable
                                            : model::Reason::Uncertain;
  } else if (verdict.action != Action::Allow) {
    verdict.reason = prod_block              ? model::Reason::ProdBlock
                     : found.front().maybe ? model::Reason::Uncertain
                                           : model::Reason::Rule;
  } else if (analysis.unparseable) {
    // A line not read whole is never let through silently.
    verdict.action = Action::Warn;
    verdict.reason = analysis.too_long ? model::Reason::TooLong : model::Reason::Unparseable;
  } else if (std::any_of(analysis.cmds.begin(), analysis.cmds.end(), unknown_recursive_target)) {
    verdict.action = Action::Warn;
    verdict.reason = model::Reason::Uncertain;
  }
  verdict.grade = e;
  // Most sets hold no user or policy rules: their empty hashes are not
  // copied, each through a library call.
  const model::RuleSetId& id = set.id();
  verdict.rule_set.builtin = id.builtin;
  if (!id.user_hash.empty()) verdict.rule_set.user_hash = id.user_hash;
  if (!id.policy_hash.empty()) verdict.rule_set.policy_hash = id.policy_hash;
  verdict.unparseable = analysis.unparseable;
  verdict.doubt = analysis.doubt;
  for (const std::string_view line : lines) {
    const std::string_view trimmed = trimmed_line(line);
    if (trimmed.empty()) continue;
    // The digest is reused only when an exception took it, which nearly no
    // line has: that is asked before the texts are compared.
    verdict.line_hashes.push_back(normalized && trimmed == normalized_command ? *normalized
                                                                              : mask::command_sha256(trimmed));
  }
  verdict.normalized = std::move(normalized_command);
  return verdict;
}

}  // namespace

model::Verdict check(const RuleSet& set, std::string_view command, const model::ServerCtx& server,
                     const model::GuardContext& context) {
  if (server.guard == GuardMode::Off) {
    model::Verdict v;
    v.grade = server.grade;
    v.rule_set = set.id();
    return v;
  }
  // What the check cannot vouch for is refused unread: a NUL ends the command
  // early on the server, so what runs is not what was checked.
  if (command.size() > kMaxCheckedText) return refused(set, server, model::Reason::TooLong);
  const Bytes bytes = bytes_of(command);
  if (bytes.nul) return refused(set, server, model::Reason::Unparseable);
  // A line the check cannot finish reading (out of memory, a fault of its
  // own) is never let through unread, nor ends the program.
  try {
    return judged(set, command, bytes, server, context);
  } catch (const std::exception&) {
    model::Verdict v;
    v.action = asked_when_unsure(context) ? Action::Confirm : Action::Warn;
    v.reason = model::Reason::Unparseable;
    v.grade = server.grade;
    v.rule_set = set.id();
    v.unparseable = true;
    return v;
  }
}

}  // namespace orv_guard::engine
