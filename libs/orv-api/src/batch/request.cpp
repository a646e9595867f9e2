/*
 * Reads batch requests from JSON under two sets of rules. parse_request handles incoming
 * arguments: read_raw checks the types, then numbers are rounded and clamped, ids are deduplicated
 * or shortened, and texts with NUL characters are refused. Request::from_json reads the form that
 * to_json writes; it takes values as they are and rejects an unfit number instead of adjusting it.
 */
#include "orv_api/batch/request.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "record.hpp"

namespace orv_api::batch {

namespace {

using orv_core::Json;
namespace utf8 = orv_core::utf8;

// Number of positions in the array form, 0 to 11; it has to grow with any field added at the end.
constexpr std::size_t kRequestFields = 12;
constexpr std::size_t kIdChars = 64;

// A request whose types are checked but whose ranges are not. Numbers stay doubles so that
// fractions and huge values can be adjusted later. cwd and pty are missing because parse_request
// reads them from the JSON again.
struct Raw {
  std::vector<std::string> server_ids;
  std::string command;
  bool script = false;
  std::map<std::string, std::string> vars;
  std::optional<double> concurrency, timeout_sec, confirm_count;
  bool has_rolling = false;
  std::optional<double> batch_size, max_failures;
  std::optional<std::string> parent_job_id, guard_check_id;
};

// A number or null (absent and null both give nothing); false when neither.
bool number_or_null(const Json* v, std::optional<double>& out) {
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_number()) return false;
  out = orv_core::json::as_double(*v);
  return true;
}

bool string_or_null(const Json* v, std::optional<std::string>& out) {
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// Checks types and stops at the first mismatch, possibly leaving raw partly filled. Only serverIds
// is required. Null counts as absent for the numbers, rolling and the two single ids, but is
// refused for command, script, vars, cwd and pty.
bool read_raw(const Json& value, Raw& raw) {
  if (!record::shaped(value, kRequestFields)) return false;
  const auto at = [&](std::size_t pos, std::string_view key) { return record::field(value, pos, key); };
  const Json* ids = at(0, "serverIds");
  if (ids == nullptr || !ids->is_array()) return false;
  for (const auto& id : *ids) {
    if (!id.is_string()) return false;
    raw.server_ids.push_back(id.get<std::string>());
  }
  if (const Json* v = at(1, "command")) {
    if (!v->is_string()) return false;
    raw.command = v->get<std::string>();
  }
  if (const Json* v = at(2, "script")) {
    if (!v->is_boolean()) return false;
    raw.script = v->get<bool>();
  }
  if (const Json* v = at(3, "vars")) {
    if (!v->is_object()) return false;
    for (const auto& [k, val] : v->items()) {
      if (!val.is_string()) return false;
      raw.vars[k] = val.get<std::string>();
    }
  }
  if (!number_or_null(at(4, "concurrency"), raw.concurrency)) return false;
  if (!number_or_null(at(5, "timeoutSec"), raw.timeout_sec)) return false;
  // Only the type is checked here and for pty; parse_request relies on it when it reads both
  // without a further test.
  if (const Json* v = at(6, "cwd")) {
    if (!v->is_string()) return false;
  }
  if (const Json* v = at(7, "pty"); v != nullptr && !v->is_boolean()) return false;
  if (!number_or_null(at(8, "confirmCount"), raw.confirm_count)) return false;
  if (const Json* v = at(9, "rolling"); v != nullptr && !v->is_null()) {
    if (!v->is_object()) return false;
    // An empty object is enough to turn rolling on; parse_request fills in the missing values.
    raw.has_rolling = true;
    const auto b = v->find("batchSize");
    const auto f = v->find("maxFailures");
    if (!number_or_null(b == v->end() ? nullptr : &*b, raw.batch_size)) return false;
    if (!number_or_null(f == v->end() ? nullptr : &*f, raw.max_failures)) return false;
  }
  if (!string_or_null(at(10, "parentJobId"), raw.parent_job_id)) return false;
  if (!string_or_null(at(11, "guardCheckId"), raw.guard_check_id)) return false;
  return true;
}

// At least 1 with the fraction dropped, clamped to 32 bits; else nothing.
std::optional<std::uint32_t> whole_count(std::optional<double> v) {
  // 3.9 gives 3, 0.5 gives nothing and 1e12 gives 4294967295. The limit is applied before the
  // cast, because casting a double outside the target range is undefined.
  if (!v || !std::isfinite(*v) || *v < 1) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(std::floor(*v), 4294967295.0));
}

// Trimmed before it is cut, so leading blanks don't use up the limit; a blank id counts as none.
std::optional<std::string> short_id(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  const std::string_view cut = utf8::first_chars(utf8::trim_white_space(*v), kIdChars);
  if (cut.empty()) return std::nullopt;
  return std::string(cut);
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// No policy value means kMaxConcurrency, and a policy value of 0 is raised to 1.
std::uint32_t concurrency_cap(const orv_policy::model::BatchPolicy& rules) {
  return std::clamp<std::uint32_t>(rules.max_concurrency.value_or(kMaxConcurrency), 1, kMaxConcurrency);
}

std::expected<Request, ApiError> parse_request(std::string_view channel, const Json& value, std::uint32_t cap) {
  const auto refuse = [&] {
    return std::unexpected(ApiError::bad_args(channel, orv_i18n::Msg("be.api.batch.badRequest").render()));
  };
  Raw raw;
  if (!read_raw(value, raw)) return refuse();
  // The cap is a plain argument, so it is limited again; a cap of 0 would otherwise yield a
  // concurrency of 0.
  cap = std::clamp<std::uint32_t>(cap, 1, kMaxConcurrency);

  Request r;
  // Keeps the first occurrence of each id in order: "a", "", "b", "a" becomes "a", "b". The views
  // point into raw.server_ids, so those strings must not be moved out while the set is in use. A
  // list that ends up empty is accepted here.
  std::set<std::string_view> seen;
  for (const auto& id : raw.server_ids) {
    if (!id.empty() && seen.insert(id).second) r.server_ids.push_back(id);
  }
  r.command = std::move(raw.command);
  r.script = raw.script;
  r.vars = std::move(raw.vars);
  // With a cap of 4, a request for 10 gives 4 and one for 2.7 gives 2. A missing or unusable
  // number takes the default, which the cap limits too.
  r.concurrency = std::min(whole_count(raw.concurrency).value_or(kDefaultConcurrency), cap);
  // Rounded first and clamped second: 0.2 becomes 0 and then 1. Without a finite number the field
  // keeps its initial value.
  if (raw.timeout_sec && std::isfinite(*raw.timeout_sec)) {
    r.timeout_sec = static_cast<std::uint32_t>(std::clamp(std::round(*raw.timeout_sec), 1.0, double{kMaxTimeoutSec}));
  }
  const auto at = [&](std::size_t pos, std::string_view key) { return record::field(value, pos, key); };
  if (const Json* v = at(6, "cwd")) r.cwd = std::string(utf8::trim_white_space(v->get_ref<const std::string&>()));
  if (const Json* v = at(7, "pty")) r.pty = v->get<bool>();
  if (raw.confirm_count && std::isfinite(*raw.confirm_count)) {
    const double n = std::round(*raw.confirm_count);
    // This is -2^63, which a double holds exactly, whereas INT64_MAX has no exact double.
    // Comparing with -lo, which is 2^63, therefore catches every value too large for the cast.
    constexpr double lo = -9223372036854775808.0;
    r.confirm_count = n <= lo ? INT64_MIN : n >= -lo ? INT64_MAX : static_cast<std::int64_t>(n);
  }
  if (raw.has_rolling) {
    Rolling rolling;
    // Defaults to one server at a time and can't exceed the cap.
    rolling.batch_size = std::min(whole_count(raw.batch_size).value_or(1), cap);
    // Zero is a valid limit here, so whole_count, which drops anything below 1, can't be used.
    if (raw.max_failures && std::isfinite(*raw.max_failures) && *raw.max_failures >= 0) {
      rolling.max_failures = static_cast<std::uint32_t>(std::min(std::floor(*raw.max_failures), double{kMaxRollingFailures}));
    }
    r.rolling = rolling;
  }
  r.parent_job_id = short_id(raw.parent_job_id);
  r.guard_check_id = short_id(raw.guard_check_id);

  // Checked on the final texts, after cwd has been trimmed. A NUL would end the text early
  // wherever it is handled as a C string.
  if (has_nul(r.command) || has_nul(r.cwd)) return refuse();
  for (const auto& [k, v] : r.vars) {
    if (has_nul(k) || has_nul(v)) return refuse();
  }
  return r;
}

Json Request::to_json() const {
  Json o = Json::object();
  o["serverIds"] = server_ids;
  o["command"] = command;
  o["script"] = script;
  Json v = Json::object();
  for (const auto& [k, val] : vars) v[k] = val;
  o["vars"] = std::move(v);
  o["concurrency"] = concurrency;
  o["timeoutSec"] = timeout_sec;
  o["cwd"] = cwd;
  o["pty"] = pty;
  // Unset optional fields are left out instead of written as null; from_json reads both forms as
  // unset.
  if (confirm_count) o["confirmCount"] = *confirm_count;
  if (rolling) o["rolling"] = Json{{"batchSize", rolling->batch_size}, {"maxFailures", rolling->max_failures}};
  if (parent_job_id) o["parentJobId"] = *parent_job_id;
  if (guard_check_id) o["guardCheckId"] = *guard_check_id;
  return o;
}

std::optional<Request> Request::from_json(const Json& value) {
  if (!record::shaped(value, kRequestFields)) return std::nullopt;
  const auto at = [&](std::size_t pos, std::string_view key) { return record::field(value, pos, key); };
  Request r;
  const Json* ids = at(0, "serverIds");
  if (ids == nullptr || !ids->is_array()) return std::nullopt;
  for (const auto& id : *ids) {
    if (!id.is_string()) return std::nullopt;
    r.server_ids.push_back(id.get<std::string>());
  }
  const auto text = [&](std::size_t pos, std::string_view key, std::string& out) {
    return record::text(at(pos, key), out);
  };
  const auto flag = [&](std::size_t pos, std::string_view key, bool& out) {
    return record::flag(at(pos, key), out);
  };
  const auto count = [&](std::size_t pos, std::string_view key, std::uint32_t& out) {
    const Json* v = at(pos, key);
    // A missing count becomes 0, not the default that parse_request would use. Null is refused,
    // since record::whole accepts only integers.
    out = 0;
    if (v == nullptr) return true;
    const auto n = record::whole(*v, UINT32_MAX);
    if (!n) return false;
    out = static_cast<std::uint32_t>(*n);
    return true;
  };
  if (!text(1, "command", r.command) || !flag(2, "script", r.script)) return std::nullopt;
  if (const Json* v = at(3, "vars")) {
    if (!v->is_object()) return std::nullopt;
    for (const auto& [k, val] : v->items()) {
      if (!val.is_string()) return std::nullopt;
      r.vars[k] = val.get<std::string>();
    }
  }
  if (!count(4, "concurrency", r.concurrency) || !count(5, "timeoutSec", r.timeout_sec)) return std::nullopt;
  if (!text(6, "cwd", r.cwd) || !flag(7, "pty", r.pty)) return std::nullopt;
  if (const Json* v = at(8, "confirmCount"); v != nullptr && !v->is_null()) {
    if (!v->is_number_integer()) return std::nullopt;
    // An unsigned value above INT64_MAX would turn negative in the signed read below.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    r.confirm_count = v->get<std::int64_t>();
  }
  if (const Json* v = at(9, "rolling"); v != nullptr && !v->is_null()) {
    if (!v->is_object()) return std::nullopt;
    const auto b = v->find("batchSize");
    const auto f = v->find("maxFailures");
    // Both keys are required in this form, while read_raw lets either one be absent.
    if (b == v->end() || f == v->end()) return std::nullopt;
    const auto bs = record::whole(*b, UINT32_MAX);
    const auto mf = record::whole(*f, UINT32_MAX);
    if (!bs || !mf) return std::nullopt;
    r.rolling = Rolling{static_cast<std::uint32_t>(*bs), static_cast<std::uint32_t>(*mf)};
  }
  const auto opt_text = [&](std::size_t pos, std::string_view key, std::optional<std::string>& out) {
    const Json* v = at(pos, key);
    if (v == nullptr || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  if (!opt_text(10, "parentJobId", r.parent_job_id) || !opt_text(11, "guardCheckId", r.guard_check_id)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace orv_api::batch
