/*
 * Finds tool calls written as JSON in fenced blocks of plain text. parse goes through the text
 * line by line with at most one fence open, and hands the body of each protocol block to
 * decode_block. That parses the JSON, tries once more on the output of repair if it fails, and
 * turns each value into actions through to_actions and one_action. Actions and error texts go into
 * one list in the order of the text. An action's `loose` flag records that its form was tolerated
 * rather than exact.
 */
#include "orv_ai/textproto.hpp"

#include <array>
#include <cstdio>
#include <optional>

#include <unicode/uchar.h>

#include "orv_core/utf8.hpp"

namespace orv_ai::textproto {
namespace {

using orv_core::Json;

constexpr std::size_t kMaxText = 1024 * 1024;
// Compared after each line of the text, so one block with many actions can still take the list
// past this number.
constexpr std::size_t kMaxItems = 16;
constexpr std::size_t kMaxValues = 17;
constexpr std::size_t kMaxArrayElements = 16;
constexpr std::size_t kMaxToolChars = 128;

// These texts become items of the result in place of an action. kBadJson is followed by the JSON
// parser's own message.
constexpr std::string_view kEmptyBlock = "블록이 비어 있습니다";
constexpr std::string_view kBadJson = "JSON을 해석하지 못했습니다: ";
constexpr std::string_view kNotObject = "블록 안은 {\"tool\": ..., \"args\": ...} 객체여야 합니다";
constexpr std::string_view kNoName = "\"tool\" 이름이 없습니다";
constexpr std::string_view kBadName = "도구 이름이 올바르지 않습니다";
constexpr std::string_view kArgsNotObject = "args는 객체여야 합니다";

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool white(char32_t c) { return orv_core::utf8::is_white_space(c); }

std::string_view drop_boms(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// A tab counts as one, the same as a space; parse strips indentation by the same count.
std::size_t lead_of(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

std::size_t run_of(std::string_view text, char ch) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ch) ++i;
  return i;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether any piece of the info string, cut at white space and ",{}" and
// stripped of everything but letters and digits, is the protocol's name.
bool is_action_info(std::string_view info) {
  std::string piece;
  bool found = false;
  auto finish = [&] {
    // Other characters, such as a hyphen, are left out without ending the piece, so
    // "varnhelm-action" and "Varnhelm_Action" both match. The search goes over all pieces, which
    // lets "json varnhelm-action" match too.
    found = found || ascii_lower(piece) == "varnhelmaction";
    piece.clear();
  };
  for (std::size_t i = 0; i < info.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(info, i, len);
    if (white(c) || c == U',' || c == U'{' || c == U'}') {
      finish();
    } else if (alphabetic(c) || numeric(c)) {
      piece.append(info.substr(i, len));
    }
    i += len;
  }
  // The last piece has no separator after it and is tested here.
  finish();
  return found;
}

// The next character after `i` that is not white space, or nothing.
std::optional<char32_t> next_visible(const std::u32string& s, std::size_t i) {
  for (; i < s.size(); ++i) {
    if (!white(s[i])) return s[i];
  }
  return std::nullopt;
}

// JSON allows no raw control characters in a string, so they are written as escapes. Quotes and
// backslashes are not handled here: each string state of repair deals with them before it calls
// this.
void push_in_string(char32_t c, std::string& out) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    default: break;
  }
  if (c < 0x20) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    out += buf;
    return;
  }
  orv_core::utf8::append(out, c);
}

// Letters of any script count, so an unquoted Korean key is read as one word.
bool word_start(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_' || alphabetic(c);
}

bool word_char(char32_t c) {
  return (c >= U'0' && c <= U'9') || word_start(c) || numeric(c);
}

// Rewrites the common faults of hand-written JSON; nothing is added at the
// end, so what was left open stays open.
std::string repair(std::string_view text) {
  const std::u32string s = orv_core::utf8::code_points(drop_boms(text));
  // The state is the kind of quote that opened the current string, as each kind has its own rule
  // for closing. A branch that moves `i` itself must `continue`, or the step at the end of the
  // loop would skip a character.
  enum class State { Outside, Double, Typographic, Single } state = State::Outside;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = s[i];
    switch (state) {
      case State::Outside:
        if (c == U'"') {
          out += '"';
          state = State::Double;
        } else if (c == U'\'') {
          out += '"';
          state = State::Single;
        } else if (c == 0x201C || c == 0x201E || c == 0x201F || c == 0x00AB) {
          out += '"';
          state = State::Typographic;
        } else if (c == U',') {
          // A comma is dropped when the next visible character closes an object or array, so "[1,
          // 2, ]" loses its last comma.
          const auto next = next_visible(s, i + 1);
          if (!(next && (*next == U'}' || *next == U']'))) out += ',';
        } else if (c == U'/' && i + 1 < s.size() && s[i + 1] == U'*') {
          std::size_t j = i + 2;
          while (j + 1 < s.size() && !(s[j] == U'*' && s[j + 1] == U'/')) ++j;
          // A comment that is never closed takes the rest of the text with it.
          i = j + 1 < s.size() ? j + 2 : s.size();
          continue;
        } else if (c == U'/' && i + 1 < s.size() && s[i + 1] == U'/') {
          std::size_t j = i + 2;
          while (j < s.size() && s[j] != U'\n') ++j;
          // The line feed itself is not skipped; the next round copies it.
          i = j;
          continue;
        } else if (word_start(c)) {
          std::size_t j = i;
          while (j < s.size() && word_char(s[j])) ++j;
          std::string word;
          for (std::size_t k = i; k < j; ++k) orv_core::utf8::append(word, s[k]);
          // The colon test comes first, so a key named None is quoted and not turned into null:
          // {tool: None} becomes {"tool": null}. Other bare words are copied unchanged, which
          // keeps true, null and the exponent of 1e5 as they are.
          const auto next = next_visible(s, j);
          if (next && *next == U':') {
            out += '"' + word + '"';
          } else if (word == "True") {
            out += "true";
          } else if (word == "False") {
            out += "false";
          } else if (word == "None") {
            out += "null";
          } else {
            out += word;
          }
          i = j;
          continue;
        } else {
          orv_core::utf8::append(out, c);
        }
        break;
      case State::Double:
        if (c == U'\\') {
          const char32_t n = i + 1 < s.size() ? s[i + 1] : 0;
          // A valid escape is copied as a pair, so that an escaped quote does not end the string.
          // Before anything else the backslash is doubled: C:\dir becomes C:\\dir.
          if (i + 1 < s.size() && (n == U'"' || n == U'/' || n == U'\\' || n == U'b' ||
                                   n == U'f' || n == U'n' || n == U'r' || n == U't' || n == U'u')) {
            out += '\\';
            orv_core::utf8::append(out, n);
            i += 2;
            continue;
          }
          out += "\\\\";
        } else if (c == U'"') {
          out += '"';
          state = State::Outside;
        } else {
          push_in_string(c, out);
        }
        break;
      case State::Typographic:
        // Any of these quotes ends the string, whichever one opened it. There are no escapes in
        // this state, so each backslash is doubled.
        if (c == U'"' || c == 0x201C || c == 0x201D || c == 0x00BB) {
          out += '"';
          state = State::Outside;
        } else if (c == U'\\') {
          out += "\\\\";
        } else {
          push_in_string(c, out);
        }
        break;
      case State::Single:
        if (c == U'"') {
          out += "\\\"";
        } else if (c == U'\\') {
          out += "\\\\";
        } else if (c == U'\'') {
          const auto next = next_visible(s, i + 1);
          // An apostrophe ends the string only before a comma, colon or closing bracket, or at the
          // end of the text. In 'it's', the inner one is followed by "s" and stays, and the last
          // is followed by the comma and closes.
          if (!next || *next == U',' || *next == U':' || *next == U']' || *next == U'}') {
            out += '"';
            state = State::Outside;
          } else {
            out += '\'';
          }
        } else {
          push_in_string(c, out);
        }
        break;
    }
    ++i;
  }
  return out;
}

// When `error` is set, `actions` is empty.
struct Outcome {
  std::vector<Action> actions;
  std::optional<std::string> error;
};

Outcome error_of(std::string_view text) { return Outcome{{}, std::string(text)}; }

// The string under `key` when it is not blank.
std::optional<std::string> named(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  if (orv_core::utf8::is_blank(it->get_ref<const std::string&>())) return std::nullopt;
  return it->get<std::string>();
}

bool has_control(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(name, i, len);
    // Covers the control characters below the space, DEL, and the range 0x80 to 0x9F.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    i += len;
  }
  return false;
}

// Reads one call from an object, which it takes by value because it removes the keys it has used.
// `nested` keeps a wrapper such as "tool_call" from being unwrapped a second time.
Outcome one_action(Json object, bool nested) {
  if (!nested && object.size() == 1) {
    for (const char* wrapper : {"tool_call", "function_call", "call"}) {
      auto it = object.find(wrapper);
      // A wrapper key whose value is no object is left to the name search below.
      if (it == object.end() || !it->is_object()) continue;
      Outcome inner = one_action(*it, true);
      for (auto& a : inner.actions) a.loose = true;
      return inner;
    }
  }

  std::optional<std::string> name;
  const char* name_key = nullptr;
  // The order is the priority. A key whose value is blank or not a string is passed over for the
  // next one.
  for (const char* key : {"tool", "tool_name", "name", "action", "function"}) {
    if ((name = named(object, key))) {
      name_key = key;
      break;
    }
  }
  if (!name) {
    auto fn = object.find("function");
    if (fn != object.end() && fn->is_object()) {
      auto inner_name = fn->find("name");
      if (inner_name != fn->end() && inner_name->is_string()) {
        Json copy = *fn;
        // Turns {"function": {"name": "x", ...}} into the plain form. "name" has to go, or it
        // would be left over as an argument when there is no argument key.
        copy["tool"] = *inner_name;
        copy.erase("name");
        Outcome inner = one_action(std::move(copy), true);
        for (auto& a : inner.actions) a.loose = true;
        return inner;
      }
    }
    return error_of(kNoName);
  }
  Action action;
  action.loose = std::string_view(name_key) != "tool";
  action.tool = std::string(orv_core::utf8::trim_white_space(*name));
  if (orv_core::utf8::count_chars(action.tool) > kMaxToolChars || has_control(action.tool)) {
    return error_of(kBadName);
  }
  // What remains of the object may become the arguments, so the name must not be in it.
  object.erase(name_key);

  std::optional<Json> value;
  for (const char* key : {"args", "arguments", "input", "parameters", "params", "tool_input"}) {
    auto it = object.find(key);
    if (it == object.end()) continue;
    // The first key found wins, and the loop must end here because the erase makes `it` invalid.
    // Members still left in the object are ignored in this case.
    value = std::move(*it);
    object.erase(it);
    action.loose = action.loose || std::string_view(key) != "args";
    break;
  }
  if (!value) {
    // Without an argument key the other members are the arguments: {"tool": "read", "path": "a"}
    // gives {"path": "a"} and is loose. A tool name alone gives empty arguments and stays exact.
    if (!object.empty()) action.loose = true;
    action.args = object.empty() ? Json::object() : std::move(object);
    return Outcome{{std::move(action)}, std::nullopt};
  }
  if (value->is_null()) {
    action.args = Json::object();
  } else if (value->is_object()) {
    action.args = std::move(*value);
  } else if (value->is_string()) {
    // Arguments may also be an object written as a JSON string. This inner text gets no repair.
    auto inner = orv_core::json::parse(value->get_ref<const std::string&>());
    if (!inner || !inner->is_object()) return error_of(kArgsNotObject);
    action.args = std::move(*inner);
    action.loose = true;
  } else {
    return error_of(kArgsNotObject);
  }
  return Outcome{{std::move(action)}, std::nullopt};
}

Outcome to_actions(const Json& value) {
  if (value.is_object()) return one_action(value, false);
  if (!value.is_array()) return error_of(kNotObject);
  Outcome out;
  std::size_t taken = 0;
  for (const auto& element : value) {
    // Sixteen elements are taken from each array and the rest are dropped without an error. The
    // count starts afresh in an array inside an array.
    if (taken++ == kMaxArrayElements) break;
    Outcome part = to_actions(element);
    // One bad element discards the actions already taken from this array.
    if (part.error) return part;
    for (auto& a : part.actions) out.actions.push_back(std::move(a));
  }
  return out;
}

void decode_block(std::string_view text, bool unclosed, std::vector<Item>& items) {
  text = drop_boms(text);
  if (orv_core::utf8::is_blank(text)) {
    items.emplace_back(std::string(kEmptyBlock));
    return;
  }
  bool repaired = false;
  auto values = orv_core::json::parse_values(text, kMaxValues);
  if (!values) {
    auto second = orv_core::json::parse_values(repair(text), kMaxValues);
    if (!second) {
      // The message is that of the first attempt, on the text as written, and not of the repaired
      // copy.
      items.emplace_back(std::string(kBadJson) + values.error().message);
      return;
    }
    values = std::move(second);
    repaired = true;
  }
  for (const auto& value : *values) {
    Outcome outcome = to_actions(value);
    if (outcome.error) {
      items.emplace_back(std::move(*outcome.error));
      // Values are independent here: an error in one becomes an item, and the next one is still
      // read.
      continue;
    }
    for (auto& action : outcome.actions) {
      action.loose = action.loose || repaired || unclosed;
      items.emplace_back(std::move(action));
    }
  }
}

// "```varnhelm-action {...}```" on one line.
void one_line_form(std::string_view line, std::vector<Item>& items) {
  const std::string_view t = orv_core::utf8::trim_white_space(line);
  // Six characters are the least that hold two separate fences. In a shorter line the same
  // backticks would count at both ends.
  if (t.size() < 6 || !t.starts_with("```") || !t.ends_with("```")) return;
  const std::string_view inner = t.substr(3, t.size() - 6);
  std::size_t end = 0;
  while (end < inner.size()) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(inner, end, len);
    // The name ends at white space or at the brace, so no space is needed before the JSON. The
    // brace stays part of the body.
    if (white(c) || c == U'{') break;
    end += len;
  }
  if (end < inner.size() && is_action_info(inner.substr(0, end))) {
    decode_block(inner.substr(end), false, items);
  }
}

// The fence that is open at present. `collected` is filled only when `action` is set.
struct Open {
  char ch;
  std::size_t run;
  std::size_t lead;
  bool action;
  std::string collected;
};

}  // namespace

Parsed parse(std::string_view text) {
  Parsed out;
  text = drop_boms(text);
  if (text.size() > kMaxText) {
    // The cut moves back over UTF-8 continuation bytes, so that no character is split.
    std::size_t cut = kMaxText;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  std::optional<Open> open;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t nl = text.find('\n', from);
    std::string_view line =
        text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    from = nl == std::string_view::npos ? text.size() : nl + 1;
    while (line.ends_with('\r') || line.ends_with('\n')) line.remove_suffix(1);

    const std::size_t lead = lead_of(line);
    const std::string_view rest = line.substr(lead);
    if (!open) {
      bool opened = false;
      if (!rest.empty() && (rest[0] == '`' || rest[0] == '~')) {
        const std::size_t run = run_of(rest, rest[0]);
        const std::string_view info = orv_core::utf8::trim_white_space(rest.substr(run));
        // A backtick in the info string of a backtick fence means that the line does not open a
        // block. Such a line goes on to one_line_form, which looks for both fences on it.
        if (run >= 3 && !(rest[0] == '`' && info.find('`') != std::string_view::npos)) {
          // Fences of other kinds are tracked as well, so that an action block quoted inside a
          // longer fence is not taken for a call.
          open = Open{rest[0], run, lead, is_action_info(info), {}};
          opened = true;
        }
      }
      if (!opened) one_line_form(line, out.items);
    } else {
      const std::size_t run = run_of(rest, open->ch);
      // The closing fence needs the same character, at least the opening length, and nothing after
      // it. Three backticks therefore do not close a block opened with four.
      if (run >= open->run && orv_core::utf8::is_blank(rest.substr(run))) {
        if (open->action) decode_block(open->collected, false, out.items);
        open.reset();
      } else if (open->action) {
        std::size_t strip = 0;
        // Removes no more indentation than the opening fence had, so the body keeps its own.
        while (strip < open->lead && strip < line.size() && (line[strip] == ' ' || line[strip] == '\t')) {
          ++strip;
        }
        open->collected.append(line.substr(strip)).push_back('\n');
      }
    }
    // With the list full, the rest of the text is not read, and neither `truncated` nor
    // `mentions_protocol` is set.
    if (out.items.size() >= kMaxItems) return out;
  }
  if (open && open->action) {
    out.truncated = true;
    // The text ended inside the block. What was collected is still decoded, and its actions are
    // marked loose.
    decode_block(open->collected, true, out.items);
  }
  // Only when no item was found and no block was left open does the text get searched for traces
  // of the protocol, such as JSON with "tool" and "args" outside a fence.
  if (out.items.empty() && !out.truncated) {
    const std::string lowered = ascii_lower(text);
    out.mentions_protocol = (lowered.find("\"tool\"") != std::string::npos &&
                             lowered.find("\"args\"") != std::string::npos) ||
                            lowered.find("<tool_call>") != std::string::npos ||
                            lowered.find("varnhelm-action") != std::string::npos;
  }
  return out;
}

}  // namespace orv_ai::textproto
