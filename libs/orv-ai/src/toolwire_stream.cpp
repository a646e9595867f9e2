#include <fmt/format.h>

#include "jsonpath.hpp"
#include "orv_ai/toolwire.hpp"
#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"

namespace orv_ai::toolwire {
namespace {

using namespace jsonpath;

std::optional<Json> parse_json(std::string_view text) {
  auto v = orv_core::json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

std::expected<Json, std::string> parse_args(std::string_view text) {
  const std::string_view trimmed = orv_core::utf8::trim_white_space(text);
  if (trimmed.empty() || trimmed == "null") return Json::object();
  auto v = orv_core::json::parse(trimmed);
  if (!v) return std::unexpected("arguments are not valid JSON: " + v.error().message);
  if (v->is_object()) return std::move(*v);
  if (v->is_null()) return Json::object();
  if (v->is_string()) {
    auto inner = orv_core::json::parse(v->get_ref<const std::string&>());
    if (inner && inner->is_object()) return std::move(*inner);
    return std::unexpected(std::string("arguments is a string that is not a JSON object"));
  }
  return std::unexpected(std::string("arguments is not a JSON object"));
}

std::size_t ToolCallAssembler::begin(std::int64_t key, std::string_view id, std::string_view name) {
  const auto it = keys_.find(key);
  std::size_t position;
  if (it != keys_.end() && !(!id.empty() && !slots_[it->second].id.empty() && slots_[it->second].id != id)) {
    position = it->second;
  } else {
    position = slots_.size();
    slots_.emplace_back();
  }
  keys_[key] = position;
  Slot& slot = slots_[position];
  if (slot.id.empty()) slot.id = std::string(id);
  if (slot.name.empty()) slot.name = std::string(name);
  return position;
}

std::size_t ToolCallAssembler::slot_of(std::int64_t key) {
  const auto it = keys_.find(key);
  return it != keys_.end() ? it->second : begin(key, {}, {});
}

void ToolCallAssembler::frag(std::int64_t key, std::string_view text) { slots_[slot_of(key)].args_text += text; }

void ToolCallAssembler::set_obj(std::int64_t key, Json value) { slots_[slot_of(key)].args_object = std::move(value); }

void ToolCallAssembler::set_sig(std::int64_t key, std::string_view signature) {
  const auto it = keys_.find(key);
  if (it != keys_.end()) slots_[it->second].signature = std::string(signature);
}

std::vector<ToolOut> ToolCallAssembler::close(std::int64_t key) {
  const auto it = keys_.find(key);
  if (it == keys_.end()) return {};
  std::vector<ToolOut> out;
  if (auto done = finish_slot(it->second)) out.push_back(std::move(*done));
  return out;
}

std::vector<ToolOut> ToolCallAssembler::flush() {
  std::vector<ToolOut> out;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (auto done = finish_slot(i)) out.push_back(std::move(*done));
  }
  return out;
}

std::optional<ToolOut> ToolCallAssembler::finish_slot(std::size_t position) {
  Slot& slot = slots_[position];
  if (slot.done) return std::nullopt;
  slot.done = true;
  if (slot.id.empty()) slot.id = fmt::format("call_synth_{}", ++synthetic_);
  std::expected<Json, std::string> args = Json::object();
  if (!orv_core::utf8::trim_white_space(slot.args_text).empty()) {
    args = parse_args(slot.args_text);
  } else if (slot.args_object) {
    args = parse_args(orv_core::json::to_ordered(*slot.args_object));
  }
  if (slot.name.empty()) return ToolArgsInvalid{slot.id, "", "tool call without a name"};
  if (!args) return ToolArgsInvalid{slot.id, slot.name, std::move(args.error())};
  return ToolCall{slot.id, slot.name, std::move(*args), slot.signature};
}

std::vector<ToolOut> ToolDecoder::event(std::string_view text) {
  std::optional<Json> parsed;
  if (kind_ == ProviderKind::Bedrock) {
    parsed = parse_json(bedrock_payload(text));
  } else if (!(orv_core::utf8::trim_white_space(text) == "[DONE]")) {
    parsed = parse_json(text);
  }
  return event(text, parsed ? &*parsed : nullptr);
}

std::vector<ToolOut> ToolDecoder::event(std::string_view text, const Json* parsed) {
  std::vector<ToolOut> out;
  switch (kind_) {
    case ProviderKind::Anthropic:
      if (parsed) out = anthropic(*parsed);
      break;
    case ProviderKind::Gemini:
      if (parsed) out = gemini(*parsed);
      break;
    case ProviderKind::Bedrock:
      if (parsed) out = bedrock(text.substr(0, text.find('\n')), *parsed);
      break;
    case ProviderKind::OpenAi:
    case ProviderKind::AzureOpenAi:
    case ProviderKind::OpenAiCompatible:
      if (orv_core::utf8::trim_white_space(text) == "[DONE]") {
        out = assembler_.flush();
      } else if (parsed) {
        out = openai(*parsed);
      }
      break;
  }
  if (!out.empty()) calls_emitted_ = true;
  return out;
}

std::vector<ToolOut> ToolDecoder::finish() {
  auto out = assembler_.flush();
  if (!out.empty()) calls_emitted_ = true;
  return out;
}

std::vector<ToolOut> ToolDecoder::anthropic(const Json& v) {
  const std::int64_t key = integer(get(v, "index")).value_or(0);
  const auto type = text(get(v, "type"));
  if (type == "message_delta") return assembler_.flush();
  if (type == "content_block_stop") return assembler_.close(key);
  if (type == "content_block_start") {
    const Json& block = get(v, "content_block");
    if (text(get(block, "type")) == "tool_use") {
      assembler_.begin(key, text(get(block, "id")).value_or(""), text(get(block, "name")).value_or(""));
      const Json& input = get(block, "input");
      if (input.is_object() && !input.empty()) assembler_.set_obj(key, input);
    }
  } else if (type == "content_block_delta") {
    if (text(get(v, "delta", "type")) == "input_json_delta") {
      assembler_.frag(key, text(get(v, "delta", "partial_json")).value_or(""));
    }
  }
  return {};
}

std::vector<ToolOut> ToolDecoder::gemini(const Json& v) {
  std::vector<ToolOut> out;
  const Json& parts = get(first(get(v, "candidates")), "content", "parts");
  if (!parts.is_array()) return out;
  for (const Json& part : parts) {
    gemini_parts_.push_back(part);
    const Json& fc = get(part, "functionCall");
    if (!fc.is_object()) continue;
    const auto n = static_cast<std::int64_t>(++gemini_calls_);
    const auto own_id = given(get(fc, "id"));
    const std::string id = own_id ? std::string(*own_id) : fmt::format("gemini_call_{}", n);
    assembler_.begin(n, id, text(get(fc, "name")).value_or(""));
    const Json& args = get(fc, "args");
    if (args.is_string()) {
      assembler_.frag(n, args.get_ref<const std::string&>());
    } else if (args.is_object()) {
      assembler_.set_obj(n, args);
    }
    if (const auto sig = text(get(part, "thoughtSignature"))) assembler_.set_sig(n, *sig);
    for (auto& done : assembler_.close(n)) out.push_back(std::move(done));
  }
  return out;
}

std::vector<ToolOut> ToolDecoder::bedrock(std::string_view name, const Json& v) {
  const std::int64_t key = integer(get(v, "contentBlockIndex")).value_or(0);
  if (name == "messageStop") return assembler_.flush();
  if (name == "contentBlockStop") return assembler_.close(key);
  if (name == "contentBlockStart") {
    const Json& use = get(v, "start", "toolUse");
    if (use.is_object()) {
      assembler_.begin(key, text(get(use, "toolUseId")).value_or(""), text(get(use, "name")).value_or(""));
    }
  } else if (name == "contentBlockDelta") {
    if (const auto input = text(get(v, "delta", "toolUse", "input"))) assembler_.frag(key, *input);
  }
  return {};
}

void ToolDecoder::openai_entry(const Json& entry) {
  const Json& f = get(entry, "function");
  const std::string_view id = text(get(entry, "id")).value_or("");
  std::int64_t key;
  if (const auto index = integer(get(entry, "index"))) {
    key = *index;
  } else if (!id.empty() && assembler_.mapped(last_index_)) {
    key = last_index_ + 1;
  } else {
    key = std::max<std::int64_t>(last_index_, 0);
  }
  last_index_ = key;
  assembler_.begin(key, id, text(get(f, "name")).value_or(""));
  const Json& arguments = get(f, "arguments");
  if (arguments.is_string()) {
    assembler_.frag(key, arguments.get_ref<const std::string&>());
  } else if (arguments.is_object()) {
    assembler_.set_obj(key, arguments);
  }
}

std::vector<ToolOut> ToolDecoder::openai(const Json& v) {
  const Json& choices = get(v, "choices");
  if (!choices.is_array() || choices.empty()) return {};
  const Json& choice = choices.front();
  const Json& delta = get(choice, "delta");
  if (const Json& calls = get(delta, "tool_calls"); calls.is_array()) {
    for (const Json& entry : calls) openai_entry(entry);
  }
  // The legacy single-call form reads as an entry at index 0.
  if (const Json& legacy = get(delta, "function_call"); legacy.is_object()) {
    Json entry = Json::object();
    entry["index"] = 0;
    entry["function"] = legacy;
    openai_entry(entry);
  }
  if (text(get(choice, "finish_reason"))) return assembler_.flush();
  return {};
}

}  // namespace orv_ai::toolwire
