/*
 * Gives typed reads over the JSON records of groups and servers, and joins both lists into one
 * JSON tree. The accessors look into the stored object on each call and keep no parsed copy, so a
 * change to the record shows at the next read. A member of the wrong type is generally treated
 * like a missing one, and the caller gets a default, an empty text or nullopt instead of an error.
 */
#include "orv_store/servers/records.hpp"

#include "orv_core/utf8.hpp"
#include "orv_store/jump.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::servers {

using record::member;
using record::text_member;

std::string Group::id() const { return std::string(record::text_or_empty(obj_, "id")); }
std::string Group::name() const { return std::string(record::text_or_empty(obj_, "name")); }
// A missing parent, a null and a value that is not text all give nullopt, while an empty text is
// returned as it is.
std::optional<std::string> Group::parent_id() const {
  const std::string* s = text_member(obj_, "parentId");
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

// The pointer leads into this entry's own object, so it must not be kept across a change to the
// record.
const Json* ServerEntry::get(std::string_view key) const { return member(obj_, key); }

std::string ServerEntry::id() const { return std::string(record::text_or_empty(obj_, "id")); }
std::string ServerEntry::name() const { return std::string(record::text_or_empty(obj_, "name")); }
std::string ServerEntry::host() const { return std::string(record::text_or_empty(obj_, "host")); }

std::uint16_t ServerEntry::port() const {
  // Only integer form within 16 bits counts: 2222 gives 2222, while 2222.0 and 70000 both fall
  // back to 22. Zero passes through unchanged.
  auto p = record::integer_form(member(obj_, "port"));
  return p && *p < 65536 ? static_cast<std::uint16_t>(*p) : std::uint16_t{22};
}

std::optional<std::string> ServerEntry::username() const {
  const std::string* s = text_member(obj_, "username");
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::string ServerEntry::protocol() const {
  const std::string* s = text_member(obj_, "protocol");
  return s ? *s : std::string("ssh");
}

bool ServerEntry::is_ssh() const {
  const Json* p = member(obj_, "protocol");
  // Missing and null protocols count as SSH. A value of another type, such as 5, does not,
  // although protocol() answers "ssh" for it.
  return !p || p->is_null() || (p->is_string() && p->get_ref<const std::string&>() == "ssh");
}

bool ServerEntry::is_serial() const {
  const std::string* s = text_member(obj_, "protocol");
  return s && *s == "serial";
}

bool ServerEntry::is_local() const {
  const std::string* s = text_member(obj_, "protocol");
  return s && *s == "local";
}

std::optional<std::string> ServerEntry::group_id() const {
  const std::string* s = text_member(obj_, "groupId");
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::optional<std::string> ServerEntry::auth_method() const {
  const std::string* s = text_member(obj_, "authMethod");
  return s ? std::optional<std::string>(*s) : std::nullopt;
}

std::optional<std::vector<std::string>> ServerEntry::auth_steps() const {
  const Json* steps = member(obj_, "authSteps");
  if (!steps || !steps->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& e : *steps) {
    // Elements that are not text are dropped, and the others keep their order.
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  // A list with no usable step reads like a missing one, so a caller that gets a vector can rely
  // on at least one element.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<Json> ServerEntry::agent_source() const {
  const Json* v = member(obj_, "agentSource");
  // A stored null comes back as a JSON null, not as nullopt, so the caller can tell it from an
  // absent member.
  return v ? std::optional<Json>(*v) : std::nullopt;
}

bool ServerEntry::agent_forward() const {
  const Json* v = member(obj_, "agentForward");
  return v && v->is_boolean() && v->get<bool>();
}

std::optional<std::string> ServerEntry::via_id() const {
  const Json* via = member(obj_, "via");
  if (!via || !via->is_object()) return std::nullopt;
  const std::string* s = text_member(*via, "serverId");
  // An empty serverId means no jump host, just like a missing one.
  if (!s || s->empty()) return std::nullopt;
  return *s;
}

std::optional<ServerEntry::ProxyCommand> ServerEntry::proxy_command() const {
  const Json* pc = member(obj_, "proxyCommand");
  if (!pc || !pc->is_object()) return std::nullopt;
  const std::string* cmd = text_member(*pc, "command");
  if (!cmd) return std::nullopt;
  const std::string_view trimmed = orv_core::utf8::trim_white_space(*cmd);
  // A command of nothing but white space counts as no proxy command.
  if (trimmed.empty()) return std::nullopt;
  const Json* reviewed = member(*pc, "reviewed");
  // Only the boolean true marks the command as reviewed; a text "true" or the number 1 leaves it
  // false.
  return ProxyCommand{std::string(trimmed),
                      reviewed && reviewed->is_boolean() && reviewed->get<bool>()};
}

namespace {
const Json* object_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  // The result points into obj and lives only as long as that object stays unchanged.
  return v && v->is_object() ? v : nullptr;
}
}  // namespace

const Json* ServerEntry::terminal() const { return object_member(obj_, "terminal"); }
const Json* ServerEntry::monitor() const { return object_member(obj_, "monitor"); }
const Json* ServerEntry::serial() const { return object_member(obj_, "serial"); }

std::vector<jump::ForwardRule> ServerEntry::forwards() const {
  std::vector<jump::ForwardRule> out;
  const Json* list = member(obj_, "forwards");
  if (!list || !list->is_array()) return out;
  for (const Json& e : *list) {
    // Entries that cannot be read as a rule are skipped, so positions in the result need not match
    // positions in the stored list.
    if (auto rule = jump::ForwardRule::read(e)) out.push_back(std::move(*rule));
  }
  return out;
}

Json ServerTree::to_json() const {
  // Both arrays keep the order of their vectors, and each is present even when empty.
  Json groups_json = Json::array();
  for (const auto& g : groups) groups_json.push_back(g.json());
  Json servers_json = Json::array();
  for (const auto& s : servers) servers_json.push_back(s.json());
  Json out = Json::object();
  out["groups"] = std::move(groups_json);
  out["servers"] = std::move(servers_json);
  return out;
}

}  // namespace orv_store::servers
