/*
 * Keeps the server and group lists in memory and writes them to one JSON file. Loading checks the
 * whole document before it replaces anything, then repairs broken links between records. Changes
 * are made on a copy that is written first and becomes the live state only on success, or in place
 * with the old state at hand for a rollback. While `unreadable_` holds an error, each write is
 * refused, so a file that could not be read is not overwritten. Top-level members the store does
 * not know are kept and written back.
 */
#include "orv_store/servers/store.hpp"

#include <algorithm>
#include <unordered_set>

#include "orv_core/fsjson.hpp"
#include "orv_core/json_salvage.hpp"
#include "orv_store/ainotes.hpp"
#include "orv_store/jsx.hpp"
#include "record.hpp"

namespace orv_store::servers {
namespace {

using record::member;

std::string_view id_of(const Json& rec) { return record::text_or_empty(rec, "id"); }

// Records of one list read from the file: absent or null is empty; anything but
// an array of objects makes the file unusable.
template <class T>
std::optional<std::vector<T>> read_list(const Json& doc, std::string_view key) {
  std::vector<T> out;
  const Json* list = member(doc, key);
  if (!list || list->is_null()) return out;
  if (!list->is_array()) return std::nullopt;
  for (const Json& e : *list) {
    if (!e.is_object()) return std::nullopt;
    out.emplace_back(e);
  }
  return out;
}

// Clears references to missing groups first, then breaks loops among the parents, so that walking
// up from any record comes to an end. Works on the lists in memory; the file gets the repair with
// the next write.
void repair_links(std::vector<Group>& groups, std::vector<ServerEntry>& servers) {
  std::unordered_set<std::string> ids;
  for (const auto& g : groups) ids.insert(g.id());
  auto dangling = [&](const Json* ref) {
    if (!ref || ref->is_null()) return false;
    // A reference that is neither text nor null counts as dangling too.
    return !ref->is_string() || !ids.contains(ref->get<std::string>());
  };
  for (auto& g : groups) {
    if (dangling(member(g.json(), "parentId"))) g.json()["parentId"] = nullptr;
  }
  for (auto& s : servers) {
    if (dangling(member(s.json(), "groupId"))) s.json()["groupId"] = nullptr;
  }
  for (std::size_t start = 0; start < groups.size(); ++start) {
    std::unordered_set<std::string> visited;
    Group* current = &groups[start];
    while (true) {
      if (!visited.insert(current->id()).second) break;
      auto parent = current->parent_id();
      if (!parent) break;
      // If A has parent B and B has parent A, the walk from A reaches B, finds A already visited
      // and clears B's parent: A stays under B, which becomes a root. A group that is its own
      // parent is cut the same way.
      if (visited.contains(*parent)) {
        current->json()["parentId"] = nullptr;
        break;
      }
      auto next = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return id_of(g.json()) == *parent; });
      if (next == groups.end()) break;
      current = &*next;
    }
  }
}

}  // namespace

bool same_ref(const Json& rec, std::string_view key, const std::optional<std::string>& target) {
  const Json* v = member(rec, key);
  // A missing key matches nothing, not even an empty target; only an explicit null does.
  if (!v) return false;
  if (v->is_null()) return !target.has_value();
  if (v->is_string()) return target && v->get_ref<const std::string&>() == *target;
  return false;
}

double order_of(const Json& rec) {
  const double v = jsx::to_number(member(rec, "order"));
  // NaN compares false with everything and would upset any sort by this value.
  return std::isnan(v) ? 0 : v;
}

ServerStore::ServerStore(std::filesystem::path path) : path_(std::move(path)) {}

std::expected<ServerTree, error::Error> ServerStore::load() {
  // A failed load leaves the lists in memory as they were, but blocks `write` until a load
  // succeeds or a start recovers the file.
  auto fail = [&](error::Error e) -> std::expected<ServerTree, error::Error> {
    unreadable_ = e;
    return std::unexpected(std::move(e));
  };
  auto doc = orv_core::fsjson::read_json_or(path_, Json::object());
  if (!doc) return fail(error::Error(std::move(doc.error())));
  if (!doc->is_object()) return fail(error::invalid_key("be.store.servers.badFile"));
  // Checked before `adopt`, which uses both lists without testing them. One entry that is not an
  // object is enough to refuse the file.
  if (!read_list<Group>(*doc, "groups") || !read_list<ServerEntry>(*doc, "servers")) {
    return fail(error::invalid_key("be.store.servers.badFile"));
  }
  adopt(std::move(*doc));
  unreadable_.reset();
  return tree();
}

std::expected<std::optional<recovery::Recovered>, error::Error> ServerStore::load_at_start() {
  auto loaded = load();
  if (loaded) return std::nullopt;
  // Only damage is worth salvaging. Other errors go back to the caller, and writes stay blocked.
  if (!recovery::is_damage(loaded.error())) return std::unexpected(std::move(loaded.error()));
  auto bytes = orv_core::fsjson::read_bytes(path_);
  if (!bytes) return std::unexpected(error::Error(std::move(bytes.error())));
  static constexpr std::string_view kLists[] = {"groups", "servers"};
  auto salvage = orv_core::json_salvage::salvage_object(*bytes, kLists);
  auto report = recovery::begin(path_, *bytes, loaded.error(), salvage);
  report.lost = salvage.lost;
  for (const std::string_view key : kLists) {
    const auto it = salvage.doc.find(std::string(key));
    if (it == salvage.doc.end() || it->is_null()) continue;
    if (!it->is_array()) {
      // The whole list is of the wrong type: how many records it held is unknown.
      report.cut = true;
      // Removed so that `adopt` finds no list, which reads as an empty one, rather than one of the
      // wrong type.
      salvage.doc.erase(it);
      continue;
    }
    // Only objects stay, which is what `adopt` requires: of [{}, 3, {}] two are kept and one is
    // added to the lost.
    Json kept = Json::array();
    for (auto& e : *it) {
      if (e.is_object()) {
        kept.push_back(std::move(e));
      } else {
        ++report.lost;
      }
    }
    report.kept += kept.size();
    *it = std::move(kept);
  }
  // The salvaged records are taken over in either case. If no copy was made, the error set by
  // `load` stays, so they can be shown but not written.
  adopt(std::move(salvage.doc));
  // Without the copy, the damaged file is all there is of what did not read.
  if (!report.kept_as.empty()) unreadable_.reset();
  return report;
}

// Needs a document whose lists are absent, null or arrays of objects; both callers see to that.
// Everything is built before the first member is assigned.
void ServerStore::adopt(Json doc) {
  auto groups = read_list<Group>(doc, "groups");
  auto servers = read_list<ServerEntry>(doc, "servers");
  Json extra = Json::object();
  orv_core::json::ObjectWriter extra_members(extra);
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    // The version is left out because `write` sets its own.
    if (key != "version" && key != "groups" && key != "servers") extra_members[key] = it.value();
  }
  repair_links(*groups, *servers);
  groups_ = std::move(*groups);
  servers_ = std::move(*servers);
  extra_ = std::move(extra);
}

ServerTree ServerStore::tree() const { return ServerTree{groups_, servers_}; }

std::expected<void, error::Error> ServerStore::write(const std::vector<Group>& group_list,
                                                    const std::vector<ServerEntry>& server_list) const {
  if (unreadable_) return std::unexpected(*unreadable_);
  Json doc = Json::object();
  doc["version"] = 1;
  Json groups = Json::array();
  for (const auto& g : group_list) groups.push_back(g.json());
  Json servers = Json::array();
  for (const auto& e : server_list) servers.push_back(e.json());
  doc["groups"] = std::move(groups);
  doc["servers"] = std::move(servers);
  // Cannot replace the members set above, since `adopt` kept those three names out.
  for (auto it = extra_.begin(); it != extra_.end(); ++it) doc[it.key()] = it.value();
  auto written = orv_core::fsjson::write_json_atomic(path_, doc, orv_core::fsjson::kPrivate);
  if (!written) return std::unexpected(error::Error(std::move(written.error())));
  return {};
}

// Writes the lists as they stand and does not undo anything on failure.
std::expected<ServerTree, error::Error> ServerStore::persist() {
  auto written = write(groups_, servers_);
  if (!written) return std::unexpected(std::move(written.error()));
  return tree();
}

// File first, memory second: if the write fails, the store still shows what it did before.
std::expected<ServerTree, error::Error> ServerStore::commit(State next) {
  auto written = write(next.groups, next.servers);
  if (!written) return std::unexpected(std::move(written.error()));
  groups_ = std::move(next.groups);
  servers_ = std::move(next.servers);
  return tree();
}

// For changes already made in place. `before` must be the state from ahead of the change, as it is
// put back when the write fails.
std::expected<ServerTree, error::Error> ServerStore::commit_or_restore(State before) {
  if (auto written = write(groups_, servers_); !written) {
    groups_ = std::move(before.groups);
    servers_ = std::move(before.servers);
    return std::unexpected(std::move(written.error()));
  }
  return tree();
}

const ServerEntry* ServerStore::get_server(std::string_view id) const {
  // The index is brought up to date before it is used. Without one, or for an empty id, the list
  // is scanned. Either way the pointer leads into `servers_` and must not be held across a change
  // to that list.
  if (index_ && !id.empty()) {
    index_servers();
    auto hit = index_->servers.find(std::string(id));
    return hit == index_->servers.end() ? nullptr : &servers_[hit->second];
  }
  for (const auto& s : servers_) {
    if (id_of(s.json()) == id) return &s;
  }
  return nullptr;
}

std::expected<std::optional<ServerTree>, error::Error> ServerStore::mark_connected(
    std::string_view id, std::string_view time) {
  State next = state();
  auto it = std::find_if(next.servers.begin(), next.servers.end(),
                         [&](const ServerEntry& s) { return id_of(s.json()) == id; });
  // An unknown id is no error: the result is empty and nothing is written.
  if (it == next.servers.end()) return std::optional<ServerTree>();
  it->json()["lastConnectedAt"] = std::string(time);
  auto tree = commit(std::move(next));
  if (!tree) return std::unexpected(std::move(tree.error()));
  return std::optional<ServerTree>(std::move(*tree));
}

std::expected<std::optional<ServerTree>, error::Error> ServerStore::mark_connected_now(
    std::string_view id) {
  return mark_connected(id, jsx::now_iso());
}

// A null `value` removes the entry. True means that the file was written, false that there was no
// such server or nothing to change.
std::expected<bool, error::Error> ServerStore::set_last_os(std::string_view id, const Json* value) {
  State next = state();
  auto it = std::find_if(next.servers.begin(), next.servers.end(),
                         [&](const ServerEntry& s) { return id_of(s.json()) == id; });
  if (it == next.servers.end()) return false;
  Json& rec = it->json();
  const Json* stored = member(rec, "lastOs");
  if (!value) {
    if (!stored) return false;
    record::swap_remove(rec, "lastOs");
  } else {
    // An equal value is not stored again, which saves rewriting the whole file.
    if (stored && orv_core::json::same(*stored, *value)) return false;
    rec["lastOs"] = *value;
  }
  auto tree = commit(std::move(next));
  if (!tree) return std::unexpected(std::move(tree.error()));
  return true;
}

std::optional<std::string> ServerStore::effective_ai_notes(std::string_view id) const {
  const ServerEntry* server = get_server(id);
  if (!server) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> chain;  // innermost first
  std::optional<std::string> current = server->group_id();
  // Climbs at most 64 groups, so the walk ends even if the parents form a loop.
  for (int visited = 0; current && visited < 64; ++visited) {
    auto g = std::find_if(groups_.begin(), groups_.end(),
                          [&](const Group& x) { return id_of(x.json()) == *current; });
    // A missing group ends the climb, but the notes found so far still count.
    if (g == groups_.end()) break;
    if (const std::string* note = record::text_member(g->json(), "aiNotes")) {
      chain.emplace_back(g->name(), *note);
    }
    current = g->parent_id();
  }
  // Put outermost first: for a server in B, with B inside A, the chain was collected as B, A and
  // is passed on as A, B.
  std::reverse(chain.begin(), chain.end());
  std::optional<std::string> own;
  if (const std::string* note = record::text_member(server->json(), "aiNotes")) own = *note;
  return ainotes::inherit(chain, own);
}

}  // namespace orv_store::servers
