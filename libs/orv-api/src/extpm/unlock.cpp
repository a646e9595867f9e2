// The unlock prompt of a connection, and the audited provider unlock that it
// and the "extpm:unlock" channel share.
#include <chrono>

#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "failure_audit.hpp"

namespace orv_api::extpm {

namespace {

constexpr std::string_view kPromptEvent = "ssh:extpmPrompt";
constexpr int kTries = 3;

}  // namespace

void Early::publish(Unlocked value) {
  const bool cancelled_by_user = value.kind == Unlocked::Kind::Cancelled;
  {
    std::lock_guard lock(mu);
    result = std::move(value);
  }
  cv.notify_all();
  if (cancelled_by_user) user_cancel.set_value();
}

bool Early::wait(Unlocked& out) {
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return result.has_value() || sender_gone; });
  if (!result) return false;
  out = *result;
  return true;
}

ParsedAnswer parse_answer(const Json& value) {
  ParsedAnswer out{"cancel", std::nullopt};
  if (!value.is_object()) return out;
  if (const auto it = value.find("answer"); it != value.end() && it->is_string()) {
    const auto& word = it->get_ref<const std::string&>();
    if (word == "unlock" || word == "manual" || word == "cancel") out.word = word;
  }
  if (const auto it = value.find("password");
      it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
    out.password = SecretString(it->get_ref<const std::string&>());
  return out;
}

Result unlock_audited(Core& core, const ExtPmProfile& profile, std::optional<SecretString> password) {
  (void)core.extpm->take_timings(profile.id);
  const auto start = std::chrono::steady_clock::now();
  Result outcome;
  if (auto handle = core.extpm->runtime(profile.id)) {
    outcome = core.extpm->unlock_shared(*handle, std::move(password));
  } else {
    outcome = std::unexpected(handle.error());
  }
  password.reset();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  Json detail{{"profileId", profile.id},
              {"provider", orv_extpm::types::name(profile.provider)},
              {"ok", outcome.has_value()},
              {"durationMs", ms},
              {"steps", core.extpm->take_timings(profile.id).to_json()}};
  if (!outcome) record_failure(detail, outcome.error());
  core.audit->log(outcome ? orv_core::audit::Level::Info : orv_core::audit::Level::Warn, "vault.external.unlock",
                  orv_core::audit::detail(std::move(detail)));
  return outcome;
}

Unlocked prompt_unlock(const std::shared_ptr<Core>& core, const ExtPmProfile& profile,
                       const std::optional<std::string>& window, std::string_view reason,
                       const std::shared_ptr<Early>& early) {
  using Kind = Unlocked::Kind;
  const auto gate = core->gate(profile.id);
  std::lock_guard held(*gate);
  if (core->extpm->is_unlocked(profile.id)) return {Kind::Ready, std::nullopt};
  for (int refused = 0;;) {
    if (early && early->cancelled) return {Kind::Cancelled, std::nullopt};
    const bool manual_allowed = core->policy->external_pm().allow_local_fallback;
    Json payload{{"profileId", profile.id},
                 {"provider", orv_extpm::types::name(profile.provider)},
                 {"profileName", profile.name},
                 {"reason", reason},
                 {"manualAllowed", manual_allowed}};
    if (refused > 0) payload["error"] = "badPassword";
    const std::string id = prompts::new_id();
    if (early) {
      {
        std::lock_guard lock(early->mu);
        early->prompt_id = id;
      }
      if (early->cancelled) {
        std::lock_guard lock(early->mu);
        early->prompt_id.reset();
        return {Kind::Cancelled, std::nullopt};
      }
    }
    Json answer = nullptr;
    if (auto question = core->prompts.open_in(id, window, kPromptEvent, std::move(payload))) {
      // A guard dropped while the question was being opened withdrew
      // nothing: the question goes now.
      if (early && early->cancelled) {
        core->prompts.withdraw(window, kPromptEvent, id);
      }
      answer = question->wait(std::nullopt);
    }
    if (early) {
      std::lock_guard lock(early->mu);
      early->prompt_id.reset();
    }
    auto parsed = parse_answer(answer);
    orv_core::json::scrub(answer);
    // Typing the password is the policy's to allow, whatever the window sent.
    if (parsed.word == "manual" && manual_allowed) return {Kind::Manual, std::nullopt};
    if (parsed.word != "unlock") return {Kind::Cancelled, std::nullopt};
    const auto done = unlock_audited(*core, profile, std::move(parsed.password));
    if (done) {
      core->extpm_changed();
      return {Kind::Ready, std::nullopt};
    }
    if (done.error().code() == ExtPmError::Code::BadPassword && ++refused < kTries) continue;
    return {Kind::Failed, done.error()};
  }
}

}  // namespace orv_api::extpm
