/*
 * Reads, tidies and checks port-forward rules and proxy commands held as JSON, and resolves the
 * chain of servers that are reached through one another. sanitize_forwards reads each entry into a
 * ForwardRule, tidies it, runs check and writes the survivors back as JSON, dropping the rest
 * without a report. Reading settles types and shapes, while check applies lengths, port limits and
 * the combinations a kind allows. resolve_chain stands apart from the rules and returns its
 * failures as a ChainError, which can render itself as a message.
 */
#include "orv_store/jump.hpp"

#include <algorithm>
#include <unordered_set>

#include "orv_core/utf8.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::jump {
namespace {

using record::member;

// One field of a rule, as the reader takes it: absent and null are "none".
enum class Read { Ok, None, Bad };

// `out` is left untouched for None and Bad, so callers that test only for Bad keep an empty
// optional when the field is absent.
Read read_text(const Json* v, std::optional<std::string>& out) {
  if (!v || v->is_null()) return Read::None;
  if (!v->is_string()) return Read::Bad;
  out = v->get<std::string>();
  return Read::Ok;
}

// Port 0 is not refused here, because check() decides that by kind. The range test must come
// before the narrowing cast, which would turn 65536 into 0.
bool read_port(const Json* v, std::uint16_t& out) {
  auto n = record::integer_form(v);
  if (!n || *n > 65535) return false;
  out = static_cast<std::uint16_t>(*n);
  return true;
}

// Takes the bare word or an object whose single key is that word. Matching is case-sensitive, and
// an unknown word fails the whole rule.
std::optional<ForwardKind> read_kind(const Json& v) {
  const Json* name = &v;
  if (v.is_object()) {
    // The tagged form {"local": null}.
    if (v.size() != 1 || !v.begin().value().is_null()) return std::nullopt;
    const std::string& key = v.begin().key();
    if (key == "local") return ForwardKind::Local;
    if (key == "remote") return ForwardKind::Remote;
    if (key == "dynamic") return ForwardKind::Dynamic;
    return std::nullopt;
  }
  if (!name->is_string()) return std::nullopt;
  const auto& s = name->get_ref<const std::string&>();
  if (s == "local") return ForwardKind::Local;
  if (s == "remote") return ForwardKind::Remote;
  if (s == "dynamic") return ForwardKind::Dynamic;
  return std::nullopt;
}

// Takes {"scheme": "http", "path": "/x"} or the positional ["http", "/x"], with the path optional
// in both. Which schemes and paths are allowed is left to check().
std::optional<ForwardOpen> read_open(const Json& v) {
  const Json* scheme = nullptr;
  const Json* path = nullptr;
  if (v.is_object()) {
    scheme = member(v, "scheme");
    path = member(v, "path");
  } else if (v.is_array()) {
    if (v.empty() || v.size() > 2) return std::nullopt;
    scheme = &v[0];
    if (v.size() == 2) path = &v[1];
  } else {
    return std::nullopt;
  }
  if (!scheme || !scheme->is_string()) return std::nullopt;
  ForwardOpen out{scheme->get<std::string>(), std::nullopt};
  if (read_text(path, out.path) == Read::Bad) return std::nullopt;
  return out;
}

// The nine fields in table order, each nullptr when not given.
std::optional<ForwardRule> read_fields(const Json* id, const Json* name, const Json* kind,
                                       const Json* bind_host, const Json* bind_port,
                                       const Json* target_host, const Json* target_port,
                                       const Json* auto_start, const Json* open) {
  // The first field of a wrong type gives up the whole rule instead of falling back to a default.
  // Required are id, kind and bind_port.
  ForwardRule r;
  if (!id || !id->is_string()) return std::nullopt;
  r.id = id->get<std::string>();
  if (read_text(name, r.name) == Read::Bad) return std::nullopt;
  if (!kind) return std::nullopt;
  auto k = read_kind(*kind);
  if (!k) return std::nullopt;
  r.kind = *k;
  if (read_text(bind_host, r.bind_host) == Read::Bad) return std::nullopt;
  if (!bind_port || !read_port(bind_port, r.bind_port)) return std::nullopt;
  if (read_text(target_host, r.target_host) == Read::Bad) return std::nullopt;
  if (target_port && !target_port->is_null()) {
    std::uint16_t p = 0;
    if (!read_port(target_port, p)) return std::nullopt;
    r.target_port = p;
  }
  // Unlike the optional fields above, an explicit null fails here, since null is not a boolean.
  // Only an absent field keeps the default.
  if (auto_start) {
    if (!auto_start->is_boolean()) return std::nullopt;
    r.auto_start = auto_start->get<bool>();
  }
  if (open && !open->is_null()) {
    auto o = read_open(*open);
    if (!o) return std::nullopt;
    r.open = std::move(*o);
  }
  return r;
}

// The limit counts bytes, so a non-ASCII host reaches 255 with fewer characters.
bool host_ok(std::string_view h) {
  return !h.empty() && h.size() <= 255 && !text::has_control(h) && !text::has_unicode_ws(h);
}

std::optional<std::string> fail(std::string_view key) {
  return orv_i18n::Msg(key).render_in(orv_i18n::language());
}

// A blank string becomes none, so "  " and a missing field end up the same.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  const std::string_view t = orv_core::utf8::trim_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// to_json stores these words and read_kind accepts them, so both must change together.
std::string_view kind_text(ForwardKind kind) {
  switch (kind) {
    case ForwardKind::Local:
      return "local";
    case ForwardKind::Remote:
      return "remote";
    case ForwardKind::Dynamic:
      return "dynamic";
  }
  return "local";
}

std::optional<ForwardRule> ForwardRule::read(const Json& v) {
  if (v.is_object()) {
    return read_fields(member(v, "id"), member(v, "name"), member(v, "kind"), member(v, "bindHost"),
                       member(v, "bindPort"), member(v, "targetHost"), member(v, "targetPort"),
                       member(v, "autoStart"), member(v, "open"));
  }
  if (v.is_array()) {
    // bindPort at index 4 is the last required field, hence the minimum of five. An array of seven
    // ends with targetPort and leaves autoStart and open absent.
    if (v.size() < 5 || v.size() > 9) return std::nullopt;
    auto at = [&](std::size_t i) { return i < v.size() ? &v[i] : nullptr; };
    // Positional fields must be there even when null.
    const Json* name = at(1);
    const Json* bind_host = at(3);
    return read_fields(at(0), name, at(2), bind_host, at(4), at(5), at(6), at(7), at(8));
  }
  return std::nullopt;
}

// Empty optionals and a false autoStart are left out. bindPort is written even when it is 0,
// because read_fields requires it.
Json ForwardRule::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  if (name) out["name"] = *name;
  out["kind"] = std::string(kind_text(kind));
  if (bind_host) out["bindHost"] = *bind_host;
  out["bindPort"] = bind_port;
  if (target_host) out["targetHost"] = *target_host;
  if (target_port) out["targetPort"] = *target_port;
  if (auto_start) out["autoStart"] = true;
  if (open) {
    Json o = Json::object();
    o["scheme"] = open->scheme;
    if (open->path) o["path"] = *open->path;
    out["open"] = std::move(o);
  }
  return out;
}

std::string ForwardRule::bind_host_or_default() const {
  if (bind_host && !bind_host->empty()) return *bind_host;
  return kind == ForwardKind::Remote ? "localhost" : "127.0.0.1";
}

// A returned value is the message of the first failed test; nullopt means that all tests passed.
std::optional<std::string> ForwardRule::check() const {
  if (id.empty() || id.size() > 64 || text::has_control(id)) return fail("be.store.jump.ruleId");
  if (name && (name->size() > 200 || text::has_control(*name))) {
    return fail("be.store.jump.ruleName");
  }
  // An empty bind host passes, because bind_host_or_default replaces it.
  if (bind_host && !bind_host->empty() && !host_ok(*bind_host)) {
    return fail("be.store.jump.bindHost");
  }
  // A dynamic rule is finished here, so target fields it may carry are not examined.
  if (kind == ForwardKind::Dynamic) {
    if (bind_port == 0) return fail("be.store.common.portRange");
    if (open) return fail("be.store.jump.openSetting");
    return std::nullopt;
  }
  // A remote rule may have bind port 0; the other two kinds may not.
  if (kind == ForwardKind::Local && bind_port == 0) return fail("be.store.common.portRange");
  if (!target_host || !host_ok(*target_host)) return fail("be.store.jump.targetHost");
  if (!target_port || *target_port == 0) return fail("be.store.jump.targetPort");
  if (open) {
    if (kind != ForwardKind::Local || (open->scheme != "http" && open->scheme != "https")) {
      return fail("be.store.jump.openSetting");
    }
    if (open->path) {
      const std::string& p = *open->path;
      // A missing path is fine but an empty one is not. The empty test has to come first, as
      // front() on an empty string is undefined.
      if (p.empty() || p.front() != '/' || p.size() > 512 || text::has_control(p)) {
        return fail("be.store.jump.openPath");
      }
    }
  }
  return std::nullopt;
}

std::vector<Json> sanitize_forwards(const Json* value) {
  std::vector<Json> out;
  if (!value || !value->is_array()) return out;
  std::unordered_set<std::string> ids;
  for (const Json& e : *value) {
    // The limit counts accepted rules, so broken entries use up no places.
    if (out.size() == kMaxForwards) break;
    // ForwardRule::read would also take an array, but a list accepts only the object form.
    if (!e.is_object()) continue;
    auto rule = ForwardRule::read(e);
    if (!rule) continue;
    // Trimming comes before check(), so its limits apply to the trimmed text. The id is taken as
    // it stands.
    rule->name = trimmed_or_none(rule->name);
    rule->bind_host = trimmed_or_none(rule->bind_host);
    // Settings that do not fit the kind are removed here. A dynamic rule that still had `open`
    // would fail check() and be lost as a whole.
    if (rule->kind == ForwardKind::Dynamic) {
      rule->target_host.reset();
      rule->target_port.reset();
    }
    if (rule->kind != ForwardKind::Local) rule->open.reset();
    if (rule->check()) continue;
    // The id is recorded only after check() has passed, so an invalid rule does not block a later
    // valid one with the same id. Of two valid ones, the first stays.
    if (!ids.insert(rule->id).second) continue;
    out.push_back(rule->to_json());
  }
  return out;
}

std::optional<Json> sanitize_proxy_command(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const std::string* cmd = record::text_member(*value, "command");
  if (!cmd) return std::nullopt;
  const std::string_view t = orv_core::utf8::trim_white_space(*cmd);
  // The limit applies to the trimmed text, in bytes.
  if (t.empty() || t.size() > 4096 || text::has_control(t)) return std::nullopt;
  Json out = Json::object();
  out["command"] = std::string(t);
  const Json* reviewed = member(*value, "reviewed");
  // Only a JSON true is kept; 1, "true" and false all leave the member out.
  if (reviewed && reviewed->is_boolean() && reviewed->get<bool>()) out["reviewed"] = true;
  return out;
}

orv_i18n::Msg ChainError::msg() const {
  switch (kind) {
    case Kind::Missing:
      return orv_i18n::Msg("be.store.jump.missing");
    case Kind::NotSsh:
      return orv_i18n::Msg("be.store.common.viaMustBeSsh");
    case Kind::Cycle:
      return orv_i18n::Msg("be.store.jump.cycle");
    case Kind::TooDeep:
      return std::move(orv_i18n::Msg("be.store.jump.tooDeep").arg("max", max));
  }
  return orv_i18n::Msg("be.store.jump.missing");
}

std::string ChainError::message() const { return msg().render_in(orv_i18n::language()); }

// Follows `via` from `id` and returns the hops with the farthest first, without the starting
// server: if A goes via B and B via C, the result is C, B. A server without a via gives an empty
// list.
std::expected<std::vector<servers::ServerEntry>, ChainError> resolve_chain(
    const std::vector<servers::ServerEntry>& list, std::string_view id, unsigned max) {
  auto find = [&](std::string_view want) -> const servers::ServerEntry* {
    for (const auto& s : list) {
      if (record::text_or_empty(s.json(), "id") == want) return &s;
    }
    return nullptr;
  };
  const servers::ServerEntry* current = find(id);
  if (!current) return std::unexpected(ChainError{ChainError::Kind::Missing, std::string(id), 0});
  // The start counts as visited, so an SSH server that names itself as its hop is reported as a
  // cycle.
  std::unordered_set<std::string> visited{std::string(id)};
  std::vector<servers::ServerEntry> hops;
  while (true) {
    auto via = current->via_id();
    if (!via) break;
    const servers::ServerEntry* hop = find(*via);
    if (!hop) return std::unexpected(ChainError{ChainError::Kind::Missing, *via, 0});
    if (!hop->is_ssh()) return std::unexpected(ChainError{ChainError::Kind::NotSsh, *via, 0});
    if (visited.contains(*via)) {
      return std::unexpected(ChainError{ChainError::Kind::Cycle, *via, 0});
    }
    // Tested after the cycle check, so returning to a visited server is a cycle even at the limit.
    // With max 2, a third hop fails.
    if (hops.size() >= max) return std::unexpected(ChainError{ChainError::Kind::TooDeep, {}, max});
    visited.insert(*via);
    hops.push_back(*hop);
    // `hop` points into `list`, not into `hops`, whose elements may move as it grows.
    current = hop;
  }
  std::reverse(hops.begin(), hops.end());
  return hops;
}

}  // namespace orv_store::jump
