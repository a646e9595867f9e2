// Which options apply to an alias, answered from the pattern units it
// matches: each unit carries the options of every block that names it, so a
// "Host *" repeated in thousands of blocks is one list, shared by all aliases.
#include <algorithm>
#include <ranges>

#include "orv_store/portability/sources/ssh_config.hpp"

namespace orv_store::portability::sources::ssh_config {

bool Resolved::matched(std::size_t unit) const { return std::binary_search(units_.begin(), units_.end(), unit); }

bool Resolved::vetoed(std::size_t block) const {
  const auto& vetoes = config_->block_vetoes[block];
  return std::any_of(vetoes.begin(), vetoes.end(), [&](std::size_t u) { return matched(u); });
}

// Only for the blocks of Include lines: an option from a unit's list belongs
// to a block already known to match.
bool Resolved::applies(std::size_t block) const {
  if (block == Config::kNever) return false;
  if (block == 0) return true;
  const auto& units = config_->block_units[block];
  return std::any_of(units.begin(), units.end(), [&](std::size_t u) { return matched(u); }) && !vetoed(block);
}

bool Resolved::taken(std::size_t option) const {
  const Config::Entry& e = config_->options[option];
  return (e.block == 0 || !vetoed(e.block)) &&
         std::all_of(e.guards.begin(), e.guards.end(), [&](std::size_t g) { return applies(g); });
}

template <class F>
void Resolved::each_list(Keyword keyword, F&& f) const {
  if (keyword.id >= config_->keyword_ids.size()) return;
  auto range = [&](const Config::KeyedOptions& list) {
    const auto lo = std::lower_bound(list.begin(), list.end(), std::pair{keyword.id, std::size_t{0}});
    if (lo == list.end() || lo->first != keyword.id) return;
    const auto hi = std::lower_bound(lo, list.end(), std::pair{keyword.id + 1, std::size_t{0}});
    f(lo, hi);
  };
  range(config_->option_lists[0]);
  for (const std::size_t u : units_) {
    if (const std::size_t list = config_->unit_lists[u]; list != Config::kNever) range(config_->option_lists[list]);
  }
}

std::optional<std::string_view> Resolved::first(std::string_view keyword) const {
  return first(config_->keyword(keyword));
}

std::optional<std::string_view> Resolved::first(Keyword keyword) const {
  std::size_t best = static_cast<std::size_t>(-1);
  each_list(keyword, [&](auto lo, auto hi) {
    for (auto it = lo; it != hi && it->second < best; ++it) {
      if (taken(it->second)) {
        best = it->second;
        break;
      }
    }
  });
  if (best == static_cast<std::size_t>(-1)) return std::nullopt;
  return config_->options[best].option.value;
}

std::vector<std::string_view> Resolved::all(std::string_view keyword) const { return all(config_->keyword(keyword)); }

std::vector<std::string_view> Resolved::all(Keyword keyword) const {
  std::vector<std::size_t> picked;
  each_list(keyword, [&](auto lo, auto hi) {
    for (auto it = lo; it != hi; ++it) {
      if (taken(it->second)) picked.push_back(it->second);
    }
  });
  // Two matching patterns of one block bring its options twice.
  std::sort(picked.begin(), picked.end());
  picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
  std::vector<std::string_view> out;
  out.reserve(picked.size());
  for (const std::size_t o : picked) out.push_back(config_->options[o].option.value);
  return out;
}

Keyword Config::keyword(std::string_view text) const {
  const auto it = keyword_ids.find(text);
  return Keyword{it == keyword_ids.end() ? keyword_ids.size() : it->second};
}

Resolved Config::resolve(std::string_view alias) const { return Resolved(*this, hosts.units_for(alias)); }

void Config::resolve(std::size_t alias, Resolved& into) const {
  into.config_ = this;
  hosts.units_for(aliases[alias], alias_units[alias], into.units_);
}

// A unit of one positive use is in no block's vetoes and among the units of
// that block alone, so which block's options apply and which guards hold is
// the same for both aliases.
bool Config::alike(std::size_t a, const Resolved& ra, std::size_t b, const Resolved& rb) const {
  const std::size_t own_a = alias_units[a], own_b = alias_units[b];
  const auto uses_a = hosts.uses(own_a), uses_b = hosts.uses(own_b);
  if (uses_a.size() != 1 || uses_b.size() != 1 || uses_a[0].negated || uses_b[0].negated ||
      uses_a[0].block != uses_b[0].block || ra.units_.size() != rb.units_.size()) {
    return false;
  }
  auto others = [](const std::vector<std::size_t>& units, std::size_t own) {
    return units | std::views::filter([own](std::size_t u) { return u != own; });
  };
  return std::ranges::equal(others(ra.units_, own_a), others(rb.units_, own_b));
}

void Config::index_options() {
  std::vector<std::size_t> keyword(options.size());
  for (std::size_t o = 0; o < options.size(); ++o) {
    keyword[o] = keyword_ids.emplace(options[o].option.keyword, keyword_ids.size()).first->second;
  }
  option_lists.assign(blocks.size(), {});
  for (std::size_t o = 0; o < options.size(); ++o) option_lists[options[o].block].emplace_back(keyword[o], o);
  for (KeyedOptions& list : option_lists) std::sort(list.begin(), list.end());
  block_units.assign(blocks.size(), {});
  block_vetoes.assign(blocks.size(), {});
  unit_lists.assign(hosts.units(), kNever);
  std::vector<std::size_t> named;
  for (std::size_t u = 0; u < hosts.units(); ++u) {
    named.clear();
    for (const HostIndex::Use& use : hosts.uses(u)) {
      (use.negated ? block_vetoes : block_units)[use.block].push_back(u);
      // Uses come in block order.
      if (!use.negated && (named.empty() || named.back() != use.block)) named.push_back(use.block);
    }
    // A unit one block names shares that block's list.
    if (named.size() == 1) {
      unit_lists[u] = named.front();
      continue;
    }
    if (named.empty()) continue;
    KeyedOptions list;
    for (const std::size_t b : named) list.insert(list.end(), option_lists[b].begin(), option_lists[b].end());
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    unit_lists[u] = option_lists.size();
    option_lists.push_back(std::move(list));
  }
}

}  // namespace orv_store::portability::sources::ssh_config
