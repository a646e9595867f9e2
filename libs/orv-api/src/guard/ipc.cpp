/*
 * Maps each guard channel name to one GuardService call and shapes the reply. Arguments of the
 * wrong form come back as an ApiError that names the argument's index, while a refusal from the
 * guard itself is in most cases an ordinary reply with ok set to false. Object members are read
 * leniently: a mistyped optional one counts as absent, and a required one is then reported as
 * wanted. parse_check builds the request for a check, and envelope, ok and fail build the plain
 * replies.
 */
#include "ipc.hpp"

#include <cmath>
#include <limits>

#include "json_read.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::guard {

using orv_guard::model::Source;

namespace {

using json_read::member;
using json_read::text_of;

// Only a JSON true gives true; a missing member, the number 1 or the text "true" all read as
// false.
bool bool_of(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_boolean() && v->get<bool>();
}

ApiError want(const Args& args, std::size_t i, std::string_view key) {
  return args.bad(i, orv_i18n::Msg(key).render());
}

// Truncated toward zero; negative and NaN give 0, too large the maximum.
std::uint64_t minutes_of(double value) {
  // NaN has to be caught here: it fails every comparison, so it would otherwise reach the cast,
  // which is undefined for it.
  if (std::isnan(value) || value <= 0) return 0;
  // The literal has no exact double and rounds up to 2^64, so this catches each value too large
  // for the cast below. The next smaller double, 2^64 - 2048, still fits.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// Reports only success or failure. A value in the result is not sent, so channels that must return
// one, such as guard:snooze, build their own reply.
template <class T>
Json envelope(const std::expected<T, GuardError>& result) {
  return result ? ipc::ok() : ipc::fail(result.error());
}

}  // namespace

namespace ipc {

Json ok() { return Json{{"ok", true}}; }

Json fail(const GuardError& error) { return Json{{"ok", false}, {"error", error.to_json()}}; }

// Command, context and a known source are required and are checked in that order; the remaining
// members are optional and stay empty when absent.
std::expected<GuardRequest, ApiError> parse_check(const Args& args, const Json& object) {
  auto command = text_of(object, "command");
  if (!command) return std::unexpected(want(args, 0, "be.api.guard.wantCommandObject"));
  const Json* context = member(object, "context");
  if (!context || !context->is_object()) return std::unexpected(want(args, 0, "be.api.guard.wantContextObject"));
  const auto source = text_of(*context, "source");
  GuardRequest request;
  // An empty optional equals none of these texts, so a missing source ends in the same refusal as
  // an unknown one.
  if (source == "terminal") {
    request.context.source = Source::Terminal;
  } else if (source == "paste") {
    request.context.source = Source::Paste;
  } else if (source == "aiInsert") {
    request.context.source = Source::AiInsert;
    // This source also changes the actor; the other two keep the request's default kind.
    request.actor.kind = ActorKind::AiInsert;
  } else {
    return std::unexpected(want(args, 0, "be.api.guard.wantSourceObject"));
  }
  request.command = std::move(*command);
  request.server_id = text_of(object, "serverId");
  request.context.session_id = text_of(*context, "sessionId");
  request.context.from_check_id = text_of(*context, "fromCheckId");
  request.context.paste_check_id = text_of(*context, "pasteCheckId");
  if (auto method = text_of(*context, "lineMethod")) {
    request.context.line_method = orv_guard::model::parse_line_method(*method);
  }
  request.context.nested = bool_of(*context, "nested");
  return request;
}

}  // namespace ipc

// An empty result means the channel is not handled here. That differs from Json(nullptr), which is
// a reply to a channel that has nothing to return.
std::optional<Reply> GuardService::call(std::string_view channel, const Args& args) {
  if (channel == "guard:status") return status_json();
  if (channel == "guard:check") {
    auto object = args.object(0);
    if (!object) return std::unexpected(std::move(object.error()));
    auto request = ipc::parse_check(args, **object);
    if (!request) return std::unexpected(std::move(request.error()));
    return check(*request).to_json();
  }
  if (channel == "guard:uncertain") {
    auto object = args.object(0);
    if (!object) return std::unexpected(std::move(object.error()));
    const auto session = text_of(**object, "sessionId");
    if (!session || session->empty()) return std::unexpected(want(args, 0, "be.api.guard.wantSessionIdObject"));
    const auto reason_text = text_of(**object, "reason");
    // An unknown reason and a missing one both become empty, and so share one refusal.
    const auto reason = reason_text ? parse_uncertain(*reason_text) : std::nullopt;
    if (!reason) return std::unexpected(want(args, 0, "be.api.guard.wantReasonObject"));
    return uncertain(text_of(**object, "serverId"), *session, *reason, bool_of(**object, "nested")).to_json();
  }
  if (channel == "guard:resolve") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto object = args.object(1);
    if (!object) return std::unexpected(std::move(object.error()));
    const auto outcome = text_of(**object, "outcome");
    // A missing outcome is unequal to both texts and is refused here. Past this point anything but
    // "cancel" is "proceed", which the flag passed to resolve relies on.
    if (outcome != "proceed" && outcome != "cancel") {
      return std::unexpected(want(args, 1, "be.api.guard.wantOutcomeObject"));
    }
    return envelope(resolve(std::string(*id), outcome == "cancel", text_of(**object, "typed")));
  }
  if (channel == "guard:rules") return rules_view();
  if (channel == "guard:saveRules") return save_rules(args.at(0));
  if (channel == "guard:setBuiltin") {
    // Tested before the get below, which would throw on a value that is no boolean.
    if (!args.at(1).is_boolean()) return std::unexpected(want(args, 1, "be.api.guard.wantBool"));
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    return envelope(set_builtin(std::string(*id), args.at(1).get<bool>()));
  }
  if (channel == "guard:test") {
    auto object = args.object(0);
    if (!object) return std::unexpected(std::move(object.error()));
    return test_rows(**object);
  }
  if (channel == "guard:snooze") {
    // Read first, so a call with several bad arguments reports the minutes before the id or the
    // rule.
    auto minutes = args.number(2);
    if (!minutes) return std::unexpected(std::move(minutes.error()));
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto rule = args.string(1);
    if (!rule) return std::unexpected(std::move(rule.error()));
    // The conversion never fails; snooze does the range check. 15.9 becomes 15 and is accepted,
    // while -5 or NaN becomes 0 and is refused.
    auto until = snooze(std::string(*id), std::string(*rule), minutes_of(*minutes));
    if (!until) return ipc::fail(until.error());
    return Json{{"ok", true}, {"untilMs", *until}};
  }
  if (channel == "guard:snoozes") return snoozes_json();
  if (channel == "guard:endSnooze") {
    auto session = args.string(0);
    if (!session) return std::unexpected(std::move(session.error()));
    auto rule = args.string(1);
    if (!rule) return std::unexpected(std::move(rule.error()));
    end_snooze(*session, *rule);
    // The reply is null whether or not a snooze was there to end.
    return Json(nullptr);
  }
  if (channel == "guard:exceptions") return exceptions_json();
  if (channel == "guard:addException") {
    auto object = args.object(0);
    if (!object) return std::unexpected(std::move(object.error()));
    const auto check_id = text_of(**object, "checkId");
    const auto rule_id = text_of(**object, "ruleId");
    const auto scope = text_of(**object, "scope");
    if (!check_id || !rule_id || !scope) {
      return std::unexpected(want(args, 0, "be.api.guard.wantCheckRuleScopeObject"));
    }
    // All three texts are present by now, but the scope may still be unknown; add_exception
    // refuses that with ok false instead of an ApiError.
    auto added = add_exception(*check_id, *rule_id, *scope);
    if (!added) return ipc::fail(added.error());
    return Json{{"ok", true}, {"exception", std::move(*added)}};
  }
  if (channel == "guard:removeException") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto removed = remove_exception(std::string(*id));
    // remove_exception fails with an ApiError, so even a policy refusal leaves as one here and not
    // as an ok false reply.
    if (!removed) return std::unexpected(std::move(removed.error()));
    return Json(nullptr);
  }
  if (channel == "guard:forgetSession") {
    auto id = args.string(0);
    if (!id) return std::unexpected(std::move(id.error()));
    forget_session(*id);
    return Json(nullptr);
  }
  return std::nullopt;
}

}  // namespace orv_api::guard
