/*
 * Rebuilds the settings of a local shell from stored JSON, keeping shell, cwd and env where they
 * are usable and leaving out everything else. An unusable value is dropped without an error, so
 * the result may be an empty object.
 */
#include "orv_store/local.hpp"

#include <algorithm>

#include "orv_core/utf8.hpp"
#include "record.hpp"
#include "orv_store/text.hpp"

namespace orv_store::local {
namespace {

constexpr std::size_t kMaxEnv = 64;
// Must stay upper case: valid_name raises the letters of a candidate before comparing, so
// "Varnhelm_x" is refused too.
constexpr std::string_view kOwnPrefix = "VARNHELM_";

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  if (name.front() >= '0' && name.front() <= '9') return false;
  for (char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  if (name.size() >= kOwnPrefix.size()) {
    bool same = true;
    for (std::size_t i = 0; i < kOwnPrefix.size(); ++i) {
      char c = name[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = same && c == kOwnPrefix[i];
    }
    if (same) return false;
  }
  return true;
}

std::optional<std::string> trimmed_text(const Json& obj, std::string_view key,
                                        std::size_t max_bytes) {
  const std::string* s = record::text_member(obj, key);
  if (!s) return std::nullopt;
  const std::string_view t = orv_core::utf8::trim_white_space(*s);
  // The limit counts bytes after trimming, so surrounding blanks do not use it up.
  if (t.empty() || t.size() > max_bytes || text::has_control(t)) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> sanitize_env(const Json& value) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!value.is_array()) return out;
  for (const Json& e : value) {
    const std::string* name = record::text_member(e, "name");
    const std::string* val = record::text_member(e, "value");
    if (!name || !val) continue;
    if (!valid_name(*name) || val->size() > 4096 || text::has_nul(*val)) continue;
    // Erasing first lets the last value of a repeated name win. It also frees a place, so a
    // repeated name is still accepted when the list already holds 64. Names that differ only in
    // case are kept apart.
    std::erase_if(out, [&](const auto& p) { return p.first == *name; });
    if (out.size() == kMaxEnv) break;
    out.emplace_back(*name, *val);
  }
  return out;
}

Json sanitize_local_settings(const Json* value) {
  Json out = Json::object();
  if (!value || !value->is_object()) return out;
  if (auto shell = trimmed_text(*value, "shell", 160)) out["shell"] = *shell;
  if (auto cwd = trimmed_text(*value, "cwd", 1024)) out["cwd"] = *cwd;
  const Json* env_member = record::member(*value, "env");
  // A missing env is passed as null, which is not an array and so gives an empty list.
  const auto env = sanitize_env(env_member ? *env_member : Json());
  if (!env.empty()) {
    Json list = Json::array();
    for (const auto& [n, v] : env) list.push_back(Json{{"name", n}, {"value", v}});
    out["env"] = std::move(list);
  }
  return out;
}

}  // namespace orv_store::local
