/*
 * Rebuilds one stored AI profile as a fresh object, taking over only the members it knows. An
 * unusable id or provider refuses the whole profile; other unusable members fall back to a default
 * or are left out. The provider decides which extra sub-object is built, and small helpers clean
 * each part. The text, URL and id checks hold no state and also serve the cleaning of the
 * surrounding AI section.
 */
#include "orv_store/ai_profile.hpp"

#include <algorithm>
#include <array>

#include "ai_text.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "record.hpp"
#include "settings_read.hpp"
#include "orv_store/text.hpp"

namespace orv_store::ai {
namespace {

using settings::read::field;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Compared exactly, case included: a provider that is not listed here makes sanitize_profile
// refuse the profile.
constexpr std::array<std::string_view, 6> kProviders{"anthropic",   "openai",  "gemini",
                                                     "azureOpenai", "bedrock", "openaiCompatible"};

// An unusable value leaves the key absent instead of storing an empty text.
void put_clean(Json& out, std::string_view key, const Json& in, std::size_t max_chars) {
  if (auto s = clean_str(field(in, key), max_chars)) out[std::string(key)] = std::move(*s);
}

// Both members are written whatever was stored; anything but exactly "sigv4" becomes "apiKey".
Json bedrock_of(const Json* stored) {
  const Json& in = settings::read::object_or_empty(stored);
  Json out = Json::object();
  out["region"] = clean_str(field(in, "region"), 40).value_or("us-east-1");
  const std::string* mode = record::text_member(in, "authMode");
  out["authMode"] = mode && *mode == "sigv4" ? "sigv4" : "apiKey";
  return out;
}

Json azure_of(const Json* stored) {
  const Json& in = settings::read::object_or_empty(stored);
  Json out = Json::object();
  // An empty optional never equals an engaged one, so a missing or refused value falls to "v1".
  out["urlStyle"] = clean_str(field(in, "urlStyle"), 20) == std::optional<std::string>("deployment")
                        ? "deployment"
                        : "v1";
  put_clean(out, "resource", in, 100);
  put_clean(out, "deployment", in, 100);
  put_clean(out, "apiVersion", in, 40);
  return out;
}

// The URL and user name survive only in mode "url"; in another mode they are dropped. An unusable
// URL does not change the mode, it only leaves "url" absent.
Json proxy_of(const Json* stored) {
  const Json& in = settings::read::object_or_empty(stored);
  Json out = Json::object();
  const std::string mode =
      settings::read::word_or(in, "mode", {"direct", "system", "url"}, "system");
  out["mode"] = mode;
  if (mode == "url") {
    if (std::string url = clean_base_url(field(in, "url")); !url.empty())
      out["url"] = std::move(url);
    put_clean(out, "username", in, 200);
  }
  return out;
}

// Each limit is judged alone and dropped, not clamped, when out of range: connectSec 121 vanishes
// while idleSec 60 beside it stays. When none is left the result is nothing, so the profile gets
// no "timeouts" at all.
std::optional<Json> timeouts_of(const Json* stored) {
  if (!stored || !stored->is_object()) return std::nullopt;
  struct Limit {
    std::string_view key;
    double lo, hi;
  };
  constexpr std::array<Limit, 4> kLimits{{{"connectSec", 1, 120},
                                          {"firstByteSec", 5, 1800},
                                          {"idleSec", 5, 600},
                                          {"totalSec", 10, 3600}}};
  Json out = Json::object();
  for (const auto& l : kLimits) {
    if (auto v = ai_text::whole_in(field(*stored, l.key), l.lo, l.hi)) out[std::string(l.key)] = *v;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

// Text that is too long is refused, not cut. The length is counted in decoded characters after
// trimming, not in bytes.
std::optional<std::string> clean_str(const Json* value, std::size_t max_chars) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view s = orv_core::utf8::trim_white_space(value->get_ref<const std::string&>());
  if (s.empty() || text::has_control(s)) return std::nullopt;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++chars) {
    // Tested before decoding another character, so exactly max_chars passes: with a limit of 2,
    // "ab" ends the loop and "abc" is refused at "c".
    if (chars == max_chars) return std::nullopt;
    text::decode_next(s, i);
  }
  return std::string(s);
}

// Refusal is an empty text, the same as no URL. The 2048 limit is in bytes and applies before
// trailing slashes go; an ending "/v1//" becomes "/v1".
std::string clean_base_url(const Json* value) {
  if (!value || !value->is_string()) return {};
  std::string_view s = orv_core::utf8::trim_white_space(value->get_ref<const std::string&>());
  if (s.size() > 2048 || text::has_control(s) || text::has_unicode_ws(s)) return {};
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// "p_abc123" passes with six characters after the prefix; "p_abc12" does not.
bool is_valid_profile_id(std::string_view id) {
  if (!id.starts_with("p_")) return false;
  const std::string_view rest = id.substr(2);
  return rest.size() >= 6 && rest.size() <= 32 && std::ranges::all_of(rest, is_ascii_alnum);
}

// "pol_" and 12 hexadecimal digits. The second character differs from the "p_" form, so no id is
// of both kinds, and sanitize_profile never accepts this one.
bool is_policy_profile_id(std::string_view id) {
  return id.size() == 16 && id.starts_with("pol_") && std::ranges::all_of(id.substr(4), is_hex);
}

std::optional<Json> sanitize_profile(const Json& value) {
  const std::string* id = record::text_member(value, "id");
  if (!id || !is_valid_profile_id(*id)) return std::nullopt;
  const std::string* provider = record::text_member(value, "provider");
  if (!provider || std::ranges::find(kProviders, *provider) == kProviders.end()) {
    return std::nullopt;
  }

  Json out = Json::object();
  out["id"] = *id;
  if (auto name = clean_str(field(value, "name"), 80)) {
    out["name"] = std::move(*name);
  } else {
    out["name"] = orv_i18n::Msg("be.store.names.aiProvider").render_in(orv_i18n::stored_language());
  }
  out["provider"] = *provider;
  out["baseUrl"] = clean_base_url(field(value, "baseUrl"));
  out["model"] = clean_str(field(value, "model"), 200).value_or("");

  // Only the chosen provider's own settings are carried over; those stored for another provider
  // are dropped.
  if (*provider == "openaiCompatible") {
    if (auto preset =
            settings::read::word(value, "preset", {"ollama", "vllm", "lmstudio", "corp"})) {
      out["preset"] = std::move(*preset);
    }
  } else if (*provider == "bedrock") {
    out["bedrock"] = bedrock_of(field(value, "bedrock"));
  } else if (*provider == "azureOpenai") {
    out["azure"] = azure_of(field(value, "azure"));
  }

  out["proxy"] = proxy_of(field(value, "proxy"));
  put_clean(out, "caFile", value, 1024);
  if (auto t = timeouts_of(field(value, "timeouts"))) out["timeouts"] = std::move(*t);
  if (auto r = ai_text::whole_in(field(value, "replyLimit"), 256, 65536)) out["replyLimit"] = *r;
  if (auto tools = settings::read::word(value, "agentTools", {"off", "native", "text"})) {
    out["agentTools"] = std::move(*tools);
  }
  // Absent and false both leave the key out, so it is present only as true.
  if (settings::read::opt_bool(value, "agentSendParallelOff") == true) {
    out["agentSendParallelOff"] = true;
  }
  return out;
}

}  // namespace orv_store::ai
