/*
 * Turns two kinds of foreign text into something that can be launched: the output of Windows'
 * ftype command into a program path, and the Exec line of a Linux desktop entry into an argument
 * list. Both parsers walk the text with each_line until the line they need turns up, then split
 * off words and substitute variables or field codes. They return nothing when the text doesn't
 * fit. They start no process and touch no file; environment variables come in through DetectEnv.
 */
#include "edit/editors_inner.hpp"
#include "orv_api/editors.hpp"
#include "orv_core/utf8.hpp"

namespace orv_api::editors {
namespace {

// The lines of a text, each without its line feed and a carriage return before it.
template <class F>
void each_line(std::string_view text, F&& f) {
  // The callback returns true to stop. Because pos may equal the size, empty text gives one empty
  // line and "a\n" gives "a" and then an empty line; after the last line pos is size + 1, which
  // ends the loop.
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (f(line)) return;
    pos = end + 1;
  }
}

// Text that starts with a blank gives an empty word, so callers trim first.
std::string_view first_word(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    if (inner::is_space(orv_core::utf8::decode_at(text, i, len))) return text.substr(0, i);
    i += len;
  }
  return text;
}

// Each %NAME% replaced by the variable's value; nothing when one is unset or
// a "%" stays unclosed.
std::optional<std::string> expand_vars(std::string_view text, const DetectEnv& env) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto open = text.find('%', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    const auto close = text.find('%', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Inserted values are not scanned again. With SystemRoot=C:\Windows,
    // "%SystemRoot%\notepad.exe" becomes "C:\Windows\notepad.exe".
    out.append(text.substr(pos, open - pos));
    auto value = env.var(text.substr(open + 1, close - open - 1));
    if (!value) return std::nullopt;
    out.append(*value);
    pos = close + 1;
  }
  return out;
}

// The words of an Exec value: blanks split outside double quotes; inside
// them a backslash takes the next character literally.
std::vector<std::string> split_exec(std::string_view value) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Set once a word has contained a quote, so that "" still yields an empty argument while a run
  // of blanks yields none.
  bool counts = false;
  for (std::size_t i = 0; i < value.size();) {
    std::size_t len = 0;
    const char32_t c = orv_core::utf8::decode_at(value, i, len);
    const std::string_view raw = value.substr(i, len);
    i += len;
    if (quoted) {
      // A closing quote doesn't end the word: a"b c"d gives the single word ab cd. An unclosed
      // quote runs to the end of the value.
      if (c == '"') {
        quoted = false;
      } else if (c == '\\') {
        if (i < value.size()) {
          std::size_t next_len = 0;
          orv_core::utf8::decode_at(value, i, next_len);
          word.append(value.substr(i, next_len));
          i += next_len;
        }
      } else {
        word.append(raw);
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      counts = true;
    } else if (inner::is_space(c)) {
      if (counts || !word.empty()) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word.
      word.clear();
      counts = false;
    } else {
      word.append(raw);
    }
  }
  if (counts || !word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

// Example: "txtfile=%SystemRoot%\system32\NOTEPAD.EXE %1" yields the expanded NOTEPAD.EXE path.
// Only the program part is expanded, because the "%1" behind it would read as an unclosed
// variable.
std::optional<std::string> parse_ftype_program(std::string_view output, const DetectEnv& env) {
  std::optional<std::string_view> value;
  each_line(output, [&](std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    value = orv_core::utf8::trim_white_space(line.substr(eq + 1));
    return true;
  });
  if (!value || value->empty()) return std::nullopt;
  std::string_view command;
  if (value->front() == '"') {
    const auto rest = value->substr(1);
    command = rest.substr(0, rest.find('"'));
  } else {
    command = first_word(*value);
  }
  auto expanded = expand_vars(command, env);
  if (!expanded || expanded->find('%') != std::string::npos) return std::nullopt;
  const std::string lowered = inner::lower(*expanded);
  // Lower-cased just for these tests; the path keeps its case. A rundll32 command is refused
  // because the real handler is then the library named in its arguments, which are dropped here.
  if (!lowered.ends_with(".exe") || lowered.find("rundll32") != std::string::npos) return std::nullopt;
  return expanded;
}

std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view entry, std::string_view file) {
  std::optional<std::string_view> exec;
  bool in_group = false;
  each_line(entry, [&](std::string_view line) {
    line = orv_core::utf8::trim_white_space(line);
    if (line.empty()) return false;
    if (line.front() == '[') {
      // Any other group header switches this off, so the Exec line of an action group is not taken
      // for the main one.
      in_group = line == "[Desktop Entry]";
      return false;
    }
    if (in_group && line.starts_with("Exec=")) {
      exec = line.substr(5);
      return true;
    }
    return false;
  });
  if (!exec) return std::nullopt;

  std::vector<std::string> out;
  bool placed = false;
  // Words are split before the file is inserted, so a path with blanks stays one argument: "gedit
  // --wait %f" with "/tmp/a b.txt" gives gedit, --wait and "/tmp/a b.txt".
  for (const auto& word : split_exec(orv_core::utf8::trim_white_space(*exec))) {
    std::string done;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (word[i] != '%') {
        done.push_back(word[i]);
        continue;
      }
      if (i + 1 >= word.size()) break;
      const char code = word[i + 1];
      std::size_t len = 0;
      orv_core::utf8::decode_at(word, i + 1, len);
      // Decoding gives the code's full length, so a multi-byte character after "%" goes as a
      // whole. This lands on its last byte and the loop's ++i steps past it.
      i += len;
      if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
        done.append(file);
        placed = true;
      } else if (code == '%') {
        done.push_back('%');
      }
      // Any other field code (%i, %c, %k, ...) goes with its character.
    }
    // A quoted empty word stays an (empty) argument; one emptied by removed
    // field codes goes.
    if (done.empty() && !word.empty()) continue;
    out.push_back(std::move(done));
  }
  if (out.empty()) return std::nullopt;
  // An Exec line without a file code still has to open the file, so it goes last.
  if (!placed) out.emplace_back(file);
  return out;
}

}  // namespace orv_api::editors
