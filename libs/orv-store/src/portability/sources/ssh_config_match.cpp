// Host patterns: compiled once, matched without backtracking over the text,
// and found for an alias through indexes instead of trying every block.
#include <algorithm>

#include "orv_store/portability/sources/ssh_config.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::ssh_config {

namespace {

// The loop has no step of its own: decode_next moves i past the character it reads, so the loop
// ends only because each call advances.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out += orv_store::text::decode_next(s, i);
  return out;
}

// A character sets bit c % 64, so different ones can share a bit: 'a' (97) and '!' (33) both set
// bit 33. A missing bit proves a character absent, but a set bit does not prove it present, so the
// mask can only rule a pattern out.
std::uint64_t mask_of(std::u32string_view s) {
  std::uint64_t m = 0;
  for (const char32_t c : s) m |= std::uint64_t{1} << (c % 64);
  return m;
}

// Every bit of `key` moves every bit of the result (the finalizer of
// MurmurHash3), so any low bits serve as a table position.
std::size_t spread(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdu;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53u;
  return static_cast<std::size_t>(key ^ key >> 33);
}

bool plain(std::string_view pattern) { return pattern.find_first_of("*?") == std::string_view::npos; }

// Runs looked up anywhere in an alias are cut to this many characters, so
// each lookup compares only that much.
constexpr std::size_t kRunKey = 8;
// The aliases that choose each pattern's run: enough to tell a rare run
// from a common one.
constexpr std::size_t kSampledAliases = 4096;

}  // namespace

// Each star closes the current segment, so there is one segment more than there are stars.
// "web*.ex?" gives {0,3} and {4,4} with min_size_ 7. A '?' counts towards the length but sets no
// mask bit, since any character may stand there.
HostPattern::HostPattern(std::string_view pattern) : chars_(code_points(pattern)) {
  Segment current{0, 0};
  for (std::size_t i = 0; i < chars_.size(); ++i) {
    const char32_t c = chars_[i];
    if (c == U'*') {
      segments_.push_back(current);
      current = Segment{i + 1, 0};
      continue;
    }
    ++current.size;
    ++min_size_;
    if (c != U'?') mask_ |= std::uint64_t{1} << (c % 64);
  }
  // Pushed even when empty: "a*" ends in a segment of size 0 and "*" has two of them. That lets
  // matches() take the first and last segments without special cases.
  segments_.push_back(current);
}

// Collects the literal stretches between wildcards, dropping empty ones: "db?-*.lan" gives "db",
// "-" and ".lan". The views point into chars_, so they must not outlive the pattern.
std::vector<std::u32string_view> HostPattern::runs() const {
  const std::u32string_view all(chars_);
  std::vector<std::u32string_view> out;
  for (std::size_t at = 0; at < all.size();) {
    // With no wildcard left the search gives npos. Without the clamp to the size, end + 1 would
    // wrap to 0 and the loop would start over without end.
    const std::size_t end = std::min(all.find_first_of(U"*?", at), all.size());
    if (end > at) out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Does no bounds check: the caller must make sure that pos + s.size does not pass the end of the
// text.
bool HostPattern::segment_at(const Segment& s, std::u32string_view text, std::size_t pos) const {
  for (std::size_t i = 0; i < s.size; ++i) {
    const char32_t c = chars_[s.at + i];
    if (c != U'?' && c != text[pos + i]) return false;
  }
  return true;
}

// The runs between stars are fixed: the first must begin the text, the last
// end it, and each one between is taken at its leftmost place after the one
// before, which leaves the most room for the rest.
bool HostPattern::matches(std::u32string_view text) const {
  if (segments_.size() == 1) return text.size() == min_size_ && segment_at(segments_[0], text, 0);
  // Besides being quick, this keeps the first and last segments from overlapping and the
  // subtractions below from wrapping: "ab*ba" needs four characters, so "aba" stops here although
  // it begins and ends correctly.
  if (text.size() < min_size_) return false;
  const Segment& first = segments_.front();
  const Segment& last = segments_.back();
  if (!segment_at(first, text, 0) || !segment_at(last, text, text.size() - last.size)) return false;
  std::size_t pos = first.size;
  const std::size_t end = text.size() - last.size;
  for (std::size_t k = 1; k + 1 < segments_.size(); ++k) {
    const Segment& s = segments_[k];
    // Two stars in a row leave an empty segment. Its s.at is the position of the next star, so
    // without the skip the scan would look for a literal '*' in the text.
    if (s.size == 0) continue;
    const char32_t lead = chars_[s.at];
    for (;; ++pos) {
      // The limit is the start of the last segment, not the end of the text. For "a*b*b" on "axxb"
      // end is 3, so the final b is not used up by the middle segment and the match fails.
      if (pos + s.size > end) return false;
      if ((lead == U'?' || text[pos] == lead) && segment_at(s, text, pos)) break;
    }
    pos += s.size;
  }
  return true;
}

// A pattern without wildcards is compared byte by byte, with no decoding. Any other is compiled
// anew on each call, so repeated matching is cheaper with a kept HostPattern.
bool glob_match(std::string_view pattern, std::string_view text) {
  if (plain(pattern)) return pattern == text;
  return HostPattern(pattern).matches(code_points(text));
}

// ---- Index --------------------------------------------------------------------

std::uint32_t HostIndex::Trie::built_child(std::uint32_t parent, char32_t c) const {
  if (slots_.empty()) return kNone;
  // A code point fits in 21 bits, so parent and character share one key without overlap, and
  // freeze() can split them again. The probe below ends because node() keeps at least half of the
  // slots empty.
  const std::uint64_t key = std::uint64_t{parent} << 21 | c;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = spread(key) & mask; slots_[i].node != kNone; i = (i + 1) & mask) {
    if (slots_[i].key == key) return slots_[i].node;
  }
  return kNone;
}

// The new table is made under the name old and swapped in. Entries must be placed again, not
// copied across, because their positions depend on the mask. Sizes start at 64 and double, so size
// - 1 stays a valid bit mask.
void HostIndex::Trie::grow() {
  std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.node == kNone) continue;
    std::size_t i = spread(s.key) & mask;
    while (slots_[i].node != kNone) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

// Walks from the root, node 0, and creates what is missing, so keys with a common beginning share
// nodes. An empty key gives the root. The numbers returned hold only until freeze().
std::uint32_t HostIndex::Trie::node(std::u32string_view key) {
  std::uint32_t at = 0;
  for (const char32_t c : key) {
    if (const std::uint32_t next = built_child(at, c); next != kNone) {
      at = next;
      continue;
    }
    // Must come before the mask is taken, since growing changes it. With 64 slots the 33rd child
    // triggers it: 33 * 2 > 64.
    if ((children_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t k = std::uint64_t{at} << 21 | c;
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = spread(k) & mask;
    while (slots_[i].node != kNone) i = (i + 1) & mask;
    at = static_cast<std::uint32_t>(kept_at_.size());
    slots_[i] = Slot{k, at};
    ++children_;
    kept_at_.push_back(0);
  }
  return at;
}

// Numbers kept at one node form a linked list inside kept_. Links are positions plus one, so 0
// ends a list, and the newest number is read first.
void HostIndex::Trie::keep(std::uint32_t node, std::size_t number) {
  kept_.emplace_back(number, kept_at_[node]);
  kept_at_[node] = static_cast<std::uint32_t>(kept_.size());
}

// Turns the hash table used for building into sorted edge arrays used for lookup. It renumbers the
// nodes and drops slots_, so all node() and keep() calls must come before it, and child() and
// each() after it.
void HostIndex::Trie::freeze() {
  // Children by parent, in character order.
  std::vector<std::tuple<std::uint32_t, char32_t, std::uint32_t>> edges;
  edges.reserve(children_);
  for (const Slot& s : slots_) {
    if (s.node != kNone) edges.emplace_back(static_cast<std::uint32_t>(s.key >> 21), static_cast<char32_t>(s.key & 0x1FFFFF), s.node);
  }
  slots_ = {};
  std::sort(edges.begin(), edges.end());
  // Prefix sums over the edge counts: the edges of old node n lie from first[n] up to first[n +
  // 1].
  std::vector<std::uint32_t> first(kept_at_.size() + 1, 0);
  for (const auto& e : edges) ++first[std::get<0>(e) + 1];
  for (std::size_t n = 0; n + 1 < first.size(); ++n) first[n + 1] += first[n];
  // Breadth first: a node's children are numbered when it is reached.
  std::vector<std::uint32_t> order{0};  // old numbers by new
  order.reserve(kept_at_.size());
  std::vector<std::uint32_t> renumbered(kept_at_.size(), 0);
  edges_.clear();
  edges_.reserve(edges.size());
  edge_at_.assign(kept_at_.size() + 1, 0);
  // order grows while it is walked. Since a node's edges are written in one go, edge_at_ needs
  // only their start; the next node's start is their end.
  for (std::size_t at = 0; at < order.size(); ++at) {
    const std::uint32_t old = order[at];
    edge_at_[at] = static_cast<std::uint32_t>(edges_.size());
    for (std::uint32_t e = first[old]; e < first[old + 1]; ++e) {
      const auto [parent, c, child] = edges[e];
      renumbered[child] = static_cast<std::uint32_t>(order.size());
      order.push_back(child);
      edges_.emplace_back(c, renumbered[child]);
    }
  }
  // The last node has no successor to mark where its edges end, and child() reads edge_at_[parent
  // + 1] for it too.
  edge_at_[order.size()] = static_cast<std::uint32_t>(edges_.size());
  std::vector<std::uint32_t> kept_at(order.size());
  for (std::size_t n = 0; n < order.size(); ++n) kept_at[n] = kept_at_[order[n]];
  kept_at_ = std::move(kept_at);
}

std::uint32_t HostIndex::Trie::child(std::uint32_t parent, char32_t c) const {
  const auto begin = edges_.begin() + edge_at_[parent];
  const auto end = edges_.begin() + edge_at_[parent + 1];
  const auto it = std::lower_bound(begin, end, c, [](const auto& e, char32_t v) { return e.first < v; });
  return it != end && it->first == c ? it->second : kNone;
}

// Calls f for the numbers kept at each node on the path, so every key that is a beginning of the
// range is reported: "we" and "web" are both found in "web1". Numbers are reported before the end
// test, so a key as long as the range counts too.
template <class It, class F>
void HostIndex::Trie::each(It begin, It end, F&& f) const {
  std::uint32_t at = 0;
  for (It it = begin;;) {
    for (std::uint32_t k = kept_at_[at]; k != 0; k = kept_[k - 1].second) f(kept_[k - 1].first);
    if (it == end) return;
    at = child(at, *it++);
    if (at == kNone) return;
  }
}

// Slots hold the unit plus one, with 0 for empty. The 32 stored hash bits only spare most text
// comparisons; the text decides. The starting position must be computed just as in rehash() and
// add(), or existing units would be missed.
std::optional<std::size_t> HostIndex::find(std::string_view text, std::size_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  const auto h = static_cast<std::uint32_t>(hash);
  for (std::size_t i = (hash >> 32 ^ hash) & mask; slots_[i].unit != 0; i = (i + 1) & mask) {
    if (slots_[i].hash != h) continue;
    const auto [at, size] = unit_texts_[slots_[i].unit - 1];
    if (std::string_view(arena_).substr(at, size) == text) return slots_[i].unit - 1;
  }
  return std::nullopt;
}

// Only grows, to a power of two: 200 wanted slots become 256. Slots keep just half of each hash,
// so the full one is computed again from the text in arena_.
void HostIndex::rehash(std::size_t slots) {
  std::size_t size = 64;
  while (size < slots) size *= 2;
  if (size <= slots_.size()) return;
  slots_.assign(size, Slot{});
  const std::size_t mask = size - 1;
  for (std::size_t u = 0; u < unit_texts_.size(); ++u) {
    const auto [at, length] = unit_texts_[u];
    const std::size_t hash = std::hash<std::string_view>{}(std::string_view(arena_).substr(at, length));
    std::size_t i = (hash >> 32 ^ hash) & mask;
    while (slots_[i].unit != 0) i = (i + 1) & mask;
    slots_[i] = Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(u + 1)};
  }
}

void HostIndex::reserve(std::size_t patterns) {
  rehash((unit_texts_.size() + patterns) * 2);
  unit_texts_.reserve(unit_texts_.size() + patterns);
  added_.reserve(added_.size() + patterns);
}

// The table is far bigger than the cache: every slot a block's patterns
// will look at is asked for before the first lookup.
void HostIndex::add(std::span<const std::string> patterns, std::size_t block, std::vector<std::size_t>& units) {
  units.clear();
  std::vector<std::size_t> hashes;
  hashes.reserve(patterns.size());
  for (const std::string& p : patterns) {
    // Hashed without the '!', so "!web" and "web" become one unit, and their uses differ only in
    // the negated flag.
    const std::size_t hash = std::hash<std::string_view>{}(p.starts_with('!') ? std::string_view(p).substr(1) : p);
    hashes.push_back(hash);
    if (!slots_.empty()) __builtin_prefetch(&slots_[(hash >> 32 ^ hash) & (slots_.size() - 1)]);
  }
  for (std::size_t k = 0; k < patterns.size(); ++k) {
    const bool negated = patterns[k].starts_with('!');
    units.push_back(add(std::string_view(patterns[k]).substr(negated ? 1 : 0), hashes[k], block, negated));
  }
}

// Gives a text seen before its existing unit, but records the use either way, so one unit gathers
// the uses of all blocks that name it.
std::size_t HostIndex::add(std::string_view pattern, std::size_t hash, std::size_t block, bool negated) {
  std::optional<std::size_t> unit = find(pattern, hash);
  if (!unit) {
    unit = unit_texts_.size();
    // Stores an offset and a length rather than a view, because arena_ may move its characters as
    // it grows. The offset has to be read before the append.
    unit_texts_.emplace_back(arena_.size(), pattern.size());
    arena_.append(pattern);
    if (!plain(pattern)) {
      patterns_.emplace_back(pattern);
      pattern_units_.push_back(*unit);
    }
    if (unit_texts_.size() * 2 > slots_.size()) {
      // rehash() places every unit in unit_texts_, the new one included, so inserting it by hand
      // belongs only in the other branch.
      rehash(unit_texts_.size() * 4);
    } else {
      const std::size_t mask = slots_.size() - 1;
      std::size_t i = (hash >> 32 ^ hash) & mask;
      while (slots_[i].unit != 0) i = (i + 1) & mask;
      slots_[i] = Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(*unit + 1)};
    }
  }
  added_.emplace_back(*unit, Use{block, negated});
  return *unit;
}

std::span<const HostIndex::Use> HostIndex::uses(std::size_t unit) const {
  return std::span<const Use>(uses_).subspan(use_at_[unit], use_at_[unit + 1] - use_at_[unit]);
}

// Runs once, after the last add(): it empties added_ and freezes the tries. Lookups of uses and
// patterns depend on it.
void HostIndex::build(const std::vector<std::string>& aliases) {
  // Uses by unit, each unit's in the order added.
  use_at_.assign(unit_texts_.size() + 1, 0);
  // Counts are shifted by one so that the sums become start positions: uses added for units 0, 1,
  // 0 count as 0, 2, 1 and sum to 0, 2, 3. Unit 0 then owns places 0 and 1, unit 1 place 2.
  for (const auto& [unit, use] : added_) ++use_at_[unit + 1];
  for (std::size_t u = 0; u < unit_texts_.size(); ++u) use_at_[u + 1] += use_at_[u];
  uses_.resize(added_.size());
  {
    std::vector<std::size_t> next(use_at_.begin(), use_at_.end() - 1);
    for (const auto& [unit, use] : added_) uses_[next[unit]++] = use;
  }
  added_ = {};

  // How many aliases of an even sample hold each run (its first kRunKey
  // characters) anywhere: the beginning or end of a pattern is looked up at
  // one place only, so it is never found more often than that.
  std::vector<std::vector<std::u32string_view>> runs(patterns_.size());
  std::vector<std::vector<std::uint32_t>> run_nodes(patterns_.size());
  Trie keys;
  std::vector<bool> kept;
  for (std::size_t id = 0; id < patterns_.size(); ++id) {
    runs[id] = patterns_[id].runs();
    for (const auto run : runs[id]) {
      const std::uint32_t node = keys.node(run.substr(0, kRunKey));
      if (node >= kept.size()) kept.resize(keys.nodes());
      if (!kept[node]) {
        kept[node] = true;
        // The node's number is kept as its own payload because freeze() renumbers nodes, while
        // holders and run_nodes go on using the old numbers.
        keys.keep(node, node);
      }
      run_nodes[id].push_back(node);
    }
  }
  std::vector<std::size_t> holders(keys.nodes());
  keys.freeze();
  if (!keys.empty()) {
    std::vector<std::size_t> found;
    // Rounds so that at most kSampledAliases are read: 10000 aliases give a step of 3 and 3334
    // samples.
    const std::size_t step = aliases.size() / kSampledAliases + 1;
    for (std::size_t a = 0; a < aliases.size(); a += step) {
      const std::u32string text = code_points(aliases[a]);
      found.clear();
      for (std::size_t at = 0; at < text.size(); ++at) {
        keys.each(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                  [&](std::size_t number) { found.push_back(number); });
      }
      // An alias that holds a run several times must count once, as holders counts aliases and not
      // occurrences.
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
      for (const std::size_t number : found) ++holders[number];
    }
  }

  enum Place { Begins, Ends, Anywhere };
  for (std::size_t id = 0; id < patterns_.size(); ++id) {
    const HostPattern& p = patterns_[id];
    const auto& r = runs[id];
    if (r.empty()) {
      bare_.emplace_back(p.min_size(), p.starred(), id);
      continue;
    }
    // The run fewest aliases hold; at a fixed place rather than anywhere,
    // then the longer one.
    std::tuple<std::size_t, Place, std::size_t> best{static_cast<std::size_t>(-1), Anywhere, 0};
    std::size_t chosen = 0;
    for (std::size_t k = 0; k < r.size(); ++k) {
      const std::size_t count = holders[run_nodes[id][k]];
      auto consider = [&](Place place) {
        // The smallest tuple wins, so the length is subtracted from the maximum to put longer runs
        // first, and the order of Place's values is the order of preference.
        const std::tuple<std::size_t, Place, std::size_t> score{count, place, static_cast<std::size_t>(-1) - r[k].size()};
        if (score < best) {
          best = score;
          chosen = k;
        }
      };
      if (k == 0 && p.fixed_start()) consider(Begins);
      if (k + 1 == r.size() && p.fixed_end()) consider(Ends);
      consider(Anywhere);
    }
    const std::u32string_view run = r[chosen];
    switch (std::get<1>(best)) {
      case Begins: by_prefix_.keep(by_prefix_.node(run), id); break;
      // Stored back to front, because the lookup walks the alias from its last character: ".lan"
      // is kept as "nal.".
      case Ends: by_suffix_.keep(by_suffix_.node(std::u32string(run.rbegin(), run.rend())), id); break;
      // Only the shortened run is stored, so a hit here is just a candidate until the whole
      // pattern is tested.
      case Anywhere: by_run_.keep(by_run_.node(run.substr(0, kRunKey)), id); break;
    }
  }
  std::sort(bare_.begin(), bare_.end());
  by_prefix_.freeze();
  by_suffix_.freeze();
  by_run_.freeze();
}

// Appends to out without clearing or sorting; both are left to the callers. The tries only propose
// patterns, and test() settles each with the cheap mask check before the full match.
void HostIndex::pattern_units(std::u32string_view text, std::vector<std::size_t>& out) const {
  const std::uint64_t mask = mask_of(text);
  auto take = [&](std::size_t id) { out.push_back(pattern_units_[id]); };
  auto test = [&](std::size_t id) {
    const HostPattern& p = patterns_[id];
    if ((p.mask() & ~mask) == 0 && p.matches(text)) take(id);
  };
  if (!by_prefix_.empty()) by_prefix_.each(text.begin(), text.end(), test);
  if (!by_suffix_.empty()) by_suffix_.each(text.rbegin(), text.rend(), test);
  if (!by_run_.empty()) {
    // A run may occur more than once in the alias.
    std::vector<std::size_t> found;
    for (std::size_t at = 0; at < text.size(); ++at) {
      by_run_.each(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                   [&](std::size_t id) { found.push_back(id); });
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const std::size_t id : found) test(id);
  }
  // Wildcards alone ask only for a length.
  for (const auto& [size, starred, id] : bare_) {
    // bare_ is sorted by minimum length, so all later entries are too long as well.
    if (size > text.size()) break;
    if (starred || size == text.size()) take(id);
  }
}

void HostIndex::units_for(std::string_view alias, std::size_t unit, std::vector<std::size_t>& out) const {
  out.clear();
  out.push_back(unit);
  if (patterns_.empty()) return;
  pattern_units(code_points(alias), out);
  // Each pattern sits in one index only, so no unit is found twice.
  std::sort(out.begin(), out.end());
}

std::vector<std::size_t> HostIndex::units_for(std::string_view alias) const {
  std::vector<std::size_t> units;
  // An alias that contains wildcards can itself be the text of a pattern unit. pattern_units()
  // finds that unit, and looking it up here too would list it twice.
  if (plain(alias)) {
    if (const auto unit = find(alias, std::hash<std::string_view>{}(alias))) units.push_back(*unit);
  }
  if (!patterns_.empty()) pattern_units(code_points(alias), units);
  std::sort(units.begin(), units.end());
  return units;
}

// Returns each block once, in ascending order, since the hits are grouped by block after sorting.
std::vector<std::size_t> HostIndex::blocks_for(std::string_view alias) const {
  std::vector<Use> hits;
  for (const std::size_t unit : units_for(alias)) {
    const auto u = uses(unit);
    hits.insert(hits.end(), u.begin(), u.end());
  }
  // A block applies when one of its patterns matches and none of its negated
  // ones does.
  std::sort(hits.begin(), hits.end(), [](const Use& a, const Use& b) {
    return a.block != b.block ? a.block < b.block : a.negated < b.negated;
  });
  std::vector<std::size_t> blocks;
  for (std::size_t i = 0; i < hits.size();) {
    std::size_t j = i;
    bool vetoed = false;
    for (; j < hits.size() && hits[j].block == hits[i].block; ++j) vetoed = vetoed || hits[j].negated;
    // Positive uses sort first, so a negated first hit means no positive pattern matched. With "*"
    // and "!bastion" in block 4, the alias "bastion" hits both and the block is left out, while
    // "web" hits only "*" and gets it.
    if (!vetoed && !hits[i].negated) blocks.push_back(hits[i].block);
    i = j;
  }
  return blocks;
}

}  // namespace orv_store::portability::sources::ssh_config
