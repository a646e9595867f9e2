/*
 * Lets a user silence a rule in two ways: an exception stored in the settings for one command, and
 * a timed snooze held in memory for one session. Adding either starts from a check ticket, whose
 * metadata decides whether the named rule, grade and action permit it. Exception changes go
 * through update_settings, then the audit log, then after_write. Snoozes live in snoozes_ under
 * snooze_mu_, keyed by session and rule, and expired entries are dropped whenever the map is
 * listed.
 */
#include <algorithm>
#include <tuple>

#include "audit.hpp"
#include "core/uuid.hpp"
#include "json_read.hpp"
#include "orv_api/core.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_guard/mask.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::guard {

using orv_guard::model::Action;
using orv_guard::model::Grade;
using orv_guard::model::Severity;
using orv_guard::model::Source;

namespace {

using json_read::member;

// Same rule, scope, server or grade and command; id, text and time aside.
bool same_exception(const Json& a, const Json& b) {
  // A key missing on both sides counts as equal, so two grade records match although neither has a
  // serverId. A key present on one side only makes them differ, which keeps a grade record apart
  // from a server record.
  for (std::string_view key : {"ruleId", "scope", "serverId", "grade", "sha256"}) {
    const Json* x = member(a, key);
    const Json* y = member(b, key);
    if (!x && !y) continue;
    if (!x || !y || !orv_core::json::same(*x, *y)) return false;
  }
  return true;
}

// The result points into the list, so it holds only until the list is changed or destroyed. A null
// list or a value that is no array gives nullptr.
const Json* find_same(const Json* list, const Json& record) {
  if (!list || !list->is_array()) return nullptr;
  for (const Json& item : *list) {
    if (same_exception(item, record)) return &item;
  }
  return nullptr;
}

}  // namespace

// All refusals come before the write, so a failed call leaves the settings as they were. The reply
// is the record as stored: when an equal one was there already, that is the earlier record with
// its own id and creation time.
std::expected<Json, GuardError> GuardService::add_exception(const std::string& check_id, const std::string& rule_id,
                                                            const std::string& scope) {
  const auto eff = effective();
  if (!eff.policy.info().allow_exceptions) {
    return std::unexpected(GuardError::of("policy", "be.api.guard.exceptionDenied"));
  }
  const auto meta = tickets_.meta(check_id);
  const auto binding = tickets_.binding(check_id);
  if (!meta || !binding) return std::unexpected(GuardError::of("unknown", "be.api.guard.ticketUnknown"));
  const auto hit = std::find(meta->rule_ids.begin(), meta->rule_ids.end(), rule_id);
  if (hit == meta->rule_ids.end()) {
    return std::unexpected(GuardError::of("invalid", "be.api.guard.exceptionNotThisRule"));
  }
  // severities runs parallel to rule_ids, so the position of the hit is the index: a rule found
  // third reads severities[2]. A critical rule can have no exception.
  if (meta->severities[static_cast<std::size_t>(hit - meta->rule_ids.begin())] == Severity::Critical) {
    return std::unexpected(GuardError::of("invalid", "be.api.guard.exceptionCritical"));
  }
  if (meta->source != Source::Terminal && meta->source != Source::Paste && meta->source != Source::AiInsert) {
    return std::unexpected(GuardError::of("invalid", "be.api.guard.exceptionSource"));
  }
  // Only a line the user was asked to confirm: a warning needs no exception,
  // and a blocked line (a forced production block among them) stays blocked.
  if (!meta->allow_exception) {
    return std::unexpected(GuardError::of("invalid", "be.api.guard.exceptionNotOffered"));
  }
  Json record = Json::object();
  record["id"] = "x_" + detail::uuid_v4_simple().substr(0, 12);
  record["ruleId"] = rule_id;
  record["scope"] = scope;
  // The hash of the normalized command is what same_exception compares. The masked text, limited
  // to 120, plays no part in matching.
  record["sha256"] = orv_guard::mask::sha256_hex(meta->normalized);
  record["text"] = orv_guard::mask::mask_limited(meta->masked_command, 120);
  record["createdAt"] = clock_->now_ms();
  if (scope == "grade") {
    record["grade"] = orv_guard::model::to_text(meta->grade);
  } else if (scope == "server") {
    // A server exception needs a ticket bound to a server; without one there is no id to limit it
    // to.
    if (!binding->server_id) return std::unexpected(GuardError::of("invalid", "be.api.guard.exceptionNoServer"));
    record["serverId"] = *binding->server_id;
  } else {
    return std::unexpected(GuardError::of("invalid", "be.api.guard.exceptionScope"));
  }
  auto written = update_settings([&](Json& section) {
    if (!section.contains("exceptions")) section["exceptions"] = Json::array();
    Json& list = section["exceptions"];
    // An equal record is left in place, so adding the same exception twice does not grow the list.
    if (list.is_array() && !find_same(&list, record)) list.push_back(record);
  });
  if (!written) return std::unexpected(GuardError{written.error().message, "invalid"});
  audit_exception("add", record, server_ref(binding->server_id));
  after_write(written->first, written->second);
  // Looked up again in the section that update_settings returned, so a duplicate yields the kept
  // record. If no match is found there, the new record is the answer.
  const Json* stored = written->second ? member(*written->second, "exceptions") : nullptr;
  if (const Json* kept = find_same(stored, record)) return *kept;
  return record;
}

// An unknown id is no error: the call succeeds, but there is no audit entry and after_write is not
// run.
std::expected<void, ApiError> GuardService::remove_exception(const std::string& exception_id) {
  if (!effective().policy.info().allow_exceptions) {
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.guard.exceptionChangeDenied").render()));
  }
  std::optional<Json> removed;
  auto written = update_settings([&](Json& section) {
    Json* list = section.contains("exceptions") ? &section["exceptions"] : nullptr;
    if (!list || !list->is_array()) return;
    for (auto it = list->begin(); it != list->end(); ++it) {
      const Json* id = member(*it, "id");
      if (id && id->is_string() && *id == exception_id) {
        // Copied before the erase, since the audit entry below needs the record. The erase
        // invalidates the iterators, so the lambda returns at once and at most one record goes.
        removed = *it;
        list->erase(it);
        return;
      }
    }
  });
  if (!written) return std::unexpected(std::move(written.error()));
  if (removed) {
    audit_exception("remove", *removed, std::nullopt);
    after_write(written->first, written->second);
  }
  return {};
}

Json GuardService::exceptions_json() const {
  // Kept in a local because list points into its section; it must live until the copy is made.
  const auto eff = effective();
  const Json* list = member(eff.section, "exceptions");
  return list ? *list : Json::array();
}

// Logs the command by its hash alone and leaves the record's text out. A member the record lacks
// is logged as null.
void GuardService::audit_exception(std::string_view op, const Json& record, std::optional<Json> server) const {
  auto copy = [&](std::string_view key) {
    const Json* v = member(record, key);
    return v ? *v : Json(nullptr);
  };
  Json fields = Json::object();
  fields["op"] = op;
  fields["exceptionId"] = copy("id");
  fields["ruleId"] = copy("ruleId");
  fields["scope"] = copy("scope");
  fields["normalizedSha256"] = copy("sha256");
  audit::audit(*core_->audit, orv_core::audit::Level::Info, "guard.exception", std::nullopt, std::move(server),
               std::move(fields));
}

// Returns the end of the snooze in clock milliseconds. It needs a live tab as well as a ticket,
// because the entry is keyed by session.
std::expected<std::uint64_t, GuardError> GuardService::snooze(const std::string& check_id, const std::string& rule_id,
                                                              std::uint64_t minutes) {
  if (!effective().policy.info().allow_snooze) {
    return std::unexpected(GuardError::of("policy", "be.api.guard.snoozeDenied"));
  }
  // Checked before the multiplication below, so the product is at most 30 * 60,000 = 1,800,000 ms,
  // whatever number the caller sent.
  if (minutes != 5 && minutes != 15 && minutes != 30) {
    return std::unexpected(GuardError::of("invalid", "be.api.guard.snoozeMinutes"));
  }
  const auto meta = tickets_.meta(check_id);
  if (!meta) return std::unexpected(GuardError::of("unknown", "be.api.guard.ticketUnknown"));
  const bool has_rule = std::find(meta->rule_ids.begin(), meta->rule_ids.end(), rule_id) != meta->rule_ids.end();
  // The ticket must offer a snooze, be one the user confirms and hold this rule; production is
  // refused whatever the ticket offers.
  if (!meta->allow_snooze || meta->action != Action::Confirm || meta->grade == Grade::Prod || !has_rule) {
    return std::unexpected(GuardError::of("invalid", "be.api.guard.snoozeUnavailable"));
  }
  if (!meta->session) return std::unexpected(GuardError::of("invalid", "be.api.guard.snoozeNoTab"));
  const std::uint64_t until = clock_->now_ms() + minutes * 60'000;
  {
    std::lock_guard lock(snooze_mu_);
    // Assignment replaces an earlier end and does not add to it: 5 minutes chosen right after 30
    // leaves 5. The lock is released before the audit call.
    snoozes_[{*meta->session, rule_id}] = until;
  }
  const auto binding = tickets_.binding(check_id);
  audit::audit(*core_->audit, orv_core::audit::Level::Info, "guard.snooze", meta->session,
               binding ? server_ref(binding->server_id) : std::nullopt,
               Json{{"checkId", check_id}, {"ruleId", rule_id}, {"minutes", minutes}});
  return until;
}

std::vector<std::string> GuardService::snoozed_for(std::string_view session_id) {
  const std::uint64_t now = clock_->now_ms();
  std::vector<std::string> out;
  std::lock_guard lock(snooze_mu_);
  // An entry ends at the very millisecond of its end time, as equal counts as expired. This sweep
  // covers all sessions, not just the one asked for.
  std::erase_if(snoozes_, [&](const auto& entry) { return entry.second <= now; });
  for (const auto& [key, until] : snoozes_) {
    if (key.first == session_id) out.push_back(key.second);
  }
  return out;
}

Json GuardService::snoozes_json() {
  const std::uint64_t now = clock_->now_ms();
  // The end time comes first in the tuple, so the sort below puts the snooze that ends soonest at
  // the front, with ties ordered by session and then rule. Copying lets the JSON be built without
  // the lock.
  std::vector<std::tuple<std::uint64_t, std::string, std::string>> live;
  {
    std::lock_guard lock(snooze_mu_);
    std::erase_if(snoozes_, [&](const auto& entry) { return entry.second <= now; });
    for (const auto& [key, until] : snoozes_) live.emplace_back(until, key.first, key.second);
  }
  std::sort(live.begin(), live.end());
  Json out = Json::array();
  for (const auto& [until, session, rule] : live) {
    out.push_back(Json{{"sessionId", session}, {"ruleId", rule}, {"untilMs", until}});
  }
  return out;
}

// Ending a snooze that does not exist does nothing, so the caller need not check first.
void GuardService::end_snooze(std::string_view session_id, std::string_view rule_id) {
  std::lock_guard lock(snooze_mu_);
  std::erase_if(snoozes_, [&](const auto& entry) { return entry.first.first == session_id && entry.first.second == rule_id; });
}

}  // namespace orv_api::guard
