// What the assistant sends for one question: the system message, as many
// earlier turns as fit a byte budget, and one user message of the chosen
// context parts and the question, redacted before it can leave the machine.
// Also the small text operations the AI services share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv_ai/prompt.hpp"
#include "orv_ai/redact.hpp"
#include "orv_ai/types.hpp"

namespace orv_ai::context {

enum class PartKind {
  Question,
  ServerInfo,
  Selection,
  TerminalLines,
  BatchResult,
  File,
  History,
  AiNotes,
};

// "question", "serverInfo", "selection", "terminalLines", "batchResult",
// "file", "history", "aiNotes".
std::string_view part_kind_name(PartKind kind);

struct CtxPart {
  PartKind kind = PartKind::Selection;
  std::string label;  // how the preview names it, in the interface language
  std::string title;  // its heading in the user message
  std::string text;
  bool truncated = false;  // the caller shortened the text
};

struct HistoryTurn {
  std::string user;
  std::string assistant;
};

struct BuildInput {
  redact::Options options;  // for every redaction; its language is the answer language
  std::vector<CtxPart> parts;
  std::optional<std::string> environment;  // the server's system and shell
  std::string question;
  std::vector<HistoryTurn> history;  // oldest first
  std::size_t max_bytes = 0x40000;   // system text, user text and history together
  std::size_t max_turns = 20;
  prompt::Purpose purpose = prompt::Purpose::Chat;
};

struct PartInfo {
  std::string label;
  std::size_t lines = 0;
  std::size_t chars = 0;
  bool truncated = false;
  PartKind kind = PartKind::Question;
};

// One mask in the built messages.
struct SpanOut {
  std::optional<std::string> value;  // the masked text, for random strings only
  std::size_t message = 0;           // index into the messages
  std::size_t start = 0;             // byte offsets of the mark, end exclusive
  std::size_t end = 0;
  redact::Rule rule = redact::Rule::Vault;
};

struct BuiltContext {
  std::vector<Message> messages;  // system, kept history, user
  std::vector<SpanOut> spans;     // of the user message, in order
  std::vector<PartInfo> parts;    // the question first, then each part
  std::size_t history_turns = 0;
  std::size_t history_dropped = 0;
  std::size_t chars = 0;  // of all message texts
};

// Fails (Invalid, "be.ai.context.tooBig") only when the system text and the
// redacted user text alone exceed the budget; history that does not fit is
// left out, oldest first.
std::expected<BuiltContext, AiError> build(const BuildInput& input);

// Puts back the values of the chosen random-string masks, moving the spans
// after them; other masks stay. Returns how many values were put back.
std::size_t unhide(std::vector<Message>& messages, std::vector<SpanOut>& spans,
                   std::span<const std::size_t> chosen);

// SHA-256 of the messages' compact JSON, as 64 lower-case hex digits.
std::string body_hash(const std::vector<Message>& messages);

// The last `n` lines (trailing line feeds ignored), and whether lines were
// left out.
std::pair<std::string_view, bool> last_lines(std::string_view text, std::size_t n);
// The longest head or tail within `limit` bytes on character boundaries, and
// whether the text was cut.
std::pair<std::string_view, bool> cut_head(std::string_view text, std::size_t limit);
std::pair<std::string_view, bool> cut_tail(std::string_view text, std::size_t limit);

// The UTF-16 offsets of byte offsets given in non-decreasing order.
std::vector<std::size_t> utf16_offsets(std::string_view text, std::span<const std::size_t> offsets);

std::string sha256_hex(std::string_view text);

}  // namespace orv_ai::context
