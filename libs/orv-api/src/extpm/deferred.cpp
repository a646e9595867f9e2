// The password of an SSH connection whose account is linked to an item: a
// password the user typed for this server earlier, else the password
// manager under a time limit, unlocking it through a prompt when it is
// locked, else a typed password or a failure as the policy says.
#include <chrono>

#include "orv_api/core.hpp"
#include "orv_api/extpm/service.hpp"
#include "orv_api/ssh/env.hpp"
#include "orv_i18n/message.hpp"
#include "failure_audit.hpp"
#include "tasks.hpp"

namespace orv_api::extpm {

using orv_extpm::types::ProviderKind;
using orv_ssh::records::DeferredError;
using Code = ExtPmError::Code;
using Answer = std::expected<SecretString, DeferredError>;

namespace {

constexpr std::chrono::seconds kFirstLimit{45};
constexpr std::chrono::seconds kRetryLimit{25};
constexpr int kPromptsMax = 3;

std::string provider_name(ProviderKind kind) { return kind == ProviderKind::Bitwarden ? "bitwarden" : "onepassword"; }

// Cancels the early prompt when the engine lets go of it.
struct EarlyGuard {
  EarlyGuard(std::shared_ptr<Early> e, std::shared_ptr<Core> c) : early(std::move(e)), core(std::move(c)) {}
  EarlyGuard(const EarlyGuard&) = delete;
  EarlyGuard& operator=(const EarlyGuard&) = delete;
  std::shared_ptr<Early> early;
  std::shared_ptr<Core> core;
  ~EarlyGuard() {
    early->cancelled = true;
    early->cv.notify_all();
    std::optional<std::string> id;
    {
      std::lock_guard lock(early->mu);
      id = std::exchange(early->prompt_id, std::nullopt);
    }
    if (id) core->prompts.withdraw(early->window, "ssh:extpmPrompt", *id);
  }
};

}  // namespace

ExtDeferred::ExtDeferred(std::shared_ptr<Core> core, ExternalRef ref, std::string conn_id,
                         std::optional<std::string> window, Json server, Json user)
    : core_(std::move(core)),
      ref_(std::move(ref)),
      conn_id_(std::move(conn_id)),
      window_(std::move(window)),
      server_(std::move(server)),
      user_(std::move(user)) {}

std::string ExtDeferred::server_id() const {
  if (server_.is_object())
    if (const auto it = server_.find("id"); it != server_.end() && it->is_string()) return it->get<std::string>();
  return {};
}

std::future<Answer> ExtDeferred::resolve(bool again) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  auto self = shared_from_this();
  if (!spawn("extpm-resolve", [self, promise, again] { promise->set_value(self->run(again)); }))
    promise->set_value(std::unexpected(DeferredError::message(ExtPmError::failed("thread").message())));
  return future;
}

bool ExtDeferred::manual_allowed() { return core_->policy->external_pm().allow_local_fallback; }

std::optional<std::string> ExtDeferred::provider() {
  const auto profile = core_->extpm_profile(ref_.profile_id);
  if (!profile) return std::nullopt;
  return provider_name(profile->provider);
}

std::shared_ptr<void> ExtDeferred::prefetch() {
  const auto profile = core_->extpm_profile(ref_.profile_id);
  if (!profile || profile->provider != ProviderKind::Bitwarden) return nullptr;
  if (core_->extpm->is_unlocked(profile->id) || !core_->extpm->runtime(profile->id)) return nullptr;
  if (const auto known = core_->extpm->last_known_state(profile->id);
      known && known->kind != orv_extpm::types::ProviderState::Kind::Locked &&
      known->kind != orv_extpm::types::ProviderState::Kind::Unlocked)
    return nullptr;
  auto early = std::make_shared<Early>();
  early->window = window_;
  {
    std::lock_guard lock(early_mu_);
    early_ = early;
  }
  const bool started = spawn("extpm-early", [core = core_, early, profile = *profile] {
    auto result = prompt_unlock(core, profile, early->window, "locked", early);
    early->publish(std::move(result));
  });
  if (!started) {
    std::lock_guard lock(early->mu);
    early->sender_gone = true;
  }
  return std::make_shared<EarlyGuard>(early, core_);
}

void ExtDeferred::rejected() {
  if (fresh_fetch_.exchange(false)) core_->extpm->note_rejected(ref_);
  core_->extpm->forget_password(ref_, server_id());
}

std::optional<std::shared_future<void>> ExtDeferred::early_cancelled() {
  std::lock_guard lock(early_mu_);
  if (!early_) return std::nullopt;
  return early_->user_cancelled;
}

void ExtDeferred::typed_accepted(const SecretString& password) {
  core_->extpm->remember_password(ref_, server_id(), password);
}

DeferredError ExtDeferred::fallback_with(const ExtPmError& error, std::string message) const {
  if (error.code() == Code::PolicyBlocked) return DeferredError::message(std::move(message));
  // The typed-password prompt carries the manager's own account of the
  // failure: a summary would hide what to try.
  if (core_->policy->external_pm().allow_local_fallback) return DeferredError::failed(std::move(message));
  return DeferredError::message(std::move(message));
}

void ExtDeferred::audit_resolve(std::string_view provider, bool ok, bool cached, std::optional<std::string_view> code,
                                std::optional<std::string_view> source, const ExtPmError* failure) {
  Json detail{{"profileId", ref_.profile_id}, {"provider", provider}, {"itemId", ref_.item_id}};
  detail["serverId"] = nullptr;
  if (server_.is_object())
    if (const auto it = server_.find("id"); it != server_.end()) detail["serverId"] = *it;
  detail["connId"] = conn_id_;
  detail["ok"] = ok;
  detail["cached"] = cached;
  if (failure) {
    record_failure(detail, *failure);
  } else if (code) {
    detail["error"] = *code;
  }
  if (source) detail["source"] = *source;
  {
    std::lock_guard lock(stats_mu_);
    detail["durationMs"] = total_ms_;
    detail["steps"] = steps_.to_json();
  }
  core_->audit->log(ok ? orv_core::audit::Level::Info : orv_core::audit::Level::Warn, "vault.external.resolve",
                    orv_core::audit::AuditFields{conn_id_, server_, user_, std::move(detail)});
}

Answer ExtDeferred::run(bool retry) {
  const auto profile = core_->extpm_profile(ref_.profile_id);
  if (!profile) {
    audit_resolve("", false, false, "noProfile", std::nullopt);
    const ExtPmError missing(Code::NotFound);
    return std::unexpected(fallback_with(missing, missing.message()));
  }
  const std::string_view label = orv_extpm::types::name(profile->provider);
  const std::string server = server_id();
  if (retry) {
    core_->extpm->forget_password(ref_, server);
  } else if (auto typed = core_->extpm->remembered_password(ref_, server)) {
    audit_resolve(label, true, true, std::nullopt, "typed");
    return std::move(*typed);
  }
  const auto limit = orv_extpm::runner::scaled(retry ? kRetryLimit : kFirstLimit);
  auto manager = core_->extpm;
  for (int prompts = 0;;) {
    (void)manager->take_timings(ref_.profile_id);
    const auto start = std::chrono::steady_clock::now();
    const auto progress = [core = core_, window = window_, conn = conn_id_, name = provider_name(profile->provider)] {
      ssh::emit_progress(*core, window, conn, orv_ssh::records::ProgressStage::ExternalSync, name);
    };
    auto got = within<std::expected<orv_extpm::provider::Resolved, ExtPmError>>(
        limit, [manager, ref = ref_, retry, progress](std::stop_token stop) {
          return manager->resolve_with(ref, retry, progress, std::move(stop));
        });
    {
      const auto took = std::chrono::steady_clock::now() - start;
      const auto timings = manager->take_timings(ref_.profile_id);
      std::lock_guard lock(stats_mu_);
      total_ms_ += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
      steps_.version_ms += timings.version_ms;
      steps_.unlock_ms += timings.unlock_ms;
      steps_.get_ms += timings.get_ms;
      steps_.sync_ms += timings.sync_ms;
    }
    if (!got) {
      audit_resolve(label, false, false, "timeout", std::nullopt);
      return std::unexpected(
          fallback_with(ExtPmError(Code::Timeout), orv_i18n::Msg("be.api.extpm.resolveTimeout").render()));
    }
    if (*got) {
      if (retry && !(*got)->from_cache) fresh_fetch_ = true;
      audit_resolve(label, true, (*got)->from_cache, std::nullopt, std::nullopt);
      return std::move((*got)->secret);
    }
    const ExtPmError error = got->error();
    const bool unlockable = error.code() == Code::Locked || error.code() == Code::NeedLogin;
    if (!unlockable || prompts >= kPromptsMax) {
      audit_resolve(label, false, false, std::nullopt, std::nullopt, &error);
      return std::unexpected(fallback_with(error, error.message()));
    }
    ++prompts;
    core_->extpm_changed();
    std::string_view reason = error.code() == Code::Locked ? "locked" : "needLogin";
    std::shared_ptr<Early> early;
    {
      std::lock_guard lock(early_mu_);
      early = std::exchange(early_, nullptr);
    }
    Unlocked result;
    bool decided = early && early->wait(result);
    if (decided && result.kind == Unlocked::Kind::Failed && result.error && result.error->code() == Code::NeedLogin) {
      reason = "needLogin";
      decided = false;
    }
    if (!decided) result = prompt_unlock(core_, *profile, window_, reason, nullptr);
    switch (result.kind) {
      case Unlocked::Kind::Ready:
        continue;
      case Unlocked::Kind::Manual:
        audit_resolve(label, false, false, std::nullopt, std::nullopt, &error);
        return std::unexpected(fallback_with(error, error.message()));
      case Unlocked::Kind::Cancelled:
        return std::unexpected(DeferredError::cancelled());
      case Unlocked::Kind::Failed: {
        const ExtPmError failed = result.error.value_or(error);
        audit_resolve(label, false, false, std::nullopt, std::nullopt, &failed);
        return std::unexpected(fallback_with(failed, failed.message()));
      }
    }
  }
}

}  // namespace orv_api::extpm
