// Creating and editing single catalogue records, and the small catalogue
// operations that saving and moving share.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "orv_store/ainotes.hpp"
#include "orv_store/jsx.hpp"
#include "orv_store/jump.hpp"
#include "orv_store/servers/store.hpp"
#include "orv_store/servers/validate.hpp"
#include "record.hpp"
#include "orv_store/uuid.hpp"

namespace orv_store::servers {
namespace {

using record::member;

// The jump-chain check's stand-in id for a record that has none yet.
const std::string kCandidateId = std::string("\0new", 4);

std::string_view id_of(const Json& rec) { return record::text_or_empty(rec, "id"); }

// Turns a reference into the parent key used by next_order. Null and values that are not text
// become nullopt, while an empty text stays a text.
std::optional<std::string> text_target(const Json* ref) {
  if (ref && ref->is_string()) return ref->get<std::string>();
  return std::nullopt;
}

bool is_listed_protocol(const Json& p) {
  if (!p.is_string()) return false;
  const auto& s = p.get_ref<const std::string&>();
  return s == "vnc" || s == "rdp" || s == "local" || s == "serial";
}

}  // namespace

std::expected<void, error::Error> ServerStore::assert_group(const Json* reference) const {
  // Absent, null, empty text and 0 all mean no group and pass. A truthy value that is not text,
  // such as 5, can match no group and fails below.
  if (!record::truthy(reference)) return {};
  if (reference->is_string()) {
    const auto& want = reference->get_ref<const std::string&>();
    for (const auto& g : groups_) {
      if (const std::string* id = record::text_member(g.json(), "id"); id && *id == want) {
        return {};
      }
    }
  }
  return std::unexpected(error::invalid_key("be.store.servers.groupNotFound"));
}

// Climbs from start through parentId and reports whether target is met on the way. A group counts
// as its own descendant, since start is compared first.
bool ServerStore::is_descendant(std::string_view start, std::string_view target) const {
  if (start.empty()) return false;
  std::unordered_set<std::string> visited;
  std::string current(start);
  while (true) {
    if (current == target) return true;
    // Stored parents may already form a loop. With A under B and B under A, a search for C meets A
    // a second time and ends here instead of running forever.
    if (!visited.insert(current).second) return false;
    auto g = std::find_if(groups_.begin(), groups_.end(),
                          [&](const Group& x) { return id_of(x.json()) == current; });
    if (g == groups_.end()) return false;
    const std::string* parent = record::text_member(g->json(), "parentId");
    if (!parent || parent->empty()) return false;
    current = *parent;
  }
}

// Groups and servers under one parent share a single sequence, so the result is one above the
// largest order found in either list.
Json ServerStore::next_order(const std::optional<std::string>& target) const {
  const auto scan = [&] {
    std::optional<double> largest;
    auto consider = [&](const Json& rec, std::string_view key) {
      if (!same_ref(rec, key, target)) return;
      const double v = order_of(rec);
      if (std::isnan(v)) return;
      largest = largest ? std::max(*largest, v) : v;
    };
    for (const auto& g : groups_) consider(g.json(), "parentId");
    for (const auto& s : servers_) consider(s.json(), "groupId");
    return largest;
  };
  std::optional<double> largest;
  // With an index, the scan runs once per parent and its result is remembered, including the
  // answer that there is nothing to count. Whoever changes an order or a parent must therefore
  // update or clear that cache.
  if (index_) {
    auto known = index_->largest.find(target);
    if (known == index_->largest.end()) known = index_->largest.emplace(target, scan()).first;
    largest = known->second;
  } else {
    largest = scan();
  }
  if (!largest) return Json(std::uint64_t{0});
  // Truncation keeps the result whole and still above the largest: 2.5 gives 3.5 and then 3.
  return record::whole_number_json(std::trunc(*largest + 1));
}

// Lists the ids of the servers whose jump chain loops or is too long. Other chain errors, whatever
// their kind, are not reported here.
std::vector<std::string> ServerStore::check_chain(const std::vector<ServerEntry>& list) {
  std::vector<std::string> broken;
  for (const auto& s : list) {
    auto chain = jump::resolve_chain(list, id_of(s.json()), jump::kMaxHops);
    if (!chain && (chain.error().kind == jump::ChainError::Kind::Cycle ||
                   chain.error().kind == jump::ChainError::Kind::TooDeep)) {
      broken.emplace_back(id_of(s.json()));
    }
  }
  return broken;
}

std::expected<ServerTree, error::Error> ServerStore::save_server(const Json& incoming) {
  // The snapshot has to be taken before put_server changes the lists, since commit_or_restore
  // receives it as the state to return to.
  State before = state();
  // put_server makes its failing checks before it touches servers_, so an early return needs no
  // restore. A new check belongs above that first change too.
  if (auto put = put_server(incoming); !put) return std::unexpected(std::move(put.error()));
  return commit_or_restore(std::move(before));
}

std::expected<ServerTree, error::Error> ServerStore::save_group(const Json& incoming) {
  State before = state();
  if (auto put = put_group(incoming); !put) return std::unexpected(std::move(put.error()));
  return commit_or_restore(std::move(before));
}

std::expected<void, error::Error> ServerStore::put_server(const Json& incoming) {
  // 1. An edit when a stored server has the same (truthy) id.
  std::optional<std::size_t> edit;
  // Points into the stored record, which is valid here because servers_ is not changed until the
  // checks are over.
  const Json* previous_connected = nullptr;
  if (const Json* id = member(incoming, "id"); record::truthy(id)) edit = server_position(*id);
  if (edit) {
    const Json* last = member(servers_[*edit].json(), "lastConnectedAt");
    if (record::truthy(last)) previous_connected = last;
  }

  // 2. Clean; 3. group.
  auto cleaned = validate_server_with(incoming, previous_connected);
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  // rec refers to the record inside cleaned, so edits made through it are stored when cleaned is
  // moved into servers_. It must not be read after that move.
  Json& rec = cleaned->json();
  if (auto ok = assert_group(member(rec, "groupId")); !ok) return std::unexpected(ok.error());

  // 4. A protocol this version does not know survives an edit by a client that
  // sends none.
  bool kept_protocol = false;
  if (edit) {
    const Json& stored = servers_[*edit].json();
    const Json* in_proto = member(incoming, "protocol");
    const bool incoming_ssh =
        in_proto && in_proto->is_string() && in_proto->get_ref<const std::string&>() == "ssh";
    const Json* stored_proto = member(stored, "protocol");
    // With a stored "telnet", an edit that sends no protocol enters here, while one that says
    // "ssh" does not and so can still change the protocol.
    if (!member(rec, "protocol") && !incoming_ssh && stored_proto && !stored_proto->is_null() &&
        !is_listed_protocol(*stored_proto)) {
      for (std::string_view key : {"protocol", "via", "vnc", "rdp"}) {
        // The stored via, vnc and rdp come along with the protocol and replace what the client
        // sent. A key missing from the stored record leaves rec as it is.
        if (const Json* v = member(stored, key)) rec[std::string(key)] = *v;
      }
      kept_protocol = true;
    }
  }

  // 5. The jump host must be a saved SSH server and the save must not create a
  // broken chain.
  if (!kept_protocol) {
    const Json* via = member(rec, "via");
    const std::string* via_id = via ? record::text_member(*via, "serverId") : nullptr;
    if (via_id) {
      const std::string own(id_of(rec));
      const ServerEntry* hop = get_server(*via_id);
      // A server cannot jump through itself, through an unknown id or through one that is not SSH.
      if (*via_id == own || !hop || !hop->is_ssh()) {
        return std::unexpected(error::invalid_key("be.store.common.viaMustBeSsh"));
      }
      ServerEntry candidate = *cleaned;
      if (own.empty()) candidate.json()["id"] = kCandidateId;
      std::vector<ServerEntry> candidates = servers_;
      if (edit) {
        candidates[*edit] = candidate;
      } else {
        candidates.push_back(candidate);
      }
      // The whole list is checked, since editing one server can break the chains of others that
      // jump through it. Comparing with the earlier result keeps old damage from blocking a save:
      // with a broken before and both a and b broken after, only b is refused.
      const auto before = check_chain(servers_);
      const auto after = check_chain(candidates);
      for (const auto& id : after) {
        if (std::find(before.begin(), before.end(), id) != before.end()) continue;
        auto chain = jump::resolve_chain(candidates, id, jump::kMaxHops);
        if (!chain) return std::unexpected(error::invalid(chain.error().msg()));
        break;
      }
    }
  }

  // 6. Identifier.
  if (!record::truthy(member(rec, "id"))) rec["id"] = uuid::new_v4();

  if (edit) {
    // 7. Carry what this version does not know; a stored credentialId goes.
    carry_unknown(servers_[*edit].json(), rec, kKnownServerKeys, "credentialId", true);
    // An explicit null clears lastOs, whereas leaving the key out does not. This comes after the
    // carrying over, so a value brought along by it is removed as well.
    if (const Json* os = member(incoming, "lastOs"); os && os->is_null()) {
      record::swap_remove(rec, "lastOs");
    }
    // The index is told before the move, while both the old record and rec can still be read.
    if (index_) note_server(&servers_[*edit].json(), rec, *edit);
    servers_[*edit] = std::move(*cleaned);
  } else {
    // 8. A new record goes last under its parent.
    rec["order"] = next_order(text_target(member(rec, "groupId")));
    // The size before the push is the position the new record will have.
    if (index_) note_server(nullptr, rec, servers_.size());
    servers_.push_back(std::move(*cleaned));
  }
  return {};
}

// Builds the group from scratch and finishes its checks before groups_ is changed, so a refused
// save leaves the list as it was.
std::expected<void, error::Error> ServerStore::put_group(const Json& incoming) {
  const std::string name_text = jsx::to_js_string(member(incoming, "name"));
  // name is a view into name_text, which must stay alive as long as name is used.
  const std::string_view name = jsx::js_trim(name_text);
  if (name.empty())
    return std::unexpected(error::invalid_key("be.store.servers.groupNameRequired"));

  const Json* in_id = member(incoming, "id");
  // A truthy id is kept in its own JSON type, even when it is not text.
  const Json id = record::truthy(in_id) ? *in_id : Json(uuid::new_v4());
  const Json* in_parent = member(incoming, "parentId");
  const Json parent = in_parent ? *in_parent : Json(nullptr);

  Json group = Json::object();
  group["id"] = id;
  group["name"] = std::string(name);
  group["parentId"] = parent;
  // This order lasts only for an edit; a new group gets its place from next_order further down.
  group["order"] = record::order_json(incoming);
  auto notes = ainotes::sanitize_ai_notes(member(incoming, "aiNotes"));
  if (!notes) return std::unexpected(std::move(notes.error()));
  // A failure has already refused the save; an empty result simply leaves the key out.
  if (*notes) group["aiNotes"] = **notes;

  if (auto ok = assert_group(&parent); !ok) return std::unexpected(ok.error());
  // Climbs from the new parent to see whether it lies inside this group. If B is under A, saving A
  // with parent B goes from B to A and is refused, as is a group named as its own parent.
  if (parent.is_string() && !parent.get_ref<const std::string&>().empty() && id.is_string() &&
      is_descendant(parent.get_ref<const std::string&>(), id.get_ref<const std::string&>())) {
    return std::unexpected(error::invalid_key("be.store.servers.groupIntoSelf"));
  }

  auto stored = std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) {
    const Json* gid = member(g.json(), "id");
    return gid && orv_core::json::same(*gid, id);
  });
  if (stored != groups_.end()) {
    carry_unknown(stored->json(), group, kKnownGroupKeys, {}, false);
    // The role stays while the saver keeps it: a group the user renamed is theirs.
    const Json* kept = member(incoming, "builtin");
    // contains is asked first because the subscript would otherwise insert a null builtin. Both a
    // missing and a differing value from the client drop the role.
    if (group.contains("builtin") && (!kept || *kept != group["builtin"])) group.erase("builtin");
    *stored = Group(std::move(group));
  } else {
    group["order"] = next_order(text_target(&parent));
    // A group the program makes for itself names its role, so that its name is
    // shown in the interface's language.
    if (const Json* role = member(incoming, "builtin"); role && role->is_string() && !role->get_ref<const std::string&>().empty()) {
      group["builtin"] = *role;
    }
    groups_.emplace_back(std::move(group));
  }
  // The save may have changed the group's order or moved it between parents, so every remembered
  // maximum is dropped and the next next_order scans again. This also discards the value that call
  // cached before the new group was added.
  if (index_) index_->largest.clear();
  return {};
}

}  // namespace orv_store::servers
