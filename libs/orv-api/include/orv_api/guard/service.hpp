// The command guard service: checks command lines before they are sent,
// turns the engine's verdicts into decisions with approval tickets, resolves,
// consumes and discards those tickets, keeps snoozes in memory and the user's
// rules, switches and exceptions in the settings, screens batch runs, and
// tells every window when the guard status changes ("guard:changed").
//
// No thread of its own; called at once from request workers and from agent,
// MCP and batch tasks. Each lock (tickets, snoozes, rule cache, last status,
// probes) is held for one step and never two at a time. Fails closed: a
// caller that runs a command needs an approved ticket to consume.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_api/args.hpp"
#include "orv_api/guard/batch.hpp"
#include "orv_api/guard/decision.hpp"
#include "orv_api/guard/effective.hpp"
#include "orv_guard/engine.hpp"
#include "orv_guard/ticket.hpp"

namespace orv_api {
class Core;
}

namespace orv_api::guard {

using Consumed = orv_guard::ticket::TicketMeta;

enum class Uncertain : std::uint8_t { NoEcho, Timeout, Boundary, AltScreen };
std::optional<Uncertain> parse_uncertain(std::string_view text);
std::string_view to_text(Uncertain reason);

class GuardService : public std::enable_shared_from_this<GuardService> {
  struct Private {};

 public:
  // Whether a terminal session is a local shell.
  using LocalProbe = std::function<bool(std::string_view session_id)>;
  // The saved server of a live terminal session: none for an unknown
  // session, an empty inner value for one without a saved server.
  using SessionProbe = std::function<std::optional<std::optional<std::string>>(std::string_view session_id)>;

  static std::shared_ptr<GuardService> create(
      std::shared_ptr<Core> core,
      std::shared_ptr<const orv_guard::ticket::Clock> clock = std::make_shared<orv_guard::ticket::SystemClock>());
  GuardService(Private, std::shared_ptr<Core> core, std::shared_ptr<const orv_guard::ticket::Clock> clock);

  void set_local_session_probe(LocalProbe probe);
  void set_session_server_probe(SessionProbe probe);

  // The "guard:" channels; any other name is not this service's.
  std::optional<Reply> call(std::string_view channel, const Args& args);

  // ---- Status and hooks ----------------------------------------------------
  Json status_json() const;
  // "guard:changed" when the status differs from the one sent last.
  void emit_changed();
  void on_settings_saved(const std::optional<Json>& before, const std::optional<Json>& after);
  void on_policy_changed();
  bool is_enabled() const;
  bool allows_server_off() const;
  void forget_session(std::string_view session_id);

  // ---- Checks and tickets --------------------------------------------------
  GuardDecision check(const GuardRequest& request);
  GuardDecision uncertain(const std::optional<std::string>& server_id, const std::string& session_id,
                          Uncertain reason, bool nested);
  std::expected<void, GuardError> resolve(const std::string& check_id, bool cancel,
                                          const std::optional<std::string>& typed);
  // The ticket is bound to the session and server it was checked for; the
  // terminal, agent and MCP runs all pass their tab's session.
  std::expected<Consumed, GuardError> consume(const std::string& check_id,
                                              const std::optional<std::string>& session_id,
                                              const std::optional<std::string>& server_id,
                                              std::string_view command);
  void discard(const std::string& check_id);
  std::optional<orv_guard::ticket::TicketState> ticket_state(const std::string& check_id) const;

  // ---- Rules ---------------------------------------------------------------
  Json rules_view() const;
  Json save_rules(const Json& list);
  std::expected<void, GuardError> set_builtin(const std::string& rule_id, bool on);
  Json test_rows(const Json& request) const;

  // ---- Exceptions and snoozes ----------------------------------------------
  std::expected<Json, GuardError> add_exception(const std::string& check_id, const std::string& rule_id,
                                                const std::string& scope);
  std::expected<void, ApiError> remove_exception(const std::string& exception_id);
  Json exceptions_json() const;
  std::expected<std::uint64_t, GuardError> snooze(const std::string& check_id, const std::string& rule_id,
                                                  std::uint64_t minutes);
  std::vector<std::string> snoozed_for(std::string_view session_id);
  // The snoozes still running, as [{"sessionId", "ruleId", "untilMs"}], soonest end first.
  Json snoozes_json();
  // Ends one snooze at once; an unknown pair is already ended.
  void end_snooze(std::string_view session_id, std::string_view rule_id);

  // ---- Batch screening -----------------------------------------------------
  batch::BatchGuardDecision check_batch(const std::vector<batch::BatchItem>& items);
  std::expected<batch::BatchGuardDecision, GuardError> check_batch_inline(const std::vector<batch::BatchItem>& items);
  std::expected<Consumed, GuardError> consume_batch(const std::string& check_id,
                                                    const std::vector<batch::BatchItem>& items);

  // ---- Shared steps --------------------------------------------------------
  effective::Eff effective() const;
  orv_guard::rules::RuleConfig rule_config(const effective::Eff& eff) const;
  std::shared_ptr<const orv_guard::engine::RuleSet> rule_set(const effective::Eff& eff);
  orv_guard::model::ServerCtx server_ctx(const effective::Eff& eff, const std::optional<std::string>& server_id) const;
  std::string typed_target(const orv_guard::model::ServerCtx& server) const;
  // Records "guard.config.changed" when a watched member differs.
  void audit_config_diff(const std::optional<Json>& before, const std::optional<Json>& after,
                         bool leave_exceptions_out) const;
  // The rule view decoration: "source", "locked", "active", "error"?.
  static Json view_of(Json rule, std::string_view source, bool locked, bool active,
                      const std::optional<std::string>& error);

 private:
  using Section = std::optional<Json>;
  // One load-change-save of the settings' "guard" section, serialised with
  // every other settings write; "settings:changed" follows the save.
  std::expected<std::pair<Section, Section>, ApiError> update_settings(const std::function<void(Json&)>& change);
  // After a guard write: the difference audited, the status published.
  void after_write(const Section& before, const Section& after);

  GuardDecision build_decision(const effective::Eff& eff, const orv_guard::model::ServerCtx& server,
                               const GuardRequest& request, orv_guard::model::Verdict verdict,
                               const orv_guard::model::Digest& command_digest, bool pre_approved);
  void audit_check(const effective::Eff& eff, const GuardRequest& request, const GuardDecision& decision,
                   const orv_guard::model::ServerCtx& server) const;
  std::optional<Json> server_ref(const std::optional<std::string>& server_id) const;
  std::optional<std::optional<std::string>> session_server(std::string_view session_id) const;
  bool is_local_shell(std::string_view session_id) const;
  void audit_exception(std::string_view op, const Json& record, std::optional<Json> server) const;

  std::shared_ptr<Core> core_;
  std::shared_ptr<const orv_guard::ticket::Clock> clock_;
  orv_guard::ticket::TicketStore tickets_;
  mutable std::mutex snooze_mu_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> snoozes_;
  std::mutex cache_mu_;
  std::optional<std::pair<std::string, std::shared_ptr<const orv_guard::engine::RuleSet>>> rule_cache_;
  std::mutex status_mu_;
  std::optional<Json> last_status_;
  mutable std::shared_mutex probe_mu_;
  LocalProbe local_probe_;
  SessionProbe session_probe_;
  mutable std::mutex unreadable_mu_;
  mutable std::optional<std::uint64_t> unreadable_at_;  // when last reported
};

}  // namespace orv_api::guard
