/*
 * Translates result rows, with their status and skip reason, between C++ values and JSON. The
 * enums are written as names taken from two tables and read back by searching the same tables.
 * Row::to_json writes an object; Row::from_json accepts that or an array of the values in the same
 * order, and gives nothing when a required field is missing or a value has the wrong type.
 */
#include "orv_api/batch/rows.hpp"

#include <array>

#include "record.hpp"

namespace orv_api::batch {

namespace {

using orv_core::Json;

// The position of a name is the numeric value of its enumerator, so this order must follow the
// enum: "running" at index 2 stands for the value 2.
constexpr std::array<std::string_view, 8> kStatus = {"waiting", "connecting", "running",   "ok",
                                                     "failed",  "timeout",    "cancelled", "skipped"};
// Indexed by enumerator in the same way; a new reason needs its name at the matching position.
constexpr std::array<std::string_view, 14> kSkip = {
    "notFound",       "notSsh",         "noUser",       "noPassword",
    "needsPassphrase", "needsSecondFactor", "hostKeyUnknown", "hostKeyChanged",
    "externalLocked", "policy",         "rollingStopped", "jumpHostKeyUnknown",
    "jumpNeedsInput", "jumpFailed"};

// Accepts a plain string or an object whose single key holds null, so "ok" and {"ok": null} read
// the same. Names must match exactly, and the index of the match becomes the enum value.
template <class E, std::size_t N>
std::optional<E> read_name(const Json& value, const std::array<std::string_view, N>& names) {
  // Views the text inside value without copying it, which holds because value outlives the search.
  std::string_view text;
  if (value.is_string()) {
    text = value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin()->is_null()) {
    text = value.begin().key();
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Keeps the key in the output, with null for an empty optional.
Json opt(const auto& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

std::string_view name_of(Status s) { return kStatus[static_cast<std::size_t>(s)]; }
std::string_view name_of(SkipReason r) { return kSkip[static_cast<std::size_t>(r)]; }
std::optional<Status> read_status(const Json& value) { return read_name<Status>(value, kStatus); }
std::optional<SkipReason> read_skip(const Json& value) { return read_name<SkipReason>(value, kSkip); }

Json Row::to_json() const {
  Json o = Json::object();
  o["serverId"] = server_id;
  o["name"] = name;
  o["host"] = host;
  o["status"] = name_of(status);
  o["exitCode"] = opt(exit_code);
  o["signal"] = opt(signal);
  o["durationMs"] = opt(duration_ms);
  o["stdout"] = stdout_text;
  o["stderr"] = stderr_text;
  o["stdoutTruncated"] = stdout_truncated;
  o["stderrTruncated"] = stderr_truncated;
  o["error"] = opt(error);
  o["skip"] = skip ? Json(name_of(*skip)) : Json(nullptr);
  // Unlike the other optional fields, the hash is left out when unset.
  if (output_hash) o["outputHash"] = *output_hash;
  return o;
}

std::optional<Row> Row::from_json(const Json& value) {
  // Fourteen is the number of positions read below, 0 to 13.
  if (!record::shaped(value, 14)) return std::nullopt;
  const auto at = [&](std::size_t pos, std::string_view key) { return record::field(value, pos, key); };
  Row r;
  // Fails on an absent, null or non-string value; an empty string passes.
  const auto required = [&](std::size_t pos, std::string_view key, std::string& out) {
    const Json* v = at(pos, key);
    if (v == nullptr || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  if (!required(0, "serverId", r.server_id) || !required(1, "name", r.name) || !required(2, "host", r.host)) {
    return std::nullopt;
  }
  const Json* st = at(3, "status");
  if (st == nullptr) return std::nullopt;
  // An unknown status name rejects the row instead of falling back to some default.
  const auto status = read_status(*st);
  if (!status) return std::nullopt;
  r.status = *status;
  // Absent and null are both "no value"; anything else must have the type.
  const auto present = [&](std::size_t pos, std::string_view key) -> const Json* {
    const Json* v = at(pos, key);
    return v == nullptr || v->is_null() ? nullptr : v;
  };
  if (const Json* v = present(4, "exitCode")) {
    const auto n = record::whole(*v, UINT32_MAX);
    if (!n) return std::nullopt;
    r.exit_code = static_cast<std::uint32_t>(*n);
  }
  const auto opt_text = [&](std::size_t pos, std::string_view key, std::optional<std::string>& out) {
    const Json* v = present(pos, key);
    if (v == nullptr) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
  };
  if (!opt_text(5, "signal", r.signal)) return std::nullopt;
  if (const Json* v = present(6, "durationMs")) {
    // No upper limit is passed, so the full unsigned 64-bit range is accepted, unlike the exit
    // code, which must fit 32 bits.
    const auto n = record::whole(*v);
    if (!n) return std::nullopt;
    r.duration_ms = *n;
  }
  // For the output texts and the truncation flags only absence is tolerated, leaving the initial
  // value; null rejects the row, in contrast to the optional fields read through present.
  const auto text = [&](std::size_t pos, std::string_view key, std::string& out) {
    return record::text(at(pos, key), out);
  };
  const auto flag = [&](std::size_t pos, std::string_view key, bool& out) {
    return record::flag(at(pos, key), out);
  };
  if (!text(7, "stdout", r.stdout_text) || !text(8, "stderr", r.stderr_text)) return std::nullopt;
  if (!flag(9, "stdoutTruncated", r.stdout_truncated) || !flag(10, "stderrTruncated", r.stderr_truncated)) {
    return std::nullopt;
  }
  if (!opt_text(11, "error", r.error)) return std::nullopt;
  if (const Json* v = present(12, "skip")) {
    // A reason missing from the table rejects the row, so it can't be mistaken for a row without
    // one.
    const auto skip = read_skip(*v);
    if (!skip) return std::nullopt;
    r.skip = skip;
  }
  if (!opt_text(13, "outputHash", r.output_hash)) return std::nullopt;
  return r;
}

}  // namespace orv_api::batch
