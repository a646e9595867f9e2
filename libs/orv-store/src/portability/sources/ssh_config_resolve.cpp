// Which options apply to an alias, answered from the pattern units it
// matches: each unit carries the options of every block that names it, so a
// "Host *" repeated in thousands of blocks is one list, shared by all aliases.
#include <algorithm>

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
void Resolved::each_list(std::string_view keyword, F&& f) const {
  const auto id = config_->keyword_ids.find(keyword);
  if (id == config_->keyword_ids.end()) return;
  auto range = [&](const Config::KeyedOptions& list) {
    const auto lo = std::lower_bound(list.begin(), list.end(), std::pair{id->second, std::size_t{0}});
    const auto hi = std::lower_bound(lo, list.end(), std::pair{id->second + 1, std::size_t{0}});
    if (lo != hi) f(lo, hi);
  };
  range(config_->global_options);
  for (const std::size_t u : units_) range(config_->unit_options[u]);
}

std::optional<std::string_view> Resolved::first(std::string_view keyword) const {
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

std::vector<std::string_view> Resolved::all(std::string_view keyword) const {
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

Resolved Config::resolve(std::string_view alias) const { return Resolved(*this, hosts.units_for(alias)); }

void Config::index_options() {
  std::vector<std::size_t> keyword(options.size());
  for (std::size_t o = 0; o < options.size(); ++o) {
    keyword[o] = keyword_ids.emplace(options[o].option.keyword, keyword_ids.size()).first->second;
  }
  std::vector<KeyedOptions> by_block(blocks.size());
  for (std::size_t o = 0; o < options.size(); ++o) by_block[options[o].block].emplace_back(keyword[o], o);
  for (KeyedOptions& list : by_block) std::sort(list.begin(), list.end());
  global_options = std::move(by_block[0]);
  block_units.assign(blocks.size(), {});
  block_vetoes.assign(blocks.size(), {});
  unit_options.assign(hosts.units(), {});
  for (std::size_t u = 0; u < hosts.units(); ++u) {
    KeyedOptions& list = unit_options[u];
    for (const HostIndex::Use& use : hosts.uses(u)) {
      (use.negated ? block_vetoes : block_units)[use.block].push_back(u);
      if (!use.negated) list.insert(list.end(), by_block[use.block].begin(), by_block[use.block].end());
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

}  // namespace orv_store::portability::sources::ssh_config
