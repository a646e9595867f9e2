// The offer to keep a password typed at login in the vault: whether to offer,
// the question through the caller's window, setting up or unlocking the
// master password on the way, the saved account and an audit event for every
// outcome. The offer runs on the caller's thread and waits in `ask`.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "orv_core/audit.hpp"
#include "orv_core/json.hpp"
#include "orv_store/servers.hpp"
#include "orv_vault/secret.hpp"
#include "orv_vault/types.hpp"
#include "orv_vault/vault.hpp"

namespace orv_ssh::save_offer {

// The question put to the user ("vault:savePrompt").
struct SavePrompt {
  std::string server_id;
  std::string server_name;
  std::string host;
  std::uint16_t port = 22;
  std::string username;
  bool update = false;              // a different password is stored already
  bool needs_master = false;        // the master password must be entered
  bool needs_master_setup = false;  // a master password must be chosen

  bool operator==(const SavePrompt&) const = default;
};

struct SaveAnswer {
  std::string answer;  // "save", "once" or "never"; anything else counts as no answer
  std::optional<orv_vault::SecretString> master_password;
  std::optional<orv_vault::SecretString> new_master_password;
};

// The caller's side of an offer.
class SaveOfferDeps {
 public:
  virtual ~SaveOfferDeps() = default;

  virtual orv_vault::vault::Vault& vault() = 0;
  virtual bool offer_save_enabled() = 0;
  virtual bool local_save_allowed() = 0;
  // The user's answer, or none when the question was left or cancelled.
  virtual std::optional<SaveAnswer> ask(const SavePrompt& prompt) = 0;
  // Marks the server so that no offer is made for it again.
  virtual void never_ask(const orv_store::servers::ServerEntry& server) = 0;
  virtual orv_core::audit::Audit& audit() = 0;
};

enum class NoOffer : std::uint8_t { Disabled, NeverAsk, Empty, KeyOrAgent, KeyAccount, Unchanged };

struct Decision {
  bool offer = false;
  bool update = false;                    // with an offer
  std::optional<NoOffer> reason;          // without one
};

// The checks in order: offers off, the server's "savePassword" is "never", an
// empty password, a key or agent login, a key account, the stored password
// unchanged; otherwise an offer, an update when the account holds a secret.
Decision decide_save_offer(bool offer_enabled, const orv_store::servers::ServerEntry& server,
                           std::optional<orv_vault::types::VaultKind> account_kind,
                           bool account_has_secret,
                           const std::optional<orv_vault::SecretString>& stored,
                           std::string_view typed);

// A master password is set and the vault is locked.
bool needs_master(const orv_vault::vault::Vault& vault);
// No master password is set.
bool needs_master_setup(const orv_vault::vault::Vault& vault);

// An offer event's fields: the server reference and the detail, nothing else.
orv_core::audit::AuditFields fields(const orv_store::servers::ServerEntry& server,
                                    orv_core::Json detail);

// The offers under way, one key (server id, NUL, user name) each.
struct InFlight {
  std::mutex mu;
  std::set<std::string> keys;
};
InFlight& in_flight();

// Makes the offer for a login with a typed password; at most one at a time for
// a server and user name (a second one returns at once, silently).
void offer_save_password(SaveOfferDeps& deps, const orv_store::servers::ServerEntry& server,
                         std::string_view username, std::string_view typed_password);

}  // namespace orv_ssh::save_offer
