#include "orv_api/mcp/backend.hpp"

#include <chrono>

#include "orv_api/mcp/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_mcp/tools.hpp"

namespace orv_api::mcp::backend {
namespace {

namespace be = orv_mcp::backend;
using orv_core::audit::Level;

constexpr auto kPairPoll = std::chrono::milliseconds(100);

// Looks once for the outcome of a pairing; true when `reply` was answered
// or the bridge gave the request up.
bool pair_poll(McpService& service, const std::string& pair_id, const be::Reply<be::PairResult>& reply) {
  const std::uint64_t now = service.now_ms();
  auto held = service.lock();
  State& st = service.state();
  if (!st.pair_waits.contains(pair_id)) return true;
  if (auto out = st.pair_out.find(pair_id); out != st.pair_out.end() && out->second.secret) {
    be::PairGranted granted{out->second.client_id, std::move(*out->second.secret), out->second.expires_at};
    out->second.secret.reset();
    st.pair_waits.erase(pair_id);
    held.unlock();
    reply(std::move(granted));
    return true;
  }
  const auto end = st.pairing.take_end(now, pair_id);
  if (!end) return false;
  st.pair_waits.erase(pair_id);
  be::PairDenial denial = be::PairDenial::Denied;
  switch (*end) {
    case pairing::End::Expired:
      service.pair_closed(st, pair_id, "expired");
      denial = be::PairDenial::Expired;
      break;
    case pairing::End::TooManyWrong:
      denial = be::PairDenial::TooManyWrong;
      break;
    case pairing::End::Allowed:
    case pairing::End::Denied:
      break;
  }
  held.unlock();
  reply(denial);
  return true;
}

void pair_wait(std::shared_ptr<McpService> service, std::string pair_id, be::Reply<be::PairResult> reply) {
  if (pair_poll(*service, pair_id, reply)) return;
  auto runtime = service->core()->runtime;
  runtime->after(kPairPoll, [service = std::move(service), pair_id = std::move(pair_id),
                             reply = std::move(reply)]() mutable {
    pair_wait(std::move(service), std::move(pair_id), std::move(reply));
  });
}

}  // namespace

std::vector<Digest> Backend::expected_bridge_hashes() { return service_->expected_for_backend(); }

void Backend::client_key(const std::string& client_id, be::Reply<be::ClientLookup> reply) {
  auto& registry = service_->registry();
  const registry::Lookup looked = registry.lookup(client_id);
  bool policy_refused = false;
  if (looked.state == registry::Lookup::State::Known) {
    if (auto client = registry.get(client_id)) {
      policy_refused = !service_->client_allowed_by_policy(client->claimed_kind);
    }
  }
  std::optional<orv_core::SecretString> secret;
  {
    auto held = service_->lock();
    auto& rotations = service_->state().rotations;
    if (auto it = rotations.find(client_id); it != rotations.end()) {
      // A renewal whose pending key ran out takes its secret with it.
      if (looked.pending_key) {
        secret = it->second;
      } else {
        rotations.erase(it);
      }
    }
  }
  reply(client_lookup(looked, policy_refused, std::move(secret)));
}

be::Gate Backend::gate() {
  if (service_->block()) return std::optional<std::string>(std::string(be::word(be::AuthFail::Disabled)));
  return std::nullopt;
}

void Backend::pair_request(const be::Hello& hello, const be::PeerInfo& peer, be::Reply<be::PairStart> reply) {
  reply(service_->pair_start(hello, peer));
}

void Backend::pair_result(const std::string& pair_id, be::Reply<be::PairResult> reply) {
  {
    auto held = service_->lock();
    service_->state().pair_waits.insert(pair_id);
  }
  pair_wait(service_, pair_id, std::move(reply));
}

void Backend::pair_stored(const std::string& pair_id) {
  {
    auto held = service_->lock();
    service_->state().pair_out.erase(pair_id);
  }
  Json detail = Json::object();
  detail["pairId"] = pair_id;
  service_->audit(Level::Info, "mcp.pair.stored", std::move(detail));
}

void Backend::pair_aborted(const std::string& pair_id) {
  std::optional<std::string> orphan;
  {
    auto held = service_->lock();
    State& st = service_->state();
    st.pair_waits.erase(pair_id);
    st.pairing.forget(pair_id);
    if (auto out = st.pair_out.find(pair_id); out != st.pair_out.end()) {
      orphan = out->second.client_id;
      st.pair_out.erase(out);
    }
    // The bridge ended the request (its own wait ran out, or it was stopped)
    // while the code was still good: not the code's time running out.
    if (st.inbox.pairing && st.inbox.pairing->value("pairId", Json()) == pair_id) {
      service_->pair_closed(st, pair_id, "gaveUp");
    }
  }
  if (orphan) {
    // The client made for this pairing never received its key.
    service_->registry().revoke(*orphan);
    auto held = service_->lock();
    service_->emit_clients(service_->state());
  }
  service_->emit_state();
}

void Backend::rotate_confirmed(const std::string& client_id) {
  if (!service_->registry().rotate_confirm(client_id)) return;
  {
    auto held = service_->lock();
    service_->state().rotations.erase(client_id);
    service_->emit_clients(service_->state());
  }
  Json detail = Json::object();
  detail["kind"] = "rotate";
  detail["clientId"] = client_id;
  service_->audit(Level::Info, "mcp.client.change", std::move(detail));
}

void Backend::auth_failed(be::AuthFail fail, const std::optional<std::string>& client_id,
                          const std::optional<be::PeerInfo>& peer, const std::optional<Digest>& expected) {
  const std::string word(be::word(fail));
  if (fail == be::AuthFail::ExeHash) {
    Json detail = Json::object();
    detail["exe"] = peer ? Json(exe_name(peer->image)) : Json(nullptr);
    detail["expected"] = expected ? Json(hex12(*expected)) : Json(nullptr);
    detail["actual"] = peer ? Json(hex12(peer->sha256)) : Json(nullptr);
    detail["refused"] = true;
    service_->audit(Level::Warn, "mcp.bridge.mismatch", std::move(detail));
    auto held = service_->lock();
    service_->notice(service_->state(), "bridgeMismatch", std::nullopt,
                     orv_i18n::Msg("be.api.mcp.bridgeMismatch").render());
    return;
  }
  const bool noticed = fail == be::AuthFail::Revoked || fail == be::AuthFail::Expired || fail == be::AuthFail::Clock;
  if (noticed && client_id) {
    const std::int64_t day = static_cast<std::int64_t>(service_->now_ms() / 86'400'000);
    bool first_today = false;
    {
      auto held = service_->lock();
      auto& days = service_->state().notice_days;
      auto it = days.find(*client_id);
      if (it == days.end() || it->second != day) {
        days[*client_id] = day;
        first_today = true;
        const bool clock = fail == be::AuthFail::Clock;
        service_->notice(service_->state(), clock ? "clockRolledBack" : "revokedTried", client_id,
                         orv_i18n::Msg(clock ? "be.api.mcp.clockRolledBack" : "be.api.mcp.revokedTried").render());
      }
    }
    if (first_today) {
      Json detail = Json::object();
      detail["clientId"] = *client_id;
      detail["reason"] = word;
      service_->audit(Level::Info, "mcp.client.notice", std::move(detail));
      service_->os_notify("Varnhelm", orv_i18n::Msg("be.api.mcp.revokedTriedOs").render(), "mcp-revoked");
    }
  }
  service_->auth_fail_audit(word);
}

void Backend::opened(const be::SessionCtx& session, const be::Claimed& claimed) {
  const registry::Touched touched = service_->registry().touch(session.client_id, claimed.name,
                                                               hex_full(session.peer.sha256),
                                                               session.peer.parent_image);
  const std::uint64_t now = service_->now_ms();
  {
    auto held = service_->lock();
    State& st = service_->state();
    Conn conn;
    conn.lang = orv_i18n::language();
    conn.client_id = session.client_id;
    conn.opened_at = now;
    st.conns.insert_or_assign(session.connection_id, std::move(conn));
    if (touched.new_location) st.new_location.insert(session.client_id);
    service_->emit_clients(st);
  }
  Json detail = Json::object();
  detail["clientId"] = session.client_id;
  detail["connectionId"] = session.connection_id;
  detail["claimedName"] = claimed.name;
  detail["claimedVersion"] = claimed.version;
  detail["newLocation"] = touched.new_location;
  service_->audit(Level::Info, "mcp.session.open", std::move(detail));
  if (touched.renamed_now) {
    Json renamed = Json::object();
    renamed["clientId"] = session.client_id;
    renamed["claimedName"] = claimed.name;
    service_->audit(Level::Warn, "mcp.client.rename", std::move(renamed));
  }
  service_->emit_state();
}

// The user sees what was refused: the agent itself only got an error.
void Backend::refused_oversize(const be::SessionCtx& session) {
  const auto client = service_->registry().get(session.client_id);
  const std::string name = client ? client->display_name : session.client_id;
  auto held = service_->lock();
  service_->notice(service_->state(), "oversize", session.client_id,
                   orv_i18n::Msg("be.api.mcp.oversizeRefused").arg("name", name).render());
}

void Backend::closed(const be::SessionCtx& session, const be::CloseWhy& why) {
  const std::uint64_t now = service_->now_ms();
  std::optional<Conn> gone;
  {
    auto held = service_->lock();
    State& st = service_->state();
    if (auto it = st.conns.find(session.connection_id); it != st.conns.end()) {
      gone = std::move(it->second);
      st.conns.erase(it);
    }
    st.limits.forget_connection(session.connection_id);
    service_->emit_clients(st);
  }
  service_->decision_signal();
  if (gone) {
    Json detail = Json::object();
    detail["clientId"] = session.client_id;
    detail["connectionId"] = session.connection_id;
    detail["openMs"] = now > gone->opened_at ? now - gone->opened_at : 0;
    detail["requests"] = gone->requests;
    detail["approved"] = gone->approved;
    detail["denied"] = gone->denied;
    detail["why"] = close_word(why, gone->end_reason);
    service_->audit(Level::Info, "mcp.session.close", std::move(detail));
  }
  service_->emit_state();
}

std::string Backend::instructions() { return backend::instructions(orv_i18n::language()); }

std::vector<be::ToolDef> Backend::tools(const be::SessionCtx& session) {
  return service_->tools_for(session.client_id);
}

void Backend::call_tool(const be::SessionCtx& session, const std::string& name, const Json& arguments,
                        const be::CallCx& call, be::Reply<be::ToolReply> reply) {
  auto job = [service = service_, session, name, arguments, call, reply]() {
    be::ToolReply answer;
    try {
      answer = service->handle_call(session, name, arguments, call);
    } catch (...) {
      answer = {orv_mcp::tools::rejected("internal", "The request could not be completed."), true};
    }
    reply(std::move(answer));
  };
  if (!service_->spawn_call(std::move(job))) {
    reply({orv_mcp::tools::rejected("internal", "The request could not be completed."), true});
  }
}

Json Backend::servers_resource(const be::SessionCtx& session) { return service_->servers_for(session); }

}  // namespace orv_api::mcp::backend
