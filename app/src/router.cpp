/*
 * Takes a window's command apart, checks its payload and answers it, either on the calling thread
 * or from a pool job. Router::route picks the path by command name; an "ipc" request ends in
 * ipc_request, which offers its channel to the close protocol, the menu model, the shell and the
 * back end in turn. Waiting for the shell state is left to the jobs, so the calling thread is not
 * held up by it. Writes of one session share a lane, which keeps their order.
 */
#include "router.hpp"

#include <chrono>
#include <exception>

#include "close_protocol.hpp"
#include "orv_api/diag.hpp"
#include "orv_core/jsjson.hpp"
#include "orv_diag/log.hpp"
#include "orv_i18n/message.hpp"
#include "remote.hpp"
#include "varnhelm_shell/appmenu.hpp"
#include "varnhelm_shell/shell.hpp"

namespace varnhelm {

namespace {

using orv_core::Json;

constexpr int kResolved = 200;
constexpr int kRejected = 500;
// Goes with a plain JSON string as its body, while kRejected carries an ApiError object.
constexpr int kBadPayload = 400;

// The framework's refusal of a payload it cannot take apart: a text that
// names the argument and the command.
void refuse(Responder& responder, std::string_view command, std::string_view key, std::string_view reason) {
  std::string text = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  text += reason;
  responder.reply(kBadPayload, orv_core::jsjson::to_js_compact(Json(text)));
}

// The payload as a JSON object, or nothing when it is not one.
std::optional<Json> payload_of(const Command& command) {
  auto parsed = orv_core::json::parse(command.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// A member of the payload, or the refusal naming it.
const Json* member(const std::optional<Json>& payload, std::string_view key) {
  // A body that is no JSON object looks the same as an absent key, so it is refused as a missing
  // required key. The pointer returned leads into the payload and is good only while that lives
  // unchanged.
  if (!payload) return nullptr;
  auto it = payload->find(key);
  return it == payload->end() ? nullptr : &*it;
}

// False means that the refusal has already been sent, so the caller must return without answering
// again. The output is written only on success.
bool take_text(Responder& responder, const Command& command, const std::optional<Json>& payload,
               std::string_view key, std::string& out) {
  const Json* value = member(payload, key);
  if (!value) {
    refuse(responder, command.name, key, "command " + command.name + " missing required key " + std::string(key));
    return false;
  }
  if (!value->is_string()) {
    refuse(responder, command.name, key, "invalid type: expected a string");
    return false;
  }
  out = value->get<std::string>();
  return true;
}

using Clock = std::chrono::steady_clock;

// One line per answered request, for traces of what the page asked.
void trace_answer(std::string_view channel, bool ok, Clock::time_point arrived) {
  if (!orv_diag::enabled(orv_diag::EventLevel::Trace, "ipc")) return;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - arrived).count();
  orv_diag::trace("ipc", "ipc call answered", {{"channel", channel}, {"ok", ok}, {"took_ms", took}});
}

orv_api::ApiError internal_error(std::string_view what) {
  return orv_api::ApiError::failed(orv_i18n::Msg("be.desktop.main.internalError").arg("error", what).render());
}

// Runs one request to its outcome; a job that fails unexpectedly becomes the
// internal error.
template <class F>
orv_api::Reply guarded(F&& run) {
  // An exception that left the job would skip the answer that follows this call, so it is turned
  // into an ordinary rejected reply.
  try {
    return run();
  } catch (const std::exception& e) {
    return std::unexpected(internal_error(e.what()));
  } catch (...) {
    return std::unexpected(internal_error("unknown exception"));
  }
}

}  // namespace

void answer(Responder& responder, const orv_api::Reply& outcome) {
  if (outcome) {
    responder.reply(kResolved, orv_core::jsjson::to_js_compact(*outcome));
  } else {
    responder.reply(kRejected, orv_core::jsjson::to_js_compact(outcome.error().to_json()));
  }
}

std::optional<std::string> lane_of(std::string_view channel, const std::vector<Json>& args) {
  // Without a string in first place there is no session to order by, and the request runs
  // unordered.
  if (!channel.ends_with(":write") || args.empty() || !args[0].is_string()) return std::nullopt;
  std::string key(channel);
  // The zero byte marks where the channel ends: "x:write" with session "s1" gives "x:write", a
  // zero byte, then "s1". Two sessions thus get different lanes and do not wait for each other.
  key.push_back('\0');
  key += args[0].get_ref<const std::string&>();
  return key;
}

std::optional<orv_api::Reply> set_menu(std::string_view channel, const std::vector<Json>& args) {
  if (channel != "window:setMenu") return std::nullopt;
  auto model = appmenu::parse(args);
  // Returns before appmenu::set, so a model that cannot be read leaves the one set earlier in
  // place.
  if (!model) return orv_api::Reply(std::unexpected(orv_api::ApiError::failed(model.error())));
  appmenu::set(*model);
  return orv_api::Reply(Json(nullptr));
}

orv_api::Reply ipc_request(const Application& app, const std::shared_ptr<AppState>& state, std::string_view label,
                           std::string_view channel, std::vector<Json> args) {
  // Router::ipc tries this and the menu first, but only when the state exists by then. A request
  // that arrived earlier comes here untried, so both steps are needed again.
  if (auto closing = close_channel(app, state, label, channel, args)) return std::move(*closing);
  if (auto menu = set_menu(channel, args)) return std::move(*menu);
  if (channel == "app:closeSummaries") return collect_close_summaries(app, *state, label);
  if (auto shell = shell::handle(app.shell(), label, *state->clip, channel, args)) {
    if (!*shell) orv_api::diag::log_ipc_error(channel, shell->error());
    return std::move(*shell);
  }
  // The arguments are given away only in this last step, because the handlers above still read
  // them.
  return state->api->call_from(label, channel, std::move(args));
}

bool Router::route(Command command, std::shared_ptr<Responder> responder) {
  // The drag preview's page is only drawn into; it has no channel at all.
  if (command.window == kDragPreview) return false;
  if (command.name == "ipc") {
    ipc(std::move(command), std::move(responder));
    return true;
  }
  if (command.name == "remote_attach") {
    std::string session;
    if (!take_text(*responder, command, payload_of(command), "sessionId", session)) return true;
    // wait_state may block, hence the job. It outlives this call, so it owns the label, session
    // and responder; it also uses this, so the router must outlive the pool's jobs.
    app_.pool().spawn([this, label = std::move(command.window), session = std::move(session),
                       responder = std::move(responder)]() mutable {
      remote_attach(*app_.wait_state(), label, session, std::move(responder));
    });
    return true;
  }
  if (command.name == "event_stream") {
    std::string token;
    if (!take_text(*responder, command, payload_of(command), "token", token)) return true;
    // Checked before the stream is opened, while the responder can still carry a refusal.
    if (!is_stream_token(token)) {
      refuse(*responder, command.name, "token", "expected 1 to 64 letters, digits, '-' or '_'");
      return true;
    }
    if (auto writer = responder->stream("application/octet-stream")) {
      app_.events().open(command.window, token, std::move(writer));
    }
    return true;
  }
  if (command.name == "remote_send") {
    app_.pool().spawn([this, command = std::move(command), responder = std::move(responder)]() mutable {
      const auto error = remote_send(*app_.wait_state(), command);
      answer(*responder, error ? orv_api::Reply(std::unexpected(*error)) : orv_api::Reply(Json(nullptr)));
    });
    return true;
  }
  if (command.name == "remote_ack") {
    const auto payload = payload_of(command);
    std::string session;
    if (!take_text(*responder, command, payload, "sessionId", session)) return true;
    const Json* n = member(payload, "n");
    // The parser stores 0 or 5 as unsigned, but -1 as signed and 5.0 as floating point, so the
    // last two are refused.
    if (!n || !n->is_number_unsigned()) {
      refuse(*responder, command.name, "n", n ? "invalid type: expected a non-negative whole number"
                                              : "command remote_ack missing required key n");
      return true;
    }
    // Before the shell state exists no session can exist either.
    if (const auto state = app_.state()) remote_ack(*state, command.window, session, n->get<std::uint64_t>());
    responder->reply(kResolved, "null");
    return true;
  }
  return false;
}

void Router::ipc(Command command, std::shared_ptr<Responder> responder) {
  auto payload = payload_of(command);
  // Has to follow payload_of, which reads the body; from here on only the parsed payload is used.
  // Standing before the checks, it also covers requests that are then refused.
  wipe(command.body);
  std::string channel;
  if (!take_text(*responder, command, payload, "channel", channel)) return;
  const Json* args_value = member(payload, "args");
  if (!args_value || !args_value->is_array()) {
    refuse(*responder, command.name, "args",
           args_value ? "invalid type: expected an array" : "command ipc missing required key args");
    return;
  }
  // Moves the array out of the payload instead of copying it. args_value points at that same
  // array, so it must not be read after this.
  std::vector<Json> args = std::move(payload->at("args").get_ref<Json::array_t&>());
  std::string label = std::move(command.window);

  // The close channels and the menu model never block: answered here when
  // the state is ready.
  if (const auto state = app_.state()) {
    // Neither handler consumes the arguments, so they are still whole for the job when both
    // decline. Without a state both are skipped, and the job tries them once its wait is over.
    std::optional<orv_api::Reply> direct;
    if (auto closing = close_channel(app_, state, label, channel, args)) {
      direct = std::move(*closing);
    } else {
      direct = set_menu(channel, args);
    }
    if (direct) {
      // Answered on the spot, so the present moment stands in for the arrival and the traced time
      // is about zero.
      trace_answer(channel, direct->has_value(), Clock::now());
      answer(*responder, *direct);
      return;
    }
  }
  // Must be worked out before the job below takes the arguments.
  const auto lane = lane_of(channel, args);
  auto job = [this, label = std::move(label), channel, args = std::move(args), responder = std::move(responder),
              arrived = Clock::now()]() mutable {
    const auto outcome = guarded([&] { return ipc_request(app_, app_.wait_state(), label, channel, std::move(args)); });
    trace_answer(channel, outcome.has_value(), arrived);
    answer(*responder, outcome);
  };
  // Jobs under the same key run one after the other; those without a key go straight to the pool
  // and may overtake each other.
  if (lane) {
    lanes_.run(*lane, std::move(job));
  } else {
    app_.pool().spawn(std::move(job));
  }
}

}  // namespace varnhelm
