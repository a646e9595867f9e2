/*
 * Decides what happens to a command before it runs and packs the answer into a decision for the
 * caller. check() settles which server the command is for, runs the rule engine, looks for an
 * earlier paste approval and hands the verdict to build_decision(), which issues a ticket and
 * copies its id and expiry into the decision. Outcomes other than Allow are then written to the
 * audit log, after the ticket because the entry carries its id. The verdict is moved along this
 * path, so anything derived from it has to be computed before the move.
 */
#include <algorithm>

#include "audit.hpp"
#include "orv_api/core.hpp"
#include "orv_api/guard/kubectx.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_core/ascii.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_guard/mask.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::guard {

using orv_guard::model::Action;
using orv_guard::model::Grade;
using orv_guard::model::GuardMode;
using orv_guard::model::ServerCtx;
using orv_guard::model::Severity;
using orv_guard::model::Source;
using orv_guard::model::Verdict;

namespace {

// Substring match on the lowered name, so "DB-Prod-1" becomes "db-prod-1" and matches "prod". The
// answer only feeds a hint in build_decision; it does not change the grade or the verdict.
bool looks_prod(std::string_view name) {
  const std::string lower = orv_guard::builtin::lower_ascii(name);
  for (std::string_view word : {"prod", "production", "live", "\xec\x9a\xb4\xec\x98\x81", "real"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

// Plain substring search, so the tool is also found behind a path or a wrapper such as sudo. A hit
// only makes check() look up the current cluster context.
bool names_cluster_tool(std::string_view command) {
  const std::string lower = orv_guard::builtin::lower_ascii(command);
  return lower.find("kubectl") != std::string::npos || lower.find("oc ") != std::string::npos ||
         lower.find("helm") != std::string::npos;
}

// Agent and Mcp are left out, so build_decision does not offer them an exception.
bool is_human_source(Source source) {
  return source == Source::Terminal || source == Source::Paste || source == Source::AiInsert;
}

}  // namespace

// Builds the engine's view of a saved server. An empty, missing or unknown id gives a default
// context with no id, and callers test ctx.id to tell whether a saved server was found. The server
// list stays locked until this returns.
ServerCtx GuardService::server_ctx(const effective::Eff& eff, const std::optional<std::string>& server_id) const {
  ServerCtx ctx;
  if (!server_id || server_id->empty()) return ctx;
  const bool off_allowed = eff.policy.info().allow_server_off;
  auto servers = core_->servers.lock();
  for (const auto& entry : servers->servers()) {
    if (entry.id() != *server_id) continue;
    // Local comes from the entry's own kind and not from its "environment" text. A remote entry
    // that claims the local grade ends up Unset, as does text parse_grade does not know.
    if (entry.is_local()) {
      ctx.grade = Grade::Local;
    } else if (const Json* env = entry.get("environment"); env && env->is_string()) {
      const auto grade = orv_guard::model::parse_grade(env->get_ref<const std::string&>());
      ctx.grade = grade && *grade != Grade::Local ? *grade : Grade::Unset;
    }
    if (const Json* tags = entry.get("tags"); tags && tags->is_array()) {
      for (const Json& tag : *tags) {
        if (tag.is_string()) ctx.tags.push_back(tag.get<std::string>());
      }
    }
    if (const Json* guard = entry.get("guard"); guard && guard->is_string()) {
      const auto& mode = guard->get_ref<const std::string&>();
      // The policy can forbid switching the guard off for one server. A stored "off" is then
      // ignored and ctx.guard keeps its default, while "strict" is accepted whatever the policy
      // says.
      if (mode == "strict") ctx.guard = GuardMode::Strict;
      if (mode == "off" && off_allowed) ctx.guard = GuardMode::Off;
    }
    ctx.name = entry.name();
    ctx.host = entry.host();
    // Set only once the entry has been found, so a present id means the name, host and grade
    // belong to a real entry.
    ctx.id = *server_id;
    break;
  }
  return ctx;
}

// Gives the text a person has to type to confirm. A bare name is ambiguous when another server has
// the same name apart from case, so the host is added: with "web" on host alpha and "Web" on host
// beta, the first becomes "web (alpha)". Without a host the name stands alone.
std::string GuardService::typed_target(const ServerCtx& server) const {
  std::size_t clashes = 0;
  {
    auto servers = core_->servers.lock();
    for (const auto& entry : servers->servers()) {
      // The server must not count as a clash with itself. A context without an id, such as a local
      // shell, is compared with the whole list.
      if (server.id && entry.id() == *server.id) continue;
      if (orv_core::ascii::iequal(entry.name(), server.name)) ++clashes;
    }
  }
  if (clashes > 0 && !server.host.empty()) return server.name + " (" + server.host + ")";
  return server.name;
}

GuardDecision GuardService::check(const GuardRequest& request_in) {
  // Copied because the session's own server may replace the requested id below, and later steps
  // must all see the same one.
  GuardRequest request = request_in;
  const auto eff = effective();
  // A live session's own server counts, not the one the page names: a stale
  // tab must not check a production line as another server's.
  if (request.context.session_id) {
    if (auto bound = session_server(*request.context.session_id)) request.server_id = *bound;
  }
  ServerCtx server = server_ctx(eff, request.server_id);
  // A local shell has no saved entry, so it gets a translated name and the Local grade here. This
  // must come before the cluster lookup, which tests for that grade.
  if (!server.id && request.context.session_id && is_local_shell(*request.context.session_id)) {
    server.name = orv_i18n::Msg("be.api.guard.localShell").render();
    server.grade = Grade::Local;
  }
  // With the guard off the engine does not run, but the caller still gets a full decision with a
  // ticket. The plain hash of the command stands in for the engine's digest, and returning here
  // skips the audit entry.
  if (!eff.enabled) {
    Verdict verdict;
    verdict.grade = server.grade;
    verdict.rule_set = eff.rule_set_id();
    return build_decision(eff, server, request, std::move(verdict),
                          orv_guard::mask::command_sha256(request.command), false);
  }

  orv_guard::model::GuardContext context;
  context.source = request.context.source;
  context.from_ai = request.context.source == Source::Agent || request.context.source == Source::Mcp;
  context.prod_patterns = eff.prod_context_patterns;
  // A cluster tool on the local machine can still act on a remote cluster, so the context it would
  // use is passed to the engine. Other commands skip the lookup.
  if (server.grade == Grade::Local && names_cluster_tool(request.command)) {
    context.cluster_context = kubectx::current_context_from_env();
  }
  context.line_method = request.context.line_method;
  context.nested = request.context.nested;
  // Snoozes are not even looked up for Prod, so one taken earlier in the session cannot soften a
  // check there.
  if (server.grade != Grade::Prod && request.context.session_id) {
    context.snoozed = snoozed_for(*request.context.session_id);
  }
  const auto rules = rule_set(eff);
  Verdict verdict = orv_guard::engine::check(*rules, request.command, server, context);
  // Must be taken before the verdict is moved into build_decision.
  const auto command_digest = orv_guard::engine::command_digest(request.command, verdict);

  bool pre_approved = false;
  // Only outcomes that would ask a person can be pre-approved; a Block is not looked up, so an
  // approved paste cannot lift it. The approval is matched on paste check, session, server and
  // line hash together.
  if (request.context.paste_check_id && (verdict.action == Action::Confirm || verdict.action == Action::TypeName)) {
    // A verdict without line hashes falls back to hashing the trimmed command, so spaces around
    // the line do not spoil the match.
    const auto line = verdict.line_hashes.empty() ? orv_guard::mask::command_sha256(orv_core::ascii::trim(request.command))
                                                  : verdict.line_hashes.front();
    pre_approved = tickets_.is_pre_approved(*request.context.paste_check_id, request.context.session_id,
                                            server.id, line);
  }
  GuardDecision decision = build_decision(eff, server, request, std::move(verdict), command_digest, pre_approved);
  // Reads decision.verdict because the local verdict has been moved from. Allow is not audited.
  if (decision.verdict.action != Action::Allow) audit_check(eff, request, decision, server);
  return decision;
}

GuardDecision GuardService::build_decision(const effective::Eff& eff, const ServerCtx& server,
                                           const GuardRequest& request, Verdict verdict,
                                           const orv_guard::model::Digest& command_digest, bool pre_approved) {
  const auto view = eff.policy.info();
  // Action and source are copied out up front and reused for the flags, the ticket and its
  // metadata, which therefore agree.
  const Action action = verdict.action;
  const Source source = request.context.source;
  GuardDecision d;
  if (action == Action::TypeName) d.typed_target = typed_target(server);
  // Snoozing needs a session to attach to and a person at the terminal or pasting. TypeName
  // outcomes and Prod do not get the offer, even where the policy allows snoozing.
  d.allow_snooze = action == Action::Confirm && verdict.grade != Grade::Prod && view.allow_snooze &&
                   request.context.session_id && (source == Source::Terminal || source == Source::Paste);
  // One hit below Critical is enough: Critical plus Danger still allows an exception, Critical
  // alone does not. With no hits any_of is false, so there is nothing to except.
  const bool any_not_critical = std::any_of(verdict.hits.begin(), verdict.hits.end(),
                                            [](const auto& hit) { return hit.severity != Severity::Critical; });
  d.allow_exception = view.allow_exceptions && (action == Action::Confirm || action == Action::TypeName) &&
                      any_not_critical && is_human_source(source);
  // Display name only, so an unnamed server shows its host. The ticket metadata below keeps the
  // plain name.
  d.server_name = server.name.empty() ? server.host : server.name;
  d.command_masked = orv_guard::mask::mask_limited(request.command, 200);

  // The binding says what the ticket is good for: this command digest, session, server and source,
  // plus the line hashes it covers.
  orv_guard::ticket::Binding binding;
  binding.covered = verdict.line_hashes;
  binding.session = request.context.session_id;
  binding.server_id = server.id;
  binding.digest = command_digest;
  binding.source = static_cast<std::uint8_t>(source);
  orv_guard::ticket::TicketMeta meta;
  for (const auto& hit : verdict.hits) {
    meta.rule_ids.push_back(hit.rule_id);
    meta.severities.push_back(hit.severity);
  }
  meta.server_name = server.name;
  meta.actor = std::string(to_text(request.actor.kind));
  meta.masked_command = d.command_masked;
  meta.session = request.context.session_id;
  meta.issued_ms = clock_->now_ms();
  // Only an exception made from the ticket reads it.
  if (d.allow_exception) meta.normalized = orv_guard::engine::normalized_digest(verdict);
  // The ticket keeps its own copy of what was offered, so a later request can be held to it
  // without trusting flags sent back by the page.
  meta.allow_snooze = d.allow_snooze;
  meta.allow_exception = d.allow_exception;
  meta.action = action;
  meta.grade = verdict.grade;
  meta.source = source;
  // The typed target goes into the ticket as well as the decision, so both hold the same expected
  // text. It is empty unless the action is TypeName.
  d.check_id = tickets_.issue(std::move(binding), action, d.typed_target, std::move(meta));
  // Falls back to 0 when the ticket store has no expiry for the id.
  d.expires_at = tickets_.expires_at(d.check_id).value_or(0);

  // Suggest a grade only for a saved server that has none, and only when a hit is worse than
  // Caution. Otherwise the field stays empty, which differs from false: false means the name was
  // looked at and did not match.
  if (server.id && server.grade == Grade::Unset &&
      std::any_of(verdict.hits.begin(), verdict.hits.end(),
                  [](const auto& hit) { return hit.severity != Severity::Caution; })) {
    d.name_looks_prod = looks_prod(server.name);
  }
  // A pre-approved Confirm keeps its action in the verdict but no longer waits for a person.
  d.needs_human = (action == Action::Confirm || action == Action::TypeName) && !pre_approved;
  d.allow_proceed = action != Action::Block;
  d.pre_approved = pre_approved;
  // Moved last, because the hits and hashes are read up to this point.
  d.verdict = std::move(verdict);
  return d;
}

// Records a check that did not end in Allow. A Block adds a second entry, "guard.block", that
// shares the checkId so the two can be joined.
void GuardService::audit_check(const effective::Eff& eff, const GuardRequest& request, const GuardDecision& d,
                               const ServerCtx& server) const {
  const auto& v = d.verdict;
  const auto level = v.action == Action::Warn ? orv_core::audit::Level::Info : orv_core::audit::Level::Warn;
  Json fields = Json::object();
  fields["checkId"] = d.check_id;
  fields["source"] = audit::source_name(request.context.source);
  fields["actor"] = request.actor.to_json();
  fields["action"] = orv_guard::model::to_text(v.action);
  if (v.reason) fields["reason"] = orv_guard::model::to_text(*v.reason);
  fields["grade"] = orv_guard::model::to_text(v.grade);
  fields["hits"] = audit::hits_json(v.hits);
  fields["ruleSet"] = orv_guard::model::to_json(v.rule_set);
  if (request.context.line_method) {
    // Indexed by the enum's numeric value, so the order must follow the enumerators and a new one
    // needs a name here: value 2 is logged as "prompt".
    static constexpr std::string_view kMethods[] = {"osc133", "origin", "prompt", "shadow", "whole"};
    fields["lineMethod"] = kMethods[static_cast<int>(*request.context.line_method)];
  }
  fields["nested"] = request.context.nested;
  fields["unparseable"] = v.unparseable;
  fields["preApproved"] = d.pre_approved;
  if (request.context.from_check_id) fields["fromCheckId"] = *request.context.from_check_id;
  // Left out for a single line, so a missing "lines" means one line or fewer.
  if (const auto lines = audit::line_count(request.command); lines > 1) fields["lines"] = lines;
  audit::command_fields(eff.policy, request.command, orv_guard::engine::command_digest(request.command, v), fields);
  audit::audit(*core_->audit, level, "guard.check", request.context.session_id, server_ref(server.id), std::move(fields));

  if (v.action != Action::Block) return;
  Json block = Json::object();
  block["checkId"] = d.check_id;
  block["source"] = audit::source_name(request.context.source);
  Json ids = Json::array();
  Json sources = Json::array();
  for (const auto& hit : v.hits) {
    // ruleIds and ruleSources are parallel arrays: the same index describes the same hit.
    ids.push_back(hit.rule_id);
    sources.push_back(orv_guard::model::to_text(hit.source));
  }
  block["ruleIds"] = std::move(ids);
  block["ruleSources"] = std::move(sources);
  // An empty reason compares unequal and is logged as "rule".
  block["reason"] = v.reason == orv_guard::model::Reason::ProdBlock ? "prodBlock" : "rule";
  audit::audit(*core_->audit, orv_core::audit::Level::Warn, "guard.block", request.context.session_id,
               server_ref(server.id), std::move(block));
}

}  // namespace orv_api::guard
