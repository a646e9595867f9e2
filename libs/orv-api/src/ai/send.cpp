// Sending a previewed request: every check that allowed the preview asked
// again, the exact previewed messages built into the provider request, the
// request recorded and audited, and its worker started.
#include <pthread.h>

#include <array>
#include <thread>

#include "ai/job.hpp"
#include "core/uuid.hpp"
#include "orv_ai/netrules.hpp"
#include "orv_ai/redact.hpp"
#include "orv_api/ai/emitter.hpp"
#include "orv_api/ai/pump.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::ai {

using orv_ai::ErrorCode;

namespace {

Json messages_json(const std::vector<orv_ai::Message>& messages) {
  Json out = Json::array();
  for (const auto& m : messages) out.push_back(Json{{"role", std::string(orv_ai::role_name(m.role))}, {"text", m.text}});
  return out;
}

}  // namespace

// Puts the outcome of send_inner in the reply form the window reads: ok with the request id, or ok
// false with the error. Success means the worker was started, not that an answer has come.
Json AiService::send(std::string_view window, std::string_view preview_id, std::string_view sha256) {
  auto id = send_inner(window, preview_id, sha256);
  if (!id) return fail(id.error());
  Json out = Json::object();
  out["ok"] = true;
  out["requestId"] = std::move(*id);
  return out;
}

// Checks that can refuse run before shared state is claimed, so an early return up to the busy
// test needs no cleanup. From the busy mark on, the one failure handled is a thread that will not
// start, and that path undoes the claims by hand. A new check belongs above the mark.
std::expected<std::string, AiError> AiService::send_inner(std::string_view window, std::string_view preview_id,
                                                          std::string_view sha256) {
  // Runs before the lookup, so a preview dropped here gets the same PreviewExpired answer as an
  // unknown id.
  prune_previews();
  std::optional<preview::Stored> stored;
  {
    std::lock_guard lock(state_->previews_mu);
    // The preview is copied out, so the checks below run without the lock and are not affected if
    // the map entry changes meanwhile.
    if (auto it = state_->previews.find(std::string(preview_id)); it != state_->previews.end()) stored = it->second;
  }
  if (!stored) return std::unexpected(AiError::of(ErrorCode::PreviewExpired, "be.api.ai.previewExpired"));
  // The window names the hash of the body it was shown. If the stored body has another hash, the
  // send is refused rather than sending text the user did not see.
  if (stored->body_hash != sha256) {
    return std::unexpected(AiError::of(ErrorCode::PreviewMismatch, "be.api.ai.run.previewMismatch"));
  }
  auto gate = global_gate();
  if (!gate) {
    audit_blocked(gate.error(), &stored->profile, std::nullopt);
    return std::unexpected(std::move(gate.error()));
  }
  const auto& rules = *gate;
  auto current = find_profile(stored->profile.id, rules);
  if (!current) return std::unexpected(AiError::of(ErrorCode::NoProfile, "be.api.ai.run.noProvider"));
  // The profile is read again, and a different kind, base URL or model means the preview showed
  // another destination. Other fields may have changed; the current values are the ones used from
  // here on.
  if (current->kind != stored->profile.kind || current->base_url != stored->profile.base_url ||
      current->model != stored->profile.model) {
    return std::unexpected(AiError::of(ErrorCode::PreviewMismatch, "be.api.ai.run.providerChanged"));
  }
  const ProfileData& profile = *current;
  if (auto blocked = policy_block(rules, profile)) {
    audit_blocked(*blocked, &profile, std::nullopt);
    return std::unexpected(std::move(*blocked));
  }
  for (const auto& server_id : stored->server_ids) {
    auto server = server_map(server_id);
    // A server that no longer exists is skipped and does not stop the send. The first blocked one
    // does, and is named in the audit entry.
    if (!server) continue;
    if (auto blocked = server_block(*server, rules)) {
      audit_blocked(*blocked, &profile, core_->server_ref(server_id));
      return std::unexpected(std::move(*blocked));
    }
  }
  auto credentials = load_secrets(profile);
  if (!credentials) return std::unexpected(std::move(credentials.error()));
  auto request = orv_ai::provider::build_chat(profile.cfg(), stored->messages, credentials->secrets);
  if (!request) return std::unexpected(std::move(request.error()));
  // Tests the URL that will really be contacted, as build_chat made it. The second argument is
  // false only when the policy explicitly forbids plain HTTP; an unset rule allows it.
  if (auto checked = orv_ai::netrules::check_endpoint(request->url, rules.allow_insecure_http != false); !checked) {
    audit_blocked(checked.error(), &profile, std::nullopt);
    return std::unexpected(std::move(checked.error()));
  }
  auto options = profiles::conn_opts(profile, credentials->proxy_password);
  if (!options) return std::unexpected(std::move(options.error()));
  auto session = orv_ai::http::Session::make(std::move(*options), request->url);
  if (!session) return std::unexpected(std::move(session.error()));

  const std::string id = "rq_" + detail::uuid_v4_simple();
  std::uint32_t turns = 0;
  {
    std::lock_guard lock(state_->conversations_mu);
    // Indexing creates the conversation on its first send. The busy test and the mark share one
    // lock, so of two sends racing for the same conversation one gets Busy.
    Conv& conv = state_->conversations[stored->conversation_id];
    if (conv.busy) return std::unexpected(AiError::of(ErrorCode::Busy, "be.api.ai.run.busy"));
    conv.busy = id;
    turns = conv.turns;
  }
  {
    std::lock_guard lock(state_->previews_mu);
    // Removed only after the conversation was claimed, so a send refused before this point leaves
    // the preview in place for another try.
    state_->previews.erase(stored->id);
  }
  auto req = std::make_shared<Req>();
  req->id = id;
  req->conversation_id = stored->conversation_id;
  req->window = std::string(window);
  req->provider = std::string(orv_ai::kind_name(profile.kind));
  req->endpoint = profile.endpoint();
  req->model = profile.model;
  req->key_sent = run::carries_key(credentials->secrets);
  req->handle = session->handle();
  {
    // Registered before the worker exists, so cancel, a closed window or a policy reload can
    // already find the request. The session's handle was taken above, because the session itself
    // moves into the job.
    std::lock_guard lock(state_->requests_mu);
    state_->requests[id] = req;
  }

  // Read once and passed on in the job, so the worker gets the same choice that decided the "sent"
  // line here.
  const bool full_text = full_text_on();
  std::optional<std::string> sent_hash;
  if (full_text) {
    Json line = Json::object();
    line["requestId"] = id;
    line["ts"] = orv_store::jsx::now_iso();
    line["dir"] = "sent";
    line["purpose"] = std::string(preview::purpose_name(stored->purpose));
    line["provider"] = req->provider;
    line["model"] = profile.model;
    line["messages"] = messages_json(stored->messages);
    sent_hash = write_transcript_line(line);
    // Without a hash the request still goes on; the audit entry then has no "transcript" field.
    if (sent_hash) {
      std::lock_guard lock(state_->transcripts_mu);
      state_->transcripts[id] = {*sent_hash, std::nullopt};
    }
  }
  Json redacted = Json::object();
  // Starting each rule at 0 makes rules without hits visible: two Ip spans and one Mail span give
  // 2, 1 and zeros elsewhere. It is also a precondition of the counting below, since reading a
  // number from a null entry throws. A new rule must be added to this list.
  for (auto rule : {orv_ai::redact::Rule::Vault, orv_ai::redact::Rule::Pem, orv_ai::redact::Rule::Tok,
                    orv_ai::redact::Rule::Pw, orv_ai::redact::Rule::Input, orv_ai::redact::Rule::Random,
                    orv_ai::redact::Rule::Ip, orv_ai::redact::Rule::Host, orv_ai::redact::Rule::Mail}) {
    redacted[std::string(orv_ai::redact::rule_name(rule))] = 0;
  }
  for (const auto& span : stored->spans) {
    auto& n = redacted[std::string(orv_ai::redact::rule_name(span.rule))];
    n = n.get<std::uint64_t>() + 1;
  }
  Json parts = Json::array();
  for (const auto& p : stored->parts) {
    parts.push_back(Json{{"kind", std::string(orv_ai::context::part_kind_name(p.kind))}, {"lines", p.lines}, {"chars", p.chars}});
  }
  Json d = Json::object();
  d["requestId"] = id;
  d["conversationId"] = stored->conversation_id;
  // turns was read together with the busy mark, so a conversation with 0 turns records turn 1.
  d["turn"] = turns + 1;
  d["profileId"] = profile.id;
  d["provider"] = req->provider;
  d["endpointHost"] = profile.endpoint_host();
  d["model"] = profile.model;
  d["purpose"] = std::string(preview::purpose_name(stored->purpose));
  d["parts"] = std::move(parts);
  d["history"] = stored->history_turns;
  d["sha256"] = stored->body_hash;
  d["chars"] = stored->chars;
  d["redacted"] = std::move(redacted);
  d["unhidden"] = stored->unhidden;
  d["vaultChecked"] = stored->vault_checked;
  if (sent_hash) d["transcript"] = *sent_hash;
  orv_core::audit::AuditFields fields = orv_core::audit::detail(std::move(d));
  fields.server = stored->server_ref;
  // Logged before the thread starts, so a request whose thread fails to start has an entry too.
  core_->audit->info("ai.request", std::move(fields));

  // The request and the session move into the job and must not be used here afterwards. The second
  // field is the last message's text, or empty when there are no messages.
  Job job{std::move(*request),
          stored->messages.empty() ? std::string() : stored->messages.back().text,
          stored->server_ref,
          std::move(*session),
          req,
          full_text,
          profile.kind};
  {
    std::lock_guard lock(state_->slots_mu);
    // Queued on the calling thread, so the order follows the sends and not the moment each new
    // thread gets to run.
    state_->slots.queue.push_back(id);
  }
  bool started = false;
  try {
    // The thread is detached, so its own shared pointer is what keeps the service alive until the
    // worker returns.
    std::thread([service = shared_from_this(), job = std::move(job)]() mutable {
      pthread_setname_np(pthread_self(), "ai-request");
      worker(std::move(service), std::move(job));
    }).detach();
    started = true;
  } catch (const std::system_error&) {
  }
  // Undoes the claims in turn. Waiters are woken because removing this id may have changed who is
  // next in the queue, and busy is reset because the conversation would otherwise keep answering
  // Busy. The preview stays erased, so trying again needs a new one.
  if (!started) {
    {
      std::lock_guard lock(state_->slots_mu);
      std::erase(state_->slots.queue, id);
    }
    state_->slots_cv.notify_all();
    {
      std::lock_guard lock(state_->requests_mu);
      state_->requests.erase(id);
    }
    std::lock_guard lock(state_->conversations_mu);
    if (auto it = state_->conversations.find(stored->conversation_id); it != state_->conversations.end()) {
      it->second.busy.reset();
    }
    return std::unexpected(AiError::of(ErrorCode::Failed, "be.api.ai.run.startFailed"));
  }
  // The number of running requests is part of the status, so the new request has to be announced.
  emit_state();
  return id;
}

// An unknown or already removed id does nothing. The shared pointer keeps the request alive while
// it is stopped outside requests_mu.
void AiService::cancel(std::string_view request_id) {
  std::shared_ptr<Req> req;
  {
    std::lock_guard lock(state_->requests_mu);
    if (auto it = state_->requests.find(std::string(request_id)); it != state_->requests.end()) req = it->second;
  }
  if (req) stop_req(*req, false);
}

}  // namespace orv_api::ai
