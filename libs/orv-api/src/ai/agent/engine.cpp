/*
 * Runs an agent from its goal to an end reason. main_loop checks the limits, asks the model for a
 * turn, runs at most one tool call from the answer and adds the result to the history that the
 * next turn sends. A command goes through call_tool to command_tool, which has it checked by the
 * guard, shows it as a card and waits for a decision or a matching grant. State shared with the
 * user's operations sits in st: emit and set_state are called with st_mu held, while mask, audit,
 * reject and pause_for are called without it.
 */
#include <algorithm>

#include "orv_ai/context.hpp"
#include "orv_ai/textproto.hpp"
#include "orv_api/ai/agent/cards.hpp"
#include "orv_api/ai/agent/prepare.hpp"
#include "orv_api/ai/agent/prompt.hpp"
#include "orv_api/ai/agent/run.hpp"
#include "orv_api/ai/agent/service.hpp"
#include "orv_api/ai/agent/tools.hpp"
#include "orv_api/ai/service.hpp"
#include "orv_api/core.hpp"
#include "orv_api/guard/service.hpp"
#include "orv_api/ssh/service.hpp"
#include "orv_core/utf8.hpp"
#include "orv_i18n/message.hpp"
#include "orv_store/jsx.hpp"

namespace orv_api::ai::agent::run {

using orv_ai::Message;
using orv_ai::Role;
using orv_core::audit::Level;
using orv_core::utf8::trim_white_space;

namespace {

constexpr std::string_view kOneAtATime =
    "한 번에 하나만 실행합니다. 하나씩 다시 요청하세요. (Only one tool call is run per turn; request the calls one "
    "at a time.)";
// Sent back to a model in text mode whose answer mentions the protocol but holds no block that
// could be parsed.
constexpr std::string_view kWriteTheAction =
    "Write the action as one fenced block named varnhelm-action containing JSON {\"tool\": ..., \"args\": {...}}.";

std::string rendered(std::string_view key) { return orv_i18n::Msg(key).render(); }

// Counts bytes of text and tool results, not characters. Arguments of tool calls are left out, so
// the sum is a rough base for the usage estimate in model_turn.
std::size_t chars_of(const std::vector<Message>& messages) {
  std::size_t n = 0;
  for (const auto& m : messages) n += m.text.size() + (m.tool_result ? m.tool_result->content.size() : 0);
  return n;
}

}  // namespace

// Each way out of main_loop hands over a reason here, so the run is finished in one place.
void Run::drive() {
  auto [reason, summary] = main_loop();
  finish_run(std::move(reason), std::move(summary));
}

// Returns the end reason and, for "done", the summary. A pass of the loop goes through limits,
// pauses, user notes, the model turn, the tool call and the failure count, in that order.
std::pair<std::string, std::optional<std::string>> Run::main_loop() {
  History history;
  history.emplace_back(0, Message::plain(Role::User, mask(goal)));
  // Set by the first unreadable action in text mode and not cleared afterwards, so a second one
  // ends the run even if good calls came between.
  bool malformed = false;
  // Text mode has no call ids from the provider, so they are made from this counter: tc_1, tc_2
  // and so on.
  std::uint64_t text_calls = 0;
  // A stop requested during a pause outranks the reason for the pause.
  auto stop_or = [&](std::string fallback) -> std::pair<std::string, std::optional<std::string>> {
    if (auto s = stopped()) return {*s, std::nullopt};
    return {std::move(fallback), std::nullopt};
  };
  for (;;) {
    bool skip_servers = false;
    {
      std::lock_guard lock(st_mu);
      if (st.stop) return {*st.stop, std::nullopt};
      const auto t = now();
      const auto elapsed = t > started ? t - started : Clock::duration::zero();
      // Waiting for the user does not use up the time limit: 30 minutes since the start with 12 of
      // them paused count as 18. The comparisons keep both differences from going negative.
      const auto active = elapsed > st.paused_total ? elapsed - st.paused_total : Clock::duration::zero();
      if (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(active).count()) >=
          limits.max_minutes * 60) {
        return {"timeLimit", std::nullopt};
      }
      if (st.usage_in + st.usage_out >= limits.usage_limit) return {"usageLimit", std::nullopt};
      // Remembered so that the pause can happen after the lock is released, since pause_for waits
      // for the user.
      skip_servers = st.steps >= st.step_limit;
    }
    if (skip_servers) {
      if (!pause_for("stepLimit", rendered("be.api.ai.agent.pauseStepLimit"), "moreSteps")) return stop_or("stepLimit");
      std::lock_guard lock(st_mu);
      // Going on grants 20 more steps from the old limit: a run stopped at 40 may go to 60 before
      // it pauses again.
      st.step_limit += 20;
      emit_budget(st);
    } else {
      auto usable = [&] {
        std::lock_guard lock(st_mu);
        return std::any_of(st.servers.begin(), st.servers.end(), [](const Srv& s) { return !s.disabled; });
      };
      // One enabled server is enough to go on. After each resume the connections are looked at
      // again, and the pause repeats while none has come back.
      while (!usable()) {
        if (!pause_for("connectionLost", rendered("be.api.ai.agent.pauseConnectionLost"), "resume")) {
          return stop_or("connectionLost");
        }
        refresh_servers();
      }
    }
    std::vector<std::string> notes;
    {
      std::lock_guard lock(st_mu);
      // Takes the whole queue at once, so a note that arrives during the masking below waits for
      // the next pass.
      notes = std::exchange(st.notes, {});
    }
    for (const auto& note : notes) {
      const std::string masked = mask(note);
      std::lock_guard lock(st_mu);
      history.emplace_back(st.steps, Message::plain(Role::User, "User note: " + masked));
    }
    {
      std::lock_guard lock(st_mu);
      if (st.state != "planning") set_state(st, "planning");
    }
    std::optional<orv_ai::AiError> failed;
    TurnResult turn = model_turn(history, failed);
    // A failed call and an error inside a stream that had already begun are handled alike from
    // here on.
    if (!failed && turn.stream_error) failed = std::move(turn.stream_error);
    if (failed) {
      if (auto s = stopped()) return {*s, std::nullopt};
      // The history holds nothing of the failed answer yet, so going round again repeats the
      // request cleanly.
      if (provider_pause(*failed)) continue;
      return stop_or("providerError");
    }
    std::uint64_t step = 0;
    {
      std::lock_guard lock(st_mu);
      // A stop that came during the model turn takes effect before any of the requested calls is
      // run.
      if (st.stop) return {*st.stop, std::nullopt};
      step = st.steps;
    }
    if (!text_mode) {
      // An answer without tool calls is taken as the final one, and its text becomes the summary.
      if (turn.items.empty()) {
        history.emplace_back(step, Message::plain(Role::Assistant, turn.text));
        return {"done", std::string(trim_white_space(turn.text))};
      }
      std::vector<orv_ai::ToolCall> calls;
      for (const auto& item : turn.items) {
        if (const auto* call = std::get_if<orv_ai::ToolCall>(&item)) {
          calls.push_back(*call);
        } else {
          const auto& bad = std::get<orv_ai::ToolArgsInvalid>(item);
          // A call with unreadable arguments is still listed, with empty ones. That keeps calls
          // and turn.items aligned by index and gives the rejection below a call to refer to.
          calls.push_back(orv_ai::ToolCall{bad.id, bad.name, Json::object(), std::nullopt});
        }
      }
      // The calls must stand in the history before their results, which follow in the same order.
      history.emplace_back(step, Message::assistant_tool_calls(turn.text, calls, turn.raw));
      std::optional<std::string> summary;
      for (std::size_t i = 0; i < turn.items.size(); ++i) {
        const auto& call = calls[i];
        ToolRes res;
        // Later calls are not run but still get a result, as chat APIs expect one for each call.
        // The model thus learns to ask again.
        if (i > 0) {
          res = reject(call.id, call.name, "oneAtATime", kOneAtATime);
        } else if (const auto* ok = std::get_if<orv_ai::ToolCall>(&turn.items[i])) {
          res = call_tool(ok->id, ok->name, ok->args, false);
        } else {
          const auto& bad = std::get<orv_ai::ToolArgsInvalid>(turn.items[i]);
          res = reject(bad.id, bad.name, "argsInvalid", "The arguments could not be read: " + bad.error);
        }
        if (res.end) return {res.reason, std::nullopt};
        // call_tool marks a finish with this prefix, which is 8 bytes long, hence the substr. The
        // model's side of the history gets a plain "ok", and the loop still answers the remaining
        // calls before the run ends.
        if (res.text.starts_with("[finish]")) {
          summary = std::string(trim_white_space(std::string_view(res.text).substr(8)));
          res.text = "ok";
        }
        history.emplace_back(step, Message::tool_result_of(call.id, call.name, res.text, res.is_error));
      }
      if (summary) return {"done", summary};
    } else {
      const auto parsed = orv_ai::textproto::parse(turn.text);
      if (parsed.truncated) audit(Level::Warn, "agent.tool.rejected", nullptr, Json{{"reason", "truncated"}, {"step", step + 1}});
      history.emplace_back(step, Message::plain(Role::Assistant, turn.text));
      // Plain prose ends the run. Text that mentions the protocol without a usable block gets
      // another chance below.
      if (parsed.items.empty() && !parsed.mentions_protocol) return {"done", std::string(trim_white_space(turn.text))};
      std::string result;
      std::string note;
      const auto* action =
          parsed.items.empty() ? nullptr : std::get_if<orv_ai::textproto::Action>(&parsed.items.front());
      if (action != nullptr) {
        text_calls += 1;
        // The first action runs, and each further item adds one rejection line to the message that
        // carries its result.
        for (std::size_t i = 1; i < parsed.items.size(); ++i) note += "\n[rejected: oneAtATime] " + std::string(kOneAtATime);
        ToolRes res = call_tool("tc_" + std::to_string(text_calls), action->tool, action->args, action->loose);
        if (res.end) return {res.reason, std::nullopt};
        result = std::move(res.text);
      } else {
        if (malformed) return {"repeatedFailure", std::nullopt};
        const std::string sentence =
            parsed.items.empty() ? std::string(kWriteTheAction) : std::get<std::string>(parsed.items.front());
        {
          std::lock_guard lock(st_mu);
          // Counts towards the pause after repeated failures as well.
          st.failure_streak += 1;
        }
        result = "[rejected: schema] " + sentence;
        malformed = true;
      }
      if (result.starts_with("[finish]")) return {"done", std::string(trim_white_space(std::string_view(result).substr(8)))};
      // Text mode has no tool role in play, so the result goes back as a message from the user.
      history.emplace_back(step, Message::plain(Role::User, result + note));
    }
    std::uint32_t streak = 0;
    {
      std::lock_guard lock(st_mu);
      emit_budget(st);
      streak = st.failure_streak;
    }
    // At three failures in a row the user is asked before more usage is spent. Going on starts the
    // count afresh.
    if (streak >= 3) {
      if (!pause_for("failureStreak", rendered("be.api.ai.agent.pauseFailureStreak"), "afterFailures")) {
        return stop_or("repeatedFailure");
      }
      std::lock_guard lock(st_mu);
      st.failure_streak = 0;
    }
  }
}

// Enables servers again whose connection is back. Session ids are copied first, so that the SSH
// service is asked without st_mu held.
void Run::refresh_servers() {
  std::vector<std::pair<std::size_t, std::string>> pairs;
  {
    std::lock_guard lock(st_mu);
    for (std::size_t i = 0; i < st.servers.size(); ++i) pairs.emplace_back(i, st.servers[i].session_id);
  }
  for (const auto& [i, session] : pairs) {
    auto shared = service->ssh->shared(session);
    const bool reachable = shared && shared->conn && !shared->conn->is_closed();
    std::lock_guard lock(st_mu);
    // The list is read again under a new lock, so the index is tested against its present size.
    if (!reachable || i >= st.servers.size()) continue;
    auto& srv = st.servers[i];
    // A server disabled for another reason stays disabled, even if its connection is open.
    if (srv.disabled && srv.disabled->first == "connectionLost") {
      srv.disabled.reset();
      emit(st, "server", Json{{"server", srv.to_json()}});
    }
  }
}

// ---- Model turn ----------------------------------------------------------------

namespace {

Json call_json(const Run& run, const orv_ai::ToolCall& call) {
  std::string args;
  try {
    // If the arguments cannot be written out, the entry keeps the call's id and name with empty
    // arguments, and the log line is still written.
    args = run.mask(call.args.dump());
  } catch (...) {
    args.clear();
  }
  return Json{{"id", call.id}, {"name", call.name}, {"args", args}};
}

std::string iso_now() { return orv_store::jsx::iso_from_ms(agent::now_ms()); }

}  // namespace

// Sends one request and gathers the streamed answer. A call that could not be made sets failed,
// while an error within the stream is returned in result.stream_error; the caller treats both as a
// failed turn.
TurnResult Run::model_turn(const History& history, std::optional<orv_ai::AiError>& failed) {
  std::vector<prompt::PromptServer> servers;
  std::size_t server_count = 0;
  {
    std::lock_guard lock(st_mu);
    for (const auto& s : st.servers) servers.push_back({s.alias, s.name, s.os_name, s.grade, s.ai_notes});
    server_count = st.servers.size();
  }
  for (auto& s : servers) {
    if (s.notes) s.notes = mask(*s.notes);
  }
  // Depends on read_only and on there being more than one server. call_tool builds the list in the
  // same way, so a call is checked against what was offered.
  const auto specs = tools::specs(read_only, server_count > 1);
  std::vector<Message> messages;
  // Text mode describes the tools in the prompt. Otherwise the prompt gets an empty list and the
  // tools travel in the request.
  messages.push_back(Message::plain(
      Role::System, prompt::system_prompt_in(servers, read_only, text_mode, short_id, lang,
                                             text_mode ? specs : std::vector<orv_ai::ToolSpec>{})));
  for (auto& m : trimmed(history, lang)) messages.push_back(std::move(m));
  const std::size_t chars = chars_of(messages);
  orv_ai::ChatRequest request(messages);
  if (!text_mode) {
    request = std::move(request).with_tools(specs);
    request.send_parallel_off = parallel_off;
  }
  std::uint64_t step = 0;
  {
    std::lock_guard lock(st_mu);
    // The turn belongs to the step after those counted so far: with 4 counted it is logged as step
    // 5.
    step = st.steps + 1;
  }
  // fetch_add returns the value before the addition, so one is added again. The id ties the sent
  // and received log lines to their audit entries.
  const std::string request_id = id + "_" + std::to_string(turns.fetch_add(1) + 1);
  const auto rules = service->core->policy->ai_rules();
  // Without this policy setting the audit holds sizes and identifiers, and no transcript of the
  // conversation is written.
  const bool full_text = rules.audit_full_text.value_or(false);
  std::optional<std::string> sent_ref;
  if (full_text) {
    Json logged = Json::array();
    for (const auto& m : messages) {
      Json one = Json::object();
      one["role"] = std::string(orv_ai::role_name(m.role));
      one["text"] = mask(m.text);
      if (!m.tool_calls.empty()) {
        Json calls = Json::array();
        for (const auto& c : m.tool_calls) calls.push_back(call_json(*this, c));
        one["toolCalls"] = std::move(calls);
      }
      if (m.tool_result) {
        one["toolResult"] = Json{{"callId", m.tool_result->call_id},
                                 {"name", m.tool_result->name},
                                 {"isError", m.tool_result->is_error},
                                 {"content", mask(m.tool_result->content)}};
      }
      logged.push_back(std::move(one));
    }
    std::size_t tool_bytes = 0;
    for (const auto& t : request.tools) tool_bytes += t.name.size() + t.parameters.dump().size();
    Json line = Json::object();
    line["requestId"] = request_id;
    line["ts"] = iso_now();
    line["dir"] = "sent";
    line["kind"] = "agent";
    line["runId"] = id;
    line["step"] = step;
    line["purpose"] = "agent";
    line["provider"] = identity.provider;
    line["model"] = identity.model;
    line["messages"] = std::move(logged);
    line["parts"] = Json::array({Json{{"kind", "tools"}, {"count", request.tools.size()}, {"bytes", tool_bytes}}});
    sent_ref = service->ai->write_agent_line(request_id, line);
  }
  {
    Json detail = Json::object();
    detail["purpose"] = "agent";
    detail["step"] = step;
    detail["requestId"] = request_id;
    detail["profileId"] = identity.profile_id;
    detail["provider"] = identity.provider;
    detail["endpointHost"] = identity.endpoint_host;
    detail["model"] = identity.model;
    detail["messages"] = messages.size();
    detail["chars"] = chars;
    detail["tools"] = request.tools.size();
    if (sent_ref) detail["transcript"] = *sent_ref;
    // Written before the request goes out, so a call that fails still leaves a trace.
    audit(Level::Info, "ai.request", nullptr, std::move(detail));
  }

  TurnResult result;
  std::string pending;
  std::optional<orv_ai::event::Usage> usage;
  std::string last_stop;
  auto last_flush = now();
  // Passes on the text gathered since the last event. It takes st_mu itself, so it must not be
  // called with the lock held.
  auto flush = [&] {
    if (pending.empty()) return;
    std::lock_guard lock(st_mu);
    emit(st, "text", Json{{"text", std::exchange(pending, {})}, {"step", st.steps + 1}});
  };
  auto turned = port->turn(request, [&](orv_ai::StreamEvent event) {
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, orv_ai::event::Text>) {
            result.text += e.text;
            pending += e.text;
            const auto t = now();
            // Groups small pieces into events at least 50 ms apart: pieces arriving after 10, 30
            // and 55 ms go out together at 55.
            if (t >= last_flush && t - last_flush >= std::chrono::milliseconds(50)) {
              flush();
              last_flush = t;
            }
          } else if constexpr (std::is_same_v<T, orv_ai::ToolCall> || std::is_same_v<T, orv_ai::ToolArgsInvalid>) {
            // Good and unreadable calls share one list in order of arrival, because main_loop runs
            // the first one and rejects the rest.
            result.items.emplace_back(std::move(e));
          } else if constexpr (std::is_same_v<T, orv_ai::AiError>) {
            result.stream_error = std::move(e);
          } else if constexpr (std::is_same_v<T, orv_ai::event::Raw>) {
            result.raw = std::move(e.value);
          } else if constexpr (std::is_same_v<T, orv_ai::event::Usage>) {
            // A later report replaces an earlier one and is not added to it.
            usage = e;
          } else if constexpr (std::is_same_v<T, orv_ai::event::Stop>) {
            last_stop = e.reason;
          }
        },
        event);
  });
  // Sends what came in after the last timed flush.
  flush();
  if (!turned) {
    // A call that fails after a stop is no provider error. Both error fields stay empty, and
    // main_loop then finds the stop.
    if (stopped()) {
      result.stream_error.reset();
      return result;
    }
    failed = std::move(turned.error());
    return result;
  }
  // Calls from a stream that broke off may be incomplete, so none is kept.
  if (result.stream_error) result.items.clear();
  {
    std::lock_guard lock(st_mu);
    if (usage) {
      st.usage_in += usage->input_tokens;
      st.usage_out += usage->output_tokens;
    } else {
      // Without reported usage, three bytes are taken as one token: 9000 bytes sent and 600
      // received add 3000 and 200. The flag marks the totals as estimated, and the usage limit
      // still works.
      st.usage_estimated = true;
      st.usage_in += chars / 3;
      st.usage_out += result.text.size() / 3;
    }
    emit_budget(st);
  }
  std::optional<std::string> received_ref;
  if (full_text) {
    Json calls = Json::array();
    for (const auto& item : result.items) {
      if (const auto* c = std::get_if<orv_ai::ToolCall>(&item)) calls.push_back(call_json(*this, *c));
    }
    Json line = Json::object();
    line["requestId"] = request_id;
    line["ts"] = iso_now();
    line["dir"] = "received";
    line["kind"] = "agent";
    line["runId"] = id;
    line["step"] = step;
    line["status"] = result.stream_error ? "error" : "ok";
    line["text"] = mask(result.text);
    line["toolCalls"] = std::move(calls);
    received_ref = service->ai->write_agent_line(request_id, line);
  }
  Json detail = Json::object();
  detail["purpose"] = "agent";
  detail["step"] = step;
  detail["requestId"] = request_id;
  detail["stop"] = last_stop;
  // Zero here means that the provider reported nothing, although an estimate may have been added
  // to the budget.
  detail["usageIn"] = usage ? usage->input_tokens : 0;
  detail["usageOut"] = usage ? usage->output_tokens : 0;
  detail["calls"] = result.items.size();
  detail["chars"] = result.text.size();
  detail["ok"] = !result.stream_error.has_value();
  if (received_ref) detail["transcript"] = *received_ref;
  audit(Level::Info, "ai.response", nullptr, std::move(detail));
  return result;
}

// ---- Tool calls ------------------------------------------------------------------

ToolRes Run::ask_user(const std::string& call_id, const Json& args) {
  // Shows the question and blocks the run until there is an answer, a stop or 30 minutes have
  // passed. A timeout ends the run with "approvalTimeout" instead of letting the model guess.
  constexpr auto kLimit = std::chrono::seconds(1800);
  const std::string question(trim_white_space(args.contains("question") && args["question"].is_string()
                                                  ? args["question"].get<std::string>()
                                                  : std::string()));
  std::vector<std::string> choices;
  if (args.contains("choices") && args["choices"].is_array()) {
    for (const auto& c : args["choices"]) {
      // Entries that are not strings are skipped, and choices after the eighth are dropped.
      if (c.is_string() && choices.size() < 8) choices.push_back(c.get<std::string>());
    }
  }
  // Starts as Stopped, so the stop branch in the loop can simply break.
  enum class Out { Answered, Stopped, TimedOut } out = Out::Stopped;
  std::string answer;
  {
    std::unique_lock lock(st_mu);
    st.question = Question{call_id, question, choices};
    // Cleared under the same lock that opens the question, so an answer to an earlier one cannot
    // be taken for this one.
    st.answer.reset();
    Json payload = Json::object();
    payload["toolCallId"] = call_id;
    payload["question"] = question;
    if (!choices.empty()) payload["choices"] = choices;
    emit(st, "ask", std::move(payload));
    set_state(st, "paused", "askUser");
    const auto begin = now();
    for (;;) {
      // Tested before the answer, so a stop wins when both are there.
      if (st.stop) break;
      if (st.answer) {
        answer = *std::exchange(st.answer, std::nullopt);
        out = Out::Answered;
        break;
      }
      const auto waited = now() - begin;
      if (waited >= kLimit) {
        out = Out::TimedOut;
        break;
      }
      // Waits for at most 500 ms, or for the rest of the limit if that is shorter. Rounding up
      // keeps a remainder below one millisecond from becoming a wait of zero.
      const auto slice = std::min<Clock::duration>(std::chrono::milliseconds(500), kLimit - waited);
      wake.wait_for(lock, std::chrono::ceil<std::chrono::milliseconds>(slice));
    }
    // Time spent on the question is taken out of the run's time limit in main_loop.
    st.paused_total += now() - begin;
    st.question.reset();
  }
  switch (out) {
    case Out::Answered:
      // Masked before it reaches the model, like the goal and the user's notes.
      return ToolRes::result("The user answered: " + mask(answer), false);
    case Out::TimedOut:
      return ToolRes::finish("approvalTimeout");
    case Out::Stopped:
      break;
  }
  return ToolRes::finish("userStop");
}

}  // namespace orv_api::ai::agent::run


namespace orv_api::ai::agent::run {

// Checks a call against the offered tools and sends it on. finish and ask_user need no server and
// are handled first; the other tools end up as shell commands in command_tool.
ToolRes Run::call_tool(const std::string& call_id, const std::string& tool, const Json& args, bool repaired) {
  std::size_t count = 0;
  {
    std::lock_guard lock(st_mu);
    count = st.servers.size();
  }
  const auto specs = tools::specs(read_only, count > 1);
  if (auto checked = prepare::check_call(specs, tool, args); !checked) {
    return reject(call_id, tool, checked.error().code, checked.error().text);
  }
  if (tool == "finish") {
    const Json* summary = args.contains("summary") ? &args["summary"] : nullptr;
    // The prefix is a signal to main_loop, which cuts it off and ends the run with the rest as its
    // summary.
    return ToolRes::result(
        "[finish]" + std::string(trim_white_space(summary && summary->is_string() ? summary->get<std::string>() : "")),
        false);
  }
  if (tool == "ask_user") return ask_user(call_id, args);
  return command_tool(call_id, tool, args, repaired);
}

}  // namespace orv_api::ai::agent::run

// ---- The command tool road -----------------------------------------------------------



namespace orv_api::ai::agent::run {

namespace {

using orv_guard::model::Action;

// Matches the 300000 ms in the card's expiresAt. Both must change together, or the card would show
// a different deadline from the one kept here.
constexpr auto kCardWait = std::chrono::seconds(300);

std::string_view action_name(Action a) {
  switch (a) {
    case Action::Allow:
      return "allow";
    case Action::Warn:
      return "warn";
    case Action::Confirm:
      return "confirm";
    case Action::TypeName:
      return "typename";
    case Action::Block:
      return "block";
  }
  return "allow";
}

// Reads the rules anew at each call, so a policy change applies to a run already under way.
// Defaults stand in when there is no agent section.
orv_policy::ai::AgentPolicyInfo agent_policy(const AgentService& service) {
  return service.core->policy->ai_rules().agent.value_or(orv_policy::ai::AgentPolicy{}).info();
}

// The bar for running without a question: a rule that hit blocks it even when the verdict is
// Allow.
bool guard_clean(const guard::GuardDecision& d) {
  return !d.needs_human && d.verdict.action == Action::Allow && d.verdict.hits.empty();
}

// The pointer refers into obj and is valid as long as obj is. Anything but an object counts as
// having no members.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool is_true(const Json* v) { return v && v->is_boolean() && v->get<bool>(); }

}  // namespace

// Asks the guard for a verdict under this run's name. The check id in the result must end up on
// the card or be discarded by the caller.
guard::GuardDecision Run::guard_check(const Srv& server, const std::string& command, const std::string& call_id) const {
  guard::GuardRequest request;
  request.command = command;
  request.server_id = server.server_id;
  request.actor.kind = guard::ActorKind::Agent;
  request.actor.label = identity.model;
  request.actor.run_id = id;
  request.actor.tool_call_id = call_id;
  // The ticket is bound to the tab's session and, with a catalogue entry, to
  // its server: never to neither.
  request.context.session_id = server.session_id;
  request.context.source = orv_guard::model::Source::Agent;
  return service->guard->check(request);
}

// Builds what the user sees and what api_approve later checks against, and decides whether a
// session grant is offered. It takes st_mu itself, so callers must not hold it.
Json Run::build_proposal(const std::string& call_id, const std::string& tool, const Srv& server, std::string_view kind,
                         const std::string& command, const std::optional<std::string>& script,
                         const std::optional<std::string>& original, const Json& args,
                         const guard::GuardDecision& decision, bool repaired, bool sensitive,
                         bool sensitive_allowable, const std::optional<std::string>& path) const {
  std::vector<std::string> others;
  std::uint64_t step = 0;
  bool injection = false;
  {
    std::lock_guard lock(st_mu);
    for (const auto& s : st.servers) {
      if (s.alias != server.alias) others.push_back(s.alias);
    }
    step = st.steps + 1;
    injection = st.injection_seen;
  }
  const auto risk = decision.risk_hits();
  const auto policy = agent_policy(*service);
  cards::GrantIn grant_in;
  grant_in.kind = std::string(kind);
  grant_in.grade = server.grade;
  grant_in.risk_hits = risk.hits.size();
  grant_in.policy_allows = policy.allow_session_approval;
  grant_in.setting_allows = service->allow_session_approval_setting();
  // The presence of an original command is what marks an edit, here and in the flags.
  grant_in.edited = original.has_value();
  grant_in.repaired = repaired;
  grant_in.guard_clean = decision.verdict.action == Action::Allow;
  grant_in.sensitive = sensitive;
  const auto denied = cards::grant_denied_reason(grant_in);
  std::optional<std::string> scope;
  // A relative path gives no scope, since the folder it starts from is not known here.
  if (path && !path->empty() && path->front() == '/') scope = cards::scope_dir_of(tool, *path);
  Json offer = nullptr;
  // system_facts touches no chosen path and is offered without a folder. For the others the root
  // is too wide: list_dir on /etc offers /etc, while list_dir on / offers nothing.
  const bool scoped = tool == "system_facts" || (scope && *scope != "/");
  if (scoped && !denied && !decision.needs_human) {
    // command_tool sets the same 50 uses and 10 minutes when it creates the grant, so the numbers
    // must agree in both places.
    offer = Json{{"scopeDir", scope ? Json(*scope) : Json(nullptr)}, {"maxUses", 50}, {"maxMinutes", 10}};
  }
  cards::FlagsIn flags_in;
  flags_in.command = command;
  flags_in.other_servers = others;
  flags_in.sensitive = sensitive;
  flags_in.edited = original.has_value();
  flags_in.injection_hint = injection;
  flags_in.repaired = repaired;
  Json copied = Json::object();
  // Copies only known arguments to the card. An argument outside this list is not shown.
  for (const char* key : {"command", "cwd", "reason", "path", "mode", "lines", "maxEntries", "text", "maxMatches",
                          "question", "choices", "summary"}) {
    if (const Json* v = member(args, key)) copied[key] = *v;
  }
  // Replaces what the model wrote with the server that was found, which also covers a call that
  // named none.
  copied["server"] = server.alias;
  Json card = Json::object();
  card["runId"] = id;
  card["step"] = step;
  card["toolCallId"] = call_id;
  card["tool"] = tool;
  card["kind"] = std::string(kind);
  card["server"] = server.to_json();
  card["command"] = command;
  card["args"] = std::move(copied);
  card["commandSha256"] = orv_ai::context::sha256_hex(command);
  card["guard"] = decision.to_json();
  card["risk"] = risk.to_json();
  card["flags"] = cards::flags(flags_in);
  // A pause before the approval button works, against hasty clicks: 1500 ms on prod, 600 for an
  // edit or a write elsewhere, and 0 for a plain read.
  card["approveDelayMs"] = server.grade == "prod" ? 1500 : (original || kind == "write") ? 600 : 0;
  card["timeoutSec"] = limits.command_timeout_sec;
  card["outputLimitKb"] = limits.output_limit_kb;
  card["grantOffer"] = offer;
  card["expiresAt"] = now_ms() + 300000;
  if (script && *script != command) card["script"] = *script;
  if (original) {
    card["originalCommand"] = *original;
    card["edited"] = true;
  }
  if (const Json* reason = member(args, "reason"); reason && reason->is_string()) card["reason"] = *reason;
  // A missing offer is explained by the first grant rule that failed, or else by the guard's
  // demand for a person. When only the scope stood in the way, no reason is given.
  if (offer.is_null()) {
    if (denied) {
      card["grantDeniedReason"] = *denied;
    } else if (decision.needs_human) {
      card["grantDeniedReason"] = orv_i18n::Msg("be.api.ai.agent.grantGuardConfirm").render();
    }
  }
  if (sensitive_allowable) card["sensitiveAllowable"] = true;
  return card;
}

// Finds a grant that lets this command run without a question. The conditions from the time of the
// offer are tested again, since policy, settings or the guard's verdict may differ by now.
std::optional<std::string> Run::matching_grant(const Json& card, const std::string& tool, const std::string& alias,
                                               const std::optional<std::string>& path,
                                               const guard::GuardDecision& decision) {
  if (card.value("kind", std::string()) != "read") return std::nullopt;
  if (is_true(member(card, "edited")) || is_true(member(card["flags"], "repaired")) ||
      is_true(member(card, "sensitiveAllowable"))) {
    return std::nullopt;
  }
  const std::string grade = card["server"].value("grade", std::string());
  if (grade == "unset" || grade == "prod") return std::nullopt;
  if (!service->allow_session_approval_setting() || !agent_policy(*service).allow_session_approval) return std::nullopt;
  if (!guard_clean(decision)) return std::nullopt;
  std::lock_guard lock(st_mu);
  const auto t = now();
  std::vector<Grant> kept;
  for (auto& g : st.grants) {
    // Expired grants are cleared out whenever one is looked for, and each removal is announced.
    // The others move to a new list that replaces the old one.
    if (g.expiry <= t) {
      emit(st, "grant", Json{{"grant", nullptr}, {"revokedGrantId", g.id}, {"revokeReason", "expired"}});
    } else {
      kept.push_back(std::move(g));
    }
  }
  st.grants = std::move(kept);
  for (const auto& g : st.grants) {
    if (g.server != alias || g.tool != tool) continue;
    // A grant with a folder needs an absolute path inside it, and one without a folder fits only
    // system_facts.
    const bool covers = g.scope ? (path && !path->empty() && path->front() == '/' && cards::within(*g.scope, *path))
                                : tool == "system_facts";
    // Returns the id and not a reference, because the caller locks again later and the grant may
    // be gone by then.
    if (covers) return g.id;
  }
  return std::nullopt;
}

// Takes a command from the model's request to its result. It finds the server, prepares the
// command, stops repeats and then loops through guard, card and decision until the command has run
// or is refused. The loop goes round again when a card or its ticket has expired, with a new check
// and a new card.
ToolRes Run::command_tool(const std::string& call_id, const std::string& tool, const Json& args, bool repaired) {
  const Json* named = member(args, "server");
  // A call without a server goes to s1, which covers runs that were offered no choice of server.
  const std::string alias = named && named->is_string() ? named->get<std::string>() : "s1";
  Srv server;
  std::size_t index = 0;
  {
    std::lock_guard lock(st_mu);
    auto it = std::find_if(st.servers.begin(), st.servers.end(), [&](const Srv& s) { return s.alias == alias; });
    if (it == st.servers.end()) {
      std::string list;
      for (const auto& s : st.servers) list += (list.empty() ? "" : ", ") + s.alias;
      // An empty alias marks the server as not found, and name is borrowed to carry the list of
      // valid ones to the message below.
      server.alias.clear();
      index = st.servers.size();
      server.name = list;
    } else {
      // A copy, so the code below can use it without the lock. The index is kept for api_edit,
      // which looks the server up again.
      server = *it;
      index = static_cast<std::size_t>(it - st.servers.begin());
    }
  }
  if (server.alias.empty()) return reject(call_id, tool, "unknownServer", "Unknown server. Use one of: " + server.name);
  if (server.disabled) {
    return reject(call_id, tool, "serverDisabled",
                  "Server " + alias + " is not available: " + server.disabled->second);
  }
  const auto policy = agent_policy(*service);
  prepare::PrepareContext context;
  context.lang = lang;
  context.extra_patterns = {policy.extra_sensitive_paths.begin(), policy.extra_sensitive_paths.end()};
  context.deny_sensitive = policy.deny_sensitive_paths;
  auto prepared = prepare::prepare_command(tool, args, context);
  if (!prepared) {
    const auto& refusal = prepared.error();
    // A refusal with a detail hands that command to the user instead of running it. The entry in
    // st.recent lets api_handoff audit what becomes of it.
    if (refusal.detail) {
      std::lock_guard lock(st_mu);
      st.recent[call_id] = {alias, orv_ai::context::sha256_hex(*refusal.detail),
                            orv_core::utf8::count_chars(*refusal.detail)};
      emit(st, "handoff",
           Json{{"toolCallId", call_id}, {"command", *refusal.detail}, {"serverAlias", alias}, {"guard", nullptr}});
    }
    return reject(call_id, tool, refusal.code, refusal.text);
  }
  std::uint32_t count = 0;
  {
    std::lock_guard lock(st_mu);
    // Counted per server and exact text. The first two requests go ahead, the third is rejected
    // with advice and the fourth ends the run.
    count = ++st.repeats[alias + ":" + orv_ai::context::sha256_hex(prepared->command)];
  }
  if (count >= 4) return ToolRes::finish("repeatedFailure");
  if (count == 3) {
    return reject(call_id, tool, "repeat",
                  "This exact command was already requested twice. Do something different or ask the user.");
  }
  // These three change between passes: after an edit whose card or ticket expired, they carry the
  // edited text into the next card.
  std::string command = prepared->command;
  std::optional<std::string> script = prepared->script;
  std::optional<std::string> original;
  for (;;) {
    // Each pass needs a new verdict, as the one before belongs to a card or ticket that has run
    // out.
    const auto decision = guard_check(server, command, call_id);
    if (decision.verdict.action == Action::Block) {
      std::string rule_id;
      std::string rule_name;
      std::string message = "blocked by the guardrail";
      if (!decision.verdict.hits.empty()) {
        const auto& hit = decision.verdict.hits.front();
        rule_id = hit.rule_id;
        rule_name = hit.name;
        if (hit.message && !hit.message->empty()) message = *hit.message;
      }
      // A blocked command gets no card, so its check is given up here.
      service->guard->discard(decision.check_id);
      return reject(call_id, tool, "guardBlock",
                    "The guardrail blocked this command (" + rule_id + "): " + message +
                        ". Do not try to get around it.",
                    std::pair{rule_id, rule_name});
    }
    // An edited command counts as a write even when the tool only reads, because the user may have
    // typed anything.
    const std::string kind = tools::kind_of(tool) == std::optional<std::string_view>("read") && !original ? "read" : "write";
    Json card = build_proposal(call_id, tool, server, kind, command, script, original, args, decision, repaired,
                               prepared->sensitive, prepared->sensitive_allowable, prepared->path);
    auto grant_id = matching_grant(card, tool, alias, prepared->path, decision);
    Pending pending;
    pending.tool_call_id = call_id;
    pending.tool = tool;
    pending.command = command;
    // Hash of the same text as the card's commandSha256, so the digest the user sends back can be
    // compared with it.
    pending.digest = orv_ai::context::sha256_hex(command);
    pending.check_id = decision.check_id;
    pending.script = script;
    pending.card = card;
    pending.kind = kind;
    pending.server_index = index;
    pending.needs_human = decision.needs_human;
    pending.sensitive_allowable = prepared->sensitive_allowable;
    pending.grant_offered = card.contains("grantOffer") && !card["grantOffer"].is_null();
    pending.edited = original.has_value();
    {
      const Json* others = member(card["flags"], "otherServers");
      Json detail = Json::object();
      detail["tool"] = tool;
      detail["kind"] = kind;
      detail["toolCallId"] = call_id;
      detail["step"] = card.contains("step") ? card["step"] : Json(nullptr);
      detail["commandSha256"] = pending.digest;
      detail["guardAction"] = std::string(action_name(decision.verdict.action));
      detail["guardCheckId"] = decision.check_id;
      detail["sensitive"] = prepared->sensitive;
      detail["fromServers"] = others && others->is_array() ? others->size() : 0;
      audit(Level::Info, "agent.tool.proposed", &server, std::move(detail));
    }
    {
      std::lock_guard lock(st_mu);
      st.card = std::move(pending);
      emit(st, "proposal", Json{{"proposal", card}});
      // With a matching grant the state does not change, so the user is not asked for something
      // that is about to run.
      if (!grant_id) set_state(st, "awaitingApproval");
    }
    if (grant_id) {
      std::optional<std::string> used_up;
      bool found = false;
      {
        std::lock_guard lock(st_mu);
        // Looked up again because api_revoke_grant may have removed it since the match.
        auto it = std::find_if(st.grants.begin(), st.grants.end(), [&](const Grant& g) { return g.id == *grant_id; });
        if (it != st.grants.end()) {
          found = true;
          // Counted before the command runs. The fiftieth use takes the count from 1 to 0, and the
          // grant is then announced as used and erased.
          if (it->uses_left > 0) it->uses_left -= 1;
          Json server_json = nullptr;
          for (const auto& s : st.servers) {
            if (s.alias == it->server) {
              server_json = s.to_json();
              break;
            }
          }
          if (it->uses_left > 0) {
            emit(st, "grant", Json{{"grant", it->to_json(server_json)}});
          } else {
            used_up = it->id;
            emit(st, "grant", Json{{"grant", nullptr}, {"revokedGrantId", it->id}, {"revokeReason", "used"}});
            st.grants.erase(it);
          }
        }
      }
      if (found) {
        if (used_up) audit(Level::Info, "agent.session.revoke", nullptr, Json{{"grantId", *used_up}, {"reason", "used"}});
        {
          std::lock_guard lock(st_mu);
          st.approved += 1;
          emit(st, "decision",
               Json{{"toolCallId", call_id}, {"decision", "sessionApproved"}, {"by", "grant"}, {"grantId", *grant_id}});
        }
        audit(Level::Info, "agent.approval", &server,
              with_command(command,
                           Json{{"decision", "sessionApproved"}, {"by", "grant"}, {"grantId", *grant_id},
                                {"toolCallId", call_id}, {"waitedMs", 0}}));
        // An empty result means that nothing came of this ticket. The next pass starts from the
        // prepared command with a new check, and the use already counted is not given back.
        if (auto res = run_approved(call_id, tool, server)) return *res;
        command = prepared->command;
        script = prepared->script;
        original.reset();
        continue;
      }
      // The grant vanished between match and use, so the card that is already up now waits for the
      // user.
      std::lock_guard lock(st_mu);
      set_state(st, "awaitingApproval");
    }

    // Waiting for the user.
    const auto wait_start = now();
    const auto base = now();
    enum class Out { Decided, Stopped, TimedOut } out = Out::TimedOut;
    std::optional<Decision> decided;
    std::string shown = command;
    {
      std::unique_lock lock(st_mu);
      for (;;) {
        // Tested before the decision, so a command approved in the same moment as a stop does not
        // run.
        if (st.stop) {
          out = Out::Stopped;
          break;
        }
        if (st.card && st.card->decision) {
          // Takes the decision but leaves the card, whose command is still needed below.
          decided = std::exchange(st.card->decision, std::nullopt);
          out = Out::Decided;
          break;
        }
        const auto elapsed = now() - base;
        if (elapsed >= kCardWait) break;
        const auto slice = std::min<Clock::duration>(std::chrono::milliseconds(500), kCardWait - elapsed);
        wake.wait_for(lock, std::chrono::ceil<std::chrono::milliseconds>(slice));
      }
      // Waiting on a card does not count against the run's time limit.
      st.paused_total += now() - base;
      // What the card showed when it was decided: the user may have edited it.
      if (st.card) shown = st.card->command;
    }
    const std::uint64_t waited = whole_ms(now() - wait_start);
    if (out == Out::Stopped) {
      close_card();
      return ToolRes::finish("userStop");
    }
    if (out == Out::TimedOut) {
      std::optional<Pending> expired;
      {
        std::lock_guard lock(st_mu);
        // Copied before the card is closed, so that an edit the user had made can be carried over.
        expired = st.card;
      }
      close_card();
      {
        std::lock_guard lock(st_mu);
        emit(st, "decision", Json{{"toolCallId", call_id}, {"decision", "expired"}, {"by", "timeout"}});
      }
      audit(Level::Info, "agent.approval", &server,
            with_command(shown,
                         Json{{"decision", "expired"}, {"by", "timeout"}, {"toolCallId", call_id}, {"waitedMs", waited}}));
      if (!pause_for("approvalExpired", orv_i18n::Msg("be.api.ai.agent.pauseApprovalExpired").render(), "recheck")) {
        return ToolRes::finish(stopped().value_or("approvalTimeout"));
      }
      // The edited text goes into the next card, along with the first command, so the user does
      // not have to type it again.
      if (expired && expired->edited) {
        command = expired->command;
        const Json* first = member(expired->card, "originalCommand");
        original = first && first->is_string() ? std::optional<std::string>(first->get<std::string>()) : std::nullopt;
        script.reset();
      }
      continue;
    }
    // Set by api_edit when the edited text was refused. Its text comes from reject and goes to the
    // model as it is.
    if (decided->kind == Decision::Kind::Reject) {
      close_card();
      return ToolRes::result(decided->text, true);
    }
    // A denial comes back as an error result and the run goes on, so the model can try another
    // way. A note is masked first and then audited by length and hash.
    if (decided->kind == Decision::Kind::Deny) {
      close_card();
      const bool with_note = decided->note.has_value();
      {
        std::lock_guard lock(st_mu);
        st.denied += 1;
        emit(st, "decision", Json{{"toolCallId", call_id}, {"decision", with_note ? "deniedWithNote" : "denied"},
                                  {"by", "user"}, {"note", with_note}});
      }
      audit(Level::Info, "agent.approval", &server,
            with_command(shown,
                         Json{{"decision", with_note ? "deniedWithNote" : "denied"}, {"by", "user"},
                              {"toolCallId", call_id}, {"waitedMs", waited},
                              {"noteChars", with_note ? orv_core::utf8::count_chars(*decided->note) : 0}}));
      std::string text = "[denied] The user did not approve this command.";
      if (with_note) {
        const std::string masked = mask(*decided->note);
        audit(Level::Info, "agent.say", nullptr,
              Json{{"kind", "denyNote"},
                   {"chars", orv_core::utf8::count_chars(masked)},
                   {"sha256", orv_ai::context::sha256_hex(masked)}});
        text += " The user's note: " + masked;
      }
      return ToolRes::result(std::move(text), true);
    }
    // Approved.
    std::string ran;
    bool edited = false;
    {
      std::lock_guard lock(st_mu);
      if (st.card) {
        // Read from the card and not from the local variable, because api_edit may have changed it
        // during the wait.
        ran = st.card->command;
        edited = st.card->edited;
      }
    }
    std::string note;
    // Tells the model what really ran, since its own call in the history still holds the text from
    // before the edit.
    if (edited) note = "The user edited the command before running it. It ran as: " + mask(ran);
    const char* word = edited ? "edited" : "approved";
    {
      std::lock_guard lock(st_mu);
      st.approved += 1;
      if (edited) st.edited += 1;
      emit(st, "decision", Json{{"toolCallId", call_id}, {"decision", word}, {"by", "user"}});
    }
    audit(Level::Info, "agent.approval", &server,
          with_command(ran,
                       Json{{"decision", word}, {"by", "user"}, {"toolCallId", call_id}, {"waitedMs", waited},
                            {"commandSha256", orv_ai::context::sha256_hex(ran)}}));
    // An approval with a grant creates it before the command runs. This run was approved by hand
    // and does not count, so all 50 uses are left for later calls.
    if (decided->grant) {
      Grant g;
      Json server_json;
      {
        std::lock_guard lock(st_mu);
        st.grant_seq += 1;
        // Takes eight characters of the run's id after its first three and adds a counter, which
        // keeps ids distinct within the run.
        g.id = "gr_" + id.substr(3, 8) + "_" + std::to_string(st.grant_seq);
        g.server = server.alias;
        g.tool = tool;
        g.scope = *decided->grant;
        // Compared with now() in matching_grant, while expires_at holds the same ten minutes on
        // the now_ms scale.
        g.expiry = now() + std::chrono::seconds(600);
        g.expires_at = static_cast<std::uint64_t>(now_ms()) + 600000;
        g.uses_left = 50;
        server_json = server.to_json();
        emit(st, "grant", Json{{"grant", g.to_json(server_json)}});
        st.grants.push_back(g);
      }
      audit(Level::Info, "agent.session.grant", &server,
            Json{{"grantId", g.id},
                 {"tool", tool},
                 {"scopeSha256", g.scope ? Json(orv_ai::context::sha256_hex(*g.scope)) : Json(nullptr)},
                 {"maxUses", 50},
                 {"maxMinutes", 10}});
    }
    // A result ends the call. For an edited command the note goes in front of the output.
    if (auto res = run_approved(call_id, tool, server)) {
      if (edited) res->text = note + "\n" + res->text;
      return *res;
    }
    if (!pause_for("approvalExpired", orv_i18n::Msg("be.api.ai.agent.pauseTicketExpired").render(), "recheck")) {
      return ToolRes::finish(stopped().value_or("approvalTimeout"));
    }
    // The next card must show the edit as one, so the prepared command becomes the original and
    // the approved text the command. The user then has to approve it once more.
    if (edited) original = prepared->command;
    command = ran;
    script.reset();
  }
}

}  // namespace orv_api::ai::agent::run
