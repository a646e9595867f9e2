#include "orv_api/ai/agent/api.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::ai::agent::api {

orv_core::Json ok() { return orv_core::Json{{"ok", true}}; }

orv_core::Json err(std::string_view code, std::string_view message) {
  orv_core::Json error = orv_core::Json::object();
  error["code"] = std::string(code);
  error["message"] = std::string(message);
  orv_core::Json out = orv_core::Json::object();
  out["ok"] = false;
  out["error"] = std::move(error);
  return out;
}

}  // namespace orv_api::ai::agent::api

namespace orv_api::ai::agent {

orv_core::Json unknown_run() {
  return api::err("unknown", orv_i18n::Msg("be.api.ai.agent.unknownRun").render());
}

}  // namespace orv_api::ai::agent

// ---- The user's operations on a run ---------------------------------------------

#include "orv_ai/context.hpp"
#include "orv_api/ai/agent/run.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::ai::agent::run {

using orv_core::audit::Level;

namespace {

std::string rendered(std::string_view key) { return orv_i18n::Msg(key).render(); }

Json said(std::string_view kind, std::string_view text) {
  return Json{{"kind", std::string(kind)},
              {"chars", orv_core::utf8::count_chars(text)},
              {"sha256", orv_ai::context::sha256_hex(text)}};
}

bool blank(std::string_view text) { return orv_core::utf8::trim_white_space(text).empty(); }

}  // namespace

Json Run::api_deny(const std::string& call_id, std::optional<std::string> note) {
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    if (!st.card) return api::err("notAwaiting", rendered("be.api.ai.agent.noCardToDeny"));
    if (st.card->tool_call_id != call_id || st.card->decision) {
      return api::err("notAwaiting", rendered("be.api.ai.agent.cardNotAwaiting"));
    }
    std::optional<std::string> kept;
    if (note) {
      std::string first(orv_core::utf8::first_chars(*note, 1000));
      if (!blank(first)) kept = std::move(first);
    }
    Decision d;
    d.kind = Decision::Kind::Deny;
    d.note = std::move(kept);
    st.card->decision = std::move(d);
  }
  wake.notify_all();
  return api::ok();
}

void Run::api_handoff(const std::string& call_id, const std::string& action) {
  std::optional<std::tuple<std::string, std::string, std::uint64_t>> record;
  std::optional<Srv> server;
  {
    std::lock_guard lock(st_mu);
    auto it = st.recent.find(call_id);
    if (it == st.recent.end()) return;
    record = it->second;
    for (const auto& s : st.servers) {
      if (s.alias == std::get<0>(*record)) server = s;
    }
  }
  const auto& [alias, digest, chars] = *record;
  Json detail{{"purpose", "agent"}, {"via", "handoff"}, {"toolCallId", call_id}, {"action", action},
              {"sha256", digest},   {"chars", chars},   {"serverAlias", alias}};
  if (action == "inserted") {
    audit(Level::Info, "ai.inserted", server ? &*server : nullptr, std::move(detail));
  } else {
    audit(Level::Debug, "ai.copied", server ? &*server : nullptr, std::move(detail));
  }
}

Json Run::api_answer(const std::string& call_id, const std::string& answer) {
  std::string stored;
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    if (!st.question || st.question->id != call_id) return api::err("notAwaiting", rendered("be.api.ai.agent.noQuestion"));
    stored = std::string(orv_core::utf8::first_chars(answer, 4000));
    st.answer = stored;
  }
  audit(Level::Info, "agent.say", nullptr, said("askAnswer", stored));
  wake.notify_all();
  return api::ok();
}

Json Run::api_interject(const std::string& message) {
  std::string queued(orv_core::utf8::first_chars(message, 1000));
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    if (blank(queued)) return api::err("invalid", rendered("be.api.ai.agent.emptyMessage"));
    st.notes.push_back(queued);
  }
  audit(Level::Info, "agent.say", nullptr, said("interject", queued));
  wake.notify_all();
  return api::ok();
}

Json Run::api_continue(const std::string& word) {
  {
    std::lock_guard lock(st_mu);
    if (auto refused = live(st.end_reason.has_value(), st.stop.has_value())) return *refused;
    const auto expected = st.pause ? continue_word(*st.pause) : std::nullopt;
    if (!expected) return api::err("notAwaiting", rendered("be.api.ai.agent.cannotContinue"));
    if (word != *expected) return api::err("invalid", rendered("be.api.ai.agent.wrongContinue"));
    st.resume_word = word;
  }
  wake.notify_all();
  return api::ok();
}

Json Run::api_revoke_grant(const std::string& grant_id) {
  {
    std::lock_guard lock(st_mu);
    auto it = std::find_if(st.grants.begin(), st.grants.end(), [&](const Grant& g) { return g.id == grant_id; });
    if (it == st.grants.end()) return api::err("unknown", rendered("be.api.ai.agent.grantGone"));
    st.grants.erase(it);
    emit(st, "grant", Json{{"grant", nullptr}, {"revokedGrantId", grant_id}, {"revokeReason", "revoked"}});
  }
  audit(Level::Info, "agent.session.revoke", nullptr, Json{{"grantId", grant_id}, {"reason", "revoked"}});
  return api::ok();
}

Json Run::raw(const std::string& call_id) const {
  std::lock_guard lock(st_mu);
  const Raw* found = raw_of(st, call_id);
  if (!found) return Json(nullptr);
  return Json{{"toolCallId", found->tool_call_id},
              {"stdout", orv_core::utf8::lossy(found->out)},
              {"stderr", orv_core::utf8::lossy(found->err)},
              {"truncatedCapture", found->truncated}};
}

}  // namespace orv_api::ai::agent::run
