// Host patterns: compiled once, matched without backtracking over the text,
// and found for an alias through indexes instead of trying every block.
#include <algorithm>

#include "orv_store/portability/sources/ssh_config.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::sources::ssh_config {

namespace {

std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out += orv_store::text::decode_next(s, i);
  return out;
}

std::uint64_t mask_of(std::u32string_view s) {
  std::uint64_t m = 0;
  for (const char32_t c : s) m |= std::uint64_t{1} << (c % 64);
  return m;
}

bool plain(std::string_view pattern) { return pattern.find_first_of("*?") == std::string_view::npos; }

// Runs looked up anywhere in an alias are cut to this many characters, so
// each lookup compares only that much.
constexpr std::size_t kRunKey = 8;
// The aliases that choose each pattern's run: enough to tell a rare run
// from a common one.
constexpr std::size_t kSampledAliases = 4096;

}  // namespace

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
  segments_.push_back(current);
}

std::vector<std::u32string_view> HostPattern::runs() const {
  const std::u32string_view all(chars_);
  std::vector<std::u32string_view> out;
  for (std::size_t at = 0; at < all.size();) {
    const std::size_t end = std::min(all.find_first_of(U"*?", at), all.size());
    if (end > at) out.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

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
  if (text.size() < min_size_) return false;
  const Segment& first = segments_.front();
  const Segment& last = segments_.back();
  if (!segment_at(first, text, 0) || !segment_at(last, text, text.size() - last.size)) return false;
  std::size_t pos = first.size;
  const std::size_t end = text.size() - last.size;
  for (std::size_t k = 1; k + 1 < segments_.size(); ++k) {
    const Segment& s = segments_[k];
    if (s.size == 0) continue;
    const char32_t lead = chars_[s.at];
    for (;; ++pos) {
      if (pos + s.size > end) return false;
      if ((lead == U'?' || text[pos] == lead) && segment_at(s, text, pos)) break;
    }
    pos += s.size;
  }
  return true;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  if (plain(pattern)) return pattern == text;
  return HostPattern(pattern).matches(code_points(text));
}

// ---- Index --------------------------------------------------------------------

std::size_t HostIndex::unit_of(std::string_view pattern) {
  if (plain(pattern)) {
    if (const auto it = plain_.find(pattern); it != plain_.end()) return it->second;
    plain_.emplace(std::string(pattern), uses_.size());
    uses_.emplace_back();
    return uses_.size() - 1;
  }
  if (const auto it = ids_.find(pattern); it != ids_.end()) return pattern_units_[it->second];
  ids_.emplace(std::string(pattern), patterns_.size());
  patterns_.emplace_back(pattern);
  pattern_units_.push_back(uses_.size());
  uses_.emplace_back();
  return uses_.size() - 1;
}

void HostIndex::reserve(std::size_t patterns) {
  plain_.reserve(plain_.size() + patterns);
  uses_.reserve(uses_.size() + patterns);
}

void HostIndex::add(std::string_view pattern, std::size_t block, bool negated) {
  uses_[unit_of(pattern)].push_back(Use{block, negated});
}

void HostIndex::Beginnings::build() {
  std::sort(keys.begin(), keys.end());
  // In sorted order the texts that begin a text come before it, and every
  // one that begins it is still on the stack when it is reached.
  parent.assign(keys.size(), std::string::npos);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    while (!stack.empty() && !keys[i].first.starts_with(keys[stack.back()].first)) stack.pop_back();
    if (!stack.empty()) parent[i] = stack.back();
    stack.push_back(i);
  }
}

// Every key that begins `text` begins the greatest key not above it, so the
// keys wanted are that one's ancestors no longer than what it shares with
// `text`.
template <class F>
void HostIndex::Beginnings::each(std::u32string_view text, F&& f) const {
  const auto after = std::upper_bound(keys.begin(), keys.end(), text,
                                      [](std::u32string_view t, const auto& key) { return t < key.first; });
  if (after == keys.begin()) return;
  std::size_t i = static_cast<std::size_t>(after - keys.begin()) - 1;
  const std::u32string& greatest = keys[i].first;
  const std::size_t shared = static_cast<std::size_t>(
      std::mismatch(greatest.begin(), greatest.end(), text.begin(), text.end()).first - greatest.begin());
  while (i != std::string::npos && keys[i].first.size() > shared) i = parent[i];
  for (; i != std::string::npos; i = parent[i]) f(keys[i].second);
}

void HostIndex::build(const std::vector<std::string>& aliases) {
  // How many aliases of an even sample hold each run (its first kRunKey
  // characters) anywhere: the beginning or end of a pattern is looked up at
  // one place only, so it is never found more often than that.
  std::vector<std::vector<std::u32string_view>> runs(patterns_.size());
  Beginnings keys;
  std::map<std::u32string_view, std::size_t> numbers;
  for (std::size_t id = 0; id < patterns_.size(); ++id) {
    runs[id] = patterns_[id].runs();
    for (const auto run : runs[id]) {
      const auto key = run.substr(0, kRunKey);
      if (numbers.emplace(key, keys.keys.size()).second) keys.keys.emplace_back(key, keys.keys.size());
    }
  }
  keys.build();
  std::vector<std::size_t> holders(keys.keys.size());
  std::vector<std::size_t> found;
  const std::size_t step = aliases.size() / kSampledAliases + 1;
  for (std::size_t a = 0; a < aliases.size(); a += step) {
    const std::u32string text = code_points(aliases[a]);
    found.clear();
    for (std::size_t at = 0; at < text.size(); ++at) {
      keys.each(std::u32string_view(text).substr(at), [&](std::size_t number) { found.push_back(number); });
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const std::size_t number : found) ++holders[number];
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
      const std::size_t count = holders[numbers.at(r[k].substr(0, kRunKey))];
      auto consider = [&](Place place) {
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
      case Begins: by_prefix_.keys.emplace_back(run, id); break;
      case Ends: by_suffix_.keys.emplace_back(std::u32string(run.rbegin(), run.rend()), id); break;
      case Anywhere: by_run_.keys.emplace_back(run.substr(0, kRunKey), id); break;
    }
  }
  std::sort(bare_.begin(), bare_.end());
  by_prefix_.build();
  by_suffix_.build();
  by_run_.build();
}

std::vector<std::size_t> HostIndex::units_for(std::string_view alias) const {
  std::vector<std::size_t> units;
  if (const auto it = plain_.find(alias); it != plain_.end()) units.push_back(it->second);
  if (!patterns_.empty()) {
    const std::u32string text = code_points(alias);
    const std::uint64_t mask = mask_of(text);
    auto take = [&](std::size_t id) { units.push_back(pattern_units_[id]); };
    auto test = [&](std::size_t id) {
      const HostPattern& p = patterns_[id];
      if ((p.mask() & ~mask) == 0 && p.matches(text)) take(id);
    };
    by_prefix_.each(text, test);
    if (!by_suffix_.keys.empty()) by_suffix_.each(std::u32string(text.rbegin(), text.rend()), test);
    if (!by_run_.keys.empty()) {
      // A run may occur more than once in the alias.
      std::vector<std::size_t> found;
      for (std::size_t at = 0; at < text.size(); ++at) {
        by_run_.each(std::u32string_view(text).substr(at), [&](std::size_t id) { found.push_back(id); });
      }
      std::sort(found.begin(), found.end());
      found.erase(std::unique(found.begin(), found.end()), found.end());
      for (const std::size_t id : found) test(id);
    }
    // Wildcards alone ask only for a length.
    for (const auto& [size, starred, id] : bare_) {
      if (size > text.size()) break;
      if (starred || size == text.size()) take(id);
    }
  }
  // Each pattern sits in one index only, so no unit is found twice.
  std::sort(units.begin(), units.end());
  return units;
}

std::vector<std::size_t> HostIndex::blocks_for(std::string_view alias) const {
  std::vector<Use> hits;
  for (const std::size_t unit : units_for(alias)) hits.insert(hits.end(), uses_[unit].begin(), uses_[unit].end());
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
    if (!vetoed && !hits[i].negated) blocks.push_back(hits[i].block);
    i = j;
  }
  return blocks;
}

}  // namespace orv_store::portability::sources::ssh_config
