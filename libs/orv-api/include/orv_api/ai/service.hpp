// The AI assistant's service: its "ai:" channels, provider profiles and
// their sealed keys, connection tests and model lists, the assistant status
// and the policy gates, the settings section the neighbouring services keep
// their values in, and the hooks the API core calls. Each table of the state
// has its own lock, held for one look-up or change and never nested; the
// profile lock serialises every change of profiles and keys.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orv_ai/http.hpp"
#include "orv_ai/lang.hpp"
#include "orv_ai/provider.hpp"
#include "orv_ai/types.hpp"
#include "orv_api/ai/keys.hpp"
#include "orv_api/ai/preview.hpp"
#include "orv_api/ai/profiles.hpp"
#include "orv_api/args.hpp"
#include "orv_api/error.hpp"
#include "orv_core/json.hpp"
#include "orv_policy/ai.hpp"

namespace orv_api {
class Core;
}
namespace orv_log::logger {
class AuditLogger;
}

namespace orv_api::ai {

using orv_ai::AiError;
using orv_core::Json;
using profiles::ProfileData;

// Session id -> unknown (nothing), or a known session with its catalogue
// server id when it has one.
using SessionLookup = std::function<std::optional<std::optional<std::string>>(std::string_view session)>;

// {"ok": false, "error": err_json(error)}.
Json fail(const AiError& error);
Json err_json(const AiError& error);
// The two context levels that give an agent no terminal context.
bool agent_context_blocked(std::string_view level);
// Korean or English, from the interface language setting and the locale.
orv_ai::Lang prompt_lang(const Core& core);
// Overwrites every string held in the value, for arguments that carried keys.
void wipe_strings(Json& value);
// The channels whose arguments carry key texts.
bool carries_keys(std::string_view channel);

// One running request, stopped only through stop_req.
struct Req {
  std::string id;
  std::string conversation_id;
  std::string window;
  std::string provider;
  std::string endpoint;
  std::string model;
  bool key_sent = true;
  std::atomic<bool> cancel{false};
  std::atomic<bool> policy_stop{false};
  std::mutex handle_mu;
  std::optional<orv_ai::http::Handle> handle;
};

// One conversation: its last 20 turns, the request answering in it now and
// the turns completed.
struct Conv {
  std::vector<orv_ai::context::HistoryTurn> history;
  std::optional<std::string> busy;
  std::uint32_t turns = 0;
};

// At most 4 requests at once; the others wait in arrival order.
struct SlotState {
  std::deque<std::string> queue;
  std::size_t active = 0;
};

struct State {
  explicit State(keys::KeyFile file) : key_file(std::move(file)) {}

  const keys::KeyFile key_file;
  // The monotonic clock of preview lifetimes; tests move it on.
  std::function<preview::Clock::time_point()> clock = [] { return preview::Clock::now(); };
  std::mutex previews_mu;
  std::map<std::string, preview::Stored> previews;
  std::mutex conversations_mu;
  std::map<std::string, Conv> conversations;
  std::mutex langs_mu;
  std::map<std::string, orv_ai::Lang> langs;  // fixed by a conversation's first preview
  std::mutex attachments_mu;
  std::map<std::string, preview::Attach> attachments;
  std::mutex slots_mu;
  std::condition_variable slots_cv;
  SlotState slots;
  std::mutex transcripts_mu;
  // request id -> (hash of the sent line, hash of the received line)
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> transcripts;
  std::mutex blocks_mu;
  std::deque<std::pair<std::string, std::vector<std::string>>> blocks;  // at most 100, oldest first
  std::mutex requests_mu;
  std::map<std::string, std::shared_ptr<Req>> requests;
  std::mutex last_status_mu;
  std::optional<Json> last_status;
  // Told on every announcement of the state, changed or not: the agent's
  // status follows the default profile, its model and its recorded test.
  std::mutex follower_mu;
  std::function<void()> follower;
  std::mutex profile_mu;  // guards no data: serialises profile and key changes
  // Keys kept in memory for this run of the program only, never written:
  // by profile id, then by kind.
  std::mutex session_keys_mu;
  std::map<std::string, std::map<std::string, orv_http::Secret, std::less<>>, std::less<>> session_keys;
};

// The credentials of one request, wiped when released.
struct Credentials {
  orv_ai::provider::Secrets secrets;
  std::optional<orv_http::Secret> proxy_password;
};

struct Probed {
  ProfileData profile;
  Credentials credentials;
};

// Forgets the session key of one kind, or every one of the profile; true when one was kept.
bool drop_session_key(State& state, std::string_view profile_id, std::optional<std::string_view> kind);

class AiService : public std::enable_shared_from_this<AiService> {
  struct Private {};

 public:
  AiService(Private, std::shared_ptr<Core> core, SessionLookup lookup,
            std::shared_ptr<orv_log::logger::AuditLogger> audit_log);
  // The audit log gives the transcripts' folder and the records they are
  // checked against; without one they live in the data folder's "logs".
  static std::shared_ptr<AiService> create(std::shared_ptr<Core> core, SessionLookup lookup,
                                           std::shared_ptr<orv_log::logger::AuditLogger> audit_log = nullptr);

  // Nothing for a channel that is not the assistant's.
  std::optional<Reply> call(std::string_view window, std::string_view channel, const Args& args);

  // ---- Hooks ---------------------------------------------------------------
  void on_window_gone(std::string_view window);
  void on_policy_reload();
  void on_vault_reset();
  void on_settings_saved();
  void shutdown();

  // ---- Settings ------------------------------------------------------------
  // The "ai" section, read anew; an empty object when there is none.
  Json ai_settings() const;
  bool user_enabled() const;
  // Loads, changes the "ai" section (created when missing), saves and
  // announces "settings:changed".
  std::expected<void, ApiError> update_ai_settings(const std::function<void(Json& ai)>& change) const;
  orv_ai::Lang prompt_lang() const;

  // ---- Status and gates ----------------------------------------------------
  Json status() const;
  void emit_state() const;
  // Called after each announcement of the state, on the announcing thread.
  void follow_state(std::function<void()> follower) const;
  std::expected<orv_policy::ai::AiPolicy, AiError> global_gate() const;
  std::expected<orv_policy::ai::AiPolicy, AiError> probe_gate() const;
  std::optional<AiError> policy_block(const orv_policy::ai::AiPolicy& rules, const ProfileData& profile) const;
  std::optional<std::string> policy_message() const;

  // ---- Profiles --------------------------------------------------------------
  std::vector<Json> stored_profiles() const;
  std::optional<std::string> default_profile_id() const;
  std::vector<std::pair<std::string, orv_policy::ai::AiPresetProfile>> policy_presets(
      const orv_policy::ai::AiPolicy& rules) const;
  std::vector<ProfileData> all_profiles(const orv_policy::ai::AiPolicy& rules) const;
  std::optional<ProfileData> find_profile(std::string_view id, const orv_policy::ai::AiPolicy& rules) const;
  std::set<std::string> known_ids() const;
  Reply list_profiles() const;
  Reply save_profile(const Json& profile);
  std::expected<void, ApiError> remove_profile(std::string_view id);
  std::expected<void, ApiError> set_default(std::string_view id);
  Json view(Json profile, const ProfileData& data, const orv_policy::ai::AiPolicy& rules,
            const std::optional<std::string>& default_id) const;

  // ---- Keys -------------------------------------------------------------------
  Json set_key(std::string_view profile_id, std::string_view kind, std::string_view key_text);
  Reply clear_key(std::string_view profile_id, std::string_view kind);
  // Keeps a key for this session only, for a vault that can't store it now;
  // a key stored later, or cleared, replaces it.
  Json keep_key(std::string_view profile_id, std::string_view kind, std::string_view key_text);
  // The kinds kept for this session, as {"apiKey": true}; empty when none.
  Json session_key_status(std::string_view profile_id) const;
  std::expected<Credentials, AiError> load_secrets(const ProfileData& profile) const;

  // ---- Tests and model lists ----------------------------------------------------
  std::expected<Probed, AiError> probe_profile(const Json& argument, const orv_policy::ai::AiPolicy& rules) const;
  Json test(const Json& argument) const;
  Json models(const Json& argument) const;
  static Json system_proxy(std::string_view address);
  static Reply inspect_ca_file(std::string_view path);

  // ---- Previews, attachments and server checks ---------------------------------
  std::expected<preview::Stored, AiError> preview_inner(const Json& request);
  Json attach(const Json& request);
  Json unhide(std::string_view preview_id, const std::vector<std::string>& span_ids);
  void end_conversation(std::string_view conversation_id);
  void prune_previews();
  static std::optional<std::string> os_text(const Json* server, std::optional<std::string_view> prompt);
  static std::optional<AiError> server_block(const Json& server, const orv_policy::ai::AiPolicy& rules);
  void audit_blocked(const AiError& error, const ProfileData* profile, const std::optional<Json>& server_ref) const;
  std::optional<Json> server_map(std::string_view server_id) const;
  // Appends the vault's secrets of those servers; false when the vault kept
  // some of them back (locked, or its master password needed).
  bool collect_vault_secrets(const std::vector<std::string>& server_ids,
                             std::vector<orv_core::SecretString>& values) const;
  static bool collect_vault_secrets(const Core& core, const std::vector<std::string>& server_ids,
                                    std::vector<orv_core::SecretString>& values);

  // ---- Requests -----------------------------------------------------------------
  Json send(std::string_view window, std::string_view preview_id, std::string_view sha256);
  std::expected<std::string, AiError> send_inner(std::string_view window, std::string_view preview_id,
                                                 std::string_view sha256);
  void cancel(std::string_view request_id);
  // Sets the flags, cancels the exchange; the worker decides the outcome.
  void stop_req(Req& req, bool policy) const;
  void report_copied(std::string_view request_id, double block);
  void report_inserted(const Json& value) const;

  // ---- Transcripts ------------------------------------------------------------------
  bool full_text_on() const;
  std::filesystem::path transcript_dir() const;
  // The hash of the line written, or nothing.
  std::optional<std::string> write_transcript_line(const Json& line) const;
  std::optional<std::string> write_agent_line(std::string_view request_id, const Json& line) const;
  void prune_transcripts() const;
  Json transcript(std::string_view request_id) const;

  const std::shared_ptr<State>& state() const { return state_; }
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  Reply dispatch(std::string_view window, std::string_view channel, const Args& args);
  std::vector<std::shared_ptr<Req>> requests_where(const std::function<bool(const Req&)>& pick) const;
  std::optional<ProfileData> pick_profile(const Json& request, const orv_policy::ai::AiPolicy& rules) const;

  struct Job;
  static void worker(std::shared_ptr<AiService> service, Job job);

  std::shared_ptr<Core> core_;
  SessionLookup session_lookup_;
  std::shared_ptr<orv_log::logger::AuditLogger> audit_log_;
  std::shared_ptr<State> state_;
};

}  // namespace orv_api::ai
