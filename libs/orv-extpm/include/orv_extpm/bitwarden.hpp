// The Bitwarden provider: drives `bw` through the runner with a data folder of
// its own per profile, holds the session token the tool prints in a wiped
// buffer, synchronises at most once a minute for reads, and writes a changed
// password back only while the item's revision is the one read before.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "orv_core/fifo_mutex.hpp"
#include "orv_extpm/provider.hpp"
#include "orv_extpm/runner.hpp"

namespace orv_extpm::bitwarden {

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
using types::ProviderState;
using types::StepTimings;

// ---- What `bw` prints ---------------------------------------------------------

struct BwStatus {
  std::optional<std::string> status;
  std::optional<std::string> server_url;
  std::optional<std::string> user_email;
};

struct BwUri {
  std::optional<std::string> uri;
};

struct BwLogin {
  std::optional<std::string> username;
  std::optional<std::vector<BwUri>> uris;
};

struct BwItem {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::uint8_t> type;
  std::optional<std::string> organization_id;
  std::optional<BwLogin> login;
};

struct BwSecretLogin {
  std::optional<std::string> username;
  std::optional<SecretString> password;
};

struct BwSecretItem {
  std::optional<BwSecretLogin> login;
  std::optional<std::string> revision_date;
};

struct BwEdited {
  std::optional<std::string> revision_date;
};

// Each reads one whole document (white space around it allowed).
std::expected<BwStatus, DecodeError> read_status(std::string_view out);
std::expected<std::vector<BwItem>, DecodeError> read_items(std::string_view out);
std::expected<BwSecretItem, DecodeError> read_secret_item(std::string_view out);
std::expected<BwEdited, DecodeError> read_edited(std::string_view out);

// ---- The provider -------------------------------------------------------------

inline constexpr std::string_view kDefaultServer = "https://vault.bitwarden.com";

// The error a failed call's standard error points to, with how the call ended.
ExtPmError classify(const RunOutput& out);

class BitwardenProvider final : public provider::CredentialProvider {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Runs nothing and creates nothing. `clock` is the monotonic clock of the
  // synchronisation rule (tests give their own).
  BitwardenProvider(std::shared_ptr<runner::CliSpec> cli, std::filesystem::path app_folder,
                    std::filesystem::path work_folder, std::optional<std::string> server_url,
                    Clock clock = {});
  ~BitwardenProvider() override;

  ProviderKind kind() const override { return ProviderKind::Bitwarden; }
  StatusAnswer status(std::stop_token stop = {}) override;
  Result login(LoginRequest request, std::stop_token stop = {}) override;
  Result unlock(std::optional<SecretString> password, std::stop_token stop = {}) override;
  std::expected<std::vector<ItemSummary>, ExtPmError> search(std::string_view query,
                                                             std::stop_token stop = {}) override;
  std::expected<Resolved, ExtPmError> resolve_with(const ExternalRef& ref, bool fresh,
                                                   const provider::Progress& progress,
                                                   std::stop_token stop = {}) override;
  Result write_password(const ExternalRef& ref, SecretString new_password,
                        std::optional<std::string> baseline, std::stop_token stop = {}) override;
  std::optional<std::string> item_revision(const ExternalRef& ref) const override;
  Result lock(std::stop_token stop = {}) override;
  void logout(std::stop_token stop = {}) override;
  void warm(std::stop_token stop = {}) override;
  StepTimings take_timings() override;
  bool is_unlocked() const override;

 private:
  using Args = std::vector<std::string>;
  struct Version {
    bool too_old = false;
    std::string text;
  };

  std::expected<RunOutput, ExtPmError> run(const Args& args, runner::Env extra, bool with_session);
  std::expected<RunOutput, ExtPmError> run_ok(const Args& args, runner::Env extra, bool with_session);
  std::expected<RunOutput, ExtPmError> run_stdin(const Args& args, std::string_view label,
                                                 const runner::SecretBytes& input);
  std::expected<RunOutput, ExtPmError> run_write(const Args& args, std::chrono::seconds limit);
  std::expected<runner::Env, ExtPmError> base_env(bool with_session);
  ExtPmError judged(const RunOutput& out);
  std::expected<Version, ExtPmError> check_version();
  Result require_version();
  Result sync_if_stale(bool force);
  std::expected<BwStatus, ExtPmError> raw_status();
  Result unlock_inner(const SecretString& password);
  Result take_token(const RunOutput& out);
  std::expected<Resolved, ExtPmError> get_item(const ExternalRef& ref);
  void set_session(std::optional<SecretString> token);
  std::optional<SecretString> session_value() const;
  void record_timing(std::string_view first_arg, std::chrono::steady_clock::duration took);
  void note_sync();

  std::shared_ptr<runner::CliSpec> cli_;
  std::filesystem::path app_folder_;
  std::filesystem::path work_folder_;
  std::optional<std::string> server_url_;
  Clock clock_;

  orv_core::FifoMutex op_;
  std::stop_token stop_;  // of the operation holding op_

  mutable std::mutex state_;  // short: never held across a tool run
  std::optional<SecretString> session_;
  std::optional<std::chrono::steady_clock::time_point> last_sync_;
  std::optional<std::string> version_;
  StepTimings timings_;
  std::map<std::string, std::string> revisions_;
};

}  // namespace orv_extpm::bitwarden
