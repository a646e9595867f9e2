// Deleting groups and servers, moving items between groups and renumbering
// the "order" of siblings.
#include <algorithm>
#include <cmath>
#include <set>

#include "orv_store/servers/store.hpp"
#include "record.hpp"

namespace orv_store::servers {
namespace {

using record::member;

std::string_view id_of(const Json& rec) { return record::text_or_empty(rec, "id"); }

// The top level is stored as an explicit null, not by leaving the key out.
Json ref_value(const std::optional<std::string>& target) {
  return target ? Json(*target) : Json(nullptr);
}

// Groups and servers name their parent under different keys; choosing the key by type lets reorder
// and place serve both.
template <class T>
std::string_view parent_key() {
  if constexpr (std::is_same_v<T, Group>) {
    return "parentId";
  } else {
    return "groupId";
  }
}

// Writes 0, 1, 2, ... into the siblings of `moved` under `target`, with the
// moved record placed at `position` among them.
template <class T>
void reorder(std::vector<T>& list, std::size_t moved, const std::optional<std::string>& target,
             double position) {
  const std::string_view key = parent_key<T>();
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The moved record is skipped by index, because move_node has already given it the new parent
    // and it would otherwise be placed twice.
    if (i != moved && same_ref(list[i].json(), key, target)) order.push_back(i);
  }
  // The stable sort keeps siblings with equal order values in their list sequence.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return order_of(list[a].json()) < order_of(list[b].json());
  });
  // NaN has to be caught first, since clamp would let it through and converting it to an integer
  // is undefined. With four siblings, 1.9 becomes 1, -3 becomes 0 and 99 becomes 4, the end.
  double pos = std::isnan(position) ? 0 : std::trunc(position);
  pos = std::clamp(pos, 0.0, static_cast<double>(order.size()));
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(pos), moved);
  // Records stay where they are in `list`; only their order values change. Putting X at position 1
  // among A, B, C gives A 0, X 1, B 2, C 3.
  for (std::size_t i = 0; i < order.size(); ++i) list[order[i]].json()["order"] = i;
}

// The staying siblings under `target` in sorted order, with the moved ids
// inserted at `insert_at` (clamped to the end), numbered 0, 1, 2, ...
template <class T>
void place(std::vector<T>& list, const std::vector<std::string>& moved,
           const std::optional<std::string>& target, const std::optional<std::string>& before,
           bool front_when_before_elsewhere) {
  const std::string_view key = parent_key<T>();
  auto is_moved = [&](std::string_view id) {
    return std::find(moved.begin(), moved.end(), id) != moved.end();
  };
  std::vector<std::size_t> staying;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The moved records already carry the new parent when move_many calls this, so they are left
    // out by id and come back once, at the insertion point.
    if (same_ref(list[i].json(), key, target) && !is_moved(id_of(list[i].json()))) {
      staying.push_back(i);
    }
  }
  std::stable_sort(staying.begin(), staying.end(), [&](std::size_t a, std::size_t b) {
    return order_of(list[a].json()) < order_of(list[b].json());
  });
  std::vector<std::string> sequence;
  for (auto i : staying) sequence.emplace_back(id_of(list[i].json()));
  // Without a usable anchor the moved ids go to the end. Moving X and Y before C among A, B, C
  // gives at = 2 and the sequence A, B, X, Y, C.
  std::size_t at = sequence.size();
  if (before) {
    auto hit = std::find(sequence.begin(), sequence.end(), *before);
    if (hit != sequence.end()) {
      at = static_cast<std::size_t>(hit - sequence.begin());
    } else if (front_when_before_elsewhere) {
      // The anchor is not in this list, which happens when it is of the other kind. Servers then
      // go to the front, while groups, called with false, stay at the end.
      at = 0;
    }
  }
  sequence.insert(sequence.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    auto rec = std::find_if(list.begin(), list.end(),
                            [&](const T& r) { return id_of(r.json()) == sequence[i]; });
    if (rec != list.end()) rec->json()["order"] = i;
  }
}

}  // namespace

// drop_group edits the live lists, so the state is saved first for commit_or_restore. An unknown
// id returns the current tree without a commit.
std::expected<ServerTree, error::Error> ServerStore::delete_group(std::string_view id) {
  State before = state();
  if (!drop_group(id)) return tree();
  return commit_or_restore(std::move(before));
}

// Returns the new tree together with the ids of the servers that lost their `via`. It commits even
// if no server has this id.
std::expected<std::pair<ServerTree, std::vector<std::string>>, error::Error>
ServerStore::delete_server_reporting(std::string_view id) {
  State before = state();
  auto cleared = drop_server(id);
  auto tree = commit_or_restore(std::move(before));
  if (!tree) return std::unexpected(std::move(tree.error()));
  return std::pair{std::move(*tree), std::move(cleared)};
}

// Children are moved up one level, not deleted: with A holding B and B holding C, dropping B puts
// C under A. A group without a stored parent passes null on to its children.
bool ServerStore::drop_group(std::string_view id) {
  auto found = std::find_if(groups_.begin(), groups_.end(),
                            [&](const Group& g) { return id_of(g.json()) == id; });
  if (found == groups_.end()) return false;
  const Json* stored_parent = member(found->json(), "parentId");
  // This must be a copy, because the loops below rewrite records and the erase destroys the one
  // that `found` points to.
  const Json parent = stored_parent ? *stored_parent : Json(nullptr);
  const std::optional<std::string> target{std::string(id)};

  for (auto& g : groups_) {
    if (same_ref(g.json(), "parentId", target)) g.json()["parentId"] = parent;
  }
  for (auto& s : servers_) {
    if (same_ref(s.json(), "groupId", target)) s.json()["groupId"] = parent;
  }
  std::erase_if(groups_, [&](const Group& g) { return id_of(g.json()) == id; });
  if (index_) index_->largest.clear();
  return true;
}

// Deletes the server and clears `via` wherever it named that server, since resolve_chain would
// fail on the missing hop. The caller has to commit the change.
std::vector<std::string> ServerStore::drop_server(std::string_view id) {
  const auto removed = std::erase_if(servers_, [&](const ServerEntry& s) { return id_of(s.json()) == id; });
  std::vector<std::string> cleared;
  for (auto& s : servers_) {
    const Json* via = member(s.json(), "via");
    const std::string* via_id =
        via && via->is_object() ? record::text_member(*via, "serverId") : nullptr;
    if (via_id && *via_id == id) {
      record::swap_remove(s.json(), "via");
      cleared.emplace_back(id_of(s.json()));
    }
  }
  // The index is touched only when a record was erased, because erasing shifts the positions of
  // the servers behind it.
  if (index_ && removed > 0) {
    index_->stale = true;
    index_->largest.clear();
  }
  return cleared;
}

// All edits are made on a copy of the state, so an error return before the commit leaves the store
// as it was.
std::expected<ServerTree, error::Error> ServerStore::move_node(
    NodeKind kind, std::string_view id, const std::optional<std::string>& target, double position) {
  const Json target_value = ref_value(target);
  if (auto ok = assert_group(&target_value); !ok) return std::unexpected(ok.error());
  // A group placed under itself or one of its descendants would form a loop with no path to the
  // top level.
  if (kind == NodeKind::Group && target && (*target == id || is_descendant(*target, id))) {
    return std::unexpected(error::invalid_key("be.store.servers.groupIntoSelf"));
  }
  State next = state();
  if (kind == NodeKind::Group) {
    auto it = std::find_if(next.groups.begin(), next.groups.end(),
                           [&](const Group& g) { return id_of(g.json()) == id; });
    if (it == next.groups.end()) {
      return std::unexpected(error::invalid_key("be.store.servers.groupNotFound"));
    }
    it->json()["parentId"] = target_value;
    // Only the siblings under the new parent are renumbered. The old siblings keep their values
    // with a gap, which does not alter their sorted order.
    reorder(next.groups, static_cast<std::size_t>(it - next.groups.begin()), target, position);
  } else {
    auto it = std::find_if(next.servers.begin(), next.servers.end(),
                           [&](const ServerEntry& s) { return id_of(s.json()) == id; });
    if (it == next.servers.end()) {
      return std::unexpected(error::invalid_key("be.store.common.serverNotFound"));
    }
    it->json()["groupId"] = target_value;
    reorder(next.servers, static_cast<std::size_t>(it - next.servers.begin()), target, position);
  }
  return commit(std::move(next));
}

std::expected<ServerTree, error::Error> ServerStore::move_many(
    const std::vector<MoveItem>& items, const std::optional<std::string>& target_in,
    const std::optional<std::string>& before_in) {
  // An empty string counts as no target, which means the top level.
  const std::optional<std::string> target =
      target_in && !target_in->empty() ? target_in : std::nullopt;
  const Json target_value = ref_value(target);
  if (auto ok = assert_group(&target_value); !ok) return std::unexpected(ok.error());

  auto has_group = [&](std::string_view id) {
    return std::any_of(groups_.begin(), groups_.end(),
                       [&](const Group& g) { return id_of(g.json()) == id; });
  };
  std::vector<std::string> moved_groups;
  std::vector<std::string> moved_servers;
  std::set<std::pair<NodeKind, std::string>> seen;
  for (const auto& item : items) {
    // The kind is part of the key, so a group and a server with the same id are both moved. A
    // repeated item is skipped, and its first occurrence sets its place.
    if (!seen.emplace(item.kind, item.id).second) continue;
    if (item.kind == NodeKind::Group) {
      if (!has_group(item.id)) {
        return std::unexpected(error::invalid_key("be.store.servers.groupNotFound"));
      }
      if (target && (*target == item.id || is_descendant(*target, item.id))) {
        return std::unexpected(error::invalid_key("be.store.servers.groupIntoSelf"));
      }
      moved_groups.push_back(item.id);
    } else {
      if (!get_server(item.id)) {
        return std::unexpected(error::invalid_key("be.store.common.serverNotFound"));
      }
      moved_servers.push_back(item.id);
    }
  }

  // Items inside a selected group travel with it and keep their place. The test
  // uses every selected group, before any is dropped.
  const std::vector<std::string> selected_groups = moved_groups;
  auto inside_selected = [&](const std::optional<std::string>& parent) {
    return parent && std::any_of(selected_groups.begin(), selected_groups.end(),
                                 [&](const std::string& m) { return is_descendant(*parent, m); });
  };
  std::erase_if(moved_groups, [&](const std::string& id) {
    auto g = std::find_if(groups_.begin(), groups_.end(),
                          [&](const Group& x) { return id_of(x.json()) == id; });
    return g != groups_.end() && inside_selected(g->parent_id());
  });
  std::erase_if(moved_servers, [&](const std::string& id) {
    const ServerEntry* s = get_server(id);
    return s && inside_selected(s->group_id());
  });
  // Reached with an empty `items`, for example; there is nothing to write, so the current tree is
  // returned without a commit.
  if (moved_groups.empty() && moved_servers.empty()) return tree();

  const std::optional<std::string> before =
      before_in && !before_in->empty() ? before_in : std::nullopt;
  if (before) {
    const bool in_moved =
        std::find(moved_groups.begin(), moved_groups.end(), *before) != moved_groups.end() ||
        std::find(moved_servers.begin(), moved_servers.end(), *before) != moved_servers.end();
    // An anchor that is itself moved has no fixed place to insert before.
    if (in_moved) return std::unexpected(error::invalid_key("be.store.servers.anchorInMoved"));
    // The anchor may be a group or a server, but it must already sit directly under the target.
    const bool in_target =
        std::any_of(groups_.begin(), groups_.end(),
                    [&](const Group& g) {
                      return id_of(g.json()) == *before && same_ref(g.json(), "parentId", target);
                    }) ||
        std::any_of(servers_.begin(), servers_.end(), [&](const ServerEntry& s) {
          return id_of(s.json()) == *before && same_ref(s.json(), "groupId", target);
        });
    if (!in_target)
      return std::unexpected(error::invalid_key("be.store.servers.anchorNotInTarget"));
  }

  // All tests are done by now, so a single bad item has refused the whole move before anything is
  // copied or changed.
  State next = state();
  for (auto& g : next.groups) {
    if (std::find(moved_groups.begin(), moved_groups.end(), id_of(g.json())) !=
        moved_groups.end()) {
      g.json()["parentId"] = target_value;
    }
  }
  for (auto& s : next.servers) {
    if (std::find(moved_servers.begin(), moved_servers.end(), id_of(s.json())) !=
        moved_servers.end()) {
      s.json()["groupId"] = target_value;
    }
  }
  // The parents must be set before this. Both lists are renumbered even if only one kind moves:
  // with nothing to insert, the siblings already there are simply numbered from 0.
  place(next.groups, moved_groups, target, before, false);
  place(next.servers, moved_servers, target, before, true);
  return commit(std::move(next));
}

}  // namespace orv_store::servers
