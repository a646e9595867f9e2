// Provider keys: sealed by the vault into the key file, opened for one
// request, never returned, logged or written anywhere else.
#include <span>

#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/vault.hpp"

namespace orv_api::ai {

using orv_ai::ErrorCode;

namespace {

// Measured in bytes after trimming; a key of exactly this size is still taken.
constexpr std::size_t kMaxKeyBytes = 16384;

// A byte below 0x20, DEL, or a C1 control (U+0080 to U+009F).
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) return true;
    // In UTF-8 a C1 control is 0xC2 followed by 0x80 to 0x9F. The pair 0xC2 0xA0, a no-break
    // space, passes, and so does any other character that starts with 0xC2.
    if (b == 0xc2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9f) return true;
    }
  }
  return false;
}

// Names the profile and the kind only, so key text never gets into an audit entry through it.
Json key_detail(std::string_view profile_id, std::string_view kind) {
  Json d = Json::object();
  d["profileId"] = std::string(profile_id);
  d["kind"] = std::string(kind);
  return d;
}

// A view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Why a key can't be taken for this profile and kind, or nothing.
std::optional<AiError> key_refusal(std::string_view kind, bool known, std::string_view key) {
  // Has to come first: callers leave the set of known ids empty for a bad kind, so known is false
  // then as well and the wrong message would be given.
  if (!keys::valid_kind(kind)) return AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.badKeyKind");
  if (!known) return AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.noSuchProvider");
  if (key.empty() || key.size() > kMaxKeyBytes || has_control(key)) {
    return AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.badKeyText");
  }
  return std::nullopt;
}

}  // namespace

// Holds profile_mu from the look-up of known profiles to the reply, so the set of live ids and the
// file change belong together. The key is trimmed, checked, sealed and then written; a failure at
// one of these steps returns before the session key, the audit or the state event is touched.
Json AiService::set_key(std::string_view profile_id, std::string_view kind, std::string_view key_text) {
  std::lock_guard lock(state_->profile_mu);
  const auto live = keys::valid_kind(kind) ? known_ids() : std::set<std::string>{};
  const orv_vault::SecretString key(orv_core::utf8::trim_white_space(key_text));
  if (auto refused = key_refusal(kind, live.contains(std::string(profile_id)), key.view())) return fail(*refused);
  // The label ties the sealed text to this profile and kind; load_secrets must build the same one
  // to open it.
  auto sealed = core_->vault->seal_aux(keys::aad(profile_id, kind), bytes(key.view()));
  if (!sealed) return fail(profiles::vault_err(sealed.error()));
  // put also uses live to drop entries of profiles that are no longer known.
  auto stored = state_->key_file.put(profile_id, kind, *sealed, orv_store::jsx::now_ms(), live);
  if (!stored) {
    const std::string why =
        stored.error().code ? orv_i18n::param_text(stored.error().code) : stored.error().message;
    return fail(AiError::of(ErrorCode::Failed, orv_i18n::Msg("be.api.ai.profiles.keyWriteFailed").arg("error", why)));
  }
  // Comes after the write has succeeded, so a failed write leaves the session key usable.
  drop_session_key(*state_, profile_id, kind);
  core_->audit->info("ai.key.set", orv_core::audit::detail(key_detail(profile_id, kind)));
  emit_state();
  Json out = Json::object();
  out["ok"] = true;
  out["keys"] = state_->key_file.status(profile_id);
  return out;
}

// Makes the same checks as set_key but keeps the key in memory only; neither the vault nor the key
// file is written.
Json AiService::keep_key(std::string_view profile_id, std::string_view kind, std::string_view key_text) {
  std::lock_guard lock(state_->profile_mu);
  const auto live = keys::valid_kind(kind) ? known_ids() : std::set<std::string>{};
  const orv_vault::SecretString key(orv_core::utf8::trim_white_space(key_text));
  if (auto refused = key_refusal(kind, live.contains(std::string(profile_id)), key.view())) return fail(*refused);
  {
    std::lock_guard keys_lock(state_->session_keys_mu);
    // Replaces a key kept earlier for the same profile and kind.
    state_->session_keys[std::string(profile_id)].insert_or_assign(std::string(kind), orv_http::Secret(key.view()));
  }
  Json detail = key_detail(profile_id, kind);
  // Both ways of setting a key share one audit event name; this member tells them apart.
  detail["session"] = true;
  core_->audit->info("ai.key.set", orv_core::audit::detail(std::move(detail)));
  emit_state();
  Json out = Json::object();
  out["ok"] = true;
  out["keys"] = state_->key_file.status(profile_id);
  out["sessionKeys"] = session_key_status(profile_id);
  return out;
}

// Gives each kept kind the value true and never the key; with none kept the object is empty.
Json AiService::session_key_status(std::string_view profile_id) const {
  Json out = Json::object();
  std::lock_guard lock(state_->session_keys_mu);
  if (auto it = state_->session_keys.find(profile_id); it != state_->session_keys.end()) {
    for (const auto& [kind, _] : it->second) out[kind] = true;
  }
  return out;
}

// Without a kind it drops all of the profile's session keys. The result says whether there was
// anything to drop, which clear_key uses to decide on the audit entry.
bool drop_session_key(State& state, std::string_view profile_id, std::optional<std::string_view> kind) {
  std::lock_guard lock(state.session_keys_mu);
  auto it = state.session_keys.find(profile_id);
  if (it == state.session_keys.end()) return false;
  bool dropped = false;
  if (!kind) {
    dropped = !it->second.empty();
    it->second.clear();
  } else if (auto k = it->second.find(*kind); k != it->second.end()) {
    it->second.erase(k);
    dropped = true;
  }
  // No profile is left with an empty map. The iterator is invalid after this.
  if (it->second.empty()) state.session_keys.erase(it);
  return dropped;
}

Reply AiService::clear_key(std::string_view profile_id, std::string_view kind) {
  std::lock_guard lock(state_->profile_mu);
  if (!keys::valid_kind(kind)) {
    return std::unexpected(ApiError::failed(orv_i18n::Msg("be.api.ai.profiles.badKeyKindDot").render()));
  }
  auto removed = state_->key_file.remove(profile_id, kind);
  if (!removed) {
    if (removed.error().code) return std::unexpected(failed(removed.error().code));
    return std::unexpected(failed(removed.error().message));
  }
  // The session key is dropped on the left of the "or" on purpose: the other way round, a key
  // removed from the file would skip the call and leave the session copy behind. When neither
  // place held a key, nothing is audited or announced.
  if (drop_session_key(*state_, profile_id, kind) || *removed) {
    core_->audit->info("ai.key.clear", orv_core::audit::detail(key_detail(profile_id, kind)));
    emit_state();
  }
  return state_->key_file.status(profile_id);
}

// Collects what one request needs. A required kind with no key ends in NoKey, an optional one just
// leaves its slot empty, and a vault error ends the call in both cases.
std::expected<Credentials, AiError> AiService::load_secrets(const ProfileData& profile) const {
  Credentials out;
  // Has three outcomes: an error, no key, or a key. The key file is asked first, and session keys
  // count only when it has no sealed text for this kind.
  auto open = [&](std::string_view kind) -> std::expected<std::optional<orv_http::Secret>, AiError> {
    auto sealed = state_->key_file.sealed(profile.id, kind);
    if (!sealed) {
      std::lock_guard lock(state_->session_keys_mu);
      auto kept = state_->session_keys.find(profile.id);
      if (kept == state_->session_keys.end()) return std::nullopt;
      auto key = kept->second.find(kind);
      if (key == kept->second.end()) return std::nullopt;
      // Copied while the lock is held, so dropping the session key later doesn't affect this
      // request.
      return key->second;
    }
    auto opened = core_->vault->open_aux(keys::aad(profile.id, kind), *sealed);
    if (!opened) return std::unexpected(profiles::vault_err(opened.error()));
    return orv_http::Secret(opened->view());
  };
  // Any kind other than the three named lands in api_key.
  auto slot = [&](std::string_view kind) -> std::optional<orv_http::Secret>& {
    if (kind == "awsAccessKey") return out.secrets.access_key;
    if (kind == "awsSecretKey") return out.secrets.secret_key;
    if (kind == "awsSessionToken") return out.secrets.session_token;
    return out.secrets.api_key;
  };
  const auto kinds = profiles::key_kinds(profile);
  for (auto kind : kinds.required) {
    auto got = open(kind);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) return std::unexpected(AiError::of(ErrorCode::NoKey, "be.api.ai.profiles.keyNotSaved"));
    slot(kind) = std::move(*got);
  }
  for (auto kind : kinds.optional) {
    auto got = open(kind);
    if (!got) return std::unexpected(std::move(got.error()));
    slot(kind) = std::move(*got);
  }
  // The password is looked up only for a proxy given by URL with a user name, and a missing one is
  // no error.
  if (profile.proxy_mode == "url" && profile.proxy_user) {
    auto got = open("proxyPassword");
    if (!got) return std::unexpected(std::move(got.error()));
    out.proxy_password = std::move(*got);
  }
  return out;
}

}  // namespace orv_api::ai
