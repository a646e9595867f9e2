/*
 * Gives CredentialProvider neutral answers: writing a password and listing accounts fail as
 * unsupported, a revision is absent, timings are empty, and logout and warm do nothing.
 */
#include "orv_extpm/provider.hpp"

namespace orv_extpm::provider {

Result CredentialProvider::write_password(const ExternalRef&, SecretString new_password,
                                          std::optional<std::string>, std::stop_token) {
  // The secret was passed by value, so this copy is emptied even though nothing is written.
  new_password.bytes().clear();
  return std::unexpected(ExtPmError::failed("unsupported"));
}

std::optional<std::string> CredentialProvider::item_revision(const ExternalRef&) const {
  return std::nullopt;
}

std::expected<std::vector<Account>, ExtPmError> CredentialProvider::accounts(std::stop_token) {
  return std::unexpected(ExtPmError::failed("unsupported"));
}

void CredentialProvider::logout(std::stop_token) {}

void CredentialProvider::warm(std::stop_token) {}

StepTimings CredentialProvider::take_timings() { return {}; }

}  // namespace orv_extpm::provider
