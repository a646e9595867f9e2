// What the window did with an answer's command blocks: copied one, or
// inserted one into a terminal. Only digests and counts are recorded.
#include <array>
#include <cmath>
#include <limits>

#include "orv_ai/context.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::ai {

namespace {

constexpr std::array<std::string_view, 5> kActions = {"allow", "warn", "confirm", "typeName", "block"};
// These two limits bound how much of a window's guard data can enter one audit entry.
constexpr std::size_t kMaxRuleIds = 20;
constexpr std::size_t kCheckIdChars = 64;

// The pointer refers into obj, so it holds only while obj lives unchanged. A value that is not an
// object is treated like a missing key.
const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string text_member(const Json& obj, std::string_view key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// A whole number of 0 or more, else 0.
std::uint64_t block_member(const Json& obj) {
  const Json* v = member(obj, "block");
  if (v == nullptr || !v->is_number()) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // The sign is tested on the signed value first, because -1 read as unsigned would become
  // 18446744073709551615. So 3 gives 3 and -1 gives 0, while 2.5 and the float 2.0 both fall
  // through to 0.
  if (v->is_number_integer()) return v->get<std::int64_t>() < 0 ? 0 : v->get<std::uint64_t>();
  return 0;
}

// The result is built afresh, so an object contributes just checkId, action and ruleIds, whatever
// else it holds. An unlisted or missing action is recorded as "allow". A string is kept if it is
// "ok", "warn" or "block"; other input, null included, becomes "ok".
Json guard_of(const Json* guard) {
  if (guard && guard->is_object()) {
    Json out = Json::object();
    if (const Json* id = member(*guard, "checkId"); id && id->is_string()) {
      out["checkId"] = std::string(orv_core::utf8::first_chars(id->get_ref<const std::string&>(), kCheckIdChars));
    }
    const std::string action = text_member(*guard, "action");
    out["action"] = std::find(kActions.begin(), kActions.end(), action) != kActions.end() ? action : "allow";
    Json ids = Json::array();
    if (const Json* list = member(*guard, "ruleIds"); list && list->is_array()) {
      for (const Json& id : *list) {
        // The limit counts ids kept, not entries read: skipped non-strings use up no place, and of
        // 25 strings the first 20 are recorded.
        if (ids.size() == kMaxRuleIds) break;
        if (id.is_string()) ids.push_back(id);
      }
    }
    out["ruleIds"] = std::move(ids);
    return out;
  }
  if (guard && guard->is_string()) {
    const auto& s = guard->get_ref<const std::string&>();
    if (s == "ok" || s == "warn" || s == "block") return s;
  }
  return "ok";
}

}  // namespace

void AiService::report_copied(std::string_view request_id, double block) {
  std::uint64_t index = 0;
  // Converting a double outside the target's range is undefined, so NaN, zero and negatives stay 0
  // and values from 2^64 up are clamped to the maximum. In between the fraction is cut: 2.9 gives
  // 2.
  if (!std::isnan(block) && block > 0) {
    index = block >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                            : static_cast<std::uint64_t>(block);
  }
  std::string digest;
  {
    std::lock_guard lock(state_->blocks_mu);
    for (const auto& [id, digests] : state_->blocks) {
      if (id != request_id) continue;
      // An unknown request or an index past its blocks leaves the digest empty, and the entry is
      // still logged.
      if (index < digests.size()) digest = digests[index];
      break;
    }
  }
  Json d = Json::object();
  d["requestId"] = std::string(request_id);
  d["block"] = index;
  d["sha256"] = digest;
  core_->audit->log(orv_core::audit::Level::Debug, "ai.copied", orv_core::audit::detail(std::move(d)));
}

void AiService::report_inserted(const Json& value) const {
  const std::string text = text_member(value, "text");
  const std::string session = text_member(value, "sessionId");
  const std::string paste = text_member(value, "paste") == "bracketed" ? "bracketed" : "plain";
  std::optional<Json> ref;
  // The server is named only when a lookup was given and both layers of its result hold a value.
  if (session_lookup_) {
    if (auto known = session_lookup_(session); known && *known) ref = core_->server_ref(**known);
  }
  Json d = Json::object();
  d["requestId"] = text_member(value, "requestId");
  d["block"] = block_member(value);
  d["sessionId"] = session;
  d["sha256"] = orv_ai::context::sha256_hex(text);
  d["chars"] = orv_core::utf8::count_chars(text);
  // Counts newlines plus one, so "a\nb" and "a\n" both give 2, while empty text gives 0.
  d["lines"] = text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  d["paste"] = paste;
  d["guard"] = guard_of(member(value, "guard"));
  orv_core::audit::AuditFields fields = orv_core::audit::detail(std::move(d));
  fields.server = std::move(ref);
  core_->audit->info("ai.inserted", std::move(fields));
}

}  // namespace orv_api::ai
