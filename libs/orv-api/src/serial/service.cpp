// The serial service: construction and the channels that act on sessions.
#include <algorithm>
#include <cmath>
#include <limits>

#include "orv_api/recording/service.hpp"
#include "orv_api/serial/service.hpp"
#include "orv_i18n/message.hpp"
#include "orv_serial/xlate.hpp"
#include "orv_store/serial.hpp"
#include "serial/inner.hpp"

namespace orv_api::serial {

namespace {

using orv_core::audit::Level;

constexpr std::uint32_t kCols = 80;
constexpr std::uint32_t kRows = 24;

// Casting a double outside the target range is undefined behaviour, so both ends are handled
// before the cast. The negated comparison also sends NaN to 0. As a double the upper constant
// rounds to 2^64, so anything from there up becomes the maximum. A fraction is cut off: 3.9 gives
// 3.
std::uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// A sequence number only when the argument is a number of 0 or more.
std::optional<std::uint64_t> seq_arg(const Json& v) {
  // Null, text, NaN and -1 all give nullopt, so a caller that must tell null from a bad value has
  // to look at the argument itself, as attach does.
  if (v.is_number() && v.get<double>() >= 0) return to_u64(v.get<double>());
  return std::nullopt;
}

ApiError not_found() { return ApiError::failed(orv_i18n::Msg("be.api.common.sessionNotFound").render()); }

Json result_ok(std::string summary) { return Json{{"ok", true}, {"summary", std::move(summary)}}; }
// Refused settings and port errors in test and reconfigure travel this way, as an ordinary reply
// with ok false. Unknown sessions and malformed arguments go back as std::unexpected instead.
Json result_failed(Json error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

// The session and its port, or "Session not found." for either missing.
std::expected<std::pair<std::shared_ptr<Session>, std::shared_ptr<orv_serial::session::Port>>, ApiError>
session_with_port(Inner& inner, std::string_view id) {
  // Both come back as shared pointers, so they stay alive for the caller even if drop_session
  // removes the session meanwhile.
  auto s = inner.session(id);
  if (!s) return std::unexpected(not_found());
  auto port = s->port();
  if (!port) return std::unexpected(not_found());
  return std::pair{std::move(s), std::move(port)};
}

// The force only lifts Off to Log. A configured ScreenAndLog stays as it is, forced or not.
TimestampMode effective_timestamps(TimestampMode configured, bool forced) {
  return configured == TimestampMode::Off && forced ? TimestampMode::Log : configured;
}

Reply list_ports(Inner& inner) {
  auto list = inner.lister();
  if (!list) return std::unexpected(failed(list.error()));
  return ports_json(*list);
}

// Tries settings without registering a session: the settings are cleaned, completed with the
// defaults, checked against the policy and only then probed, so a refused port is not opened by
// the probe.
Reply test(Inner& inner, const Args& args) {
  auto cleaned = orv_store::serial::sanitize_serial_settings(&args.at(0));
  if (!cleaned) {
    return result_failed(error_json("settings", orv_i18n::Msg("be.api.serial.portRequired").render()));
  }
  // Kept in a named variable because from_json receives a pointer into it, which has to stay valid
  // during the call.
  const std::optional<Json> defaults = inner.defaults();
  auto config = orv_serial::config::SessionConfig::from_json(*cleaned, defaults ? &*defaults : nullptr);
  if (!config) return result_failed(error_json("settings", config.error()));
  if (auto refused = inner.policy().refusal(config->port, config->settings.baud)) {
    return result_failed(error_json("policy", refused->message));
  }
  auto probed = orv_serial::session::probe(*config, inner.opener);
  if (!probed) return result_failed(probed.error().to_json());
  return result_ok(std::move(*probed));
}

// Sends typed text to the port. A missing session or a port that is not open answers null rather
// than an error, and the text is dropped. The same input takes three forms: the port gets it with
// Enter converted and then encoded, the local echo gets the echo_text form, and the tap gets it
// unchanged.
Reply write(Inner& inner, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto text = args.string(1);
  if (!text) return std::unexpected(std::move(text.error()));
  auto s = inner.session(*id);
  if (!s) return Json(nullptr);
  auto port = s->port();
  if (!port || !port->is_open()) return Json(nullptr);
  // One copy serves both enter_sends and local_echo, so a reconfigure running at the same time
  // cannot mix old and new settings within one write.
  const orv_serial::config::SessionConfig config = port->config();
  const std::string sent = orv_serial::xlate::convert_enter(*text, config.enter_sends);
  port->write(orv_core::encoding::encode_input(orv_core::encoding::encoding_for_label(s->encoding), sent));
  if (config.local_echo) s->inject(orv_serial::xlate::echo_text(*text), false);
  // Held through the tap call, since drop_session moves the tap out under this lock and so cannot
  // take it halfway.
  std::lock_guard lock(s->live_mu);
  if (s->live.tap) s->live.tap->input(*text);
  return Json(nullptr);
}

Reply close(Inner& inner, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  // An unknown id also answers null, because drop_session returns quietly when the registry has no
  // such entry. A second close therefore does nothing.
  inner.drop_session(*id, "closed by user");
  return Json(nullptr);
}

Reply send_break(Inner& inner, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto found = session_with_port(inner, *id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [s, port] = *found;
  // With nullopt no length is requested here; the audit records the value that the port returns.
  auto sent = port->send_break(std::nullopt);
  if (!sent) return std::unexpected(ApiError::failed(std::move(sent.error())));
  inner.audit(Level::Info, "serial.break", *s, Json{{"ms", *sent}});
  return Json(nullptr);
}

Reply set_lines(Inner& inner, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto found = session_with_port(inner, *id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [s, port] = *found;
  const Json& ask = args.at(1);
  // Gives three answers: true, false, or nullopt for a key that is missing or not a boolean. For
  // {"dtr": true} the port is asked for dtr true and rts nullopt, and the audit stores the rts
  // request as null.
  auto asked = [&](const char* key) -> std::optional<bool> {
    if (!ask.is_object()) return std::nullopt;
    auto it = ask.find(key);
    if (it == ask.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const std::optional<bool> dtr = asked("dtr"), rts = asked("rts");
  auto lines = port->set_lines(dtr, rts);
  if (!lines) return std::unexpected(ApiError::failed(std::move(lines.error())));
  auto as_json = [](std::optional<bool> v) { return v ? Json(*v) : Json(nullptr); };
  inner.audit(Level::Info, "serial.signal", *s,
              Json{{"dtr", lines->first},
                   {"rts", lines->second},
                   {"asked", Json{{"dtr", as_json(dtr)}, {"rts", as_json(rts)}}}});
  // The reply carries the states returned by the port, not the ones asked for.
  return Json{{"dtr", lines->first}, {"rts", lines->second}};
}

// Changes the settings of a running session. The patch is first applied to a copy, so that the
// policy judges the resulting port and baud, including values the patch does not mention. Only
// then does the port take it. If the policy or the port says no, the function returns before the
// pipe and the live state are touched.
Reply reconfigure(Inner& inner, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto patch_arg = args.object(1);
  if (!patch_arg) return std::unexpected(std::move(patch_arg.error()));
  const Json patch = **patch_arg;
  auto found = session_with_port(inner, *id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto& [s, port] = *found;
  const orv_serial::config::SessionConfig before = port->config();
  orv_serial::config::SessionConfig after = before;
  after.apply(patch);
  if (auto refused = inner.policy().refusal(after.port, after.settings.baud)) {
    inner.audit(Level::Warn, "serial.blocked", *s,
                Json{{"rule", refused->key}, {"port", after.port}, {"baud", after.settings.baud}});
    return result_failed(error_json("policy", refused->message));
  }
  auto summary = port->reconfigure(patch);
  if (!summary) return result_failed(summary.error().to_json());
  // A patch that turns timestamps off still ends up as Log when policy_timestamps is set.
  const TimestampMode mode = effective_timestamps(after.timestamps, s->policy_timestamps);
  {
    // SessionSink::data holds the same lock while it converts a chunk, so no chunk is handled half
    // with the old settings and half with the new ones.
    std::lock_guard lock(s->pipe_mu);
    s->pipe.rx.mode = after.rx_newline;
    // Text stamped in the pipe reaches the window as well as the tap, so the stamper exists only
    // for ScreenAndLog. Off and Log both remove it.
    if (mode != TimestampMode::ScreenAndLog) {
      s->pipe.stamper.reset();
    } else if (!s->pipe.stamper) {
      s->pipe.stamp_format = after.timestamp_format;
      s->pipe.stamper.emplace(after.timestamp_format, inner.clock);
    }
  }
  Json state;
  {
    // The JSON is built while the lock is held, so it matches the values just stored. It is sent
    // after the release, because emit_state takes out_mu.
    std::lock_guard lock(s->live_mu);
    s->live.summary = *summary;
    s->live.timestamps = mode;
    state = s->state_json(s->live);
  }
  inner.audit(Level::Info, "serial.config", *s, Json{{"before", before.summary()}, {"after", *summary}});
  inner.emit_state(*s, std::move(state), std::nullopt);
  // The summary is moved out only here; the live state and the audit above still needed it.
  return result_ok(std::move(*summary));
}

// Handles a window's acknowledgement of output. The log gets the sequence number and the count,
// and if it agrees, the count is turned back into bytes and credited to the flow, which can then
// let the port be read again.
Reply ack(Inner& inner, std::string_view window, const Args& args) {
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto amount = args.number(1);
  if (!amount) return std::unexpected(std::move(amount.error()));
  const std::uint64_t units = to_u64(*amount);
  const std::optional<std::uint64_t> seq = seq_arg(args.at(2));
  // A count of 0 alone acknowledges nothing, but with a sequence number it still has to reach the
  // log.
  if (!seq && units == 0) return Json(nullptr);
  auto s = inner.session(*id);
  if (!s) return Json(nullptr);
  std::lock_guard lock(s->out_mu);
  // A late acknowledgement from a window that has lost the session must not be credited against
  // output sent to the new owner. A session without an owner refuses it too.
  if (s->out.owner != window) return Json(nullptr);
  const bool pass_on = s->out.log.ack(seq, units, Clock::now());
  if (units > 0 && pass_on) {
    // The window counts UTF-16 units while the flow counts bytes, and the ledger links the two. A
    // batch holding just "é" was entered as 1 unit and 2 bytes.
    if (const std::uint64_t bytes = s->shell.acked(units)) s->shell.flow()->on_ack(bytes);
  }
  return Json(nullptr);
}

Json replay_rows(std::vector<output_log::Batch> batches) {
  Json rows = Json::array();
  for (auto& b : batches) rows.push_back(Json{{"seq", b.seq}, {"text", std::move(b.text)}});
  return rows;
}

// Makes the calling window the owner of the session and returns its state with the output to
// replay. A window that owned it before loses it without being asked.
Reply attach(Inner& inner, std::string_view window, const Args& args) {
  const Json& from_arg = args.at(1);
  const std::optional<std::uint64_t> from = seq_arg(from_arg);
  // Null is accepted as no starting point, whereas -1 or text, which seq_arg also turns into
  // nullopt, is refused.
  if (!from && !from_arg.is_null()) {
    return std::unexpected(args.bad(1, orv_i18n::Msg("be.api.args.nonNegNumberOrNull").render()));
  }
  auto id = args.string(0);
  if (!id) return std::unexpected(std::move(id.error()));
  auto s = inner.session(*id);
  if (!s) return std::unexpected(not_found());
  SerialState state;
  std::string summary;
  bool recording = false;
  {
    // Released before out_mu is taken below, so attach does not hold both locks at once.
    std::lock_guard lock(s->live_mu);
    state = s->live.state;
    summary = s->live.summary;
    recording = s->live.tap != nullptr;
  }
  output_log::Replay replay;
  {
    // Taking the replay and changing the owner have to happen under one lock. If the pump could
    // push between them, that batch would miss the replay and still go to the old owner.
    std::lock_guard lock(s->out_mu);
    replay = s->out.log.attach(from, Clock::now());
    s->out.owner = std::string(window);
    s->out.orphan_of.reset();
    s->out.move_deadline.reset();
    // Entries for the former owner can no longer be acknowledged, so they are removed before the
    // flow counts again. The pump calls mark_sent under out_mu and cannot slip in between.
    s->shell.clear_ledger();
    s->shell.flow()->set_detached(false);
  }
  // The "state" key knows two values: Opening gives "connecting", and everything else, Waiting
  // included, gives "connected". The exact state is in "serialState".
  return Json{{"sessionId", s->id},
              {"serverId", s->server_id ? Json(*s->server_id) : Json(nullptr)},
              {"state", state == SerialState::Opening ? "connecting" : "connected"},
              {"serialState", state_name(state)},
              {"summary", std::move(summary)},
              {"cols", kCols},
              {"rows", kRows},
              {"replay", replay_rows(std::move(replay.batches))},
              {"gap", replay.gap},
              {"recording", recording}};
}

// Reads the session in several short steps, so the fields of one row may come from slightly
// different moments. The port is queried while no session lock is held. Without a port the row
// shows an empty name, both lines false and zero byte counts.
Json live_row(Session& s) {
  auto port = s.port();
  Json row{{"sessionId", s.id},
           {"serverId", s.server_id ? Json(*s.server_id) : Json(nullptr)},
           {"title", s.title},
           {"port", port ? port->config().port : std::string()}};
  {
    std::lock_guard lock(s.live_mu);
    row["summary"] = s.live.summary;
    row["state"] = state_name(s.live.state);
  }
  const auto lines = port ? port->lines() : std::pair{false, false};
  row["dtr"] = lines.first;
  row["rts"] = lines.second;
  row["rxBytes"] = port ? port->rx_bytes() : 0;
  row["txBytes"] = port ? port->tx_bytes() : 0;
  {
    std::lock_guard lock(s.live_mu);
    row["recording"] = s.live.tap != nullptr;
  }
  std::lock_guard lock(s.out_mu);
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); };
  // Both keys carry the same owner, or null when there is none.
  row["windowId"] = opt(s.out.owner);
  row["owner"] = opt(s.out.owner);
  row["orphanOf"] = opt(s.out.orphan_of);
  return row;
}

Reply list_live(Inner& inner) {
  auto all = inner.snapshot();  // ordered by id already
  Json rows = Json::array();
  for (auto& [id, s] : all) rows.push_back(live_row(*s));
  return rows;
}

}  // namespace

// ---- Shell --------------------------------------------------------------------

Shell::Shell()
    : flow_(std::make_shared<orv_ssh::flow::TerminalFlow>(orv_ssh::flow::kMaxBatch, orv_ssh::flow::kWindow,
                                                          orv_ssh::flow::kResume, orv_ssh::flow::kFlushInterval)),
      decoder_(orv_core::encoding::encoding_for_label("utf-8")) {}

// Returns decoded text with the size in bytes of the batch it came from, because mark_sent needs
// both. When the flow has no further batch to give, nullopt ends the loop in start_pump.
std::optional<std::pair<std::string, std::uint64_t>> Shell::next_chunk() {
  while (auto batch = flow_->next_batch()) {
    std::string text;
    {
      std::lock_guard lock(decoder_mu_);
      text = decoder_.decode(*batch);
    }
    // A batch can decode to nothing, for instance when it holds only part of a character. No text
    // then reaches the window and no acknowledgement would come back, so the bytes are credited
    // here; otherwise they would count as outstanding for good.
    if (text.empty()) {
      flow_->on_ack(batch->size());
      continue;
    }
    return std::pair{std::move(text), static_cast<std::uint64_t>(batch->size())};
  }
  return std::nullopt;
}

void Shell::mark_sent(std::string_view text, std::uint64_t bytes) {
  // While detached, output is not counted, so the ledger stays empty until attach switches
  // counting on again.
  if (flow_->is_detached()) return;
  std::lock_guard lock(ledger_mu_);
  // Units and bytes differ outside ASCII: "€" is 1 unit and 3 bytes, and an emoji such as U+1F600
  // is 2 units and 4 bytes.
  ledger_.sent(orv_ssh::ledger::utf16_units(text), bytes);
}

// The flag is set before the ledger is emptied, so a mark_sent that starts later adds nothing to
// it.
void Shell::set_detached() {
  flow_->set_detached(true);
  clear_ledger();
}

std::uint64_t Shell::acked(std::uint64_t units) {
  std::lock_guard lock(ledger_mu_);
  return ledger_.acked(units);
}

void Shell::clear_ledger() {
  std::lock_guard lock(ledger_mu_);
  ledger_.clear();
}

// ---- Service ------------------------------------------------------------------

Recorder recorder_for(std::shared_ptr<recording::RecordingService> service) {
  // Without a service both callbacks stay empty, and on_lifecycle tests them before each call.
  // Otherwise each lambda holds its own shared pointer, which keeps the service alive as long as
  // the Recorder.
  if (!service) return {};
  Recorder r;
  r.start = [service](std::string_view id, const Json& record, std::uint32_t cols, std::uint32_t rows) {
    return service->start(id, record, std::nullopt, cols, rows);
  };
  r.start_text_log = [service](const Json& record, const orv_store::terminal::TerminalSettings& terminal) {
    return service->start_text_log(record, std::nullopt, terminal);
  };
  return r;
}

Json error_json(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}};
}

SerialService::SerialService(std::shared_ptr<Core> core, Recorder recorder,
                             std::optional<std::chrono::nanoseconds> detach_grace, ServiceOptions options)
    : inner_(std::make_shared<Inner>(std::move(core), std::move(recorder), detach_grace.value_or(kDetachGrace),
                                     std::move(options))) {
  // Started in the body and not inside Inner's constructor, because the watch uses weak_from_this,
  // which is empty until a shared_ptr owns the object.
  inner_->start_port_watch();
}

SerialService::~SerialService() {
  // This joins the watch thread, so no port listing is running or being announced while the
  // sessions are closed.
  inner_->stop_port_watch();
  // Nothing could end them once the service is gone.
  close_all("app-exit");
}

// Routes a channel name to its handler. The outer nullopt means the channel is not handled here,
// which differs from a Reply that holds an error. The window is passed only to ack, open and
// attach.
std::optional<Reply> SerialService::call(std::string_view window, std::string_view channel, const Args& args) {
  Inner& inner = *inner_;
  if (channel == "serial:write") return write(inner, args);
  if (channel == "serial:ack") return ack(inner, window, args);
  if (channel == "serial:open") {
    const Json& options = args.at(0);
    // Checked here because open receives the object itself and not the Args needed to report a bad
    // argument.
    if (!options.is_object()) {
      return Reply(std::unexpected(args.bad(0, orv_i18n::Msg("be.api.args.object").render())));
    }
    return inner.open(window, options);
  }
  if (channel == "serial:close") return close(inner, args);
  if (channel == "serial:test") return test(inner, args);
  if (channel == "serial:break") return send_break(inner, args);
  if (channel == "serial:attach") return attach(inner, window, args);
  if (channel == "serial:setLines") return set_lines(inner, args);
  if (channel == "serial:listLive") return list_live(inner);
  if (channel == "serial:listPorts") return list_ports(inner);
  if (channel == "serial:reconfigure") return reconfigure(inner, args);
  return std::nullopt;
}

}  // namespace orv_api::serial
