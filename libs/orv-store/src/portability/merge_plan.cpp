/*
 * Turns an analysed backup and the user's choices into a plan of records to write and ids to
 * remove, without writing anything itself. Groups and servers come first because they fill the
 * maps from incoming ids to final ids; accounts, bookmarks and target sets then read those maps to
 * find their server. Themes come before settings, since the chosen theme is checked against the
 * ids that will exist. In replace mode the sections also list local records that nothing incoming
 * matched. The counters and warnings gather in the plan's result along the way.
 */
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "merge_internal.hpp"
#include "orv_core/utf8.hpp"
#include "orv_store/uuid.hpp"

namespace orv_store::portability::merge {
namespace {

using view::ImportMode;

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Reads the list that `run` fills at its start, so it gives a useful answer only after that.
bool applied(const ApplyPlan& p, BackupSection s) {
  return std::find(p.sections.begin(), p.sections.end(), s) != p.sections.end();
}

bool allowed(const Row& r, RowAction a) {
  const auto& list = r.row.allowed_actions;
  return std::find(list.begin(), list.end(), a) != list.end();
}

// Treats an empty text like a missing one, so "" and no member lead to the same bookmark key or
// filter.
std::optional<std::string> opt_text(const Json& object, const char* key) {
  const std::string* s = non_empty(s_of(object, key));
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// The working state of one planning run.
class Planner {
 public:
  // Keeps references to the analysis, its target and the request, so these must outlive the
  // planner.
  Planner(const Analysis& a, const ApplyRequest& req) : a_(a), t_(*a.target), req_(req) {}

  ApplyPlan run() {
    // A section counts when it is both requested and part of the analysis. Walking the fixed list
    // gives the plan its order, whatever order the request used.
    for (const BackupSection s : view::kAllSections) {
      if (std::find(req_.sections.begin(), req_.sections.end(), s) != req_.sections.end() &&
          std::find(a_.sections.begin(), a_.sections.end(), s) != a_.sections.end()) {
        plan_.sections.push_back(s);
      }
    }
    replace_ = req_.mode == ImportMode::Replace;
    // Runs even when the servers section is not applied; both methods then add no records and only
    // work out the id maps.
    if (a_.incoming->servers) {
      groups();
      servers();
    }
    after_servers();
    // Collected even if themes are not applied, because `settings` needs the local ids to check
    // the chosen theme.
    for (const auto& th : t_.themes) {
      if (const std::string* id = th.is_object() ? s_of(th, "id") : nullptr) theme_ids_.push_back(*id);
    }
    if (on(BackupSection::Themes, a_.incoming->themes.has_value())) themes();
    if (on(BackupSection::Vault, a_.incoming->vault.has_value())) vault();
    if (on(BackupSection::Bookmarks, a_.incoming->bookmarks.has_value())) bookmarks();
    if (on(BackupSection::BatchSets, a_.incoming->batch_sets.has_value())) batch_sets();
    if (on(BackupSection::KnownHosts, a_.incoming->known_hosts.has_value())) known_hosts();
    if (on(BackupSection::Settings, a_.incoming->settings.has_value())) settings();
    ApplyResult& r = plan_.result;
    // Warnings from the analysis come before those raised while planning.
    r.warnings = a_.warnings;
    r.warnings.insert(r.warnings.end(), warnings_.begin(), warnings_.end());
    r.backup.clear();
    // A member is not moved implicitly on return, so the move avoids a copy. It also leaves
    // `plan_` spent, so a planner serves for one run.
    return std::move(plan_);
  }

 private:
  bool on(BackupSection s, bool present) const { return present && applied(plan_, s); }

  // Used where the row's own status still holds. Accounts, bookmarks and target sets keep their
  // own counts, because their state is worked out again once the final server ids are known. A new
  // row that is not imported changes no counter.
  void count(const Row& r, RowAction action) {
    ApplyResult& c = plan_.result;
    switch (r.row.status) {
      case RowStatus::Policy: ++c.skipped_policy; break;
      case RowStatus::Different:
        if (action == RowAction::Import) {
          ++c.replaced;
        } else if (action == RowAction::Both) {
          ++c.duplicated;
        } else {
          ++c.kept;
        }
        break;
      case RowStatus::New:
        if (action == RowAction::Import) ++c.added;
        break;
      default: break;
    }
  }

  void warn(const orv_i18n::Msg& m) { warnings_.push_back(render(m)); }

  // The row's action: the user's when allowed, import for what belongs to a
  // server copied with both, else the row's default by mode.
  RowAction chosen(const Row& r, bool of_copied_server) const {
    if (const auto it = req_.actions.find(r.row.key); it != req_.actions.end() && allowed(r, it->second)) {
      return it->second;
    }
    // A copied server has a fresh id, so nothing local belongs to it yet. Falling through to the
    // default could answer Keep for an unchanged row and leave the copy without its accounts or
    // bookmarks.
    if (of_copied_server) return RowAction::Import;
    return a_.action_of(r, req_);
  }

  // ---- groups ------------------------------------------------------------------

  std::optional<std::string> fid_parent(const std::string& id) const {
    // Looks at the incoming groups, not the local ones. An unknown id and an empty parent both
    // come back as no parent.
    const auto& by_id = a_.lookups().incoming_group_by_id;
    const auto it = by_id.find(id);
    if (it == by_id.end()) return std::nullopt;
    const std::string* parent = non_empty(s_of(a_.groups[it->second], "parentId"));
    return parent ? std::optional<std::string>(*parent) : std::nullopt;
  }

  bool local_group_exists(const std::string& id) const { return a_.lookups().local_group_by_id.contains(id); }

  // Finds the group an incoming id ends up as. An id outside the map counts if it exists locally;
  // a mapped id gives its new id; an id mapped to nothing was skipped, and the search goes on with
  // its parent. With A over B over C, B skipped and A mapped to "a1", the parent of C resolves to
  // "a1".
  std::optional<std::string> resolve_group(std::optional<std::string> gid) const {
    if (!gid || gid->empty()) return std::nullopt;
    if (group_id_map_.empty()) return local_group_exists(*gid) ? gid : std::nullopt;
    for (int moves = 0;; ++moves) {
      const auto it = group_id_map_.find(*gid);
      if (it == group_id_map_.end()) return local_group_exists(*gid) ? gid : std::nullopt;
      if (it->second) return it->second;
      // Ends the climb when skipped groups name each other as parents in a circle.
      if (moves == 64) return std::nullopt;
      gid = fid_parent(*gid);
      if (!gid) return std::nullopt;
    }
  }

  void groups() {
    const bool on = applied(plan_, BackupSection::Servers);
    const auto& lk = a_.lookups();
    struct Queued {
      std::size_t depth;
      Json record;
    };
    // Records wait here until the loop has mapped the group rows, because a parent may come later
    // in the rows than its child. Parents are resolved in the second loop.
    std::vector<Queued> queue;
    for (const Row& r : a_.rows) {
      const auto* p = std::get_if<payload::Group>(&r.payload);
      if (p == nullptr || r.row.section != BackupSection::Servers) continue;
      const Json& g = a_.groups[p->incoming];
      const std::string id = text_or_empty(g, "id");
      std::optional<std::string> local_id;
      if (p->matched) {
        if (const std::string* lid = s_of(t_.groups[p->local], "id")) local_id = *lid;
      }
      if (!on) {
        // With the section off, matched groups still map to their local ids and the others to
        // nothing, and no record is queued.
        group_id_map_[id] = local_id;
        continue;
      }
      const RowAction action = a_.action_of(r, req_);
      const std::string path = group_path(lk.incoming_tuples, lk.incoming_group_by_id, id);
      // The depth is the number of slashes in the path: "Sales/EU/Lab" gives 2 and a root group
      // gives 0.
      const auto depth = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
      // Handles everything except the import of a differing group. A matched group keeps its local
      // id, a refused new one maps to nothing so that its children move up, and an accepted new
      // one keeps the id from the file.
      if (action != RowAction::Import || r.row.status != RowStatus::Different) {
        if (p->matched) {
          group_id_map_[id] = local_id;
        } else if (action != RowAction::Import) {
          group_id_map_[id] = std::nullopt;
        } else {
          group_id_map_[id] = id;
          Json rec = Json::object();
          rec["id"] = id;
          rec["name"] = std::string(orv_core::utf8::trim_white_space(text_or_empty(g, "name")));
          rec["parentId"] = nullptr;
          const Json* notes = member(g, "aiNotes");
          // Notes that the sanitiser rejects become null rather than stopping the group.
          rec["aiNotes"] = notes != nullptr && orv_store::ainotes::sanitize_ai_notes(notes) ? *notes : Json();
          // Carries the incoming id to the second loop, which needs it to find the parent in the
          // file even if the record has a local id. It is erased before the record enters the
          // plan.
          rec["_file"] = id;
          queue.push_back({depth, std::move(rec)});
        }
      } else {
        group_id_map_[id] = local_id;
        const Json& local = t_.groups[p->local];
        Json rec = Json::object();
        // A replaced group takes its name and place from the file but keeps the local id, order
        // and notes, so local records that point at the id stay valid.
        rec["id"] = local_id.value_or("");
        rec["name"] = text_or_empty(g, "name");
        rec["parentId"] = nullptr;
        const Json* order = member(local, "order");
        rec["order"] = order != nullptr ? *order : Json(0);
        const Json* notes = member(local, "aiNotes");
        rec["aiNotes"] = notes != nullptr ? *notes : Json();
        rec["_file"] = id;
        queue.push_back({depth, std::move(rec)});
      }
      count(r, action);
    }
    // Puts parents before their children, and the stable sort keeps the row order among groups of
    // equal depth.
    std::stable_sort(queue.begin(), queue.end(), [](const Queued& x, const Queued& y) { return x.depth < y.depth; });
    for (auto& q : queue) {
      const std::string file = text_or_empty(q.record, "_file");
      const auto resolved = resolve_group(fid_parent(file));
      q.record.erase("_file");
      q.record["parentId"] = resolved ? Json(*resolved) : Json();
      plan_.groups.push_back(std::move(q.record));
    }
  }

  // ---- servers -----------------------------------------------------------------

  void servers() {
    const bool on = applied(plan_, BackupSection::Servers);
    for (const Row& r : a_.rows) {
      const auto* p = std::get_if<payload::Server>(&r.payload);
      if (p == nullptr) continue;
      const Json& s = a_.servers[p->incoming];
      const std::string id = text_or_empty(s, "id");
      // A server without an id is known by its position, such as "#3", so a copy of it can still
      // be noted.
      const std::string key = id.empty() ? fmt::format("#{}", p->incoming) : id;
      // With the section off the action is Skip, so the loop adds no record but still notes the
      // local match.
      const RowAction action = on ? a_.action_of(r, req_) : RowAction::Skip;
      std::optional<std::string> local_id;
      if (p->matched) {
        if (const std::string* lid = s_of(t_.servers[p->local], "id")) local_id = *lid;
      }
      // Works on a copy, since the analysis is const and may be planned from again. The members
      // erased next are not taken over from the file.
      Json prepared = s;
      prepared.erase("lastConnectedAt");
      prepared.erase("lastOs");
      prepared.erase("credentialId");
      // Dropping "off" means that, when the record is laid over a local one below, an incoming
      // "off" cannot overwrite the local guard.
      if (const std::string* guard = s_of(prepared, "guard"); guard != nullptr && *guard == "off") prepared.erase("guard");
      const std::string* gid = non_empty(s_of(s, "groupId"));
      const auto group = resolve_group(gid ? std::optional<std::string>(*gid) : std::nullopt);
      prepared["groupId"] = group ? Json(*group) : Json();
      std::optional<std::string> new_id;
      if (p->matched) {
        if (action == RowAction::Both) {
          // The copy gets its own id and a name suffix, and the local server is left out of the
          // plan. Recording the new id makes the incoming accounts and bookmarks follow the copy.
          const std::string copy_id = orv_store::uuid::new_v4();
          prepared["id"] = copy_id;
          prepared["name"] = text_or_empty(s, "name") + copy_suffix();
          plan_.servers.push_back(std::move(prepared));
          copied_servers_.insert(key);
          new_id = copy_id;
        } else if (action == RowAction::Import && r.row.status == RowStatus::Different) {
          const Json& local = t_.servers[p->local];
          Json rec;
          // For a foreign source the file may know fewer members than the local record, so it is
          // laid over that record instead of replacing it. Local port 2222 and user "root" with
          // incoming port 22 and a null user give port 22 and user "root".
          if (t_.foreign) {
            rec = local;
            orv_core::json::ObjectWriter w(rec);
            for (const auto& [k, v] : prepared.items()) {
              if (v.is_null()) continue;
              if (k == "groupId" && gid == nullptr) continue;
              w[k] = v;
            }
          } else {
            rec = std::move(prepared);
          }
          // The local id and order win in both branches, so the server is replaced in place and
          // keeps its position.
          rec["id"] = local_id.value_or("");
          if (const Json* order = member(local, "order")) rec["order"] = *order;
          plan_.servers.push_back(std::move(rec));
          new_id = local_id;
        } else {
          new_id = local_id;
        }
      } else if (action == RowAction::Import) {
        // The file's id is kept where there is one, so other incoming records that name it still
        // fit; otherwise a new one is made.
        const std::string sid = id.empty() ? orv_store::uuid::new_v4() : id;
        prepared["id"] = sid;
        plan_.servers.push_back(std::move(prepared));
        new_id = sid;
      }
      // A server that is not imported is stored as an empty value, not left out. Later lookups
      // then see that it has no destination and do not ask `default_server`.
      if (!id.empty()) server_id_map_[id] = new_id;
      // With the section off the forced Skip would otherwise count differing servers as kept.
      if (on) count(r, action);
    }

    // Jump hosts point at the ids they will have; an imported proxy command
    // is never taken as reviewed, with or without a jump host, since a file
    // cannot approve a command this machine runs.
    for (auto& rec : plan_.servers) {
      if (!rec.is_object()) continue;
      if (auto pc = rec.find("proxyCommand"); pc != rec.end() && pc->is_object()) pc->erase("reviewed");
      const auto via = rec.find("via");
      if (via == rec.end() || !via->is_object()) continue;
      const std::string* v = s_of(*via, "serverId");
      if (v == nullptr) continue;
      std::optional<std::string> resolved;
      // An entry in the map is final, even an empty one; `default_server` is asked only about ids
      // the map does not hold.
      if (const auto it = server_id_map_.find(*v); it != server_id_map_.end()) {
        resolved = it->second;
      } else {
        resolved = a_.default_server(*v);
      }
      if (!resolved) {
        // The server itself stays in the plan, without its jump host, and the user is told.
        rec.erase("via");
        warn(orv_i18n::Msg("be.store.import.serverViaDropped").arg("name", text_or_empty(rec, "name")));
      } else {
        rec["via"] = Json::object({{"serverId", *resolved}});
      }
    }

    // Jump hosts before the servers that use them: by chain length, capped.
    std::unordered_map<std::string, std::string> jumps;
    // Built after the ids were rewritten, so both sides of the map are final ids. The strings are
    // copied, which matters because the records are moved away further down.
    for (const auto& rec : plan_.servers) {
      const std::string* id = s_of(rec, "id");
      const Json* via = member(rec, "via");
      const std::string* target = via != nullptr ? s_of(*via, "serverId") : nullptr;
      if (id != nullptr && target != nullptr) jumps.emplace(*id, *target);
    }
    std::vector<std::pair<std::size_t, Json>> keyed;
    keyed.reserve(plan_.servers.size());
    for (auto& rec : plan_.servers) {
      std::size_t links = 0;
      const std::string* id = s_of(rec, "id");
      if (id != nullptr && !jumps.empty()) {
        std::string current = *id;
        // Counts the jumps that lead through planned servers. If A goes through B and B through C,
        // the counts are A 2, B 1 and C 0, so the order becomes C, B, A. The cap of 17 stops the
        // walk on a circle.
        for (auto it = jumps.find(current); it != jumps.end() && links < 17; it = jumps.find(current)) {
          current = it->second;
          ++links;
        }
      }
      keyed.emplace_back(links, std::move(rec));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    plan_.servers.clear();
    for (auto& [k, rec] : keyed) plan_.servers.push_back(std::move(rec));

    if (replace_ && on) {
      std::unordered_set<std::size_t> matched_servers, matched_groups;
      // What counts is the match, not the action: a local server that was matched but kept or
      // skipped is not listed for removal. The same holds for groups.
      for (const auto& [id, i] : a_.server_match) matched_servers.insert(i);
      for (const auto& [id, i] : a_.group_match) matched_groups.insert(i);
      for (std::size_t i = 0; i < t_.servers.size(); ++i) {
        if (matched_servers.contains(i)) continue;
        if (const std::string* id = s_of(t_.servers[i], "id")) plan_.remove_servers.push_back(*id);
      }
      for (std::size_t i = 0; i < t_.groups.size(); ++i) {
        if (matched_groups.contains(i)) continue;
        if (const std::string* id = s_of(t_.groups[i], "id")) plan_.remove_groups.push_back(*id);
      }
    }
  }

  // With the servers section off, no incoming server is created from it, so the map is rebuilt
  // from the matches alone. Unmatched servers get an empty entry, which makes their bookmarks skip
  // and their accounts ask for a created server. It must run before those sections.
  void after_servers() {
    if (applied(plan_, BackupSection::Servers)) return;
    server_id_map_.clear();
    for (const auto& [id, i] : a_.server_index) {
      std::optional<std::string> local;
      if (const auto m = a_.server_match.find(id); m != a_.server_match.end()) {
        if (const std::string* lid = s_of(t_.servers[m->second], "id")) local = *lid;
      }
      server_id_map_[id] = local;
    }
  }

  // ---- themes ------------------------------------------------------------------

  void themes() {
    // Holds the local theme ids and grows with each id handed out, so two incoming themes cannot
    // end up with the same one.
    std::set<std::string> taken(theme_ids_.begin(), theme_ids_.end());
    std::unordered_set<std::size_t> matched;
    const auto& incoming = *a_.incoming->themes;
    for (const Row& r : a_.rows) {
      const auto* p = std::get_if<payload::Theme>(&r.payload);
      if (p == nullptr) continue;
      // Noted before the action is known, so replace mode does not remove a local theme whose
      // counterpart was kept or skipped.
      if (p->matched) matched.insert(p->local);
      const RowAction action = a_.action_of(r, req_);
      if (p->incoming >= incoming.size()) continue;
      Json th = incoming[p->incoming];
      const std::string id = text_or_empty(th, "id");
      if (p->matched) {
        if (action == RowAction::Both) {
          // The id becomes a free one derived from the "-copy" form, leaving the local theme as it
          // is.
          const std::string nid = orv_store::themes::unique_theme_id(id + "-copy", taken);
          taken.insert(nid);
          th["id"] = nid;
          th["name"] = orv_store::themes::clean_theme_name(text_or_empty(th, "name") + copy_suffix());
          theme_ids_.push_back(nid);
          plan_.themes.push_back(std::move(th));
        } else if (action == RowAction::Import && r.row.status == RowStatus::Different) {
          const Json* lid = member(t_.themes[p->local], "id");
          // The record takes the local id, so it replaces that theme and a setting that names the
          // id still finds it.
          th["id"] = lid != nullptr ? *lid : Json();
          plan_.themes.push_back(std::move(th));
        }
      } else if (action == RowAction::Import) {
        std::string nid = id;
        // An unmatched theme keeps its own id unless a local, an already planned or a built-in
        // theme holds it.
        if (taken.contains(id) || orv_store::themes::normalize::is_builtin_theme_id(id)) {
          nid = orv_store::themes::unique_theme_id(id, taken);
        }
        taken.insert(nid);
        th["id"] = nid;
        theme_ids_.push_back(nid);
        plan_.themes.push_back(std::move(th));
      }
      count(r, action);
    }
    if (replace_) {
      for (std::size_t i = 0; i < t_.themes.size(); ++i) {
        const std::string* id = matched.contains(i) ? nullptr : s_of(t_.themes[i], "id");
        if (id == nullptr) continue;
        plan_.remove_themes.push_back(*id);
        // Also taken off the list of known ids, so `settings` will not choose a theme that is
        // about to be removed.
        std::erase(theme_ids_, *id);
      }
    }
  }

  // ---- vault -------------------------------------------------------------------

  PortableAccount account_for(const PortableAccount& in, const std::string& server_id) {
    PortableAccount out = in;
    // Points the account at its final server, which may be a local, copied or newly created one.
    if (out.server) out.server->id = server_id;
    if (out.key_path && !out.key_path->empty() && !t_.path_exists(*out.key_path)) {
      // The path is cleared only if the request asks for it and the account carries the private
      // key itself. Without that key the path is the remaining hint to it, so it stays and a
      // warning names it.
      if (req_.clear_missing_paths && out.private_key) {
        warn(orv_i18n::Msg("be.store.import.accountKeyCleared").arg("name", out.username));
        out.key_path.reset();
      } else {
        warn(orv_i18n::Msg("be.store.import.accountKeyMissing").arg("name", out.username).arg("kp", *out.key_path));
      }
    }
    return out;
  }

  // Expects `a.server` to be set, which `vault` checks first. Accounts with the same server
  // reference share one created server, so the username and login method on it come from the first
  // of them.
  std::string created_server(const PortableAccount& a) {
    const PortableServerRef& ref = *a.server;
    if (const auto it = created_servers_.find(ref.id); it != created_servers_.end()) return it->second;
    std::optional<std::string> group;
    // Looks for a top-level group with the imported name among the local groups, then among the
    // planned ones, and creates one if neither has it. A group of that name deeper in the tree is
    // not used.
    for (const auto& g : t_.groups) {
      const std::string* parent = s_of(g, "parentId");
      if (is_imported_group_name(s_of(g, "name")) && (parent == nullptr || parent->empty())) {
        group = text_or_empty(g, "id");
        break;
      }
    }
    if (!group) {
      for (const auto& g : plan_.groups) {
        const Json* parent = member(g, "parentId");
        if (is_imported_group_name(s_of(g, "name")) && (parent == nullptr || parent->is_null())) {
          group = text_or_empty(g, "id");
          break;
        }
      }
    }
    if (!group) {
      group = orv_store::uuid::new_v4();
      Json rec = Json::object();
      rec["id"] = *group;
      rec["name"] = imported_group_name();
      rec["parentId"] = nullptr;
      rec["builtin"] = "imported";
      // Goes to the front: it has no parent, so the rule that parents precede children still
      // holds.
      plan_.groups.insert(plan_.groups.begin(), std::move(rec));
    }
    // The id from the file is used when it is not empty and no local server has it; otherwise a
    // new one avoids overwriting a local server.
    const std::string sid =
        !ref.id.empty() && !a_.lookups().local_server_by_id.contains(ref.id) ? ref.id : orv_store::uuid::new_v4();
    Json rec = Json::object();
    rec["id"] = sid;
    rec["name"] = ref.name;
    rec["host"] = ref.host;
    rec["port"] = ref.port;
    rec["username"] = a.username;
    rec["groupId"] = *group;
    rec["authMethod"] = a.kind == PortableKind::Key ? "key" : "password";
    plan_.servers.push_back(std::move(rec));
    created_servers_[ref.id] = sid;
    ++plan_.result.servers_created;
    return sid;
  }

  void vault() {
    const bool servers_on = applied(plan_, BackupSection::Servers);
    const auto& accounts = a_.incoming->vault->accounts;
    // Ids of local accounts that an incoming one corresponds to, whether or not it is imported;
    // replace mode spares these.
    std::unordered_set<std::string> matched;
    for (const Row& r : a_.rows) {
      const auto* p = std::get_if<payload::Account>(&r.payload);
      if (p == nullptr) continue;
      const PortableAccount& acc = accounts[p->incoming];
      if (!acc.server) continue;
      if (r.row.status == RowStatus::Policy) {
        ++plan_.result.skipped_policy;
        continue;
      }
      const VaultServer where = a_.find_vault_server(acc);
      std::optional<std::string> server;
      bool missing = false, copied = false;
      if (where.where == VaultServer::Where::Incoming) {
        const auto it = server_id_map_.find(where.id);
        // With the servers section off, an unmatched server is treated as missing and can be
        // created for the account. With it on, a server without a destination was left out on
        // purpose or failed, so the account is skipped with a warning below.
        if (!servers_on && !(it != server_id_map_.end() && it->second)) {
          missing = true;
        } else {
          copied = copied_servers_.contains(where.id);
          if (it != server_id_map_.end()) {
            server = it->second;
          } else {
            server = a_.default_server(where.id);
          }
          if (!server) {
            warn(orv_i18n::Msg("be.store.import.accountSkippedNoServer").arg("name", r.row.label));
            continue;
          }
        }
      } else if (where.where == VaultServer::Where::Local) {
        server = where.id;
      } else {
        missing = true;
      }
      std::optional<std::size_t> local;
      bool changed = false;
      if (server) {
        // Looked up by the final server id. A copied server has a new id, so its accounts are
        // found to be new even if the original server has the same username.
        local = a_.lookups().find_account(*server, acc.username);
        if (local) {
          matched.insert(t_.accounts[*local].id);
          changed = !account_changes(t_.secret_matches, t_.accounts[*local], acc).empty();
        }
      }
      const RowAction action = chosen(r, copied);
      if (action == RowAction::Import) {
        if (!local) {
          // The server is created only here, so an account that is not imported leaves no empty
          // server behind.
          const std::string sid = missing ? created_server(acc) : *server;
          plan_.vault_ops.push_back({account_for(acc, sid), std::nullopt});
          ++plan_.result.added;
        } else if (changed) {
          // The second value is the id of the local account to replace; the addition above passes
          // none.
          plan_.vault_ops.push_back({account_for(acc, *server), t_.accounts[*local].id});
          ++plan_.result.replaced;
        }
      } else if (local && changed) {
        ++plan_.result.kept;
      }
    }
    // A vault section the policy refuses deletes no local account either.
    if (replace_ && t_.allow_vault) {
      for (const auto& acc : t_.accounts) {
        // An account matched but kept is in the set, so it stays.
        if (!matched.contains(acc.id)) plan_.remove_accounts.push_back(acc.id);
      }
    }
  }

  // ---- bookmarks, target sets, known hosts, settings ----------------------------

  std::optional<std::string> server_for(const std::string& sid, bool& copied) const {
    // `copied` is set for the caller, which passes it to `chosen`. An empty map entry is returned
    // as it is; the default is asked only for ids the map does not know.
    copied = false;
    if (const auto it = server_id_map_.find(sid); it != server_id_map_.end()) {
      copied = copied_servers_.contains(sid);
      return it->second;
    }
    return a_.default_server(sid);
  }

  void bookmarks() {
    std::unordered_set<std::size_t> matched;
    const auto& incoming = *a_.incoming->bookmarks;
    for (const Row& r : a_.rows) {
      const auto* p = std::get_if<payload::Bookmark>(&r.payload);
      if (p == nullptr || p->incoming >= incoming.size() || !incoming[p->incoming].is_object()) continue;
      const Json& b = incoming[p->incoming];
      std::optional<std::string> server;
      bool copied = false;
      // A bookmark that names no server is valid and goes on with an empty one. One that names a
      // server without a destination is skipped with a warning.
      if (const std::string* sid = non_empty(s_of(b, "serverId"))) {
        server = server_for(*sid, copied);
        if (!server) {
          warn(orv_i18n::Msg("be.store.import.favoriteSkippedNoServer").arg("name", text_or_empty(b, "name")));
          continue;
        }
      }
      auto local_path = opt_text(b, "localPath");
      const auto remote_path = opt_text(b, "remotePath");
      // Uses the paths as they stand in the file. The local path may be cleared further down, and
      // searching after that would miss the bookmark it matches.
      const auto found = a_.lookups().find_bookmark(server, remote_path, local_path);
      RowStatus state = RowStatus::New;
      if (found) {
        matched.insert(*found);
        const Json& l = t_.bookmarks[*found];
        bool same = true;
        for (const char* k : {"name", "syncBrowse", "dirCompare"}) {
          const auto side = [&](const Json& o) -> const Json* {
            // Missing, null and false count as the same, so a file without "syncBrowse" does not
            // differ from a local false.
            const Json* v = member(o, k);
            return v == nullptr || v->is_null() || (v->is_boolean() && !v->get<bool>()) ? nullptr : v;
          };
          const Json *x = side(l), *y = side(b);
          if ((x == nullptr) != (y == nullptr) || (x != nullptr && !orv_core::json::same(*x, *y))) same = false;
        }
        state = same ? RowStatus::Same : RowStatus::Different;
      }
      const RowAction action = chosen(r, copied);
      // The local path is cleared only while a remote path remains, so the bookmark does not lose
      // its last target.
      if (req_.clear_missing_paths && local_path && remote_path && !t_.path_exists(*local_path)) {
        warn(orv_i18n::Msg("be.store.import.favoriteLocalCleared").arg("name", text_or_empty(b, "name")));
        local_path.reset();
      }
      Json rec = Json::object();
      // The id is set only for a replacement; a new bookmark goes into the plan without one.
      if (state == RowStatus::Different) {
        const Json* lid = member(t_.bookmarks[*found], "id");
        rec["id"] = lid != nullptr ? *lid : Json();
      }
      rec["serverId"] = server ? Json(*server) : Json();
      const Json* name = member(b, "name");
      rec["name"] = name != nullptr ? *name : Json();
      if (local_path) rec["localPath"] = *local_path;
      if (remote_path) rec["remotePath"] = *remote_path;
      if (const Json* v = member(b, "syncBrowse")) rec["syncBrowse"] = *v;
      if (const Json* v = member(b, "dirCompare")) rec["dirCompare"] = *v;
      if (state == RowStatus::New && action == RowAction::Import) {
        plan_.bookmarks.push_back(std::move(rec));
        ++plan_.result.added;
      } else if (state == RowStatus::Different) {
        if (action == RowAction::Import) {
          plan_.bookmarks.push_back(std::move(rec));
          ++plan_.result.replaced;
        } else {
          // Counts any action other than Import, so a differing bookmark is either replaced or
          // kept.
          ++plan_.result.kept;
        }
      }
    }
    if (replace_) {
      for (std::size_t i = 0; i < t_.bookmarks.size(); ++i) {
        if (matched.contains(i)) continue;
        if (const std::string* id = s_of(t_.bookmarks[i], "id")) plan_.remove_bookmarks.push_back(*id);
      }
    }
  }

  void batch_sets() {
    std::unordered_set<std::size_t> matched;
    const auto& lk = a_.lookups();
    const auto& incoming = *a_.incoming->batch_sets;
    for (const Row& r : a_.rows) {
      const auto* p = std::get_if<payload::BatchSet>(&r.payload);
      if (p == nullptr || p->incoming >= incoming.size() || !incoming[p->incoming].is_object()) continue;
      const Json& s = incoming[p->incoming];
      const std::string name(orv_core::utf8::trim_white_space(text_or_empty(s, "name")));
      const std::string id = text_or_empty(s, "id");
      // Final ids in first-seen order without repeats. If "a" and "b" both resolve to "x" and "c"
      // to nothing, the list is "x" and one entry is dropped. Entries that are not strings are
      // passed over without being counted.
      std::vector<std::string> ids;
      std::unordered_set<std::string> listed;
      std::uint64_t dropped = 0;
      if (const Json* list = member(s, "serverIds"); list != nullptr && list->is_array()) {
        for (const auto& e : *list) {
          if (!e.is_string()) continue;
          bool copied = false;
          auto resolved = server_for(e.get<std::string>(), copied);
          if (!resolved) {
            ++dropped;
          } else if (listed.insert(*resolved).second) {
            ids.push_back(std::move(*resolved));
          }
        }
      }
      if (dropped > 0) warn(orv_i18n::Msg("be.store.import.setDropped").arg("name", name).arg("dropped", dropped));
      std::optional<std::size_t> local;
      if (!id.empty()) {
        if (const auto it = lk.local_set_by_id.find(id); it != lk.local_set_by_id.end()) local = it->second;
      }
      // The id decides first, and the trimmed name is tried only if the id found nothing.
      if (!local) {
        if (const auto it = lk.local_set_by_name.find(name); it != lk.local_set_by_name.end()) local = it->second;
      }
      if (local) matched.insert(*local);
      const auto filter = opt_text(s, "filter");
      RowStatus state = RowStatus::New;
      if (local) {
        // Compared after the server ids were resolved, so a set that differs from the local one in
        // the file's own ids alone still counts as the same.
        state = batch_set_changes(&t_.batch_sets[*local], name, ids, filter).empty() ? RowStatus::Same
                                                                                    : RowStatus::Different;
      }
      const RowAction action = a_.action_of(r, req_);
      Json rec = Json::object();
      if (state == RowStatus::Different) {
        const Json* lid = member(t_.batch_sets[*local], "id");
        rec["id"] = lid != nullptr ? *lid : Json();
      }
      rec["name"] = name;
      rec["serverIds"] = ids;
      if (filter) rec["filter"] = *filter;
      if (action == RowAction::Import) {
        if (state == RowStatus::New) {
          plan_.batch_sets.push_back(std::move(rec));
          ++plan_.result.added;
        } else if (state == RowStatus::Different) {
          plan_.batch_sets.push_back(std::move(rec));
          ++plan_.result.replaced;
        }
      } else if ((action == RowAction::Keep || action == RowAction::Skip) && state == RowStatus::Different) {
        ++plan_.result.kept;
      }
    }
    if (replace_) {
      for (std::size_t i = 0; i < t_.batch_sets.size(); ++i) {
        if (matched.contains(i)) continue;
        if (const std::string* id = s_of(t_.batch_sets[i], "id")) plan_.remove_batch_sets.push_back(*id);
      }
    }
  }

  void known_hosts() {
    std::unordered_set<std::string> seen;
    const Json& incoming = *a_.incoming->known_hosts;
    for (const Row& r : a_.rows) {
      const auto* p = std::get_if<payload::KnownHost>(&r.payload);
      if (p == nullptr) continue;
      // Notes the host for each row, imported or not, so replace mode removes only local hosts
      // that no row names.
      seen.insert(p->host_key);
      const RowAction action = a_.action_of(r, req_);
      if (action == RowAction::Import) {
        if (const auto it = incoming.find(p->host_key); it != incoming.end()) {
          plan_.known_hosts.emplace_back(p->host_key, *it);
        }
      }
      count(r, action);
    }
    if (replace_ && t_.known_hosts.is_object()) {
      for (const auto& [host, entry] : t_.known_hosts.items()) {
        if (!seen.contains(host)) plan_.remove_known_hosts.push_back(host);
      }
    }
  }

  void settings() {
    static constexpr std::string_view kPathSettings[] = {"logging.dir",         "recording.dir",
                                                        "syslog.caFile",       "logging.anchorDir",
                                                        "terminal.textLogDir", "syslog.clientKeyFile",
                                                        "syslog.clientCertFile"};
    for (const Row& r : a_.rows) {
      const auto* p = std::get_if<payload::Setting>(&r.payload);
      if (p == nullptr) continue;
      const RowAction action = a_.action_of(r, req_);
      if (action == RowAction::Import) {
        Json value = p->value;
        const std::string& path = p->path;
        // An empty path is left alone, since there is no file to look for. A missing one is set to
        // an empty text, not dropped, so the setting is still written.
        if (req_.clear_missing_paths &&
            std::find(std::begin(kPathSettings), std::end(kPathSettings), path) != std::end(kPathSettings) &&
            value.is_string() && !value.get_ref<const std::string&>().empty() &&
            !t_.path_exists(value.get_ref<const std::string&>())) {
          warn(orv_i18n::Msg("be.store.import.settingPathCleared").arg("key", path));
          value = "";
        }
        if (req_.clear_missing_paths && !missing_programs(path, value, t_.path_exists).empty()) {
          warn(orv_i18n::Msg("be.store.import.settingProgramDropped").arg("key", path));
          value = without_missing_programs(path, value, t_.path_exists);
        }
        // Unlike the two checks above, this one does not depend on `clear_missing_paths`.
        if (path == "ai.profiles" && !missing_ai_ca_files(value.is_array() ? &value : nullptr, t_.path_exists).empty()) {
          warn(orv_i18n::Msg("be.store.import.settingCaDropped").arg("key", path));
          if (value.is_array()) value = without_missing_ai_ca_files(value, t_.path_exists);
        }
        if (path == "themeId" && value.is_string()) {
          const std::string& theme = value.get_ref<const std::string&>();
          // By now `theme_ids_` holds the local ids plus the added themes and minus the removed
          // ones, so `themes` must have run. An id that is neither there nor built in is replaced
          // by a fixed default.
          if (!orv_store::themes::normalize::is_builtin_theme_id(theme) &&
              std::find(theme_ids_.begin(), theme_ids_.end(), theme) == theme_ids_.end()) {
            warn(orv_i18n::Msg("be.store.import.themeDefault"));
            value = "varnhelm-dark";
          }
        }
        plan_.settings.emplace_back(path, std::move(value));
      }
      count(r, action);
    }
  }

  const Analysis& a_;
  const Target& t_;
  const ApplyRequest& req_;
  bool replace_ = false;
  ApplyPlan plan_;
  // Maps an incoming id to its final id. An empty value means known but without a destination,
  // which is not the same as a missing entry; the server map below works alike.
  std::unordered_map<std::string, std::optional<std::string>> group_id_map_;
  std::unordered_map<std::string, std::optional<std::string>> server_id_map_;
  std::unordered_set<std::string> copied_servers_;
  // Maps the server id in an account's reference to the server created for it, so that the next
  // account reuses it.
  std::unordered_map<std::string, std::string> created_servers_;
  std::vector<std::string> theme_ids_;
  std::vector<std::string> warnings_;
};

}  // namespace

// The order of the tests is the rule. Policy and invalid rows are skipped whatever the user
// picked, then an allowed choice wins, and only then do defaults apply. A changed host key is kept
// and a security row skipped even in replace mode, so both need an explicit choice to be imported.
RowAction Analysis::action_of(const Row& r, const ApplyRequest& request) const {
  if (r.row.status == RowStatus::Policy || r.row.status == RowStatus::Invalid) return RowAction::Skip;
  if (const auto it = request.actions.find(r.row.key); it != request.actions.end() && allowed(r, it->second)) {
    return it->second;
  }
  if (r.row.status == RowStatus::Same) return RowAction::Keep;
  if (r.row.host_key_change) return RowAction::Keep;
  if (r.row.security) return RowAction::Skip;
  if (r.row.status == RowStatus::New) return RowAction::Import;
  // Only differing rows get here, so the mode decides nothing but whether the local or the
  // incoming version wins.
  switch (request.mode) {
    case ImportMode::Merge: return RowAction::Keep;
    case ImportMode::PreferImported:
    case ImportMode::Replace: return RowAction::Import;
    case ImportMode::NewOnly: return RowAction::Skip;
  }
  return RowAction::Keep;
}

// Builds a new planner for each call, so no maps or counters carry over from an earlier plan.
ApplyPlan Analysis::plan(const ApplyRequest& request) const { return Planner(*this, request).run(); }

}  // namespace orv_store::portability::merge
