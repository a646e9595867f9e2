/*
 * Offers to store a password that was just typed and, if the user agrees, saves it to the vault.
 * offer_save_password admits one offer at a time per server and user name, then run_offer decides
 * whether to ask, prompts up to twice, readies the vault and saves. Outcomes of a prompt go to the
 * audit log, while an offer that is not made leaves no entry. The set of running offers is shared
 * by all threads behind its mutex.
 */
#include "orv_ssh/save_offer.hpp"

#include "orv_i18n/message.hpp"
#include "orv_ssh/audit_fields.hpp"

namespace orv_ssh::save_offer {
namespace {

using orv_core::Json;
using orv_core::audit::Level;
using orv_vault::types::VaultKind;

// Removes the offer's key from the in-flight set however the offer ends.
class InFlightKey {
 public:
  // insert reports false when the same key is already present. held_ remembers this, so a refused
  // second offer does not remove the first one's key on destruction.
  explicit InFlightKey(std::string key) : key_(std::move(key)) {
    InFlight& set = in_flight();
    std::lock_guard lock(set.mu);
    held_ = set.keys.insert(key_).second;
  }
  InFlightKey(const InFlightKey&) = delete;
  InFlightKey& operator=(const InFlightKey&) = delete;
  ~InFlightKey() {
    if (!held_) return;
    InFlight& set = in_flight();
    std::lock_guard lock(set.mu);
    set.keys.erase(key_);
  }
  bool held() const { return held_; }

 private:
  std::string key_;
  bool held_ = false;
};

Json answer_detail(std::string_view answer, bool update) {
  Json d = Json::object();
  d["answer"] = answer;
  d["update"] = update;
  return d;
}

bool is_external(const std::optional<orv_vault::types::VaultAccountInfo>& account) {
  return account && account->source == "external";
}

// The view points into s, which must outlive its use.
std::optional<std::string_view> view_of(const std::optional<orv_vault::SecretString>& s) {
  if (!s) return std::nullopt;
  return s->view();
}

// AskAgain leads to a second prompt; Failed ends the offer.
enum class Prepared { Ready, AskAgain, Failed };

// Readies the vault for the save; on a final failure `failure` holds the text.
Prepared prepare_vault(SaveOfferDeps& deps, const orv_store::servers::ServerEntry& server,
                       const SaveAnswer& answer, int attempt, std::string& failure) {
  orv_vault::vault::Vault& vault = deps.vault();
  const orv_vault::types::VaultStatus status = vault.status();
  if (status.master_password_enabled) {
    if (status.unlocked) return Prepared::Ready;
    const auto unlocked = vault.unlock(view_of(answer.master_password));
    if (unlocked) return Prepared::Ready;
    // Only a wrong password on the first attempt earns another prompt; other unlock errors are
    // final at once.
    if (unlocked.error().kind() == orv_vault::error::Kind::WrongPassword && attempt == 1) {
      return Prepared::AskAgain;
    }
    failure = unlocked.error().display();
    return Prepared::Failed;
  }
  if (!answer.new_master_password) {
    failure = orv_i18n::Msg("be.ssh.saveOffer.masterRequired").render();
  } else {
    // No current password is passed, since this branch is reached only while no master password is
    // enabled.
    const auto set = vault.set_master_password(std::nullopt, answer.new_master_password->view());
    if (set) {
      Json d = Json::object();
      d["reason"] = status.needs_master_setup ? "vr30-migration" : "first-set";
      deps.audit().info("vault.master.set", fields(server, std::move(d)));
      return Prepared::Ready;
    }
    failure = set.error().display();
  }
  // Unlike unlocking, a missing or refused new master password allows a second try whatever the
  // cause.
  return attempt == 1 ? Prepared::AskAgain : Prepared::Failed;
}

// The offer itself; an error text only when the vault refuses the save.
std::optional<std::string> run_offer(SaveOfferDeps& deps, const orv_store::servers::ServerEntry& server,
                                     std::string_view username, std::string_view typed) {
  orv_vault::vault::Vault& vault = deps.vault();
  const std::string server_id = server.id();
  const auto account = vault.find_for(server_id, username);
  if (is_external(account)) return std::nullopt;
  if (!deps.local_save_allowed()) return std::nullopt;
  std::optional<orv_vault::SecretString> stored;
  if (account && account->has_secret && account->kind == VaultKind::Password) {
    // If the secret cannot be read, for instance from a locked vault, stored stays empty. The
    // comparison with the typed password is then skipped and the user may be asked.
    if (auto secret = vault.get_secret(account->id); secret && secret->password) {
      stored = std::move(secret->password);
    }
  }
  const Decision decision =
      decide_save_offer(deps.offer_save_enabled(), server,
                        account ? std::optional(account->kind) : std::nullopt,
                        account && account->has_secret, stored, typed);
  if (!decision.offer) return std::nullopt;
  const bool update = decision.update;

  orv_core::audit::Audit& audit = deps.audit();
  // prepare_vault returns AskAgain only on attempt 1, so the code after the loop runs only with a
  // vault that is ready.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Built anew for each attempt, because the vault's state may have changed since the last one.
    SavePrompt prompt{server_id, server.name(), server.host(), server.port(), std::string(username),
                      update, needs_master(vault), needs_master_setup(vault)};
    const std::optional<SaveAnswer> answer = deps.ask(prompt);
    // A missing answer becomes an empty word, and anything other than the three known answers is
    // recorded as "timeout".
    const std::string_view said = answer ? std::string_view(answer->answer) : std::string_view();
    if (said == "once" || said == "never") {
      if (said == "never") deps.never_ask(server);
      audit.info("vault.savePrompt", fields(server, answer_detail(said, update)));
      return std::nullopt;
    }
    if (said != "save") {
      audit.info("vault.savePrompt", fields(server, answer_detail("timeout", update)));
      return std::nullopt;
    }
    std::string failure;
    const Prepared prepared = prepare_vault(deps, server, *answer, attempt, failure);
    if (prepared == Prepared::AskAgain) continue;
    if (prepared == Prepared::Failed) {
      Json d = answer_detail("save", update);
      d["ok"] = false;
      d["reason"] = failure;
      audit.warn("vault.savePrompt", fields(server, std::move(d)));
      return std::nullopt;
    }
    break;
  }

  // The vault may have been locked when the account was first looked up.
  const auto current = vault.find_for(server_id, username);
  if (is_external(current)) return std::nullopt;
  orv_vault::types::VaultAccountInput input;
  // With an id the existing account is updated; without one the save creates a new account.
  if (current) input.id = current->id;
  input.server_id = server_id;
  input.username = std::string(username);
  input.kind = VaultKind::Password;
  input.secret = orv_vault::SecretString(typed);
  input.allow_empty_username = !server.is_ssh();
  const auto saved = vault.save(std::move(input));
  // Only this failure is returned as text for the caller to log. A failed preparation was logged
  // above and returns nothing, so neither is recorded twice.
  if (!saved) return saved.error().display();

  audit.info("vault.savePrompt", fields(server, answer_detail("save", update)));
  Json d = Json::object();
  d["id"] = saved->id;
  d["serverId"] = server_id;
  d["username"] = username;
  d["kind"] = "password";
  d["via"] = "connect-prompt";
  d["updated"] = current.has_value();
  audit.info("vault.account.save", fields(server, std::move(d)));
  return std::nullopt;
}

}  // namespace

// The tests run in order and the first that applies gives the reason, so an empty password on a
// server marked "never" reports NeverAsk.
Decision decide_save_offer(bool offer_enabled, const orv_store::servers::ServerEntry& server,
                           std::optional<VaultKind> account_kind, bool account_has_secret,
                           const std::optional<orv_vault::SecretString>& stored,
                           std::string_view typed) {
  const auto no = [](NoOffer why) { return Decision{false, false, why}; };
  if (!offer_enabled) return no(NoOffer::Disabled);
  if (const Json* never = server.get("savePassword"); never && *never == "never") {
    return no(NoOffer::NeverAsk);
  }
  if (typed.empty()) return no(NoOffer::Empty);
  if (const auto method = server.auth_method(); method == "agent" || method == "key") {
    return no(NoOffer::KeyOrAgent);
  }
  if (account_kind == VaultKind::Key) return no(NoOffer::KeyAccount);
  if (stored && *stored == orv_vault::SecretString(typed)) return no(NoOffer::Unchanged);
  // An account without a stored secret still gets an offer, but as a new save: update is false.
  return Decision{true, account_kind.has_value() && account_has_secret, std::nullopt};
}

bool needs_master(const orv_vault::vault::Vault& vault) {
  const auto status = vault.status();
  return status.master_password_enabled && !status.unlocked;
}

bool needs_master_setup(const orv_vault::vault::Vault& vault) {
  return !vault.status().master_password_enabled;
}

orv_core::audit::AuditFields fields(const orv_store::servers::ServerEntry& server, Json detail) {
  orv_core::audit::AuditFields out;
  out.server = audit_fields::server_ref(server);
  out.detail = std::move(detail);
  return out;
}

// A function-local static is created once, on first use, even when several threads arrive
// together.
InFlight& in_flight() {
  static InFlight set;
  return set;
}

void offer_save_password(SaveOfferDeps& deps, const orv_store::servers::ServerEntry& server,
                         std::string_view username, std::string_view typed_password) {
  std::string key = server.id();
  // The zero byte separates the parts, so server "ab" with user "c" and server "a" with user "bc"
  // get different keys.
  key += '\0';
  key += username;
  // Held until the function returns, including the time spent waiting for the user; a second offer
  // for the same key is dropped silently meanwhile.
  const InFlightKey guard(std::move(key));
  if (!guard.held()) return;
  if (auto error = run_offer(deps, server, username, typed_password)) {
    Json d = Json::object();
    d["ok"] = false;
    d["reason"] = *error;
    deps.audit().warn("vault.savePrompt", fields(server, std::move(d)));
  }
}

}  // namespace orv_ssh::save_offer
