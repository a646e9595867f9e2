/*
 * Turns the update plan and its result into JSON text and back, and tells the app at start what
 * became of the last update. A plan goes from plan_text to parse_plan as text; a result goes
 * through a file, from write_result to read_result, and on_start moves it from launched to ok.
 * kind_name and state_name give the stored words and reading compares against the same functions,
 * so a new enumerator must also enter kKinds or kStates, or it will not be recognised.
 */
#include "orv_update/apply/plan.hpp"

#include <limits>

#include "orv_core/fsjson.hpp"
#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"

namespace orv_update::apply {

namespace {

namespace fs = std::filesystem;
using orv_core::Json;

constexpr ApplyKind kKinds[] = {ApplyKind::Nsis, ApplyKind::Portable, ApplyKind::AppImage, ApplyKind::MacApp};
constexpr ResultState kStates[] = {ResultState::Launched, ResultState::Ok, ResultState::RolledBack,
                                   ResultState::Failed};

std::string text_of(const fs::path& p) { return orv_core::utf8::lossy(p.native()); }

// Members of a parsed object, each read once with its type checked.
struct Reader {
  const Json& obj;
  // Goes false at the first bad member and is not set back, so a caller can read everything and
  // test it once at the end; until then the values may be mere defaults.
  bool ok = true;

  const Json* get(const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }
  std::string str(const char* key) {
    const Json* v = get(key);
    if (!v || !v->is_string()) {
      ok = false;
      return {};
    }
    return v->get<std::string>();
  }
  // Missing and null both mean no value; a value of another type spoils the whole object.
  std::optional<std::string> opt_str(const char* key) {
    const Json* v = get(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      ok = false;
      return std::nullopt;
    }
    return v->get<std::string>();
  }
  std::uint64_t uint(const char* key, std::uint64_t max) {
    const Json* v = get(key);
    // Negative numbers and fractions are not unsigned and fail here, as does a number above max:
    // 4294967296 for the 32-bit schema is refused rather than cut to 0.
    if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() > max) {
      ok = false;
      return 0;
    }
    return v->get<std::uint64_t>();
  }
};

}  // namespace

// These words are stored in plans and results; changing one makes files written earlier
// unreadable.
std::string_view kind_name(ApplyKind kind) {
  switch (kind) {
    case ApplyKind::Nsis: return "nsis";
    case ApplyKind::Portable: return "portable";
    case ApplyKind::AppImage: return "appimage";
    case ApplyKind::MacApp: return "macapp";
  }
  return "appimage";
}

std::string_view kind_log_name(ApplyKind kind) {
  switch (kind) {
    case ApplyKind::Nsis: return "Nsis";
    case ApplyKind::Portable: return "Portable";
    case ApplyKind::AppImage: return "Appimage";
    case ApplyKind::MacApp: return "MacApp";
  }
  return "Appimage";
}

std::string_view kind_method_label(ApplyKind kind) {
  switch (kind) {
    case ApplyKind::Nsis: return "silent-nsis";
    case ApplyKind::Portable: return "portable-swap";
    case ApplyKind::AppImage: return "appimage-swap";
    case ApplyKind::MacApp: return "macapp-swap";
  }
  return "appimage-swap";
}

std::optional<ApplyKind> kind_of(std::string_view name) {
  for (auto k : kKinds) {
    if (kind_name(k) == name) return k;
  }
  return std::nullopt;
}

std::string_view state_name(ResultState state) {
  switch (state) {
    case ResultState::Launched: return "launched";
    case ResultState::Ok: return "ok";
    case ResultState::RolledBack: return "rolled-back";
    case ResultState::Failed: return "failed";
  }
  return "failed";
}

std::string plan_text(const ApplyPlan& plan) {
  Json j = Json::object();
  j["schema"] = plan.schema;
  j["kind"] = kind_name(plan.kind);
  j["fromVersion"] = plan.from_version;
  j["toVersion"] = plan.to_version;
  j["file"] = text_of(plan.file);
  j["size"] = plan.size;
  j["sha256"] = plan.sha256;
  j["target"] = text_of(plan.target);
  j["exe"] = text_of(plan.exe);
  if (plan.data_dir) j["dataDir"] = text_of(*plan.data_dir);
  j["workDir"] = text_of(plan.work_dir);
  j["args"] = plan.args;
  j["healthSecs"] = plan.health_secs;
  j["waitSecs"] = plan.wait_secs;
  // With the replace handler, bytes that are not UTF-8 become U+FFFD; the default handler would
  // throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Accepts a plan whole or not at all. Unknown members are ignored, and the schema number and the
// paths are checked for their type only, not for their value.
std::optional<ApplyPlan> parse_plan(std::string_view text) {
  auto parsed = orv_core::json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Reader r{*parsed};
  ApplyPlan plan;
  plan.schema = static_cast<std::uint32_t>(r.uint("schema", std::numeric_limits<std::uint32_t>::max()));
  const auto kind = kind_of(r.str("kind"));
  plan.from_version = r.str("fromVersion");
  plan.to_version = r.str("toVersion");
  plan.file = r.str("file");
  plan.size = r.uint("size", std::numeric_limits<std::uint64_t>::max());
  plan.sha256 = r.str("sha256");
  plan.target = r.str("target");
  plan.exe = r.str("exe");
  if (auto d = r.opt_str("dataDir")) plan.data_dir = fs::path(*d);
  plan.work_dir = r.str("workDir");
  // The list may be missing, which means no arguments; null in its place, or a single element that
  // is not a string, refuses the plan.
  if (const Json* args = r.get("args")) {
    if (!args->is_array()) return std::nullopt;
    for (const auto& a : *args) {
      if (!a.is_string()) return std::nullopt;
      plan.args.push_back(a.get<std::string>());
    }
  }
  plan.health_secs = r.uint("healthSecs", std::numeric_limits<std::uint64_t>::max());
  plan.wait_secs = r.uint("waitSecs", std::numeric_limits<std::uint64_t>::max());
  // kind_of may fail on a well-formed string, which leaves r.ok true, so both are tested.
  if (!r.ok || !kind) return std::nullopt;
  plan.kind = *kind;
  return plan;
}

std::expected<void, std::error_code> write_result(const fs::path& path, const ApplyResult& result) {
  Json j = Json::object();
  j["state"] = state_name(result.state);
  j["kind"] = kind_name(result.kind);
  j["from"] = result.from;
  j["to"] = result.to;
  if (result.stage) j["stage"] = *result.stage;
  if (result.error) j["error"] = *result.error;
  const std::string text = j.dump(2, ' ', false, Json::error_handler_t::replace);
  // Written atomically, so a reader sees the old result or the new one, not half of one.
  auto written = orv_core::fsjson::write_bytes_atomic(path, text, orv_core::fsjson::kPrivate);
  if (written) return {};
  if (const auto* io = std::get_if<orv_core::error::Io>(&written.error().variant())) return std::unexpected(io->code);
  return std::unexpected(std::make_error_code(std::errc::io_error));
}

std::optional<ApplyResult> read_result(const fs::path& path) {
  auto bytes = orv_core::fsjson::read_bytes(path);
  if (!bytes) return std::nullopt;
  auto parsed = orv_core::json::parse_strict(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Reader r{*parsed};
  ApplyResult out;
  const std::string state = r.str("state");
  const auto kind = kind_of(r.str("kind"));
  out.from = r.str("from");
  out.to = r.str("to");
  out.stage = r.opt_str("stage");
  out.error = r.opt_str("error");
  if (!r.ok || !kind) return std::nullopt;
  out.kind = *kind;
  // An unknown state word makes the result unreadable instead of passing for the default state.
  bool known = false;
  for (auto s : kStates) {
    if (state_name(s) == state) {
      out.state = s;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  return out;
}

// A rolled-back or failed update is reported and its file left as it is. A launched one counts as
// applied only if the running version is its target: with to "2.1.0", an app running "2.0.0" gets
// nothing. A result already ok gives nothing either.
std::optional<StartReport> on_start(const fs::path& result_path, std::string_view running_version) {
  auto result = read_result(result_path);
  if (!result) return std::nullopt;
  if (result->state == ResultState::RolledBack || result->state == ResultState::Failed) {
    return Failed{result->from, result->to, result->stage.value_or(""), result->error.value_or(""), result->kind};
  }
  if (result->state == ResultState::Launched && result->to == running_version) {
    auto confirmed = *result;
    confirmed.state = ResultState::Ok;
    // The report depends on this write: with ok saved, the next start finds nothing to report.
    // When saving fails, this start reports nothing.
    if (!write_result(result_path, confirmed)) return std::nullopt;
    return Applied{result->from, result->to, result->kind};
  }
  return std::nullopt;
}

}  // namespace orv_update::apply
