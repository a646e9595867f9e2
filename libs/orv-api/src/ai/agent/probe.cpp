/*
 * Finds out whether a model can use tools by having it call a small echo tool and then handing the
 * result back. `native` uses the provider's own tool calls, while `text_road` asks for a fenced
 * JSON block in ordinary text. Both collect each turn through `ask`, and both send a second
 * request only if the first produced a call. A model that makes no call is a finding and not an
 * error; errors are kept for turns that failed.
 */
#include "orv_api/ai/agent/probe.hpp"

#include "orv_ai/schema.hpp"
#include "orv_ai/textproto.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::ai::agent::probe {

namespace {

using orv_ai::Message;
using orv_ai::Role;

constexpr std::string_view kNativeAsk = "Call the echo tool once with text \"ping\". Do not answer in words.";
constexpr std::string_view kTextSystem =
    "To use a tool, write ONE fenced block named varnhelm-action containing JSON {\"tool\": \"echo\", \"args\": "
    "{\"text\": \"...\"}} and nothing after it.";
constexpr std::string_view kTextAsk = "Use the echo tool once with text \"ping\".";

}  // namespace

// The same schema is offered to the model in `native` and used in both probes to judge the
// arguments that come back.
orv_ai::ToolSpec echo_spec() {
  orv_ai::Json params = orv_ai::Json::object();
  params["type"] = "object";
  params["properties"] = orv_ai::Json{{"text", orv_ai::Json{{"type", "string"}}}};
  params["required"] = orv_ai::Json::array({"text"});
  return {"echo", "Repeat a short text.", std::move(params)};
}

std::expected<Seen, orv_ai::AiError> ask(ports::ModelPort& model, const orv_ai::ChatRequest& request) {
  Seen seen;
  auto turned = model.turn(request, [&](orv_ai::StreamEvent event) {
    std::visit(
        [&](auto& e) {
          using T = std::decay_t<decltype(e)>;
          // Text arrives in pieces and is joined, and calls are collected in order. Error, raw
          // value and usage keep only the latest event.
          if constexpr (std::is_same_v<T, orv_ai::event::Text>) {
            seen.text += e.text;
          } else if constexpr (std::is_same_v<T, orv_ai::ToolCall>) {
            seen.calls.push_back(std::move(e));
          } else if constexpr (std::is_same_v<T, orv_ai::AiError>) {
            seen.error = std::move(e);
          } else if constexpr (std::is_same_v<T, orv_ai::event::Raw>) {
            seen.raw = std::move(e.value);
          } else if constexpr (std::is_same_v<T, orv_ai::event::Usage>) {
            seen.usage_in = e.input_tokens;
            seen.usage_out = e.output_tokens;
          } else if constexpr (std::is_same_v<T, orv_ai::ToolArgsInvalid>) {
            seen.bad_call = true;
          }
        },
        event);
  });
  // A turn that failed outright takes precedence. An error that came as a stream event is only
  // reported once the turn has returned.
  if (!turned) return std::unexpected(std::move(turned.error()));
  if (seen.error) return std::unexpected(std::move(*seen.error));
  return seen;
}

std::expected<Findings, orv_ai::AiError> native(ports::ModelPort& model) {
  const auto echo = echo_spec();
  std::vector<Message> messages{Message::plain(Role::User, std::string(kNativeAsk))};
  auto a = ask(model, orv_ai::ChatRequest(messages).with_tools({echo}));
  if (!a) return std::unexpected(std::move(a.error()));
  Findings found;
  found.usage_in = a->usage_in;
  found.usage_out = a->usage_out;
  // The usage of the first turn is already stored, so it is reported even when no call came.
  if (a->calls.empty()) return found;
  const orv_ai::ToolCall call = a->calls.front();
  found.call_arrived = true;
  // The arguments must fit the schema, and no broken call may have been seen in the same turn. A
  // failure here does not stop the round trip.
  found.args_ok = orv_ai::schema::validate_args(echo.parameters, call.args).has_value() && !a->bad_call;
  // The history must show the call before its result, and the result repeats the call's id. Only
  // the first call is replayed, so no call is left without an answer.
  messages.push_back(Message::assistant_tool_calls(a->text, {call}, a->raw));
  messages.push_back(Message::tool_result_of(call.id, call.name, "ping", false));
  auto b = ask(model, orv_ai::ChatRequest(messages).with_tools({echo}));
  if (!b) return std::unexpected(std::move(b.error()));
  // Either words or another call show that the model accepted the result.
  found.round_trip_ok = !orv_core::utf8::is_blank(b->text) || !b->calls.empty();
  found.usage_in += b->usage_in;
  found.usage_out += b->usage_out;
  return found;
}

std::expected<Findings, orv_ai::AiError> text_road(ports::ModelPort& model) {
  const auto echo = echo_spec();
  std::vector<Message> messages{Message::plain(Role::System, std::string(kTextSystem)),
                                Message::plain(Role::User, std::string(kTextAsk))};
  auto a = ask(model, orv_ai::ChatRequest(messages));
  if (!a) return std::unexpected(std::move(a.error()));
  Findings found;
  found.usage_in = a->usage_in;
  found.usage_out = a->usage_out;
  const auto parsed = orv_ai::textproto::parse(a->text);
  if (parsed.items.empty()) return found;
  // Only the first parsed item counts: if it is something other than an action, the model is taken
  // as not having called the tool.
  const auto* action = std::get_if<orv_ai::textproto::Action>(&parsed.items.front());
  if (action == nullptr) return found;
  found.call_arrived = true;
  // The tool name is checked here because in this mode the model writes it freely as text.
  found.args_ok = action->tool == "echo" && orv_ai::schema::validate_args(echo.parameters, action->args).has_value();
  messages.push_back(Message::plain(Role::Assistant, a->text));
  // Without native tool messages the result travels as a user message inside a `<tool_output>`
  // block.
  messages.push_back(Message::plain(Role::User, "<tool_output id=\"probe\">ping</tool_output>"));
  auto b = ask(model, orv_ai::ChatRequest(messages));
  if (!b) return std::unexpected(std::move(b.error()));
  // A further action block is text too, so any reply that is not blank passes.
  found.round_trip_ok = !orv_core::utf8::is_blank(b->text);
  found.usage_in += b->usage_in;
  found.usage_out += b->usage_out;
  return found;
}

}  // namespace orv_api::ai::agent::probe
