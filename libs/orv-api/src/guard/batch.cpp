#include "orv_api/guard/batch.hpp"

#include <algorithm>
#include <set>

#include "audit.hpp"
#include "orv_api/core.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_guard/mask.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::guard {

using orv_guard::model::Action;
using orv_guard::model::Grade;
using orv_guard::model::Source;

namespace batch {

namespace {

constexpr Action kActions[] = {Action::Allow, Action::Warn, Action::Confirm, Action::TypeName, Action::Block};

Json counts_json(const std::map<std::string, std::size_t>& counts) {
  Json out = Json::object();
  for (const auto& [name, n] : counts) out[name] = n;
  return out;
}

}  // namespace

orv_guard::model::Digest batch_digest(const std::vector<BatchItem>& items) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  pairs.reserve(items.size());
  for (const auto& item : items) pairs.emplace_back(item.server_id, item.command);
  std::sort(pairs.begin(), pairs.end());
  std::string input;
  for (const auto& [server, command] : pairs) {
    input.append(server);
    input.push_back('\0');
    input.append(command);
    input.push_back('\n');
  }
  return orv_guard::mask::command_sha256(input);
}

Json BatchGuardDecision::summary_json() const {
  Json out = Json::object();
  out["checkId"] = check_id;
  out["worst"] = orv_guard::model::to_text(worst);
  out["counts"] = counts_json(counts);
  out["needsHuman"] = needs_human;
  if (typed_target) out["typedTarget"] = *typed_target;
  out["blockedServerIds"] = blocked_server_ids;
  out["unsetGradeCount"] = unset_grade_count;
  out["ruleSet"] = orv_guard::model::to_json(rule_set);
  out["expiresAt"] = expires_at;
  return out;
}

Json BatchGuardDecision::target_json(std::size_t index) const {
  const auto& verdict = verdicts.at(index);
  Json out = Json::object();
  out["action"] = orv_guard::model::to_text(verdict.action);
  if (verdict.reason) out["reason"] = orv_guard::model::to_text(*verdict.reason);
  Json hits = Json::array();
  for (const auto& hit : verdict.hits) hits.push_back(orv_guard::model::to_json(hit));
  out["hits"] = std::move(hits);
  return out;
}

Json BatchGuardDecision::audit_json() const {
  return Json{{"checkId", check_id},
              {"worst", orv_guard::model::to_text(worst)},
              {"counts", counts_json(counts)},
              {"blocked", blocked_server_ids.size()}};
}

}  // namespace batch

batch::BatchGuardDecision GuardService::check_batch(const std::vector<batch::BatchItem>& items) {
  const auto eff = effective();
  const auto rules = rule_set(eff);
  batch::BatchGuardDecision d;
  d.rule_set = eff.rule_set_id();
  for (Action action : batch::kActions) d.counts[std::string(orv_guard::model::to_text(action))] = 0;
  orv_guard::model::GuardContext context;
  context.source = Source::Batch;
  bool any_prod = false;
  std::optional<Grade> first_grade;
  for (const auto& item : items) {
    const auto server = server_ctx(eff, item.server_id);
    orv_guard::model::Verdict verdict;
    if (eff.enabled) {
      verdict = orv_guard::engine::check(*rules, item.command, server, context);
    } else {
      verdict.grade = server.grade;
      verdict.rule_set = eff.rule_set_id();
    }
    if (server.grade == Grade::Unset) ++d.unset_grade_count;
    if (server.grade == Grade::Prod) any_prod = true;
    if (!first_grade) first_grade = server.grade;
    d.worst = std::max(d.worst, verdict.action);
    ++d.counts[std::string(orv_guard::model::to_text(verdict.action))];
    if (verdict.action == Action::Block) d.blocked_server_ids.push_back(item.server_id);
    d.verdicts.push_back(std::move(verdict));
  }
  std::set<std::string> rule_ids;
  for (const auto& verdict : d.verdicts) {
    for (const auto& hit : verdict.hits) rule_ids.insert(hit.rule_id);
  }
  if (d.worst == Action::TypeName) d.typed_target = std::to_string(items.size());
  d.needs_human = d.worst == Action::Confirm || d.worst == Action::TypeName;

  orv_guard::ticket::TicketMeta meta;
  meta.rule_ids.assign(rule_ids.begin(), rule_ids.end());
  meta.server_name =
      orv_i18n::Msg("be.api.guard.batchServerCount").arg("count", static_cast<std::int64_t>(items.size())).render();
  meta.actor = "batch";
  meta.masked_command = items.empty() ? std::string() : orv_guard::mask::mask_limited(items.front().command, 200);
  meta.issued_ms = clock_->now_ms();
  meta.action = d.worst;
  meta.grade = any_prod ? Grade::Prod : first_grade.value_or(Grade::Unset);
  meta.source = Source::Batch;
  orv_guard::ticket::Binding binding;
  binding.digest = batch::batch_digest(items);
  binding.source = static_cast<std::uint8_t>(Source::Batch);
  d.check_id = tickets_.issue(binding, d.worst, d.typed_target, std::move(meta));
  d.expires_at = tickets_.expires_at(d.check_id).value_or(0);

  if (d.worst != Action::Allow) {
    Json ids(std::vector<std::string>(rule_ids.begin(), rule_ids.end()));
    Json fields = Json::object();
    fields["checkId"] = d.check_id;
    fields["source"] = "batch";
    Actor actor;
    actor.kind = ActorKind::Batch;
    fields["actor"] = actor.to_json();
    fields["action"] = orv_guard::model::to_text(d.worst);
    fields["counts"] = d.summary_json()["counts"];
    fields["targets"] = items.size();
    fields["ruleIds"] = ids;
    fields["ruleSet"] = orv_guard::model::to_json(d.rule_set);
    if (!items.empty()) {
      audit::command_fields(eff.policy, items.front().command, orv_guard::mask::command_sha256(items.front().command),
                            fields);
    }
    fields["listSha256"] = orv_guard::mask::sha256_hex(binding.digest);
    audit::audit(*core_->audit, d.worst == Action::Warn ? orv_core::audit::Level::Info : orv_core::audit::Level::Warn,
                 "guard.check", std::nullopt, std::nullopt, std::move(fields));
    if (d.worst == Action::Block) {
      audit::audit(*core_->audit, orv_core::audit::Level::Warn, "guard.block", std::nullopt, std::nullopt,
                   Json{{"checkId", d.check_id},
                        {"source", "batch"},
                        {"ruleIds", std::move(ids)},
                        {"blockedServerIds", d.blocked_server_ids}});
    }
  }
  return d;
}

std::expected<batch::BatchGuardDecision, GuardError> GuardService::check_batch_inline(
    const std::vector<batch::BatchItem>& items) {
  auto d = check_batch(items);
  if (d.worst == Action::Block) return std::unexpected(GuardError::of("blocked", "be.api.guard.batchBlocked"));
  if (d.needs_human) return std::unexpected(GuardError::of("needsHuman", "be.api.guard.batchNeedsConfirm"));
  auto consumed = consume_batch(d.check_id, items);
  if (!consumed) return std::unexpected(std::move(consumed.error()));
  return d;
}

std::expected<Consumed, GuardError> GuardService::consume_batch(const std::string& check_id,
                                                                const std::vector<batch::BatchItem>& items) {
  auto consumed = tickets_.consume(check_id, std::nullopt, std::nullopt, batch::batch_digest(items));
  if (!consumed) return std::unexpected(GuardError::from_ticket(consumed.error()));
  return std::move(*consumed);
}

}  // namespace orv_api::guard
