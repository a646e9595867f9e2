// The profile dialog's connection test and model list, on a profile that may
// be unsaved with keys that may only have been typed; and its two helpers,
// the system proxy's description and the CA file's certificates.
#include <array>
#include <chrono>

#include "orv_ai/sysproxy.hpp"
#include "orv_api/ai/pump.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_core/utf8.hpp"
#include "orv_store/ai_profile.hpp"

namespace orv_api::ai {

using orv_ai::ErrorCode;
using orv_policy::ai::AiPolicy;

namespace {

// Takes the place of a missing or malformed id in probe_profile, so that an unsaved form can go
// through the same cleaning as a saved profile.
constexpr std::string_view kProbeId = "p_probe0000000";
// 4 MiB. The size is compared before each append, so the body can pass this by up to one frame.
constexpr std::size_t kModelBodyCap = 4 * 1024 * 1024;
constexpr std::uint32_t kTestReplyLimit = 64;
constexpr std::size_t kTestReplyChars = 200;

using Secret = orv_http::Secret;

// Keys as entered in the dialog. An empty optional means the key was not typed, which is what lets
// probe_profile look for a stored one.
struct Typed {
  std::optional<Secret> api_key, access_key, secret_key, session_token, proxy_password;
};

// Reads the optional "secrets" object of the request. A missing object, or an entry that is not a
// string, counts as nothing typed and is not an error.
Typed typed_keys(const Json& argument) {
  Typed t;
  auto it = argument.find("secrets");
  if (it == argument.end() || !it->is_object()) return t;
  auto take = [&](const char* kind, std::optional<Secret>& slot) {
    auto v = it->find(kind);
    if (v == it->end() || !v->is_string()) return;
    const auto trimmed = orv_core::utf8::trim_white_space(v->get_ref<const std::string&>());
    // A field holding only spaces leaves the slot empty, so it counts as missing and does not hide
    // a stored key.
    if (!trimmed.empty()) slot = Secret(trimmed);
  };
  take("apiKey", t.api_key);
  take("awsAccessKey", t.access_key);
  take("awsSecretKey", t.secret_key);
  take("awsSessionToken", t.session_token);
  take("proxyPassword", t.proxy_password);
  return t;
}

// Decides which keys a profile needs: true means an access key together with a secret key, false
// means the single API key.
bool uses_sigv4(const ProfileData& p) { return p.bedrock && !p.bedrock->api_key_auth; }

bool uses_proxy_account(const ProfileData& p) { return p.proxy_mode == "url" && p.proxy_user.has_value(); }

// The stored keys of a profile may go only where the stored profile sends
// them: the same provider at the same address, and the proxy password to the
// same proxy account.
bool same_destination(const ProfileData& form, const ProfileData& stored) {
  // Comparing the signing mode as well means that a form switched between SigV4 and an API key
  // does not draw on the keys stored for the other mode.
  return form.kind == stored.kind && form.endpoint() == stored.endpoint() && uses_sigv4(form) == uses_sigv4(stored);
}

bool same_proxy_account(const ProfileData& form, const ProfileData& stored) {
  return form.proxy_mode == stored.proxy_mode && form.proxy_url == stored.proxy_url &&
         form.proxy_user == stored.proxy_user;
}

}  // namespace

// Builds the profile and credentials that test and models work with, and saves nothing. The
// profile comes from the policy preset if the id is a policy one, otherwise from the cleaned form;
// typed keys come first, and stored ones fill the gaps only where the destination is unchanged.
// The policy check comes last, on the finished profile.
std::expected<Probed, AiError> AiService::probe_profile(const Json& argument, const AiPolicy& rules) const {
  const Json* form = nullptr;
  if (argument.is_object()) {
    if (auto it = argument.find("profile"); it != argument.end() && it->is_object()) form = &*it;
  }
  if (form == nullptr) return std::unexpected(AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.noSettings"));
  auto id_it = form->find("id");
  const std::string id = id_it != form->end() && id_it->is_string() ? id_it->get<std::string>() : std::string();

  const auto profiles = all_profiles(rules);
  // The pointer returned points into the local profiles vector, so it must not outlive this call
  // or a change to that vector.
  auto listed = [&](std::string_view pid) -> const ProfileData* {
    for (const auto& p : profiles) {
      if (p.id == pid) return &p;
    }
    return nullptr;
  };

  ProfileData profile;
  // For a policy id the listed preset is used and the form's own settings are ignored, so a
  // request cannot alter the address of a managed profile.
  if (orv_store::ai::is_policy_profile_id(id)) {
    const auto* managed = listed(id);
    if (!managed) return std::unexpected(AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.noSuchProvider"));
    profile = *managed;
  } else {
    Json copy = *form;
    // A valid id is kept, because it is what later finds the stored profile and its keys.
    if (!orv_store::ai::is_valid_profile_id(id)) copy["id"] = kProbeId;
    auto cleaned = orv_store::ai::sanitize_profile(copy);
    if (!cleaned) return std::unexpected(AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.badKind"));
    auto resolved = profiles::resolve_value(*cleaned, false);
    if (!resolved) return std::unexpected(AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.badSettings"));
    profile = std::move(*resolved);
  }
  // A preset may come without a model; the one entered in the form then fills in. If both are
  // empty the model stays empty, which test refuses and models accepts.
  if (profile.model.empty()) {
    if (auto m = form->find("model"); m != form->end() && m->is_string()) {
      profile.model = std::string(orv_core::utf8::trim_white_space(m->get_ref<const std::string&>()));
    }
  }

  Typed typed = typed_keys(argument);
  // SigV4 counts as missing a key if either half was not typed. The session token plays no part in
  // this decision.
  const bool key_missing =
      uses_sigv4(profile) ? (!typed.access_key || !typed.secret_key) : !typed.api_key;
  const bool password_missing = uses_proxy_account(profile) && !typed.proxy_password;
  const ProfileData* stored = listed(profile.id);
  // The two permissions are separate. If the form has a new endpoint but the same proxy account,
  // the stored proxy password may be used while the stored provider keys may not.
  const bool keys_may_go = stored && same_destination(profile, *stored);
  const bool password_may_go = stored && same_proxy_account(profile, *stored);
  Credentials c;
  c.secrets.api_key = std::move(typed.api_key);
  c.secrets.access_key = std::move(typed.access_key);
  c.secrets.secret_key = std::move(typed.secret_key);
  c.secrets.session_token = std::move(typed.session_token);
  c.proxy_password = std::move(typed.proxy_password);
  // Stored secrets are loaded only when something needed was not typed and may be taken from the
  // store, so a fully typed form does not touch them.
  if ((key_missing && keys_may_go) || (password_missing && password_may_go)) {
    auto loaded = load_secrets(*stored);
    if (loaded) {
      if (keys_may_go) {
        auto fill = [](std::optional<Secret>& slot, std::optional<Secret>& from) {
          // A typed value wins over a stored one; only an empty slot is filled.
          if (!slot) slot = std::move(from);
        };
        fill(c.secrets.api_key, loaded->secrets.api_key);
        fill(c.secrets.access_key, loaded->secrets.access_key);
        fill(c.secrets.secret_key, loaded->secrets.secret_key);
        fill(c.secrets.session_token, loaded->secrets.session_token);
      }
      if (password_may_go && !c.proxy_password) c.proxy_password = std::move(loaded->proxy_password);
    } else if (!(key_missing && loaded.error().code == ErrorCode::NoKey)) {
      return std::unexpected(std::move(loaded.error()));
    }
  }
  // Checked before the result is handed back, so neither caller builds a request for a profile the
  // policy blocks.
  if (auto blocked = policy_block(rules, profile)) return std::unexpected(std::move(*blocked));
  return Probed{std::move(profile), std::move(c)};
}

// Sends one short chat through the same request builder and stream types as the provider layer,
// then reports the time taken and the start of the reply. Each failing step returns at once
// through fail.
Json AiService::test(const Json& argument) const {
  auto rules = probe_gate();
  if (!rules) return fail(rules.error());
  auto probed = probe_profile(argument, *rules);
  if (!probed) return fail(probed.error());
  ProfileData& profile = probed->profile;
  if (profile.model.empty()) return fail(AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.modelRequired"));
  // Overrides the profile's own limit on this local copy only, as a test needs just a few words
  // back.
  profile.reply_limit = kTestReplyLimit;
  const bool korean = prompt_lang().tag() == orv_ai::Lang::Tag::Ko;
  std::vector<orv_ai::Message> messages;
  messages.push_back(orv_ai::Message::plain(
      orv_ai::Role::System, korean ? "연결 시험입니다. 짧게 답하세요." : "This is a connection test. Answer briefly."));
  messages.push_back(
      orv_ai::Message::plain(orv_ai::Role::User, korean ? "ok라고만 답하세요." : "Answer with just \"ok\"."));
  auto request = orv_ai::provider::build_chat(profile.cfg(), messages, probed->credentials.secrets);
  if (!request) return fail(request.error());
  auto options = profiles::conn_opts(profile, probed->credentials.proxy_password);
  if (!options) return fail(options.error());
  // The limits can only get shorter: a profile allowing 300 seconds for the first byte is cut to
  // 60, one allowing 20 keeps 20. The type is spelled out because std::min needs both operands to
  // be of one type.
  options->first_byte = std::min<std::chrono::milliseconds>(options->first_byte, std::chrono::seconds(60));
  options->total = std::min<std::chrono::milliseconds>(options->total, std::chrono::seconds(90));
  auto session = orv_ai::http::Session::make(std::move(*options), request->url);
  if (!session) return fail(session.error());
  std::string reply;
  std::optional<AiError> stream_error;
  // The clock starts after the session is made, so the reported duration covers the exchange
  // itself; a steady clock is not moved by changes of the system time.
  const auto start = std::chrono::steady_clock::now();
  const auto ended = run::pump(*session, *request, profile.kind, [&](orv_ai::StreamEvent item) {
    if (auto* text = std::get_if<orv_ai::event::Text>(&item)) {
      reply += text->text;
    } else if (auto* error = std::get_if<AiError>(&item); error && !stream_error) {
      // Only the first error in the stream is kept, since later ones may merely follow from it.
      stream_error = std::move(*error);
    }
  });
  const auto took = std::chrono::steady_clock::now() - start;
  // How the transfer ended is judged before errors from inside the stream, so a failure there is
  // the one reported when both exist.
  if (auto error = run::error_of_end(ended, run::carries_key(probed->credentials.secrets))) return fail(*error);
  if (stream_error) return fail(*stream_error);
  Json out = Json::object();
  out["ok"] = true;
  out["durationMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  out["model"] = profile.model;
  // Trimmed before it is cut, so leading blanks do not use up the 200 characters.
  out["reply"] = std::string(orv_core::utf8::first_chars(orv_core::utf8::trim_white_space(reply), kTestReplyChars));
  return out;
}

// Takes the same path as test up to the request, but needs no model, since the list is what the
// user chooses one from.
Json AiService::models(const Json& argument) const {
  auto rules = probe_gate();
  if (!rules) return fail(rules.error());
  auto probed = probe_profile(argument, *rules);
  if (!probed) return fail(probed.error());
  const ProfileData& profile = probed->profile;
  auto request = orv_ai::provider::build_models(profile.cfg(), probed->credentials.secrets);
  if (!request) return fail(request.error());
  // The request has two layers: an error means it could not be built, an empty value means this
  // provider offers no model list.
  if (!*request) return fail(AiError::of(ErrorCode::Invalid, "be.api.ai.profiles.noModelList"));
  auto options = profiles::conn_opts(profile, probed->credentials.proxy_password);
  if (!options) return fail(options.error());
  options->first_byte = std::min<std::chrono::milliseconds>(options->first_byte, std::chrono::seconds(30));
  options->total = std::min<std::chrono::milliseconds>(options->total, std::chrono::seconds(60));
  auto session = orv_ai::http::Session::make(std::move(*options), (*request)->url);
  if (!session) return fail(session.error());
  // Taken before run starts, because the callback needs it to cancel the transfer from inside.
  const auto handle = session->handle();
  std::string body;
  bool cut = false;
  const auto ended = session->run(**request, true, [&](const orv_ai::http::Frame& f) {
    const auto* bytes = std::get_if<orv_ai::http::frame::Bytes>(&f);
    // Frames other than body bytes are skipped, as are those that still arrive after the cancel.
    if (bytes == nullptr || cut) return;
    if (body.size() < kModelBodyCap) {
      body.append(bytes->bytes);
    } else {
      // A list cut short would read as an empty or partial one.
      cut = true;
      handle.cancel();
    }
  });
  if (auto error = run::error_of_end(ended, run::carries_key(probed->credentials.secrets))) return fail(*error);
  if (cut) return fail(orv_ai::http::truncated_error());
  Json names = Json::array();
  // Bytes that are not valid UTF-8 are replaced before parsing, so one bad name does not put
  // invalid text into the JSON.
  for (auto& name : orv_ai::provider::parse_models(profile.kind, orv_core::utf8::lossy(body))) names.push_back(name);
  Json out = Json::object();
  out["ok"] = true;
  out["models"] = std::move(names);
  return out;
}

// The "proxy" field is present even without a proxy, as null; "unsupported" and "detail" appear
// only when they have a value.
Json AiService::system_proxy(std::string_view address) {
  const auto current = orv_ai::sysproxy::current();
  const auto view = orv_ai::sysproxy::describe_with(current.source, current.settings, address);
  Json out = Json::object();
  out["source"] = view.source;
  out["proxy"] = view.proxy ? Json(*view.proxy) : Json(nullptr);
  if (view.unsupported) out["unsupported"] = *view.unsupported;
  if (view.detail) out["detail"] = *view.detail;
  return out;
}

// Reports the path, certificate count and subjects of a CA file without storing anything. A file
// that cannot be read gives an error carrying the reader's message.
Reply AiService::inspect_ca_file(std::string_view path) {
  auto text = profiles::read_ca_file(path);
  if (!text) return std::unexpected(ApiError::failed(text.error().message));
  Json subjects = Json::array();
  for (auto& s : orv_ai::http::pem_subjects(*text)) subjects.push_back(std::move(s));
  Json out = Json::object();
  out["path"] = std::string(path);
  out["certs"] = orv_ai::http::pem_cert_count(*text);
  out["subjects"] = std::move(subjects);
  return out;
}

}  // namespace orv_api::ai
