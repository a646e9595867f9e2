/*
 * Supplies the helpers with which an imported backup is compared to the local data: tolerant
 * readers of JSON members, string keys for the hash maps, preview rows with their actions, and
 * group paths. The readers turn a missing or wrongly typed member into a null pointer, an empty
 * string or a default, so a malformed record does not throw. The key builders have to serve both
 * the filling of a map and the lookup in it, because the finished strings are what gets compared.
 */
#include <fmt/format.h>

#include "merge_internal.hpp"
#include "orv_store/text.hpp"

namespace orv_store::portability::merge {

// The pointer refers to the string held inside `object`, so it is valid only while that value
// lives and is not changed. Null covers three cases alike: not an object, no such member, or a
// member that is not a string.
const std::string* s_of(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const std::string* non_empty(const std::string* text) { return text != nullptr && !text->empty() ? text : nullptr; }

std::string text_or_empty(const Json& object, const char* key) {
  const std::string* s = s_of(object, key);
  return s != nullptr ? *s : std::string();
}

std::string render(const orv_i18n::Msg& msg) { return msg.render_in(orv_i18n::language()); }

std::string lower(std::string_view s) { return orv_store::text::to_lower(s); }

// The text "2222", 22.5 and -1 all give 22, while the integer 2222 comes back unchanged. The
// unsigned case is read first so that a value above the signed range is not taken for a negative
// one.
std::uint64_t port_or_22(const Json& server) {
  if (!server.is_object()) return 22;
  const auto it = server.find("port");
  if (it == server.end() || !it->is_number_integer()) return 22;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  return it->get<std::int64_t>() >= 0 ? static_cast<std::uint64_t>(it->get<std::int64_t>()) : 22;
}

std::string endpoint_key(const std::string& lower_host, std::uint64_t port) {
  return fmt::format("{}\n{}", lower_host, port);
}

// The prefix keeps serial ports and network hosts apart. Host "DB" with user "root" and no port
// gives "h\ndb\n22\nuroot"; without a username the tail is "\n-", so a missing name differs from
// an empty one.
std::optional<std::string> local_identity(const Json& server) {
  if (!server.is_object()) return std::nullopt;
  const std::string* protocol = s_of(server, "protocol");
  if (protocol != nullptr && *protocol == "serial") {
    const auto serial = server.find("serial");
    if (serial == server.end()) return std::nullopt;
    const std::string* port = s_of(*serial, "port");
    if (port == nullptr) return std::nullopt;
    return "s\n" + *port;
  }
  const std::string* host = s_of(server, "host");
  if (host == nullptr) return std::nullopt;
  const std::string* user = s_of(server, "username");
  return "h\n" + endpoint_key(lower(*host), port_or_22(server)) + (user != nullptr ? "\nu" + *user : "\n-");
}

std::string bookmark_key(const std::optional<std::string>& server, const std::optional<std::string>& remote,
                         const std::optional<std::string>& local) {
  // The "+" marks a present value, so a present but empty part ("+") does not collide with an
  // absent one ("-").
  const auto part = [](const std::optional<std::string>& v) { return v ? "+" + *v : std::string("-"); };
  // The separator is the character '\0'; as a string literal it would end at once and append
  // nothing.
  return part(server) + '\0' + part(remote) + '\0' + part(local);
}

std::optional<std::size_t> Lookups::find_bookmark(const std::optional<std::string>& server,
                                                  const std::optional<std::string>& remote,
                                                  const std::optional<std::string>& local) const {
  const auto it = local_bookmark.find(bookmark_key(server, remote, local));
  if (it == local_bookmark.end()) return std::nullopt;
  return it->second;
}

std::optional<std::size_t> Lookups::find_account(const std::string& server, const std::string& username) const {
  // Joined by a NUL character, so the border between server id and username stays clear: "ab" with
  // "c" differs from "a" with "bc".
  const auto it = local_account.find(server + '\0' + username);
  if (it == local_account.end()) return std::nullopt;
  return it->second;
}

PreviewRow row(std::string key, BackupSection section, RowStatus status, std::string label, RowAction default_action,
               std::vector<RowAction> allowed) {
  PreviewRow r;
  r.key = std::move(key);
  r.section = section;
  r.status = status;
  r.label = std::move(label);
  r.default_action = default_action;
  r.allowed_actions = std::move(allowed);
  return r;
}

std::optional<std::string> show_opt(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  // Strings are shown without JSON quotes; other values appear as their JSON text.
  std::string text = value->is_string() ? value->get<std::string>() : value->dump();
  // Cut after 160 Unicode scalar values.
  std::size_t pos = 0;
  // Each step moves `pos` past one whole character, so the cut cannot split a UTF-8 sequence. A
  // text of exactly 160 characters ends with `pos` at its size and gets no ellipsis.
  for (std::size_t n = 0; n < 160 && pos < text.size(); ++n) orv_store::text::decode_next(text, pos);
  if (pos < text.size()) {
    text.resize(pos);
    text += "\u2026";
  }
  return text;
}

FieldChange change(std::string field, const Json* before, const Json* after) {
  return FieldChange{std::move(field), show_opt(before), show_opt(after), false};
}

// The first value is the default and the list is what a user's choice is checked against, so the
// default has to be in the list.
std::pair<RowAction, std::vector<RowAction>> actions_for(RowStatus status, bool offer_both) {
  switch (status) {
    case RowStatus::New: return {RowAction::Import, {RowAction::Import, RowAction::Skip}};
    case RowStatus::Same: return {RowAction::Keep, {RowAction::Keep}};
    case RowStatus::Different:
      if (offer_both) return {RowAction::Keep, {RowAction::Keep, RowAction::Import, RowAction::Both, RowAction::Skip}};
      return {RowAction::Keep, {RowAction::Keep, RowAction::Import, RowAction::Skip}};
    case RowStatus::Policy:
    case RowStatus::Invalid: break;
  }
  return {RowAction::Skip, {RowAction::Skip}};
}

bool is_security_key(std::string_view path) {
  // These match by beginning: "terminal.textLog" has no closing dot and so also covers
  // "terminal.textLogDir". The paths below must match in full.
  static constexpr std::string_view kPrefixes[] = {"logging.", "recording.", "syslog.", "updates.",
                                                   "terminal.textLog", "ai.", "guard."};
  // Settings that name programs this machine later runs weigh like a proxy
  // command: importing them is a security decision.
  static constexpr std::string_view kPaths[] = {"terminal.osc52",      "ssh.proxyCommand",  "terminal.notifyShowText",
                                                "transferEditor",      "transferEditorNoExt", "transferEditorByExt",
                                                "editorPrograms",      "ui.editorLastProgram"};
  for (const auto p : kPrefixes) {
    if (path.starts_with(p)) return true;
  }
  for (const auto p : kPaths) {
    if (path == p) return true;
  }
  return false;
}

std::vector<GroupTuple> group_tuples(const std::vector<Json>& groups) {
  std::vector<GroupTuple> out;
  out.reserve(groups.size());
  for (const auto& g : groups) {
    const std::string* parent = non_empty(s_of(g, "parentId"));
    // A malformed group still yields a tuple with empty texts, which keeps tuple i in step with
    // group i.
    out.push_back({text_or_empty(g, "id"), text_or_empty(g, "name"),
                   parent != nullptr ? std::optional<std::string>(*parent) : std::nullopt});
  }
  return out;
}

namespace {

// The path of `id` over tuples indexed by id (first occurrence).
std::string path_by(const std::vector<GroupTuple>& tuples, const std::unordered_map<std::string, std::size_t>& by_id,
                    const std::string& start) {
  std::vector<const std::string*> names;
  std::string id = start;
  // Climbs from the group to its root. An unknown parent ends the climb, and the limit of 64 links
  // ends it when parents form a circle.
  for (std::size_t links = 0;; ++links) {
    if (id.empty()) break;
    const auto it = by_id.find(id);
    if (it == by_id.end()) break;
    const GroupTuple& t = tuples[it->second];
    names.push_back(&t.name);
    if (!t.parent_id || links == 64) break;
    id = *t.parent_id;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    // The second test keeps the slash after an empty root name: "" above "b" gives "/b", not "b".
    if (!out.empty() || it != names.rbegin()) out += "/";
    out += **it;
  }
  return out;
}

std::unordered_map<std::string, std::size_t> first_by_id(const std::vector<GroupTuple>& tuples) {
  std::unordered_map<std::string, std::size_t> out;
  // `emplace` leaves an existing entry alone, so the first of several tuples with the same id
  // wins.
  for (std::size_t i = 0; i < tuples.size(); ++i) out.emplace(tuples[i].id, i);
  return out;
}

}  // namespace

std::string path_in(const std::vector<GroupTuple>& tuples, const std::string& id) {
  return path_by(tuples, first_by_id(tuples), id);
}

std::string group_path(const std::vector<GroupTuple>& tuples, const std::unordered_map<std::string, std::size_t>& by_id,
                       const std::string& id) {
  return path_by(tuples, by_id, id);
}

// Names that get stored exist in Korean and English; another interface language gets the English
// one.
std::string copy_suffix() {
  return orv_i18n::Msg("be.store.names.copySuffix").render_in(orv_i18n::language() == "ko" ? "ko" : "en");
}

std::string imported_group_name() {
  return orv_i18n::Msg("be.store.names.importedGroup").render_in(orv_i18n::language() == "ko" ? "ko" : "en");
}

std::pair<std::string, std::string> imported_group_names() {
  const orv_i18n::Msg m("be.store.names.importedGroup");
  return {m.render_in("ko"), m.render_in("en")};
}

// Checks both languages, so a group created under one interface language is still recognised after
// a switch to the other.
bool is_imported_group_name(const std::string* name) {
  if (name == nullptr) return false;
  const auto [ko, en] = imported_group_names();
  return *name == ko || *name == en;
}

}  // namespace orv_store::portability::merge
