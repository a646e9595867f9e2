// The passphrase host of batch runs: the interactive sessions' cache, so a
// passphrase typed earlier in a tab serves the batch too, but nobody is asked
// and nothing is saved.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "orv_ssh/passphrase.hpp"
#include "orv_vault/secret.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::keys {

class NoQuestions final : public orv_ssh::keys::passphrase::PassphraseHost {
 public:
  explicit NoQuestions(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  orv_ssh::keys::passphrase::PassphraseCache& cache() override;
  // Always the rendered "be.api.keys.noSaveInBatch".
  std::expected<void, std::string> store(std::string_view account_id,
                                         const orv_vault::SecretString& passphrase) override;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace orv_api::keys
