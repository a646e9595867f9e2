#include "orv_api/ai/agent/executor.hpp"

#include <fmt/format.h>

#include "orv_ai/context.hpp"
#include "orv_api/ai/agent/exec_core.hpp"
#include "orv_api/ai/agent/output.hpp"
#include "orv_api/ai/agent/tools.hpp"
#include "orv_core/utf8.hpp"
#include "orv_guard/builtin.hpp"
#include "orv_ssh/session.hpp"

namespace orv_api::ai::agent::executor {
namespace {

using orv_core::audit::Level;
using Clock = std::chrono::steady_clock;

std::uint64_t ms_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

std::uint64_t unix_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The command as the card showed it; the host records it as its audit policy says.
Json approval(std::string_view decision, const ToolCall& call, std::uint64_t waited_ms, const Proposal& proposal) {
  return Json{{"decision", decision}, {"toolCallId", call.id}, {"waitedMs", waited_ms}, {"command", proposal.command}};
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

ToolOutcome refused(std::string text, std::string code) {
  return outcome::Refused{Rejection{std::move(text), std::nullopt, std::move(code)}};
}

ToolOutcome blocked(const guard::GuardDecision& decision, const orv_ai::Lang& lang) {
  std::string rule_id;
  std::string rule_name;
  std::string reason = "blocked by the guardrail";
  if (!decision.verdict.hits.empty()) {
    const auto& hit = decision.verdict.hits.front();
    const auto texts = orv_guard::builtin::text_in(hit, lang.tag() == orv_ai::Lang::Tag::Ko ? "ko" : "en");
    rule_id = hit.rule_id;
    rule_name = texts.name;
    if (texts.message && !texts.message->empty()) reason = *texts.message;
  }
  return outcome::Blocked{
      Rejection{fmt::format("The guardrail blocked this command ({}): {}. Do not try to get around it.", rule_id, reason),
                std::nullopt, "guardBlock"},
      std::move(rule_id), std::move(rule_name)};
}

}  // namespace

std::vector<orv_ai::ToolSpec> external_specs() {
  std::vector<orv_ai::ToolSpec> out;
  for (auto& spec : tools::specs(false, true)) {
    if (spec.name == "finish" || spec.name == "ask_user") continue;
    Json& p = spec.parameters;
    if (p.is_object()) {
      if (auto props = p.find("properties"); props != p.end() && props->is_object() && props->contains("reason")) {
        // The last property takes the place of the one removed.
        Json reshaped = Json::object();
        const std::string last = std::prev(props->end()).key();
        for (auto it = props->begin(); it != props->end(); ++it) {
          if (it.key() == last) continue;
          if (it.key() == "reason") {
            reshaped[last] = (*props)[last];
          } else {
            reshaped[it.key()] = it.value();
          }
        }
        *props = std::move(reshaped);
      }
      p["additionalProperties"] = false;
    }
    out.push_back(std::move(spec));
  }
  return out;
}

ToolOutcome ToolExecutor::run_tool(ToolHost& host, ToolCall call) const {
  const auto checked = prepare::check_call(specs_, call.name, call.args);
  if (!checked) return outcome::Refused{checked.error()};

  const Json* named = call.args.is_object() && call.args.contains("server") ? &call.args["server"] : nullptr;
  const std::string alias = named != nullptr && named->is_string() ? named->get<std::string>() : "s1";
  auto server = host.server(alias);
  if (!server) return outcome::Refused{server.error()};

  const orv_ai::Lang lang = host.lang();
  auto sensitive_policy = host.policy_sensitive();
  const prepare::PrepareContext context{lang, std::move(sensitive_policy.extra_patterns), sensitive_policy.deny};
  auto prepared = prepare::prepare_command(call.name, call.args, context);
  if (!prepared) return outcome::Refused{prepared.error()};

  // Held through the wait for the decision and the run.
  auto slot = host.slot(*server);
  if (!slot) return outcome::Stopped{slot.error()};

  guard::GuardDecision decision = host.guard_check(*server, prepared->command, call.id);
  if (decision.verdict.action == orv_guard::model::Action::Block) {
    host.guard_discard(decision.check_id);
    return blocked(decision, lang);
  }

  const HostLimits limits = host.limits();
  Proposal proposal;
  proposal.tool_call_id = call.id;
  proposal.tool = call.name;
  proposal.server = *server;
  proposal.command = prepared->command;
  proposal.command_sha256 = orv_ai::context::sha256_hex(prepared->command);
  proposal.script_sha256 = orv_ai::context::sha256_hex(prepared->script ? *prepared->script : prepared->command);
  proposal.guard = std::move(decision);
  proposal.script = prepared->script;
  proposal.path = prepared->path;
  proposal.args = call.args;
  proposal.kind = tools::kind_of(call.name) == "read" ? "read" : "write";
  proposal.timeout_sec = limits.timeout_sec;
  proposal.output_limit_kb = limits.output_limit_kb;
  proposal.sensitive = prepared->sensitive;
  proposal.sensitive_allowable = prepared->sensitive_allowable;

  for (;;) {
    host.present(proposal);
    const auto t0 = Clock::now();
    Decision answer = host.wait_decision(limits.approval_wait);
    const std::uint64_t waited = ms_since(t0);
    const std::string check_id = proposal.guard.check_id;

    if (auto* edit = std::get_if<decision::Edit>(&answer)) {
      host.guard_discard(check_id);
      host.audit(Level::Warn, "approval", *server, approval("edit", call, waited, proposal));
      proposal = std::move(edit->proposal);
      continue;
    }
    if (std::holds_alternative<decision::Expire>(answer)) {
      host.guard_discard(check_id);
      host.close_card(call.id, "expired");
      host.audit(Level::Info, "approval", *server, approval("expired", call, waited, proposal));
      return outcome::Expired{};
    }
    if (std::holds_alternative<decision::Stop>(answer)) {
      host.guard_discard(check_id);
      host.close_card(call.id, "stopped");
      return outcome::Stopped{host.stopped().value_or("userStop")};
    }
    if (std::holds_alternative<decision::Cancel>(answer)) {
      host.guard_discard(check_id);
      host.close_card(call.id, "cancelled");
      return outcome::Cancelled{};
    }
    if (auto* deny = std::get_if<decision::Deny>(&answer)) {
      host.guard_discard(check_id);
      host.close_card(call.id, "denied");
      host.audit(Level::Info, "approval", *server, approval(deny->note ? "deniedWithNote" : "denied", call, waited, proposal));
      return outcome::Denied{std::move(deny->note)};
    }
    const auto& approve = std::get<decision::Approve>(answer);
    if (approve.command_sha256 != proposal.command_sha256 || approve.script_sha256 != proposal.script_sha256) {
      host.guard_discard(check_id);
      host.close_card(call.id, "mismatch");
      host.audit(Level::Warn, "tool.rejected", *server, Json{{"reason", "hashMismatch"}, {"toolCallId", call.id}});
      return refused("The approval did not match the command. Nothing ran.", "approvalMismatch");
    }
    Json fields = approval("approved", call, waited, proposal);
    fields["commandSha256"] = proposal.command_sha256;
    host.audit(Level::Info, "approval", *server, std::move(fields));
    if (auto consumed = host.consume(check_id, proposal.server, proposal.command); !consumed) {
      host.close_card(call.id, "ticket");
      host.audit(Level::Warn, "tool.rejected", *server,
                 Json{{"reason", "ticket"}, {"code", consumed.error()}, {"toolCallId", call.id}});
      return refused("The approval ticket expired. Ask again.", "approvalExpired");
    }
    host.close_card(call.id, "approved");
    if (auto reason = host.stopped()) return outcome::Stopped{std::move(*reason)};
    return run_approved(host, call, proposal.server, proposal.command, proposal.script);
  }
}

ToolOutcome ToolExecutor::run_approved(ToolHost& host, const ToolCall& call, const ExecServer& server,
                                       const std::string& command, const std::optional<std::string>& script) {
  const HostLimits limits = host.limits();
  const auto connection = host.connection(server);
  if (!connection || connection->is_closed()) {
    return refused(fmt::format("Server {} is not available: The connection of this server was lost.", server.alias),
                   "serverDisabled");
  }
  const bool has_timeout = host.has_timeout(server, connection);
  const auto line = exec_core::command_line(command, script, has_timeout, limits.timeout_sec);

  std::stop_source stop;
  host.exec_started(call.id, stop);
  host.event("execStart", Json{{"toolCallId", call.id},
                               {"startedAt", unix_ms()},
                               {"actualCommand", line.wrapped ? Json(line.sent) : Json(nullptr)}});
  host.audit(Level::Info, "exec.start", server,
             Json{{"toolCallId", call.id},
                  {"commandSha256", orv_ai::context::sha256_hex(command)},
                  {"scriptSha256", script ? Json(orv_ai::context::sha256_hex(*script)) : Json(nullptr)},
                  {"ranSha256", orv_ai::context::sha256_hex(line.sent)},
                  {"timeoutSec", limits.timeout_sec},
                  {"killAfterSec", line.wrapped ? Json(exec_core::kKillAfterSec) : Json(nullptr)},
                  {"channel", "exec"}});

  const auto t0 = Clock::now();
  const auto result = exec_core::run_remote(
      *connection, line.sent, line.local_limit, stop.get_token(),
      [&](bool is_stderr, std::string_view bytes) { host.exec_chunk(call.id, is_stderr, bytes); }, [] {},
      [&] { return host.stopped().has_value(); });
  host.exec_ended(call.id);
  const std::uint64_t duration = ms_since(t0);
  const auto stop_reason = host.stopped();

  // No result counts as no exit, no signal, no output and no flags.
  static const orv_ssh::exec::ExecOutcome kNone;
  const auto& ran = result.outcome ? *result.outcome : kNone;
  const bool aborted = result.outcome && result.cancelled;
  std::optional<std::pair<std::string, std::string>> error;
  if (result.failure_text) error.emplace(std::string(result.failure_code), *result.failure_text);
  const bool remote_timeout = exec_core::remote_timeout(line.wrapped, ran, limits.timeout_sec, duration);
  const bool timed_out = result.timed_out || remote_timeout;
  const bool cancelled = aborted && !timed_out;
  bool may_continue = false;
  if (!error && !ran.signal && !ran.exit_code && connection->is_closed()) {
    if (!aborted) error.emplace("connectionLost", "The connection was lost while the command ran.");
    may_continue = true;
  } else {
    // A command that reported its end is gone, whatever ended it.
    may_continue = (aborted && !ran.exit_code && !ran.signal) || (error && error->first == "connectionLost");
  }

  output::Meta meta;
  if (ran.exit_code) meta.exit_code = *ran.exit_code;
  meta.server = server.alias;
  meta.signal = ran.signal;
  if (error) meta.error = error->first + ": " + error->second;
  meta.duration_ms = duration;
  meta.timed_out = timed_out;
  meta.cancelled = cancelled;
  meta.may_continue = may_continue;
  meta.capture_truncated = ran.stdout_truncated || ran.stderr_truncated;
  orv_ai::redact::Options options;
  options.lang = host.lang();
  options.secrets = host.vault_secrets(server);
  const std::string envelope = host.envelope_id() + "-" + std::string(orv_core::utf8::first_chars(call.id, 8));
  const auto sent = output::run(ran.stdout_bytes, ran.stderr_bytes, meta, limits.output_limit_kb * 1024, options, envelope);
  std::size_t masked = 0;
  for (const auto& [rule, n] : sent.counts) masked += n;

  const Json exit_json = ran.exit_code ? Json(*ran.exit_code) : Json(nullptr);
  host.event("execEnd", Json{{"toolCallId", call.id},
                             {"exitCode", exit_json},
                             {"timedOut", timed_out},
                             {"truncated", sent.truncated},
                             {"redacted", masked > 0},
                             {"sentChars", sent.chars}});
  host.audit(error || timed_out || cancelled ? Level::Warn : Level::Info, "exec.end", server,
             Json{{"toolCallId", call.id},
                  {"exitCode", exit_json},
                  {"signal", or_null(ran.signal)},
                  {"durationMs", duration},
                  {"bytes", Json{{"out", ran.stdout_bytes.size()}, {"err", ran.stderr_bytes.size()}}},
                  {"timedOut", timed_out},
                  {"cancelled", cancelled},
                  {"sentSha256", sent.sha256},
                  {"sentChars", sent.chars},
                  {"redacted", masked},
                  {"error", error ? Json(error->first) : Json(nullptr)},
                  {"tool", call.name},
                  {"remoteTimeout", line.wrapped}});

  if (stop_reason) return outcome::Stopped{*stop_reason};
  outcome::Ran out;
  out.exit_code = meta.exit_code;
  out.sha256 = sent.sha256;
  out.duration_ms = duration;
  out.bytes = sent.text.size();
  out.masked = masked;
  out.timed_out = timed_out;
  out.cancelled = cancelled;
  out.withheld = sent.withheld;
  out.text = sent.text;
  out.error = error.has_value();
  return out;
}

}  // namespace orv_api::ai::agent::executor
