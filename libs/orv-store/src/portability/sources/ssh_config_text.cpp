// The text level of an OpenSSH configuration: lines, Include files, blocks and
// which options apply to an alias.
#include <algorithm>
#include <deque>
#include <set>
#include <system_error>

#include "fileio.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/portability/sources/ssh_config.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::ssh_config {

namespace fs = std::filesystem;

namespace {

bool is_ws(char32_t c) { return orv_store::text::is_unicode_ws(c); }

// Steps by decoded characters, not bytes, so a white-space character of several bytes is cut off
// whole. A string of nothing but white space comes back empty.
std::string_view ltrim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!is_ws(orv_store::text::decode_next(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One item of the expanded configuration: a line, or the start or end of an
// included file. The file's Host and Match lines end with it: after it, the
// block its Include line stood in applies again, as in OpenSSH.
struct Item {
  enum class Kind { Line, Enter, Leave };
  Kind kind = Kind::Line;
  std::string_view line;  // into the text given or one of `IncludeState::texts`
};

// The state that `expand` and `include` share while they call each other. `open` holds only the
// files being read right now, from the outermost to the innermost, which is how a loop is told
// from a file that is simply included twice. `files` counts over the whole run and is not lowered
// when a file ends.
struct IncludeState {
  const fs::path& base;
  const std::optional<fs::path>& home;
  std::set<fs::path> open;
  std::size_t files = 0;
  // A deque, because `emplace_back` leaves the strings already in it where they are. The views in
  // `out` point into them, and a growing vector would move the strings and leave views of short
  // ones dangling.
  std::deque<std::string> texts;  // the included files, kept while their lines are read
  std::vector<Item> out;
  std::vector<std::string> warnings;
};

bool is_include_line(std::string_view line) {
  const std::string_view t = ltrim(line);
  // Seven letters and at least one byte of separator. This keeps the reads of `t[0]` to `t[6]` and
  // the decoding at 7 in range, and a bare "Include" is treated as an ordinary line, which
  // `split_option` later drops for having no value.
  if (t.size() < 8) return false;
  for (std::size_t i = 0; i < 7; ++i) {
    if (ascii_lower(t[i]) != "include"[i]) return false;
  }
  std::size_t pos = 7;
  const char32_t c = orv_store::text::decode_next(t, pos);
  return c == '=' || is_ws(c);
}

std::string component_text(const fs::path& part) {
  return orv_i18n::param_text(part);
}

std::vector<fs::path> glob_files(std::string_view pattern, const IncludeState& st) {
  fs::path path{std::string(pattern)};
  if (pattern == "~" || pattern.starts_with("~/")) {
    // With no home folder known, the "~" stays an ordinary name and the path is taken relative to
    // `base` below.
    if (st.home) path = pattern == "~" ? *st.home : *st.home / std::string(pattern.substr(2));
  }
  if (!path.is_absolute()) path = st.base / path;
  std::vector<fs::path> candidates{fs::path()};
  for (const fs::path& part : path) {
    const std::string name = component_text(part);
    // A component without wildcards is appended without looking at the disk; whether the result
    // exists is settled by the file test at the end.
    if (name.find_first_of("*?") == std::string::npos) {
      for (fs::path& c : candidates) c /= part;
      continue;
    }
    std::vector<fs::path> next;
    for (const fs::path& c : candidates) {
      // A folder that cannot be opened sets `ec`, so the loop yields no names and this candidate
      // drops out without an exception. An error midway ends the listing but keeps the names found
      // before it.
      std::error_code ec;
      std::vector<std::string> names;
      for (fs::directory_iterator it(c.empty() ? fs::path(".") : c, ec), end; !ec && it != end;
           it.increment(ec)) {
        const std::string entry = component_text(it->path().filename());
        // As in a shell, "*" does not pick up hidden entries; the pattern itself must start with a
        // dot to reach them.
        if (entry.starts_with('.') && !name.starts_with('.')) continue;
        if (glob_match(name, entry)) names.push_back(entry);
      }
      // Directory iteration has no defined order. Sorting fixes the order in which the files'
      // lines enter `out`, so the same folder gives the same result on each run.
      std::sort(names.begin(), names.end());
      for (const std::string& n : names) next.push_back(c / n);
    }
    candidates = std::move(next);
  }
  std::vector<fs::path> files;
  for (const fs::path& c : candidates) {
    std::error_code ec;
    // Missing paths and folders are dropped here without a warning, so an Include that matches
    // nothing is silent.
    if (fs::is_regular_file(c, ec)) files.push_back(c);
  }
  return files;
}

void expand(std::string_view text, int depth, IncludeState& st);

// False when the file limit ended this file's reading.
bool include(const Option& option, int depth, IncludeState& st) {
  // One Include line may name several patterns, quoted ones among them, and each may match several
  // files. They are read in the order written.
  for (const std::string& pattern : split_args(option.value)) {
    for (const fs::path& file : glob_files(pattern, st)) {
      std::error_code ec;
      // Loops are detected on the canonical path, so that a symbolic link or a ".." spelling
      // cannot hide that a file is already open. If it cannot be resolved, the path as found is
      // used.
      fs::path canonical = fs::canonical(file, ec);
      if (ec) canonical = file;
      if (st.open.contains(canonical)) {
        st.warnings.push_back(
            orv_i18n::Msg("be.store.import.includeLoop").arg("path", file).render());
        continue;
      }
      if (st.files >= kMaxIncludeFiles) {
        st.warnings.push_back(orv_i18n::Msg("be.store.import.includeTooMany").render());
        // The result stops only the `expand` that made this call. The callers further out still
        // push their `Leave` item, so `Enter` and `Leave` stay paired for `read_config`.
        return false;
      }
      // Counted before the read, so unreadable files use up the limit too.
      ++st.files;
      auto bytes = fileio::read_prefix(file, kMaxFileBytes);
      if (!bytes) {
        st.warnings.push_back(
            orv_i18n::Msg("be.store.import.includeUnreadable").arg("path", file).render());
        continue;
      }
      st.open.insert(canonical);
      st.out.push_back(Item{Item::Kind::Enter, {}});
      // The decoded text must be stored before it is expanded, since the items point into it. The
      // reference stays valid while nested files add texts of their own.
      expand(st.texts.emplace_back(decode_text(*bytes)), depth + 1, st);
      st.out.push_back(Item{Item::Kind::Leave, {}});
      // Once closed, the file may be included again from another place; only nesting inside itself
      // is refused.
      st.open.erase(canonical);
    }
  }
  return true;
}

// Flattens the text into `st.out`. An Include line is not emitted itself: the items of its files
// take its place, between `Enter` and `Leave`. Files are expanded whatever block the line stands
// in, because no alias is known yet; `read_config` records that condition as guards.
void expand(std::string_view text, int depth, IncludeState& st) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    // Only a carriage return that belongs to a line break is removed here; one at the very end of
    // the text stays in the line.
    if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
    if (!is_include_line(line)) {
      st.out.push_back(Item{Item::Kind::Line, line});
      continue;
    }
    // The text given has depth 0 and its included files depth 1, so files at depth
    // `kMaxIncludeDepth` are still read, but their own Include lines are passed over with a
    // warning each.
    if (depth >= kMaxIncludeDepth) {
      st.warnings.push_back(orv_i18n::Msg("be.store.import.includeDepth").render());
      continue;
    }
    const auto option = split_option(line);
    if (!option) continue;
    if (!include(*option, depth, st)) return;
  }
}

}  // namespace

// Cuts a line into a lower-case keyword and a value that keeps its quotes. "Port = 22 # lab" gives
// "port" and "22": the keyword ends at the first white space or "=", one "=" is removed, and the
// comment is cut. Blank lines, comments and keywords without a value give nothing.
std::optional<Option> split_option(std::string_view line) {
  const std::string_view t = orv_core::utf8::trim_white_space(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  std::size_t pos = 0;
  std::size_t key_end = std::string_view::npos;
  while (pos < t.size()) {
    std::size_t next = pos;
    const char32_t c = orv_store::text::decode_next(t, next);
    if (c == '=' || is_ws(c)) {
      key_end = pos;
      break;
    }
    pos = next;
  }
  if (key_end == std::string_view::npos) return std::nullopt;
  std::string keyword(t.substr(0, key_end));
  for (char& c : keyword) c = ascii_lower(c);
  std::string_view rest = ltrim(t.substr(key_end));
  if (rest.starts_with('=')) rest.remove_prefix(1);
  rest = orv_core::utf8::trim_white_space(rest);
  // Only a "#" can end the value early.
  std::size_t end = rest.size();
  if (rest.find('#') != std::string_view::npos) {
    bool quoted = false;
    // Starts true so that a "#" at the very start of the value counts as a comment. Elsewhere it
    // needs white space before it and no open quote, so "a#b" stays whole.
    bool after_ws = true;
    for (std::size_t i = 0; i < rest.size();) {
      std::size_t next = i;
      const char32_t c = orv_store::text::decode_next(rest, next);
      if (c == '#' && !quoted && after_ws) {
        end = i;
        break;
      }
      if (c == '"') quoted = !quoted;
      after_ws = is_ws(c);
      i = next;
    }
  }
  const std::string_view value = orv_core::utf8::trim_white_space(rest.substr(0, end));
  // Empty, or a pair of quotes around nothing.
  if (value.empty() || value == "\"\"") return std::nullopt;
  return Option{std::move(keyword), std::string(value)};
}

// Removes one pair of quotes around the whole command, but only if no other quote lies between
// them. `"ssh gw"` becomes `ssh gw`, while `"a b" "c"` is returned as it is, because its outer
// quotes are not a pair.
std::string command_value(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"' &&
      raw.substr(1, raw.size() - 2).find('"') == std::string_view::npos) {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  return std::string(raw);
}

// Printable ASCII other than the quote is always part of a word, so runs of
// it are taken whole and only the rest is decoded.
std::vector<std::string> split_args(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: `""` yields one empty string, while repeated
  // white space yields nothing.
  bool present = false;
  bool quoted = false;
  std::size_t run = 0;  // the start of the word's characters not yet taken
  for (std::size_t i = 0; i < text.size();) {
    if (const auto b = static_cast<unsigned char>(text[i]); b > ' ' && b < 0x7F && b != '"') {
      present = true;
      ++i;
      continue;
    }
    std::size_t next = i;
    const char32_t c = orv_store::text::decode_next(text, next);
    if (c == '"') {
      // Takes the characters before the quote and restarts the run after it, so quotes vanish but
      // do not split: `a"b c"d` is the single word `ab cd`. A quote left open reaches to the end
      // of the text.
      word.append(text.substr(run, i - run));
      quoted = !quoted;
      present = true;
      run = next;
    } else if (!quoted && is_ws(c)) {
      word.append(text.substr(run, i - run));
      if (present) words.push_back(std::move(word));
      // The word has just been moved from, or was absent; clearing gives it a known empty state.
      word.clear();
      present = false;
      run = next;
    } else {
      present = true;
    }
    i = next;
  }
  word.append(text.substr(run));
  if (present) words.push_back(std::move(word));
  return words;
}

Config read_config(std::string_view text, const fs::path& base,
                   const std::optional<fs::path>& home) {
  IncludeState st{base, home, {}, 0, {}, {}, {}};
  // `st` must outlive the loop below, as the items are views into `text` and `st.texts`. What goes
  // into `config` is copied into strings of its own.
  expand(text, 0, st);

  Config config;
  config.warnings = std::move(st.warnings);
  // Block 0 matches every host and takes the options that stand before the first Host line.
  config.blocks.push_back(Block{{"*"}});
  std::size_t current = 0;
  bool in_match = false;
  std::uint64_t matches = 0;
  // An included file is read only where the block of its Include line
  // applies, and that block applies again after it, as in OpenSSH.
  struct Saved {
    std::size_t block;
    bool match;
  };
  std::vector<Saved> stack;
  std::vector<std::size_t> guards;
  for (const Item& item : st.out) {
    if (item.kind == Item::Kind::Enter) {
      stack.push_back(Saved{current, in_match});
      // Each option stores the full list of guards, one for each Include it came through. With
      // "Host a" as block 1 including a file that holds "User x", the entry is block 0 with guard
      // 1. An Include inside a Match block gets `kNever`.
      guards.push_back(in_match ? Config::kNever : current);
      in_match = false;
      current = 0;
      continue;
    }
    if (item.kind == Item::Kind::Leave) {
      current = stack.back().block;
      in_match = stack.back().match;
      stack.pop_back();
      guards.pop_back();
      continue;
    }
    auto option = split_option(item.line);
    if (!option) continue;
    if (option->keyword == "host") {
      Block block;
      for (std::string& word : split_args(option->value)) {
        // The "!" is not counted towards the length limit. A word over it is dropped with a
        // warning, but the block is still added even if no pattern remains, so its options do not
        // fall to the block before it.
        if (word.size() - (word.starts_with('!') ? 1 : 0) <= kMaxPatternBytes) {
          block.patterns.push_back(std::move(word));
          continue;
        }
        config.warnings.push_back(orv_i18n::Msg("be.store.import.sshPatternTooLong")
                                      .arg("max", kMaxPatternBytes)
                                      .arg("start", orv_core::utf8::first_chars(word, 40))
                                      .render());
      }
      config.blocks.push_back(std::move(block));
      current = config.blocks.size() - 1;
      in_match = false;
    } else if (option->keyword == "match") {
      ++matches;
      // Match conditions are not evaluated. Options are passed over until the next Host line or
      // the end of the included file, and a single warning gives the count of Match lines.
      in_match = true;
    } else if (!in_match) {
      config.options.push_back(Config::Entry{current, guards, std::move(*option)});
    }
  }
  if (matches > 0) {
    config.warnings.push_back(
        orv_i18n::Msg("be.store.import.sshMatchBlocks").arg("match_warned", matches).render());
  }
  std::size_t words = 0;
  for (const Block& block : config.blocks) words += block.patterns.size();
  config.hosts.reserve(words);
  // A concrete name is an alias from its first use that is not negated.
  std::vector<bool> alias(words);
  config.aliases.reserve(words);
  config.alias_units.reserve(words);
  std::vector<std::size_t> units;
  // Block 0 is left out: its "*" is implied and names no host.
  for (std::size_t b = 1; b < config.blocks.size(); ++b) {
    const std::vector<std::string>& patterns = config.blocks[b].patterns;
    config.hosts.add(patterns, b, units);
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      const std::string& p = patterns[k];
      // `units[k]` belongs to `patterns[k]`. "Host web *.lan !db" yields only the alias "web"; a
      // later "Host db" can still make "db" an alias, since its negated use did not mark it.
      if (p.starts_with('!') || alias[units[k]] || p.find_first_of("*?") != std::string::npos) continue;
      alias[units[k]] = true;
      config.aliases.push_back(p);
      // Pushed together with the name, so that `aliases` and `alias_units` share their indexes.
      config.alias_units.push_back(units[k]);
    }
  }
  config.hosts.build(config.aliases);
  config.index_options();
  return config;
}

}  // namespace orv_store::portability::sources::ssh_config
