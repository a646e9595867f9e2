// The "extpm" service: the channels through which the window manages
// password-manager profiles and links, unlocks, locks and searches them, and
// answers the two questions the password-manager layer asks (the unlock
// prompt of a connection and the offer to write a typed password back); the
// deferred password of SSH connections whose account is linked to an item;
// and the chooser of a profile's program.
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_extpm/manager.hpp"
#include "orv_extpm/types.hpp"
#include "orv_ssh/connect.hpp"
#include "orv_vault/secret.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::extpm {

using orv_core::Json;
using orv_extpm::manager::Result;
using orv_extpm::types::ExternalRef;
using orv_extpm::types::ExtPmError;
using orv_extpm::types::ExtPmProfile;
using orv_vault::SecretString;

// A password-manager failure as the window sees it: the code word and the
// rendered message ("methods" for a second factor, "detail" for a lock).
ApiError ext_err(const ExtPmError& error);
// The rendered "be.api.extpm.requireExternal".
std::string require_external_message();

// The channels whose arguments carry secrets; the dispatcher wipes their
// arguments once the call is over.
bool holds_secrets(std::string_view channel);
void wipe_args(std::vector<Json>& args);

class ExtPmService {
 public:
  explicit ExtPmService(std::shared_ptr<Core> core);

  // The service's channels; nothing for any other.
  std::optional<Reply> call(std::string_view channel, const Args& args);
  // The policy to the manager, the file's migration, the timer and the
  // first warm-up.
  void start();

 private:
  Reply dispatch(std::string_view channel, const Args& args);
  std::shared_ptr<Core> core_;
};

// ---- The unlock prompt ----------------------------------------------------------

struct Unlocked {
  enum class Kind : std::uint8_t { Ready, Manual, Cancelled, Failed };
  Kind kind = Kind::Cancelled;
  std::optional<ExtPmError> error;  // Failed only
};

// An unlock prompt started before the password is due, shared by the
// deferred password, the prompt's thread and the guard the engine holds.
struct Early {
  std::optional<std::string> window;
  std::atomic<bool> cancelled{false};

  std::mutex mu;
  std::condition_variable cv;
  std::optional<Unlocked> result;
  bool sender_gone = false;
  std::optional<std::string> prompt_id;
  std::promise<void> user_cancel;
  std::shared_future<void> user_cancelled = user_cancel.get_future().share();

  void publish(Unlocked value);
  // Waits for the result; false when the prompt ended without one.
  bool wait(Unlocked& out);
};

struct ParsedAnswer {
  std::string word;  // "unlock", "manual" or "cancel"
  std::optional<SecretString> password;
};
// Anything unknown reads as "cancel"; the password only from a non-empty string.
ParsedAnswer parse_answer(const Json& value);

// Asks in the window to unlock the profile (again after a refused master
// password, three times at most), one prompt per profile at a time.
Unlocked prompt_unlock(const std::shared_ptr<Core>& core, const ExtPmProfile& profile,
                       const std::optional<std::string>& window, std::string_view reason,
                       const std::shared_ptr<Early>& early);
// The provider's unlock, shared with a concurrent one of the same profile,
// and the "vault.external.unlock" record.
Result unlock_audited(Core& core, const ExtPmProfile& profile, std::optional<SecretString> password);

// ---- The deferred password of an SSH connection ------------------------------------

class ExtDeferred final : public orv_ssh::connect::DeferredSecret,
                          public std::enable_shared_from_this<ExtDeferred> {
 public:
  ExtDeferred(std::shared_ptr<Core> core, ExternalRef ref, std::string conn_id, std::optional<std::string> window,
              Json server, Json user);

  std::future<std::expected<SecretString, orv_ssh::records::DeferredError>> resolve(bool again) override;
  bool manual_allowed() override;
  std::optional<std::string> provider() override;
  std::shared_ptr<void> prefetch() override;
  void rejected() override;
  std::optional<std::shared_future<void>> early_cancelled() override;
  void typed_accepted(const SecretString& password) override;

  std::expected<SecretString, orv_ssh::records::DeferredError> run(bool retry);

 private:
  orv_ssh::records::DeferredError fallback_with(const ExtPmError& error, std::string message) const;
  // A failure the tool reported is recorded with what it said (`failure`), a
  // failure of ours by its code alone.
  void audit_resolve(std::string_view provider, bool ok, bool cached, std::optional<std::string_view> code,
                     std::optional<std::string_view> source, const ExtPmError* failure = nullptr);
  std::string server_id() const;

  std::shared_ptr<Core> core_;
  ExternalRef ref_;
  std::string conn_id_;
  std::optional<std::string> window_;
  Json server_;
  Json user_;
  std::mutex early_mu_;
  std::shared_ptr<Early> early_;
  std::mutex stats_mu_;
  std::uint64_t total_ms_ = 0;
  orv_extpm::types::StepTimings steps_;
  std::atomic<bool> fresh_fetch_{false};
};

// ---- Links, the write-back offer, the program chooser -------------------------------

Reply link_external(Core& core, const Args& args);
Reply unlink_external(Core& core, const Args& args);

// The offer itself, on the caller's thread (the core starts it on its own).
void offer_write(const std::shared_ptr<Core>& core, const std::string& window, const ExternalRef& ref,
                 const Json& server, SecretString password);

struct ChooseCli {
  std::string profile_id;
  std::optional<std::filesystem::path> start_folder;
};
std::expected<ChooseCli, ApiError> choose_cli_start(Core& core, const Json& arg);
// No path: the dialog was cancelled.
Reply choose_cli_finish(Core& core, std::string_view profile_id, const std::optional<std::filesystem::path>& path);
// Where no file dialog exists.
Reply choose_cli_hook(Core& core, const Json& arg);

}  // namespace orv_api::extpm
