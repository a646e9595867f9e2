// Tool calls on the wire of each provider kind: the tool declarations of a
// request, the conversation history with tool calls and results, and the
// assembly of tool calls that a streamed answer delivers in pieces.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orv_ai/types.hpp"

namespace orv_ai::toolwire {

// ---- Tool declarations -------------------------------------------------------

// The spec's parameters when they are an object, else the empty object
// schema {"type":"object","properties":{}}.
Json schema_of(const ToolSpec& spec);

struct ToolsAndChoice {
  Json tools;
  Json choice;
};

Json openai_tools(const std::vector<ToolSpec>& specs);
ToolsAndChoice anthropic_tools(const std::vector<ToolSpec>& specs);  // "tools", "tool_choice"
ToolsAndChoice gemini_tools(const std::vector<ToolSpec>& specs);     // "tools", "toolConfig"
Json bedrock_tool_config(const std::vector<ToolSpec>& specs);         // "toolConfig"

// ---- Histories ---------------------------------------------------------------

struct Turn {
  enum class Kind { Plain, Calls, Results };
  Kind kind;
  std::vector<const Message*> messages;  // one, except for Results
};

// Groups a history without system messages into turns; each run of tool
// results is sorted by the position of its call in the last assistant
// message that made calls.
std::vector<Turn> turns(const std::vector<const Message*>& history);

// The tool result of a message of a Results turn.
const ToolResult& res(const Message& message);

Json openai_messages(std::string_view system, const std::vector<const Message*>& history);
Json anthropic_messages(const std::vector<const Message*>& history);
Json gemini_contents(const std::vector<const Message*>& history);
Json bedrock_messages(const std::vector<const Message*>& history);

// ---- Streamed tool calls -----------------------------------------------------

// A finished call, or one whose name or arguments cannot be used.
using ToolOut = std::variant<ToolCall, ToolArgsInvalid>;

// The arguments as a JSON object, or an English sentence for the model.
std::expected<Json, std::string> parse_args(std::string_view text);

struct Slot {
  std::string id;
  std::string name;
  std::string args_text;
  std::optional<std::string> signature;
  std::optional<Json> args_object;
  bool done = false;
};

// Keys tell parallel calls apart: a call index, a content block index, a
// sequence number. An empty id or name counts as not given.
class ToolCallAssembler {
 public:
  std::size_t begin(std::int64_t key, std::string_view id, std::string_view name);
  void frag(std::int64_t key, std::string_view text);
  void set_obj(std::int64_t key, Json value);
  void set_sig(std::int64_t key, std::string_view signature);
  std::vector<ToolOut> close(std::int64_t key);
  std::vector<ToolOut> flush();
  std::optional<ToolOut> finish_slot(std::size_t position);

  bool mapped(std::int64_t key) const { return keys_.contains(key); }

 private:
  std::size_t slot_of(std::int64_t key);

  std::vector<Slot> slots_;
  std::unordered_map<std::int64_t, std::size_t> keys_;
  std::uint32_t synthetic_ = 0;
};

class ToolDecoder {
 public:
  explicit ToolDecoder(ProviderKind kind) : kind_(kind) {}

  // The calls this event text completed. Text that is not JSON changes
  // nothing.
  std::vector<ToolOut> event(std::string_view text);
  // The same for a text its owner has already parsed: `parsed` is the text's
  // JSON (for Bedrock, its payload's), or null when it is not JSON.
  std::vector<ToolOut> event(std::string_view text, const Json* parsed);
  // Every call still open.
  std::vector<ToolOut> finish();

  // Every Gemini part read so far, whatever it holds.
  const std::vector<Json>& gemini_parts() const { return gemini_parts_; }
  bool calls_emitted() const { return calls_emitted_; }

 private:
  std::vector<ToolOut> anthropic(const Json& v);
  std::vector<ToolOut> gemini(const Json& v);
  std::vector<ToolOut> bedrock(std::string_view name, const Json& v);
  std::vector<ToolOut> openai(const Json& v);
  void openai_entry(const Json& entry);

  ToolCallAssembler assembler_;
  std::vector<Json> gemini_parts_;
  std::int64_t last_index_ = -1;
  std::uint32_t gemini_calls_ = 0;
  bool calls_emitted_ = false;
  ProviderKind kind_;
};

}  // namespace orv_ai::toolwire
