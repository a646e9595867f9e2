// The 1Password provider: drives `op` through the runner. It holds no session
// token: unlocking runs the tool's sign-in for the account and lets the tool
// authenticate by itself (a typed password is wiped unread), and an unlocked
// flag of its own follows the sign-in, lock, and any failure that reads like
// a lost session. Every call but the version and account listing names the
// account explicitly.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/fifo_mutex.hpp"
#include "orv_extpm/provider.hpp"
#include "orv_extpm/runner.hpp"

namespace orv_extpm::onepassword {

using orv_vault::SecretString;
using provider::LoginRequest;
using provider::Resolved;
using provider::Result;
using provider::StatusAnswer;
using runner::RunOutput;
using types::DecodeError;
using types::ExternalRef;
using types::ExtPmError;
using types::ItemSummary;
using types::ProviderKind;

// ---- What `op` prints ---------------------------------------------------------
// Each record also reads from an array of exactly its members, in this order.

struct OpAccount {
  std::optional<std::string> account_uuid;
  std::optional<std::string> user_uuid;
  std::optional<std::string> shorthand;
  // What the user knows the account by; read from the object form only.
  std::optional<std::string> email;
  std::optional<std::string> url;
};

struct OpVault {
  std::optional<std::string> id;
  std::optional<std::string> name;
};

struct OpUrl {
  std::optional<std::string> href;
};

struct OpItem {
  std::string id;
  std::optional<std::string> title;
  std::optional<OpVault> vault;
  std::optional<std::string> additional_information;
  std::optional<std::vector<OpUrl>> urls;
};

// Each reads one whole document that must be a JSON array.
std::expected<std::vector<OpAccount>, DecodeError> read_accounts(std::string_view out);
std::expected<std::vector<OpItem>, DecodeError> read_items(std::string_view out);

// ---- Rules ----------------------------------------------------------------------

// 1 to 128 of ASCII letters, digits, "-", ".", "@", "_", not starting with "-".
bool is_account_id(std::string_view text);
// 1 to 128 of ASCII letters, digits, "-" and "_".
bool is_reference_part(std::string_view text);

// needLogin is loggedOut, noCli notInstalled, anything else an error state.
StatusAnswer fail_status(const ExtPmError& error, std::optional<std::string> version);

// ---- The provider -------------------------------------------------------------

class OnePasswordProvider final : public provider::CredentialProvider {
 public:
  // Runs nothing.
  OnePasswordProvider(std::shared_ptr<runner::CliSpec> cli, std::filesystem::path work_folder,
                      std::optional<std::string> account);

  ProviderKind kind() const override { return ProviderKind::OnePassword; }
  StatusAnswer status(std::stop_token stop = {}) override;
  Result login(LoginRequest request, std::stop_token stop = {}) override;
  Result unlock(std::optional<SecretString> password, std::stop_token stop = {}) override;
  std::expected<std::vector<ItemSummary>, ExtPmError> search(std::string_view query,
                                                             std::stop_token stop = {}) override;
  std::expected<Resolved, ExtPmError> resolve_with(const ExternalRef& ref, bool fresh,
                                                   const provider::Progress& progress,
                                                   std::stop_token stop = {}) override;
  Result lock(std::stop_token stop = {}) override;
  // Each listed account by the id its profile would keep (as a single
  // account would be chosen); entries without a usable id are left out.
  std::expected<std::vector<provider::Account>, ExtPmError> accounts(std::stop_token stop = {}) override;
  bool is_unlocked() const override { return unlocked_.load(); }

 private:
  using Args = std::vector<std::string>;
  struct Version {
    bool too_old = false;
    std::string text;
  };

  std::expected<RunOutput, ExtPmError> run(const Args& args, std::chrono::seconds limit);
  std::expected<RunOutput, ExtPmError> run_ok(const Args& args, std::chrono::seconds limit);
  // The error a failed run stands for, with how the run ended.
  ExtPmError classify(const RunOutput& out, bool clears_flag);
  ExtPmError classify_stderr(const RunOutput& out, bool clears_flag);
  std::expected<std::vector<OpAccount>, ExtPmError> listed_accounts();
  std::expected<std::string, ExtPmError> account_id();
  std::expected<Version, ExtPmError> check_version();
  Result require_version();

  std::shared_ptr<runner::CliSpec> cli_;
  std::filesystem::path work_folder_;
  std::optional<std::string> account_;

  orv_core::FifoMutex op_;
  std::stop_token stop_;  // of the operation holding op_

  mutable std::mutex cache_;  // short: never held across a tool run
  std::optional<std::string> version_;
  std::optional<std::string> account_id_;
  std::atomic<bool> unlocked_{false};
};

}  // namespace orv_extpm::onepassword
