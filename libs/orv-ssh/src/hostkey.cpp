#include "attempt.hpp"

namespace orv_ssh::connect {

using orv_store::known_hosts::HostKeyCheck;

HostVerifier::HostVerifier(std::shared_ptr<ConnectEnv> env,
                           const orv_store::servers::ServerEntry& entry,
                           audit_fields::AuditBase base, std::shared_ptr<std::atomic<bool>> rejected,
                           audit_fields::ChainInfo chain)
    : host_(entry.host()),
      port_(entry.port()),
      base_(std::move(base)),
      chain_(std::move(chain)),
      env_(std::move(env)),
      rejected_(std::move(rejected)) {}

std::optional<records::HostKeyFact> HostVerifier::fact() const {
  std::lock_guard lock(fact_mu_);
  return fact_;
}

void HostVerifier::record(std::string_view status, const std::vector<std::uint8_t>& blob) {
  std::lock_guard lock(fact_mu_);
  if (fact_) return;
  fact_ = records::HostKeyFact{orv_store::known_hosts::key_algorithm(blob),
                               orv_store::known_hosts::fingerprint(blob), std::string(status)};
}

bool HostVerifier::refuse() {
  rejected_->exchange(true);
  return false;
}

std::expected<bool, ConnectError> HostVerifier::verify(const std::vector<std::uint8_t>& blob,
                                                       const Stopper& stop) {
  if (accepted_ && *accepted_ == blob) return true;
  env_->progress(base_.conn_id, records::ProgressStage::HostKey, std::nullopt);
  orv_core::audit::Audit& audit = env_->audit();
  const HostKeyCheck check = env_->check_host(host_, port_, blob);
  if (check.outcome == HostKeyCheck::Outcome::Match) {
    record("trusted", blob);
    accepted_ = blob;
    return true;
  }
  const bool changed = check.outcome == HostKeyCheck::Outcome::Changed;
  const std::string algorithm = orv_store::known_hosts::key_algorithm(blob);
  auto detail = [&] {
    orv_core::Json d = orv_core::Json::object();
    d["algorithm"] = algorithm;
    d["fingerprint"] = check.presented;
    if (changed) d["previousFingerprint"] = check.stored;
    return d;
  };
  audit.warn(changed ? "hostkey.changed" : "hostkey.unknown", base_.fields(detail()));

  records::HostKeyPrompt prompt;
  prompt.host = host_;
  prompt.port = port_;
  prompt.algorithm = algorithm;
  prompt.fingerprint = check.presented;
  if (changed) prompt.previous_fingerprint = check.stored;
  prompt.via = chain_.via_text();
  prompt.hop = chain_.hop();
  auto answer = stop.answer(env_->ask_host_key(std::move(prompt)));
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) {
    audit.warn("hostkey.reject", base_.fields(detail()));
    return refuse();
  }
  if (auto trusted = env_->trust_host(host_, port_, blob); trusted) {
    audit.info("hostkey.trust", base_.fields(detail()));
  } else {
    orv_core::Json d = detail();
    d["saved"] = false;
    d["error"] = trusted.error();
    audit.warn("hostkey.trust", base_.fields(std::move(d)));
  }
  record(changed ? "changed" : "new", blob);
  accepted_ = blob;
  return true;
}

}  // namespace orv_ssh::connect
