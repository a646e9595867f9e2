// OpenSSH client configuration: lines, Include expansion, Host and Match
// blocks and the options that apply to each concrete host alias, then one
// server per alias with its key accounts, jump hosts, proxy command and port
// forwards. Nothing in a configuration is run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "orv_store/portability/sources.hpp"

namespace orv_store::portability::sources::ssh_config {

inline constexpr int kMaxIncludeDepth = 8;
inline constexpr std::size_t kMaxIncludeFiles = 200;
// The longest pattern OpenSSH's pattern lists take; a longer Host word is
// skipped with a warning, which bounds what one match can cost.
inline constexpr std::size_t kMaxPatternBytes = 1022;

// A keyword (ASCII lower case) and its value as written, quotes kept.
struct Option {
  std::string keyword;
  std::string value;
};

struct Block {
  std::vector<std::string> patterns;
};

struct Config;

// A keyword as the configuration numbers it (Config::keyword).
struct Keyword {
  std::size_t id;
};

// The options that apply to one alias, in the order OpenSSH reads them,
// found from the patterns it matches: a block shared by many aliases is
// looked at once per question, never copied into each alias's list.
class Resolved {
 public:
  // `units`: the patterns `alias` matches, ascending (HostIndex::units_for).
  Resolved(const Config& config, std::vector<std::size_t> units) : config_(&config), units_(std::move(units)) {}

  // The raw value of the first option with `keyword`.
  std::optional<std::string_view> first(std::string_view keyword) const;
  std::optional<std::string_view> first(Keyword keyword) const;
  // The raw values of every option with `keyword`.
  std::vector<std::string_view> all(std::string_view keyword) const;
  std::vector<std::string_view> all(Keyword keyword) const;

 private:
  friend struct Config;
  bool matched(std::size_t unit) const;
  bool vetoed(std::size_t block) const;
  bool applies(std::size_t block) const;
  bool taken(std::size_t option) const;
  // Calls `f` with each option list that may hold `keyword`'s.
  template <class F>
  void each_list(Keyword keyword, F&& f) const;

  const Config* config_;
  std::vector<std::size_t> units_;
};

// A Host pattern read once: "*" any run, "?" one character, every other
// character itself, compared by code point.
class HostPattern {
 public:
  explicit HostPattern(std::string_view pattern);
  bool matches(std::u32string_view text) const;
  // The runs of characters between wildcards, in order, and whether the
  // first begins the pattern and the last ends it.
  std::vector<std::u32string_view> runs() const;
  bool fixed_start() const { return !chars_.empty() && chars_.front() != U'*' && chars_.front() != U'?'; }
  bool fixed_end() const { return !chars_.empty() && chars_.back() != U'*' && chars_.back() != U'?'; }
  // The length every match has at least, and whether a star lets it grow.
  std::size_t min_size() const { return min_size_; }
  bool starred() const { return segments_.size() > 1; }
  // One bit per literal character, by its value mod 64: a text that lacks
  // one of these bits can't match.
  std::uint64_t mask() const { return mask_; }

 private:
  struct Segment {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  bool segment_at(const Segment& s, std::u32string_view text, std::size_t pos) const;
  std::u32string chars_;
  std::vector<Segment> segments_;  // the runs between stars, in order
  std::size_t min_size_ = 0;
  std::uint64_t mask_ = 0;
};

// Every pattern of every block, found for an alias through indexes: plain
// names by text, a wildcard pattern by one of its runs, as the beginning,
// the end or anywhere, whichever the fewest of the configuration's aliases
// have, so an alias is tried only against patterns that share that run.
// Each distinct pattern text is one unit, however many blocks name it.
class HostIndex {
 public:
  struct Use {
    std::size_t block;
    bool negated;
  };
  // Room for `patterns` more patterns.
  void reserve(std::size_t patterns);
  // The patterns of a block ("!" first: negated), their units (each text's
  // made when first seen) into `units`.
  void add(std::span<const std::string> patterns, std::size_t block, std::vector<std::size_t>& units);
  // `aliases` only guide the choice of runs: any text can be looked up.
  void build(const std::vector<std::string>& aliases);
  std::size_t units() const { return unit_texts_.size(); }
  // The blocks that name a unit, in the order they were added (after build).
  std::span<const Use> uses(std::size_t unit) const;
  // The units that match `alias`, ascending.
  std::vector<std::size_t> units_for(std::string_view alias) const;
  // The same into `out`, for a plain `alias` whose own unit is `unit`.
  void units_for(std::string_view alias, std::size_t unit, std::vector<std::size_t>& out) const;
  // The blocks where a pattern matches `alias` and none of the negated
  // ones does, ascending.
  std::vector<std::size_t> blocks_for(std::string_view alias) const;

 private:
  // Keys of code points in a trie: built through a table of children by
  // (node, character), then laid out breadth first with each node's children
  // side by side, so the top of the trie that every walk passes stays
  // together.
  class Trie {
   public:
    // The node of `key`, made with its path as needed (before freeze()).
    std::uint32_t node(std::u32string_view key);
    void keep(std::uint32_t node, std::size_t number);
    std::size_t nodes() const { return kept_at_.size(); }
    bool empty() const { return kept_.empty(); }
    // Ends building; node numbers given out before are void after it.
    void freeze();
    // The numbers kept at the keys that begin the text [begin, end)
    // (after freeze()).
    template <class It, class F>
    void each(It begin, It end, F&& f) const;

   private:
    static constexpr std::uint32_t kNone = 0;  // the root is no one's child
    struct Slot {
      std::uint64_t key = 0;  // parent << 21 | character
      std::uint32_t node = kNone;
    };
    std::uint32_t built_child(std::uint32_t parent, char32_t c) const;
    std::uint32_t child(std::uint32_t parent, char32_t c) const;
    void grow();
    std::vector<Slot> slots_;
    std::size_t children_ = 0;
    std::vector<std::pair<char32_t, std::uint32_t>> edges_;  // by node, then character
    std::vector<std::uint32_t> edge_at_;
    std::vector<std::uint32_t> kept_at_{0};  // per node: its first kept number + 1
    std::vector<std::pair<std::size_t, std::uint32_t>> kept_;  // number, next + 1
  };
  // Every text's unit: an open-addressed table of units + 1 by the text's
  // hash, the texts in one arena.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t unit = 0;  // + 1; 0 free
  };
  std::optional<std::size_t> find(std::string_view text, std::size_t hash) const;
  std::size_t add(std::string_view pattern, std::size_t hash, std::size_t block, bool negated);
  void rehash(std::size_t slots);
  void pattern_units(std::u32string_view text, std::vector<std::size_t>& out) const;

  std::vector<Slot> slots_;
  std::string arena_;
  std::vector<std::pair<std::size_t, std::size_t>> unit_texts_;  // offset, size
  std::vector<HostPattern> patterns_;
  std::vector<std::size_t> pattern_units_;
  // Uses as added (unit, use), then by unit from `use_at_[unit]`.
  std::vector<std::pair<std::size_t, Use>> added_;
  std::vector<Use> uses_;
  std::vector<std::size_t> use_at_;
  Trie by_prefix_;
  Trie by_suffix_;  // reversed
  Trie by_run_;     // looked up at every place of the alias
  // Wildcards only: the length they need, whether a star frees it, pattern.
  std::vector<std::tuple<std::size_t, bool, std::size_t>> bare_;
};

// The text level of a configuration: what applies to which alias.
struct Config {
  std::vector<std::string> warnings;  // Include, long-pattern, then Match warnings
  std::vector<Block> blocks;          // the implicit "*" block first
  // An option in reading order: its block, and the blocks that held the
  // Include lines it came through; it applies where all of them apply.
  struct Entry {
    std::size_t block = 0;
    std::vector<std::size_t> guards;  // kNever: an Include inside a Match block
    Option option;
  };
  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);
  std::vector<Entry> options;
  std::vector<std::string> aliases;      // concrete Host patterns, first appearance
  std::vector<std::size_t> alias_units;  // each alias's own unit in `hosts`

  // Lookup tables of resolve(), made by read_config: the patterns of every
  // Host block; option lists as (keyword, option) pairs in order, each
  // block's own first (the implicit block's at 0), then one merged list for
  // each unit several blocks name; each unit's list; and each block's units.
  HostIndex hosts;
  std::map<std::string, std::size_t, std::less<>> keyword_ids;
  using KeyedOptions = std::vector<std::pair<std::size_t, std::size_t>>;
  std::vector<KeyedOptions> option_lists;
  std::vector<std::size_t> unit_lists;  // kNever: the unit brings no options
  std::vector<std::vector<std::size_t>> block_units;   // positive patterns
  std::vector<std::vector<std::size_t>> block_vetoes;  // negated patterns

  // A keyword no option has gets an id no list holds.
  Keyword keyword(std::string_view text) const;
  Resolved resolve(std::string_view alias) const;
  // The options of `aliases[alias]`, into `into`, whose room is reused.
  void resolve(std::size_t alias, Resolved& into) const;
  // Whether aliases `a` and `b`, resolved into `ra` and `rb`, take the same
  // options: each named by one block alone, the same one, and matching the
  // same patterns besides.
  bool alike(std::size_t a, const Resolved& ra, std::size_t b, const Resolved& rb) const;
  // Fills the tables above once options and hosts are read.
  void index_options();
};

// `base` is the folder relative Include paths start from; `home` expands "~".
Config read_config(std::string_view text, const std::filesystem::path& base,
                   const std::optional<std::filesystem::path>& home);

// The import: one server per alias, key accounts, jump chains, proxy commands
// kept for review and forward rules.
ParsedSource parse(std::string_view text, const std::filesystem::path& base,
                   const std::optional<std::filesystem::path>& home);

// ---- Words and patterns -------------------------------------------------------

// Keyword and raw value of a configuration line; nothing for blank lines,
// comments, a keyword alone and an empty value.
std::optional<Option> split_option(std::string_view line);

// White-space separated words; a double quote toggles quoting and is dropped.
std::vector<std::string> split_args(std::string_view text);

// The value of a command keyword: one enclosing pair of quotes removed.
std::string command_value(std::string_view raw);

// "*" any run, "?" one character, everything else itself: HostPattern for
// one text.
bool glob_match(std::string_view pattern, std::string_view text);

// The words of a POSIX shell command without expansions; nothing when a quote
// is left open or a backslash ends the text.
std::optional<std::vector<std::string>> command_words(std::string_view command);

// The jump host of "ssh ... -W %h:%p destination", as [user@]host[:port].
std::optional<std::string> ssh_w_jump(std::string_view command);

struct JumpHop {
  std::string host;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
};

// [ssh://][user@]host[:port], with brackets around an IPv6 host.
std::optional<JumpHop> parse_jump(std::string_view text);

struct HostPort {
  std::optional<std::string> host;
  std::uint16_t port = 0;
};

// host:port, [v6]:port, or (when `bare_port`) a port alone.
std::optional<HostPort> split_host_port(std::string_view text, bool bare_port);

// The local facts "%u" and "%d" stand for.
struct LocalUser {
  std::optional<std::string> name;
  std::optional<std::filesystem::path> home;
};

struct TokenContext {
  std::string host;  // the server's host
  std::uint16_t port = 22;
  std::optional<std::string> remote_user;  // the User value
  LocalUser local;
};

// An IdentityFile value with "~" and the tokens %% %h %p %r %u %d expanded in
// one pass, as OpenSSH does; nothing when it holds any other token.
std::optional<std::string> expand_identity(std::string_view value, const TokenContext& context);

}  // namespace orv_store::portability::sources::ssh_config
