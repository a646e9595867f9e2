// The one interface through which the manager drives one profile's password
// manager tool. Operations are blocking calls on the caller's thread (never a
// network worker); a stop request ends a running tool and answers cancelled.
// Each provider runs one operation at a time under a fair lock of its own;
// kind, is_unlocked, take_timings and item_revision never wait for it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_extpm/types.hpp"
#include "orv_vault/secret.hpp"

namespace orv_extpm::provider {

using orv_vault::SecretString;
using types::ExternalRef;
using types::ExtPmError;
using types::ItemSummary;
using types::ProviderKind;
using types::ProviderState;
using types::StepTimings;

// A secret read from an item.
struct Resolved {
  SecretString secret;
  std::optional<std::string> username;
  bool from_cache = false;  // set only by the manager's cache
};

struct ApiKey {
  std::string client_id;
  SecretString client_secret;
};

struct LoginRequest {
  std::string email;
  SecretString password;  // empty when only an API key was given
  std::optional<std::uint8_t> method;
  std::optional<SecretString> code;
  std::optional<ApiKey> api_key;
};

struct StatusAnswer {
  ProviderState state;
  std::optional<std::string> version;
};

// One account the tool is signed in to, as a profile would name it, with what
// the user knows it by.
struct Account {
  std::string id;
  std::optional<std::string> shorthand;
  std::optional<std::string> email;
  std::optional<std::string> url;
};

using Progress = std::function<void()>;
using Result = std::expected<void, ExtPmError>;

// Secrets passed in are owned by the call and wiped on every path.
class CredentialProvider {
 public:
  virtual ~CredentialProvider() = default;

  virtual ProviderKind kind() const = 0;
  // Never fails: a failure is folded into the state.
  virtual StatusAnswer status(std::stop_token stop = {}) = 0;
  virtual Result login(LoginRequest request, std::stop_token stop = {}) = 0;
  virtual Result unlock(std::optional<SecretString> password, std::stop_token stop = {}) = 0;
  virtual std::expected<std::vector<ItemSummary>, ExtPmError> search(std::string_view query,
                                                                     std::stop_token stop = {}) = 0;
  // `progress` is called at most once, right before a synchronisation.
  virtual std::expected<Resolved, ExtPmError> resolve_with(const ExternalRef& ref, bool fresh,
                                                           const Progress& progress,
                                                           std::stop_token stop = {}) = 0;
  std::expected<Resolved, ExtPmError> resolve(const ExternalRef& ref, bool fresh,
                                              std::stop_token stop = {}) {
    return resolve_with(ref, fresh, [] {}, std::move(stop));
  }
  // Refuses when the item changed since `baseline` was read.
  virtual Result write_password(const ExternalRef& ref, SecretString new_password,
                                std::optional<std::string> baseline, std::stop_token stop = {});
  virtual std::optional<std::string> item_revision(const ExternalRef& ref) const;
  virtual Result lock(std::stop_token stop = {}) = 0;
  // The accounts a profile may choose from; unsupported by tools that have
  // one account per profile.
  virtual std::expected<std::vector<Account>, ExtPmError> accounts(std::stop_token stop = {});
  virtual void logout(std::stop_token stop = {});
  virtual void warm(std::stop_token stop = {});
  // The timings since the previous call; they restart at zero.
  virtual StepTimings take_timings();
  virtual bool is_unlocked() const = 0;
};

}  // namespace orv_extpm::provider
