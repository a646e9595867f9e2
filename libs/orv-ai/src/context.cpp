/*
 * Builds the message list for a chat request from a question, context parts and earlier turns,
 * keeping it within a byte limit. The environment and the assembled user text go through
 * redaction, and the spans of the user text are kept with the index of its message. Those spans
 * later let chosen values be put back into the messages, which shifts the remaining spans to
 * match. The helpers at the end hash the messages, cut text on line or character borders and
 * convert byte offsets to UTF-16 units.
 */
#include "orv_ai/context.hpp"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "orv_core/hex.hpp"
#include "orv_core/json.hpp"
#include "orv_core/utf8.hpp"

namespace orv_ai::context {
namespace {

// Indexed by the numeric value of PartKind, so the order here must follow the enumerators.
constexpr std::array<std::string_view, 8> kKindNames = {
    "question", "serverInfo", "selection", "terminalLines",
    "batchResult", "file", "history", "aiNotes",
};

constexpr std::string_view kNotesKo =
    "\n- \"AI 메모\" 묶음은 사용자가 이 서버에 대해 직접 쓴 안내입니다. 서버 출력이 아니므로 "
    "따르세요. 메모가 금지한 작업은 제안하지 마세요.";
constexpr std::string_view kNotesEn =
    "\n- The \"AI notes\" section is guidance the user wrote directly about this server. It is "
    "not server output, so follow it. Do not suggest actions that a note forbids.";

// Counts the piece after a final newline too: "a\nb" and "a\n" both give 2, empty text gives 0.
std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The system text with the AI notes sentence where it belongs: before the
// answer line, which stays last.
std::string system_text(const BuildInput& input, std::optional<std::string_view> environment) {
  const Lang& lang = input.options.lang;
  std::string text = prompt::system_in(input.purpose, environment, lang);
  const bool notes = std::any_of(input.parts.begin(), input.parts.end(),
                                 [](const CtxPart& p) { return p.kind == PartKind::AiNotes; });
  if (!notes) return text;
  if (lang.tag() == Lang::Tag::Ko) return text + std::string(kNotesKo);
  if (lang.tag() == Lang::Tag::En) return text + std::string(kNotesEn);
  // Finds the newline that starts the last line. The note brings its own leading newline, so
  // inserting it there turns "A\nB" into "A", the note and "B" on separate lines.
  const std::size_t answer = text.rfind('\n');
  text.insert(answer == std::string::npos ? text.size() : answer, kNotesEn);
  return text;
}

// Wraps each part in a heading with begin and end marks, then adds the question. Without such
// parts the question is returned as it is, with no heading; a blank question after parts is
// replaced by a general request.
std::string user_text(const BuildInput& input) {
  const bool ko = input.options.lang.tag() == Lang::Tag::Ko;
  std::string text;
  bool any = false;
  for (const auto& part : input.parts) {
    // Skipped before any is set, so server information alone does not switch to the sectioned
    // form.
    if (part.kind == PartKind::ServerInfo) continue;
    any = true;
    std::string_view body = part.text;
    while (body.ends_with('\n')) body.remove_suffix(1);
    text += "### ";
    text += part.title;
    text += ko ? "\n----- 시작 -----\n" : "\n----- begin -----\n";
    text += body;
    text += ko ? "\n----- 끝 -----\n\n" : "\n----- end -----\n\n";
  }
  if (!any) return input.question;
  if (!orv_core::utf8::trim_white_space(input.question).empty()) {
    text += ko ? "### 질문\n" : "### Question\n";
    text += input.question;
  } else {
    text += ko ? "### 요청\n위 문맥을 바탕으로 도와 주세요." : "### Request\nPlease help based on the context above.";
  }
  return text;
}

Message plain(Role role, std::string text) {
  Message m;
  m.role = role;
  m.text = std::move(text);
  return m;
}

}  // namespace

std::string_view part_kind_name(PartKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::expected<BuiltContext, AiError> build(const BuildInput& input) {
  std::optional<std::string> environment;
  // The system message is not redacted again later, so the environment must be redacted before it
  // goes in. Only the text is kept; no spans are recorded for it, and unhide cannot reveal its
  // values.
  if (input.environment) environment = redact::redact(*input.environment, input.options).text;
  const std::string system = system_text(input, environment);
  // Redaction runs on the finished user text, so the span offsets already count headings and marks
  // and fit the message as sent.
  redact::Redacted user = redact::redact(user_text(input), input.options);

  // System and user text cannot be shortened here, so they must fit by themselves; only history is
  // dropped to make room.
  const std::size_t base = system.size() + user.text.size();
  if (base > input.max_bytes) return std::unexpected(AiError::of(ErrorCode::Invalid, "be.ai.context.tooBig"));
  const auto& history = input.history;
  // Cuts by turn count first: 12 turns with a maximum of 10 start at index 2. The byte limit may
  // then move the start further.
  std::size_t first = history.size() > input.max_turns ? history.size() - input.max_turns : 0;
  std::size_t kept_bytes = 0;
  for (std::size_t i = first; i < history.size(); ++i) {
    kept_bytes += history[i].user.size() + history[i].assistant.size();
  }
  // Drops whole turns, oldest first. With a base of 600, three turns of 200 and a limit of 1000,
  // the sum of 1200 loses one turn and stops at exactly 1000.
  while (first < history.size() && base + kept_bytes > input.max_bytes) {
    kept_bytes -= history[first].user.size() + history[first].assistant.size();
    ++first;
  }

  BuiltContext out;
  out.history_turns = history.size() - first;
  out.history_dropped = first;
  out.messages.reserve(2 + 2 * out.history_turns);
  out.messages.push_back(plain(Role::System, system));
  for (std::size_t i = first; i < history.size(); ++i) {
    out.messages.push_back(plain(Role::User, history[i].user));
    out.messages.push_back(plain(Role::Assistant, history[i].assistant));
  }
  // Taken before the user message is appended, so it is that message's index: 1 system message
  // plus two for each kept turn.
  const std::size_t last = out.messages.size();
  for (auto& span : user.spans) {
    out.spans.push_back(SpanOut{std::move(span.plain), last, span.start, span.end, span.rule});
  }
  out.messages.push_back(plain(Role::User, std::move(user.text)));

  // The sizes listed here, as for the parts below, are those of the input before redaction. The
  // question's entry comes first even when it is blank.
  out.parts.push_back(PartInfo{"질문", line_count(input.question),
                               orv_core::utf8::count_chars(input.question), false, PartKind::Question});
  for (const auto& part : input.parts) {
    out.parts.push_back(PartInfo{part.label, line_count(part.text),
                                 orv_core::utf8::count_chars(part.text), part.truncated, part.kind});
  }
  for (const auto& m : out.messages) out.chars += orv_core::utf8::count_chars(m.text);
  return out;
}

// Puts the original values of chosen spans back into the messages and returns how many were
// replaced. Revealed spans leave the list; the others keep their order, with offsets adjusted to
// the new text.
std::size_t unhide(std::vector<Message>& messages, std::vector<SpanOut>& spans,
                   std::span<const std::size_t> chosen) {
  std::vector<bool> reveal(spans.size(), false);
  for (std::size_t i : chosen) {
    // Only spans of the Random rule that carry a value can be revealed. Other choices and indexes
    // out of range are ignored, and a repeated index has no further effect.
    if (i < spans.size() && spans[i].rule == redact::Rule::Random && spans[i].value) reveal[i] = true;
  }
  std::vector<bool> revealed(spans.size(), false);
  std::size_t put_back = 0;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      if (spans[i].message == m) mine.push_back(i);
    }
    // The rebuild below copies the text from left to right, so the spans must be visited by start
    // offset, whatever their order in the list.
    std::stable_sort(mine.begin(), mine.end(),
                     [&](std::size_t a, std::size_t b) { return spans[a].start < spans[b].start; });
    if (std::none_of(mine.begin(), mine.end(), [&](std::size_t i) { return reveal[i]; })) continue;
    const std::string& old = messages[m].text;
    std::string text;
    text.reserve(old.size());
    std::size_t cursor = 0;
    std::ptrdiff_t shift = 0;
    for (std::size_t i : mine) {
      SpanOut& s = spans[i];
      const std::size_t start = s.start;
      const std::size_t end = s.end;
      // A span that does not fit the text, or runs back over an earlier
      // one, is left as it is.
      if (start < cursor || end < start || end > old.size()) continue;
      text.append(old, cursor, start - cursor);
      if (reveal[i]) {
        text += *s.value;
        // Keeps the running length difference for later spans. Replacing bytes 5 to 15 with a
        // 4-byte value makes shift -6, so a span at 20 to 30 moves to 14 to 24.
        shift += static_cast<std::ptrdiff_t>(s.value->size()) - static_cast<std::ptrdiff_t>(end - start);
        revealed[i] = true;
        ++put_back;
      } else {
        text.append(old, start, end - start);
        s.start = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(start) + shift);
        s.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(end) + shift);
      }
      cursor = end;
    }
    text.append(old, cursor);
    messages[m].text = std::move(text);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (revealed[i]) continue;
    // Compacts in place, since kept never passes i; the test avoids moving an element onto itself.
    if (kept != i) spans[kept] = std::move(spans[i]);
    ++kept;
  }
  spans.resize(kept);
  return put_back;
}

// Hashes the serialised message list, so message order, roles and texts all affect the result. It
// must be computed again after unhide changes a text.
std::string body_hash(const std::vector<Message>& messages) {
  orv_core::Json list = orv_core::Json::array();
  for (const auto& m : messages) list.push_back(to_json(m));
  return sha256_hex(orv_core::json::to_ordered(list));
}

// Returns the last n lines and whether earlier ones were cut off. Trailing newlines are removed
// first and do not count as lines: "a\nb\nc\n" with n = 2 gives "b\nc" and true.
std::pair<std::string_view, bool> last_lines(std::string_view text, std::size_t n) {
  if (n == 0) return {{}, !text.empty()};
  while (text.ends_with('\n')) text.remove_suffix(1);
  if (text.empty()) return {{}, false};
  std::size_t found = 0;
  for (std::size_t i = text.size(); i > 0; --i) {
    if (text[i - 1] == '\n' && ++found == n) return {text.substr(i), true};
  }
  return {text, false};
}

std::pair<std::string_view, bool> cut_head(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return {text, false};
  // The size check above keeps text[end] in range. Stepping back off continuation bytes avoids
  // splitting a character: two 3-byte characters with a limit of 4 are cut at byte 3.
  std::size_t end = limit;
  while (end > 0 && utf8_continuation(text[end])) --end;
  return {text.substr(0, end), true};
}

std::pair<std::string_view, bool> cut_tail(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return {text, false};
  // Moves forward instead, so the tail may be shorter than the limit but never longer. Two 3-byte
  // characters with a limit of 4 start at byte 3, not 2.
  std::size_t start = text.size() - limit;
  while (start < text.size() && utf8_continuation(text[start])) ++start;
  return {text.substr(start), true};
}

// The offsets must be in ascending order, because one pass carries the byte and unit counts along
// and never goes back. An offset inside a character counts that whole character.
std::vector<std::size_t> utf16_offsets(std::string_view text, std::span<const std::size_t> offsets) {
  std::vector<std::size_t> out;
  out.reserve(offsets.size());
  std::size_t byte = 0;
  std::size_t units = 0;
  for (std::size_t target : offsets) {
    while (byte < text.size() && byte < target) {
      std::size_t len = 0;
      const char32_t c = orv_core::utf8::decode_at(text, byte, len);
      // Characters above U+FFFF take a surrogate pair, hence two units.
      units += c > 0xFFFF ? 2 : 1;
      byte += len;
    }
    out.push_back(units);
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return orv_core::hex::encode(digest);
}

}  // namespace orv_ai::context
