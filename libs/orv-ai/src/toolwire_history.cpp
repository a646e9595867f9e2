#include <algorithm>
#include <limits>

#include "orv_ai/toolwire.hpp"
#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"

namespace orv_ai::toolwire {
namespace {

Json object() { return Json::object(); }

Json single(std::string_view key, Json value) {
  Json o = Json::object();
  o[std::string(key)] = std::move(value);
  return o;
}

Json text_block(const std::string& text) { return single("text", text); }

}  // namespace

std::vector<Turn> turns(const std::vector<const Message*>& history) {
  std::vector<Turn> out;
  std::vector<std::string_view> call_ids;
  for (const Message* m : history) {
    if (m->role == Role::Assistant && !m->tool_calls.empty()) {
      call_ids.clear();
      for (const auto& call : m->tool_calls) call_ids.push_back(call.id);
      out.push_back({Turn::Kind::Calls, {m}});
    } else if (!m->tool_result) {
      out.push_back({Turn::Kind::Plain, {m}});
    } else if (!out.empty() && out.back().kind == Turn::Kind::Results) {
      out.back().messages.push_back(m);
    } else {
      out.push_back({Turn::Kind::Results, {m}});
    }
  }
  // Every run is sorted by the calls of the last assistant message that
  // made any, also a run that answers an earlier one.
  const auto position = [&](const Message* m) {
    const auto it = std::find(call_ids.begin(), call_ids.end(), m->tool_result->call_id);
    return it == call_ids.end() ? std::numeric_limits<std::size_t>::max()
                                : static_cast<std::size_t>(it - call_ids.begin());
  };
  for (auto& turn : out) {
    if (turn.kind != Turn::Kind::Results || turn.messages.size() < 2) continue;
    std::stable_sort(turn.messages.begin(), turn.messages.end(),
                     [&](const Message* a, const Message* b) { return position(a) < position(b); });
  }
  return out;
}

const ToolResult& res(const Message& message) { return *message.tool_result; }

Json openai_messages(std::string_view system, const std::vector<const Message*>& history) {
  Json out = Json::array();
  if (!system.empty()) {
    Json m = object();
    m["role"] = "system";
    m["content"] = system;
    out.push_back(std::move(m));
  }
  for (const auto& turn : turns(history)) {
    const Message& first = *turn.messages.front();
    switch (turn.kind) {
      case Turn::Kind::Plain: {
        Json m = object();
        m["role"] = role_name(first.role);
        m["content"] = first.text;
        out.push_back(std::move(m));
        break;
      }
      case Turn::Kind::Calls: {
        Json calls = Json::array();
        for (const auto& call : first.tool_calls) {
          Json function = object();
          function["name"] = call.name;
          function["arguments"] = orv_core::json::to_ordered(call.args);
          Json c = object();
          c["id"] = call.id;
          c["type"] = "function";
          c["function"] = std::move(function);
          calls.push_back(std::move(c));
        }
        Json m = object();
        m["role"] = "assistant";
        m["content"] = !orv_core::utf8::is_blank(first.text) ? Json(first.text) : Json(nullptr);
        m["tool_calls"] = std::move(calls);
        out.push_back(std::move(m));
        break;
      }
      case Turn::Kind::Results:
        for (const Message* r : turn.messages) {
          Json m = object();
          m["role"] = "tool";
          m["tool_call_id"] = res(*r).call_id;
          m["content"] = res(*r).content;
          out.push_back(std::move(m));
        }
        break;
    }
  }
  return out;
}

namespace {

// One message a turn: `fill` writes it from the turn and its first message.
template <class Fill>
Json message_per_turn(const std::vector<const Message*>& history, Fill fill) {
  Json out = Json::array();
  for (const auto& turn : turns(history)) {
    Json m = object();
    fill(turn, *turn.messages.front(), m);
    out.push_back(std::move(m));
  }
  return out;
}

// The user message that answers a turn of calls, one `block` a result under
// `key`.
template <class Block>
void results_message(const Turn& turn, std::string_view key, Json& m, Block block) {
  Json blocks = Json::array();
  for (const Message* r : turn.messages) blocks.push_back(block(res(*r)));
  m["role"] = "user";
  m[std::string(key)] = std::move(blocks);
}

}  // namespace

Json anthropic_messages(const std::vector<const Message*>& history) {
  return message_per_turn(history, [](const Turn& turn, const Message& first, Json& m) {
    switch (turn.kind) {
      case Turn::Kind::Plain:
        m["role"] = role_name(first.role);
        m["content"] = first.text;
        break;
      case Turn::Kind::Calls: {
        Json blocks = Json::array();
        if (!orv_core::utf8::is_blank(first.text)) {
          Json b = object();
          b["type"] = "text";
          b["text"] = first.text;
          blocks.push_back(std::move(b));
        }
        for (const auto& call : first.tool_calls) {
          Json b = object();
          b["type"] = "tool_use";
          b["id"] = call.id;
          b["name"] = call.name;
          b["input"] = call.args;
          blocks.push_back(std::move(b));
        }
        m["role"] = "assistant";
        m["content"] = std::move(blocks);
        break;
      }
      case Turn::Kind::Results:
        results_message(turn, "content", m, [](const ToolResult& r) {
          Json b = object();
          b["type"] = "tool_result";
          b["tool_use_id"] = r.call_id;
          b["content"] = r.content;
          b["is_error"] = r.is_error;
          return b;
        });
        break;
    }
  });
}

Json gemini_contents(const std::vector<const Message*>& history) {
  return message_per_turn(history, [](const Turn& turn, const Message& first, Json& m) {
    const bool raw_parts = first.role == Role::Assistant && first.provider_raw && first.provider_raw->is_array();
    switch (turn.kind) {
      case Turn::Kind::Plain:
        m["role"] = first.role == Role::Assistant ? "model" : "user";
        m["parts"] = raw_parts ? *first.provider_raw : Json::array({text_block(first.text)});
        break;
      case Turn::Kind::Calls: {
        m["role"] = "model";
        if (raw_parts) {
          m["parts"] = *first.provider_raw;
          break;
        }
        Json parts = Json::array();
        if (!orv_core::utf8::is_blank(first.text)) parts.push_back(text_block(first.text));
        for (const auto& call : first.tool_calls) {
          Json fc = object();
          fc["name"] = call.name;
          fc["args"] = call.args;
          Json part = single("functionCall", std::move(fc));
          if (call.signature) part["thoughtSignature"] = *call.signature;
          parts.push_back(std::move(part));
        }
        m["parts"] = std::move(parts);
        break;
      }
      case Turn::Kind::Results:
        results_message(turn, "parts", m, [](const ToolResult& r) {
          Json response = single(r.is_error ? "error" : "result", r.content);
          Json fr = object();
          fr["name"] = r.name;
          fr["response"] = std::move(response);
          return single("functionResponse", std::move(fr));
        });
        break;
    }
  });
}

Json bedrock_messages(const std::vector<const Message*>& history) {
  return message_per_turn(history, [](const Turn& turn, const Message& first, Json& m) {
    switch (turn.kind) {
      case Turn::Kind::Plain:
        m["role"] = first.role == Role::Assistant ? "assistant" : "user";
        m["content"] = Json::array({text_block(first.text)});
        break;
      case Turn::Kind::Calls: {
        Json blocks = Json::array();
        if (!orv_core::utf8::is_blank(first.text)) blocks.push_back(text_block(first.text));
        for (const auto& call : first.tool_calls) {
          Json use = object();
          use["toolUseId"] = call.id;
          use["name"] = call.name;
          use["input"] = call.args;
          blocks.push_back(single("toolUse", std::move(use)));
        }
        m["role"] = "assistant";
        m["content"] = std::move(blocks);
        break;
      }
      case Turn::Kind::Results:
        results_message(turn, "content", m, [](const ToolResult& r) {
          Json result = object();
          result["toolUseId"] = r.call_id;
          result["content"] = Json::array({text_block(r.content)});
          result["status"] = r.is_error ? "error" : "success";
          return single("toolResult", std::move(result));
        });
        break;
    }
  });
}

}  // namespace orv_ai::toolwire
