/*
 * Runs one RDP connection of a session from its plan to its end and reports it to the session
 * state and the audit. run_rdp checks the plan, finds a password, opens a stream directly or
 * through a jump lease and negotiates. On success it starts the pump, gives the session state a
 * Live handle and awaits the session loop. State updates and failures carry the generation number,
 * so that a replaced run can be told from the current one. after_rdp turns the loop's result into
 * the final state, unless the session is closing or has a newer generation.
 */
#include <optional>
#include <utility>
#include <variant>

#include "orv_api/core.hpp"
#include "orv_api/remote/plan.hpp"
#include "orv_api/remote/prompts.hpp"
#include "orv_api/remote/rdp_driver.hpp"
#include "orv_api/remote/transport.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/hex.hpp"
#include "orv_i18n/message.hpp"

namespace orv_api::remote {
namespace {

using orv_core::audit::Level;
using orv_rdp::RdpError;

// A now that lies before from gives 0, so the audit doesn't show a negative duration.
std::int64_t millis_since(Clock::time_point now, Clock::time_point from) {
  if (now < from) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - from).count();
}

std::string render(std::string_view key) { return orv_i18n::Msg(std::string(key)).render(); }

// The monitors outcome of a connection: what the state shows and what the
// audit records.
struct MonitorOutcome {
  MonitorNotice notice = MonitorNotice::None;
  std::size_t count = 1;
  // Empty means there is nothing to tell about monitors, and run_rdp then writes no
  // remote.monitors record.
  std::optional<std::string_view> result;
};

// Three monitors applied give count 3 and "ok"; a server that did not honour the request gives
// count 1 and "refused". If nothing was requested although the plan wanted several, the plan
// itself held it back, and its notice decides between "invalid" and "policy". A plan for a single
// monitor leaves the result empty.
MonitorOutcome monitors_of(const orv_rdp::connect::MonitorsState& state, const RdpPlan& plan) {
  using K = orv_rdp::connect::MonitorsState::Kind;
  switch (state.kind) {
    case K::Applied: return {plan.monitor_notice, state.monitors.size(), "ok"};
    case K::NotHonoured: return {MonitorNotice::Refused, 1, "refused"};
    case K::NotRequested: break;
  }
  MonitorOutcome out{plan.monitor_notice, 1, std::nullopt};
  if (plan.multi_monitor) out.result = plan.monitor_notice == MonitorNotice::Invalid ? "invalid" : "policy";
  return out;
}

// A lease already held is used again, so a further attempt goes through the same tunnel. Without a
// lease the host is dialled directly, so the caller must first rule out a plan that has a via
// server but no lease yet; otherwise the tunnel would be bypassed.
asio::awaitable<std::expected<IoBox, TransportFailure>> reopen(Inner& inner, const std::optional<jump::JumpLease>& lease,
                                                               const std::string& host, std::uint16_t port) {
  if (lease) co_return co_await open_channel(*lease, host, port);
  co_return co_await dial(host, port, dial_timeout(inner.core->settings));
}

}  // namespace

asio::awaitable<void> run_rdp(Generation g, std::shared_ptr<policy::RemoteRules> rules) {
  const std::shared_ptr<Inner> inner = g.inner;
  const std::shared_ptr<RSession> s = g.session;
  const std::uint64_t gen = g.generation;
  const Clock::time_point started = inner->now();
  Json steps = Json::array({"connecting"});
  const Json via = inner->via_json(*s);
  DesktopRequest desktop = kDefaultDesktop;
  {
    // The session lock is held only in short blocks that end before the next co_await, because the
    // coroutine may resume on another thread and others need the state meanwhile.
    std::lock_guard lock(s->mu);
    if (s->st.desktop_request) desktop = *s->st.desktop_request;
  }

  auto planned = rdp_plan(rules->remote_rules(), s->entry);
  if (!planned) {
    inner->audit(Level::Warn, "remote.blocked", *s, Json{{"rule", planned.error().rule}, {"server", s->server_ref}});
    inner->fail(s, gen, "policy", std::move(planned.error().message), started);
    co_return;
  }
  const RdpPlan plan = std::move(*planned);

  Json start = Json::object();
  start["protocol"] = "rdp";
  start["purpose"] = g.reason;
  start["securityMode"] = plan.security;
  start["keyboardLayout"] = plan.keyboard_layout;
  start["codec"] = plan.codec;
  start["perf"] = perf_text(plan.perf);
  if (!via.is_null()) start["via"] = via;
  inner->audit(Level::Info, "remote.connect.start", *s, std::move(start));
  inner->update(s, gen, [](St&) {});

  // Comes after the start record, so the audit shows the attempt with its security mode before the
  // failure.
  if (plan.legacy_security) {
    inner->fail(s, gen, "unsupported", render("be.api.remote.rdpLegacyUnsupported"), started);
    co_return;
  }

  const orv_rdp::connect::RdpOptions options = rdp_options(s->entry, plan, desktop);
  const std::string user = options.username;
  bool no_credentials = false;
  if (user.empty()) {
    // NLA needs the credentials before the server shows anything, so only the TLS-only mode can do
    // without a user name.
    if (plan.security_mode != orv_rdp::connect::SecurityMode::TlsOnly) {
      inner->fail(s, gen, "needsPassword", render("be.api.remote.rdpUserMissing"), started);
      co_return;
    }
    no_credentials = true;  // the server's own logon screen asks
  }

  std::optional<std::string> owner;
  std::optional<orv_vault::SecretString> remembered;
  {
    std::lock_guard lock(s->mu);
    owner = s->st.owner;
    // This is a copy; the state keeps its own password until a rejected sign-in clears it.
    remembered = s->st.password;
  }
  const std::string host = s->entry.host();
  const std::uint16_t port = s->entry.port();
  auto gauge = std::make_shared<Gauge>(0);

  std::optional<jump::JumpLease> lease;
  std::optional<orv_rdp::connect::Connected> connected;
  orv_vault::SecretString password;
  // True while the current password is one the user typed in this run. It decides whether a
  // rejected sign-in may lead to another prompt and whether saving is offered at the end.
  bool prompted = false;
  bool typed_before = false;
  bool reconnected_after_trust = false;
  // The number counts password tries rather than connections. A remembered password rejected in
  // attempt 1 leads to a prompt with the reason "rejected" in attempt 2; a typed password that is
  // rejected ends the run. The reconnect after a trusted certificate takes its count back.
  for (unsigned attempt = 1;; ++attempt) {
    prompted = typed_before;
    typed_before = false;
    if (no_credentials) {
      password = orv_vault::SecretString("");
    } else if (remembered) {
      password = std::move(*remembered);
      // The reset is needed because a moved-from optional still holds a value; without it the next
      // attempt would come back here and never ask.
      remembered.reset();
    } else {
      Json ask_payload = Json::object();
      ask_payload["host"] = host;
      ask_payload["port"] = port;
      ask_payload["serverName"] = s->entry.name();
      ask_payload["username"] = user;
      ask_payload["prompt"] = render("be.api.remote.rdpPrompt");
      ask_payload["kind"] = "rdp";
      if (attempt >= 2) ask_payload["reason"] = "rejected";
      Json answer = co_await ask(*inner, owner, "ssh:passwordPrompt", std::move(ask_payload), gauge);
      // Any answer that is not a string counts as a cancelled prompt. An empty string is still an
      // answer and is tried as a password.
      if (!answer.is_string()) {
        inner->fail(s, gen, "needsPassword", render("be.api.remote.rdpPasswordCanceled"), started);
        co_return;
      }
      auto& typed = answer.get_ref<std::string&>();
      password = orv_vault::SecretString(typed);
      // Overwrites the characters in the JSON string, which would otherwise keep the plain text
      // until it is freed. The length stays the same, so no new buffer is needed.
      typed.assign(typed.size(), '\0');
      prompted = true;
    }

    IoBox stream;
    // The first attempt through a via server takes the other branch and acquires the lease. Later
    // attempts already have it and only open a new channel.
    if (!plan.via_server || lease) {
      auto opened = co_await reopen(*inner, lease, host, port);
      if (!opened) {
        inner->fail(s, gen, opened.error().code, std::move(opened.error().message), started);
        co_return;
      }
      stream = std::move(*opened);
    } else {
      steps.push_back("tunnel");
      inner->update(s, gen, Inner::to(State::Tunnel));
      if (!inner->ssh) {
        inner->fail(s, gen, "tunnelFailed", render("be.api.remote.noTunnel"), started);
        co_return;
      }
      auto leased = co_await acquire_tunnel(inner->ssh->state(), *plan.via_server, owner.value_or("main"), s->id);
      if (!leased) {
        inner->fail(s, gen, "tunnelFailed", std::move(leased.error().message), started);
        co_return;
      }
      lease.emplace(std::move(*leased));
      auto opened = co_await open_channel(*lease, host, port);
      if (!opened) {
        inner->fail(s, gen, opened.error().code, std::move(opened.error().message), started);
        co_return;
      }
      stream = std::move(*opened);
    }

    // Added once per attempt, so a success record with "security" twice tells of a second
    // negotiation. "tunnel" appears at most once, as the lease is kept.
    steps.push_back("security");
    inner->update(s, gen, Inner::to(State::Security));
    Certs certs(host, inner, s, gauge, gen, port, true, plan.trust_pinned_only);
    // The bytes are moved into connect, so it gets a copy. The password itself is still needed for
    // a reconnect, for scrubbing the error text and for the session state.
    orv_vault::SecretString handed = password;
    auto attempt_connect = orv_rdp::connect::connect(std::move(stream), options, std::move(handed.bytes()), certs);
    auto budgeted = co_await with_budget(std::move(attempt_connect), gauge);
    // An empty result means the time budget ran out. It is turned into a timed_out error so that
    // the code below handles it like any other failed connect, including the reconnect after a
    // certificate was trusted.
    auto result = budgeted ? std::move(*budgeted)
                           : orv_rdp::connect::Connect(std::unexpected(RdpError::from_io(
                                 std::make_error_code(std::errc::timed_out), render("be.api.common.negotiationTimeout"))));
    if (result) {
      connected.emplace(std::move(*result));
      break;
    }
    const RdpError& error = result.error();
    // A server can drop a handshake that waited on the certificate question.
    // The certificate is trusted now: a new connection goes through without
    // it, with the password already given. A refused sign-in is answered as
    // on any connection.
    if (certs.trusted_by_asking() && !reconnected_after_trust && error.tag != RdpError::Tag::AuthFailed &&
        error.tag != RdpError::Tag::NlaUnsupported) {
      // Allows this reconnect once per run, so a server that keeps dropping the handshake can't
      // keep the loop going.
      reconnected_after_trust = true;
      // The password comes back through remembered, which would make it look stored. The flag
      // carries over that it was typed, so it is still offered for saving and a rejection doesn't
      // lead to a second prompt.
      typed_before = prompted;
      remembered = std::move(password);
      // Cancels the loop's increment: attempt 1 goes to 0 here and is 1 again in the next round.
      --attempt;
      continue;
    }
    // A password from the state gets one replacement: it is cleared there, remembered is already
    // empty, and so the next round asks the user. A typed password and a logon without credentials
    // fall through to the failure below.
    if (error.tag == RdpError::Tag::AuthFailed && attempt == 1 && !prompted && !no_credentials) {
      std::lock_guard lock(s->mu);
      s->st.password.reset();
      continue;
    }
    if (error.tag == RdpError::Tag::NlaUnsupported && plan.require_nla) {
      inner->audit(Level::Warn, "remote.blocked", *s, Json{{"rule", "requireNla"}, {"server", s->server_ref}});
      inner->fail(s, gen, "policy", render("be.api.remote.rdpPolicyNlaUnsupported"), started);
      co_return;
    }
    // The error text ends up in the session state, so the password and the user name are handed to
    // scrub along with it.
    inner->fail(s, gen, std::string(orv_rdp::as_str(error.code())),
                rdp::scrub(rdp::describe_rdp(error), {password.view(), user}), started);
    co_return;
  }

  steps.push_back("authenticating");
  {
    std::lock_guard lock(s->mu);
    // Read again because attach can give the session to another window while a prompt or the
    // negotiation is waiting; the save offer must go to the present owner.
    owner = s->st.owner;
    // Stored only after connect has succeeded, so that a later generation can connect without
    // asking.
    if (!no_credentials) s->st.password = password;
  }
  if (prompted) inner->offer_save(s, owner.value_or("main"), password);
  // Without this the coroutine frame would hold its copy for as long as the session runs.
  password = orv_vault::SecretString();

  // The facts about the connection are read while connected still holds it; further down it is
  // moved into the session loop.
  const MonitorOutcome monitors = monitors_of(connected->monitors(), plan);
  const bool has_audio = connected->audio().has_value();
  auto input = std::make_shared<orv_rdp::session::InputQueue>(256);
  auto frames = std::make_shared<rdp::FrameQueue>(64);
  auto traffic = std::make_shared<Traffic>();
  auto shared = std::make_shared<rdp::Shared>();
  auto waited_us = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The lambda only passes its pointers on: pump_frames takes them by value, so the coroutine's
  // own frame keeps the objects alive, whatever becomes of the lambda.
  auto pump = Task::spawn(inner->executor(), [frames, shared, traffic, waited_us]() {
    return rdp::pump_frames(frames, shared, traffic, waited_us);
  });
  // The session holds the only handle: releasing it ends the loop's input.
  auto live = std::make_shared<rdp::Live>(input, shared, traffic, pump);

  RdpConnected facts;
  facts.security = connected->nla() ? "nla" : "tls";
  facts.nla = connected->nla();
  facts.desktop = {connected->width(), connected->height()};
  facts.unicode_input = connected->unicode_input();
  facts.notice = monitors.notice;
  facts.traffic = traffic;
  facts.live = std::move(live);
  // If the update is turned down, the run ends here before any loop exists. The viewer slot is
  // emptied, the pump aborted and the frame queue closed; leaving the function releases
  // facts.live, and with it the input queue closes.
  if (!inner->update(s, gen, Inner::rdp_connected(facts, inner->now()))) {
    facts.live->unbind();
    facts.live->abort_pump();
    frames->close();
    co_return;
  }
  // facts lives until this coroutine ends. A reference kept here would hold the input queue open
  // while the coroutine waits for the loop, so releasing the session's handle could no longer end
  // it.
  facts.live.reset();

  Json ok = Json::object();
  ok["protocol"] = "rdp";
  ok["purpose"] = g.reason;
  ok["security"] = facts.security;
  ok["encrypted"] = true;
  // Sixteen hex digits are the first 8 bytes of the fingerprint.
  ok["certFp"] = orv_core::hex::encode(connected->fingerprint()).substr(0, 16);
  ok["desktop"] = Json{{"w", facts.desktop.first}, {"h", facts.desktop.second}};
  ok["unicodeInput"] = facts.unicode_input.value_or(false);
  ok["devices"] = Json{{"audio", has_audio ? "local" : "off"}, {"monitors", monitors.count}};
  ok["steps"] = steps;
  ok["durationMs"] = millis_since(inner->now(), started);
  if (!via.is_null()) ok["via"] = via;
  inner->audit(Level::Info, "remote.connect.ok", *s, std::move(ok));
  if (monitors.result) {
    Json m = Json::object();
    m["result"] = *monitors.result;
    m["count"] = monitors.count;
    if (plan.monitors) m["box"] = Json{{"w", plan.monitors->width}, {"h", plan.monitors->height}};
    if (plan.monitor_error) m["reason"] = problem_text(*plan.monitor_error);
    inner->audit(Level::Info, "remote.monitors", *s, std::move(m));
  }
  inner->mark_connected(s->entry.id());

  orv_rdp::session::RunOptions run_options;
  run_options.note = rdp::note_sink(inner, s);
  run_options.ack_wait_us = waited_us;
  run_options.codec = plan.codec == "auto" ? 1 : 2;
  if (has_audio) run_options.audio_sink = rdp::audio_sink_of(shared);
  // The loop gets the queues themselves and not the shared pointers, so the pointers in this frame
  // must hold them until the await below returns.
  auto running = orv_rdp::session::run(std::move(*connected), std::move(run_options), *input, *frames);
  connected.reset();
  const orv_rdp::session::RunResult outcome = co_await std::move(running);

  // Unbinding first keeps later messages from the viewer, then the pump goes. The lease is given
  // back only after the loop has ended, since a tunnelled stream runs through it.
  shared->unbind();
  if (!pump->done()) pump->abort();
  lease.reset();
  rdp::after_rdp(*inner, s, gen, outcome);
}

}  // namespace orv_api::remote

namespace orv_api::remote::rdp {

std::string describe_rdp(const orv_rdp::RdpError& error) {
  using T = orv_rdp::RdpError::Tag;
  switch (error.tag) {
    case T::AuthFailed: return orv_i18n::Msg("be.api.remote.rdpAuthFailed").render();
    case T::CertRejected: return orv_i18n::Msg("be.api.remote.rdpCertRejected").render();
    case T::NlaRequired: return orv_i18n::Msg("be.api.remote.rdpNlaRequired").render();
    case T::NlaUnsupported: return orv_i18n::Msg("be.api.remote.rdpNlaUnsupported").render();
    default: break;
  }
  return error.display();
}

std::shared_ptr<std::function<void(const orv_rdp::session::Note&)>> note_sink(std::shared_ptr<Inner> inner,
                                                                              std::shared_ptr<RSession> s) {
  return std::make_shared<std::function<void(const orv_rdp::session::Note&)>>(
      [inner = std::move(inner), s = std::move(s)](const orv_rdp::session::Note& note) {
        namespace audio = orv_rdp::audio;
        // A note with audio set is about sound and ends in this branch; any other note is taken as
        // a clipboard transfer.
        if (note.audio) {
          Json d = Json::object();
          if (const auto* started = std::get_if<audio::Started>(&*note.audio)) {
            d["state"] = "start";
            d["format"] = started->format;
            d["bytes"] = 0;
            d["durationMs"] = 0;
          } else if (const auto* finished = std::get_if<audio::Finished>(&*note.audio)) {
            d["state"] = "stop";
            d["format"] = finished->format;
            d["bytes"] = finished->bytes;
            d["durationMs"] = finished->millis;
          } else {
            d["state"] = "none";
            d["result"] = "no-format";
          }
          inner->audit(Level::Info, "remote.audio", *s, std::move(d));
          return;
        }
        Json d = Json::object();
        d["direction"] = note.out ? "out" : "in";
        d["bytes"] = note.bytes;
        if (note.blocked) d["blocked"] = true;
        inner->audit(Level::Info, "remote.clipboard", *s, std::move(d));
        // A blocked transfer leaves two records: the clipboard one with its direction and size,
        // and this one naming the rule.
        if (note.blocked)
          inner->audit(Level::Info, "remote.blocked", *s, Json{{"rule", "clipboard"}, {"server", s->server_ref}});
      });
}

// An error gives Failed with the reason "error". A server that says why it ends the session gives
// Closed with "serverEnded", and any other end of the connection gives Failed with "io"; both have
// the reason "server".
void after_rdp(Inner& inner, const std::shared_ptr<RSession>& s, std::uint64_t gen,
               const orv_rdp::session::RunResult& outcome) {
  State state = State::Failed;
  std::string code;
  std::string message;
  std::string_view reason = "error";
  Json extra = nullptr;
  if (!outcome) {
    code = orv_rdp::as_str(outcome.error().code());
    message = rdp::describe_rdp(outcome.error());
  } else {
    const auto& end = outcome->first;
    // This end needs no report, so neither the state nor the audit is touched.
    if (std::holds_alternative<orv_rdp::session::Closed>(end)) return;
    reason = "server";
    if (const auto* server = std::get_if<orv_rdp::session::ServerEnd>(&end)) {
      state = State::Closed;
      code = "serverEnded";
      message = orv_rdp::describe_server_end(server->reason);
      extra = Json{{"serverReason", server->reason}};
    } else {
      code = "io";
      message = render("be.api.common.serverClosed");
    }
  }
  // Checked before the audit call, so that a run already replaced or being closed doesn't record a
  // disconnect. The lock is released on return, and update is given gen as well because the state
  // can change in between.
  const auto current = [&] {
    std::lock_guard lock(s->mu);
    return s->st.generation == gen && !s->st.closing;
  };
  if (!current()) return;
  inner.audit_disconnect_with(s, reason, std::nullopt, extra);
  inner.update(s, gen, [&](St& st) {
    st.state = state;
    st.code = code;
    st.message = message;
    // Releases the state's Live handle; when the last one goes, its destructor closes the input
    // queue.
    st.rdp.reset();
  });
}

}  // namespace orv_api::remote::rdp
