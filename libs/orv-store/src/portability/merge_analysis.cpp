/*
 * Compares an incoming backup with the local data and builds the rows of the import preview, each
 * paired with the payload that tells which entry it stands for. `analyze` drives it: the
 * constructor indexes the target, the incoming groups and servers are added to the same lookups,
 * then one function per section adds rows through `push`. Servers have to be handled before
 * bookmarks, batch sets and vault accounts, because these resolve server ids through
 * `default_server`, which reads the maps `server_rows` fills. The backup and the target are only
 * read, and the result keeps pointers to both, so they must outlive it. `preview_sections` finally
 * groups the rows by section and counts their statuses.
 */
#include <fmt/format.h>

#include <algorithm>

#include "merge_internal.hpp"

#include "orv_core/utf8.hpp"

namespace orv_store::portability::merge {
namespace {

using view::StatusCounts;

// Dereferences both sides, so callers first settle the cases where one or both are null. That is
// why the comparisons below test presence before they call it.
bool same_json(const Json* a, const Json* b) { return orv_core::json::same(*a, *b); }

// Gives nullptr both for a missing key and for a value that is no object, so callers need no type
// check of their own. The pointer reaches into `object` and is valid only while that stays
// unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Treats an explicit JSON null like a missing member. Comparing through this, `"notes": null` on
// one side and no `notes` on the other is no change.
const Json* present(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

void count(StatusCounts& c, RowStatus s) {
  switch (s) {
    case RowStatus::New: ++c.new_; break;
    case RowStatus::Same: ++c.same; break;
    case RowStatus::Different: ++c.different; break;
    case RowStatus::Policy: ++c.policy; break;
    case RowStatus::Invalid: ++c.invalid; break;
  }
}

// For entries that cannot be imported. The reason goes into the warnings, and callers pair the row
// with `payload::Nothing`, so no index of a broken entry is handed on.
PreviewRow invalid_row(std::string key, BackupSection section, std::string label, std::string warning) {
  auto [d, allowed] = actions_for(RowStatus::Invalid, false);
  PreviewRow r = row(std::move(key), section, RowStatus::Invalid, std::move(label), d, std::move(allowed));
  r.warnings.push_back(std::move(warning));
  return r;
}

// Default and allowed actions both follow from the status through `actions_for`, so a caller has
// to settle the final status before calling this. `both` is true for servers and for themes, false
// for the other kinds of row.
PreviewRow status_row(std::string key, BackupSection section, RowStatus status, std::string label, bool both) {
  auto [d, allowed] = actions_for(status, both);
  return row(std::move(key), section, status, std::move(label), d, std::move(allowed));
}

// Builds the row key. With prefix "themes:" the id "x" gives "themes:x", while an entry without id
// at index 3 gives "themes:#3", so that several entries without ids still get different keys.
std::string keyed(std::string_view prefix, const std::string& id, std::size_t index) {
  return id.empty() ? fmt::format("{}#{}", prefix, index) : std::string(prefix) + id;
}

// ---- settings ----------------------------------------------------------------

constexpr std::string_view kPathChecked[] = {"logging.dir",          "logging.anchorDir",    "recording.dir",
                                             "syslog.caFile",        "syslog.clientCertFile", "syslog.clientKeyFile",
                                             "terminal.textLogDir"};

// Works on flattened paths rather than on the settings tree, so a single changed leaf becomes a
// row of its own. Local settings are flattened by `walk_settings` and indexed by path first, then
// each incoming path is looked up there.
void settings_section(Analysis& a) {
  const Target& t = *a.target;
  SettingsList local;
  std::unordered_map<std::string, std::size_t> local_by_path;
  if (t.settings.is_object()) {
    for (const auto& [key, value] : t.settings.items()) walk_settings(key, value, local);
    for (std::size_t i = 0; i < local.size(); ++i) local_by_path.emplace(local[i].first, i);
  }
  const std::unordered_set<std::string> locked(t.locked.begin(), t.locked.end());
  // Ignored settings get no row. These flags collect them into at most one general warning each,
  // however many were met.
  bool policy_seen = false, secrets_seen = false;
  for (auto& [path, value] : flatten_settings(*a.incoming->settings)) {
    // Compared in lower case, so a path written "Policy..." is left out just as "policy..." is.
    // This test comes before the secret test, so such a path raises only the policy warning.
    if (lower(path).starts_with("policy")) {
      policy_seen = true;
      continue;
    }
    if (is_secret_setting(path, value)) {
      secrets_seen = true;
      continue;
    }
    const auto found = local_by_path.find(path);
    // Points into `local`, which no longer grows at this stage. Appending to it inside the loop
    // could leave this pointer dangling.
    const Json* before = found == local_by_path.end() ? nullptr : &local[found->second].second;
    // Equal settings are only counted, not listed. `preview_sections` adds the number to the
    // section's `same` count, which would otherwise stay at zero since no settings row has that
    // status.
    if (before != nullptr && same_json(before, &value)) {
      ++a.settings_same;
      continue;
    }
    RowStatus status = before != nullptr ? RowStatus::Different : RowStatus::New;
    const bool security = is_security_key(path);
    const bool is_locked = locked.contains(path);
    // A lock takes precedence over the security rule: a locked security key is reported as locked,
    // not as blocked. Either one turns New or Different into Policy, which is why the status row
    // is built only after this.
    const bool blocked = !is_locked && security && !t.allow_security;
    if (is_locked || blocked) status = RowStatus::Policy;
    PreviewRow r = status_row("settings:" + path, BackupSection::Settings, status, path, false);
    // Where security settings may be imported, they still start as skipped, so taking one over
    // needs a deliberate choice. Policy rows keep the default that `actions_for` gave them.
    if (security && status != RowStatus::Policy) r.default_action = RowAction::Skip;
    r.changes.push_back(change(path, before, &value));
    r.security = security;
    if (is_locked) {
      r.warnings.push_back(render("be.store.import.settingLocked"));
    } else if (blocked) {
      r.warnings.push_back(render("be.store.import.securityBlocked"));
    } else if (security) {
      r.warnings.push_back(render("be.store.import.securityChanges"));
    }
    // Only a non-empty text is looked up on disk. An empty path or a value of another type raises
    // no warning about a missing path.
    if (std::find(std::begin(kPathChecked), std::end(kPathChecked), path) != std::end(kPathChecked) &&
        value.is_string() && !value.get_ref<const std::string&>().empty() &&
        !t.path_exists(value.get_ref<const std::string&>())) {
      r.warnings.push_back(render(orv_i18n::Msg("be.store.import.pathMissing").arg("path", value.get<std::string>())));
      r.missing_path = true;
    }
    // A missing program adds a warning but leaves `missing_path` alone, unlike the missing files
    // and directories around it.
    for (const auto& program : missing_programs(path, value, t.path_exists)) {
      r.warnings.push_back(render(orv_i18n::Msg("be.store.import.programMissing").arg("path", program)));
    }
    // Profiles are one array value under a single path, so the CA files named inside them are
    // checked here and all reported on this one row.
    if (path == "ai.profiles" && value.is_array()) {
      for (const auto& ca : missing_ai_ca_files(&value, t.path_exists)) {
        r.warnings.push_back(render(orv_i18n::Msg("be.store.import.caMissing").arg("path", ca)));
        r.missing_path = true;
      }
    }
    // The value is moved into the payload last, because the change and the path checks above still
    // read it.
    std::string p = path;
    a.push(std::move(r), payload::Setting{std::move(p), std::move(value)});
  }
  if (policy_seen) a.warnings.push_back(render("be.store.import.policyIgnored"));
  if (secrets_seen) a.warnings.push_back(render("be.store.import.secretsIgnored"));
}

// ---- groups and servers --------------------------------------------------------

struct FieldLabel {
  // Key of the JSON member to compare.
  const char* member;
  // Message key of the field's display name; it is passed to `render` when a change is recorded,
  // so the text follows the current language.
  const char* label;
};
// The members whose differences make a matched server Different, in the order the changes are
// listed. The group is missing here because it is compared by path in `server_rows`. Members
// outside this table do not affect the status.
constexpr FieldLabel kServerFields[] = {
    {"name", "be.store.field.name"},         {"host", "be.store.field.host"},
    {"port", "be.store.field.port"},         {"username", "be.store.field.username"},
    {"authMethod", "be.store.field.authMethod"}, {"savePassword", "be.store.field.savePassword"},
    {"notes", "be.store.field.notes"},       {"aiNotes", "be.store.field.aiNotes"},
    {"recording", "be.store.field.recording"}, {"environment", "be.store.field.environment"},
    {"tags", "be.store.field.tags"},         {"favorite", "be.store.field.favorite"},
    {"terminal", "be.store.field.terminal"}, {"protocol", "be.store.field.protocol"},
    {"vnc", "be.store.field.vnc"},           {"rdp", "be.store.field.rdp"},
    {"serial", "be.store.field.serial"},     {"ai", "be.store.field.ai"},
};

// Runs in two passes. The first fills `group_match`, from incoming group id to index in the
// target's groups; the second builds one row per incoming group and takes its status from that
// map.
void group_rows(Analysis& a) {
  Lookups& lk = const_cast<Lookups&>(a.lookups());
  const Target& t = *a.target;
  // First pass: matching by id, then by path.
  for (const auto& g : lk.incoming_tuples) {
    // Groups without an id cannot be referred to and are reported as invalid in the second pass.
    // If an id occurs twice, the match found for the first one stays.
    if (g.id.empty() || a.group_match.contains(g.id)) continue;
    if (const auto by_id = lk.local_group_by_id.find(g.id); by_id != lk.local_group_by_id.end()) {
      a.group_match.emplace(g.id, by_id->second);
      continue;
    }
    // Reached only when the id is unknown locally. Comparing full paths lets a group created
    // separately on both sides match, while two groups of the same name under different parents
    // stay apart.
    const std::string path = group_path(lk.incoming_tuples, lk.incoming_group_by_id, g.id);
    if (path.empty()) continue;
    if (const auto by_path = lk.local_group_by_path.find(path); by_path != lk.local_group_by_path.end()) {
      a.group_match.emplace(g.id, by_path->second);
    }
  }
  const std::string group_label = render("be.store.field.group");
  // Relies on `incoming_tuples` having been made from `a.groups` in the same order, so that index
  // i means the same group in both.
  for (std::size_t i = 0; i < a.groups.size(); ++i) {
    const GroupTuple& g = lk.incoming_tuples[i];
    const std::string name(orv_core::utf8::trim_white_space(text_or_empty(a.groups[i], "name")));
    std::string key = keyed("servers:group:", g.id, i);
    const std::string full = group_path(lk.incoming_tuples, lk.incoming_group_by_id, g.id);
    if (g.id.empty() || name.empty()) {
      PreviewRow r = invalid_row(std::move(key), BackupSection::Servers, name, render("be.store.import.groupNoName"));
      r.detail = group_label;
      a.push(std::move(r), payload::Nothing{});
      continue;
    }
    RowStatus status = RowStatus::New;
    std::vector<FieldChange> changes;
    // `local` is 0 until a match is found and means nothing while `matched` is false.
    payload::Group p{false, 0, i};
    if (const auto m = a.group_match.find(g.id); m != a.group_match.end()) {
      p.matched = true;
      p.local = m->second;
      const Json& local = t.groups[m->second];
      const GroupTuple& lt = lk.local_tuples[m->second];
      // Only a group matched by its id can have been renamed or moved. One matched by path has the
      // same name and place by definition, so it goes straight to Same below.
      if (const std::string* lid = s_of(local, "id"); lid != nullptr && *lid == g.id) {
        const std::string* lname = s_of(local, "name");
        if (lname == nullptr || *lname != name) {
          const Json before = lname != nullptr ? Json(*lname) : Json();
          const Json after(name);
          changes.push_back(change(render("be.store.field.name"), &before, &after));
        }
        // Parents are compared by path, not by id, since the same parent may have different ids on
        // the two sides. If the local group lies under "Prod" and the incoming one under "Test",
        // the parent paths differ and a location change is recorded.
        const std::string in_parent =
            g.parent_id ? group_path(lk.incoming_tuples, lk.incoming_group_by_id, *g.parent_id) : std::string();
        const std::string local_parent =
            lt.parent_id ? group_path(lk.local_tuples, lk.local_group_by_id, *lt.parent_id) : std::string();
        if (in_parent != local_parent) {
          // Looking up the incoming id in the local groups is right here, because this branch has
          // established that both ids are equal. The change shows full paths, including the
          // group's own name, although only the parents were compared.
          const std::string local_full = group_path(lk.local_tuples, lk.local_group_by_id, g.id);
          const Json before = local_full.empty() ? Json() : Json(local_full);
          const Json after = full.empty() ? Json() : Json(full);
          changes.push_back(change(render("be.store.field.location"), &before, &after));
        }
        status = changes.empty() ? RowStatus::Same : RowStatus::Different;
      } else {
        status = RowStatus::Same;
      }
    }
    PreviewRow r = status_row(std::move(key), BackupSection::Servers, status, full, false);
    r.detail = group_label;
    r.changes = std::move(changes);
    a.push(std::move(r), p);
  }
}

// What identifies a server apart from its id: the serial port, or else host, port and user name.
// It lets a server be recognised when both sides gave it different ids.
struct Identity {
  std::string key;           // for the local identity map
  std::string lower_host;
  // Stands for servers that state no port.
  std::uint64_t port = 22;
  // Set only for the serial protocol with a port text; its presence decides which form `key` takes
  // and what the row shows as detail.
  std::optional<std::string> serial_port;
};

// Takes the validated form of a server. The key has to equal the one `local_identity` gives for
// the same server, since the result is looked up in the map filled from there.
Identity identity_of(const Json& v) {
  Identity id;
  const std::string* protocol = s_of(v, "protocol");
  if (protocol != nullptr && *protocol == "serial") {
    if (const Json* serial = member(v, "serial")) {
      if (const std::string* port = s_of(*serial, "port")) id.serial_port = *port;
    }
  }
  id.lower_host = lower(text_or_empty(v, "host"));
  id.port = port_or_22(v);
  if (id.serial_port) {
    // The leading "s" or "h" keeps serial ports and hosts from meeting in the map: a port named
    // COM3 gives "s\nCOM3".
    id.key = "s\n" + *id.serial_port;
  } else {
    const std::string* user = s_of(v, "username");
    // Host "DB1", port 22 and user "root" give "h\n", the endpoint key of "db1" and 22, then
    // "\nuroot". Without a user name the end is "\n-", which cannot be confused with a user called
    // "-", as that would give "\nu-".
    id.key = "h\n" + endpoint_key(id.lower_host, id.port) + (user != nullptr ? "\nu" + *user : "\n-");
  }
  return id;
}

// Compares two forms of the same entry: `w`, close to what the backup holds, for group, jump host
// and the question whether a member was given at all, and the validated `v` for the values. It
// also fills `server_index` and `server_match` for the sections that follow.
void server_rows(Analysis& a) {
  const Lookups& lk = a.lookups();
  const Target& t = *a.target;
  const std::string group_label = render("be.store.field.group");
  for (std::size_t i = 0; i < a.servers.size(); ++i) {
    // A copy, because unusable AI notes are removed from it below while the entry in `a.servers`
    // stays as it was read.
    Json w = a.servers[i];
    const std::string* id_text = non_empty(s_of(w, "id"));
    const std::string id = id_text != nullptr ? *id_text : std::string();
    std::string key = keyed("servers:", id, i);
    // Notes that the sanitizer rejects are dropped here, so that they do not cause the whole
    // server to fail validation.
    if (w.contains("aiNotes") && !orv_store::ainotes::sanitize_ai_notes(&w["aiNotes"])) w.erase("aiNotes");
    auto validated = orv_store::servers::validate_server_with(w, nullptr);
    // The label falls back from name to host to a general text, so that the user can still tell
    // which entry was refused. A refused server is not entered in `server_index`, so references to
    // its id resolve only if the target knows that id itself.
    if (!validated) {
      std::string label;
      if (const std::string* n = non_empty(s_of(w, "name"))) {
        label = *n;
      } else if (const std::string* h = non_empty(s_of(w, "host"))) {
        label = *h;
      } else {
        label = render("be.store.import.noName");
      }
      a.push(invalid_row(std::move(key), BackupSection::Servers, std::move(label), validated.error().display()),
             payload::Nothing{});
      continue;
    }
    const Json& v = validated->json();
    const Identity ident = identity_of(v);
    std::optional<std::size_t> local;
    if (!id.empty()) {
      if (const auto it = lk.local_server_by_id.find(id); it != lk.local_server_by_id.end()) local = it->second;
    }
    // The identity is tried only when the id finds nothing. A server known by its id therefore
    // stays matched after its host or user name has changed, and those show up as changes.
    if (!local) {
      if (const auto it = lk.local_server_by_identity.find(ident.key); it != lk.local_server_by_identity.end()) {
        local = it->second;
      }
    }
    // Later sections resolve their server ids through these maps. `emplace` keeps the first entry
    // if an id occurs twice.
    if (!id.empty()) {
      a.server_index.emplace(id, i);
      if (local) a.server_match.emplace(id, *local);
    }
    std::vector<FieldChange> changes;
    const std::string* w_group = non_empty(s_of(w, "groupId"));
    const std::string in_group_path =
        w_group != nullptr ? group_path(lk.incoming_tuples, lk.incoming_group_by_id, *w_group) : std::string();
    if (local) {
      const Json& l = t.servers[*local];
      for (const auto& f : kServerFields) {
        // With a foreign source, a member the backup does not carry says nothing about the local
        // value, so it is not shown as removed. The test reads `w`, so a member that exists only
        // in the validated form does not count as given.
        if (t.foreign && present(w, f.member) == nullptr) continue;
        const Json* before = present(l, f.member);
        const Json* after = present(v, f.member);
        // Once presence is known to be equal, a non-null `before` implies a non-null `after`,
        // which `same_json` needs. The order of the conditions must stay.
        if ((before == nullptr) != (after == nullptr) || (before != nullptr && !same_json(before, after))) {
          changes.push_back(change(render(f.label), before, after));
        }
      }
      // The same rule for the group: a foreign entry that names none does not count as moved out
      // of its local group.
      if (!(t.foreign && w_group == nullptr)) {
        const std::string* l_group = non_empty(s_of(l, "groupId"));
        const std::string local_path =
            l_group != nullptr ? group_path(lk.local_tuples, lk.local_group_by_id, *l_group) : std::string();
        // Paths are compared because group ids may differ between both sides. An empty path means
        // no group and is shown as null.
        if (local_path != in_group_path) {
          const Json before = local_path.empty() ? Json() : Json(local_path);
          const Json after = in_group_path.empty() ? Json() : Json(in_group_path);
          changes.push_back(change(group_label, &before, &after));
        }
      }
    }
    const RowStatus status = local ? (changes.empty() ? RowStatus::Same : RowStatus::Different) : RowStatus::New;
    const std::string* name = non_empty(s_of(v, "name"));
    PreviewRow r = status_row(std::move(key), BackupSection::Servers, status, name ? *name : std::string(), true);
    std::string detail = ident.serial_port ? *ident.serial_port : fmt::format("{}:{}", ident.lower_host, ident.port);
    if (!in_group_path.empty()) detail += " \u00b7 " + in_group_path;
    r.detail = std::move(detail);
    r.changes = std::move(changes);

    // Follows the jump hosts from this server outwards and puts each new one in front, so the text
    // reads in connection order: "web" reached through "bastion" gives "bastion → web".
    std::vector<std::string> chain = {text_or_empty(w, "name")};
    const Json* current = &w;
    // The limit of five hops also ends the walk when servers refer to each other in a circle; the
    // chain then holds at most six names.
    for (int hop = 0; hop < 5; ++hop) {
      const Json* via = member(*current, "via");
      if (via == nullptr || !via->is_object()) break;
      const std::string* sid = s_of(*via, "serverId");
      if (sid == nullptr) break;
      // Only servers of the backup are followed. A jump host that exists solely in the target ends
      // the chain without being named.
      const auto next = lk.incoming_server_by_id.find(*sid);
      if (next == lk.incoming_server_by_id.end()) break;
      current = &a.servers[next->second];
      chain.insert(chain.begin(), text_or_empty(*current, "name"));
    }
    // A chain of one holds just the server itself, meaning a direct connection, and leaves
    // `via_path` unset.
    if (chain.size() >= 2) {
      std::string via_path;
      for (std::size_t k = 0; k < chain.size(); ++k) via_path += (k ? " \u2192 " : "") + chain[k];
      r.via_path = std::move(via_path);
    }
    r.command_review = v.contains("proxyCommand");
    if (const std::string* guard = s_of(v, "guard"); guard != nullptr && *guard == "off") {
      r.warnings.push_back(render("be.store.import.guardOffSkipped"));
    }
    // The index refers to `a.servers`, where entries that are no objects have been left out, and
    // not to the list in the backup. As with groups, `local` counts only if the match flag is set.
    a.push(std::move(r), payload::Server{local.has_value(), local.value_or(0), i});
  }
}

// Registers the section before any row exists, so a backup with an empty server list still shows
// it. Group rows come first and keep that place, since `push` appends.
void catalogue_section(Analysis& a) {
  a.sections.push_back(BackupSection::Servers);
  group_rows(a);
  server_rows(a);
}

// ---- themes, bookmarks, target sets, known hosts, accounts ---------------------

void theme_rows(Analysis& a) {
  const Lookups& lk = a.lookups();
  const Target& t = *a.target;
  const auto& themes = *a.incoming->themes;
  for (std::size_t i = 0; i < themes.size(); ++i) {
    const Json& th = themes[i];
    const std::string* id_text = non_empty(s_of(th, "id"));
    const std::string id = id_text ? *id_text : std::string();
    const std::string name = text_or_empty(th, "name");
    std::string key = keyed("themes:", id, i);
    if (id.empty() || name.empty()) {
      a.push(invalid_row(std::move(key), BackupSection::Themes, name, render("be.store.import.themeNoName")),
             payload::Nothing{});
      continue;
    }
    // A built-in id is never matched against local themes. The row is New whatever the target
    // holds, with a warning that a copy is made.
    if (orv_store::themes::normalize::is_builtin_theme_id(id)) {
      PreviewRow r = status_row(std::move(key), BackupSection::Themes, RowStatus::New, name, true);
      r.warnings.push_back(render("be.store.import.themeBuiltinCopy"));
      a.push(std::move(r), payload::Theme{false, 0, i});
      continue;
    }
    std::optional<std::size_t> local;
    if (const auto it = lk.local_theme_by_id.find(id); it != lk.local_theme_by_id.end()) {
      local = it->second;
    } else if (const auto n = lk.local_theme_by_name.find(name); n != lk.local_theme_by_name.end()) {
      local = n->second;
    }
    std::vector<FieldChange> changes;
    if (local) {
      const Json& l = t.themes[*local];
      // The union of both sides' member names, each once: the local ones first, then those only
      // the incoming theme has. This order is also that of the listed changes.
      std::vector<std::string> names;
      std::unordered_set<std::string> seen;
      for (const Json* side : {&l, &th}) {
        for (const auto& [k, v] : side->items()) {
          if (seen.insert(k).second) names.push_back(k);
        }
      }
      for (const auto& k : names) {
        // Themes matched by name usually have different ids, which is no change worth showing.
        if (k == "id") continue;
        // Uses `member`, not `present`, so here a null on one side and a missing member on the
        // other does count as a change.
        const Json* before = member(l, k.c_str());
        const Json* after = member(th, k.c_str());
        if ((before == nullptr) != (after == nullptr) || (before != nullptr && !same_json(before, after))) {
          changes.push_back(change(k, before, after));
        }
      }
    }
    const RowStatus status = local ? (changes.empty() ? RowStatus::Same : RowStatus::Different) : RowStatus::New;
    PreviewRow r = status_row(std::move(key), BackupSection::Themes, status, name, true);
    r.changes = std::move(changes);
    a.push(std::move(r), payload::Theme{local.has_value(), local.value_or(0), i});
  }
}

// Missing, null and false count as absent.
const Json* bookmark_member(const Json& b, const char* key) {
  // An option stored as false and one not stored at all thus compare equal, so a bookmark does not
  // become Different merely because one side writes its defaults out.
  const Json* v = present(b, key);
  return v == nullptr || (v->is_boolean() && !v->get<bool>()) ? nullptr : v;
}

// Turns a rejected or missing text into nullopt and copies an accepted one, so the result can be
// compared and kept without regard to the JSON it came from.
std::optional<std::string> opt_text(const Json& object, const char* key) {
  const std::string* s = non_empty(s_of(object, key));
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// A bookmark is recognised by its server and its two paths, not by its id, which serves only for
// the row key. What can differ after a match is therefore limited to the members in `kFields`.
void bookmark_rows(Analysis& a) {
  const Target& t = *a.target;
  const auto& bookmarks = *a.incoming->bookmarks;
  constexpr FieldLabel kFields[] = {{"name", "be.store.field.name"},
                                    {"syncBrowse", "be.store.field.syncBrowse"},
                                    {"dirCompare", "be.store.field.dirCompare"}};
  for (std::size_t i = 0; i < bookmarks.size(); ++i) {
    const Json& b = bookmarks[i];
    // Skipped without a row. The loop index still counts such entries, so the payload index stays
    // valid for the list in the backup.
    if (!b.is_object()) continue;
    const std::string* id_text = non_empty(s_of(b, "id"));
    std::string key = keyed("bookmarks:", id_text ? *id_text : std::string(), i);
    const std::string name = text_or_empty(b, "name");
    std::optional<std::string> server;
    // Tells a server that was named but could not be resolved from none being named. The latter is
    // allowed and leaves `server` unset; the former makes the row invalid.
    bool unknown = false;
    if (const std::string* sid = non_empty(s_of(b, "serverId"))) {
      server = a.default_server(*sid);
      unknown = !server;
    }
    const auto local_path = opt_text(b, "localPath");
    const auto remote_path = opt_text(b, "remotePath");
    // One path is enough, either local or remote. If the server is unknown and the name is missing
    // too, the warning speaks of the server.
    if (name.empty() || unknown || (!local_path && !remote_path)) {
      a.push(invalid_row(std::move(key), BackupSection::Bookmarks, name,
                         render(unknown ? "be.store.import.favoriteNoServer" : "be.store.import.favoriteNoName")),
             payload::Nothing{});
      continue;
    }
    // Looks up with the resolved server id, the one used locally if the server was matched; the id
    // from the backup might find nothing.
    const auto found = a.lookups().find_bookmark(server, remote_path, local_path);
    std::vector<FieldChange> changes;
    if (found) {
      const Json& l = t.bookmarks[*found];
      for (const auto& f : kFields) {
        const Json* before = bookmark_member(l, f.member);
        const Json* after = bookmark_member(b, f.member);
        if ((before == nullptr) != (after == nullptr) || (before != nullptr && !same_json(before, after))) {
          changes.push_back(change(render(f.label), before, after));
        }
      }
    }
    const RowStatus status = found ? (changes.empty() ? RowStatus::Same : RowStatus::Different) : RowStatus::New;
    PreviewRow r = status_row(std::move(key), BackupSection::Bookmarks, status, name, false);
    // With both paths this gives "/srv ↔ /home/a"; with one of them just that path, without the
    // arrow.
    std::string detail;
    if (remote_path) detail = *remote_path;
    if (local_path) detail += (detail.empty() ? "" : " \u2194 ") + *local_path;
    r.detail = std::move(detail);
    r.changes = std::move(changes);
    if (local_path && !t.path_exists(*local_path)) {
      r.warnings.push_back(render(orv_i18n::Msg("be.store.import.pathMissing").arg("path", *local_path)));
      r.missing_path = true;
    }
    a.push(std::move(r), payload::Bookmark{i});
  }
}

// Translates the listed servers to the ids they have locally before comparing, so a set is not
// reported as changed merely because its servers have other ids in the backup.
void batch_set_rows(Analysis& a) {
  const Lookups& lk = a.lookups();
  const Target& t = *a.target;
  const auto& sets = *a.incoming->batch_sets;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const Json& s = sets[i];
    if (!s.is_object()) continue;
    const std::string* id_text = non_empty(s_of(s, "id"));
    const std::string id = id_text ? *id_text : std::string();
    std::string key = keyed("batchSets:", id, i);
    // Trimmed like the names in the local index, so surrounding white space does not prevent a
    // match. A name of white space alone is refused as empty.
    const std::string name(orv_core::utf8::trim_white_space(text_or_empty(s, "name")));
    if (name.empty()) {
      a.push(invalid_row(std::move(key), BackupSection::BatchSets, "", render("be.store.import.setNoName")),
             payload::Nothing{});
      continue;
    }
    // Order is kept and repeats are removed after resolving, since two incoming ids may lead to
    // the same local server. From a, b, a, x with x unknown come the ids a, b and a `dropped` of
    // 1; the repeated a is not counted as dropped.
    std::vector<std::string> ids;
    std::unordered_set<std::string> listed;
    std::uint64_t dropped = 0;
    if (const Json* list = member(s, "serverIds"); list != nullptr && list->is_array()) {
      for (const auto& e : *list) {
        if (!e.is_string()) continue;
        auto resolved = a.default_server(e.get<std::string>());
        if (!resolved) {
          ++dropped;
        } else if (listed.insert(*resolved).second) {
          ids.push_back(std::move(*resolved));
        }
      }
    }
    const auto filter = opt_text(s, "filter");
    std::optional<std::size_t> local;
    if (!id.empty()) {
      if (const auto it = lk.local_set_by_id.find(id); it != lk.local_set_by_id.end()) local = it->second;
    }
    // A set whose id is unknown, or that has none, can still match by its trimmed name.
    if (!local) {
      if (const auto it = lk.local_set_by_name.find(name); it != lk.local_set_by_name.end()) local = it->second;
    }
    std::vector<FieldChange> changes;
    if (local) changes = batch_set_changes(&t.batch_sets[*local], name, ids, filter);
    const RowStatus status = local ? (changes.empty() ? RowStatus::Same : RowStatus::Different) : RowStatus::New;
    PreviewRow r = status_row(std::move(key), BackupSection::BatchSets, status, name, false);
    r.detail = filter ? render(orv_i18n::Msg("be.store.import.setDetailFilter").arg("count", ids.size()).arg("filter", *filter))
                      : render(orv_i18n::Msg("be.store.import.setDetail").arg("count", ids.size()));
    r.changes = std::move(changes);
    if (dropped > 0) r.warnings.push_back(render(orv_i18n::Msg("be.store.import.setDropServers").arg("dropped", dropped)));
    a.push(std::move(r), payload::BatchSet{i});
  }
}

// The member name is the identity here, in the form "[host]:port". A backup entry thus replaces or
// confirms the fingerprint of exactly that host and port.
void known_host_rows(Analysis& a) {
  const Lookups& lk = a.lookups();
  const Json& hosts = *a.incoming->known_hosts;
  for (const auto& [host_key, entry] : hosts.items()) {
    std::string key = "knownHosts:" + host_key;
    const std::string* fingerprint = non_empty(s_of(entry, "fingerprint"));
    // Searched from the end, and the opening bracket is checked below, so the cuts for the label
    // stay within the text.
    const auto close = host_key.rfind("]:");
    if (host_key.empty() || !host_key.starts_with("[") || close == std::string::npos || fingerprint == nullptr) {
      a.push(invalid_row(std::move(key), BackupSection::KnownHosts, host_key, render("be.store.import.knownHostInvalid")),
             payload::Nothing{});
      continue;
    }
    const auto local = lk.local_known_host.find(host_key);
    const std::string* local_fp = local == lk.local_known_host.end() ? nullptr : s_of(*local->second, "fingerprint");
    RowStatus status = RowStatus::New;
    if (local != lk.local_known_host.end()) {
      // A local entry without a readable fingerprint counts as Different, not as New, because the
      // host is already listed.
      status = local_fp != nullptr && *local_fp == *fingerprint ? RowStatus::Same : RowStatus::Different;
    }
    // Takes out the brackets: for "[::1]:22" the closing one is at 4, which gives "::1" and "22"
    // and so "::1:22".
    const std::string label = host_key.substr(1, close - 1) + ":" + host_key.substr(close + 2);
    PreviewRow r = status_row(std::move(key), BackupSection::KnownHosts, status, label, false);
    r.detail = *fingerprint;
    // A changed fingerprint is reported in three ways: as a host key change, as a warning and as
    // an ordinary field change. If the local one is missing, the first holds an empty text and the
    // last a null.
    if (status == RowStatus::Different) {
      r.host_key_change = view::HostKeyChange{local_fp ? *local_fp : std::string(), *fingerprint};
      r.warnings.push_back(render("be.store.import.knownHostMismatch"));
      const Json before = local_fp ? Json(*local_fp) : Json();
      const Json after(*fingerprint);
      r.changes.push_back(change(render("be.store.field.fingerprint"), &before, &after));
    }
    a.push(std::move(r), payload::KnownHost{host_key});
  }
}

// Reads the vault part of the backup without testing for it, so it may be called only when that is
// present, as `analyze` ensures.
void account_rows(Analysis& a) {
  const Target& t = *a.target;
  const auto& accounts = a.incoming->vault->accounts;
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    const PortableAccount& acc = accounts[i];
    std::string key = keyed("vault:", acc.id, i);
    if (!acc.server) {
      a.push(invalid_row(std::move(key), BackupSection::Vault, acc.username, render("be.store.import.accountNoServer")),
             payload::Nothing{});
      continue;
    }
    std::string label = acc.username + " @ " + acc.server->name;
    if (orv_core::utf8::is_blank(acc.username)) {
      a.push(invalid_row(std::move(key), BackupSection::Vault, std::move(label), render("be.store.import.accountNoUser")),
             payload::Nothing{});
      continue;
    }
    const VaultServer where = a.find_vault_server(acc);
    std::optional<std::string> server;
    // A server from the backup still has to be translated to its local id if it was matched, while
    // one found in the target already has it. If neither applies, `server` stays unset and the
    // account counts as New.
    if (where.where == VaultServer::Where::Incoming) server = a.default_server(where.id);
    if (where.where == VaultServer::Where::Local) server = where.id;
    RowStatus status = RowStatus::New;
    std::vector<FieldChange> changes;
    if (server) {
      if (const auto local = a.lookups().find_account(*server, acc.username)) {
        changes = account_changes(t.secret_matches, t.accounts[*local], acc);
        status = changes.empty() ? RowStatus::Same : RowStatus::Different;
      }
    }
    // Overrides the status after the comparison, so the changes found are still listed on a row
    // that may not be imported.
    if (!t.allow_vault) status = RowStatus::Policy;
    PreviewRow r = status_row(std::move(key), BackupSection::Vault, status, std::move(label), false);
    r.detail = fmt::format("{}:{}", acc.server->host, acc.server->port);
    r.changes = std::move(changes);
    // No server was found by id or by endpoint, so importing the account would need one to be
    // made. Where vault import is not allowed the flag stays false, and the warning about it is
    // left out too.
    r.creates_server = t.allow_vault && where.where == VaultServer::Where::None;
    if (!t.allow_vault) r.warnings.push_back(render("be.store.import.vaultImportBlocked"));
    if (r.creates_server) {
      const auto [ko, en] = imported_group_names();
      r.warnings.push_back(render(orv_i18n::Msg("be.store.import.accountServerCreated")
                                      .arg("IMPORTED_GROUP", orv_i18n::language() == "ko" ? ko : en)));
    }
    if (acc.key_path && !acc.key_path->empty() && !t.path_exists(*acc.key_path)) {
      r.warnings.push_back(render(orv_i18n::Msg("be.store.import.keyFileMissing").arg("kp", *acc.key_path)));
      r.missing_path = true;
    }
    a.push(std::move(r), payload::Account{i});
  }
}

// Indexes the target once, so the sections need not search its lists for each incoming entry.
// Where a key occurs twice, `emplace` keeps the first, except for endpoints, which collect all
// servers.
std::unique_ptr<Lookups> index_target(const Target& t) {
  auto lk = std::make_unique<Lookups>();
  lk->local_tuples = group_tuples(t.groups);
  for (std::size_t i = 0; i < lk->local_tuples.size(); ++i) lk->local_group_by_id.emplace(lk->local_tuples[i].id, i);
  // A second loop, because `group_path` finds parents through `local_group_by_id`, and a parent
  // may stand after its child in the list.
  for (std::size_t i = 0; i < lk->local_tuples.size(); ++i) {
    const std::string path = group_path(lk->local_tuples, lk->local_group_by_id, lk->local_tuples[i].id);
    if (!path.empty()) lk->local_group_by_path.emplace(path, i);
  }
  for (std::size_t i = 0; i < t.servers.size(); ++i) {
    const Json& s = t.servers[i];
    if (const std::string* id = s_of(s, "id")) lk->local_server_by_id.emplace(*id, i);
    if (auto ident = local_identity(s)) lk->local_server_by_identity.emplace(std::move(*ident), i);
    if (const std::string* host = s_of(s, "host")) {
      // Several servers may share host and port with different users, so all are kept in their
      // order. `find_vault_server` chooses among them.
      lk->local_servers_by_endpoint[endpoint_key(lower(*host), port_or_22(s))].push_back(i);
    }
  }
  for (std::size_t i = 0; i < t.themes.size(); ++i) {
    if (!t.themes[i].is_object()) continue;
    if (const std::string* id = s_of(t.themes[i], "id")) lk->local_theme_by_id.emplace(*id, i);
    if (const std::string* name = s_of(t.themes[i], "name")) lk->local_theme_by_name.emplace(*name, i);
  }
  for (std::size_t i = 0; i < t.bookmarks.size(); ++i) {
    const Json& b = t.bookmarks[i];
    if (!b.is_object()) continue;
    lk->local_bookmark.emplace(bookmark_key(opt_text(b, "serverId"), opt_text(b, "remotePath"), opt_text(b, "localPath")), i);
  }
  for (std::size_t i = 0; i < t.batch_sets.size(); ++i) {
    const Json& s = t.batch_sets[i];
    if (!s.is_object()) continue;
    if (const std::string* id = s_of(s, "id")) lk->local_set_by_id.emplace(*id, i);
    if (const std::string* name = s_of(s, "name")) lk->local_set_by_name.emplace(std::string(orv_core::utf8::trim_white_space(*name)), i);
  }
  if (t.known_hosts.is_object()) {
    // Stores pointers to the entries inside the target, not copies. Changing `known_hosts` while
    // the analysis is in use would invalidate them.
    for (const auto& [host, entry] : t.known_hosts.items()) lk->local_known_host.emplace(host, &entry);
  }
  for (std::size_t i = 0; i < t.accounts.size(); ++i) {
    // The zero byte separates id and user name: without it, "a" with "bc" and "ab" with "c" would
    // give the same key. Accounts without a server are left out, as there is nothing to match them
    // by.
    if (t.accounts[i].server_id) lk->local_account.emplace(*t.accounts[i].server_id + '\0' + t.accounts[i].username, i);
  }
  return lk;
}

}  // namespace

// Keeps the addresses of both arguments, so neither may be a temporary. Only the target is indexed
// here; `analyze` adds the incoming groups and servers to the lookups later.
Analysis::Analysis(const BackupData& in, const Target& t)
    : incoming(&in), target(&t), lookups_(index_target(t)) {}
Analysis::~Analysis() = default;
Analysis::Analysis(Analysis&&) noexcept = default;
Analysis& Analysis::operator=(Analysis&&) noexcept = default;

// Registers the row's section on its first row, so a section function need not do it. Sections
// that should appear even without rows are registered by the callers beforehand.
void Analysis::push(PreviewRow r, Payload p) {
  if (std::find(sections.begin(), sections.end(), r.section) == sections.end()) sections.push_back(r.section);
  rows.push_back(Row{std::move(r), std::move(p)});
}

// The order is that of `kAllSections`, whatever order the sections were analysed in. A registered
// section without rows is still returned, with its counts.
std::vector<PreviewSection> Analysis::preview_sections() const {
  std::vector<PreviewSection> out;
  for (const BackupSection s : view::kAllSections) {
    if (std::find(sections.begin(), sections.end(), s) == sections.end()) continue;
    PreviewSection ps;
    ps.section = s;
    for (const auto& r : rows) {
      if (r.row.section != s) continue;
      count(ps.counts, r.row.status);
      ps.rows.push_back(r.row);
    }
    // Equal settings have no rows and are added here: with 40 equal and 2 changed ones, the
    // section has 2 rows and a `same` count of 40.
    if (s == BackupSection::Settings) ps.counts.same += settings_same;
    out.push_back(std::move(ps));
  }
  return out;
}

// Gives the id an incoming reference should have locally. If "s1" was matched to a local server
// "k9", the result is "k9"; an unmatched server of the backup keeps its own id, and an id known
// only to the target is returned as it is. Nullopt means neither side knows it. Called before
// `server_rows`, it would see only the target's ids.
std::optional<std::string> Analysis::default_server(const std::string& id) const {
  if (server_index.contains(id)) {
    if (const auto m = server_match.find(id); m != server_match.end()) return text_or_empty(target->servers[m->second], "id");
    return id;
  }
  if (lookups_->local_server_by_id.contains(id)) return id;
  return std::nullopt;
}

// Tries the backup's own servers first, then the local ids, then host and port. The order matters:
// an id on both sides has to go through `default_server`, which knows what the server was matched
// to.
VaultServer Analysis::find_vault_server(const PortableAccount& account) const {
  if (!account.server) return {};
  const std::string& s = account.server->id;
  if (server_index.contains(s)) return {VaultServer::Where::Incoming, s};
  if (lookups_->local_server_by_id.contains(s)) return {VaultServer::Where::Local, s};
  const auto candidates = lookups_->local_servers_by_endpoint.find(endpoint_key(lower(account.server->host), account.server->port));
  if (candidates == lookups_->local_servers_by_endpoint.end() || candidates->second.empty()) return {};
  // With several servers at the endpoint, the first one with the account's user name is taken; if
  // none has it, the first in the list.
  std::size_t chosen = candidates->second.front();
  for (const std::size_t i : candidates->second) {
    const std::string* user = s_of(target->servers[i], "username");
    if (user != nullptr && *user == account.username) {
      chosen = i;
      break;
    }
  }
  const std::string* id = s_of(target->servers[chosen], "id");
  if (id == nullptr) return {};
  return {VaultServer::Where::Local, *id};
}

// An empty result means the account is the same. Whether the secrets are equal is left to the
// callback, so no secret is handled here.
std::vector<FieldChange> account_changes(const std::function<bool(const TargetAccount&, const PortableAccount&)>& secret_matches,
                                         const TargetAccount& local, const PortableAccount& in) {
  std::vector<FieldChange> out;
  const auto kind_text = [](PortableKind k) {
    return Json(render(k == PortableKind::Key ? "be.store.value.key" : "be.store.value.password"));
  };
  if (local.kind != in.kind) {
    const Json before = kind_text(local.kind), after = kind_text(in.kind);
    out.push_back(change(render("be.store.field.kind"), &before, &after));
  }
  // An empty text equals an absent one, so a note stored as "" on one side and not at all on the
  // other gives no change. Both are shown as null.
  const auto compare = [&](const char* label, const std::optional<std::string>& l, const std::optional<std::string>& i) {
    const bool lp = l && !l->empty(), ip = i && !i->empty();
    if (lp != ip || (lp && *l != *i)) {
      const Json before = lp ? Json(*l) : Json(), after = ip ? Json(*i) : Json();
      out.push_back(change(render(label), &before, &after));
    }
  };
  compare("be.store.field.keyPath", local.key_path, in.key_path);
  compare("be.store.field.notes2", local.note, in.note);
  // The source marker alone is not enough: without the external data the account is treated as
  // held in the local vault, and its secret is compared below.
  const bool in_external = in.source && *in.source == "external" && in.external.has_value();
  if (in_external != local.external) {
    const auto where = [](bool ext) {
      return Json(render(ext ? "be.store.value.externalManager" : "be.store.value.localVault"));
    };
    const Json before = where(local.external), after = where(in_external);
    out.push_back(change(render("be.store.field.secretLocation"), &before, &after));
  } else if (in_external && local.external && local.external_item) {
    // Reached when both sides are external. If the local account has no item name recorded, there
    // is nothing to compare with and no change is reported.
    const auto item = in.external_item_name();
    if (!item || *item != *local.external_item) {
      const Json before(*local.external_item);
      const Json after = item ? Json(*item) : Json();
      out.push_back(change(render("be.store.field.externalItem"), &before, &after));
    }
  }
  // An external account brings no secret to compare, so the callback is not asked. The change
  // states only that the key or password differs; both value fields stay empty.
  if (!in_external && !secret_matches(local, in)) {
    FieldChange c{render(in.kind == PortableKind::Key ? "be.store.field.keyDiffers" : "be.store.field.passwordDiffers"),
                  std::nullopt, std::nullopt, true};
    out.push_back(std::move(c));
  }
  return out;
}

// Expects `ids` already resolved to local ids and without repeats, as `batch_set_rows` prepares
// them. Without a usable local set it returns no changes, so the caller has to tell a new set from
// an equal one.
std::vector<FieldChange> batch_set_changes(const Json* local, const std::string& name,
                                           const std::vector<std::string>& ids, const std::optional<std::string>& filter) {
  std::vector<FieldChange> out;
  if (local == nullptr || !local->is_object()) return out;
  const std::string local_name(orv_core::utf8::trim_white_space(text_or_empty(*local, "name")));
  if (local_name != name) {
    const Json before(local_name), after(name);
    out.push_back(change(render("be.store.field.name"), &before, &after));
  }
  std::unordered_set<std::string> local_ids;
  std::size_t local_count = 0;
  if (const Json* list = member(*local, "serverIds"); list != nullptr && list->is_array()) {
    for (const auto& e : *list) {
      if (!e.is_string()) continue;
      ++local_count;
      local_ids.insert(e.get<std::string>());
    }
  }
  // Order does not matter: a, b equals b, a. As `ids` has no repeats, equal counts together with
  // each incoming id being found locally prove both lists hold the same servers. With a, b against
  // a, c the counts agree, but c is not found.
  if (local_count != ids.size() ||
      std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return !local_ids.contains(id); })) {
    const Json before(render(orv_i18n::Msg("be.store.value.serverCount").arg("count", local_count)));
    const Json after(render(orv_i18n::Msg("be.store.value.serverCount").arg("count", ids.size())));
    out.push_back(change(render("be.store.field.targetServers"), &before, &after));
  }
  const auto local_filter = opt_text(*local, "filter");
  if (local_filter != filter) {
    const Json before = local_filter ? Json(*local_filter) : Json();
    const Json after = filter ? Json(*filter) : Json();
    out.push_back(change(render("be.store.field.filter"), &before, &after));
  }
  return out;
}

// Sections absent from the backup are left out altogether, which differs from a section that is
// present but empty. The order of the calls is part of the logic, not just of the display.
Analysis analyze(const BackupData& incoming, const Target& target) {
  Analysis a(incoming, target);
  if (incoming.settings) {
    // Registered in advance because settings that are all equal produce no rows, and the section
    // with its count would otherwise not appear.
    a.sections.push_back(BackupSection::Settings);
    settings_section(a);
  }
  if (incoming.servers) {
    // Entries that are no objects are dropped before anything is indexed. From here on, group and
    // server indexes refer to these filtered lists, not to those in the backup.
    for (const auto& g : incoming.servers->groups) {
      if (g.is_object()) a.groups.push_back(g);
    }
    for (const auto& s : incoming.servers->servers) {
      if (s.is_object()) a.servers.push_back(s);
    }
    // Completes the lookups that the constructor began. The cast is valid since the object was not
    // created const. All of it has to be done before `catalogue_section`, whose group paths and
    // jump host chains read these maps.
    auto& lk = const_cast<Lookups&>(a.lookups());
    lk.incoming_tuples = group_tuples(a.groups);
    for (std::size_t i = 0; i < lk.incoming_tuples.size(); ++i) lk.incoming_group_by_id.emplace(lk.incoming_tuples[i].id, i);
    for (std::size_t i = 0; i < a.servers.size(); ++i) {
      if (const std::string* id = s_of(a.servers[i], "id")) lk.incoming_server_by_id.emplace(*id, i);
    }
    catalogue_section(a);
  }
  // Registers the section even if its list is empty, then lets the given function add the rows.
  // The functions read their part of the backup without a check, so the test for presence here is
  // what permits the call.
  const auto section = [&](bool present, BackupSection s, void (*rows)(Analysis&)) {
    if (!present) return;
    if (std::find(a.sections.begin(), a.sections.end(), s) == a.sections.end()) a.sections.push_back(s);
    rows(a);
  };
  section(incoming.themes.has_value(), BackupSection::Themes, theme_rows);
  // Bookmarks, batch sets and the vault follow the servers, as they need `server_index` and
  // `server_match` complete. If the backup has no servers, those maps are empty and only ids of
  // the target resolve.
  section(incoming.bookmarks.has_value(), BackupSection::Bookmarks, bookmark_rows);
  section(incoming.batch_sets.has_value(), BackupSection::BatchSets, batch_set_rows);
  section(incoming.known_hosts.has_value(), BackupSection::KnownHosts, known_host_rows);
  section(incoming.vault.has_value(), BackupSection::Vault, account_rows);
  return a;
}

}  // namespace orv_store::portability::merge
