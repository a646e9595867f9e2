// The offer, after a connection in which the user typed the password of a
// linked account, to write that password into the password-manager item.
#include <set>

#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_i18n/message.hpp"
#include "tasks.hpp"

namespace orv_api::extpm {

namespace {

constexpr std::chrono::seconds kAnswerLimit{120};
constexpr std::chrono::seconds kWriteLimit{150};

// One offer per item at a time, process-wide.
std::mutex in_flight_mu;
std::set<std::string> in_flight;

class InFlight {
 public:
  explicit InFlight(std::string key) : key_(std::move(key)) {
    std::lock_guard lock(in_flight_mu);
    owned_ = in_flight.insert(key_).second;
  }
  ~InFlight() {
    if (!owned_) return;
    std::lock_guard lock(in_flight_mu);
    in_flight.erase(key_);
  }
  bool owned() const { return owned_; }

 private:
  std::string key_;
  bool owned_ = false;
};

}  // namespace

void offer_write(const std::shared_ptr<Core>& core, const std::string& window, const ExternalRef& ref,
                 const Json& server, SecretString password) {
  using orv_extpm::types::ProviderKind;
  const auto profile = core->extpm_profile(ref.profile_id);
  if (!profile) return;
  const auto rules = core->policy->external_pm();
  const bool muted = core->extpm->write_offer_muted(ref.profile_id, ref.item_id);
  const bool unlocked = core->extpm->is_unlocked(ref.profile_id);
  if (password.empty() || !rules.allow_write || profile->provider == ProviderKind::OnePassword || muted || !unlocked)
    return;
  if (core->extpm->cached_password_is(ref, password.view())) return;
  const InFlight guard(ref.profile_id + std::string(1, '\0') + ref.item_id);
  if (!guard.owned()) return;
  auto baseline = core->extpm->item_revision(ref);

  const std::string item_name = ref.display && !ref.display->item_name.empty() ? ref.display->item_name : ref.item_id;
  Json server_name = nullptr;
  if (server.is_object())
    if (const auto it = server.find("name"); it != server.end()) server_name = *it;
  Json payload{{"profileId", profile->id},
               {"provider", orv_extpm::types::name(profile->provider)},
               {"profileName", profile->name},
               {"itemName", item_name},
               {"serverName", std::move(server_name)}};
  const Json answer =
      core->prompts.ask_in_id(prompts::new_id(), window, "extpm:writePrompt", std::move(payload), kAnswerLimit);
  if (!answer.is_object()) return;
  const auto word = answer.find("answer");
  if (word == answer.end() || !word->is_string()) return;

  const Json who{{"profileId", profile->id}, {"provider", orv_extpm::types::name(profile->provider)},
                 {"itemId", ref.item_id}};
  if (*word == "never") {
    if (!core->extpm->mute_write_offer(ref.profile_id, ref.item_id)) return;
    Json detail{{"action", "muteWriteOffer"}};
    for (const auto& [k, v] : who.items()) detail[k] = v;
    core->audit->info("vault.external.profile", orv_core::audit::detail(std::move(detail)));
    return;
  }
  if (*word != "save") return;

  auto manager = core->extpm;
  auto written = within<Result>(orv_extpm::runner::scaled(kWriteLimit),
                                [manager, ref, secret = std::move(password), baseline](std::stop_token stop) {
                                  return manager->write_password(ref, secret, baseline, std::move(stop));
                                });
  const Result outcome = written ? *written : Result(std::unexpected(ExtPmError(ExtPmError::Code::Timeout)));
  Json detail = who;
  detail["ok"] = outcome.has_value();
  if (!outcome) {
    const auto& e = outcome.error();
    detail["error"] = e.code() == ExtPmError::Code::Failed ? std::string(e.reason()) : std::string(e.code_name());
  }
  orv_core::audit::AuditFields fields;
  if (server.is_object()) fields.server = server;
  fields.detail = std::move(detail);
  core->audit->log(outcome ? orv_core::audit::Level::Info : orv_core::audit::Level::Warn, "vault.external.write",
                   std::move(fields));
  Json result{{"ok", outcome.has_value()}, {"itemName", item_name}};
  if (outcome) {
    result["message"] = orv_i18n::Msg("be.api.extpm.writeOk").arg("item", item_name).render();
  } else {
    result["message"] = orv_i18n::Msg("be.api.extpm.writeFailed")
                            .arg("item", item_name)
                            .arg("why", outcome.error().message())
                            .render();
    result["code"] = outcome.error().code_name();
  }
  core->sink->emit_to(window, "extpm:writeResult", {std::move(result)});
}

}  // namespace orv_api::extpm

namespace orv_api {

void Core::extpm_offer_write(std::string window, orv_extpm::types::ExternalRef ref, Json server,
                             orv_vault::SecretString password) {
  auto self = shared_from_this();
  extpm::spawn("extpm-offer", [self, window = std::move(window), ref = std::move(ref), server = std::move(server),
                               password = std::move(password)]() mutable {
    extpm::offer_write(self, window, ref, server, std::move(password));
  });
}

}  // namespace orv_api
