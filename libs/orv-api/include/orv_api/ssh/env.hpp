// The caller's side of every interactive SSH connection and of the offer to
// save a typed password: host keys from the known-hosts store, questions as
// prompts in the owning window, notices and progress as events.
//
// The host-key, password and passphrase questions wait without a time limit;
// they end with an answer, with the window's questions being cancelled
// (reload, close, shutdown) or with the environment's stop, which withdraws
// them. The save question waits at most 120 seconds. Each question waits on a
// thread of its own, never on a network worker.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "orv_api/args.hpp"
#include "orv_api/prompts.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_ssh/save_offer.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::ssh {

inline constexpr std::chrono::seconds kSavePromptTimeout{120};

class ApiEnv final : public orv_ssh::connect::ConnectEnv, public orv_ssh::save_offer::SaveOfferDeps {
 public:
  // No window: questions and events go to every window.
  ApiEnv(std::optional<std::string> window, std::shared_ptr<Core> core, std::stop_token stop = {});

  const std::optional<std::string>& window() const { return window_; }

  // ConnectEnv
  orv_store::known_hosts::HostKeyCheck check_host(std::string_view host, std::uint16_t port,
                                                  std::span<const std::uint8_t> key) override;
  std::expected<void, std::string> trust_host(std::string_view host, std::uint16_t port,
                                              std::span<const std::uint8_t> key) override;
  std::future<bool> ask_host_key(orv_ssh::records::HostKeyPrompt prompt) override;
  std::future<std::optional<orv_vault::SecretString>> ask_password(
      orv_ssh::records::PasswordPrompt prompt) override;
  std::future<std::optional<orv_ssh::keys::passphrase::PassphraseAnswer>> ask_passphrase(
      orv_ssh::keys::passphrase::PassphrasePrompt prompt) override;
  orv_ssh::keys::passphrase::PassphraseHost* passphrases() override;
  void notice(std::string_view conn_id, orv_ssh::records::NoticeKind kind,
              std::optional<std::string> detail) override;
  void progress(std::string_view conn_id, orv_ssh::records::ProgressStage stage,
                std::optional<std::string> detail) override;
  orv_core::audit::Audit& audit() override;

  // SaveOfferDeps
  orv_vault::vault::Vault& vault() override;
  bool offer_save_enabled() override;
  bool local_save_allowed() override;
  std::optional<orv_ssh::save_offer::SaveAnswer> ask(const orv_ssh::save_offer::SavePrompt& prompt) override;
  void never_ask(const orv_store::servers::ServerEntry& server) override;

 private:
  // Opens the question now and waits for it on its own thread; the stop
  // withdraws it.
  template <class T, class Read>
  std::future<T> ask_async(std::string_view event, orv_core::Json payload, Read read);

  std::optional<std::string> window_;
  std::shared_ptr<Core> core_;
  std::stop_token stop_;
};

// "auth:notice" {"sessionId", "code", "detail"?} to the window, or to every
// window without one.
void emit_notice(Core& core, const std::optional<std::string>& window, std::string_view conn_id,
                 orv_ssh::records::NoticeKind kind, std::optional<std::string> detail);
// "connect:progress" with the arguments (session id, step word, detail?).
void emit_progress(Core& core, const std::optional<std::string>& window, std::string_view conn_id,
                   orv_ssh::records::ProgressStage stage, std::optional<std::string> detail);

// The answer channels' steps: the request id is argument 0, the answer 1.
// Trust only on exactly true.
Reply host_key_answer(prompts::Prompts& prompts, const Args& args);
// The answer unchanged; its asker reads it.
Reply password_answer(prompts::Prompts& prompts, const Args& args);
Reply passphrase_answer(prompts::Prompts& prompts, const Args& args);
// Reduced to {"answer": "save"|"once"|"never", "masterPassword"?,
// "newMasterPassword"?}; anything unreadable is "once".
Reply save_prompt_answer(prompts::Prompts& prompts, const Args& args);

}  // namespace orv_api::ssh
